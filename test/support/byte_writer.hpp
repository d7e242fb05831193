// Little-endian byte helpers for the module writers of the tests: values put at an offset of a
// buffer already sized, or appended to its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

inline void put16le(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16le(out, at, static_cast<std::uint16_t>(value));
  put16le(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// At most `size` characters of the text, the rest of the field left as it is.
inline void put_text_at(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t size) {
  std::copy_n(text.begin(), std::min(text.size(), size), out.begin() + static_cast<std::ptrdiff_t>(at));
}

inline void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  append16(out, static_cast<std::uint16_t>(value));
  append16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void append_text(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace korvane_test
