// The song-length and seek simulation: walks the order list row by row on a private copy of the
// play state, evaluates the commands that change timing and position (and, when a seek asks for it,
// those that change channel state), adds up row durations and detects the end of each subsong with
// a visited-row tracker. The loaders, the module's song-length queries and the library interface's
// subsong list and seeks call it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/EffectConversion.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Per-channel bookkeeping for the sample-position replay in a seek; one entry per simulated
// channel lives in SimulationState::info.
struct ChannelSimInfo {
  std::int32_t ticksPending = 0;  // -1: the channel is not synchronised
  // Set when a note is triggered. It tells SimulateSamplePosition to recompute the increment even
  // when no effect tick fell due, and it is cleared once that recompute has happened.
  bool noteStarted = false;
  // Only consulted when the walk is applied without sample synchronising; an instrument number
  // resets it to 0xFF so an older volume does not outlive the instrument change.
  std::uint8_t lastVolume = 0xFF;  // last note volume set in the walk; 0xFF = none
};

// Holds a private, heap-allocated copy of the module's play state plus per-channel sync data and
// elapsed seconds. SimulatePlayback mutates the copy and only moves it back into the module when
// the walk is applied and ends at its target or the song end.
class SimulationState {
public:
  // The copy starts from whatever the live play state holds, so channel fields not reset below
  // (samples, instruments and so on) carry over until a row changes them.
  explicit SimulationState(CSoundFile& sndFile)
      : m_sndFile(sndFile), state(std::make_unique<PlaybackState>(sndFile.m_PlayState)) {
    ResetForSubsong();
  }

  // Starts a subsong: time, tempo and every pattern channel as at the start of a song.
  void ResetForSubsong() {
    // A record already in progress is restarted so that plug-in parameters gathered in an earlier
    // subsong do not leak into this one.
    if (state->pluginStateRecord)
      state->StartPluginStateRecord();
    elapsed = 0.0;
    state->framesRendered = 0;
    state->speed = m_sndFile.m_nDefaultSpeed;
    state->tempo = m_sndFile.m_nDefaultTempo;
    state->globalVolume = m_sndFile.m_nDefaultGlobalVolume;
    // Channels beyond MaxPatternChannels are neither simulated nor given a sync entry, so
    // info.size() bounds every per-channel loop that indexes info.
    const std::uint16_t channels = std::min<std::uint16_t>(m_sndFile.GetNumChannels(), MaxPatternChannels);
    info.assign(channels, ChannelSimInfo{});
    for (std::uint16_t c = 0; c < channels; c++) {
      ChannelState& chn = state->channels[c];
      chn.Reset(ChannelResetAll, m_sndFile, c, CSoundFile::GetMuteFlagForChannels());
      // The slide memories are zeroed after the full reset so a subsong never inherits slide
      // parameters from the previous one; note 0 means no note has been seen yet.
      chn.channelVolumeSlideMemory = 0;
      chn.globalVolumeSlideMemory = 0;
      chn.note = 0;
    }
  }

  // Advances the channel's sample position by its pending ticks of tickFrames frames each, replaying
  // the row's pitch commands on the ticks from firstEffectTick on (NoEffectTicks: none).
  void SimulateSamplePosition(std::uint16_t channel, std::uint32_t tickFrames, std::uint32_t firstEffectTick);
  // Because ticksPending is capped at INT32_MAX, a loop counter never reaches this value, so
  // passing it means every pending tick only advances the position.
  static constexpr std::uint32_t NoEffectTicks = 0xFFFFFFFF;
  // Replays what the channel's row cell does to its note and sample, then advances or schedules
  // its sample position for the row.
  void SynchroniseRow(std::uint16_t channel, std::uint32_t ticksOnRow, std::uint32_t tickFrames,
                      std::uint32_t previousTickFrames);

  CSoundFile& m_sndFile;
  std::unique_ptr<PlaybackState> state;  // the play state is large; one heap copy per walk
  // Index matches the pattern channel; entries are rebuilt by ResetForSubsong.
  std::vector<ChannelSimInfo> info;
  // Seconds of the current subsong up to the start of the row being examined; it becomes infinity
  // when a pattern loop is judged endless.
  double elapsed = 0.0;
};

constexpr std::uint32_t TempoScale = 10000;  // tempo is stored as BPM x 10000

// A cell whose note restarts the sample, so that its channel needs no synchronising up to it.
bool RestartsSample(const CSoundFile& sndFile, const PatternCell& cell) {
  // Key-off and note-cut end the voice outright, so the position before them does not matter; note
  // fade only ends it when the module has instruments.
  if (cell.note == NoteKeyOff || cell.note == NoteCut)
    return true;
  if (cell.note == NoteFade)
    return sndFile.GetNumInstruments() != 0;
  // A plain note retriggers from the start (or an offset), but a tone-portamento note keeps the
  // running sample, so the channel still needs its history replayed.
  return cell.IsNote() && !IsTonePortamentoCell(cell.volcmd, cell.command);
}

// Frames of the 32.32 position arithmetic below; a step is capped so that sums never overflow.
constexpr std::int64_t FrameOne = std::int64_t{1} << 32;
constexpr std::int64_t LargestStep = std::int64_t{1} << 62;

// Returns one tick's position change in 32.32 frames. For example, 100 frames at increment 2^31
// (half a frame per output frame) gives 100 * 2^31, i.e. 50 whole frames; the sign flips when
// exactly one of "negative increment" and "playing backwards" holds.
std::int64_t PositionStep(std::uint32_t tickFrames, std::int64_t increment, bool backwards) {
  const std::int64_t magnitude = increment < 0 ? -increment : increment;
  std::int64_t step = LargestStep;
  // The division test checks that tickFrames * magnitude stays within LargestStep before
  // multiplying, so the product cannot overflow; otherwise the step stays at LargestStep. A zero
  // increment gives a zero step.
  if (magnitude == 0 || tickFrames <= LargestStep / magnitude)
    step = std::min<std::int64_t>(static_cast<std::int64_t>(tickFrames) * magnitude, LargestStep);
  return (increment < 0) != backwards ? -step : step;
}

} // namespace

// Moves chn.position by step, wrapping inside the loop (or failing at the sample edge) and may
// flip step and the backwards flag for ping-pong loops. Returns false only when an unlooped sample
// runs off either end.
bool AdvanceSamplePosition(ChannelState& chn, std::int64_t& step, bool skipEndFrame) {
  // A loop whose end is not past its start is treated as no loop, which also keeps loopLength
  // positive for the modulo operations below.
  const bool looped = (chn.flags & ChnLoop) != 0 && chn.loopEnd > chn.loopStart;
  const std::int64_t start = static_cast<std::int64_t>(looped ? chn.loopStart : 0) * FrameOne;
  const std::int64_t end = static_cast<std::int64_t>(looped ? chn.loopEnd : chn.length) * FrameOne;
  step = std::clamp(step, -LargestStep, LargestStep);
  // The stored unsigned position is capped at LargestStep before adding, so position plus a
  // clamped step stays inside int64.
  std::int64_t position = static_cast<std::int64_t>(std::min<std::uint64_t>(chn.position, LargestStep)) + step;
  const bool forward = step >= 0;
  // Only positions that leave [start, end) need handling; inside that range the sum is stored
  // unchanged.
  if ((forward && position >= end) || (!forward && position < start)) {
    if (!looped)
      return false;
    const std::int64_t loopLength = end - start;
    if ((chn.flags & ChnPingPongLoop) != 0) {
      // Unfolded, the loop played forwards and then backwards is one period.
      const std::int64_t period = 2 * loopLength - (skipEndFrame ? FrameOne : 0);
      // Backward positions are mirrored into the same unfolded coordinate so one modulo handles
      // both directions.
      const std::int64_t unfolded = forward ? position - start : period - FrameOne + (start - position);
      const std::int64_t phase = period > 0 ? unfolded % period : 0;
      const bool reflected = phase >= loopLength;
      // Worked example, loop 10..20 frames, no skip, moving forward to 23: unfolded 13, phase 13
      // >= 10 so reflected, position = 10 + (20 - 1 - 13) = 16, and the channel now plays
      // backwards.
      position = reflected ? start + std::max<std::int64_t>(period - FrameOne - phase, 0) : start + phase;
      if (reflected)
        chn.flags |= ChnBackwards;
      else
        chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards);
      // The step's sign must follow the new direction so that later ticks in
      // SimulateSamplePosition keep moving the right way.
      if (reflected == forward)
        step = -step;
    } else if (forward) {
      // Example with loop 10..20 frames: 23 wraps to 10 + 13 % 10 = 13.
      position = start + (position - start) % loopLength;
    } else {
      // Backward overshoot is folded from the loop end. Example: start 10, end 20, position 7
      // gives under 3 and a new position of 17; an exact multiple lands on start.
      const std::int64_t under = (start - position) % loopLength;
      position = under == 0 ? start : end - under;
    }
  }
  // Negative results are floored at frame 0 rather than wrapping the unsigned position.
  chn.position = static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0));
  return true;
}

