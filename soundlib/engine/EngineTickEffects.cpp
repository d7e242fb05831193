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

// Speed of the MOD invert loop per E-command value.
constexpr std::array<std::uint8_t, 16> InvertLoopRates = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// Rewinds the volume, panning and pitch envelopes to their first point and marks each as having no
// release value, so nothing from the previous note's release carries over.
void ResetEnvelopePositions(ChannelState& chn) {
  for (ChannelEnvelopeState* env : {&chn.volumeEnvelope, &chn.panningEnvelope, &chn.pitchEnvelope}) {
    env->position = 0;
    env->releaseValue = ChannelEnvelopeState::NoReleaseValue;
  }
}

// Restarts the envelopes of an instrument struck again without a new note.
void RestartInstrumentEnvelopes(ChannelState& chn) {
  // Besides rewinding the envelopes, sets the fade-out volume to 65536 and flags a fast volume
  // ramp on the channel.
  ResetEnvelopePositions(chn);
  chn.fadeOutVolume = 65536;
  chn.flags |= ChnFastVolumeRamp;
}

}  // namespace

// Slots are numbered from 1, as in the pattern's instrument column, so slot 1 maps to
// m_MixPlugins[0]; slot 0 or anything above MaxMixPlugins gives nullptr, and callers skip the
// plugin.
IMixPlugin* CSoundFile::PluginInSlot(std::uint32_t slot) const {
  if (slot < 1 || slot > MaxMixPlugins)
    return nullptr;
  return m_MixPlugins[slot - 1].m_plugin.get();
}

// A parameter-control cell packs its data into the note columns. The volume command byte is the
// high byte of the parameter index and the volume the low byte: volcmd 1 with vol 5 gives index
// 261. The effect command byte and parameter form a value clamped to 999 and scaled to 0..1:
// command 3 with parameter 0x20 gives 800, about 0.8008.
void CSoundFile::ProcessParameterControl(std::uint16_t c) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  PatternCell& cell = chn.rowCell;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const std::uint16_t index = static_cast<std::uint16_t>(static_cast<std::uint8_t>(cell.volcmd) * 256 + cell.vol);
  const float value =
      std::min<std::uint32_t>(static_cast<std::uint8_t>(cell.command) * 256u + cell.param, 999u) * (1.0f / 999.0f);

  // An immediate PC note sets the parameter once. The cell is cleared at the end of this call, so
  // later ticks of the row do not see it again.
  if (cell.note == NotePc) {
    if (IMixPlugin* plugin = PluginInSlot(cell.instr))
      plugin->SetParameter(index, value);
  } else if (cell.note == NotePcSmooth || (cell.command == EffectType::None && chn.paramControlStep != 0.0f)) {
    // Only the first tick reads the plugin slot from the cell; after that the cell is empty and
    // the stored slot is used.
    if (first)
      chn.paramControlPlugin = cell.instr;
    if (IMixPlugin* plugin = PluginInSlot(chn.paramControlPlugin)) {
      const std::uint32_t ticks = state.TicksOnRow();
      // The step spreads the distance over the ticks of the row. With current 0.2, target 0.8 and
      // 6 ticks the step is 0.1. Ticks 0 to 4 each add it, and the last tick writes the exact
      // target so rounding cannot leave the value short.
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
  // Clearing the cell keeps the rest of the channel's processing from reading the PC data as a
  // note, instrument, volume command or effect.
  if (cell.IsPcNote())
    cell = PatternCell{};
}

// The three row-jump requests are reset to "none" (-1, -1 and 0xFFFF) before the channels run, so
// only commands of this tick can set them. They are acted on only at the end of a row's first
// tick. The function always returns true.
bool CSoundFile::ProcessTickEffects() {
  PlaybackState& state = m_PlayState;
  state.breakRow = -1;
  state.loopRow = -1;
  state.jumpOrder = 0xFFFF;

  // Channels above MaxPatternChannels are never processed, whatever m_nChannels says.
  const std::uint16_t channels = std::min<std::uint16_t>(m_nChannels, MaxPatternChannels);
  for (std::uint16_t c = 0; c < channels; c++)
    ProcessChannelTick(c);

  if ((m_SongFlags & SongFirstTick) && ApplyRowJumps(state, Order(), true))
    m_SongFlags |= SongRowChanged;
  return true;
}

// rowLength is the row's ticks including the tick delay, and rowTick is the tick within that
// length: with speed 6, tick delay 0 and tickCount 8, rowTick is 2. A zero length is guarded to
// give rowTick 0.
void CSoundFile::ProcessChannelTick(std::uint16_t c) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const std::uint32_t rowLength = state.speed + state.tickDelay;
  const std::uint32_t rowTick = rowLength != 0 ? state.tickCount % rowLength : 0;
  chn.rowState = static_cast<std::uint8_t>((chn.rowState & ~RowStateFirstTick) | (first ? RowStateFirstTick : 0));

  // Runs before anything reads the cell, because parameter control empties a PC cell.
  if (chn.rowCell.IsPcNote() || chn.paramControlStep != 0.0f)
    ProcessParameterControl(c);
  PatternCell& cell = chn.rowCell;
  bool tonePorta = IsTonePortamentoCell(cell.volcmd, cell.command);

  // The MOD invert loop advances on every tick but the first. On the first tick a new instrument
  // number restarts its position in the loop.
  if (!first)
    InvertLoopStep(chn);
  else if (cell.instr != 0)
    chn.invertLoopPosition = 0;

  // When the row's note starts. A muted channel's cells count as empty but for their note.
  const bool muted = SkipsMutedChannel(c);
  // param is a working copy, so an extended command's parameter can be resolved through channel
  // memory without rewriting the cell.
  std::uint8_t param = cell.param;
  NoteStart noteStart;
  if (!muted) {
    // The cut tick is the sum of both nibbles while the note starts at the high nibble: 0x23
    // starts the note on tick 2 and cuts it on tick 5, three ticks later.
    if (cell.command == EffectType::DelayThenCut)
      NoteCut(c, (param >> 4) + (param & 0x0F), m_playBehaviour[CompatDelayCutStops]);
    else if (cell.command == EffectType::ExtendedGroupE || cell.command == EffectType::ExtendedGroupS)
      param = ExtendedCommandParameter(chn, param);
    noteStart = GetNoteStart(cell.command, param, rowLength);
  }
  const std::uint32_t startTick = noteStart.tick;
  // A skipped channel does nothing more this tick. A delay with a nonzero low nibble still keeps
  // its instrument number pending for a later note.
  if (noteStart.skipsChannel) {
    if ((param & 0x0F) != 0 && cell.instr != 0)
      chn.pendingInstrument = cell.instr;
    return;
  }
  // GetNoteStart starts an MTM note delay on tick 0. Rewriting the cell's parameter to 0x9x lets
  // the effect column retrigger it instead.
  if (!muted && GetType() == ModTypeMtm && cell.command == EffectType::ExtendedGroupE && (param & 0xF0) == 0xD0) {
    // MultiTracker plays a note delay as a retrigger.
    cell.param = param = static_cast<std::uint8_t>(0x90 | (param & 0x0F));
  }
  // Row-length commands are taken only on the first tick of the row.
  if (first)
    RowLengthCommand(state, c, cell.command, param);
  // Under this rule a delayed key-off loses its volume-column panning, so FinishRowNote and the
  // volume column do not apply it.
  if (startTick != 0 && cell.note == NoteKeyOff && cell.volcmd == VolumeEffectType::SetPanning &&
      m_playBehaviour[CompatDelayedKeyOffDropsPanning])
    cell.volcmd = VolumeEffectType::None;

  // Three rules decide whether this tick triggers the note. Under the first, a delay of at least
  // the speed never triggers (speed 6 with delay 8). Under the second, a delayed note triggers
  // again on each repetition of the row, wherever rowTick meets the start. Otherwise only the one
  // tick equal to the start tick triggers.
  bool trigger;
  if (m_playBehaviour[CompatDelayBeyondSpeedIgnored] && startTick >= state.speed)
    trigger = false;
  else if (m_playBehaviour[CompatDelayRepeatsWithRow] && startTick != 0 && rowTick == startTick)
    trigger = true;
  else
    trigger = state.tickCount == startTick;
  // Under this rule the first-tick bit follows the note's delayed start instead of tick 0.
  if (m_playBehaviour[CompatNoteFirstTickFollowsDelay])
    chn.rowState =
        static_cast<std::uint8_t>((chn.rowState & ~RowStateFirstTick) | (rowTick == startTick ? RowStateFirstTick : 0));
  chn.rowState &= ~RowStateNoteStarted;
  if (m_playBehaviour[CompatDelayCancelsSlideToNote] && startTick != 0)
    tonePorta = false;

  // In ProTracker mode an instrument number on tick 0 always clears the start offset. If it comes
  // without a triggering note on a channel that is still playing, it becomes the pending
  // instrument and takes the sample's volume and finetune at once.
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
        // Samples are indexed from 1 up to m_nSamples; a larger number changes nothing but the
        // pending instrument.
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

  // A muted channel still starts its note but skips the volume column, the effect column and every
  // memory update below.
  if (muted)
    return;

  bool runEffect = true;
  // The volume column can clear runEffect, and the effect column is then skipped for this tick.
  ProcessVolumeColumn(c, startTick, trigger, runEffect);

  bool skipMemory = false;
  if (runEffect)
    skipMemory = ProcessEffectColumn(c, param, tonePorta, trigger);

  // The shared memories are filled from the raw cell parameter, not the resolved one. Any nonzero
  // parameter fills them unless the effect column asks to skip.
  if (m_playBehaviour[CompatSharedEffectMemory] && cell.param != 0 && !skipMemory)
    FillSharedEffectMemory(chn, cell.param);
  // Recorded last, so DropUnplayableNote on a later row can fall back to this number when its own
  // cell has none.
  if (cell.instr != 0)
    chn.lastInstrument = cell.instr;
}

