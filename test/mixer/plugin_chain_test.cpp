// The plug-in chain over one render chunk: master effects take the whole mix, routing feeds later
// slots, bypass passes the input through, silent plug-ins are suspended and woken again, and an
// effect refused its delay lines passes its input on.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/effect_plugins/PluginManager.hpp"
#include "support/plugin_host_fake.hpp"

using namespace Korvane;

namespace {

// Adds its input times a gain to the target, or a fixed value when one is set.
class ScaleEffect final : public korvane_test::StubEffect {
public:
  ScaleEffect(IMixPluginHost& module, MixPluginSlot* slot, float gain)
      : StubEffect(nullptr, module, slot), gain(gain) {}
  std::uint32_t GetUniqueId() const override { return 2; }
  bool RunsWithoutInput() const override { return true; }
  void ResetEffectState() override { resets++; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override {
    processed++;
    firstInput = m_buffers.GetInputBuffer(0)[0];
    for (std::uint32_t i = 0; i < frames; i++) {
      outLeft[i] += constant.value_or(m_buffers.GetInputBuffer(0)[i] * gain);
      outRight[i] += constant.value_or(m_buffers.GetInputBuffer(1)[i] * gain);
    }
  }
  float gain;
  std::optional<float> constant;
  int processed = 0;
  int resets = 0;
  float firstInput = 0.0f;
};

constexpr std::uint32_t kFrames = 64;

struct Chain {
  Chain() {
    sndFile->m_MixerSettings.m_mixRate = 44100;
    sndFile->m_PlayState.pluginResetPending = false;
  }
  ScaleEffect& Put(std::uint32_t index, float gain, std::uint8_t routing, std::uint32_t output = 0) {
    MixPluginSlot& slot = sndFile->m_MixPlugins[index];
    slot.m_info.m_routingFlags = routing;
    slot.m_info.m_outputRouting = output;
    auto* effect = new ScaleEffect(sndFile->GetPluginHost(), &slot, gain);
    slot.m_plugin.reset(effect);
    return *effect;
  }
  // Fills the main mix with one value and runs the chain; returns the main mix's first sample.
  std::int32_t Run(std::int32_t value) {
    std::fill_n(sndFile->m_MixBuffer.data(), kFrames * 2, value);
    sndFile->RunMixPlugins(kFrames);
    return sndFile->m_MixBuffer[0];
  }
  std::unique_ptr<CSoundFile> sndFile = std::make_unique<CSoundFile>();
};

// One unit of the main mix as a float sample under the module's mix levels.
float ToFloat(const CSoundFile& sndFile, std::int32_t value) {
  return static_cast<float>(value) * sndFile.m_MixLevels.m_intToFloat;
}

}  // namespace

TEST(PluginChain, MasterEffectTakesTheWholeMix) {
  Chain chain;
  ScaleEffect& master = chain.Put(0, 3.0f, PluginMasterEffect);
  EXPECT_EQ(chain.Run(1 << 20), 3 << 20);  // only what the effect wrote is left
  EXPECT_EQ(master.firstInput, ToFloat(*chain.sndFile, 1 << 20));
  EXPECT_TRUE(master.IsPlaying());
  EXPECT_TRUE(master.IsResumed());
}

TEST(PluginChain, MasterEffectFeedsTheNextMasterEffect) {
  Chain chain;
  ScaleEffect& first = chain.Put(0, 3.0f, PluginMasterEffect, 0x81);
  ScaleEffect& second = chain.Put(1, 0.5f, PluginMasterEffect);
  EXPECT_EQ(chain.Run(1 << 20), 3 << 19);
  EXPECT_EQ(first.firstInput, ToFloat(*chain.sndFile, 1 << 20));
  // Fed by the first effect, not a second time by the (emptied) master signal.
  EXPECT_EQ(second.firstInput, ToFloat(*chain.sndFile, 3 << 20));
}

TEST(PluginChain, RoutingToALaterSlotOnly) {
  struct Case {
    const char* what;
    std::uint32_t from, output;
    std::int32_t expected;  // main mix after the chain, input 1 << 20
  };
  // Slot 5 doubles, slot 7 triples; the main mix itself passes through.
  const Case cases[] = {
      {"to a later slot: through both", 5, 0x87, (1 << 20) + (9 << 20)},
      {"to itself: the master", 7, 0x87, (1 << 20) + (2 << 20) + (3 << 20)},
      {"to an earlier slot: the master", 7, 0x85, (1 << 20) + (2 << 20) + (3 << 20)},
      {"beyond the last slot: the master", 5, 0x80 + 250, (1 << 20) + (2 << 20) + (3 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain chain;
    ScaleEffect& doubler = chain.Put(5, 2.0f, 0);
    ScaleEffect& tripler = chain.Put(7, 3.0f, 0);
    // Each effect hears the same input of its own, mixed in by the channel mixer.
    for (ScaleEffect* effect : {&doubler, &tripler}) {
      std::fill_n(effect->m_mixBuffer, kFrames * 2, 1 << 20);
      effect->m_stateFlags |= PluginInputStarted;
    }
    chain.sndFile->m_MixPlugins[c.from].m_info.m_outputRouting = c.output;
    EXPECT_EQ(chain.Run(1 << 20), c.expected);
  }
}

TEST(PluginChain, BypassPassesTheInputThroughAndKeepsTheState) {
  Chain chain;
  ScaleEffect& effect = chain.Put(0, 3.0f, PluginMasterEffect | PluginBypass);
  chain.sndFile->m_PlayState.pluginResetPending = true;  // a seek
  EXPECT_EQ(chain.Run(12345), 12345);
  EXPECT_EQ(effect.processed, 0);
  EXPECT_EQ(effect.resets, 0);
  EXPECT_FALSE(chain.sndFile->m_PlayState.pluginResetPending);
}

TEST(PluginChain, SeekResetsTheProcessedPluginsOnce) {
  Chain chain;
  ScaleEffect& effect = chain.Put(0, 1.0f, 0);
  chain.sndFile->m_PlayState.pluginResetPending = true;
  chain.Run(0);
  chain.Run(0);
  EXPECT_EQ(effect.resets, 1);
  EXPECT_EQ(effect.processed, 2);
}

TEST(PluginChain, SilentPluginIsSuspendedAfterFourSecondsAndWokenByInput) {
  Chain chain;
  ScaleEffect& effect = chain.Put(3, 1.0f, PluginAutoSuspend);
  const std::uint32_t period = 4 * 44100;
  std::uint32_t frames = 0;
  while ((effect.m_stateFlags & PluginSilent) == 0 && frames < 2 * period) {
    chain.Run(0);
    frames += kFrames;
  }
  // Suspended in the first chunk that ends at or past the silence period.
  EXPECT_EQ(frames, (period + kFrames - 1) / kFrames * kFrames);
  const int processed = effect.processed;
  EXPECT_EQ(chain.Run(777), 777);  // passed through while suspended
  EXPECT_EQ(effect.processed, processed);

  effect.WakeFromSilence();  // what the channel mixer does when a routed channel sounds
  chain.Run(0);
  EXPECT_EQ(effect.processed, processed + 1);
  EXPECT_EQ(effect.m_silentFrames, kFrames);
}

TEST(PluginChain, SilenceThresholdIsOneStepOfA24BitSample) {
  struct Case {
    float output;
    bool suspended;
  };
  const float step = std::ldexp(1.0f, -23);
  for (const Case c : {Case{step, false}, Case{-step, false}, Case{std::nextafter(step, 0.0f), true}}) {
    SCOPED_TRACE(c.output);
    Chain chain;
    ScaleEffect& effect = chain.Put(0, 1.0f, PluginAutoSuspend);
    effect.constant = c.output;
    effect.m_silentFrames = 4 * 44100;
    chain.Run(0);
    EXPECT_EQ((effect.m_stateFlags & PluginSilent) != 0, c.suspended);
    if (!c.suspended) {
      EXPECT_EQ(effect.m_silentFrames, 0u);
    }
  }
}

TEST(PluginChain, AnAudibleSlotWakesTheSlotItFeeds) {
  Chain chain;
  chain.Put(0, 1.0f, 0, 0x82);
  ScaleEffect& fed = chain.Put(2, 1.0f, PluginAutoSuspend);
  fed.m_stateFlags |= PluginSilent;
  chain.Run(0);
  EXPECT_EQ(fed.m_stateFlags & PluginSilent, 0u);
  EXPECT_EQ(fed.processed, 1);
}

// A master effect that cannot have its line must not silence the song running through it.
TEST(PluginChain, EffectRefusedItsStatePassesTheMixOn) {
  Chain chain;
  chain.sndFile->m_pluginBudget.SetLimit(0);
  MixPluginSlot& slot = chain.sndFile->m_MixPlugins[0];
  slot.m_info.m_routingFlags = PluginMasterEffect;
  const BuiltInPluginEntry& echo = BuiltInPluginTable[3];
  slot.m_info.m_pluginId1 = echo.pluginId1;
  slot.m_info.m_pluginId2 = echo.pluginId2;
  ASSERT_TRUE(CreateMixPluginInstance(slot, *chain.sndFile));
  EXPECT_EQ(chain.Run(1 << 20), 1 << 20);
  EXPECT_TRUE(slot.m_plugin->StateRefused());

  // With room again the next resume makes the line: half the input now, the echo half later.
  chain.sndFile->m_pluginBudget.SetLimit(PluginBudget::Unlimited);
  slot.m_plugin->Resume();
  EXPECT_FALSE(slot.m_plugin->StateRefused());
  EXPECT_EQ(chain.Run(1 << 20), 1 << 19);
}
