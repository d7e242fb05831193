// Finishing steps of number formatting: letter case, zero fill and digit grouping.
#include "zrk/format/number_text.hpp"

#include "zrk/base/check_platform.hpp"

namespace zrk {

namespace {

bool starts_with_sign(const std::string& text) { return !text.empty() && (text[0] == '-' || text[0] == '+'); }

// Both steps work on the one string in place: passing a moved-from temporary from one to the next
// made g++ 12 see its inlined short-string buffer as possibly uninitialised.
void pad_in_place(std::string& digits, const format_spec& spec) {
  if (!(spec.flags & format_spec::fill_zero))
    return;
  const std::size_t sign = starts_with_sign(digits) ? 1 : 0;
  const std::size_t target = std::size_t{spec.width} + sign;
  if (digits.size() < target)
    digits.insert(sign, target - digits.size(), '0');
}

void group_in_place(std::string& digits, const format_spec& spec) {
  const std::size_t group = spec.group_size;
  if (group == 0)
    return;
  const std::size_t length = digits.size();
  const bool sign = starts_with_sign(digits);
  // Right to left, so each insertion leaves the positions still to come unchanged.
  for (std::size_t i = group; i < length; i += group) {
    const std::size_t position = length - i;
    if (sign && position == 1)
      continue;
    digits.insert(position, spec.group_separator);
  }
}

}  // namespace

std::string pad_digits_to_width(std::string digits, const format_spec& spec) {
  pad_in_place(digits, spec);
  return digits;
}

std::string group_digits(std::string digits, const format_spec& spec) {
  group_in_place(digits, spec);
  return digits;
}

namespace detail {
std::string finish_number_text(std::string digits, const format_spec& spec) {
  if (spec.flags & format_spec::upper_case) {
    for (char& c : digits) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    }
  }
  pad_in_place(digits, spec);
  group_in_place(digits, spec);
  return digits;
}
}  // namespace detail

}  // namespace zrk
