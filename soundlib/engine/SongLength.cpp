// The song-length and seek simulation: walks the order list row by row on a private copy of the
// play state, evaluates the commands that change timing and position (and, when a seek asks for it,
// those that change channel state), adds up row durations and detects the end of each subsong with
// a visited-row tracker. The loaders, the module's song-length queries and the library interface's
// subsong list and seeks call it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

struct ChannelSimInfo {
  std::int32_t ticksPending = 0;  // -1: the channel is not synchronised
  bool noteStarted = false;
  std::uint8_t lastVolume = 0xFF;  // last note volume set in the walk; 0xFF = none
};

class SimulationState {
public:
  explicit SimulationState(CSoundFile& sndFile)
      : m_sndFile(sndFile), state(std::make_unique<PlaybackState>(sndFile.m_PlayState)) {
    ResetForSubsong();
  }

  // Starts a subsong: time, tempo and every pattern channel as at the start of a song.
  void ResetForSubsong() {
    if (state->pluginStateRecord)
      state->StartPluginStateRecord();
    elapsed = 0.0;
    state->framesRendered = 0;
    state->speed = m_sndFile.m_nDefaultSpeed;
    state->tempo = m_sndFile.m_nDefaultTempo;
    state->globalVolume = m_sndFile.m_nDefaultGlobalVolume;
    const std::uint16_t channels = std::min<std::uint16_t>(m_sndFile.GetNumChannels(), MaxPatternChannels);
    info.assign(channels, ChannelSimInfo{});
    for (std::uint16_t c = 0; c < channels; c++) {
      ChannelState& chn = state->channels[c];
      chn.Reset(ChannelResetAll, m_sndFile, c, CSoundFile::GetMuteFlagForChannels());
      chn.channelVolumeSlideMemory = 0;
      chn.globalVolumeSlideMemory = 0;
      chn.note = 0;
    }
  }

  // Advances the channel's sample position by its pending ticks of tickFrames frames each, replaying
  // the row's pitch commands on the ticks from firstEffectTick on (NoEffectTicks: none). The row's
  // tick 0 is pending tick rowStart, and its note starts on row tick noteStartTick.
  void SimulateSamplePosition(std::uint16_t channel, std::uint32_t tickFrames, std::uint32_t firstEffectTick,
                              std::uint32_t rowStart = 0, std::uint32_t noteStartTick = 0);
  static constexpr std::uint32_t NoEffectTicks = 0xFFFFFFFF;
  // Replays what the channel's row cell does to its note and sample, then advances or schedules
  // its sample position for the row.
  void SynchroniseRow(std::uint16_t channel, std::uint32_t ticksOnRow, std::uint32_t tickFrames,
                      std::uint32_t previousTickFrames);

  // Takes the channel ticks about to be replayed on a channel (its volume slides or its sample) from
  // the budget; false once it is spent, and from then on no channel is followed.
  bool SpendChannelTicks(std::uint64_t ticks);
  bool LeftSamplesBehind() const { return m_leftBehind; }

  CSoundFile& m_sndFile;
  std::unique_ptr<PlaybackState> state;  // the play state is large; one heap copy per walk
  std::vector<ChannelSimInfo> info;
  double elapsed = 0.0;
  // Channel ticks that following the samples may still replay, and those it has replayed. A row of
  // many channels at a high speed and pattern delay costs thousands of them for one unit of the
  // walk's own work; once they are spent, the walk follows no channel further (samples, volumes and
  // pitches stay as they are) and goes on to its target with the rows alone, as measuring does.
  std::uint64_t channelTicksLeft = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t channelTicksDone = 0;

private:
  bool m_leftBehind = false;
};

// A cell whose note restarts the sample, so that its channel needs no synchronising up to it.
bool RestartsSample(const CSoundFile& sndFile, const PatternCell& cell) {
  if (cell.note == NoteKeyOff || cell.note == NoteCut)
    return true;
  if (cell.note == NoteFade)
    return sndFile.GetNumInstruments() != 0;
  return cell.IsNote() && !IsTonePortamentoCell(cell.volcmd, cell.command);
}

// A first tick as the slides replayed here see it: the song's flag and the channel's own (the first
// tick of its note).
void MarkFirstTick(CSoundFile& sndFile, ChannelState& chn, bool songFirst, bool noteFirst) {
  if (songFirst)
    sndFile.m_SongFlags |= SongFirstTick;
  else
    sndFile.m_SongFlags &= ~static_cast<std::uint32_t>(SongFirstTick);
  if (noteFirst)
    chn.rowState |= RowStateFirstTick;
  else
    chn.rowState &= static_cast<std::uint8_t>(~RowStateFirstTick);
}

void MarkFirstTick(CSoundFile& sndFile, ChannelState& chn, bool first) { MarkFirstTick(sndFile, chn, first, first); }

// Frames of the 32.32 position arithmetic below; a step is capped so that sums never overflow.
constexpr std::int64_t FrameOne = std::int64_t{1} << 32;
constexpr std::int64_t LargestStep = std::int64_t{1} << 62;

std::int64_t PositionStep(std::uint32_t tickFrames, std::int64_t increment, bool backwards) {
  const std::int64_t magnitude = increment < 0 ? -increment : increment;
  std::int64_t step = LargestStep;
  if (magnitude == 0 || tickFrames <= LargestStep / magnitude)
    step = std::min<std::int64_t>(static_cast<std::int64_t>(tickFrames) * magnitude, LargestStep);
  return (increment < 0) != backwards ? -step : step;
}

}  // namespace

bool AdvanceSamplePosition(ChannelState& chn, std::int64_t& step, bool skipEndFrame) {
  const bool looped = (chn.flags & ChnLoop) != 0 && chn.loopEnd > chn.loopStart;
  const std::int64_t start = static_cast<std::int64_t>(looped ? chn.loopStart : 0) * FrameOne;
  const std::int64_t end = static_cast<std::int64_t>(looped ? chn.loopEnd : chn.length) * FrameOne;
  step = std::clamp(step, -LargestStep, LargestStep);
  std::int64_t position = static_cast<std::int64_t>(std::min<std::uint64_t>(chn.position, LargestStep)) + step;
  const bool forward = step >= 0;
  if ((forward && position >= end) || (!forward && position < start)) {
    if (!looped)
      return false;
    const std::int64_t loopLength = end - start;
    if ((chn.flags & ChnPingPongLoop) != 0) {
      // Unfolded, the loop played forwards and then backwards is one period.
      const std::int64_t period = 2 * loopLength - (skipEndFrame ? FrameOne : 0);
      const std::int64_t unfolded = forward ? position - start : period - FrameOne + (start - position);
      const std::int64_t phase = period > 0 ? unfolded % period : 0;
      const bool reflected = phase >= loopLength;
      position = reflected ? start + std::max<std::int64_t>(period - FrameOne - phase, 0) : start + phase;
      if (reflected)
        chn.flags |= ChnBackwards;
      else
        chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards);
      if (reflected == forward)
        step = -step;
    } else if (forward) {
      position = start + (position - start) % loopLength;
    } else {
      const std::int64_t under = (start - position) % loopLength;
      position = under == 0 ? start : end - under;
    }
  }
  chn.position = static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0));
  return true;
}

namespace {

// What one row cell does to a synchronised channel's note and sample, in the order playback does
// it: the note and its delay, the sample offset, then either a stop or the row's volume and pitch
// commands replayed tick by tick, and last the ticks the sample position still has to run.
class RowSynchronisation {
public:
  RowSynchronisation(SimulationState& sim, std::uint16_t channel, std::uint32_t ticksOnRow, std::uint32_t tickFrames,
                     std::uint32_t previousTickFrames)
      : m_sim(sim),
        m_sndFile(sim.m_sndFile),
        m_ps(*sim.state),
        m_sync(sim.info[channel]),
        m_chn(sim.state->channels[channel]),
        m_cell(m_chn.rowCell),
        m_channel(channel),
        m_ticksOnRow(ticksOnRow),
        m_tickFrames(tickFrames),
        m_previousTickFrames(previousTickFrames),
        m_pendingTickFrames(previousTickFrames != 0 ? previousTickFrames : tickFrames),
        m_savedSongFlags(sim.m_sndFile.m_SongFlags),
        m_param(m_cell.param),
        m_lo(m_cell.param & 0x0F),
        m_hi(m_cell.param >> 4),
        m_extended(m_cell.command == EffectType::ExtendedGroupE || m_cell.command == EffectType::ExtendedGroupS),
        m_slideToNote(IsTonePortamentoCell(m_cell.volcmd, m_cell.command)),
        m_noteStart(sim.m_sndFile.GetNoteStart(m_cell.command, m_cell.param, sim.state->speed + sim.state->tickDelay)) {
  }

  void Run();

private:
  void StartNote();
  void ApplySampleOffset();
  bool StopsNote() const;
  void ReplayEffectColumn();
  void ReplayVolumes();
  void ReplayVolumeColumnTick(std::uint8_t v, std::uint32_t tick);
  bool EffectColumnSlidesVolume() const;
  void ReplayEffectColumnVolumeTick();
  void SchedulePosition();
  // Plays the pending ticks at their tick length before something changes the sample.
  void CatchUp() { m_sim.SimulateSamplePosition(m_channel, m_pendingTickFrames, SimulationState::NoEffectTicks); }

