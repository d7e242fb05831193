// The library's own effects, first all registry rows alike (identity, stored state, silence over a
// long tail), then each effect's parameter mapping and signal path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "soundlib/effect_plugins/DMOEcho.hpp"
#include "soundlib/effect_plugins/DMOGargle.hpp"
#include "support/effect_harness.hpp"

using namespace Korvane;
using korvane_test::EffectHarness;
using korvane_test::StereoSignal;

namespace {

struct RowExpectation {
  std::uint32_t uniqueId;
  std::uint32_t parameterCount;
  const char* chunkMagic;  // nullptr: the state is a parameter list
};

// Per registry row, in table order.
const RowExpectation kRows[] = {
    {0xEFE6629C, 7, nullptr},      // Chorus
    {0xEF011F79, 6, nullptr},      // Compressor
    {0xEF114C90, 5, nullptr},      // Distortion
    {0xEF3E932C, 5, nullptr},      // Echo
    {0xEFCA3D92, 7, nullptr},      // Flanger
    {0xDAFD8210, 2, nullptr},      // Gargle
    {0xEF985E71, 13, nullptr},     // I3DL2Reverb
    {0x120CED89, 3, nullptr},      // ParamEq
    {0x87FC0268, 4, nullptr},      // WavesReverb
    {0xEFCA3D92, 7, nullptr},      // Flanger (Legacy)
    {0x6F686345, 4, "Echo"},       // DigiBooster Pro Echo
    {0x204F464C, 9, "LFO "},       // LFO
    {0x6F686345, 3, "Echo"},       // SymMOD Echo
};
static_assert(std::size(kRows) == BuiltInPluginTable.size());

// The rows whose kind this library can make.
std::vector<std::size_t> BuiltRows() {
  std::vector<std::size_t> rows;
  for(std::size_t row = 0; row < BuiltInPluginTable.size(); ++row) {
    if(BuiltInPluginTable[row].factory != nullptr)
      rows.push_back(row);
  }
  return rows;
}

bool IsQuietAndClean(float v) {
  return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL && std::abs(v) < 1e-20f;
}

} // namespace

TEST(EffectPlugins, EveryRowMakesItsClass) {
  for(const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness effect(row);
    ASSERT_NE(effect.plugin(), nullptr);
    EXPECT_EQ(effect.plugin()->GetLibrary()->m_name, BuiltInPluginTable[row].name);
    EXPECT_EQ(effect.plugin()->GetUniqueId(), kRows[row].uniqueId);
    EXPECT_EQ(effect.plugin()->ParameterCount(), kRows[row].parameterCount);
    EXPECT_EQ(effect.plugin()->StoresStateAsChunk(), kRows[row].chunkMagic != nullptr);
    EXPECT_EQ(effect.plugin()->GetParameter(kRows[row].parameterCount), 0.0f);
    EXPECT_EQ(effect.plugin()->InputChannelCount(), 2);
    EXPECT_EQ(effect.plugin()->OutputChannelCount(), 2);
    EXPECT_TRUE(effect.plugin()->RunsWithoutInput());
    EXPECT_EQ(effect.plugin()->RenderSilencePeak(1000), 0.0f);
  }
}

