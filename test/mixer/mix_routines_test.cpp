// The mixing routines on their own: what each interpolation reads and computes, the filter's
// clamped histories and the volume ramp, on small hand-made sample buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/mixer/MixRoutines.hpp"

namespace {

using namespace Korvane;

// A sample buffer with room for the interpolation taps on both sides of the frames.
template <typename T>
struct SampleBuffer {
  explicit SampleBuffer(std::vector<T> frames, int channels = 1) : storage(16 * channels, 0) {
    storage.insert(storage.end(), frames.begin(), frames.end());
    storage.resize(storage.size() + 16 * channels, 0);
  }
  const T* Data(int channels = 1) const { return storage.data() + 16 * channels; }
  std::vector<T> storage;
};

const Resampler& Tables() {
  static const Resampler resampler;
  return resampler;
}

ChannelState Voice(const void* data, std::uint64_t position, std::int64_t increment) {
  ChannelState chn;
  chn.currentData = data;
  chn.position = position;
  chn.increment = increment;
  chn.leftVol = 1;
  chn.rightVol = 1;
  chn.length = 64;
  return chn;
}

// Mixes `frames` frames with unity volume and returns the left output words.
std::vector<std::int32_t> Mix(ChannelState& chn, std::uint32_t column, std::uint8_t kind, std::uint32_t frames) {
  std::vector<std::int32_t> out(frames * 2, 0);
  MixRoutineTable[MixRoutineRow(kind) * 16 + column](chn, Tables(), out.data(), frames);
  std::vector<std::int32_t> left;
  for (std::uint32_t i = 0; i < frames; i++)
    left.push_back(out[i * 2]);
  return left;
}

TEST(MixRoutines, RowsOfInterpolationKinds) {
  EXPECT_EQ(MixRoutineRow(InterpolationNearest), 0u);
  EXPECT_EQ(MixRoutineRow(InterpolationWindowedFir), 4u);
  EXPECT_EQ(MixRoutineRow(InterpolationAmiga), 5u);
  EXPECT_EQ(MixRoutineRow(7), 0u);
}

TEST(MixRoutines, NearestRoundsToTheCloserFrameAndKeepsThePosition) {
  const SampleBuffer<std::int16_t> sample({100, 200, 300});
  struct Case {
    std::uint32_t fraction;
    std::int32_t expected;
  };
  for (const Case& c : {Case{0x7FFFFFFF, 100}, Case{0x80000000, 200}}) {
    ChannelState chn = Voice(sample.Data(), c.fraction, 0);
    EXPECT_EQ(Mix(chn, MixColumn16Bit, InterpolationNearest, 1)[0], c.expected) << std::hex << c.fraction;
    EXPECT_EQ(chn.position, c.fraction);
  }
}

TEST(MixRoutines, EightBitValuesCountTimes256) {
  const SampleBuffer<std::int8_t> sample({-128, 127});
  struct Case {
    std::uint8_t kind;
    std::uint32_t fraction;
    std::int32_t expected;
  };
  const Case cases[] = {
      {InterpolationNearest, 0, -32768},
      // w = 8192: -32768 + 65280 * 8192 / 16384.
      {InterpolationLinear, 8192u << 18, -128},
      {InterpolationLinear, 0, -32768},
      // Cubic phase 0 weighs s[0] alone.
      {InterpolationCubicSpline, 0, -32768},
  };
  for (const Case& c : cases) {
    ChannelState chn = Voice(sample.Data(), c.fraction, 0);
    EXPECT_EQ(Mix(chn, 0, c.kind, 1)[0], c.expected) << int(c.kind);
  }
}

TEST(MixRoutines, StereoSamplesFeedTheirOwnSides) {
  // Interleaved left, right: each side constant, far apart, so a mix-up of the sides shows at once.
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 12; i++)
    frames.insert(frames.end(), {2000, -7});
  const SampleBuffer<std::int16_t> sample(frames, 2);
  for (std::uint8_t kind : {InterpolationNearest, InterpolationLinear, InterpolationCubicSpline,
                            InterpolationPolyphaseSinc, InterpolationWindowedFir}) {
    ChannelState chn = Voice(sample.Data(2), (std::uint64_t{6} << 32) | 0x40000000, 0);
    std::array<std::int32_t, 2> out{};
    MixRoutineTable[MixRoutineRow(kind) * 16 + (MixColumn16Bit | MixColumnStereo)](chn, Tables(), out.data(), 1);
    // The sinc taps are not normalised per phase, so allow their small gain error.
    EXPECT_NEAR(out[0], 2000, 40) << int(kind);
    EXPECT_NEAR(out[1], -7, 1) << int(kind);
  }
}

