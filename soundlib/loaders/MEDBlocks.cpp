// MED blocks, cells and commands; see MEDBlocks.hpp. Called by the MED reader.
#include "soundlib/loaders/MEDBlocks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Returns 0 for zero, negative or NaN input, since the negated comparison catches NaN. Values at
// or above the 32-bit limit become 0xFFFFFFFF, and anything else is rounded to nearest:
// 7338401.379 / 3 = 2446133.79 gives 2446134.
std::uint32_t RoundTempo(double value) {
  if (!(value > 0.0))
    return 0;
  if (value >= 4294967295.0)
    return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(std::llround(value));
}

// Big-endian block info record that read_struct fills directly. Of its fields, this reader uses
// nameOffset, nameLength and commandPages.
struct MEDBlockInfo {
  uint32be hlMask;
  uint32be nameOffset;
  uint32be nameLength;
  uint32be pageTable;
  uint32be commandPages;  // the command-extension table
  std::uint8_t reserved[16];
};
// Five 4-byte fields plus 16 reserved bytes make 36, so read_struct consumes exactly one record.
static_assert(sizeof(MEDBlockInfo) == 36);

// Puts the sub-command in the high nibble and the parameter, capped at 15, in the low nibble: sub
// 0x1 with param 20 gives 0x1F.
void SetExtended(PatternCell& cell, std::uint8_t sub, std::uint8_t param) {
  cell.command = EffectType::ExtendedGroupE;
  cell.param = static_cast<std::uint8_t>((sub << 4) | std::min<std::uint8_t>(param, 15));
}

