// Fixed interpolation tables of the mixer: the cubic-spline weights, the Bessel function that the
// Kaiser windows are made of, and the builder of the polyphase sinc tables. The resampler builds its
// sinc tables through these; the mixing routines read the cubic table directly.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane {

// Modified Bessel function of the first kind, order 0, summed until a term adds less than 1e-7.
double BesselI0(double x);

// Phases and taps of a polyphase sinc table; entry (phase, tap) is at phase * 8 + tap.
inline constexpr int kSincPhases = 4096;
inline constexpr int kSincTaps = 8;
inline constexpr int kSincTableSize = kSincPhases * kSincTaps;
using SincTable = std::array<int16_t, kSincTableSize>;

// Fills an 8-tap Kaiser-windowed sinc table (window over +-4 frames) for the given cutoff, as a
// fraction of the Nyquist frequency. Tap t of a phase weighs the sample frame t - 3 places away.
void MakeKaiserSincTable(SincTable& table, double beta, double cutoff);

// Catmull-Rom weights for the taps s[-1], s[0], s[1], s[2] at 256 fractional positions, each scaled
// by 16384 and truncated toward zero.
using CubicSplineRow = std::array<int16_t, 4>;
inline constexpr int kCubicSplinePhases = 256;

namespace detail {
// Every intermediate value here is a dyadic fraction with a short numerator, so the double
// arithmetic is exact and the truncation lands where it would with exact rationals.
constexpr std::array<CubicSplineRow, kCubicSplinePhases> MakeCubicSplineTable() {
  std::array<CubicSplineRow, kCubicSplinePhases> table{};
  for (int p = 0; p < kCubicSplinePhases; p++) {
    const double x = p / 256.0;
    const double x2 = x * x;
    const double x3 = x2 * x;
    const double w[4] = {
        -x3 / 2 + x2 - x / 2,
        3 * x3 / 2 - 5 * x2 / 2 + 1,
        -3 * x3 / 2 + 2 * x2 + x / 2,
        x3 / 2 - x2 / 2,
    };
    for (int t = 0; t < 4; t++)
      table[p][t] = static_cast<int16_t>(w[t] * 16384.0);  // conversion truncates toward zero
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<CubicSplineRow, kCubicSplinePhases> CubicSplineTable = detail::MakeCubicSplineTable();

}  // namespace Korvane
