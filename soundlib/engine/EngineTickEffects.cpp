// Per-tick effect processing: for every pattern channel decides whether this tick starts the row's
// note, applies instrument and note, runs the volume column and the effect column with the rules of
// the module's format, and at the end of a row's first tick applies its pattern break, position
// jump and pattern loop. Called once per tick by the tick driver; the song-length simulation uses
// the row-jump and shared-memory helpers.
#include <algorithm>
#include <array>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Formats whose SetGlobalVolume parameter is already on the 0..128 scale.
constexpr std::uint32_t ModTypeFullScaleGlobalVolume = ModTypeIt | ModTypeZrkm | ModTypeDtm | ModTypeAms |
                                                       ModTypeMdl | ModTypePtm | ModTypeDbm | ModTypeJ2b |
                                                       ModTypeImf | ModTypeReserved;

// Speed of the MOD invert loop per E-command value.
constexpr std::array<std::uint8_t, 16> InvertLoopRates = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

void ResetEnvelopePositions(ChannelState& chn) {
  for (ChannelEnvelopeState* env : {&chn.volumeEnvelope, &chn.panningEnvelope, &chn.pitchEnvelope}) {
    env->position = 0;
    env->releaseValue = ChannelEnvelopeState::NoReleaseValue;
  }
}

// Restarts the envelopes of an instrument struck again without a new note.
void RestartInstrumentEnvelopes(ChannelState& chn) {
  ResetEnvelopePositions(chn);
  chn.fadeOutVolume = 65536;
  chn.flags |= ChnFastVolumeRamp;
}

} // namespace

IMixPlugin* CSoundFile::PluginInSlot(std::uint32_t slot) const {
  if (slot < 1 || slot > MaxMixPlugins)
    return nullptr;
  return m_MixPlugins[slot - 1].m_plugin.get();
}

void CSoundFile::ProcessParameterControl(std::uint16_t c) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  PatternCell& cell = chn.rowCell;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const std::uint16_t index = static_cast<std::uint16_t>(static_cast<std::uint8_t>(cell.volcmd) * 256 + cell.vol);
  const float value =
      std::min<std::uint32_t>(static_cast<std::uint8_t>(cell.command) * 256u + cell.param, 999u) * (1.0f / 999.0f);

  if (cell.note == NotePc) {
    if (IMixPlugin* plugin = PluginInSlot(cell.instr))
      plugin->SetParameter(index, value);
  } else if (cell.note == NotePcSmooth || (cell.command == EffectType::None && chn.paramControlStep != 0.0f)) {
    if (first)
      chn.paramControlPlugin = cell.instr;
    if (IMixPlugin* plugin = PluginInSlot(chn.paramControlPlugin)) {
      const std::uint32_t ticks = state.TicksOnRow();
      if (first) {
        chn.paramControlParameter = index;
        chn.paramControlTarget = value;
        const float current = plugin->GetParameter(index);
        chn.paramControlStep = (value - current) / static_cast<float>(std::max<std::uint32_t>(ticks, 1));
      }
      if (state.tickCount + 1 == ticks)
        plugin->SetParameter(chn.paramControlParameter, chn.paramControlTarget);
      else
        plugin->ModifyParameter(chn.paramControlParameter, chn.paramControlStep);
    }
  }
  if (cell.IsPcNote())
    cell = PatternCell{};
}

bool CSoundFile::ProcessTickEffects() {
  PlaybackState& state = m_PlayState;
  state.breakRow = -1;
  state.loopRow = -1;
  state.jumpOrder = 0xFFFF;

  const std::uint16_t channels = std::min<std::uint16_t>(m_nChannels, MaxPatternChannels);
  for (std::uint16_t c = 0; c < channels; c++)
    ProcessChannelTick(c);

  if ((m_SongFlags & SongFirstTick) && ApplyRowJumps(state, Order(), true))
    m_SongFlags |= SongRowChanged;
  return true;
}