TEST(EffectPlugins, ParametersSurviveStoreAndLoad) {
  for(const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness original(row);
    IMixPlugin& plugin = *original.plugin();
    const std::uint32_t count = plugin.ParameterCount();
    std::vector<float> stored(count);
    for(std::uint32_t i = 0; i < count; ++i) {
      plugin.SetParameter(i, std::fmod(0.13f + 0.37f * static_cast<float>(i), 1.0f));
      stored[i] = plugin.GetParameter(i);
    }
    plugin.StoreParameters();
    EXPECT_EQ(original.slot().m_defaultProgram, -1);
    const std::vector<std::byte>& data = original.slot().m_pluginData;
    ASSERT_GE(data.size(), 4u);
    if(const char* magic = kRows[row].chunkMagic)
      EXPECT_EQ(std::memcmp(data.data(), magic, 4), 0);
    else
      EXPECT_EQ(data.size(), 4 + 4u * count);

    EffectHarness copy(row);
    copy.slot().m_pluginData = data;
    copy.plugin()->LoadParameters(-1);
    for(std::uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(copy.plugin()->GetParameter(i), stored[i]) << "parameter " << i;
  }
}

TEST(EffectPlugins, SilenceStaysSilentAndCleanForAMinute) {
  for(const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness effect(row);
    effect.Start();
    const StereoSignal silence(44100);
    for(int second = 0; second < 60; ++second) {
      const StereoSignal out = effect.Run(silence);
      for(std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(IsQuietAndClean(out.left[i]) && IsQuietAndClean(out.right[i]))
            << "second " << second << " frame " << i << ": " << out.left[i] << ", " << out.right[i];
      }
    }
  }
}

// --- echo --------------------------------------------------------------------------------------------

constexpr std::size_t kEchoRow = 3;

TEST(DmoEcho, ParameterMapping) {
  EffectHarness harness(kEchoRow);
  auto& echo = harness.as<DMO::Echo>();
  harness.Start();
  EXPECT_EQ(echo.DelayFrames(0), 22050u);  // the default 500 ms
  EXPECT_EQ(echo.DelayFrames(1), 22050u);
  echo.SetParameter(DMO::Echo::LeftDelay, 0.0f);
  EXPECT_EQ(echo.DelayFrames(0), 44u);  // 1 ms
  echo.SetParameter(DMO::Echo::Feedback, 1.0f);
  EXPECT_EQ(echo.FeedGain(), 0.0f);
  echo.SetParameter(DMO::Echo::PanDelay, 0.5f);
  EXPECT_EQ(echo.GetParameter(DMO::Echo::PanDelay), 1.0f);
  echo.SetParameter(DMO::Echo::PanDelay, 0.49f);
  EXPECT_EQ(echo.GetParameter(DMO::Echo::PanDelay), 0.0f);
  echo.SetParameter(DMO::Echo::WetDryMix, std::nanf(""));
  EXPECT_EQ(echo.GetParameter(DMO::Echo::WetDryMix), 0.0f);
}

TEST(DmoEcho, ImpulseRepeatsAfterTheDelayAtTheFeedbackLevel) {
  EffectHarness harness(kEchoRow);
  harness.Start();
  const StereoSignal out = harness.Run(korvane_test::Impulse(3 * 22050));
  const float first = 0.5f * std::sqrt(0.75f);  // mix 0.5 of the line, fed by sqrt(1 - 0.5^2)
  const std::pair<std::size_t, float> expected[] = {{0, 0.5f}, {22050, first}, {44100, first * 0.5f}};
  std::size_t next = 0;
  for(std::size_t i = 0; i < out.size(); ++i) {
    const float want = next < std::size(expected) && expected[next].first == i ? expected[next++].second : 0.0f;
    ASSERT_NEAR(out.left[i], want, 1e-6f) << "frame " << i;
    ASSERT_NEAR(out.right[i], want, 1e-6f) << "frame " << i;
  }
}

TEST(DmoEcho, PanDelaySwapsTheChannelsReadFromTheLine) {
  EffectHarness harness(kEchoRow);
  harness.plugin()->SetParameter(DMO::Echo::PanDelay, 1.0f);
  harness.plugin()->SetParameter(DMO::Echo::LeftDelay, 0.0f);  // 44 frames
  harness.Start();
  StereoSignal in(100);
  in.left[0] = 1.0f;
  const StereoSignal out = harness.Run(in);
  EXPECT_EQ(out.left[44], 0.0f);
  EXPECT_NEAR(out.right[44], 0.5f * std::sqrt(0.75f), 1e-6f);  // the left line, read at the left delay
}

TEST(DmoEcho, NothingBeforeResume) {
  EffectHarness harness(kEchoRow);
  const StereoSignal out = harness.Run(korvane_test::Impulse(16));
  EXPECT_EQ(out.left[0], 0.0f);
}

// --- gargle ------------------------------------------------------------------------------------------

constexpr std::size_t kGargleRow = 5;

TEST(DmoGargle, ParameterMapping) {
  struct Case {
    float rate;
    std::uint32_t hz, period, half;
  };
  for(const Case c : {Case{0.02f, 21, 2100, 1050}, Case{0.0f, 1, 44100, 22050}, Case{1.0f, 1000, 44, 22}}) {
    SCOPED_TRACE(c.rate);
    EffectHarness harness(kGargleRow);
    auto& gargle = harness.as<DMO::Gargle>();
    gargle.SetParameter(DMO::Gargle::Rate, c.rate);
    harness.Start();
    EXPECT_EQ(gargle.ModulationFrequency(), c.hz);
    EXPECT_EQ(gargle.Period(), c.period);
    EXPECT_EQ(gargle.HalfPeriod(), c.half);
  }
  EffectHarness harness(kGargleRow);
  harness.plugin()->SetParameter(DMO::Gargle::WaveShape, 0.6f);
  EXPECT_EQ(harness.plugin()->GetParameter(DMO::Gargle::WaveShape), 1.0f);
}

TEST(DmoGargle, WavesAboveHalfTheMixRateAlternate) {
  // 1000 Hz at 1500 Hz: the shortest period of two frames.
  struct Case {
    float shape;
    float gains[4];
  };
  for(const Case c : {Case{0.0f, {0, 1, 0, 1}}, Case{1.0f, {1, 0, 1, 0}}}) {
    SCOPED_TRACE(c.shape);
    EffectHarness harness(kGargleRow, 1500);
    harness.plugin()->SetParameter(DMO::Gargle::Rate, 1.0f);
    harness.plugin()->SetParameter(DMO::Gargle::WaveShape, c.shape);
    harness.Start();
    StereoSignal in(4);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    std::fill(in.right.begin(), in.right.end(), 0.5f);
    const StereoSignal out = harness.Run(in);
    for(int i = 0; i < 4; ++i) {
      EXPECT_EQ(out.left[i], 0.5f * c.gains[i]) << i;
      EXPECT_EQ(out.right[i], 0.5f * c.gains[i]) << i;
    }
  }
}

TEST(DmoGargle, TriangleRisesAndFallsOverOnePeriod) {
  EffectHarness harness(kGargleRow);
  harness.plugin()->SetParameter(DMO::Gargle::Rate, 1.0f);  // 44 frames
  harness.Start();
  StereoSignal in(88);
  std::fill(in.left.begin(), in.left.end(), 1.0f);
  std::fill(in.right.begin(), in.right.end(), 1.0f);
  const StereoSignal out = harness.Run(in, 5);  // runs cross chunk borders
  for(int i = 0; i < 88; ++i) {
    const int c = i % 44;
    const float want = c < 22 ? c / 22.0f : (44 - c) / 22.0f;
    EXPECT_FLOAT_EQ(out.left[i], want) << i;
  }
}

TEST(DmoGargle, ShorterPeriodEndsTheCurrentOne) {
  EffectHarness harness(kGargleRow);
  auto& gargle = harness.as<DMO::Gargle>();
  gargle.SetParameter(DMO::Gargle::Rate, 0.0f);  // 1 Hz
  harness.Start();
  harness.Run(StereoSignal(1000));
  gargle.SetParameter(DMO::Gargle::Rate, 1.0f);
  EXPECT_EQ(gargle.Counter(), 44u);
  const StereoSignal out = harness.Run(korvane_test::Impulse(1));
  EXPECT_EQ(out.left[0], 0.0f);  // the wave starts over at gain 0
  EXPECT_EQ(gargle.Counter(), 1u);
}
