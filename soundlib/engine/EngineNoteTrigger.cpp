// Starting notes: applying an instrument (or, in modules without instruments, a sample) to a channel,
// turning a note into a period and setting up the sample playback, envelopes, modulators and the
// random swings. Called by the per-tick effect processing, the retrigger command, the extended
// command groups and the library's interactive note entry points.
#include <algorithm>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/model/Tuning.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

// Formats whose samples carry a transpose that is added to the pattern note.
constexpr std::uint32_t ModTypeNoteTranspose = ModTypeTransposeFinetune;
// Impulse Tracker-like fade and envelope rules.
constexpr std::uint32_t ModTypeItEnvelopeRules = ModTypeIt | ModTypeZrkm | ModTypeDbm;

// Key-released and note-fade flags as one mask. A new note or a slide onto the same sample clears
// both together, and ResetEnvelopes tests whether either is set.
constexpr std::uint32_t ReleaseAndFade = ChnKeyReleased | ChnNoteFade;

// Rewinds an envelope to its first tick and clears the level stored at key release, so the
// envelope plays again from its start.
void RestartEnvelope(ChannelEnvelopeState& env) {
  env.position = 0;
  env.releaseValue = ChannelEnvelopeState::NoReleaseValue;
}

// A zero increment means the sample position does not advance. The slide rules below use this as
// the test for "nothing plays on this channel".
bool IsStopped(const ChannelState& chn) { return chn.increment == 0; }

// While the key is held a sample's sustain loop plays in place of its normal loop, with its own
// ping-pong setting. False when the sample has none.
bool TakeSustainLoop(ChannelState& chn, const SampleRecord& smp) {
  // Returns false without touching the channel, so StartSample can fall back to the normal loop.
  if (!(smp.m_flags & SampleFlagSustainLoop))
    return false;
  chn.loopStart = smp.m_sustainStart;
  chn.loopEnd = smp.m_sustainEnd;
  // The ping-pong flag is cleared first so that only the sustain loop's own setting is left, not
  // whatever the previous loop set.
  chn.flags &= ~static_cast<std::uint32_t>(ChnPingPongLoop);
  if (smp.m_flags & SampleFlagPingPongSustain)
    chn.flags |= ChnPingPongLoop;
  chn.flags |= ChnLoop;
  return true;
}

}  // namespace

// The sample's own pan wins over the instrument's. The instrument's pan is used only when it is
// not 0x80000000, and is capped at 256. With neither set, the channel's pan stays as it was.
void CSoundFile::ApplyDefaultPan(ChannelState& chn, const InstrumentRecord* ins, const SampleRecord* smp) const {
  std::int32_t pan;
  if (smp != nullptr && (smp->m_flags & SampleFlagPanning))
    pan = smp->m_pan;
  else if (ins != nullptr && (ins->m_flags & InstrumentSetPanning) && ins->m_pan != 0x80000000u)
    pan = static_cast<std::int32_t>(std::min<std::uint32_t>(ins->m_pan, 256));
  else
    return;
  chn.SetInitialPan(pan, *this);
  // Under this behaviour, setting a default pan also cancels surround unless the song allows
  // surround.
  if (m_playBehaviour[CompatPanClearsSurround] && !(m_SongFlags & SongSurroundAllowed))
    chn.flags &= ~static_cast<std::uint32_t>(ChnSurround);
}

// Channels at or above MaxPlayingChannels are ignored. The instrument's mix plugin number counts
// from 1, so the slot is number minus one. Zero, a number above MaxMixPlugins or an empty slot
// sends nothing.
void CSoundFile::SendMidiNote(std::uint16_t channel, std::uint16_t note, std::uint16_t volume) {
  if (channel >= MaxPlayingChannels)
    return;
  const ChannelState& chn = m_PlayState.channels[channel];
  const InstrumentRecord* ins = chn.instrument;
  if (!InstrumentSendsMidi(ins) || ins->m_mixPlugin < 1 || ins->m_mixPlugin > MaxMixPlugins)
    return;
  if (IMixPlugin* plugin = m_MixPlugins[ins->m_mixPlugin - 1].m_plugin.get())
    plugin->MidiNoteCommand(*ins, note, volume, channel);
}

// --- instrument switch --------------------------------------------------------------------------------

namespace {

// One instrument switch, in the steps a tracker takes: which instrument and sample the number and
// the row's note select, whether tone portamento keeps the old sample, the new volume, the
// instrument's volume and pan, the envelopes, the channel flags and the sample set-up.
class InstrumentSwitch {
public:
  // The channel's instrument volume is captured before any step changes it, so SetUpSample can put
  // it back in its key-off case.
  InstrumentSwitch(CSoundFile& sndFile, ChannelState& chn, std::uint32_t index, bool porta, bool updateVolume,
                   bool resetEnvelopes)
      : m_sndFile(sndFile),
        m_chn(chn),
        m_index(index),
        m_porta(porta),
        m_updateVolume(updateVolume),
        m_resetEnvelopes(resetEnvelopes),
        m_oldInstrumentVolume(chn.instrumentVolume) {}

  void Run();

private:
  bool ChooseInstrumentAndSample();
  bool KeepsOldSampleUnderPorta();
  void TakeDefaultVolume();
  void ResetEnvelopes();
  void TakeFlags();
  void SetUpSample();

