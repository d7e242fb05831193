// Control characters of text from files: the name-field blanking of the Amiga readers and the
// replacement the player applies before any such text reaches a terminal.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "zrk/string/control_characters.hpp"
#include "zrk/string/encoding.hpp"

namespace {

const std::string stand_in = "\xEF\xBF\xBD";  // U+FFFD

std::string utf8_of(char32_t c) { return zrk::encode_utf8(std::u32string(1, c), '?'); }

// Every code point up to U+00A0 and a few beyond: C0, DEL and C1 become the stand-in, the rest stays.
TEST(ControlCharacters, ReplacedByTheStandIn) {
  for (char32_t c = 0; c <= 0xA0; ++c) {
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    const std::string text = "a" + utf8_of(c) + "b";
    EXPECT_EQ(zrk::ustring_bytes(zrk::replace_control_characters(text, zrk::line_feeds::replaced)),
              control ? "a" + stand_in + "b" : text)
        << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'\u00E9', U'\u2190', U'\u241B', U'\uFFFD', U'\U0001F3B5'}) {
    const std::string text = utf8_of(c);
    EXPECT_EQ(zrk::ustring_bytes(zrk::replace_control_characters(text, zrk::line_feeds::replaced)), text);
  }
}

// The marks that reorder or hide text become the stand-in too, one for each mark; ordinary text in
// any script, and the joiners that scripts and emoji need, stays as it is.
TEST(ControlCharacters, ReorderingAndHidingMarksAreReplaced) {
  const char32_t marks[] = {
      0x061C,                                          // Arabic letter mark
      0x200B,                                          // zero width space
      0x200E, 0x200F,                                  // left-to-right and right-to-left marks
      0x2028, 0x2029,                                  // line and paragraph separators
      0x202A, 0x202B, 0x202C, 0x202D, 0x202E,          // embeddings, pop, overrides
      0x2060, 0x2061, 0x2062, 0x2063, 0x2064,          // word joiner, invisible operators
      0x2066, 0x2067, 0x2068, 0x2069,                  // isolates
      0x206A, 0x206B, 0x206C, 0x206D, 0x206E, 0x206F,  // deprecated shaping controls
      0xFEFF,                                          // zero width no-break space
      0xFFF9, 0xFFFA, 0xFFFB,                          // interlinear annotation
  };
  for (const char32_t mark : marks) {
    for (const zrk::line_feeds feeds : {zrk::line_feeds::kept, zrk::line_feeds::replaced}) {
      const std::string text = "song" + utf8_of(mark) + utf8_of(mark) + ".mod";
      EXPECT_EQ(zrk::ustring_bytes(zrk::replace_control_characters(text, feeds)), "song" + stand_in + stand_in + ".mod")
          << std::hex << static_cast<unsigned>(mark);
    }
  }
  const std::string kept[] = {
      "Caf\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m",                            // accents
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C",                          // CJK and Hangul
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",  // Hebrew and Arabic letters
      "\xD9\x85\xE2\x80\x8C\xD9\x8A",                                               // zero width non-joiner (Persian)
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8E\xA4",                               // zero width joiner (emoji)
      "soft\xC2\xADhyphen \xE2\x80\x8A thin space \xE2\x80\x94 dash",               // visible spacing and punctuation
  };
  for (const std::string& text : kept)
    EXPECT_EQ(zrk::ustring_bytes(zrk::replace_control_characters(text, zrk::line_feeds::replaced)), text) << text;
}

TEST(ControlCharacters, LineFeedsStayOnlyWhereKeptAndInvalidBytesAreReplaced) {
  struct Case {
    const char* text;
    zrk::line_feeds feeds;
    std::string expected;
  };
  const Case cases[] = {
      {"one\ntwo\r\n", zrk::line_feeds::kept, "one\ntwo" + stand_in + "\n"},
      {"one\ntwo", zrk::line_feeds::replaced, "one" + stand_in + "two"},
      {"\x1B]0;title\x07", zrk::line_feeds::kept, stand_in + "]0;title" + stand_in},
      {"a\x9B[31m", zrk::line_feeds::kept, "a" + stand_in + "[31m"},  // a lone 8-bit CSI is no UTF-8
      {"", zrk::line_feeds::kept, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrk::ustring_bytes(zrk::replace_control_characters(c.text, c.feeds)), c.expected) << c.text;
}

TEST(ControlCharacters, NameFieldsBlankC0ControlsOnly) {
  std::array<char, 8> field = {'a', '\x1B', '\x7F', '\t', '\x9B', 'z', '\0', '\0'};
  zrk::blank_c0_controls(field);
  EXPECT_EQ(std::string(field.data(), field.size()), std::string("a \x7F \x9Bz\0\0", 8));
}

}  // namespace
