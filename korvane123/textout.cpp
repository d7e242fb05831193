// Collecting text outputs and their conversion to the console encoding; see textout.hpp.
#include "korvane123/textout.hpp"

#include <charconv>
#include <iostream>
#include <ostream>
#include <unistd.h>

#include "zrk/console/console_encoding.hpp"

namespace korvane123 {

namespace {

// to_chars with no precision gives the shortest text that reads back as the same value; 64 bytes
// is more than any float or double needs.
template <typename T>
zrk::ustring shortest(T value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return zrk::ustring(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

zrk::ustring shortest_text(double value) { return shortest(value); }
zrk::ustring shortest_text(float value) { return shortest(value); }

concat_stream& operator<<(concat_stream& stream, float value) { return stream.append(shortest_text(value)); }
concat_stream& operator<<(concat_stream& stream, double value) { return stream.append(shortest_text(value)); }

concat_stream& string_concat_stream::append(zrk::ustring_view text) {
  m_text.append(text);
  return *this;
}

// Swapping hands over the text without copying it and leaves the collection empty for the next
// message.
zrk::ustring string_concat_stream::take_text() {
  zrk::ustring text;
  text.swap(m_text);
  return text;
}

// The taken text is discarded, so a quiet log does not keep growing.
void textout_dummy::flush_text() { take_text(); }

void textout_dummy::cursor_up(std::size_t) {}

textout_ostream::textout_ostream(std::ostream& stream) : m_stream(stream) {
  m_encoding = zrk::get_dos_code_page_encoding();
}

textout_ostream::textout_ostream(std::ostream& stream, zrk::basic_encoding console_encoding)
    : m_stream(stream), m_encoding(console_encoding) {}

// Pending text is flushed on destruction, and exceptions are swallowed, because a throwing
// destructor would terminate the program.
textout_ostream::~textout_ostream() {
  try {
    flush_text();
  } catch (...) {
    // Nothing sensible is left to report to at this point.
  }
}

// The conversion to the console encoding happens only here; an empty collection writes nothing and
// does not flush the stream.
void textout_ostream::flush_text() {
  const zrk::ustring text = take_text();
  if (text.empty())
    return;
  const std::string bytes = zrk::transcode_from_ustring(m_encoding, text);
  m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  m_stream.flush();
}

// The stream is identified by its address: cout maps to descriptor 1, and cerr and clog both map
// to 2. Any other stream, such as a file, reports false.
bool textout_ostream::is_terminal() const {
  if (&m_stream == &std::cout)
    return ::isatty(1) != 0;
  if (&m_stream == &std::cerr || &m_stream == &std::clog)
    return ::isatty(2) != 0;
  return false;
}

// This flushes only the underlying stream, not the collected text. The escape sequences are
// appended to the collection, one per line (three lines give three sequences, zero gives none),
// and they are written with the next flush_text.
void textout_ostream::cursor_up(std::size_t lines) {
  m_stream.flush();
  for (std::size_t line = 0; line < lines; ++line)
    append("\033[1A");
}

}  // namespace korvane123