  template <typename Action>
  void OnFirstTick(Action&& action) {
    MarkFirstTick(m_sndFile, m_chn, true);
    action();
    m_sndFile.m_SongFlags = m_savedSongFlags;
  }

  SimulationState& m_sim;
  CSoundFile& m_sndFile;
  PlaybackState& m_ps;
  ChannelSimInfo& m_sync;
  ChannelState& m_chn;
  const PatternCell& m_cell;
  const std::uint16_t m_channel;
  const std::uint32_t m_ticksOnRow;
  const std::uint32_t m_tickFrames;
  const std::uint32_t m_previousTickFrames;
  // Pending ticks still due at an earlier tick length, played before something changes the sample.
  const std::uint32_t m_pendingTickFrames;
  const std::uint32_t m_savedSongFlags;
  const std::uint8_t m_param, m_lo, m_hi;
  const bool m_extended;
  const bool m_slideToNote;
  const CSoundFile::NoteStart m_noteStart;  // when playback starts the row's note
  std::uint32_t m_delay = 0;                // ticks before the note (or the offset) takes effect
};

void RowSynchronisation::Run() {
  const PatternCell& cell = m_cell;
  if (m_noteStart.skipsChannel) {
    // Playback leaves the channel alone for the row: its sample plays on.
    SchedulePosition();
    return;
  }
  if (cell.instr != 0)
    m_chn.startOffset = 0;
  if (cell.IsNote())
    StartNote();
  if (cell.IsNote() || m_sndFile.m_playBehaviour[CompatOffsetWithoutNote])
    ApplySampleOffset();

  const bool stopNote = StopsNote();
  // Note volumes are 0..256; a stored value above 64 would overdrive the voice.
  if (cell.command == EffectType::SetVolume)
    m_chn.volume = std::min<std::int32_t>(m_param, 64) * 4;
  else if (cell.volcmd == VolumeEffectType::SetVolume)
    m_chn.volume = std::min<std::int32_t>(cell.vol, 64) * 4;
  // Arpeggio and fine slides change the pitch within a tick, which this walk does not follow.
  const bool unfollowable = cell.command == EffectType::Arpeggio ||
                            (cell.command == EffectType::ExtendedGroupE && (m_hi == 0x1 || m_hi == 0x2));
  if (stopNote || (m_chn.sample != nullptr && unfollowable)) {
    m_chn.Stop();
    m_sync.ticksPending = 0;
  } else {
    if (m_tickFrames != m_previousTickFrames && m_previousTickFrames != 0)
      m_sim.SimulateSamplePosition(m_channel, m_previousTickFrames, SimulationState::NoEffectTicks);
    ReplayEffectColumn();
    ReplayVolumes();
  }

  if ((m_chn.rowState & RowStatePaused) != 0)
    return;
  SchedulePosition();
}

// The row's note as playback starts it, with the delay of a note-delay command.
void RowSynchronisation::StartNote() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const PatternCell& cell = m_cell;
  if (m_slideToNote && m_sync.noteStarted)
    chn.increment = static_cast<std::int64_t>(
        std::min<std::uint64_t>(sndFile.ComputeChannelIncrement(chn, chn.period, 0).increment, INT64_MAX));
  const std::int32_t savedPan = chn.pan;
  chn.newNote = chn.lastNote;
  if (chn.pendingInstrument != 0)
    sndFile.SwitchInstrument(chn, chn.pendingInstrument, m_slideToNote, true, true);
  sndFile.TriggerNote(chn, chn.lastNote, m_slideToNote, true, false, m_channel);
  sndFile.ApplyInstrumentFilter(chn);
  sndFile.ClearReversePlayback(m_ps, m_channel);
  m_sync.noteStarted = true;
  if (m_extended && m_hi == 0xD && m_lo < m_ticksOnRow)
    m_delay = m_lo;
  else if (cell.command == EffectType::DelayThenCut && m_hi < m_ticksOnRow)
    m_delay = m_hi;
  if (m_ps.patternDelay > 1 && m_delay != 0 && sndFile.IsTypeIn(ModTypeS3m | ModTypeItFamily))
    m_delay += (m_ps.tickDelay + m_ps.speed) * (m_ps.patternDelay - 1);
  if (!m_slideToNote)
    m_sync.ticksPending = 0;  // the sample restarts here
  // The trigger set the default pan; the row's own pan command wins.
  const bool rowSetsPan = cell.command == EffectType::SetPanning || (m_extended && m_hi == 0x8) ||
                          cell.volcmd == VolumeEffectType::SetPanning;
  if (rowSetsPan)
    chn.pan = savedPan;
}

// The effect column's offsets and the volume column's cue point.
void RowSynchronisation::ApplySampleOffset() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const PatternCell& cell = m_cell;
  if (cell.command == EffectType::SampleOffset) {
    sndFile.SampleOffsetCommand(chn, m_channel, m_ps);
  } else if (cell.command == EffectType::OffsetFraction) {
    const std::uint64_t length = chn.sample != nullptr ? chn.sample->m_length : 0;
    sndFile.SetSampleOffset(chn, zrk::saturate_cast_uint64_to_uint32(m_param * length / 256));
  } else if (cell.command == EffectType::OffsetBackwardsFromEnd && chn.sample != nullptr) {
    CatchUp();
    sndFile.ReverseSampleOffset(chn, m_param);
    m_delay = m_ps.speed > 0 ? m_ps.speed - 1 : 0;
  }
  if (cell.volcmd == VolumeEffectType::OffsetToCue && cell.vol < 10 && chn.sample != nullptr) {
    if (cell.vol != 0 && cell.vol <= kCuePointCount)
      chn.offsetMemory = chn.sample->m_cuePoints[cell.vol - 1];
    sndFile.SetSampleOffset(chn, chn.offsetMemory);
  }
}

// A note-off, cut or fade, or a cut or key release within the row.
bool RowSynchronisation::StopsNote() const {
  const PatternCell& cell = m_cell;
  if (cell.IsSpecialNote())
    return cell.note == NoteKeyOff || cell.note == NoteCut ||
           (cell.note == NoteFade && m_sndFile.GetNumInstruments() != 0);
  return (m_extended && m_hi == 0xC && m_lo < m_ticksOnRow) ||
         (cell.command == EffectType::DelayThenCut && m_lo != 0 && m_lo + m_delay < m_ticksOnRow) ||
         cell.command == EffectType::KeyRelease;
}

// The effect column's commands that change the sample's direction, volume or pitch.
void RowSynchronisation::ReplayEffectColumn() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const PatternCell& cell = m_cell;
  const std::uint8_t param = m_param, lo = m_lo, hi = m_hi;
  switch (cell.command) {
  case EffectType::ExtendedGroupS:
    if (param == 0x9E || param == 0x9F) {
      CatchUp();
      if (param == 0x9E) {
        chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards);
      } else {
        chn.flags |= ChnBackwards;
        const bool loops = chn.sample != nullptr && (chn.sample->m_flags & SampleFlagLoop) != 0;
        if (chn.position == 0 && chn.length != 0 && (cell.IsNote() || !loops))
          chn.position = (static_cast<std::uint64_t>(chn.length - 1) << 32) | 0xFFFFFFFFu;
      }
    } else if (hi == 0x7 && lo >= 3) {
      chn.ApplyInstrumentControl(param, sndFile);
    }
    break;
  case EffectType::DetuneSet:
  case EffectType::DetuneGlide:
    CatchUp();
    chn.detune = static_cast<std::int16_t>(
        static_cast<std::int32_t>(sndFile.GetExtendedParameter(m_ps.pattern, m_ps.row, m_channel)) - 0x8000);
    break;
  case EffectType::PlayBackwardsFromEnd: OnFirstTick([&] { sndFile.PlaySampleBackwards(chn, param); }); break;
  default: break;
  }
}

// The row's note-volume commands tick by tick as playback runs them: on each tick the volume column,
// from the tick the note starts on, then the effect column.
void RowSynchronisation::ReplayVolumes() {
  const VolumeEffectType command = m_cell.volcmd;
  std::uint8_t v = m_cell.vol;
  const bool column =
      static_cast<std::uint8_t>(command) >= static_cast<std::uint8_t>(VolumeEffectType::VolumeSlideUp) &&
      command != VolumeEffectType::SlideToNote && m_sndFile.VolumeColumnValue(m_chn, command, v);
  const bool effect = EffectColumnSlidesVolume();
  if ((!column && !effect) || !m_sim.SpendChannelTicks(m_ticksOnRow))
    return;
  const bool sharedMemory = m_sndFile.m_playBehaviour[CompatSharedEffectMemory] && m_param != 0;
  for (std::uint32_t t = 0; t < m_ticksOnRow; t++) {
    MarkFirstTick(m_sndFile, m_chn, m_sndFile.IsRepetitionStart(m_ps, t),
                  m_sndFile.IsNoteStartTick(m_ps, t, m_noteStart.tick));
    if (column && m_sndFile.VolumeColumnRuns(m_cell, m_noteStart.tick, t))
      ReplayVolumeColumnTick(v, t);
    if (effect)
      ReplayEffectColumnVolumeTick();
    // Playback ends each tick by filling the shared memories, over what the slides remembered.
    if (sharedMemory)
      CSoundFile::FillSharedEffectMemory(m_chn, m_param);
  }
  m_sndFile.m_SongFlags = m_savedSongFlags;
}