void CSoundFile::ProcessChannelTick(std::uint16_t c) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const std::uint32_t rowLength = state.speed + state.tickDelay;
  const std::uint32_t rowTick = rowLength != 0 ? state.tickCount % rowLength : 0;
  chn.rowState = static_cast<std::uint8_t>((chn.rowState & ~RowStateFirstTick) | (first ? RowStateFirstTick : 0));

  if (chn.rowCell.IsPcNote() || chn.paramControlStep != 0.0f)
    ProcessParameterControl(c);
  PatternCell& cell = chn.rowCell;
  bool tonePorta = IsTonePortamentoCell(cell.volcmd, cell.command);

  if (!first)
    InvertLoopStep(chn);
  else if (cell.instr != 0)
    chn.invertLoopPosition = 0;

  // When the row's note starts.
  std::uint32_t startTick = 0;
  std::uint8_t param = cell.param;
  if (cell.command == EffectType::DelayThenCut) {
    startTick = param >> 4;
    NoteCut(c, (param >> 4) + (param & 0x0F), m_playBehaviour[CompatDelayCutStops]);
  } else if (cell.command == EffectType::ExtendedGroupE || cell.command == EffectType::ExtendedGroupS) {
    if (IsTypeIn(ModTypeS3mItFamily)) {
      if (param == 0)
        param = chn.extendedMemory;
      else
        chn.extendedMemory = param;
    } else if (param == 0) {
      chn.extendedMemory = 0;
    }
    const std::uint8_t low = param & 0x0F;
    const bool mtmE = GetType() == ModTypeMtm && cell.command == EffectType::ExtendedGroupE;
    if ((param & 0xF0) == 0xD0) {
      if (low != 0) {
        if (low >= rowLength && m_playBehaviour[CompatDelayPastRowSkipsNote]) {
          if (cell.instr != 0)
            chn.pendingInstrument = cell.instr;
          return;
        }
        if (mtmE) {
          // MultiTracker plays a note delay as a retrigger.
          cell.param = param = static_cast<std::uint8_t>(0x90 | low);
        } else {
          startTick = low;
        }
      } else if (IsTypeIn(ModTypeItFamily)) {
        startTick = 1;
      } else if (GetType() == ModTypeS3m) {
        // Scream Tracker ignores a channel with SD0 on this tick entirely.
        return;
      } else if (mtmE) {
        cell.param = param = 0x90;
      }
    } else if ((param & 0xF0) == 0xE0 && first) {
      if (IsTypeIn(ModTypeS3mItFamily)) {
        // The first pattern delay of the row wins.
        if (state.patternDelay == 0 && !(GetType() == ModTypeS3m && low == 0))
          state.patternDelay = low + 1u;
      } else {
        state.patternDelay = low + 1u;
      }
    }
  }
  if (startTick != 0 && cell.note == NoteKeyOff && cell.volcmd == VolumeEffectType::SetPanning &&
      m_playBehaviour[CompatDelayedKeyOffDropsPanning])
    cell.volcmd = VolumeEffectType::None;

  bool trigger;
  if (m_playBehaviour[CompatDelayBeyondSpeedIgnored] && startTick >= state.speed)
    trigger = false;
  else if (m_playBehaviour[CompatDelayRepeatsWithRow] && startTick != 0 && rowTick == startTick)
    trigger = true;
  else
    trigger = state.tickCount == startTick;
  if (m_playBehaviour[CompatNoteFirstTickFollowsDelay])
    chn.rowState = static_cast<std::uint8_t>((chn.rowState & ~RowStateFirstTick) |
                                             (rowTick == startTick ? RowStateFirstTick : 0));
  chn.rowState &= ~RowStateNoteStarted;
  if (m_playBehaviour[CompatDelayCancelsSlideToNote] && startTick != 0)
    tonePorta = false;

  bool startNote = false;
  if (m_SongFlags & SongProTrackerMode) {
    const std::uint8_t instr = cell.instr;
    if (instr == 0) {
      startNote = trigger;
    } else if (state.tickCount == 0) {
      chn.startOffset = 0;
      if (trigger) {
        chn.pendingInstrument = instr;
        startNote = true;
      } else if (chn.increment != 0) {
        // ProTracker takes the new sample's volume and finetune at once, even without a note.
        chn.pendingInstrument = instr;
        if (instr <= m_nSamples) {
          chn.volume = m_Samples[instr].m_volume;
          chn.finetune = m_Samples[instr].m_finetune;
        }
      }
    } else if (trigger) {
      chn.pendingInstrument = instr;
      startNote = true;
    }
  } else if (trigger) {
    if (cell.instr != 0)
      chn.pendingInstrument = cell.instr;
    startNote = true;
  }
  if (startNote)
    StartRowNote(c, tonePorta);

  if (m_playBehaviour[CompatSkipMutedChannelCells] && (m_ChannelSettings[c].m_flags & ChnMute))
    return;

  bool runEffect = true;
  ProcessVolumeColumn(c, startTick, trigger, runEffect);

  bool skipMemory = false;
  if (runEffect)
    skipMemory = ProcessEffectColumn(c, param, tonePorta, trigger);

  if (m_playBehaviour[CompatSharedEffectMemory] && cell.param != 0 && !skipMemory)
    FillSharedEffectMemory(chn, cell.param);
  if (cell.instr != 0)
    chn.lastInstrument = cell.instr;
}

