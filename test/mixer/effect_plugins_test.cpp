// The library's own effects, first all registry rows alike (identity, stored state, silence over a
// long tail), then each effect's parameter mapping and signal path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <cstring>
#include <vector>

#include "soundlib/mixer/ComplexFFT.hpp"
#include "soundlib/effect_plugins/DMOChorus.hpp"
#include "soundlib/effect_plugins/DMOCompressor.hpp"
#include "soundlib/effect_plugins/DMODistortion.hpp"
#include "soundlib/effect_plugins/DMOEcho.hpp"
#include "soundlib/effect_plugins/DMOFlanger.hpp"
#include "soundlib/effect_plugins/DMOGargle.hpp"
#include "soundlib/effect_plugins/DMOI3DL2Reverb.hpp"
#include "soundlib/effect_plugins/DMOParamEq.hpp"
#include "soundlib/effect_plugins/DMOWavesReverb.hpp"
#include "soundlib/effect_plugins/DigiBoosterEcho.hpp"
#include "soundlib/effect_plugins/LFOPlugin.hpp"
#include "soundlib/effect_plugins/SymMODEcho.hpp"
#include "support/plugin_host_fake.hpp"
#include "support/effect_harness.hpp"

using namespace Korvane;
using korvane_test::EffectHarness;
using korvane_test::StereoSignal;

namespace {

// One row's expected identity. Row i of kRows is checked against row i of BuiltInPluginTable, so
// the order must match the table. The same unique ID shows up on more than one row (both flangers,
// both "Echo" chunk rows), so the ID alone does not tell rows apart.
struct RowExpectation {
  std::uint32_t uniqueId;
  // The parameter count also gives the first index beyond the range; GetParameter there must
  // return 0. For rows whose state is a parameter list, it also fixes the stored size at 4 + 4 ×
  // count bytes.
  std::uint32_t parameterCount;
  const char* chunkMagic;  // nullptr: the state is a parameter list
};

// Per registry row, in table order.
const RowExpectation kRows[] = {
    {0xEFE6629C, 7, nullptr},   // Chorus
    {0xEF011F79, 6, nullptr},   // Compressor
    {0xEF114C90, 5, nullptr},   // Distortion
    {0xEF3E932C, 5, nullptr},   // Echo
    {0xEFCA3D92, 7, nullptr},   // Flanger
    {0xDAFD8210, 2, nullptr},   // Gargle
    {0xEF985E71, 13, nullptr},  // I3DL2Reverb
    {0x120CED89, 3, nullptr},   // ParamEq
    {0x87FC0268, 4, nullptr},   // WavesReverb
    {0xEFCA3D92, 7, nullptr},   // Flanger (Legacy)
    {0x6F686345, 4, "Echo"},    // DigiBooster Pro Echo
    {0x204F464C, 9, "LFO "},    // LFO
    {0x6F686345, 3, "Echo"},    // SymMOD Echo
};
// Adding a row to the table without an entry here fails to compile. Without this check, kRows[row]
// could read past the array for a new row.
static_assert(std::size(kRows) == BuiltInPluginTable.size());

// The rows whose kind this library can make.
std::vector<std::size_t> BuiltRows() {
  // Rows without a factory are left out, so the loops below never build a null plugin.
  // EveryRowMakesItsClass checks that no row is left out, so a failure there means the other loops
  // covered fewer rows.
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < BuiltInPluginTable.size(); ++row) {
    if (BuiltInPluginTable[row].factory != nullptr)
      rows.push_back(row);
  }
  return rows;
}

// Rejects NaN and infinity, any subnormal value, and anything at or above 1e-20. A subnormal means
// a decaying state crept toward zero instead of being flushed to it.
bool IsQuietAndClean(float v) { return std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL && std::abs(v) < 1e-20f; }

}  // namespace

TEST(EffectPlugins, EveryRowMakesItsClass) {
  // Equal sizes mean every table row has a factory.
  EXPECT_EQ(BuiltRows().size(), BuiltInPluginTable.size());
  for (const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness effect(row);
    ASSERT_NE(effect.plugin(), nullptr);
    EXPECT_EQ(effect.plugin()->GetLibrary()->m_name, BuiltInPluginTable[row].name);
    EXPECT_EQ(effect.plugin()->GetUniqueId(), kRows[row].uniqueId);
    EXPECT_EQ(effect.plugin()->ParameterCount(), kRows[row].parameterCount);
    EXPECT_EQ(effect.plugin()->StoresStateAsChunk(), kRows[row].chunkMagic != nullptr);
    // One past the last index must come back as 0 rather than failing.
    EXPECT_EQ(effect.plugin()->GetParameter(kRows[row].parameterCount), 0.0f);
    EXPECT_EQ(effect.plugin()->InputChannelCount(), 2);
    EXPECT_EQ(effect.plugin()->OutputChannelCount(), 2);
    EXPECT_TRUE(effect.plugin()->RunsWithoutInput());
    // Renders 1000 frames with no input and expects a peak of exactly 0.
    EXPECT_EQ(effect.plugin()->RenderSilencePeak(1000), 0.0f);
  }
}