// Called once per channel after the row's timing is known, so tickFrames already reflects the
// row's tempo and speed; previousTickFrames is the prior row's tick length, 0 on the first row.
void SimulationState::SynchroniseRow(std::uint16_t channel, std::uint32_t ticksOnRow, std::uint32_t tickFrames,
                                     std::uint32_t previousTickFrames) {
  ChannelSimInfo& sync = info[channel];
  ChannelState& chn = state->channels[channel];
  const PatternCell& cell = chn.rowCell;
  // A channel marked -1 restarts its sample at the seek target, and a silent channel with an empty
  // cell has nothing to replay.
  if (sync.ticksPending == -1 || (chn.period == 0 && cell.IsEmpty()))
    return;
  CSoundFile& sndFile = m_sndFile;
  PlaybackState& ps = *state;
  const std::uint8_t param = cell.param;
  const std::uint8_t lo = param & 0x0F, hi = param >> 4;
  const bool extended = cell.command == EffectType::ExtendedGroupE || cell.command == EffectType::ExtendedGroupS;
  const bool slideToNote = IsTonePortamentoCell(cell.volcmd, cell.command);
  // Pending ticks still due at an earlier tick length, played before something changes the sample.
  const std::uint32_t pendingTickFrames = previousTickFrames != 0 ? previousTickFrames : tickFrames;
  // Saved so that the temporary SongFirstTick changes below can be undone; CSoundFile's song flags
  // are shared with live playback.
  const std::uint32_t savedSongFlags = sndFile.m_SongFlags;
  // Tick within the row at which the note actually starts; ticks before it still belong to the
  // previous sound.
  std::uint32_t delay = 0;

  // A new instrument number restarts at the sample start instead of a previous offset.
  if (cell.instr != 0)
    chn.startOffset = 0;
  if (cell.IsNote()) {
    // Under tone portamento the increment is taken from the current period before the trigger, so
    // a voice already sounding keeps moving at its present speed.
    if (slideToNote && sync.noteStarted)
      chn.increment = static_cast<std::int64_t>(
          std::min<std::uint64_t>(sndFile.ComputeChannelIncrement(chn, chn.period, 0).increment, INT64_MAX));
    // TriggerNote may overwrite pan with the instrument or sample default; the saved value is put
    // back below only when the row sets pan itself.
    const std::int32_t savedPan = chn.pan;
    chn.newNote = chn.lastNote;
    if (chn.pendingInstrument != 0)
      sndFile.SwitchInstrument(chn, chn.pendingInstrument, slideToNote, true, true);
    // The trigger uses lastNote, recorded in the second pass of SimulatePlayback, rather than the
    // cell's raw note.
    sndFile.TriggerNote(chn, chn.lastNote, slideToNote, true, false, channel);
    sndFile.ApplyInstrumentFilter(chn);
    sndFile.ClearReversePlayback(ps, channel);
    sync.noteStarted = true;
    // Example: an extended command with param 0xD3 on a 6-tick row delays the note to tick 3; a
    // delay at or beyond the row's tick count is ignored.
    if (extended && hi == 0xD && lo < ticksOnRow)
      delay = lo;
    else if (cell.command == EffectType::DelayThenCut && hi < ticksOnRow)
      delay = hi;
    // In S3M/IT-type modules a delayed note under a pattern delay waits for the repeats too.
    // Example: delay 2, speed 6, tick delay 0, pattern delay 3 gives 2 + 6 * 2 = 14.
    if (ps.patternDelay > 1 && delay != 0 && sndFile.IsTypeIn(ModTypeS3m | ModTypeItFamily))
      delay += (ps.tickDelay + ps.speed) * (ps.patternDelay - 1);
    // Tone portamento keeps pending ticks so the old sample position is still advanced.
    if (!slideToNote)
      sync.ticksPending = 0;  // the sample restarts here
    // The trigger set the default pan; the row's own pan command wins.
    const bool rowSetsPan = cell.command == EffectType::SetPanning || (extended && hi == 0x8) ||
                            cell.volcmd == VolumeEffectType::SetPanning;
    // Panning commands are evaluated in the second pass, before this runs, so the saved pan
    // already holds their result.
    if (rowSetsPan)
      chn.pan = savedPan;
  }

  // With CompatOffsetWithoutNote, an offset command moves the playing sample even on rows without
  // a note.
  if (cell.IsNote() || sndFile.m_playBehaviour[CompatOffsetWithoutNote]) {
    if (cell.command == EffectType::SampleOffset) {
      sndFile.SampleOffsetCommand(chn, channel, ps);
    } else if (cell.command == EffectType::OffsetFraction) {
      const std::uint64_t length = chn.sample != nullptr ? chn.sample->m_length : 0;
      // The param selects 1/256 steps of the sample length. Example: a length of 1000 with param
      // 128 gives offset 500; the product is computed in 64 bits and saturated to 32 bits.
      sndFile.SetSampleOffset(chn, zrk::saturate_cast_uint64_to_uint32(param * length / 256));
    } else if (cell.command == EffectType::OffsetBackwardsFromEnd && chn.sample != nullptr) {
      // Earlier pending ticks are played out first, at the tick length that was in force for them,
      // because the reverse offset is measured from the current position.
      SimulateSamplePosition(channel, pendingTickFrames, NoEffectTicks);
      sndFile.ReverseSampleOffset(chn, param);
      // Only the row's last tick is counted after the reverse offset. For example, speed 6 leaves
      // 1 tick to add.
      delay = ps.speed > 0 ? ps.speed - 1 : 0;
    }
    // Volume-column values of 10 and up are ignored here. Value 0 reuses offsetMemory, and 1 to
    // kCuePointCount load that cue point first.
    if (cell.volcmd == VolumeEffectType::OffsetToCue && cell.vol < 10 && chn.sample != nullptr) {
      if (cell.vol != 0 && cell.vol <= kCuePointCount)
        chn.offsetMemory = chn.sample->m_cuePoints[cell.vol - 1];
      sndFile.SetSampleOffset(chn, chn.offsetMemory);
    }
  }

  // Special notes decide stopping by themselves; for ordinary or absent notes the effect column
  // decides instead.
  bool stopNote = cell.note == NoteKeyOff || cell.note == NoteCut ||
                  (cell.note == NoteFade && sndFile.GetNumInstruments() != 0);
  // A note cut counts only if its tick falls inside the row, and a delay-then-cut must cut after
  // the delayed start. Example: delay 2, cut tick 3 on a 6-tick row: 3 + 2 < 6 stops the note.
  if (!cell.IsSpecialNote()) {
    stopNote = (extended && hi == 0xC && lo < ticksOnRow) ||
               (cell.command == EffectType::DelayThenCut && lo != 0 && lo + delay < ticksOnRow) ||
               cell.command == EffectType::KeyRelease;
  }
  // Note volumes are 0..256; a stored value above 64 would overdrive the voice.
  if (cell.command == EffectType::SetVolume)
    chn.volume = std::min<std::int32_t>(param, 64) * 4;
  else if (cell.volcmd == VolumeEffectType::SetVolume)
    chn.volume = std::min<std::int32_t>(cell.vol, 64) * 4;
  // Arpeggio and fine slides change the pitch within a tick, which this walk does not follow.
  const bool unfollowable = cell.command == EffectType::Arpeggio ||
                            (cell.command == EffectType::ExtendedGroupE && (hi == 0x1 || hi == 0x2));
  // Stopping zeroes pending ticks, since a stopped voice has no position left to track.
  if (stopNote || (chn.sample != nullptr && unfollowable)) {
    chn.Stop();
    sync.ticksPending = 0;
  } else {
    // SimulateSamplePosition uses one tick length for all pending ticks, so a tempo or speed
    // change forces the older ticks to be played out at the old length first.
    if (tickFrames != previousTickFrames && previousTickFrames != 0)
      SimulateSamplePosition(channel, previousTickFrames, NoEffectTicks);
    // Runs the action once with the first-tick flag set, restoring the saved song flags
    // afterwards.
    const auto firstTickOnly = [&](auto&& action) {
      sndFile.m_SongFlags |= SongFirstTick;
      action();
      sndFile.m_SongFlags = savedSongFlags;
    };
    // Runs the action once per tick of the row with the first-tick flag set only on tick 0,
    // mirroring how a slide is applied tick by tick.
    const auto everyTick = [&](auto&& action) {
      for (std::uint32_t t = 0; t < ticksOnRow; t++) {
        if (t == 0)
          sndFile.m_SongFlags |= SongFirstTick;
        else
          sndFile.m_SongFlags &= ~static_cast<std::uint32_t>(SongFirstTick);
        action();
      }
      sndFile.m_SongFlags = savedSongFlags;
    };
    // For XM and MT2 a fine slide with a zero value is still applied.
    const bool fineAlways = sndFile.IsTypeIn(ModTypeXm | ModTypeMt2);
    switch (cell.command) {
      case EffectType::ExtendedGroupS:
        // 0x9E forces forward playback and 0x9F backward; pending ticks are flushed first because
        // they were played in the old direction.
        if (param == 0x9E || param == 0x9F) {
          SimulateSamplePosition(channel, pendingTickFrames, NoEffectTicks);
          if (param == 0x9E) {
            chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards);
          } else {
            chn.flags |= ChnBackwards;
            const bool loops = chn.sample != nullptr && (chn.sample->m_flags & SampleFlagLoop) != 0;
            // A backward start at position 0 jumps to the last frame with a full fraction. This
            // happens when the row has a note, or when the sample does not loop.
            if (chn.position == 0 && chn.length != 0 && (cell.IsNote() || !loops))
              chn.position = (static_cast<std::uint64_t>(chn.length - 1) << 32) | 0xFFFFFFFFu;
          }
        } else if (hi == 0x7 && lo >= 3) {
          chn.ApplyInstrumentControl(param, sndFile);
        }
        break;
      case EffectType::VolumeSlide:
      case EffectType::SlideToNoteAndVolumeSlide:
      case EffectType::VibratoAndVolumeSlide:
        // In MOD a zero parameter means no slide, so it is skipped.
        if (!(sndFile.GetType() == ModTypeMod && param == 0))
          everyTick([&] { sndFile.VolumeSlide(chn, param); });
        break;
      case EffectType::ExtendedGroupE:
        // The first-tick wrapper makes the fine slide apply once, as it would on tick 0.
        if (hi == 0xA && (lo != 0 || fineAlways))
          firstTickOnly([&] { sndFile.FineVolumeSlideUp(chn, lo, false); });
        else if (hi == 0xB && (lo != 0 || fineAlways))
          firstTickOnly([&] { sndFile.FineVolumeSlideDown(chn, lo, false); });
        break;
      case EffectType::DetuneSet:
      case EffectType::DetuneGlide:
        // Detune changes the pitch, so ticks still pending at the old pitch are flushed first. The
        // extended parameter is centred on 0x8000; for example 0x8010 gives +16.
        SimulateSamplePosition(channel, pendingTickFrames, NoEffectTicks);
        chn.detune = static_cast<std::int16_t>(
            static_cast<std::int32_t>(sndFile.GetExtendedParameter(ps.pattern, ps.row, channel)) - 0x8000);
        break;
      case EffectType::PlayBackwardsFromEnd:
        // Playing backwards from the end depends on the first-tick flag, so it is wrapped.
        firstTickOnly([&] { sndFile.PlaySampleBackwards(chn, param); });
        break;
      default:
        break;
    }
    const bool volumeColumnMemory = sndFile.m_playBehaviour[CompatVolumeColumnSlideMemory];
    switch (cell.volcmd) {
      case VolumeEffectType::FineVolumeDown:
        firstTickOnly([&] { sndFile.FineVolumeSlideDown(chn, cell.vol, volumeColumnMemory); });
        break;
      case VolumeEffectType::FineVolumeUp:
        firstTickOnly([&] { sndFile.FineVolumeSlideUp(chn, cell.vol, volumeColumnMemory); });
        break;
      case VolumeEffectType::VolumeSlideUp:
      case VolumeEffectType::VolumeSlideDown: {
        std::uint8_t value = cell.vol;
        // With slide memory, a zero value falls back to the remembered value; if that is also
        // zero, nothing slides.
        if (value == 0 && volumeColumnMemory)
          value = chn.volumeColumnMemory;
        if (value == 0 && volumeColumnMemory)
          break;
        const bool up = cell.volcmd == VolumeEffectType::VolumeSlideUp;
        // Up-slides are shifted into the high nibble so VolumeSlide reads them as an up-slide.
        // Example: value 3 becomes 0x30.
        const std::uint8_t slide = up ? static_cast<std::uint8_t>(value * 16) : value;
        everyTick([&] { sndFile.VolumeSlide(chn, slide); });
        break;
      }
      case VolumeEffectType::PlaybackPause:
        // Value 0 pauses the channel and 1 resumes it; other values leave the pause state alone.
        if (cell.vol == 0)
          chn.rowState |= RowStatePaused;
        else if (cell.vol == 1)
          chn.rowState &= static_cast<std::uint8_t>(~RowStatePaused);
        break;
      default:
        break;
    }
  }

  // A paused channel accumulates no ticks, so its position stays frozen for this row.
  if ((chn.rowState & RowStatePaused) != 0)
    return;
  // Hostile speeds and delays could add up past the counter's range.
  const auto addTicks = [&](std::uint32_t ticks) {
    // The 64-bit sum is capped at INT32_MAX so the counter stays non-negative and never reaches
    // -1, which marks an unsynchronised channel.
    sync.ticksPending = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(sync.ticksPending) + ticks, INT32_MAX));
  };
  // Without pitch changes the ticks only pile up and are simulated later in one batch. Example: a
  // 6-tick row with delay 2 adds 4.
  if (!IsPitchSlideCell(cell)) {
    addTicks(ticksOnRow - std::min(delay, ticksOnRow));
  } else {
    // A pitch slide must be replayed tick by tick now. Ticks already pending play without effects,
    // and the slide starts at this row's first tick plus any note delay. Example: 4 pending ticks
    // and no delay run ticks 0 to 3 plain and ticks 4 to 9 with the slide.
    const std::uint32_t previousPending = static_cast<std::uint32_t>(sync.ticksPending);
    addTicks(ticksOnRow);
    SimulateSamplePosition(channel, tickFrames, delay + previousPending);
  }
}