namespace {

// The start of a row's note on one pattern channel, in the steps a tracker takes: notes and
// instruments that cannot play are dropped, the format decides whether the row acts as an
// instrument-only row, the sample's defaults and the instrument number's resets apply, the note
// takes its new-note action, the instrument switches and the note is triggered.
class RowNoteStart {
public:
  // The cell is only read; the note, the instrument and the portamento flag are working copies
  // that the steps may clear or replace. The first-tick and XM-family checks are taken once here.
  RowNoteStart(CSoundFile& sndFile, std::uint16_t channel, bool tonePorta)
      : m_sndFile(sndFile),
        m_channel(channel),
        m_chn(sndFile.m_PlayState.channels[channel]),
        m_cell(m_chn.rowCell),
        m_first((sndFile.m_SongFlags & SongFirstTick) != 0),
        m_xmFamily(sndFile.IsTypeIn(ModTypeXmFamily)),
        m_note(m_cell.note),
        m_instr(m_cell.instr),
        m_porta(tonePorta) {}

  void Run();

private:
  void DropUnplayableNote();
  void ChooseInstrumentOnlyRules();
  void ApplyXmKeyOff();
  void ApplyXmDelayedNote();
  void ApplySampleDefaults();
  void ApplyInstrumentNumberResets();
  void PlayInstrumentOnlyRow();
  bool TakeNote();
  void SwitchToCellInstrument();
  void ApplyPendingInstrument(bool instrumentApplied);
  void Trigger();

  bool IsRegular() const { return IsRegularNote(static_cast<std::uint8_t>(m_note)); }