void CSoundFile::StartRowNote(std::uint16_t c, bool tonePorta) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const PatternCell& cell = chn.rowCell;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const bool xmFamily = IsTypeIn(ModTypeXmFamily);
  std::uint32_t note = cell.note;
  std::uint32_t instr = cell.instr;
  bool porta = tonePorta;

  // Notes that would leave the playable range after transposing, and instruments that do not exist.
  if (IsRegularNote(static_cast<std::uint8_t>(note)) && m_playBehaviour[CompatTransposedNoteRange]) {
    std::int32_t transpose = chn.transpose;
    if (instr != 0 && !porta) {
      const std::uint16_t smp = ResolveSampleForNote(static_cast<std::uint8_t>(note), static_cast<std::uint16_t>(instr));
      if (smp != 0 && smp <= m_nSamples)
        transpose = m_Samples[smp].m_transpose;
    }
    const std::int32_t shifted = static_cast<std::int32_t>(note) - 12 + transpose;
    if (shifted < 0 || shifted > 119)
      note = NoteNone;
  } else if (IsTypeIn(ModTypeItFamily) && m_nInstruments != 0 &&
             (note == NoteNone || IsRegularNote(static_cast<std::uint8_t>(note)))) {
    const std::uint32_t effective = instr != 0 ? instr : chn.lastInstrument;
    if (effective != 0 && (effective > m_nInstruments || m_Instruments[effective] == nullptr)) {
      note = NoteNone;
      instr = 0;
    }
  }
  if (cell.command == EffectType::KeyRelease && cell.param == 0 && m_playBehaviour[CompatXmKeyOffRules]) {
    note = NoteNone;
    instr = 0;
  }

  bool instrumentOnly = instr != 0;
  bool samplePan = m_playBehaviour[CompatInstrumentSetsSamplePan] && instr != 0;
  bool mayswitch = IsTypeIn(ModTypeItFamily) || m_playBehaviour[CompatInstrumentOnlySwitches] ||
                   (m_playBehaviour[CompatStoppedChannelRestart] && chn.increment == 0 &&
                    !(chn.sample != nullptr && chn.sample->HasSampleData()));
  bool applyDefaults;
  if (xmFamily && note == NoteKeyOff) {
    const bool keepVolume =
        m_playBehaviour[CompatXmKeyOffRules] &&
        (cell.volcmd == VolumeEffectType::SetVolume || cell.command == EffectType::SetVolume || instr != 0);
    const bool envelope = chn.instrument != nullptr && chn.instrument->m_volumeEnvelope.IsEnabled();
    if (!keepVolume && !envelope) {
      chn.volume = 0;
      chn.flags |= ChnFastVolumeRamp;
      if (first && m_playBehaviour[CompatKeyOffStartsFade])
        chn.flags |= ChnNoteFade;
      note = NoteNone;
      instr = 0;
      instrumentOnly = false;
    }
    applyDefaults = samplePan;
  } else if (xmFamily && m_playBehaviour[CompatXmDelayedNoteRules] && !first) {
    // A delayed note in FastTracker 2 acts like an instrument-only row with that note.
    if (note == NoteNone) {
      note = static_cast<std::uint32_t>(std::clamp(chn.note - chn.transpose, 0, 255));
    } else if (note >= NotePcSmooth) {
      note = NoteNone;
      mayswitch = false;
      samplePan = true;
    } else if (instr != 0 || !m_playBehaviour[CompatXmDelayedNoteNoPan]) {
      mayswitch = true;
      samplePan = true;
    } else {
      samplePan = false;
    }
    porta = false;
    instrumentOnly = true;
    applyDefaults = samplePan || !m_playBehaviour[CompatInstrumentSetsSamplePan];
  } else {
    instrumentOnly = instr != 0 && note == NoteNone;
    applyDefaults = instrumentOnly || samplePan;
  }

  if (applyDefaults) {
    const SampleRecord* smp = nullptr;
    if (m_nInstruments != 0)
      smp = chn.sample;
    else if (instr != 0 && instr <= m_nSamples)
      smp = &m_Samples[instr];
    if (smp != nullptr) {
      if (!(smp->m_flags & SampleFlagNoDefaultVolume) && (GetType() != ModTypeS3m || smp->HasSampleData())) {
        chn.volume = smp->m_volume;
        chn.flags |= ChnFastVolumeRamp;
      }
      if (samplePan)
        chn.SetInitialPan(smp->m_pan, *this);
    }
  }
  if (m_playBehaviour[CompatInstrumentResetsTremor] && instr != 0)
    chn.tremorState = 0x20;
  if (m_nInstruments != 0 && m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] && instr != 0 &&
      !IsRegularNote(static_cast<std::uint8_t>(note)) &&
      (m_SongFlags & (porta ? SongItCompatibleGxx : SongItOldEffects)))
    RestartInstrumentEnvelopes(chn);

  if (instrumentOnly) {
    const bool validIndex = m_nInstruments == 0 || (instr <= m_nInstruments && m_Instruments[instr] != nullptr);
    if (m_playBehaviour[CompatInstrumentOnlyRestartsStopped] && chn.increment == 0 && instr != 0 && validIndex) {
      note = chn.note;
    } else if (m_playBehaviour[CompatInstrumentOnlyRetriggers] || GetType() == ModTypePlm) {
      bool differs = false;
      if (m_nInstruments != 0)
        differs = instr <= m_nInstruments && m_Instruments[instr].get() != chn.instrument;
      else
        differs = instr != 0 && instr <= m_nSamples && &m_Samples[instr] != chn.sample;
      if (differs)
        note = chn.note;
    }
    if (IsTypeIn(ModTypeXm | ModTypeMed | ModTypeMt2) && m_nInstruments != 0) {
      RestartInstrumentEnvelopes(chn);
      chn.flags &= ~static_cast<std::uint32_t>(ChnNoteFade);
      chn.autoVibratoDepth = 0;
      chn.autoVibratoPosition = 0;
      if (m_playBehaviour[CompatKeyOffStartsFade])
        chn.flags &= ~static_cast<std::uint32_t>(ChnKeyReleased);
    }
    if (!mayswitch)
      instr = 0;
  }

  bool applyInstrument = false;
  if (note >= NotePcSmooth) {
    if (instr != 0 && m_playBehaviour[CompatSpecialNoteSetsVolume]) {
      const std::uint16_t smp = ResolveSampleForNote(chn.lastNote, static_cast<std::uint16_t>(instr));
      if (smp != 0 && smp <= m_nSamples && !(m_Samples[smp].m_flags & SampleFlagNoDefaultVolume))
        chn.volume = m_Samples[smp].m_volume;
    }
    applyInstrument = m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] && (m_SongFlags & SongItOldEffects);
  } else {
    if (IsRegularNote(static_cast<std::uint8_t>(note))) {
      chn.lastNote = static_cast<std::uint8_t>(note);
      chn.newNote = static_cast<std::uint8_t>(note);
      if (!porta)
        ProcessNewNoteAction(c, instr, note, false);
      chn.RestoreSavedPanAndFilter();
    }
    applyInstrument = true;
  }

  bool instrumentApplied = false;
  if (applyInstrument && instr != 0) {
    const SampleRecord* oldSample = chn.sample;
    SwitchInstrument(chn, instr, porta, true, true);
    instrumentApplied = true;
    if (chn.sample != nullptr && chn.sample->IsOpl()) {
      EnsureOplChip();
      if (m_opl != nullptr)
        m_opl->LoadPatch(c, chn.sample->GetOplPatch());
    }
    const bool keepPending = GetType() == ModTypeMod
                                 ? porta && m_playBehaviour[CompatStoppedChannelRestart]
                                 : m_playBehaviour[CompatSpecialNoteSetsVolume] &&
                                       !IsRegularNote(static_cast<std::uint8_t>(note));
    if (!keepPending)
      chn.pendingInstrument = 0;
    const bool sampleChanged = chn.sample != oldSample;
    const bool regular = IsRegularNote(static_cast<std::uint8_t>(note));
    if (m_playBehaviour[CompatSampleChangeRestartsPosition]) {
      if (regular && sampleChanged)
        chn.position = 0;
    } else if (IsTypeIn(ModTypeItFamily) && sampleChanged && regular) {
      porta = false;
    } else if (m_playBehaviour[CompatInstrumentOnlySwitches] && sampleChanged && (porta || !regular) &&
               (chn.position >> 32) >= chn.length) {
      chn.length = 0;
    } else if (m_playBehaviour[CompatStoppedChannelRestart] && chn.increment == 0) {
      chn.position = 0;
    }
  }

  if (note == NoteNone) {
    FinishRowNote(c);
    return;
  }

  bool appliedPending = false;
  if (!instrumentApplied && chn.pendingInstrument != 0 && IsRegularNote(static_cast<std::uint8_t>(note))) {
    SwitchInstrument(chn, chn.pendingInstrument, porta, chn.sample == nullptr && chn.instrument == nullptr,
                     !xmFamily);
    chn.pendingInstrument = 0;
    appliedPending = true;
  }
  if (chn.sample != nullptr && chn.sample->IsOpl()) {
    EnsureOplChip();
    if (m_opl != nullptr && (appliedPending || m_opl->VoiceOfChannel(c) == OplDriver::NoVoice))
      m_opl->LoadPatch(c, chn.sample->GetOplPatch());
  }

  TriggerNote(chn, note, porta, !xmFamily, false, c);
  ClearReversePlayback(state, c);
  if (xmFamily && porta && instr != 0) {
    RestartInstrumentEnvelopes(chn);
    chn.autoVibratoDepth = 0;
    chn.autoVibratoPosition = 0;
  }

  if ((chn.flags & ChnOplVoice) && m_opl != nullptr &&
      (note == ::Korvane::NoteCut || note == NoteKeyOff ||
       (note == NoteFade && !m_playBehaviour[CompatOplFadeKeepsKey]))) {
    if (m_playBehaviour[CompatOplKeyOffSilences])
      m_opl->SetFrequency(c, 0, true, false);
    m_opl->KeyOff(c);
  }
  FinishRowNote(c);
}

