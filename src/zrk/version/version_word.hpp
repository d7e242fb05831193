// Packed version numbers: four components, one per byte, most significant first, written as
// hexadecimal digit pairs (0x01310025 reads 1.31.00.25). Loaders, writers and the post-load upgrade
// stamp and compare them as unsigned 32-bit numbers.
#pragma once

#include <cstdint>

#include "zrk/string/ustring.hpp"

namespace Korvane {

class VersionWord {
public:
  constexpr VersionWord() = default;
  constexpr VersionWord(std::uint32_t raw) : m_raw(raw) {}
  constexpr VersionWord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
      : m_raw((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d) {}

  constexpr operator std::uint32_t() const { return m_raw; }
  constexpr std::uint32_t GetRaw() const { return m_raw; }

  // The engine's own version.
  static constexpr VersionWord Current() { return VersionWord(0x01310025u); }

  static constexpr VersionWord WithoutBuildNumber(VersionWord v) { return VersionWord(v.m_raw & 0xFFFFFF00u); }
  static constexpr VersionWord MajorMinor(VersionWord v) { return VersionWord(v.m_raw & 0xFFFF0000u); }

  // Which versions were test builds changed over time: none before 1.17.02.55, all but 1.18.00.00
  // up to 1.18.01.FF, and since then those with a non-zero last component.
  static constexpr bool IsTestBuild(VersionWord v) {
    if (v.m_raw < 0x01170255u) {
      return false;
    }
    if (v.m_raw <= 0x011801FFu) {
      return v.m_raw != 0x01180000u;
    }
    return (v.m_raw & 0xFFu) != 0;
  }

  // Up to four "."-separated hexadecimal components; missing or unreadable ones are 0.
  static VersionWord Parse(const zrk::ustring& text);

  // "Unknown" for 0, "1.31" when the two low components are 0, else "1.31.00.25".
  static zrk::ustring ToUString(VersionWord v);

  // "Korvane " and the version text: the tracker name written into instrument files.
  static zrk::ustring ToProductString(VersionWord v);

private:
  std::uint32_t m_raw = 0;
};

struct VersionWithRevision {
  VersionWord version;
  std::uint64_t revision = 0;

  // "1.31.00.25-r18922"; the revision is 0 when absent.
  static VersionWithRevision Parse(const zrk::ustring& text);

  // The version text, followed by "-r" and the revision for a test build with a known revision.
  static zrk::ustring ToUString(const VersionWithRevision& pair);

  friend constexpr bool operator==(const VersionWithRevision& a, const VersionWithRevision& b) {
    return a.version.GetRaw() == b.version.GetRaw() && a.revision == b.revision;
  }
};

}  // namespace Korvane