  CSoundFile& m_sndFile;
  const std::uint16_t m_channel;
  ChannelState& m_chn;
  const PatternCell& m_cell;
  const bool m_first;
  const bool m_xmFamily;
  // Copy of the cell's note; steps set it to NoteNone to drop the note or to the channel's note to
  // replay it.
  std::uint32_t m_note;
  std::uint32_t m_instr;
  // Starts as the caller's tone-portamento decision; XM delayed notes and IT sample changes turn
  // it off.
  bool m_porta;
  // The next four flags are decided by ChooseInstrumentOnlyRules and read by the later steps.
  bool m_instrumentOnly = false;
  bool m_samplePan = false;
  bool m_mayswitch = false;
  bool m_applyDefaults = false;
};

// Order matters. Dropping comes first, so a dropped note with its instrument still counts as
// instrument-only. The instrument-only row may put the last note back before TakeNote reads
// m_note. An instrument switch happens only when TakeNote agrees and a number is left. With no
// note left nothing is triggered.
void RowNoteStart::Run() {
  DropUnplayableNote();
  ChooseInstrumentOnlyRules();
  if (m_applyDefaults)
    ApplySampleDefaults();
  ApplyInstrumentNumberResets();
  if (m_instrumentOnly)
    PlayInstrumentOnlyRow();
  const bool instrumentApplied = TakeNote() && m_instr != 0;
  if (instrumentApplied)
    SwitchToCellInstrument();
  if (m_note == NoteNone)
    return;
  ApplyPendingInstrument(instrumentApplied);
  Trigger();
}

// Notes that would leave the playable range after transposing, and instruments that do not exist.
void RowNoteStart::DropUnplayableNote() {
  const CSoundFile& sndFile = m_sndFile;
  // Under this rule a transposed note must land in 0..119 after removing one octave. For note 10
  // with transpose -5 that gives -7, so the note is dropped. The sample's own transpose replaces
  // the channel's only when the row names an instrument and does not slide.
  if (IsRegular() && sndFile.m_playBehaviour[CompatTransposedNoteRange]) {
    std::int32_t transpose = m_chn.transpose;
    if (m_instr != 0 && !m_porta) {
      const std::uint16_t smp =
          sndFile.ResolveSampleForNote(static_cast<std::uint8_t>(m_note), static_cast<std::uint16_t>(m_instr));
      if (smp != 0 && smp <= sndFile.m_nSamples)
        transpose = sndFile.m_Samples[smp].m_transpose;
    }
    const std::int32_t shifted = static_cast<std::int32_t>(m_note) - 12 + transpose;
    if (shifted < 0 || shifted > 119)
      m_note = NoteNone;
  } else if (sndFile.IsTypeIn(ModTypeItFamily) && sndFile.m_nInstruments != 0 && (m_note == NoteNone || IsRegular())) {
    const std::uint32_t effective = m_instr != 0 ? m_instr : m_chn.lastInstrument;
    if (effective != 0 && (effective > sndFile.m_nInstruments || sndFile.m_Instruments[effective] == nullptr)) {
      m_note = NoteNone;
      m_instr = 0;
    }
  }
  // A key-release with parameter 0 under the XM key-off rules drops the row's note and instrument;
  // the effect column performs the key-off on tick 0.
  if (m_cell.command == EffectType::KeyRelease && m_cell.param == 0 && sndFile.m_playBehaviour[CompatXmKeyOffRules]) {
    m_note = NoteNone;
    m_instr = 0;
  }
}

// Whether the row acts as an instrument-only row, may switch the sample, and applies the sample's
// default volume and pan.
void RowNoteStart::ChooseInstrumentOnlyRules() {
  const CSoundFile& sndFile = m_sndFile;
  // Provisional, and only the XM key-off branch keeps it as is. The other branches replace it.
  m_instrumentOnly = m_instr != 0;
  m_samplePan = sndFile.m_playBehaviour[CompatInstrumentSetsSamplePan] && m_instr != 0;
  // The row may switch to the named sample in IT-family songs, under the switch rule, or on a
  // stopped channel without sample data under the restart rule.
  m_mayswitch = sndFile.IsTypeIn(ModTypeItFamily) || sndFile.m_playBehaviour[CompatInstrumentOnlySwitches] ||
                (sndFile.m_playBehaviour[CompatStoppedChannelRestart] && m_chn.increment == 0 &&
                 !(m_chn.sample != nullptr && m_chn.sample->HasSampleData()));
  if (m_xmFamily && m_note == NoteKeyOff) {
    ApplyXmKeyOff();
  } else if (m_xmFamily && sndFile.m_playBehaviour[CompatXmDelayedNoteRules] && !m_first) {
    ApplyXmDelayedNote();
  } else {
    // Outside the XM cases a row is instrument-only when it has an instrument number and no note.
    // Sample defaults apply to such rows and whenever the instrument sets the sample pan.
    m_instrumentOnly = m_instr != 0 && m_note == NoteNone;
    m_applyDefaults = m_instrumentOnly || m_samplePan;
  }
}

// A key-off silences at once an instrument without volume envelope, unless the row sets a volume.
void RowNoteStart::ApplyXmKeyOff() {
  const CSoundFile& sndFile = m_sndFile;
  // The row keeps its volume when it sets one in either column or names an instrument; otherwise a
  // channel whose instrument has no volume envelope is silenced. In that case note and instrument
  // are dropped and the row no longer counts as instrument-only.
  const bool keepVolume =
      sndFile.m_playBehaviour[CompatXmKeyOffRules] &&
      (m_cell.volcmd == VolumeEffectType::SetVolume || m_cell.command == EffectType::SetVolume || m_instr != 0);
  const bool envelope = m_chn.instrument != nullptr && m_chn.instrument->m_volumeEnvelope.IsEnabled();
  if (!keepVolume && !envelope) {
    m_chn.volume = 0;
    m_chn.flags |= ChnFastVolumeRamp;
    if (m_first && sndFile.m_playBehaviour[CompatKeyOffStartsFade])
      m_chn.flags |= ChnNoteFade;
    m_note = NoteNone;
    m_instr = 0;
    m_instrumentOnly = false;
  }
  m_applyDefaults = m_samplePan;
}

// A delayed note in FastTracker 2 acts like an instrument-only row with that note.
void RowNoteStart::ApplyXmDelayedNote() {
  const CSoundFile& sndFile = m_sndFile;
  // Without a note, the row replays the channel's current note without its transpose, clamped to
  // 0..255. Notes at or above NotePcSmooth are dropped and may not switch the sample.
  if (m_note == NoteNone) {
    m_note = static_cast<std::uint32_t>(std::clamp(m_chn.note - m_chn.transpose, 0, 255));
  } else if (m_note >= NotePcSmooth) {
    m_note = NoteNone;
    m_mayswitch = false;
    m_samplePan = true;
  } else if (m_instr != 0 || !sndFile.m_playBehaviour[CompatXmDelayedNoteNoPan]) {
    m_mayswitch = true;
    m_samplePan = true;
  } else {
    m_samplePan = false;
  }
  // A delayed XM note never slides, and always goes through the instrument-only path.
  m_porta = false;
  m_instrumentOnly = true;
  m_applyDefaults = m_samplePan || !sndFile.m_playBehaviour[CompatInstrumentSetsSamplePan];
}

// The default volume (and, where the format takes it, the pan) of the sample the row names.
void RowNoteStart::ApplySampleDefaults() {
  const CSoundFile& sndFile = m_sndFile;
  const SampleRecord* smp = nullptr;
  // With instruments, the sample is the channel's current one. Without instruments, the row's
  // instrument number is the sample index, and a number past m_nSamples applies nothing.
  if (sndFile.m_nInstruments != 0)
    smp = m_chn.sample;
  else if (m_instr != 0 && m_instr <= sndFile.m_nSamples)
    smp = &sndFile.m_Samples[m_instr];
  if (smp == nullptr)
    return;
  // In S3M a sample without data does not set the volume; a sample flagged with no default volume
  // never does.
  if (!(smp->m_flags & SampleFlagNoDefaultVolume) && (sndFile.GetType() != ModTypeS3m || smp->HasSampleData())) {
    m_chn.volume = smp->m_volume;
    m_chn.flags |= ChnFastVolumeRamp;
  }
  if (m_samplePan)
    m_chn.SetInitialPan(smp->m_pan, sndFile);
}

// What an instrument number resets even without a note.
void RowNoteStart::ApplyInstrumentNumberResets() {
  const CSoundFile& sndFile = m_sndFile;
  if (sndFile.m_playBehaviour[CompatInstrumentResetsTremor] && m_instr != 0)
    m_chn.tremorState = 0x20;
  // Envelopes restart for an instrument number without a regular note, only in instrument mode.
  // The song must have the IT-compatible Gxx flag when sliding, or the old-effects flag otherwise.
  if (sndFile.m_nInstruments != 0 && sndFile.m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] && m_instr != 0 &&
      !IsRegular() && (sndFile.m_SongFlags & (m_porta ? SongItCompatibleGxx : SongItOldEffects)))
    RestartInstrumentEnvelopes(m_chn);
}