  CSoundFile& m_sndFile;
  ChannelState& m_chn;
  // Instrument number from the pattern. In modules without instruments it selects a sample
  // directly.
  const std::uint32_t m_index;
  const bool m_porta;
  const bool m_updateVolume;
  const bool m_resetEnvelopes;
  const std::int32_t m_oldInstrumentVolume;
  // Filled by ChooseInstrumentAndSample. They may later be replaced by the channel's current
  // instrument and sample when the old sample is kept.
  const InstrumentRecord* m_ins = nullptr;
  const SampleRecord* m_smp = nullptr;
  // Computed in Run before the channel's instrument is overwritten. KeepsOldSampleUnderPorta can
  // still set the instrument flag for a stopped channel in the IT family.
  bool m_instrumentChanged = false;
  bool m_sampleChanged = false;
};

void InstrumentSwitch::Run() {
  if (!ChooseInstrumentAndSample())
    return;
  m_instrumentChanged = m_chn.instrument != m_ins;
  m_sampleChanged = m_chn.sample != nullptr && m_smp != m_chn.sample;
  // Runs before the channel's instrument is replaced, because the Zrkm check compares the new
  // instrument with the channel's current one.
  const bool keepOld = KeepsOldSampleUnderPorta();

  // FastTracker 2 ignores a new instrument under tone portamento but reloads the old one's settings.
  if (m_porta && m_sndFile.m_playBehaviour[CompatPortaIgnoresInstrument]) {
    m_ins = m_chn.instrument;
    m_smp = m_chn.sample;
    // Marking the instrument as unchanged keeps the new-note action and the envelope rules below
    // from treating this as a new instrument.
    m_instrumentChanged = false;
  } else {
    m_chn.instrument = m_ins;
  }

  // The default volume is taken before the early returns, so a kept old sample still gets the new
  // volume.
  if (m_updateVolume)
    TakeDefaultVolume();
  // With no new sample and the old one kept, nothing else about the channel changes.
  if (m_smp == nullptr && keepOld)
    return;
  if (keepOld && m_sampleChanged && m_smp != nullptr) {
    // The old sample keeps playing under the slide. ProTracker takes the new sample's finetune,
    // Scream Tracker 3 its rate.
    if (m_sndFile.m_playBehaviour[CompatStoppedChannelRestart])
      m_chn.finetune = m_smp->m_finetune;
    if (m_sndFile.IsTypeIn(ModTypeS3m) && m_smp->HasSampleData())
      m_chn.sampleRate = m_smp->m_c5Rate;
    return;
  }
  // The pending instrument is consumed once the switch goes past the kept-sample cases.
  m_chn.pendingInstrument = 0;
  // The new-note action is taken on an instrument change or for a plugin instrument. When the note
  // does not set it, it is also taken whenever a sample was found.
  if (m_ins != nullptr && (m_instrumentChanged || m_ins->m_mixPlugin != 0 ||
                           (!m_sndFile.m_playBehaviour[CompatNnaSetByNote] && m_smp != nullptr)))
    m_chn.newNoteAction = m_ins->m_newNoteAction;

  m_chn.UpdateInstrumentVolume(m_smp, m_ins);
  // The default pan is skipped in the XM family when the volume is not updated. It is also skipped
  // when TriggerNote applies it instead on the note.
  if (!((m_sndFile.IsTypeIn(ModTypeXmFamily) && !m_updateVolume) || m_sndFile.m_playBehaviour[CompatDefaultPanOnNote]))
    m_sndFile.ApplyDefaultPan(m_chn, m_ins, m_smp);

  if (m_resetEnvelopes)
    ResetEnvelopes();
  // An instrument with no sample and no MIDI output silences the channel by dropping its sample
  // and zeroing the instrument volume.
  if (m_smp == nullptr && !InstrumentSendsMidi(m_ins)) {
    m_chn.sample = nullptr;
    m_chn.instrumentVolume = 0;
    return;
  }
  TakeFlags();
  // A MIDI instrument without a sample keeps its flags but gets zero length, so no sample data is
  // mixed.
  if (m_smp == nullptr) {
    m_chn.sample = nullptr;
    m_chn.length = 0;
    return;
  }
  // Only applies when the slide meets a channel whose sample has already run out, that is, when
  // length is 0.
  if (m_porta && m_chn.length == 0 &&
      (m_sndFile.m_playBehaviour[CompatPortaOnStoppedChannelTriggers] ||
       m_sndFile.m_playBehaviour[CompatPortaOnStoppedChannelIgnored]))
    m_chn.increment = 0;  // a note that stopped on the previous tick does not come back
  SetUpSample();
}

// The instrument (or, without instruments, the sample) of the number and the sample the row's note
// selects in it; false when the switch ends here.
bool InstrumentSwitch::ChooseInstrumentAndSample() {
  const CSoundFile& sndFile = m_sndFile;
  const std::uint8_t n = m_chn.newNote;
  const bool invalidStops = sndFile.m_playBehaviour[CompatInvalidInstrumentStops];
  // Under this behaviour an instrument number without a note changes nothing here.
  if (n == NoteNone && sndFile.m_playBehaviour[CompatInstrumentOnlyRetriggers])
    return false;
  // The number must be both within the song's instrument count and within the slot array.
  // Otherwise m_ins stays null.
  if (m_index <= sndFile.m_nInstruments && m_index < MaxInstrumentSlots)
    m_ins = sndFile.m_Instruments[m_index].get();
  if (m_ins == nullptr) {
    // In modules without instruments, the number picks the sample directly. Zero or a number out
    // of range leaves no sample, but the switch still goes on.
    if (sndFile.m_nInstruments == 0) {
      if (m_index >= 1 && m_index < MaxSampleSlots)
        m_smp = &sndFile.m_Samples[m_index];
      return true;
    }
    // A note value above 250 ends the switch without changing the channel.
    if (n > 250)
      return false;
    // Under the invalid-instrument rule, a missing instrument drops the channel's instrument and
    // its pending number, and the switch ends.
    if (invalidStops) {
      m_chn.pendingInstrument = 0;
      m_chn.instrument = nullptr;
      return false;
    }
    return true;
  }
  // Notes count from 1, so the maps are indexed by note minus one. For example, note 61 reads
  // entry 60.
  if (IsRegularNote(n)) {
    const std::uint16_t s = m_ins->m_sampleMap[n - 1];
    if (s == 0 && invalidStops && !InstrumentSendsMidi(m_ins)) {
      // Impulse Tracker ignores keys that map to no sample.
      m_chn.instrument = m_ins;
      return false;
    }
    // A mapped note above NoteMax ends the switch.
    if (m_ins->m_noteMap[n - 1] > NoteMax)
      return false;
    // A sample number of 0, or one out of range, leaves m_smp null but the switch still continues.
    if (s >= 1 && s < MaxSampleSlots)
      m_smp = &sndFile.m_Samples[s];
    return true;
  }
  if (n > 250)
    return false;
  // A missing note with the invalid-instrument rule drops the instrument, unless the instrument
  // sends MIDI.
  if (invalidStops && !InstrumentSendsMidi(m_ins)) {
    m_chn.pendingInstrument = 0;
    m_chn.instrument = nullptr;
    return false;
  }
  return true;
}

// Whether the old sample keeps playing under tone portamento (or under an instrument number alone).
bool InstrumentSwitch::KeepsOldSampleUnderPorta() {
  const CSoundFile& sndFile = m_sndFile;
  bool keepOld = false;
  // Only a tone portamento to a different sample can keep the old one. XM keeps it only within the
  // same instrument, PLM always keeps it, and MOD keeps it while the channel still plays.
  if (m_porta && m_sampleChanged) {
    if (sndFile.IsTypeIn(ModTypeXmFamily))
      keepOld = !m_instrumentChanged;
    else if (sndFile.IsTypeIn(ModTypePlm))
      keepOld = true;
    else if (sndFile.IsTypeIn(ModTypeMod) || sndFile.m_playBehaviour[CompatPortaKeepsPlayingSample])
      keepOld = !IsStopped(m_chn);
    // Here the new sample is replaced by the channel's sample while that sample still has length.
    // m_sampleChanged stays true.
    if (sndFile.m_playBehaviour[CompatPortaKeepsOldSample] && (sndFile.m_SongFlags & SongItCompatibleGxx) &&
        m_chn.length != 0)
      m_smp = m_chn.sample;
    if (sndFile.m_playBehaviour[CompatPortaMarksNewNote] && sndFile.m_nInstruments == 0)
      m_chn.rowState |= RowStateNoteStarted;
  }
  // Tuning instruments in Zrkm glide within their own sample even when the map points elsewhere.
  if (m_porta && m_sampleChanged && sndFile.IsTypeIn(ModTypeZrkm) && InstrumentRecord::UsesTuning(m_ins) &&
      m_ins == m_chn.instrument)
    keepOld = true;  // tuning instruments glide within the instrument's own sample
  // Accumulated tuning steps survive only a slide that keeps both the instrument and the sample.
  if (!m_porta || m_instrumentChanged || m_sampleChanged)
    m_chn.tuningSteps = 0;

  // An instrument number alone does not swap the sample of a playing multi-sample instrument.
  if (sndFile.m_nInstruments != 0 && !m_instrumentChanged && m_sampleChanged && m_chn.currentData != nullptr &&
      sndFile.m_playBehaviour[CompatInstrumentOnlyRestartsStopped] && !m_chn.rowCell.IsNote())
    keepOld = true;
  // In the IT family a stopped channel counts as an instrument change. This makes ResetEnvelopes
  // restart every envelope and lets Run take the new-note action.
  if (IsStopped(m_chn) && sndFile.IsTypeIn(ModTypeItFamily) && !InstrumentSendsMidi(m_ins))
    m_instrumentChanged = true;
  return keepOld;
}

void InstrumentSwitch::TakeDefaultVolume() {
  // In MOD and S3M, an empty sample on a non-MIDI instrument leaves the current volume untouched.
  const bool silentSample = m_sndFile.IsTypeIn(ModTypeMod | ModTypeS3m) &&
                            !(m_smp != nullptr && m_smp->HasSampleData()) && !InstrumentSendsMidi(m_chn.instrument);
  if (silentSample)
    return;
  if (m_smp != nullptr) {
    // A sample's default volume is capped at 256. A plugin instrument without a sample uses its
    // global volume capped at 64, times 4. For example, 50 gives 200.
    if (!(m_smp->m_flags & SampleFlagNoDefaultVolume))
      m_chn.volume = std::min<std::int32_t>(m_smp->m_volume, 256);
  } else if (m_ins != nullptr && m_ins->m_mixPlugin != 0) {
    m_chn.volume = static_cast<std::int32_t>(std::min<std::uint32_t>(m_ins->m_globalVolume, 64) * 4);
  } else {
    m_chn.volume = 0;
  }
}

// `reset` decides whether any envelope restarts. `resetAll` decides whether envelopes with the
// carry flag restart too.
void InstrumentSwitch::ResetEnvelopes() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const bool itRules = sndFile.IsTypeIn(ModTypeItEnvelopeRules);
  bool reset, resetAll;
  if (sndFile.m_playBehaviour[CompatInstrumentResetsWhenStopped]) {
    // With this behaviour, a reset happens on a channel with no length, on an instrument number
    // with an IT-compatible slide, or on a number without a slide over a released or fading note
    // under old effects.
    reset = chn.length == 0 || (m_index != 0 && m_porta && (sndFile.m_SongFlags & SongItCompatibleGxx)) ||
            (m_index != 0 && !m_porta && (chn.flags & ReleaseAndFade) && (sndFile.m_SongFlags & SongItOldEffects));
    resetAll = chn.fadeOutVolume == 0 || m_instrumentChanged || (chn.flags & ChnKeyReleased);
  } else {
    // Otherwise only a slide under IT-like rules can avoid a reset. It still resets with
    // compatible Gxx, no length, or a fully faded note.
    reset = !m_porta || !itRules || (sndFile.m_SongFlags & SongItCompatibleGxx) || chn.length == 0 ||
            ((chn.flags & ChnNoteFade) && chn.fadeOutVolume == 0);
    resetAll = !itRules || m_instrumentChanged || m_ins == nullptr || (chn.flags & ReleaseAndFade);
    // In this branch the fast ramp is requested even when nothing resets.
    chn.flags |= ChnFastVolumeRamp;
  }
  if (reset) {
    chn.flags |= ChnFastVolumeRamp;
    if (m_ins != nullptr) {
      // A carried envelope keeps its position unless resetAll demands a full restart.
      if (resetAll || !(m_ins->m_volumeEnvelope.m_flags & EnvelopeCarry))
        RestartEnvelope(chn.volumeEnvelope);
      if (resetAll || !(m_ins->m_panningEnvelope.m_flags & EnvelopeCarry))
        RestartEnvelope(chn.panningEnvelope);
      if (resetAll || !(m_ins->m_pitchEnvelope.m_flags & EnvelopeCarry))
        RestartEnvelope(chn.pitchEnvelope);
    }
    // Under the times-four oscillator behaviour, auto-vibrato is cleared in SetUpSample instead.
    if (!sndFile.m_playBehaviour[CompatOscillatorStepTimesFour]) {
      chn.autoVibratoDepth = 0;
      chn.autoVibratoPosition = 0;
    }
  } else if (m_ins != nullptr && !m_ins->m_volumeEnvelope.IsEnabled()) {
    RestartEnvelope(chn.volumeEnvelope);
    if (!sndFile.m_playBehaviour[CompatPortaKeepsOldSample]) {
      RestartEnvelope(chn.panningEnvelope);
      RestartEnvelope(chn.pitchEnvelope);
    }
  }
}

