// Small helpers shared by the channel-level engine operations (note trigger, pitch, volume, flow,
// extended commands, new-note actions): format family masks, the MIDI test of an instrument, the
// split fine-slide memory and the module's swing random generator.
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
inline constexpr std::uint32_t ModTypeNoFineSlides = ModTypeMod | ModTypeXm | ModTypeMed | ModTypeMtm | ModTypeDtm |
                                                     ModTypeMt2 | ModTypeAmfAsylum | ModTypeDigi | ModTypeStp;

// An instrument sends MIDI when it names a MIDI channel 1..16 or follows the pattern channel (17).
inline bool InstrumentSendsMidi(const InstrumentRecord* ins) {
  return ins != nullptr && ins->m_midiChannel >= 1 && ins->m_midiChannel <= kMidiChannelFollowPattern;
}

// FastTracker 2 keeps the up and down forms of a fine slide in one memory byte: up in the high
// nibble, down in the low one. A parameter other than 0 replaces its own nibble; 0 recalls it.
inline std::uint8_t SplitNibbleMemory(std::uint8_t& memory, std::uint8_t param, bool up) {
  if (param != 0)
    memory = up ? static_cast<std::uint8_t>((param << 4) | (memory & 0x0F))
                : static_cast<std::uint8_t>((memory & 0xF0) | (param & 0x0F));
  else
    param = up ? static_cast<std::uint8_t>(memory >> 4) : static_cast<std::uint8_t>(memory & 0x0F);
  return param;
}

// The module's swing generator: returns the upper half of the state before the step.
inline std::uint32_t NextLcg214013(std::uint32_t& state) {
  const std::uint32_t value = state >> 16;
  state = state * 214013u + 2531011u;
  return value;
}

}  // namespace Korvane
