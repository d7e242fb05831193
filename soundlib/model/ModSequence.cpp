// Order lists and the module's set of them: searching, inserting and removing orders, fitting a
// list to another format, and reading the own format's stored order lists.
#include "soundlib/model/ModSequence.hpp"

#include <algorithm>
#include <iterator>

#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

namespace {

// The own format's limits apply to its stored order lists whatever the module's current format is.
constexpr uint16_t kStoredOrdersMax = 4000;

// Sizes above 0xFFFF are reported as 0xFFFF instead of wrapping when narrowed. For example, 70000
// entries give 65535.
uint16_t ClampCount(size_t count) { return static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF)); }

// Format capability flags: whether the order list knows the skip and the end-of-song marker.
bool HasSkipMarker(const FormatLimits& specs) { return specs.capabilities[2] != 0; }
bool HasEndMarker(const FormatLimits& specs) { return specs.capabilities[3] != 0; }

}  // namespace

// The owning module pointer is left alone. Format limits and pattern lookups therefore keep going
// to this sequence's own module, even when the source belongs to another one.
OrderSequence& OrderSequence::operator=(const OrderSequence& other) {
  if (this != &other) {
    m_orders = other.m_orders;
    m_name = other.m_name;
    m_restartPosition = other.m_restartPosition;
  }
  return *this;
}

// The owning module is not compared. Lists from two modules are equal when their entries, name and
// restart position match.
bool OrderSequence::operator==(const OrderSequence& other) const {
  return m_orders == other.m_orders && m_name == other.m_name && m_restartPosition == other.m_restartPosition;
}

// The limit follows the module's current format. A list that fits one format can exceed the limit
// after a format change, and FitToType deals with that.
uint16_t OrderSequence::MaxOrders() const { return m_sndFile->GetModSpecifications().ordersMax; }

uint16_t OrderSequence::GetOrderCount() const { return ClampCount(m_orders.size()); }

// Finds the last entry from the back that is not an end marker; the distance to rend is that
// entry's index plus one. For example, {3, 0xFFFF, 5, 0xFFFF, 0xFFFF} gives 3, and an empty list
// or one made only of end markers gives 0.
uint16_t OrderSequence::GetCountWithoutTrailingEnd() const {
  auto last = std::find_if(m_orders.rbegin(), m_orders.rend(), [](uint16_t entry) { return entry != kOrderEndOfSong; });
  return ClampCount(static_cast<size_t>(std::distance(last, m_orders.rend())));
}

// {3, 0xFFFF, 5} gives 1. A list with no end marker gives its full size.
uint16_t OrderSequence::GetCountBeforeFirstEnd() const {
  const auto first = std::find(m_orders.begin(), m_orders.end(), kOrderEndOfSong);
  return ClampCount(static_cast<size_t>(std::distance(m_orders.begin(), first)));
}

// Moves at least one step and passes over skip markers, but never past the last entry, which is
// returned even if it is a skip. For example, with {1, skip, skip, 2, 4}, order 0 goes to 1, then
// 2, and stops at 3.
uint16_t OrderSequence::StepForwardOverSkips(uint16_t order) const {
  const uint32_t count = GetOrderCount();
  if (count == 0)
    return 0;
  // The addition is done in 32 bits, so order 0xFFFF does not wrap to 0. An order past the end
  // lands on the last entry.
  uint32_t next = std::min<uint32_t>(order + 1u, count - 1);
  while (next + 1 < count && m_orders[next] == kOrderSkip)
    next++;
  return static_cast<uint16_t>(next);
}

// Backward counterpart of StepForwardOverSkips. It stops at entry 0 even when entry 0 is a skip.
// For example, with {1, skip, 2}, order 2 steps to 1 and then to 0.
uint16_t OrderSequence::StepBackOverSkips(uint16_t order) const {
  const uint32_t count = GetOrderCount();
  if (count <= 1 || order == 0)
    return 0;
  uint32_t previous = std::min<uint32_t>(order - 1u, count - 1);
  while (previous > 0 && m_orders[previous] == kOrderSkip)
    previous--;
  return static_cast<uint16_t>(previous);
}

// An entry holding a marker, or any number that IsValidIndex rejects, gives false even though the
// order itself exists.
bool OrderSequence::HasPatternAt(uint16_t order) const {
  return order < m_orders.size() && m_sndFile->m_Patterns.IsValidIndex(m_orders[order]);
}

// Null both for orders past the end and for entries that hold no valid pattern.
Pattern* OrderSequence::GetPatternAtOrder(uint16_t order) const {
  return HasPatternAt(order) ? &m_sndFile->m_Patterns[m_orders[order]] : nullptr;
}

