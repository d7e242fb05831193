// Locale-independent number reading for the text helpers.
#include "zrk/string/string_utils.hpp"

#include <ios>
#include <locale>
#include <sstream>

#include "zrk/string/encoding.hpp"

#include "zrk/base/check_platform.hpp"

namespace zrk {

namespace {

template <typename T>
T parse_number(std::string_view text, T fallback, bool hexadecimal = false) {
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  // The stream turns a failed allocation while it reads into its bad state, which would read as "no
  // number" and give the fallback: let it out as what it is.
  stream.exceptions(std::ios::badbit);
  if (hexadecimal)
    stream >> std::hex;
  T value{};
  stream >> value;
  if (stream.fail() || stream.bad())
    return fallback;
  return value;
}

std::string utf8_checked(const ustring& text) { return transcode_from_ustring(basic_encoding::utf8, text); }

}  // namespace

double parse_double(std::string_view text, double fallback) { return parse_number(text, fallback); }
int parse_int(std::string_view text, int fallback) { return parse_number(text, fallback); }
std::uint64_t parse_uint64(std::string_view text, std::uint64_t fallback) { return parse_number(text, fallback); }
std::uint32_t parse_hex_uint32(std::string_view text) { return parse_number<std::uint32_t>(text, 0, true); }

double parse_double(const ustring& text, double fallback) { return parse_double(utf8_checked(text), fallback); }
int parse_int(const ustring& text, int fallback) { return parse_int(utf8_checked(text), fallback); }
std::uint64_t parse_uint64(const ustring& text, std::uint64_t fallback) {
  return parse_uint64(utf8_checked(text), fallback);
}
std::uint32_t parse_hex_uint32(const ustring& text) { return parse_hex_uint32(utf8_checked(text)); }

}  // namespace zrk
