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