// The visited counter limits the search to one pass. Stepping backward adds count - 1 instead of
// subtracting, so no unsigned underflow occurs. For example, with count 4 and start 1, going
// backward visits 1, 0, 3, 2.
uint16_t OrderSequence::SearchPattern(uint16_t pattern, uint16_t start, bool forward) const {
  const uint32_t count = GetOrderCount();
  // A start at or past the end gives kOrderNotFound even if the pattern occurs in the list.
  if (start >= count)
    return kOrderNotFound;
  uint32_t order = start;
  for (uint32_t visited = 0; visited < count; ++visited) {
    if (m_orders[order] == pattern)
      return static_cast<uint16_t>(order);
    order = forward ? (order + 1) % count : (order + count - 1) % count;
  }
  return kOrderNotFound;
}

// Returns the copy's number once a duplicate succeeds. Otherwise it returns the entry unchanged: a
// marker, an invalid index, or a pattern no other order uses. It returns kOrderNotFound for an
// order past the end.
uint16_t OrderSequence::MakePatternUnique(uint16_t order) {
  if (order >= m_orders.size())
    return kOrderNotFound;
  const uint16_t pattern = m_orders[order];
  PatternList& patterns = m_sndFile->m_Patterns;
  if (!patterns.IsValidIndex(pattern))
    return pattern;
  // Every subsong of the module is scanned because they share one pattern list. Only this exact
  // order of this sequence is excluded from the match.
  for (const OrderSequence& sequence : m_sndFile->m_Sequences) {
    const uint32_t count = sequence.GetOrderCount();
    for (uint32_t i = 0; i < count; ++i) {
      if (sequence.m_orders[i] != pattern || (&sequence == this && i == order))
        continue;
      // If duplication returns PatternIndexInvalid, the scan continues, and the next shared entry
      // tries Duplicate again.
      const uint16_t copy = patterns.Duplicate(pattern, false);
      if (copy != PatternIndexInvalid) {
        m_orders[order] = copy;
        return copy;
      }
    }
  }
  return pattern;
}

void OrderSequence::FillWith(uint32_t count, uint16_t value) {
  // The count is clamped to the current format's limit. A request for 1000 entries under a limit
  // of 256 yields 256.
  m_orders.assign(std::min<uint32_t>(count, MaxOrders()), value);
}

// Growth pads with end markers and is not clamped to MaxOrders. Shrinking drops entries from the
// end.
void OrderSequence::Resize(uint32_t count) { m_orders.resize(count, kOrderEndOfSong); }

// Only the run of end markers at the back is dropped; end markers between patterns stay.
void OrderSequence::TrimTrailingEnd() { m_orders.resize(GetCountWithoutTrailingEnd()); }

// The only cap is 0xFFFF entries, which keeps GetOrderCount exact; the format limit is not applied
// here.
void OrderSequence::Append(uint16_t pattern) {
  if (m_orders.size() < 0xFFFF)
    m_orders.push_back(pattern);
}

// Returns how many entries were inserted. It returns 0 for a position at or past the limit, for a
// list already full when trailing end markers are not counted, or for a count of zero. For
// example, with a limit of 256, position 250 and count 10 insert 6 entries, and whatever is pushed
// beyond 256 is cut.
uint16_t OrderSequence::InsertOrders(uint16_t position, uint16_t count, uint16_t fill) {
  const uint32_t maxOrders = MaxOrders();
  if (position >= maxOrders || GetCountWithoutTrailingEnd() >= maxOrders || count == 0)
    return 0;
  count = static_cast<uint16_t>(std::min<uint32_t>(count, maxOrders - position));
  // When the position lies past the end, end markers pad the gap so that the insertion point
  // exists.
  if (m_orders.size() < position)
    m_orders.resize(position, kOrderEndOfSong);
  m_orders.insert(m_orders.begin() + position, count, fill);
  if (m_orders.size() > maxOrders)
    m_orders.resize(maxOrders);
  return count;
}

// The range is inclusive. A reversed or out-of-range pair changes nothing.
void OrderSequence::DeleteOrderRange(uint16_t first, uint16_t last) {
  if (first <= last && last < m_orders.size())
    m_orders.erase(m_orders.begin() + first, m_orders.begin() + last + 1);
}

