// Control characters in text that came from a file. The readers of the Amiga formats blank them in
// name fields, as those trackers showed them; the player replaces every one, and every mark that
// reorders or hides text, before a text reaches a terminal, which would take it as a command (an
// escape sequence can retitle the window, move the cursor or rewrite the screen). The library
// itself hands text back as stored.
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

// Marks with no visible form that change how the text around them shows: the bidirectional marks,
// embeddings, overrides and isolates (a file name can show its extension reversed, or a title can
// reorder the status line after it), the line and paragraph separators (a line break of their own
// in some terminals) and the zero-width marks that hide a break or a character (U+200B, the word
// joiner and the invisible operators U+2060-2064, the deprecated shaping controls U+206A-206F, the
// byte order mark, the interlinear annotation marks). The zero-width joiner and non-joiner stay:
// Persian, the Indic scripts and emoji sequences need them to show right.
constexpr bool is_hiding_or_reordering_mark(char32_t c) {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// A name field in a file's 8-bit encoding with every C0 control turned into a space; NUL stays.
void blank_c0_controls(std::span<char> field);

enum class line_feeds : bool { replaced, kept };

// The UTF-8 text with every control character, every hiding or reordering mark and every byte that
// does not decode replaced by U+FFFD, one for each character the decoder counts (so a text cut to a
// number of characters keeps its width); line feeds stay where asked (the lines of a song message).
ustring replace_control_characters(std::string_view text, line_feeds feeds);

}  // namespace zrk
