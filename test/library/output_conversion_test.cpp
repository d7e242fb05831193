// Conversion of the rendered mix into the caller's buffers: rounding and clipping of 16-bit output,
// the output gain, float output, chunks landing one after another, and the dither kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "libkorvane/audio_targets.hpp"

using namespace korvane;

namespace {

std::ranlux48 test_engine() { return std::ranlux48(12345); }

Dithers make_dithers(std::uint32_t mode) {
  auto engine = test_engine();
  return Dithers(engine, mode, 4);
}

std::int16_t convert_one(std::int32_t x, std::uint32_t mode, float gain = 1.0f) {
  Dithers dithers = make_dithers(mode);
  std::int16_t out = 0;
  AudioTargetBufferWithGain<audio_span_interleaved<std::int16_t>> target({&out, 1, 1}, dithers, gain);
  target.ProcessFixed({&x, 1, 1});
  return out;
}

}  // namespace

TEST(OutputConversion, Int16WithoutDitherRoundsHalfUpAndClipsAtBothEnds) {
  struct Case {
    std::int32_t mix;
    std::int16_t expected;
  };
  const Case cases[] = {
      {0x800, 1},                                        // exactly half a step rounds up
      {0x7FF, 0},                                        // just below half rounds down
      {-0x800, 0},                                       // half a step below zero rounds up to 0
      {-0x801, -1},         {0x7FFF000 - 0x800, 32767},  // rounds to full scale
      {0x7FFFFFF, 32767},                                // clips
      {INT32_MAX, 32767},                                // the rounding offset must not wrap around
      {-0x8000000, -32768}, {INT32_MIN, -32768},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_one(c.mix, Dithers::NoDitherMode), c.expected) << std::hex << c.mix;
}

TEST(OutputConversion, GainScalesInt16InFixedPointAndFloatAfterConversion) {
  const float gain = std::pow(10.0f, -600 * 0.0005f);
  ASSERT_EQ(GainToFixed16(gain), 32846);
  // 0.5 full scale times 32846 / 65536, truncated, then rounded to 16 bits.
  EXPECT_EQ(convert_one(0x4000000, Dithers::NoDitherMode, gain), (0x4000000LL * 32846 / 65536 + 0x800) >> 12);
  // A large gain saturates the mix instead of wrapping it.
  EXPECT_EQ(convert_one(0x4000000, Dithers::NoDitherMode, 1000.0f), 32767);
  EXPECT_EQ(convert_one(-0x4000000, Dithers::NoDitherMode, 1000.0f), -32768);

  Dithers dithers = make_dithers(1);
  float out[2] = {};
  std::int32_t mix[2] = {1 << 27, 1 << 28};
  AudioTargetBufferWithGain<audio_span_interleaved<float>> unity({out, 2, 1}, dithers, 1.0f);
  unity.ProcessFixed({mix, 2, 1});
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);  // float output is not clipped, and never dithered

  std::int32_t half[1] = {1 << 26};
  AudioTargetBufferWithGain<audio_span_interleaved<float>> scaled({out, 1, 1}, dithers, gain);
  scaled.ProcessFixed({half, 1, 1});
  EXPECT_EQ(out[0], 0.5f * gain);
}

TEST(OutputConversion, ChunksLandOneAfterAnotherInPlanarBuffers) {
  Dithers dithers = make_dithers(Dithers::NoDitherMode);
  std::vector<std::int16_t> left(3, 99), right(3, 99);
  std::int16_t* buffers[] = {left.data(), right.data()};
  AudioTargetBufferWithGain<audio_span_planar<std::int16_t>> target({buffers, 2, 3}, dithers, 1.0f);
  std::int32_t first[4] = {1 << 12, 2 << 12, 3 << 12, 4 << 12};
  std::int32_t second[2] = {5 << 12, -(6 << 12)};
  target.ProcessFixed({first, 2, 2});
  target.ProcessFixed({second, 2, 1});
  EXPECT_EQ(target.GetRenderedCount(), 3u);
  EXPECT_EQ(left, (std::vector<std::int16_t>{1, 3, 5}));
  EXPECT_EQ(right, (std::vector<std::int16_t>{2, 4, -6}));
}

