// The player's text output: every message, information line and status display is collected as
// UTF-8 and written to the console only when the caller flushes, converted to the console's code
// page at that point. Used by every part of the player; the main flow owns the instances.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "zrk/format/number_text.hpp"
#include "zrk/string/encoding.hpp"
#include "zrk/string/ustring.hpp"

namespace korvane123 {

class concat_stream {
public:
  virtual concat_stream& append(zrk::ustring_view text) = 0;
  virtual ~concat_stream() = default;
};

class string_concat_stream : public concat_stream {
public:
  concat_stream& append(zrk::ustring_view text) override;
  const zrk::ustring& text() const { return m_text; }
  // Hands over the collected text and empties the collection.
  zrk::ustring take_text();

private:
  zrk::ustring m_text;
};

class textout : public string_concat_stream {
public:
  virtual void flush_text() = 0;
  // Moves the terminal cursor up; the escape sequences reach the terminal with the next flush.
  virtual void cursor_up(std::size_t lines) = 0;
  // Whether the text reaches a terminal: only then is a status line redrawn in place.
  virtual bool is_terminal() const { return false; }
};

// The quiet log: collects and forgets.
class textout_dummy : public textout {
public:
  void flush_text() override;
  void cursor_up(std::size_t lines) override;
};

// Writes to a standard stream (the console or the error stream) in the console's encoding.
class textout_ostream : public textout {
public:
  explicit textout_ostream(std::ostream& stream);
  textout_ostream(std::ostream& stream, zrk::basic_encoding console_encoding);
  ~textout_ostream() override;
  textout_ostream(const textout_ostream&) = delete;
  textout_ostream& operator=(const textout_ostream&) = delete;

  void flush_text() override;
  void cursor_up(std::size_t lines) override;
  // True for the standard output or error stream when that descriptor is a terminal.
  bool is_terminal() const override;
  zrk::basic_encoding console_encoding() const { return m_encoding; }

private:
  std::ostream& m_stream;
  zrk::basic_encoding m_encoding = zrk::basic_encoding::cp437;
};

// Line feed manipulator: `log << "text" << lf;` appends one "\n" and does not flush.
struct line_feed {};
inline constexpr line_feed lf{};

inline concat_stream& operator<<(concat_stream& stream, zrk::ustring_view text) { return stream.append(text); }
inline concat_stream& operator<<(concat_stream& stream, const zrk::ustring& text) { return stream.append(text); }
inline concat_stream& operator<<(concat_stream& stream, const char* text) {
  return stream.append(zrk::ustring_view(text ? text : ""));
}
inline concat_stream& operator<<(concat_stream& stream, line_feed) { return stream.append("\n"); }
template <zrk::text_integer T>
concat_stream& operator<<(concat_stream& stream, T value) {
  return stream.append(zrk::string_to_ustring(zrk::to_decimal_text(value)));
}
// Floating-point numbers in their shortest form that reads back as the same value ("0.5", "-1").
concat_stream& operator<<(concat_stream& stream, float value);
concat_stream& operator<<(concat_stream& stream, double value);
// Booleans are written as "0"/"1" on purpose where needed; an implicit conversion would hide mistakes.
concat_stream& operator<<(concat_stream& stream, bool value) = delete;

// The shortest round-trip text of a number, as used by the settings dump and the status display.
zrk::ustring shortest_text(double value);
zrk::ustring shortest_text(float value);

}  // namespace korvane123
