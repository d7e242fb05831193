// Fixed-size text fields of file headers (sample names, song titles, file names): one reader and one
// writer per filling convention, so a loader only states the field, its size and its convention.
// The bytes stay in the file's 8-bit encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrk {

enum class fixed_string_mode : std::uint8_t {
  null_terminated = 1,    // last byte is a terminator; text ends at the first NUL
  null_padded = 2,        // text ends at the first NUL or fills the field
  space_padded = 3,       // whole field; NULs read as spaces; trailing spaces dropped
  space_padded_null = 4,  // as space_padded over all but the last byte, which is a terminator
};

// An unknown mode reads as an empty text.
std::string read_fixed_string(fixed_string_mode mode, const char* field, std::size_t size);

// Copies at most `size` source bytes (stopping at a NUL) and fills the rest by the convention; a size
// of 0 writes nothing.
void write_fixed_string(fixed_string_mode mode, char* field, std::size_t size, const char* source, std::size_t length);
inline void write_fixed_string(fixed_string_mode mode, char* field, std::size_t size, std::string_view source) {
  write_fixed_string(mode, field, size, source.data(), source.size());
}

// A field inside a header record.
struct fixed_string_field {
  const char* data;
  std::size_t size;
  fixed_string_mode mode;
};

inline std::string read_fixed_string_field(const fixed_string_field& field) {
  return read_fixed_string(field.mode, field.data, field.size);
}

// Array forms for fields declared as char[N] (or unsigned char[N]) inside header structures.
template <std::size_t N>
std::string read_fixed_string(fixed_string_mode mode, const char (&field)[N]) {
  return read_fixed_string(mode, field, N);
}
template <std::size_t N>
void write_fixed_string(fixed_string_mode mode, char (&field)[N], std::string_view source) {
  write_fixed_string(mode, field, N, source);
}

// The bytes up to the first NUL of a 22- or 32-byte field, or the whole field without one.
inline std::string string_from_fixed22(const char (&field)[22]) {
  return read_fixed_string(fixed_string_mode::null_padded, field, 22);
}
inline std::string read_fixed_string_32(const char (&field)[32]) {
  return read_fixed_string(fixed_string_mode::null_padded, field, 32);
}

}  // namespace zrk
