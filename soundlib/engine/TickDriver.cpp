// The tick driver: advances the song by one tick, starts rows, resolves the order list (skip and end
// markers, restart position, repeats, further subsongs), copies each row's cells into the channels,
// and computes how long a tick lasts under the three tick-length rules. The render loop calls
// NextTick at every tick boundary; the song-length simulation reuses the row and tick helpers.
#include <algorithm>
#include <limits>

#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// An order-list entry as the row advance sees it: a pattern that exists but has no cells plays as
// a skip marker, and positions beyond the list read as the end marker.
std::uint16_t PatternAtOrder(const CSoundFile& sndFile, const OrderSequence& orders, std::uint16_t order) {
  if (order >= orders.size())
    return kOrderEndOfSong;
  const std::uint16_t pattern = orders[order];
  if (pattern < sndFile.m_Patterns.Size() && !sndFile.m_Patterns[pattern].HasCells())
    return kOrderSkip;
  return pattern;
}

// A song's own ticks are never shorter than this. A song-property block can ask for 65,536 rows per
// beat, and ticks of under a frame would then prepare every voice at every frame: seconds of work for
// each second of sound. The shortest ticks real songs ask for last about a millisecond (255 rows per
// beat at 255 BPM and speed 1, or 1,000 BPM under the alternative rule), twice the floor.
constexpr std::uint64_t kMaxSongTicksPerSecond = 2000;

std::uint64_t AtLeastShortestTick(std::uint64_t frames, std::uint32_t mixRate) {
  return std::max<std::uint64_t>(frames, mixRate / kMaxSongTicksPerSecond);
}

// Applies the tempo factor (16.16) to a tick length; never 0 frames.
std::uint32_t ApplyTempoFactor(std::uint64_t frames, std::uint32_t tempoFactor) {
  frames = std::min<std::uint64_t>(frames, 0xFFFFFFFFu);  // keeps the product within 64 bits
  const std::uint64_t scaled = (frames * tempoFactor + 0x8000u) >> 16;
  const std::uint32_t result = zrk::saturate_cast_uint64_to_uint32(scaled);
  return result == 0 ? 1 : result;
}

}  // namespace

bool CSoundFile::NextTick() {
  if (AdvanceRowAndTick() && m_PlayState.tempo != 0)
    return PrepareChannelsForTick();
  return false;
}

