// Builds Scream Tracker 3 module files in memory for loader tests: header fields, channel bytes,
// orders, sample headers with their data and packed pattern entries, from a few lines of test data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_test {

struct S3mSampleSpec {
  std::uint8_t type = 1;  // 0 empty, 1 PCM, 2 AdLib
  std::string name;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint8_t volume = 64;
  std::uint8_t pack = 0;   // 4 = ADPCM
  std::uint8_t flags = 0;  // 1 loop, 2 stereo, 4 16-bit
  std::uint32_t c5Speed = 8363;
  std::uint16_t gusAddress = 0;                     // the word at header offset 40
  std::vector<std::uint8_t> data;                   // stored bytes, written as given
  std::optional<std::array<std::uint8_t, 12>> opl;  // AdLib registers, stored over the length fields
};

// One packed entry: the channel and whichever of the three parts are present.
struct S3mEntrySpec {
  std::uint8_t row = 0;
  std::uint8_t channel = 0;
  std::optional<std::array<std::uint8_t, 2>> noteInstrument;
  std::optional<std::uint8_t> volume;
  std::optional<std::array<std::uint8_t, 2>> command;  // command number 1..26, parameter
};

struct S3mFileSpec {
  std::string title;
  std::uint16_t cwtv = 0x1320;
  std::uint16_t formatVersion = 2;
  std::uint16_t flags = 0;
  std::uint16_t special = 0;
  std::uint8_t globalVolume = 64;
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint8_t masterVolume = 0xB0;
  std::uint8_t ultraClicks = 0;
  std::uint16_t reservedWord = 0;
  std::uint32_t reservedStamp = 0;
  std::array<std::uint8_t, 32> channels;  // default: 0..7 left, 8..15 right, the rest unused
  std::optional<std::array<std::uint8_t, 32>> panningTable;
  std::vector<std::uint8_t> orders{0, 0xFF};
  std::vector<S3mSampleSpec> samples;
  std::vector<std::vector<S3mEntrySpec>> patterns{{}};
  std::string magic = "SCRM";
  std::uint8_t fileType = 16;

  S3mFileSpec();
  // Channels 0..count-1 in use (alternating left and right), the rest unused.
  void UseChannels(int count);
};

std::vector<std::uint8_t> build_s3m(const S3mFileSpec& spec);

}  // namespace korvane_test
