// Conversions between the engine's text encodings and UTF-8, used by every loader for the texts it
// reads and by the writers for the texts they store.
#include "zrk/string/charset.hpp"

#include <optional>

#include "zrk/base/check_platform.hpp"

namespace Korvane {

namespace {

constexpr auto last_charset = static_cast<unsigned>(CharEncoding::Amiga_NoC1);

// The two engine-only variants have their own tables; the others map onto the base library's list,
// whose numbers are the same below 20 and two lower above 21.
std::optional<zrk::basic_encoding> to_basic(CharEncoding encoding) {
  const auto value = static_cast<unsigned>(encoding);
  if (value < static_cast<unsigned>(CharEncoding::CP437Umlauts))
    return static_cast<zrk::basic_encoding>(value);
  if (value > static_cast<unsigned>(CharEncoding::CP437Digits) && value <= last_charset)
    return static_cast<zrk::basic_encoding>(value - 2);
  return std::nullopt;
}

const zrk::encoding_table* own_table(CharEncoding encoding) {
  if (encoding == CharEncoding::CP437Umlauts)
    return &zrk::encoding_tables::cp437_umlauts;
  if (encoding == CharEncoding::CP437Digits)
    return &zrk::encoding_tables::cp437_digits;
  return nullptr;
}

}  // namespace

zrk::code_points decode_charset(CharEncoding encoding, std::string_view bytes) {
  if (const auto* table = own_table(encoding))
    return zrk::decode_8bit(bytes, *table);
  if (const auto basic = to_basic(encoding))
    return zrk::decode(*basic, bytes);
  return {};
}

std::string encode_charset(CharEncoding encoding, std::u32string_view text) {
  if (const auto* table = own_table(encoding))
    return zrk::encode_8bit(text, *table, '?');
  if (const auto basic = to_basic(encoding))
    return zrk::encode(*basic, text);
  return {};
}

std::string convert_encoding(CharEncoding to, CharEncoding from, std::string_view bytes) {
  if (to == from)
    return std::string(bytes);
  return encode_charset(to, decode_charset(from, bytes));
}

zrk::ustring to_ustring(CharEncoding encoding, std::string_view bytes) {
  if (encoding == CharEncoding::UTF8)
    return zrk::string_to_ustring(bytes);
  return zrk::string_to_ustring(zrk::encode_utf8(decode_charset(encoding, bytes), '?'));
}

zrk::ustring to_ustring(CharEncoding encoding, const char* text) {
  if (!text)
    return {};
  return to_ustring(encoding, std::string_view(text));
}

std::string from_ustring(CharEncoding encoding, zrk::ustring_view text) {
  const std::string_view bytes(text.data(), text.size());
  if (encoding == CharEncoding::UTF8)
    return std::string(bytes);
  return encode_charset(encoding, zrk::decode_utf8(bytes, zrk::replacement_code_point));
}

zrk::ustring to_ustring_from_codepage(std::uint16_t codepage, CharEncoding fallback, std::string_view bytes) {
  const auto basic = zrk::encoding_of_code_page(codepage);
  const zrk::code_points text = basic ? zrk::decode(*basic, bytes) : decode_charset(fallback, bytes);
  return zrk::string_to_ustring(zrk::encode_utf8(text, '?'));
}

}  // namespace Korvane
