// Builds the bytes of the two "amf" formats from a few lines of test data: ASYLUM (header, orders,
// 64 sample headers, 2048-byte patterns, sample data) and DSMI (any version's header, panning,
// order records, sample headers, track table, tracks, sample data).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

struct AsylumFileSpec {
  std::uint8_t speed = 6, tempo = 125, restartPos = 0;
  std::uint8_t numSamples = 1;
  std::vector<std::uint8_t> orders{0};
  struct Sample {
    std::string name;
    std::uint8_t finetune = 0, volume = 64;
    std::int8_t transpose = 0;
    std::uint32_t length = 0, loopStart = 0, loopLength = 0;
    std::vector<std::uint8_t> data;
  };
  std::vector<Sample> samples{Sample{}};
  // Per pattern: 512 cells of (note, instrument, MOD command, parameter), row-major over 8 channels.
  std::vector<std::vector<std::array<std::uint8_t, 4>>> patterns{std::vector<std::array<std::uint8_t, 4>>(512)};
};

// The fixed part is zero-filled first: 38 header bytes, a 256-byte order area and 64 sample slots
// of 37 bytes, 2,662 bytes in all. Unset fields, orders and unused slots therefore read as zero.
// Patterns and then sample data are appended after it.
inline std::vector<std::uint8_t> build_asylum(const AsylumFileSpec& spec) {
  std::vector<std::uint8_t> out(38 + 256 + 64 * 37, 0);
  // The 24-character signature plus its terminating zero fill exactly the 25 bytes given, and
  // bytes 25 to 31 stay zero.
  put_text_at(out, 0, std::string("ASYLUM Music Format V1.0") + '\0', 25);
  out[32] = spec.speed;
  out[33] = spec.tempo;
  // numSamples is written as given rather than counted from samples, so the header can claim a
  // different number than the slots filled.
  out[34] = spec.numSamples;
  // Counts are cut to eight bits, so 256 patterns or orders would be written as 0.
  out[35] = static_cast<std::uint8_t>(spec.patterns.size());
  out[36] = static_cast<std::uint8_t>(spec.orders.size());
  out[37] = spec.restartPos;
  std::copy(spec.orders.begin(), spec.orders.end(), out.begin() + 38);
  for (std::size_t s = 0; s < spec.samples.size(); s++) {
    // 294 is 38 + 256, the end of the order area. Each slot is a 22-byte name, then finetune,
    // volume and transpose, then three 32-bit fields at 25, 29 and 33.
    const std::size_t at = 294 + s * 37;
    const auto& sample = spec.samples[s];
    put_text_at(out, at, sample.name, 22);
    out[at + 22] = sample.finetune;
    out[at + 23] = sample.volume;
    out[at + 24] = static_cast<std::uint8_t>(sample.transpose);
    // Length and loop fields are written as given and not checked against data.size(), so a header
    // can claim bytes that never follow.
    put32le(out, at + 25, sample.length);
    put32le(out, at + 29, sample.loopStart);
    put32le(out, at + 33, sample.loopLength);
  }
  // Cells are copied without padding, so a pattern of fewer than 512 cells gives a block shorter
  // than 2,048 bytes.
  for (const auto& pattern : spec.patterns)
    for (const auto& cell : pattern)
      out.insert(out.end(), cell.begin(), cell.end());
  for (const auto& sample : spec.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  return out;
}

struct DsmiFileSpec {
  std::uint8_t version = 14;
  std::string title;
  std::uint8_t channels = 4;            // written from version 9
  std::vector<std::int8_t> pan;         // versions 9 and up: 16 or 32 bytes, zero-padded
  std::uint8_t tempo = 125, speed = 6;  // version 13 and up
  struct Order {
    std::uint16_t rows = 64;
    std::vector<std::uint16_t> tracks;  // one per channel, zero-padded
  };
  std::vector<Order> orders{Order{}};
  struct Sample {
    std::uint8_t type = 0;
    std::string name, fileName;
    std::uint32_t index = 0, length = 0;
    std::uint16_t rate = 8363;
    std::uint8_t volume = 64;
    std::uint32_t loopStart = 0, loopEnd = 0;
  };
  std::vector<Sample> samples;
  std::vector<std::uint16_t> trackMap;
  std::vector<std::vector<std::array<std::uint8_t, 3>>> tracks;  // events (row, command, value)
  std::vector<std::uint8_t> sampleData;
};

// The version decides which fields exist. The channel byte and panning appear from 9, 32-bit
// sample fields from 10, 32 panning bytes from 12, tempo and speed from 13, and rows per order
// from 14.
inline std::vector<std::uint8_t> build_dsmi(const DsmiFileSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "AMF");
  out.push_back(spec.version);
  std::vector<std::uint8_t> title(32, 0);
  put_text_at(title, 0, spec.title, 32);
  out.insert(out.end(), title.begin(), title.end());
  out.push_back(static_cast<std::uint8_t>(spec.samples.size()));
  out.push_back(static_cast<std::uint8_t>(spec.orders.size()));
  // The track count is the size of trackMap, not of tracks.
  append16(out, static_cast<std::uint16_t>(spec.trackMap.size()));
  // Versions below 9 store no channel byte and four track numbers per order, so version 8 with
  // channels set to 8 still writes four.
  const std::uint8_t channels = spec.version >= 9 ? spec.channels : 4;
  if (spec.version >= 9)
    out.push_back(spec.channels);
  if (spec.version >= 9) {
    const std::size_t count = spec.version >= 12 ? 32 : 16;
    for (std::size_t i = 0; i < count; i++)
      out.push_back(static_cast<std::uint8_t>(i < spec.pan.size() ? spec.pan[i] : 0));
  }
  if (spec.version >= 13) {
    out.push_back(spec.tempo);
    out.push_back(spec.speed);
  }
  for (const auto& order : spec.orders) {
    if (spec.version >= 14)
      append16(out, order.rows);
    // Each order gets exactly `channels` entries; missing ones are zero and extras are dropped.
    for (std::size_t c = 0; c < channels; c++)
      append16(out, c < order.tracks.size() ? order.tracks[c] : 0);
  }
  for (const auto& sample : spec.samples) {
    out.push_back(sample.type);
    std::vector<std::uint8_t> names(45, 0);
    put_text_at(names, 0, sample.name, 32);
    put_text_at(names, 32, sample.fileName, 13);
    out.insert(out.end(), names.begin(), names.end());
    append32(out, sample.index);
    // From version 10 the fields after the index take 15 bytes. Below that they take 9, with
    // length and loop points cut to 16 bits.
    if (spec.version >= 10) {
      append32(out, sample.length);
      append16(out, sample.rate);
      out.push_back(sample.volume);
      append32(out, sample.loopStart);
      append32(out, sample.loopEnd);
    } else {
      append16(out, static_cast<std::uint16_t>(sample.length));
      append16(out, sample.rate);
      out.push_back(sample.volume);
      append16(out, static_cast<std::uint16_t>(sample.loopStart));
      append16(out, static_cast<std::uint16_t>(sample.loopEnd));
    }
  }
  for (const std::uint16_t entry : spec.trackMap)
    append16(out, entry);
  for (const auto& track : spec.tracks) {
    // Version 1 stores one less than the events written: three events write 2, and an empty track
    // writes 0xFFFF after the 16-bit cast.
    append16(out, static_cast<std::uint16_t>(track.size() - (spec.version == 1 ? 1 : 0)));
    out.push_back(0);
    for (const auto& event : track)
      out.insert(out.end(), event.begin(), event.end());
  }
  // Raw sample bytes go last as one block, not tied to any sample's length.
  out.insert(out.end(), spec.sampleData.begin(), spec.sampleData.end());
  return out;
}

}  // namespace korvane_test