TEST(EffectPlugins, ParametersSurviveStoreAndLoad) {
  for (const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness original(row);
    IMixPlugin& plugin = *original.plugin();
    const std::uint32_t count = plugin.ParameterCount();
    std::vector<float> stored(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Gives each parameter its own value in [0, 1): 0.13, 0.50, 0.87, then 1.24 wraps to 0.24,
      // and so on. The expected value is what GetParameter returns after the set, because setters
      // round or switch values (0.49 becomes 0 for the echo's pan delay).
      plugin.SetParameter(i, std::fmod(0.13f + 0.37f * static_cast<float>(i), 1.0f));
      stored[i] = plugin.GetParameter(i);
    }
    // Writes the state into the slot's m_pluginData and marks the slot's default program as -1.
    plugin.StoreParameters();
    EXPECT_EQ(original.slot().m_defaultProgram, -1);
    const std::vector<std::byte>& data = original.slot().m_pluginData;
    ASSERT_GE(data.size(), 4u);
    // Chunk rows start with their four-byte magic. Parameter-list rows hold a 4-byte header plus
    // one 4-byte value each, e.g. 7 parameters give 32 bytes.
    if (const char* magic = kRows[row].chunkMagic)
      EXPECT_EQ(std::memcmp(data.data(), magic, 4), 0);
    else
      EXPECT_EQ(data.size(), 4 + 4u * count);

    // A fresh harness of the same row gets only the bytes, so matching values can only come from
    // LoadParameters.
    EffectHarness copy(row);
    copy.slot().m_pluginData = data;
    copy.plugin()->LoadParameters(-1);
    for (std::uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(copy.plugin()->GetParameter(i), stored[i]) << "parameter " << i;
  }
}

// Sixty runs of 44100 silent frames, one minute at the harness rate. ASSERT stops at the first bad
// frame, so a failing row reports one second and frame instead of millions of lines.
TEST(EffectPlugins, SilenceStaysSilentAndCleanForAMinute) {
  for (const std::size_t row : BuiltRows()) {
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness effect(row);
    // Start is required before Run; NothingBeforeResume shows the echo outputs nothing without it.
    effect.Start();
    const StereoSignal silence(44100);
    for (int second = 0; second < 60; ++second) {
      const StereoSignal out = effect.Run(silence);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(IsQuietAndClean(out.left[i]) && IsQuietAndClean(out.right[i]))
            << "second " << second << " frame " << i << ": " << out.left[i] << ", " << out.right[i];
      }
    }
  }
}

// --- echo --------------------------------------------------------------------------------------------

constexpr std::size_t kEchoRow = 3;

// Delays are in frames at 44100 Hz: 500 ms gives 22050, and the 1 ms minimum gives 44.1, truncated
// to 44.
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
  // Pan delay is stored as a switch: 0.5 and above read back as 1, anything below as 0.
  EXPECT_EQ(echo.GetParameter(DMO::Echo::PanDelay), 1.0f);
  echo.SetParameter(DMO::Echo::PanDelay, 0.49f);
  EXPECT_EQ(echo.GetParameter(DMO::Echo::PanDelay), 0.0f);
  echo.SetParameter(DMO::Echo::WetDryMix, std::nanf(""));
  // A NaN setting is stored as 0 instead of spreading into the mix.
  EXPECT_EQ(echo.GetParameter(DMO::Echo::WetDryMix), 0.0f);
}

TEST(DmoEcho, ImpulseRepeatsAfterTheDelayAtTheFeedbackLevel) {
  EffectHarness harness(kEchoRow);
  harness.Start();
  // Three delay lengths of impulse, so the dry frame and two echoes all fit.
  const StereoSignal out = harness.Run(korvane_test::Impulse(3 * 22050));
  // Worked levels: the dry half is 0.5, the first echo is 0.5 × 0.866 ≈ 0.433, and the second is
  // half of that, ≈ 0.2165. Every other frame must stay within 1e-6 of 0.
  const float first = 0.5f * std::sqrt(0.75f);  // mix 0.5 of the line, fed by sqrt(1 - 0.5^2)
  const std::pair<std::size_t, float> expected[] = {{0, 0.5f}, {22050, first}, {44100, first * 0.5f}};
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // next moves on only when a listed frame is reached, so expected must stay in ascending frame
    // order.
    const float want = next < std::size(expected) && expected[next].first == i ? expected[next++].second : 0.0f;
    ASSERT_NEAR(out.left[i], want, 1e-6f) << "frame " << i;
    ASSERT_NEAR(out.right[i], want, 1e-6f) << "frame " << i;
  }
}

TEST(DmoEcho, PanDelaySwapsTheChannelsReadFromTheLine) {
  EffectHarness harness(kEchoRow);
  // The left delay becomes 44 frames while the right stays at 22050, so at frame 44 only the left
  // line has anything to give.
  harness.plugin()->SetParameter(DMO::Echo::PanDelay, 1.0f);
  harness.plugin()->SetParameter(DMO::Echo::LeftDelay, 0.0f);  // 44 frames
  harness.Start();
  StereoSignal in(100);
  in.left[0] = 1.0f;
  const StereoSignal out = harness.Run(in);
  // The left output is silent at 44 because with the swap it reads the right line, which holds
  // nothing yet.
  EXPECT_EQ(out.left[44], 0.0f);
  EXPECT_NEAR(out.right[44], 0.5f * std::sqrt(0.75f), 1e-6f);  // the left line, read at the left delay
}

// The line holds the longest delay from the start: a delay lengthened while playing reads what was
// played that long ago, and the budget is charged for the line at once.
TEST(DmoEcho, LengthenedDelayFindsWhatWasPlayedThatLongAgo) {
  // With feedback 0 an echo appears once at 0.5 and never again, so the later run finds only the
  // one impulse.
  EffectHarness harness(kEchoRow);
  auto& echo = harness.as<DMO::Echo>();
  echo.SetParameter(DMO::Echo::Feedback, 0.0f);  // each frame enters the line once, at full level
  echo.SetParameter(DMO::Echo::LeftDelay, 0.0f);
  harness.Start();
  // The line is sized for the 2-second maximum delay right after Start: 88200 frames × 2 channels
  // × 4 bytes = 705600 bytes counted at once.
  EXPECT_EQ(echo.LineFrames(), 2u * 44100);
  EXPECT_EQ(echo.ExpectedStateBytes(), 2u * 44100 * 2 * sizeof(float));
  const StereoSignal first = harness.Run(korvane_test::Impulse(1000));
  EXPECT_EQ(first.left[44], 0.5f);
  // The delay grows from 44 to 88200 frames without reallocating the line.
  echo.SetParameter(DMO::Echo::LeftDelay, 1.0f);
  const std::size_t delay = echo.DelayFrames(0);
  EXPECT_EQ(delay, 2u * 44100);
  const StereoSignal later = harness.Run(StereoSignal(delay));
  // The impulse entered 1000 frames before this run began, so it comes out 88200 − 1000 = 87200
  // frames in, and the frame before stays silent.
  EXPECT_EQ(later.left[delay - 1000], 0.5f);
  EXPECT_EQ(later.left[delay - 1001], 0.0f);
}