void InstrumentSwitch::TakeFlags() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  // A slide onto the same sample keeps the sample's flags, envelope flags and filter. In the
  // S3M/IT family this only happens once the channel has no length.
  if (m_porta && m_smp != nullptr && m_smp == chn.sample &&
      (!sndFile.IsTypeIn(ModTypeS3mItFamily) || chn.length == 0)) {
    // XM under this behaviour keeps the release when the cell has no instrument number.
    if (!sndFile.IsTypeIn(ModTypeXm) || !sndFile.m_playBehaviour[CompatXmKeepsReleaseWithoutInstrument] ||
        chn.rowCell.instr != 0)
      chn.flags &= ~ReleaseAndFade;
    // The replaced-sample flags are dropped except the backwards flag, so a reversed sample keeps
    // its direction.
    chn.flags &= ~(ChnSampleReplacedFlags & ~static_cast<std::uint32_t>(ChnBackwards));
    return;
  }
  // The backwards flag survives only for the same sample under an unchanged instrument, and only
  // under this behaviour or outside the IT family.
  const bool keepBackwards = m_smp == chn.sample && !m_instrumentChanged &&
                             (sndFile.m_playBehaviour[CompatKeepBackwardsFlag] || !sndFile.IsTypeIn(ModTypeItFamily));
  const std::uint32_t backwards = chn.flags & ChnBackwards;
  chn.flags &= ~(ReleaseAndFade | ChnSampleReplacedFlags);
  if (keepBackwards)
    chn.flags |= backwards;
  if (m_ins != nullptr) {
    chn.volumeEnvelope.flags = m_ins->m_volumeEnvelope.m_flags;
    chn.panningEnvelope.flags = m_ins->m_panningEnvelope.m_flags;
    chn.pitchEnvelope.flags = m_ins->m_pitchEnvelope.m_flags;
    // A pitch envelope used as a filter needs a cutoff. A cutoff of 0 becomes 127 unless this
    // behaviour is on.
    if ((m_ins->m_pitchEnvelope.m_flags & (EnvelopeEnabled | EnvelopeFilter)) == (EnvelopeEnabled | EnvelopeFilter) &&
        !sndFile.m_playBehaviour[CompatNoDefaultCutoff] && chn.cutoff == 0)
      chn.cutoff = 127;
    // The high bit marks a set value and the low seven bits hold it. For example, 0x85 sets 5, and
    // 0x05 leaves the channel's value alone.
    if (m_ins->m_filterCutoff & 0x80)
      chn.cutoff = m_ins->m_filterCutoff & 0x7F;
    if (m_ins->m_filterResonance & 0x80)
      chn.resonance = m_ins->m_filterResonance & 0x7F;
  }
}

