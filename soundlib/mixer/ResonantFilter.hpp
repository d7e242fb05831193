// Coefficients of the two-pole resonant channel filter: tracker cutoff values (0..127) to hertz and
// back, and the fixed-point coefficients (2^24 = 1.0) that the filtering mixing routines apply.
// The module object's channel filter set-up calls these with its mix rate, song flags and
// compatibility switches; loaders call the frequency-to-cutoff conversion.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Korvane {

// The module-wide facts that shape the filter.
struct ResonantFilterSetup {
  uint32_t mixRate = 44100;
  bool extendedRange = false;      // song flag: cutoff steps of 1/20 instead of 1/24 octave
  bool imfCurve = false;           // Imago Orpheus modules use their own cutoff curve
  bool itCompatibleCurve = false;  // CompatNoDefaultCutoff: the tracker's own coefficient form
};

struct ResonantFilterCoefficients {
  int32_t a0 = 0;
  int32_t b0 = 0;
  int32_t b1 = 0;
  uint32_t highPassMask = 0;  // all ones for a high-pass, 0 for a low-pass
};

// Cutoff frequency in Hz of a cutoff value at an envelope modifier (256 when no envelope acts),
// limited to 120..20000 Hz and then to half the mix rate.
float FilterFrequencyFromCutoff(const ResonantFilterSetup& setup, int cutoff, int envModifier);

// The cutoff value 0..127 that comes closest to a frequency in Hz; loaders convert stored
// frequencies with it. Anything that is not a positive frequency gives 0.
uint8_t FilterCutoffFromFrequency(double hz, bool extendedRange);

// Coefficients for a cutoff and resonance (each already limited to 0..127) at an envelope modifier.
ResonantFilterCoefficients ComputeResonantFilterCoefficients(const ResonantFilterSetup& setup, int cutoff,
                                                             int resonance, int envModifier, bool highPass);

// With CompatNoDefaultCutoff the filter is switched off when the unlimited resonance sum is 0
// or less and the effective cutoff (cutoff * (modifier + 256)) is at the top of its range.
inline bool ResonantFilterIsBypassed(bool itCompatibleCurve, int resonanceSum, int effectiveCutoff) {
  return itCompatibleCurve && resonanceSum <= 0 && effectiveCutoff >= 127 * 512;
}

// Sets up a channel record's filter: limits its cutoff and resonance with their random offsets
// (folding the offsets into the base values unless keepModifiers, CompatSwingAsOffset),
// switches the filter off under the bypass rule, or writes the coefficients and sets the filter
// flag 0x8000. The filter flag is cleared by the bypass only on the tick a note starts, so a
// running filter keeps its last coefficients. Returns the effective cutoff in 1/256 units, or -1
// when the filter is off. The channel type is the engine's channel record.
template <typename Channel>
int ComputeChannelFilterFor(Channel& chn, const ResonantFilterSetup& setup, bool keepModifiers, bool noteJustStarted,
                            bool resetHistories, int envModifier) {
  constexpr uint32_t kFilterFlag = 0x8000;
  const int resonanceSum = (chn.resonance & 0x7F) + chn.resonanceModifier;
  const int resonance = std::clamp(resonanceSum, 0, 127);
  const int cutoff = std::clamp(chn.cutoff + chn.cutoffModifier, 0, 127);
  if (!keepModifiers) {
    chn.cutoff = static_cast<decltype(chn.cutoff)>(cutoff);
    chn.resonance = static_cast<decltype(chn.resonance)>(resonance);
    chn.cutoffModifier = 0;
    chn.resonanceModifier = 0;
  }
  const int effectiveCutoff = cutoff * (envModifier + 256);
  if (ResonantFilterIsBypassed(setup.itCompatibleCurve, resonanceSum, effectiveCutoff)) {
    if (noteJustStarted)
      chn.flags &= ~kFilterFlag;
    return -1;
  }
  chn.flags |= kFilterFlag;
  const ResonantFilterCoefficients k =
      ComputeResonantFilterCoefficients(setup, cutoff, resonance, envModifier, chn.filterMode == 1);
  chn.filterA0 = k.a0;
  chn.filterB0 = k.b0;
  chn.filterB1 = k.b1;
  chn.filterHighPassMask = k.highPassMask;
  if (resetHistories) {
    chn.filterLeftY1 = chn.filterLeftY2 = 0;
    chn.filterRightY1 = chn.filterRightY2 = 0;
  }
  return effectiveCutoff / 256;
}

}  // namespace Korvane
