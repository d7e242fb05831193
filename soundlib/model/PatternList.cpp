// The pattern container: creating, copying and counting patterns.
#include "soundlib/model/PatternList.hpp"

#include <algorithm>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

// Fails for 0 rows, more than MaxPatternRows, the number PatternIndexInvalid and a number whose
// pattern already has cells; a slot that exists without cells is reused. The load budget is
// charged for rows times channels cells, multiplied in 64 bits, before anything is allocated, so a
// refused budget leaves the container untouched.
bool PatternList::Insert(std::uint16_t pattern, std::uint32_t rows) {
  // Pattern numbers and row counts often come straight from files: check them before allocating.
  if (rows == 0 || rows > MaxPatternRows || pattern == PatternIndexInvalid || IsValidIndex(pattern))
    return false;
  if (!m_SoundFile->m_loadBudget.TakePatternCells(std::uint64_t{rows} * m_SoundFile->GetNumChannels()))
    return false;
  // Running out of memory leaves as std::bad_alloc: readers take false for the end of their
  // patterns, and a song that silently lost patterns must not pass for the whole one.
  if (pattern >= m_Patterns.size())
    m_Patterns.resize(pattern + 1u, Pattern(*this));
  Pattern& target = m_Patterns[pattern];
  target.Allocate(rows);
  // A reused slot may still carry the signature and name of an earlier pattern, so both are reset
  // here.
  target.RemoveSignature();
  target.SetName({});
  // Reports whether Allocate produced cells, so an allocation that yields none also reads as
  // failure.
  return target.HasCells();
}

std::uint16_t PatternList::InsertAny(std::uint32_t rows, bool respectFormatLimit) {
  std::size_t pattern = 0;
  // Takes the first slot without cells, or the number one past the end: with patterns 0, 1 and 3
  // holding cells this yields 2.
  while (pattern < m_Patterns.size() && m_Patterns[pattern].HasCells())
    pattern++;
  // PatternIndexInvalid is the failure value itself, so it can never be handed out as a pattern
  // number.
  if (pattern >= PatternIndexInvalid)
    return PatternIndexInvalid;
  if (respectFormatLimit && pattern >= m_SoundFile->GetModSpecifications().patternsMax)
    return PatternIndexInvalid;
  const auto number = static_cast<std::uint16_t>(pattern);
  return Insert(number, rows) ? number : PatternIndexInvalid;
}

std::uint16_t PatternList::Duplicate(std::uint16_t pattern, bool respectFormatLimit) {
  if (!IsValidIndex(pattern))
    return PatternIndexInvalid;
  // InsertAny may grow the vector and move its elements, so the source is indexed again afterwards
  // instead of being held by reference.
  const std::uint16_t copy = InsertAny(m_Patterns[pattern].GetNumRows(), respectFormatLimit);
  if (copy != PatternIndexInvalid)
    m_Patterns[copy] = m_Patterns[pattern];
  return copy;
}

void PatternList::SetCount(std::uint16_t count) {
  if (count < m_Patterns.size())
    m_Patterns.erase(m_Patterns.begin() + count, m_Patterns.end());
  else
    m_Patterns.resize(count, Pattern(*this));
}

void PatternList::Remove(std::uint16_t pattern) {
  if (pattern < m_Patterns.size())
    m_Patterns[pattern].Deallocate();
}

bool PatternList::IsPatternEmpty(std::uint16_t pattern) const {
  if (!IsValidIndex(pattern))
    return false;
  const auto& cells = m_Patterns[pattern].GetCells();
  // An invalid number reports false, not empty; cell values without a command are ignored as in
  // PatternCell::IsEmpty.
  return std::all_of(cells.begin(), cells.end(), [](const PatternCell& cell) { return cell.IsEmpty(); });
}

void PatternList::ResetSignatures() {
  if (m_SoundFile->GetModSpecifications().HasPatternSignatures())
    return;
  for (Pattern& pattern : m_Patterns) {
    pattern.RemoveSignature();
    pattern.GetSwing().clear();
  }
}

std::uint16_t PatternList::CountInUse() const {
  // Scans down from the end: in a container of 10 where only patterns 0 and 4 have cells, this
  // returns 5.
  for (std::size_t pattern = m_Patterns.size(); pattern > 0; pattern--) {
    if (m_Patterns[pattern - 1].HasCells())
      return static_cast<std::uint16_t>(pattern);
  }
  return 0;
}

std::uint16_t PatternList::CountNamed() const {
  for (std::size_t pattern = m_Patterns.size(); pattern > 0; pattern--) {
    if (!m_Patterns[pattern - 1].GetName().empty())
      return static_cast<std::uint16_t>(pattern);
  }
  return 0;
}

std::bitset<256> PatternList::InstrumentsNamed() const {
  std::bitset<256> named;
  for (const Pattern& pattern : m_Patterns) {
    for (const PatternCell& cell : pattern.GetCells())
      named.set(cell.instr);
  }
  // Instrument 0 stands for no instrument in a cell, so it is never reported.
  named.reset(0);
  return named;
}

PatternList& PatternList::operator=(const PatternList& other) {
  // Between modules with different channel counts the assignment leaves this list unchanged.
  if (this == &other || m_SoundFile->GetNumChannels() != other.m_SoundFile->GetNumChannels())
    return *this;
  // The copies are built with this list as owner and moved in only once all are complete.
  std::vector<Pattern> patterns(other.m_Patterns.size(), Pattern(*this));
  for (std::size_t i = 0; i < patterns.size(); i++)
    patterns[i] = other.m_Patterns[i];
  m_Patterns = std::move(patterns);
  return *this;
}

PatternList& PatternList::operator=(PatternList&& other) noexcept {
  if (this == &other || m_SoundFile->GetNumChannels() != other.m_SoundFile->GetNumChannels())
    return *this;
  m_Patterns = std::move(other.m_Patterns);
  // The patterns now belong to this container.
  for (Pattern& pattern : m_Patterns)
    pattern.m_Owner = this;
  return *this;
}

}  // namespace Korvane
