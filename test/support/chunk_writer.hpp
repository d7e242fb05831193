// Builds files made of a magic and big-endian chunks (identifier, 32-bit length, data), as Amiga
// formats store them, for loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test {

using BigEndianChunk = std::pair<std::string, std::vector<std::uint8_t>>;

inline void append_be16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  append_be16(out, static_cast<std::uint16_t>(value >> 16));
  append_be16(out, static_cast<std::uint16_t>(value));
}

inline std::vector<std::uint8_t> build_be_chunks(const std::string& magic, const std::vector<BigEndianChunk>& chunks) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  for (const auto& [id, data] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace korvane_test
