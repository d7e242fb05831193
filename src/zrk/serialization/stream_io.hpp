// Byte-level helpers over the standard streams for the tagged records of the own format: the
// adaptive-width integers, short lengths, counted strings and raw reads that `SerialWriter`,
// `SerialReader` and the tuning readers are built from. Every reader here stops at the end of the
// stream: a byte the stream cannot deliver reads as 0 or makes the read report false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zrk::IO {

// Adaptive-width unsigned integers: the two low bits of the first byte give the width that follows.
// adaptive-64: 1, 2, 4 or 8 bytes, values up to 2^62 - 1; adaptive-32: 1 to 4 bytes, up to 2^30 - 1.
// A fixed width of 0 picks the smallest width that holds the value.
void put_adaptive_u64(std::ostream& out, std::uint64_t value, std::size_t fixedWidth = 0);
void put_adaptive_u32(std::ostream& out, std::uint32_t value, std::size_t fixedWidth = 0);
std::uint64_t get_adaptive_u64(std::istream& in);
std::uint32_t get_adaptive_u32(std::istream& in);

// Short length (ids and descriptions of record maps): one byte below 128, else two bytes.
inline constexpr std::size_t max_short_length = 32767;
void put_short_length(std::ostream& out, std::size_t length);
std::size_t get_short_length(std::istream& in);

// Reads up to the span's size; returns the part that was filled.
std::span<char> read_raw(std::istream& in, std::span<char> buffer);

// Reads one byte into a one-byte target; true when it was read.
template <typename T>
bool read_byte(std::istream& in, T& target) {
  static_assert(sizeof(T) == 1);
  const auto c = in.get();
  if (c == std::char_traits<char>::eof()) {
    return false;
  }
  target = static_cast<T>(static_cast<unsigned char>(c));
  return true;
}

// Skips up to `count` bytes, stopping at the end of the stream.
void skip_bytes(std::istream& in, std::uint64_t count);

// Reads up to `maxBytes` bytes (at most sizeof(T)) as a little-endian integer. True, and the target
// set, only when all of them were read; a short read leaves the target unchanged.
template <typename T>
bool read_le(std::istream& in, T& target, std::uint64_t maxBytes = sizeof(T)) {
  static_assert(std::is_integral_v<T>);
  const std::size_t width = maxBytes < sizeof(T) ? static_cast<std::size_t>(maxBytes) : sizeof(T);
  char bytes[sizeof(T)] = {};
  if (read_raw(in, std::span<char>(bytes, width)).size() != width) {
    return false;
  }
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  target = static_cast<T>(value);
  return true;
}

template <typename T>
bool write_le(std::ostream& out, T value) {
  static_assert(std::is_integral_v<T>);
  char bytes[sizeof(T)];
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  out.write(bytes, sizeof(T));
  return static_cast<bool>(out);
}

// A 32-bit IEEE float, little-endian.
bool read_float_le(std::istream& in, float& target);
bool write_float_le(std::ostream& out, float value);

// Writes the bytes; true while the stream is still good.
bool stream_write_bytes(std::ostream& out, std::string_view bytes);

// Reads a text of `length` bytes without trusting the length: the text grows with what the stream
// actually delivers. False when fewer than `length` bytes were there.
bool read_exact_string(std::istream& in, std::string& text, std::uint64_t length);

// A length byte (or a 4-byte little-endian length), then that many bytes. False when the length
// exceeds `maxLength` or a byte is missing.
bool read_u8_counted_string(std::istream& in, std::string& text, std::size_t maxLength);
bool read_u32_counted_string(std::istream& in, std::string& text, std::size_t maxLength);

// Length-prefixed text: bits 2-3 of the first byte count the bytes that follow (0 to 3); all of them
// together, little-endian and shifted right by 4, give the length. At most 1000000 characters are
// kept; the rest is skipped.
void read_sized_string(std::istream& in, std::string& text);

}  // namespace zrk::IO