// Converts a MED command; a tempo above 255 BPM returns its low byte for the next row's extension
// cell in `tempoLowByte` (else -1).
void ConvertMEDCommand(PatternCell& cell, std::uint8_t command, std::uint8_t param, std::uint8_t extension,
                       const MEDSongBlocks& song, int& tempoLowByte) {
  // Stays -1 unless case 0x0F below produces a tempo above 255.
  tempoLowByte = -1;
  // Commands not handled below keep the raw parameter with no effect.
  cell.param = param;
  cell.command = EffectType::None;
  switch (command) {
  case 0x00:
  case 0x01:
  case 0x02:
  case 0x03:
  case 0x05:
  case 0x06:
  case 0x07:
  case 0x0A:
  case 0x0B: TranslateMODEffect(cell, command, param); break;
  case 0x04: {
    // Bit 7 forces speed 15, otherwise speed is param >> 3 (at most 15 once bit 7 is clear). The
    // depth is the low nibble doubled and capped at 15, so 0x23 gives speed 4, depth 6, param
    // 0x46.
    const std::uint8_t speed = (param & 0x80) ? 15 : static_cast<std::uint8_t>(param >> 3);
    const std::uint8_t depth = static_cast<std::uint8_t>(std::min((param & 0x0F) * 2, 15));
    cell.command = EffectType::Vibrato;
    cell.param = static_cast<std::uint8_t>(speed * 16 + depth);
    break;
  }
  case 0x09:
    // Only speeds 1 to 20 are kept; any other value leaves the cell without a command.
    if (param >= 1 && param <= 20)
      cell.command = EffectType::SetSpeed;
    break;
  case 0x0C:
    // Hex volumes 0..127 halve with rounding up: 0x40 gives 32 and 0x7F gives 64. Otherwise the
    // byte is read as two decimal digits, so 0x64 gives 64; above 0x98 it is dropped.
    if (song.hexVolumes) {
      cell.command = EffectType::SetVolume;
      cell.param = static_cast<std::uint8_t>(((param & 0x7F) + 1) / 2);
    } else if (param <= 0x98) {
      cell.command = EffectType::SetVolume;
      cell.param = static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F));
    }
    break;
  case 0x0D: cell.command = EffectType::VolumeSlide; break;
  case 0x0F:
    // A zero parameter is a break, 1 and 2 set 0x70, and 3..0xF0 go through ConvertMEDTempo.
    // Larger values leave no command.
    if (param == 0) {
      cell.command = EffectType::PatternBreak;
    } else if (param <= 2) {
      cell.command = EffectType::SetTempo;
      cell.param = 0x70;
    } else if (param <= 0xF0) {
      // ConvertMEDTempo returns BPM times 10000. Param 33 in the plain mode gives 1250000, so 125
      // BPM.
      double bpm = std::round(ConvertMEDTempo(param, song.tempo) * 0.0001);
      const std::uint32_t tempo = bpm >= 65535.0 ? 0xFFFF : bpm <= 0.0 ? 0 : static_cast<std::uint32_t>(bpm);
      cell.command = EffectType::SetTempo;
      // Param 0xF0 gives 909 BPM: the cell gets 909 >> 8 = 3 and tempoLowByte gets 909 & 0xFF =
      // 141.
      if (tempo <= 255) {
        cell.param = static_cast<std::uint8_t>(tempo);
      } else {
        cell.param = static_cast<std::uint8_t>(tempo >> 8);
        tempoLowByte = static_cast<int>(tempo & 0xFF);
      }
    }
    break;
  case 0x10:
    cell.command = EffectType::MacroTrigger;
    cell.param = static_cast<std::uint8_t>(param | 0x80);
    break;
  case 0x11: SetExtended(cell, 0x1, param); break;
  case 0x12: SetExtended(cell, 0x2, param); break;
  case 0x14:
    cell.command = EffectType::Vibrato;
    // The high nibble 0..14 becomes speed 1..15 and 15 stays 15; the low nibble is the depth, so
    // 0x23 gives 0x33.
    cell.param = static_cast<std::uint8_t>(((param >> 4) == 15 ? 15 : (param >> 4) + 1) * 16 + (param & 0x0F));
    break;
  case 0x15: SetExtended(cell, 0x5, param & 0x0F); break;
  case 0x16: SetExtended(cell, 0x6, param); break;
  case 0x18: SetExtended(cell, 0xC, param); break;
  case 0x19: cell.command = EffectType::SampleOffset; break;
  case 0x1A: SetExtended(cell, 0xA, param); break;
  case 0x1B: SetExtended(cell, 0xB, param); break;
  case 0x1C:
    // Parameters 1..128 map to macro 0..127; 0 and anything above 128 are dropped.
    if (param >= 1 && param <= 128) {
      cell.command = EffectType::MacroTrigger;
      cell.param = static_cast<std::uint8_t>(param - 1);
    }
    break;
  case 0x1D: cell.command = EffectType::PatternBreak; break;
  case 0x1E: SetExtended(cell, 0xE, param); break;
  case 0x1F:
    // 0x30 gives sub D with 3, and the low nibble is lost when both nibbles are set (0x35 also
    // gives 0xD3). 0x05 gives 0x95, and 0 gives nothing.
    if (param > 0x0F)
      SetExtended(cell, 0xD, static_cast<std::uint8_t>(param >> 4));
    else if (param != 0)
      SetExtended(cell, 0x9, param);
    break;
  case 0x20:
    // Needs cell.note, which the caller sets before converting.
    if (param == 0 && extension == 0 && IsRegularNote(cell.note)) {
      cell.command = EffectType::ExtendedGroupS;
      cell.param = 0x9F;
    }
    break;
  case 0x29:
    // A zero extension is skipped, which also avoids dividing by it. Param 1 with extension 4
    // gives 64.
    if (extension != 0) {
      cell.command = EffectType::OffsetFraction;
      cell.param = static_cast<std::uint8_t>(std::min(param * 256 / extension, 255));
    }
    break;
  case 0x2E:
    // Accepts signed values -16..16 and maps them to 0..255: -16 gives 0, 0 gives 128, and 16
    // gives 256, clamped to 255.
    if (param >= 0xF0 || param <= 0x10) {
      const int value = static_cast<std::int8_t>(param);
      cell.command = EffectType::SetPanning;
      cell.param = static_cast<std::uint8_t>(std::clamp((value + 16) * 8, 0, 255));
    }
    break;
  default: break;
  }
}