// An instrument number without a note: which trackers play the last note again, and which restart
// the instrument's envelopes.
void RowNoteStart::PlayInstrumentOnlyRow() {
  const CSoundFile& sndFile = m_sndFile;
  const bool validIndex =
      sndFile.m_nInstruments == 0 || (m_instr <= sndFile.m_nInstruments && sndFile.m_Instruments[m_instr] != nullptr);
  // A stopped channel with a valid instrument number plays its last note again.
  if (sndFile.m_playBehaviour[CompatInstrumentOnlyRestartsStopped] && m_chn.increment == 0 && m_instr != 0 &&
      validIndex) {
    m_note = m_chn.note;
  } else if (sndFile.m_playBehaviour[CompatInstrumentOnlyRetriggers] || sndFile.GetType() == ModTypePlm) {
    bool differs = false;
    if (sndFile.m_nInstruments != 0)
      differs = m_instr <= sndFile.m_nInstruments && sndFile.m_Instruments[m_instr].get() != m_chn.instrument;
    else
      differs = m_instr != 0 && m_instr <= sndFile.m_nSamples && &sndFile.m_Samples[m_instr] != m_chn.sample;
    if (differs)
      m_note = m_chn.note;
  }
  // In XM, MED and MT2 with instruments the row restarts the envelopes, cancels the fade and
  // resets auto-vibrato; under the key-off fade rule it also undoes the key release.
  if (sndFile.IsTypeIn(ModTypeXm | ModTypeMed | ModTypeMt2) && sndFile.m_nInstruments != 0) {
    RestartInstrumentEnvelopes(m_chn);
    m_chn.flags &= ~static_cast<std::uint32_t>(ChnNoteFade);
    m_chn.autoVibratoDepth = 0;
    m_chn.autoVibratoPosition = 0;
    if (sndFile.m_playBehaviour[CompatKeyOffStartsFade])
      m_chn.flags &= ~static_cast<std::uint32_t>(ChnKeyReleased);
  }
  // Clearing the number here keeps Run from switching the sample when the format does not allow
  // it.
  if (!m_mayswitch)
    m_instr = 0;
}

// The row's note becomes the channel's new note and moves the old one by its new-note action;
// true when the cell's instrument number applies.
bool RowNoteStart::TakeNote() {
  CSoundFile& sndFile = m_sndFile;
  // Notes at or above NotePcSmooth set only the volume of the sample that the last note would
  // play. The cell's instrument applies to them only under the envelope-reset rule with IT old
  // effects.
  if (m_note >= NotePcSmooth) {
    if (m_instr != 0 && sndFile.m_playBehaviour[CompatSpecialNoteSetsVolume]) {
      const std::uint16_t smp = sndFile.ResolveSampleForNote(m_chn.lastNote, static_cast<std::uint16_t>(m_instr));
      if (smp != 0 && smp <= sndFile.m_nSamples && !(sndFile.m_Samples[smp].m_flags & SampleFlagNoDefaultVolume))
        m_chn.volume = sndFile.m_Samples[smp].m_volume;
    }
    return sndFile.m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] && (sndFile.m_SongFlags & SongItOldEffects);
  }
  // A regular note becomes the channel's last and new note. Without portamento the note already
  // playing takes its new-note action first, and then the saved pan and filter are put back.
  if (IsRegular()) {
    m_chn.lastNote = static_cast<std::uint8_t>(m_note);
    m_chn.newNote = static_cast<std::uint8_t>(m_note);
    if (!m_porta)
      sndFile.ProcessNewNoteAction(m_channel, m_instr, m_note, false);
    m_chn.RestoreSavedPanAndFilter();
  }
  return true;
}

// The cell's instrument replaces the channel's; a changed sample restarts or ends the old one as
// each format does.
void RowNoteStart::SwitchToCellInstrument() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const SampleRecord* oldSample = chn.sample;
  // An FM sample needs the OPL chip; the chip is created on demand and loaded with the patch only
  // if it exists.
  sndFile.SwitchInstrument(chn, m_instr, m_porta, true, true);
  if (chn.sample != nullptr && chn.sample->IsOpl()) {
    sndFile.EnsureOplChip();
    if (sndFile.m_opl != nullptr)
      sndFile.m_opl->LoadPatch(m_channel, chn.sample->GetOplPatch());
  }
  const bool regular = IsRegular();
  // Usually the pending instrument is dropped once the cell's number applies. MOD keeps it for a
  // slide under the restart rule; elsewhere a special note keeps it under the volume rule.
  const bool keepPending = sndFile.GetType() == ModTypeMod
                               ? m_porta && sndFile.m_playBehaviour[CompatStoppedChannelRestart]
                               : sndFile.m_playBehaviour[CompatSpecialNoteSetsVolume] && !regular;
  if (!keepPending)
    chn.pendingInstrument = 0;
  const bool sampleChanged = chn.sample != oldSample;
  // Only the first rule that applies acts. Under the restart rule a regular note on a new sample
  // starts from frame 0. In IT a new sample with a regular note turns off portamento so the note
  // restarts. Under the switch rule a slide or a row without a note, past the end of the new
  // sample, sets the length to 0. On a stopped channel the restart rule rewinds to frame 0.
  if (sndFile.m_playBehaviour[CompatSampleChangeRestartsPosition]) {
    if (regular && sampleChanged)
      chn.position = 0;
  } else if (sndFile.IsTypeIn(ModTypeItFamily) && sampleChanged && regular) {
    m_porta = false;
  } else if (sndFile.m_playBehaviour[CompatInstrumentOnlySwitches] && sampleChanged && (m_porta || !regular) &&
             (chn.position >> 32) >= chn.length) {
    chn.length = 0;
  } else if (sndFile.m_playBehaviour[CompatStoppedChannelRestart] && chn.increment == 0) {
    chn.position = 0;
  }
}

