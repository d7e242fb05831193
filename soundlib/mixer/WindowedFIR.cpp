// Windowed-FIR table construction.
#include "soundlib/mixer/WindowedFIR.hpp"

#include "zrk/base/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvane {

namespace {

// Types 0 to 7 are cosine sums in a, which runs from 0 to 2 pi as d goes from 0 to width - 1; any
// other type gives the flat window 1.0.
double Window(double d, int width, uint8_t windowType) {
  const double a = 2.0 * std::numbers::pi * d / (width - 1);
  switch (windowType) {
  case 0: return 0.5 * (1.0 - std::cos(a));
  case 1: return 0.54 - 0.46 * std::cos(a);
  case 2: return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
  case 3: return 0.44959 - 0.49364 * std::cos(a) + 0.05677 * std::cos(2.0 * a);
  case 4: return 0.42323 - 0.49755 * std::cos(a) + 0.07922 * std::cos(2.0 * a);
  case 5: return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
  case 6: return 0.40217 - 0.49703 * std::cos(a) + 0.09392 * std::cos(2.0 * a) - 0.00183 * std::cos(3.0 * a);
  case 7: return 0.40243 - 0.49804 * std::cos(a) + 0.09831 * std::cos(2.0 * a) - 0.00122 * std::cos(3.0 * a);
  default: return 1.0;
  }
}

}  // namespace

double FirTable::Tap(int tap, double phaseOffset, double cutoff, int width, uint8_t windowType) {
  const double d = tap - phaseOffset;
  // x is the distance from the kernel centre (width - 1) / 2; near 0 the sinc's limit, cutoff, is
  // returned directly instead of dividing 0 by 0.
  const double x = d - (width - 1) / 2.0;
  if (std::fabs(x) < 1e-8)
    return cutoff;
  return Window(d, width, windowType) * std::sin(std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
}

void FirTable::Build(Data& table, double cutoff, uint8_t windowType) {
  for (int i = 0; i < kPhases; i++) {
    // i = 0 gives an offset of -0.5 and i = 4096 gives 0, in steps of 1/8192 frame.
    const double phaseOffset = (i - 4096) / 8192.0;
    double taps[kWidth];
    double sum = 0.0;
    for (int j = 0; j < kWidth; j++) {
      taps[j] = Tap(j, phaseOffset, cutoff, kWidth, windowType);
      sum += taps[j];
    }
    // Scaling each phase to sum to 32768 keeps its gain at 1.0 for any window and cutoff, though
    // rounding can leave the integer taps a little off that sum.
    const double scale = 32768.0 / sum;
    for (int j = 0; j < kWidth; j++) {
      // floor(v + 0.5) rounds halves upward, so -2.5 becomes -2.
      const double value = std::floor(taps[j] * scale + 0.5);
      table[i * kWidth + j] = ClampRoundedToInt16(value);
    }
  }
}

}  // namespace Korvane