// A block named again: copies of the patterns its first reading filled, the continuations taken from
// the next free numbers as reading it again would have taken them.
void CopyMEDBlock(CSoundFile& sndFile, const std::vector<std::uint16_t>& source, std::uint16_t pattern,
                  std::uint32_t& nextContinuation, MEDBlocksResult& result) {
  // The first copy lands on `pattern`, and each later one on the next free continuation number.
  // The loop stops at the first slot that is out of range or cannot be inserted, leaving a partial
  // copy.
  std::vector<std::uint16_t> segments;
  for (const std::uint16_t from : source) {
    const std::uint32_t to = segments.empty() ? pattern : nextContinuation;
    if (to >= PatternIndexInvalid ||
        !sndFile.m_Patterns.Insert(static_cast<std::uint16_t>(to), sndFile.m_Patterns[from].GetNumRows()))
      break;
    const Pattern& original = sndFile.m_Patterns[from];
    Pattern& copy = sndFile.m_Patterns[static_cast<std::uint16_t>(to)];
    // Insert used the source's row count, so the copy receives the same number of cells.
    std::copy(original.GetCells().begin(), original.GetCells().end(), copy.GetCells().begin());
    copy.SetName(original.GetName());
    // nextContinuation only advances once a continuation slot has been used, never for the slot at
    // `pattern`.
    if (!segments.empty())
      nextContinuation++;
    segments.push_back(static_cast<std::uint16_t>(to));
  }
  // Continuations are keyed by the first pattern, just as a freshly read block records them.
  if (segments.size() > 1)
    result.continuations[segments.front()].assign(segments.begin() + 1, segments.end());
}

}  // namespace

// The result is BPM scaled by 10000. In BPM mode, tempo 120 with 4 rows per beat gives 120 * 4 *
// 2500 = 1200000, that is 120 BPM.
std::uint32_t ConvertMEDTempo(std::uint32_t tempo, const MEDTempoMode& mode) {
  if (mode.bpmMode && !mode.eightChannels)
    return RoundTempo(tempo * double(mode.rowsPerBeat) * 2500.0);
  if (mode.eightChannels) {
    // OctaMED's eight-channel mode played these fixed tempos.
    static constexpr std::array<std::uint32_t, 10> kBpm = {179, 164, 152, 141, 131, 123, 116, 110, 104, 99};
    // Tempo 0 has no table entry; anything above 10 uses the last entry, 99 BPM.
    if (tempo == 0)
      return 0;
    return kBpm[std::min<std::uint32_t>(tempo, 10) - 1] * 10000;
  }
  // Tempos 1..10 are SoundTracker-compatible speeds; higher values count CIA ticks (tempo / 0.264 BPM).
  if (tempo >= 1 && tempo <= 10)
    return RoundTempo(7338401.379310345 / tempo);
  return RoundTempo(tempo * 37878.78787878787);
}

