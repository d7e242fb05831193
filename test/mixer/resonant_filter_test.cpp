// Resonant channel filter: cutoff curves, frequency limits and coefficient properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "soundlib/mixer/ResonantFilter.hpp"

namespace Korvane {
namespace {

// Checks the resonant channel filter from cutoff values to coefficients: the cutoff-to-Hz mapping
// and its inverse, the coefficient sets for low-pass and high-pass, the choice of curve, the
// bypass rule, and the per-channel routine that writes those coefficients into a channel record.
// MakeSetup builds the mix rate and curve switches that every call below takes. The coefficient
// tests use 2^24 as unity, and the channel tests preload the record with marker values so that any
// field the routine writes can be seen.
ResonantFilterSetup MakeSetup(uint32_t mixRate, bool extended = false, bool imf = false, bool itCurve = false) {
  ResonantFilterSetup setup;
  setup.mixRate = mixRate;
  setup.extendedRange = extended;
  setup.imfCurve = imf;
  setup.itCompatibleCurve = itCurve;
  return setup;
}

TEST(ResonantFilter, FrequencyFromCutoff) {
  struct Case {
    const char* what;
    ResonantFilterSetup setup;
    int cutoff, modifier;
    // tolerance 0 marks the capped cases, which must come out exactly at the cap.
    float expected, tolerance;
  };
  // Worked number for the envelope case: with modifier 0 the exponent is 65024 / 2 / 12288 + 0.25,
  // about 2.896, giving roughly 110 * 7.44, about 819 Hz instead of the 5124 Hz at modifier 256.
  const Case cases[] = {
      {"top of the normal range", MakeSetup(44100), 127, 256, 5124.0f, 1.0f},
      {"top of the extended range", MakeSetup(44100, true), 127, 256, 10671.0f, 1.0f},
      {"top of the IMF curve", MakeSetup(44100, false, true), 127, 256, 8000.0f, 0.01f},
      {"bottom: 110 * 2^0.25", MakeSetup(44100), 0, 256, 130.8128f, 0.001f},
      {"an envelope at 0 halves the exponent", MakeSetup(44100), 127, 0,
       110.0f * std::pow(2.0f, 65024.0f / 2 / 12288 + 0.25f), 0.01f},
      {"half the mix rate caps", MakeSetup(8000), 127, 256, 4000.0f, 0.0f},
      {"extended range capped as well", MakeSetup(8000, true), 100, 256, 4000.0f, 0.0f},
      {"the cap wins over the 120 Hz floor", MakeSetup(200), 0, 256, 100.0f, 0.0f},
      {"20 kHz ceiling", MakeSetup(96000, true, true), 127, 256, 8000.0f, 0.01f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(FilterFrequencyFromCutoff(c.setup, c.cutoff, c.modifier), c.expected, c.tolerance) << c.what;
  // Every cutoff at an 8000 Hz mix rate lands on 4000 Hz or below.
  for (int cutoff = 0; cutoff <= 127; cutoff++)
    EXPECT_LE(FilterFrequencyFromCutoff(MakeSetup(8000), cutoff, 256), 4000.0f);
}

// The inverse mapping rounds Hz back to a cutoff and clamps it to 0..127, so NaN, zero and
// negative frequencies give 0 and 1e9 Hz gives 127.
TEST(ResonantFilter, CutoffFromFrequency) {
  struct Case {
    double hz;
    bool extended;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 261.6256 Hz is twice the bottom frequency 130.8128 Hz: 24 steps in the normal range but 20 in
  // the extended one, whose steps are wider.
  const Case
      cases
          [] =
              {
                  {130.8, false, 0},    {100.0, false, 0},    {0.0, false, 0},
                  {-5.0, true, 0},      {nan, false, 0},      {1e9, false, 127},
                  {5124.0, false, 127}, {10671.0, true, 127}, {261.6256, false, 24},  // one octave up is 24 steps
                  {261.6256, true, 20},
              };
  for (const Case& c : cases)
    EXPECT_EQ(FilterCutoffFromFrequency(c.hz, c.extended), c.expected) << c.hz << " Hz";
  // Both directions agree across the whole range where no limit applies.
  for (bool extended : {false, true}) {
    // At 48000 Hz the half-rate cap is 24000 Hz, above the extended top of 10671 Hz, so every
    // cutoff must survive the round trip unchanged.
    for (int cutoff = 0; cutoff <= 127; cutoff++) {
      const float hz = FilterFrequencyFromCutoff(MakeSetup(48000, extended), cutoff, 256);
      EXPECT_EQ(FilterCutoffFromFrequency(hz, extended), cutoff) << "extended " << extended;
    }
  }
}

TEST(ResonantFilter, LowPassHasUnityGainAtDc) {
  struct Case {
    ResonantFilterSetup setup;
    int cutoff, resonance;
  };
  const Case cases[] = {
      {MakeSetup(44100), 64, 0},
      {MakeSetup(44100), 127, 127},
      {MakeSetup(48000, true), 30, 90},
      {MakeSetup(44100, false, false, true), 100, 40},
      {MakeSetup(22050, false, true), 10, 127},
  };
  for (const Case& c : cases) {
    // Modifier 256 is the neutral envelope used throughout, and false asks for the low-pass form.
    const auto k = ComputeResonantFilterCoefficients(c.setup, c.cutoff, c.resonance, 256, false);
    // y = b0 y1 + a0 x + b1 y2 settles at y = x when a0 + b0 + b1 = 2^24.
    EXPECT_NEAR(double(k.a0) + k.b0 + k.b1, 16777216.0, 2.0) << c.cutoff << "/" << c.resonance;
    // A zero mask leaves the input unmasked, which is what marks the low-pass form.
    EXPECT_EQ(k.highPassMask, 0u);
    // A positive b0 with a negative b1 is the pole pair the DC-gain sum above relies on.
    EXPECT_GT(k.b0, 0);
    EXPECT_LT(k.b1, 0);
  }
}

// The high-pass form keeps b0 and b1 and swaps a0 for its complement, so the two a0 values add up
// to 2^24.
TEST(ResonantFilter, HighPassSharesThePolesAndMasksTheInput) {
  const auto setup = MakeSetup(44100);
  const auto low = ComputeResonantFilterCoefficients(setup, 80, 50, 256, false);
  const auto high = ComputeResonantFilterCoefficients(setup, 80, 50, 256, true);
  EXPECT_EQ(high.b0, low.b0);
  EXPECT_EQ(high.b1, low.b1);
  EXPECT_EQ(high.highPassMask, 0xFFFFFFFFu);
  EXPECT_NEAR(double(high.a0) + low.a0, 16777216.0, 1.0);
}

TEST(ResonantFilter, CurveChoice) {
  // The tracker's own form applies only in the normal range; the extended range ignores CompatNoDefaultCutoff.
  const auto plain = ComputeResonantFilterCoefficients(MakeSetup(44100), 90, 60, 256, false);
  const auto it = ComputeResonantFilterCoefficients(MakeSetup(44100, false, false, true), 90, 60, 256, false);
  // In the normal range the tracker-compatible curve gives a different b0 for the same cutoff and
  // resonance.
  EXPECT_NE(plain.b0, it.b0);
  const auto extended = ComputeResonantFilterCoefficients(MakeSetup(44100, true), 90, 60, 256, false);
  const auto extendedIt = ComputeResonantFilterCoefficients(MakeSetup(44100, true, false, true), 90, 60, 256, false);
  EXPECT_EQ(extended.a0, extendedIt.a0);
  EXPECT_EQ(extended.b0, extendedIt.b0);
  EXPECT_EQ(extended.b1, extendedIt.b1);
}

TEST(ResonantFilter, TinyLowPassGainIsKeptAtOne) {
  // A 120 Hz cutoff at the highest mix rate would round a0 to 0, which would silence the channel.
  const auto k = ComputeResonantFilterCoefficients(MakeSetup(0xFFFFFFFFu), 0, 0, 256, false);
  // With a0 at 1 the channel still passes a trace of its input rather than going silent.
  EXPECT_EQ(k.a0, 1);
}

// Bypass needs all three: the tracker-compatible curve, a resonance sum of 0 or below, and an
// effective cutoff of exactly 127 * 512. Resonance 1 or one step less of cutoff keeps the filter
// running.
TEST(ResonantFilter, BypassRule) {
  struct Case {
    bool itCurve;
    int resonanceSum, effectiveCutoff;
    bool bypassed;
  };
  const Case cases[] = {
      {true, 0, 127 * 512, true},      {true, -5, 127 * 512, true},  {true, 1, 127 * 512, false},
      {true, 0, 127 * 512 - 1, false}, {false, 0, 127 * 512, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResonantFilterIsBypassed(c.itCurve, c.resonanceSum, c.effectiveCutoff), c.bypassed)
        << c.itCurve << " " << c.resonanceSum << " " << c.effectiveCutoff;
}

// The filter fields of a channel record, as the engine's record names and types them.
struct FilterChannel {
  // The nonzero coefficients and the filter history 1 to 4, which sums to 10, are markers for
  // detecting which fields the channel routine overwrites.
  uint8_t cutoff = 127, resonance = 0;
  int16_t cutoffModifier = 0, resonanceModifier = 0;
  uint8_t filterMode = 0;
  uint32_t flags = 0;
  int32_t filterA0 = 11, filterB0 = 22, filterB1 = 33;
  uint32_t filterHighPassMask = 44;
  int32_t filterLeftY1 = 1, filterLeftY2 = 2, filterRightY1 = 3, filterRightY2 = 4;
};

TEST(ResonantFilter, ChannelSetup) {
  const auto it = MakeSetup(44100, false, false, true);
  const auto plain = MakeSetup(44100);
  struct Case {
    const char* what;
    ResonantFilterSetup setup;
    FilterChannel before;
    bool keepModifiers, noteStart, reset;
    int envModifier;
    int expected;         // returned effective cutoff
    uint32_t flagsAfter;  // filter flag afterwards
    int cutoffAfter, resonanceAfter, cutoffModifierAfter;
  };
  FilterChannel running;
  // 0x8000 is the bit the cases expect cleared when the filter is switched off and set when it is
  // kept; 0x1 rides along and must survive.
  running.flags = 0x8000 | 0x1;
  FilterChannel modified;
  modified.cutoff = 120;
  modified.cutoffModifier = 20;
  modified.resonance = 0x80 | 10;  // only the low 7 bits count
  modified.resonanceModifier = -3;
  FilterChannel negativeResonance;
  negativeResonance.resonance = 5;
  negativeResonance.resonanceModifier = -10;
  FilterChannel resonant;
  resonant.resonance = 1;
  // In the folded case the cutoff 120 + 20 is limited to 127 and the resonance 10 - 3 gives 7,
  // with the modifier cleared. The returned cutoff is 254 at modifier 256 and 127 at modifier 0.
  const Case cases[] = {
      {"CompatNoDefaultCutoff switches a flat top cutoff off at a note start", it, running, false, true, false, 256, -1,
       0x1, 127, 0, 0},
      {"...and leaves a running filter alone otherwise", it, running, false, false, false, 256, -1, 0x8001, 127, 0, 0},
      {"a resonance sum below 0 counts as flat", it, negativeResonance, false, true, false, 256, -1, 0x0, 127, 0, 0},
      {"resonance 1 keeps the filter", it, resonant, false, true, false, 256, 254, 0x8000, 127, 1, 0},
      {"without CompatNoDefaultCutoff the filter stays on", plain, running, false, true, false, 256, 254, 0x8001, 127,
       0, 0},
      {"offsets are limited and folded in", plain, modified, false, false, false, 256, 254, 0x8000, 127, 7, 0},
      {"CompatSwingAsOffset keeps the offsets apart", plain, modified, true, false, false, 256, 254, 0x8000, 120, 0x8A,
       20},
      {"the envelope modifier scales the result", plain, modified, false, false, true, 0, 127, 0x8000, 127, 7, 0},
  };
  for (const Case& c : cases) {
    FilterChannel chn = c.before;
    EXPECT_EQ(ComputeChannelFilterFor(chn, c.setup, c.keepModifiers, c.noteStart, c.reset, c.envModifier), c.expected)
        << c.what;
    EXPECT_EQ(chn.flags, c.flagsAfter) << c.what;
    EXPECT_EQ(chn.cutoff, c.cutoffAfter) << c.what;
    EXPECT_EQ(chn.resonance, c.resonanceAfter) << c.what;
    EXPECT_EQ(chn.cutoffModifier, c.cutoffModifierAfter) << c.what;
    // A negative return means the filter was switched off, and the coefficients and history must
    // be left as they were.
    if (c.expected < 0) {
      EXPECT_EQ(chn.filterA0, 11) << c.what << ": coefficients stay as they were";
      EXPECT_EQ(chn.filterLeftY1, 1) << c.what;
      continue;
    }
    // Rebuilds the resonance the way the routine folds it: the low 7 bits plus the modifier,
    // clamped to 0..127.
    const int resonance = std::clamp((c.before.resonance & 0x7F) + c.before.resonanceModifier, 0, 127);
    // Each case that keeps the filter ends at cutoff 127, including 120 + 20 after limiting, so
    // 127 is the expected input.
    const auto k = ComputeResonantFilterCoefficients(c.setup, 127, resonance, c.envModifier, false);
    EXPECT_EQ(chn.filterA0, k.a0) << c.what;
    EXPECT_EQ(chn.filterB0, k.b0) << c.what;
    EXPECT_EQ(chn.filterB1, k.b1) << c.what;
    EXPECT_EQ(chn.filterHighPassMask, 0u) << c.what;
    // The history sums to 10 only if it was left untouched; a reset must zero all four values.
    EXPECT_EQ(chn.filterLeftY1 + chn.filterLeftY2 + chn.filterRightY1 + chn.filterRightY2, c.reset ? 0 : 10) << c.what;
  }
}

TEST(ResonantFilter, ChannelHighPass) {
  FilterChannel chn;
  chn.filterMode = 1;
  chn.cutoff = 60;
  // Filter mode 1 selects the high-pass form, so the record must receive the high-pass a0 and the
  // all-ones mask.
  ComputeChannelFilterFor(chn, MakeSetup(48000), false, true, true, 256);
  const auto k = ComputeResonantFilterCoefficients(MakeSetup(48000), 60, 0, 256, true);
  EXPECT_EQ(chn.filterA0, k.a0);
  EXPECT_EQ(chn.filterHighPassMask, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace Korvane
