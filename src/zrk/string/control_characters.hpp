// Control characters in text that came from a file. The readers of the Amiga formats blank them in
// name fields, as those trackers showed them; the player replaces every one before a text reaches a
// terminal, which would take it as a command (an escape sequence can retitle the window, move the
// cursor or rewrite the screen). The library itself hands text back as stored.
#pragma once

#include <span>
#include <string_view>

#include "zrk/string/ustring.hpp"

namespace zrk {

// C0 controls other than NUL, which ends a name field.
constexpr bool is_c0_control(char32_t c) { return c >= 0x01 && c <= 0x1F; }

// What a terminal may act on: C0 (NUL included), DEL, and C1 (U+0080-U+009F, which some terminals
// take as escape sequences of their own).
constexpr bool is_control_character(char32_t c) { return c <= 0x1F || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// A name field in a file's 8-bit encoding with every C0 control turned into a space; NUL stays.
void blank_c0_controls(std::span<char> field);

enum class line_feeds : bool { replaced, kept };

// The UTF-8 text with every control character, and every byte that does not decode, replaced by
// U+FFFD; line feeds stay where asked (the lines of a song message).
ustring replace_control_characters(std::string_view text, line_feeds feeds);

}  // namespace zrk
