// Order lists: the sequence of pattern numbers a song plays (`OrderSequence`) and the module's set of
// them (`SequenceList`, one per subsong in the own format). Format readers build them, the tick
// driver, the visited-row tracker and the song-length simulation walk them.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "zrk/string/ustring.hpp"

namespace Korvane {

class CSoundFile;
class Pattern;
enum class CharEncoding : std::uint8_t;

// Order-list markers.
inline constexpr uint16_t kOrderEndOfSong = 0xFFFF;  // also the filler of every resize
inline constexpr uint16_t kOrderSkip = 0xFFFE;       // playback passes over this entry
inline constexpr uint16_t kOrderNotFound = 0xFFFF;

class OrderSequence {
public:
  explicit OrderSequence(CSoundFile& sndFile) : m_sndFile(&sndFile) {}
  OrderSequence(const OrderSequence&) = default;
  // Copies entries, name and restart position; the owner stays.
  OrderSequence& operator=(const OrderSequence& other);
  bool operator==(const OrderSequence& other) const;

  // Number of entries, 0xFFFF when there are more.
  uint16_t GetOrderCount() const;
  uint16_t GetCountWithoutTrailingEnd() const;
  uint16_t GetCountBeforeFirstEnd() const;
  uint16_t StepForwardOverSkips(uint16_t order) const;
  uint16_t StepBackOverSkips(uint16_t order) const;
  bool HasPatternAt(uint16_t order) const;
  Pattern* GetPatternAtOrder(uint16_t order) const;
  // The first order naming the pattern, visiting every entry once from start and wrapping around.
  uint16_t SearchPattern(uint16_t pattern, uint16_t start, bool forward) const;
  // Gives the pattern at an order a copy of its own when other orders share it.
  uint16_t MakePatternUnique(uint16_t order);

  void FillWith(uint32_t count, uint16_t value);
  void Resize(uint32_t count);
  void TrimTrailingEnd();
  void Append(uint16_t pattern);
  uint16_t InsertOrders(uint16_t position, uint16_t count, uint16_t fill);
  void DeleteOrderRange(uint16_t first, uint16_t last);
  // Removes every entry naming the pattern and keeps position jumps and the restart position
  // pointing at the same music.
  void DeletePatternEntries(uint16_t pattern);
  void FitToType(uint32_t previousType);
  bool NeedsExtendedOrderData() const;

  // Reads a "zrkSeq" record; the name is decoded with the fallback encoding unless stored as UTF-8.
  static void ReadSerialized(std::istream& in, OrderSequence& sequence, CharEncoding fallbackEncoding);

  // Entry access without range check; callers stay below GetOrderCount.
  uint16_t operator[](size_t index) const { return m_orders[index]; }
  uint16_t& operator[](size_t index) { return m_orders[index]; }
  size_t size() const { return m_orders.size(); }
  bool empty() const { return m_orders.empty(); }
  const std::vector<uint16_t>& Entries() const { return m_orders; }

  const zrk::ustring& GetName() const { return m_name; }
  void SetName(const zrk::ustring& name) { m_name = name; }
  uint16_t GetRestartPosition() const { return m_restartPosition; }
  void SetRestartPosition(uint16_t restart) { m_restartPosition = restart; }

private:
  uint16_t MaxOrders() const;

  std::vector<uint16_t> m_orders;
  zrk::ustring m_name;
  CSoundFile* m_sndFile;
  uint16_t m_restartPosition = 0;
};

class SequenceList {
public:
  explicit SequenceList(CSoundFile& sndFile);
  SequenceList(const SequenceList&) = delete;
  // Copies all order lists, cut to the number of sequences the module's format allows.
  SequenceList& operator=(const SequenceList& other);

  void ResetToSingle();
  void SelectSequence(uint8_t sequence);
  uint8_t AppendSequence();
  void DeleteSequence(uint8_t sequence);

  CSoundFile& GetSoundFile() const { return *m_sndFile; }
  uint8_t GetCurrentSequenceIndex() const { return m_current; }
  size_t GetNumSequences() const { return m_sequences.size(); }
  OrderSequence& operator()() { return m_sequences[m_current]; }
  const OrderSequence& operator()() const { return m_sequences[m_current]; }
  OrderSequence& operator()(size_t sequence) { return m_sequences[sequence]; }
  const OrderSequence& operator()(size_t sequence) const { return m_sequences[sequence]; }
  auto begin() { return m_sequences.begin(); }
  auto end() { return m_sequences.end(); }
  auto begin() const { return m_sequences.begin(); }
  auto end() const { return m_sequences.end(); }

  // Reads a "zrkSeqC" record holding all order lists.
  static void ReadSerialized(std::istream& in, SequenceList& list, CharEncoding fallbackEncoding);

private:
  std::vector<OrderSequence> m_sequences;
  CSoundFile* m_sndFile;
  uint8_t m_current = 0;
};

// Reads the own format's plain counted list of 16-bit orders into sequence 0.
void ReadOrdersU16Counted(std::istream& in, SequenceList& list);

}  // namespace Korvane
