// `IMidiPlugin`, the base of plug-ins driven by MIDI: it turns the engine's note, controller,
// pitch-bend, portamento and vibrato requests for a tracker channel into short MIDI messages for
// its own SendMidi, and keeps per MIDI channel the bend, program and bank last sent and how many
// notes sound per note and tracker channel. No built-in effect derives from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

struct ChannelState;

class IMidiPlugin : public IMixPlugin {
public:
  static constexpr std::int32_t PitchBendCentre = 0x2000000;  // the 14-bit value << 12
  static constexpr std::int32_t PitchBendMax = 0x3FFF000;

  struct MidiChannelState {
    std::int32_t pitchBend = PitchBendCentre;  // bit 0: a vibrato offset was sent
    std::uint16_t program = 0xFFFF;            // none sent yet
    std::uint16_t bank = 0xFFFF;
    std::uint8_t lastNote = 0;  // pattern numbering, 1 = lowest
  };

  // The MIDI channel a tracker channel plays on: its instrument's setting, 0 without one.
  virtual std::uint8_t GetMidiChannel(const ChannelState& channel, std::uint16_t trackerChannel) const;
  // Passes a message on to the plug-in this slot outputs to.
  virtual void ForwardMidi(std::uint32_t message);
  virtual void ForwardSysex(std::span<const std::byte> message);

  void MidiControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t trackerChannel) override;
  void MidiPitchBendAbsolute(std::int32_t value, std::uint16_t trackerChannel) override;
  void MidiPitchBendRelative(std::int32_t increment, std::int8_t pitchWheelDepth,
                             std::uint16_t trackerChannel) override;
  void MidiPortamento(std::int32_t speed, std::uint8_t targetNote, std::int8_t pitchWheelDepth,
                      std::uint16_t trackerChannel) override;
  void MidiVibrato(std::int32_t depth, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel) override;
  void MidiNoteCommand(const InstrumentRecord& instrument, std::uint16_t note, std::uint16_t volume,
                       std::uint16_t trackerChannel) override;
  bool IsNoteActive(std::uint8_t note, std::uint16_t trackerChannel) override;

  // 0 for tracker channels past the engine's.
  std::uint8_t MidiChannelOf(std::uint16_t trackerChannel);
  const MidiChannelState& GetMidiChannelState(std::uint8_t midiChannel) const {
    return m_midiChannels[midiChannel & 0xF];
  }

protected:
  IMidiPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

private:
  static constexpr std::size_t TrackerChannels = 256;
  // Sounding note-ons per MIDI channel, note and tracker channel; stops at 255.
  std::uint8_t& NoteOnCount(std::uint8_t midiChannel, std::uint8_t note, std::uint16_t trackerChannel) {
    return m_noteOnCounts[(std::size_t{midiChannel} * 128 + note) * TrackerChannels + trackerChannel];
  }
  void ApplyPitchBend(std::uint8_t midiChannel, std::int32_t bend);
  // The plug-in of the slot this one outputs to, if any.
  IMixPlugin* ForwardTarget();

  std::array<MidiChannelState, 16> m_midiChannels;
  std::vector<std::uint8_t> m_noteOnCounts;
};

}  // namespace Korvane