TEST(DmoEcho, NothingBeforeResume) {
  EffectHarness harness(kEchoRow);
  // Without Start even the dry impulse is not passed on.
  const StereoSignal out = harness.Run(korvane_test::Impulse(16));
  EXPECT_EQ(out.left[0], 0.0f);
}

// --- gargle ------------------------------------------------------------------------------------------

constexpr std::size_t kGargleRow = 5;

// Rate 0 gives 1 Hz and rate 1 gives 1000 Hz; 0.02 lands on 21 Hz. The period is the mix rate over
// the frequency: 44100 / 21 = 2100, and 44100 / 1000 = 44.1 truncated to 44. Half of it is the
// half period.
TEST(DmoGargle, ParameterMapping) {
  struct Case {
    float rate;
    std::uint32_t hz, period, half;
  };
  // Each case gets a fresh harness, so no counter state carries over between rates.
  for (const Case c : {Case{0.02f, 21, 2100, 1050}, Case{0.0f, 1, 44100, 22050}, Case{1.0f, 1000, 44, 22}}) {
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
  // Wave shape is a switch: 0.6 reads back as 1.
  EXPECT_EQ(harness.plugin()->GetParameter(DMO::Gargle::WaveShape), 1.0f);
}

TEST(DmoGargle, WavesAboveHalfTheMixRateAlternate) {
  // 1000 Hz at 1500 Hz: the shortest period of two frames.
  struct Case {
    float shape;
    float gains[4];
  };
  for (const Case c : {Case{0.0f, {0, 1, 0, 1}}, Case{1.0f, {1, 0, 1, 0}}}) {
    SCOPED_TRACE(c.shape);
    // At 1500 Hz the period would be 1.5 frames; the shortest one allowed is two frames, so each
    // frame alternates between the two gains.
    EffectHarness harness(kGargleRow, 1500);
    harness.plugin()->SetParameter(DMO::Gargle::Rate, 1.0f);
    harness.plugin()->SetParameter(DMO::Gargle::WaveShape, c.shape);
    harness.Start();
    StereoSignal in(4);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    std::fill(in.right.begin(), in.right.end(), 0.5f);
    const StereoSignal out = harness.Run(in);
    for (int i = 0; i < 4; ++i) {
      // The input is a constant 0.5, so each output is exactly 0.5 times the wave's gain for that
      // frame.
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
  // Chunks of 5 frames do not divide the 44-frame period, so the wave position must carry across
  // Run calls.
  const StereoSignal out = harness.Run(in, 5);  // runs cross chunk borders
  for (int i = 0; i < 88; ++i) {
    const int c = i % 44;
    // The triangle rises over the first half period and falls over the second: frame 11 gives 0.5,
    // frame 22 gives 1, and frame 33 gives 0.5 again.
    const float want = c < 22 ? c / 22.0f : (44 - c) / 22.0f;
    EXPECT_FLOAT_EQ(out.left[i], want) << i;
  }
}

TEST(DmoGargle, ShorterPeriodEndsTheCurrentOne) {
  EffectHarness harness(kGargleRow);
  auto& gargle = harness.as<DMO::Gargle>();
  gargle.SetParameter(DMO::Gargle::Rate, 0.0f);  // 1 Hz
  harness.Start();
  // After 1000 frames at 1 Hz the counter sits at 1000, well inside the 44100-frame period.
  harness.Run(StereoSignal(1000));
  gargle.SetParameter(DMO::Gargle::Rate, 1.0f);
  // Setting the 44-frame period clamps the running counter to the new period, so the current
  // period ends at once.
  EXPECT_EQ(gargle.Counter(), 44u);
  // The next frame starts a new period: gain 0 at counter 1.
  const StereoSignal out = harness.Run(korvane_test::Impulse(1));
  EXPECT_EQ(out.left[0], 0.0f);  // the wave starts over at gain 0
  EXPECT_EQ(gargle.Counter(), 1u);
}

// --- DigiBooster echo --------------------------------------------------------------------------------

constexpr std::size_t kDigiBoosterRow = 10;

TEST(DigiBoosterEcho, DelaySettings) {
  EffectHarness harness(kDigiBoosterRow);
  auto& echo = harness.as<DigiBoosterEcho>();
  harness.Start();
  // 22050 + 689 = 22739 frames, slightly longer than the longest delay of 22491 frames.
  EXPECT_EQ(echo.LineFrames(), 22050u + 689);
  struct Case {
    float value;
    std::uint32_t frames;
  };
  // Delays come in 2 ms steps. Value 1 is 255 steps: 0.51 s × 44100 = 22491 frames. Value 0 counts
  // as 167 steps: 0.334 s × 44100 = 14729.4, truncated to 14729.
  for (const Case c : {Case{0.0f, 14729}, Case{1.0f, 22491}}) {  // 0 means 167 steps of 2 ms
    echo.SetParameter(DigiBoosterEcho::Delay, c.value);
    EXPECT_EQ(echo.DelayFrames(), c.frames);
  }
  echo.SetParameter(DigiBoosterEcho::Delay, 0.5f);
  // The stored value is a whole step: 0.5 × 255 = 127.5, kept as 128 / 255.
  EXPECT_EQ(echo.GetParameter(DigiBoosterEcho::Delay), 128 / 255.0f);
}

TEST(DigiBoosterEcho, MixZeroIsDryAndNoFeedbackStoresTheInput) {
  EffectHarness harness(kDigiBoosterRow);
  auto& echo = harness.as<DigiBoosterEcho>();
  echo.SetParameter(DigiBoosterEcho::Mix, 0.0f);
  harness.Start();
  // 20000 frames cover the default delay of 80 steps (7056 frames) more than twice, so any echo
  // would show.
  const StereoSignal out = harness.Run(korvane_test::Impulse(20000));
  EXPECT_EQ(out.left[0], 1.0f);
  for (std::size_t i = 1; i < out.size(); ++i)
    ASSERT_EQ(out.left[i], 0.0f) << i;

  // Without feedback and cross the line holds the input unchanged: it comes back once at full mix.
  EffectHarness plain(kDigiBoosterRow);
  for (const auto p : {DigiBoosterEcho::Feedback, DigiBoosterEcho::Cross})
    plain.plugin()->SetParameter(p, 0.0f);
  // Mix 1 passes 255/256 of the line, not all of it.
  plain.plugin()->SetParameter(DigiBoosterEcho::Mix, 1.0f);  // 255 / 256 of the line
  plain.Start();
  const std::uint32_t delay = plain.as<DigiBoosterEcho>().DelayFrames();
  const StereoSignal echoed = plain.Run(korvane_test::Impulse(2 * delay + 10));
  EXPECT_FLOAT_EQ(echoed.left[delay], 255 / 256.0f);
  // Nothing at twice the delay shows the line was not fed its own output.
  EXPECT_EQ(echoed.left[2 * delay], 0.0f);
}

TEST(DigiBoosterEcho, ForeignStoredStateKeepsTheSettings) {
  EffectHarness harness(kDigiBoosterRow);
  // Seven bytes: the magic and three more, fewer than a full state needs.
  const std::vector<std::byte> sevenBytes = {std::byte{'E'}, std::byte{'c'}, std::byte{'h'}, std::byte{'o'},
                                             std::byte{1},   std::byte{2},   std::byte{3}};
  harness.slot().m_pluginData = sevenBytes;
  // Both LoadParameters and SetStateChunk must leave the defaults (delay 80, feedback 150 in
  // 255ths) untouched when handed these bytes.
  harness.plugin()->LoadParameters(0);
  EXPECT_EQ(harness.plugin()->GetParameter(DigiBoosterEcho::Delay), 80 / 255.0f);
  harness.plugin()->SetStateChunk(sevenBytes);
  EXPECT_EQ(harness.plugin()->GetParameter(DigiBoosterEcho::Feedback), 150 / 255.0f);
}

// --- SymMOD echo -------------------------------------------------------------------------------------

constexpr std::size_t kSymModRow = 12;

TEST(SymMODEcho, SettingsAndFeedbackFactor) {
  EffectHarness harness(kSymModRow);
  auto& echo = harness.as<SymMODEcho>();
  // Types are whole steps of 1/127; step 127 is not a valid type and reads back as 0.
  echo.SetParameter(SymMODEcho::Type, 1.0f);  // 127 is no type: none
  EXPECT_EQ(echo.GetParameter(SymMODEcho::Type), 0.0f);
  struct Case {
    float type;
    float feedback;
    float factor;
  };
  // 0.0079 is just over 1/127, so these cases select types 1, 3 and 4. The feedback factor depends
  // on type and feedback together: at full feedback, type 1 gives 2^-127 while type 3 gives 1.
  const Case cases[] = {{0.0079f, 0.0f, 1.0f},
                        {0.0079f * 3, 0.0f, 0.5f},
                        {0.0079f * 4, 0.0f, 1.0f},
                        {0.0079f, 1.0f, std::ldexp(1.0f, -127)},
                        {0.0079f * 3, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    echo.SetParameter(SymMODEcho::Type, c.type);
    echo.SetParameter(SymMODEcho::Feedback, c.feedback);
    EXPECT_EQ(echo.FeedbackFactor(), c.factor) << c.type << " " << c.feedback;
  }
}

TEST(SymMODEcho, EchoRepeatsAfterWholeTicks) {
  EffectHarness harness(kSymModRow);
  // Delays count whole ticks, so this sets 100 frames per tick before the line is sized.
  harness.sndFile->m_PlayState.samplesPerTick = 100;
  auto& echo = harness.as<SymMODEcho>();
  echo.SetParameter(SymMODEcho::Type, 1 / 127.0f);      // normal
  echo.SetParameter(SymMODEcho::Delay, 2 / 127.0f);     // two ticks
  echo.SetParameter(SymMODEcho::Feedback, 1 / 127.0f);  // half
  harness.Start();
  // Two ticks of 100 frames for two channels: 400 floats. The line is sized from the delay in
  // force, not the 127-tick maximum.
  EXPECT_EQ(echo.HeldLineFloats(), 2u * 2 * 100);  // the delay in force, not the longest one
  const StereoSignal out = harness.Run(korvane_test::Impulse(450));
  EXPECT_EQ(out.left[0], 1.0f);
  EXPECT_EQ(out.left[200], 0.5f);
  // Half feedback halves each echo: 1, 0.5 at 200, 0.25 at 400, and silence between (frame 100 is
  // checked).
  EXPECT_EQ(out.left[400], 0.25f);
  EXPECT_EQ(out.left[100], 0.0f);

  // A longer tick grows the line on the next chunk and keeps what it holds.
  echo.SetParameter(SymMODEcho::Delay, 1.0f);
  harness.sndFile->m_PlayState.samplesPerTick = 300;
  // One frame is enough to grow the line to 127 ticks × 300 frames × 2 channels = 76200 floats.
  harness.Run(StereoSignal(1));
  EXPECT_EQ(echo.HeldLineFloats(), 2u * 127 * 300);
}

// --- compressor ----------------------------------------------------------------------------------------

constexpr std::size_t kCompressorRow = 1;

TEST(DmoCompressor, FixedPointLog2) {
  // 67108864 is 2^26, i.e. 2 to the power 31 − 5. A negative input gives one below the negated
  // positive result, and 0 and NaN both give 0 instead of minus infinity or NaN.
  EXPECT_EQ(FixedPointLog2(1.0f, 31, 5), 67108864.0f);
  EXPECT_EQ(FixedPointLog2(-1.0f, 31, 5), -67108865.0f);
  EXPECT_EQ(FixedPointLog2(0.0f, 31, 5), 0.0f);
  EXPECT_EQ(FixedPointLog2(4.0f, 31, 5), 3.0f * 67108864.0f);
  EXPECT_EQ(FixedPointLog2(std::nanf(""), 31, 5), 0.0f);
}

TEST(DmoCompressor, LoudSineIsTurnedDown) {
  // Peak gain over the last tenth of a second of a 1 kHz sine, after the envelope settled.
  const auto gainFor = [](float amplitude, float ratio) {
    EffectHarness harness(kCompressorRow);
    harness.plugin()->SetParameter(DMO::Compressor::Ratio, ratio);
    harness.Start();
    const StereoSignal out = harness.Run(korvane_test::Sine(44100, 1000, 44100, amplitude));
    float peak = 0;
    for (std::size_t i = 44100 - 4410; i < 44100; ++i)
      peak = std::max(peak, std::abs(out.left[i]));
    return peak / amplitude;
  };
  // 0.01 is −40 dB, far under the −20 dB threshold, so the gain must stay near 1 and serves as the
  // reference.
  const float quiet = gainFor(0.01f, 0.02f);
  EXPECT_NEAR(quiet, 1.0f, 0.01f);  // below the -20 dB threshold: untouched
  EXPECT_LT(gainFor(0.9f, 0.02f), quiet * 0.7f);
  EXPECT_LT(gainFor(0.9f, 1.0f), gainFor(0.9f, 0.02f));  // a higher ratio presses harder
  // Ratio parameter 0 means ratio 1, so a 0.9 sine comes out as unchanged as the quiet one.
  EXPECT_NEAR(gainFor(0.9f, 0.0f), quiet, 0.01f);        // ratio 1: the level does not matter
}

TEST(DmoCompressor, LooksTwoFramesAhead) {
  EffectHarness harness(kCompressorRow);
  harness.Start();
  // The predelay value is read back here only to pin the default.
  EXPECT_EQ(harness.as<DMO::Compressor>().PredelayValue(), 178);
  const StereoSignal out = harness.Run(korvane_test::Impulse(8));
  EXPECT_EQ(out.left[0], 0.0f);
  EXPECT_EQ(out.left[1], 0.0f);
  // The impulse leaves two frames late; the first two frames are exactly silent.
  EXPECT_GT(out.left[2], 0.5f);
}

// --- distortion ---------------------------------------------------------------------------------------

constexpr std::size_t kDistortionRow = 2;

TEST(DmoDistortion, EdgeAndFilterLimits) {
  EffectHarness harness(kDistortionRow);
  auto& distortion = harness.as<DMO::Distortion>();
  struct Case {
    float edge;
    std::uint32_t steps, bits;
  };
  // Edge maps to step counts with matching bit widths: 0 gives 2 and 2, 1 gives 31 and 5, 0.15
  // gives 6 and 3.
  for (const Case c : {Case{0.0f, 2, 2}, Case{1.0f, 31, 5}, Case{0.15f, 6, 3}}) {
    distortion.SetParameter(DMO::Distortion::Edge, c.edge);
    EXPECT_EQ(distortion.EdgeSteps(), c.steps);
    EXPECT_EQ(distortion.EdgeBits(), c.bits);
  }
  // An 8000 Hz cutoff at 11025 Hz is limited to half the mix rate.
  EffectHarness low(kDistortionRow, 11025);
  low.Start();
  // At 11025 Hz the 8000 Hz cutoff is clamped to 5512.5 Hz before the coefficient is computed.
  EXPECT_FLOAT_EQ(low.as<DMO::Distortion>().PreFilterA(), std::sqrt(0.2f));
}

TEST(DmoDistortion, FiltersShapeTheSpectrum) {
  // The helper measures energy only over the second half of 8192 frames, so filter start-up is
  // left out. The 0.1 amplitude with edge 0 keeps the shaper linear, so only the filters change
  // the level.
  const auto level = [](float hz, float cutoff, float centre) {
    EffectHarness harness(kDistortionRow);
    harness.plugin()->SetParameter(DMO::Distortion::PreLowpassCutoff, cutoff);
    harness.plugin()->SetParameter(DMO::Distortion::PostEqCenterFrequency, centre);
    harness.plugin()->SetParameter(DMO::Distortion::Edge, 0.0f);  // linear below half scale
    harness.Start();
    const StereoSignal out = harness.Run(korvane_test::Sine(8192, hz, 44100, 0.1f));
    double energy = 0;
    for (std::size_t i = 4096; i < out.size(); ++i)
      energy += double(out.left[i]) * out.left[i];
    return energy;
  };
  // The pre filter at 100 Hz takes most of a tone at 2399 Hz away.
  EXPECT_GT(level(2399, 1.0f, 0.291f), 10 * level(2399, 0.0f, 0.291f));
  // The post filter resonates at its centre and falls off above it.
  EXPECT_GT(level(8000, 1.0f, 1.0f), 10 * level(8000, 1.0f, 0.291f));
}

// --- parametric equaliser ---------------------------------------------------------------------------

constexpr std::size_t kParamEqRow = 7;

TEST(DmoParamEq, CentreIsLimitedToAThirdOfTheMixRate) {
  EffectHarness harness(kParamEqRow);
  harness.Start();
  harness.plugin()->SetParameter(DMO::ParamEq::Center, 1.0f);
  // Centre 1 would be 80 + 15920 = 16000 Hz. It is clamped to 44100 / 3 = 14700 Hz, which reads
  // back as (14700 − 80) / 15920 ≈ 0.918342.
  EXPECT_NEAR(harness.plugin()->GetParameter(DMO::ParamEq::Center), 0.918342f, 1e-5f);
}

TEST(DmoParamEq, ZeroDecibelsPassesBitExact) {
  EffectHarness harness(kParamEqRow);
  harness.Start();
  const StereoSignal in = korvane_test::Sine(1000, 440, 44100, 0.3f);
  const StereoSignal out = harness.Run(in);
  // With the default gain the output must equal the input exactly, not just closely.
  EXPECT_EQ(out.left, in.left);
}

TEST(DmoParamEq, GainAtTheCentreFrequency) {
  constexpr unsigned kLog2 = 12;
  constexpr std::size_t kSize = 1 << kLog2;
  // Bin 93 of 4096 at 44100 Hz is 1001.29 Hz. The sine's frequency is placed exactly on the bin,
  // so no energy leaks into neighbouring bins.
  constexpr std::size_t kBin = 93;  // about 1001 Hz
  const double hz = kBin * 44100.0 / kSize;
  struct Case {
    float gain;
    double decibels;
  };
  // Gain maps linearly onto ±15 dB: 0 gives −15, 1 gives +15, 0.75 gives +7.5.
  for (const Case c : {Case{1.0f, 15.0}, Case{0.0f, -15.0}, Case{0.75f, 7.5}}) {
    SCOPED_TRACE(c.gain);
    EffectHarness harness(kParamEqRow);
    // This inverts the 80 + 15920 × value mapping, so the band centre sits exactly on the measured
    // bin.
    harness.plugin()->SetParameter(DMO::ParamEq::Center, static_cast<float>((hz - 80) / 15920));
    harness.plugin()->SetParameter(DMO::ParamEq::Gain, c.gain);
    harness.Start();
    const StereoSignal in = korvane_test::Sine(4 * kSize, hz, 44100, 0.25f);
    const StereoSignal out = harness.Run(in);
    const auto magnitude = [&](const std::vector<float>& signal) {
      // Only the last 4096 of 16384 frames are transformed, after the filter has settled.
      std::vector<std::complex<double>> data(signal.end() - kSize, signal.end());
      ComplexFFT(kLog2).Forward(data);
      return std::abs(data[kBin]);
    };
    EXPECT_NEAR(20 * std::log10(magnitude(out.left) / magnitude(in.left)), c.decibels, 0.2);
  }
}

// --- Waves reverb ------------------------------------------------------------------------------------

constexpr std::size_t kWavesRow = 8;

TEST(DmoWavesReverb, DelaysFollowTheMixRate) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t combs[4];
    std::uint32_t allpasses[2];
  };
  for (const Case& c :
       {Case{44100, {1432, 2255, 1703, 2681}, {553, 658}}, Case{48000, {1558, 2453, 1853, 2917}, {602, 716}}}) {
    SCOPED_TRACE(c.rate);
    EffectHarness harness(kWavesRow, c.rate);
    harness.Start();
    auto& reverb = harness.as<DMO::WavesReverb>();
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(reverb.CombDelay(k), c.combs[k]);
    EXPECT_EQ(reverb.AllpassDelay(0), c.allpasses[0]);
    EXPECT_EQ(reverb.AllpassDelay(1), c.allpasses[1]);
    EXPECT_EQ(reverb.DryGain(), 0.0f);  // a reverb mix of 0 dB is the reverb alone
  }
}

TEST(EffectPlugins, ReverbsRingAndDecay) {
  // Row 6 is the I3DL2 reverb. A row without a factory is skipped instead of failing.
  for (const std::size_t row : {std::size_t{6}, kWavesRow}) {
    if (BuiltInPluginTable[row].factory == nullptr)
      continue;
    SCOPED_TRACE(BuiltInPluginTable[row].name);
    EffectHarness harness(row);
    harness.Start();
    const StereoSignal out = harness.Run(korvane_test::Impulse(3 * 44100));
    // Sums both channels' squared output between two times given in seconds at 44100 Hz.
    const auto energy = [&](double from, double to) {
      double sum = 0;
      for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100); ++i)
        sum += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
      return sum;
    };
    const double early = energy(0.05, 0.3);
    EXPECT_GT(early, 1e-6);
    EXPECT_GT(energy(0.5, 0.75), 0.0);
    // Energy at 2.0–2.25 s must be under 1/100 of the early window, i.e. more than 20 dB down.
    EXPECT_LT(energy(2.0, 2.25), early / 100);  // more than 20 dB down two seconds later
  }
}