// An instrument number held back from an earlier row takes effect with this note.
void RowNoteStart::ApplyPendingInstrument(bool instrumentApplied) {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  bool appliedPending = false;
  // A pending number applies only when the cell's own instrument did not and the note is regular.
  // The instrument is applied in full when the channel has neither sample nor instrument.
  if (!instrumentApplied && chn.pendingInstrument != 0 && IsRegular()) {
    sndFile.SwitchInstrument(chn, chn.pendingInstrument, m_porta, chn.sample == nullptr && chn.instrument == nullptr,
                             !m_xmFamily);
    chn.pendingInstrument = 0;
    appliedPending = true;
  }
  if (chn.sample != nullptr && chn.sample->IsOpl()) {
    sndFile.EnsureOplChip();
    // The FM patch is reloaded after a pending switch, or when the channel has no OPL voice yet.
    if (sndFile.m_opl != nullptr && (appliedPending || sndFile.m_opl->VoiceOfChannel(m_channel) == OplDriver::NoVoice))
      sndFile.m_opl->LoadPatch(m_channel, chn.sample->GetOplPatch());
  }
}

// The note itself, and the key-off of an FM voice that a cut, key-off or fade ends.
void RowNoteStart::Trigger() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  // Clears reverse playback after every trigger, so a DIGI channel pair plays forward again.
  sndFile.TriggerNote(chn, m_note, m_porta, !m_xmFamily, false, m_channel);
  sndFile.ClearReversePlayback(sndFile.m_PlayState, m_channel);
  // An XM slide with an instrument number keeps the note sliding, but restarts its envelopes and
  // auto-vibrato.
  if (m_xmFamily && m_porta && m_instr != 0) {
    RestartInstrumentEnvelopes(chn);
    chn.autoVibratoDepth = 0;
    chn.autoVibratoPosition = 0;
  }
  // An FM voice ended by a cut, a key-off or (unless the fade rule keeps the key) a fade gets a
  // key-off. Under the silence rule its frequency is set to 0 first.
  if ((chn.flags & ChnOplVoice) && sndFile.m_opl != nullptr &&
      (m_note == ::Korvane::NoteCut || m_note == NoteKeyOff ||
       (m_note == NoteFade && !sndFile.m_playBehaviour[CompatOplFadeKeepsKey]))) {
    if (sndFile.m_playBehaviour[CompatOplKeyOffSilences])
      sndFile.m_opl->SetFrequency(m_channel, 0, true, false);
    sndFile.m_opl->KeyOff(m_channel);
  }
}

}  // namespace

void CSoundFile::StartRowNote(std::uint16_t c, bool tonePorta) {
  // A new RowNoteStart is built for each call, so no state carries over between channels or ticks.
  RowNoteStart(*this, c, tonePorta).Run();
  FinishRowNote(c);
}

void CSoundFile::FinishRowNote(std::uint16_t c) {
  ChannelState& chn = m_PlayState.channels[c];
  const PatternCell& cell = chn.rowCell;
  // The volume column's value is clamped to 64 and scaled by 4: 40 gives 160, 70 gives 256.
  if (cell.volcmd == VolumeEffectType::SetVolume) {
    chn.volume = std::min<std::int32_t>(cell.vol, 64) * 4;
    chn.flags |= ChnFastVolumeRamp;
  } else if (cell.volcmd == VolumeEffectType::SetPanning) {
    SetPanning(chn, cell.vol, 6);
  }
  if (m_nInstruments != 0)
    SendNoteToPlugin(c);
}

bool CSoundFile::SkipsMutedChannel(std::uint16_t channel) const {
  return m_playBehaviour[CompatSkipMutedChannelCells] && channel < MaxPatternChannels &&
         (m_ChannelSettings[channel].m_flags & ChnMute) != 0;
}

// Returns the note's start tick and whether the channel is skipped. DelayThenCut starts at its
// high nibble, so 0x23 gives tick 2. For an ED or SD delay with speed 6, 3 gives tick 3, while 7
// skips the note under the past-row rule.
CSoundFile::NoteStart CSoundFile::GetNoteStart(EffectType command, std::uint8_t param, std::uint32_t rowLength) const {
  if (command == EffectType::DelayThenCut)
    return {static_cast<std::uint32_t>(param >> 4), false};
  if ((command != EffectType::ExtendedGroupE && command != EffectType::ExtendedGroupS) || (param & 0xF0) != 0xD0)
    return {};
  const std::uint8_t low = param & 0x0F;
  if (low != 0) {
    if (low >= rowLength && m_playBehaviour[CompatDelayPastRowSkipsNote])
      return {0, true};
    // MultiTracker plays a note delay as a retrigger.
    if (GetType() == ModTypeMtm && command == EffectType::ExtendedGroupE)
      return {};
    return {low, false};
  }
  // A zero delay means tick 1 in the IT family, skips the channel in S3M and means tick 0
  // elsewhere.
  if (IsTypeIn(ModTypeItFamily))
    return {1, false};
  // Scream Tracker ignores a channel with SD0 entirely.
  if (GetType() == ModTypeS3m)
    return {0, true};
  return {};
}

// Without the wait rule, or with no delay, the column runs from the start tick on. With the rule
// and start tick 3 it runs on ticks 1, 2 and 4 onward. On tick 3 it runs only when the row has no
// instrument and no slide to note, and it never runs on tick 0.
bool CSoundFile::VolumeColumnRuns(const PatternCell& cell, std::uint32_t startTick, std::uint32_t tick) const {
  if (!m_playBehaviour[CompatVolumeColumnWaitsForDelay] || startTick == 0)
    return startTick <= tick;
  if (tick == 0)
    return false;
  if (tick == startTick)
    return cell.instr == 0 && cell.volcmd != VolumeEffectType::SlideToNote;
  return true;
}

