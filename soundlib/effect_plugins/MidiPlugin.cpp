// The MIDI translation of `IMidiPlugin`; see MidiPlugin.hpp. The playback engine calls it.
#include "soundlib/effect_plugins/MidiPlugin.hpp"

#include <algorithm>

#include "soundlib/model/CompatBehaviours.hpp"
#include "soundlib/model/MidiEvents.hpp"
#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Controller and value change places in files that stored them the other way round.
constexpr std::size_t CompatSwappedControlChange = 2;

// A value for the full bend range scaled to the pitch-wheel depth in semitones. The product is
// taken in 64 bits: a large slide would overflow 32 and turn the bend around.
std::int32_t ScaleToDepth(std::int64_t value, std::int8_t depth) {
  // A zero depth gives no bend at all. Example: value 4096 at depth 2 gives 4096 * 128 / 2 =
  // 262144, which is 64 steps of the 14-bit wheel in the << 12 form.
  if (depth == 0)
    return 0;
  return zrk::saturate_cast_int64_to_int32(value * 128 / depth);
}

std::int32_t LimitBend(std::int64_t bend) {
  // Keeps a bend within the 14-bit wheel range 0..0x3FFF in its << 12 form.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(bend, 0, IMidiPlugin::PitchBendMax));
}

}  // namespace

IMidiPlugin::IMidiPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : IMixPlugin(library, module, slot), m_noteOnCounts(16 * 128 * TrackerChannels, 0) {}

std::uint8_t IMidiPlugin::GetMidiChannel(const ChannelState& channel, std::uint16_t trackerChannel) const {
  // A channel without an instrument plays on MIDI channel 0.
  if (channel.instrument == nullptr)
    return 0;
  return channel.instrument->ResolveMidiChannel(channel, trackerChannel);
}

std::uint8_t IMidiPlugin::MidiChannelOf(std::uint16_t trackerChannel) {
  if (trackerChannel >= TrackerChannels)
    return 0;
  const ChannelState* channel = GetModule().GetChannelState(trackerChannel);
  // The mask keeps the result a valid index into the 16 channel states.
  return channel != nullptr ? GetMidiChannel(*channel, trackerChannel) & 0xF : 0;
}

IMixPlugin* IMidiPlugin::ForwardTarget() {
  const MixPluginSlot* slot = GetSlot();
  if (slot == nullptr)
    return nullptr;
  const std::uint8_t output = slot->m_info.OutputSlot();
  // Only the bounds of the slot table are checked here, not whether the output comes after this
  // slot.
  return output < MaxMixPlugins ? GetModule().GetMixPluginSlots()[output].m_plugin.get() : nullptr;
}

void IMidiPlugin::ForwardMidi(std::uint32_t message) {
  // Clears this plug-in's silent flag before the message is passed on.
  WakeFromSilence();
  if (IMixPlugin* output = ForwardTarget())
    output->SendMidi(message);
}

void IMidiPlugin::ForwardSysex(std::span<const std::byte> message) {
  WakeFromSilence();
  if (IMixPlugin* output = ForwardTarget())
    output->SendSysex(message);
}

void IMidiPlugin::ApplyPitchBend(std::uint8_t midiChannel, std::int32_t bend) {
  m_midiChannels[midiChannel].pitchBend = bend;
  // The full value is kept for later relative moves, but only its top 14 bits are sent: the centre
  // 0x2000000 goes out as 0x2000.
  SendMidi(BuildMidiPitchBend(midiChannel, static_cast<std::uint16_t>(bend >> 12)));
}

void IMidiPlugin::MidiControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t trackerChannel) {
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  controller = std::min<std::uint8_t>(controller, 127);
  value = std::min<std::uint8_t>(value, 127);
  // The compat behaviour puts the value in the controller byte and the controller in the value
  // byte.
  if (GetModule().HasCompatBehaviour(CompatSwappedControlChange))
    SendMidi(BuildMidiEvent(MidiEventType::ControlChange, midiChannel, value, controller));
  else
    SendMidi(BuildMidiControlChange(controller, midiChannel, value));
}