void InstrumentSwitch::SetUpSample() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const SampleRecord& smp = *m_smp;
  // A key-off with an instrument number under old effects keeps the old sample playing. It takes
  // the old sample's flags, restores the captured instrument volume, and takes volume and pan from
  // the new sample.
  if (chn.rowCell.note == NoteKeyOff && sndFile.m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] &&
      (sndFile.m_SongFlags & SongItOldEffects) && m_sampleChanged) {
    if (chn.sample != nullptr)
      chn.flags |= chn.sample->m_flags & ChnSampleFlags;
    chn.instrumentVolume = m_oldInstrumentVolume;
    chn.volume = std::min<std::int32_t>(smp.m_volume, 256);
    if (smp.m_flags & SampleFlagPanning)
      chn.pan = smp.m_pan;
    return;
  }
  // From here the new sample replaces the old one, with its length and normal loop points.
  chn.sample = &smp;
  chn.length = smp.m_length;
  chn.loopStart = smp.m_loopStart;
  chn.loopEnd = smp.m_loopEnd;
  if (sndFile.m_playBehaviour[CompatLoopFromZeroPlaysWhole] && chn.loopStart == 0)
    chn.loopEnd = smp.m_length;
  chn.flags |= smp.m_flags & ChnSampleFlags;
  // Under this behaviour, auto-vibrato is cleared here rather than in ResetEnvelopes.
  if (sndFile.m_playBehaviour[CompatOscillatorStepTimesFour]) {
    chn.autoVibratoDepth = 0;
    chn.autoVibratoPosition = 0;
  }
  // Tuning instruments get zero finetune and ask for their tuning to be recalculated on this row.
  if (sndFile.IsTypeIn(ModTypeZrkm) && InstrumentRecord::UsesTuning(m_ins)) {
    chn.finetune = 0;
    chn.rowState |= RowStateRecalcTuningNow;
    chn.sampleRate = smp.m_c5Rate;
  } else if (m_sampleChanged || !m_porta || !sndFile.IsTypeIn(ModTypeMod | ModTypeXm)) {
    chn.sampleRate = smp.m_c5Rate;
    chn.finetune = smp.m_finetune;
  }
  chn.transpose = sndFile.IsTypeIn(ModTypeNoteTranspose) ? smp.m_transpose : 0;
  // Outside MOD, the slide target is cleared unless this behaviour keeps it.
  if (!sndFile.m_playBehaviour[CompatKeepSlideTarget] && !sndFile.IsTypeIn(ModTypeMod))
    chn.portamentoTarget = 0;
  chn.portamentoTuningSteps = 0;
  // Any sustain loop overrides the loop points set above.
  TakeSustainLoop(chn, smp);
  // Length is cut to the loop end so playback never runs past it. For example, length 1000 with
  // loop end 800 gives 800.
  if ((chn.flags & ChnLoop) && chn.loopEnd < chn.length)
    chn.length = chn.loopEnd;
  // Position is 32.32 fixed point. In the IT family, an integer part at or beyond the new length
  // restarts the sample at 0.
  if (sndFile.IsTypeIn(ModTypeItFamily) && (chn.position >> 32) >= chn.length)
    chn.position = 0;
}

}  // namespace