void CSoundFile::ProcessVolumeColumn(std::uint16_t c, std::uint32_t startTick, bool trigger, bool& runEffect) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const PatternCell& cell = chn.rowCell;
  const VolumeEffectType command = cell.volcmd;

  // Commands ordered below VolumeSlideUp stop here; FinishRowNote applies set-volume and
  // set-panning when the note starts.
  if (!VolumeColumnRuns(cell, startTick, state.tickCount) ||
      static_cast<std::uint8_t>(command) < static_cast<std::uint8_t>(VolumeEffectType::VolumeSlideUp))
    return;

  if (command == VolumeEffectType::SlideToNote) {
    const VolumeColumnPortaSpeed speed = GetVolumeColumnPortaSpeed(cell, startTick);
    TonePortamentoCommand(c, speed.speed);
    // A slide to note whose speed comes back doubled takes over the tick, and the effect column is
    // skipped.
    if (speed.doubled)
      runEffect = false;
    return;
  }

  const bool xmColumn = m_playBehaviour[CompatXmVolumeColumn];
  const bool columnMemory = m_playBehaviour[CompatVolumeColumnSlideMemory];
  std::uint8_t v = cell.vol;
  // In the XM column a pan slide left of 0 pins the pan hard left on every tick but the first.
  if (xmColumn && v == 0 && command == VolumeEffectType::PanSlideLeft) {
    if (!(m_SongFlags & SongFirstTick))
      chn.pan = 0;
    return;
  }
  if (!VolumeColumnValue(chn, command, v))
    return;

  // With column memory a fine slide is applied only on the note's start tick. Without it, it is
  // applied on every tick the column runs.
  const bool fineTick = state.tickCount == startTick || !columnMemory;
  switch (command) {
  case VolumeEffectType::VolumeSlideUp:
  // An upward slide moves its value into the high nibble (5 becomes 0x50); a downward slide passes
  // it as the low nibble.
  case VolumeEffectType::VolumeSlideDown: VolumeSlide(chn, VolumeColumnSlideParameter(command, v)); break;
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
  case VolumeEffectType::VibratoDepth: SetVibratoParams(chn, v); break;
  case VolumeEffectType::PanSlideLeft: PanningSlide(chn, v, !xmColumn); break;
  // The right slide's nibble moves to the high nibble, 4 becoming 0x40. The slides take the fine
  // variant only outside the XM column.
  case VolumeEffectType::PanSlideRight: PanningSlide(chn, static_cast<std::uint8_t>((v & 0x0F) * 16), !xmColumn); break;
  case VolumeEffectType::PitchSlideUp:
    // Volume-column pitch slides use six bits times 4: 10 gives a speed of 40.
    PortamentoUpCommand(c, static_cast<std::uint8_t>((v & 63) * 4), m_playBehaviour[CompatVolumePitchSlideCoarse]);
    break;
  case VolumeEffectType::PitchSlideDown:
    PortamentoDownCommand(c, static_cast<std::uint8_t>((v & 63) * 4), m_playBehaviour[CompatVolumePitchSlideCoarse]);
    break;
  case VolumeEffectType::PlaybackPause:
    if (v == 0)
      chn.rowState |= RowStatePaused;
    else if (v == 1)
      chn.rowState &= ~RowStatePaused;
    break;
  case VolumeEffectType::OffsetToCue:
    // Only on the triggering tick: 0 reuses the stored offset, and 1 to kCuePointCount first
    // stores cue point v-1.
    if (trigger && v <= kCuePointCount && chn.sample != nullptr) {
      if (v != 0)
        chn.offsetMemory = chn.sample->m_cuePoints[v - 1];
      SetSampleOffset(chn, chn.offsetMemory);
    }
    break;
  default: break;
  }
}

// Returns false when the command should do nothing. In the XM column, 0 counts only as a vibrato
// depth. Without column memory a nonzero value is stored, and 0 recalls the stored value outside
// XM. With column memory only the two volume slides use it, and they do nothing while both value
// and memory are 0.
bool CSoundFile::VolumeColumnValue(ChannelState& chn, VolumeEffectType command, std::uint8_t& v) const {
  const bool columnMemory = m_playBehaviour[CompatVolumeColumnSlideMemory];
  if (m_playBehaviour[CompatXmVolumeColumn]) {
    // FastTracker 2 ignores a volume column value of 0, except as a vibrato depth.
    if (v == 0)
      return command == VolumeEffectType::VibratoDepth;
    if (!columnMemory)
      chn.volumeColumnMemory = v;
  } else if (!columnMemory) {
    if (v != 0)
      chn.volumeColumnMemory = v;
    else
      v = chn.volumeColumnMemory;
  }
  if (columnMemory && (command == VolumeEffectType::VolumeSlideUp || command == VolumeEffectType::VolumeSlideDown)) {
    // Impulse Tracker keeps one memory for the column's volume slides; 0 with nothing in it does nothing.
    if (v == 0)
      v = chn.volumeColumnMemory;
    else
      chn.volumeColumnMemory = v;
    return v != 0;
  }
  return true;
}

std::uint8_t CSoundFile::VolumeColumnSlideParameter(VolumeEffectType command, std::uint8_t v) {
  return command == VolumeEffectType::VolumeSlideUp ? static_cast<std::uint8_t>((v & 0x0F) * 16) : v;
}

