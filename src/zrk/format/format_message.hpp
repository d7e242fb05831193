// "{}" message formatting: fills automatic placeholders "{}" in order, or numbered ones "{0}", "{1}"
// by index, with argument texts. Used for log messages, tracker names built from version numbers and
// every other text composed from pieces. A malformed format throws format_message_syntax_error.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zrk/format/number_text.hpp"
#include "zrk/string/ustring.hpp"

namespace zrk {

class format_message_syntax_error : public std::domain_error {
public:
  format_message_syntax_error() : std::domain_error("format string syntax error") {}
};

// The composer over argument texts; an argument index past the end inserts nothing.
std::string format_message_args(std::string_view format, const std::vector<std::string>& args);

namespace detail {

// Strings are inserted as their bytes, integers as decimal text.
inline std::string message_arg(std::string_view text) { return std::string(text); }
inline std::string message_arg(ustring_view text) { return std::string(text.data(), text.size()); }
inline std::string message_arg(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string message_arg(const std::string& text) { return text; }
inline std::string message_arg(const ustring& text) { return std::string(text.data(), text.size()); }
template <text_integer T>
std::string message_arg(T value) {
  return to_decimal_text(value);
}

}  // namespace detail

// The result has the kind of the format text: a ustring for a ustring or a literal, a byte string
// for a byte string.
template <typename... Args>
ustring format_message(ustring_view format, const Args&... args) {
  const std::string result =
      format_message_args(std::string_view(format.data(), format.size()), {detail::message_arg(args)...});
  return string_to_ustring(result);
}

template <typename... Args>
ustring format_message(const char* format, const Args&... args) {
  return format_message(ustring_view(format ? format : ""), args...);
}

template <typename... Args>
std::string format_message(std::string_view format, const Args&... args) {
  return format_message_args(format, {detail::message_arg(args)...});
}

}  // namespace zrk
