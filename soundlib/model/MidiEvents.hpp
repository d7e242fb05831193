// Short MIDI messages packed into one 32-bit word: status byte in the low byte, then the two data
// bytes. Built by the MIDI-driven mix plug-ins and taken apart by the macro sender, which also uses
// the length rule to split evaluated macro bytes into messages.
#pragma once

#include <cstdint>

namespace Korvane {

// The high nibble of a status byte.
enum class MidiEventType : std::uint8_t {
  NoteOff = 0x8,
  NoteOn = 0x9,
  KeyPressure = 0xA,
  ControlChange = 0xB,
  ProgramChange = 0xC,
  ChannelPressure = 0xD,
  PitchBend = 0xE,
  System = 0xF,
};

constexpr std::uint32_t BuildMidiEvent(MidiEventType type, std::uint8_t channel, std::uint8_t data1,
                                       std::uint8_t data2) {
  const std::uint32_t status = ((static_cast<std::uint32_t>(type) << 4) + (channel & 0x0Fu)) & 0xFFu;
  return status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
}

constexpr std::uint32_t BuildMidiControlChange(std::uint8_t controller, std::uint8_t channel, std::uint8_t value) {
  return BuildMidiEvent(MidiEventType::ControlChange, channel, controller, value);
}

// `value` is the 14-bit bend, 0x2000 being the centre.
constexpr std::uint32_t BuildMidiPitchBend(std::uint8_t channel, std::uint16_t value) {
  return BuildMidiEvent(MidiEventType::PitchBend, channel, static_cast<std::uint8_t>(value & 0x7F),
                        static_cast<std::uint8_t>((value >> 7) & 0xFF));
}

constexpr std::uint32_t BuildMidiProgramChange(std::uint8_t channel, std::uint8_t program) {
  return BuildMidiEvent(MidiEventType::ProgramChange, channel, program, 0);
}

constexpr std::uint32_t BuildMidiNoteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  return BuildMidiEvent(MidiEventType::NoteOff, channel, note, velocity);
}

constexpr std::uint32_t BuildMidiNoteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  return BuildMidiEvent(MidiEventType::NoteOn, channel, note, velocity);
}

constexpr std::uint32_t BuildMidiSystemMessage(std::uint8_t lowNibble) {
  return BuildMidiEvent(MidiEventType::System, lowNibble, 0, 0);
}

constexpr std::uint8_t GetMidiChannel(std::uint32_t message) { return message & 0x0F; }
constexpr std::uint8_t GetMidiEventType(std::uint32_t message) { return (message >> 4) & 0x0F; }
constexpr std::uint8_t GetMidiData1(std::uint32_t message) { return (message >> 8) & 0xFF; }
constexpr std::uint8_t GetMidiData2(std::uint32_t message) { return (message >> 16) & 0xFF; }

// Bytes in the message that starts with this status byte, the status byte included. Data bytes
// (below 0x80) count as 3 so that running status splits like a full message.
constexpr std::uint8_t GetMidiEventLength(std::uint8_t status) {
  switch (status & 0xF0) {
  case 0xC0:
  case 0xD0: return 2;
  case 0xF0:
    switch (status) {
    case 0xF2:  // song position
      return 3;
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    default:  // a SysEx start or a one-byte real-time message
      return 1;
    }
  default: return 3;
  }
}

}  // namespace Korvane