// Returns true to keep the shared memories unfilled: for arpeggio 0, for MOD zero-parameter slides
// and for tremor 0 under the nibble rule.
bool CSoundFile::ProcessEffectColumn(std::uint16_t c, std::uint8_t param, bool tonePorta, bool trigger) {
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[c];
  const PatternCell& cell = chn.rowCell;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const bool isMod = GetType() == ModTypeMod;
  const std::uint8_t p = cell.param;

  switch (cell.command) {
  case EffectType::Arpeggio:
    // Arpeggio is set up on tick 0 only. IT-family songs skip it on a channel without period or
    // note unless the instrument sends MIDI or the arpeggio rule allows it.
    if (state.tickCount != 0)
      break;
    if (IsTypeIn(ModTypeItFamily) && !m_playBehaviour[CompatArpeggioWithoutNote] &&
        (chn.period == 0 || chn.note == NoteNone) && !InstrumentSendsMidi(chn.instrument))
      break;
    if (p == 0) {
      // Outside MOD and XM a zero arpeggio stays active with its stored notes; MOD and XM leave it
      // off.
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
  case EffectType::SlideToNote: TonePortamentoCommand(c, p); break;
  case EffectType::Vibrato: SetVibratoParams(chn, p); break;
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
  case EffectType::Tremolo: SetTremoloParams(chn, p); break;
  case EffectType::SetPanning:
    if (first)
      SetPanning(chn, p, 8);
    break;
  case EffectType::SampleOffset:
    // A sample offset applies only when the note triggers, and never to an XM-family note that
    // slides.
    if (trigger && !(IsTypeIn(ModTypeXmFamily) && tonePorta))
      SampleOffsetCommand(chn, c, state);
    break;
  case EffectType::VolumeSlide:
    if (isMod && p == 0)
      return true;
    VolumeSlide(chn, p);
    break;
  case EffectType::PositionJump: PositionJump(state, c); break;
  case EffectType::SetVolume:
    if (first) {
      // Values below 64 are scaled by 4 and anything else gives 256: 0x20 gives 128 and 0x50 gives
      // 256.
      chn.volume = p < 64 ? p * 4 : 256;
      chn.flags |= ChnFastVolumeRamp;
    }
    break;
  case EffectType::PatternBreak: {
    const std::int32_t row = PatternBreak(state, c, p);
    if (row != -1) {
      state.breakRow = row;
      // While the pattern repeats, a break targets the current order and stays in the pattern.
      if (m_SongFlags & SongPatternLoop)
        state.jumpOrder = state.order;
    }
    break;
  }
  case EffectType::Retrigger: {
    std::uint32_t value;
    if (IsTypeIn(ModTypeXmFamily)) {
      // XM keeps each nibble of the memory that the parameter leaves at 0. With memory 0x34,
      // parameter 0x05 gives 0x35 and 0 gives 0x34. Unless the plain-parameter rule applies, bit
      // 0x100 is added to the value.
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
    // A cue in the volume column is passed as its number plus 1 (vol 2 gives 3), so 0 means no
    // cue.
    const std::uint32_t cue = cell.volcmd == VolumeEffectType::OffsetToCue ? cell.vol + 1u : 0u;
    RetriggerNote(c, value, cue);
    break;
  }
  case EffectType::SetSpeed:
  case EffectType::SetTempo: SpeedOrTempoCommand(state, c, first); break;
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
      // Without old effects each nonzero nibble is reduced by one, so 0x32 becomes 0x21 and 0x30
      // becomes 0x20.
      if (!(m_SongFlags & SongItOldEffects)) {
        if (value & 0xF0)
          value = static_cast<std::uint8_t>(value - 0x10);
        if (value & 0x0F)
          value = static_cast<std::uint8_t>(value - 0x01);
      }
      chn.tremorParameter = value;
    }
    break;
  case EffectType::ExtendedGroupE: ProcessModExtendedCommand(c, param); break;
  case EffectType::ExtendedGroupS: ProcessS3MExtendedCommand(c, param); break;
  case EffectType::SetChannelVolume:
    if (first)
      SetChannelVolumeCommand(chn, p);
    break;
  case EffectType::ChannelVolumeSlide: ChannelVolumeSlide(chn, p); break;
  case EffectType::SetGlobalVolume:
    if (first)
      SetGlobalVolumeCommand(state, p);
    break;
  case EffectType::GlobalVolumeSlide: GlobalVolumeSlide(p, GlobalVolumeSlideMemory(state, c)); break;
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
  case EffectType::FineDepthVibrato: SetFineVibratoParams(chn, p); break;
  case EffectType::PanOscillation: SetPanbrelloParams(chn, p); break;
  case EffectType::ExtendedGroupX:
    switch (p >> 4) {
    // The parameter's nibble is sent to a plugin as 0xE0 plus the nibble, negated for down: 0x13
    // sends 0xE3.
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
    default:
      if (ForwardsToSGroup(p))
        ProcessS3MExtendedCommand(c, p);
      break;
    }
    break;
  case EffectType::PanningSlide: PanningSlide(chn, p, true); break;
  case EffectType::SetEnvelopePosition:
    if (first) {
      chn.volumeEnvelope.position = p;
      // The volume envelope always moves; pan and pitch move unless the rule requires the volume
      // envelope to have a sustain.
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
  case EffectType::DetuneGlide: SendPluginPitchValue(state.pattern, state.row, c, state, true); break;
  case EffectType::SemitoneStepUp:
  case EffectType::SemitoneStepDown:
  case EffectType::SemitoneStepUpRetrigger:
  case EffectType::SemitoneStepDownRetrigger:
    NoteSlide(
        chn, p, cell.command == EffectType::SemitoneStepUp || cell.command == EffectType::SemitoneStepUpRetrigger,
        cell.command == EffectType::SemitoneStepUpRetrigger || cell.command == EffectType::SemitoneStepDownRetrigger);
    break;
  case EffectType::OffsetBackwardsFromEnd: ReverseSampleOffset(chn, p); break;
  case EffectType::ChannelPluginBypass: {
    // Applied on tick 0 only. A high nibble of 1 covers every pattern channel, 0 or 2 only this
    // one, and larger values nothing. A low nibble of 1 sets the bypass, 0 clears it, and larger
    // values do nothing. Both the channel settings and the playing channel change, so 0x11
    // bypasses all channels.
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
  case EffectType::PlayBackwardsFromEnd: PlaySampleBackwards(chn, p); break;
  default: break;
  }
  return false;
}

bool CSoundFile::ApplyRowJumps(PlaybackState& playState, const OrderSequence& order, bool firstTick) {
  PlaybackState& state = playState;
  if (state.breakRow >= 0 || state.jumpOrder != 0xFFFF) {
    bool jumpWins;
    // A break or jump beats a pattern loop when there is no loop or under the break rule. Under
    // the loop or jump rules only an explicit position jump beats it. Otherwise the loop wins.
    if (state.loopRow < 0 || m_playBehaviour[CompatBreakOverridesLoop])
      jumpWins = true;
    else if (m_playBehaviour[CompatLoopJumpOrderRules] || m_playBehaviour[CompatJumpOverridesLoop])
      jumpWins = state.jumpOrder != 0xFFFF;
    else
      jumpWins = false;

    if (jumpWins) {
      // A break alone goes to the next order, and a jump alone to row 0.
      if (state.jumpOrder == 0xFFFF)
        state.jumpOrder = static_cast<std::uint16_t>(state.order + 1);
      if (state.breakRow < 0)
        state.breakRow = 0;
      // Past the end of the list a break or jump goes where running off its end goes.
      if (state.jumpOrder >= order.size())
        state.jumpOrder = GetWrapOrder(order, state.songStartOrder);
      // Leaving the order resets every channel's loop counter, except in MOD and under either keep
      // rule.
      if (state.jumpOrder != state.order && !m_playBehaviour[CompatJumpKeepsLoopCounters] &&
          !m_playBehaviour[CompatBreakOverridesLoop] && GetType() != ModTypeMod) {
        for (std::uint16_t c = 0; c < std::min<std::uint16_t>(m_nChannels, MaxPatternChannels); c++)
          state.channels[c].patternLoopCount = 0;
      }
      state.nextRow = static_cast<std::uint32_t>(state.breakRow);
      // The repeat-pattern switch holds the live song in its pattern, not a simulation.
      if (!(firstTick && (m_SongFlags & SongPatternLoop))) {
        state.nextOrder = state.jumpOrder;
        state.nextRowByJump = !IsForwardJumpInPattern(state);
      }
      return true;
    }
  }
  // A loop sends the player back within the same order. Under a pattern delay most formats go one
  // row after the loop start. A loop row past the pattern's end goes to row 0 of the next order.
  if (state.loopRow >= 0) {
    state.nextRow = static_cast<std::uint32_t>(state.loopRow);
    state.nextOrder = state.order;
    state.nextRowByJump = false;
    if (state.patternDelay != 0 && LoopTargetMovesUnderDelay())
      state.nextRow++;
    const std::uint32_t rows = m_Patterns.IsValidIndex(state.pattern) ? m_Patterns[state.pattern].GetNumRows() : 0;
    if (static_cast<std::uint32_t>(state.loopRow) >= rows) {
      state.nextOrder = static_cast<std::uint16_t>(state.order + 1);
      state.nextRow = 0;
    }
  }
  return false;
}

// Under a pattern delay most trackers take a loop back to one row after its start. ProTracker steps
// the loop again on each repetition of the delayed row, which brings every loop end sharing its row
// with a delay back to the same state for ever (the song ended after a few rows); there the loop
// plays its passes from its start, once per row, as other players do.
bool CSoundFile::LoopTargetMovesUnderDelay() const {
  if (GetType() == ModTypeS3m || (GetType() == ModTypeIt && m_playBehaviour[CompatLoopJumpOrderRules]))
    return false;
  return !(GetType() == ModTypeMod && (m_SongFlags & SongProTrackerMode) != 0);
}

// A jump forward inside its own pattern only passes rows over: it cannot lead back into what has
// played, so the row it reaches counts as played only in the same loop state, like any next row.
// Without this a jump over rows inside a running loop ended the song on the loop's second pass.
bool CSoundFile::IsForwardJumpInPattern(const PlaybackState& state) const {
  // In a 64-row pattern at row 10 of the same order, a break to row 20 is forward. A break to row
  // 5 is not, and also counts as a jump.
  const std::uint32_t rows = m_Patterns.IsValidIndex(state.pattern) ? m_Patterns[state.pattern].GetNumRows() : 0;
  const auto target = static_cast<std::uint32_t>(state.breakRow);
  return state.jumpOrder == state.order && target > state.row && target < rows;
}

void CSoundFile::FillSharedEffectMemory(ChannelState& chn, std::uint8_t param) {
  chn.volumeSlideMemory = param;
  chn.pitchSlideUpMemory = param;
  chn.pitchSlideDownMemory = param;
  chn.tremorParameter = param;
  chn.arpeggioMemory = param;
  chn.retriggerMemory = param;
  chn.extendedMemory = param;
  // Tremolo takes the low nibble times 4 as depth and the high nibble as speed: 0x35 gives depth
  // 20 and speed 3.
  chn.tremoloDepth = static_cast<std::uint8_t>((param & 0x0F) * 4);
  chn.tremoloSpeed = param >> 4;
}

void CSoundFile::ClearReversePlayback(PlaybackState& playState, std::uint32_t channel) {
  if (GetType() != ModTypeDigi || channel >= MaxPlayingChannels)
    return;
  // DIGI Booster channels play backwards in pairs.
  playState.channels[channel].flags &= ~static_cast<std::uint32_t>(ChnBackwards);
  // The partner differs in the lowest bit, 4 with 5 and 7 with 6, and is cleared only when it
  // exists.
  const std::uint32_t partner = channel ^ 1u;
  if (partner < m_nChannels)
    playState.channels[partner].flags &= ~static_cast<std::uint32_t>(ChnBackwards);
}

// Works only on MOD samples inside m_Samples that have data and a loop, the normal loop before the
// sustain loop.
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

  // The accumulator adds the rate as a signed byte. While the sum stays non-negative as a signed
  // byte it is kept; 100 plus 40 gives 140, which turns negative, so the accumulator resets and
  // one frame is inverted.
  const std::int32_t sum =
      static_cast<std::int8_t>(chn.invertLoopAccumulator) + InvertLoopRates[chn.invertLoopSpeed & 0x0F];
  if (static_cast<std::int8_t>(static_cast<std::uint8_t>(sum)) >= 0) {
    chn.invertLoopAccumulator = static_cast<std::uint8_t>(sum);
    return;
  }
  chn.invertLoopAccumulator = 0;
  const std::uint32_t start = loop ? smp.m_loopStart : smp.m_sustainStart;
  const std::uint32_t end = loop ? smp.m_loopEnd : smp.m_sustainEnd;
  if (end <= start)
    return;
  // The position walks through the loop and wraps at its length, so each step inverts the next
  // frame.
  chn.invertLoopPosition++;
  if (chn.invertLoopPosition >= end - start)
    chn.invertLoopPosition = 0;
  const std::uint64_t frame = static_cast<std::uint64_t>(start) + chn.invertLoopPosition;
  if (frame >= smp.m_length)
    return;
  const std::uint32_t bytes = smp.GetBytesPerFrame();
  // Every byte of the frame is bitwise inverted in the sample data itself, and then the loop
  // lookahead is rebuilt from the changed data.
  auto* data = static_cast<std::uint8_t*>(smp.m_data) + frame * bytes;
  for (std::uint32_t b = 0; b < bytes; b++)
    data[b] = static_cast<std::uint8_t>(~data[b]);
  smp.BuildLoopLookahead(*this, false);
}

}  // namespace Korvane
