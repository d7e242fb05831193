// Blanking and replacing control characters; see control_characters.hpp.
#include "zrk/string/control_characters.hpp"

#include <algorithm>

#include "zrk/string/encoding.hpp"

namespace zrk {

void blank_c0_controls(std::span<char> field) {
  // NUL is not matched, so the field's terminator stays in place.
  std::replace_if(
      field.begin(), field.end(), [](char c) { return is_c0_control(static_cast<unsigned char>(c)); }, ' ');
}

ustring replace_control_characters(std::string_view text, line_feeds feeds) {
  code_points points = decode_utf8(text, replacement_code_point);
  for (char32_t& c : points) {
    // Each code point is replaced one for one, so the character count is unchanged. A line feed
    // survives only with `line_feeds::kept`.
    if ((is_control_character(c) || is_hiding_or_reordering_mark(c)) && !(c == U'\n' && feeds == line_feeds::kept))
      c = replacement_code_point;
  }
  return string_to_ustring(encode_utf8(points, '?'));
}

}  // namespace zrk
