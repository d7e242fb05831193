// Small text helpers shared across the library: splitting, trimming, replacing, plain copies, and
// reading numbers from text in the classic locale, so a user's locale never changes what a file or a
// setting means. They work on std::string and zrk::ustring alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zrk/string/ustring.hpp"

namespace zrk {

// The pieces between occurrences of a non-empty separator. An empty text gives no pieces; a
// separator at the end gives an empty last piece.
template <typename Traits, typename Alloc>
std::vector<std::basic_string<char, Traits, Alloc>> split(
    const std::basic_string<char, Traits, Alloc>& text,
    std::type_identity_t<std::basic_string_view<char, Traits>> separator) {
  using string_type = std::basic_string<char, Traits, Alloc>;
  std::vector<string_type> pieces;
  if (separator.empty())
    return {text};
  std::size_t position = 0;
  for (std::size_t found; (found = text.find(separator, position)) != string_type::npos;
       position = found + separator.size()) {
    pieces.push_back(text.substr(position, found - position));
  }
  if (!pieces.empty() || position < text.size())
    pieces.push_back(text.substr(position));
  return pieces;
}

// Removes characters of the set from the end, or from both ends.
template <typename Traits, typename Alloc>
std::basic_string<char, Traits, Alloc> trim_right(std::basic_string<char, Traits, Alloc> text, std::string_view set) {
  if (set.empty())
    return text;
  const auto last = text.find_last_not_of(std::basic_string_view<char, Traits>(set.data(), set.size()));
  text.erase(last == text.npos ? 0 : last + 1);
  return text;
}

template <typename Traits, typename Alloc>
std::basic_string<char, Traits, Alloc> trim(std::basic_string<char, Traits, Alloc> text, std::string_view set) {
  if (set.empty())
    return text;
  text = trim_right(std::move(text), set);
  text.erase(0, text.find_first_not_of(std::basic_string_view<char, Traits>(set.data(), set.size())));
  return text;
}

// Every occurrence of a non-empty `from` replaced by `to`; inserted text is not searched again.
template <typename Traits, typename Alloc>
std::basic_string<char, Traits, Alloc> string_replace_all(
    std::basic_string<char, Traits, Alloc> text, std::type_identity_t<std::basic_string_view<char, Traits>> from,
    std::type_identity_t<std::basic_string_view<char, Traits>> to) {
  if (from.empty())
    return text;
  for (std::size_t position = text.find(from); position != text.npos; position = text.find(from, position)) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

template <typename Traits, typename Alloc, typename Iterator>
void string_assign_range(std::basic_string<char, Traits, Alloc>& destination, Iterator first, Iterator last) {
  destination.assign(first, last);
}

// Numbers at the start of a text (leading white space skipped, text after the number ignored), or
// the default when none can be read. The ustring forms read invalid UTF-8 as U+FFFD first.
double parse_double(std::string_view text, double fallback);
int parse_int(std::string_view text, int fallback);
std::uint64_t parse_uint64(std::string_view text, std::uint64_t fallback);
std::uint32_t parse_hex_uint32(std::string_view text);

double parse_double(const ustring& text, double fallback);
int parse_int(const ustring& text, int fallback);
std::uint64_t parse_uint64(const ustring& text, std::uint64_t fallback);
std::uint32_t parse_hex_uint32(const ustring& text);

inline double parse_double(const char* text, double fallback) {
  return parse_double(std::string_view(text ? text : ""), fallback);
}
inline int parse_int(const char* text, int fallback) { return parse_int(std::string_view(text ? text : ""), fallback); }
inline std::uint64_t parse_uint64(const char* text, std::uint64_t fallback) {
  return parse_uint64(std::string_view(text ? text : ""), fallback);
}
inline std::uint32_t parse_hex_uint32(const char* text) { return parse_hex_uint32(std::string_view(text ? text : "")); }

}  // namespace zrk