void CSoundFile::SwitchInstrument(ChannelState& chn, std::uint32_t index, bool porta, bool updateVolume,
                                  bool resetEnvelopes) {
  // A fresh switch object per call, so no state carries from one call to the next.
  InstrumentSwitch(*this, chn, index, porta, updateVolume, resetEnvelopes).Run();
}

// --- note trigger -------------------------------------------------------------------------------------

namespace {

// Sample, loop and direction of a note starting from the beginning (or the resumed start offset).
void StartSample(const CSoundFile& sndFile, ChannelState& chn, const SampleRecord& smp) {
  chn.sample = &smp;
  chn.loopStart = 0;
  chn.position = 0;
  chn.length = chn.loopEnd = smp.m_length;
  // In ProTracker mode, or under this behaviour, a note without an instrument number resumes at
  // the stored start offset. The offset is clamped to the last frame: 5000 on a 3000-frame sample
  // gives 2999.
  const bool resumes = (sndFile.m_SongFlags & SongProTrackerMode) || sndFile.m_playBehaviour[CompatResumeSwappedSample];
  if (resumes && chn.rowCell.instr == 0 && chn.length != 0)
    chn.position = static_cast<std::uint64_t>(std::min(chn.startOffset, chn.length - 1)) << 32;
  else
    chn.startOffset = 0;
  // The replaced-sample flags are swapped for the new sample's flags.
  chn.flags = (chn.flags & ~ChnSampleReplacedFlags) | (smp.m_flags & ChnSampleFlags);
  // The normal loop is used only when there is no sustain loop.
  if (!TakeSustainLoop(chn, smp) && (smp.m_flags & SampleFlagLoop)) {
    chn.loopStart = smp.m_loopStart;
    chn.loopEnd = smp.m_loopEnd;
    chn.flags |= ChnLoop;
  }
  if (chn.flags & ChnLoop) {
    // ProTracker plays a loop that starts at 0 once through the whole sample first.
    if (sndFile.m_playBehaviour[CompatLoopFromZeroPlaysWhole] && chn.loopStart == 0)
      chn.loopEnd = smp.m_length;
    if (chn.loopEnd < chn.length)
      chn.length = chn.loopEnd;
  }
  // A backwards sample starts at its last frame with the fraction all ones. For length 100, the
  // integer part is 99.
  if ((chn.flags & ChnBackwards) && chn.length != 0)
    chn.position = (static_cast<std::uint64_t>(chn.length - 1) << 32) | 0xFFFFFFFFu;
}

// One note trigger, in the steps a tracker takes: the instrument's maps, the special notes, detune
// and rate, a slide on a silent channel, the sounding note and period, the swings and envelope
// resets, the sample set-up, fade and release, and the mutes.
class NoteTrigger {
public:
  // m_givenNote keeps the note before the maps and transpose. m_ins and m_smp start as the
  // channel's own, and ApplyInstrumentMaps may replace m_smp.
  NoteTrigger(CSoundFile& sndFile, ChannelState& chn, std::uint32_t note, bool porta, bool resetEnvelopes, bool manual,
              std::uint16_t channelIndex)
      : m_sndFile(sndFile),
        m_chn(chn),
        m_note(note),
        m_givenNote(note),
        m_porta(porta),
        m_resetEnvelopes(resetEnvelopes),
        m_manual(manual),
        m_channelIndex(channelIndex),
        m_ins(chn.instrument),
        m_smp(chn.sample) {}

  void Run();

private:
  bool ApplyInstrumentMaps();
  void PlaySpecialNote();
  void TakeDetuneAndRate();
  bool SlideOnSilentChannel();
  void SetSoundingNote();
  void ResetSwingsAndEnvelopes();
  void DrawSwings(bool swingInVelocity);
  void SetUpPitchAndSample();
  void ResetFadeAndRelease();
  void RestartNoteState();

