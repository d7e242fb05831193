// Builds small 669, MTM, PTM, ULT and FAR files in memory for loader tests. Each spec holds the
// header fields a test varies; pattern data is given as the bytes the format stores, so that a test
// shows exactly the cell it is about.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

// A sample as most of these formats store it: lengths and loop points as the file holds them.
struct PcSampleSpec {
  std::string name;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint8_t volume = 64;
  std::uint8_t flags = 0;  // the format's own sample flags or type byte
  std::vector<std::uint8_t> data;
};

struct Composer669Spec {
  std::string magic = "if";
  std::string message = "a 669 song";
  std::uint8_t restart = 0;
  std::array<std::uint8_t, 128> orders;
  std::array<std::uint8_t, 128> speeds;
  std::array<std::uint8_t, 128> breaks;
  std::vector<PcSampleSpec> samples;
  std::vector<std::vector<std::array<std::uint8_t, 3>>> patterns;  // 64 x 8 cells each, filled on demand

  Composer669Spec();
  std::array<std::uint8_t, 3>& Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel);
};
std::vector<std::uint8_t> build_669(const Composer669Spec& spec);

struct MTMSpec {
  std::uint8_t version = 0x10;
  std::uint8_t rowsPerTrack = 64;
  std::uint8_t channels = 4;
  std::array<std::uint8_t, 32> pans{};
  std::vector<std::uint8_t> orders = {0};
  std::vector<PcSampleSpec> samples;  // flags: attribute byte; volume 0..64; finetune below
  std::vector<std::int8_t> finetunes;
  std::vector<std::array<std::array<std::uint8_t, 3>, 64>> tracks;
  std::vector<std::array<std::uint16_t, 32>> patterns;  // track number per channel column
  std::string comment;
  std::uint16_t commentLength = 0xFFFF;  // 0xFFFF: the comment's size
};
std::vector<std::uint8_t> build_mtm(const MTMSpec& spec);

struct PTMSpec {
  std::uint8_t versionLow = 0x03;
  std::uint8_t versionHigh = 2;
  std::uint16_t flags = 0;
  std::uint16_t channels = 4;
  std::vector<std::uint8_t> orders = {0};
  std::vector<PcSampleSpec> samples;                // flags: the PTM sample flags
  std::vector<std::vector<std::uint8_t>> patterns;  // event bytes; an empty one is stored with offset 0
  std::uint16_t sampleCountOverride = 0;            // header count when not 0
  std::uint16_t patternCountOverride = 0;
};
std::vector<std::uint8_t> build_ptm(const PTMSpec& spec);

struct ULTSpec {
  char version = '4';
  std::vector<std::string> messageLines;
  std::vector<PcSampleSpec> samples;  // flags: ULT sample flags; loopEnd: size end is length
  std::uint16_t rate = 8363;
  std::int16_t finetune = 0;
  std::vector<std::uint8_t> orders = {0};
  std::uint8_t channelByte = 3;         // channel count - 1
  std::uint8_t patternByte = 0;         // pattern count - 1
  std::vector<std::uint8_t> trackData;  // channel by channel, pattern by pattern
};
std::vector<std::uint8_t> build_ult(const ULTSpec& spec);

struct FARSpec {
  std::uint16_t headerLength = 0;  // 0: where the patterns begin, after message and order block
  std::uint8_t speed = 4;
  std::string message;
  std::vector<std::uint8_t> orders = {0};
  std::uint8_t restart = 0;
  std::vector<std::vector<std::uint8_t>> patterns;             // raw: break byte, unused byte, 16-channel rows
  std::vector<std::pair<std::uint8_t, PcSampleSpec>> samples;  // slot 0..63 and sample; flags: type byte
};
std::vector<std::uint8_t> build_far(const FARSpec& spec);

}  // namespace korvane_test
