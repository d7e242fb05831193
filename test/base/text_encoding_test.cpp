// Text encodings: UTF-8 rules, the 8-bit tables, the engine's conversions and ASCII case helpers.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zrk/string/charset.hpp"
#include "zrk/string/encoding.hpp"

namespace {

using Korvane::CharEncoding;
using zrk::basic_encoding;
using zrk::ustring;

// Replacement passed to every decode_utf8 call below, so each bad sequence in an expected row
// shows as this value.
constexpr char32_t kBad = 0xFFFD;

TEST(Utf8, DecodingRules) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  // Each row pairs input bytes with the exact code points expected. A lead byte followed by a
  // non-continuation byte gives one replacement, and decoding restarts at that byte, so
  // "\xE2\x82\x41" gives a replacement then 'A'. Bytes that can never start a sequence, such as
  // 0x80, 0xF8 or 0xFF, each give their own replacement. Literals are split where a hex escape is
  // followed by a letter, because C++ would otherwise read that letter as more hex digits.
  const std::vector<Case> cases = {
      {"", U""},
      {"\xC3\xA9", U"\u00E9"},
      {"\xC3", {kBad}},
      // A cut-short sequence is one replacement; the byte that cut it is decoded in its own right.
      {"\xC3\x41\x42", {kBad, U'A', U'B'}},
      {"caf\xE9.mod", {U'c', U'a', U'f', kBad, U'.', U'm', U'o', U'd'}},
      {"\xE2\x82\x41", {kBad, U'A'}},
      {"\xC3\xC3\xA9", {kBad, U'\u00E9'}},
      {"\xF0\x9F\xAF\xE2\x82\xAC", {kBad, U'\u20AC'}},
      {"\xE9\xFF"
       "a",
       {kBad, kBad, U'a'}},
      {"\x80\x41", {kBad, U'A'}},
      {"\xF8\xFF"
       "a",
       {kBad, kBad, U'a'}},
      {"\xE2\x82", {kBad}},
      {"\xF0\x9F\xAF\x80", {0x1FBC0}},
  };
  for (const auto& c : cases) {
    // PrintToString writes the bytes escaped, so a failing row can be told apart in the output.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(zrk::decode_utf8(c.bytes, kBad), c.expected);
  }
}

