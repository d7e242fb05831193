// Builders of big-endian Amiga module files for the loader tests: SoundFX (15 and 31 samples) and
// Soundtracker Pro II, from a few lines of test data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sample_file_writer.hpp"

namespace korvane_test {

struct SfxSampleSpec {
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint8_t volume = 64;
  std::uint16_t loopStart = 0;   // bytes
  std::uint16_t loopLength = 0;  // words
};

// Only sampleSpecs feed the headers and data; slots past them get a zero length and an empty
// header.
struct SfxFileSpec {
  std::uint32_t samples = 15;  // 15 or 31
  std::uint16_t timer = 14204;
  std::vector<SfxSampleSpec> sampleSpecs;  // the rest are empty
  std::vector<std::uint8_t> orders{0};
  std::uint8_t restart = 0;
  // Cells by pattern: 64 rows x 4 channels of 4 bytes each; missing patterns are all zero.
  std::vector<std::vector<std::array<std::uint8_t, 4>>> patterns;
};

// A MOD cell: note period, sample, command nibble and parameter.
inline std::array<std::uint8_t, 4> mod_cell(std::uint16_t period, std::uint8_t sample, std::uint8_t command,
                                            std::uint8_t param) {
  // The 12-bit period is split over the low nibble of byte 0 and all of byte 1, and the sample
  // number over the two high nibbles. For example, period 428 (0x1AC), sample 17, command 0xC and
  // parameter 0x40 give 0x11 0xAC 0x1C 0x40.
  return {static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8)), static_cast<std::uint8_t>(period),
          static_cast<std::uint8_t>(((sample & 0x0F) << 4) | command), param};
}

inline Bytes build_sfx(const SfxFileSpec& spec) {
  Bytes out;
  for (std::uint32_t i = 0; i < spec.samples; i++)
    append32be(out, i < spec.sampleSpecs.size() ? static_cast<std::uint32_t>(spec.sampleSpecs[i].data.size()) : 0);
  // Any count other than 15 is tagged as 31 samples, but the four padding bytes below come only
  // with exactly 31.
  append_text(out, spec.samples == 15 ? "SONG" : "SO31");
  append16be(out, spec.timer);
  out.resize(out.size() + 14, 0);
  for (std::uint32_t i = 0; i < spec.samples; i++) {
    // Each header is 30 bytes: the name in 22, bytes 22 to 24 zero, volume at 25, then big-endian
    // loop start and loop length.
    Bytes header(30, 0);
    if (i < spec.sampleSpecs.size()) {
      const SfxSampleSpec& sample = spec.sampleSpecs[i];
      put_text_at(header, 0, sample.name, 22);
      header[25] = sample.volume;
      header[26] = static_cast<std::uint8_t>(sample.loopStart >> 8);
      header[27] = static_cast<std::uint8_t>(sample.loopStart);
      header[28] = static_cast<std::uint8_t>(sample.loopLength >> 8);
      header[29] = static_cast<std::uint8_t>(sample.loopLength);
    }
    append_bytes(out, header);
  }
  out.push_back(static_cast<std::uint8_t>(spec.orders.size()));
  out.push_back(spec.restart);
  Bytes orders(128, 0);
  std::copy(spec.orders.begin(), spec.orders.end(), orders.begin());
  append_bytes(out, orders);
  if (spec.samples == 31)
    out.resize(out.size() + 4, 0);
  // The pattern count comes from the highest order plus one, not from patterns. Orders {0, 5}
  // write six patterns, missing ones all zero, while extra entries in patterns are dropped.
  std::uint32_t patterns = 0;
  for (const std::uint8_t order : spec.orders)
    patterns = std::max<std::uint32_t>(patterns, order + 1u);
  for (std::uint32_t p = 0; p < patterns; p++) {
    // 1,024 bytes is 64 rows × 4 channels × 4 bytes; cells past 256 are ignored.
    Bytes pattern(1024, 0);
    if (p < spec.patterns.size()) {
      for (std::size_t c = 0; c < spec.patterns[p].size() && c < 256; c++)
        std::copy(spec.patterns[p][c].begin(), spec.patterns[p][c].end(),
                  pattern.begin() + static_cast<std::ptrdiff_t>(4 * c));
    }
    append_bytes(out, pattern);
  }
  for (const SfxSampleSpec& sample : spec.sampleSpecs)
    append_bytes(out, sample.data);
  return out;
}

struct StpSampleSpec {
  std::uint16_t index = 1;
  std::string fileName = "file";
  std::string name = "sample";
  std::vector<std::uint8_t> data;
  std::uint8_t volume = 64;
  std::uint32_t loopStart = 0, loopLength = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;  // versions 1 and 2
};

struct StpEvent {
  std::uint8_t instrument = 0, note = 0, command = 0, param = 0;
};

