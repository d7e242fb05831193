// The PowerPacker ("PP20") container: a whole module crunched with an LZ77 scheme whose bit stream
// is read from the end of the file backwards and whose output is written from its end backwards.
// The load path calls the probe and the unpacker before it offers a file to the format readers.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "soundlib/containers/Containers.hpp"

namespace Korvane {

namespace {

// Bits of a byte range walked from its end towards its start, each byte lowest bit first. At the
// start it keeps reading the first byte, an efficiency byte whose high bits are 0, so a stream that
// has run out still ends every run-length loop of the decruncher.
class PP20BitReader {
public:
  PP20BitReader(const std::byte* start, const std::byte* current) : m_start(start), m_current(current) {}

  std::uint32_t ReadBits(std::uint32_t count) {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < count; i++) {
      if (m_bitsLeft == 0) {
        m_bitsLeft = 8;
        if (m_current != m_start)
          --m_current;
        m_bits = static_cast<std::uint8_t>(*m_current);
      }
      result = (result << 1) | (m_bits & 1u);
      m_bits >>= 1;
      m_bitsLeft--;
    }
    return result;
  }

private:
  const std::byte* m_start;
  const std::byte* m_current;
  std::uint8_t m_bitsLeft = 0;
  std::uint8_t m_bits = 0;
};

bool IsValidPP20Header(const std::uint8_t (&header)[8]) {
  if (header[0] != 'P' || header[1] != 'P' || header[2] != '2' || header[3] != '0')
    return false;
  return std::all_of(header + 4, header + 8,
                     [](std::uint8_t efficiency) { return efficiency >= 9 && efficiency <= 15; });
}

std::uint32_t PP20ReadSize24(zrk::IO::FileReader& file) {
  std::uint8_t bytes[3];
  if (file.read_raw(bytes).size() != 3)
    return 0;
  return (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
}

void Decrunch(PP20BitReader& bits, const std::uint8_t (&efficiency)[4], std::uint8_t skipBits,
              std::vector<std::byte>& output) {
  const auto size = static_cast<std::uint32_t>(output.size());
  std::uint32_t left = size;
  bits.ReadBits(skipBits);
  while (left > 0) {
    if (bits.ReadBits(1) == 0) {
      std::uint32_t run = 1, code;
      do {
        code = bits.ReadBits(2);
        run += code;
      } while (code == 3);
      run = std::min(run, left);
      for (std::uint32_t i = 0; i < run; i++)
        output[--left] = static_cast<std::byte>(bits.ReadBits(8));
      if (left == 0)
        break;
      // A literal run is always followed by a match, without a flag bit between them.
    }
    const std::uint32_t code = bits.ReadBits(2);
    std::uint32_t count, offset;
    if (code < 3) {
      count = code + 2;
      offset = bits.ReadBits(efficiency[code]);
    } else {
      offset = bits.ReadBits(bits.ReadBits(1) ? efficiency[3] : 7);
      count = 5;
      std::uint32_t extra;
      do {
        extra = bits.ReadBits(3);
        count += extra;
      } while (extra == 7);
    }
    const std::uint32_t n = std::min(count, left);
    for (std::uint32_t k = 0; k < n; k++) {
      // The copy distance is offset + 1, towards the end of the output already written.
      const std::uint64_t source = std::uint64_t{left} + offset - k;
      output[left - 1 - k] = source < size ? output[source] : std::byte{0};
    }
    left -= n;
  }
}

}  // namespace

HeaderProbeResult ProbeContainerPP20(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  std::uint8_t header[8];
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return IsValidPP20Header(header) ? ProbeMatch : ProbeNoMatch;
}

bool UnpackContainerPP20(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& source, bool loadData) {
  zrk::IO::FileReader file = source;
  file.seek(0);
  DestroyContainerItems(items);
  std::uint8_t header[8];
  if (!file.read_struct(header) || !IsValidPP20Header(header))
    return false;
  if (!loadData)
    return true;
  if (!file.can_read(4))
    return false;
  items.emplace_back();
  UnpackedItem& item = items.back();

  const std::uint32_t length = file.length();
  if (length % 2 != 0 || !file.seek(length - 4))
    return false;
  const std::uint32_t unpackedSize = PP20ReadSize24(file);
  if (unpackedSize == 0)
    return false;
  const std::uint8_t skipBits = file.read_int_le<std::uint8_t>();
  item.data.resize(unpackedSize);

  file.seek(4);
  const zrk::IO::FileReader::byte_view stream = file.view_bytes(length - 4);
  if (stream.size() != length - 4)
    return false;
  const std::uint8_t efficiency[4] = {header[4], header[5], header[6], header[7]};
  // The first byte loaded is the one before the size field, at length - 5.
  PP20BitReader bits(stream.data(), stream.data() + (length - 8));
  Decrunch(bits, efficiency, skipBits, item.data);
  item.file = zrk::IO::FileReader(item.data);
  return true;
}

}  // namespace Korvane