// --- chorus and flanger ------------------------------------------------------------------------------

constexpr std::size_t kChorusRow = 0, kFlangerRow = 4, kLegacyFlangerRow = 9;

TEST(DmoChorus, DerivedValuesAndLine) {
  EffectHarness harness(kChorusRow);
  auto& chorus = harness.as<DMO::Chorus>();
  harness.Start();
  // 882 frames is 20 ms at 44100 Hz; the line holds twice that plus 4 frames.
  EXPECT_EQ(chorus.LineFrames(), 2u * 882 + 4);  // twice the longest delay, 20 ms
  EXPECT_FALSE(chorus.IsTriangle());
  EXPECT_EQ(chorus.Phase(), 3);
  EXPECT_NEAR(chorus.FrequencyInHertz(), 1.1f, 1e-6f);
  EXPECT_NEAR(chorus.Delay(), 16.0f, 1e-5f);
  chorus.SetParameter(DMO::Chorus::FeedbackParam, 0.5f);
  // Feedback parameter 0.5 is the middle of the range and gives a feedback of 0.
  EXPECT_EQ(chorus.Feedback(), 0.0f);
  chorus.SetParameter(DMO::Chorus::PhaseParam, 0.3f);
  // Phase is stored in quarter steps: 0.3 × 4 = 1.2 rounds to 1, which reads back as 0.25.
  EXPECT_EQ(chorus.GetParameter(DMO::Chorus::PhaseParam), 0.25f);

  // The flanger reads the same meanings from its own indices and range.
  EffectHarness flangerHarness(kFlangerRow);
  // The flanger is not started, so these values come straight from its defaults.
  auto& flanger = flangerHarness.as<DMO::Flanger>();
  EXPECT_EQ(flanger.Depth(), 1.0f);
  EXPECT_EQ(flanger.Phase(), 2);
  EXPECT_NEAR(flanger.Delay(), 2.0f, 1e-6f);
  EXPECT_NEAR(flanger.Feedback(), -50.0f, 1e-4f);
  EXPECT_NEAR(flanger.FrequencyInHertz(), 0.25f, 1e-6f);
}

