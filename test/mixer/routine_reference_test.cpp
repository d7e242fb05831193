// Every one of the 96 mixing routines against a plain frame-by-frame evaluation of the mixing rules,
// on random sample data, positions, speeds (both directions), volumes, ramps and filter settings.
// The routines are tuned for speed; this pins their output to the last bit, so any change to them
// that alters a single output word or channel field fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "soundlib/mixer/MixRoutines.hpp"

namespace {

using namespace Korvane;

// The run area starts kMargin frames into each data vector, so taps reaching back to frame -3 stay
// inside the vector instead of making at() throw.
constexpr std::int64_t kMargin = 32;  // frames of random data before frame 0 of the run area
// Positions start at frame 150 to 250 and move at most 3 frames per output frame for up to 40
// frames, so the furthest read is near 250 + 120 + 4 = 374, inside 400 frames.
constexpr std::int64_t kSampleFrames = 400;

// The straightforward model of the step state: a list of steps, newest first.
struct ReferencePaula {
  // One level change: change is the new level minus the previous one, and age counts ticks since
  // it happened.
  struct Step {
    std::int32_t change;
    std::uint32_t age;
  };
  // Newest step first, so ages rise along the list and Advance can cut the tail at the first step
  // that is too old.
  std::vector<Step> steps;
  std::int32_t last = 0;
  // Fractional ticks per frame in the low 32 bits; a carry into bit 32 means whole ticks to add.
  std::uint64_t remainder = 0;

