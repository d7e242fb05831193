// The bit reader of the compressed sample and container decoders (IT sample blocks, MMCMP, the
// sample-data decoder's bit-packed encodings, DMF Huffman, Digital Symphony LZW). Bits come least
// significant first. Unlike every other reader it throws at the end of its data, so that the
// decoders can be straight loops.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Korvane {

class BitReader : public zrk::IO::FileReader {
public:
  class eof : public std::range_error {
  public:
    eof() : std::range_error("Truncated bit buffer") {}
  };

  // Takes over the reader (callers hand in a copy or a chunk, so their own reader stays put).
  explicit BitReader(zrk::IO::FileReader&& file) : zrk::IO::FileReader(std::move(file)) {}

  // The next `bits` bits (at most 32) as a number, the first bit of the stream in bit 0. Throws
  // `eof` when the data end first; a read of 0 bits returns 0 and consumes nothing.
  std::uint32_t read_bits(int bits);

  // The reader position of the first byte not yet taken into the bit buffer. The base position
  // runs up to a buffer ahead of it; decoders use this to tell how many bytes they used.
  zrk::IO::pos_type byte_position() const { return position() - (m_bufferFill - m_bufferPos); }

private:
  std::uint32_t m_bufferPos = 0;
  std::uint32_t m_bufferFill = 0;
  // 64 bits wide so that every read of up to 32 bits keeps all its bits.
  std::uint64_t m_bitBuffer = 0;
  std::int32_t m_bitCount = 0;
  std::array<std::byte, 1024> m_buffer{};
};

}  // namespace Korvane