  CSoundFile& m_sndFile;
  ChannelState& m_chn;
  std::uint32_t m_note;
  const std::uint32_t m_givenNote;
  bool m_porta;
  const bool m_resetEnvelopes;
  const bool m_manual;
  const std::uint16_t m_channelIndex;
  const InstrumentRecord* m_ins;
  const SampleRecord* m_smp;
  // True for a tone portamento on a Zrkm tuning instruments, whose target is set in steps rather
  // than as a period.
  bool m_tuningSlide = false;
  std::uint32_t m_period = 0;
};

void NoteTrigger::Run() {
  // The maps run first, so a regular note mapped above NoteMax is treated as a special note.
  if (!ApplyInstrumentMaps())
    return;
  if (m_note > NoteMax) {
    PlaySpecialNote();
    return;
  }
  TakeDetuneAndRate();
  if (!SlideOnSilentChannel())
    return;
  SetSoundingNote();

  // The period uses the mapped, transposed note with the finetune and rate just taken.
  m_period = m_sndFile.GetPeriodFromNote(m_note, m_chn.finetune, m_chn.sampleRate);
  m_chn.panbrelloOffset = 0;
  if (m_sndFile.m_playBehaviour[CompatDefaultPanOnNote])
    m_sndFile.ApplyDefaultPan(m_chn, m_ins, m_smp);
  // Only a new note, not a slide, resets swings and envelopes.
  if (m_resetEnvelopes && !m_porta)
    ResetSwingsAndEnvelopes();

  // Nothing more to do without a sample.
  if (m_smp == nullptr)
    return;
  SetUpPitchAndSample();
  ResetFadeAndRelease();
  if (!m_porta)
    RestartNoteState();

  // A manual trigger lifts a channel mute. A muted sample gets a zero period unless triggered
  // manually.
  if (m_manual)
    m_chn.flags &= ~static_cast<std::uint32_t>(ChnMute);
  if ((m_smp->m_flags & SampleFlagMuted) && !m_manual)
    m_chn.period = 0;
  // The paula state restarts only for a new note.
  if (!m_porta)
    m_chn.paula.Restart();
}

// The instrument's maps choose the sample and the note that sounds; false when the note ends here.
bool NoteTrigger::ApplyInstrumentMaps() {
  // Special notes above the instrument's key range bypass the maps.
  if (m_ins == nullptr || m_note > kInstrumentKeys)
    return true;
  const std::uint16_t s = m_ins->m_sampleMap[m_note - 1];
  // An invalid map entry keeps the channel's current sample, unless the invalid-instrument rule
  // ends the note.
  if (s >= 1 && s < MaxSampleSlots)
    m_smp = &m_sndFile.m_Samples[s];
  else if (m_sndFile.m_playBehaviour[CompatInvalidInstrumentStops] && !InstrumentSendsMidi(m_ins))
    return false;
  m_note = m_ins->m_noteMap[m_note - 1];
  return true;
}

// Note off, cut and fade.
void NoteTrigger::PlaySpecialNote() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  // `reopen` undoes the key release for an instrument number on a special note under old effects.
  const bool reopen = !m_porta && sndFile.m_playBehaviour[CompatInstrumentOnlyResetsEnvelopes] &&
                      (sndFile.m_SongFlags & SongItOldEffects) && chn.rowCell.instr != 0;
  // Key-off, or any special note outside the IT family, releases the key. Other IT special notes
  // only start a fade, and only when there are instruments.
  if (m_note == NoteKeyOff || !sndFile.IsTypeIn(ModTypeItFamily)) {
    sndFile.KeyOff(chn);
    if (reopen)
      chn.flags &= ~ReleaseAndFade;
  } else if (sndFile.m_nInstruments != 0) {
    chn.flags |= ChnNoteFade;
  }
  if (m_note == Korvane::NoteCut) {
    // An OPL voice in S3M is cut by a key release. Other voices fade at once with a fast ramp and
    // a zero fade-out volume.
    if ((chn.flags & ChnOplVoice) && sndFile.IsTypeIn(ModTypeS3m)) {
      chn.flags |= ChnKeyReleased;
    } else {
      chn.flags |= ChnNoteFade | ChnFastVolumeRamp;
      // Outside the IT family the volume is zeroed. In the IT family, this behaviour stops the
      // sample instead, or the volume is zeroed when there are instruments.
      if (!sndFile.IsTypeIn(ModTypeItFamily)) {
        chn.volume = 0;
        if (sndFile.m_playBehaviour[CompatSpecialNoteSetsVolume])
          chn.increment = 0;
      } else if (sndFile.m_playBehaviour[CompatSpecialNoteSetsVolume]) {
        chn.increment = 0;
      } else if (sndFile.m_nInstruments != 0) {
        chn.volume = 0;
      }
      chn.fadeOutVolume = 0;
    }
  }
  if (sndFile.m_playBehaviour[CompatSpecialNoteClearsNote])
    chn.newNote = chn.note = 0;
}

// Detune and middle-C rate.
void NoteTrigger::TakeDetuneAndRate() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const bool tuningInstrument = sndFile.IsTypeIn(ModTypeZrkm) && InstrumentRecord::UsesTuning(m_ins);
  m_tuningSlide = tuningInstrument && m_porta;
  if (!m_porta && m_smp != nullptr) {
    // XM, MED and MT2 take the transpose and finetune from the sample on each new note.
    if (sndFile.IsTypeIn(ModTypeXm | ModTypeMed | ModTypeMt2)) {
      chn.transpose = m_smp->m_transpose;
      chn.finetune = m_smp->m_finetune;
    }
    if (sndFile.m_playBehaviour[CompatNoteTakesSampleRate])
      chn.sampleRate = m_smp->m_c5Rate;
  }
  // The slide distance in tuning steps is the note difference times (fine steps + 1), minus the
  // steps already travelled. With 3 fine steps, from note 60 to 62 after 1 step: 2*4-1 = 7.
  if (m_tuningSlide && IsRegularNote(chn.note)) {
    const std::int32_t stepsPerNote = static_cast<std::int32_t>(m_ins->m_tuning->FineStepCount()) + 1;
    chn.portamentoTuningSteps = (static_cast<std::int32_t>(m_note) - chn.note) * stepsPerNote - chn.tuningSteps;
  }
}

// A slide to a note on a silent channel; false when it is ignored.
bool NoteTrigger::SlideOnSilentChannel() {
  // Only a slide on a stopped channel needs a decision here.
  if (!m_porta || !IsStopped(m_chn))
    return true;
  const CSoundFile& sndFile = m_sndFile;
  // Under FT2 rules the slide is dropped and the period cleared. A plugin instrument still slides
  // unless the extra-fine-slide behaviour is also on.
  if (sndFile.m_playBehaviour[CompatPortaOnStoppedChannelIgnored] &&
      (!InstrumentSendsMidi(m_ins) || sndFile.m_playBehaviour[CompatNoPluginExtraFineSlide])) {
    // FastTracker 2 ignores a slide to a note when nothing plays.
    m_chn.period = 0;
    return false;
  }
  // Under this behaviour the slide turns into a fresh note.
  if (sndFile.m_playBehaviour[CompatPortaOnStoppedChannelTriggers])
    m_porta = false;
  return true;
}

