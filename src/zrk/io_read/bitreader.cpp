// The bit reader: refills its byte buffer 1024 bytes at a time and hands out bits LSB first.
#include "zrk/io_read/bitreader.hpp"

namespace Korvane {

std::uint32_t BitReader::read_bits(int bits) {
  if (bits <= 0)
    return 0;
  if (bits > 32)
    bits = 32;  // wider reads are outside the contract; keep the shifts defined
  while (m_bitCount < bits) {
    if (m_bufferPos >= m_bufferFill) {
      // The buffer is refilled ahead of need, so only running dry means data was wanted and missing.
      m_bufferFill = static_cast<std::uint32_t>(peek_raw(zrk::IO::byte_span(m_buffer)).size());
      skip(m_bufferFill);
      m_bufferPos = 0;
      if (m_bufferFill == 0) {
        note_wanted(1);
        throw eof();
      }
    }
    m_bitBuffer |= static_cast<std::uint64_t>(m_buffer[m_bufferPos++]) << m_bitCount;
    m_bitCount += 8;
  }
  const std::uint32_t result = static_cast<std::uint32_t>(m_bitBuffer & ((std::uint64_t{1} << bits) - 1));
  m_bitBuffer >>= bits;
  m_bitCount -= bits;
  return result;
}

}  // namespace Korvane
