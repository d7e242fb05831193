// A pattern: rows x channels cells, an optional own time signature and swing, and a name. Format
// readers fill patterns (and add speed, tempo or jump commands through `Pattern::PlaceEffect`), the
// engine reads them row by row. The channel count is the owning module's, read at every access.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "soundlib/model/EffectTypes.hpp"
#include "soundlib/model/PatternCell.hpp"
#include "soundlib/model/RowSwing.hpp"

namespace Korvane {

class CSoundFile;
class PatternList;

// A request to put one command into a row that may already be full; changed by the call.
struct EffectPlacement {
  enum RetryMode : std::uint32_t {
    RetryNone = 0,         // only the given row
    RetryNextRow = 1,      // when the row has no room, try the following rows
    RetryPreviousRow = 2,  // ... or the preceding rows
  };
  static constexpr std::uint16_t AnyChannel = 0xFFFF;
  static constexpr std::uint8_t AllowOtherColumn = 0x1;  // may still move to the other column
  static constexpr std::uint8_t IgnoreExisting = 0x2;    // the same command already in the row does not count
  static constexpr std::uint8_t VolumeColumn = 0x4;      // the request is for the volume column

  std::uint32_t retryMode = RetryNone;
  std::uint32_t row = 0;
  std::uint16_t channel = AnyChannel;
  std::uint8_t command = 0;  // an EffectType, or a VolumeEffectType with VolumeColumn
  std::uint8_t parameter = 0;
  std::uint8_t flags = 0;

  static EffectPlacement Effect(EffectType command, std::uint8_t parameter) {
    return {RetryNone, 0, AnyChannel, ToUnderlying(command), parameter, 0};
  }
  static EffectPlacement Volume(VolumeEffectType command, std::uint8_t value) {
    return {RetryNone, 0, AnyChannel, ToUnderlying(command), value, VolumeColumn};
  }
  EffectPlacement& Row(std::uint32_t r) {
    row = r;
    return *this;
  }
  EffectPlacement& Channel(std::uint16_t c) {
    channel = c;
    return *this;
  }
  EffectPlacement& Retry(RetryMode mode) {
    retryMode = mode;
    return *this;
  }
  EffectPlacement& AllowColumnMove() {
    flags |= AllowOtherColumn;
    return *this;
  }
  EffectPlacement& EvenIfPresent() {
    flags |= IgnoreExisting;
    return *this;
  }
  bool IsVolume() const { return (flags & VolumeColumn) != 0; }
};

class Pattern {
public:
  explicit Pattern(PatternList& owner) : m_Owner(&owner) {}
  Pattern(const Pattern&) = default;
  Pattern(Pattern&&) noexcept = default;
  // Copies from a pattern of a module with the same channel count (else nothing); converts the
  // commands when the two modules are of different types.
  Pattern& operator=(const Pattern& other);
  // Takes over the contents; the owner stays.
  Pattern& operator=(Pattern&& other) noexcept;
  // Same rows, channel counts, signature, swing and cells (values compared only where they count).
  bool operator==(const Pattern& other) const;

  CSoundFile& GetSoundFile() const;
  PatternList& GetOwner() const { return *m_Owner; }
  std::uint16_t GetNumChannels() const;

  bool HasCells() const { return !m_Cells.empty(); }
  std::uint32_t GetNumRows() const { return m_Rows; }
  // The row's cells; the caller keeps row below the row count.
  std::span<PatternCell> GetRow(std::uint32_t row);
  std::span<const PatternCell> GetRow(std::uint32_t row) const;
  // The cell of row and channel; no range check.
  PatternCell& GetCell(std::uint32_t row, std::uint16_t channel) { return m_Cells[CellIndex(row, channel)]; }
  const PatternCell& GetCell(std::uint32_t row, std::uint16_t channel) const {
    return m_Cells[CellIndex(row, channel)];
  }
  std::vector<PatternCell>& GetCells() { return m_Cells; }
  const std::vector<PatternCell>& GetCells() const { return m_Cells; }
  bool IsEmptyRow(std::uint32_t row) const;

  // Own time signature; 0/0 means the song's applies.
  std::uint32_t GetRowsPerBeat() const { return m_RowsPerBeat; }
  std::uint32_t GetRowsPerMeasure() const { return m_RowsPerMeasure; }
  bool HasSignature() const { return m_RowsPerBeat + m_RowsPerMeasure > 0; }
  bool SetSignature(std::uint32_t rowsPerBeat, std::uint32_t rowsPerMeasure);
  void RemoveSignature() { m_RowsPerBeat = m_RowsPerMeasure = 0; }
  RowSwing& GetSwing() { return m_Swing; }
  const RowSwing& GetSwing() const { return m_Swing; }

  const std::string& GetName() const { return m_Name; }
  bool SetName(std::string name);
  bool SetNameFromBuffer(const char* buffer, std::size_t maxLength);

  // (Re)creates rows x channels empty cells; clears in place when the size is unchanged.
  bool Allocate(std::uint32_t rows);
  void Clear();
  void Deallocate();
  // Grows or shrinks to `rows`, adding or removing rows at the end or, without `atEnd`, at the start.
  bool Resize(std::uint32_t rows, bool enforceFormatLimits = true, bool atEnd = true);
  // Puts a command into a row, moving it to the other column or to neighbouring rows as allowed.
  bool PlaceEffect(EffectPlacement& request);

private:
  friend class PatternList;

  std::size_t CellIndex(std::uint32_t row, std::uint16_t channel) const {
    return static_cast<std::size_t>(row) * GetNumChannels() + channel;
  }
  bool PlaceEffectInRow(EffectPlacement& request);

  std::vector<PatternCell> m_Cells;
  std::uint32_t m_Rows = 0;
  std::uint32_t m_RowsPerBeat = 0;
  std::uint32_t m_RowsPerMeasure = 0;
  RowSwing m_Swing;
  std::string m_Name;
  PatternList* m_Owner;
};

// The own format's per-pattern extras record "zrkP": parameter-control cells, time signature, swing.
void WritePatternEntry(std::ostream& out, const Pattern& pattern);
void ReadPatternEntry(std::istream& in, Pattern& pattern);

}  // namespace Korvane
