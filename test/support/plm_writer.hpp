// Builds Disorder Tracker 2 PLM bytes: header, order sheet, offset tables, patterns and samples,
// from a few lines of test data, for the loader tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

// `x` and `y` are written as given and not checked. Each entry becomes four bytes in the order
// sheet: `x` as 16 bits, then `y`, then the pattern number.
struct PlmFileSpec {
  std::uint8_t channels = 4, amplify = 64, tempo = 125, speed = 6;
  std::string title = "plm song";
  struct Entry {
    std::uint16_t x;
    std::uint8_t y, pattern;
  };
  std::vector<Entry> entries;
  struct PatternData {
    std::uint8_t rows, channels;
    // Only the first rows × channels cells are written. Extra cells are ignored, and missing ones
    // are written as {0, 0, 255, 0, 0}.
    std::vector<std::array<std::uint8_t, 5>> cells;  // rows x channels, row-major; missing cells empty
  };
  std::vector<PatternData> patterns;
  struct Sample {
    std::string name;
    std::uint8_t pan = 16, volume = 64, flags = 0;
    std::uint16_t rate = 8363;
    std::uint32_t loopStart = 0, loopEnd = 0;
    std::vector<std::uint8_t> data;
  };
  std::vector<Sample> samples;
};

inline std::vector<std::uint8_t> build_plm(const PlmFileSpec& spec) {
  std::vector<std::uint8_t> out(96, 0);
  put_text_at(out, 0, "PLM\x1A", 4);
  // The byte at offset 4 holds the header's own size, which matches the 96 bytes reserved above.
  out[4] = 96;
  out[5] = 0x10;
  std::string title = spec.title;
  title.resize(48, ' ');
  put_text_at(out, 6, title, 48);
  out[54] = spec.channels;
  out[57] = spec.amplify;
  out[58] = spec.tempo;
  out[59] = spec.speed;
  // Fills all 32 pan bytes, whatever the channel count, cycling 0..15, so channel 16 gets 0 again.
  for (std::size_t c = 0; c < 32; c++)
    out[60 + c] = static_cast<std::uint8_t>(c % 16);
  // Both counts are cast to 8 bits, so a spec with 256 patterns would store 0.
  out[92] = static_cast<std::uint8_t>(spec.samples.size());
  out[93] = static_cast<std::uint8_t>(spec.patterns.size());
  put16le(out, 94, static_cast<std::uint16_t>(spec.entries.size()));
  for (const auto& entry : spec.entries) {
    append16(out, entry.x);
    out.push_back(entry.y);
    out.push_back(entry.pattern);
  }
  // Reserves one 32-bit slot per pattern, then one per sample, right after the order sheet. Each
  // slot is filled with the absolute position where its block starts.
  const std::size_t tables = out.size();
  out.resize(tables + (spec.patterns.size() + spec.samples.size()) * 4, 0);
  for (std::size_t p = 0; p < spec.patterns.size(); p++) {
    // The offset is taken before the block is appended, so it points at the block's 32-byte head.
    put32le(out, tables + p * 4, static_cast<std::uint32_t>(out.size()));
    const auto& pattern = spec.patterns[p];
    std::vector<std::uint8_t> head(32, 0);
    head[4] = pattern.rows;
    head[5] = pattern.channels;
    out.insert(out.end(), head.begin(), head.end());
    // For example, 64 rows × 4 channels gives 256 cells of 5 bytes, which is 1280 bytes after the
    // head.
    for (std::size_t i = 0; i < std::size_t{pattern.rows} * pattern.channels; i++) {
      const std::array<std::uint8_t, 5> empty{0, 0, 255, 0, 0};
      const auto& cell = i < pattern.cells.size() ? pattern.cells[i] : empty;
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  for (std::size_t s = 0; s < spec.samples.size(); s++) {
    put32le(out, tables + (spec.patterns.size() + s) * 4, static_cast<std::uint32_t>(out.size()));
    const auto& sample = spec.samples[s];
    // The 71-byte head stores its own size at byte 4. The sample length at byte 67 comes from the
    // data size, and the data follows the head directly.
    std::vector<std::uint8_t> head(71, 0);
    head[4] = 71;
    put_text_at(head, 6, sample.name, 32);
    head[50] = sample.pan;
    head[51] = sample.volume;
    head[52] = sample.flags;
    put16le(head, 53, sample.rate);
    put32le(head, 59, sample.loopStart);
    put32le(head, 63, sample.loopEnd);
    put32le(head, 67, static_cast<std::uint32_t>(sample.data.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  }
  return out;
}

}  // namespace korvane_test
