// Build facts and version texts; see build_info.hpp. The credits and licence live in credits.cpp.
#include "zrk/version/build_info.hpp"

#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/string_utils.hpp"

namespace Korvane {
namespace {

// Fixed when the sources are prepared for a build.
constexpr const char* source_revision_text = "18922";
constexpr const char* source_repository_url = "https://libkorvane.example/svn/trunk";
constexpr const char* source_date_text = "2026-12-12T00:00:00.000000Z";

// True when c occurs anywhere in text; the revision readers below use it to test for marker
// letters.
bool contains(const zrk::ustring& text, char c) { return text.find(c) != zrk::ustring::npos; }

// Returns the part after the first c, or the whole text when c is absent, so each step of
// RevisionNumber leaves a text without that marker unchanged.
zrk::ustring after_first(const zrk::ustring& text, char c) {
  const std::size_t pos = text.find(c);
  return pos == zrk::ustring::npos ? text : text.substr(pos + 1);
}

zrk::ustring before_first(const zrk::ustring& text, char c) {
  const std::size_t pos = text.find(c);
  return pos == zrk::ustring::npos ? text : text.substr(0, pos);
}

}  // namespace

namespace SourceRevisionText {

// Any 'M' anywhere in the text marks local changes, so both "4711M" and "4711:4720M" count as
// modified.
bool IsModified(const zrk::ustring& text) { return !text.empty() && contains(text, 'M'); }

// True for a range written with ':' or '-' and for an 'S' or 'P' marker; "18922" gives false.
bool HasMixedRevisions(const zrk::ustring& text) {
  return !text.empty() && (contains(text, ':') || contains(text, '-') || contains(text, 'S') || contains(text, 'P'));
}

int RevisionNumber(const zrk::ustring& text) {
  if (text.empty()) {
    return 0;
  }
  // A working copy of mixed revisions reads "low:high"; the newest one counts.
  zrk::ustring number = after_first(text, ':');
  // Markers are cut one at a time: "4711:4720M" becomes "4720M" after the colon step and "4720"
  // after the 'M' step, and "4711S" becomes "4711".
  number = after_first(number, '-');
  number = before_first(number, 'M');
  number = before_first(number, 'S');
  number = before_first(number, 'P');
  return zrk::parse_int(number, 0);
}

}  // namespace SourceRevisionText

zrk::ustring SourceRevision::UrlWithRevisionText(const SourceRevision& source) {
  // A zero revision yields "" even when the location is known, so no text ever ends in "@0".
  if (source.url.empty() || source.revision == 0) {
    return {};
  }
  return source.url + zrk::ustring("@") + zrk::to_ustring(source.revision);
}

zrk::ustring SourceRevision::StateText(const SourceRevision& source) {
  // The flags add up: modified and mixed gives "+dirty+mixed", neither gives "clean", and a
  // package build then appends "-pkg", as in "clean-pkg".
  zrk::ustring state;
  if (source.is_modified) {
    state += "+dirty";
  }
  if (source.has_mixed_revisions) {
    state += "+mixed";
  }
  if (state.empty()) {
    state += "clean";
  }
  if (source.is_package) {
    state += "-pkg";
  }
  return state;
}

namespace BuildInfo {

zrk::ustring SourceRevisionString() { return zrk::ustring(source_revision_text); }

zrk::ustring SourceRepositoryUrl() { return zrk::ustring(source_repository_url); }

// Reads the same revision text three ways; the package flag is fixed false here, so StateText
// never adds "-pkg" for this build.
SourceRevision GetSourceRevision() {
  const zrk::ustring text = SourceRevisionString();
  SourceRevision source;
  source.url = SourceRepositoryUrl();
  source.revision = SourceRevisionText::RevisionNumber(text);
  source.is_modified = SourceRevisionText::IsModified(text);
  source.has_mixed_revisions = SourceRevisionText::HasMixedRevisions(text);
  source.is_package = false;
  source.date = zrk::ustring(source_date_text);
  return source;
}

VersionWithRevision GetVersionWithRevision() {
  // A negative reading is clamped to 0 before the unsigned conversion, so it cannot wrap to a huge
  // revision.
  const int revision = SourceRevisionText::RevisionNumber(SourceRevisionString());
  return VersionWithRevision{VersionWord::Current(), revision > 0 ? static_cast<std::uint64_t>(revision) : 0};
}

zrk::ustring BuildDateText() { return GetSourceRevision().date; }

bool IsReleaseBuild() { return false; }

// The libraries the engine is built with (inflation, MP3 and Ogg Vorbis decoding) and the built-in
// effect plug-ins.
zrk::ustring FeaturesText() { return zrk::ustring(" +ZLIB +MPG123 +VORBIS +PLUGINS"); }

zrk::ustring CompilerText() {
  return zrk::format_message("GNU Compiler Collection {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}

// Indices outside 0 to 5 give an empty text.
zrk::ustring ProjectUrl(int index) {
  switch (index) {
  case 0: return zrk::ustring("https://libkorvane.example/");
  case 1: return zrk::ustring("https://libkorvane.example/download/");
  case 2: return zrk::ustring("https://libkorvane.example/forum/");
  case 3: return zrk::ustring("https://libkorvane.example/issues/");
  case 4: return zrk::ustring("https://libkorvane.example/docs/");
  case 5: return zrk::ustring("https://libkorvane.example/source/");
  default: return {};
  }
}

zrk::ustring VersionText(std::uint32_t parts) {
  zrk::ustring text;
  if (parts & VersionTextPartVersion) {
    text += VersionWord::ToUString(VersionWord::Current());
  }
  if ((parts & VersionTextPartRevision) && !IsReleaseBuild()) {
    const zrk::ustring revision_text = SourceRevisionString();
    const int revision = SourceRevisionText::RevisionNumber(revision_text);
    // A revision text that reads as 0 adds nothing, not even the mixed or modified marks.
    if (revision != 0) {
      text += "-r";
      text += zrk::to_ustring(revision);
      // The marks follow the number, '!' for mixed revisions and '+' for local changes: a text
      // such as "4711:4720M" would give "-r4720!+".
      if (SourceRevisionText::HasMixedRevisions(revision_text)) {
        text += "!";
      }
      if (SourceRevisionText::IsModified(revision_text)) {
        text += "+";
      }
    }
  }
  // Each source piece brings its own leading space, so a text holding only this part starts with a
  // space that the final trim removes.
  if (parts & VersionTextPartSource) {
    const SourceRevision source = GetSourceRevision();
    const zrk::ustring url = SourceRevision::UrlWithRevisionText(source);
    if (!url.empty()) {
      text += " ";
      text += url;
    }
    if (!source.date.empty()) {
      text += " (";
      text += source.date;
      text += ")";
    }
    const zrk::ustring state = SourceRevision::StateText(source);
    if (!state.empty()) {
      text += " ";
      text += state;
    }
  }
  // The build-variant part (0x40) is empty for this build.
  if (parts & VersionTextPartFeatures) {
    text += FeaturesText();
  }
  return zrk::trim(text, " \n\r\t");
}

}  // namespace BuildInfo
}  // namespace Korvane
