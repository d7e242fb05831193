// An amplitude modulator with the parameter set of the DirectX Media Object gargle: the signal is
// multiplied by a triangle or square wave of 1 to 1000 Hz. Registry row "Gargle".
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class Gargle final : public ParameterListEffect<2> {
public:
  enum Parameter : std::uint32_t { Rate, WaveShape, ParameterTotal };
  // Measured with bench/effect_plugins_bench.cpp, row "Gargle": under 0.1 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 2; }

  Gargle(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xDAFD8210; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override { m_counter = 0; }

  // 1..1000 Hz.
  std::uint32_t ModulationFrequency() const;
  std::uint32_t Period() const { return m_period; }
  std::uint32_t HalfPeriod() const { return m_halfPeriod; }
  std::uint32_t Counter() const { return m_counter; }

private:
  float QuantizeParameter(std::uint32_t index, float value) const override;
  void ParametersChanged() override { ApplyParameters(); }
  void ApplyParameters();

  std::uint32_t m_period = 0;  // frames
  std::uint32_t m_halfPeriod = 0;
  std::uint32_t m_counter = 0;  // position in the period
};

}  // namespace Korvane::DMO