// A complete sequence that spells no Unicode scalar value (an overlong form, a UTF-16 surrogate, a
// value above U+10FFFF) decodes as one replacement and counts as one character, so text cut to a
// width keeps it; the values at each edge decode as themselves.
TEST(Utf8, SequencesOutsideUnicodeAreOneReplacement) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  // The last row's literal is split for the same hex-escape reason as above, so 'b' stays a
  // separate character.
  const std::vector<Case> cases = {
      {std::string("\xC0\x80", 2), {kBad}},  // overlong NUL
      {"\xC1\xBF", {kBad}},                  // overlong U+007F
      {"\xC2\x80", {0x80}},
      {"\xE0\x80\x80", {kBad}},
      {"\xE0\x9F\xBF", {kBad}},  // overlong U+07FF
      {"\xE0\xA0\x80", {0x800}},
      {"\xED\x9F\xBF", {0xD7FF}},
      {"\xED\xA0\x80", {kBad}},  // the first surrogate
      {"\xED\xBF\xBF", {kBad}},  // the last surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", {kBad, kBad}},  // a surrogate pair written as two sequences
      {"\xEE\x80\x80", {0xE000}},
      {"\xEF\xBF\xBD", {kBad}},  // the replacement character itself is valid
      {"\xF0\x80\x80\x80", {kBad}},
      {"\xF0\x8F\xBF\xBF", {kBad}},  // overlong U+FFFF
      {"\xF0\x90\x80\x80", {0x10000}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xF4\x90\x80\x80", {kBad}},  // U+110000
      {"\xF5\x80\x80\x80", {kBad}},
      {"\xF7\xBF\xBF\xBF", {kBad}},  // 0x1FFFFF, the most four bytes hold
      {"a\xED\xA0\x80" "b", {U'a', kBad, U'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(zrk::decode_utf8(c.bytes, kBad), c.expected);
    // The count matches the decoded length, so an invalid sequence of two to four bytes counts as
    // one character.
    EXPECT_EQ(zrk::utf8_character_count(c.bytes), c.expected.size());
    // is_utf8 is expected to be true exactly when no replacement was produced. The one exception
    // is the row that spells U+FFFD itself: it decodes to the same value as a bad sequence, yet it
    // is valid.
    const bool valid = c.bytes == "\xEF\xBF\xBD" || std::find(c.expected.begin(), c.expected.end(), kBad) == c.expected.end();
    EXPECT_EQ(zrk::is_utf8(c.bytes), valid);
    // Re-encoding the decoded text gives back the input only for valid rows. For an invalid row,
    // each replacement encodes as the three bytes of U+FFFD, so the result differs from the input.
    const std::string encoded = zrk::encode_utf8(c.expected, '?');
    EXPECT_EQ(encoded == c.bytes, valid);
  }
}

// encode_utf8 writes its second argument as one byte in place of each code point that has no UTF-8
// form, so six such values give six question marks. Characters of one to four bytes, up to
// U+10FFFF, encode normally.
TEST(Utf8, EncodingRules) {
  EXPECT_EQ(zrk::encode_utf8(U"A\u00E9", '?'), "A\xC3\xA9");
  EXPECT_EQ(zrk::encode_utf8(U"\u0E01", '?'), "\xE0\xB8\x81");
  EXPECT_EQ(zrk::encode_utf8(std::u32string{0x1FBC0}, '?'), "\xF0\x9F\xAF\x80");
  EXPECT_EQ(zrk::encode_utf8(std::u32string{0x10FFFF}, '?'), "\xF4\x8F\xBF\xBF");
  // What no valid UTF-8 holds: the surrogates, values above U+10FFFF, the unassigned-byte marker.
  EXPECT_EQ(zrk::encode_utf8(std::u32string{0xD800, 0xDFFF, 0x110000, 0x1FFFFF, 0x200000, 0xFFFFFFFF}, '?'), "??????");
  EXPECT_EQ(zrk::encode_utf8(U"", '?'), "");
}

// An empty view counts as valid; a lone lead byte, or a Latin-1 byte such as 0xE9, does not.
TEST(Utf8, IsUtf8) {
  EXPECT_TRUE(zrk::is_utf8(std::string_view()));
  EXPECT_TRUE(zrk::is_utf8("plain \xC3\xA4"));
  EXPECT_FALSE(zrk::is_utf8("\xC3"));
  EXPECT_FALSE(zrk::is_utf8("caf\xE9"));
}

// Every table has exactly the unassigned bytes its code page leaves open, and every assigned byte
// whose code point no other byte shares encodes back to itself.
TEST(EncodingTables, UnassignedBytesAndRoundTrip) {
  // Each row names an engine encoding and, in ascending order, the bytes its table is expected to
  // leave unassigned.
  struct Case {
    CharEncoding encoding;
    std::vector<int> unassigned;
  };
  // CP874 has too many open bytes to list inline: 0x81 to 0x84, 0x86 to 0x90 and 0x98 to 0x9F,
  // then eight high bytes. They are appended in ascending order because the comparison below is of
  // whole vectors. 0x80 and 0x85 stay assigned.
  std::vector<int> cp874_open = {0x81, 0x82, 0x83, 0x84};
  for (int b = 0x86; b <= 0x90; ++b)
    cp874_open.push_back(b);
  for (int b = 0x98; b <= 0x9F; ++b)
    cp874_open.push_back(b);
  for (int b : {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF})
    cp874_open.push_back(b);
  const std::vector<Case> cases = {
      {CharEncoding::ISO8859_1, {}},
      {CharEncoding::ISO8859_15, {}},
      {CharEncoding::CP437, {}},
      {CharEncoding::CP737, {}},
      {CharEncoding::CP775, {}},
      {CharEncoding::CP850, {}},
      {CharEncoding::CP852, {}},
      {CharEncoding::CP855, {}},
      {CharEncoding::CP857, {0xD5, 0xE7, 0xF2}},
      {CharEncoding::CP860, {}},
      {CharEncoding::CP861, {}},
      {CharEncoding::CP862, {}},
      {CharEncoding::CP863, {}},
      {CharEncoding::CP864, {0x9B, 0x9C, 0x9F, 0xA6, 0xA7, 0xFF}},
      {CharEncoding::CP865, {}},
      {CharEncoding::CP866, {}},
      {CharEncoding::CP869, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x87, 0x93, 0x94}},
      {CharEncoding::CP874, cp874_open},
      {CharEncoding::CP437Umlauts, {}},
      {CharEncoding::CP437Digits, {}},
      {CharEncoding::Windows1252, {}},
      {CharEncoding::Amiga, {}},
      {CharEncoding::RISC_OS, {}},
      {CharEncoding::AtariST, {}},
  };
  // All 256 byte values in order, so index b of the decoded result holds what byte b means.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b)
    all_bytes.push_back(static_cast<char>(b));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    const std::u32string decoded = Korvane::decode_charset(c.encoding, all_bytes);
    // ASSERT rather than EXPECT, because the loops below index decoded[b] up to 255 and so need
    // exactly one code point per byte.
    ASSERT_EQ(decoded.size(), 256u);
    std::vector<int> open;
    // Bytes equal to the unassigned marker are collected in ascending order, the same order the
    // expected lists use.
    for (int b = 0; b < 256; ++b) {
      if (decoded[b] == zrk::encoding_unassigned)
        open.push_back(b);
    }
    EXPECT_EQ(open, c.unassigned);
    for (int b = 0; b < 256; ++b) {
      // A code point that several bytes decode to can encode back to only one of them, so those
      // bytes are left out of the round trip, together with unassigned ones.
      const auto shared = std::count(decoded.begin(), decoded.end(), decoded[b]);
      if (decoded[b] == zrk::encoding_unassigned || shared > 1)
        continue;
      EXPECT_EQ(Korvane::encode_charset(c.encoding, std::u32string(1, decoded[b])),
                std::string(1, static_cast<char>(b)))
          << "byte " << b;
    }
  }
}