// newIndex maps each old index to its index after removal, which is the old index minus the
// matching entries before it. For example, {A, P, B, P, C} with P removed gives {0, 1, 1, 2, 2}. A
// jump to old index 3 then lands on C, the music that followed it.
void OrderSequence::DeletePatternEntries(uint16_t pattern) {
  const uint16_t length = GetCountWithoutTrailingEnd();
  std::vector<uint16_t> newIndex(length);
  uint16_t removed = 0;
  for (uint16_t i = 0; i < length; ++i) {
    newIndex[i] = static_cast<uint16_t>(i - removed);
    if (m_orders[i] == pattern)
      removed++;
  }
  // The table is built first, but when the pattern is absent nothing is erased or remapped.
  if (std::find(m_orders.begin(), m_orders.end(), pattern) == m_orders.end())
    return;
  std::erase(m_orders, pattern);

  // Position jumps name orders: make them name the same music at its new index.
  PatternList& patterns = m_sndFile->m_Patterns;
  // Each pattern is remapped only once, even when several orders name it. Rewriting a jump twice
  // would shift it twice.
  std::vector<bool> visited(patterns.Size());
  for (const uint16_t entry : m_orders) {
    if (!patterns.IsValidIndex(entry) || visited[entry])
      continue;
    visited[entry] = true;
    for (PatternCell& cell : patterns[entry].GetCells()) {
      // Jump targets at or past the old meaningful length keep their value.
      if (cell.command == EffectType::PositionJump && cell.param < length)
        cell.param = static_cast<uint8_t>(newIndex[cell.param]);
    }
  }
  if (m_restartPosition < length)
    m_restartPosition = newIndex[m_restartPosition];
}

// With no previous type there is nothing to convert, so the list is only truncated. Otherwise,
// markers the new format lacks are removed through DeletePatternEntries, which keeps jumps and the
// restart position aligned, before any cutting happens.
void OrderSequence::FitToType(uint32_t previousType) {
  const FormatLimits& specs = m_sndFile->GetModSpecifications();
  const uint16_t maxOrders = specs.ordersMax;
  if (previousType == ModTypeNone) {
    if (m_orders.size() > maxOrders)
      m_orders.resize(maxOrders);
    return;
  }
  if (!HasSkipMarker(specs))
    DeletePatternEntries(kOrderSkip);
  if (!HasEndMarker(specs))
    DeletePatternEntries(kOrderEndOfSong);
  if (m_orders.size() <= maxOrders)
    return;
  // Only when the meaningful part is still too long are all entries that name no valid pattern
  // dropped, markers included. The warning is logged if even that is not enough, and the resize
  // then cuts the rest.
  if (GetCountWithoutTrailingEnd() > maxOrders) {
    const PatternList& patterns = m_sndFile->m_Patterns;
    std::erase_if(m_orders, [&](uint16_t entry) { return !patterns.IsValidIndex(entry); });
    if (GetCountWithoutTrailingEnd() > maxOrders)
      m_sndFile->AddToLog(LogWarning, zrk::ustring_from_literal("WARNING: Order list has been trimmed!"));
  }
  m_orders.resize(maxOrders);
}

bool OrderSequence::NeedsExtendedOrderData() const {
  return m_sndFile->GetType() == ModTypeZrkm && m_sndFile->m_Patterns.CountInUse() > 253;
}

// Any status worse than a warning returns with the sequence untouched. Entries missing from the
// record keep their defaults; for example, a missing "u" leaves the name decoded with the fallback
// encoding.
void OrderSequence::ReadSerialized(std::istream& in, OrderSequence& sequence, CharEncoding fallbackEncoding) {
  SerialReader reader(in);
  reader.Open("zrkSeq", VersionWord::Current().GetRaw());
  if (reader.StatusLevel() > SerialLevel::Warning)
    return;

  uint8_t utf8 = 0;
  reader.ReadIntEntry("u", utf8);
  std::string name;
  reader.ReadEntry("n", [&](std::istream& stream, uint32_t) { zrk::IO::read_sized_string(stream, name); });
  sequence.m_name = to_ustring(utf8 ? CharEncoding::UTF8 : fallbackEncoding, name);

  uint16_t count = 0;
  reader.ReadIntEntry("l", count);
  // The cap applies before resizing, so a count read from the file cannot make the list longer
  // than 4000.
  count = std::min(count, kStoredOrdersMax);
  reader.ReadEntry("a", [&](std::istream& stream, uint32_t size) {
    sequence.m_orders.resize(count, 0);
    // Entries the record does not hold stay 0 rather than being taken from the data after it.
    const uint32_t stored = size == SerialUnknownSize ? count : std::min<uint32_t>(count, size / 2);
    for (uint32_t i = 0; i < stored; ++i)
      zrk::IO::read_le(stream, sequence.m_orders[i]);
  });

  // The restart position is applied only when "r" is present and lies below the count. Otherwise
  // the sequence keeps the position it already had.
  uint16_t restart = 0xFFFF;
  if (reader.ReadIntEntry("r", restart) && restart < count)
    sequence.SetRestartPosition(restart);
}

// Starting with one empty sequence ensures that operator()() always has something to return.
SequenceList::SequenceList(CSoundFile& sndFile) : m_sndFile(&sndFile) { ResetToSingle(); }