// The volume column's slides and its pause switch on one tick.
void RowSynchronisation::ReplayVolumeColumnTick(std::uint8_t v, std::uint32_t tick) {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const VolumeEffectType command = m_cell.volcmd;
  // With its own memory the volume column runs a fine slide on the note's first tick only.
  const bool columnMemory = sndFile.m_playBehaviour[CompatVolumeColumnSlideMemory];
  const bool fineTick = tick == m_noteStart.tick || !columnMemory;
  switch (command) {
  case VolumeEffectType::FineVolumeDown:
    if (fineTick)
      sndFile.FineVolumeSlideDown(chn, v, columnMemory);
    break;
  case VolumeEffectType::FineVolumeUp:
    if (fineTick)
      sndFile.FineVolumeSlideUp(chn, v, columnMemory);
    break;
  case VolumeEffectType::VolumeSlideUp:
  case VolumeEffectType::VolumeSlideDown:
    sndFile.VolumeSlide(chn, CSoundFile::VolumeColumnSlideParameter(command, v));
    break;
  case VolumeEffectType::PlaybackPause:
    if (v == 0)
      chn.rowState |= RowStatePaused;
    else if (v == 1)
      chn.rowState &= static_cast<std::uint8_t>(~RowStatePaused);
    break;
  default: break;
  }
}

bool RowSynchronisation::EffectColumnSlidesVolume() const {
  switch (m_cell.command) {
  case EffectType::VolumeSlide:
  case EffectType::SlideToNoteAndVolumeSlide:
  case EffectType::VibratoAndVolumeSlide: return !(m_sndFile.GetType() == ModTypeMod && m_param == 0);
  case EffectType::ExtendedGroupE:
    return (m_hi == 0xA || m_hi == 0xB) && (m_lo != 0 || m_sndFile.IsTypeIn(ModTypeXm | ModTypeMt2));
  default: return false;
  }
}

// The effect column's note-volume slide on one tick; the fine ones act on the note's first tick.
void RowSynchronisation::ReplayEffectColumnVolumeTick() {
  if (m_cell.command != EffectType::ExtendedGroupE)
    m_sndFile.VolumeSlide(m_chn, m_param);
  else if (m_hi == 0xA)
    m_sndFile.FineVolumeSlideUp(m_chn, m_lo, false);
  else
    m_sndFile.FineVolumeSlideDown(m_chn, m_lo, false);
}

// The row's ticks after the delay become pending; a pitch slide is played out now, tick by tick.
void RowSynchronisation::SchedulePosition() {
  // The budget ran out on this row: the channel is no longer followed.
  if (m_sync.ticksPending < 0)
    return;
  // Hostile speeds and delays could add up past the counter's range.
  const auto addTicks = [this](std::uint32_t ticks) {
    m_sync.ticksPending = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(m_sync.ticksPending) + ticks, INT32_MAX));
  };
  if (!IsPitchSlideCell(m_cell)) {
    addTicks(m_ticksOnRow - std::min(m_delay, m_ticksOnRow));
  } else {
    const std::uint32_t previousPending = static_cast<std::uint32_t>(m_sync.ticksPending);
    addTicks(m_ticksOnRow);
    m_sim.SimulateSamplePosition(m_channel, m_tickFrames, m_delay + previousPending, previousPending, m_noteStart.tick);
  }
}

}  // namespace

void SimulationState::SynchroniseRow(std::uint16_t channel, std::uint32_t ticksOnRow, std::uint32_t tickFrames,
                                     std::uint32_t previousTickFrames) {
  const ChannelState& chn = state->channels[channel];
  if (m_leftBehind || info[channel].ticksPending == -1 || (chn.period == 0 && chn.rowCell.IsEmpty()))
    return;
  RowSynchronisation(*this, channel, ticksOnRow, tickFrames, previousTickFrames).Run();
}

bool SimulationState::SpendChannelTicks(std::uint64_t ticks) {
  if (!m_leftBehind && ticks <= channelTicksLeft) {
    channelTicksLeft -= ticks;
    channelTicksDone += ticks;
    return true;
  }
  m_leftBehind = true;
  channelTicksLeft = 0;
  for (ChannelSimInfo& channelInfo : info)
    channelInfo.ticksPending = -1;
  return false;
}

void SimulationState::SimulateSamplePosition(std::uint16_t channel, std::uint32_t tickFrames,
                                             std::uint32_t firstEffectTick, std::uint32_t rowStart,
                                             std::uint32_t noteStartTick) {
  if (channel >= info.size())
    return;
  ChannelSimInfo& sync = info[channel];
  ChannelState& chn = state->channels[channel];
  if (sync.ticksPending <= 0 || chn.sample == nullptr || (chn.increment == 0 && !sync.noteStarted))
    return;
  if (!SpendChannelTicks(static_cast<std::uint64_t>(sync.ticksPending)))
    return;
  CSoundFile& sndFile = m_sndFile;
  const PatternCell& cell = chn.rowCell;
  const bool isOpl = chn.sample->IsOpl();
  std::int64_t step = PositionStep(tickFrames, chn.increment, (chn.flags & ChnBackwards) != 0);
  const std::uint8_t lo = cell.param & 0x0F, hi = cell.param >> 4;
  const std::uint32_t savedSongFlags = sndFile.m_SongFlags;

  for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(sync.ticksPending); t++) {
    bool recalc = false;
    if (t >= firstEffectTick) {
      // Each tick as playback sees it, with a first tick in each repetition of a delayed row.
      const std::uint32_t rowTick = t - rowStart;
      state->tickCount = rowTick;
      MarkFirstTick(sndFile, chn, sndFile.IsRepetitionStart(*state, rowTick),
                    sndFile.IsNoteStartTick(*state, rowTick, noteStartTick));
      bool skipEffectColumn = false;
      switch (cell.volcmd) {
      case VolumeEffectType::PitchSlideUp:
        sndFile.PortamentoUp(*state, channel, static_cast<std::uint8_t>(cell.vol * 4),
                             sndFile.m_playBehaviour[CompatVolumePitchSlideCoarse]);
        break;
      case VolumeEffectType::PitchSlideDown:
        sndFile.PortamentoDown(*state, channel, static_cast<std::uint8_t>(cell.vol * 4),
                               sndFile.m_playBehaviour[CompatVolumePitchSlideCoarse]);
        break;
      case VolumeEffectType::SlideToNote: {
        const CSoundFile::VolumeColumnPortaSpeed porta = sndFile.GetVolumeColumnPortaSpeed(cell, 0);
        sndFile.TonePortamento(*state, channel, porta.speed);
        skipEffectColumn = porta.doubled;
        break;
      }
      default: break;
      }
      if (!skipEffectColumn) {
        const bool fineAlways = sndFile.IsTypeIn(ModTypeXm | ModTypeMt2);
        switch (cell.command) {
        case EffectType::SlideToNoteAndVolumeSlide: sndFile.TonePortamento(*state, channel, 0); break;
        case EffectType::PitchSlideUp:
        case EffectType::PitchSlideDown:
          if (sndFile.GetType() == ModTypeMod && cell.param == 0)
            break;
          if (cell.command == EffectType::PitchSlideUp)
            sndFile.PortamentoUp(*state, channel, cell.param, false);
          else
            sndFile.PortamentoDown(*state, channel, cell.param, false);
          break;
        case EffectType::SlideToNote: sndFile.TonePortamento(*state, channel, cell.param); break;
        case EffectType::ExtendedGroupX:
          if (hi == 0x1)
            sndFile.ExtraFinePortamentoUp(chn, lo);
          else if (hi == 0x2)
            sndFile.ExtraFinePortamentoDown(chn, lo);
          break;
        case EffectType::ExtendedGroupE:
          if (hi == 0x1 && (lo != 0 || fineAlways))
            sndFile.FinePortamentoUp(chn, lo);
          else if (hi == 0x2 && (lo != 0 || fineAlways))
            sndFile.FinePortamentoDown(chn, lo);
          break;
        case EffectType::SemitoneStepUp:
        case EffectType::SemitoneStepDown:
        case EffectType::SemitoneStepUpRetrigger:
        case EffectType::SemitoneStepDownRetrigger:
          sndFile.NoteSlide(
              chn, cell.param,
              cell.command == EffectType::SemitoneStepUp || cell.command == EffectType::SemitoneStepUpRetrigger,
              cell.command == EffectType::SemitoneStepUpRetrigger ||
                  cell.command == EffectType::SemitoneStepDownRetrigger);
          break;
        default: break;
        }
      }
      recalc = true;
    }

    // Envelopes and fade-out run on every tick; the pitch envelope bends this tick's period only.
    std::int32_t period = chn.period;
    const bool pitchEnvelope =
        chn.pitchEnvelope.IsEnabled() && (chn.pitchEnvelope.flags & ChannelEnvelopeState::DrivesFilter) == 0;
    const bool advanceFirst = sndFile.m_playBehaviour[CompatEnvelopeAdvanceFirst];
    if (advanceFirst)
      sndFile.AdvanceEnvelopes(chn);
    if (pitchEnvelope) {
      sndFile.ApplyPitchEnvelope(chn, period);
      recalc = true;
    }
    if (!advanceFirst)
      sndFile.AdvanceEnvelopes(chn);
    std::int32_t volume = chn.volume;
    sndFile.ApplyFadeOut(chn, volume);

    if (isOpl)
      continue;
    if (recalc || sync.noteStarted) {
      if ((chn.rowState & (RowStateRecalcTuningFirst | RowStateRecalcTuningNow)) != 0) {
        chn.RecalcTuningFrequency(1.0f, 0, sndFile);
        chn.rowState &= static_cast<std::uint8_t>(~(RowStateRecalcTuningFirst | RowStateRecalcTuningNow));
      }
      chn.increment = static_cast<std::int64_t>(
          std::min<std::uint64_t>(sndFile.ComputeChannelIncrement(chn, period, 0).increment, INT64_MAX));
      sync.noteStarted = false;
      step = PositionStep(tickFrames, chn.increment, (chn.flags & ChnBackwards) != 0);
    }

    if (!AdvanceSamplePosition(chn, step, sndFile.m_playBehaviour[CompatPingPongSkipsEndFrame])) {
      // The sample has played out.
      chn.Stop();
      sync.ticksPending = 0;
      state->tickCount = 0;
      break;
    }
  }
  sndFile.m_SongFlags = savedSongFlags;
  sync.ticksPending = 0;
  state->tickCount = 0;
}