// Single bytes with their expected code points. Windows-1252 and ISO-8859-15 keep C1 bytes such as
// 0x81 and 0x85 as the same C1 code points, while ASCII and the _NoC1 variants decode such bytes
// to U+FFFD. CP437Umlauts and CP437Digits reassign control bytes: 0x04 becomes U+00E4 in the first
// and '0' in the second.
TEST(EncodingTables, SpotValues) {
  struct Case {
    CharEncoding encoding;
    int byte;
    char32_t code_point;
  };
  const std::vector<Case> cases = {
      {CharEncoding::CP437, 0x84, 0x00E4},          {CharEncoding::CP437, 0x01, 0x0001},
      {CharEncoding::CP437, 0x7F, 0x007F},          {CharEncoding::CP437, 0xB0, 0x2591},
      {CharEncoding::CP850, 0x9B, 0x00F8},          {CharEncoding::CP866, 0x80, 0x0410},
      {CharEncoding::CP874, 0x80, 0x20AC},          {CharEncoding::CP874, 0xA1, 0x0E01},
      {CharEncoding::ISO8859_15, 0xA4, 0x20AC},     {CharEncoding::ISO8859_15, 0x85, 0x0085},
      {CharEncoding::Windows1252, 0x80, 0x20AC},    {CharEncoding::Windows1252, 0x81, 0x0081},
      {CharEncoding::Windows1252, 0x9D, 0x009D},    {CharEncoding::Amiga, 0x7F, 0x2592},
      {CharEncoding::Amiga, 0xAD, 0x2013},          {CharEncoding::Amiga, 0xE4, 0x00E4},
      {CharEncoding::RISC_OS, 0x84, 0x1FBC0},       {CharEncoding::RISC_OS, 0x87, 0xFFFD},
      {CharEncoding::RISC_OS, 0x9F, 0xFB02},        {CharEncoding::RISC_OS, 0xA0, 0x00A0},
      {CharEncoding::AtariST, 0x9E, 0x00DF},        {CharEncoding::AtariST, 0xC2, 0x05D0},
      {CharEncoding::AtariST, 0xDC, 0x05E5},        {CharEncoding::AtariST, 0xFF, 0x00AF},
      {CharEncoding::AtariST, 0xE0, 0x03B1},  // as in CP437
      {CharEncoding::CP437Umlauts, 0x00, 0x0020},   {CharEncoding::CP437Umlauts, 0x04, 0x00E4},
      {CharEncoding::CP437Umlauts, 0x05, 0x0005},   {CharEncoding::CP437Umlauts, 0x7F, 0x2302},
      {CharEncoding::CP437Digits, 0x04, U'0'},      {CharEncoding::CP437Digits, 0x0D, U'9'},
      {CharEncoding::CP437Digits, 0x13, U'F'},      {CharEncoding::CP437Digits, 0x1F, U' '},
      {CharEncoding::ASCII, 0x80, 0xFFFD},          {CharEncoding::ISO8859_1_NoC1, 0x85, 0xFFFD},
      {CharEncoding::ISO8859_1_NoC1, 0xA0, 0x00A0}, {CharEncoding::ISO8859_15_NoC1, 0xA4, 0x20AC},
      {CharEncoding::Amiga_NoC1, 0x9F, 0xFFFD},     {CharEncoding::Amiga_NoC1, 0x7F, 0x2592},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(c.encoding) << " byte " << c.byte);
    EXPECT_EQ(Korvane::decode_charset(c.encoding, std::string(1, static_cast<char>(c.byte))),
              std::u32string(1, c.code_point));
  }
}

