// A stereo echo with the parameter set of the DirectX Media Object echo: separate left and right
// delays up to two seconds, feedback, wet/dry mix and a pan-delay switch that crosses the channels.
// Registry row "Echo".
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class Echo final : public ParameterListEffect<5> {
public:
  enum Parameter : std::uint32_t { WetDryMix, Feedback, LeftDelay, RightDelay, PanDelay, ParameterTotal };

  Echo(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xEF3E932C; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;

  std::uint64_t ExpectedStateBytes() const override;

  std::uint32_t DelayFrames(int channel) const { return m_delay[channel]; }
  std::uint32_t LineFrames() const { return m_lineLength; }
  float FeedGain() const { return m_feedGain; }

private:
  float QuantizeParameter(std::uint32_t index, float value) const override;
  void ParametersChanged() override { ApplyParameters(); }
  void ApplyParameters();
  std::uint32_t DelayFramesAt(std::uint32_t mixRate, int channel) const;
  static std::uint32_t LineFramesAt(std::uint32_t mixRate);

  CountedBuffer<float> m_line{StateBudget()};  // interleaved stereo frames
  std::uint32_t m_lineLength = 0;              // frames
  std::uint32_t m_writePos = 0;
  std::uint32_t m_delay[2] = {};  // frames
  std::uint32_t m_mixRate;
  float m_feedGain = 0.0f;  // how much of the input enters the line
  bool m_panDelay = false;  // each channel reads the other's line
};

}  // namespace Korvane::DMO
