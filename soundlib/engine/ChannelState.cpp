// Operations on one playing voice: resetting its groups of state, stopping it, and the small helpers
// the engine uses on notes, pan, instrument volume and tuning frequencies.
#include "soundlib/engine/ChannelState.hpp"

#include <algorithm>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/model/Tuning.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

void ChannelState::Reset(std::uint32_t mask, const CSoundFile& sndFile, std::uint32_t index, std::uint32_t muteFlag) {
  if (mask & ChannelResetNote) {
    // With the compatibility flag a reset voice holds note 1 rather than 0.
    const std::uint8_t resetNote = sndFile.m_playBehaviour[CompatResetNoteIsOne] ? 1 : 0;
    newNote = note = resetNote;
    arpeggioNote = pluginArpeggioBase = 0;
    pendingInstrument = lastInstrument = 0;
    activePerTickCommand = 0;
    patternLoopCount = 0;
    patternLoopStart = 0;
    startOffset = 0;
    detune = 0;
    tremorState = 0;
    invertLoopSpeed = 0;
    lastSmoothMacroValue = 0xFF;
    sample = nullptr;
    instrument = nullptr;
    portamentoTarget = 0;
    fadeOutVolume = 0;
    prevFlags = 0;
    // Only the two release bits are added here; the rest of the flag word is kept unless
    // ChannelResetSettings replaces it.
    flags |= ChnKeyReleased | ChnNoteFade;
    // Without the flag the retrigger memory and counter survive the reset.
    if (sndFile.m_playBehaviour[CompatRetriggerPlainParameter]) {
      retriggerMemory = 1;
      retriggerCount = 0;
    }
    // The tuning recompute requests outlive the note.
    rowState &= static_cast<std::uint8_t>(~0x1Fu);
    rowCell = PatternCell{};
  }
  if (mask & ChannelResetMixing) {
    // These are the tuning recompute bits that ChannelResetNote keeps, so only a reset that
    // includes the mixing group drops them.
    rowState &= static_cast<std::uint8_t>(~(RowStateRecalcTuningFirst | RowStateRecalcTuningNow));
    position = 0;
    increment = 0;
    period = 0;
    length = loopStart = loopEnd = 0;
    clickLeft = clickRight = 0;
    sample = nullptr;
    instrument = nullptr;
    filterMode = 0;
    leftVol = rightVol = 0;
    newLeftVol = newRightVol = 0;
    leftRamp = rightRamp = 0;
    volume = 0;
    vibratoPosition = tremoloPosition = panbrelloPosition = 0;
    highOffset = 0;
    // The cutoff goes to the top of its 0..127 range, the resonance to 0.
    cutoff = 127;
    resonance = 0;
    vuLeft = vuRight = 0;
    tuningSteps = 0;
  }
  if (mask & ChannelResetSettings) {
    // Only pattern channels have settings in the module.
    if (index < MaxPatternChannels) {
      const ChannelSettings& settings = sndFile.m_ChannelSettings[index];
      flags = settings.m_flags;
      pan = settings.m_pan;
      channelVolume = settings.m_volume;
      // Example: settings ChnMute|ChnSurround with muteFlag ChnSettingsMute give
      // ChnSurround|ChnSettingsMute; with muteFlag 0 the mute simply goes.
      if (flags & ChnMute)
        flags = (flags & ~static_cast<std::uint32_t>(ChnMute)) | muteFlag;
    } else {
      // Background records get pan 128, the middle of 0..256, and channel volume 64, the top of
      // 0..64.
      flags = 0;
      pan = 128;
      channelVolume = 64;
    }
    savedPan = 0;
    savedResonance = 0;
    savedCutoff = 0;
  }
}

void ChannelState::Stop() {
  // Unlike DropSampleData, the sample pointer, length, loops and flags are kept; only currentData
  // being null stops the mixing.
  period = 0;
  increment = 0;
  position = 0;
  vuLeft = vuRight = 0;
  volume = 0;
  currentData = nullptr;
}

void ChannelState::DropSampleData() {
  // Unlike Stop, period, volume and meters are kept.
  position = 0;
  increment = 0;
  currentData = nullptr;
  length = loopStart = loopEnd = 0;
  flags &= ~(ChnSampleFormatFlags | ChnSampleWalkFlags);
}

// TakeWholeSample copies these bits straight from the sample's flags.
static_assert(ChnSampleFormatFlags == static_cast<std::uint32_t>(SampleFlag16Bit | SampleFlagStereo),
              "a voice takes its sample's format flags as they are");

void ChannelState::TakeWholeSample(const SampleRecord& smp) {
  // Loop points are left as they are; only the length and the two format bits change.
  length = smp.m_length;
  flags = (flags & ~ChnSampleFormatFlags) | (smp.m_flags & ChnSampleFormatFlags);
}

void ChannelState::UpdateInstrumentVolume(const SampleRecord* smp, const InstrumentRecord* ins) {
  // Integer division truncates: sample 48 and instrument 40 give 48*40/64 = 30; with no sample the
  // base is 64.
  std::int32_t vol = smp != nullptr ? static_cast<std::int32_t>(smp->m_globalVolume) : 64;
  if (ins != nullptr)
    vol = vol * static_cast<std::int32_t>(ins->m_globalVolume) / 64;
  instrumentVolume = vol;
}

