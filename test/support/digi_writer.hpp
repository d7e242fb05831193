// Builds DigiBooster 1.x module bytes (big-endian header, names, plain or packed patterns, 8-bit
// sample data) from a few lines of test data, for the loader tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

// These fields fill the fixed 610-byte header and the blocks that build_digi appends after it.
// Every pattern has 64 rows and at most 8 channel columns.
struct DigiFileSpec {
  std::uint8_t version = 0x17;
  std::uint8_t channels = 4;
  bool packed = false;
  std::vector<std::uint8_t> orders{0};
  std::string title;
  struct Sample {
    std::string name;
    std::uint32_t length = 0, loopStart = 0, loopLength = 0;
    std::uint8_t volume = 64, finetune = 0;
    std::vector<std::uint8_t> data;
  };
  std::array<Sample, 31> samples;
  // Per pattern: cells[row][channel] as 4 ProTracker bytes (all zero = empty).
  using Cells = std::array<std::array<std::array<std::uint8_t, 4>, 8>, 64>;
  std::vector<Cells> patterns{Cells{}};
};

inline std::vector<std::uint8_t> build_digi(const DigiFileSpec& spec) {
  // Per-sample fields are stored as five arrays of 31 entries: lengths at 176, loop starts at 300
  // and loop lengths at 424 (4 bytes big-endian each), then volumes at 548 and finetunes at 579
  // (one byte each), ending at 610.
  std::vector<std::uint8_t> out(610, 0);
  const std::string magic = "DIGI Booster module";
  std::copy(magic.begin(), magic.end(), out.begin());
  out[24] = spec.version;
  out[25] = spec.channels;
  out[26] = spec.packed ? 1 : 0;
  // Both counts are stored minus one; an empty list wraps to 255.
  out[46] = static_cast<std::uint8_t>(spec.patterns.size() - 1);
  out[47] = static_cast<std::uint8_t>(spec.orders.size() - 1);
  std::copy(spec.orders.begin(), spec.orders.end(), out.begin() + 48);
  const auto put32be = [&out](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
      out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  for (std::size_t s = 0; s < 31; s++) {
    put32be(176 + s * 4, spec.samples[s].length);
    put32be(300 + s * 4, spec.samples[s].loopStart);
    put32be(424 + s * 4, spec.samples[s].loopLength);
    out[548 + s] = spec.samples[s].volume;
    out[579 + s] = spec.samples[s].finetune;
  }
  const auto appendText = [&out](const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; i++)
      out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  };
  // After the header come the title (32 bytes) and 31 sample names (30 bytes each).
  appendText(spec.title, 32);
  for (const auto& sample : spec.samples)
    appendText(sample.name, 30);
  for (const auto& cells : spec.patterns) {
    // A packed pattern has one mask byte per row, with bit 0x80>>c set for each non-empty cell in
    // channel c. The 4 bytes of each non-empty cell follow, in row then channel order, and a
    // big-endian 16-bit size comes first. For example, a single cell at row 0, channel 1, gives
    // mask 0x40 and size 68.
    if (spec.packed) {
      std::vector<std::uint8_t> body(64, 0);
      for (std::size_t row = 0; row < 64; row++) {
        for (std::size_t c = 0; c < spec.channels; c++) {
          const auto& cell = cells[row][c];
          if (cell == std::array<std::uint8_t, 4>{})
            continue;
          body[row] = static_cast<std::uint8_t>(body[row] | (0x80 >> c));
          body.insert(body.end(), cell.begin(), cell.end());
        }
      }
      out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(body.size()));
      out.insert(out.end(), body.begin(), body.end());
    } else {
      // Unpacked patterns are stored channel by channel: 64 cells of channel 0, then channel 1, so
      // each channel takes 256 bytes.
      for (std::size_t c = 0; c < spec.channels; c++)
        for (std::size_t row = 0; row < 64; row++)
          out.insert(out.end(), cells[row][c].begin(), cells[row][c].end());
    }
  }
  // Sample data is appended as given, and is not checked against the header lengths.
  for (const auto& sample : spec.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  return out;
}

}  // namespace korvane_test