bool CSoundFile::AdvanceRowAndTick() {
  PlaybackState& state = m_PlayState;
  const bool repeatPatternOnly = (m_SongFlags & SongPatternLoop) != 0;

  state.tickCount++;
  while (state.tickCount >= state.TicksOnRow()) {
    RowStartFlags rowFlags = StartNewRow(state, (m_SongFlags & SongRowChanged) != 0);
    std::uint16_t pattern = state.pattern;
    bool jumped = state.nextRowByJump;
    state.nextRowByJump = false;

    if (!repeatPatternOnly) {
      const OrderSequence* orders = &Order();
      pattern = PatternAtOrder(*this, *orders, state.order);
      while (pattern >= m_Patterns.Size()) {
        if (pattern != kOrderEndOfSong && state.order < orders->size()) {
          state.order++;
          pattern = PatternAtOrder(*this, *orders, state.order);
          continue;
        }
        // The subsong has ended.
        const std::size_t count = orders->size();
        m_SongFlags &= ~static_cast<std::uint32_t>(SongRowChanged);
        state.order = GetWrapOrder(*orders, state.songStartOrder);
        jumped = true;
        while (state.order < count && (*orders)[state.order] == kOrderSkip)
          state.order++;
        if (state.order >= count || !orders->HasPatternAt(state.order)) {
          m_visitedRows.Initialize(true);
          return false;
        }
        pattern = PatternAtOrder(*this, *orders, state.order);
      }
      state.nextOrder = state.order;
    }

    if (!m_Patterns.IsValidIndex(pattern))
      return false;
    state.pattern = pattern;
    if (state.row >= m_Patterns[pattern].GetNumRows())
      state.row = 0;

    const std::span<const ChannelState> channels(state.channels);
    if (m_nRepeatCount == -1 || !repeatPatternOnly) {
      const bool played = m_visitedRows.VisitReached(state.order, state.row, channels, rowFlags.skipRow, jumped);
      if (played) {
        if (m_nRepeatCount != 0) {
          if (m_nRepeatCount > 0)
            m_nRepeatCount--;
          m_visitedRows.Initialize(true);
          m_visitedRows.Visit(state.order, state.row, channels, rowFlags.skipRow);
        } else if ((m_SongFlags & SongPlayAllSubsongs) != 0) {
          std::uint16_t order = state.order;
          std::uint32_t row = state.row;
          if (m_visitedRows.FindUnvisitedRow(order, row, true)) {
            m_visitedRows.StartNextSubsong();
            state.order = order;
            state.row = row;
          } else {
            state.order = state.nextOrder = 0;
            state.row = state.nextRow = 0;
            const std::size_t sequences = m_Sequences.GetNumSequences();
            const std::uint8_t current = m_Sequences.GetCurrentSequenceIndex();
            if (current + 1u >= sequences) {
              m_Sequences.SelectSequence(0);
              m_visitedRows.Initialize(true);
              return false;
            }
            m_Sequences.SelectSequence(static_cast<std::uint8_t>(current + 1));
            m_visitedRows.Initialize(true);
          }
          // Every subsong starts like a new song, but the module keeps its settings; the row that
          // ended the last one is not played, so nothing of it is passed over.
          rowFlags.skipRow = false;
          state.songStartOrder = state.order;
          const std::uint32_t muteFlag = GetMuteFlagForChannels();
          for (std::uint32_t i = 0; i < MaxPlayingChannels; i++)
            state.channels[i].Reset(ChannelResetAll, *this, i, muteFlag);
          StopAllPluginNotes();
          state.speed = m_nDefaultSpeed;
          state.tempo = m_nDefaultTempo;
          state.globalVolume = m_nDefaultGlobalVolume;
          state.nextOrder = state.order;
          state.nextRow = state.row;
          const OrderSequence& orders = Order();
          pattern = state.order < orders.size() ? orders[state.order] : kOrderEndOfSong;
          m_visitedRows.Visit(state.order, state.row, channels, rowFlags.skipRow);
          if (!m_Patterns.IsValidIndex(pattern))
            return false;
          state.pattern = pattern;
          if (state.row >= m_Patterns[pattern].GetNumRows())
            state.row = 0;
        } else {
          m_visitedRows.Initialize(true);
          return false;
        }
      }
    }

    SetNextRow(state, repeatPatternOnly);
    StartRowCells(state);
    RefreshRowsPerBeat();

    if (!rowFlags.skipRow)
      break;
    // MOD: the target row of a jump taken under a pattern delay is passed over without a tick.
    state.tickCount = state.speed + 1;
  }

  if (state.speed == 0)
    state.speed = 1;
  if (state.tickCount == 0) {
    m_SongFlags &= ~static_cast<std::uint32_t>(SongRowChanged);
    m_SongFlags |= SongFirstTick;
  } else {
    m_SongFlags &= ~static_cast<std::uint32_t>(SongFirstTick);
    if (IsRepetitionStart(state, state.tickCount))
      m_SongFlags |= SongFirstTick;
  }
  ProcessTickEffects();
  return !(state.tickCount == 0 && SpeedEndsSong(state));
}

// Under a pattern delay each repetition of the row starts with a first tick of its own, except in
// the trackers that treat the delayed row as one long row; there a note's first tick still comes
// with every repetition where it follows the note delay.
bool CSoundFile::FirstTickInEveryRepetition(bool noteFirstTick) const {
  const bool oneLongRow =
      IsTypeIn(ModTypeXm | ModTypeMt2) || (GetType() == ModTypeMod && (m_SongFlags & SongProTrackerMode) == 0);
  return !oneLongRow || (noteFirstTick && m_playBehaviour[CompatNoteFirstTickFollowsDelay]);
}

bool CSoundFile::IsRepetitionStart(const PlaybackState& state, std::uint32_t tick, bool noteFirstTick) const {
  if (tick == 0)
    return true;
  const std::uint32_t repetition = state.tickDelay + state.speed;
  return FirstTickInEveryRepetition(noteFirstTick) && tick < state.TicksOnRow() && repetition != 0 &&
         tick % repetition == 0;
}

bool CSoundFile::IsNoteStartTick(const PlaybackState& state, std::uint32_t tick, std::uint32_t startTick) const {
  if (!m_playBehaviour[CompatNoteFirstTickFollowsDelay])
    return IsRepetitionStart(state, tick);
  const std::uint32_t repetition = state.tickDelay + state.speed;
  return (repetition != 0 ? tick % repetition : tick) == startTick;
}

