// Interpolation tables: cubic spline weights, the three sinc tables, the windowed-FIR table and the
// resampler's rebuild cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>

#include "soundlib/mixer/Resampler.hpp"
#include "soundlib/mixer/Tables.hpp"
#include "soundlib/mixer/WindowedFIR.hpp"

namespace Korvane {
namespace {

TEST(CubicSplineTable, KnownRows) {
  struct Case {
    int phase;
    CubicSplineRow row;
  };
  const Case cases[] = {
      {0, {0, 16384, 0, 0}},
      {1, {-31, 16383, 32, 0}},
      {2, {-63, 16381, 65, 0}},  // truncation leaves this row one short of 16384
      {128, {-1024, 9216, 9216, -1024}},
      {255, {0, 32, 16383, -31}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CubicSplineTable[c.phase], c.row) << "phase " << c.phase;
}

TEST(CubicSplineTable, EveryRowSumsToUnityWithinTruncation) {
  // Truncation moves the two positive weights down and the negative ones up, so a row may miss
  // 16384 by a little either way (phase 202 sums to 16385).
  for (int p = 0; p < kCubicSplinePhases; p++) {
    const auto& row = CubicSplineTable[p];
    const int sum = std::accumulate(row.begin(), row.end(), 0);
    EXPECT_NEAR(sum, 16384, 2) << "phase " << p;
  }
  const auto& row202 = CubicSplineTable[202];
  EXPECT_EQ(row202, (CubicSplineRow{-287, 2955, 14792, -1075}));
}

TEST(BesselI0, MatchesSeriesValues) {
  EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
  EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-6);
  EXPECT_NEAR(BesselI0(8.0) / 427.56411572180474, 1.0, 1e-6);
  EXPECT_EQ(BesselI0(-3.0), BesselI0(3.0));
}

TEST(SincTables, CentreTapsAreTheCutoffScaled) {
  const Resampler resampler;
  // Phase 0, tap 3 is the sample itself: round(cutoff * 32768).
  EXPECT_EQ(resampler.SincNormal()[3], 31785);
  EXPECT_EQ(resampler.SincDownsample2x()[3], 16384);
  EXPECT_EQ(resampler.SincDownsample4x()[3], 13926);
  // The neighbours of the centre are small but not zero: the table is not normalised per phase.
  for (int tap : {0, 1, 2, 4, 5, 6}) {
    const int value = resampler.SincNormal()[tap];
    EXPECT_NE(value, 0) << "tap " << tap;
    EXPECT_LT(std::abs(value), 1000) << "tap " << tap;
  }
  EXPECT_EQ(resampler.SincNormal()[1], resampler.SincNormal()[5]);
}

TEST(SincTables, HalfwayPhaseIsSymmetric) {
  const Resampler resampler;
  const SincTable* tables[] = {&resampler.SincNormal(), &resampler.SincDownsample2x(), &resampler.SincDownsample4x()};
  for (const SincTable* table : tables) {
    // Phase 2048 sits halfway between s[0] and s[1]: tap t and tap 7 - t are at the same distance.
    const int base = 2048 * kSincTaps;
    for (int t = 0; t < 4; t++)
      EXPECT_EQ((*table)[base + t], (*table)[base + 7 - t]) << "tap " << t;
  }
}

// The sinc routines sum a phase in 32 bits; that is exact only while the magnitudes of its eight
// taps add up to less than 65536 (eight 16-bit values at full scale then stay below 2^31).
TEST(SincTables, EveryPhaseFitsA32BitSum) {
  const Resampler resampler;
  const SincTable* tables[] = {&resampler.SincNormal(), &resampler.SincDownsample2x(), &resampler.SincDownsample4x()};
  for (const SincTable* table : tables) {
    int largest = 0;
    for (int phase = 0; phase < 4096; phase++) {
      int magnitude = 0;
      for (int t = 0; t < kSincTaps; t++)
        magnitude += std::abs((*table)[phase * kSincTaps + t]);
      largest = std::max(largest, magnitude);
    }
    EXPECT_LT(largest, 65536);
  }
}

TEST(WindowedFIR, CutoffOneGivesAPureCentreTapWithEveryWindow) {
  FirTable::Data table;
  for (int window = 0; window <= 9; window++) {
    FirTable::Build(table, 1.0, static_cast<uint8_t>(window));
    // Phase 0 (offset -1/2 frame) puts tap 3 on the sample: 32768 limited to 32767, the rest 0.
    for (int tap = 0; tap < FirTable::kWidth; tap++)
      EXPECT_EQ(table[tap], tap == 3 ? 32767 : 0) << "window " << window << " tap " << tap;
  }
}

TEST(WindowedFIR, PhasesAreNormalisedAndTheMiddleIsSymmetric) {
  FirTable::Data table;
  FirTable::Build(table, 0.97, 7);
  for (int phase = 0; phase < FirTable::kPhases; phase += 64) {
    int sum = 0;
    for (int tap = 0; tap < FirTable::kWidth; tap++)
      sum += table[phase * FirTable::kWidth + tap];
    EXPECT_NEAR(sum, 32768, 4) << "phase " << phase;
  }
  const int middle = 4096 * FirTable::kWidth;
  for (int tap = 0; tap < 4; tap++)
    EXPECT_EQ(table[middle + tap], table[middle + 7 - tap]);
  EXPECT_EQ(table[middle + 3], 19018);
}

TEST(WindowedFIR, WindowTypesFromEightOnAreUnwindowed) {
  FirTable::Data rectangular, beyond, windowed;
  FirTable::Build(rectangular, 0.8, 8);
  FirTable::Build(beyond, 0.8, 255);
  FirTable::Build(windowed, 0.8, 7);
  EXPECT_EQ(rectangular, beyond);
  EXPECT_NE(rectangular, windowed);
  // Unwindowed: the raw tap is just the sinc.
  const double x = 1.25;
  EXPECT_DOUBLE_EQ(FirTable::Tap(5, 0.25, 0.8, 8, 8), std::sin(std::numbers::pi * 0.8 * x) / (std::numbers::pi * x));
}

TEST(WindowedFIR, DegenerateCutoffGivesZerosNotGarbage) {
  FirTable::Data table;
  table.fill(123);
  FirTable::Build(table, 0.0, 7);
  for (int16_t value : table)
    ASSERT_EQ(value, 0);
}

TEST(Resampler, NewObjectsCopyTheDefaultTables) {
  ResamplerSettings settings;
  settings.firCutoff = 0.5;
  const Resampler custom(settings);
  const Resampler plain;
  // Until the module rebuilds, the FIR table is the default's and remembers so.
  EXPECT_EQ(custom.WindowedFIR(), plain.WindowedFIR());
  EXPECT_EQ(custom.TablesBuiltFor(), ResamplerSettings{});
  EXPECT_EQ(custom.m_Settings, settings);
}

TEST(Resampler, RebuildFollowsEveryChangedSetting) {
  Resampler resampler;
  const FirTable::Data original = resampler.WindowedFIR();
  resampler.RebuildTables(false);
  EXPECT_EQ(resampler.WindowedFIR(), original);

  resampler.m_Settings.firCutoff = 0.6;
  resampler.m_Settings.firWindowType = 0;
  resampler.RebuildTables(false);
  FirTable::Data expected;
  FirTable::Build(expected, 0.6, 0);
  EXPECT_EQ(resampler.WindowedFIR(), expected);
  EXPECT_EQ(resampler.TablesBuiltFor(), resampler.m_Settings);

  // The cache compares all four settings, so a change of the Amiga model alone rebuilds as well.
  resampler.m_Settings.amigaModel = 2;
  EXPECT_NE(resampler.TablesBuiltFor(), resampler.m_Settings);
  resampler.RebuildTables(false);
  EXPECT_EQ(resampler.TablesBuiltFor().amigaModel, 2);

  // A forced rebuild reproduces the fixed tables.
  const Resampler reference;
  resampler.RebuildTables(true);
  EXPECT_EQ(resampler.SincNormal(), reference.SincNormal());
  EXPECT_EQ(resampler.BlepTables().amiga500, reference.BlepTables().amiga500);
  EXPECT_EQ(resampler.WindowedFIR(), expected);
}

TEST(Resampler, CopiesAreIndependent) {
  Resampler a;
  Resampler b(a);
  b.m_Settings.firCutoff = 0.5;
  b.RebuildTables(false);
  EXPECT_NE(a.WindowedFIR(), b.WindowedFIR());
  a = b;
  EXPECT_EQ(a.WindowedFIR(), b.WindowedFIR());
  EXPECT_EQ(a.TablesBuiltFor(), b.TablesBuiltFor());
}

TEST(Resampler, ModulesShareOneCopyOfEachTable) {
  const Resampler first, second;
  EXPECT_EQ(&first.SincNormal(), &second.SincNormal());
  EXPECT_EQ(&first.BlepTables(), &second.BlepTables());
  EXPECT_EQ(&first.WindowedFIR(), &second.WindowedFIR());

  // Equal custom settings share their windowed-FIR table too; other settings get their own.
  ResamplerSettings settings;
  settings.firCutoff = 0.6;
  Resampler custom(settings), same(settings);
  custom.RebuildTables(false);
  same.RebuildTables(false);
  EXPECT_EQ(&custom.WindowedFIR(), &same.WindowedFIR());
  EXPECT_NE(&custom.WindowedFIR(), &first.WindowedFIR());
  FirTable::Data expected;
  FirTable::Build(expected, 0.6, settings.firWindowType);
  EXPECT_EQ(custom.WindowedFIR(), expected);

  // Back to the default settings, the module reads the default table again.
  custom.m_Settings = ResamplerSettings{};
  custom.RebuildTables(false);
  EXPECT_EQ(&custom.WindowedFIR(), &first.WindowedFIR());
}

TEST(Resampler, EachTableIsBuiltOnlyWhenFirstRead) {
  const Resampler::TableBuilds before = Resampler::TableBuildCounts();
  Resampler resampler;
  resampler.RebuildTables(true);
  resampler.m_Settings.amigaModel = 1;
  resampler.RebuildTables(false);
  // Settings alone build nothing (the counts only stay put here when no earlier test in this
  // process has built the tables already, which ctest guarantees by running each test alone).
  const Resampler::TableBuilds settled = Resampler::TableBuildCounts();
  EXPECT_LE(settled.sinc, 1);
  EXPECT_LE(settled.blep, 1);
  EXPECT_EQ(settled.sinc, before.sinc);
  EXPECT_EQ(settled.blep, before.blep);
  EXPECT_EQ(settled.windowedFIR, before.windowedFIR);

  EXPECT_EQ(resampler.SincNormal()[3], 31785);
  EXPECT_EQ(resampler.BlepTables().amiga500[0], 131072);
  const Resampler::TableBuilds after = Resampler::TableBuildCounts();
  EXPECT_EQ(after.sinc, 1);
  EXPECT_EQ(after.blep, 1);
}

}  // namespace
}  // namespace Korvane