void NoteTrigger::SetSoundingNote() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  if (sndFile.IsTypeIn(ModTypeNoteTranspose)) {
    // The transpose is added, then clamped to NoteMin+11..NoteMax+11. For example, 50 with a
    // transpose of -12 gives 38.
    m_note = static_cast<std::uint32_t>(
        std::clamp<std::int32_t>(static_cast<std::int32_t>(m_note) + chn.transpose, NoteMin + 11, NoteMax + 11));
  } else if (m_note == 0) {
    m_note = 1;
  }
  // Under this behaviour the channel remembers the raw given note, capped at NoteMax, while the
  // period still uses the mapped note.
  const std::uint32_t soundingNote =
      sndFile.m_playBehaviour[CompatLastNoteIsRawNote] ? std::min<std::uint32_t>(m_givenNote, NoteMax) : m_note;
  chn.note = static_cast<std::uint8_t>(soundingNote);
  chn.rowState &= static_cast<std::uint8_t>(~RowStatePaused);
  chn.rowState |= RowStateRecalcTuningNow;
  // A slide outside the S3M/IT family keeps the pending instrument.
  if (!m_porta || sndFile.IsTypeIn(ModTypeS3mItFamily))
    chn.pendingInstrument = 0;
}

// Swings and instrument resets of a new note.
void NoteTrigger::ResetSwingsAndEnvelopes() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  // Swings are cleared first, so an instrument without swing leaves none from the previous note.
  chn.volumeSwing = chn.panSwing = 0;
  chn.cutoffModifier = chn.resonanceModifier = 0;
  if (m_ins == nullptr)
    return;
  if (sndFile.m_playBehaviour[CompatNnaSetByNote])
    chn.newNoteAction = m_ins->m_newNoteAction;
  if (!(m_ins->m_volumeEnvelope.m_flags & EnvelopeCarry))
    RestartEnvelope(chn.volumeEnvelope);
  if (!(m_ins->m_panningEnvelope.m_flags & EnvelopeCarry))
    RestartEnvelope(chn.panningEnvelope);
  if (!(m_ins->m_pitchEnvelope.m_flags & EnvelopeCarry))
    RestartEnvelope(chn.pitchEnvelope);
  const bool swingInVelocity = sndFile.m_playBehaviour[CompatVelocityIncludesSwing];
  if (sndFile.m_playBehaviour[CompatPitchPanOnNote] && m_ins->m_pitchPanSeparation != 0) {
    // The saved pan is stored plus one, so 0 means nothing saved. It is only taken the first time.
    if (chn.savedPan == 0)
      chn.savedPan = static_cast<std::uint16_t>(chn.pan + 1);
    CSoundFile::ApplyPitchPanSeparation(chn.pan, static_cast<std::uint8_t>(m_note), *m_ins);
  }
  DrawSwings(swingInVelocity);
}

// One random draw per non-zero swing, always in this order.
void NoteTrigger::DrawSwings(bool swingInVelocity) {
  ChannelState& chn = m_chn;
  const InstrumentRecord& ins = *m_ins;
  // Each draw advances the song's shared random state and is cast to a signed byte, -128..127.
  // Draws happen in a fixed order, so reordering them changes every later result.
  auto draw = [this]() {
    return static_cast<std::int32_t>(static_cast<std::int8_t>(NextLcg214013(m_sndFile.m_randomState)));
  };
  if (ins.m_volumeSwing != 0) {
    const std::int32_t r = draw();
    // With volume 200, the base is 100. A swing of 50 and r=64 give (50*64)/64+1 = 51, and
    // 100*51/199 = 25.
    const std::int32_t base = swingInVelocity ? chn.instrumentVolume : (chn.volume + 1) / 2;
    chn.volumeSwing = static_cast<std::int16_t>(base * ((ins.m_volumeSwing * r) / 64 + 1) / 199);
  }
  if (ins.m_panSwing != 0) {
    const std::int32_t r = draw();
    // A swing of 16 with r=-64 gives 16*-64/32 = -32.
    chn.panSwing = static_cast<std::int16_t>((ins.m_panSwing * r) / 32);
    if (!swingInVelocity && chn.savedPan == 0)
      chn.savedPan = static_cast<std::uint16_t>(chn.pan + 1);
  }
  if (ins.m_cutoffSwing != 0) {
    const std::int32_t r = draw();
    // With r=63, a swing of 32 and a cutoff of 100: 64*32/128 = 16, then (16*100+1)/128 = 12. The
    // saved value is stored plus one.
    chn.cutoffModifier = static_cast<std::int16_t>((((r + 1) * ins.m_cutoffSwing) / 128 * chn.cutoff + 1) / 128);
    chn.savedCutoff = static_cast<std::uint8_t>(chn.cutoff + 1);
  }
  if (ins.m_resonanceSwing != 0) {
    const std::int32_t r = draw();
    chn.resonanceModifier =
        static_cast<std::int16_t>((((r + 1) * ins.m_resonanceSwing) / 128 * chn.resonance + 1) / 128);
    chn.savedResonance = static_cast<std::uint8_t>(chn.resonance + 1);
  }
}