TEST(DmoChorus, UnsweptLineDelaysByTheDelayAndTwoFrames) {
  EffectHarness harness(kChorusRow);
  // Depth 0 stops the sweep, mix 1 is all wet, feedback 0.5 gives none, and delay 0.5 is 10 ms.
  for (const auto& [index, value] : {std::pair{DMO::Chorus::DepthParam, 0.0f},
                                     {DMO::Chorus::WetDryMixParam, 1.0f},
                                     {DMO::Chorus::FeedbackParam, 0.5f},
                                     {DMO::Chorus::DelayParam, 0.5f}})
    harness.plugin()->SetParameter(index, value);
  harness.Start();
  const StereoSignal out = harness.Run(korvane_test::Impulse(600));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // 10 ms at 44100 Hz is 441 frames, plus 2 frames gives 443. The dry path adds nothing because
    // the mix is all wet.
    ASSERT_FLOAT_EQ(out.left[i], i == 443 ? 1.0f : 0.0f) << i;  // 10 ms at 44.1 kHz plus 2 frames
    ASSERT_FLOAT_EQ(out.right[i], out.left[i]) << i;
  }
}

TEST(DmoChorus, MixZeroIsDryAndChannelModeDelaysTheDryPath) {
  struct Case {
    std::size_t row;
    std::size_t dryDelay;
  };
  for (const Case c : {Case{kChorusRow, 0}, Case{kLegacyFlangerRow, 0}, Case{kFlangerRow, 2}}) {
    SCOPED_TRACE(BuiltInPluginTable[c.row].name);
    EffectHarness harness(c.row);
    // Index 0 is the wet/dry mix in both the chorus's and the flanger's parameter order, so one
    // index serves all three rows.
    harness.plugin()->SetParameter(0, 0.0f);  // wet/dry mix in both orders
    harness.Start();
    // Only the row-4 flanger delays the dry path, by 2 frames; the chorus and legacy flanger pass
    // it at frame 0.
    const StereoSignal out = harness.Run(korvane_test::Impulse(16));
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out.left[i], i == c.dryDelay ? 1.0f : 0.0f) << i;
  }
}

