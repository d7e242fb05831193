// New-note actions, background voices and retrigger: before a new note replaces the one sounding on a
// pattern channel, the old note moves to a background voice where it is cut, continues, is released
// or fades; the duplicate checks of Impulse Tracker instruments end older background notes; and the
// retrigger command restarts a note every few ticks. Called by the per-tick effect processing and
// the extended command groups; the library's interactive notes also look for background voices.
#include <algorithm>
#include <array>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

// Volume multipliers (in sixteenths) and additions (x 4 on the 0..256 scale) of the retrigger
// parameter's high nibble.
constexpr std::int32_t RetriggerMultiplier[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
constexpr std::int32_t RetriggerAddition[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

// How loud a voice is when background voices compete: real volume first, then the note volume.
std::uint32_t LoudnessKey(const ChannelState& chn) {
  const std::uint32_t realVolume = static_cast<std::uint32_t>(std::max(chn.realVolume, 0));
  const std::uint32_t volume = static_cast<std::uint32_t>(std::max(chn.volume, 0));
  return (realVolume << 9) | volume;
}

void SilenceAtOnce(ChannelState& chn) {
  chn.fadeOutVolume = 0;
  chn.flags |= ChnNoteFade | ChnFastVolumeRamp;
}

}  // namespace

std::uint16_t CSoundFile::FindBackgroundChannel(std::uint32_t excluded) const {
  const auto& channels = m_PlayState.channels;
  for (std::uint32_t i = m_nChannels; i < MaxPlayingChannels; ++i) {
    const ChannelState& c = channels[i];
    if (c.length == 0 && (!InstrumentSendsMidi(c.instrument) || (c.flags & (ChnKeyReleased | ChnNoteFade))))
      return static_cast<std::uint16_t>(i);
    const bool oplIdle = !m_opl || m_opl->VoiceOfChannel(static_cast<std::uint16_t>(i)) == OplDriver::NoVoice;
    if ((c.flags & ChnOplVoice) && oplIdle)
      return static_cast<std::uint16_t>(i);
  }

  std::uint32_t reference = 0x800000;
  if (excluded < MaxPlayingChannels) {
    const ChannelState& source = channels[excluded];
    if (source.fadeOutVolume == 0 && source.length != 0)
      return ChannelIndexInvalid;
    reference = LoudnessKey(source);
  }
  // Every voice is busy: take the quietest one that is quieter than the note to move.
  std::uint16_t result = ChannelIndexInvalid;
  std::uint32_t envelopePosition = 0;
  for (std::uint32_t i = m_nChannels; i < MaxPlayingChannels; ++i) {
    const ChannelState& c = channels[i];
    if (c.length != 0 && c.fadeOutVolume == 0)
      return static_cast<std::uint16_t>(i);
    std::uint32_t key = LoudnessKey(c);
    if (c.flags & ChnLoop)
      key /= 2;
    if (key < reference || (key == reference && c.volumeEnvelope.position > envelopePosition)) {
      envelopePosition = c.volumeEnvelope.position;
      reference = key;
      result = static_cast<std::uint16_t>(i);
    }
  }
  return result;
}

namespace {

// A new note on a channel, in the steps a tracker takes with the note already sounding there:
// formats without new-note actions fade it out on a background voice; the others first end older
// notes that the instrument's duplicate check names, stop a plug-in's note, and then move the old
// note to a background voice where the instrument's new-note action applies.
class NewNoteAction {
public:
  NewNoteAction(CSoundFile& sndFile, std::uint16_t channel)
      : m_sndFile(sndFile),
        m_channels(sndFile.m_PlayState.channels),
        m_channel(channel),
        m_source(m_channels[channel]) {}

  std::uint16_t FadeOutOnBackgroundVoice();
  bool ChooseNewInstrumentAndSample(std::uint32_t instrument, std::uint32_t note);
  void ApplyDuplicateChecks();
  bool OldNoteSounds();
  std::uint16_t MoveToBackgroundVoice();

private:
  bool IsDuplicate(const ChannelState& other, bool& samePlugin) const;
  void ApplyDuplicateAction(std::uint16_t index, ChannelState& other, bool samePlugin);
  void ApplyNewNoteAction(ChannelState& voice, std::uint16_t bg);

  CSoundFile& m_sndFile;
  std::array<ChannelState, MaxPlayingChannels>& m_channels;
  const std::uint16_t m_channel;
  ChannelState& m_source;
  const InstrumentRecord* m_ins = nullptr;
  const SampleRecord* m_newSample = nullptr;
  std::uint32_t m_compareNote = 0;
};

// Without new-note actions the old note fades out at once on a background voice, which avoids a
// click.
std::uint16_t NewNoteAction::FadeOutOnBackgroundVoice() {
  ChannelState& source = m_source;
  if (source.length == 0 || (source.flags & ChnMute) || (source.newLeftVol == 0 && source.newRightVol == 0))
    return ChannelIndexInvalid;
  if ((source.flags & ChnOplVoice) && m_sndFile.m_opl) {
    m_sndFile.m_opl->CutNote(m_channel, false);
    return ChannelIndexInvalid;
  }
  const std::uint16_t bg = m_sndFile.FindBackgroundChannel(m_channel);
  if (bg == ChannelIndexInvalid)
    return ChannelIndexInvalid;
  ChannelState& voice = m_channels[bg];
  voice = source;
  voice.masterChannel = static_cast<std::uint16_t>(m_channel + 1);
  voice.panbrelloOffset = 0;
  voice.activePerTickCommand = 0;
  voice.rowCell = PatternCell{};
  voice.flags &= ~static_cast<std::uint32_t>(ChnMute | ChnVibrato | ChnTremolo | ChnPortamento);
  SilenceAtOnce(voice);
  source.length = 0;
  source.position = 0;
  source.paula.Restart();
  source.newLeftVol = source.newRightVol = 0;
  return bg;
}

// The instrument, sample and note the duplicate checks compare; false when the key maps to no sample
// and such keys are ignored.
bool NewNoteAction::ChooseNewInstrumentAndSample(std::uint32_t instrument, std::uint32_t note) {
  const CSoundFile& sndFile = m_sndFile;
  m_ins = m_source.instrument;
  if (instrument != 0 && instrument <= sndFile.m_nInstruments && instrument < MaxInstrumentSlots)
    m_ins = sndFile.m_Instruments[instrument].get();
  m_newSample = m_source.sample;
  m_compareNote = note;
  if (m_ins != nullptr) {
    const std::uint16_t s = m_ins->m_sampleMap[note - 1];
    if (!(sndFile.m_playBehaviour[CompatDuplicateCheckRawNote] && sndFile.m_playBehaviour[CompatLastNoteIsRawNote]))
      m_compareNote = m_ins->m_noteMap[note - 1];
    if (s >= 1 && s < MaxSampleSlots)
      m_newSample = &sndFile.m_Samples[s];
    else if (sndFile.m_playBehaviour[CompatInvalidInstrumentStops] && !InstrumentSendsMidi(m_ins))
      return false;
  }
  return true;
}

// The channel and its background voices whose instrument's duplicate check matches the new note.
void NewNoteAction::ApplyDuplicateChecks() {
  const std::uint32_t channelCount = m_sndFile.m_nChannels;
  for (std::uint32_t i = m_channel; i < MaxPlayingChannels; ++i) {
    if (i != m_channel && (i < channelCount || m_channels[i].masterChannel != m_channel + 1u))
      continue;
    ChannelState& other = m_channels[i];
    if (other.instrument == nullptr)
      continue;
    bool samePlugin = false;
    if (IsDuplicate(other, samePlugin))
      ApplyDuplicateAction(static_cast<std::uint16_t>(i), other, samePlugin);
  }
}

bool NewNoteAction::IsDuplicate(const ChannelState& other, bool& samePlugin) const {
  const InstrumentRecord* ins = m_ins;
  const InstrumentRecord* otherIns = other.instrument;
  switch (otherIns->m_duplicateCheckType) {
  case DuplicateCheckNote:
    samePlugin = ins != nullptr && ins->m_mixPlugin != 0;
    return m_compareNote != 0 && other.note == m_compareNote && ins == otherIns;
  case DuplicateCheckSample:
    return m_newSample != nullptr && m_newSample == other.sample &&
           (ins == otherIns || !m_sndFile.m_playBehaviour[CompatDuplicateCheckRawNote]);
  case DuplicateCheckInstrument: samePlugin = ins != nullptr && ins->m_mixPlugin != 0; return ins == otherIns;
  case DuplicateCheckPlugin:
    samePlugin = ins != nullptr && ins->m_mixPlugin != 0 && ins->m_mixPlugin == otherIns->m_mixPlugin;
    return samePlugin;
  default: return false;
  }
}

void NewNoteAction::ApplyDuplicateAction(std::uint16_t index, ChannelState& other, bool samePlugin) {
  CSoundFile& sndFile = m_sndFile;
  const std::uint8_t action = other.instrument->m_duplicateCheckAction;
  if (samePlugin && other.pluginArpeggioBase != 0 && action <= DuplicateActionFade) {
    sndFile.SendMidiNote(index, static_cast<std::uint16_t>(0x100 + other.pluginArpeggioBase), 0);
    other.pluginArpeggioBase = 0;
  }
  const bool opl = (other.flags & ChnOplVoice) && sndFile.m_opl;
  switch (action) {
  case DuplicateActionCut:
    sndFile.KeyOff(other);
    other.volume = 0;
    if (opl)
      sndFile.m_opl->CutNote(index, true);
    break;
  case DuplicateActionNoteOff:
    sndFile.KeyOff(other);
    if (opl)
      sndFile.m_opl->KeyOff(index);
    break;
  case DuplicateActionFade:
    other.flags |= ChnNoteFade;
    if (opl && !sndFile.m_playBehaviour[CompatOplVoiceFollowsNote])
      sndFile.m_opl->KeyOff(index);
    break;
  default: break;
  }
  if (other.volume == 0)
    SilenceAtOnce(other);
}

// Whether the old note still sounds, on the sample or on a MIDI instrument's plug-in; a plug-in
// note that does not continue is released here.
bool NewNoteAction::OldNoteSounds() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& source = m_source;
  bool pluginNoteActive = false;
  if (InstrumentSendsMidi(source.instrument) && IsRegularNote(source.note)) {
    const std::uint32_t slot =
        sndFile.GetChannelPlugin(sndFile.m_PlayState, m_channel, CSoundFile::ChannelPluginPreferInstrument, true);
    if (slot >= 1 && slot <= MaxMixPlugins) {
      if (IMixPlugin* plugin = sndFile.m_MixPlugins[slot - 1].m_plugin.get())
        pluginNoteActive = plugin->IsNoteActive(source.pluginArpeggioBase, m_channel);
    }
    if (pluginNoteActive || source.increment != 0) {
      if (source.newNoteAction != NnaContinue) {
        sndFile.SendMidiNote(m_channel, NoteKeyOff, 0);
        source.arpeggioNote = 0;
        source.pluginArpeggioBase = 0;
      }
      pluginNoteActive = true;
    }
  }
  return source.increment != 0 || pluginNoteActive;
}

// The old note moves to a background voice and the channel is free for the new one.
std::uint16_t NewNoteAction::MoveToBackgroundVoice() {
  CSoundFile& sndFile = m_sndFile;
  const std::uint16_t bg = sndFile.FindBackgroundChannel(m_channel);
  if (bg == ChannelIndexInvalid)
    return ChannelIndexInvalid;
  ChannelState& voice = m_channels[bg];
  if ((voice.flags & ChnOplVoice) && sndFile.m_opl)
    sndFile.m_opl->CutNote(bg, true);
  voice = m_source;
  voice.panbrelloOffset = 0;
  voice.flags &= ~static_cast<std::uint32_t>(ChnVibrato | ChnTremolo | ChnPortamento);
  voice.masterChannel = m_channel < sndFile.m_nChannels ? static_cast<std::uint16_t>(m_channel + 1) : 0;
  voice.activePerTickCommand = 0;
  ApplyNewNoteAction(voice, bg);
  if (voice.volume == 0)
    SilenceAtOnce(voice);
  m_source.length = 0;
  m_source.position = 0;
  m_source.paula.Restart();
  return bg;
}

// The instrument's new-note action on the moved note; an FM voice goes with it or is released.
void NewNoteAction::ApplyNewNoteAction(ChannelState& voice, std::uint16_t bg) {
  CSoundFile& sndFile = m_sndFile;
  const bool opl = (voice.flags & ChnOplVoice) && sndFile.m_opl;
  const bool oplFollows = sndFile.m_playBehaviour[CompatOplVoiceFollowsNote];
  switch (m_source.newNoteAction) {
  case NnaNoteOff:
    sndFile.KeyOff(voice);
    if (opl) {
      sndFile.m_opl->KeyOff(m_channel);
      if (oplFollows)
        sndFile.m_opl->TransferVoice(m_channel, bg);
    }
    break;
  case NnaCut:
    voice.fadeOutVolume = 0;
    voice.flags |= ChnNoteFade;
    if (opl)
      sndFile.m_opl->CutNote(m_channel, true);
    break;
  case NnaContinue:
    if (opl)
      sndFile.m_opl->TransferVoice(m_channel, bg);
    break;
  case NnaFade:
    voice.flags |= ChnNoteFade;
    if (opl) {
      if (oplFollows)
        sndFile.m_opl->TransferVoice(m_channel, bg);
      else
        sndFile.m_opl->KeyOff(m_channel);
    }
    break;
  default: break;
  }
}

}  // namespace