bool CSoundFile::SpeedEndsSong(const PlaybackState& state) const {
  return GetType() == ModTypeXm && state.speed == 65535;
}

CSoundFile::RowTickSplit CSoundFile::SplitRowTicks(const PlaybackState& state, bool noteFirstTick) const {
  const std::uint32_t repetition = state.tickDelay + state.speed;
  if (!FirstTickInEveryRepetition(noteFirstTick) || repetition == 0)
    return {1, std::max<std::uint32_t>(state.TicksOnRow(), 1) - 1};
  return {std::max<std::uint32_t>(state.patternDelay, 1), repetition - 1};
}

void CSoundFile::StartRowCells(PlaybackState& state) {
  const Pattern& pattern = m_Patterns[state.pattern];
  const std::uint16_t channelCount = std::min<std::uint16_t>(m_nChannels, pattern.GetNumChannels());
  for (std::uint16_t c = 0; c < channelCount; c++) {
    ChannelState& chn = state.channels[c];
    const PatternCell& cell = pattern.GetCell(state.row, c);
    const PatternCell& old = chn.rowCell;

    if (m_playBehaviour[CompatPitchSlideEndsArpeggio] &&
        chn.activePerTickCommand == static_cast<std::uint8_t>(EffectType::Arpeggio) &&
        (cell.command == EffectType::PitchSlideUp || cell.command == EffectType::PitchSlideDown))
      chn.period = static_cast<std::int32_t>(GetPeriodFromNote(chn.arpeggioNote, chn.finetune, chn.sampleRate));

    if (!cell.IsNote() && old.IsNote()) {
      // A delayed note whose delay reached the row's end never sounded, but its pitch is taken over.
      if (m_playBehaviour[CompatUnplayedDelayedNoteSetsPeriod] && old.command == EffectType::ExtendedGroupE &&
          (old.param & 0xF0) == 0xD0 && (old.param & 0x0F) >= state.speed)
        chn.period = static_cast<std::int32_t>(GetPeriodFromNote(old.note, chn.finetune, 0));
      if (m_playBehaviour[CompatOplSlideToNoteJumps] && (chn.flags & ChnOplVoice) != 0 && chn.portamentoTarget != 0 &&
          IsTonePortamentoCell(old.volcmd, old.command))
        chn.period = chn.portamentoTarget;
    }

    ApplyRowStartTempo(state, cell);

    chn.rowCell = cell;
    // A ramp still in progress counts as completed.
    chn.leftVol = chn.newLeftVol;
    chn.rightVol = chn.newRightVol;
    chn.flags &= ~static_cast<std::uint32_t>(ChnVibrato | ChnTremolo);
    if (!m_playBehaviour[CompatOscillatorStepTimesFour])
      chn.panbrelloOffset = 0;
    chn.activePerTickCommand = 0;
    chn.paramControlStep = 0.0f;
  }
}

CSoundFile::RowStartFlags CSoundFile::StartNewRow(PlaybackState& state, bool jumpPending) const {
  RowStartFlags result;
  if (state.patternDelay > 1 && jumpPending) {
    result.skipRow = GetType() == ModTypeMod;
    result.newPatternOrJump = true;
  } else if (state.nextRow != 0) {
    result.newPatternOrJump = state.patternDelay <= 1 && jumpPending;
  } else {
    result.newPatternOrJump = true;
  }
  if (result.newPatternOrJump && GetType() == ModTypeS3m) {
    for (std::uint16_t c = 0; c < std::min<std::uint16_t>(m_nChannels, MaxPatternChannels); c++)
      state.channels[c].patternLoopStart = 0;
  }
  state.row = state.nextRow;
  state.patternDelay = 0;
  state.order = state.nextOrder;
  state.tickDelay = 0;
  state.tickCount = 0;
  return result;
}

