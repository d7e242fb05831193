// The SymMOD echo; see SymMODEcho.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/SymMODEcho.hpp"

#include <algorithm>
#include <cmath>

#include "zrk/base/numeric.hpp"

namespace Korvane {

SymMODEcho::SymMODEcho(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : BuiltInEffect(library, module, slot), m_chunk{std::byte{'E'}, std::byte{'c'}, std::byte{'h'}, std::byte{'o'},
                                                    std::byte{0},   std::byte{4},   std::byte{1}} {
  CheckSettings();
}

void SymMODEcho::SetParameter(std::uint32_t index, float value) {
  if (index >= ParameterTotal)
    return;
  m_chunk[4 + index] = static_cast<std::byte>(zrk::saturate_round_to_uint8(ClampParameter(value) * 127.0f));
  CheckSettings();
}

float SymMODEcho::GetParameter(std::uint32_t index) {
  return index < ParameterTotal ? Setting(static_cast<Parameter>(index)) / 127.0f : 0.0f;
}

void SymMODEcho::CheckSettings() {
  if (Setting(Type) > EchoCentre)
    m_chunk[4 + Type] = std::byte{EchoNone};
  for (const Parameter p : {Delay, Feedback}) {
    if (Setting(p) > MaxSetting)
      m_chunk[4 + p] = std::byte{MaxSetting};
  }
  const int feedback = Setting(Feedback);
  m_feedback =
      Setting(Type) == EchoCrossComplementary ? 1.0f - std::ldexp(1.0f, -(feedback + 1)) : std::ldexp(1.0f, -feedback);
}

void SymMODEcho::SetStateChunk(std::span<const std::byte> chunk) {
  if (AcceptStateChunk(chunk, m_chunk))
    CheckSettings();
}

void SymMODEcho::LoadParameters(std::int32_t program) {
  const MixPluginSlot* slot = GetSlot();
  if (slot == nullptr)
    return;
  if (!AcceptStateChunk(slot->m_pluginData, m_chunk))
    IMixPlugin::LoadParameters(program);
  CheckSettings();
}

void SymMODEcho::Resume() {
  m_resumed = true;
  ResetEffectState();
}

// The ring is as long as the delay set now: it only ever reaches `delay` frames back.
std::size_t SymMODEcho::LineFloats() const {
  if (Setting(Type) == EchoNone)
    return 0;  // the line is neither read nor written
  return std::size_t{Setting(Delay)} * GetModule().GetSamplesPerTick() * 2;
}

// The longest delay a macro can set, 127 ticks, at the tick length in force. A tick that grows
// later (the tempo slides down) grows the line by half at a time, taking from the budget when it
// happens and stopping at its limit.
std::uint64_t SymMODEcho::ExpectedStateBytes() const {
  return std::uint64_t{MaxSetting} * GetModule().GetSamplesPerTick() * 2 * sizeof(float);
}

void SymMODEcho::ResetEffectState() {
  // Without its line the echo passes its input on and repeats nothing (see Process).
  (void)m_line.Assign(LineFloats());
  m_writePos = 0;
}

void SymMODEcho::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  const std::size_t delay = std::size_t{Setting(Delay)} * GetModule().GetSamplesPerTick();
  // The tick or the delay may have grown since the last reset; the old part of the line is kept.
  // When the budget refuses, the frames beyond the line pass without echo.
  (void)m_line.Grow(LineFloats());
  const std::uint8_t type = Setting(Type);
  if (type == EchoNone) {
    std::copy_n(inL, frames, outL);
    std::copy_n(inR, frames, outR);
  } else {
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (m_writePos >= delay)
        m_writePos = 0;
      // The ring is `delay` frames long, so the frame at the write position is the one written a
      // whole delay ago (with no delay, the one just written: a one-frame loop).
      const std::size_t at = std::size_t{m_writePos} * 2;
      const bool inLine = at + 1 < m_line.size();  // short only when the budget refused a longer one
      const float yL = inLine ? m_line[at] : 0.0f;
      const float yR = inLine ? m_line[at + 1] : 0.0f;
      const float xL = inL[i], xR = inR[i];
      const float oL = xL + yL, oR = xR + yR;
      outL[i] = oL;
      outR[i] = oR;
      float newL, newR;
      switch (type) {
      case EchoNormal:
        newL = oL * m_feedback;
        newR = oR * m_feedback;
        break;
      case EchoCross:
      case EchoCrossComplementary:
        newL = oR * m_feedback;
        newR = oL * m_feedback;
        break;
      default:  // centre
        newL = newR = ((xL + xR) * 0.5f + yL) * m_feedback;
        break;
      }
      if (inLine) {
        m_line[at] = FlushDenormal(newL);
        m_line[at + 1] = FlushDenormal(newR);
      }
      m_writePos++;
    }
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane
