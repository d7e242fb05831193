// Builds files made of a magic and big-endian chunks (identifier, 32-bit length, data), as Amiga
// formats store them, for loader tests.
#pragma once

#include <cstddef>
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

// `count` chunks of `id` without data, whose length field holds `storedLength` little-endian (0 in
// either byte order; a form whose length counts its own header stores that header's size).
inline void append_empty_chunks(std::vector<std::uint8_t>& out, const std::string& id, std::size_t count,
                                std::uint32_t storedLength = 0) {
  out.reserve(out.size() + count * (id.size() + 4));
  for (std::size_t i = 0; i < count; i++) {
    out.insert(out.end(), id.begin(), id.end());
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(storedLength >> shift));
  }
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
