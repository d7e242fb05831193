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
  return {static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8)), static_cast<std::uint8_t>(period),
          static_cast<std::uint8_t>(((sample & 0x0F) << 4) | command), param};
}

inline Bytes build_sfx(const SfxFileSpec& spec) {
  Bytes out;
  for(std::uint32_t i = 0; i < spec.samples; i++)
    append32be(out, i < spec.sampleSpecs.size() ? static_cast<std::uint32_t>(spec.sampleSpecs[i].data.size()) : 0);
  append_text(out, spec.samples == 15 ? "SONG" : "SO31");
  append16be(out, spec.timer);
  out.resize(out.size() + 14, 0);
  for(std::uint32_t i = 0; i < spec.samples; i++) {
    Bytes header(30, 0);
    if(i < spec.sampleSpecs.size()) {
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
  if(spec.samples == 31)
    out.resize(out.size() + 4, 0);
  std::uint32_t patterns = 0;
  for(const std::uint8_t order : spec.orders)
    patterns = std::max<std::uint32_t>(patterns, order + 1u);
  for(std::uint32_t p = 0; p < patterns; p++) {
    Bytes pattern(1024, 0);
    if(p < spec.patterns.size()) {
      for(std::size_t c = 0; c < spec.patterns[p].size() && c < 256; c++)
        std::copy(spec.patterns[p][c].begin(), spec.patterns[p][c].end(), pattern.begin() + static_cast<std::ptrdiff_t>(4 * c));
    }
    append_bytes(out, pattern);
  }
  for(const SfxSampleSpec& sample : spec.sampleSpecs)
    append_bytes(out, sample.data);
  return out;
}

} // namespace korvane_test