// CP437 decodes 0x7F to U+007F, so U+2302 has no CP437 byte and becomes '?'. CP437Umlauts decodes
// 0x7F to U+2302 and encodes it back there.
TEST(Charset, EncodingPicksTheLowestPrintableByteAndReplacesTheRest) {
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437, U"\u2302"), "?");
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437Umlauts, U"\u2302"), "\x7F");
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437Umlauts, U"\u00E4"), "\x84");
  // Digits and space come from their ASCII bytes, not from control bytes such as 0x04 that also
  // decode to '0' in CP437Digits.
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437Digits, U"07 "), "07 ");
  // CP437 itself has the square root at 0xFB, which wins over the control byte 0x02.
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437Digits, U"\u221A"), "\xFB");
  // When no printable byte exists, a control byte is still used: here the expected result is 0x01.
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437Digits, U"\u00A9"), "\x01");
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::CP437, U"\u00E4\u4E2D"), "\x84?");
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::ASCII, U"a\u00E4"), "a?");
  EXPECT_EQ(Korvane::encode_charset(CharEncoding::ISO8859_1, U"\u00E4\u20AC"), "\xE4?");
  // The base library's encodings follow the same rule. iso8859_1_no_c1 has no byte for U+0085
  // while plain iso8859_1 has one, and windows1252 keeps U+0081 at 0x81 beside the euro sign at
  // 0x80.
  EXPECT_EQ(zrk::encode(basic_encoding::iso8859_1_no_c1, U"\u0085"), "?");
  EXPECT_EQ(zrk::encode(basic_encoding::iso8859_1, U"\u0085"), "\x85");
  EXPECT_EQ(zrk::encode(basic_encoding::windows1252, U"\u0081\u20AC"), "\x81\x80");
}

