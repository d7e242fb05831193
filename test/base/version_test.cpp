// Version numbers and build information.
#include "zrk/version/build_info.hpp"
#include "zrk/version/version_word.hpp"
#include "zrk/format/number_text.hpp"

#include <gtest/gtest.h>

namespace {

using Korvane::VersionWord;
using Korvane::VersionWithRevision;
namespace BuildInfo = Korvane::BuildInfo;
namespace SourceRevisionText = Korvane::SourceRevisionText;

zrk::ustring u(const char* text) { return zrk::ustring(text); }

// The cases show the text form: the word prints as four dot-separated hex fields, the first
// unpadded ("A") and the rest as two digits. When the last two bytes are zero, only two fields are
// printed, as in "1.31". Zero prints as "Unknown".
TEST(VersionWord, TextForm) {
  struct Case {
    std::uint32_t version;
    const char* text;
  };
  const Case cases[] = {
      {0x01310025, "1.31.00.25"}, {0x01310000, "1.31"},        {0x0A000001, "A.00.00.01"},
      {0x00000001, "0.00.00.01"}, {0xFFFEFDFC, "FF.FE.FD.FC"}, {0, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionWord::ToUString(c.version), u(c.text));
  }
  // These expectations tie the test to the build's own version word, 0x01310025, and to the
  // "Korvane " prefix of the product string.
  EXPECT_EQ(VersionWord::ToProductString(VersionWord::Current()), u("Korvane 1.31.00.25"));
  EXPECT_EQ(VersionWord::Current(), 0x01310025u);
}

// Parsing expectations: missing fields read as zero ("1.31" gives 0x01310000), fields past the
// fourth are ignored, and empty text gives 0. A non-hex field reads as 0 ("x.31"), and a field of
// more than two digits keeps its low byte ("1FF" gives 0xFF).
TEST(VersionWord, Parse) {
  struct Case {
    const char* text;
    std::uint32_t version;
  };
  const Case cases[] = {
      {"1.31.00.25", 0x01310025}, {"1.31", 0x01310000},  {"1.2.3.4.5", 0x01020304}, {"", 0},
      {"x.31", 0x00310000},       {"1FF.2", 0xFF020000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionWord::Parse(u(c.text)), c.version) << c.text;
  }
}

TEST(VersionWord, MasksAndTestBuilds) {
  // WithoutBuildNumber clears only the low byte: for 0x01312345 it gives 0x01312300, which differs
  // from MajorMinor. For 0x01310025 the two agree.
  EXPECT_EQ(VersionWord::WithoutBuildNumber(0x01310025), 0x01310000u);
  EXPECT_EQ(VersionWord::MajorMinor(0x01310025), 0x01310000u);
  EXPECT_EQ(VersionWord::WithoutBuildNumber(0x01312345), 0x01312300u);
  struct Case {
    std::uint32_t version;
    bool test_build;
  };
  const Case cases[] = {
      {0x01170254, false}, {0x01170255, true}, {0x01180000, false}, {0x01180001, true},  {0x011801FF, true},
      {0x01180200, false}, {0x01180201, true}, {0x01310025, true},  {0x01310000, false}, {0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionWord::IsTestBuild(c.version), c.test_build) << std::hex << c.version;
  }
}

TEST(VersionWithRevision, ParseAndText) {
  // The "-rN" suffix supplies the revision; a missing or empty suffix gives revision 0.
  EXPECT_EQ(VersionWithRevision::Parse(u("1.31.00.25-r18922")), (VersionWithRevision{0x01310025, 18922}));
  EXPECT_EQ(VersionWithRevision::Parse(u("1.31.00.25")), (VersionWithRevision{0x01310025, 0}));
  EXPECT_EQ(VersionWithRevision::Parse(u("1.31-")), (VersionWithRevision{0x01310000, 0}));
  EXPECT_EQ(VersionWithRevision::ToUString({0x01310025, 18922}), u("1.31.00.25-r18922"));
  // The revision is printed only for a test build with a nonzero revision. 0x01310000 is not a
  // test build, so "-r18922" is dropped.
  EXPECT_EQ(VersionWithRevision::ToUString({0x01310000, 18922}), u("1.31"));  // not a test build
  EXPECT_EQ(VersionWithRevision::ToUString({0x01310025, 0}), u("1.31.00.25"));
}

TEST(SourceRevisionText, Readings) {
  struct Case {
    const char* text;
    int number;
    bool modified;
    bool mixed;
  };
  // In a range such as "4711:4720M" or "4711-4712", the last number is the revision. A trailing M
  // marks the source as modified. A range or an S or P suffix marks mixed revisions. Empty or
  // non-numeric text gives 0 with neither flag set.
  const Case cases[] = {
      {"18922", 18922, false, false}, {"4711:4720M", 4720, true, true}, {"4711S", 4711, false, true},
      {"4711P", 4711, false, true},   {"4711-4712", 4712, false, true}, {"", 0, false, false},
      {"exported", 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceRevisionText::RevisionNumber(u(c.text)), c.number) << c.text;
    EXPECT_EQ(SourceRevisionText::IsModified(u(c.text)), c.modified) << c.text;
    EXPECT_EQ(SourceRevisionText::HasMixedRevisions(u(c.text)), c.mixed) << c.text;
  }
}

TEST(SourceRevision, UrlAndState) {
  Korvane::SourceRevision source;
  EXPECT_EQ(Korvane::SourceRevision::UrlWithRevisionText(source), u(""));
  // A default SourceRevision has an empty URL, which gives empty text, and no flags, which gives
  // "clean".
  EXPECT_EQ(Korvane::SourceRevision::StateText(source), u("clean"));
  source.url = u("https://host/repo");
  source.revision = 12;
  EXPECT_EQ(Korvane::SourceRevision::UrlWithRevisionText(source), u("https://host/repo@12"));
  source.is_modified = true;
  source.has_mixed_revisions = true;
  source.is_package = true;
  // The state text joins "+dirty" for modified and "+mixed" for mixed revisions, then appends
  // "-pkg" for a package. "clean" stands in only for the first two flags, so the package suffix
  // still follows it.
  EXPECT_EQ(Korvane::SourceRevision::StateText(source), u("+dirty+mixed-pkg"));
  source.is_modified = source.has_mixed_revisions = false;
  EXPECT_EQ(Korvane::SourceRevision::StateText(source), u("clean-pkg"));
}

TEST(BuildInfo, VersionTexts) {
  const Korvane::SourceRevision source = BuildInfo::GetSourceRevision();
  // This test depends on the build being made from revision 18922 with an unmodified, unmixed,
  // unpackaged source.
  EXPECT_EQ(source.revision, 18922);
  EXPECT_FALSE(source.is_modified || source.has_mixed_revisions || source.is_package);
  EXPECT_EQ(BuildInfo::GetVersionWithRevision(), (VersionWithRevision{0x01310025, 18922}));
  EXPECT_EQ(BuildInfo::VersionText(BuildInfo::VersionTextShort), u("1.31.00.25-r18922"));
  EXPECT_EQ(BuildInfo::VersionText(BuildInfo::VersionTextMedium), u("1.31.00.25-r18922"));
  // The full text adds URL@revision, the build date in parentheses and the state text to the short
  // form.
  EXPECT_EQ(BuildInfo::VersionText(BuildInfo::VersionTextFull),
            u("1.31.00.25-r18922 ") + source.url + u("@18922 (") + source.date + u(") clean"));
  // The mask 0x80 yields the features text without its leading space; a mask of 0 yields nothing.
  EXPECT_EQ(BuildInfo::VersionText(0x80), u("+ZLIB +MPG123 +VORBIS +PLUGINS"));  // trimmed
  EXPECT_EQ(BuildInfo::VersionText(0), u(""));
  EXPECT_EQ(BuildInfo::BuildDateText(), source.date);
  EXPECT_EQ(source.date.back(), 'Z');
}

TEST(BuildInfo, FixedTexts) {
  EXPECT_EQ(BuildInfo::FeaturesText(), u(" +ZLIB +MPG123 +VORBIS +PLUGINS"));
  EXPECT_EQ(BuildInfo::CompilerText().rfind(u("GNU Compiler Collection "), 0), 0u);
  // Built from the GCC version macros, so this expectation compiles only where __GNUC__ is
  // defined.
  EXPECT_EQ(BuildInfo::CompilerText(), u("GNU Compiler Collection ") + zrk::to_ustring(__GNUC__) + u(".") +
                                           zrk::to_ustring(__GNUC_MINOR__) + u(".") +
                                           zrk::to_ustring(__GNUC_PATCHLEVEL__));
  for (const char* section :
       {"Developers:\n", "Additional contributors:\n", "Thanks to:\n", "thanks particularly to:\n"}) {
    EXPECT_NE(BuildInfo::CreditsText().find(section), zrk::ustring::npos) << section;
  }
  EXPECT_NE(BuildInfo::LicenseText().find("BSD 3-Clause License"), zrk::ustring::npos);
  // Project URL indices 0 to 5 are filled in, and indices just outside that range (-1 and 6) give
  // empty text.
  for (int index = 0; index <= 5; ++index) {
    EXPECT_FALSE(BuildInfo::ProjectUrl(index).empty()) << index;
  }
  EXPECT_TRUE(BuildInfo::ProjectUrl(-1).empty());
  EXPECT_TRUE(BuildInfo::ProjectUrl(6).empty());
  EXPECT_FALSE(BuildInfo::IsReleaseBuild());
}

}  // namespace
