// Decoders and encoders of the base library's text encodings and the ASCII case helpers.
#include "zrk/string/encoding.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "zrk/base/check_platform.hpp"

namespace zrk {

namespace {

// One character at the start of a UTF-8 text that is not empty: its value and its length in bytes.
// A lead byte whose sequence is cut short by another byte or by the end is one character of its own
// (the replacement), and the byte that cut it starts the next one: a Latin-1 name like "caf\xE9.mod"
// keeps its dot. A whole sequence that spells no Unicode scalar value (an overlong form, a UTF-16
// surrogate, a value above U+10FFFF) is one replacement as well: passed on, it would make the text
// that a terminal or the next program reads invalid UTF-8.
struct utf8_character {
  char32_t value;
  // At least 1 and never past the end of the input, so callers can remove_prefix by it and their
  // loops always advance.
  std::size_t length;
};

// Rejects the UTF-16 surrogate range and anything above U+10FFFF; the encoding_unassigned marker
// 0xFFFFFFFF fails here too, which is how encode_utf8 turns it into the replacement byte.
constexpr bool is_unicode_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// The smallest value a sequence of this many bytes may carry; anything below has a shorter form.
constexpr char32_t shortest_form_minimum(std::size_t length) {
  // Only 2, 3 and 4 reach here: for 4 bytes the minimum is 0x10000, so F0 8F BF BF (value 0xFFFF)
  // counts as overlong.
  return length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
}

// Reads bytes[0] unchecked, so the text must not be empty; every caller loops only while bytes
// remain.
utf8_character first_utf8_character(std::string_view bytes, char32_t replacement) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80)
    return {lead, 1};
  std::size_t continuations = 0;
  char32_t value = 0;
  // The lead's high bits give the sequence length and its low bits start the value. C0, C1 and
  // F5-F7 pass as leads but only yield overlong or out-of-range values, which the check after the
  // loop replaces.
  if (lead >= 0xC0 && lead <= 0xDF) {
    value = lead & 0x1F;
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    value = lead & 0x0F;
    continuations = 2;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    value = lead & 0x07;
    continuations = 3;
  } else {
    // A stray continuation byte (80-BF) or F8-FF starts no sequence: one replacement for that
    // single byte.
    return {replacement, 1};
  }
  // Each continuation adds its low 6 bits: for E2 82 AC the value grows 0x2, 0x82, 0x20AC.
  for (std::size_t i = 1; i <= continuations; ++i) {
    // Returning i covers the lead and the continuations already read but not the byte at i, so E2
    // 82 followed by the end gives one replacement of length 2.
    if (i >= bytes.size() || (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80)
      return {replacement, i};
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  const std::size_t length = continuations + 1;
  // C0 AF decodes to 0x2F, below the 2-byte minimum 0x80, and ED A0 80 decodes to the surrogate
  // 0xD800; each becomes one replacement spanning the whole sequence.
  if (value < shortest_form_minimum(length) || !is_unicode_scalar(value))
    return {replacement, length};
  return {value, length};
}

}  // namespace

code_points decode_utf8(std::string_view bytes, char32_t replacement) {
  code_points result;
  while (!bytes.empty()) {
    const utf8_character c = first_utf8_character(bytes, replacement);
    result.push_back(c.value);
    bytes.remove_prefix(c.length);
  }
  return result;
}

std::size_t utf8_prefix_bytes(std::string_view bytes, std::size_t characters) {
  std::size_t length = 0;
  // Stops when enough characters are taken or the bytes run out; since each length stays within
  // the remaining bytes, the result never exceeds bytes.size().
  for (; characters > 0 && length < bytes.size(); --characters)
    length += first_utf8_character(bytes.substr(length), replacement_code_point).length;
  return length;
}

std::size_t utf8_character_count(std::string_view bytes) {
  std::size_t count = 0;
  // Only the lengths matter here, so the count equals the size of decode_utf8's result.
  for (std::size_t at = 0; at < bytes.size(); ++count)
    at += first_utf8_character(bytes.substr(at), replacement_code_point).length;
  return count;
}

code_points decode_ascii(std::string_view bytes, char32_t replacement) {
  code_points result;
  result.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    result.push_back(byte < 0x80 ? char32_t{byte} : replacement);
  }
  return result;
}

code_points decode_8bit(std::string_view bytes, const encoding_table& table) {
  code_points result;
  result.reserve(bytes.size());
  for (const char ch : bytes)
    result.push_back(table[static_cast<unsigned char>(ch)]);
  return result;
}

code_points decode_8bit_no_c1(std::string_view bytes, const encoding_table& table, char32_t replacement) {
  code_points result;
  result.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes 80-9F become the replacement whatever the table holds for them.
    result.push_back((byte >= 0x80 && byte <= 0x9F) ? replacement : table[byte]);
  }
  return result;
}