std::uint16_t CSoundFile::ProcessNewNoteAction(std::uint16_t channel, std::uint32_t instrument, std::uint32_t note,
                                               bool forceCut) {
  if (channel >= MaxPlayingChannels || note > 0xFF || !IsRegularNote(static_cast<std::uint8_t>(note)))
    return ChannelIndexInvalid;
  const ChannelState& source = m_PlayState.channels[channel];
  NewNoteAction action(*this, channel);
  const bool hasActions = IsTypeIn(ModTypeItFamily | ModTypeMt2) && m_nInstruments != 0 && !forceCut;
  if (!hasActions && !InstrumentSendsMidi(source.instrument))
    return action.FadeOutOnBackgroundVoice();
  if (!action.ChooseNewInstrumentAndSample(instrument, note) || (source.flags & ChnMute))
    return ChannelIndexInvalid;
  action.ApplyDuplicateChecks();
  if (!action.OldNoteSounds())
    return ChannelIndexInvalid;
  return action.MoveToBackgroundVoice();
}

namespace {

// One tick of the retrigger command, in the steps a tracker takes: each format's counter decides
// whether this tick retriggers, a note that has ended stays ended, the retrigger changes the volume
// by the parameter's high nibble and plays the note again, and the counter is kept for the next
// tick.
class NoteRetrigger {
public:
  NoteRetrigger(CSoundFile& sndFile, std::uint16_t channel, std::uint32_t param)
      : m_sndFile(sndFile),
        m_channel(channel),
        m_chn(sndFile.m_PlayState.channels[channel]),
        m_cell(m_chn.rowCell),
        m_param(param),
        m_speed(param & 0x0F),
        m_volumeChange((param >> 4) & 0x0F),
        m_xmStyle((param & 0x100) != 0),
        m_firstTick((sndFile.m_SongFlags & SongFirstTick) != 0),
        m_tick(sndFile.m_PlayState.tickCount),
        m_plainCounter(sndFile.m_playBehaviour[CompatRetriggerPlainParameter]),
        m_xmCounter(sndFile.m_playBehaviour[CompatXmRetriggerCounter]),
        m_counter(m_chn.retriggerCount) {}