TEST(DmoChorus, PhaseRelatesTheSweeps) {
  const auto run = [](float phase) {
    EffectHarness harness(kChorusRow);
    harness.plugin()->SetParameter(DMO::Chorus::PhaseParam, phase);
    harness.plugin()->SetParameter(DMO::Chorus::WetDryMixParam, 1.0f);
    // 10 Hz makes the sweeps move enough over 20000 frames to tell the channels apart.
    harness.plugin()->SetParameter(DMO::Chorus::FrequencyParam, 1.0f);  // 10 Hz
    harness.Start();
    return harness.Run(korvane_test::Sine(20000, 440, 44100, 0.5f));
  };
  const StereoSignal same = run(0.5f);  // phase 2
  // Phase 2 gives both channels the same sweep, so the outputs match exactly.
  EXPECT_EQ(same.left, same.right);
  const StereoSignal mirrored = run(1.0f);  // phase 4
  EXPECT_NE(mirrored.left, mirrored.right);
}

// --- I3DL2 reverb ------------------------------------------------------------------------------------

constexpr std::size_t kI3DL2Row = 6;

TEST(DmoI3DL2Reverb, ParameterMapping) {
  EffectHarness harness(kI3DL2Row);
  auto& reverb = harness.as<DMO::I3DL2Reverb>();
  struct Case {
    float value, stored;
  };
  // Quality is stored in thirds: 0.5 × 3 = 1.5 rounds to 2, giving 2/3; 0.1 goes to 0 and 0.9 to
  // 1.
  for (const Case c : {Case{0.5f, 0.6666667f}, Case{0.1f, 0.0f}, Case{0.9f, 1.0f}}) {
    reverb.SetParameter(DMO::I3DL2Reverb::Quality, c.value);
    EXPECT_FLOAT_EQ(reverb.GetParameter(DMO::I3DL2Reverb::Quality), c.stored);
  }
  reverb.SetParameter(DMO::I3DL2Reverb::Quality, 0.6666667f);
  harness.Start();
  // Quality 2/3 processes at the full mix rate.
  EXPECT_EQ(reverb.ProcessingRate(), 44100.0f);
  // 0.088 s × 44100 = 3880.8 frames, truncated to 3880.
  EXPECT_EQ(reverb.DelayA0(), 3880);  // 0.007 + 0.07 + 0.011 s
  EXPECT_EQ(reverb.CurrentProgram(), 0);
  reverb.SetParameter(DMO::I3DL2Reverb::RoomHF, 1.0f);
  // The RoomHF change takes effect only once a chunk is processed, hence one frame before the
  // check.
  harness.Run(StereoSignal(1));
  EXPECT_EQ(reverb.InputFilter(), 0.0f);
}

