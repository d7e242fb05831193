// Visited-row tracker: remembers which rows of an order list have been played, and in which
// pattern-loop state, so that the row advance and the song-length simulation can tell a song's end
// from a pattern loop. Owned by the module object (its current sequence) and built by the simulation.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Korvane {

class CSoundFile;
class OrderSequence;
struct ChannelState;

class VisitedRowTracker {
public:
  // A sequence index at or beyond the module's sequence count follows the current sequence.
  VisitedRowTracker(CSoundFile& sndFile, std::uint8_t sequence);
  ~VisitedRowTracker() = default;
  VisitedRowTracker(const VisitedRowTracker&) = delete;
  VisitedRowTracker& operator=(const VisitedRowTracker&) = delete;
  // Takes over the other tracker's marks (leaving it empty); module, sequence and loop-visit count
  // of this tracker stay, and its next search starts at the first order.
  VisitedRowTracker& operator=(VisitedRowTracker&& other) noexcept;

  const OrderSequence& GetOrderList() const;
  // Row count of a pattern; 1 for a number that names no pattern with cells.
  std::uint32_t GetPatternRows(std::uint16_t pattern) const;
  // FNV-1a over (channel index, loop count) of every channel with a pattern loop running.
  static std::uint64_t HashLoopState(std::span<const ChannelState> channels, bool skipRowFlag);

  // Fits the tables to the order list; with reset all marks are dropped.
  void Initialize(bool reset);
  // True when the row was played before in the same loop state; otherwise records it.
  bool Visit(std::uint16_t order, std::uint32_t row, std::span<const ChannelState> channels, bool skipRowFlag);
  // Visit for the row the song moved on to; when a break, a jump or the wrap at the list's end led
  // there (byJump), a row played in any loop state counts as played.
  bool VisitReached(std::uint16_t order, std::uint32_t row, std::span<const ChannelState> channels, bool skipRowFlag,
                    bool byJump);
  // First order (and row) not played yet; order 0xFFFF and row 0xFFFFFFFF when there is none. A
  // search for a whole unplayed pattern goes on from the order where the last one stopped: the orders
  // before it have been played, and marks are only ever added until the next reset.
  bool FindUnvisitedRow(std::uint16_t& order, std::uint32_t& row, bool wholePattern);
  // The next subsong starts: the rows played so far count as played in any loop state.
  void StartNextSubsong();

  // Visits made with a pattern loop running since the last reset.
  std::uint32_t GetLoopVisits() const { return m_loopVisits; }
  void ResetLoopVisits() { m_loopVisits = 0; }

  struct Position {
    std::uint16_t order;
    std::uint32_t row;
  };
  static bool HashEquals(std::uint64_t a, std::uint64_t b) { return a == b; }
  struct PositionLess {
    bool operator()(const Position& a, const Position& b) const {
      return a.order != b.order ? a.order < b.order : a.row < b.row;
    }
  };

  static constexpr std::uint64_t PlainState = 0xCBF29CE484222325ull;  // FNV-1a 64-bit offset basis

private:
  void Mark(std::vector<bool>& bits, std::uint32_t row, std::uint64_t key);

  std::vector<std::vector<bool>> m_playedRows;
  // Once a subsong has ended, the marked rows the running subsong has played itself; every other
  // marked row was played by a subsong before it. Kept as a list of the new marks, not as a copy of
  // all marks per subsong, so that a song of many short subsongs costs no more than its rows.
  std::unordered_set<std::uint64_t> m_currentSubsongRows;
  bool m_subsongEnded = false;
  std::map<Position, std::vector<std::uint64_t>, PositionLess> m_loopStates;
  CSoundFile& m_sndFile;
  std::size_t m_firstUnplayedOrder = 0;  // every order before it has a played row
  std::uint32_t m_loopVisits = 0;
  std::uint8_t m_sequence;
};

}  // namespace Korvane