void CSoundFile::FinishRowNote(std::uint16_t c) {
  ChannelState& chn = m_PlayState.channels[c];
  const PatternCell& cell = chn.rowCell;
  if (cell.volcmd == VolumeEffectType::SetVolume) {
    chn.volume = std::min<std::int32_t>(cell.vol, 64) * 4;
    chn.flags |= ChnFastVolumeRamp;
  } else if (cell.volcmd == VolumeEffectType::SetPanning) {
    SetPanning(chn, cell.vol, 6);
  }
  if (m_nInstruments != 0)
    SendNoteToPlugin(c);
}

void CSoundFile::ProcessVolumeColumn(std::uint16_t c, std::uint32_t startTick, bool trigger, bool& runEffect) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const PatternCell& cell = chn.rowCell;
  const VolumeEffectType command = cell.volcmd;

  bool run;
  if (m_playBehaviour[CompatVolumeColumnWaitsForDelay] && startTick != 0) {
    if (state.tickCount == 0)
      run = false;
    else if (state.tickCount == startTick)
      run = cell.instr == 0 && command != VolumeEffectType::SlideToNote;
    else
      run = true;
  } else {
    run = startTick <= state.tickCount;
  }
  if (!run || static_cast<std::uint8_t>(command) < static_cast<std::uint8_t>(VolumeEffectType::VolumeSlideUp))
    return;

  if (command == VolumeEffectType::SlideToNote) {
    const VolumeColumnPortaSpeed speed = GetVolumeColumnPortaSpeed(cell, startTick);
    TonePortamentoCommand(c, speed.speed);
    if (speed.doubled)
      runEffect = false;
    return;
  }

  const bool xmColumn = m_playBehaviour[CompatXmVolumeColumn];
  const bool columnMemory = m_playBehaviour[CompatVolumeColumnSlideMemory];
  std::uint8_t v = cell.vol;
  if (xmColumn) {
    if (v != 0) {
      if (!columnMemory)
        chn.volumeColumnMemory = v;
    } else if (command == VolumeEffectType::PanSlideLeft) {
      if (!(m_SongFlags & SongFirstTick))
        chn.pan = 0;
      return;
    } else if (command != VolumeEffectType::VibratoDepth) {
      return;
    }
  } else if (!columnMemory) {
    if (v != 0)
      chn.volumeColumnMemory = v;
    else
      v = chn.volumeColumnMemory;
  }

  const auto slideMemory = [&]() {
    if (!columnMemory)
      return true;
    if (v == 0) {
      v = chn.volumeColumnMemory;
      return v != 0;
    }
    chn.volumeColumnMemory = v;
    return true;
  };
  const bool fineTick = state.tickCount == startTick || !columnMemory;
  switch (command) {
    case VolumeEffectType::VolumeSlideUp:
      if (slideMemory())
        VolumeSlide(chn, static_cast<std::uint8_t>((v & 0x0F) * 16));
      break;
    case VolumeEffectType::VolumeSlideDown:
      if (slideMemory())
        VolumeSlide(chn, v);
      break;
    case VolumeEffectType::FineVolumeUp:
      if (fineTick)
        FineVolumeSlideUp(chn, v, columnMemory);
      break;
    case VolumeEffectType::FineVolumeDown:
      if (fineTick)
        FineVolumeSlideDown(chn, v, columnMemory);
      break;
    case VolumeEffectType::VibratoSpeed:
      if (m_playBehaviour[CompatVolumeColumnVibratoSpeedOnly])
        chn.vibratoSpeed = v & 0x0F;
      else
        SetVibratoParams(chn, static_cast<std::uint8_t>(v * 16));
      break;
    case VolumeEffectType::VibratoDepth:
      SetVibratoParams(chn, v);
      break;
    case VolumeEffectType::PanSlideLeft:
      PanningSlide(chn, v, !xmColumn);
      break;
    case VolumeEffectType::PanSlideRight:
      PanningSlide(chn, static_cast<std::uint8_t>((v & 0x0F) * 16), !xmColumn);
      break;
    case VolumeEffectType::PitchSlideUp:
      PortamentoUpCommand(c, static_cast<std::uint8_t>((v & 63) * 4), m_playBehaviour[CompatVolumePitchSlideCoarse]);
      break;
    case VolumeEffectType::PitchSlideDown:
      PortamentoDownCommand(c, static_cast<std::uint8_t>((v & 63) * 4),
                            m_playBehaviour[CompatVolumePitchSlideCoarse]);
      break;
    case VolumeEffectType::PlaybackPause:
      if (v == 0)
        chn.rowState |= RowStatePaused;
      else if (v == 1)
        chn.rowState &= ~RowStatePaused;
      break;
    case VolumeEffectType::OffsetToCue:
      if (trigger && v <= kCuePointCount && chn.sample != nullptr) {
        if (v != 0)
          chn.offsetMemory = chn.sample->m_cuePoints[v - 1];
        SetSampleOffset(chn, chn.offsetMemory);
      }
      break;
    default:
      break;
  }
}

