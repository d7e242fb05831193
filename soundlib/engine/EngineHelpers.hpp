// Small helpers shared by the channel-level engine operations (note trigger, pitch, volume, flow,
// extended commands, new-note actions): format family masks, the MIDI test of an instrument and the
// module's swing random generator.
#pragma once

#include <cstdint>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/ModuleType.hpp"

namespace Korvane {

// FastTracker 2 and its relatives share the XM rules.
inline constexpr std::uint32_t ModTypeXmFamily = ModTypeXm | ModTypeMt2;
// Scream Tracker 3 and Impulse Tracker rules.
inline constexpr std::uint32_t ModTypeS3mItFamily = ModTypeS3m | ModTypeIt | ModTypeZrkm;
// Formats whose parameter-0xE0/0xF0 pitch slides and xF/Fy volume slides are not fine forms.
inline constexpr std::uint32_t ModTypeNoFineSlides =
    ModTypeMod | ModTypeXm | ModTypeMed | ModTypeMtm | ModTypeDtm | ModTypeMt2 | ModTypeAmfAsylum | ModTypeDigi |
    ModTypeStp;

// An instrument sends MIDI when it names a MIDI channel 1..16 or follows the pattern channel (17).
inline bool InstrumentSendsMidi(const InstrumentRecord* ins) {
  return ins != nullptr && ins->m_midiChannel >= 1 && ins->m_midiChannel <= kMidiChannelFollowPattern;
}

// The module's swing generator: returns the upper half of the state before the step.
inline std::uint32_t NextLcg214013(std::uint32_t& state) {
  const std::uint32_t value = state >> 16;
  state = state * 214013u + 2531011u;
  return value;
}

} // namespace Korvane
