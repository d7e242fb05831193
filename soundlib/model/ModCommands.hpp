// The classic four-byte Amiga pattern cell and the MOD/XM effect numbering, converted into the
// model's pattern cells. The MOD-family readers use all three routines; the XM, MED, MTM, PTM readers
// and several further readers map their own command numbers onto the MOD/XM numbering and finish with
// `TranslateMODEffect`.
#pragma once

#include <cstdint>
#include <utility>

#include "soundlib/model/PatternCell.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// The raw effect number (0..15) and parameter of a MOD cell, for the caller to convert.
using MODCellEffect = std::pair<std::uint8_t, std::uint8_t>;

// Decodes the four cell bytes (byte 0 in the low bits of the word) into the cell's note and
// instrument and clears its effect command; the volume column and the parameter stay as they are.
MODCellEffect DecodeMODCell(std::uint32_t cellBytes, PatternCell& cell);

// Reads the four bytes of a cell and decodes them; with fewer than four bytes left the cell is
// decoded as empty and the reader does not move.
MODCellEffect ReadMODCell(zrk::IO::FileReader& file, PatternCell& cell);

// Stores a MOD/XM-numbered command (0..15 the MOD digits, 16..35 the XM letters G..Z, 36..38 the
// further XM-style commands) and its parameter in the cell's effect column.
void TranslateMODEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param);

}  // namespace Korvane