  void Run(std::uint32_t cueOffset);

private:
  bool CountTick();
  void CountDownFromParameter();
  bool CountLikeFastTracker();
  bool CountFromRowStart();
  void CountInterval();
  bool NoteHasEnded() const;
  void Retrigger(std::uint32_t cueOffset);
  std::int32_t RetriggeredVolume() const;
  void ApplyCueOffset(std::uint32_t cueOffset);

  CSoundFile& m_sndFile;
  const std::uint16_t m_channel;
  ChannelState& m_chn;
  const PatternCell& m_cell;
  const std::uint32_t m_param;
  const std::uint32_t m_speed;
  const std::uint32_t m_volumeChange;
  const bool m_xmStyle;
  const bool m_firstTick;
  const std::uint32_t m_tick;
  const bool m_plainCounter;
  const bool m_xmCounter;
  std::uint32_t m_counter;
  bool m_retrigger = false;
};

void NoteRetrigger::Run(std::uint32_t cueOffset) {
  if (!CountTick() || NoteHasEnded())
    return;
  if (m_retrigger)
    Retrigger(cueOffset);
  if (m_xmCounter && m_xmStyle)
    ++m_counter;
  if (!m_plainCounter)
    m_chn.retriggerCount = static_cast<std::uint8_t>(m_counter);  // an 8-bit counter, as the trackers kept it
}

// Whether this tick retriggers, by the format's counter; false when the command ends on this tick.
bool NoteRetrigger::CountTick() {
  const CSoundFile& sndFile = m_sndFile;
  if (m_plainCounter) {
    CountDownFromParameter();
  } else if (m_xmCounter && m_xmStyle) {
    return CountLikeFastTracker();
  } else if (sndFile.IsTypeIn(ModTypeS3mItFamily)) {
    const std::uint32_t speed = std::max<std::uint32_t>(m_speed, 1);
    if (m_counter != 0 && m_counter % speed == 0)
      m_retrigger = true;
    ++m_counter;
  } else if (sndFile.IsTypeIn(ModTypeMod)) {
    return CountFromRowStart();
  } else if (sndFile.IsTypeIn(ModTypeMtm)) {
    // MultiTracker retriggers exactly once, on tick y.
    m_retrigger = m_speed != 0 && m_tick == m_speed;
  } else {
    CountInterval();
  }
  return true;
}

// Impulse Tracker counts down from the parameter and reloads it on every retrigger.
void NoteRetrigger::CountDownFromParameter() {
  if (m_tick == 0 && m_cell.note != NoteNone) {
    m_chn.retriggerCount = static_cast<std::uint8_t>(m_speed);
  } else if (m_chn.retriggerCount == 0 || --m_chn.retriggerCount == 0) {
    m_chn.retriggerCount = static_cast<std::uint8_t>(m_speed);
    m_retrigger = true;
  }
}

bool NoteRetrigger::CountLikeFastTracker() {
  if (m_firstTick) {
    if (m_cell.instr != 0 && (m_cell.note == NoteNone || m_cell.IsNote()))
      m_counter = 1;
    if (m_cell.volcmd == VolumeEffectType::SetVolume && m_cell.vol != 0) {
      m_chn.retriggerCount = static_cast<std::uint8_t>(m_counter);
      return false;
    }
  }
  if (m_counter >= m_speed && (!m_firstTick || !m_cell.IsNote())) {
    m_retrigger = true;
    m_counter = 0;
  }
  return true;
}

// ProTracker counts ticks from the row start; a note on tick 0 already played.
bool NoteRetrigger::CountFromRowStart() {
  const std::uint32_t rowSpeed = m_sndFile.m_PlayState.speed;
  const std::uint32_t t = rowSpeed != 0 ? m_tick % rowSpeed : m_tick;
  if (t == 0 && m_cell.IsNote())
    return false;
  if (m_speed != 0 && t % m_speed == 0)
    m_retrigger = true;
  return true;
}

void NoteRetrigger::CountInterval() {
  std::uint32_t speed = m_speed;
  // FastTracker 2 stretches the first interval by a tick when a volume is set in the same cell.
  if (m_xmStyle && m_cell.volcmd == VolumeEffectType::SetVolume && (m_cell.param & 0xF0))
    ++speed;
  if (!m_firstTick || m_xmStyle) {
    speed = std::max<std::uint32_t>(speed, 1);
    if (!m_xmStyle && m_sndFile.m_PlayState.speed != 0 && m_tick % speed == 0)
      m_retrigger = true;
    ++m_counter;
  } else if (m_sndFile.IsTypeIn(ModTypeXmFamily)) {
    m_counter = 0;
  }
  if (m_counter >= speed && (m_tick != 0 || (m_xmStyle && m_cell.note == NoteNone)))
    m_retrigger = true;
  if (m_xmCounter && m_param == 0)
    m_retrigger = m_tick == 0;
}

// Notes that have ended stay ended.
bool NoteRetrigger::NoteHasEnded() const {
  const CSoundFile& sndFile = m_sndFile;
  if (m_chn.length == 0 && sndFile.m_playBehaviour[CompatRetriggerNeedsSound] && !InstrumentSendsMidi(m_chn.instrument))
    return true;
  return sndFile.m_playBehaviour[CompatNoRetriggerAfterFade] && m_chn.fadeOutVolume == 0;
}

void NoteRetrigger::Retrigger(std::uint32_t cueOffset) {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const std::int32_t volume = RetriggeredVolume();
  if (m_volumeChange != 0)
    chn.flags |= ChnFastVolumeRamp;
  const std::uint8_t note = chn.newNote;
  const std::int32_t oldPeriod = chn.period;
  const bool oplRealRetrigger = (chn.flags & ChnOplVoice) && sndFile.m_playBehaviour[CompatOplRetriggerUsesNna];
  if (IsRegularNote(note) && chn.length != 0 && (!sndFile.IsTypeIn(ModTypeS3m) || oplRealRetrigger))
    sndFile.ProcessNewNoteAction(m_channel, 0, note, true);
  bool restart = false;
  if (sndFile.IsTypeIn(ModTypeXmFamily)) {
    if (m_cell.instr != 0 && !m_xmStyle)
      sndFile.SwitchInstrument(chn, m_cell.instr, false, false, true);
    restart = !m_xmStyle;
  }
  bool porta = m_plainCounter;
  if (sndFile.IsTypeIn(ModTypeS3m) && !m_plainCounter)
    porta = chn.increment != 0 && !(chn.flags & ChnOplVoice);  // Scream Tracker 3 keeps playing its sample
  const bool fading = (chn.flags & ChnNoteFade) != 0;
  const std::uint32_t startOffset = chn.startOffset;
  sndFile.TriggerNote(chn, note, porta, restart, false, m_channel);
  if (m_cell.instr == 0)
    chn.startOffset = startOffset;
  if (fading && sndFile.IsTypeIn(ModTypeXm))
    chn.flags |= ChnNoteFade;
  chn.volume = volume;
  if (sndFile.m_nInstruments != 0) {
    chn.rowCell.note = note;
    sndFile.SendNoteToPlugin(m_channel);
  }
  if (sndFile.IsTypeIn(ModTypeItFamily) && chn.rowCell.note == NoteNone && oldPeriod != 0)
    chn.period = oldPeriod;
  if (!sndFile.IsTypeIn(ModTypeS3mItFamily))
    m_counter = 0;
  if (porta)
    chn.position = 0;
  ApplyCueOffset(cueOffset);
}

// The volume after the parameter's high nibble scales or shifts it.
std::int32_t NoteRetrigger::RetriggeredVolume() const {
  std::int32_t volume = m_chn.volume;
  if (m_volumeChange == 0)
    return volume;
  if (!m_xmCounter || m_cell.volcmd != VolumeEffectType::SetVolume) {
    if (RetriggerMultiplier[m_volumeChange] != 0)
      volume = volume * RetriggerMultiplier[m_volumeChange] / 16;
    else
      volume += RetriggerAddition[m_volumeChange] * 4;
  }
  ClampToRange(volume, 0, 256);
  return volume;
}

// Offset 1 plays from the last sample offset, 2 and up from the sample's cue points.
void NoteRetrigger::ApplyCueOffset(std::uint32_t cueOffset) {
  ChannelState& chn = m_chn;
  if (cueOffset < 1 || cueOffset > kCuePointCount + 1 || chn.sample == nullptr)
    return;
  std::uint32_t offset;
  if (cueOffset == 1) {
    offset = chn.offsetMemory;
  } else {
    offset = chn.sample->m_cuePoints[cueOffset - 2];
    chn.offsetMemory = offset;
  }
  m_sndFile.SetSampleOffset(chn, offset);
}

}  // namespace

void CSoundFile::RetriggerNote(std::uint16_t channel, std::uint32_t param, std::uint32_t cueOffset) {
  if (channel >= MaxPlayingChannels)
    return;
  NoteRetrigger(*this, channel, param).Run(cueOffset);
}

}  // namespace Korvane
