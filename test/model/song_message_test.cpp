// Song message: line-ending conversion on load and export, fixed-width lines.
#include "soundlib/model/SongMessage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Korvane::SongLineEnding;
using Korvane::SongMessageText;

namespace {

// Copies the text into a buffer of exactly its size, so a read past the end shows under ASan.
std::string Load(const std::string& bytes, SongLineEnding lineEnding) {
  auto buffer = std::make_unique<char[]>(bytes.size());
  bytes.copy(buffer.get(), bytes.size());
  SongMessageText message;
  EXPECT_TRUE(message.LoadText(buffer.get(), bytes.size(), lineEnding));
  return message;
}

}  // namespace

TEST(SongMessage, LoadTextConvertsLineEndings) {
  struct Case {
    std::string input;
    SongLineEnding rule;
    std::string expected;
  };
  const Case cases[] = {
      {"A\r\nB", SongLineEnding::AutoDetect, "A\rB"},      // pairs only: CR LF
      {"A\nB\rC", SongLineEnding::AutoDetect, "A\rB\rC"},  // lone CR and lone LF: mixed
      {"A\n\nB", SongLineEnding::AutoDetect, "A\r\rB"},    // LF only
      {"A\rB", SongLineEnding::AutoDetect, "A\rB"},        // CR only
      {"AB", SongLineEnding::AutoDetect, "AB"},            // no breaks: CR LF, nothing to do
      {std::string("AB\0\0", 4), SongLineEnding::CR, "AB"},
      {std::string("A\0B", 3), SongLineEnding::CR, "A B"},
      {"A\rXB", SongLineEnding::CRLF, "A\rB"},  // the byte after a CR is dropped whatever it is
      {"A\nB", SongLineEnding::CRLF, "A B"},
      {"A\rB\nC", SongLineEnding::LF, "A B\rC"},
      {"A\rB\nC", SongLineEnding::CR, "A\rB C"},
      {"", SongLineEnding::AutoDetect, ""},
      {std::string("\0\0", 2), SongLineEnding::AutoDetect, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Load(c.input, c.rule), c.expected) << "input " << testing::PrintToString(c.input);
}

TEST(SongMessage, CrAtTheEndDoesNotStepPastTheData) {
  EXPECT_EQ(Load("A\r", SongLineEnding::CRLF), "A\r");
  EXPECT_EQ(Load("\r", SongLineEnding::CRLF), "\r");
  EXPECT_EQ(Load(std::string("A\r\0", 3), SongLineEnding::CRLF), "A\r");
}

TEST(SongMessage, LoadFixedWidthLines) {
  SongMessageText message;
  ASSERT_TRUE(message.LoadFixedWidthLines("ABCDEF", 6, 4, 0));
  EXPECT_EQ(message, "ABCD\rEF\r");

  // Two 40-byte lines, each followed by a 2-byte line ending that is skipped.
  std::string text;
  for (int i = 0; i < 84; ++i)
    text.push_back(static_cast<char>('!' + i));
  ASSERT_TRUE(message.LoadFixedWidthLines(text.data(), text.size(), 40, 2));
  EXPECT_EQ(message, text.substr(0, 40) + "\r" + text.substr(42, 40) + "\r");

  ASSERT_TRUE(message.LoadFixedWidthLines(std::string("A\0\rB\n ", 6).data(), 6, 3, 0));
  EXPECT_EQ(message, "A  \rB  \r");

  EXPECT_FALSE(message.LoadFixedWidthLines("XYZ", 3, 0, 0));
  EXPECT_EQ(message, "A  \rB  \r");
}

TEST(SongMessage, LoadFromFileStopsAtTheEndOfTheData) {
  const std::string bytes = "AB\r\nCD";
  zrk::IO::FileReader file(bytes.data(), bytes.size());
  ASSERT_TRUE(file.skip(1));
  SongMessageText message;
  EXPECT_TRUE(message.LoadTextFromFile(file, 1000, SongLineEnding::AutoDetect));
  EXPECT_EQ(message, "B\rCD");
  EXPECT_EQ(file.bytes_left(), 0u);

  zrk::IO::FileReader lines(bytes.data(), bytes.size());
  EXPECT_TRUE(message.LoadFixedWidthLinesFromFile(lines, 4, 2, 0));
  EXPECT_EQ(message, "AB\r  \r");
  EXPECT_EQ(lines.position(), 4u);
}

TEST(SongMessage, ExportAndImportLineEndings) {
  SongMessageText message;
  message = "A\rB";
  EXPECT_EQ(message.ExportWithLineEnding(SongLineEnding::CRLF), "A\r\nB");
  EXPECT_EQ(message.ExportWithLineEnding(SongLineEnding::LF), "A\nB");
  EXPECT_EQ(message.ExportWithLineEnding(SongLineEnding::Mixed), "A\rB");
  EXPECT_EQ(message.ExportWithLineEnding(SongLineEnding::AutoDetect), "A\rB");

  EXPECT_TRUE(message.ImportWithLineEnding("X\nY\r\nZ", SongLineEnding::LF));
  EXPECT_EQ(message, "X\rY\r\rZ");
  EXPECT_TRUE(message.ImportWithLineEnding("X\r\nY\rZ\n", SongLineEnding::CRLF));
  EXPECT_EQ(message, "X\rY\rZ\n");
  EXPECT_FALSE(message.ImportWithLineEnding("X\rY\rZ\n", SongLineEnding::CR));
}
