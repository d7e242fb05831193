// Visited-row tracker: played-row marks per order and the pattern-loop states each row was played in.
// Called by the row advance (song end, repeat, next subsong) and by the song-length simulation.
#include "soundlib/engine/RowVisitor.hpp"

#include <algorithm>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

constexpr std::uint64_t FnvPrime = 0x00000100000001B3ull;
// Start value for rows reached through the MOD skip-row rule, so that such a visit never matches
// the same row reached normally.
constexpr std::uint64_t SkipRowBasis = 0xAF64724C8602EB6Eull;
// Pre-sizing stops once the loops of a row would need this many hashes.
constexpr std::uint64_t MaxPreparedStates = 16;

bool IsPatternLoopCell(const PatternCell& cell) {
  if (cell.command == EffectType::ExtendedGroupS)
    return (cell.param & 0xF0) == 0xB0;
  if (cell.command == EffectType::ExtendedGroupE)
    return (cell.param & 0xF0) == 0x60;
  return false;
}

}  // namespace

VisitedRowTracker::VisitedRowTracker(CSoundFile& sndFile, std::uint8_t sequence)
    : m_sndFile(sndFile), m_sequence(sequence) {
  Initialize(true);
}

VisitedRowTracker& VisitedRowTracker::operator=(VisitedRowTracker&& other) noexcept {
  if (this != &other) {
    m_playedRows = std::move(other.m_playedRows);
    m_currentSubsongRows = std::move(other.m_currentSubsongRows);
    m_subsongEnded = other.m_subsongEnded;
    m_loopStates = std::move(other.m_loopStates);
    other.m_playedRows.clear();
    other.m_currentSubsongRows.clear();
    other.m_subsongEnded = false;
    other.m_loopStates.clear();
    m_firstUnplayedOrder = other.m_firstUnplayedOrder = 0;
  }
  return *this;
}

const OrderSequence& VisitedRowTracker::GetOrderList() const {
  const SequenceList& sequences = m_sndFile.m_Sequences;
  if (m_sequence >= sequences.GetNumSequences())
    return sequences();
  return sequences(m_sequence);
}

std::uint32_t VisitedRowTracker::GetPatternRows(std::uint16_t pattern) const {
  if (!m_sndFile.m_Patterns.IsValidIndex(pattern))
    return 1;
  return m_sndFile.m_Patterns[pattern].GetNumRows();
}

std::uint64_t VisitedRowTracker::HashLoopState(std::span<const ChannelState> channels, bool skipRowFlag) {
  std::uint64_t hash = skipRowFlag ? SkipRowBasis : PlainState;
  for (std::size_t index = 0; index < channels.size(); index++) {
    const std::uint8_t count = channels[index].patternLoopCount;
    if (count == 0)
      continue;
    hash = (hash ^ static_cast<std::uint64_t>(index)) * FnvPrime;
    hash = (hash ^ count) * FnvPrime;
  }
  return hash;
}

void VisitedRowTracker::Initialize(bool reset) {
  const OrderSequence& orders = GetOrderList();
  const std::size_t numOrders = orders.size();
  m_playedRows.resize(numOrders);
  // The list may have changed under the kept marks.
  m_firstUnplayedOrder = 0;
  if (reset) {
    m_currentSubsongRows.clear();
    m_subsongEnded = false;
    m_loopStates.clear();
    m_loopVisits = 0;
  }

  const PatternList& patterns = m_sndFile.m_Patterns;
  std::vector<std::uint16_t> firstOrder(patterns.Size(), 0xFFFF);
  std::vector<std::uint8_t> loopCount;
  for (std::size_t o = 0; o < numOrders; o++) {
    const auto order = static_cast<std::uint16_t>(o);
    const std::uint16_t pattern = orders[o];
    const std::uint32_t rows = GetPatternRows(pattern);
    if (reset)
      m_playedRows[o].assign(rows, false);
    else
      m_playedRows[o].resize(rows, false);
    if (!reset || !orders.HasPatternAt(order))
      continue;

    // Rows inside pattern loops get room for one hash per loop pass in advance.
    if (firstOrder[pattern] == 0xFFFF) {
      const Pattern& pat = patterns[pattern];
      loopCount.assign(pat.GetNumChannels(), 0);
      for (std::uint32_t row = rows; row-- > 0;) {
        const std::span<const PatternCell> cells = pat.GetRow(row);
        std::uint64_t states = 1;
        for (std::size_t chn = 0; chn < cells.size() && chn < loopCount.size() && states < MaxPreparedStates; chn++) {
          if (IsPatternLoopCell(cells[chn]))
            loopCount[chn] = cells[chn].param & 0x0F;
          states *= loopCount[chn] + 1u;
        }
        if (states > 1)
          m_loopStates[Position{order, row}].reserve(static_cast<std::size_t>(states));
      }
      firstOrder[pattern] = order;
    } else {
      const std::uint16_t first = firstOrder[pattern];
      for (auto it = m_loopStates.lower_bound(Position{first, 0}); it != m_loopStates.end() && it->first.order == first;
           ++it)
        m_loopStates[Position{order, it->first.row}].reserve(it->second.capacity());
    }
  }
}

