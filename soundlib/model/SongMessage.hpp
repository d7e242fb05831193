// The song message of a module: one byte string in the module's charset whose only line separator
// is CR. Format readers load it from the line-ending convention of their file; the library interface
// exports it with the line ending its caller wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// How a stored text separates its lines.
enum class SongLineEnding : uint8_t {
  CR = 0,
  LF = 1,
  CRLF = 2,
  Mixed = 3,  // CR and LF each break a line
  AutoDetect = 4,
};

class SongMessageText : public std::string {
public:
  using std::string::string;
  using std::string::operator=;

  static constexpr char kLineBreak = '\r';

  // Replaces the message with the text, converting its line breaks; always true.
  bool LoadText(const char* data, size_t length, SongLineEnding lineEnding);
  // Replaces the message with lines of a fixed width, each followed by lineEndingLength skipped bytes;
  // false (message untouched) when the line length is 0.
  bool LoadFixedWidthLines(const char* data, size_t length, size_t lineLength, size_t lineEndingLength);

  // The same for the next bytes of a file, at most length and never more than it holds; the reader
  // moves past the bytes used.
  bool LoadTextFromFile(zrk::IO::FileReader& file, size_t length, SongLineEnding lineEnding);
  bool LoadFixedWidthLinesFromFile(zrk::IO::FileReader& file, size_t length, size_t lineLength,
                                   size_t lineEndingLength);

  std::string ExportWithLineEnding(SongLineEnding lineEnding) const;
  // Stores the text with its line breaks converted to CR; false when nothing changes.
  bool ImportWithLineEnding(const std::string& text, SongLineEnding lineEnding);
};

}  // namespace Korvane
