// Patterns: allocation, resizing, naming, comparison and copying, and placing extra commands.
#include "soundlib/model/Pattern.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/model/PatternList.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

// The pattern stores no channel count of its own. All row arithmetic uses the owning module's
// current count.
CSoundFile& Pattern::GetSoundFile() const { return m_Owner->GetSoundFile(); }

std::uint16_t Pattern::GetNumChannels() const { return GetSoundFile().GetNumChannels(); }

// Cells are stored row by row, with each row's channels next to one another. With 4 channels, row
// 3 is cells 12 to 15. There is no bounds check, so callers keep row below m_Rows.
std::span<PatternCell> Pattern::GetRow(std::uint32_t row) {
  const std::uint16_t channels = GetNumChannels();
  return {m_Cells.data() + static_cast<std::size_t>(row) * channels, channels};
}

std::span<const PatternCell> Pattern::GetRow(std::uint32_t row) const {
  const std::uint16_t channels = GetNumChannels();
  return {m_Cells.data() + static_cast<std::size_t>(row) * channels, channels};
}

// An unallocated pattern, or a row past the end, counts as empty.
bool Pattern::IsEmptyRow(std::uint32_t row) const {
  if (!HasCells() || row >= m_Rows)
    return true;
  const auto cells = GetRow(row);
  return std::all_of(cells.begin(), cells.end(), [](const PatternCell& cell) { return cell.IsEmpty(); });
}

// Rejects a beat of 0 rows, a measure shorter than the beat, or a measure longer than the format's
// row limit. On rejection the previous signature stays.
bool Pattern::SetSignature(std::uint32_t rowsPerBeat, std::uint32_t rowsPerMeasure) {
  if (rowsPerBeat < 1 || rowsPerMeasure < rowsPerBeat ||
      rowsPerMeasure > GetSoundFile().GetModSpecifications().patternRowsMax)
    return false;
  m_RowsPerBeat = rowsPerBeat;
  m_RowsPerMeasure = rowsPerMeasure;
  return true;
}

// Zero rows or more than MaxPatternRows fail and leave the pattern unchanged.
bool Pattern::Allocate(std::uint32_t rows) {
  // Row counts come from files; nothing above the model's limit is ever allocated.
  if (rows == 0 || rows > MaxPatternRows)
    return false;
  const std::size_t cellCount = static_cast<std::size_t>(rows) * GetNumChannels();
  // When the shape is unchanged, the cells are cleared in place instead of reallocated.
  if (rows == m_Rows && m_Cells.size() == cellCount) {
    Clear();
    return true;
  }
  // The new cells are swapped in, and the old storage is freed when the temporary goes out of
  // scope.
  std::vector<PatternCell> cells(cellCount);
  m_Cells.swap(cells);
  m_Rows = rows;
  return true;
}

void Pattern::Clear() { std::fill(m_Cells.begin(), m_Cells.end(), PatternCell{}); }

void Pattern::Deallocate() {
  // Swapping with an empty vector also releases capacity, which clear() would keep.
  std::vector<PatternCell>().swap(m_Cells);
  m_Rows = 0;
  RemoveSignature();
  m_Name.clear();
}

bool Pattern::SetName(std::string name) {
  m_Name = std::move(name);
  return true;
}

// Takes bytes up to the first NUL within maxLength, or all maxLength bytes when there is none. For
// example, "Intro\0xx" with maxLength 8 gives "Intro".
bool Pattern::SetNameFromBuffer(const char* buffer, std::size_t maxLength) {
  if (buffer == nullptr || maxLength == 0)
    return false;
  const void* nul = std::memchr(buffer, 0, maxLength);
  const std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : maxLength;
  m_Name.assign(buffer, length);
  return true;
}