namespace {

// Channels of a row whose passes cost about as much as a command on it (bench/song_walk_bench.cpp:
// a row of 127 empty channels costs about twice what a row of 64 channels with a note in each does).
constexpr std::uint16_t ChannelsPerWorkUnit = 2;

// One call of CSoundFile::SimulatePlayback: the walk over the order list, row by row, on a copy of
// the play state. Each step below is one stage of a row's life; the flow and tempo commands go
// through the same helpers that playback uses.
class SongWalk {
public:
  // Where a walk to an order and row stops at a row that MOD passes over without a tick (the target
  // of a break or jump under a pattern delay): on the first pass that plays it, or where the song
  // first passes it.
  enum class PassedOverRow { NotReached, Reached };
  SongWalk(CSoundFile& sndFile, std::uint32_t flags, const SimulationTarget& target,
           PassedOverRow passedOver = PassedOverRow::NotReached);
  std::vector<SongLengthInfo> Run();
  // The walk only passed over its target row and never played it. It changed nothing: walk again
  // with the passed-over row reached.
  bool OnlyPassedOverTarget() const { return !m_reached && m_passedOverTarget; }

private:
  enum class RowOutcome { Evaluate, NextRow, EndWalk };

  void SetUpStart();
  RowOutcome ResolveOrder(const CSoundFile::RowStartFlags& rowFlags);
  bool GoesOnToNextSubsong() const;
  bool ReachedSeconds() const;
  RowOutcome ContinueWithNextSubsong();
  void StartSong(std::uint16_t order);
  std::uint16_t WrapOrder();
  void Spend(std::uint64_t units);
  void ReadRowTiming(const Pattern& pat);
  std::uint64_t RowWork() const;
  const MacroText& TriggeredMacro(const ChannelState& chn, std::uint8_t param) const;
  void ApplyRowCommands(std::uint32_t ticksOnRow, std::uint32_t laterTicks);
  bool ApplyCellMemories(std::uint16_t c, ChannelState& chn, const PatternCell& cell);
  void ApplyChannelCommand(std::uint16_t c, ChannelState& chn, const PatternCell& cell);
  bool ApplyExtendedCommand(ChannelState& chn, const PatternCell& cell);
  void ApplyRowVolumes();
  void ApplyVolumeColumnParameters(ChannelState& chn, const PatternCell& cell);
  void AdvanceOscillators(ChannelState& chn, const PatternCell& cell, std::uint32_t ticksOnRow,
                          std::uint32_t laterTicks);
  void RunRowFlow();
  bool RunFirstTickFlow();
  std::uint64_t TimeRow(std::uint32_t ticksOnRow, std::uint32_t& lastTickFrames);
  void Finish();
  void HandOverPlayState();