  // Records a step only when the level differs from the last one, and drops the oldest step beyond
  // 128. Example: last 100, Push(40) inserts change -60 and sets last to 40.
  void Push(std::int16_t level) {
    if (level == last)
      return;
    steps.insert(steps.begin(), Step{static_cast<std::int16_t>(level - last), 0});
    if (steps.size() > 128)
      steps.pop_back();
    last = level;
  }
  // Ages every step by ticks; the first step that would reach 2048 is dropped with all steps after
  // it, since those are at least as old. Example: age 2045 plus 4 ticks gives 2049, so the list
  // ends there.
  void Advance(std::uint32_t ticks) {
    for (std::size_t i = 0; i < steps.size(); i++) {
      if (steps[i].age + ticks >= 2048) {
        steps.resize(i);
        return;
      }
      steps[i].age += ticks;
    }
  }
  // Starts from the current level times 131072 and takes away each step's change weighted by the
  // table entry at its age, then divides by 32768. With no steps the result is last times 4, e.g.
  // 1000 gives 4000.
  std::int32_t Output(const PaulaBlepTables::Table& table) const {
    std::int64_t a = std::int64_t{last} * 131072;
    for (const Step& s : steps)
      a -= std::int64_t{s.change} * table[s.age];
    return static_cast<std::int32_t>(a / 32768);
  }
};

struct RunSetup {
  std::uint32_t column;
  std::uint32_t row;
  std::uint32_t frames;
  std::vector<std::int16_t> data16;  // used for 16-bit routines
  std::vector<std::int8_t> data8;    // used for 8-bit routines
  ChannelState chn;
  std::uint32_t mixRate;
};

// Frames are interleaved per channel after the margin: stereo frame 2, channel 1 reads index (32 +
// 2) x 2 + 1 = 69. 8-bit values are scaled by 256 to the 16-bit range.
std::int32_t SampleAt(const RunSetup& s, std::int64_t frame, int channel) {
  const int channels = (s.column & MixColumnStereo) ? 2 : 1;
  const std::int64_t index = (kMargin + frame) * channels + channel;
  return (s.column & MixColumn16Bit) ? s.data16.at(index) : s.data8.at(index) * 256;
}

// Raw values as the rules use them: 8-bit values unscaled.
std::int64_t RawAt(const RunSetup& s, std::int64_t frame, int channel) {
  const int channels = (s.column & MixColumnStereo) ? 2 : 1;
  const std::int64_t index = (kMargin + frame) * channels + channel;
  return (s.column & MixColumn16Bit) ? s.data16.at(index) : s.data8.at(index);
}

// Position is 32.32 fixed point: the high word is the frame, the low word the fraction. The row
// picks the rule: nearest, linear, cubic, sinc or FIR.
std::int32_t Interpolate(const RunSetup& s, const Resampler& r, std::int64_t position, std::int64_t increment, int c) {
  const bool eightBit = !(s.column & MixColumn16Bit);
  const std::int64_t i = position >> 32;
  const std::uint32_t f = static_cast<std::uint32_t>(position);
  auto raw = [&](std::int64_t k) { return RawAt(s, i + k, c); };
  switch (s.row) {
  case 0: {
    // Adding half a frame before the shift rounds to nearest: fraction 0x7FFFFFFF stays on frame
    // i, 0x80000000 moves to i + 1.
    const std::int64_t rounded = (position + 0x80000000ll) >> 32;
    return SampleAt(s, rounded, c);
  }
  case 1: {
    // The top 14 bits of the fraction weight the step to the next frame out of 16384; fraction
    // 0x80000000 gives 8192, the midpoint.
    const std::int64_t w = f >> 18;
    const std::int64_t a = SampleAt(s, i, c), b = SampleAt(s, i + 1, c);
    return static_cast<std::int32_t>(a + (b - a) * w / 16384);
  }
  case 2: {
    // The top 8 bits of the fraction pick the table row. The four taps use raw values over frames
    // -1 to 2, and 8-bit sums are scaled by 256 before the division, which decides how the result
    // rounds.
    const auto& taps = CubicSplineTable[f >> 24];
    const std::int64_t sum = taps[0] * raw(-1) + taps[1] * raw(0) + taps[2] * raw(1) + taps[3] * raw(2);
    return static_cast<std::int32_t>((eightBit ? sum * 256 : sum) / 16384);
  }
  case 3: {
    // The table follows the absolute speed: up to 0x130000000 (1.1875 frames per output frame) the
    // normal one, up to 0x180000000 (1.5) the 2x one, above that the 4x one. Backwards runs use
    // the same choice.
    const std::uint64_t speed = increment < 0 ? -increment : increment;
    const SincTable& table = speed <= 0x130000000ull   ? r.SincNormal()
                             : speed <= 0x180000000ull ? r.SincDownsample2x()
                                                       : r.SincDownsample4x();
    // The top 12 bits of the fraction pick the phase; its 8 taps cover frames -3 to +4.
    const std::size_t phase = f >> 20;
    std::int64_t sum = 0;
    for (int t = 0; t < 8; t++)
      sum += table[phase * 8 + t] * raw(t - 3);
    return static_cast<std::int32_t>((eightBit ? sum * 256 : sum) / 32768);
  }
  case 4: {
    // The top 16 bits of the fraction are rounded down to 13 bits. Fraction 0xFFFC0000 gives
    // (0xFFFC + 4) >> 3 = 8192, the last-phase edge that RandomSetup aims at.
    const std::size_t phase = ((f >> 16) + 4) >> 3;
    const std::int16_t* t = r.WindowedFIR().data() + phase * 8;
    std::int64_t low = t[0] * raw(-3) + t[1] * raw(-2) + t[2] * raw(-1) + t[3] * raw(0);
    std::int64_t high = t[4] * raw(1) + t[5] * raw(2) + t[6] * raw(3) + t[7] * raw(4);
    if (eightBit) {
      low *= 256;
      high *= 256;
    }
    // Each half is halved on its own before they are added, so the rounding follows that order and
    // not a single division of the full sum.
    return static_cast<std::int32_t>((low / 2 + high / 2) / 16384);
  }
  }
  return 0;
}

// Both branches give a quarter of the level: stereo adds both channels and divides by 8, mono
// divides by 4.
std::int32_t AmigaLevel(const RunSetup& s, std::int64_t frame) {
  if (s.column & MixColumnStereo)
    return (SampleAt(s, frame, 0) + SampleAt(s, frame, 1)) / 8;
  return SampleAt(s, frame, 0) / 4;
}

// Works at 256 times the sample scale. The previous outputs are clamped before use, while y2 takes
// the unclamped y1. Coefficients have 24 fractional bits and rounding adds 1 << 23. When the
// high-pass mask is all ones, the stored y1 has the input taken away.
std::int32_t Filter(std::int32_t v, std::int32_t& y1, std::int32_t& y2, const ChannelState& chn) {
  const std::int64_t x = std::int64_t{v} * 256;
  const std::int64_t y1c = std::clamp<std::int64_t>(y1, -16777216, 16776704);
  const std::int64_t y2c = std::clamp<std::int64_t>(y2, -16777216, 16776704);
  const std::int64_t y = (y1c * chn.filterB0 + x * chn.filterA0 + y2c * chn.filterB1 + (1 << 23)) >> 24;
  y2 = y1;
  y1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) -
                                 (static_cast<std::uint32_t>(x) & chn.filterHighPassMask));
  return static_cast<std::int32_t>(y / 256);
}

