// Tests of the help, version and keyboard texts, with the library's answers faked.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "korvane123/help_texts.hpp"

namespace korvane123 {
namespace {

// emplace never replaces an existing key, so strings the caller passes win over the version
// defaults. Unknown keys answer with an empty string. The map is captured by value, so the
// returned functions own their data.
library_information fake_library(std::map<std::string, zrk::ustring> strings = {}) {
  strings.emplace("library_version", "0.7.0");
  strings.emplace("core_version", "1.2.3.4");
  return {[strings](const std::string& key) {
            const auto found = strings.find(key);
            return found == strings.end() ? zrk::ustring() : found->second;
          },
          [] {
            return std::vector<zrk::ustring>{"mod", "s3m", "xm"};
          }};
}

// This header is expected from the versions that fake_library supplies.
zrk::ustring banner() {
  return "korvane123 v0.7.0-pre.19, libkorvane 0.7.0 (Korvane 1.2.3.4)\n"
         "Copyright (c) 2026, the libkorvane developers <https://libkorvane.example/>\n\n";
}

// The short and long usage both begin with the banner followed by this body.
const zrk::ustring short_usage_body =
    "Usage: korvane123 [options] [--] file1 [file2] ...\n\n"
    " -h, --help                 Show help\n"
    "     --help-keyboard        Show keyboard hotkeys in ui mode\n"
    " -q, --quiet                Suppress non-error screen output\n"
    " -v, --verbose              Show more screen output\n"
    "     --version              Show version information and exit\n"
    "     --short-version        Show version number and nothing else\n"
    "     --long-version         Show long version information and exit\n"
    "     --credits              Show elaborate contributors list\n"
    "     --license              Show license\n\n"
    "     --probe                Probe each file whether it is a supported file format\n"
    "     --info                 Display information about each file\n"
    "     --ui                   Interactively play each file\n"
    "     --batch                Play each file\n"
    "     --render               Render each file to individual PCM data files\n\n";

bool contains(const zrk::ustring& text, const char* part) { return text.find(part) != zrk::ustring::npos; }
// Checking the sizes first keeps text.size() - end.size() from wrapping around when the text is
// shorter.
bool ends_with(const zrk::ustring& text, const zrk::ustring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The textout_ostream leaves scope before console.str() is read, so the check sees everything the
// writer produced.
zrk::ustring written(const std::function<void(textout&)>& write) {
  std::ostringstream console;
  {
    textout_ostream out(console, zrk::basic_encoding::utf8);
    write(out);
  }
  return zrk::string_to_ustring(console.str());
}

TEST(HelpTexts, ShortUsageIsBannerUsageAndModes) {
  std::ostringstream console;
  {
    textout_ostream real(console, zrk::basic_encoding::utf8);
    // With the second and third flags false only the short form is written. The message argument
    // does not appear, since the expected text is exactly banner and body.
    write_usage(real, fake_library(), true, false, false, "ignored");
  }
  EXPECT_EQ(zrk::string_to_ustring(console.str()), banner() + short_usage_body);
}

// The bracketed defaults come from the settings passed in. The message closes the text, after the
// exit codes and the formats list taken from the fake library's extensions.
TEST(HelpTexts, LongUsageShowsDefaultsExtensionsAndMessage) {
  const player_settings defaults{terminal_facts{}};
  const zrk::ustring text = written([&](textout& out) {
    write_usage(out, fake_library(), true, true, false, " Available drivers:\n    default\n    allegro42\n", defaults);
  });
  EXPECT_TRUE(text.starts_with(banner() + short_usage_body));
  EXPECT_TRUE(contains(text, "     --update n             Set output update interval to n ms [default: -1]\n"));
  EXPECT_TRUE(contains(text, "Set samplerate to n Hz [default: 44100]\n"));
  EXPECT_TRUE(contains(text, "     --[no-]progress        Show playback progress [default: 0]\n"));
  EXPECT_TRUE(contains(text, "Set tempo factor f [default: 1]\n"));
  EXPECT_TRUE(contains(text, "     --driver n             Set output driver [default: default],\n"));
  EXPECT_TRUE(contains(text, "(only applies to --render mode) [default: auto]\n"));
  EXPECT_TRUE(ends_with(text,
                        "     --                     Interpret further arguments as filenames\n\n"
                        " Exit codes:\n"
                        "    0  every file was probed, shown, played or rendered; also help, version and the quit key\n"
                        "    1  a command-line error, an error that stopped the run, or any file that could not be\n"
                        "       probed, shown, played or rendered (the other files are still handled)\n\n"
                        " Supported file formats: \n    mod, s3m, xm\n\n"
                        " Available drivers:\n    default\n    allegro42\n\n"));
}

TEST(HelpTexts, ManualFormHasNoBannerButTheKeys) {
  // With the first flag false the banner and the formats list are left out. With the third flag
  // true the keyboard hotkeys follow the exit codes.
  const zrk::ustring text = written(
      [](textout& out) { write_usage(out, fake_library(), false, true, true, "", player_settings(terminal_facts{})); });
  EXPECT_TRUE(
      text.starts_with("Usage: korvane123 [options] [--] file1 [file2] ...\n\n"
                       "korvane123 plays module music files.\n\nOptions:\n\n -h, --help"));
  EXPECT_FALSE(contains(text, "libkorvane 0.7.0"));
  EXPECT_FALSE(contains(text, "Supported file formats"));
  EXPECT_TRUE(contains(text,
                       "or rendered (the other files are still handled)\n\n"
                       "Keyboard hotkeys (use 'korvane123 --ui'):\n\n [q]      quit\n"));
  EXPECT_TRUE(ends_with(text, " [9]|[0]  +/- volume ramping\n\n\n"));
}

TEST(HelpTexts, KeyboardHelp) {
  // The false flag here still gives the banner, which opens the full hotkey list.
  const zrk::ustring text = written([](textout& out) { write_keyboard_help(out, false, fake_library()); });
  EXPECT_EQ(text, banner() +
                      "Keyboard hotkeys (use 'korvane123 --ui'):\n\n"
                      " [q]      quit\n [ ]      pause / unpause\n [N]      skip 10 files backward\n"
                      " [n]      prev file\n [m]      next file\n [M]      skip 10 files forward\n"
                      " [h]      seek 10 seconds backward\n [j]      seek 1 seconds backward\n"
                      " [k]      seek 1 seconds forward\n [l]      seek 10 seconds forward\n"
                      " [u]|[i]  +/- tempo\n [o]|[p]  +/- pitch\n [3]|[4]  +/- gain\n"
                      " [5]|[6]  +/- stereo separation\n [7]|[8]  +/- filter taps\n [9]|[0]  +/- volume ramping\n\n");
}

// The srcinfo line is built from source_is_package, source_revision and source_is_modified. A
// revision of "0" adds nothing, 123 adds "rev123", and a modified source appends "+modified". With
// none of these keys the line is empty.
TEST(HelpTexts, VerboseBannerSourceList) {
  struct case_row {
    std::map<std::string, zrk::ustring> strings;
    const char* srcinfo;
  };
  const std::vector<case_row> cases = {
      {{}, "  libkorvane srcinfo.: \n"},
      {{{"source_is_package", "1"}, {"source_revision", "0"}}, "  libkorvane srcinfo.: package\n"},
      {{{"source_is_package", "1"}, {"source_revision", "123"}, {"source_is_modified", "1"}},
       "  libkorvane srcinfo.: package, rev123+modified\n"},
  };
  for (const case_row& row : cases) {
    const zrk::ustring text = written([&](textout& out) { write_version_info(out, true, fake_library(row.strings)); });
    EXPECT_TRUE(contains(text, row.srcinfo)) << text;
    EXPECT_TRUE(contains(text, "  libkorvane features: \n  korvane123 audio...: Allegro 4."));
  }
}

TEST(HelpTexts, VersionAnswers) {
  EXPECT_EQ(written([](textout& out) { write_short_version(out, fake_library()); }),
            zrk::ustring("0.7.0-pre.19 / 0.7.0 / 1.2.3.4\n"));
  EXPECT_EQ(
      written([](textout& out) { write_man_version(out); }),
      zrk::ustring(
          "korvane123 v0.7.0-pre.19\n\nCopyright (c) 2026, the libkorvane developers <https://libkorvane.example/>\n"));
  const zrk::ustring licence = written([](textout& out) { write_license(out, fake_library()); });
  EXPECT_TRUE(licence.starts_with(banner() + "BSD 3-Clause License\n"));
  // Credits print the contact text, a blank line, then the credits text, after the banner.
  const zrk::ustring credits = written([](textout& out) {
    write_credits(out, fake_library({{"contact", "Forum: x"}, {"credits", "Thanks"}}));
  });
  EXPECT_EQ(credits, banner() + "Forum: x\n\nThanks\n");
}

}  // namespace
}  // namespace korvane123
