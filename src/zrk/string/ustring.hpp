// The library's Unicode text type `zrk::ustring`: a byte string holding UTF-8. Names, messages and
// metadata travel as ustring; 8-bit file texts become one only through an explicit conversion.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace zrk {

// A distinct character-traits type makes ustring a type of its own, so 8-bit text in a file's code
// page cannot slip into a UTF-8 string without a conversion, while layout and operations stay those
// of std::string.
struct utf8_char_traits : std::char_traits<char> {};

using ustring = std::basic_string<char, utf8_char_traits>;
using ustring_view = std::basic_string_view<char, utf8_char_traits>;

// Plain byte copies, for text known to be ASCII or already UTF-8 (formatted numbers, fixed names).
inline ustring string_to_ustring(std::string_view bytes) { return ustring(bytes.data(), bytes.size()); }
inline ustring ustring_from_literal(const char* text) { return text ? ustring(text) : ustring(); }
inline std::string ustring_bytes(ustring_view text) { return std::string(text.data(), text.size()); }

// Moves a copy of a C text (nullptr reads as empty) into the destination.
inline void ustring_from_c_string(ustring& destination, const char* text) { destination = ustring_from_literal(text); }

inline std::ostream& operator<<(std::ostream& out, const ustring& text) {
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zrk

template <>
struct std::hash<zrk::ustring> {
  std::size_t operator()(const zrk::ustring& text) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(text.data(), text.size()));
  }
};
