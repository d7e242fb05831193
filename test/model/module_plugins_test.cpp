// The module object as the host of its mix plug-ins: instances count themselves, the module's
// levels reach them, and emptying the module releases them.
#include <gtest/gtest.h>

#include <memory>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "support/plugin_host_fake.hpp"

using namespace Korvane;

namespace {

// A silent stereo effect that records whether it runs.
class QuietEffect final : public korvane_test::StubEffect {
public:
  QuietEffect(IMixPluginHost& module, MixPluginSlot* slot) : StubEffect(nullptr, module, slot) {}
  std::uint32_t GetUniqueId() const override { return 1; }
  bool IsSoundSource() const override { return true; }
};

}  // namespace

TEST(ModulePlugins, InstancesLiveInTheModuleUntilItIsEmptied) {
  auto sndFile = std::make_unique<CSoundFile>();
  MixPluginSlot& slot = sndFile->m_MixPlugins[4];
  slot.m_plugin.reset(new QuietEffect(sndFile->GetPluginHost(), &slot));
  EXPECT_EQ(sndFile->m_liveMixPlugins, 1);
  EXPECT_EQ(sndFile->GetPluginHost().GetMixRate(), 48000u);

  // A sound source's gain follows the module's synth volume and mix levels.
  sndFile->m_nSynthVolume = 128;
  sndFile->SelectMixLevelPreset(MixLevelType::Preset3);  // synth level 128, divisor 1
  EXPECT_FLOAT_EQ(slot.m_plugin->GetOutputGain(), 1.0f);

  sndFile->ResumeAllPlugins();
  EXPECT_TRUE(slot.m_plugin->IsResumed());
  EXPECT_TRUE(slot.m_plugin->IsPlaying());
  sndFile->SuspendAllPlugins();
  EXPECT_FALSE(slot.m_plugin->IsResumed());
  EXPECT_FALSE(slot.m_plugin->IsPlaying());

  sndFile->Destroy();
  EXPECT_EQ(slot.m_plugin, nullptr);
  EXPECT_EQ(sndFile->m_liveMixPlugins, 0);
}