TEST(Dither, SimpleKindFeedsBackTheErrorSoAverageLevelSurvives) {
  // A constant level of a quarter step vanishes without dither but survives on average with it.
  for (std::uint32_t mode : {1u, 3u}) {
    Dithers dithers = make_dithers(mode);
    Dither_SimpleImpl& kind = mode == 1 ? std::get<1>(dithers.Variant()) : std::get<3>(dithers.Variant());
    long sum = 0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
      sum += kind.ConvertFixed(0x400, 0);
      EXPECT_LE(std::abs(kind.Errors()[0]), 4095);
    }
    EXPECT_NEAR(static_cast<double>(sum) / n, 0.25, 0.05) << "mode " << mode;
  }
  EXPECT_EQ(convert_one(0x400, 0), 0);
}

TEST(Dither, SwitchingKinds) {
  Dithers dithers = make_dithers(1);
  auto& simple = std::get<1>(dithers.Variant());
  simple.ConvertFixed(0x123456, 0);
  const std::uint32_t state = simple.NoiseState();
  ASSERT_NE(simple.Errors()[0], 0);
  // Selecting the current simple kind again only clears the error feedback.
  dithers.SetMode(1);
  EXPECT_EQ(std::get<1>(dithers.Variant()).NoiseState(), state);
  EXPECT_EQ(std::get<1>(dithers.Variant()).Errors()[0], 0);
  // Another slot of the simple kind is seeded anew.
  dithers.SetMode(3);
  EXPECT_EQ(dithers.GetMode(), 3u);
  EXPECT_NE(std::get<3>(dithers.Variant()).NoiseState(), state);

  // The trellic noise restarts from zero state whenever it is selected from another kind, and
  // selecting it again while in force changes nothing.
  auto noise = [&](int n) {
    std::vector<std::uint32_t> words;
    for (int i = 0; i < n; ++i)
      words.push_back(std::get<2>(dithers.Variant()).NextNoise());
    return words;
  };
  dithers.SetMode(2);
  const auto first = noise(4);
  dithers.SetMode(2);
  const auto continued = noise(4);
  EXPECT_NE(first, continued);
  dithers.SetMode(0);
  dithers.SetMode(2);
  EXPECT_EQ(noise(4), first);

  // Values outside the four kinds select the default simple kind.
  dithers.SetModeAndChannels(9, 4);
  EXPECT_EQ(dithers.GetMode(), 1u);
}

TEST(Dither, TrellicNoiseStaysBelowHalfAStep) {
  Dithers dithers = make_dithers(2);
  // Three and a half steps: the noise decides between 3 and 4, never further.
  int counts[2] = {};
  for (int i = 0; i < 1000; ++i) {
    const std::int16_t out = std::get<2>(dithers.Variant()).ConvertFixed(0x3800, 0);
    ASSERT_TRUE(out == 3 || out == 4) << out;
    ++counts[out - 3];
  }
  EXPECT_GT(counts[0], 300);
  EXPECT_GT(counts[1], 300);
}

TEST(OutputConversion, FloatMixIntoInt16ClampsAndRoundsHalfAway) {
  Dithers dithers = make_dithers(Dithers::NoDitherMode);
  std::int16_t out[5] = {};
  float mix[5] = {0.5f, 2.0f, -2.0f, 1.0f / 65536, -1.0f / 65536};
  AudioTargetBufferWithGain<audio_span_interleaved<std::int16_t>> target({out, 5, 1}, dithers, 1.0f);
  target.ProcessFloat({mix, 5, 1});
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 5), (std::vector<std::int16_t>{16384, 32767, -32768, 1, -1}));
}
