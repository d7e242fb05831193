// The engine's text encodings (`Korvane::CharEncoding`) and the conversions loaders make between a
// file's 8-bit texts and the library's UTF-8 text: to_ustring when reading, from_ustring when writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zrk/string/encoding.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

// The same encodings and order as zrk::basic_encoding, with two engine-only CP437 variants at 20 and 21.
enum class CharEncoding : std::uint8_t {
  UTF8 = 0,
  ASCII,
  ISO8859_1,
  ISO8859_15,
  CP437,
  CP737,
  CP775,
  CP850,
  CP852,
  CP855,
  CP857,
  CP860,
  CP861,
  CP862,
  CP863,
  CP864,
  CP865,
  CP866,
  CP869,
  CP874,
  CP437Umlauts,
  CP437Digits,
  Windows1252,
  Amiga,
  RISC_OS,
  AtariST,
  ISO8859_1_NoC1,
  ISO8859_15_NoC1,
  Amiga_NoC1,
};

// A value outside the list gives an empty result; nothing here throws.
zrk::code_points decode_charset(CharEncoding encoding, std::string_view bytes);
std::string encode_charset(CharEncoding encoding, std::u32string_view text);
std::string convert_encoding(CharEncoding to, CharEncoding from, std::string_view bytes);

// UTF8 copies the bytes unchanged; every other encoding converts, with U+FFFD for undecodable bytes
// and "?" for characters the target lacks. A null pointer gives an empty text.
zrk::ustring to_ustring(CharEncoding encoding, std::string_view bytes);
zrk::ustring to_ustring(CharEncoding encoding, const char* text);
std::string from_ustring(CharEncoding encoding, zrk::ustring_view text);

// Decodes by a Windows code-page number; a number outside the known ones decodes with the fallback.
zrk::ustring to_ustring_from_codepage(std::uint16_t codepage, CharEncoding fallback, std::string_view bytes);

}  // namespace Korvane
