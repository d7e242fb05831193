// Builds FastTracker 2 extended module files in memory for loader tests: a few lines of test data
// give the bytes of a complete file (header, order table, packed patterns, instruments with their
// sample headers and data, and whatever trailing chunks a test appends), in either the layout of
// format version 0x0104 or the older one that stores all sample data after the patterns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct XmSampleSpec {
  std::string name;
  std::uint32_t lengthBytes = 0;  // the stored length field
  std::uint32_t loopStartBytes = 0;
  std::uint32_t loopLengthBytes = 0;
  std::uint8_t volume = 64;
  std::int8_t finetune = 0;
  std::uint8_t flags = 0;  // loop type, 0x10 16-bit, 0x20 stereo
  std::uint8_t pan = 128;
  std::int8_t relativeNote = 0;
  std::uint8_t reserved = 0;
  std::vector<std::uint8_t> data;  // written exactly as given
};

struct XmInstrumentSpec {
  std::string name;
  std::uint32_t headerSize = 263;  // also how many bytes of the 263-byte image are written
  std::uint8_t type = 0;
  std::array<std::uint8_t, 96> sampleMap{};  // sample number within the instrument, per note
  std::vector<XmSampleSpec> samples;
};

struct XmFileSpec {
  std::string songName;  // space-padded to 20 bytes
  std::string trackerName = "FastTracker v2.00   ";
  std::uint16_t version = 0x0104;
  std::uint32_t headerSize = 276;
  std::vector<std::uint8_t> orders = {0};
  std::uint16_t restartPosition = 0;
  std::uint16_t channels = 4;
  std::uint16_t flags = 1;
  std::uint16_t speed = 6;
  std::uint16_t tempo = 125;
  // Packed pattern data as stored; `rows` is written as the format version stores it.
  struct Pattern {
    std::uint16_t rows = 64;
    std::vector<std::uint8_t> packed;
  };
  std::vector<Pattern> patterns;
  std::vector<XmInstrumentSpec> instruments;
  std::vector<std::uint8_t> trailer;  // appended after the last sample data (extension chunks)
};

std::vector<std::uint8_t> build_xm(const XmFileSpec& spec);

// Little-endian helpers for tests that assemble chunks by hand.
void put_u16le(std::vector<std::uint8_t>& out, std::uint16_t value);
void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t value);
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size, char pad = ' ');

}  // namespace korvane_test
