// A waveshaping distortion with the parameter set of the DirectX Media Object distortion: a
// one-pole low-pass, a fixed-point logarithmic shaper whose knee the edge sets, and a resonant
// band filter that also applies the gain. Registry row "Distortion".
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class Distortion final : public ParameterListEffect<5> {
public:
  enum Parameter : std::uint32_t {
    Gain,
    Edge,
    PreLowpassCutoff,
    PostEqCenterFrequency,
    PostEqBandwidth,
    ParameterTotal
  };
  // Measured with bench/effect_plugins_bench.cpp, row "Distortion": about 1.4 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 4; }

  Distortion(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xEF114C90; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;

  std::uint32_t EdgeSteps() const { return m_edge; }
  std::uint32_t EdgeBits() const { return m_shift; }
  float PreFilterA() const { return m_preA; }

private:
  void ParametersChanged() override { RecalculateParams(); }
  void RecalculateParams();

  float m_preA = 0, m_preB = 0;                 // pre-low-pass
  std::uint32_t m_edge = 2, m_shift = 2;        // shaper knee: steps and their bit width
  float m_postE = 0, m_postK = 0, m_postG = 0;  // post band filter
  struct Memory {
    float s1 = 0, y1 = 0, y2 = 0;
  };
  std::array<Memory, 2> m_memory;
};

}  // namespace Korvane::DMO
