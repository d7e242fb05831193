// What the song-length and seek simulation is asked (`SimulationTarget`, `SimulationFlags`) and
// what it answers (`SongLengthInfo`, one record per subsong walked). CSoundFile::SimulatePlayback
// takes and returns these; the loaders, the module object and the library interface call it.
#pragma once

#include <cstdint>
#include <limits>

namespace Korvane {

struct ChannelState;

enum class SimulationKind : std::uint32_t {
  SongEnd = 0,      // walk until the subsong ends
  AllSubsongs = 1,  // walk every subsong of the sequence
  OrderAndRow = 2,  // stop at targetOrder / targetRow
  Seconds = 3,      // stop at the first row that starts at or after targetSeconds
};

struct SimulationTarget {
  std::uint32_t startRow = 0;
  std::uint16_t startOrder = 0;
  std::uint8_t sequence = 0xFF;  // 0xFF (or any sequence that does not exist): the current one
  std::uint32_t targetRow = 0;
  std::uint16_t targetOrder = 0;
  double targetSeconds = 0.0;
  SimulationKind kind = SimulationKind::SongEnd;
  // Seconds: the time counts from the start of this subsong of the walk (0: the one it starts with);
  // the walk goes through the subsongs before it as playing them would, so that their rows count as
  // played. The time runs on through the later subsongs with acrossSubsongs, as when all subsongs
  // are played one after the other; otherwise the end of the timed subsong ends the walk.
  std::uint32_t timedSubsong = 0;
  bool acrossSubsongs = false;
  // Work the walk may do before it gives up and reports what it measured so far: one unit for each
  // row and each order it steps through, for every two channels of a row and each command on it, for
  // each character of each macro text a command triggers (measuring or seeking alike), and for each
  // tick it steps on each tempo-slide or global-volume-slide channel. A seek that follows the samples
  // may replay as many channel ticks besides, each a tick of one channel's volume slides or of its
  // sample; beyond those it leaves the channels where they are.
  std::uint64_t workBudget = std::numeric_limits<std::uint64_t>::max();

  static SimulationTarget ToEnd(std::uint8_t sequence = 0xFF) {
    SimulationTarget target;
    target.sequence = sequence;
    return target;
  }
  static SimulationTarget AllSubsongsOf(std::uint8_t sequence) {
    SimulationTarget target;
    target.sequence = sequence;
    target.kind = SimulationKind::AllSubsongs;
    return target;
  }
  static SimulationTarget ToOrderRow(std::uint16_t order, std::uint32_t row, std::uint8_t sequence = 0xFF) {
    SimulationTarget target;
    target.sequence = sequence;
    target.targetOrder = order;
    target.targetRow = row;
    target.kind = SimulationKind::OrderAndRow;
    return target;
  }
  static SimulationTarget ToSeconds(double seconds, std::uint8_t sequence = 0xFF) {
    SimulationTarget target;
    target.sequence = sequence;
    target.targetSeconds = seconds;
    target.kind = SimulationKind::Seconds;
    return target;
  }
};

// The three low bits are the mode; bit 8 is a separate request.
enum SimulationFlags : std::uint32_t {
  SimulateMeasureOnly = 0,       // the module is not changed
  SimulateApply = 1,             // the reached state replaces the module's play state
  SimulateApplyKeepTempo = 3,    // as 1, but a missed target leaves speed, tempo and volume alone
  SimulateApplySyncSamples = 7,  // as 1, and sample positions are advanced tick by tick
  SimulateModeMask = 7,
  SimulateKeepVisitedRows = 0x100,  // hand the row marks to the module also when not applying
};

struct SongLengthInfo {
  double duration = 0.0;                  // seconds; a lower bound when the walk was cut short
  std::uint32_t restartRow = 0xFFFFFFFF;  // first row played a second time, or the reached target
  std::uint32_t endRow = 0xFFFFFFFF;      // last row evaluated
  std::uint32_t startRow = 0;
  std::uint16_t restartOrder = 0xFFFF;
  std::uint16_t endOrder = 0xFFFF;
  std::uint16_t startOrder = 0;
  bool targetReached = false;
  bool cutShort = false;       // the work budget or the loop limit stopped the walk; duration is a lower bound
  std::uint64_t workDone = 0;  // units of the work budget spent on this record
  // Channel ticks a seek that follows the samples replayed on this record, each a tick of one
  // channel's volume slides or of its sample.
  std::uint64_t channelTicksDone = 0;
  // Set only on the last record, when a seek that follows the samples spent its channel ticks and
  // went on with the rows alone: samples, note volumes and pitches stay where it left them.
  bool samplesLeftBehind = false;
};

// Moves a voice's 32.32 position by `step` (negative: backwards) within its sample, or within its
// loop once it has reached it: a loop wraps, a ping-pong loop bounces (playing its end frame once
// less with skipEndFrame), turning the step and the backwards flag. False, with the position
// unchanged, when a sample without loop has played out. The seek's sample synchronisation uses it.
bool AdvanceSamplePosition(ChannelState& chn, std::int64_t& step, bool skipEndFrame);

}  // namespace Korvane
