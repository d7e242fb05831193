// The layout that Scream Tracker 3 modules and the STX files modelled on them share: parapointer
// tables (offsets in 16-byte paragraphs) and patterns packed cell by cell. Used by the S3M and STX
// readers, which decode the cells themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "soundlib/model/Pattern.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// `count` parapointers at `offset`; all 0 when the table is cut short.
inline std::vector<std::uint16_t> ReadS3MParapointers(zrk::IO::FileReader& file, std::uint64_t offset,
                                                      std::uint16_t count) {
  std::vector<std::uint16_t> pointers(count, 0);
  if (file.seek(offset) && file.can_read(std::uint64_t{count} * 2)) {
    for (std::uint16_t& pointer : pointers)
      pointer = file.read_int_le<std::uint16_t>();
  }
  return pointers;
}

// A packed note byte: the octave in the high nibble, the semitone in the low one, `firstNote` the
// note of octave 0; 0xFE cuts the note and 0xFF is none. Other bytes leave the cell's note alone.
inline void SetS3MPackedNote(PatternCell& cell, std::uint8_t note, int firstNote) {
  if (note <= 0xEF)
    cell.note = static_cast<std::uint8_t>(std::min((note >> 4) * 12 + (note & 0x0F) + firstNote, int{NoteMax}));
  else if (note == 0xFE)
    cell.note = NoteCut;
  else if (note == 0xFF)
    cell.note = NoteNone;
}

// Walks `rows` packed rows. Each cell starts with an info byte (channel in bits 0-4; 0x20 note and
// instrument, 0x40 volume and 0x80 effect follow) and a 0 byte ends the row. readCell(info, cell, row)
// reads the bytes after the info byte; a channel the module does not have reads into a scratch cell,
// so the walk stays in step.
template <typename ReadCell>
void ReadS3MPackedRows(zrk::IO::FileReader& file, Pattern& pattern, std::uint32_t rows, std::uint16_t channels,
                       ReadCell&& readCell) {
  for (std::uint32_t row = 0; row < rows; row++) {
    for (;;) {
      const std::uint8_t info = file.read_int_le<std::uint8_t>();
      if (info == 0)
        break;
      const std::uint16_t chn = info & 0x1F;
      PatternCell scratch;
      PatternCell& cell = chn < channels ? pattern.GetCell(row, chn) : scratch;
      readCell(info, cell, row);
    }
  }
}

}  // namespace Korvane
