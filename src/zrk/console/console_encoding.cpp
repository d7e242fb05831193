// The player's text layer; see console_encoding.hpp.
#include "zrk/console/console_encoding.hpp"

#include <clocale>
#include <langinfo.h>
#include <optional>
#include <typeinfo>

namespace zrk {
namespace {

// Only the DOS console code pages (and UTF-8) choose the console's encoding.
std::optional<basic_encoding> console_encoding_of_code_page(std::uint32_t code_page) {
  // Only 65001 and pages 437 through 874 pass; 1252, for example, gives nothing here, so the
  // caller moves on to its next choice.
  if (code_page != utf8_code_page && (code_page < 437 || code_page > 874))
    return std::nullopt;
  return encoding_of_code_page(code_page);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A failed query and an active page of 0 or 437 both give cp437 before the system page is looked
// at, so a system page of 850 counts only when the active page falls outside the accepted set.
basic_encoding encoding_from_code_pages(const console_code_pages& pages) {
  if (!pages.ok) {
    return basic_encoding::cp437;
  }
  if (pages.active == 0 || pages.active == 437) {
    return basic_encoding::cp437;
  }
  if (const auto active = console_encoding_of_code_page(pages.active)) {
    return *active;
  }
  // The system page is consulted only after the active page was rejected.
  if (const auto system = console_encoding_of_code_page(pages.system)) {
    return *system;
  }
  return basic_encoding::cp437;
}

console_code_pages code_pages_from_codeset(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') {
      // Hyphens and underscores are dropped and ASCII letters upper-cased, so "utf-8", "UTF_8" and
      // "utf8" all become "UTF8".
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  if (name == "UTF8") {
    return {true, utf8_code_page, utf8_code_page};
  }
  for (const std::string_view prefix : {"CP", "IBM"}) {
    // The prefix must be followed by one to five characters, so "CP" alone and "CP123456" fail;
    // "CP850" gives 850 for both pages.
    if (name.size() > prefix.size() && name.size() <= prefix.size() + 5 &&
        name.compare(0, prefix.size(), prefix) == 0) {
      std::uint32_t number = 0;
      for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // A single non-digit fails the whole query, e.g. "CP1252A"; the IBM prefix is not tried
        // once CP matched.
        if (!is_digit(name[i])) {
          return {};
        }
        number = number * 10 + static_cast<std::uint32_t>(name[i] - '0');
      }
      return {true, number, number};
    }
  }
  return {};
}

console_code_pages query_console_code_pages() {
  // The name is copied into a string because the next setlocale call may overwrite the buffer it
  // points to.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current ? current : "C";
  // When the environment names no usable locale the query fails and the locale is left untouched.
  if (!std::setlocale(LC_CTYPE, "")) {
    return {};
  }
  const char* codeset = nl_langinfo(CODESET);
  const console_code_pages pages = code_pages_from_codeset(codeset ? codeset : "");
  std::setlocale(LC_CTYPE, previous.c_str());
  return pages;
}

basic_encoding get_dos_code_page_encoding() { return encoding_from_code_pages(query_console_code_pages()); }

std::u32string decode_locale(std::string_view bytes) { return decode(get_dos_code_page_encoding(), bytes); }

ustring ustring_from_locale(std::span<const std::byte> bytes) {
  return string_to_ustring(
      encode_utf8(decode_locale(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), '?'));
}

// A null pointer gives an empty string.
ustring ustring_from_locale(const char* text) { return text ? ustring_from_locale(std::string(text)) : ustring(); }

ustring ustring_from_locale(const std::string& text) {
  return string_to_ustring(encode_utf8(decode_locale(text), '?'));
}

ustring get_exception_text(const std::exception& e) {
  // A wrapper with an empty Unicode message falls through to the type name, not to what().
  const auto* wrapper = dynamic_cast<const exception_ustring_wrapper_base*>(&e);
  if (wrapper) {
    ustring text = wrapper->uwhat();
    if (!text.empty()) {
      return text;
    }
  } else {
    const char* what = e.what();
    if (what && what[0] != '\0') {
      return ustring_from_locale(what);
    }
  }
  // The type name is implementation-defined and is converted as ASCII.
  const char* type_name = typeid(e).name();
  if (!type_name || type_name[0] == '\0') {
    return ustring("unknown exception name");
  }
  return to_ustring(basic_encoding::ascii, std::string_view(type_name));
}

bool is_absolute_dos_path(std::string_view path) {
  // The drive letter itself is not checked, and "C:" alone is not absolute.
  return path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace zrk
