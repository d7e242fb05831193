// Decoding 8-bit and UTF-8 text into code points and encoding code points back, for the base
// library's list of encodings (`zrk::basic_encoding`), plus ASCII-only case mapping and comparison.
// The engine's own encoding list (Korvane::CharEncoding) is built on this in charset.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zrk/string/encoding_tables.hpp"
#include "zrk/string/ustring.hpp"

namespace zrk {

enum class basic_encoding : std::uint8_t {
  utf8 = 0,
  ascii,
  iso8859_1,
  iso8859_15,
  cp437,
  cp737,
  cp775,
  cp850,
  cp852,
  cp855,
  cp857,
  cp860,
  cp861,
  cp862,
  cp863,
  cp864,
  cp865,
  cp866,
  cp869,
  cp874,
  windows1252,
  amiga,
  riscos,
  atarist,
  iso8859_1_no_c1,
  iso8859_15_no_c1,
  amiga_no_c1,
};

// Code-point text: one value per code point, not limited to the Unicode range.
using code_points = std::u32string;

inline constexpr char32_t replacement_code_point = 0xFFFD;

// An invalid byte or a cut-short sequence gives one replacement, and decoding goes on at the byte
// that cut it short, so no valid byte is lost. A complete sequence for an overlong form, a surrogate
// or a value above U+10FFFF gives one replacement, so the result holds Unicode scalar values only.
code_points decode_utf8(std::string_view bytes, char32_t replacement);
// The bytes of the first `characters` characters, and the number of characters, of a UTF-8 text as
// decode_utf8 counts them: a text cut so decodes to exactly that many code points.
std::size_t utf8_prefix_bytes(std::string_view bytes, std::size_t characters);
std::size_t utf8_character_count(std::string_view bytes);
code_points decode_ascii(std::string_view bytes, char32_t replacement);
code_points decode_8bit(std::string_view bytes, const encoding_table& table);
code_points decode_8bit_no_c1(std::string_view bytes, const encoding_table& table, char32_t replacement);

// Surrogates, values above U+10FFFF and unassigned-byte markers give the replacement byte, so the
// result is always valid UTF-8.
std::string encode_utf8(std::u32string_view text, char replacement);
std::string encode_8bit(std::u32string_view text, const encoding_table& table, char replacement);
std::string encode_8bit_no_c1(std::u32string_view text, const encoding_table& table, char replacement);

// Dispatch by encoding with U+FFFD and "?" as replacements; throw std::domain_error
// ("unsupported encoding") for a value outside the list.
code_points decode(basic_encoding encoding, std::string_view bytes);
std::string encode(basic_encoding encoding, std::u32string_view text);

// UTF-8 to the given encoding, and the given encoding to UTF-8.
std::string transcode_from_ustring(basic_encoding encoding, ustring_view text);
ustring to_ustring(basic_encoding encoding, const char* text);
ustring to_ustring(basic_encoding encoding, std::string_view text);

// The encoding of a Windows/DOS code-page number (65001 is UTF-8), or nothing for one we lack.
std::optional<basic_encoding> encoding_of_code_page(std::uint32_t code_page);

// True when the bytes survive a UTF-8 decode and re-encode unchanged, that is, are valid UTF-8.
bool is_utf8(std::string_view bytes);
inline bool is_utf8(const ustring& text) { return is_utf8(std::string_view(text.data(), text.size())); }
inline bool is_utf8(const char* text) { return is_utf8(std::string_view(text ? text : "")); }

// Case mapping of 'A'-'Z' and 'a'-'z' only; every other byte stays.
constexpr char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char to_upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string to_lower_ascii(std::string text);
std::string to_upper_ascii(std::string text);
ustring to_lower_ascii(ustring text);
ustring to_upper_ascii(ustring text);

// -1, 0 or 1, ignoring ASCII case; a NUL met on both sides ends the comparison as equal, and of two
// texts that agree over the shorter one's length the shorter is smaller.
int compare_no_case_ascii(std::string_view left, std::string_view right);
// At most count characters of two NUL-terminated texts.
int compare_no_case_ascii(const char* left, const char* right, std::size_t count);

}  // namespace zrk
