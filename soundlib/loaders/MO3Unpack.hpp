// The bit-stream codes of MO3 files: the LZ-style packing of the music data and the delta and
// delta-prediction packing of sample data. The MO3 reader calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// Control bits, most significant first, from bytes of a file; a set bit below the last data bit
// marks when the next byte is due.
class MO3ControlBits {
public:
  explicit MO3ControlBits(zrk::IO::FileReader& file) : m_file(file) {}
  // False when a byte was due and the file had none.
  bool Read(std::uint32_t& bit);

private:
  zrk::IO::FileReader& m_file;
  std::uint32_t m_data = 0;
};

// Unpacks `size` bytes of music data from the reader's position. False for damaged data, which
// includes a stream that ends early. The output grows as it is produced and never beyond `size`.
bool UnpackMO3Data(zrk::IO::FileReader& file, std::vector<std::byte>& output, std::uint32_t size);

// Fills `length` frames of `channels` interleaved values (8 or 16 bits) from delta-packed data; with
// `prediction` the deltas correct a linear prediction. Data that ends early leaves zeros.
void UnpackMO3DeltaSample(zrk::IO::FileReader data, void* frames, std::uint32_t length, std::uint8_t channels,
                          bool sixteenBit, bool prediction);

}  // namespace Korvane
