// Every mixing routine end to end: a looping sine sample mixed for two seconds sounds at the pitch the
// speed gives, and the loop points pass without a click.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

#include "soundlib/mixer/ComplexFFT.hpp"
#include "soundlib/mixer/MixRoutines.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

// Mixes one channel that loops a four-cycle sine for two seconds, once for each interpolation
// kind, sample width, channel count and filter setting, with the channel state set by hand rather
// than by playing a pattern. The left output may never step by more than twice the sine's steepest
// slope, and both sides must match. An FFT of the last 2^16 frames must peak at the pitch the
// increment gives. Name turns each combination into the test's suffix.
constexpr std::uint32_t kMixRate = 48000;
constexpr std::uint32_t kPeriod = 64;                   // frames per sine cycle
constexpr std::uint32_t kLength = 4 * kPeriod;          // the loop holds four whole cycles
constexpr double kSpeed = 1.3;                          // sample frames per output frame
constexpr double kPitch = kMixRate * kSpeed / kPeriod;  // 975 Hz

using Params = std::tuple<std::uint8_t, bool, bool, bool>;  // kind, 16-bit, stereo, filter

class LoopedSineTest : public ::testing::TestWithParam<Params> {};

// Writes kLength frames, with every channel of a frame given the same value, so a stereo sample's
// two sides are identical.
template <typename T>
void FillSine(SampleRecord& sample, double amplitude, int channels) {
  T* data = static_cast<T*>(sample.m_data);
  for (std::uint32_t i = 0; i < kLength; i++) {
    for (int c = 0; c < channels; c++)
      data[i * channels + c] = static_cast<T>(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / kPeriod)));
  }
}

TEST_P(LoopedSineTest, SoundsAtItsPitchWithoutClicks) {
  const auto [kind, sixteenBit, stereo, filter] = GetParam();
  auto module = korvane_test::make_module(ModTypeIt, 1);
  module->m_MixerSettings.m_mixRate = kMixRate;
  SampleRecord& sample = module->m_Samples[1];
  sample.ResetForType(ModTypeIt);
  sample.m_length = kLength;
  sample.m_flags = static_cast<std::uint16_t>((sixteenBit ? SampleFlag16Bit : 0) | (stereo ? SampleFlagStereo : 0));
  ASSERT_NE(sample.CreateData(), 0u);
  if (sixteenBit)
    FillSine<std::int16_t>(sample, 16000.0, stereo ? 2 : 1);
  else
    FillSine<std::int8_t>(sample, 100.0, stereo ? 2 : 1);
  module->m_nSamples = 1;
  // The loop spans the whole sample, frames 0 to 256, which is four whole cycles, so wrapping from
  // the end back to frame 0 continues the sine without a jump.
  sample.AssignLoop(0, kLength, true, false, *module);

  ChannelState& chn = module->m_PlayState.channels[0];
  chn.sample = &sample;
  chn.currentData = sample.m_data;
  // The increment is 32.32 fixed point: 1.3 x 2^32 truncates to 5583457484.
  chn.increment = static_cast<std::int64_t>(kSpeed * 4294967296.0);
  chn.flags = sample.m_flags & (ChnSixteenBit | ChnStereo | ChnLoop);
  chn.length = chn.loopEnd = kLength;
  // Equal volumes on both sides are what let the check below require left and right to match frame
  // for frame.
  chn.leftVol = chn.rightVol = 1;
  chn.interpolation = kind;
  chn.paula = PaulaState(kMixRate);
  if (filter) {
    ResonantFilterSetup setup;
    setup.mixRate = kMixRate;
    const auto k = ComputeResonantFilterCoefficients(setup, 127, 0, 256, false);
    chn.filterA0 = k.a0;
    chn.filterB0 = k.b0;
    chn.filterB1 = k.b1;
    chn.flags |= ChnFilter;
  }
  // The mix list holds only channel 0, so the buffer holds this voice alone.
  module->m_PlayState.mixList[0] = 0;
  module->m_nMixChannels = 1;

  std::vector<double> left, right;
  // Mixes whole blocks until at least 96000 frames exist, so the output may run up to one block
  // past two seconds.
  for (std::uint32_t done = 0; done < 2 * kMixRate; done += MixBufferFrames) {
    module->MixChannels(MixBufferFrames);
    for (std::uint32_t i = 0; i < MixBufferFrames; i++) {
      left.push_back(module->m_MixBuffer[i * 2]);
      right.push_back(module->m_MixBuffer[i * 2 + 1]);
    }
  }
  // A null data pointer here would mean the mixer ended the voice instead of looping it.
  ASSERT_NE(chn.currentData, nullptr) << "the looping voice stopped";

  // No step between neighbouring frames may exceed twice the steepest slope of the sine (a read
  // of the wrong frames at a loop point jumps by up to the full amplitude).
  const double amplitude = sixteenBit ? 16000.0 : 100.0 * 256;
  // The slope of A sin(2 pi f t) per output frame peaks at A x 2 pi x f / rate, for example 16000
  // x 2 pi x 975 / 48000, about 2042 for the 16-bit case.
  const double steepest = amplitude * 2 * std::numbers::pi * kPitch / kMixRate;
  double largestStep = 0;
  for (std::size_t i = 1024; i < left.size(); i++) {  // after the filter and the Amiga steps settle
    largestStep = std::max(largestStep, std::abs(left[i] - left[i - 1]));
    ASSERT_EQ(left[i], right[i]) << "sides differ at frame " << i;
  }
  EXPECT_LT(largestStep, 2 * steepest);

  ComplexFFT fft(16);
  std::vector<std::complex<double>> bins(fft.Size());
  for (std::size_t i = 0; i < fft.Size(); i++) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / fft.Size());
    // Takes the last 65536 frames, after any start-up transient, under a Hann window.
    bins[i] = left[left.size() - fft.Size() + i] * hann;
  }
  fft.Forward(bins);
  std::size_t peak = 1;
  for (std::size_t i = 1; i < fft.Size() / 2; i++) {
    ASSERT_FALSE(std::isnan(std::abs(bins[i])));
    if (std::abs(bins[i]) > std::abs(bins[peak]))
      peak = i;
  }
  // 975 x 65536 / 48000 = 1331.2, so the peak must land on bin 1331 or 1332.
  const double expectedBin = kPitch * fft.Size() / kMixRate;
  EXPECT_NEAR(static_cast<double>(peak), expectedBin, 1.0);
}

std::string Name(const ::testing::TestParamInfo<Params>& info) {
  static const char* kinds[] = {"Nearest", "Linear", "Cubic", "Sinc", "Fir"};
  const auto [kind, sixteenBit, stereo, filter] = info.param;
  // InterpolationAmiga is named apart from the array, which covers only the five kinds that
  // precede it, for example "Amiga8MonoFiltered".
  std::string name = kind == InterpolationAmiga ? "Amiga" : kinds[kind];
  name += sixteenBit ? "16" : "8";
  name += stereo ? "Stereo" : "Mono";
  if (filter)
    name += "Filtered";
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, LoopedSineTest,
                         ::testing::Combine(::testing::Values(InterpolationNearest, InterpolationLinear,
                                                              InterpolationCubicSpline, InterpolationPolyphaseSinc,
                                                              InterpolationWindowedFir, InterpolationAmiga),
                                            ::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         Name);

}  // namespace
