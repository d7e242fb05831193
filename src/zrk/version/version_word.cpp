// Parsing and text of packed version numbers; see version_word.hpp.
#include "zrk/version/version_word.hpp"

#include <vector>

#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/string_utils.hpp"

namespace Korvane {
namespace {

// Two hexadecimal digits for the byte at shift, so 0x01310025 at shift 8 gives "00".
zrk::ustring component_text(std::uint32_t v, int shift) {
  return zrk::to_hex2_text(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

// Pieces fill the bytes from the top down, each cut to its low byte, and pieces past the fourth
// are ignored: "1.31" gives 0x01310000.
VersionWord VersionWord::Parse(const zrk::ustring& text) {
  const std::vector<zrk::ustring> pieces = zrk::split(text, ".");
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < pieces.size() && i < 4; ++i) {
    raw |= (zrk::parse_hex_uint32(pieces[i]) & 0xFFu) << (24 - 8 * static_cast<int>(i));
  }
  return VersionWord(raw);
}

zrk::ustring VersionWord::ToUString(VersionWord v) {
  const std::uint32_t raw = v.GetRaw();
  if (raw == 0) {
    return zrk::ustring("Unknown");
  }
  // The major component is written without padding while the others keep two digits, giving "1"
  // rather than "01".
  const zrk::ustring major = zrk::to_hex_text(static_cast<std::uint8_t>(raw >> 24));
  if ((raw & 0xFFFFu) == 0) {
    return zrk::format_message("{}.{}", major, component_text(raw, 16));
  }
  return zrk::format_message("{}.{}.{}.{}", major, component_text(raw, 16), component_text(raw, 8),
                             component_text(raw, 0));
}

zrk::ustring VersionWord::ToProductString(VersionWord v) { return zrk::ustring("Korvane ") + ToUString(v); }

// A text without '-' leaves the revision 0.
VersionWithRevision VersionWithRevision::Parse(const zrk::ustring& text) {
  const std::vector<zrk::ustring> pieces = zrk::split(text, "-");
  VersionWithRevision result;
  if (!pieces.empty()) {
    result.version = VersionWord::Parse(pieces[0]);
  }
  if (pieces.size() > 1 && !pieces[1].empty()) {
    result.revision = zrk::parse_uint64(pieces[1].substr(1), 0);
  }
  return result;
}

zrk::ustring VersionWithRevision::ToUString(const VersionWithRevision& pair) {
  const zrk::ustring version = VersionWord::ToUString(pair.version);
  // Non-test versions never show a revision; 0x01310025 has a non-zero last byte, so it does show
  // one.
  if (pair.revision != 0 && VersionWord::IsTestBuild(pair.version)) {
    return zrk::format_message("{}-r{}", version, pair.revision);
  }
  return version;
}

}  // namespace Korvane