bool CSoundFile::ProcessEffectColumn(std::uint16_t c, std::uint8_t param, bool tonePorta, bool trigger) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const PatternCell& cell = chn.rowCell;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const bool isMod = GetType() == ModTypeMod;
  const std::uint8_t p = cell.param;

  switch (cell.command) {
    case EffectType::Arpeggio:
      if (state.tickCount != 0)
        break;
      if (IsTypeIn(ModTypeItFamily) && !m_playBehaviour[CompatArpeggioWithoutNote] &&
          (chn.period == 0 || chn.note == NoteNone) && !InstrumentSendsMidi(chn.instrument))
        break;
      if (p == 0) {
        if (!IsTypeIn(ModTypeMod | ModTypeXm))
          chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Arpeggio);
        return true;
      }
      chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Arpeggio);
      chn.arpeggioMemory = p;
      break;
    case EffectType::PitchSlideUp:
      if (isMod && p == 0)
        return true;
      PortamentoUpCommand(c, p, false);
      break;
    case EffectType::PitchSlideDown:
      if (isMod && p == 0)
        return true;
      PortamentoDownCommand(c, p, false);
      break;
    case EffectType::SlideToNote:
      TonePortamentoCommand(c, p);
      break;
    case EffectType::Vibrato:
      SetVibratoParams(chn, p);
      break;
    case EffectType::SlideToNoteAndVolumeSlide:
      if (!(isMod && p == 0))
        VolumeSlide(chn, p);
      TonePortamentoCommand(c, 0);
      break;
    case EffectType::VibratoAndVolumeSlide:
      if (!(isMod && p == 0))
        VolumeSlide(chn, p);
      chn.flags |= ChnVibrato;
      break;
    case EffectType::Tremolo:
      SetTremoloParams(chn, p);
      break;
    case EffectType::SetPanning:
      if (first)
        SetPanning(chn, p, 8);
      break;
    case EffectType::SampleOffset:
      if (trigger && !(IsTypeIn(ModTypeXmFamily) && tonePorta))
        SampleOffsetCommand(chn, c, state);
      break;
    case EffectType::VolumeSlide:
      if (isMod && p == 0)
        return true;
      VolumeSlide(chn, p);
      break;
    case EffectType::PositionJump:
      PositionJump(state, c);
      break;
    case EffectType::SetVolume:
      if (first) {
        chn.volume = p < 64 ? p * 4 : 256;
        chn.flags |= ChnFastVolumeRamp;
      }
      break;
    case EffectType::PatternBreak: {
      const std::int32_t row = PatternBreak(state, c, p);
      if (row != -1) {
        state.breakRow = row;
        if (m_SongFlags & SongPatternLoop)
          state.jumpOrder = state.order;
      }
      break;
    }
    case EffectType::Retrigger: {
      std::uint32_t value;
      if (IsTypeIn(ModTypeXmFamily)) {
        std::uint8_t combined = p;
        if ((combined & 0xF0) == 0)
          combined |= chn.retriggerMemory & 0xF0;
        if ((combined & 0x0F) == 0)
          combined |= chn.retriggerMemory & 0x0F;
        chn.retriggerMemory = combined;
        value = m_playBehaviour[CompatRetriggerPlainParameter] ? chn.retriggerMemory : (combined | 0x100u);
      } else {
        if (p != 0)
          chn.retriggerMemory = p;
        value = chn.retriggerMemory;
      }
      const std::uint32_t cue = cell.volcmd == VolumeEffectType::OffsetToCue ? cell.vol + 1u : 0u;
      RetriggerNote(c, value, cue);
      break;
    }
    case EffectType::SetSpeed:
      if (first)
        SetSpeed(state, p);
      break;
    case EffectType::SetTempo:
      if (m_playBehaviour[CompatTempoCommandAsSpeed]) {
        if (p == 0)
          return true;
        if (first)
          SetSpeed(state, p);
      } else {
        TempoCommand(state, c, first);
      }
      break;
    case EffectType::Tremor:
      if (!first)
        break;
      if (!m_playBehaviour[CompatTremorOffsetNibbles]) {
        if (m_playBehaviour[CompatInstrumentResetsTremor])
          chn.tremorState |= 0x80;
        chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Tremor);
        if (p != 0)
          chn.tremorParameter = p;
      } else {
        chn.tremorState |= 0x80;
        chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Tremor);
        if (p == 0)
          return true;
        std::uint8_t value = p;
        if (!(m_SongFlags & SongItOldEffects)) {
          if (value & 0xF0)
            value = static_cast<std::uint8_t>(value - 0x10);
          if (value & 0x0F)
            value = static_cast<std::uint8_t>(value - 0x01);
        }
        chn.tremorParameter = value;
      }
      break;
    case EffectType::ExtendedGroupE:
      ProcessModExtendedCommand(c, param);
      break;
    case EffectType::ExtendedGroupS:
      ProcessS3MExtendedCommand(c, param);
      break;
    case EffectType::SetChannelVolume:
      if (first && p <= 64) {
        chn.channelVolume = p;
        chn.flags |= ChnFastVolumeRamp;
      }
      break;
    case EffectType::ChannelVolumeSlide:
      ChannelVolumeSlide(chn, p);
      break;
    case EffectType::SetGlobalVolume:
      if (first) {
        std::uint32_t value = p;
        if (!IsTypeIn(ModTypeFullScaleGlobalVolume))
          value *= 2;
        if (value <= 128)
          state.globalVolume = value * 2;
        else if (!IsTypeIn(ModTypeS3mItFamily))
          state.globalVolume = 256;
      }
      break;
    case EffectType::GlobalVolumeSlide:
      GlobalVolumeSlide(p, m_playBehaviour[CompatPerChannelGlobalSlideMemory]
                               ? chn.globalVolumeSlideMemory
                               : state.channels[0].globalVolumeSlideMemory);
      break;
    case EffectType::KeyRelease:
      if (!m_playBehaviour[CompatXmKeyOffRules]) {
        if (first)
          KeyOff(chn);
      } else if (state.tickCount == p) {
        if (chn.instrument == nullptr || !chn.instrument->m_volumeEnvelope.IsEnabled()) {
          if (p == 0 && (cell.instr != 0 || cell.volcmd != VolumeEffectType::None)) {
            chn.flags |= ChnNoteFade;
          } else {
            chn.volume = 0;
            chn.flags |= ChnFastVolumeRamp;
          }
        }
        KeyOff(chn);
      }
      break;
    case EffectType::FineDepthVibrato:
      SetFineVibratoParams(chn, p);
      break;
    case EffectType::PanOscillation:
      SetPanbrelloParams(chn, p);
      break;
    case EffectType::ExtendedGroupX:
      switch (p >> 4) {
        case 1:
          ExtraFinePortamentoUp(chn, p & 0x0F);
          if (!m_playBehaviour[CompatNoPluginExtraFineSlide])
            SendPitchSlideToPlugin(c, (p & 0x0F) | 0xE0, true);
          break;
        case 2:
          ExtraFinePortamentoDown(chn, p & 0x0F);
          if (!m_playBehaviour[CompatNoPluginExtraFineSlide])
            SendPitchSlideToPlugin(c, -((p & 0x0F) | 0xE0), true);
          break;
        case 5: case 6: case 7: case 9: case 0xA:
          if (!m_playBehaviour[CompatNoXmHighOffset])
            ProcessS3MExtendedCommand(c, p);
          break;
        default:
          break;
      }
      break;
    case EffectType::PanningSlide:
      PanningSlide(chn, p, true);
      break;
    case EffectType::SetEnvelopePosition:
      if (first) {
        chn.volumeEnvelope.position = p;
        if (!m_playBehaviour[CompatEnvelopePositionNeedsSustain] ||
            (chn.instrument != nullptr && (chn.instrument->m_volumeEnvelope.m_flags & EnvelopeSustain))) {
          chn.panningEnvelope.position = p;
          chn.pitchEnvelope.position = p;
        }
      }
      break;
    case EffectType::DetuneSet:
      if (first)
        SendPluginPitchValue(state.pattern, state.row, c, state, false);
      break;
    case EffectType::DetuneGlide:
      SendPluginPitchValue(state.pattern, state.row, c, state, true);
      break;
    case EffectType::SemitoneStepUp:
    case EffectType::SemitoneStepDown:
    case EffectType::SemitoneStepUpRetrigger:
    case EffectType::SemitoneStepDownRetrigger:
      NoteSlide(chn, p,
                cell.command == EffectType::SemitoneStepUp || cell.command == EffectType::SemitoneStepUpRetrigger,
                cell.command == EffectType::SemitoneStepUpRetrigger ||
                    cell.command == EffectType::SemitoneStepDownRetrigger);
      break;
    case EffectType::OffsetBackwardsFromEnd:
      ReverseSampleOffset(chn, p);
      break;
    case EffectType::ChannelPluginBypass: {
      const std::uint8_t scope = p >> 4, set = p & 0x0F;
      if (state.tickCount != 0 || set > 1 || scope > 2)
        break;
      const std::uint16_t from = scope == 1 ? 0 : c;
      const std::uint16_t to = scope == 1 ? std::min<std::uint16_t>(m_nChannels, MaxPatternChannels) : c + 1;
      for (std::uint16_t x = from; x < to; x++) {
        if (set) {
          m_ChannelSettings[x].m_flags |= ChnPluginBypass;
          state.channels[x].flags |= ChnPluginBypass;
        } else {
          m_ChannelSettings[x].m_flags &= ~static_cast<std::uint32_t>(ChnPluginBypass);
          state.channels[x].flags &= ~static_cast<std::uint32_t>(ChnPluginBypass);
        }
      }
      break;
    }
    case EffectType::OffsetFraction:
      if (trigger)
        SetSampleOffset(chn, zrk::saturate_cast_uint64_to_uint32(static_cast<std::uint64_t>(p) * chn.length / 256));
      break;
    case EffectType::PlayBackwardsFromEnd:
      PlaySampleBackwards(chn, p);
      break;
    default:
      break;
  }
  return false;
}

