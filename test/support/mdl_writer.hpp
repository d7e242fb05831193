// Builds Digitrakker files for the loader tests: the header and the chunks, from a few lines of data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct MdlSampleSpec {
  std::uint8_t number = 1;
  std::string name;
  std::uint32_t rate = 4181;  // stored rate; the reader doubles it
  std::uint32_t loopStart = 0, loopLength = 0;
  std::uint8_t volume = 255;  // used below version 0x10
  std::uint8_t flags = 0;     // 1 16-bit, 2 ping-pong, 4/8 packed
  std::vector<std::uint8_t> data;
};

struct MdlSampleEntry {
  std::uint8_t sample = 1, lastNote = 119, volume = 200, volumeEnvelope = 0x40, pan = 64, panEnvelope = 0;
  std::uint16_t fadeout = 0;
  std::uint8_t vibratoRate = 0, vibratoDepth = 0, vibratoSweep = 0, vibratoType = 0, pitchEnvelope = 0;
};

struct MdlInstrumentSpec {
  std::uint8_t number = 1;
  std::string name;
  std::vector<MdlSampleEntry> entries;
};

struct MdlPatternSpec {
  std::uint8_t channels = 4;
  std::uint8_t lastRow = 63;
  std::string name;
  std::vector<std::uint16_t> tracks;  // one per channel, 0 = empty
};

struct MdlSpec {
  std::uint8_t version = 0x11;
  std::string title = "an mdl song", composer = "someone";
  std::vector<std::uint8_t> orders = {0};
  std::uint16_t restart = 0;
  std::uint8_t globalVolume = 127, speed = 6, tempo = 125;
  std::array<std::uint8_t, 32> channels;  // filled with 0x80 (off) beyond the first four
  std::vector<MdlSampleSpec> samples;
  std::vector<MdlInstrumentSpec> instruments;
  std::vector<std::vector<std::uint8_t>> volumeEnvelopes;  // 33 bytes each
  std::vector<std::vector<std::uint8_t>> tracks;
  std::vector<MdlPatternSpec> patterns;
  std::vector<std::string> patternNames;
  std::string message;
  std::size_t cutInfoTail = 0, cutPatternTail = 0;  // bytes dropped from the end of "IN" and "PA"

  MdlSpec();
};

// Track byte of a cell (t = 3) with its field mask; the fields follow it.
constexpr std::uint8_t mdl_cell(std::uint8_t fields) { return static_cast<std::uint8_t>(fields << 2 | 3); }

std::vector<std::uint8_t> build_mdl(const MdlSpec& spec);

}  // namespace korvane_test
