// The two sample unpackers that belong to the AMS and DMF loaders but that the sample data decoder
// calls for the `AmsPacked` and `DmfHuffman` encodings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// Fills at most destSize bytes of dest from run-length and bit-plane packed AMS sample data, reading
// only the packedSize bytes given.
void UnpackAmsPacked(const std::byte* packed, uint32_t packedSize, std::byte* dest, uint32_t destSize,
                     int8_t packCharacter);

// Fills dest from Huffman-packed DMF delta data at the reader's position (the reader does not move)
// and returns the packed bytes consumed. A short stream leaves the rest of dest as it was.
uint32_t UnpackDmfHuffman(const zrk::IO::FileReader& file, std::byte* dest, uint32_t destSize);

}  // namespace Korvane
