// Per-row tick-length factors of a beat ("swing"), 2^24 = 1.0, kept normalised so that they average
// exactly 1.0. The song and each pattern may carry one; the tick driver applies it under the modern
// tick-length rule.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace Korvane {

class RowSwing : public std::vector<std::uint32_t> {
public:
  static constexpr std::uint32_t Unity = 1u << 24;
  static constexpr std::uint32_t MinFactor = 1u << 22;  // 0.25
  static constexpr std::uint32_t MaxFactor = 1u << 26;  // 4.0

  using std::vector<std::uint32_t>::vector;

  // Clamps every factor to 0.25..4.0 and scales them so that they average exactly 1.0.
  void Normalize();
  // Resizes to `count` factors, new ones `fill`, then normalises.
  void Resize(std::size_t count, std::uint32_t fill = Unity);
  // A 16-bit count, then that many 32-bit factors, little-endian; missing bytes leave unity.
  void ReadFrom(std::istream& in);
  void WriteTo(std::ostream& out) const;
};

}  // namespace Korvane