struct StpPatternSpec {
  std::uint16_t index = 0;  // versions 1 and 2
  std::uint16_t rows = 64;
  std::uint16_t channels = 4;
  std::vector<StpEvent> events;  // row by row, channel by channel; missing ones are empty
};

struct StpFileSpec {
  std::uint16_t version = 2;
  std::vector<std::uint8_t> orders{0};
  std::uint16_t speed = 6;
  std::uint16_t speedFraction = 0;
  std::uint16_t timer = 3546;
  std::uint8_t patternLength = 64;  // version 0
  std::vector<StpSampleSpec> samples;
  std::vector<StpPatternSpec> patterns;
};

// A 204-byte zeroed header takes "STP3", the version at 5, the order count and pattern length, 128
// order bytes from 8, then big-endian speed, fraction and timer, the sample count at 200, and 84
// at 202. 84 is the size records are padded to below version 2.
inline Bytes build_stp(const StpFileSpec& spec) {
  Bytes out(204, 0);
  put_text_at(out, 0, "STP3", 4);
  out[5] = static_cast<std::uint8_t>(spec.version);
  out[6] = static_cast<std::uint8_t>(spec.orders.size());
  out[7] = spec.patternLength;
  std::copy(spec.orders.begin(), spec.orders.end(), out.begin() + 8);
  // This writes in place into the fixed header, where append16be would add to the end.
  auto put16be = [&](std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
  };
  put16be(136, spec.speed);
  put16be(138, spec.speedFraction);
  put16be(140, spec.timer);
  put16be(148, 50);
  put16be(200, static_cast<std::uint16_t>(spec.samples.size()));
  put16be(202, 84);
  for (const StpSampleSpec& sample : spec.samples) {
    append16be(out, sample.index);
    Bytes record;
    // Below version 2 the names sit in fixed fields: the file name in 30 bytes at 0 and the name
    // in 29 at 32.
    if (spec.version < 2) {
      Bytes names(62, 0);
      put_text_at(names, 0, sample.fileName, 30);
      put_text_at(names, 32, sample.name, 29);
      append_bytes(record, names);
    } else {
      // From version 2 the names are terminated and padded to an even size. "file" plus two zeros
      // and "sample" plus one zero is 13 bytes, padded to 14.
      append_text(record, sample.fileName);
      record.push_back(0);
      record.push_back(0);
      append_text(record, sample.name);
      record.push_back(0);
      if (record.size() % 2)
        record.push_back(0);
    }
    // The stored length is data.size(), so a record cannot claim more data than follows.
    append32be(record, static_cast<std::uint32_t>(sample.data.size()));
    record.push_back(sample.volume);
    record.push_back(0);
    append32be(record, sample.loopStart);
    append32be(record, sample.loopLength);
    record.resize(record.size() + 6, 0);
    if (spec.version >= 1) {
      append16be(record, static_cast<std::uint16_t>(sample.loops.size()));
      for (const auto& [start, length] : sample.loops) {
        append32be(record, start);
        append32be(record, length);
      }
    }
    // Below version 2 the record is cut or padded to 84 bytes. From version 2 a 32-bit size of the
    // record plus two goes between the index and the record; the defaults give 36 bytes and write
    // 38.
    if (spec.version < 2)
      record.resize(84, 0);
    else
      append32be(out, static_cast<std::uint32_t>(record.size() + 2));
    append_bytes(out, record);
  }
  // The body is rows × channels × 4 zeroed bytes, filled from the start by events in order. 64
  // rows of 4 channels take 1,024 bytes and at most 256 events; extra events are dropped.
  auto eventBytes = [](const StpPatternSpec& pattern) {
    Bytes data(std::size_t{pattern.rows} * pattern.channels * 4, 0);
    for (std::size_t i = 0; i < pattern.events.size() && 4 * i < data.size(); i++) {
      data[4 * i] = pattern.events[i].instrument;
      data[4 * i + 1] = pattern.events[i].note;
      data[4 * i + 2] = pattern.events[i].command;
      data[4 * i + 3] = pattern.events[i].param;
    }
    return data;
  };
  // Version 0 writes only a count and the bodies, so index, rows and channels are not stored,
  // although rows and channels still size each body.
  if (spec.version == 0) {
    append16be(out, static_cast<std::uint16_t>(spec.patterns.size()));
    for (const StpPatternSpec& pattern : spec.patterns)
      append_bytes(out, eventBytes(pattern));
  } else {
    for (const StpPatternSpec& pattern : spec.patterns) {
      append16be(out, pattern.index);
      append16be(out, pattern.rows);
      append16be(out, pattern.channels);
      append_bytes(out, eventBytes(pattern));
    }
    // The pattern list ends with an index of 0xFFFF.
    append16be(out, 0xFFFF);
    append16be(out, 0xFFFF);  // the record list ends at once
    out.resize(out.size() + 34, 0);
  }
  for (const StpSampleSpec& sample : spec.samples)
    append_bytes(out, sample.data);
  return out;
}

}  // namespace korvane_test
