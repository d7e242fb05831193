// Subsongs, duration and seeking of an opened module, all resting on the engine's playback
// simulation, and the name lists of subsongs, orders, patterns, instruments and samples.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "libkorvane/module_impl.hpp"
#include "soundlib/Sndfile.hpp"

namespace korvane {

namespace {

// The value at which the next tick starts the next row.
constexpr std::uint32_t TickCountStartsNextRow = 0xFFFFFFFE;

// Work that measuring all songs of a module, or a seek, may do, counted in rows, in channels and
// commands on them and in the characters of their macros (a seek that follows the samples may
// replay as many channel ticks besides, of volume slides or samples). A unit costs 10 to 80 ns in
// Release and a channel tick 9 to 50 ns (bench/song_walk_bench.cpp): the floor lets every walk of
// up to about 0.15 s finish, many hours of any real module, while the dearest walk that reaches it
// stops within about 1.3 s, and a seek following the samples within about two. The fuzzer's
// sanitizers run the walk many times slower, so its build keeps a small floor to stay within its
// time limit.
#ifdef KORVANE_FUZZ_BUILD
constexpr std::uint64_t MinMeasuringWork = std::uint64_t(1) << 18;
#else
constexpr std::uint64_t MinMeasuringWork = std::uint64_t(1) << 24;
#endif
constexpr std::uint64_t MeasuringWorkPerFileByte = 8;

std::string format_hours(double seconds) {
  // Clamped before the conversion, which is undefined for a value out of range.
  const auto total = static_cast<std::uint64_t>(std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0);
  char text[32];
  std::snprintf(text, sizeof(text), "%llu:%02u:%02u", static_cast<unsigned long long>(total / 3600),
                static_cast<unsigned>(total / 60 % 60), static_cast<unsigned>(total % 60));
  return text;
}

}  // namespace

std::uint64_t module_impl::measuring_work_budget() const {
  return std::max(MinMeasuringWork, m_fileBytes * MeasuringWorkPerFileByte);
}

std::vector<SubsongRecord> module_impl::get_subsongs() const {
  Korvane::CSoundFile& sndFile = *m_sndFile;
  const std::size_t sequences = sndFile.m_Sequences.GetNumSequences();
  if (sequences == 0)
    throw korvane::exception("module contains no songs");
  std::vector<SubsongRecord> subsongs;
  std::uint64_t workLeft = measuring_work_budget();
  bool exhausted = false;
  double measured = 0.0;
  for (std::size_t s = 0; s < sequences; ++s) {
    auto target = Korvane::SimulationTarget::AllSubsongsOf(static_cast<std::uint8_t>(s));
    target.workBudget = workLeft;
    for (const Korvane::SongLengthInfo& info : sndFile.SimulatePlayback(Korvane::SimulateMeasureOnly, target)) {
      subsongs.push_back({info.duration, info.startRow, info.startOrder, static_cast<std::uint32_t>(s)});
      workLeft -= std::min(workLeft, info.workDone);
      measured += info.duration;
      exhausted = exhausted || info.cutShort;
    }
  }
  if (exhausted) {
    sndFile.AddToLog(Korvane::LogWarning,
                     zrk::string_to_ustring("song is too long to measure; its length is given as at least " +
                                            format_hours(measured)));
  }
  return subsongs;
}

void module_impl::init_subsongs(std::vector<SubsongRecord>& subsongs) const { subsongs = get_subsongs(); }

std::vector<SubsongRecord> module_impl::subsongs_cached_or_fresh() const {
  return has_subsong_cache() ? m_subsongs : get_subsongs();
}

std::int32_t module_impl::get_num_subsongs() const {
  return static_cast<std::int32_t>(subsongs_cached_or_fresh().size());
}

double module_impl::get_duration_seconds() const {
  const std::vector<SubsongRecord> subsongs = subsongs_cached_or_fresh();
  if (m_current_subsong == -1) {
    double total = 0.0;
    for (const SubsongRecord& subsong : subsongs)
      total += subsong.duration;
    return total;
  }
  if (m_current_subsong < 0 || static_cast<std::size_t>(m_current_subsong) >= subsongs.size())
    return 0.0;
  return subsongs[static_cast<std::size_t>(m_current_subsong)].duration;
}

void module_impl::select_subsong(std::int32_t subsong) {
  const std::vector<SubsongRecord> subsongs = subsongs_cached_or_fresh();
  if (subsong < -1 || subsong >= static_cast<std::int32_t>(subsongs.size()))
    throw korvane::exception("invalid subsong");
  Korvane::CSoundFile& sndFile = *m_sndFile;
  m_current_subsong = subsong;
  if (subsong == -1) {
    sndFile.m_SongFlags |= Korvane::SongPlayAllSubsongs;
    subsong = 0;
  } else {
    sndFile.m_SongFlags &= ~std::uint32_t(Korvane::SongPlayAllSubsongs);
  }
  const SubsongRecord& entry = subsongs[static_cast<std::size_t>(subsong)];
  sndFile.m_Sequences.SelectSequence(static_cast<std::uint8_t>(entry.sequence));
  set_position_order_row(static_cast<std::int32_t>(entry.start_order), static_cast<std::int32_t>(entry.start_row));
  m_currentPositionSeconds = 0.0;
}

double module_impl::set_position_order_row(std::int32_t order, std::int32_t row) {
  Korvane::CSoundFile& sndFile = *m_sndFile;
  const Korvane::OrderSequence& sequence = sndFile.Order();
  if (order < 0 || order >= sequence.GetCountWithoutTrailingEnd())
    return m_currentPositionSeconds;
  const std::uint16_t pattern = sequence[static_cast<std::size_t>(order)];
  if (pattern >= sndFile.m_Patterns.Size()) {
    // Skip and stop markers have no rows; playback starts at the top of what follows.
    row = 0;
  } else {
    const Korvane::Pattern& p = sndFile.m_Patterns[pattern];
    const std::uint32_t rows = p.HasCells() ? p.GetNumRows() : 0;
    if (row < 0 || static_cast<std::uint32_t>(row) >= rows)
      return m_currentPositionSeconds;
  }

  sndFile.m_PlayState.order = static_cast<std::uint16_t>(order);
  sndFile.JumpToOrder(static_cast<std::uint16_t>(order));
  sndFile.m_PlayState.nextRow = static_cast<std::uint32_t>(row);
  sndFile.m_PlayState.tickCount = TickCountStartsNextRow;

  auto target =
      Korvane::SimulationTarget::ToOrderRow(static_cast<std::uint16_t>(order), static_cast<std::uint32_t>(row));
  target.workBudget = measuring_work_budget();
  const auto result = sndFile.SimulatePlayback(
      m_ctl_seek_sync_samples ? Korvane::SimulateApplySyncSamples : Korvane::SimulateApply, target);
  if (!result.empty())
    m_currentPositionSeconds = result.back().duration;
  return m_currentPositionSeconds;
}

double module_impl::set_position_seconds(double seconds) {
  const std::vector<SubsongRecord> subsongs = subsongs_cached_or_fresh();
  if (subsongs.empty())
    return m_currentPositionSeconds;
  // With all subsongs selected, the time counts from the first subsong on, and the seek goes on
  // through the later subsongs as playing them does.
  const bool allSubsongs = m_current_subsong == -1;
  std::size_t chosen =
      std::min(static_cast<std::size_t>(std::max<std::int32_t>(m_current_subsong, 0)), subsongs.size() - 1);
  double base = 0.0;
  if (allSubsongs) {
    chosen = subsongs.size() - 1;
    for (std::size_t i = 0; i < subsongs.size(); ++i) {
      if (base + subsongs[i].duration > seconds) {
        chosen = i;
        break;
      }
      if (i + 1 < subsongs.size())
        base += subsongs[i].duration;
    }
  }
  // The seek walks the chosen subsong's order list from its first subsong, so that the rows of the
  // subsongs before the chosen one count as played, as they do when it is chosen.
  std::size_t first = chosen;
  while (first > 0 && subsongs[first - 1].sequence == subsongs[chosen].sequence)
    --first;
  const SubsongRecord& subsong = subsongs[chosen];
  const double within = seconds - base;

  Korvane::CSoundFile& sndFile = *m_sndFile;
  sndFile.m_Sequences.SelectSequence(static_cast<std::uint8_t>(subsong.sequence));
  sndFile.JumpToOrder(static_cast<std::uint16_t>(subsong.start_order));
  Korvane::SimulationTarget target;
  target.startOrder = static_cast<std::uint16_t>(subsongs[first].start_order);
  target.startRow = subsongs[first].start_row;
  target.sequence = static_cast<std::uint8_t>(subsong.sequence);
  // A seek past the end stops where measuring the song stopped, never later.
  target.workBudget = measuring_work_budget();
  // A negative time (or one that is not a number) simulates to the end of the song.
  if (within >= 0.0) {
    target.kind = Korvane::SimulationKind::Seconds;
    target.targetSeconds = within;
    target.timedSubsong = static_cast<std::uint32_t>(chosen - first);
    target.acrossSubsongs = allSubsongs;
  } else {
    target.kind = Korvane::SimulationKind::SongEnd;
    target.startOrder = static_cast<std::uint16_t>(subsong.start_order);
    target.startRow = subsong.start_row;
  }
  const auto result = sndFile.SimulatePlayback(
      m_ctl_seek_sync_samples ? Korvane::SimulateApplySyncSamples : Korvane::SimulateApply, target);
  if (result.empty())
    return m_currentPositionSeconds;
  const Korvane::SongLengthInfo& info = result.back();
  Korvane::PlaybackState& state = sndFile.m_PlayState;
  if (info.targetReached) {
    state.order = state.nextOrder = info.restartOrder;
    state.nextRow = info.restartRow;
  } else if (info.restartOrder != 0xFFFF) {
    // Past the end: playback goes on at the row that ended the song, which has played (in whatever
    // loop state the walk met it, so as a row led to by a jump), and so ends, repeats or goes on
    // with the next subsong there as playing through would, without playing the last row again.
    state.order = state.nextOrder = info.restartOrder;
    state.nextRow = info.restartRow;
    state.nextRowByJump = true;
  } else {
    state.order = state.nextOrder = info.endOrder;
    state.nextRow = info.endRow;
  }
  state.tickCount = TickCountStartsNextRow;
  // Records before the timed subsong are those walked through on the way to it.
  const std::size_t timed = target.kind == Korvane::SimulationKind::Seconds ? chosen - first : 0;
  for (std::size_t i = timed; i < result.size(); ++i)
    base += result[i].duration;
  m_currentPositionSeconds = base;
  return m_currentPositionSeconds;
}

// --- names -------------------------------------------------------------------------------------------

std::vector<std::string> module_impl::get_subsong_names() const {
  const Korvane::CSoundFile& sndFile = *m_sndFile;
  std::vector<std::string> names;
  for (const SubsongRecord& subsong : subsongs_cached_or_fresh()) {
    const Korvane::OrderSequence& sequence = sndFile.m_Sequences(subsong.sequence);
    std::string name = zrk::ustring_bytes(sequence.GetName());
    if (name.empty() && sequence.HasPatternAt(static_cast<std::uint16_t>(subsong.start_order)))
      name = mod_string_to_utf8(sndFile.m_Patterns[sequence[subsong.start_order]].GetName());
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> module_impl::get_order_names() const {
  const Korvane::CSoundFile& sndFile = *m_sndFile;
  const Korvane::OrderSequence& sequence = sndFile.Order();
  std::vector<std::string> names;
  for (std::uint16_t order = 0; order < sequence.GetCountWithoutTrailingEnd(); ++order) {
    const std::uint16_t pattern = sequence[order];
    if (pattern < sndFile.m_Patterns.Size())
      names.push_back(mod_string_to_utf8(sndFile.m_Patterns[pattern].GetName()));
    else if (pattern == 0xFFFE)
      names.emplace_back("+++ skip");
    else if (pattern == 0xFFFF)
      names.emplace_back("--- stop");
    else
      names.emplace_back("???");
  }
  return names;
}

std::vector<std::string> module_impl::get_pattern_names() const {
  std::vector<std::string> names;
  for (std::uint16_t i = 0; i < m_sndFile->m_Patterns.CountInUse(); ++i)
    names.push_back(mod_string_to_utf8(m_sndFile->m_Patterns[i].GetName()));
  return names;
}

std::vector<std::string> module_impl::get_instrument_names() const {
  std::vector<std::string> names;
  for (std::uint16_t i = 1; i <= m_sndFile->GetNumInstruments(); ++i)
    names.push_back(mod_string_to_utf8(m_sndFile->GetInstrumentName(i)));
  return names;
}

std::vector<std::string> module_impl::get_sample_names() const {
  std::vector<std::string> names;
  for (std::uint16_t i = 1; i <= m_sndFile->GetNumSamples(); ++i)
    names.push_back(mod_string_to_utf8(m_sndFile->GetSampleName(i)));
  return names;
}

}  // namespace korvane
