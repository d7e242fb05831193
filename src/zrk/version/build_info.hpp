// Facts recorded about the build (source revision and state, date, compiler, optional parts) and
// the fixed texts the library hands out (credits, licence, project addresses). The library
// interface answers its information queries from these.
#pragma once

#include <cstdint>

#include "zrk/string/ustring.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

// Readings of a revision text such as "18922", "4711:4720M" or "4711S".
namespace SourceRevisionText {
bool IsModified(const zrk::ustring& text);
bool HasMixedRevisions(const zrk::ustring& text);
int RevisionNumber(const zrk::ustring& text);
}  // namespace SourceRevisionText

struct SourceRevision {
  zrk::ustring url;
  int revision = 0;
  bool is_modified = false;
  bool has_mixed_revisions = false;
  bool is_package = false;
  zrk::ustring date;

  // Repository location "@" revision, or "" when either is unknown.
  static zrk::ustring UrlWithRevisionText(const SourceRevision& source);
  // "+dirty", "+mixed", "clean" and "-pkg" as they apply.
  static zrk::ustring StateText(const SourceRevision& source);
};

namespace BuildInfo {

// Bits of the version text: which parts to include.
enum VersionTextParts : std::uint32_t {
  VersionTextPartVersion = 0x01,
  VersionTextPartRevision = 0x04,
  VersionTextPartSource = 0x20,
  VersionTextPartBuildVariant = 0x40,
  VersionTextPartFeatures = 0x80,
  VersionTextShort = 0x05,
  VersionTextMedium = 0x45,
  VersionTextFull = 0x65,
};

// The revision text and repository location the build was made from.
zrk::ustring SourceRevisionString();
zrk::ustring SourceRepositoryUrl();

SourceRevision GetSourceRevision();
VersionWithRevision GetVersionWithRevision();
zrk::ustring BuildDateText();
bool IsReleaseBuild();

zrk::ustring FeaturesText();
zrk::ustring CompilerText();
zrk::ustring CreditsText();
zrk::ustring LicenseText();
// 0 web site, 1 download page, 2 support forum, 3 issue tracker, 4 and 5 further pages; else "".
zrk::ustring ProjectUrl(int index);

zrk::ustring VersionText(std::uint32_t parts);

}  // namespace BuildInfo
}  // namespace Korvane
