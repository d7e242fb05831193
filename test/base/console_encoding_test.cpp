// The player's text layer: console encoding, exception texts, drive paths and file streams.
#include "zrk/console/console_encoding.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using zrk::basic_encoding;
using zrk::console_code_pages;

// The active code page decides when it is one of the known pages, the system page is used next,
// and cp437 is the fallback when neither is known or the query failed.
TEST(ConsoleEncoding, CodePageMapping) {
  struct Case {
    console_code_pages pages;
    basic_encoding expected;
  };
  const Case cases[] = {
      {{true, 850, 437}, basic_encoding::cp850},
      {{true, 850, 866}, basic_encoding::cp850},
      {{true, 437, 850}, basic_encoding::cp437},  // the active page wins
      {{true, 0, 850}, basic_encoding::cp437},
      {{true, 932, 850}, basic_encoding::cp850},  // unknown active page: the system page
      {{true, 932, 932}, basic_encoding::cp437},
      {{true, 932, 437}, basic_encoding::cp437},
      {{true, 874, 0}, basic_encoding::cp874},
      {{true, 737, 0}, basic_encoding::cp737},
      {{true, 65001, 65001}, basic_encoding::utf8},
      {{false, 850, 850}, basic_encoding::cp437},  // a failed query
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrk::encoding_from_code_pages(c.pages), c.expected) << c.pages.active << " " << c.pages.system;
  }
}

// Accepted names are UTF-8 in either spelling and a CP or IBM prefix, with or without a dash,
// before a page number; a bare prefix, a non-digit or a number too large to fit fails.
TEST(ConsoleEncoding, CodesetNames) {
  struct Case {
    const char* codeset;
    bool ok;
    std::uint32_t code_page;
  };
  const Case cases[] = {
      {"UTF-8", true, 65001}, {"utf8", true, 65001},        {"CP850", true, 850},        {"IBM437", true, 437},
      {"IBM-866", true, 866}, {"ANSI_X3.4-1968", false, 0}, {"ISO-8859-1", false, 0},    {"", false, 0},
      {"CP", false, 0},       {"CP85x", false, 0},          {"CP99999999999", false, 0},
  };
  for (const Case& c : cases) {
    const console_code_pages pages = zrk::code_pages_from_codeset(c.codeset);
    EXPECT_EQ(pages.ok, c.ok) << c.codeset;
    if (c.ok) {
      EXPECT_EQ(pages.active, c.code_page) << c.codeset;
    }
  }
}

// Asking for the encoding must not change the process's LC_CTYPE setting, and the answer must be
// UTF-8, cp437 or an enumerator between cp737 and cp874.
TEST(ConsoleEncoding, QueryLeavesTheProcessLocaleAlone) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const basic_encoding encoding = zrk::get_dos_code_page_encoding();
  EXPECT_TRUE(encoding == basic_encoding::utf8 || encoding == basic_encoding::cp437 ||
              (encoding >= basic_encoding::cp737 && encoding <= basic_encoding::cp874));
  EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
}

// Carries a separate Unicode text next to the byte message of what(), so the test can see which
// one get_exception_text picks.
struct UnicodeError : std::runtime_error, zrk::exception_ustring_wrapper_base {
  UnicodeError(const char* what, zrk::ustring text) : std::runtime_error(what), m_text(std::move(text)) {}
  zrk::ustring uwhat() const override { return m_text; }
  zrk::ustring m_text;
};

// An exception whose what() is empty, used to reach the type-name fallback.
struct EmptyMessage : std::exception {
  const char* what() const noexcept override { return ""; }
};

TEST(ExceptionText, PrefersUnicodeThenMessageThenTypeName) {
  EXPECT_EQ(zrk::get_exception_text(UnicodeError("bytes", zrk::ustring("\xC3\xA4"))), zrk::ustring("\xC3\xA4"));
  // A wrapper with an empty Unicode message falls back to the type name, not to what().
  EXPECT_EQ(zrk::get_exception_text(UnicodeError("bytes", zrk::ustring())), zrk::ustring(typeid(UnicodeError).name()));
  // A plain standard exception falls back to its what() text.
  EXPECT_EQ(zrk::get_exception_text(std::runtime_error("disk full")), zrk::ustring("disk full"));
  EXPECT_EQ(zrk::get_exception_text(EmptyMessage()), zrk::ustring(typeid(EmptyMessage).name()));
}

// Sets LC_ALL for one test; each test runs in its own process.
class ScopedLcAll {
public:
  // Records whether LC_ALL was set and its old value, so the destructor can restore it or remove
  // it again.
  explicit ScopedLcAll(const char* value) {
    const char* old = std::getenv("LC_ALL");
    m_had_old = old != nullptr;
    m_old = old ? old : "";
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (m_had_old) {
      setenv("LC_ALL", m_old.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

private:
  bool m_had_old;
  std::string m_old;
};

// In the C locale the encoding is cp437 and locale text is converted through that code page; under
// C.UTF-8 the bytes pass as UTF-8, and an invalid byte is replaced rather than passed through.
TEST(ConsoleEncoding, AnswersFromTheEnvironmentLocale) {
  {
    ScopedLcAll locale("C");
    EXPECT_EQ(zrk::get_dos_code_page_encoding(), basic_encoding::cp437);
    // 0x84 is U+00E4 in code page 437.
    EXPECT_EQ(zrk::get_exception_text(std::runtime_error("\x84")), zrk::ustring("\xC3\xA4"));
    EXPECT_EQ(zrk::ustring_from_locale("a\x84"), zrk::ustring("a\xC3\xA4"));
    EXPECT_EQ(zrk::decode_locale("\x84"), std::u32string(U"\u00E4"));
  }
  {
    ScopedLcAll locale("C.UTF-8");
    EXPECT_EQ(zrk::get_dos_code_page_encoding(), basic_encoding::utf8);
    EXPECT_EQ(zrk::ustring_from_locale(std::string("\xC3\xA4")), zrk::ustring("\xC3\xA4"));
    EXPECT_EQ(zrk::ustring_from_locale("\x84"), zrk::ustring("\xEF\xBF\xBD"));  // does not decode
  }
  // A null pointer gives an empty text whatever the locale.
  EXPECT_EQ(zrk::ustring_from_locale(static_cast<const char*>(nullptr)), zrk::ustring());
}

// Absolute means any byte as the drive letter, then a colon, then a slash or backslash; a
// drive-relative or rootless path is not absolute.
TEST(DosPath, Absolute) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\MUSIC", true}, {"x:/a", true},     {"\xFF:/", true}, {"C:MUSIC", false},
      {"C:", false},       {"\\MUSIC", false}, {"", false},      {"/home/music", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrk::is_absolute_dos_path(c.path), c.absolute) << c.path;
  }
}

// A file that cannot be opened leaves the stream closed with its fail bit set.
TEST(FileStreams, FailedOpenShowsInTheState) {
  zrk::IO::ifstream missing("/nonexistent/korvane/file.mod", std::ios::in | std::ios::binary);
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());
}

}  // namespace
