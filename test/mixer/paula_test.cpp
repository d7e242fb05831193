// Amiga output emulation: step bookkeeping, table selection and shape, and the settled output.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/mixer/Paula.hpp"
#include "soundlib/mixer/Resampler.hpp"

namespace Korvane {
namespace {

const PaulaBlepTables& Tables() {
  static const Resampler resampler;
  return resampler.BlepTables();
}

TEST(PaulaState, ClockAt44100) {
  PaulaState state(48000);
  // 3546895 / 44100 = 80.428...: 20 steps of 4 ticks and 0.428... ticks per frame.
  EXPECT_EQ(state.SetupForRate(44100), 80u);
  EXPECT_EQ(state.WholeStepsPerFrame(), 20);
  EXPECT_EQ(state.FracTicksPerFrame(), static_cast<uint64_t>((3546895.0 / 44100 - 80.0) * 4294967296.0));
  EXPECT_NEAR(state.FracTicksPerFrame() / 4294967296.0, 0.42846, 1e-5);
  // A rate of 0 never fetches anything instead of dividing by zero.
  EXPECT_EQ(state.SetupForRate(0), 0u);
  EXPECT_EQ(state.WholeStepsPerFrame(), 0);
}

TEST(PaulaState, StepBookkeeping) {
  PaulaState state(44100);
  state.Restart();
  EXPECT_EQ(state.NewestIndex(), 64);

  state.PushLevel(100);
  state.PushLevel(100);  // unchanged level: no step
  EXPECT_EQ(state.ActiveSteps(), 1);
  EXPECT_EQ(state.NewestIndex(), 63);
  EXPECT_EQ(state.StepAt(63).levelChange, 100);
  EXPECT_EQ(state.LastLevel(), 100);

  for (int i = 1; i <= 128; i++)
    state.PushLevel(static_cast<int16_t>(100 + i));
  EXPECT_EQ(state.ActiveSteps(), 128);  // 129 changes, the oldest overwritten
  EXPECT_EQ(state.StepAt(state.NewestIndex()).levelChange, 1);

  // Steps age together; one that reaches 2048 ticks goes with all older ones.
  state.Restart();
  state.PushLevel(10);
  state.AdvanceClock(2000);
  state.PushLevel(20);
  state.AdvanceClock(47);
  EXPECT_EQ(state.ActiveSteps(), 2);
  state.AdvanceClock(1);
  EXPECT_EQ(state.ActiveSteps(), 1);
  EXPECT_EQ(state.StepAt(state.NewestIndex()).age, 48);
  // A huge tick count cannot wrap a step's age back into the table.
  state.AdvanceClock(65536);
  EXPECT_EQ(state.ActiveSteps(), 0);
}

TEST(PaulaBlepTables, SelectionByModelAndLed) {
  const PaulaBlepTables& t = Tables();
  struct Case {
    int32_t model;
    bool led;
    const PaulaBlepTables::Table* expected;
  };
  const Case cases[] = {
      {0, false, &t.unfiltered}, {0, true, &t.unfiltered},   {1, false, &t.amiga500},  {1, true, &t.amiga500Led},
      {2, false, &t.amiga1200},  {2, true, &t.amiga1200Led}, {3, true, &t.unfiltered}, {-1, false, &t.unfiltered},
  };
  for (const Case& c : cases)
    EXPECT_EQ(&PaulaBlepTables::Select(t, c.model, c.led), c.expected) << "model " << c.model << " led " << c.led;
}

TEST(PaulaBlepTables, StepsStartWholeAndDieOut) {
  const PaulaBlepTables& t = Tables();
  const PaulaBlepTables::Table* tables[] = {&t.amiga500, &t.amiga500Led, &t.amiga1200, &t.amiga1200Led, &t.unfiltered};
  for (const auto* table : tables) {
    EXPECT_EQ((*table)[0], 131072);
    EXPECT_EQ((*table)[PaulaBlepTables::kLength - 1], 0);
    // Most of the step has arrived a few hundred ticks in (the output filters are slow, the LED
    // filter slowest); by the end of the table only rounding is left.
    EXPECT_LT(std::abs((*table)[1024]), 4000);
    EXPECT_LT(std::abs((*table)[2000]), 100);
  }
  // The filters lag the bare kernel, and the LED filter lags further.
  EXPECT_GT(t.amiga500[100], t.unfiltered[100]);
  EXPECT_GT(t.amiga500Led[100], t.amiga500[100]);
  EXPECT_GT(t.amiga1200Led[100], t.amiga1200[100]);
  EXPECT_NE(t.amiga500, t.amiga1200);
}

// Plays a constant level through a model's table at 44100 Hz until every step is older than the table.
int32_t SettledOutput(int32_t model, bool led, int16_t level) {
  PaulaState state(44100);
  state.Restart();
  const auto& table = PaulaBlepTables::Select(Tables(), model, led);
  const int64_t increment = int64_t(1) << 32;
  int32_t output = 0;
  int64_t position = 0;
  for (int frame = 0; frame < 40; frame++) {  // 40 frames are over 3200 ticks
    output = state.RenderFrame(table, position, state.SubIncrement(increment), [level](int64_t) { return level; });
    position += increment;
  }
  EXPECT_EQ(state.ActiveSteps(), 0);
  return output;
}

TEST(PaulaState, ConstantInputSettlesToFourTimesTheLevel) {
  struct Case {
    int32_t model;
    bool led;
    int16_t level;  // the pushed level: sample value in the 16-bit range / 4
    int32_t expected;
  };
  const Case cases[] = {
      {1, false, 100 * 256 / 4, 100 * 256},   // 8-bit sample 100: exactly its 16-bit value
      {1, true, -128 * 256 / 4, -128 * 256},  // 8-bit -128 through the LED filter
      {2, false, 127 * 256 / 4, 127 * 256},
      {2, true, 1 * 256 / 4, 256},
      {0, false, 1001 / 4, 1000},  // 16-bit 1001 rounds toward zero to a multiple of 4
      {3, false, -1001 / 4, -1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettledOutput(c.model, c.led, c.level), c.expected) << "model " << c.model << " led " << c.led;
}

TEST(PaulaState, RunEndingBeyondTheSampleHoldsItsLastFrame) {
  const PaulaState state(44100);
  const int64_t one = int64_t(1) << 32;
  struct Case {
    int64_t position, increment;
    uint32_t frames, length;
    bool lastHolds;
  };
  const Case cases[] = {
      {0, one, 10, 10, false},         // ends exactly on the length
      {0, one, 10, 9, true},           // ends one frame beyond
      {one / 2, one, 10, 10, false},   // 10.5 has the integer part 10
      {8 * one, -one, 10, 10, false},  // backwards below 0 is not beyond
  };
  for (const Case& c : cases) {
    const auto run = state.SetupRun(c.position, c.increment, c.frames, c.length);
    EXPECT_EQ(run.each, c.increment / 20);
    EXPECT_EQ(run.last, c.lastHolds ? 0 : run.each) << c.position << " " << c.frames << " " << c.length;
  }
}

TEST(PaulaState, FrameFetchesTheFramesItCrosses) {
  PaulaState state(44100);
  state.Restart();
  const int64_t increment = int64_t(2) << 32;  // two sample frames per output frame
  std::vector<int64_t> fetched;
  state.RenderFrame(Tables().unfiltered, int64_t(5) << 32, state.SubIncrement(increment), [&](int64_t frame) {
    fetched.push_back(frame);
    return int16_t(0);
  });
  ASSERT_EQ(fetched.size(), 20u);  // the fractional tick of the first frame does not complete a tick yet
  EXPECT_EQ(fetched.front(), 5);
  EXPECT_EQ(fetched.back(), 6);
  // A run's last frame may fetch without moving at all.
  fetched.clear();
  state.RenderFrame(Tables().unfiltered, int64_t(9) << 32, 0, [&](int64_t frame) {
    fetched.push_back(frame);
    return int16_t(0);
  });
  for (int64_t frame : fetched)
    EXPECT_EQ(frame, 9);
}

}  // namespace
}  // namespace Korvane
