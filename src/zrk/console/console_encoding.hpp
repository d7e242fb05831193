// The player's text layer: which encoding the console speaks, conversions between it and UTF-8,
// the printable text of any caught exception, file streams opened by path and the test for an
// absolute drive path. The player's command line, playlists, messages and output go through it.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "zrk/string/encoding.hpp"
#include "zrk/string/ustring.hpp"

namespace zrk {

// The two code-page numbers the console reports, or a failed query. A UTF-8 console reports the
// code page number 65001.
struct console_code_pages {
  bool ok = false;
  std::uint32_t active = 0;
  std::uint32_t system = 0;
};

inline constexpr std::uint32_t utf8_code_page = 65001;

// The active page when it is one we have a table for (or UTF-8), else the system page, else 437.
basic_encoding encoding_from_code_pages(const console_code_pages& pages);

// Reads a locale's character-set name ("UTF-8", "CP850", "IBM437", ...) as code-page numbers; any
// other name is a failed query.
console_code_pages code_pages_from_codeset(std::string_view codeset);

// Asks the process locale (the environment's LC_ALL, LC_CTYPE or LANG) for its character set. The
// process's own locale is left as it was.
console_code_pages query_console_code_pages();

// The console's encoding; never fails (cp437 when nothing better is known).
basic_encoding get_dos_code_page_encoding();

// Text that came from the system (arguments, file names, playlist entries) in the console encoding.
std::u32string decode_locale(std::string_view bytes);
ustring ustring_from_locale(std::span<const std::byte> bytes);
ustring ustring_from_locale(const char* text);
ustring ustring_from_locale(const std::string& text);

// An exception type that carries a Unicode message may implement this.
class exception_ustring_wrapper_base {
public:
  virtual ~exception_ustring_wrapper_base() = default;
  virtual ustring uwhat() const = 0;
};

// The Unicode message, else what() decoded from the console encoding, else the type name, else
// "unknown exception name". Never throws for a standard exception.
ustring get_exception_text(const std::exception& e);

// A path that names a drive: longer than two bytes, ":" second, "\" or "/" third.
bool is_absolute_dos_path(std::string_view path);

namespace IO {

// Standard file streams; a failed open shows in the stream state and throws nothing.
class ifstream : public std::ifstream {
public:
  ifstream() = default;
  ifstream(const std::filesystem::path& path, std::ios_base::openmode mode) : std::ifstream(path, mode) {}
};

class ofstream : public std::ofstream {
public:
  ofstream() = default;
  ofstream(const std::filesystem::path& path, std::ios_base::openmode mode) : std::ofstream(path, mode) {}
};

}  // namespace IO
}  // namespace zrk