// Plays out every pending tick of the channel: it replays pitch effects from firstEffectTick on,
// runs envelopes and fade-out, recomputes the increment where needed and advances the sample
// position. It always leaves ticksPending and tickCount at 0.
void SimulationState::SimulateSamplePosition(std::uint16_t channel, std::uint32_t tickFrames,
                                             std::uint32_t firstEffectTick) {
  // The final flush in SimulatePlayback walks all entries of info, so the range check guards
  // against callers passing larger indices.
  if (channel >= info.size())
    return;
  ChannelSimInfo& sync = info[channel];
  ChannelState& chn = state->channels[channel];
  // Nothing moves without pending ticks or a sample, and a zero increment with no fresh note gives
  // no speed to compute from.
  if (sync.ticksPending <= 0 || chn.sample == nullptr || (chn.increment == 0 && !sync.noteStarted))
    return;
  CSoundFile& sndFile = m_sndFile;
  const PatternCell& cell = chn.rowCell;
  // OPL voices have no sample position; their envelopes are still run below, but the position step
  // is skipped.
  const bool isOpl = chn.sample->IsOpl();
  // The step is computed once up front and recomputed only when the increment changes.
  std::int64_t step = PositionStep(tickFrames, chn.increment, (chn.flags & ChnBackwards) != 0);
  const std::uint8_t lo = cell.param & 0x0F, hi = cell.param >> 4;
  const std::uint32_t savedSongFlags = sndFile.m_SongFlags;

  // The bound is re-read each pass; it is zeroed only when the sample ends, and then the loop also
  // breaks.
  for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(sync.ticksPending); t++) {
    bool recalc = false;
    if (t >= firstEffectTick) {
      // tickCount is made relative to the effect start so the effect routines see tick 0 as the
      // row's first tick.
      state->tickCount = t - firstEffectTick;
      if (t == firstEffectTick)
        sndFile.m_SongFlags |= SongFirstTick;
      else
        sndFile.m_SongFlags &= ~static_cast<std::uint32_t>(SongFirstTick);
      bool skipEffectColumn = false;
      switch (cell.volcmd) {
        case VolumeEffectType::PitchSlideUp:
          // Volume-column pitch slides are scaled by 4 to match the effect column's units.
          sndFile.PortamentoUp(*state, channel, static_cast<std::uint8_t>(cell.vol * 4),
                               sndFile.m_playBehaviour[CompatVolumePitchSlideCoarse]);
          break;
        case VolumeEffectType::PitchSlideDown:
          sndFile.PortamentoDown(*state, channel, static_cast<std::uint8_t>(cell.vol * 4),
                                 sndFile.m_playBehaviour[CompatVolumePitchSlideCoarse]);
          break;
        case VolumeEffectType::SlideToNote: {
          // A doubled volume-column portamento replaces the effect-column command on this row.
          const CSoundFile::VolumeColumnPortaSpeed porta = sndFile.GetVolumeColumnPortaSpeed(cell, 0);
          sndFile.TonePortamento(*state, channel, porta.speed);
          skipEffectColumn = porta.doubled;
          break;
        }
        default:
          break;
      }
      if (!skipEffectColumn) {
        const bool fineAlways = sndFile.IsTypeIn(ModTypeXm | ModTypeMt2);
        switch (cell.command) {
          case EffectType::SlideToNoteAndVolumeSlide:
            sndFile.TonePortamento(*state, channel, 0);
            break;
          case EffectType::PitchSlideUp:
          case EffectType::PitchSlideDown:
            // As in the volume-slide case, MOD treats a zero parameter as no slide.
            if (sndFile.GetType() == ModTypeMod && cell.param == 0)
              break;
            if (cell.command == EffectType::PitchSlideUp)
              sndFile.PortamentoUp(*state, channel, cell.param, false);
            else
              sndFile.PortamentoDown(*state, channel, cell.param, false);
            break;
          case EffectType::SlideToNote:
            sndFile.TonePortamento(*state, channel, cell.param);
            break;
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
            sndFile.NoteSlide(chn, cell.param,
                              cell.command == EffectType::SemitoneStepUp ||
                                  cell.command == EffectType::SemitoneStepUpRetrigger,
                              cell.command == EffectType::SemitoneStepUpRetrigger ||
                                  cell.command == EffectType::SemitoneStepDownRetrigger);
            break;
          default:
            break;
        }
      }
      // Any effect tick may have changed the period, so the increment is recomputed.
      recalc = true;
    }

    // Envelopes and fade-out run on every tick; the pitch envelope bends this tick's period only.
    std::int32_t period = chn.period;
    // A pitch envelope flagged to drive the filter does not bend the pitch and is left out here.
    const bool pitchEnvelope = chn.pitchEnvelope.IsEnabled() &&
                               (chn.pitchEnvelope.flags & ChannelEnvelopeState::DrivesFilter) == 0;
    // The compat flag decides whether envelopes step before or after the pitch envelope is applied
    // to this tick's period.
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
    // Fade-out is advanced for its side effects on the channel; the local volume itself is not
    // used further.
    sndFile.ApplyFadeOut(chn, volume);

    if (isOpl)
      continue;
    // noteStarted forces one recompute after a trigger even if no effect or envelope touched the
    // period.
    if (recalc || sync.noteStarted) {
      // Pending tuning recalculations are applied once and their row-state bits cleared before the
      // increment is taken.
      if ((chn.rowState & (RowStateRecalcTuningFirst | RowStateRecalcTuningNow)) != 0) {
        chn.RecalcTuningFrequency(1.0f, 0, sndFile);
        chn.rowState &= static_cast<std::uint8_t>(~(RowStateRecalcTuningFirst | RowStateRecalcTuningNow));
      }
      // The increment is saturated to INT64_MAX before the signed conversion.
      chn.increment = static_cast<std::int64_t>(
          std::min<std::uint64_t>(sndFile.ComputeChannelIncrement(chn, period, 0).increment, INT64_MAX));
      sync.noteStarted = false;
      step = PositionStep(tickFrames, chn.increment, (chn.flags & ChnBackwards) != 0);
    }

    // A false return means an unlooped sample has run past its edge.
    if (!AdvanceSamplePosition(chn, step, sndFile.m_playBehaviour[CompatPingPongSkipsEndFrame])) {
      // The sample has played out.
      chn.Stop();
      sync.ticksPending = 0;
      state->tickCount = 0;
      break;
    }
  }
  // The song flags are restored on both the normal and the early-exit path.
  sndFile.m_SongFlags = savedSongFlags;
  sync.ticksPending = 0;
  state->tickCount = 0;
}

