// The DirectX Media Object parametric equaliser; see DMOParamEq.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMOParamEq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvane::DMO {

ParamEq::ParamEq(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {0.4974874f, 0.314286f, 0.5f}) {}

void ParamEq::ComputeCoefficients() {
  // Centres beyond a third of the mix rate would make the filter unstable.
  if (m_param[Center] > m_maxCenter)
    m_param[Center] = m_maxCenter;
  const float rate = static_cast<float>(std::max<std::uint32_t>(GetModule().GetMixRate(), 1));
  const float a = std::pow(10.0f, (m_param[Gain] - 0.5f) * 0.75f);
  const float w = (15920.0f * m_param[Center] + 80.0f) / rate * 2.0f * std::numbers::pi_v<float>;
  const float s = std::sin(w);
  const float c = std::cos(w);
  // ln 2 / 24: half an octave per semitone step, in the bandwidth form of the peaking filter.
  const float alpha = std::sinh(0.02888113f * (35.0f * m_param[Bandwidth] + 1.0f) * w / s) * s;
  const float a0 = 1.0f + alpha / a;
  m_b0 = (1.0f + alpha * a) / a0;
  m_b1 = m_a1 = -2.0f * c / a0;
  m_b2 = (1.0f - alpha * a) / a0;
  m_a2 = (1.0f - alpha / a) / a0;
}

void ParamEq::Resume() {
  m_resumed = true;
  m_maxCenter = std::clamp((GetModule().GetMixRate() * 0.33333334f - 80.0f) * 0.0000628141f, 0.0f, 1.0f);
  ComputeCoefficients();
  ResetEffectState();
}

void ParamEq::ResetEffectState() { m_memory = {}; }

void ParamEq::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady())
    return;
  const float* in[2] = {InputLeft(), InputRight()};
  float* out[2] = {OutputLeft(), OutputRight()};
  if (m_param[Gain] == 0.5f) {
    // 0 dB: the input passes bit-exact.
    for (int c = 0; c < 2; ++c)
      std::copy_n(in[c], frames, out[c]);
  } else {
    for (int c = 0; c < 2; ++c) {
      Memory& mem = m_memory[c];
      for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[c][i];
        const float y = m_b0 * x + m_b1 * mem.x1 + m_b2 * mem.x2 - m_a1 * mem.y1 - m_a2 * mem.y2;
        mem.x2 = mem.x1;
        mem.x1 = x;
        mem.y2 = mem.y1;
        mem.y1 = FlushDenormal(y);
        out[c][i] = y;
      }
    }
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