bool CSoundFile::ApplyRowJumps(PlaybackState& playState, const OrderSequence& order, bool firstTick) {
  PlaybackState& state = playState;
  if (state.breakRow >= 0 || state.jumpOrder != 0xFFFF) {
    bool jumpWins;
    if (state.loopRow < 0 || m_playBehaviour[CompatBreakOverridesLoop])
      jumpWins = true;
    else if (m_playBehaviour[CompatLoopJumpOrderRules] || m_playBehaviour[CompatJumpOverridesLoop])
      jumpWins = state.jumpOrder != 0xFFFF;
    else
      jumpWins = false;

    if (jumpWins) {
      if (state.jumpOrder == 0xFFFF)
        state.jumpOrder = static_cast<std::uint16_t>(state.order + 1);
      if (state.breakRow < 0)
        state.breakRow = 0;
      const bool wraps = state.jumpOrder >= order.size();
      if (wraps)
        state.jumpOrder = order.GetRestartPosition();
      if (state.jumpOrder != state.order && !m_playBehaviour[CompatJumpKeepsLoopCounters] &&
          !m_playBehaviour[CompatBreakOverridesLoop] && GetType() != ModTypeMod) {
        for (std::uint16_t c = 0; c < std::min<std::uint16_t>(m_nChannels, MaxPatternChannels); c++)
          state.channels[c].patternLoopCount = 0;
      }
      state.nextRow = static_cast<std::uint32_t>(state.breakRow);
      // The repeat-pattern switch holds the live song in its pattern, not a simulation.
      if (!(firstTick && (m_SongFlags & SongPatternLoop))) {
        state.nextOrder = state.jumpOrder;
        state.nextOrderWrapped = wraps;
      }
      return true;
    }
  }
  if (state.loopRow >= 0) {
    state.nextRow = static_cast<std::uint32_t>(state.loopRow);
    state.nextOrder = state.order;
    state.nextOrderWrapped = false;
    if (state.patternDelay != 0 && GetType() != ModTypeS3m &&
        !(GetType() == ModTypeIt && m_playBehaviour[CompatLoopJumpOrderRules]))
      state.nextRow++;
    const std::uint32_t rows =
        m_Patterns.IsValidIndex(state.pattern) ? m_Patterns[state.pattern].GetNumRows() : 0;
    if (static_cast<std::uint32_t>(state.loopRow) >= rows) {
      state.nextOrder = static_cast<std::uint16_t>(state.order + 1);
      state.nextRow = 0;
    }
  }
  return false;
}