// Fails for an unchanged count, 0, or more than MaxPatternRows, and, when enforceFormatLimits is
// set, for counts outside the format's range. Growth is first taken from the module's load budget
// as added rows times channels. atEnd chooses the bottom or the top: shrinking 64 to 48 rows with
// 4 channels at the top removes 64 cells, so old row 16 becomes row 0.
bool Pattern::Resize(std::uint32_t rows, bool enforceFormatLimits, bool atEnd) {
  if (rows == m_Rows || rows == 0 || rows > MaxPatternRows)
    return false;
  if (enforceFormatLimits) {
    const FormatLimits& specs = GetSoundFile().GetModSpecifications();
    if (rows > specs.patternRowsMax || rows < specs.patternRowsMin)
      return false;
  }
  const std::size_t channels = GetNumChannels();
  if (rows > m_Rows && !GetSoundFile().m_loadBudget.TakePatternCells(std::uint64_t{rows - m_Rows} * channels))
    return false;
  try {
    if (rows > m_Rows) {
      const std::size_t added = (rows - m_Rows) * channels;
      m_Cells.insert(atEnd ? m_Cells.end() : m_Cells.begin(), added, PatternCell{});
    } else {
      // The min keeps the erase inside the vector even if it holds fewer cells than m_Rows times
      // channels.
      const std::size_t removed = std::min((m_Rows - rows) * channels, m_Cells.size());
      if (atEnd)
        m_Cells.erase(m_Cells.end() - static_cast<std::ptrdiff_t>(removed), m_Cells.end());
      else
        m_Cells.erase(m_Cells.begin(), m_Cells.begin() + static_cast<std::ptrdiff_t>(removed));
    }
  } catch (const std::bad_alloc&) {
    // When allocation fails, the row count is left unchanged.
    return false;
  }
  m_Rows = rows;
  return true;
}

namespace {

// Makes room in the effect column by moving a panning or volume command to the volume column.
bool MoveEffectToVolumeColumn(PatternCell& cell, const CSoundFile& sndFile) {
  // S3M panning is halved with rounding, so 0x80 gives 64. Other formats divide by 4 with
  // rounding, so 0xFF gives 64.
  const bool s3m = sndFile.GetType() == ModTypeS3m;
  if (cell.command == EffectType::SetPanning) {
    // S3M panning above 0x80 (surround) has no volume-column form.
    if (s3m && cell.param > 0x80)
      return false;
    cell.volcmd = VolumeEffectType::SetPanning;
    cell.vol = static_cast<std::uint8_t>(s3m ? (cell.param + 1) / 2 : (cell.param + 2) / 4);
    return true;
  }
  // The volume moves only if the format's volume column has a set-volume command. The value is
  // copied unchanged.
  if (cell.command == EffectType::SetVolume &&
      sndFile.GetModSpecifications().HasVolumeEffect(VolumeEffectType::SetVolume)) {
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = cell.param;
    return true;
  }
  return false;
}

// Rewrites the request for the other column; false when it has no form there.
bool ConvertRequestToOtherColumn(EffectPlacement& request, const CSoundFile& sndFile) {
  const bool s3m = sndFile.GetType() == ModTypeS3m;
  if (request.IsVolume()) {
    const auto command = static_cast<VolumeEffectType>(request.command);
    if (command == VolumeEffectType::SetVolume) {
      request.command = ToUnderlying(EffectType::SetVolume);
    } else if (command == VolumeEffectType::SetPanning) {
      request.command = ToUnderlying(EffectType::SetPanning);
      request.parameter = static_cast<std::uint8_t>(std::min(request.parameter * (s3m ? 2 : 4), 255));
    } else {
      return false;
    }
    return true;
  }
  const auto command = static_cast<EffectType>(request.command);
  if (s3m && command == EffectType::SetPanning) {
    if (request.parameter > 0x80)
      return false;
    request.command = ToUnderlying(VolumeEffectType::SetPanning);
    request.parameter = request.parameter / 2;
    return true;
  }
  const auto [volcmd, vol] = ConvertEffectToVolumeEffect(command, request.parameter, true);
  if (volcmd == VolumeEffectType::None)
    return false;
  request.command = ToUnderlying(volcmd);
  request.parameter = vol;
  return true;
}

}  // namespace