bool VisitedRowTracker::Visit(std::uint16_t order, std::uint32_t row, std::span<const ChannelState> channels,
                              bool skipRowFlag) {
  const OrderSequence& orders = GetOrderList();
  if (order >= orders.size() || row >= GetPatternRows(orders[order]))
    return false;
  // The module may have been edited since the tables were sized.
  if (order >= m_playedRows.size() || row >= m_playedRows[order].size())
    Initialize(false);
  if (order >= m_playedRows.size() || row >= m_playedRows[order].size())
    return false;
  const std::uint64_t key = (std::uint64_t{order} << 32) | row;
  if (m_subsongEnded && m_playedRows[order][row] && !m_currentSubsongRows.contains(key))
    return true;

  // Only pattern channels run pattern loops; the background voices behind them are many and large.
  const std::size_t loopChannels =
      std::min<std::size_t>({channels.size(), m_sndFile.GetNumChannels(), MaxPatternChannels});
  const std::uint64_t hash = HashLoopState(channels.first(loopChannels), skipRowFlag);
  std::vector<bool>& bits = m_playedRows[order];
  const bool played = bits[row];
  const auto entry = m_loopStates.find(Position{order, row});
  if (entry == m_loopStates.end() || entry->second.empty()) {
    if (hash == PlainState) {
      if (played)
        return true;
      Mark(bits, row, key);
      return false;
    }
    m_loopVisits++;
    std::vector<std::uint64_t>& states = m_loopStates[Position{order, row}];
    // The earlier visit was made with no loop running.
    if (played)
      states.push_back(PlainState);
    states.push_back(hash);
    Mark(bits, row, key);
    return false;
  }

  std::vector<std::uint64_t>& states = entry->second;
  if (std::any_of(states.begin(), states.end(), [hash](std::uint64_t h) { return HashEquals(h, hash); }))
    return true;
  if (hash != PlainState)
    m_loopVisits++;
  states.push_back(hash);
  Mark(bits, row, key);
  return false;
}

void VisitedRowTracker::Mark(std::vector<bool>& bits, std::uint32_t row, std::uint64_t key) {
  bits[row] = true;
  if (m_subsongEnded)
    m_currentSubsongRows.insert(key);
}

// A pattern loop that never closed leaves its counter running when the song jumps back or wraps,
// and the loop state then never matches again; without this the whole song would play once per
// loop pass. Other players end the song there too. A loop's own jump back does not count as a jump
// here, nor a jump forward inside its own pattern.
bool VisitedRowTracker::VisitReached(std::uint16_t order, std::uint32_t row, std::span<const ChannelState> channels,
                                     bool skipRowFlag, bool byJump) {
  if (byJump && order < m_playedRows.size() && row < m_playedRows[order].size() && m_playedRows[order][row])
    return true;
  return Visit(order, row, channels, skipRowFlag);
}

// A subsong starts with no loop running, where the one before may have left a loop's counter
// standing (a jump taken over the loop): its rows would never match again, and the next subsong
// would play them once more. A row that an earlier subsong played ends the subsong that meets it.
void VisitedRowTracker::StartNextSubsong() {
  // A fresh set: clearing keeps the buckets of the largest subsong, and clears them every time.
  if (!m_currentSubsongRows.empty())
    m_currentSubsongRows = {};
  m_subsongEnded = true;
}

bool VisitedRowTracker::FindUnvisitedRow(std::uint16_t& order, std::uint32_t& row, bool wholePattern) {
  const OrderSequence& orders = GetOrderList();
  for (std::size_t o = wholePattern ? m_firstUnplayedOrder : 0; o < orders.size(); o++) {
    const auto candidate = static_cast<std::uint16_t>(o);
    if (!orders.HasPatternAt(candidate))
      continue;
    if (o >= m_playedRows.size()) {
      order = candidate;
      row = 0;
      return true;
    }
    const std::vector<bool>& bits = m_playedRows[o];
    if (wholePattern) {
      if (std::find(bits.begin(), bits.end(), true) == bits.end()) {
        m_firstUnplayedOrder = o;
        order = candidate;
        row = 0;
        return true;
      }
      continue;
    }
    const auto firstFree = std::find(bits.begin(), bits.end(), false);
    if (firstFree != bits.end()) {
      order = candidate;
      row = static_cast<std::uint32_t>(firstFree - bits.begin());
      return true;
    }
    if (bits.size() < GetPatternRows(orders[o])) {
      order = candidate;
      row = static_cast<std::uint32_t>(bits.size());
      return true;
    }
  }
  if (wholePattern)
    m_firstUnplayedOrder = orders.size();
  order = 0xFFFF;
  row = 0xFFFFFFFF;
  return false;
}

}  // namespace Korvane
