// A tiny writer of X-Tracker modules for the loader tests: the header, a "SEQU" chunk, a "PATT"
// chunk with raw pattern data and optional "SMPI"/"SMPD" chunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

struct DmfPattern {
  std::uint8_t tracks = 1;
  std::uint8_t beat = 0;
  std::uint16_t rows = 4;
  std::vector<std::uint8_t> data;  // global track and note tracks, row by row
};

struct DmfSpec {
  std::uint8_t version = 8;
  std::uint16_t loopStart = 0, loopEnd = 0;
  std::vector<std::uint16_t> orders = {0};
  std::uint8_t trackCount = 1;
  std::vector<DmfPattern> patterns;
  std::vector<std::uint8_t> sampleData;  // one 8-bit sample when not empty
  std::string sampleFileName;
  std::size_t cutSmpiTail = 0;  // bytes dropped from the end of "SMPI"
};

inline void append_dmf_chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data) {
  append_text(out, id);
  append32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

inline std::vector<std::uint8_t> build_dmf(const DmfSpec& spec) {
  std::vector<std::uint8_t> out(66, 0);
  put_text_at(out, 0, "DDMF", 4);
  out[4] = spec.version;
  put_text_at(out, 13, "Song", 30);
  put_text_at(out, 43, "Composer", 20);
  out[63] = 0;   // day 0 becomes 1
  out[64] = 13;  // month 13 becomes 12
  out[65] = 97;

  std::vector<std::uint8_t> sequence;
  if (spec.version >= 3)
    append16(sequence, spec.loopStart);
  if (spec.version >= 4)
    append16(sequence, spec.loopEnd);
  for (std::uint16_t order : spec.orders)
    append16(sequence, order);
  append_dmf_chunk(out, "SEQU", sequence);
  if (spec.version == 3 || spec.version == 4)
    out.resize(out.size() + (spec.version == 3 ? 2 : 4), 0);

  std::vector<std::uint8_t> patt;
  append16(patt, static_cast<std::uint16_t>(spec.patterns.size()));
  patt.push_back(spec.trackCount);
  for (const DmfPattern& pattern : spec.patterns) {
    patt.push_back(pattern.tracks);
    patt.push_back(pattern.beat);
    append16(patt, pattern.rows);
    append32(patt, static_cast<std::uint32_t>(pattern.data.size()));
    patt.insert(patt.end(), pattern.data.begin(), pattern.data.end());
  }
  append_dmf_chunk(out, "PATT", patt);

  if (!spec.sampleData.empty()) {
    std::vector<std::uint8_t> info = {1, 4};
    append_text(info, "Sine");
    append32(info, static_cast<std::uint32_t>(spec.sampleData.size()));
    append32(info, 0);
    append32(info, static_cast<std::uint32_t>(spec.sampleData.size()));
    append16(info, 8363);
    info.push_back(0);     // no default volume
    info.push_back(0x01);  // looped, 8-bit, raw
    const std::size_t fileName = info.size();
    info.resize(info.size() + 8 + 6, 0);
    put_text_at(info, fileName, spec.sampleFileName, 8);
    info.resize(info.size() - std::min(spec.cutSmpiTail, info.size()));
    append_dmf_chunk(out, "SMPI", info);
    std::vector<std::uint8_t> data;
    append32(data, static_cast<std::uint32_t>(spec.sampleData.size()));
    data.insert(data.end(), spec.sampleData.begin(), spec.sampleData.end());
    append_dmf_chunk(out, "SMPD", data);
  }
  return out;
}

}  // namespace korvane_test