// Unless IgnoreExisting is set, the same command already in the column counts as success, whatever
// its parameter. Otherwise the first empty slot is filled. With AllowOtherColumn, an effect
// request may first free a slot by moving a panning or volume command.
bool Pattern::PlaceEffectInRow(EffectPlacement& request) {
  const bool volumeColumn = request.IsVolume();
  auto columnCommand = [volumeColumn](const PatternCell& cell) {
    return volumeColumn ? ToUnderlying(cell.volcmd) : ToUnderlying(cell.command);
  };
  auto cells = GetRow(request.row);
  // The channel index was already checked against the channel count in PlaceEffect.
  if (request.channel != EffectPlacement::AnyChannel)
    cells = cells.subspan(request.channel, 1);

  if (!(request.flags & EffectPlacement::IgnoreExisting)) {
    for (const PatternCell& cell : cells) {
      if (columnCommand(cell) == request.command)
        return true;
    }
  }
  for (PatternCell& cell : cells) {
    if (columnCommand(cell) != 0)
      continue;
    if (volumeColumn) {
      cell.volcmd = static_cast<VolumeEffectType>(request.command);
      cell.vol = request.parameter;
    } else {
      cell.command = static_cast<EffectType>(request.command);
      cell.param = request.parameter;
    }
    return true;
  }
  if (!(request.flags & EffectPlacement::AllowOtherColumn))
    return false;

  if (!volumeColumn) {
    for (PatternCell& cell : cells) {
      if (MoveEffectToVolumeColumn(cell, GetSoundFile())) {
        cell.command = static_cast<EffectType>(request.command);
        cell.param = request.parameter;
        return true;
      }
    }
  }
  if (!ConvertRequestToOtherColumn(request, GetSoundFile()))
    return false;
  // Clearing AllowOtherColumn lets the request convert only once per row before PlaceEffect takes
  // over. Flipping VolumeColumn matches the converted command. The caller sees the final row and
  // column through the request.
  request.flags &= ~EffectPlacement::AllowOtherColumn;
  request.flags ^= EffectPlacement::VolumeColumn;
  return PlaceEffect(request);
}

// Each failed row moves one row in the retry direction and from then on allows the other column.
// Placement stops at the first or last row.
bool Pattern::PlaceEffect(EffectPlacement& request) {
  for (;;) {
    if (!HasCells() || request.row >= m_Rows)
      return false;
    if (request.channel != EffectPlacement::AnyChannel && request.channel >= GetNumChannels())
      return false;
    if (PlaceEffectInRow(request))
      return true;
    // No room in this row: the request, converted or not, moves on to the neighbouring rows.
    if (request.retryMode == EffectPlacement::RetryNextRow && request.row + 1 < m_Rows)
      request.row++;
    else if (request.retryMode == EffectPlacement::RetryPreviousRow && request.row > 0)
      request.row--;
    else
      return false;
    request.flags |= EffectPlacement::AllowOtherColumn;
  }
}

// The name is not compared.
bool Pattern::operator==(const Pattern& other) const {
  if (m_Rows != other.m_Rows || GetNumChannels() != other.GetNumChannels() || m_RowsPerBeat != other.m_RowsPerBeat ||
      m_RowsPerMeasure != other.m_RowsPerMeasure || m_Swing != other.m_Swing || m_Cells.size() != other.m_Cells.size())
    return false;
  return std::equal(m_Cells.begin(), m_Cells.end(), other.m_Cells.begin(),
                    [](const PatternCell& a, const PatternCell& b) {
                      if (a.note != b.note || a.instr != b.instr || a.volcmd != b.volcmd || a.command != b.command)
                        return false;
                      // Values count only where a command (or a parameter-control event) gives them a meaning.
                      if ((a.volcmd != VolumeEffectType::None || a.IsPcNote()) && a.vol != b.vol)
                        return false;
                      if ((a.command != EffectType::None || a.IsPcNote()) && a.param != b.param)
                        return false;
                      return true;
                    });
}

// Nothing is copied when the channel counts differ, because the cell layouts would not line up.
Pattern& Pattern::operator=(const Pattern& other) {
  if (GetNumChannels() != other.GetNumChannels())
    return *this;
  if (&other != this)
    m_Cells = other.m_Cells;
  m_Rows = other.m_Rows;
  m_RowsPerBeat = other.m_RowsPerBeat;
  m_RowsPerMeasure = other.m_RowsPerMeasure;
  m_Swing = other.m_Swing;
  m_Name = other.m_Name;
  const CSoundFile& target = GetSoundFile();
  const ModuleType from = other.GetSoundFile().GetType(), to = target.GetType();
  // Cells are converted from the source module's format to this module's format when the two types
  // differ.
  if (from != to) {
    for (PatternCell& cell : m_Cells)
      ConvertEffectForFormat(cell, from, to, target);
  }
  return *this;
}

// Unlike copying, the move checks no channel count and converts no effects.
Pattern& Pattern::operator=(Pattern&& other) noexcept {
  m_Cells = std::move(other.m_Cells);
  m_Rows = other.m_Rows;
  m_RowsPerBeat = other.m_RowsPerBeat;
  m_RowsPerMeasure = other.m_RowsPerMeasure;
  m_Swing = std::move(other.m_Swing);
  m_Name = std::move(other.m_Name);
  return *this;
}

}  // namespace Korvane