  CSoundFile& m_sndFile;
  const std::uint32_t m_flags;
  const SimulationTarget m_target;
  const bool m_apply;
  const bool m_syncSamples;
  const std::uint8_t m_sequence;
  const OrderSequence& m_orders;
  SimulationState m_sim;
  PlaybackState& m_ps;
  VisitedRowTracker m_visited;
  std::vector<SongLengthInfo> m_results;
  SongLengthInfo m_record;
  std::uint16_t m_channelCount;
  std::uint16_t m_rowChannels = 0;
  std::array<bool, MaxPatternChannels> m_skipEffectColumn{};
  std::vector<std::uint16_t> m_tempoChannels;        // channels whose speed or tempo command acts on every tick
  std::vector<std::uint16_t> m_globalSlideChannels;  // channels whose global-volume slide acts on every tick
  bool m_jumpPending = false;
  const PassedOverRow m_passedOver;
  bool m_passedOverTarget = false;
  bool m_reached = false;
  std::uint32_t m_previousTickFrames = 0;
  std::uint32_t m_loopLimit = 32768;
  std::uint64_t m_workLeft = 0;
  std::optional<std::uint16_t> m_wrapOrder;  // where the song playing goes on after the end of the list
  std::uint32_t m_subsong = 0;               // subsongs walked before the current one
  double m_timedBefore = 0.0;                // seconds of the timed subsongs walked before the current one
};

std::uint8_t ChooseSequence(const CSoundFile& sndFile, std::uint8_t requested) {
  return requested < sndFile.m_Sequences.GetNumSequences() ? requested : sndFile.m_Sequences.GetCurrentSequenceIndex();
}

SongWalk::SongWalk(CSoundFile& sndFile, std::uint32_t flags, const SimulationTarget& target, PassedOverRow passedOver)
    : m_sndFile(sndFile),
      m_flags(flags),
      m_target(target),
      m_apply((flags & SimulateApply) != 0),
      m_syncSamples((flags & SimulateModeMask) == SimulateApplySyncSamples),
      m_sequence(ChooseSequence(sndFile, target.sequence)),
      m_orders(sndFile.m_Sequences(m_sequence)),
      m_sim(sndFile),
      m_ps(*m_sim.state),
      m_visited(sndFile, m_sequence),
      m_channelCount(std::min<std::uint16_t>(sndFile.GetNumChannels(), MaxPatternChannels)),
      m_passedOver(passedOver) {}

std::uint16_t PatternAt(const OrderSequence& orders, std::uint16_t order) {
  return order < orders.size() ? orders[order] : kOrderEndOfSong;
}

// Start position, the channels a sample-synchronised seek leaves alone, and the plug-in record.
void SongWalk::SetUpStart() {
  std::uint16_t startOrder = m_target.startOrder;
  std::uint32_t startRow = m_target.startRow;
  while (startOrder < m_orders.size() && !m_orders.HasPatternAt(startOrder)) {
    startOrder++;
    startRow = 0;
  }
  m_ps.row = m_ps.nextRow = startRow;
  StartSong(startOrder);
  m_record.startRow = startRow;
  m_record.startOrder = startOrder;

  const PatternList& patterns = m_sndFile.m_Patterns;
  if (m_syncSamples && m_target.kind == SimulationKind::OrderAndRow && m_target.targetOrder < m_orders.size() &&
      patterns.IsValidIndex(m_orders[m_target.targetOrder]) &&
      m_target.targetRow < patterns[m_orders[m_target.targetOrder]].GetNumRows()) {
    // Channels whose sample restarts at the target need no synchronising.
    const Pattern& targetPattern = patterns[m_orders[m_target.targetOrder]];
    const std::uint16_t channels =
        std::min<std::uint16_t>(static_cast<std::uint16_t>(m_sim.info.size()), targetPattern.GetNumChannels());
    for (std::uint16_t c = 0; c < channels; c++) {
      if (RestartsSample(m_sndFile, targetPattern.GetCell(m_target.targetRow, c)))
        m_sim.info[c].ticksPending = -1;
    }
  }
  if (m_apply)
    m_ps.StartPluginStateRecord();
}

// A song (or subsong) starts at this order; the end of the list leads back to its part of the list.
void SongWalk::StartSong(std::uint16_t order) {
  m_ps.order = m_ps.nextOrder = m_ps.songStartOrder = order;
  m_wrapOrder.reset();
}

// Found once per song, and only when needed: the search runs back over the list.
std::uint16_t SongWalk::WrapOrder() {
  if (!m_wrapOrder)
    m_wrapOrder = CSoundFile::GetWrapOrder(m_orders, m_ps.songStartOrder);
  return *m_wrapOrder;
}

void SongWalk::Spend(std::uint64_t units) {
  m_workLeft -= std::min(units, m_workLeft);
  m_record.workDone += units;
}

// Steps over skip markers and the end of the list to the row to play, and tells whether the walk
// has reached its target, met a row played before, or may evaluate the row.
SongWalk::RowOutcome SongWalk::ResolveOrder(const CSoundFile::RowStartFlags& rowFlags) {
  const PatternList& patterns = m_sndFile.m_Patterns;
  const SimulationKind kind = m_target.kind;
  // A seek by time that runs past the end notes the row that ends the subsong too: playback goes on
  // there and stops, as it does at the end of the song.
  const bool measuresSubsong =
      kind == SimulationKind::SongEnd || kind == SimulationKind::AllSubsongs || kind == SimulationKind::Seconds;

  std::uint16_t pattern = PatternAt(m_orders, m_ps.order);
  if (kind == SimulationKind::OrderAndRow && m_ps.order == m_target.targetOrder && pattern != kOrderEndOfSong &&
      !patterns.IsValidIndex(pattern)) {
    m_reached = true;
    return RowOutcome::EndWalk;
  }

  bool alreadyVisited = false;
  bool jumped = m_ps.nextRowByJump;
  m_ps.nextRowByJump = false;
  while (pattern >= patterns.Size()) {
    Spend(1);
    if (pattern != kOrderEndOfSong && m_ps.order < m_orders.size()) {
      m_ps.order = m_ps.nextOrder = static_cast<std::uint16_t>(m_ps.order + 1);
      pattern = PatternAt(m_orders, m_ps.order);
      continue;
    }
    // The end of the list: as in playback, the song goes on at its wrap target past any skip
    // markers, and ends there when no pattern is found.
    jumped = true;
    std::uint16_t order = WrapOrder();
    while (order < m_orders.size() && m_orders[order] == kOrderSkip)
      order++;
    m_ps.order = m_ps.nextOrder = order;
    pattern = PatternAt(m_orders, order);
    if (!m_orders.HasPatternAt(order)) {
      if (measuresSubsong) {
        m_record.restartOrder = order;
        m_record.restartRow = 0;
      }
      alreadyVisited = true;
      break;
    }
  }
  m_ps.pattern = pattern;

  if (!alreadyVisited) {
    if (m_ps.nextOrder == kOrderEndOfSong)
      return RowOutcome::EndWalk;
    if (!patterns.IsValidIndex(pattern)) {
      if (m_ps.order != WrapOrder()) {
        m_ps.nextOrder = static_cast<std::uint16_t>(m_ps.order + 1);
        return RowOutcome::NextRow;
      }
      if (kind == SimulationKind::SongEnd)
        return RowOutcome::EndWalk;
      alreadyVisited = true;
    }
  }

  if (!alreadyVisited) {
    if (m_ps.row >= patterns[pattern].GetNumRows())
      m_ps.row = 0;
    if (kind == SimulationKind::OrderAndRow && m_ps.order == m_target.targetOrder && m_ps.row == m_target.targetRow) {
      // ProTracker never plays the row it passes over; a pattern loop may bring it back later, and
      // playing reaches it there.
      if (!rowFlags.skipRow || m_passedOver == PassedOverRow::Reached) {
        m_reached = true;
        return RowOutcome::EndWalk;
      }
      m_passedOverTarget = true;
    }
    if (m_visited.GetLoopVisits() >= m_loopLimit) {
      // Pattern loops that never settle: cut the subsong off. Its length so far is a lower bound; an
      // endless length would read as no length at all. A seek stops at the same row.
      m_record.cutShort = true;
      if (m_loopLimit > 256)
        m_loopLimit /= 2;
      m_visited.ResetLoopVisits();
      alreadyVisited = true;
    } else {
      alreadyVisited = m_visited.VisitReached(m_ps.order, m_ps.row, m_ps.channels, rowFlags.skipRow, jumped);
    }
    if (alreadyVisited && measuresSubsong) {
      m_record.restartOrder = m_ps.order;
      m_record.restartRow = m_ps.row;
    }
  }

  if (alreadyVisited)
    return GoesOnToNextSubsong() ? ContinueWithNextSubsong() : RowOutcome::EndWalk;

  m_record.endOrder = m_ps.order;
  m_record.endRow = m_ps.row;
  m_sndFile.SetNextRow(m_ps, false);
  return rowFlags.skipRow ? RowOutcome::NextRow : RowOutcome::Evaluate;
}

// Measuring every subsong and a seek to a position go on at the end of a subsong, as playing all
// subsongs does. A seek to a time goes on to the subsong it is timed in, and past that only on the
// clock of all subsongs: a subsong played alone ends there.
bool SongWalk::GoesOnToNextSubsong() const {
  switch (m_target.kind) {
  case SimulationKind::AllSubsongs:
  case SimulationKind::OrderAndRow: return true;
  case SimulationKind::Seconds: return m_subsong < m_target.timedSubsong || m_target.acrossSubsongs;
  default: return false;
  }
}

bool SongWalk::ReachedSeconds() const {
  return m_target.kind == SimulationKind::Seconds && m_subsong >= m_target.timedSubsong &&
         m_timedBefore + m_sim.elapsed >= m_target.targetSeconds;
}

// A row played before: go on with the first order that was never played, as the next subsong.
SongWalk::RowOutcome SongWalk::ContinueWithNextSubsong() {
  std::uint16_t order = m_ps.nextOrder;
  std::uint32_t row = m_ps.nextRow;
  if (!m_visited.FindUnvisitedRow(order, row, true))
    return RowOutcome::EndWalk;
  m_visited.StartNextSubsong();
  m_record.duration = m_sim.elapsed;
  if (m_subsong >= m_target.timedSubsong)
    m_timedBefore += m_sim.elapsed;
  m_subsong++;
  m_record.channelTicksDone = std::exchange(m_sim.channelTicksDone, 0);
  m_results.push_back(m_record);
  m_record = SongLengthInfo{};
  m_record.startOrder = order;
  m_record.startRow = row;
  m_sim.ResetForSubsong();
  StartSong(order);
  m_ps.pattern = PatternAt(m_orders, order);
  m_ps.nextRow = row;
  m_jumpPending = false;
  return RowOutcome::NextRow;
}

// First pass over the row: the cells, and what decides the row's number of ticks.
void SongWalk::ReadRowTiming(const Pattern& pat) {
  CSoundFile& sndFile = m_sndFile;
  m_rowChannels = std::min<std::uint16_t>(m_channelCount, pat.GetNumChannels());
  m_tempoChannels.clear();
  bool tempoCommand = false;
  // A tempo command at speed 1 acts before any of the row's commands, so before its speed command.
  for (std::uint16_t c = 0; c < m_rowChannels; c++)
    sndFile.ApplyRowStartTempo(m_ps, pat.GetCell(m_ps.row, c));

  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    ChannelState& chn = m_ps.channels[c];
    const PatternCell& cell = pat.GetCell(m_ps.row, c);
    if (cell.IsEmpty() || sndFile.SkipsMutedChannel(c)) {
      chn.rowCell = PatternCell{};
      continue;
    }
    if (cell.IsPcNote()) {
      if (m_ps.pluginStateRecord && cell.instr >= 1 && cell.instr <= MaxMixPlugins) {
        const std::uint32_t value = static_cast<std::uint32_t>(cell.command) * 256u + cell.param;
        const std::uint32_t parameter = static_cast<std::uint32_t>(cell.volcmd) * 256u + cell.vol;
        m_ps.pluginStateRecord->parameters[{cell.instr - 1u, parameter}] = std::min(value, 999u) / 999.0f;
      }
      chn.rowCell = PatternCell{};
      continue;
    }
    chn.rowCell = cell;
    const std::uint8_t param = cell.param;
    switch (cell.command) {
    case EffectType::ExtendedGroupE:
    case EffectType::ExtendedGroupS: {
      // The loops and delays below and the commands of the second pass read the remembered parameter.
      const std::uint8_t extended = sndFile.ExtendedCommandParameter(chn, param);
      chn.rowCell.param = extended;
      sndFile.RowLengthCommand(m_ps, c, cell.command, extended);
      break;
    }
    case EffectType::ExtendedGroupX: sndFile.RowLengthCommand(m_ps, c, cell.command, param); break;
    case EffectType::SetSpeed:
    case EffectType::SetTempo:
      // The row's ticks need its speed now; the tempo follows tick by tick when the row is timed.
      sndFile.SpeedOrTempoCommand(m_ps, c, true);
      m_tempoChannels.push_back(c);
      tempoCommand =
          tempoCommand || (cell.command == EffectType::SetTempo && !sndFile.m_playBehaviour[CompatTempoCommandAsSpeed]);
      break;
    default: break;
    }
  }
  // Speed commands alone have already left the tempo that playing leaves (STM's sets one).
  if (!tempoCommand)
    m_tempoChannels.clear();
  // Playback plays speed 0 as speed 1.
  if (m_ps.speed == 0)
    m_ps.speed = 1;
}

