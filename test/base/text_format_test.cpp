// "{}" message formatting and integer-to-text formatting.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"

namespace {

using zrk::ustring;

// Placeholders are filled in order or by index. A missing argument, an index past the last
// argument, and an index too large for any integer all give empty text rather than an error.
// Doubled braces are literal braces.
TEST(FormatMessage, FillsPlaceholders) {
  EXPECT_EQ(zrk::format_message("{}.{}", 1, 31), ustring("1.31"));
  EXPECT_EQ(zrk::format_message("{1}-{0}", "a", "b"), ustring("b-a"));
  EXPECT_EQ(zrk::format_message("{0}{0}", "x"), ustring("xx"));
  EXPECT_EQ(zrk::format_message("{{}}"), ustring("{}"));
  EXPECT_EQ(zrk::format_message("{}{}", "a"), ustring("a"));
  EXPECT_EQ(zrk::format_message("{5}", "a", "b"), ustring(""));
  EXPECT_EQ(zrk::format_message("{99999999999999999999999}", "a"), ustring(""));
  // An index may have several digits, so {10} picks the eleventh argument.
  EXPECT_EQ(zrk::format_message("{10}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"), ustring("ten"));
  EXPECT_EQ(zrk::format_message(""), ustring(""));
  EXPECT_EQ(zrk::format_message("{} (by {})", ustring("Bass \xC3\xA4"), std::string("Tom")),
            ustring("Bass \xC3\xA4 (by Tom)"));
  // Braces inside arguments are not interpreted.
  EXPECT_EQ(zrk::format_message("<{}>", "{0}"), ustring("<{0}>"));
  // Integers of every width print as numbers, so a uint8_t gives 200 rather than a character, and
  // the 64-bit extremes print in full.
  EXPECT_EQ(zrk::format_message("{} {} {} {}", std::uint8_t{200}, std::int16_t{-3}, UINT64_MAX, INT64_MIN),
            ustring("200 -3 18446744073709551615 -9223372036854775808"));
  // A byte-string format gives a byte string.
  const std::string bytes = zrk::format_message(std::string("{}-r{}"), "1.2", 345);
  EXPECT_EQ(bytes, "1.2-r345");
  // format_message_args takes its arguments as a list of strings.
  EXPECT_EQ(zrk::format_message_args("{}:{}", {"a", "b"}), "a:b");
}

TEST(FormatMessage, MalformedFormatsThrow) {
  // Unmatched braces, a non-digit index, and mixing automatic with numbered placeholders all
  // throw. "{{}" fails because "{{" is a literal brace and the "}" left over has no partner;
  // "x}}}" fails the same way.
  for (const char* format : {"{", "ab{", "}", "a}b", "{x}", "{1", "{1{", "{1a}", "{}{0}", "{0}{}", "{{}", "x}}}"}) {
    SCOPED_TRACE(format);
    EXPECT_THROW(zrk::format_message(format, "a", "b"), zrk::format_message_syntax_error);
  }
  // Catching std::domain_error requires the syntax error to derive from it; its message is fixed.
  try {
    zrk::format_message("}");
  } catch (const std::domain_error& error) {
    EXPECT_STREQ(error.what(), "format string syntax error");
  }
}

// Zero fill pads the digits to the width after the sign, so -5 becomes "-005", and a longer number
// is not cut.
TEST(NumberText, FormatWithSpec) {
  zrk::format_spec fill3;
  fill3.flags = zrk::format_spec::fill_zero;
  fill3.width = 3;
  EXPECT_EQ(zrk::format_with_spec(-5, fill3), ustring("-005"));
  EXPECT_EQ(zrk::format_with_spec(12345, fill3), ustring("12345"));

  zrk::format_spec grouped;
  grouped.group_size = 3;
  grouped.group_separator = ",";
  EXPECT_EQ(zrk::format_with_spec(1234567, grouped), ustring("1,234,567"));
  // Grouping counts from the right and never puts a separator next to the sign: the six digits of
  // -123456 give "-123,456".
  EXPECT_EQ(zrk::format_with_spec(-123456, grouped), ustring("-123,456"));
  EXPECT_EQ(zrk::format_with_spec(-12345, grouped), ustring("-12,345"));
  EXPECT_EQ(zrk::format_with_spec(123, grouped), ustring("123"));
  EXPECT_EQ(zrk::format_with_spec(std::int64_t{INT64_MIN}, grouped), ustring("-9,223,372,036,854,775,808"));

  zrk::format_spec hex_lower;
  hex_lower.flags = zrk::format_spec::hexadecimal;
  EXPECT_EQ(zrk::format_with_spec(std::uint32_t{0xBEEF}, hex_lower), ustring("beef"));
  EXPECT_EQ(zrk::format_with_spec(-255, hex_lower), ustring("-ff"));
  // Grouping counts the zeros of the fill as digits.
  zrk::format_spec filled_grouped = fill3;
  filled_grouped.width = 6;
  filled_grouped.group_size = 2;
  filled_grouped.group_separator = ":";
  // Width 6 turns -1 into the digits 000001, which groups of two split as 00:00:01 after the sign.
  EXPECT_EQ(zrk::format_with_spec(-1, filled_grouped), ustring("-00:00:01"));
  EXPECT_EQ(zrk::pad_digits_to_width("+7", fill3), "+007");
}

TEST(NumberText, Presets) {
  // Presets set a minimum width and never truncate. to_hex2_text writes uppercase with at least
  // two digits, so 0x1AB keeps three digits, just as to_dec2_text keeps all three of 123.
  EXPECT_EQ(zrk::to_hex2_text(std::uint8_t{10}), ustring("0A"));
  EXPECT_EQ(zrk::to_hex2_text(std::uint8_t{0}), ustring("00"));
  EXPECT_EQ(zrk::to_hex2_text(std::uint32_t{0x1AB}), ustring("1AB"));
  EXPECT_EQ(zrk::to_hex_text(std::uint32_t{0x1A0}), ustring("1A0"));
  EXPECT_EQ(zrk::to_hex_fill1_text(0), ustring("0"));
  EXPECT_EQ(zrk::to_dec2_text(7), ustring("07"));
  EXPECT_EQ(zrk::to_dec2_text(123), ustring("123"));
  EXPECT_EQ(zrk::to_dec4_text(99), ustring("0099"));
  EXPECT_EQ(zrk::to_decimal_text(std::int16_t{-32768}), "-32768");
  EXPECT_EQ(zrk::to_decimal_text(std::uint8_t{255}), "255");
  EXPECT_EQ(zrk::to_ustring(-17), ustring("-17"));
}

}  // namespace
