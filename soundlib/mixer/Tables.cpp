// Bessel function and polyphase sinc table builder used by the resampler and the Amiga step tables.
#include "soundlib/mixer/Tables.hpp"

#include "zrk/base/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvane {

double BesselI0(double x) {
  const double x2 = x * x;
  double sum = 1.0, term = 1.0;
  int k = 0;
  do {
    k += 2;
    // With k = 2m, dividing by k * k = 4m^2 turns term m-1 of the series (x/2)^(2m) / (m!)^2 into
    // term m; for x = 0 the first added term is 0, so the loop ends with sum 1.
    term = term * x2 / (static_cast<double>(k) * k);
    sum += term;
  } while (term > 1e-7 * sum);
  return sum;
}

void MakeKaiserSincTable(SincTable& table, double beta, double cutoff) {
  const double fc = std::min(cutoff, 0.999);
  const double i0Beta = BesselI0(beta);
  for (int e = 0; e < kSincTableSize; e++) {
    const int phase = e >> 3;
    const int tap = e & 7;
    // x lies in (-4, 4]: tap 3 at phase 0 gives 0 and tap 7 at phase 0 gives -4, so the window's
    // square root never sees a negative.
    const double x = phase / 4096.0 - (tap - 3);
    double h = 1.0;
    if (x != 0.0) {
      const double px = std::numbers::pi * fc * x;
      h = std::sin(px) / px * BesselI0(beta * std::sqrt(1.0 - x * x / 16.0)) / i0Beta;
    }
    const double value = std::round(h * fc * 32768.0);
    table[e] = ClampRoundedToInt16(value);
  }
}

}  // namespace Korvane
