// SNES BRR samples: 9-byte blocks of sixteen 4-bit values with a shift and a prediction filter each,
// as the Super Nintendo's sound chip plays them. The sample-file import calls the reader.
#pragma once

#include <array>
#include <cstdint>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

using BRRBlock = std::array<std::uint8_t, 9>;

// Reads the next block, or fills it with zeros and stays put when fewer than 9 bytes are left.
bool ReadBRRBlock(zrk::IO::FileReader& file, BRRBlock& block);

// One value from a 4-bit nibble, given the two values stored before it (p1 the last). Values are
// stored at twice the chip's 15-bit scale.
std::int16_t DecodeBRRNibble(std::uint8_t nibble, std::int16_t p1, std::int16_t p2, int shift, int filter);

// Replaces sample slot `sample` (1..3999) with the BRR file as 16-bit mono at 32000 Hz; the slot
// stays untouched when the file is not BRR.
bool ImportBRRSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file);

}  // namespace Korvane