MEDBlocksResult ReadMEDBlocks(CSoundFile& sndFile, zrk::IO::FileReader& file, const MEDSongBlocks& song,
                              bool loadPatterns) {
  MEDBlocksResult result;
  bool& needsInstruments = result.needsInstruments;
  // Continuation patterns are numbered from the first slot after the block patterns.
  const std::uint32_t patternEnd = song.patternBase + std::uint32_t{song.blockCount};
  sndFile.m_Patterns.SetCount(static_cast<std::uint16_t>(std::min<std::uint32_t>(patternEnd, PatternIndexInvalid)));
  // When patterns are not loaded, the count is just the block count; otherwise it is replaced at
  // the end.
  result.patternCount = song.blockCount;
  if (!loadPatterns)
    return result;
  // Version '0' cells are 3 bytes with an 8-bit track and row header. Other versions use 4-byte
  // cells, a 16-bit header and an info offset.
  const bool mmd0 = song.version == '0';
  const std::uint32_t cellSize = mmd0 ? 3 : 4;
  std::uint32_t nextContinuation = patternEnd;
  // The patterns of each block read so far, by block offset: a block named again is copied.
  std::unordered_map<std::uint32_t, std::vector<std::uint16_t>> readBlocks;
  for (std::uint16_t block = 0; block < song.blockCount; block++) {
    const std::uint32_t pattern = song.patternBase + std::uint32_t{block};
    // Every later block would map to an even higher index, so reading stops here.
    if (pattern >= PatternIndexInvalid)
      break;
    // The block array holds one 32-bit offset per block; the 64-bit multiply keeps the seek target
    // from wrapping.
    if (!file.seek(song.blockArrayOffset + block * 4ull))
      break;
    const std::uint32_t blockOffset = file.read_int_be<std::uint32_t>();
    // A zero or unreachable offset leaves this block's pattern slot uninserted.
    if (blockOffset == 0 || !file.seek(blockOffset))
      continue;
    if (const auto read = readBlocks.find(blockOffset); read != readBlocks.end()) {
      CopyMEDBlock(sndFile, read->second, static_cast<std::uint16_t>(pattern), nextContinuation, result);
      continue;
    }
    std::uint32_t tracks = 0, rows = 0, infoOffset = 0;
    if (mmd0) {
      tracks = file.read_int_be<std::uint8_t>();
      // Row counts are stored minus one, so 63 means 64 rows.
      rows = file.read_int_be<std::uint8_t>() + 1u;
    } else {
      tracks = file.read_int_be<std::uint16_t>();
      rows = file.read_int_be<std::uint16_t>() + 1u;
      infoOffset = file.read_int_be<std::uint32_t>();
    }
    // The info record lies elsewhere in the file; this position is restored before the cells are
    // read.
    const std::uint64_t cellsOffset = file.position();

    std::string name;
    std::vector<std::uint8_t> commandPage;
    if (infoOffset != 0 && file.seek(infoOffset)) {
      MEDBlockInfo info;
      file.read_struct(info);
      if (info.nameOffset != 0 && file.seek(info.nameOffset)) {
        const zrk::IO::FileReader::byte_view text = file.view_bytes(info.nameLength);
        name = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, reinterpret_cast<const char*>(text.data()),
                                      text.size());
      }
      if (info.commandPages != 0 && file.seek(info.commandPages)) {
        // Only the first page of the command-extension table is read. It holds one extension byte
        // per cell, in row-major order by track.
        const std::uint32_t pageOffset = file.read_int_be<std::uint32_t>();
        if (pageOffset != 0 && file.seek(pageOffset)) {
          // The view can come back shorter near the end of the file; the index check in the cell
          // loop covers that case.
          const zrk::IO::FileReader::byte_view page = file.view_bytes(std::uint64_t{tracks} * rows);
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
          commandPage.assign(bytes, bytes + page.size());
        }
      }
    }
    file.seek(cellsOffset);

    // OctaMED blocks can be far longer than a pattern: the rest goes into continuation patterns,
    // but only for rows the file holds, so a few bytes cannot ask for dozens of patterns.
    if (rows > MaxPatternRows) {
      // With 4 tracks of 4-byte cells and 1000 bytes left, (1000 + 15) / 16 = 63 rows are stored.
      // The result is never below MaxPatternRows nor above the declared count.
      const std::uint64_t rowBytes = std::uint64_t{tracks} * cellSize;
      const std::uint64_t storedRows = rowBytes != 0 ? (file.bytes_left() + rowBytes - 1) / rowBytes : 0;
      rows = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(MaxPatternRows, std::min<std::uint64_t>(rows, storedRows)));
    }
    // If the first pattern cannot be inserted, the whole block is skipped and not recorded for
    // reuse.
    if (!sndFile.m_Patterns.Insert(static_cast<std::uint16_t>(pattern), std::min(rows, MaxPatternRows)))
      continue;
    std::vector<std::uint16_t> segments{static_cast<std::uint16_t>(pattern)};
    for (std::uint32_t start = MaxPatternRows; start < rows; start += MaxPatternRows) {
      if (nextContinuation >= PatternIndexInvalid ||
          !sndFile.m_Patterns.Insert(static_cast<std::uint16_t>(nextContinuation),
                                     std::min(rows - start, MaxPatternRows))) {
        // Truncating rows keeps the cell loop within the segments that exist.
        rows = start;
        break;
      }
      segments.push_back(static_cast<std::uint16_t>(nextContinuation++));
    }
    for (const std::uint16_t segment : segments)
      sndFile.m_Patterns[segment].SetName(name);
    // Later entries with the same offset copy these patterns instead of reading the data again.
    readBlocks.emplace(blockOffset, segments);
    if (segments.size() > 1)
      result.continuations[segments.front()].assign(segments.begin() + 1, segments.end());
    // Maps a block row to its segment: row / MaxPatternRows picks the pattern and the remainder
    // the row within it.
    const auto cellAt = [&sndFile, &segments](std::uint32_t row, std::uint32_t track) -> PatternCell& {
      return sndFile.m_Patterns[segments[row / MaxPatternRows]].GetCell(row % MaxPatternRows,
                                                                        static_cast<std::uint16_t>(track));
    };
    // Tracks beyond the pattern's channels are still read, so the file stays aligned, but they are
    // discarded.
    const std::uint16_t channels = sndFile.m_Patterns[segments.front()].GetNumChannels();
    for (std::uint32_t row = 0; row < rows; row++) {
      for (std::uint32_t track = 0; track < tracks; track++) {
        // Zero-initialising leaves the fourth byte 0 for 3-byte cells.
        std::array<std::uint8_t, 4> bytes{};
        if (mmd0) {
          std::array<std::uint8_t, 3> packed{};
          file.read_struct(packed);
          std::copy(packed.begin(), packed.end(), bytes.begin());
        } else {
          file.read_struct(bytes);
        }
        if (track >= channels)
          continue;
        PatternCell& cell = cellAt(row, track);
        const std::size_t cellIndex = std::size_t{row} * tracks + track;
        const std::uint8_t extension = cellIndex < commandPage.size() ? commandPage[cellIndex] : 0;
        std::uint8_t note, command, param;
        if (mmd0) {
          note = bytes[0] & 0x3F;
          // Bits 7 and 6 of byte 0 become instrument bits 4 and 5, and the high nibble of byte 1
          // is the low part. Bytes 0x81 0x3C give note 1, instrument 19, command 0xC.
          cell.instr = static_cast<std::uint8_t>(((bytes[0] >> 3) & 0x10) | ((bytes[0] >> 1) & 0x20) | (bytes[1] >> 4));
          command = bytes[1] & 0x0F;
          param = bytes[2];
        } else {
          note = bytes[0] & 0x7F;
          cell.instr = bytes[1] & 0x3F;
          command = bytes[2];
          param = bytes[3];
        }
        // 0x80 in byte 0 is a note cut in 4-byte cells only.
        if (!mmd0 && bytes[0] == 0x80) {
          cell.note = NoteCut;
        } else if (note != 0) {
          const int value = note + song.noteOffset;
          if (value >= NoteMin && value <= NoteMax)
            cell.note = static_cast<std::uint8_t>(value);
          // Set even when the shifted note falls outside the valid range and is not stored.
          if (value > 84 && song.octaveWrap)
            needsInstruments = true;
        }

        // A previous row's high tempo may already have written ParameterExtend into this cell.
        // Both fields are saved because the conversion overwrites them.
        const bool hadExtension = cell.command == EffectType::ParameterExtend;
        const std::uint8_t extensionParam = cell.param;
        int tempoLowByte = -1;
        ConvertMEDCommand(cell, command, param, extension, song, tempoLowByte);
        if (hadExtension) {
          // If this row has no command of its own, the low tempo byte is put back.
          if (cell.command == EffectType::None) {
            cell.command = EffectType::ParameterExtend;
            cell.param = extensionParam;
          } else if (row > 0) {
            // This row's own command wins; the tempo before it can only say "as fast as possible".
            cellAt(row - 1, track).param = 0xFF;
          }
        }
        // The low byte goes into the same track on the next row. On the last row there is no room,
        // so the tempo is sent as 0xFF instead.
        if (tempoLowByte >= 0) {
          if (row + 1 < rows) {
            PatternCell& next = cellAt(row + 1, track);
            next.command = EffectType::ParameterExtend;
            next.param = static_cast<std::uint8_t>(tempoLowByte);
          } else {
            cell.param = 0xFF;
          }
        }
      }
    }
  }
  // Counts block patterns, continuations and the continuations used by copies.
  result.patternCount = nextContinuation - song.patternBase;
  return result;
}

}  // namespace Korvane
