// The DirectX Media Object echo; see DMOEcho.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMOEcho.hpp"

#include <algorithm>
#include <cmath>

namespace Korvane::DMO {

// 499 / 1999 is the nearest float to 500 ms, so the default delays come out at exactly 500 ms.
Echo::Echo(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {0.5f, 0.5f, 499.0f / 1999.0f, 499.0f / 1999.0f, 0.0f}),
      m_mixRate(module.GetMixRate()) {}

float Echo::QuantizeParameter(std::uint32_t index, float value) const {
  return index == PanDelay ? std::round(value) : value;
}

std::uint32_t Echo::DelayFramesAt(std::uint32_t mixRate, int channel) const {
  const double ms = m_param[LeftDelay + channel] * 1999.0 + 1.0;
  return static_cast<std::uint32_t>(mixRate * 0.001 * ms);
}

// Two seconds, the longest delay the parameters reach, so that a delay a macro lengthens while
// playing finds what was played that long ago, and the line never has to grow.
std::uint32_t Echo::LineFramesAt(std::uint32_t mixRate) { return 2 * mixRate; }

std::uint64_t Echo::ExpectedStateBytes() const {
  return std::uint64_t{LineFramesAt(GetModule().GetMixRate())} * 2 * sizeof(float);
}

void Echo::ApplyParameters() {
  const float feedback = m_param[Feedback];
  m_feedGain = std::sqrt(1.0f - feedback * feedback);
  for (int channel = 0; channel < 2; ++channel)
    m_delay[channel] = DelayFramesAt(m_mixRate, channel);
  m_panDelay = m_param[PanDelay] > 0.5f;
}

void Echo::Resume() {
  m_resumed = true;
  m_mixRate = GetModule().GetMixRate();
  ApplyParameters();
  ResetEffectState();
}

void Echo::ResetEffectState() {
  m_lineLength = LineFramesAt(m_mixRate);
  if (!m_line.Assign(std::size_t(m_lineLength) * 2))
    m_lineLength = 0;
  m_stateRefused = m_lineLength == 0;
  m_writePos = 0;
}

void Echo::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (m_lineLength == 0 || !BuffersReady())
    return;
  const float* in[2] = {InputLeft(), InputRight()};
  float* out[2] = {OutputLeft(), OutputRight()};
  const float mix = m_param[WetDryMix];
  const float feedback = m_param[Feedback];
  const std::uint32_t delay[2] = {std::min(m_delay[0], m_lineLength), std::min(m_delay[1], m_lineLength)};
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int r = m_panDelay ? 1 - c : c;
      const std::uint32_t readPos =
          m_writePos >= delay[r] ? m_writePos - delay[r] : m_writePos + m_lineLength - delay[r];
      const float y = m_line[std::size_t(readPos) * 2 + r];
      m_line[std::size_t(m_writePos) * 2 + c] = FlushDenormal(m_feedGain * in[c][i] + feedback * y);
      out[c][i] = (1.0f - mix) * in[c][i] + mix * y;
    }
    if (++m_writePos == m_lineLength)
      m_writePos = 0;
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
