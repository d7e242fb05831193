// All patterns of a module, indexed by pattern number. Format readers create patterns through it,
// the engine asks it whether a pattern number is playable, the library interface counts them.
#pragma once

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/Pattern.hpp"

namespace Korvane {

class CSoundFile;

class PatternList {
public:
  explicit PatternList(CSoundFile& sndFile) : m_SoundFile(&sndFile) {}
  PatternList(const PatternList&) = delete;
  // Copies (or takes over) the other module's patterns when both modules have the same channel count.
  PatternList& operator=(const PatternList& other);
  PatternList& operator=(PatternList&& other) noexcept;

  CSoundFile& GetSoundFile() const { return *m_SoundFile; }

  // A number below the size whose pattern has cells.
  bool IsValidIndex(std::uint16_t pattern) const {
    return pattern < m_Patterns.size() && m_Patterns[pattern].HasCells();
  }
  // Creates pattern number `pattern` with `rows` empty rows (1..1024); fails when it exists.
  bool Insert(std::uint16_t pattern, std::uint32_t rows);
  // Inserts at the first free number; 0xFFFF on failure.
  std::uint16_t InsertAny(std::uint32_t rows, bool respectFormatLimit = false);
  // A copy of a valid pattern under the first free number; 0xFFFF on failure.
  std::uint16_t Duplicate(std::uint16_t pattern, bool respectFormatLimit = false);
  // Resizes the container; new patterns have no cells, surplus ones are destroyed.
  void SetCount(std::uint16_t count);
  void Remove(std::uint16_t pattern);
  bool IsPatternEmpty(std::uint16_t pattern) const;
  // Drops per-pattern signatures and swing when the module's format cannot keep them.
  void ResetSignatures();
  void DestroyAll() { m_Patterns.clear(); }
  void ClearAll() { m_Patterns.clear(); }

  std::uint16_t Size() const { return static_cast<std::uint16_t>(m_Patterns.size()); }
  // Highest valid number + 1.
  std::uint16_t CountInUse() const;
  // Elements up to and including the last named pattern.
  std::uint16_t CountNamed() const;
  // The instrument numbers (sample numbers where a module has no instruments) that some cell names.
  std::bitset<256> InstrumentsNamed() const;

  // No range check: test `IsValidIndex` first.
  Pattern& operator[](std::uint16_t pattern) { return m_Patterns[pattern]; }
  const Pattern& operator[](std::uint16_t pattern) const { return m_Patterns[pattern]; }
  auto begin() { return m_Patterns.begin(); }
  auto end() { return m_Patterns.end(); }
  auto begin() const { return m_Patterns.begin(); }
  auto end() const { return m_Patterns.end(); }

private:
  std::vector<Pattern> m_Patterns;
  CSoundFile* m_SoundFile;
};

// The own format's container record "zrkPc": one "zrkP" record per pattern with cells.
void WritePatternList(std::ostream& out, const PatternList& patterns);
void ReadPatternList(std::istream& in, PatternList& patterns);

}  // namespace Korvane