TEST(DmoI3DL2Reverb, HalfRateHoldsTheLastFrameOfAnOddChunk) {
  // Two harnesses with the same settings differ only in chunk size, so any difference comes from
  // the chunk borders.
  EffectHarness odd(kI3DL2Row);
  odd.plugin()->SetParameter(DMO::I3DL2Reverb::Quality, 0.0f);
  odd.Start();
  // Quality 0 processes at half the mix rate.
  EXPECT_EQ(odd.as<DMO::I3DL2Reverb>().ProcessingRate(), 22050.0f);
  EffectHarness even(kI3DL2Row);
  even.plugin()->SetParameter(DMO::I3DL2Reverb::Quality, 0.0f);
  even.Start();
  const StereoSignal in = korvane_test::Sine(4000, 300, 44100, 0.5f);
  // Chunks of 7 frames end on an interpolated frame; the held one starts the next chunk.
  const StereoSignal split = odd.Run(in, 7);
  const StereoSignal whole = even.Run(in, 8);
  for (std::size_t i = 0; i < in.size(); ++i)
    ASSERT_EQ(split.left[i], whole.left[i]) << i;
}

// --- LFO ---------------------------------------------------------------------------------------------

constexpr std::size_t kLfoRow = 11;

namespace {

// Records the parameters and MIDI messages an LFO sends it.
class ModulationTarget final : public korvane_test::StubEffect {
public:
  ModulationTarget(IMixPluginHost& module, MixPluginSlot* slot) : StubEffect(nullptr, module, slot) {}
  std::uint32_t GetUniqueId() const override { return 3; }
  // Keeps every value in call order instead of applying it, so tests can check the sequence.
  void SetParameter(std::uint32_t index, float value) override { parameters.emplace_back(index, value); }
  bool SendMidi(std::uint32_t message) override {
    messages.push_back(message);
    // Accepts every message.
    return true;
  }
  std::vector<std::pair<std::uint32_t, float>> parameters;
  std::vector<std::uint32_t> messages;
};

// An LFO in slot 1 whose output goes to a recording target in slot 2.
ModulationTarget& AttachTarget(EffectHarness& harness) {
  harness.slot().m_info.m_outputRouting = 0x82;
  // The target slot owns the plugin through m_plugin, so the returned reference lives as long as
  // the harness's module.
  MixPluginSlot& target = harness.sndFile->m_MixPlugins[2];
  auto* plugin = new ModulationTarget(harness.sndFile->GetPluginHost(), &target);
  target.m_plugin.reset(plugin);
  return *plugin;
}

}  // namespace

