// What a mix plug-in needs of the module that owns it: the module's plug-in slots, its count of live
// plug-in instances, the mix rate, the levels that scale a sound source's output, the playback
// timing and the budget their delay lines and work take from. The module object implements this; tests use
// a small stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "soundlib/effect_plugins/PluginBudget.hpp"
#include "soundlib/model/ModLimits.hpp"

namespace Korvane {

struct ChannelState;
struct MixPluginSlot;

// A sound source's output gain is (plug-in volume / volume divisor) x (slot gain / gain divisor);
// the divisors come from the module's mix-level preset.
struct PluginSoundSourceLevels {
  std::uint32_t pluginVolume = 48;
  float volumeDivisor = 256.0f;
  float gainDivisor = 0.75f;
};

class IMixPluginHost {
public:
  virtual std::span<MixPluginSlot, MaxMixPlugins> GetMixPluginSlots() = 0;
  // Every plug-in adds one while it exists; the render loop skips the chain while the count is 0.
  virtual void AddLivePluginInstance() = 0;
  virtual void RemoveLivePluginInstance() = 0;
  virtual std::uint32_t GetMixRate() const = 0;
  virtual PluginSoundSourceLevels GetSoundSourceLevels() const = 0;
  // Playback timing that tempo-following effects read: the current tick length in frames, the
  // current tempo in beats per minute and the frames rendered since playback last started.
  virtual std::uint32_t GetSamplesPerTick() const = 0;
  virtual double GetCurrentBpm() const = 0;
  virtual std::uint32_t GetFramesRendered() const = 0;
  // What MIDI-driven plug-ins read: a playing channel of the engine (null past the last one) and
  // the module's numbered compatibility behaviours.
  virtual ChannelState* GetChannelState(std::uint32_t channel) = 0;
  virtual bool HasCompatBehaviour(std::size_t behaviour) const = 0;
  // What the module's plug-ins may hold in delay lines and tables, and do in a second.
  virtual PluginBudget& GetPluginBudget() = 0;

protected:
  ~IMixPluginHost() = default;
};

}  // namespace Korvane
