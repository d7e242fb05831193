// Resonant channel filter coefficients, computed in single precision like the trackers whose
// filters this reproduces, so that the rounded 2^24 coefficients come out the same.
#include "soundlib/mixer/ResonantFilter.hpp"

#include <algorithm>
#include <cmath>

#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kFixedOne = 16777216.0f;  // 2^24

}  // namespace

float FilterFrequencyFromCutoff(const ResonantFilterSetup& setup, int cutoff, int envModifier) {
  const int c = cutoff * (envModifier + 256);
  float frequency;
  if (setup.imfCurve) {
    frequency = 125.0f * std::pow(2.0f, static_cast<float>(c) * 0.00009227362f);
  } else {
    const float divisor = setup.extendedRange ? 10240.0f : 12288.0f;
    frequency = 110.0f * std::pow(2.0f, static_cast<float>(c) / divisor + 0.25f);
  }
  frequency = std::clamp(frequency, 120.0f, 20000.0f);
  // The last limit wins, even below 120 Hz at very low mix rates.
  return std::min(frequency, static_cast<float>(setup.mixRate) * 0.5f);
}

uint8_t FilterCutoffFromFrequency(double hz, bool extendedRange) {
  const double lnBase = 4.8737671609324025;  // ln(110 * 2^0.25)
  const double k = (extendedRange ? 20.0 : 24.0) / std::log(2.0);
  const double v = (std::log(hz) - lnBase) * k;
  if (!(v > 0.0))  // also a frequency of 0, a negative one or not a number
    return 0;
  return static_cast<uint8_t>(std::round(std::min(v, 127.0)));
}

ResonantFilterCoefficients ComputeResonantFilterCoefficients(const ResonantFilterSetup& setup, int cutoff,
                                                             int resonance, int envModifier, bool highPass) {
  const float dampingBase = std::pow(10.0f, -0.009375f * static_cast<float>(resonance));
  const float omega = kTwoPi * FilterFrequencyFromCutoff(setup, cutoff, envModifier);
  const float mixRate = static_cast<float>(setup.mixRate);

  float damping, e;
  if (!setup.itCompatibleCurve || setup.extendedRange) {
    const float w = omega / mixRate;
    damping = (2.0f * dampingBase - std::min((1.0f - 2.0f * dampingBase) * w, 2.0f)) / w;
    e = 1.0f / (w * w);
  } else {
    const float s = mixRate / omega;
    damping = (s + 1.0f) * dampingBase - 1.0f;
    e = s * s;
  }

  const float n = 1.0f + damping + e;
  ResonantFilterCoefficients result;
  result.b0 = RoundToInt32Saturated((damping + 2.0f * e) / n * kFixedOne);
  result.b1 = RoundToInt32Saturated(-e / n * kFixedOne);
  if (highPass) {
    result.a0 = RoundToInt32Saturated((1.0f - 1.0f / n) * kFixedOne);
    result.highPassMask = 0xFFFFFFFFu;
  } else {
    result.a0 = std::max(RoundToInt32Saturated(kFixedOne / n), 1);
    result.highPassMask = 0;
  }
  return result;
}

}  // namespace Korvane
