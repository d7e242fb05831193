// The placeholder scanner behind zrk::format_message.
#include "zrk/format/format_message.hpp"

#include "zrk/base/check_platform.hpp"

namespace zrk {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string format_message_args(std::string_view format, const std::vector<std::string>& args) {
  std::string result;
  std::size_t next_automatic = 0;
  bool used_automatic = false;
  bool used_numbered = false;
  // An index past the last argument inserts nothing and is not an error.
  auto insert = [&](std::size_t index) {
    if (index < args.size())
      result += args[index];
  };
  const std::size_t size = format.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = format[i];
    // A closing brace must be doubled; "}}" emits one, a lone "}" throws.
    if (c == '}') {
      if (i + 1 >= size || format[i + 1] != '}')
        throw format_message_syntax_error();
      result += '}';
      ++i;
      continue;
    }
    if (c != '{') {
      result += c;
      continue;
    }
    if (i + 1 >= size)
      throw format_message_syntax_error();
    const char next = format[i + 1];
    if (next == '{') {
      result += '{';
      ++i;
    } else if (next == '}') {
      // Each "{}" takes the next index even past the argument count.
      used_automatic = true;
      insert(next_automatic++);
      ++i;
    } else if (is_digit(next)) {
      used_numbered = true;
      std::size_t end = i + 1;
      // Saturate the index: a huge number names a missing argument, never wraps onto a real one.
      std::size_t index = 0;
      while (end < size && is_digit(format[end])) {
        const std::size_t digit = static_cast<std::size_t>(format[end] - '0');
        // Once the index exceeds args.size() + 1 it stops growing, so a long digit run stays past
        // the end without overflowing; with two arguments "{99999}" stops at 99.
        index = index > (args.size() + 1) ? index : index * 10 + digit;
        ++end;
      }
      // The digits must be closed by "}"; "{1x}" throws.
      if (end >= size || format[end] != '}')
        throw format_message_syntax_error();
      insert(index);
      i = end;
    } else {
      throw format_message_syntax_error();
    }
    // Checked after every placeholder, so "{}{0}" throws at the second one.
    if (used_automatic && used_numbered)
      throw format_message_syntax_error();
  }
  return result;
}

}  // namespace zrk