// A row's work beyond the unit for stepping to it: a unit for every two channels it walks (every
// pass over the row visits each of them), one for each command on it, and one for each character
// of the text of each macro it triggers. Only a walk that applies its state evaluates the macros,
// reading each character once and sending at most a message per character; measuring charges them
// all the same, so that a seek reaches every time within the length measured.
std::uint64_t SongWalk::RowWork() const {
  std::uint64_t work = m_rowChannels / ChannelsPerWorkUnit;
  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    const ChannelState& chn = m_ps.channels[c];
    const PatternCell& cell = chn.rowCell;
    if (cell.IsEmpty())
      continue;
    work++;
    if (cell.command == EffectType::MacroTrigger || cell.command == EffectType::MacroTriggerSmooth) {
      const MacroText& macro = TriggeredMacro(chn, cell.param);
      work += strnlen(macro.data(), macro.size());
    }
  }
  return work;
}

// The fixed macro of a parameter from 0x80 on, else the channel's parametered macro.
const MacroText& SongWalk::TriggeredMacro(const ChannelState& chn, std::uint8_t param) const {
  const MidiMacroSet& macros = m_sndFile.m_MidiCfg;
  return param >= 0x80 ? macros.Fixed()[param & 0x7F] : macros.Parametered()[chn.activeMacro & 0x0F];
}

// Second pass: what the channels keep, then the row's flow.
void SongWalk::ApplyRowCommands(std::uint32_t ticksOnRow, std::uint32_t laterTicks) {
  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    ChannelState& chn = m_ps.channels[c];
    const PatternCell& cell = chn.rowCell;
    m_skipEffectColumn[c] = false;
    if (cell.IsEmpty())
      continue;
    if (m_apply)
      m_skipEffectColumn[c] = ApplyCellMemories(c, chn, cell);
    if (m_skipEffectColumn[c])
      continue;
    ApplyChannelCommand(c, chn, cell);
    if (!m_apply)
      continue;
    ApplyVolumeColumnParameters(chn, cell);
    AdvanceOscillators(chn, cell, ticksOnRow, laterTicks);
    if (m_sndFile.m_playBehaviour[CompatSharedEffectMemory] && cell.param != 0)
      CSoundFile::FillSharedEffectMemory(chn, cell.param);
  }
  if (m_apply)
    ApplyRowVolumes();
  RunRowFlow();
}

// The row's global- and channel-volume commands, through the rules playback runs them by: in each
// repetition of the row, every channel's first-tick command, then the later ticks.
void SongWalk::ApplyRowVolumes() {
  CSoundFile& sndFile = m_sndFile;
  const CSoundFile::RowTickSplit rowTicks = sndFile.SplitRowTicks(m_ps, false);
  const CSoundFile::RowTickSplit noteTicks = sndFile.SplitRowTicks(m_ps, true);
  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    ChannelState& chn = m_ps.channels[c];
    const PatternCell& cell = chn.rowCell;
    if (m_skipEffectColumn[c])
      continue;
    if (cell.command == EffectType::SetChannelVolume) {
      sndFile.SetChannelVolumeCommand(chn, cell.param);
    } else if (cell.command == EffectType::ChannelVolumeSlide) {
      for (std::uint32_t r = 0; r < noteTicks.firsts; r++) {
        sndFile.ChannelVolumeSlide(chn, cell.param, true, 1);
        sndFile.ChannelVolumeSlide(chn, cell.param, false, noteTicks.laterTicks);
      }
    }
  }
  // Global volume commands of several channels meet on each tick, in channel order, and each tick
  // clamps: two slides that meet a limit leave what playing leaves only when taken tick by tick.
  std::vector<std::uint16_t>& slides = m_globalSlideChannels;
  slides.clear();
  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    if (!m_skipEffectColumn[c] && m_ps.channels[c].rowCell.command == EffectType::GlobalVolumeSlide)
      slides.push_back(c);
  }
  for (std::uint32_t r = 0; r < rowTicks.firsts; r++) {
    for (std::uint16_t c = 0; c < m_rowChannels; c++) {
      const PatternCell& cell = m_ps.channels[c].rowCell;
      if (m_skipEffectColumn[c])
        continue;
      if (cell.command == EffectType::SetGlobalVolume)
        sndFile.SetGlobalVolumeCommand(m_ps, cell.param);
      else if (cell.command == EffectType::GlobalVolumeSlide)
        sndFile.GlobalVolumeSlide(m_ps, cell.param, sndFile.GlobalVolumeSlideMemory(m_ps, c), true, 1);
    }
    // Every channel's slide has run once on the row's first tick, so each later tick reads the same
    // parameters: one that leaves the global volume as it found it leaves the rest alone too.
    for (std::uint32_t t = 0; t < rowTicks.laterTicks && !slides.empty(); t++) {
      const std::uint32_t before = m_ps.globalVolume;
      Spend(slides.size());
      for (const std::uint16_t c : slides)
        sndFile.GlobalVolumeSlide(m_ps, m_ps.channels[c].rowCell.param, sndFile.GlobalVolumeSlideMemory(m_ps, c), false,
                                  1);
      if (m_ps.globalVolume == before)
        break;
    }
  }
}

// Instrument, note, pan and volume-column memories of a cell; true when the volume column's
// slide-to-note takes the effect column's place.
bool SongWalk::ApplyCellMemories(std::uint16_t c, ChannelState& chn, const PatternCell& cell) {
  CSoundFile& sndFile = m_sndFile;
  if (cell.instr != 0) {
    chn.pendingInstrument = cell.instr;
    chn.lastNote = 0;
    m_sim.info[c].lastVolume = 0xFF;
  }
  const InstrumentRecord* pending = (chn.pendingInstrument != 0 && chn.pendingInstrument <= sndFile.GetNumInstruments())
                                        ? sndFile.m_Instruments[chn.pendingInstrument].get()
                                        : nullptr;
  if (cell.IsNote()) {
    chn.lastNote = cell.note;
    chn.RestoreSavedPanAndFilter();
    const InstrumentRecord* filterSource = pending != nullptr ? pending : chn.instrument;
    const bool synchronised = m_syncSamples && m_sim.info[c].ticksPending != -1;
    if (filterSource != nullptr && !synchronised) {
      if ((filterSource->m_filterCutoff & 0x80) != 0)
        chn.cutoff = filterSource->m_filterCutoff & 0x7F;
      if ((filterSource->m_filterResonance & 0x80) != 0)
        chn.resonance = filterSource->m_filterResonance & 0x7F;
    }
  }
  if (cell.IsNote() || cell.instr != 0) {
    if (pending != nullptr && (pending->m_flags & InstrumentSetPanning) != 0)
      chn.SetInitialPan(static_cast<std::int32_t>(pending->m_pan), sndFile);
    const std::uint16_t sampleSlot =
        sndFile.ResolveSampleForNote(chn.lastNote != 0 ? chn.lastNote : NoteMiddleC, chn.pendingInstrument);
    if (sampleSlot != 0 && sampleSlot < MaxSampleSlots &&
        (sndFile.m_Samples[sampleSlot].m_flags & SampleFlagPanning) != 0)
      chn.SetInitialPan(sndFile.m_Samples[sampleSlot].m_pan, sndFile);
  }
  switch (cell.volcmd) {
  case VolumeEffectType::None: break;
  case VolumeEffectType::SetVolume: m_sim.info[c].lastVolume = cell.vol; break;
  case VolumeEffectType::SetPanning: break;
  case VolumeEffectType::SlideToNote:
    if (cell.vol != 0) {
      const CSoundFile::VolumeColumnPortaSpeed porta = sndFile.GetVolumeColumnPortaSpeed(cell, 0);
      chn.portamentoSpeed = porta.speed;
      return porta.doubled;
    }
    break;
  default: {
    // The column's memories as playback leaves them, with those of the slide it runs.
    std::uint8_t v = cell.vol;
    if (!sndFile.VolumeColumnValue(chn, cell.volcmd, v))
      break;
    const bool columnMemory = sndFile.m_playBehaviour[CompatVolumeColumnSlideMemory];
    if (cell.volcmd == VolumeEffectType::VolumeSlideUp || cell.volcmd == VolumeEffectType::VolumeSlideDown)
      CSoundFile::VolumeSlideParameter(chn, CSoundFile::VolumeColumnSlideParameter(cell.volcmd, v));
    else if (cell.volcmd == VolumeEffectType::FineVolumeUp || cell.volcmd == VolumeEffectType::FineVolumeDown)
      sndFile.FineVolumeSlideParameter(chn, v, columnMemory, cell.volcmd == VolumeEffectType::FineVolumeUp);
    break;
  }
  }
  return false;
}

