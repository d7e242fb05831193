// One band of parametric equalisation with the parameter set of the DirectX Media Object
// equaliser: a peaking biquad with centre, bandwidth in semitones and gain, on both channels.
// Registry row "ParamEq".
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class ParamEq final : public ParameterListEffect<3> {
public:
  enum Parameter : std::uint32_t { Center, Bandwidth, Gain, ParameterTotal };

  ParamEq(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0x120CED89; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;

private:
  void ParametersChanged() override { ComputeCoefficients(); }
  void ComputeCoefficients();

  float m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
  struct Memory {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<Memory, 2> m_memory;
  float m_maxCenter = 1.0f;  // the centre parameter of a third of the mix rate
};

}  // namespace Korvane::DMO