std::string encode_utf8(std::u32string_view text, char replacement) {
  std::string result;
  auto put = [&result](char32_t bits) { result.push_back(static_cast<char>(bits)); };
  for (const char32_t c : text) {
    if (!is_unicode_scalar(c)) {
      result.push_back(replacement);
    } else if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      // U+00E9 gives C0|3 = C3 and then 80|29 = A9.
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      // c is at most 0x10FFFF here, so c >> 18 is at most 4 and the lead byte at most F4.
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return result;
}

namespace {

// The lowest byte from 0x20 upwards that decodes to c, then the lowest control byte; -1 for none.
// With skip_c1, code points U+0080-U+009F only match in the control range.
int find_in_table(char32_t c, const encoding_table& table, bool skip_c1) {
  // Searching 20-FF first means that when a table maps a control byte and a higher byte to the
  // same code point, the higher byte is chosen.
  if (!(skip_c1 && c >= 0x80 && c <= 0x9F)) {
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
      if (table[byte] == c)
        return byte;
    }
  }
  // Control bytes are searched even with skip_c1, so a C1 code point can only come out as a byte
  // below 0x20.
  for (int byte = 0x00; byte < 0x20; ++byte) {
    if (table[byte] == c)
      return byte;
  }
  return -1;
}

std::string encode_table(std::u32string_view text, const encoding_table& table, char replacement, bool skip_c1) {
  std::string result;
  result.reserve(text.size());
  for (const char32_t c : text) {
    const int byte = find_in_table(c, table, skip_c1);
    result.push_back(byte >= 0 ? static_cast<char>(byte) : replacement);
  }
  return result;
}

std::string encode_limited(std::u32string_view text, char32_t highest, char replacement) {
  std::string result;
  result.reserve(text.size());
  for (const char32_t c : text)
    result.push_back(c <= highest ? static_cast<char>(c) : replacement);
  return result;
}

// The table of a table-driven encoding, or nullptr for the rule-based ones (utf8, ascii, iso8859_1).
const encoding_table* table_of(basic_encoding encoding) {
  namespace t = encoding_tables;
  // The no-C1 variants share their base tables; is_no_c1 alone routes them to the C1-replacing
  // decoder and the C1-skipping encoder.
  switch (encoding) {
  case basic_encoding::iso8859_15: return &t::iso8859_15;
  case basic_encoding::cp437: return &t::cp437;
  case basic_encoding::cp737: return &t::cp737;
  case basic_encoding::cp775: return &t::cp775;
  case basic_encoding::cp850: return &t::cp850;
  case basic_encoding::cp852: return &t::cp852;
  case basic_encoding::cp855: return &t::cp855;
  case basic_encoding::cp857: return &t::cp857;
  case basic_encoding::cp860: return &t::cp860;
  case basic_encoding::cp861: return &t::cp861;
  case basic_encoding::cp862: return &t::cp862;
  case basic_encoding::cp863: return &t::cp863;
  case basic_encoding::cp864: return &t::cp864;
  case basic_encoding::cp865: return &t::cp865;
  case basic_encoding::cp866: return &t::cp866;
  case basic_encoding::cp869: return &t::cp869;
  case basic_encoding::cp874: return &t::cp874;
  case basic_encoding::windows1252: return &t::windows1252;
  case basic_encoding::amiga: return &t::amiga;
  case basic_encoding::riscos: return &t::riscos;
  case basic_encoding::atarist: return &t::atarist;
  case basic_encoding::iso8859_1_no_c1: return &t::iso8859_1;
  case basic_encoding::iso8859_15_no_c1: return &t::iso8859_15;
  case basic_encoding::amiga_no_c1: return &t::amiga;
  default: return nullptr;
  }
}

bool is_no_c1(basic_encoding encoding) {
  return encoding == basic_encoding::iso8859_1_no_c1 || encoding == basic_encoding::iso8859_15_no_c1 ||
         encoding == basic_encoding::amiga_no_c1;
}

void check_supported(basic_encoding encoding) {
  // Every value up to the last enumerator is either one of the three rule-based cases or has a
  // table in table_of, so table_of's result is never dereferenced as nullptr.
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(basic_encoding::amiga_no_c1))
    throw std::domain_error("unsupported encoding");
}

}  // namespace

std::string encode_8bit(std::u32string_view text, const encoding_table& table, char replacement) {
  return encode_table(text, table, replacement, false);
}

std::string encode_8bit_no_c1(std::u32string_view text, const encoding_table& table, char replacement) {
  return encode_table(text, table, replacement, true);
}

code_points decode(basic_encoding encoding, std::string_view bytes) {
  check_supported(encoding);
  switch (encoding) {
  case basic_encoding::utf8: return decode_utf8(bytes, replacement_code_point);
  case basic_encoding::ascii: return decode_ascii(bytes, replacement_code_point);
  case basic_encoding::iso8859_1: return decode_8bit(bytes, encoding_tables::iso8859_1);
  default: break;
  }
  // Non-null here because the three encodings without a table returned above.
  const encoding_table& table = *table_of(encoding);
  return is_no_c1(encoding) ? decode_8bit_no_c1(bytes, table, replacement_code_point) : decode_8bit(bytes, table);
}