// The effect column of one cell, except the flow commands (RunRowFlow), the tempo (TimeRow) and the
// global and channel volumes (ApplyRowVolumes): what changes channel state, most of it only when the
// walk applies its state.
void SongWalk::ApplyChannelCommand(std::uint16_t c, ChannelState& chn, const PatternCell& cell) {
  if (ApplyExtendedCommand(chn, cell) || !m_apply)
    return;
  CSoundFile& sndFile = m_sndFile;
  const std::uint8_t param = cell.param;
  switch (cell.command) {
  case EffectType::SlideToNote:
    if (param != 0)
      chn.portamentoSpeed = param;
    break;
  case EffectType::PitchSlideUp:
  case EffectType::PitchSlideDown:
    if (param != 0) {
      const bool up = cell.command == EffectType::PitchSlideUp;
      (up ? chn.pitchSlideUpMemory : chn.pitchSlideDownMemory) = param;
      if (!sndFile.m_playBehaviour[CompatSeparatePitchSlideMemory])
        (up ? chn.pitchSlideDownMemory : chn.pitchSlideUpMemory) = param;
    }
    break;
  case EffectType::Vibrato: sndFile.SetVibratoParams(chn, param); break;
  case EffectType::SlideToNoteAndVolumeSlide: CSoundFile::VolumeSlideParameter(chn, param); break;
  case EffectType::VibratoAndVolumeSlide:
    CSoundFile::VolumeSlideParameter(chn, param);
    sndFile.SetVibratoParams(chn, 0);
    break;
  case EffectType::Tremolo: sndFile.SetTremoloParams(chn, param); break;
  case EffectType::SetPanning: sndFile.SetPanning(chn, param, 8); break;
  case EffectType::SampleOffset:
    if (param != 0)
      chn.offsetMemory = param * 256u;
    break;
  case EffectType::VolumeSlide: CSoundFile::VolumeSlideParameter(chn, param); break;
  case EffectType::SetVolume: m_sim.info[c].lastVolume = param; break;
  case EffectType::FineDepthVibrato: sndFile.SetFineVibratoParams(chn, param); break;
  case EffectType::PanOscillation: sndFile.SetPanbrelloParams(chn, param); break;
  case EffectType::MacroTrigger:
  case EffectType::MacroTriggerSmooth: {
    // Plug-in changes land in the state record rather than in the plug-ins; RowWork has charged them.
    sndFile.ProcessMidiMacro(m_ps, c, false, TriggeredMacro(chn, param), param, 0);
    break;
  }
  default: break;
  }
}

// The extended command groups: macro selection, high offset and surround are followed in every
// walk, panning and the Amiga filter only when the walk applies its state. False for any other
// command.
bool SongWalk::ApplyExtendedCommand(ChannelState& chn, const PatternCell& cell) {
  CSoundFile& sndFile = m_sndFile;
  const std::uint8_t param = cell.param;
  const std::uint8_t hi = param >> 4, lo = param & 0x0F;
  switch (cell.command) {
  case EffectType::ExtendedGroupE:
    if (hi == 0xF)
      chn.activeMacro = lo;
    else if (m_apply && hi == 0x8)
      sndFile.SetPanning(chn, lo, 4);
    else if (m_apply && hi == 0x0) {
      // The Amiga filter is one switch for all channels.
      for (std::uint16_t i = 0; i < m_channelCount; i++) {
        if ((lo & 1) == 0)
          m_ps.channels[i].flags |= ChnAmigaFilter;
        else
          m_ps.channels[i].flags &= ~static_cast<std::uint32_t>(ChnAmigaFilter);
      }
    }
    return true;
  case EffectType::ExtendedGroupS:
    if (param == 0x90)
      chn.flags &= ~static_cast<std::uint32_t>(ChnSurround);
    else if (param == 0x91)
      chn.flags |= ChnSurround;
    else if (hi == 0xA)
      chn.highOffset = lo;
    else if (hi == 0xF)
      chn.activeMacro = lo;
    else if (m_apply && hi == 0x8)
      sndFile.SetPanning(chn, lo, 4);
    return true;
  case EffectType::ExtendedGroupX:
    if (hi == 0xA && sndFile.ForwardsToSGroup(param))
      chn.highOffset = lo;
    return true;
  default: return false;
  }
}

void SongWalk::ApplyVolumeColumnParameters(ChannelState& chn, const PatternCell& cell) {
  CSoundFile& sndFile = m_sndFile;
  if (cell.volcmd == VolumeEffectType::VibratoSpeed) {
    if (sndFile.m_playBehaviour[CompatVolumeColumnVibratoSpeedOnly])
      chn.vibratoSpeed = cell.vol & 0x0F;
    else
      sndFile.SetVibratoParams(chn, static_cast<std::uint8_t>(cell.vol << 4));
  } else if (cell.volcmd == VolumeEffectType::VibratoDepth) {
    sndFile.SetVibratoParams(chn, cell.vol);
  } else if (cell.volcmd == VolumeEffectType::SetPanning) {
    sndFile.SetPanning(chn, cell.vol, 6);
  }
}

// The oscillators run on through the row as if it had been played.
void SongWalk::AdvanceOscillators(ChannelState& chn, const PatternCell& cell, std::uint32_t ticksOnRow,
                                  std::uint32_t laterTicks) {
  CSoundFile& sndFile = m_sndFile;
  const bool everyTick = sndFile.IsTypeIn(ModTypeItFamily) && (sndFile.m_SongFlags & SongItOldEffects) == 0;
  const std::uint32_t oscillatorTicks = everyTick ? ticksOnRow : laterTicks;
  const std::uint32_t stepScale = sndFile.m_playBehaviour[CompatOscillatorStepTimesFour] ? 4 : 1;
  switch (cell.command) {
  case EffectType::Tremolo:
    chn.tremoloPosition =
        static_cast<std::uint8_t>(chn.tremoloPosition + chn.tremoloSpeed * oscillatorTicks * stepScale);
    break;
  case EffectType::Vibrato:
  case EffectType::VibratoAndVolumeSlide:
  case EffectType::FineDepthVibrato:
    chn.vibratoPosition =
        static_cast<std::uint8_t>(chn.vibratoPosition + chn.vibratoSpeed * oscillatorTicks * stepScale);
    break;
  case EffectType::PanOscillation:
    chn.panbrelloPosition = static_cast<std::uint8_t>(chn.panbrelloPosition + chn.panbrelloSpeed * (ticksOnRow - 1));
    sndFile.ApplyPanbrello(chn);
    break;
  default: break;
  }
}

// Breaks, jumps and pattern loops, resolved into the next order and row on each first tick of the
// row, as playback resolves them: where each repetition of a delayed row has a first tick of its
// own, its break or jump is taken again there, after the loop has stepped on the row's first.
void SongWalk::RunRowFlow() {
  const std::uint32_t firstTicks = m_sndFile.SplitRowTicks(m_ps, false).firsts;
  const std::uint32_t repetitionTicks = m_ps.speed + m_ps.tickDelay;
  m_jumpPending = false;
  for (std::uint32_t repetition = 0; repetition < firstTicks; repetition++) {
    m_ps.tickCount = repetition * repetitionTicks;
    m_jumpPending = RunFirstTickFlow() || m_jumpPending;
  }
  m_ps.tickCount = 0;
}

// One first tick: true when a break or jump was taken.
bool SongWalk::RunFirstTickFlow() {
  CSoundFile& sndFile = m_sndFile;
  m_ps.breakRow = -1;
  m_ps.loopRow = -1;
  m_ps.jumpOrder = kOrderEndOfSong;
  for (std::uint16_t c = 0; c < m_rowChannels; c++) {
    const PatternCell& cell = m_ps.channels[c].rowCell;
    if (cell.IsEmpty() || m_skipEffectColumn[c])
      continue;
    const std::uint8_t hi = cell.param >> 4, lo = cell.param & 0x0F;
    switch (cell.command) {
    case EffectType::PositionJump: sndFile.PositionJump(m_ps, c); break;
    case EffectType::PatternBreak:
      if (const std::int32_t breakRow = sndFile.PatternBreak(m_ps, c, cell.param); breakRow != -1)
        m_ps.breakRow = breakRow;
      break;
    case EffectType::ExtendedGroupE:
    case EffectType::ExtendedGroupS:
      if (hi == (cell.command == EffectType::ExtendedGroupE ? 0x6 : 0xB))
        sndFile.PatternLoopOnRowStart(m_ps, c, lo);
      break;
    default: break;
    }
  }
  return sndFile.ApplyRowJumps(m_ps, m_orders, false);
}

// Frames of the row's ticks. Tempo commands act tick by tick as in playback, so that a slide makes
// each later tick longer or shorter in turn; once a whole repetition of the row has left the tempo
// alone, every remaining tick lasts as long as the last one.
std::uint64_t SongWalk::TimeRow(std::uint32_t ticksOnRow, std::uint32_t& lastTickFrames) {
  CSoundFile& sndFile = m_sndFile;
  const std::uint32_t repetition = std::max<std::uint32_t>(1, m_ps.speed + m_ps.tickDelay);
  std::uint64_t frames = 0;
  std::uint32_t steadyTicks = 0;
  lastTickFrames = 0;
  for (std::uint32_t tick = 0; tick < ticksOnRow; tick++) {
    if (m_tempoChannels.empty() || steadyTicks > repetition) {
      if (tick == 0)
        lastTickFrames = sndFile.ComputeTickDuration(m_ps);
      frames += static_cast<std::uint64_t>(ticksOnRow - tick) * lastTickFrames;
      break;
    }
    const std::uint32_t before = m_ps.tempo;
    const bool firstTick = sndFile.IsRepetitionStart(m_ps, tick);
    Spend(m_tempoChannels.size());
    for (const std::uint16_t c : m_tempoChannels)
      sndFile.SpeedOrTempoCommand(m_ps, c, firstTick);
    steadyTicks = m_ps.tempo == before ? steadyTicks + 1 : 0;
    lastTickFrames = sndFile.ComputeTickDuration(m_ps);
    frames += lastTickFrames;
  }
  return frames;
}

