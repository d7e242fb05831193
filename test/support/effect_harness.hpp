// Runs one of the library's own effects outside the render loop: the effect is made by the
// registry for a slot of a module at a chosen mix rate, resumed as the plug-in chain would, and fed
// planar float input chunk by chunk; what it adds to the (cleared) output buffers is collected.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/effect_plugins/PluginManager.hpp"

namespace korvane_test {

struct StereoSignal {
  std::vector<float> left, right;
  explicit StereoSignal(std::size_t frames = 0) : left(frames), right(frames) {}
  std::size_t size() const { return left.size(); }
};

class EffectHarness {
public:
  static constexpr std::uint32_t kSlot = 1;

  // The effect of the registry row, in slot 1, not yet resumed.
  explicit EffectHarness(std::size_t row, std::uint32_t mixRate = 44100) {
    sndFile->m_MixerSettings.m_mixRate = mixRate;
    const Korvane::BuiltInPluginEntry& entry = Korvane::BuiltInPluginTable[row];
    Korvane::MixPluginSlotInfo& info = slot().m_info;
    info.m_pluginId1 = entry.pluginId1;
    info.m_pluginId2 = entry.pluginId2;
    std::strncpy(info.m_libraryName, entry.name, sizeof(info.m_libraryName) - 1);
    Korvane::CreateMixPluginInstance(slot(), *sndFile);
  }

  Korvane::MixPluginSlot& slot() { return sndFile->m_MixPlugins[kSlot]; }
  Korvane::IMixPlugin* plugin() { return slot().m_plugin.get(); }
  template <typename Effect>
  Effect& as() {
    return dynamic_cast<Effect&>(*plugin());
  }

  void Start() {
    plugin()->SetPlaying(true);
    plugin()->Resume();
  }

  // Processes the input in chunks of at most `chunk` frames; returns what the effect added.
  StereoSignal Run(const StereoSignal& input, std::uint32_t chunk = Korvane::IMixPlugin::BufferFrames) {
    StereoSignal output(input.size());
    Korvane::PluginMixBuffer& buffers = plugin()->GetBuffers();
    for (std::size_t done = 0; done < input.size();) {
      const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, input.size() - done));
      std::copy_n(input.left.begin() + done, frames, buffers.GetInputBuffer(0));
      std::copy_n(input.right.begin() + done, frames, buffers.GetInputBuffer(1));
      plugin()->Process(output.left.data() + done, output.right.data() + done, frames);
      done += frames;
    }
    return output;
  }

  std::unique_ptr<Korvane::CSoundFile> sndFile = std::make_unique<Korvane::CSoundFile>();
};

// A unit impulse on both channels at frame 0.
inline StereoSignal Impulse(std::size_t frames) {
  StereoSignal signal(frames);
  signal.left[0] = signal.right[0] = 1.0f;
  return signal;
}

// A sine of the given amplitude on both channels.
inline StereoSignal Sine(std::size_t frames, double hz, double rate, float amplitude) {
  StereoSignal signal(frames);
  for (std::size_t i = 0; i < frames; ++i)
    signal.left[i] = signal.right[i] =
        amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / rate));
  return signal;
}

}  // namespace korvane_test
