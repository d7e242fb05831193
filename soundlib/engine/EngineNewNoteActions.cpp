// New-note actions, background voices and retrigger: before a new note replaces the one sounding on a
// pattern channel, the old note moves to a background voice where it is cut, continues, is released
// or fades; the duplicate checks of Impulse Tracker instruments end older background notes; and the
// retrigger command restarts a note every few ticks. Called by the per-tick effect processing and
// the extended command groups; the library's interactive notes also look for background voices.
#include <algorithm>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

// Volume multipliers (in sixteenths) and additions (x 4 on the 0..256 scale) of the retrigger
// parameter's high nibble.
constexpr std::int32_t RetriggerMultiplier[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
constexpr std::int32_t RetriggerAddition[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

constexpr std::uint8_t NnaCut = 0, NnaContinue = 1, NnaNoteOff = 2, NnaFade = 3;
constexpr std::uint8_t DuplicateNote = 1, DuplicateSample = 2, DuplicateInstrument = 3, DuplicatePlugin = 4;
constexpr std::uint8_t DuplicateActionCut = 0, DuplicateActionNoteOff = 1, DuplicateActionFade = 2;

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

} // namespace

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
      return 0xFFFF;
    reference = LoudnessKey(source);
  }
  // Every voice is busy: take the quietest one that is quieter than the note to move.
  std::uint16_t result = 0xFFFF;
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