std::vector<SongLengthInfo> SongWalk::Run() {
  SetUpStart();
  CSoundFile& sndFile = m_sndFile;
  m_workLeft = m_target.workBudget;
  m_sim.channelTicksLeft = m_target.workBudget;
  for (;;) {
    if (m_workLeft == 0) {
      m_record.cutShort = true;
      break;
    }
    Spend(1);
    const CSoundFile::RowStartFlags rowFlags = sndFile.StartNewRow(m_ps, m_jumpPending);
    // A row that MOD passes over without a tick starts no time of its own.
    if (ReachedSeconds() && !rowFlags.skipRow) {
      m_reached = true;
      break;
    }
    const RowOutcome outcome = ResolveOrder(rowFlags);
    if (outcome == RowOutcome::EndWalk)
      break;
    if (outcome == RowOutcome::NextRow)
      continue;

    const Pattern& pat = sndFile.m_Patterns[m_ps.pattern];
    ReadRowTiming(pat);
    Spend(RowWork());
    const std::uint32_t ticksOnRow = m_ps.TicksOnRow();
    const std::uint32_t laterTicks = ticksOnRow - std::max<std::uint32_t>(1, m_ps.patternDelay);
    ApplyRowCommands(ticksOnRow, laterTicks);

    if (sndFile.SpeedEndsSong(m_ps))
      break;
    m_ps.rowsPerBeat = pat.HasSignature() ? pat.GetRowsPerBeat() : sndFile.m_nDefaultRowsPerBeat;
    std::uint32_t tickFrames = 0;
    const std::uint64_t rowFrames = TimeRow(ticksOnRow, tickFrames);
    m_ps.framesRendered += static_cast<std::uint32_t>(rowFrames);
    m_sim.elapsed += static_cast<double>(rowFrames) / std::max<std::uint32_t>(sndFile.m_MixerSettings.m_mixRate, 1);

    if (m_syncSamples) {
      const std::uint16_t channels =
          std::min<std::uint16_t>(m_rowChannels, static_cast<std::uint16_t>(m_sim.info.size()));
      for (std::uint16_t c = 0; c < channels; c++)
        m_sim.SynchroniseRow(c, ticksOnRow, tickFrames, m_previousTickFrames);
    }
    m_previousTickFrames = tickFrames;
  }
  if (OnlyPassedOverTarget())
    return {};
  Finish();
  return std::move(m_results);
}

void SongWalk::Finish() {
  CSoundFile& sndFile = m_sndFile;
  if (m_syncSamples) {
    for (std::uint16_t c = 0; c < m_sim.info.size(); c++)
      m_sim.SimulateSamplePosition(c, m_previousTickFrames, SimulationState::NoEffectTicks);
  }
  if (m_reached && m_target.kind == SimulationKind::Seconds) {
    // A time reached on a skip marker lands on the pattern behind it, where playback goes on.
    std::uint16_t order = m_ps.order;
    while (order < m_orders.size() && m_orders[order] != kOrderEndOfSong && !m_orders.HasPatternAt(order))
      order++;
    if (m_orders.HasPatternAt(order))
      m_ps.order = m_ps.nextOrder = order;
  }
  if (m_reached) {
    m_record.restartOrder = m_ps.order;
    m_record.restartRow = m_ps.row;
  }
  m_record.duration = m_sim.elapsed;
  m_record.targetReached = m_reached;
  m_record.channelTicksDone = std::exchange(m_sim.channelTicksDone, 0);
  m_record.samplesLeftBehind = m_sim.LeftSamplesBehind();
  m_results.push_back(m_record);

  if (m_apply && (m_target.kind == SimulationKind::SongEnd || m_reached)) {
    HandOverPlayState();
  } else if (m_apply && !m_reached && m_target.kind != SimulationKind::SongEnd && m_flags != SimulateApplyKeepTempo) {
    sndFile.m_PlayState.speed = sndFile.m_nDefaultSpeed;
    sndFile.m_PlayState.tempo = sndFile.m_nDefaultTempo;
    sndFile.m_PlayState.globalVolume = sndFile.m_nDefaultGlobalVolume;
  }
  if (m_apply && sndFile.m_Sequences.GetCurrentSequenceIndex() != m_sequence)
    sndFile.m_Sequences.SelectSequence(m_sequence);
  if (m_apply || (m_flags & SimulateKeepVisitedRows) != 0)
    sndFile.m_visitedRows = std::move(m_visited);
}

// The reached state becomes the module's: the row counts as finished, notes and volumes as last
// set, plug-in parameters as recorded on the way.
void SongWalk::HandOverPlayState() {
  CSoundFile& sndFile = m_sndFile;
  const PluginStateRecord plugins = m_ps.pluginStateRecord.value_or(PluginStateRecord{});
  m_ps.pluginStateRecord.reset();
  sndFile.m_PlayState = std::move(m_ps);
  PlaybackState& live = sndFile.m_PlayState;
  live.globalVolumeRampFrames = live.globalVolumeRampLength = 0;
  live.globalVolumeLastApplied = live.globalVolume;
  live.globalVolumeRampValue = static_cast<std::int32_t>(std::min<std::uint32_t>(live.globalVolume, 0x7FFFF) * 4096u);
  live.nextRow = live.row;
  live.tickCount = 0xFFFFFFFE;  // the row has finished: the next tick starts it anew
  live.framesLeftInTick = 0;
  live.patternDelay = live.tickDelay = 0;
  live.pluginResetPending = true;
  sndFile.m_SongFlags &= ~static_cast<std::uint32_t>(SongFadingOut | SongEndReached);
  if (sndFile.m_opl != nullptr)
    sndFile.m_opl->Reset();
  for (std::uint16_t c = 0; c < m_channelCount; c++) {
    ChannelState& chn = live.channels[c];
    if (chn.lastNote != 0)
      chn.newNote = chn.lastNote;
    if (!m_syncSamples && c < m_sim.info.size() && m_sim.info[c].lastVolume != 0xFF)
      chn.volume = std::min<std::uint8_t>(m_sim.info[c].lastVolume, 64) * 4;
    if (chn.sample != nullptr && chn.sample->IsOpl() && sndFile.m_opl != nullptr) {
      sndFile.m_opl->LoadPatch(c, chn.sample->GetOplPatch());
      sndFile.m_opl->CutNote(c, true);
    }
    chn.currentData = nullptr;
  }
  // Replay the plug-in parameters met on the way, each plug-in's changes bracketed once.
  std::vector<bool> begun(MaxMixPlugins, false);
  for (const auto& [key, value] : plugins.parameters) {
    const std::uint32_t slot = key.plugin;
    if (slot >= MaxMixPlugins || sndFile.m_MixPlugins[slot].m_plugin == nullptr)
      continue;
    IMixPlugin& plugin = *sndFile.m_MixPlugins[slot].m_plugin;
    if (!begun[slot]) {
      plugin.BeginSetParameters(-1);
      begun[slot] = true;
    }
    plugin.SetParameter(key.parameter, value);
  }
  for (std::uint32_t slot = 0; slot < MaxMixPlugins; slot++) {
    if (begun[slot])
      sndFile.m_MixPlugins[slot].m_plugin->EndSetParameters();
  }
  for (const auto& [slot, ratio] : plugins.dryRatios) {
    if (slot < MaxMixPlugins)
      sndFile.m_MixPlugins[slot].m_dryRatio = ratio;
  }
}

}  // namespace

std::vector<SongLengthInfo> CSoundFile::SimulatePlayback(std::uint32_t flags, SimulationTarget target) {
  SongWalk walk(*this, flags, target);
  std::vector<SongLengthInfo> results = walk.Run();
  // A row that playing only ever passes over is still a place to seek to: where the song passes it.
  if (walk.OnlyPassedOverTarget())
    results = SongWalk(*this, flags, target, SongWalk::PassedOverRow::Reached).Run();
  return results;
}

double CSoundFile::GetPlaybackTimeAt(std::uint16_t order, std::uint32_t row, std::uint32_t flags) {
  const bool toPosition = order != 0xFFFF && row != 0xFFFFFFFF;
  SimulationTarget target = toPosition ? SimulationTarget::ToOrderRow(order, row) : SimulationTarget::ToEnd();
  const std::vector<SongLengthInfo> results = SimulatePlayback(flags, target);
  const SongLengthInfo& last = results.back();
  // A walk to the song end never "reaches" a target; its length is the answer.
  if (!toPosition)
    return last.duration;
  return last.targetReached ? last.duration : -1.0;
}

std::vector<SongLengthInfo> CSoundFile::GetAllSubsongLengths() {
  std::vector<SongLengthInfo> all;
  for (std::size_t s = 0; s < m_Sequences.GetNumSequences(); s++) {
    const std::vector<SongLengthInfo> lengths =
        SimulatePlayback(SimulateMeasureOnly, SimulationTarget::AllSubsongsOf(static_cast<std::uint8_t>(s)));
    all.insert(all.end(), lengths.begin(), lengths.end());
  }
  return all;
}

}  // namespace Korvane
