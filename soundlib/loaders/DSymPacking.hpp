// The packed blocks of Digital Symphony files (tables, tracks, message and LZW-packed samples),
// shared by the reader and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// A packing byte, then `size` raw bytes or an LZW stream. Whether at least `size` bytes resulted.
bool ReadDSymPackedBlock(zrk::IO::FileReader& file, std::vector<std::uint8_t>& destination, std::uint32_t size);

// Appends at most `maxSize` bytes from the LZW stream at the reader's position and moves the reader
// past the stream (padded to 32-bit words).
void DecompressDSymLZW(zrk::IO::FileReader& file, std::vector<std::uint8_t>& out, std::uint32_t maxSize);

}  // namespace Korvane
