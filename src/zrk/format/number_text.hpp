// Integers as text: plain decimal, and formatting by a small specification (base, letter case, zero
// fill, digit grouping) for hexadecimal dumps, version texts and time texts. Always locale-free.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

#include "zrk/string/ustring.hpp"

namespace zrk {

struct format_spec {
  // Bits of `flags`.
  static constexpr std::uint32_t decimal = 0x1;  // informative; decimal is the default
  static constexpr std::uint32_t hexadecimal = 0x2;
  static constexpr std::uint32_t upper_case = 0x20;
  static constexpr std::uint32_t no_fill = 0x100;  // informative
  static constexpr std::uint32_t fill_zero = 0x400;

  std::uint32_t flags = 0;
  std::uint32_t width = 0;       // minimum digits for zero fill; a sign does not count
  std::int32_t precision = -1;   // not used by integers
  std::uint32_t group_size = 0;  // digits per group, 0 for none
  std::string group_separator;
};

template <typename T>
concept text_integer = std::integral<T> && !std::same_as<T, bool>;

// Decimal digits with a leading "-" for negative values.
template <text_integer T>
std::string to_decimal_text(T value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return std::string(buffer, end);
}

inline ustring to_ustring(int value) { return string_to_ustring(to_decimal_text(value)); }

// Zeros after the sign up to the width (only with fill_zero), and group separators counted from the
// right (only with a group size); the two finishing steps of format_with_spec.
std::string pad_digits_to_width(std::string digits, const format_spec& spec);
std::string group_digits(std::string digits, const format_spec& spec);

namespace detail {
std::string finish_number_text(std::string digits, const format_spec& spec);
}

template <text_integer T>
ustring format_with_spec(T value, const format_spec& spec) {
  char buffer[72];
  const int base = (spec.flags & format_spec::hexadecimal) ? 16 : 10;
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value, base).ptr;
  return string_to_ustring(detail::finish_number_text(std::string(buffer, end), spec));
}

// Presets.
inline format_spec hex2_spec() { return {0x422, 2, -1, 0, {}}; }
inline format_spec hex_spec() { return {0x122, 0, -1, 0, {}}; }
inline format_spec hex_fill1_spec() { return {0x422, 1, -1, 0, {}}; }
inline format_spec dec2_spec() { return {0x401, 2, -1, 0, {}}; }
inline format_spec dec4_spec() { return {0x401, 4, -1, 0, {}}; }

// Upper-case hexadecimal with at least two digits (MIDI macros, plug-in and loader texts).
template <text_integer T>
ustring to_hex2_text(T value) {
  return format_with_spec(value, hex2_spec());
}
// Upper-case hexadecimal without fill (version texts) and filled to one digit (tuning note names).
template <text_integer T>
ustring to_hex_text(T value) {
  return format_with_spec(value, hex_spec());
}
template <text_integer T>
ustring to_hex_fill1_text(T value) {
  return format_with_spec(value, hex_fill1_spec());
}
// Decimal with at least two or four digits (time texts).
template <text_integer T>
ustring to_dec2_text(T value) {
  return format_with_spec(value, dec2_spec());
}
template <text_integer T>
ustring to_dec4_text(T value) {
  return format_with_spec(value, dec4_spec());
}

}  // namespace zrk