// At least one sequence is kept even when the format allows none. The current index survives if it
// is still in range.
SequenceList& SequenceList::operator=(const SequenceList& other) {
  if (this == &other)
    return *this;
  const size_t allowed = m_sndFile->GetModSpecifications().sequencesMax;
  const size_t count = std::min(other.m_sequences.size(), std::max<size_t>(allowed, 1));
  // The copies are bound to this module first; OrderSequence assignment then copies the contents
  // without changing that owner.
  m_sequences.assign(count, OrderSequence(*m_sndFile));
  for (size_t i = 0; i < count; ++i)
    m_sequences[i] = other.m_sequences[i];
  if (m_current >= m_sequences.size())
    m_current = 0;
  return *this;
}

void SequenceList::ResetToSingle() {
  m_sequences.assign(1, OrderSequence(*m_sndFile));
  m_current = 0;
}

void SequenceList::SelectSequence(uint8_t sequence) {
  if (sequence < m_sequences.size())
    m_current = sequence;
}

// Returns 0xFF once MaxSequences is reached. Otherwise the new sequence becomes the current one.
uint8_t SequenceList::AppendSequence() {
  if (m_sequences.size() >= MaxSequences)
    return 0xFF;
  m_sequences.emplace_back(*m_sndFile);
  m_current = static_cast<uint8_t>(m_sequences.size() - 1);
  return m_current;
}

// The last remaining sequence is never removed.
void SequenceList::DeleteSequence(uint8_t sequence) {
  if (sequence >= m_sequences.size() || m_sequences.size() == 1)
    return;
  m_sequences.erase(m_sequences.begin() + sequence);
  // The current index moves down when an earlier sequence is removed, or when it now points past
  // the end. For example, with 3 sequences and current 2, deleting 2 makes current 1. Deleting the
  // current sequence in the middle leaves the index naming the one that followed it.
  if (sequence < m_current || m_current >= m_sequences.size())
    m_current--;
}

void SequenceList::ReadSerialized(std::istream& in, SequenceList& list, CharEncoding fallbackEncoding) {
  SerialReader reader(in);
  reader.Open("zrkSeqC", VersionWord::Current().GetRaw());
  if (reader.StatusLevel() > SerialLevel::Warning)
    return;

  uint8_t count = 0;
  reader.ReadIntEntry("n", count);
  // A count of 0 leaves the list as it was. Otherwise the list only grows, and sequences beyond
  // the stored count are kept.
  if (count == 0)
    return;
  count = std::min(count, MaxSequences);
  uint8_t current = 0;
  reader.ReadIntEntry("c", current);

  while (list.m_sequences.size() < count)
    list.m_sequences.emplace_back(*list.m_sndFile);
  // Sequences without a restart position of their own inherit the first one's.
  const uint16_t restart = list.m_sequences[0].GetRestartPosition();
  for (uint8_t i = 0; i < count; ++i) {
    OrderSequence& sequence = list.m_sequences[i];
    // The restart position is set before reading, so a record that holds "r" overrides it.
    sequence.SetRestartPosition(restart);
    // Each sub-record's key is a single byte equal to the sequence index (byte 0, byte 1, and so
    // on), not a digit character.
    const char id = static_cast<char>(i);
    reader.ReadEntry(std::string_view(&id, 1), [&](std::istream& stream, uint32_t) {
      OrderSequence::ReadSerialized(stream, sequence, fallbackEncoding);
    });
  }
  // A stored current index outside the list falls back to 0.
  list.m_current = current < list.m_sequences.size() ? current : 0;
}

// Reads a little-endian count and then that many 16-bit little-endian entries into sequence 0. For
// example, a count of 4100 logs a warning, reads 4000 entries and skips 200 bytes.
void ReadOrdersU16Counted(std::istream& in, SequenceList& list) {
  CSoundFile& sndFile = list.GetSoundFile();
  uint16_t count = 0;
  zrk::IO::read_le(in, count);
  uint16_t storedBeyondLimit = 0;
  if (count > kStoredOrdersMax) {
    sndFile.AddToLog(LogWarning,
                     zrk::format_message("Module has sequence of length {}; it will be truncated to maximum "
                                         "supported length, {}.",
                                         count, kStoredOrdersMax));
    storedBeyondLimit = static_cast<uint16_t>(count - kStoredOrdersMax);
    count = kStoredOrdersMax;
  }
  OrderSequence& sequence = list(0);
  sequence.Resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    // A value cut short by the end of the data keeps the bytes that arrived.
    char bytes[2] = {};
    zrk::IO::read_raw(in, bytes);
    // Assembled little-endian: bytes {0x34, 0x12} give 0x1234.
    sequence[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
  }
  // The entries that were cut off are still stored: step over them so that what follows the list
  // is read from its own place.
  zrk::IO::skip_bytes(in, uint64_t{storedBeyondLimit} * 2);
}

}  // namespace Korvane