void IMidiPlugin::MidiPitchBendAbsolute(std::int32_t value, std::uint16_t trackerChannel) {
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  const std::int32_t bend = std::clamp<std::int32_t>(value, 0, 0x3FFF);
  // Shifting by 12 leaves bit 0 clear, so an absolute bend also drops the vibrato mark.
  ApplyPitchBend(midiChannel, bend << 12);
}

void IMidiPlugin::MidiPitchBendRelative(std::int32_t increment, std::int8_t pitchWheelDepth,
                                        std::uint16_t trackerChannel) {
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  std::int64_t delta;
  if (!GetModule().HasCompatBehaviour(CompatPluginPitchSlideAllTicks)) {
    // Example: increment 16 at depth 2 gives 16 * 4096 * 128 / 2 = 0x400000, 1024 wheel steps.
    delta = ScaleToDepth(std::int64_t{increment} * 4096, pitchWheelDepth);
  } else {
    // This formula divides in 14-bit steps before shifting, so it truncates: increment 16 at depth
    // 2 gives 16 * 0x6800 / 510 = 835 steps.
    delta = pitchWheelDepth == 0 ? 0 : (std::int64_t{increment} * 0x6800 / (pitchWheelDepth * 255)) * 4096;
  }
  // Clearing bit 0 keeps a vibrato mark out of the stored bend.
  const std::int64_t bend = (m_midiChannels[midiChannel].pitchBend + delta) & ~std::int64_t{1};
  ApplyPitchBend(midiChannel, LimitBend(bend));
}

void IMidiPlugin::MidiPortamento(std::int32_t speed, std::uint8_t targetNote, std::int8_t pitchWheelDepth,
                                 std::uint16_t trackerChannel) {
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  MidiChannelState& state = m_midiChannels[midiChannel];
  // The target is the bend for the note distance at this depth: one semitone up at depth 2 gives
  // 0x40000 * 128 / 2 = 0x1000000 above the centre, so 0x3000000.
  const std::int64_t target =
      std::int64_t{ScaleToDepth((std::int64_t{targetNote} - state.lastNote) * 0x40000, pitchWheelDepth)} +
      PitchBendCentre;
  // The slide moves toward the target whichever side it lies on.
  if (target < state.pitchBend)
    speed = -speed;
  const std::int64_t step = ScaleToDepth(std::int64_t{speed} * 4096, pitchWheelDepth);
  std::int64_t bend = (state.pitchBend + step) & ~std::int64_t{1};
  // A step that would pass the target stops on it; a zero step never triggers the stop.
  if ((step >= 1 && bend > target) || (step < 0 && bend < target))
    bend = target;
  ApplyPitchBend(midiChannel, LimitBend(bend));
}

void IMidiPlugin::MidiVibrato(std::int32_t depth, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel) {
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  MidiChannelState& state = m_midiChannels[midiChannel];
  std::int64_t offset = std::int64_t{depth} * 4096;
  // Runs when there is an offset now or one was sent last time; in the second case depth 0 sends
  // the plain bend once to undo it.
  if (offset != 0 || (state.pitchBend & 1)) {
    offset = ScaleToDepth(offset, pitchWheelDepth);
    // The vibrato moves the bend that is sent, not the one kept.
    const std::int32_t bend = LimitBend((state.pitchBend + offset) & ~std::int64_t{1});
    SendMidi(BuildMidiPitchBend(midiChannel, static_cast<std::uint16_t>(bend >> 12)));
    if (offset != 0) {
      // Bit 0 marks that the wheel now differs from the stored bend.
      state.pitchBend |= 1;
      return;
    }
  }
  // With no offset the mark is cleared, so later calls with depth 0 send nothing.
  state.pitchBend &= ~1;
}

