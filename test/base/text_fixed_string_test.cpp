// Fixed-size text fields: reading and writing by each filling convention.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zrk/string/fixed_string.hpp"

namespace {

using zrk::fixed_string_mode;
using mode = fixed_string_mode;

// The whole test string is the field, so the field size is the string's length, including any
// embedded NUL.
std::string read(mode m, const std::string& field) { return zrk::read_fixed_string(m, field.data(), field.size()); }

std::string write(mode m, std::size_t size, const std::string& source) {
  // Filled with 'X' first, so any byte the writer leaves untouched shows in the result.
  std::string field(size, 'X');
  zrk::write_fixed_string(m, field.data(), field.size(), source);
  return field;
}

TEST(FixedString, Reading) {
  struct Case {
    mode m;
    std::string field;
    std::string expected;
  };
  // A NUL inside the text, then spaces and a trailing NUL. space_padded reads the inner NUL as a
  // space and trims the trailing spaces to "A B"; null_padded stops at the first NUL.
  const std::string mixed("A\0B  \0", 6);
  // null_terminated and space_padded_null keep the last byte for the terminator, so "ABCD" reads
  // as "ABC" and a one-byte field reads as empty. space_padded_null then trims spaces, so "AB C"
  // gives "AB". Out-of-range modes read as empty.
  const std::vector<Case> cases = {
      {mode::null_terminated, "ABCD", "ABC"}, {mode::null_padded, "ABCD", "ABCD"},
      {mode::space_padded, "ABCD", "ABCD"},   {mode::space_padded_null, "ABCD", "ABC"},
      {mode::space_padded, mixed, "A B"},     {mode::null_padded, mixed, "A"},
      {mode::space_padded, "    ", ""},       {mode::null_padded, "    ", "    "},
      {mode::space_padded, "  x ", "  x"},    {mode::space_padded_null, "AB C", "AB"},
      {mode::null_terminated, "", ""},        {mode::null_terminated, "A", ""},
      {mode::null_padded, "A", "A"},          {static_cast<mode>(0), "ABCD", ""},
      {static_cast<mode>(5), "ABCD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.m) << " field "
                                    << testing::PrintToString(c.field));
    EXPECT_EQ(read(c.m, c.field), c.expected);
  }
}

TEST(FixedString, Writing) {
  struct Case {
    mode m;
    std::size_t size;
    std::string source;
    std::string expected;
  };
  // Writers truncate to the field, keeping the last byte for a NUL in null_terminated and
  // space_padded_null, and pad with spaces or NULs. An embedded NUL in the source ends the copy,
  // and size 0 writes nothing.
  const std::vector<Case> cases = {
      {mode::null_terminated, 4, "Hello", std::string("Hel\0", 4)},
      {mode::null_padded, 4, "Hello", "Hell"},
      {mode::space_padded, 4, "Hello", "Hell"},
      {mode::space_padded_null, 4, "Hello", std::string("Hel\0", 4)},
      {mode::space_padded, 6, "Hi", "Hi    "},
      {mode::space_padded_null, 6, "Hi", std::string("Hi   \0", 6)},
      {mode::null_padded, 6, "Hi", std::string("Hi\0\0\0\0", 6)},
      {mode::null_padded, 4, std::string("A\0B", 3), std::string("A\0\0\0", 4)},
      {mode::space_padded, 3, "", "   "},
      {mode::null_terminated, 1, "Z", std::string(1, '\0')},
      {mode::null_padded, 0, "Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.m) << " size " << c.size << " source "
                                    << c.source);
    EXPECT_EQ(write(c.m, c.size, c.source), c.expected);
  }
}

// The array overloads take the size from the array. read_fixed_string_32 returns all 32 bytes when
// none is NUL, while the same array read as space_padded_null loses its last byte.
TEST(FixedString, FieldFormsAndFixedSizes) {
  struct Header {
    char name[22];
    char title[32];
  } header{};
  zrk::write_fixed_string(mode::null_padded, header.name, "Kick drum");
  EXPECT_EQ(zrk::string_from_fixed22(header.name), "Kick drum");
  std::fill(std::begin(header.title), std::end(header.title), 'T');
  EXPECT_EQ(zrk::read_fixed_string_32(header.title), std::string(32, 'T'));
  EXPECT_EQ(zrk::read_fixed_string_field({header.title, 5, mode::null_terminated}), "TTTT");
  EXPECT_EQ(zrk::read_fixed_string(mode::space_padded_null, header.title), std::string(31, 'T'));
}

}  // namespace
