// The DigiBooster Pro echo; see DigiBoosterEcho.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DigiBoosterEcho.hpp"

#include <algorithm>

#include "zrk/base/numeric.hpp"

namespace Korvane {

// The default chunk is the tag "Echo" followed by Delay 80, Feedback 150, Mix 80 and Cross 255.
DigiBoosterEcho::DigiBoosterEcho(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : BuiltInEffect(library, module, slot), m_mixRate(module.GetMixRate()), m_chunk{std::byte{'E'}, std::byte{'c'},
                                                                                    std::byte{'h'}, std::byte{'o'},
                                                                                    std::byte{80},  std::byte{150},
                                                                                    std::byte{80},  std::byte{255}} {}

void DigiBoosterEcho::SetParameter(std::uint32_t index, float value) {
  if (index >= ParameterTotal)
    return;
  // The parameter is stored as one byte: 0.2 becomes 51, and GetParameter returns 51/255.
  m_chunk[4 + index] = static_cast<std::byte>(zrk::saturate_round_to_uint8(ClampParameter(value) * 255.0f));
  RecalculateEchoParams();
}

float DigiBoosterEcho::GetParameter(std::uint32_t index) {
  return index < ParameterTotal ? static_cast<float>(m_chunk[4 + index]) / 255.0f : 0.0f;
}

void DigiBoosterEcho::SetStateChunk(std::span<const std::byte> chunk) {
  // A chunk that is not accepted leaves both the bytes and the derived gains unchanged.
  if (AcceptStateChunk(chunk, m_chunk))
    RecalculateEchoParams();
}

void DigiBoosterEcho::LoadParameters(std::int32_t program) {
  const MixPluginSlot* slot = GetSlot();
  if (slot == nullptr)
    return;
  // When the slot data is not an accepted chunk, the generic loader sets the values instead; the
  // recalculation runs in both cases.
  if (!AcceptStateChunk(slot->m_pluginData, m_chunk))
    IMixPlugin::LoadParameters(program);
  RecalculateEchoParams();
}

void DigiBoosterEcho::RecalculateEchoParams() {
  const std::uint32_t delay = std::to_integer<std::uint32_t>(m_chunk[4]);
  const float feedback = std::to_integer<std::int32_t>(m_chunk[5]);
  const float mix = std::to_integer<std::int32_t>(m_chunk[6]);
  const float cross = std::to_integer<std::int32_t>(m_chunk[7]);
  // Each step is 2 ms; 0 stands for the tracker's default of 334 ms.
  m_delay = static_cast<std::uint32_t>((std::uint64_t{delay ? delay : 167} * m_mixRate + 250) / 500);
  // Mix 80 gives a wet gain of 0.3125 and a dry gain of 0.6875.
  m_wet = mix / 256.0f;
  m_dry = (256.0f - mix) / 256.0f;
  // With feedback 150 and cross 255, about 0.584 of the echo returns crossed over to the other
  // channel and -0.0023 returns to its own. The input is split the same way using 256 - feedback,
  // giving 0.412 crossed and 0.0016 direct.
  m_crossFeedback = feedback * cross / 65536.0f;
  m_directFeedback = feedback * (cross - 256.0f) / 65536.0f;
  m_crossInput = (256.0f - feedback) * cross / 65536.0f;
  m_directInput = (feedback - 256.0f) * (cross - 256.0f) / 65536.0f;
}

void DigiBoosterEcho::Resume() {
  m_resumed = true;
  m_mixRate = GetModule().GetMixRate();
  RecalculateEchoParams();
  ResetEffectState();
}

// The line holds the longest delay the setting reaches (510 ms) at every mix rate. It is not cut
// to the delay in force: DigiBooster songs change the delay with pattern commands, and the echo
// must then hear what was played that long ago.
std::uint32_t DigiBoosterEcho::LineFramesAt(std::uint32_t mixRate) { return (mixRate >> 1) + (mixRate >> 6); }

std::uint64_t DigiBoosterEcho::ExpectedStateBytes() const {
  // The line holds two floats per frame; at 44100 Hz that is 22739 frames.
  return std::uint64_t{LineFramesAt(GetModule().GetMixRate())} * 2 * sizeof(float);
}

void DigiBoosterEcho::ResetEffectState() {
  m_lineLength = LineFramesAt(m_mixRate);
  // A refused allocation leaves the length at 0, and Process then returns before mixing anything.
  if (!m_line.Assign(std::size_t(m_lineLength) * 2))
    m_lineLength = 0;
  m_stateRefused = m_lineLength == 0;
  m_writePos = 0;
}

void DigiBoosterEcho::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (m_lineLength == 0 || !BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  // The read comes before the write, so a delay equal to the line length reads the oldest frame
  // just before it is overwritten.
  const std::uint32_t delay = std::min(m_delay, m_lineLength);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint32_t readPos = m_writePos >= delay ? m_writePos - delay : m_writePos + m_lineLength - delay;
    const float yL = m_line[std::size_t(readPos) * 2], yR = m_line[std::size_t(readPos) * 2 + 1];
    const float xL = inL[i], xR = inR[i];
    m_line[std::size_t(m_writePos) * 2] =
        FlushDenormal(m_directInput * xL + m_crossInput * xR + m_directFeedback * yL + m_crossFeedback * yR);
    m_line[std::size_t(m_writePos) * 2 + 1] =
        FlushDenormal(m_directInput * xR + m_crossInput * xL + m_crossFeedback * yL + m_directFeedback * yR);
    if (++m_writePos == m_lineLength)
      m_writePos = 0;
    outL[i] = yL * m_wet + xL * m_dry;
    outR[i] = yR * m_wet + xR * m_dry;
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane
