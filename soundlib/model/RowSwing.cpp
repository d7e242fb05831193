// Normalising, resizing and (de)serialising swing tables.
#include "soundlib/model/RowSwing.hpp"

#include <algorithm>
#include <limits>

#include "zrk/serialization/stream_io.hpp"

namespace Korvane {

void RowSwing::Normalize() {
  if (empty())
    return;
  // The first loop clamps each factor, so the average below is at least MinFactor and the division
  // never sees 0.
  std::uint64_t sum = 0;
  for (auto& factor : *this) {
    factor = std::clamp(factor, MinFactor, MaxFactor);
    sum += factor;
  }
  const std::uint64_t count = size();
  const std::uint64_t average = sum / count;  // at least MinFactor, never 0
  std::uint64_t newSum = 0;
  for (auto& factor : *this) {
    // Rounds to nearest: two factors of 0.5 each (average 0.5) both become 1.0.
    const std::uint64_t scaled = (static_cast<std::uint64_t>(factor) * Unity + average / 2) / average;
    factor = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, std::numeric_limits<std::uint32_t>::max()));
    newSum += factor;
  }
  // The rounding error goes into the first factor so that the average is exactly 1.0 again.
  const std::int64_t error = static_cast<std::int64_t>(count * Unity) - static_cast<std::int64_t>(newSum);
  // Each scaled factor is off by at most half a unit, so the error may be negative and stays
  // within half a unit per factor.
  front() = static_cast<std::uint32_t>(static_cast<std::int64_t>(front()) + error);
}

void RowSwing::Resize(std::size_t count, std::uint32_t fill) {
  resize(count, fill);
  Normalize();
}

void RowSwing::ReadFrom(std::istream& in) {
  std::uint16_t count = 0;
  zrk::IO::read_le(in, count);
  // Factors the stream does not deliver keep Unity; Normalize then clamps stored values outside
  // 0.25..4.0.
  assign(count, Unity);
  for (auto& factor : *this) {
    if (!zrk::IO::read_le(in, factor))
      break;
  }
  Normalize();
}

void RowSwing::WriteTo(std::ostream& out) const {
  // More than 65535 factors are cut to the first 65535, matching the 16-bit count that ReadFrom
  // expects.
  const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(size(), 0xFFFF));
  zrk::IO::write_le(out, count);
  for (std::size_t i = 0; i < count; ++i)
    zrk::IO::write_le(out, (*this)[i]);
}

}  // namespace Korvane