// to_ustring decodes bytes of an engine encoding into UTF-8 text. An unassigned byte such as
// CP857's 0xD5 becomes '?', while a byte that ASCII cannot hold becomes U+FFFD, so the two
// failures stay distinguishable.
TEST(Charset, ToAndFromUstring) {
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::CP437, "K\x84se"), ustring("K\xC3\xA4se"));
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::CP857, "\xD5"), ustring("?"));
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::ASCII, "a\xE4"), ustring("a\xEF\xBF\xBD"));
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::UTF8, "\xFF"), ustring("\xFF"));  // copied unchecked
  // A null pointer gives empty text, and a std::string argument keeps its embedded NUL instead of
  // stopping at it.
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::CP437, static_cast<const char*>(nullptr)), ustring());
  EXPECT_EQ(Korvane::to_ustring(CharEncoding::CP437, std::string("a\0b", 3)), ustring("a\0b", 3));

  // from_ustring goes the other way. Invalid UTF-8 such as a lone 0xFF is read as U+FFFD, so it
  // becomes 0x87 in RISC_OS, whose table decodes 0x87 to U+FFFD, and '?' in every other engine
  // encoding numbered 1 to 28.
  EXPECT_EQ(Korvane::from_ustring(CharEncoding::CP437, ustring("K\xC3\xA4se")), "K\x84se");
  EXPECT_EQ(Korvane::from_ustring(CharEncoding::RISC_OS, ustring("\xFF")), "\x87");
  EXPECT_EQ(Korvane::from_ustring(CharEncoding::UTF8, ustring("\xFF")), "\xFF");
  for (int value = 1; value <= 28; ++value) {
    const auto encoding = static_cast<CharEncoding>(value);
    if (encoding != CharEncoding::RISC_OS) {
      EXPECT_EQ(Korvane::from_ustring(encoding, ustring("\xFF")), "?") << value;
    }
  }

  // convert_encoding takes the target encoding first, then the source. With the same encoding on
  // both sides the bytes pass untouched, even the unassigned 0xD5. From CP437 to ISO-8859-1, 0x84
  // (U+00E4) becomes 0xE4, and 0xB0 (U+2591) has no Latin-1 byte, so it becomes '?'.
  EXPECT_EQ(Korvane::convert_encoding(CharEncoding::CP437, CharEncoding::CP437, "\xD5\x01"), "\xD5\x01");
  EXPECT_EQ(Korvane::convert_encoding(CharEncoding::ISO8859_1, CharEncoding::CP437, "\x84\xB0"), "\xE4?");
}

// Out-of-range values fail differently by layer: the base library's decode and encode throw
// std::domain_error with a fixed message, while the engine functions return empty results.
TEST(Charset, OutOfRangeValues) {
  EXPECT_THROW(zrk::decode(static_cast<basic_encoding>(27), "a"), std::domain_error);
  EXPECT_THROW(zrk::encode(static_cast<basic_encoding>(200), U"a"), std::domain_error);
  try {
    zrk::decode(static_cast<basic_encoding>(27), "");
  } catch (const std::domain_error& error) {
    EXPECT_STREQ(error.what(), "unsupported encoding");
  }
  EXPECT_TRUE(Korvane::decode_charset(static_cast<CharEncoding>(29), "abc").empty());
  EXPECT_TRUE(Korvane::encode_charset(static_cast<CharEncoding>(255), U"abc").empty());
  EXPECT_TRUE(Korvane::to_ustring(static_cast<CharEncoding>(29), "abc").empty());
}

TEST(Charset, BasicEncodingsMatchTheEngineList) {
  // Engine values above the two CP437 variants sit two higher than the base library's.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b)
    all_bytes.push_back(static_cast<char>(b));
  for (int value = 0; value <= 26; ++value) {
    // Values 0 to 19 are the same in both lists. From 20 on, the engine number is two higher, so
    // base value 20 is compared with engine 22 and base 26 with engine 28.
    const int engine = value < 20 ? value : value + 2;
    EXPECT_EQ(zrk::decode(static_cast<basic_encoding>(value), all_bytes),
              Korvane::decode_charset(static_cast<CharEncoding>(engine), all_bytes))
        << value;
  }
  // In the base library's own conversions, CP850 encodes U+00F8 as 0x9B, and the invalid byte 0xFF
  // becomes '?'.
  EXPECT_EQ(zrk::to_ustring(basic_encoding::cp437, "\x84"), ustring("\xC3\xA4"));
  EXPECT_EQ(zrk::transcode_from_ustring(basic_encoding::cp850, ustring("\xC3\xB8\xFF")), "\x9B?");
}