std::uint8_t ChannelState::GetPluginNote(bool applyNoteMap, bool ignoreArpeggio) const {
  if (arpeggioNote != 0 && !ignoreArpeggio)
    return arpeggioNote;
  // Example: note 60 with transpose 2 gives 58, and with the map on, the result is m_noteMap[57];
  // note 0 with transpose 5 clamps to 0, which the map skips.
  const std::int32_t n = std::clamp<std::int32_t>(static_cast<std::int32_t>(note) - transpose, 0, 255);
  if (applyNoteMap && instrument != nullptr && n >= 1 && n <= 128)
    return instrument->m_noteMap[n - 1];
  return static_cast<std::uint8_t>(n);
}

void ChannelState::SetInitialPan(std::int32_t newPan, const CSoundFile& sndFile) {
  if (sndFile.m_playBehaviour[CompatRestorableSetPan]) {
    // Pan + 1 keeps 0 free for "none": pan 128 with surround stores 129 | 0x8000 = 0x8081.
    std::uint32_t saved = static_cast<std::uint32_t>(pan + 1) & 0x7FFF;
    if (flags & ChnSurround)
      saved |= 0x8000;
    savedPan = static_cast<std::uint16_t>(saved);
  }
  pan = newPan;
}

void ChannelState::RestoreSavedPanAndFilter() {
  if (savedPan != 0) {
    // 0x8081 gives pan 128 and turns surround on; a stored value without bit 15 leaves surround as
    // it is.
    pan = static_cast<std::int32_t>(savedPan & 0x7FFF) - 1;
    if (savedPan & 0x8000)
      flags |= ChnSurround;
    savedPan = 0;
  }
  if (savedResonance != 0) {
    resonance = static_cast<std::uint8_t>(savedResonance - 1);
    savedResonance = 0;
  }
  if (savedCutoff != 0) {
    cutoff = static_cast<std::uint8_t>(savedCutoff - 1);
    savedCutoff = 0;
  }
}

std::uint32_t ChannelState::RecalcTuningFrequency(float factor, std::int32_t noteOffset, const CSoundFile& sndFile) {
  if (instrument == nullptr || instrument->m_tuning == nullptr)
    return 0;
  // A cell without a playable note falls back to the last note.
  std::int32_t n = (note == 0 || note > NoteMax) ? lastNote : note;
  if (sndFile.m_playBehaviour[CompatLastNoteIsRawNote] && IsRegularNote(static_cast<std::uint8_t>(n)))
    n = instrument->m_noteMap[n - 1];
  // The clamp keeps the cast to int16 within range; a note at NoteMiddleC with no offset gives
  // step 0.
  const std::int32_t step = std::clamp<std::int32_t>(n + noteOffset - NoteMiddleC, INT16_MIN, INT16_MAX);
  const float ratio = instrument->m_tuning->GetRatioFine(static_cast<std::int16_t>(step), finetune + tuningSteps);
  // Example: ratio 1, factor 1 and sampleRate 8363 give 133808.
  const float frequency = ratio * factor * 16.0f * static_cast<float>(sampleRate);
  const std::uint32_t result = zrk::saturate_round_to_uint32(frequency);
  period = static_cast<std::int32_t>(result);
  return result;
}

void ChannelState::ApplyInstrumentControl(std::uint8_t param, const CSoundFile& sndFile) {
  // Only the low nibble counts: 0x75 gives new-note action 2; values 0..2 and 15 change nothing.
  switch (param & 0x0F) {
  case 3:
  case 4:
  case 5:
  case 6: newNoteAction = static_cast<std::uint8_t>((param & 0x0F) - 3); break;
  case 7: volumeEnvelope.flags &= ~ChannelEnvelopeState::Enabled; break;
  case 8: volumeEnvelope.flags |= ChannelEnvelopeState::Enabled; break;
  case 9: panningEnvelope.flags &= ~ChannelEnvelopeState::Enabled; break;
  case 10: panningEnvelope.flags |= ChannelEnvelopeState::Enabled; break;
  case 11: pitchEnvelope.flags &= ~ChannelEnvelopeState::Enabled; break;
  case 12: pitchEnvelope.flags |= ChannelEnvelopeState::Enabled; break;
  case 13:
  case 14:
    // Other module types ignore 13 and 14.
    if (sndFile.GetType() == ModTypeZrkm) {
      pitchEnvelope.flags |= ChannelEnvelopeState::Enabled;
      if ((param & 0x0F) == 13)
        pitchEnvelope.flags &= ~ChannelEnvelopeState::DrivesFilter;
      else
        pitchEnvelope.flags |= ChannelEnvelopeState::DrivesFilter;
    }
    break;
  default: break;
  }
}

// An instrument's MIDI channel may follow the voice's pattern channel, so it is resolved here, beside
// the channel state, which keeps the instrument model free of the engine.
std::uint8_t InstrumentRecord::ResolveMidiChannel(const ChannelState& channel, std::uint32_t patternChannel) const {
  if (m_midiChannel == kMidiChannelFollowPattern) {
    const std::uint32_t master = channel.masterChannel;
    // Example: a background voice with masterChannel 18 plays on MIDI channel (17 % 16) = 1; a
    // pattern voice uses its own channel index.
    return static_cast<std::uint8_t>((master != 0 ? master - 1 : patternChannel) % 16);
  }
  if (m_midiChannel >= 1 && m_midiChannel <= 16)
    return static_cast<std::uint8_t>(m_midiChannel - 1);
  // Settings outside 1..16 other than follow-pattern fall back to channel 0.
  return 0;
}

}  // namespace Korvane