// The sinc table is chosen once per run by the speed, either direction.
TEST(MixRoutines, SincTableFollowsTheSpeed) {
  const Resampler& r = Tables();
  struct Case {
    std::int64_t increment;
    const SincTable* expected;
  };
  const Case cases[] = {
      {0x130000000, &r.SincNormal()},       {-0x130000000, &r.SincNormal()},       {0x130000001, &r.SincDownsample2x()},
      {0x180000000, &r.SincDownsample2x()}, {-0x180000000, &r.SincDownsample2x()}, {0x180000001, &r.SincDownsample4x()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(&mix_detail::SelectSincTable(r, c.increment), c.expected) << std::hex << c.increment;

  // And the routine uses it: at fraction 0 the value is the table's phase-0 taps over s[-3..4].
  const SampleBuffer<std::int16_t> sample({0, 0, 0, 10000, 0, 0, 0, 0});
  ChannelState chn = Voice(sample.Data(), std::uint64_t{3} << 32, 0x180000001);
  const std::int32_t value = Mix(chn, MixColumn16Bit, InterpolationPolyphaseSinc, 1)[0];
  EXPECT_EQ(value, r.SincDownsample4x()[3] * 10000 / 32768);
}

TEST(MixRoutines, FirPhaseRoundsUpToTheLastRow) {
  const Resampler& r = Tables();
  const SampleBuffer<std::int16_t> sample({0, 0, 0, 0, 20000, 0, 0, 0});
  // Upper 16 bits 65532: phase ((65532 + 4) >> 3) = 8192, whose taps lean on s[1].
  ChannelState chn = Voice(sample.Data(), (std::uint64_t{3} << 32) | 0xFFFC0000u, 0);
  const std::int16_t* last = r.WindowedFIR().data() + 8192 * 8;
  const std::int32_t expected = ((last[4] * 20000) / 2) / 16384;
  EXPECT_EQ(Mix(chn, MixColumn16Bit, InterpolationWindowedFir, 1)[0], expected);
}

TEST(MixRoutines, RampRaisesTheVolumeStepByStep) {
  const SampleBuffer<std::int16_t> sample(std::vector<std::int16_t>(8, 100));
  ChannelState chn = Voice(sample.Data(), 0, std::int64_t{1} << 32);
  chn.rampLeftVol = 10 << 12;
  chn.rampRightVol = 10 << 12;
  chn.leftRamp = 4096;
  chn.rightRamp = -4096;
  const auto left = Mix(chn, MixColumn16Bit | MixColumnRamp, InterpolationNearest, 3);
  EXPECT_EQ(left, (std::vector<std::int32_t>{1100, 1200, 1300}));
  EXPECT_EQ(chn.leftVol, 13);
  EXPECT_EQ(chn.rightVol, 7);
  EXPECT_EQ(chn.rampLeftVol, 13 << 12);
  EXPECT_EQ(chn.position, std::uint64_t{3} << 32);
}

TEST(MixRoutines, MixingWrapsAroundInsteadOfSaturating) {
  const SampleBuffer<std::int16_t> sample({32767});
  ChannelState chn = Voice(sample.Data(), 0, 0);
  chn.leftVol = chn.rightVol = 0x10000;
  std::array<std::int32_t, 2> out{0x7FFF0000, 0};
  MixRoutineTable[MixColumn16Bit](chn, Tables(), out.data(), 1);
  EXPECT_EQ(out[0], static_cast<std::int32_t>(0x7FFF0000u + 0x7FFF0000u));
}

TEST(MixRoutines, FilterUsesClampedHistoriesButKeepsThemForOneFrame) {
  const SampleBuffer<std::int16_t> sample({0, 0});
  ChannelState chn = Voice(sample.Data(), 0, std::int64_t{1} << 32);
  chn.filterA0 = 1 << 24;
  chn.filterB0 = 1 << 24;  // y = y1 (clamped) + x
  chn.filterB1 = 0;
  chn.filterLeftY1 = 1 << 26;  // beyond 2^24
  chn.filterLeftY2 = 5;
  const auto left = Mix(chn, MixColumn16Bit | MixColumnFilter, InterpolationNearest, 1);
  // y = 2^24 - 512 (the clamp), v = y / 256.
  EXPECT_EQ(left[0], ((1 << 24) - 512) / 256);
  EXPECT_EQ(chn.filterLeftY2, 1 << 26);  // the unclamped old history 1
  EXPECT_EQ(chn.filterLeftY1, (1 << 24) - 512);
}

TEST(MixRoutines, HighPassSubtractsTheInputFromTheHistory) {
  const SampleBuffer<std::int16_t> sample({1000, 1000});
  ChannelState chn = Voice(sample.Data(), 0, 0);
  chn.filterA0 = 1 << 23;  // y = x / 2
  chn.filterHighPassMask = 0xFFFFFFFF;
  const auto left = Mix(chn, MixColumn16Bit | MixColumnFilter, InterpolationNearest, 1);
  EXPECT_EQ(left[0], 500);
  EXPECT_EQ(chn.filterLeftY1, 500 * 256 - 1000 * 256);
}

TEST(MixRoutines, AmigaHoldsAConstantLevel) {
  // A constant 8-bit sample settles at value x 256 once the steps have aged out.
  const SampleBuffer<std::int8_t> sample(std::vector<std::int8_t>(64, 50));
  ChannelState chn = Voice(sample.Data(), 0, std::int64_t{1} << 28);
  chn.paula = PaulaState(44100);
  chn.paula.Restart();
  const auto left = Mix(chn, 0, InterpolationAmiga, 200);
  EXPECT_EQ(left.back(), 50 * 256);
  EXPECT_EQ(chn.position, std::uint64_t{200} << 28);
}

}  // namespace
