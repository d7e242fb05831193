// Builds Impulse Tracker (and own-format) module files in memory for loader tests: header fields,
// orders, instruments, sample headers with their stored data, packed patterns and the optional
// structures between and after them, from a few lines of test data.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

struct ItSampleSpec {
  std::string name;
  std::string fileName;
  std::uint8_t flags = 0x01;  // 0x01 present, 0x02 16-bit, 0x04 stereo, 0x08 compressed, 0x10 loop
  std::uint8_t cvt = 0x01;    // 0x01 signed, 0x04 delta (double integration when compressed)
  std::uint8_t volume = 64;
  std::uint8_t globalVolume = 64;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t c5Speed = 8363;
  std::vector<std::uint8_t> data;  // stored bytes, written as given
};

// One packed entry, written with a fresh mask: the channel and whichever parts are present.
struct ItEntrySpec {
  std::uint16_t row = 0;
  std::uint8_t channel = 0;  // 0-based
  std::optional<std::uint8_t> note;
  std::optional<std::uint8_t> instrument;
  std::optional<std::uint8_t> volume;
  std::optional<std::array<std::uint8_t, 2>> command;
};

struct ItPatternSpec {
  std::uint16_t rows = 64;
  std::vector<ItEntrySpec> entries;
  std::optional<std::vector<std::uint8_t>> packed;  // stored as given instead of the entries
  bool absent = false;                              // offset 0
};

struct ItFileSpec {
  std::string magic = "IMPM";
  std::string title;
  std::uint8_t highlightMinor = 0;
  std::uint8_t highlightMajor = 0;
  std::uint16_t cwtv = 0x214;
  std::uint16_t cmwt = 0x214;
  std::uint16_t flags = 0x09;  // stereo, linear slides
  std::uint16_t special = 0;
  std::uint8_t globalVolume = 128;
  std::uint8_t mixVolume = 48;
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint8_t separation = 128;
  std::uint8_t pitchWheelDepth = 0;
  std::uint32_t reserved = 0;
  std::array<std::uint8_t, 64> channelPan;     // default: every channel centred
  std::array<std::uint8_t, 64> channelVolume;  // default: 64
  std::vector<std::uint8_t> orders{0, 255};
  std::vector<std::vector<std::uint8_t>> instruments;  // stored records, written as given
  std::vector<ItSampleSpec> samples;
  std::vector<ItPatternSpec> patterns;
  std::string message;  // stored with the message flag when not empty
  // When not empty: the embedded MIDI macro block with its flag, before `afterTables`: 9 global,
  // 16 parametered and 128 fixed macro texts in that order, those not given empty.
  std::vector<std::string> midiMacros;
  std::vector<std::uint8_t> afterTables;  // history, MIDI macros, chunks: right after the offset tables
  std::vector<std::uint8_t> trailer;      // after everything else
  std::vector<std::uint8_t> ownData;      // when not empty: after the trailer, with its offset in the last 4 bytes
  std::optional<std::uint16_t> storedInsNum, storedSmpNum, storedPatNum;  // counts written instead

  ItFileSpec();
};

std::vector<std::uint8_t> build_it(const ItFileSpec& spec);

// A 554-byte "IMPI" record whose sample map plays sample 1 on every note.
std::vector<std::uint8_t> it_instrument_record(const std::string& name = {});

// The own format's serialised song data, for the `ownData` of a "krz." file: one 12-note tuning
// named "Hostile" with the given note names (by their place in the group, stored as UTF-8 bytes as
// given), used by instruments 1 to `instruments`.
std::vector<std::uint8_t> zrkm_tuning_data(const std::map<std::int16_t, std::string>& noteNames,
                                           std::uint16_t instruments);

// Points every entry of the sample or pattern offset table at the first entry's structure, as a file
// that names one sample header or pattern from many places.
enum class ItOffsetTable { Samples, Patterns };
void name_first_everywhere(std::vector<std::uint8_t>& file, ItOffsetTable table);

}  // namespace korvane_test