// Walks the chosen sequence row by row on a private play-state copy and returns one SongLengthInfo
// per subsong found. Only the last record can carry targetReached. With SimulateApply the end
// state is moved into the live play state.
std::vector<SongLengthInfo> CSoundFile::SimulatePlayback(std::uint32_t flags, SimulationTarget target) {
  std::vector<SongLengthInfo> results;
  const bool apply = (flags & SimulateApply) != 0;
  // An out-of-range sequence index falls back to the currently selected sequence.
  const std::uint8_t sequence = target.sequence < m_Sequences.GetNumSequences()
                                    ? target.sequence
                                    : m_Sequences.GetCurrentSequenceIndex();
  const OrderSequence& orders = m_Sequences(sequence);
  const std::size_t orderCount = orders.size();
  const std::uint16_t restart = orders.GetRestartPosition();
  const SimulationKind kind = target.kind;
  // S3M and IT-family modules keep effect memory for some zero parameters (extended and tempo
  // commands below).
  const bool itFamilyMemory = IsTypeIn(ModTypeS3m | ModTypeItFamily);

  SimulationState sim(*this);
  PlaybackState& ps = *sim.state;
  // Tracks which order/row positions have been played; a revisit marks a loop back and thus a
  // subsong end.
  VisitedRowTracker visited(*this, sequence);

  std::uint16_t startOrder = target.startOrder;
  std::uint32_t startRow = target.startRow;
  // Orders without a pattern are skipped, and the start row is reset since it belonged to the
  // skipped order.
  while (startOrder < orderCount && !orders.HasPatternAt(startOrder)) {
    startOrder++;
    startRow = 0;
  }
  ps.row = ps.nextRow = startRow;
  ps.order = ps.nextOrder = startOrder;
  SongLengthInfo record;
  record.startRow = startRow;
  record.startOrder = startOrder;

  // Sample synchronising only happens in that exact mode, and the target pre-marking needs an
  // order/row target inside a valid pattern.
  const bool syncSamples = (flags & SimulateModeMask) == SimulateApplySyncSamples;
  if (syncSamples && kind == SimulationKind::OrderAndRow && target.targetOrder < orderCount &&
      m_Patterns.IsValidIndex(orders[target.targetOrder]) &&
      target.targetRow < m_Patterns[orders[target.targetOrder]].GetNumRows()) {
    // Channels whose sample restarts at the target need no synchronising.
    const Pattern& targetPattern = m_Patterns[orders[target.targetOrder]];
    const std::uint16_t channels = std::min<std::uint16_t>(static_cast<std::uint16_t>(sim.info.size()),
                                                           targetPattern.GetNumChannels());
    for (std::uint16_t c = 0; c < channels; c++) {
      // Marking -1 makes SynchroniseRow skip the channel and keeps its instrument filter from
      // being applied in the second pass.
      if (RestartsSample(*this, targetPattern.GetCell(target.targetRow, c)))
        sim.info[c].ticksPending = -1;
    }
  }

  if (apply)
    ps.StartPluginStateRecord();

  // Orders past the end of the list read as the end-of-song marker.
  const auto patternAt = [&](std::uint16_t order) -> std::uint16_t {
    return order < orderCount ? orders[order] : kOrderEndOfSong;
  };

  // Result of the previous row's jumps, fed back to StartNewRow for the next row.
  bool jumpPending = false;
  bool reached = false;
  // 0 until the first row has been timed; SynchroniseRow treats 0 as "no earlier tick length".
  std::uint32_t previousTickFrames = 0;
  // The limit halves each time it is hit while above 256: 32768, 16384, down to 256, where it
  // stays.
  std::uint32_t loopLimit = 32768;
  const std::uint16_t channelCount = std::min<std::uint16_t>(m_nChannels, MaxPatternChannels);
  const FormatLimits& specs = GetModSpecifications();

  for (;;) {
    // StartNewRow moves the walk to the next row, applying any pending jump.
    const RowStartFlags rowFlags = StartNewRow(ps, jumpPending);

    // elapsed counts only the rows already finished, so the target is reached at the first row
    // that starts at or after that time.
    if (kind == SimulationKind::Seconds && sim.elapsed >= target.targetSeconds) {
      reached = true;
      break;
    }
    std::uint16_t pattern = patternAt(ps.order);
    // A target order holding an unplayable pattern that is not the end marker is treated as
    // reached at once.
    if (kind == SimulationKind::OrderAndRow && ps.order == target.targetOrder && pattern != kOrderEndOfSong &&
        !m_Patterns.IsValidIndex(pattern)) {
      reached = true;
      break;
    }

    // Step over skip markers and the end of the list; a position seen before ends the subsong.
    bool alreadyVisited = false;
    // Indices at or past the pattern count are markers: end-of-song returns to the restart order,
    // others step to the next order.
    while (pattern >= m_Patterns.Size()) {
      // An order past the list end is treated like the end marker.
      if (pattern == kOrderEndOfSong || ps.order >= orderCount) {
        ps.nextOrder = restart;
        // If the walk is already at the restart order, stepping again would loop forever.
        if (ps.order == restart)
          break;
      } else {
        ps.nextOrder = static_cast<std::uint16_t>(ps.order + 1);
      }
      ps.order = ps.nextOrder;
      pattern = patternAt(ps.order);
      // A marker position is recorded as row 0; seeing it again ends the subsong.
      if (!m_Patterns.IsValidIndex(pattern) && visited.Visit(ps.order, 0, ps.channels, false)) {
        if (kind == SimulationKind::SongEnd || kind == SimulationKind::AllSubsongs) {
          record.restartOrder = ps.order;
          record.restartRow = 0;
        }
        // A SongEnd walk only records the restart point here and stops later when the end marker
        // or an invalid pattern is seen.
        if (kind != SimulationKind::SongEnd)
          alreadyVisited = true;
        break;
      }
    }
    ps.pattern = pattern;

    if (!alreadyVisited) {
      // Reaching the end-of-song marker without a restart target ends the walk.
      if (ps.nextOrder == kOrderEndOfSong)
        break;
      // An unplayable pattern at the restart order would repeat endlessly, so it ends the subsong;
      // elsewhere the walk moves to the next order and starts over.
      if (!m_Patterns.IsValidIndex(pattern)) {
        if (ps.order == restart) {
          if (kind == SimulationKind::SongEnd)
            break;
          alreadyVisited = true;
        } else {
          ps.nextOrder = static_cast<std::uint16_t>(ps.order + 1);
          continue;
        }
      }
    }

    if (!alreadyVisited) {
      // A row past the pattern's end, for example from a pattern break, wraps to row 0.
      if (ps.row >= m_Patterns[pattern].GetNumRows())
        ps.row = 0;
      // The target row is reached before that row's commands are evaluated, so its state is that
      // at the row's start.
      if (kind == SimulationKind::OrderAndRow && ps.order == target.targetOrder && ps.row == target.targetRow) {
        reached = true;
        break;
      }
      // For Seconds walks the time target ends the walk instead, so the loop guard only applies to
      // the other kinds.
      if (kind != SimulationKind::Seconds && visited.GetLoopVisits() >= loopLimit) {
        // Pattern loops that never settle: cut the subsong off and call it endless.
        sim.elapsed = std::numeric_limits<double>::infinity();
        if (loopLimit > 256)
          loopLimit /= 2;
        visited.ResetLoopVisits();
        alreadyVisited = true;
      } else {
        // Visit reports true when this position and loop state were seen before.
        alreadyVisited = visited.Visit(ps.order, ps.row, ps.channels, rowFlags.skipRow);
      }
      // For subsong and song-end walks the restart point is the first repeated position.
      if (alreadyVisited && (kind == SimulationKind::SongEnd || kind == SimulationKind::AllSubsongs)) {
        record.restartOrder = ps.order;
        record.restartRow = ps.row;
      }
    }

    if (alreadyVisited) {
      if (kind == SimulationKind::SongEnd)
        break;
      // Go on with the first order that was never played: the next subsong.
      std::uint16_t order = ps.nextOrder;
      std::uint32_t row = ps.nextRow;
      // The search starts from where playback would go next; no unvisited row left means every
      // subsong has been found.
      if (!visited.FindUnvisitedRow(order, row, true))
        break;
      // The finished subsong's record is stored, and a fresh record and reset play state start the
      // next one.
      record.duration = sim.elapsed;
      results.push_back(record);
      record = SongLengthInfo{};
      record.startOrder = order;
      record.startRow = row;
      sim.ResetForSubsong();
      ps.order = ps.nextOrder = order;
      ps.pattern = patternAt(order);
      ps.nextRow = row;
      jumpPending = false;
      continue;
    }

    // Updated on every played row, so after the walk these hold the last row actually played.
    record.endOrder = ps.order;
    record.endRow = ps.row;
    // The next position is set before the skip check, so a skipped row still advances the walk.
    SetNextRow(ps, false);
    // Skipped rows add no time and run no commands.
    if (rowFlags.skipRow)
      continue;

    // First pass: what decides the row's length.
    const Pattern& pat = m_Patterns[pattern];
    // Cells are read only for channels present in both the module and this pattern.
    const std::uint16_t rowChannels = std::min<std::uint16_t>(channelCount, pat.GetNumChannels());
    for (std::uint16_t c = 0; c < rowChannels; c++) {
      ChannelState& chn = ps.channels[c];
      const PatternCell& cell = pat.GetCell(ps.row, c);
      // With CompatSkipMutedChannelCells, cells of muted channels are ignored as if empty.
      const bool muted = m_playBehaviour[CompatSkipMutedChannelCells] && (m_ChannelSettings[c].m_flags & ChnMute) != 0;
      if (cell.IsEmpty() || muted) {
        chn.rowCell = PatternCell{};
        continue;
      }
      // Parameter-control notes carry no channel effect; they only feed the plug-in state record
      // when one is active.
      if (cell.IsPcNote()) {
        if (ps.pluginStateRecord && cell.instr >= 1 && cell.instr <= MaxMixPlugins) {
          // Example: a command byte of 1 and param 0xF4 give 500, which is stored as 500 / 999;
          // the parameter index is built from the volume command and value in the same way.
          const std::uint32_t value = static_cast<std::uint32_t>(cell.command) * 256u + cell.param;
          const std::uint32_t parameter = static_cast<std::uint32_t>(cell.volcmd) * 256u + cell.vol;
          ps.pluginStateRecord->parameters[{cell.instr - 1u, parameter}] = std::min(value, 999u) / 999.0f;
        }
        chn.rowCell = PatternCell{};
        continue;
      }
      // The stored copy is what the second pass and SynchroniseRow read, so edits to it (memory
      // substitution below) affect them.
      chn.rowCell = cell;
      const std::uint8_t param = cell.param;
      switch (cell.command) {
        case EffectType::ExtendedGroupE:
          // A pattern delay of x repeats the row x more times, hence x + 1.
          if ((param >> 4) == 0xE)
            ps.patternDelay = (param & 0x0F) + 1u;
          break;
        case EffectType::SetSpeed:
          SetSpeed(ps, param);
          break;
        case EffectType::SetTempo:
          if (m_playBehaviour[CompatTempoCommandAsSpeed] && param != 0)
            SetSpeed(ps, param);
          break;
        case EffectType::ExtendedGroupS: {
          // In S3M and IT-type modules a zero parameter recalls the channel's last extended
          // parameter into the stored cell. The tick-delay and pattern-delay checks below still
          // read the cell's own byte.
          if (param == 0 && itFamilyMemory)
            chn.rowCell.param = chn.extendedMemory;
          else
            chn.extendedMemory = param;
          const std::uint8_t x = param & 0x0F;
          // Tick delays from several channels add up.
          if ((param >> 4) == 0x6)
            ps.tickDelay += x;
          else if ((param >> 4) == 0xE && ps.patternDelay == 0 && !(GetType() == ModTypeS3m && x == 0))
            ps.patternDelay = x + 1u;
          break;
        }
        default:
          break;
      }
    }
    // Speed, tick delay and pattern delay from the first pass are all applied by this point.
    const std::uint32_t ticksOnRow = ps.TicksOnRow();
    // Ticks after the first, used by slides that act on non-first ticks. For example, 6 ticks with
    // no pattern delay give 5.
    const std::uint32_t laterTicks = ticksOnRow - std::max<std::uint32_t>(1, ps.patternDelay);
    // Jump targets are reset per row before the second pass collects them.
    ps.breakRow = -1;
    ps.loopRow = -1;
    ps.jumpOrder = kOrderEndOfSong;

    // Second pass: jumps, loops, tempo and, when applying, what the channels keep.
    for (std::uint16_t c = 0; c < rowChannels; c++) {
      ChannelState& chn = ps.channels[c];
      const PatternCell& cell = chn.rowCell;
      if (cell.IsEmpty())
        continue;
      const std::uint8_t param = cell.param;
      const std::uint8_t hi = param >> 4, lo = param & 0x0F;

      bool skipEffectColumn = false;
      if (apply) {
        // A new instrument drops the remembered note and note volume so neither outlives it.
        if (cell.instr != 0) {
          chn.pendingInstrument = cell.instr;
          chn.lastNote = 0;
          sim.info[c].lastVolume = 0xFF;
        }
        // Instrument numbers above the module's instrument count yield no pending instrument.
        const InstrumentRecord* pending =
            (chn.pendingInstrument != 0 && chn.pendingInstrument <= m_nInstruments)
                ? m_Instruments[chn.pendingInstrument].get()
                : nullptr;
        if (cell.IsNote()) {
          chn.lastNote = cell.note;
          chn.RestoreSavedPanAndFilter();
          const InstrumentRecord* filterSource = pending != nullptr ? pending : chn.instrument;
          // Synchronised channels get their filter from ApplyInstrumentFilter in SynchroniseRow,
          // so it is not set twice here.
          const bool synchronised = syncSamples && sim.info[c].ticksPending != -1;
          if (filterSource != nullptr && !synchronised) {
            // Only values with the high bit set are applied, using the low 7 bits.
            if ((filterSource->m_filterCutoff & 0x80) != 0)
              chn.cutoff = filterSource->m_filterCutoff & 0x7F;
            if ((filterSource->m_filterResonance & 0x80) != 0)
              chn.resonance = filterSource->m_filterResonance & 0x7F;
          }
        }
        // Instrument pan is applied first and sample pan after it, so a sample with its own pan
        // wins.
        if (cell.IsNote() || cell.instr != 0) {
          if (pending != nullptr && (pending->m_flags & InstrumentSetPanning) != 0)
            chn.SetInitialPan(static_cast<std::int32_t>(pending->m_pan), *this);
          // Without a remembered note, middle C is used to pick the instrument's sample.
          const std::uint16_t sampleSlot =
              ResolveSampleForNote(chn.lastNote != 0 ? chn.lastNote : NoteMiddleC, chn.pendingInstrument);
          if (sampleSlot != 0 && sampleSlot < MaxSampleSlots &&
              (m_Samples[sampleSlot].m_flags & SampleFlagPanning) != 0)
            chn.SetInitialPan(m_Samples[sampleSlot].m_pan, *this);
        }
        switch (cell.volcmd) {
          case VolumeEffectType::SetVolume:
            sim.info[c].lastVolume = cell.vol;
            break;
          case VolumeEffectType::VolumeSlideUp:
          case VolumeEffectType::VolumeSlideDown:
            if (cell.vol != 0)
              chn.volumeColumnMemory = cell.vol;
            break;
          // A zero speed keeps the previous portamento speed.
          case VolumeEffectType::SlideToNote:
            if (cell.vol != 0) {
              const VolumeColumnPortaSpeed porta = GetVolumeColumnPortaSpeed(cell, 0);
              chn.portamentoSpeed = porta.speed;
              skipEffectColumn = porta.doubled;
            }
            break;
          default:
            break;
        }
      }

      // A doubled volume-column portamento disables the effect column for the whole row.
      switch (skipEffectColumn ? EffectType::None : cell.command) {
        case EffectType::PositionJump:
          PositionJump(ps, c);
          break;
        case EffectType::PatternBreak: {
          const std::int32_t breakRow = PatternBreak(ps, c, param);
          if (breakRow != -1)
            ps.breakRow = breakRow;
          break;
        }
        case EffectType::SetTempo:
          if (!m_playBehaviour[CompatTempoCommandAsSpeed]) {
            // Tempo is kept scaled by TempoScale; for example 125 BPM is stored as 1,250,000.
            std::uint32_t tempo = GetExtendedParameter(pattern, ps.row, c) * TempoScale;
            // In S3M and IT-type modules a zero tempo recalls the channel's last tempo; otherwise
            // the value is remembered, capped at 255.
            if (apply && itFamilyMemory) {
              if (tempo < TempoScale)
                tempo = chn.tempoMemory * TempoScale;
              else
                chn.tempoMemory = static_cast<std::uint8_t>(std::min<std::uint32_t>(tempo / TempoScale, 255));
            }
            const std::uint32_t maxTempo = specs.tempoMaxBpm * TempoScale;
            // Values below 0x20 are slides: high nibble 1 slides up, 0 slides down, by the low
            // nibble per later tick.
            if (tempo < 0x20 * TempoScale) {
              const std::uint32_t slideParam = tempo / TempoScale;
              // Example: tempo 125, param 0x13 and 5 later ticks give +15, i.e. 140 BPM before
              // clamping.
              const std::int64_t amount = static_cast<std::int64_t>(slideParam & 0x0F) * laterTicks * TempoScale;
              std::int64_t result = ps.tempo;
              result = (slideParam & 0xF0) == 0x10 ? result + amount : std::max<std::int64_t>(result - amount, 0);
              const std::int64_t low = static_cast<std::int64_t>(specs.tempoMinBpm) * TempoScale;
              const std::int64_t high =
                  m_playBehaviour[CompatTempoSlideMax255] ? 255 * TempoScale : static_cast<std::int64_t>(maxTempo);
              // The clamp only runs when the bounds are ordered; std::clamp requires low <= high.
              if (low <= high)
                result = std::clamp(result, low, high);
              ps.tempo = static_cast<std::uint32_t>(std::min<std::int64_t>(result, UINT32_MAX));
            } else {
              // A direct tempo is capped at the format's maximum.
              ps.tempo = std::min(tempo, maxTempo);
            }
          }
          break;
        case EffectType::ExtendedGroupE:
          // Loop, macro selection, panning and the Amiga filter each use the high nibble as the
          // selector.
          if (hi == 0x6)
            PatternLoop(ps, c, lo);
          else if (hi == 0xF)
            chn.activeMacro = lo;
          else if (apply && hi == 0x8)
            SetPanning(chn, lo, 4);
          else if (apply && hi == 0x0) {
            // The Amiga filter is one switch for all channels.
            for (std::uint16_t i = 0; i < channelCount; i++) {
              // An even low nibble turns the filter on for every channel, an odd one turns it off.
              if ((lo & 1) == 0)
                ps.channels[i].flags |= ChnAmigaFilter;
              else
                ps.channels[i].flags &= ~static_cast<std::uint32_t>(ChnAmigaFilter);
            }
          }
          break;
        case EffectType::ExtendedGroupS:
          // S-group selectors: B loops, 0x90/0x91 toggle surround, A sets the high offset, F
          // selects the macro and 8 pans.
          if (hi == 0xB)
            PatternLoop(ps, c, lo);
          else if (param == 0x90)
            chn.flags &= ~static_cast<std::uint32_t>(ChnSurround);
          else if (param == 0x91)
            chn.flags |= ChnSurround;
          else if (hi == 0xA)
            chn.highOffset = lo;
          else if (hi == 0xF)
            chn.activeMacro = lo;
          else if (apply && hi == 0x8)
            SetPanning(chn, lo, 4);
          break;
        case EffectType::ExtendedGroupX:
          // The XM high offset is skipped when CompatNoXmHighOffset is set.
          if (hi == 0xA && !m_playBehaviour[CompatNoXmHighOffset])
            chn.highOffset = lo;
          break;
        default:
          break;
      }

      // The rest only rebuilds channel memory and state for an applied seek.
      if (!apply || skipEffectColumn)
        continue;
      switch (cell.command) {
        case EffectType::SlideToNote:
          if (param != 0)
            chn.portamentoSpeed = param;
          break;
        case EffectType::PitchSlideUp:
        case EffectType::PitchSlideDown:
          // Without CompatSeparatePitchSlideMemory, up and down slides share one memory.
          if (param != 0) {
            const bool up = cell.command == EffectType::PitchSlideUp;
            (up ? chn.pitchSlideUpMemory : chn.pitchSlideDownMemory) = param;
            if (!m_playBehaviour[CompatSeparatePitchSlideMemory])
              (up ? chn.pitchSlideDownMemory : chn.pitchSlideUpMemory) = param;
          }
          break;
        case EffectType::Vibrato:
          SetVibratoParams(chn, param);
          break;
        case EffectType::SlideToNoteAndVolumeSlide:
          if (param != 0)
            chn.volumeSlideMemory = param;
          break;
        case EffectType::VibratoAndVolumeSlide:
          if (param != 0)
            chn.volumeSlideMemory = param;
          SetVibratoParams(chn, 0);
          break;
        case EffectType::Tremolo:
          SetTremoloParams(chn, param);
          break;
        case EffectType::SetPanning:
          SetPanning(chn, param, 8);
          break;
        case EffectType::SampleOffset:
          // Offset memory is in frames: param 0x10 stores 4096.
          if (param != 0)
            chn.offsetMemory = param * 256u;
          break;
        case EffectType::VolumeSlide:
          if (param != 0)
            chn.volumeSlideMemory = param;
          break;
        case EffectType::SetVolume:
          sim.info[c].lastVolume = param;
          break;
        case EffectType::SetChannelVolume:
          // Values above 64 are ignored rather than clamped.
          if (param <= 64)
            chn.channelVolume = param;
          break;
        case EffectType::ChannelVolumeSlide: {
          // A zero parameter reuses the channel's last channel-volume slide.
          std::uint8_t p = param;
          if (p == 0)
            p = chn.channelVolumeSlideMemory;
          else
            chn.channelVolumeSlideMemory = p;
          const std::int32_t pl = p & 0x0F, ph = p >> 4;
          const std::int32_t later = static_cast<std::int32_t>(laterTicks);
          std::int32_t volume = chn.channelVolume;
          // 0x0F and 0xF0 are full-speed slides over the later ticks; xF and Fx are one-off fine
          // slides; other values slide per later tick. Example: 0x03 with 5 later ticks lowers the
          // volume by 15.
          if (p == 0x0F)
            volume -= 15 * later;
          else if (pl == 0x0F && ph != 0)
            volume += ph;
          else if (ph == 0x0F && pl != 0)
            volume -= pl;
          else if (p == 0xF0)
            volume += 15 * later;
          else if (pl != 0)
            volume -= pl * later;
          else
            volume += ph * later;
          // Channel volume stays within 0 to 64.
          chn.channelVolume = std::clamp(volume, 0, 64);
          break;
        }
        case EffectType::SetGlobalVolume: {
          std::uint32_t p = param;
          const bool fineScale = IsTypeIn(ModTypeIt | ModTypeDtm | ModTypeAms | ModTypeMdl | ModTypePtm | ModTypeDbm |
                                          ModTypeJ2b | ModTypeImf | ModTypeZrkm);
          // Outside the fine-scale formats the parameter is doubled first, so both scales map to 0
          // to 0x80.
          if (!fineScale && p < 0x80)
            p *= 2;
          // Example: an XM param 0x40 doubles to 0x80, giving 256; an IT 0x40 gives 128. Larger
          // values give 256 outside S3M/IT-type modules and are ignored inside them.
          if (p <= 0x80)
            ps.globalVolume = p * 2;
          else if (!IsTypeIn(ModTypeS3m | ModTypeItFamily))
            ps.globalVolume = 256;
          break;
        }
        case EffectType::GlobalVolumeSlide: {
          // Unless memory is per channel, channel 0's slot acts as the shared memory; the copy is
          // written back below.
          std::uint8_t sharedMemory = ps.channels[0].globalVolumeSlideMemory;
          std::uint8_t& memory =
              m_playBehaviour[CompatPerChannelGlobalSlideMemory] ? chn.globalVolumeSlideMemory : sharedMemory;
          std::uint8_t p = param;
          if (p == 0)
            p = memory;
          else
            memory = p;
          const bool fineScale = IsTypeIn(ModTypeIt | ModTypeDtm | ModTypeAms | ModTypeMdl | ModTypePtm | ModTypeDbm |
                                          ModTypeJ2b | ModTypeImf | ModTypeZrkm);
          const std::int32_t m = fineScale ? 2 : 4;
          const std::int32_t later = static_cast<std::int32_t>(laterTicks);
          std::int32_t volume = static_cast<std::int32_t>(ps.globalVolume);
          // Fine up and fine down apply once; 0x0F and values below 0x10 slide down per later
          // tick; the rest slide up per later tick.
          if ((p & 0x0F) == 0x0F && (p >> 4) != 0)
            volume += (p >> 4) * m;
          else if (p == 0x0F || p < 0x10)
            volume -= p * m * later;
          else if ((p >> 4) == 0x0F && (p & 0x0F) != 0)
            volume -= (p & 0x0F) * m;
          else
            volume += (p >> 4) * m * later;
          // Global volume stays within 0 to 256.
          ps.globalVolume = static_cast<std::uint32_t>(std::clamp(volume, 0, 256));
          if (!m_playBehaviour[CompatPerChannelGlobalSlideMemory])
            ps.channels[0].globalVolumeSlideMemory = sharedMemory;
          break;
        }
        case EffectType::FineDepthVibrato:
          SetFineVibratoParams(chn, param);
          break;
        case EffectType::PanOscillation:
          SetPanbrelloParams(chn, param);
          break;
        case EffectType::MacroTrigger:
        case EffectType::MacroTriggerSmooth: {
          // Plug-in changes land in the state record rather than in the plug-ins.
          const MacroText& macro =
              param >= 0x80 ? m_MidiCfg.Fixed()[param & 0x7F] : m_MidiCfg.Parametered()[chn.activeMacro & 0x0F];
          // With a state record active, the macro's plug-in changes are captured rather than sent.
          ProcessMidiMacro(ps, c, false, macro, param, 0);
          break;
        }
        default:
          break;
      }
      // With CompatVolumeColumnVibratoSpeedOnly the value sets the speed alone; otherwise it is
      // shifted into the speed nibble of a vibrato parameter.
      if (cell.volcmd == VolumeEffectType::VibratoSpeed) {
        if (m_playBehaviour[CompatVolumeColumnVibratoSpeedOnly])
          chn.vibratoSpeed = cell.vol & 0x0F;
        else
          SetVibratoParams(chn, static_cast<std::uint8_t>(cell.vol << 4));
      } else if (cell.volcmd == VolumeEffectType::VibratoDepth) {
        SetVibratoParams(chn, cell.vol);
      } else if (cell.volcmd == VolumeEffectType::SetPanning) {
        SetPanning(chn, cell.vol, 6);
      }

      // The oscillators run on through the row as if it had been played.
      const bool everyTick = IsTypeIn(ModTypeItFamily) && (m_SongFlags & SongItOldEffects) == 0;
      // IT-family modules without old effects advance the oscillator on every tick; other cases
      // skip the first tick.
      const std::uint32_t oscillatorTicks = everyTick ? ticksOnRow : laterTicks;
      const std::uint32_t stepScale = m_playBehaviour[CompatOscillatorStepTimesFour] ? 4 : 1;
      switch (cell.command) {
        case EffectType::Tremolo:
          // Positions are 8-bit and wrap. Example: speed 4, 5 ticks and a scale of 4 advance the
          // position by 80.
          chn.tremoloPosition = static_cast<std::uint8_t>(chn.tremoloPosition +
                                                          chn.tremoloSpeed * oscillatorTicks * stepScale);
          break;
        case EffectType::Vibrato:
        case EffectType::VibratoAndVolumeSlide:
        case EffectType::FineDepthVibrato:
          chn.vibratoPosition = static_cast<std::uint8_t>(chn.vibratoPosition +
                                                          chn.vibratoSpeed * oscillatorTicks * stepScale);
          break;
        case EffectType::PanOscillation:
          // Panbrello advances over all ticks but the first; ApplyPanbrello then updates the
          // channel.
          chn.panbrelloPosition = static_cast<std::uint8_t>(chn.panbrelloPosition +
                                                            chn.panbrelloSpeed * (ticksOnRow - 1));
          ApplyPanbrello(chn);
          break;
        default:
          break;
      }
      // With CompatSharedEffectMemory any nonzero parameter is also written into the channel's
      // shared effect memory.
      if (m_playBehaviour[CompatSharedEffectMemory] && param != 0)
        FillSharedEffectMemory(chn, param);
    }

    // Timing, with the speed and tempo in force after all of the row's commands.
    if (GetType() == ModTypeXm && ps.speed == 65535)
      break;
    // Rows per beat feed ComputeTickDuration, so they must be set before the row is timed.
    if (pat.HasSignature()) {
      ps.rowsPerBeat = pat.GetRowsPerBeat();
    } else {
      ps.rowsPerBeat = m_nDefaultRowsPerBeat;
    }
    const std::uint32_t tickFrames = ComputeTickDuration(ps);
    // Computed in 64 bits. Example: 6 ticks of 882 frames give 5292 frames, i.e. 0.12 s at 44100
    // Hz.
    const std::uint64_t rowFrames = static_cast<std::uint64_t>(ticksOnRow) * tickFrames;
    ps.framesRendered += static_cast<std::uint32_t>(rowFrames);
    // The mix rate is floored at 1 to avoid dividing by zero.
    sim.elapsed += static_cast<double>(rowFrames) / std::max<std::uint32_t>(m_MixerSettings.m_mixRate, 1);

    // Synchronising follows the timing because it needs this row's tick length and tick count.
    if (syncSamples) {
      for (std::uint16_t c = 0; c < std::min<std::uint16_t>(rowChannels, static_cast<std::uint16_t>(sim.info.size()));
           c++)
        sim.SynchroniseRow(c, ticksOnRow, tickFrames, previousTickFrames);
    }

    // The jumps collected in the second pass decide the next row.
    jumpPending = ApplyRowJumps(ps, orders, false);
    previousTickFrames = tickFrames;
  }

  // Ticks still pending when the walk stops are played out at the last tick length, so positions
  // match the target.
  if (syncSamples) {
    for (std::uint16_t c = 0; c < sim.info.size(); c++)
      sim.SimulateSamplePosition(c, previousTickFrames, SimulationState::NoEffectTicks);
  }

  // On a reached target the restart fields hold the target position.
  if (reached) {
    record.restartOrder = ps.order;
    record.restartRow = ps.row;
  }
  record.duration = sim.elapsed;
  record.targetReached = reached;
  results.push_back(record);

  // The live state is replaced only when the walk ended where it was meant to; a failed seek
  // leaves the playback position alone.
  if (apply && (kind == SimulationKind::SongEnd || reached)) {
    // The record is copied out and removed so the live state does not keep recording.
    const PluginStateRecord plugins = ps.pluginStateRecord.value_or(PluginStateRecord{});
    ps.pluginStateRecord.reset();
    m_PlayState = std::move(ps);
    PlaybackState& live = m_PlayState;
    // Volume ramps are cleared so the global volume jumps straight to its new value; the ramp
    // value is the volume scaled by 4096.
    live.globalVolumeRampFrames = live.globalVolumeRampLength = 0;
    live.globalVolumeLastApplied = live.globalVolume;
    live.globalVolumeRampValue = static_cast<std::int32_t>(std::min<std::uint32_t>(live.globalVolume, 0x7FFFF) * 4096u);
    // Playback resumes on the row the walk stopped at.
    live.nextRow = live.row;
    live.tickCount = 0xFFFFFFFE;  // the row has finished: the next tick starts it anew
    live.framesLeftInTick = 0;
    live.patternDelay = live.tickDelay = 0;
    live.pluginResetPending = true;
    // Fade-out and end-reached flags from an earlier run would otherwise stop playback right after
    // the seek.
    m_SongFlags &= ~static_cast<std::uint32_t>(SongFadingOut | SongEndReached);
    if (m_opl != nullptr)
      m_opl->Reset();
    for (std::uint16_t c = 0; c < channelCount; c++) {
      ChannelState& chn = live.channels[c];
      // The next trigger replays the channel's last note.
      if (chn.lastNote != 0)
        chn.newNote = chn.lastNote;
      // In sync mode volumes come from the replay itself, so the remembered note volume is applied
      // only in the other modes, capped at 64.
      if ((flags & SimulateModeMask) != SimulateApplySyncSamples && c < sim.info.size() &&
          sim.info[c].lastVolume != 0xFF)
        chn.volume = std::min<std::uint8_t>(sim.info[c].lastVolume, 64) * 4;
      // OPL voices get their patch loaded but are cut, so they do not sound until the next note.
      if (chn.sample != nullptr && chn.sample->IsOpl() && m_opl != nullptr) {
        m_opl->LoadPatch(c, chn.sample->GetOplPatch());
        m_opl->CutNote(c, true);
      }
      chn.currentData = nullptr;
    }
    // Replay the plug-in parameters met on the way, each plug-in's changes bracketed once.
    std::vector<bool> begun(MaxMixPlugins, false);
    // BeginSetParameters is called once per plug-in before its first parameter, and
    // EndSetParameters once per begun plug-in after all parameters are set.
    for (const auto& [key, value] : plugins.parameters) {
      const std::uint32_t slot = key.plugin;
      if (slot >= MaxMixPlugins || m_MixPlugins[slot].m_plugin == nullptr)
        continue;
      IMixPlugin& plugin = *m_MixPlugins[slot].m_plugin;
      // Slots without a loaded plug-in are skipped.
      if (!begun[slot]) {
        plugin.BeginSetParameters(-1);
        begun[slot] = true;
      }
      plugin.SetParameter(key.parameter, value);
    }
    for (std::uint32_t slot = 0; slot < MaxMixPlugins; slot++) {
      if (begun[slot])
        m_MixPlugins[slot].m_plugin->EndSetParameters();
    }
    // Dry ratios recorded during the walk are applied to slots within range.
    for (const auto& [slot, ratio] : plugins.dryRatios) {
      if (slot < MaxMixPlugins)
        m_MixPlugins[slot].m_dryRatio = ratio;
    }
  } else if (apply && !reached && kind != SimulationKind::SongEnd && flags != SimulateApplyKeepTempo) {
    // A failed seek resets speed, tempo and global volume to the song defaults, unless the flags
    // are exactly SimulateApplyKeepTempo.
    m_PlayState.speed = m_nDefaultSpeed;
    m_PlayState.tempo = m_nDefaultTempo;
    m_PlayState.globalVolume = m_nDefaultGlobalVolume;
  }

  // An applied walk leaves the walked sequence selected.
  if (apply && m_Sequences.GetCurrentSequenceIndex() != sequence)
    m_Sequences.SelectSequence(sequence);
  // The visited rows are kept for applied walks or on request, letting later playback detect the
  // loop back.
  if (apply || (flags & SimulateKeepVisitedRows) != 0)
    m_visitedRows = std::move(visited);
  return results;
}

