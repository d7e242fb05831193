// Saturating conversions, the growth rule, and the text helpers (split, trim, replace, parsing).
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>

#include <gtest/gtest.h>

#include "zrk/base/numeric.hpp"
#include "zrk/string/string_utils.hpp"

namespace {

using zrk::ustring;

// Narrowing clamps to the target's range instead of wrapping. Values exactly at the limit, such as
// 0xFFFFFFFF, pass through, and a negative value with an unsigned target gives 0.
TEST(SaturatingConversion, IntegerNarrowing) {
  EXPECT_EQ(zrk::saturate_cast_int64_to_int32(INT64_C(3000000000)), INT32_MAX);
  EXPECT_EQ(zrk::saturate_cast_int64_to_int32(INT64_C(-3000000000)), INT32_MIN);
  EXPECT_EQ(zrk::saturate_cast_int64_to_int32(-5), -5);
  EXPECT_EQ(zrk::saturate_cast_uint64_to_uint32(UINT64_C(0x100000000)), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::saturate_cast_uint64_to_uint32(UINT64_C(0xFFFFFFFF)), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::saturate_cast_uint64_to_uint32(7), 7u);
  EXPECT_EQ(zrk::saturate_cast_int64_to_uint32(-1), 0u);
  EXPECT_EQ(zrk::saturate_cast_int64_to_uint32(INT64_C(0x100000000)), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::saturate_cast_int64_to_uint32(INT64_C(0xFFFFFFFF)), 0xFFFFFFFFu);
  EXPECT_EQ(Korvane::SaturateToInt16(40000), 32767);
  EXPECT_EQ(Korvane::SaturateToInt16(-40000), -32768);
  EXPECT_EQ(Korvane::SaturateToInt16(-1234), -1234);
}

TEST(SaturatingConversion, RoundsHalfAwayFromZeroAndTestsBoundsAfterRounding) {
  EXPECT_EQ(zrk::saturate_round_to_uint32(-0.4), 0u);
  EXPECT_EQ(zrk::saturate_round_to_uint32(-7.0), 0u);
  EXPECT_EQ(zrk::saturate_round_to_uint32(2.5), 3u);
  EXPECT_EQ(zrk::saturate_round_to_uint32(4294967294.4), 4294967294u);
  EXPECT_EQ(zrk::saturate_round_to_uint32(4294967294.5), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::saturate_round_to_uint32(1e300), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::saturate_round_to_uint8(254.5f), 255);
  EXPECT_EQ(zrk::saturate_round_to_uint8(1000.0f), 255);
  EXPECT_EQ(zrk::saturate_round_to_uint8(-0.6f), 0);
  EXPECT_EQ(zrk::saturate_round_to_uint8(12.49f), 12);

  EXPECT_EQ(Korvane::RoundToInt32Saturated(2.5f), 3);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(-2.5f), -3);
  // 2147483648.0f is one above INT32_MAX and saturates, while -2147483648.0f is exactly INT32_MIN.
  // With doubles, 2147483646.5 rounds up to INT32_MAX and -2147483647.5 rounds down to INT32_MIN.
  EXPECT_EQ(Korvane::RoundToInt32Saturated(2147483648.0f), INT32_MAX);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(1e20f), INT32_MAX);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(2147483646.5), INT32_MAX);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(2147483646.4), 2147483646);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(-2147483647.5), INT32_MIN);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(-1e300), INT32_MIN);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(-2.5), -3);
  EXPECT_EQ(zrk::saturate_round_to_int32(-2.5), -3);
  EXPECT_EQ(zrk::saturate_round_to_int32(3e9), INT32_MAX);
  // Truncation goes toward zero, so -7.9f gives -7, and out-of-range values saturate as in the
  // rounding forms.
  EXPECT_EQ(zrk::saturate_trunc_float_to_int32(-7.9f), -7);
  EXPECT_EQ(zrk::saturate_trunc_float_to_int32(2147483648.0f), INT32_MAX);
  EXPECT_EQ(zrk::saturate_trunc_float_to_int32(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(zrk::saturate_trunc_float_to_int32(-3e9f), INT32_MIN);

  // ClampFloat takes the value, then the lower bound, then the upper bound.
  EXPECT_EQ(Korvane::ClampFloat(3.0f, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(Korvane::ClampFloat(-3.0f, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(Korvane::ClampFloat(0.25f, -1.0f, 1.0f), 0.25f);
}

// A NaN from a damaged file must not reach an undefined float-to-int conversion.
TEST(SaturatingConversion, NotANumberGivesZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each float and double overload gives 0 for NaN, rather than either limit.
  EXPECT_EQ(zrk::saturate_round_to_uint32(nan), 0u);
  EXPECT_EQ(zrk::saturate_round_to_uint8(static_cast<float>(nan)), 0);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(nan), 0);
  EXPECT_EQ(Korvane::RoundToInt32Saturated(static_cast<float>(nan)), 0);
  EXPECT_EQ(zrk::saturate_trunc_float_to_int32(static_cast<float>(nan)), 0);
}

// Growth adds half the current size, so 10 becomes 15, and 2 is the smallest result, for both 0
// and 1. When adding half would pass the type's maximum, the maximum is returned instead.
TEST(ExponentialGrow, GrowsByHalfWithoutWrapping) {
  EXPECT_EQ(zrk::exponential_grow(std::uint32_t{0}), 2u);
  EXPECT_EQ(zrk::exponential_grow(std::uint32_t{1}), 2u);
  EXPECT_EQ(zrk::exponential_grow(std::uint32_t{10}), 15u);
  EXPECT_EQ(zrk::exponential_grow(std::uint32_t{0xFFFFFFFE}), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::exponential_grow(std::uint32_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(zrk::exponential_grow(std::numeric_limits<std::size_t>::max() - 3),
            std::numeric_limits<std::size_t>::max());
}

TEST(TextHelpers, Split) {
  using pieces = std::vector<std::string>;
  // Empty input gives no pieces, but a separator at either end, or two in a row, gives an empty
  // piece. Separators may be several characters long.
  EXPECT_EQ(zrk::split(std::string(), "."), pieces{});
  EXPECT_EQ(zrk::split(std::string("1.31"), "."), (pieces{"1", "31"}));
  EXPECT_EQ(zrk::split(std::string("1."), "."), (pieces{"1", ""}));
  EXPECT_EQ(zrk::split(std::string(".5"), "."), (pieces{"", "5"}));
  EXPECT_EQ(zrk::split(std::string("1..2"), "."), (pieces{"1", "", "2"}));
  EXPECT_EQ(zrk::split(std::string("abc"), "."), (pieces{"abc"}));
  EXPECT_EQ(zrk::split(std::string("a, b, c"), ", "), (pieces{"a", "b", "c"}));
  EXPECT_EQ(zrk::split(ustring("x;y"), ";"), (std::vector<ustring>{"x", "y"}));
}

TEST(TextHelpers, TrimAndReplace) {
  // The second argument is a set of characters: any of them is trimmed from the end, or from both
  // ends with trim. An empty set trims nothing, and a mixed run of CR and LF is removed whole.
  EXPECT_EQ(zrk::trim_right(std::string("  a "), " "), "  a");
  EXPECT_EQ(zrk::trim(std::string("  a "), " "), "a");
  EXPECT_EQ(zrk::trim_right(std::string("   "), " "), "");
  EXPECT_EQ(zrk::trim(std::string("   "), " "), "");
  EXPECT_EQ(zrk::trim(std::string(" a "), ""), " a ");
  EXPECT_EQ(zrk::trim_right(ustring("line\r\n\r\n"), "\r\n"), ustring("line"));

  // Inserted text is not searched again: each of the three 'a' becomes "aa" once, giving six.
  EXPECT_EQ(zrk::string_replace_all(std::string("aaa"), "a", "aa"), "aaaaaa");
  EXPECT_EQ(zrk::string_replace_all(std::string("abc"), "x", "y"), "abc");
  EXPECT_EQ(zrk::string_replace_all(std::string("a--b--"), "--", "+"), "a+b+");
  // ustring behaves the same way byte by byte on the UTF-8, and an empty replacement deletes each
  // match.
  EXPECT_EQ(zrk::string_replace_all(ustring("\xC3\xA4-\xC3\xA4"), "-", ""), ustring("\xC3\xA4\xC3\xA4"));
}

TEST(TextHelpers, ParseNumbers) {
  // parse_double reads the number at the start, after leading spaces, and ignores what follows;
  // with nothing to read it returns the fallback. "1,5" gives 1.0 because the comma ends the
  // number.
  EXPECT_EQ(zrk::parse_double("1.5abc", -1.0), 1.5);
  EXPECT_EQ(zrk::parse_double("abc", -1.0), -1.0);
  EXPECT_EQ(zrk::parse_double("1,5", -1.0), 1.0);
  EXPECT_EQ(zrk::parse_double(" -2.5e2", 0.0), -250.0);
  EXPECT_EQ(zrk::parse_double("", 7.0), 7.0);
  // parse_int returns the fallback when no digits start the text and also when the value is out of
  // range, as 99999999999 is.
  EXPECT_EQ(zrk::parse_int(" -42x", 0), -42);
  EXPECT_EQ(zrk::parse_int("99999999999", 5), 5);
  EXPECT_EQ(zrk::parse_int("x1", 5), 5);
  EXPECT_EQ(zrk::parse_uint64(ustring("18446744073709551615"), 1), UINT64_MAX);
  EXPECT_EQ(zrk::parse_uint64(ustring("\xFF"
                                      "12"),
                              1),
            1u);  // invalid UTF-8 is U+FFFD, not a digit
  // parse_hex_uint32 accepts either letter case and, having no fallback argument, gives 0 for text
  // that is not hex.
  EXPECT_EQ(zrk::parse_hex_uint32(ustring("ff")), 255u);
  EXPECT_EQ(zrk::parse_hex_uint32(ustring("zz")), 0u);
  EXPECT_EQ(zrk::parse_hex_uint32(ustring("1A2b3C4d")), 0x1A2B3C4Du);
}

// A process locale with a decimal comma and "." as thousands separator must not change what a
// setting or a file text means.
TEST(TextHelpers, ParsingIgnoresTheProcessLocale) {
  // A numpunct facet with ',' as the decimal point and '.' as the thousands separator in groups of
  // three.
  struct comma_numpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // std::locale::global installs the new locale and returns the previous one; the locale owns the
  // facet created with new.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new comma_numpunct));
  const double with_point = zrk::parse_double("1.5", -1.0);
  const double with_comma = zrk::parse_double("1,5", -1.0);
  const int grouped = zrk::parse_int("1.500", -1);
  const std::uint64_t grouped64 = zrk::parse_uint64(ustring("2.000"), 0);
  // The old locale is restored right after the parse calls and before any EXPECT, so the changed
  // locale is in force only around the parsing.
  std::locale::global(previous);
  // The results match the classic locale: '.' is still the decimal point, ',' still ends a number,
  // and '.' is not taken as a thousands separator, so "1.500" gives 1.
  EXPECT_EQ(with_point, 1.5);
  EXPECT_EQ(with_comma, 1.0);
  EXPECT_EQ(grouped, 1);
  EXPECT_EQ(grouped64, 2u);
}

}  // namespace