// to_ustring_from_codepage takes a numeric code page and a fallback encoding. A known number wins
// over the fallback, as 437 with an ISO-8859-1 fallback shows, and 28591 keeps 0x84 as U+0084.
// 1250 is expected to use the CP437 fallback, and an invalid fallback gives empty text.
TEST(Charset, ByCodePageNumber) {
  EXPECT_EQ(Korvane::to_ustring_from_codepage(437, CharEncoding::ISO8859_1, "\x84"), ustring("\xC3\xA4"));
  EXPECT_EQ(Korvane::to_ustring_from_codepage(1252, CharEncoding::CP437, "\x80"), ustring("\xE2\x82\xAC"));
  EXPECT_EQ(Korvane::to_ustring_from_codepage(28591, CharEncoding::CP437, "\x84"), ustring("\xC2\x84"));
  // The code-page route validates UTF-8, unlike to_ustring with UTF8.
  EXPECT_EQ(Korvane::to_ustring_from_codepage(65001, CharEncoding::CP437, "\xFF"), ustring("\xEF\xBF\xBD"));
  EXPECT_EQ(Korvane::to_ustring_from_codepage(1250, CharEncoding::CP437, "\x84"), ustring("\xC3\xA4"));
  EXPECT_EQ(Korvane::to_ustring_from_codepage(1250, static_cast<CharEncoding>(99), "\x84"), ustring());
}

// Only ASCII letters change case; bytes above 0x7F, such as 0xC4, stay as they are.
TEST(AsciiCase, MappingAndComparison) {
  EXPECT_EQ(zrk::to_lower_ascii(std::string("MiXeD \xC4")), "mixed \xC4");
  EXPECT_EQ(zrk::to_upper_ascii(ustring("it.mod")), ustring("IT.MOD"));
  EXPECT_EQ(zrk::to_upper_ascii('z'), 'Z');
  EXPECT_EQ(zrk::to_lower_ascii('@'), '@');

  struct Case {
    std::string left, right;
    int expected;
  };
  // compare_no_case_ascii returns -1, 0 or 1 and compares lowercase forms as unsigned bytes. '['
  // (0x5B) is below 'a' (0x61) even though it is above 'A', and 0xE4 is above 0x41. A shorter
  // prefix orders first, and comparison stops at a NUL, so the differing bytes after it are not
  // seen.
  const std::vector<Case> cases = {
      {"abc", "ABD", -1},
      {"ABD", "abc", 1},
      {"ab", "ABxy", -1},
      {"ABxy", "ab", 1},
      {"MOD", "mod", 0},
      {"", "", 0},
      {std::string("ab\0x", 4), std::string("AB\0y", 4), 0},
      {"a\xE4", "a\x41", 1},
      {"[", "a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left + " / " + c.right);
    EXPECT_EQ(zrk::compare_no_case_ascii(c.left, c.right), c.expected);
  }
  // A third argument limits how many bytes are compared: the first three match "MOD", while at
  // four 'u' falls below 'x'. A limit past both ends behaves like the unlimited form.
  EXPECT_EQ(zrk::compare_no_case_ascii("MODULE", "modx", 3), 0);
  EXPECT_EQ(zrk::compare_no_case_ascii("MODULE", "modx", 4), -1);
  EXPECT_EQ(zrk::compare_no_case_ascii("ab", "AB", 10), 0);
  EXPECT_EQ(zrk::compare_no_case_ascii("ab", "ABC", 10), -1);
}

}  // namespace
