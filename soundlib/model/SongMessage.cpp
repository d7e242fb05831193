// Song message: loading texts with any line-ending convention or as fixed-width lines, and
// exporting them with the line ending a caller asks for.
#include "soundlib/model/SongMessage.hpp"

#include <algorithm>

namespace Korvane {

namespace {

// The marker stored for a line break is CR, so CR input can be kept as is while LF and CR LF pairs
// are converted.
constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Counts CRs, LFs and LFs that directly follow a CR. Equal counts mean every break is a CR LF
// pair, and a text with no breaks at all also counts as CRLF. For example, "a\r\nb\n" gives 1, 2
// and 1, and with both bytes present that is Mixed.
SongLineEnding DetectLineEnding(const char* data, size_t length) {
  size_t cr = 0, lf = 0, crlf = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == kCR) {
      cr++;
    } else if (data[i] == kLF) {
      lf++;
      if (i > 0 && data[i - 1] == kCR)
        crlf++;
    }
  }
  if (cr == lf && lf == crlf)
    return SongLineEnding::CRLF;
  if (cr > 0)
    return lf > 0 ? SongLineEnding::Mixed : SongLineEnding::CR;
  return SongLineEnding::LF;
}

// The next min(length, bytes left) bytes of the file; the reader moves past them.
std::string ReadBytes(zrk::IO::FileReader& file, size_t length) {
  // The string is sized to the bytes left, so a large length asks for no more than the file holds,
  // and it is then shrunk to the size of the range read_raw returns.
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(length, file.bytes_left())), '\0');
  bytes.resize(file.read_raw(bytes).size());
  return bytes;
}

}  // namespace

bool SongMessageText::LoadText(const char* data, size_t length, SongLineEnding lineEnding) {
  // Trailing NULs are padding: they are dropped before detection so they neither skew the counts
  // nor turn into trailing spaces.
  while (length > 0 && data[length - 1] == '\0')
    length--;
  if (lineEnding == SongLineEnding::AutoDetect)
    lineEnding = DetectLineEnding(data, length);

  clear();
  reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '\0') {
      // A NUL inside the text becomes a space, which keeps the message one unbroken string.
      push_back(' ');
    } else if (c == kCR) {
      // In LF mode a CR is no break; in CR, CRLF and Mixed modes it is one.
      if (lineEnding == SongLineEnding::LF) {
        push_back(' ');
      } else {
        push_back(kLineBreak);
        // The byte after a CR is its LF; a CR that ends the text has none to skip.
        if (lineEnding == SongLineEnding::CRLF && i + 1 < length)
          i++;
      }
    } else if (c == kLF) {
      // An LF not skipped as part of a CR LF pair breaks a line only in LF and Mixed modes; in CR
      // and CRLF modes it becomes a space.
      const bool breaks = lineEnding == SongLineEnding::LF || lineEnding == SongLineEnding::Mixed;
      push_back(breaks ? kLineBreak : ' ');
    } else {
      push_back(c);
    }
  }
  return true;
}

// Each line takes up to lineLength bytes, then lineEndingLength bytes are skipped, clamped to what
// is left, and every chunk ends with a line break, even a short last one. For example, length 10,
// lineLength 4 and lineEndingLength 1 read bytes 0..3 and 5..8 and give two lines.
bool SongMessageText::LoadFixedWidthLines(const char* data, size_t length, size_t lineLength, size_t lineEndingLength) {
  if (lineLength == 0)
    return false;
  clear();
  size_t read = 0;
  while (read < length) {
    const size_t count = std::min(lineLength, length - read);
    for (size_t i = 0; i < count; ++i) {
      const char c = data[read + i];
      // Break and NUL bytes inside a line become spaces, so the only breaks are the ones added
      // after each line.
      push_back((c == '\0' || c == kLF || c == kCR) ? ' ' : c);
    }
    push_back(kLineBreak);
    read += count + std::min(lineEndingLength, length - read - count);
  }
  return true;
}

bool SongMessageText::LoadTextFromFile(zrk::IO::FileReader& file, size_t length, SongLineEnding lineEnding) {
  const std::string bytes = ReadBytes(file, length);
  return LoadText(bytes.data(), bytes.size(), lineEnding);
}

bool SongMessageText::LoadFixedWidthLinesFromFile(zrk::IO::FileReader& file, size_t length, size_t lineLength,
                                                  size_t lineEndingLength) {
  const std::string bytes = ReadBytes(file, length);
  return LoadFixedWidthLines(bytes.data(), bytes.size(), lineLength, lineEndingLength);
}

// Mixed and AutoDetect fall through to the last branch and export CR, the stored form.
std::string SongMessageText::ExportWithLineEnding(SongLineEnding lineEnding) const {
  std::string text;
  text.reserve(size());
  for (const char c : *this) {
    if (c != kLineBreak)
      text.push_back(c);
    else if (lineEnding == SongLineEnding::LF)
      text.push_back(kLF);
    else if (lineEnding == SongLineEnding::CRLF)
      text.append({kCR, kLF});
    else
      text.push_back(kCR);
  }
  return text;
}

// Only LF and CRLF modes convert anything. In CR mode, and for a CR without a following LF in CRLF
// mode, bytes pass unchanged, so a stray LF stays an LF.
bool SongMessageText::ImportWithLineEnding(const std::string& text, SongLineEnding lineEnding) {
  std::string converted;
  converted.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (lineEnding == SongLineEnding::LF && c == kLF) {
      converted.push_back(kLineBreak);
    } else if (lineEnding == SongLineEnding::CRLF && c == kCR && i + 1 < text.size() && text[i + 1] == kLF) {
      converted.push_back(kLineBreak);
      i++;
    } else {
      converted.push_back(c);
    }
  }
  // Comparing before assigning lets the caller tell whether the message changed.
  if (converted == static_cast<const std::string&>(*this))
    return false;
  assign(converted);
  return true;
}

}  // namespace Korvane