TEST(LFOPlugin, FrequencyAndWaveformMapping) {
  EffectHarness harness(kLfoRow);
  auto& lfo = harness.as<LFOPlugin>();
  EXPECT_NEAR(lfo.ComputedFrequency(), 1.0, 1e-5);  // the default
  struct Case {
    float frequency;
    bool sync;
    double hz;
  };
  // Unsynced, 1 gives 63.75 Hz and 0 gives 0 Hz. Synced, the values are chosen so 2^(8 × value)
  // comes out as 5.8 and 1.0016.
  const Case cases[] = {{1.0f, false, 63.75},
                        {0.0f, false, 0.0},
                        {static_cast<float>(std::log2(5.8) / 8), true, 2.0 / 3.0},  // 1.2 per beat
                        {static_cast<float>(std::log2(1.0016) / 8), true, 0.0}};    // 0.0004 per beat
  for (const Case& c : cases) {
    lfo.SetParameter(LFOPlugin::TempoSync, c.sync ? 1.0f : 0.0f);
    lfo.SetParameter(LFOPlugin::Frequency, c.frequency);
    EXPECT_NEAR(lfo.ComputedFrequency(), c.hz, 1e-4) << c.frequency;
  }
  lfo.SetParameter(LFOPlugin::Waveform, 0.1f);
  // Waveform is stored in whole 1/32 steps: 0.1 × 32 = 3.2 becomes 3.
  EXPECT_EQ(lfo.GetParameter(LFOPlugin::Waveform), 3 / 32.0f);  // square
  lfo.SetParameter(LFOPlugin::Waveform, 0.5f);
  // 0.5 reads back as 5/32, not 16/32.
  EXPECT_EQ(lfo.GetParameter(LFOPlugin::Waveform), 5 / 32.0f);  // smooth random
}

TEST(LFOPlugin, ModulatesAParameterOfTheSlotItFeeds) {
  EffectHarness harness(kLfoRow);
  ModulationTarget& target = AttachTarget(harness);
  auto& lfo = harness.as<LFOPlugin>();
  lfo.SetParameter(LFOPlugin::Frequency, 1.0f);  // 63.75 Hz sine, amplitude and offset 0.5
  // false selects a plugin parameter, here index 4, rather than a MIDI controller.
  lfo.SetOutputParameter(4, false);
  harness.Start();
  const StereoSignal in = korvane_test::Sine(1024, 440, 44100, 0.5f);
  const StereoSignal out = harness.Run(in);
  // The audio leaves unchanged; only the target's parameter is modulated.
  EXPECT_EQ(out.left, in.left);  // audio passes through
  // 1024 frames give two updates, at frame 0 and frame 512.
  ASSERT_EQ(target.parameters.size(), 2u);
  EXPECT_EQ(target.parameters[0], (std::pair<std::uint32_t, float>{4, 0.5f}));  // sin(0)
  const double phase = 512 * 63.75 / 44100;
  // Worked value: 512 × 63.75 / 44100 ≈ 0.7401 of a cycle, sin(2π × 0.7401) ≈ −0.998, so the sent
  // value is about 0.001.
  EXPECT_NEAR(target.parameters[1].second, std::sin(2 * std::numbers::pi * phase) * 0.5 + 0.5, 1e-5);
}

TEST(LFOPlugin, MidiModeSendsAControlChange) {
  EffectHarness harness(kLfoRow);
  ModulationTarget& target = AttachTarget(harness);
  auto& lfo = harness.as<LFOPlugin>();
  lfo.SetParameter(LFOPlugin::Amplitude, 0.0f);
  // Amplitude 0 with offset 1 holds the output at its top, 127.
  lfo.SetParameter(LFOPlugin::Offset, 1.0f);
  lfo.SetOutputParameter(0x0207, true);
  harness.Start();
  harness.Run(StereoSignal(16));
  ASSERT_EQ(target.messages.size(), 1u);
  // Packed low byte first: status 0xB0 plus channel 2, then controller 7, then value 127. Only one
  // message is sent in 16 frames.
  EXPECT_EQ(target.messages[0], 0xB2u | (7u << 8) | (127u << 16));  // controller 7, channel 2
}

TEST(LFOPlugin, OneShotHoldsTheEndOfTheWave) {
  EffectHarness harness(kLfoRow);
  ModulationTarget& target = AttachTarget(harness);
  auto& lfo = harness.as<LFOPlugin>();
  lfo.SetParameter(LFOPlugin::Frequency, 1.0f);
  // At 63.75 Hz one cycle takes about 692 frames, so after 44100 frames the one-shot has long
  // since ended.
  lfo.SetParameter(LFOPlugin::OneShot, 1.0f);
  lfo.SetParameter(LFOPlugin::Waveform, 2 / 32.0f);  // saw
  lfo.SetOutputParameter(0, false);
  harness.Start();
  harness.Run(StereoSignal(44100));
  EXPECT_EQ(target.parameters.back().second, 1.0f);  // the saw's end, held
  EXPECT_GT(lfo.PhaseValue(), 1.0);                  // the phase runs on; only the value holds
}

TEST(LFOPlugin, ShortChunkResetsEverySetting) {
  EffectHarness harness(kLfoRow);
  auto& lfo = harness.as<LFOPlugin>();
  const std::vector<std::byte> magicOnly = {std::byte{'L'}, std::byte{'F'}, std::byte{'O'}, std::byte{' '}};
  lfo.SetStateChunk(magicOnly);
  for (std::uint32_t i = 0; i < LFOPlugin::ParameterTotal; ++i)
    EXPECT_EQ(lfo.GetParameter(i), 0.0f) << i;
  // Byte 24 of the chunk is the output parameter; the magic-only chunk resets it along with the
  // parameters.
  EXPECT_EQ(lfo.GetStateChunk()[24], std::byte{0});  // the output parameter too

  lfo.SetParameter(LFOPlugin::Amplitude, 0.25f);
  // Three bytes do not even hold the magic, so the chunk is ignored and the 0.25 stays.
  lfo.SetStateChunk(std::span(magicOnly).first(3));  // not even the magic: ignored
  EXPECT_EQ(lfo.GetParameter(LFOPlugin::Amplitude), 0.25f);
}
