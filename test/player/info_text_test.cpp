// Tests of the information field layout and the size and time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvane123/info_text.hpp"

namespace korvane123 {
namespace {

// Each label is padded with dots, or cut, to eleven characters, so "A-very-long-label" becomes
// "A-very-long". A label that already ends in dots keeps them. Every further line of a multi-line
// value gets a blank label, and a trailing newline adds no empty line. An empty value still gets
// its own line.
TEST(InfoText, FieldsLineUp) {
  textout_dummy log;
  write_fields(log,
               {{"Size", "12kB"}, {"Filename", ""}, {"Message....", "first\nsecond\n"}, {"A-very-long-label", "x"}});
  EXPECT_EQ(log.text(), zrk::ustring("Size.......: 12kB\n"
                                     "Filename...: \n"
                                     "Message....: first\n"
                                     "           : second\n"
                                     "A-very-long: x\n"));
}

// Sizes up to 9999 stay in bytes. From 10000 the text uses whole units of a thousand, truncated,
// so 123456789 gives 123MB. The largest 64-bit value gives 18446PB, so PB is the top unit.
TEST(InfoText, ByteSizes) {
  struct case_row {
    std::uint64_t bytes;
    const char* text;
  };
  const case_row cases[] = {{0, "0B"},
                            {9999, "9999B"},
                            {10000, "10kB"},
                            {123456789, "123MB"},
                            {std::numeric_limits<std::uint64_t>::max(), "18446PB"}};
  for (const case_row& row : cases)
    EXPECT_EQ(format_byte_size(row.bytes), zrk::ustring(row.text)) << row.bytes;
}

// Hours appear only from one hour on, and the fraction is truncated: 59.9999 gives 00:59.999, not
// 01:00.000. Negative, NaN and huge inputs all show zero.
TEST(InfoText, Times) {
  struct case_row {
    double seconds;
    const char* text;
  };
  const case_row cases[] = {
      {0.0, "00:00.000"},  {62.5, "01:02.500"},         {59.9999, "00:59.999"}, {3600.0, "1:00:00.000"},
      {-5.0, "00:00.000"}, {std::nan(""), "00:00.000"}, {1e300, "00:00.000"},   {36000.007, "10:00:00.007"},
  };
  for (const case_row& row : cases)
    EXPECT_EQ(format_time(row.seconds), zrk::ustring(row.text)) << row.seconds;
}

// Pads on the left with the given character up to the width, and never cuts a text that is already
// as long or longer.
TEST(InfoText, AlignRight) {
  EXPECT_EQ(align_right(':', 6, "5.00%"), zrk::ustring(":5.00%"));
  EXPECT_EQ(align_right(':', 6, "125.00"), zrk::ustring("125.00"));
  EXPECT_EQ(align_right(':', 2, "1234"), zrk::ustring("1234"));
}

}  // namespace
}  // namespace korvane123