// The period and the sample playback: a new note starts the sample, a slide only sets its target.
void NoteTrigger::SetUpPitchAndSample() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const std::int32_t period = static_cast<std::int32_t>(m_period);
  // A new note sets the period and, outside MOD and unless kept by behaviour or a tuning slide,
  // moves the slide target to it and clears the reached flag.
  if (!m_porta) {
    chn.period = period;
    if (!m_tuningSlide && !sndFile.m_playBehaviour[CompatSlideTargetKept] &&
        !sndFile.m_playBehaviour[CompatKeepSlideTarget] && !sndFile.IsTypeIn(ModTypeMod)) {
      chn.rowState &= static_cast<std::uint8_t>(~RowStatePortaReached);
      chn.portamentoTarget = period;
    }
    StartSample(sndFile, chn, *m_smp);
    // Only vibrato types below 4 restart their position. IT with new effects starts at 0x10, MTM
    // at 0x20, DIGI and DBM keep theirs, and all others start at 0.
    if (chn.vibratoType < 4) {
      if (sndFile.IsTypeIn(ModTypeItFamily) && !(sndFile.m_SongFlags & SongItOldEffects) &&
          !sndFile.m_playBehaviour[CompatOscillatorStepTimesFour])
        chn.vibratoPosition = 0x10;
      else if (sndFile.IsTypeIn(ModTypeMtm))
        chn.vibratoPosition = 0x20;
      else if (!sndFile.IsTypeIn(ModTypeDigi | ModTypeDbm))
        chn.vibratoPosition = 0;
    }
    if (!sndFile.m_playBehaviour[CompatOscillatorStepTimesFour] && chn.tremoloType < 4)
      chn.tremoloPosition = 0;
  } else {
    // A slide takes the period directly only when the channel had none. A sample that has run out
    // restarts, at its loop start in S3M.
    if (chn.period == 0)
      chn.period = period;
    if (!m_tuningSlide)
      chn.portamentoTarget = period;
    if (chn.length == 0) {
      StartSample(sndFile, chn, *m_smp);
      if (sndFile.IsTypeIn(ModTypeS3m))
        chn.position = static_cast<std::uint64_t>(chn.loopStart) << 32;
    }
  }
  // A position past the new length wraps to the loop start.
  if ((chn.position >> 32) >= chn.length)
    chn.position = static_cast<std::uint64_t>(chn.loopStart) << 32;
}

// A new note ends the old note's fade and key release; under a slide each tracker's rules decide
// whether they stay.
void NoteTrigger::ResetFadeAndRelease() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const bool itRules = sndFile.IsTypeIn(ModTypeItEnvelopeRules);
  // Under IT rules, a note that has fully faded restarts its envelopes and fade before the checks
  // below.
  if (itRules && (chn.flags & ChnNoteFade) && chn.fadeOutVolume == 0) {
    // Impulse Tracker restarts a note that has faded out completely.
    RestartEnvelope(chn.volumeEnvelope);
    RestartEnvelope(chn.panningEnvelope);
    RestartEnvelope(chn.pitchEnvelope);
    if (!sndFile.m_playBehaviour[CompatOscillatorStepTimesFour]) {
      chn.autoVibratoDepth = 0;
      chn.autoVibratoPosition = 0;
    }
    chn.fadeOutVolume = 65536;
    chn.flags &= ~static_cast<std::uint32_t>(ChnNoteFade);
  }
  const bool instrumentInCell = chn.rowCell.instr != 0;
  // A slide under IT rules keeps the fade unless Gxx is compatible and the cell has an instrument.
  // The XM family keeps it without an instrument number.
  if (!m_porta || !itRules || ((sndFile.m_SongFlags & SongItCompatibleGxx) && instrumentInCell)) {
    if (!sndFile.IsTypeIn(ModTypeXmFamily) || instrumentInCell) {
      chn.flags &= ~static_cast<std::uint32_t>(ChnNoteFade);
      chn.fadeOutVolume = 65536;
    }
  }
  // The key release is cleared except on a slide under this XM behaviour without an instrument in
  // a compatible-Gxx cell.
  if (!m_porta || !sndFile.m_playBehaviour[CompatXmKeepsReleaseWithoutInstrument] ||
      ((sndFile.m_SongFlags & SongItCompatibleGxx) && instrumentInCell))
    chn.flags &= ~static_cast<std::uint32_t>(ChnKeyReleased);
}

// A new note (not a slide) restarts the voice's ramp, counters and FM key.
void NoteTrigger::RestartNoteState() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  chn.rowState |= RowStateNoteStarted;
  chn.flags &= ~static_cast<std::uint32_t>(ChnFilter);
  chn.flags |= ChnFastVolumeRamp;
  // Retrigger and tremor counters reset only when none of these four behaviours is on.
  if (!sndFile.m_playBehaviour[CompatXmRetriggerCounter] && !sndFile.m_playBehaviour[CompatTremorOffsetNibbles] &&
      !sndFile.m_playBehaviour[CompatRetriggerPlainParameter] &&
      !sndFile.m_playBehaviour[CompatInstrumentResetsTremor]) {
    chn.retriggerCount = 0;
    chn.tremorState = 0;
  }
  if (m_resetEnvelopes) {
    chn.autoVibratoDepth = 0;
    chn.autoVibratoPosition = 0;
  }
  // The new left and right volumes are zeroed for the new note.
  chn.newLeftVol = chn.newRightVol = 0;
  // OPL handling needs a valid channel index and an OPL instance. It either keys the voice off or
  // sets its frequency to zero.
  if ((chn.flags & ChnOplVoice) && m_channelIndex != ChannelIndexInvalid && sndFile.m_opl) {
    if (sndFile.m_playBehaviour[CompatOplNoteRestartsKey])
      sndFile.m_opl->KeyOff(m_channelIndex);
    else if (sndFile.m_playBehaviour[CompatOplKeyOffSilences])
      sndFile.m_opl->SetFrequency(m_channelIndex, 0, false, false);
  }
}

}  // namespace

void CSoundFile::TriggerNote(ChannelState& chn, std::uint32_t note, bool porta, bool resetEnvelopes, bool manual,
                             std::uint16_t channelIndex) {
  // Notes below NoteMin do nothing. Each call uses a fresh trigger object.
  if (note < NoteMin)
    return;
  NoteTrigger(*this, chn, note, porta, resetEnvelopes, manual, channelIndex).Run();
}

}  // namespace Korvane
