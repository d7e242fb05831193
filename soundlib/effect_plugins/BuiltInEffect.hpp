// What the library's own effects have in common: the constant answers every one of them gives
// (no programs, no latency, no MIDI, stereo in and out, runs without input), their two float output
// channels, and the factory the registry calls for each of them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

// Parameters are limited to 0..1; a NaN counts as 0 so that it cannot reach the audio path.
inline float ClampParameter(float value) {
  if (!(value > 0.0f))
    return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

class BuiltInEffect : public IMixPlugin {
public:
  std::int32_t VersionNumber() const override { return 0; }
  void IdleTick() override {}
  std::int32_t LatencyFrames() const override { return 0; }
  std::int32_t ProgramCount() const override { return 0; }
  std::int32_t CurrentProgram() override { return 0; }
  void SelectProgram(std::int32_t program) override { (void)program; }
  // The built-in effects have nothing to report about their silence tail.
  float RenderSilencePeak(std::uint32_t frames) override {
    (void)frames;
    return 0.0f;
  }
  void Suspend() override { m_resumed = false; }
  bool IsSoundSource() const override { return false; }
  bool AcceptsMidi() const override { return false; }
  bool RunsWithoutInput() const override { return true; }
  std::int32_t InputChannelCount() const override { return 2; }
  std::int32_t OutputChannelCount() const override { return 2; }

protected:
  BuiltInEffect(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
      : IMixPlugin(library, module, slot) {
    m_buffers.Initialize(2, 2);
  }

  // Input and output channels; valid whenever m_buffers.Ok() (both pairs are made together).
  const float* InputLeft() { return m_buffers.GetInputBuffer(0); }
  const float* InputRight() { return m_buffers.GetInputBuffer(1); }
  float* OutputLeft() { return m_buffers.GetOutputBuffer(0); }
  float* OutputRight() { return m_buffers.GetOutputBuffer(1); }
  bool BuffersReady() { return m_buffers.InputCount() >= 2 && m_buffers.OutputCount() >= 2; }
  // For effects that keep their settings as a state chunk: the chunk becomes the slot's stored state.
  void StoreStateChunk() {
    if (MixPluginSlot* slot = GetSlot()) {
      slot->m_defaultProgram = -1;
      const std::span<const std::byte> chunk = GetStateChunk();
      slot->m_pluginData.assign(chunk.begin(), chunk.end());
    }
  }
  // For effects that keep their settings as a state chunk: copies a stored chunk of exactly the
  // chunk's size that starts with its magic; false (and nothing copied) for anything else.
  static bool AcceptStateChunk(std::span<const std::byte> stored, std::span<std::byte> chunk) {
    if (stored.size() != chunk.size() || chunk.size() < 4 ||
        !std::equal(chunk.begin(), chunk.begin() + 4, stored.begin()))
      return false;
    std::copy(stored.begin(), stored.end(), chunk.begin());
    return true;
  }
  // Adds the class's own output to the given buffers by the slot's mix mode.
  void MixOwnOutput(float* outLeft, float* outRight, std::uint32_t frames) {
    MixOutput(outLeft, outRight, OutputLeft(), OutputRight(), frames);
  }
};

// Effects whose settings are a list of parameters 0..1, stored as the slot's parameter list.
template <std::uint32_t Count>
class ParameterListEffect : public BuiltInEffect {
public:
  std::uint32_t ParameterCount() const override { return Count; }
  void SetParameter(std::uint32_t index, float value) override {
    if (index >= Count)
      return;
    m_param[index] = QuantizeParameter(index, ClampParameter(value));
    ParametersChanged();
  }
  float GetParameter(std::uint32_t index) override { return index < Count ? m_param[index] : 0.0f; }

protected:
  ParameterListEffect(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot,
                      const std::array<float, Count>& defaults)
      : BuiltInEffect(library, module, slot), m_param(defaults) {}
  // Rounds the settings that take whole steps; the others are kept as they are.
  virtual float QuantizeParameter(std::uint32_t index, float value) const {
    (void)index;
    return value;
  }
  // Recomputes what the effect derives from its parameters.
  virtual void ParametersChanged() = 0;

  std::array<float, Count> m_param;
};

// Delay lines store values this small as 0, so that a decaying tail never turns into denormals.
inline float FlushDenormal(float value) { return std::abs(value) < 1e-24f ? 0.0f : value; }

// The registry's factory for an effect class. Running out of memory leaves as std::bad_alloc, so
// that a song never loads without an effect it names and no word said.
template <typename Effect>
IMixPlugin* CreateBuiltInEffect(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot) {
  return new Effect(&library, module, &slot);
}

}  // namespace Korvane
