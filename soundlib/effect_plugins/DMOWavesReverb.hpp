// A compact stereo reverb with the parameter set of the DirectX Media Object "Waves" reverb: four
// damped feedback combs through two cross-coupled allpass pairs. Registry row "WavesReverb".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class WavesReverb final : public ParameterListEffect<4> {
public:
  enum Parameter : std::uint32_t { InGain, ReverbMix, ReverbTime, HighFreqRTRatio, ParameterTotal };
  // Measured with bench/effect_plugins_bench.cpp, row "WavesReverb": about 0.5 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 2; }

  WavesReverb(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0x87FC0268; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  // The comb and allpass tables, made with the object: their size follows neither the mix rate nor
  // the parameters.
  std::uint64_t ExpectedStateBytes() const override {
    return sizeof(std::array<float, 4>) * (CombMask + 1) + 2 * sizeof(std::array<float, 2>) * (AllpassMask + 1);
  }

  std::uint32_t CombDelay(int comb) const { return m_combDelay[comb]; }
  std::uint32_t AllpassDelay(int pair) const { return m_allpassDelay[pair]; }
  float DryGain() const { return m_dryGain; }

private:
  void ParametersChanged() override { ComputeCoefficients(); }
  void ComputeCoefficients();

  static constexpr std::uint32_t CombMask = 4095;
  static constexpr std::uint32_t AllpassMask = 1023;

  std::uint32_t m_combDelay[4] = {};
  std::uint32_t m_allpassDelay[2] = {};
  float m_allpassGain[2] = {};
  float m_combP[4] = {}, m_combQ[4] = {};
  float m_dryGain = 0, m_wetGain = 0;
  std::uint32_t m_combPos = 0, m_allpassPos = 0;
  std::vector<std::array<float, 4>> m_comb;        // CombMask + 1 rows, one value per comb
  std::vector<std::array<float, 2>> m_allpass[2];  // AllpassMask + 1 rows per pair
};

}  // namespace Korvane::DMO
