// Reading and writing fixed-size text fields by their filling convention.
#include "zrk/string/fixed_string.hpp"

#include <algorithm>
#include <cstring>

#include "zrk/base/check_platform.hpp"

namespace zrk {

namespace {
bool has_terminator(fixed_string_mode mode) {
  // These two modes reserve the field's last byte for a terminator: the reader ignores it and the
  // writer always overwrites it.
  return mode == fixed_string_mode::null_terminated || mode == fixed_string_mode::space_padded_null;
}
}  // namespace

std::string read_fixed_string(fixed_string_mode mode, const char* field, std::size_t size) {
  if (has_terminator(mode) && size > 0)
    --size;
  switch (mode) {
  case fixed_string_mode::null_terminated:
  case fixed_string_mode::null_padded: {
    const char* end = std::find(field, field + size, '\0');
    return std::string(field, end);
  }
  case fixed_string_mode::space_padded:
  case fixed_string_mode::space_padded_null: {
    std::string text(field, size);
    std::replace(text.begin(), text.end(), '\0', ' ');
    // An all-space text gives npos, and npos + 1 wraps to 0, erasing everything.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  default: return {};
  }
}

void write_fixed_string(fixed_string_mode mode, char* field, std::size_t size, const char* source, std::size_t length) {
  if (size == 0)
    return;
  const std::size_t limit = std::min(size, length);
  std::size_t copied = 0;
  while (copied < limit && source[copied] != '\0') {
    field[copied] = source[copied];
    ++copied;
  }
  const bool spaces = mode == fixed_string_mode::space_padded || mode == fixed_string_mode::space_padded_null;
  // The rest of the field, possibly nothing, gets spaces or NULs.
  std::memset(field + copied, spaces ? ' ' : '\0', size - copied);
  // Overwrites the last byte even when the text filled it: "abcd" in a 4-byte null_terminated
  // field is stored as "abc" and a NUL.
  if (has_terminator(mode))
    field[size - 1] = '\0';
}

}  // namespace zrk
