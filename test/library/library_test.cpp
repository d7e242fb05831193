// The parts of the public interface that need no playable module: the exception, a failed open,
// library information and header probing of data that is no module.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <string>
#include <string_view>

#include "libkorvane/exception_boundary.hpp"
#include "libkorvane/libkorvane.hpp"
#include "library/message_of.hpp"

using korvane_test::message_of;

TEST(ModuleOpen, DataNoLoaderAcceptsFailsWithoutLogging) {
  const std::vector<std::uint8_t> zeros(64, 0);
  std::ostringstream log;
  EXPECT_EQ(message_of([&] { korvane::module mod(zeros, log); }), "error loading file");
  EXPECT_TRUE(log.str().empty());
}

TEST(Exception, MovedFromReportsOutOfMemory) {
  korvane::exception original("boom");
  korvane::exception moved(std::move(original));
  EXPECT_STREQ(moved.what(), "boom");
  EXPECT_STREQ(original.what(), "out of memory");
  korvane::exception copy(original);
  EXPECT_STREQ(copy.what(), "out of memory");
  copy = moved;
  EXPECT_STREQ(copy.what(), "boom");
}

TEST(LibraryInfo, VersionStringsAndUnknownKeys) {
  EXPECT_EQ(korvane::get_string("library_version_is_release"), "0");
  EXPECT_EQ(korvane::get_string("library_version_prerel"), "-pre.19");
  EXPECT_EQ(korvane::get_string("library_version").rfind("0.7.0-pre.19", 0), 0u);
  EXPECT_EQ(korvane::get_string("no_such_key"), "");
  EXPECT_EQ(korvane::get_library_version(), 0x00070000u);
  const std::string features = korvane::get_string("library_features");
  if (!features.empty()) {
    EXPECT_NE(features.front(), ' ');
    EXPECT_NE(features.back(), ' ');
  }
}

// Every form of the extension test answers alike: a literal, a C string, a string and a view.
TEST(LibraryInfo, ExtensionTestTakesEveryStringForm) {
  const char* c_string = "xm";
  EXPECT_TRUE(korvane::is_extension_supported("mod"));
  EXPECT_TRUE(korvane::is_extension_supported(c_string));
  EXPECT_TRUE(korvane::is_extension_supported(std::string("it")));
  EXPECT_TRUE(korvane::is_extension_supported(std::string_view("s3m")));
  EXPECT_FALSE(korvane::is_extension_supported("no-such-format"));
  EXPECT_FALSE(korvane::is_extension_supported(static_cast<const char*>(nullptr)));
}

// A caller's mistake in the probe's arguments is said in words, also where the engine has none.
TEST(Probe, ArgumentErrorsSayWhatIsWrong) {
  const std::vector<std::uint8_t> head(64, 0);
  const std::uint8_t* none = nullptr;
  EXPECT_EQ(message_of([&] { korvane::probe_file_header(korvane::probe_flags_default, none, 0); }),
            "no data to probe (null pointer)");
  EXPECT_EQ(message_of([&] { korvane::probe_file_header(korvane::probe_flags_default, none, 0, 0); }),
            "no data to probe (null pointer)");
  EXPECT_EQ(message_of([&] { korvane::probe_file_header(korvane::probe_flags_default, head.data(), head.size(), 10); }),
            "the head given (64 bytes) is longer than the file size given (10 bytes)");
}

// A standard error without a text leaves the library saying what kind of error it was.
TEST(Exception, StandardErrorsWithoutTextSayTheirKind) {
  const struct {
    std::function<void()> raise;
    const char* text;
  } cases[] = {
      {[] { throw std::invalid_argument(""); }, "invalid argument"},
      {[] { throw std::out_of_range(""); }, "argument out of range"},
      {[] { throw std::overflow_error(""); }, "arithmetic overflow"},
      {[] { throw std::runtime_error(""); }, "runtime error"},
      {[] { throw std::bad_cast(); }, "std::bad_cast"},
      {[] { throw std::runtime_error("its own words"); }, "its own words"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { korvane::at_boundary(c.raise); }), c.text);
}

TEST(Probe, JunkIsNoModule) {
  EXPECT_EQ(korvane::probe_file_header_get_recommended_size(), 2048u);
  const std::vector<std::uint8_t> junk(4096, 0xA5);
  EXPECT_EQ(korvane::probe_file_header(korvane::probe_flags_default, junk.data(), junk.size(), junk.size()),
            korvane::probe_result_no_match);
  std::istringstream stream(std::string(junk.begin(), junk.end()));
  EXPECT_EQ(korvane::probe_file_header(korvane::probe_flags_default, stream), korvane::probe_result_no_match);
  // The bytes probed are consumed.
  EXPECT_EQ(stream.tellg(), std::streampos(2048));

  std::ostringstream log;
  std::istringstream none(std::string(junk.begin(), junk.end()));
  EXPECT_EQ(korvane::could_open_probability(none, 0.05, log), 0.2);
  EXPECT_EQ(korvane::could_open_probability(none, 0.15, log), 0.0);
  EXPECT_EQ(korvane::could_open_probability(none, 1.0, log), 0.0);
}