// A jump may have led past the end marker that closes the song's part of the list; the song still
// wraps to its own start, as other players do, rather than into rows of that part it never played.
std::uint16_t CSoundFile::GetWrapOrder(const OrderSequence& orders, std::uint16_t songStartOrder) {
  const std::uint16_t restart = orders.GetRestartPosition();
  if (restart != 0 || songStartOrder == 0 || songStartOrder > orders.size())
    return restart;
  for (std::uint16_t i = static_cast<std::uint16_t>(songStartOrder - 1); i >= 1; i--) {
    if (orders[i] == kOrderEndOfSong)
      return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

void CSoundFile::SetNextRow(PlaybackState& state, bool stayInPattern) const {
  state.nextRow = state.row + 1;
  const std::uint32_t rows = m_Patterns.IsValidIndex(state.pattern) ? m_Patterns[state.pattern].GetNumRows() : 0;
  if (state.nextRow >= rows) {
    if (!stayInPattern)
      state.nextOrder = static_cast<std::uint16_t>(state.order + 1);
    state.nextRow = 0;
    // A pattern loop that ran over the end of its pattern starts the next pattern at its row.
    if (m_playBehaviour[CompatCarryLoopRowToNextPattern]) {
      state.nextRow = state.carriedLoopRow;
      state.carriedLoopRow = 0;
    }
  }
}

std::uint32_t CSoundFile::ComputeTickDuration(PlaybackState& state) const {
  const std::int64_t rate = m_MixerSettings.m_mixRate;
  const std::int64_t tempo = state.tempo;
  std::uint64_t frames = 0;
  switch (m_nTempoMode) {
  case TickRuleAlternative:
    frames = zrk::saturate_cast_int64_to_uint32(rate * 10000 / std::max<std::int64_t>(tempo, 1));
    break;
  case TickRuleModern: {
    std::uint64_t divisor = static_cast<std::uint64_t>(state.rowsPerBeat) * state.speed;
    double beatTicks = static_cast<double>(divisor) * static_cast<double>(tempo) * 0.0001;
    // Rows per beat, speed or tempo of 0 would divide by zero; count the product as 1 like the
    // integer form does.
    if (divisor == 0 || tempo == 0)
      beatTicks = 0.0001;
    double exact = 60.0 / beatTicks * static_cast<double>(rate);
    const Pattern* pattern = m_Patterns.IsValidIndex(state.pattern) ? &m_Patterns[state.pattern] : nullptr;
    const RowSwing& swing = (pattern != nullptr && !pattern->GetSwing().empty()) ? pattern->GetSwing() : m_tempoSwing;
    if (!swing.empty())
      exact *= swing[state.row % swing.size()] * (1.0 / 16777216.0);
    exact = std::min(exact, 18446744073709549568.0);  // keeps the conversion defined
    frames = static_cast<std::uint64_t>(exact);
    // The fractions add up to whole frames over time.
    state.swingRemainder += exact - static_cast<double>(frames);
    if (state.swingRemainder >= 1.0) {
      frames++;
      state.swingRemainder -= 1.0;
    }
    break;
  }
  default: frames = zrk::saturate_cast_int64_to_uint32(rate * 50000 / std::max<std::int64_t>(2 * tempo, 1)); break;
  }
  return ApplyTempoFactor(AtLeastShortestTick(frames, m_MixerSettings.m_mixRate), m_nTempoFactor);
}

void CSoundFile::UpdateSamplesPerTick() {
  PlaybackState& state = m_PlayState;
  const std::int64_t rate = m_MixerSettings.m_mixRate;
  const std::int64_t tempo = state.tempo;
  std::int64_t frames = 0;
  switch (m_nTempoMode) {
  case TickRuleAlternative: frames = rate * 10000 / std::max<std::int64_t>(tempo, 1); break;
  case TickRuleModern: {
    const std::uint64_t divisor = static_cast<std::uint64_t>(state.rowsPerBeat) * state.speed * state.tempo;
    frames = zrk::saturate_cast_uint64_to_uint32(static_cast<std::uint64_t>(rate) * 600000u /
                                                 std::max<std::uint64_t>(divisor, 1));
    break;
  }
  default: frames = rate * 50000 / std::max<std::int64_t>(2 * tempo, 1); break;
  }
  // Both factors fit 32 bits, so the product fits 64.
  const std::uint64_t clamped =
      AtLeastShortestTick(zrk::saturate_cast_int64_to_uint32(frames), m_MixerSettings.m_mixRate);
  const std::uint64_t scaled = (clamped * m_nTempoFactor + 0x8000u) >> 16;
  const std::int32_t result = static_cast<std::int32_t>(std::min<std::uint64_t>(scaled, 0x7FFFFFFF));
  state.samplesPerTick = result <= 0 ? 1u : static_cast<std::uint32_t>(result);
}

}  // namespace Korvane