// The expected output buffer and final channel state.
void Reference(const RunSetup& s, const Resampler& r, ReferencePaula& paula, ChannelState& chn,
               std::vector<std::int32_t>& out) {
  // Flags come from the column bits. Position and increment are 32.32 fixed point, and the ramp,
  // filter and position state is left in chn for the next run.
  const bool stereo = s.column & MixColumnStereo, ramp = s.column & MixColumnRamp, filter = s.column & MixColumnFilter;
  std::int64_t position = static_cast<std::int64_t>(chn.position);
  const std::int64_t increment = chn.increment;
  const PaulaBlepTables::Table& table =
      PaulaBlepTables::Select(r.BlepTables(), r.m_Settings.amigaModel, (chn.flags & ChnAmigaFilter) != 0);
  const std::int32_t wholeSteps = chn.paula.WholeStepsPerFrame();
  // The frame's increment is split evenly over the whole Paula steps of one frame, so each step
  // reads its own point between the frame's start and end.
  const std::int64_t subIncrement = wholeSteps != 0 ? increment / wholeSteps : 0;
  // Whether the run's end lies beyond the channel length. In that case the last frame does not
  // move its sub-position, so all of its steps read the same frame.
  const bool endsBeyond = ((position + std::int64_t{s.frames} * increment) >> 32) > std::int64_t{chn.length};
  for (std::uint32_t n = 0; n < s.frames; n++) {
    std::int32_t v[2];
    if (s.row == 5) {
      const std::int64_t sub = (n + 1 == s.frames && endsBeyond) ? 0 : subIncrement;
      const std::int64_t frame = position >> 32;
      std::int64_t subPosition = position & 0xFFFFFFFF;
      for (std::int32_t k = 0; k < wholeSteps; k++) {
        paula.Push(static_cast<std::int16_t>(AmigaLevel(s, frame + (subPosition >> 32))));
        paula.Advance(4);
        subPosition += sub;
      }
      // Fractional ticks build up across frames. On a carry, one more level is pushed and the
      // whole ticks are aged, and only the fraction is kept.
      paula.remainder += chn.paula.FracTicksPerFrame();
      if (paula.remainder >> 32) {
        paula.Push(static_cast<std::int16_t>(AmigaLevel(s, frame + (subPosition >> 32))));
        paula.Advance(static_cast<std::uint32_t>(paula.remainder >> 32));
        paula.remainder &= 0xFFFFFFFF;
      }
      v[0] = v[1] = paula.Output(table);
    } else {
      v[0] = Interpolate(s, r, position, increment, 0);
      v[1] = stereo ? Interpolate(s, r, position, increment, 1) : v[0];
    }
    if (filter) {
      v[0] = Filter(v[0], chn.filterLeftY1, chn.filterLeftY2, chn);
      if (stereo)
        v[1] = Filter(v[1], chn.filterRightY1, chn.filterRightY2, chn);
      else
        v[1] = v[0];
    }
    // The ramp is applied before the frame is mixed. The ramp volumes keep 12 fractional bits, and
    // the mixing volume is their integer part.
    if (ramp) {
      chn.rampLeftVol += chn.leftRamp;
      chn.rampRightVol += chn.rightRamp;
      chn.leftVol = chn.rampLeftVol >> 12;
      chn.rightVol = chn.rampRightVol >> 12;
    }
    // The sum is taken in unsigned arithmetic so an overflow wraps as a defined value, added onto
    // what the buffer already holds.
    out[n * 2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out[n * 2]) +
                                           static_cast<std::uint32_t>(chn.leftVol) * static_cast<std::uint32_t>(v[0]));
    out[n * 2 + 1] =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(out[n * 2 + 1]) +
                                  static_cast<std::uint32_t>(chn.rightVol) * static_cast<std::uint32_t>(v[1]));
    position += increment;
  }
  chn.position = static_cast<std::uint64_t>(position);
}

