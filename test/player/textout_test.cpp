// Tests of the player's collecting text output and its conversion to the console encoding.
#include <gtest/gtest.h>

#include <sstream>

#include "korvane123/textout.hpp"

namespace korvane123 {
namespace {

// textout_ostream holds its text until flush_text, and its destructor writes whatever is left.
// That is why the final check runs after the inner scope closes.
TEST(Textout, WritesNothingUntilFlushedAndTheRestWhenDestroyed) {
  std::ostringstream console;
  {
    textout_ostream out(console, zrk::basic_encoding::cp437);
    out << "Size.......: " << 42 << lf;
    EXPECT_EQ(console.str(), "");
    out.flush_text();
    EXPECT_EQ(console.str(), "Size.......: 42\n");
    out << "rest";
    EXPECT_EQ(console.str(), "Size.......: 42\n");
  }
  EXPECT_EQ(console.str(), "Size.......: 42\nrest");
}

// The input is UTF-8 and is converted only when flushed. A character missing from the target code
// page becomes a single "?", whatever its UTF-8 length, while the utf8 encoding passes the bytes
// through unchanged.
TEST(Textout, ConvertsToTheConsoleEncodingWithQuestionMarks) {
  struct case_row {
    zrk::basic_encoding encoding;
    const char* utf8;
    std::string expected;
  };
  const case_row cases[] = {
      {zrk::basic_encoding::cp437,
       "a\xE2\x80\x94"
       "b",
       "a?b"},                                                         // em dash is not in CP437
      {zrk::basic_encoding::cp437, "\xC3\xA9t\xC3\xA9", "\x82t\x82"},  // é is 0x82 in CP437
      {zrk::basic_encoding::cp850, "\xC3\x98", "\x9D"},                // Ø is 0x9D in CP850
      {zrk::basic_encoding::utf8, "\xE2\x80\x94", "\xE2\x80\x94"},
  };
  for (const case_row& row : cases) {
    std::ostringstream console;
    textout_ostream out(console, row.encoding);
    out << row.utf8;
    out.flush_text();
    EXPECT_EQ(console.str(), row.expected) << row.utf8;
  }
}

// cursor_up(3) appends three separate one-line up sequences after the buffered text. Like plain
// text, these reach the console only on flush.
TEST(Textout, CursorUpAppendsEscapesAfterEarlierText) {
  std::ostringstream console;
  textout_ostream out(console, zrk::basic_encoding::cp437);
  out << "line" << lf;
  out.cursor_up(3);
  EXPECT_EQ(console.str(), "");
  out.flush_text();
  EXPECT_EQ(console.str(), "line\n\033[1A\033[1A\033[1A");
}

// The dummy drops text, cursor moves and flushes alike, so text() stays empty.
TEST(Textout, DummyForgetsEverything) {
  textout_dummy out;
  out << "text" << lf;
  out.cursor_up(2);
  out.flush_text();
  EXPECT_EQ(out.text(), zrk::ustring());
}

// Whole floating values print without a point, so -1.0 gives "-1" and 0.0 gives "0". The shifted
// 64-bit value checks that large integers are printed in full.
TEST(Textout, NumbersInShortestForm) {
  string_concat_stream out;
  out << -7 << " " << 0.5 << " " << -1.0 << " " << 1.5f << " " << 0.0 << " " << (std::int64_t{1} << 40);
  EXPECT_EQ(out.text(), zrk::ustring("-7 0.5 -1 1.5 0 1099511627776"));
}

}  // namespace
}  // namespace korvane123
