// A stand-in for the module as its mix plug-ins see it: 250 slots, the live-instance count, a mix
// rate and the sound-source levels, all set directly by the test.
#pragma once

#include <cstdint>
#include <span>

#include "soundlib/effect_plugins/PluginHost.hpp"
#include "soundlib/effect_plugins/PluginSlot.hpp"

namespace korvane_test {

class FakePluginHost final : public Korvane::IMixPluginHost {
public:
  std::span<Korvane::MixPluginSlot, Korvane::MaxMixPlugins> GetMixPluginSlots() override { return slots; }
  void AddLivePluginInstance() override { ++liveInstances; }
  void RemoveLivePluginInstance() override { --liveInstances; }
  std::uint32_t GetMixRate() const override { return mixRate; }
  Korvane::PluginSoundSourceLevels GetSoundSourceLevels() const override { return levels; }

  // Declared before the slots so that it outlives the instances they destroy.
  std::uint32_t liveInstances = 0;
  std::uint32_t mixRate = 44100;
  Korvane::PluginSoundSourceLevels levels;
  Korvane::MixPluginSlots slots;
};

} // namespace korvane_test