void IMidiPlugin::MidiNoteCommand(const InstrumentRecord& instrument, std::uint16_t note, std::uint16_t volume,
                                  std::uint16_t trackerChannel) {
  if (trackerChannel >= TrackerChannels)
    return;
  const std::uint8_t midiChannel = MidiChannelOf(trackerChannel);
  MidiChannelState& state = m_midiChannels[midiChannel];
  // Bank and program are stored 1-based, so 0 wraps to 0xFFFF and 0xFF and fails the range tests
  // below, meaning none.
  const auto bank = static_cast<std::uint16_t>(instrument.m_midiBank - 1);
  const auto program = static_cast<std::uint8_t>(instrument.m_midiProgram - 1);
  // Volume halves to a velocity: 128 gives 64, and 255 reaches 256 and gives 127.
  const auto velocity = static_cast<std::uint8_t>(volume + 1 >= 256 ? 127 : (volume + 1) / 2);

  const bool bankDue = bank < 0x4000 && bank != state.bank;
  const auto selectBank = [&] {
    // Bank select goes out as controller 0 with the upper 7 bits and controller 32 with the lower
    // 7.
    SendMidi(BuildMidiControlChange(0, midiChannel, static_cast<std::uint8_t>(bank >> 7)));
    SendMidi(BuildMidiControlChange(32, midiChannel, static_cast<std::uint8_t>(bank & 0x7F)));
    state.bank = bank;
  };
  // Nothing is sent when program and bank already match what the channel last received.
  if (program == state.program) {
    // A new bank needs the program sent again to take effect.
    if (bankDue) {
      selectBank();
      if (program < 128)
        SendMidi(BuildMidiProgramChange(midiChannel, program));
    }
  } else {
    if (bankDue)
      selectBank();
    if (program < 128) {
      state.program = program;
      SendMidi(BuildMidiProgramChange(midiChannel, program));
    }
  }

  constexpr std::uint16_t ReleaseFlag = 0x100, KeepPitchFlag = 0x200;
  const std::uint16_t base = note & 0xFF;
  // A release sends one note-off only if this tracker channel has a counted note-on for that note,
  // and takes one off the count.
  if (note & ReleaseFlag) {
    const int n = base - 1;
    if (n >= 0 && n < 128 && NoteOnCount(midiChannel, static_cast<std::uint8_t>(n), trackerChannel) != 0) {
      NoteOnCount(midiChannel, static_cast<std::uint8_t>(n), trackerChannel)--;
      SendMidi(BuildMidiNoteOff(midiChannel, static_cast<std::uint8_t>(n), 0));
    }
  } else if (base == 254) {
    // Note cut: all sound off, all notes off, and every note of this channel released.
    SendMidi(BuildMidiControlChange(123, midiChannel, 0));
    SendMidi(BuildMidiControlChange(120, midiChannel, 0));
    // Every note gets a note-off here, counted or not, and its count is cleared.
    for (std::uint8_t n = 0; n < 128; ++n) {
      NoteOnCount(midiChannel, n, trackerChannel) = 0;
      SendMidi(BuildMidiNoteOff(midiChannel, n, velocity));
    }
  } else if (base == 253 || base == 255) {
    // One note-off per counted note-on, leaving each count at 0.
    for (std::uint8_t n = 0; n < 128; ++n) {
      for (std::uint8_t& count = NoteOnCount(midiChannel, n, trackerChannel); count > 0; --count)
        SendMidi(BuildMidiNoteOff(midiChannel, n, velocity));
    }
  } else if (base >= 1 && base <= 128) {
    const auto n = static_cast<std::uint8_t>(base - 1);
    // With the keep-pitch flag the last note and bend stay as they are, so portamento keeps
    // measuring from the old note.
    if (!(note & KeepPitchFlag)) {
      state.lastNote = static_cast<std::uint8_t>(base);
      if (ChannelState* channel = GetModule().GetChannelState(trackerChannel)) {
        channel->lastMidiNote = static_cast<std::uint8_t>(base);
        // The channel's plug-in pitch value, as the pitch command last set it.
        const std::int32_t bend = ((std::int32_t{channel->detune} + 0x8000) >> 2) << 12;
        if (bend != state.pitchBend)
          ApplyPitchBend(midiChannel, bend);
      }
    }
    std::uint8_t& count = NoteOnCount(midiChannel, n, trackerChannel);
    // The count stops at 255 rather than wrapping to 0.
    if (count < 255)
      count++;
    SendMidi(BuildMidiNoteOn(midiChannel, n, velocity));
  }
}

bool IMidiPlugin::IsNoteActive(std::uint8_t note, std::uint16_t trackerChannel) {
  // Only notes 1..120 are reported; others read as not active.
  if (note < 1 || note > 120 || trackerChannel >= TrackerChannels)
    return false;
  return NoteOnCount(MidiChannelOf(trackerChannel), static_cast<std::uint8_t>(note - 1), trackerChannel) != 0;
}

}  // namespace Korvane
