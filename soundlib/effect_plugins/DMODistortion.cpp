// The DirectX Media Object distortion; see DMODistortion.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMODistortion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "soundlib/effect_plugins/DMOCompressor.hpp"

namespace Korvane::DMO {

namespace {

// Makes up for the level the shaper loses at each edge setting (indexed by its step count).
constexpr float EdgeGain[32] = {1.0f,  1.0f,  1.5f,  1.0f,  1.75f, 1.4f,  1.17f, 1.0f,  1.88f, 1.76f, 1.5f,
                                1.36f, 1.25f, 1.15f, 1.07f, 1.0f,  1.94f, 1.82f, 1.72f, 1.63f, 1.55f, 1.48f,
                                1.41f, 1.35f, 1.29f, 1.24f, 1.19f, 1.15f, 1.11f, 1.07f, 1.03f, 1.0f};

}  // namespace

Distortion::Distortion(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {0.7f, 0.15f, 1.0f, 0.291f, 0.291f}) {}

void Distortion::RecalculateParams() {
  // Limited to at least 1 so that the divisions below stay finite when the host reports a mix rate
  // of 0.
  const float rate = static_cast<float>(std::max<std::uint32_t>(GetModule().GetMixRate(), 1));
  constexpr float pi = std::numbers::pi_v<float>;
  // The cutoff as a fraction of the rate: 100 to 8000 Hz for parameters 0 to 1, capped at half the
  // rate.
  const float cutoff = std::min((7900.0f * m_param[PreLowpassCutoff] + 100.0f) / rate, 0.5f);
  // m_preA runs from 1 at a cutoff of 0 down to sqrt(0.2), about 0.447, at half the rate. m_preB
  // is sqrt(1 - m_preA²), so the squares of the two weights sum to 1.
  m_preA = std::sqrt((2.0f * std::cos(2.0f * pi * cutoff) + 3.0f) * 0.2f);
  m_preB = std::sqrt(std::max(0.0f, 1.0f - m_preA * m_preA));

  // Parameter 0 gives 2 steps and 1 gives 31, which stays within EdgeGain's 32 entries. The
  // default 0.15 gives 6.35, truncated to 6, and bit_width then gives a shift of 3.
  m_edge = static_cast<std::uint32_t>(29.0f * m_param[Edge] + 2.0f);
  m_shift = static_cast<std::uint32_t>(std::bit_width(m_edge));

  const float gain = std::pow(10.0f, (m_param[Gain] - 1.0f) * 3.0f);
  const float w = 2.0f * pi * std::min((7900.0f * m_param[PostEqCenterFrequency] + 100.0f) / rate, 0.5f);
  const float t = std::tan(pi * std::min((7900.0f * m_param[PostEqBandwidth] + 100.0f) / rate, 0.5f));
  m_postK = (1.0f - t) / (1.0f + t);
  m_postE = -std::cos(w);
  const float c = std::cos(w);
  // sin w (taken from cos w), the gain, the edge's level correction and sqrt(1 - K²) are folded
  // into one weight on the shaped input.
  m_postG = std::sqrt(std::max(0.0f, 1.0f - c * c)) * gain * EdgeGain[m_edge] *
            std::sqrt(std::max(0.0f, 1.0f - m_postK * m_postK));
}

void Distortion::Resume() {
  m_resumed = true;
  RecalculateParams();
  ResetEffectState();
}

void Distortion::ResetEffectState() { m_memory = {}; }

void Distortion::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady())
    return;
  const float* in[2] = {InputLeft(), InputRight()};
  float* out[2] = {OutputLeft(), OutputRight()};
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      Memory& mem = m_memory[c];
      mem.s1 = FlushDenormal(mem.s1 * m_preA + in[c][i] * m_preB);
      // The value is scaled by 2^30 before the shaper, which works on the low 32 bits of the
      // truncated value. The output below is scaled back by the same factor.
      const float shaped = FixedPointLog2(mem.s1 * 1073741824.0f, m_edge, m_shift);
      const float v = shaped * m_postG - (mem.y1 * m_postE + mem.y2 * m_postK);
      mem.y2 = FlushDenormal(m_postE * v + mem.y1);
      mem.y1 = FlushDenormal(v);
      out[c][i] = v * (1.0f / 1073741824.0f);
    }
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