void CSoundFile::FillSharedEffectMemory(ChannelState& chn, std::uint8_t param) {
  chn.volumeSlideMemory = param;
  chn.pitchSlideUpMemory = param;
  chn.pitchSlideDownMemory = param;
  chn.tremorParameter = param;
  chn.arpeggioMemory = param;
  chn.retriggerMemory = param;
  chn.extendedMemory = param;
  chn.tremoloDepth = static_cast<std::uint8_t>((param & 0x0F) * 4);
  chn.tremoloSpeed = param >> 4;
}

void CSoundFile::ClearReversePlayback(PlaybackState& playState, std::uint32_t channel) {
  if (GetType() != ModTypeDigi || channel >= MaxPlayingChannels)
    return;
  // DIGI Booster channels play backwards in pairs.
  playState.channels[channel].flags &= ~static_cast<std::uint32_t>(ChnBackwards);
  const std::uint32_t partner = channel ^ 1u;
  if (partner < m_nChannels)
    playState.channels[partner].flags &= ~static_cast<std::uint32_t>(ChnBackwards);
}

void CSoundFile::InvertLoopStep(ChannelState& chn) {
  if (GetType() != ModTypeMod || chn.invertLoopSpeed == 0 || chn.sample == nullptr)
    return;
  const SampleRecord* first = &m_Samples[0];
  if (chn.sample < first || chn.sample >= first + MaxSampleSlots)
    return;
  SampleRecord& smp = m_Samples[static_cast<std::size_t>(chn.sample - first)];
  const bool loop = (smp.m_flags & SampleFlagLoop) != 0;
  if (!smp.HasSampleData() || !(loop || (smp.m_flags & SampleFlagSustainLoop)))
    return;

  const std::int32_t sum = static_cast<std::int8_t>(chn.invertLoopAccumulator) + InvertLoopRates[chn.invertLoopSpeed & 0x0F];
  if (static_cast<std::int8_t>(static_cast<std::uint8_t>(sum)) >= 0) {
    chn.invertLoopAccumulator = static_cast<std::uint8_t>(sum);
    return;
  }
  chn.invertLoopAccumulator = 0;
  const std::uint32_t start = loop ? smp.m_loopStart : smp.m_sustainStart;
  const std::uint32_t end = loop ? smp.m_loopEnd : smp.m_sustainEnd;
  if (end <= start)
    return;
  chn.invertLoopPosition++;
  if (chn.invertLoopPosition >= end - start)
    chn.invertLoopPosition = 0;
  const std::uint64_t frame = static_cast<std::uint64_t>(start) + chn.invertLoopPosition;
  if (frame >= smp.m_length)
    return;
  const std::uint32_t bytes = smp.GetBytesPerFrame();
  auto* data = static_cast<std::uint8_t*>(smp.m_data) + frame * bytes;
  for (std::uint32_t b = 0; b < bytes; b++)
    data[b] = static_cast<std::uint8_t>(~data[b]);
  smp.BuildLoopLookahead(*this, false);
}

} // namespace Korvane
