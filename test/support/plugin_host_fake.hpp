// A stand-in for the module as its mix plug-ins see it: 250 slots, the live-instance count, a mix
// rate and the sound-source levels, all set directly by the test.
#pragma once

#include <cstdint>
#include <span>

#include "soundlib/effect_plugins/PlugInterface.hpp"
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
  std::uint32_t GetSamplesPerTick() const override { return samplesPerTick; }
  double GetCurrentBpm() const override { return bpm; }
  std::uint32_t GetFramesRendered() const override { return framesRendered; }
  Korvane::ChannelState* GetChannelState(std::uint32_t) override { return nullptr; }
  bool HasCompatBehaviour(std::size_t) const override { return false; }
  Korvane::PluginBudget& GetPluginBudget() override { return budget; }

  // Declared before the slots so that they outlive the instances the slots destroy.
  std::uint32_t liveInstances = 0;
  Korvane::PluginBudget budget;
  std::uint32_t mixRate = 44100;
  std::uint32_t samplesPerTick = 882;
  double bpm = 125.0;
  std::uint32_t framesRendered = 0;
  Korvane::PluginSoundSourceLevels levels;
  Korvane::MixPluginSlots slots;
};

// A stereo effect that does nothing; tests derive from it and override what they watch. The base
// is the plug-in interface, or its MIDI-driven variant.
template <typename Base>
class StubEffectOf : public Base {
public:
  StubEffectOf(Korvane::MixPluginLibrary* library, Korvane::IMixPluginHost& module, Korvane::MixPluginSlot* slot)
      : Base(library, module, slot) {
    this->m_buffers.Initialize(2, 2);
  }
  std::int32_t VersionNumber() const override { return 0; }
  void IdleTick() override {}
  std::int32_t LatencyFrames() const override { return 0; }
  std::int32_t ProgramCount() const override { return 0; }
  std::int32_t CurrentProgram() override { return 0; }
  void SelectProgram(std::int32_t) override {}
  std::uint32_t ParameterCount() const override { return 0; }
  void SetParameter(std::uint32_t, float) override {}
  float GetParameter(std::uint32_t) override { return 0.0f; }
  void Process(float*, float*, std::uint32_t) override {}
  void Resume() override { this->m_resumed = true; }
  void Suspend() override { this->m_resumed = false; }
  void ResetEffectState() override {}
  bool IsSoundSource() const override { return false; }
  bool AcceptsMidi() const override { return false; }
  bool RunsWithoutInput() const override { return false; }
  std::int32_t InputChannelCount() const override { return 2; }
  std::int32_t OutputChannelCount() const override { return 2; }
};

class StubEffect : public StubEffectOf<Korvane::IMixPlugin> {
public:
  using StubEffectOf::StubEffectOf;
};

}  // namespace korvane_test