std::uint16_t CSoundFile::ProcessNewNoteAction(std::uint16_t channel, std::uint32_t instrument, std::uint32_t note,
                                               bool forceCut) {
  if (channel >= MaxPlayingChannels || note > 0xFF || !IsRegularNote(static_cast<std::uint8_t>(note)))
    return 0xFFFF;
  auto& channels = m_PlayState.channels;
  ChannelState& source = channels[channel];

  // a. Formats without new-note actions: the old note fades out at once on a background voice,
  // which avoids a click.
  const bool hasActions = IsTypeIn(ModTypeItFamily | ModTypeMt2) && m_nInstruments != 0 && !forceCut;
  if (!hasActions && !InstrumentSendsMidi(source.instrument)) {
    if (source.length == 0 || (source.flags & ChnMute) || (source.newLeftVol == 0 && source.newRightVol == 0))
      return 0xFFFF;
    if ((source.flags & ChnOplVoice) && m_opl) {
      m_opl->CutNote(channel, false);
      return 0xFFFF;
    }
    const std::uint16_t bg = FindBackgroundChannel(channel);
    if (bg == 0xFFFF)
      return 0xFFFF;
    ChannelState& voice = channels[bg];
    voice = source;
    voice.masterChannel = static_cast<std::uint16_t>(channel + 1);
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

  // b. Duplicate checks.
  const InstrumentRecord* ins = source.instrument;
  if (instrument != 0 && instrument <= m_nInstruments && instrument < MaxInstrumentSlots)
    ins = m_Instruments[instrument].get();
  const SampleRecord* newSample = source.sample;
  std::uint32_t compareNote = note;
  if (ins != nullptr) {
    const std::uint16_t s = ins->m_sampleMap[note - 1];
    if (!(m_playBehaviour[CompatDuplicateCheckRawNote] && m_playBehaviour[CompatLastNoteIsRawNote]))
      compareNote = ins->m_noteMap[note - 1];
    if (s >= 1 && s < MaxSampleSlots)
      newSample = &m_Samples[s];
    else if (m_playBehaviour[CompatInvalidInstrumentStops] && !InstrumentSendsMidi(ins))
      return 0xFFFF;
  }
  if (source.flags & ChnMute)
    return 0xFFFF;
  for (std::uint32_t i = channel; i < MaxPlayingChannels; ++i) {
    if (i != channel && (i < m_nChannels || channels[i].masterChannel != channel + 1u))
      continue;
    ChannelState& other = channels[i];
    const InstrumentRecord* otherIns = other.instrument;
    if (otherIns == nullptr)
      continue;
    bool match = false, samePlugin = false;
    switch (otherIns->m_duplicateCheckType) {
    case DuplicateNote:
      match = compareNote != 0 && other.note == compareNote && ins == otherIns;
      samePlugin = ins != nullptr && ins->m_mixPlugin != 0;
      break;
    case DuplicateSample:
      match = newSample != nullptr && newSample == other.sample &&
              (ins == otherIns || !m_playBehaviour[CompatDuplicateCheckRawNote]);
      break;
    case DuplicateInstrument:
      match = ins == otherIns;
      samePlugin = ins != nullptr && ins->m_mixPlugin != 0;
      break;
    case DuplicatePlugin:
      match = samePlugin = ins != nullptr && ins->m_mixPlugin != 0 && ins->m_mixPlugin == otherIns->m_mixPlugin;
      break;
    default: break;
    }
    if (!match)
      continue;
    const std::uint8_t action = otherIns->m_duplicateCheckAction;
    if (samePlugin && other.pluginArpeggioBase != 0 && action <= DuplicateActionFade) {
      SendMidiNote(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(0x100 + other.pluginArpeggioBase), 0);
      other.pluginArpeggioBase = 0;
    }
    const bool opl = (other.flags & ChnOplVoice) && m_opl;
    switch (action) {
    case DuplicateActionCut:
      KeyOff(other);
      other.volume = 0;
      if (opl)
        m_opl->CutNote(static_cast<std::uint16_t>(i), true);
      break;
    case DuplicateActionNoteOff:
      KeyOff(other);
      if (opl)
        m_opl->KeyOff(static_cast<std::uint16_t>(i));
      break;
    case DuplicateActionFade:
      other.flags |= ChnNoteFade;
      if (opl && !m_playBehaviour[CompatOplVoiceFollowsNote])
        m_opl->KeyOff(static_cast<std::uint16_t>(i));
      break;
    default: break;
    }
    if (other.volume == 0)
      SilenceAtOnce(other);
  }

  // c. A MIDI instrument's note on its plug-in.
  bool pluginNoteActive = false;
  if (InstrumentSendsMidi(source.instrument) && IsRegularNote(source.note)) {
    const std::uint32_t slot = GetChannelPlugin(m_PlayState, channel, ChannelPluginPreferInstrument, true);
    if (slot >= 1 && slot <= MaxMixPlugins) {
      if (IMixPlugin* plugin = m_MixPlugins[slot - 1].m_plugin.get())
        pluginNoteActive = plugin->IsNoteActive(source.pluginArpeggioBase, channel);
    }
    if (pluginNoteActive || source.increment != 0) {
      if (source.newNoteAction != NnaContinue) {
        SendMidiNote(channel, NoteKeyOff, 0);
        source.arpeggioNote = 0;
        source.pluginArpeggioBase = 0;
      }
      pluginNoteActive = true;
    }
  }
  if (source.increment == 0 && !pluginNoteActive)
    return 0xFFFF;

  // d. The note moves to a background voice.
  const std::uint16_t bg = FindBackgroundChannel(channel);
  if (bg == 0xFFFF)
    return 0xFFFF;
  ChannelState& voice = channels[bg];
  if ((voice.flags & ChnOplVoice) && m_opl)
    m_opl->CutNote(bg, true);
  voice = source;
  voice.panbrelloOffset = 0;
  voice.flags &= ~static_cast<std::uint32_t>(ChnVibrato | ChnTremolo | ChnPortamento);
  voice.masterChannel = channel < m_nChannels ? static_cast<std::uint16_t>(channel + 1) : 0;
  voice.activePerTickCommand = 0;
  const bool opl = (voice.flags & ChnOplVoice) && m_opl;
  const bool oplFollows = m_playBehaviour[CompatOplVoiceFollowsNote];
  switch (source.newNoteAction) {
  case NnaNoteOff:
    KeyOff(voice);
    if (opl) {
      m_opl->KeyOff(channel);
      if (oplFollows)
        m_opl->TransferVoice(channel, bg);
    }
    break;
  case NnaCut:
    voice.fadeOutVolume = 0;
    voice.flags |= ChnNoteFade;
    if (opl)
      m_opl->CutNote(channel, true);
    break;
  case NnaContinue:
    if (opl)
      m_opl->TransferVoice(channel, bg);
    break;
  case NnaFade:
    voice.flags |= ChnNoteFade;
    if (opl) {
      if (oplFollows)
        m_opl->TransferVoice(channel, bg);
      else
        m_opl->KeyOff(channel);
    }
    break;
  default: break;
  }
  if (voice.volume == 0)
    SilenceAtOnce(voice);
  source.length = 0;
  source.position = 0;
  source.paula.Restart();
  return bg;
}

void CSoundFile::RetriggerNote(std::uint16_t channel, std::uint32_t param, std::uint32_t cueOffset) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  const std::uint32_t y = param & 0x0F;
  const std::uint32_t x = (param >> 4) & 0x0F;
  const bool xmStyle = (param & 0x100) != 0;
  const bool firstTick = (m_SongFlags & SongFirstTick) != 0;
  const std::uint32_t tick = m_PlayState.tickCount;
  const bool plainCounter = m_playBehaviour[CompatRetriggerPlainParameter];
  const bool xmCounter = m_playBehaviour[CompatXmRetriggerCounter];
  const PatternCell& cell = chn.rowCell;
  std::uint32_t counter = chn.retriggerCount;
  bool retrigger = false;

  // a. Whether this tick retriggers.
  if (plainCounter) {
    // Impulse Tracker counts down from the parameter and reloads it on every retrigger.
    if (tick == 0 && cell.note != NoteNone) {
      chn.retriggerCount = static_cast<std::uint8_t>(y);
    } else if (chn.retriggerCount == 0 || --chn.retriggerCount == 0) {
      chn.retriggerCount = static_cast<std::uint8_t>(y);
      retrigger = true;
    }
  } else if (xmCounter && xmStyle) {
    if (firstTick) {
      if (cell.instr != 0 && (cell.note == NoteNone || cell.IsNote()))
        counter = 1;
      if (cell.volcmd == VolumeEffectType::SetVolume && cell.vol != 0) {
        chn.retriggerCount = static_cast<std::uint8_t>(counter);
        return;
      }
    }
    if (counter >= y && (!firstTick || !cell.IsNote())) {
      retrigger = true;
      counter = 0;
    }
  } else if (IsTypeIn(ModTypeS3mItFamily)) {
    const std::uint32_t speed = std::max<std::uint32_t>(y, 1);
    if (counter != 0 && counter % speed == 0)
      retrigger = true;
    ++counter;
  } else if (IsTypeIn(ModTypeMod)) {
    // ProTracker counts ticks from the row start; a note on tick 0 already played.
    const std::uint32_t t = m_PlayState.speed != 0 ? tick % m_PlayState.speed : tick;
    if (t == 0 && cell.IsNote())
      return;
    if (y != 0 && t % y == 0)
      retrigger = true;
  } else if (IsTypeIn(ModTypeMtm)) {
    // MultiTracker retriggers exactly once, on tick y.
    retrigger = y != 0 && tick == y;
  } else {
    std::uint32_t speed = y;
    // FastTracker 2 stretches the first interval by a tick when a volume is set in the same cell.
    if (xmStyle && cell.volcmd == VolumeEffectType::SetVolume && (cell.param & 0xF0))
      ++speed;
    if (!firstTick || xmStyle) {
      speed = std::max<std::uint32_t>(speed, 1);
      if (!xmStyle && m_PlayState.speed != 0 && tick % speed == 0)
        retrigger = true;
      ++counter;
    } else if (IsTypeIn(ModTypeXmFamily)) {
      counter = 0;
    }
    if (counter >= speed && (tick != 0 || (xmStyle && cell.note == NoteNone)))
      retrigger = true;
    if (xmCounter && param == 0)
      retrigger = tick == 0;
  }

  // b. Notes that have ended stay ended.
  if (chn.length == 0 && m_playBehaviour[CompatRetriggerNeedsSound] && !InstrumentSendsMidi(chn.instrument))
    return;
  if (m_playBehaviour[CompatNoRetriggerAfterFade] && chn.fadeOutVolume == 0)
    return;

  // c. The retrigger.
  if (retrigger) {
    std::int32_t volume = chn.volume;
    if (x != 0) {
      if (!xmCounter || cell.volcmd != VolumeEffectType::SetVolume) {
        if (RetriggerMultiplier[x] != 0)
          volume = volume * RetriggerMultiplier[x] / 16;
        else
          volume += RetriggerAddition[x] * 4;
      }
      ClampToRange(volume, 0, 256);
      chn.flags |= ChnFastVolumeRamp;
    }
    const std::uint8_t note = chn.newNote;
    const std::int32_t oldPeriod = chn.period;
    const bool oplRealRetrigger = (chn.flags & ChnOplVoice) && m_playBehaviour[CompatOplRetriggerUsesNna];
    if (IsRegularNote(note) && chn.length != 0 && (!IsTypeIn(ModTypeS3m) || oplRealRetrigger))
      ProcessNewNoteAction(channel, 0, note, true);
    bool restart = false;
    if (IsTypeIn(ModTypeXmFamily)) {
      if (cell.instr != 0 && !xmStyle)
        SwitchInstrument(chn, cell.instr, false, false, true);
      restart = !xmStyle;
    }
    bool porta = plainCounter;
    if (IsTypeIn(ModTypeS3m) && !plainCounter)
      porta = chn.increment != 0 && !(chn.flags & ChnOplVoice);  // Scream Tracker 3 keeps playing its sample
    const bool fading = (chn.flags & ChnNoteFade) != 0;
    const std::uint32_t startOffset = chn.startOffset;
    TriggerNote(chn, note, porta, restart, false, channel);
    if (cell.instr == 0)
      chn.startOffset = startOffset;
    if (fading && IsTypeIn(ModTypeXm))
      chn.flags |= ChnNoteFade;
    chn.volume = volume;
    if (m_nInstruments != 0) {
      chn.rowCell.note = note;
      SendNoteToPlugin(channel);
    }
    if (IsTypeIn(ModTypeItFamily) && chn.rowCell.note == NoteNone && oldPeriod != 0)
      chn.period = oldPeriod;
    if (!IsTypeIn(ModTypeS3mItFamily))
      counter = 0;
    if (porta)
      chn.position = 0;
    if (cueOffset >= 1 && cueOffset <= kCuePointCount + 1 && chn.sample != nullptr) {
      std::uint32_t offset;
      if (cueOffset == 1) {
        offset = chn.offsetMemory;
      } else {
        offset = chn.sample->m_cuePoints[cueOffset - 2];
        chn.offsetMemory = offset;
      }
      SetSampleOffset(chn, offset);
    }
  }

  // d. The counter for the next tick.
  if (xmCounter && xmStyle)
    ++counter;
  if (!plainCounter)
    chn.retriggerCount = static_cast<std::uint8_t>(counter);  // an 8-bit counter, as the trackers kept it
}

} // namespace Korvane
