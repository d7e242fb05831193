// The format and container name tables and the lookups over them.
#include "soundlib/FormatNames.hpp"

#include <array>
#include <string_view>

#include "zrk/string/encoding.hpp"

namespace Korvane {

namespace {

// Fifty rows of long name and extension. Rows that share an extension, such as the two "amf" and
// the two "ams" rows, sit next to each other so that GetSupportedExtensions lists that extension
// once.
constexpr std::array<FormatNameRow, 50> kFormatNames = {{
    {"Korvane", "zrkm"},
    {"ProTracker", "mod"},
    {"Scream Tracker 3", "s3m"},
    {"FastTracker 2", "xm"},
    {"Impulse Tracker", "it"},
    {"Composer 669 / UNIS 669", "669"},
    {"ASYLUM Music Format", "amf"},
    {"DSMI Advanced Music Format", "amf"},
    {"Extreme's Tracker", "ams"},
    {"Velvet Studio", "ams"},
    {"CDFM / Composer 670", "c67"},
    {"DigiBooster Pro", "dbm"},
    {"DigiBooster", "digi"},
    {"X-Tracker", "dmf"},
    {"DSIK Format", "dsm"},
    {"Digital Symphony", "dsym"},
    {"Digital Tracker", "dtm"},
    {"Farandole Composer", "far"},
    {"FM Tracker", "fmt"},
    {"Imago Orpheus", "imf"},
    {"Ice Tracker", "ice"},
    {"Galaxy Sound System", "j2b"},
    {"Soundtracker", "m15"},
    {"Digitrakker", "mdl"},
    {"OctaMED", "med"},
    {"MultiMedia Sound", "mms"},
    {"MadTracker 2", "mt2"},
    {"MultiTracker", "mtm"},
    {"Karl Morton Music Format", "mus"},
    {"NoiseTracker", "nst"},
    {"Oktalyzer", "okt"},
    {"Disorder Tracker 2", "plm"},
    {"Epic Megagames MASI", "psm"},
    {"ProTracker", "pt36"},
    {"PolyTracker", "ptm"},
    {"SoundFX", "sfx"},
    {"SoundFX", "sfx2"},
    {"SoundTracker 2.6", "st26"},
    {"Soundtracker", "stk"},
    {"Scream Tracker 2", "stm"},
    {"Scream Tracker Music Interface Kit", "stx"},
    {"Soundtracker Pro II", "stp"},
    {"Symphonie", "symmod"},
    {"Graoumf Tracker", "gtk"},
    {"Graoumf Tracker 1 / 2", "gt2"},
    {"UltraTracker", "ult"},
    {"Mod's Grave", "wow"},
    {"General Digital Music", "gdm"},
    {"Un4seen MO3", "mo3"},
    {"OggMod FastTracker 2", "oxm"},
}};

// Each container kind has exactly one row here, so a kind's lookups below find at most one name
// and one extension.
constexpr std::array<ContainerNameRow, 4> kContainerNames = {{
    {ContainerUmx, "Unreal Music", "umx"},
    {ContainerXpk, "XPK packed", "xpk"},
    {ContainerPp20, "PowerPack PP20", "ppm"},
    {ContainerMmcmp, "Music Module Compressor", "mmcmp"},
}};

// The lengths are compared first, so an extension can only match a row of the same length. "XM"
// matches "xm", but "mo" never matches "mo3".
bool SameExtension(std::string_view wanted, std::string_view extension) {
  return wanted.size() == extension.size() && zrk::compare_no_case_ascii(wanted, extension) == 0;
}

// Appends the extension unless it repeats the one added just before it.
void AddExtension(std::vector<std::string>& extensions, const char* extension) {
  // Only the previous entry is checked, with a case-sensitive comparison. "amf", "amf" collapses
  // to one entry, while "sfx", "sfx2" keeps both.
  if (extensions.empty() || extensions.back() != extension)
    extensions.emplace_back(extension);
}

}  // namespace

std::span<const FormatNameRow> ModuleFormatNames() { return kFormatNames; }
std::span<const ContainerNameRow> ContainerNames() { return kContainerNames; }

// A null pointer gives false. A length of zero also gives false, because every row's extension is
// non-empty.
bool IsExtensionSupported(const char* extension, std::size_t length) {
  if (extension == nullptr)
    return false;
  // The view covers exactly `length` bytes, so the text need not end in a NUL and a trailing dot
  // or space makes it fail.
  const std::string_view wanted(extension, length);
  for (const FormatNameRow& row : kFormatNames) {
    if (SameExtension(wanted, row.extension))
      return true;
  }
  for (const ContainerNameRow& row : kContainerNames) {
    if (SameExtension(wanted, row.extension))
      return true;
  }
  return false;
}

// Container extensions follow the format ones in the same vector. The repeat check also applies
// across that boundary, so a container extension equal to the last format extension would be
// dropped.
std::vector<std::string> GetSupportedExtensions() {
  std::vector<std::string> extensions;
  for (const FormatNameRow& row : kFormatNames)
    AddExtension(extensions, row.extension);
  for (const ContainerNameRow& row : kContainerNames)
    AddExtension(extensions, row.extension);
  return extensions;
}

std::string ContainerTypeToString(ContainerKind kind) {
  for (const ContainerNameRow& row : kContainerNames) {
    // ContainerNone is refused inside the loop, so it returns empty even if some row carried that
    // kind.
    if (kind != ContainerNone && row.kind == kind)
      return row.extension;
  }
  return {};
}

zrk::ustring ContainerTypeToLongName(ContainerKind kind) {
  std::vector<std::string_view> names;
  for (const ContainerNameRow& row : kContainerNames) {
    if (kind == ContainerNone || row.kind != kind)
      continue;
    // A linear scan over the names collected so far keeps each long name once; the lists are tiny.
    bool seen = false;
    for (std::string_view name : names)
      seen = seen || name == row.name;
    if (!seen)
      names.emplace_back(row.name);
  }
  // " / " goes only between names. A single match, for example ContainerXpk, gives "XPK packed"
  // with no separator.
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty())
      joined += " / ";
    joined += name;
  }
  return zrk::string_to_ustring(joined);
}

}  // namespace Korvane
