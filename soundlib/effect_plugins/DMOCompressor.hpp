// A stereo feed-forward compressor with the parameter set of the DirectX Media Object compressor:
// a level detector on a fixed-point logarithm, attack/release envelope, threshold and ratio in the
// log domain, make-up gain and a short look-ahead line. Registry row "Compressor". Also holds
// FixedPointLog2, which the distortion shares.
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane {

// The position of the highest set bit of trunc(x) (counted from `bits` down) in the bits above
// `shift`, and the bits below it as a linear fraction: about 2^26 x (log2 |x| + 1) for 31 and 5.
// Negative values give the complement. Only the low 32 bits of trunc(x) count.
float FixedPointLog2(float x, std::uint32_t bits, std::uint32_t shift);

namespace DMO {

class Compressor final : public ParameterListEffect<6> {
public:
  enum Parameter : std::uint32_t { Gain, Attack, Release, Threshold, Ratio, Predelay, ParameterTotal };
  // Measured with bench/effect_plugins_bench.cpp, row "Compressor": about 1.1 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 3; }

  Compressor(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xEF011F79; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  std::uint64_t ExpectedStateBytes() const override;

  float ThresholdLevel() const { return m_threshold; }
  float RatioFactor() const { return m_ratio; }
  std::int32_t PredelayValue() const { return m_predelay; }

private:
  void ParametersChanged() override { RecalculateParams(); }
  void RecalculateParams();
  static std::uint32_t NominalLineFrames(std::uint32_t mixRate);
  static std::uint32_t RingFramesAt(std::uint32_t mixRate);
  static std::int32_t PredelayFor(float parameter, float msFrames);
  std::uint32_t LookAhead(std::int32_t predelay) const;

  float m_gain = 1, m_attack = 0, m_release = 0, m_threshold = 0, m_ratio = 0;
  std::int32_t m_predelay = 0;                 // 1/4096 frame
  CountedBuffer<float> m_line{StateBudget()};  // interleaved stereo frames, m_ringFrames of them
  std::uint32_t m_lineLength = 0;              // frames of the nominal line the look-ahead is taken over
  std::uint32_t m_ringFrames = 0;              // frames kept
  std::uint32_t m_writePos = 0;                // in the ring
  float m_envelope = 0;
};

}  // namespace DMO
}  // namespace Korvane