RunSetup RandomSetup(std::mt19937& rng, std::uint32_t row, std::uint32_t column) {
  auto pick = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
  };
  RunSetup s;
  s.row = row;
  s.column = column;
  // Run lengths run from 1 to 40 frames.
  s.frames = static_cast<std::uint32_t>(pick(1, 40));
  const int channels = (column & MixColumnStereo) ? 2 : 1;
  // kSampleFrames plus a margin on each side, for each channel.
  const std::size_t words = static_cast<std::size_t>((kSampleFrames + 2 * kMargin) * channels);
  // Now and then full-scale extremes, so that the sums reach their limits.
  const bool extremes = pick(0, 3) == 0;
  for (std::size_t i = 0; i < words; i++) {
    // Both sample widths are filled in every case; the routine reads only the one its column
    // selects.
    s.data16.push_back(static_cast<std::int16_t>(extremes ? (pick(0, 1) ? 32767 : -32768) : pick(-32768, 32767)));
    s.data8.push_back(static_cast<std::int8_t>(extremes ? (pick(0, 1) ? 127 : -128) : pick(-128, 127)));
  }
  ChannelState& chn = s.chn;
  // Speeds up to 3 frames per output frame either way, with the sinc table limits now and then.
  static const std::int64_t kEdges[] = {0x130000000ll, 0x180000000ll, 0x100000000ll, 0x80000000ll};
  // One case in five uses an exact table edge or whole-number speed, so the boundary comparisons
  // of the sinc choice are tested.
  chn.increment = pick(0, 4) == 0 ? kEdges[pick(0, 3)] : pick(1, 0x2FFFFFFFFll);
  if (pick(0, 1))
    chn.increment = -chn.increment;
  // The start frame lies between 150 and 250, with a random fraction.
  chn.position = static_cast<std::uint64_t>(pick(150, 250) << 32 | pick(0, 0xFFFFFFFF));
  if (pick(0, 5) == 0)  // the rounding edge of nearest and the last FIR phase
    chn.position =
        (chn.position & ~std::uint64_t{0xFFFFFFFF}) | static_cast<std::uint64_t>(pick(0, 1) ? 0x7FFFFFFF : 0xFFFC0000);
  // The length is put within two frames of where the run ends, so endsBeyond is sometimes true and
  // sometimes false.
  chn.length = static_cast<std::uint32_t>(((static_cast<std::int64_t>(chn.position) + s.frames * chn.increment) >> 32) +
                                          pick(-2, 2));
  chn.leftVol = static_cast<std::int32_t>(pick(0, 0x7FFFF));
  // The right volume can be slightly negative, which the unsigned multiply in the mix must also
  // match.
  chn.rightVol = static_cast<std::int32_t>(pick(-0x100, 0x7FFFF));
  // Ramp values stay inside int32 over both runs, as the engine keeps them.
  chn.rampLeftVol = static_cast<std::int32_t>(pick(0, 0x7F000) << 12);
  chn.rampRightVol = static_cast<std::int32_t>(pick(0, 0x7F000) << 12);
  chn.leftRamp = static_cast<std::int32_t>(pick(-100000, 100000));
  chn.rightRamp = static_cast<std::int32_t>(pick(-100000, 100000));
  chn.filterA0 = static_cast<std::int32_t>(pick(1, 1 << 24));
  chn.filterB0 = static_cast<std::int32_t>(pick(0, 1 << 25));
  chn.filterB1 = static_cast<std::int32_t>(pick(-(1 << 24), 0));
  chn.filterHighPassMask = pick(0, 1) ? 0xFFFFFFFFu : 0;
  chn.filterLeftY1 = static_cast<std::int32_t>(pick(-(1 << 25), 1 << 25));
  chn.filterLeftY2 = static_cast<std::int32_t>(pick(-(1 << 25), 1 << 25));
  chn.filterRightY1 = static_cast<std::int32_t>(pick(-(1 << 25), 1 << 25));
  chn.filterRightY2 = static_cast<std::int32_t>(pick(-(1 << 25), 1 << 25));
  chn.flags = pick(0, 1) ? std::uint32_t{ChnAmigaFilter} : 0u;
  static const std::uint32_t kRates[] = {8000, 22050, 44100, 48000, 96000};
  s.mixRate = kRates[pick(0, 4)];
  return s;
}

class RoutineReferenceTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoutineReferenceTest, MatchesTheRulesBitForBit) {
  // Index = row x 16 + column: the row (0 to 5) picks the interpolation, the column's bits pick
  // 16-bit, stereo, ramp and filter.
  const std::uint32_t index = GetParam(), row = index / 16, column = index % 16;
  // A fixed seed for each routine, so a failing round can be reproduced.
  std::mt19937 rng(index * 7919 + 1);
  static Resampler resampler;
  static const std::int32_t kModels[] = {0, 1, 2, 7};
  for (int round = 0; round < 40; round++) {
    // The rounds cycle through four Amiga models, each model with ten rounds.
    resampler.m_Settings.amigaModel = kModels[round % 4];
    RunSetup s = RandomSetup(rng, row, column);
    // The data pointer skips the margin so that frame 0 of the routine is frame 0 in SampleAt.
    const void* data = (column & MixColumn16Bit)
                           ? static_cast<const void*>(s.data16.data() + kMargin * ((column & MixColumnStereo) ? 2 : 1))
                           : static_cast<const void*>(s.data8.data() + kMargin * ((column & MixColumnStereo) ? 2 : 1));
    s.chn.currentData = data;
    // A fresh Paula state at the case's mix rate, matched by a fresh ReferencePaula, so both step
    // models start empty.
    s.chn.paula = PaulaState(s.mixRate);
    s.chn.paula.Restart();
    ReferencePaula paula;

    ChannelState actual = s.chn, expected = s.chn;
    std::vector<std::int32_t> outActual(s.frames * 2), outExpected;
    // The output is pre-filled with random words, because the routines add into the buffer rather
    // than overwrite it.
    for (std::uint32_t i = 0; i < s.frames * 2; i++)
      outActual[i] = static_cast<std::int32_t>(rng());
    outExpected = outActual;
    // Two runs in a row, so that what a run leaves in the channel is what the next one starts from.
    for (int run = 0; run < 2; run++) {
      MixRoutineTable[index](actual, resampler, outActual.data(), s.frames);
      Reference(s, resampler, paula, expected, outExpected);
      const std::string where = "round " + std::to_string(round) + " run " + std::to_string(run);
      ASSERT_EQ(outActual, outExpected) << where;
      ASSERT_EQ(actual.position, expected.position) << where;
      ASSERT_EQ(actual.leftVol, expected.leftVol) << where;
      ASSERT_EQ(actual.rightVol, expected.rightVol) << where;
      ASSERT_EQ(actual.rampLeftVol, expected.rampLeftVol) << where;
      ASSERT_EQ(actual.rampRightVol, expected.rampRightVol) << where;
      ASSERT_EQ(actual.filterLeftY1, expected.filterLeftY1) << where;
      ASSERT_EQ(actual.filterLeftY2, expected.filterLeftY2) << where;
      ASSERT_EQ(actual.filterRightY1, expected.filterRightY1) << where;
      ASSERT_EQ(actual.filterRightY2, expected.filterRightY2) << where;
      // The second run goes back over the same frames, so its reads stay inside the data.
      actual.increment = -actual.increment;
      expected.increment = -expected.increment;
      s.chn.increment = expected.increment;
      s.chn.length = static_cast<std::uint32_t>(
          ((static_cast<std::int64_t>(expected.position) + s.frames * expected.increment) >> 32) + 1);
      actual.length = expected.length = s.chn.length;
    }
  }
}

// Builds names such as Cubic16StereoRamp from the row and the column bits.
std::string RoutineName(const ::testing::TestParamInfo<std::uint32_t>& info) {
  static const char* rows[] = {"Nearest", "Linear", "Cubic", "Sinc", "Fir", "Amiga"};
  const std::uint32_t column = info.param % 16;
  std::string name = rows[info.param / 16];
  name += (column & MixColumn16Bit) ? "16" : "8";
  name += (column & MixColumnStereo) ? "Stereo" : "Mono";
  if (column & MixColumnRamp)
    name += "Ramp";
  if (column & MixColumnFilter)
    name += "Filter";
  return name;
}

// Covers indices 0 to 95: six rows times sixteen columns.
INSTANTIATE_TEST_SUITE_P(AllRoutines, RoutineReferenceTest, ::testing::Range<std::uint32_t>(0, 96), RoutineName);

}  // namespace
