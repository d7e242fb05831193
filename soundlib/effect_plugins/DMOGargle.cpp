// The DirectX Media Object gargle; see DMOGargle.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMOGargle.hpp"

#include <algorithm>
#include <cmath>

namespace Korvane::DMO {

// The defaults are Rate 0.02, which ModulationFrequency turns into round(19.98) + 1 = 21 Hz, and
// wave shape 0, the triangle.
Gargle::Gargle(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {0.02f, 0.0f}) {}

float Gargle::QuantizeParameter(std::uint32_t index, float value) const {
  return index == WaveShape ? std::round(value) : value;
}

std::uint32_t Gargle::ModulationFrequency() const {
  // Rate 0 gives 1 Hz and rate 1 gives 999 + 1 = 1000 Hz.
  return static_cast<std::uint32_t>(std::round(m_param[Rate] * 999.0f)) + 1;
}

void Gargle::ApplyParameters() {
  // At 44100 Hz and 21 Hz this is 2100 frames, with a half of 1050. The floor of 2 keeps the half
  // period at least 1 frame, even for a mix rate of 0.
  m_period = std::max<std::uint32_t>(GetModule().GetMixRate() / ModulationFrequency(), 2);
  m_halfPeriod = m_period / 2;
  // A shorter period ends the current one at once.
  if (m_period < m_counter)
    m_counter = m_period;
}

void Gargle::Resume() {
  ApplyParameters();
  m_resumed = true;
  m_counter = 0;
}

void Gargle::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady() || m_period == 0)
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  const bool square = m_param[WaveShape] >= 0.5f;
  const float half = static_cast<float>(m_halfPeriod);
  std::uint32_t pos = 0;
  // Each run stays inside one half of the period, so a ramp carries on across block boundaries
  // through m_counter.
  while (pos < frames) {
    if (m_counter < m_halfPeriod) {
      const std::uint32_t run = std::min(m_halfPeriod - m_counter, frames - pos);
      for (std::uint32_t i = 0; i < run; ++i) {
        const float gain = square ? 1.0f : static_cast<float>(m_counter + i) / half;
        outL[pos + i] = inL[pos + i] * gain;
        outR[pos + i] = inR[pos + i] * gain;
      }
      m_counter += run;
      pos += run;
    } else {
      const std::uint32_t run = std::min(m_period - m_counter, frames - pos);
      for (std::uint32_t i = 0; i < run; ++i) {
        // The falling ramp runs from (m_period - m_halfPeriod) / half down to 1 / half. For a
        // period of 2100 that is 1 down to 1/1050.
        const float gain = square ? 0.0f : static_cast<float>(m_period - m_counter - i) / half;
        outL[pos + i] = inL[pos + i] * gain;
        outR[pos + i] = inR[pos + i] * gain;
      }
      m_counter += run;
      pos += run;
      if (m_counter >= m_period)
        m_counter = 0;
    }
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