std::string encode(basic_encoding encoding, std::u32string_view text) {
  check_supported(encoding);
  switch (encoding) {
  case basic_encoding::utf8: return encode_utf8(text, '?');
  case basic_encoding::ascii: return encode_limited(text, 0x7F, '?');
  case basic_encoding::iso8859_1: return encode_limited(text, 0xFF, '?');
  default: break;
  }
  const encoding_table& table = *table_of(encoding);
  return is_no_c1(encoding) ? encode_8bit_no_c1(text, table, '?') : encode_8bit(text, table, '?');
}

std::string transcode_from_ustring(basic_encoding encoding, ustring_view text) {
  // Invalid input bytes become U+FFFD first; an 8-bit target lacking that code point writes '?'
  // for each.
  return encode(encoding, decode_utf8(std::string_view(text.data(), text.size()), replacement_code_point));
}

ustring to_ustring(basic_encoding encoding, std::string_view text) {
  // Unassigned-byte markers from the tables come out as '?', so the result is valid UTF-8.
  return string_to_ustring(encode_utf8(decode(encoding, text), '?'));
}

ustring to_ustring(basic_encoding encoding, const char* text) {
  return to_ustring(encoding, text ? std::string_view(text) : std::string_view());
}

// An undecodable byte becomes U+FFFD, whose three encoded bytes differ from it: C0 AF comes back
// as EF BF BD and fails the comparison. An empty text gives true.
bool is_utf8(std::string_view bytes) { return encode_utf8(decode_utf8(bytes, replacement_code_point), '?') == bytes; }

namespace {
template <typename Text>
Text map_chars(Text text, char (*map)(char)) {
  for (char& c : text)
    c = map(c);
  return text;
}
}  // namespace

// The parameter type char(*)(char) selects the single-character overload of to_lower_ascii, not
// this one.
std::string to_lower_ascii(std::string text) { return map_chars(std::move(text), to_lower_ascii); }
std::string to_upper_ascii(std::string text) { return map_chars(std::move(text), to_upper_ascii); }
ustring to_lower_ascii(ustring text) { return map_chars(std::move(text), to_lower_ascii); }
ustring to_upper_ascii(ustring text) { return map_chars(std::move(text), to_upper_ascii); }

namespace {
// Compares one pair of characters: -1 or 1 when they differ, 0 at a shared NUL, 2 to go on.
int compare_pair(char left, char right) {
  const auto l = static_cast<unsigned char>(to_lower_ascii(left));
  const auto r = static_cast<unsigned char>(to_lower_ascii(right));
  if (l != r)
    return l < r ? -1 : 1;
  return l == 0 ? 0 : 2;
}
}  // namespace

int compare_no_case_ascii(std::string_view left, std::string_view right) {
  // Only the common length is compared pairwise, ending early at a NUL shared at one position:
  // "abc" against "ABCD" agrees for three pairs, then the shorter gives -1.
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compare_pair(left[i], right[i]);
    if (order != 2)
      return order;
  }
  if (left.size() == right.size())
    return 0;
  return left.size() < right.size() ? -1 : 1;
}

int compare_no_case_ascii(const char* left, const char* right, std::size_t count) {
  // Stops at the first difference or a shared NUL; a NUL on one side only compares lower than the
  // other byte, so neither text is read past its terminator.
  for (std::size_t i = 0; i < count; ++i) {
    const int order = compare_pair(left[i], right[i]);
    if (order != 2)
      return order;
  }
  return 0;
}

std::optional<basic_encoding> encoding_of_code_page(std::uint32_t code_page) {
  // Only table encodings with a code-page number appear; amiga, riscos, atarist and the no-C1
  // variants give nullopt like any unlisted number.
  switch (code_page) {
  case 65001: return basic_encoding::utf8;
  case 20127: return basic_encoding::ascii;
  case 28591: return basic_encoding::iso8859_1;
  case 28605: return basic_encoding::iso8859_15;
  case 437: return basic_encoding::cp437;
  case 737: return basic_encoding::cp737;
  case 775: return basic_encoding::cp775;
  case 850: return basic_encoding::cp850;
  case 852: return basic_encoding::cp852;
  case 855: return basic_encoding::cp855;
  case 857: return basic_encoding::cp857;
  case 860: return basic_encoding::cp860;
  case 861: return basic_encoding::cp861;
  case 862: return basic_encoding::cp862;
  case 863: return basic_encoding::cp863;
  case 864: return basic_encoding::cp864;
  case 865: return basic_encoding::cp865;
  case 866: return basic_encoding::cp866;
  case 869: return basic_encoding::cp869;
  case 874: return basic_encoding::cp874;
  case 1252: return basic_encoding::windows1252;
  default: return std::nullopt;
  }
}

}  // namespace zrk