double CSoundFile::GetPlaybackTimeAt(std::uint16_t order, std::uint32_t row, std::uint32_t flags) {
  // An order of 0xFFFF or a row of 0xFFFFFFFF asks for the whole song's length instead of a
  // position.
  const bool toPosition = order != 0xFFFF && row != 0xFFFFFFFF;
  SimulationTarget target = toPosition ? SimulationTarget::ToOrderRow(order, row) : SimulationTarget::ToEnd();
  const std::vector<SongLengthInfo> results = SimulatePlayback(flags, target);
  // The last record belongs to the subsong where the walk stopped.
  const SongLengthInfo& last = results.back();
  // A walk to the song end never "reaches" a target; its length is the answer.
  if (!toPosition)
    return last.duration;
  // -1 signals that the position was never reached.
  return last.targetReached ? last.duration : -1.0;
}

// Each sequence is walked separately with measure-only flags, so the live play state is untouched.
std::vector<SongLengthInfo> CSoundFile::GetAllSubsongLengths() {
  std::vector<SongLengthInfo> all;
  // The result lists each sequence's subsongs in order, one sequence after another.
  for (std::size_t s = 0; s < m_Sequences.GetNumSequences(); s++) {
    const std::vector<SongLengthInfo> lengths =
        SimulatePlayback(SimulateMeasureOnly, SimulationTarget::AllSubsongsOf(static_cast<std::uint8_t>(s)));
    all.insert(all.end(), lengths.begin(), lengths.end());
  }
  return all;
}

} // namespace Korvane
