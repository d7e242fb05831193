// The XPK container with the SQSH method: an Amiga packed-file wrapper whose chunks are stored or
// packed as variable-width 8-bit deltas mixed with back references. The load path calls the probe
// and the unpacker before it offers a file to the format readers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "soundlib/containers/Containers.hpp"

namespace Korvane {

// Every bad input inside the XPK unpacker; it is caught there and turns into a refusal.
class XPK_error : public std::range_error {
public:
  XPK_error() : std::range_error("invalid XPK data") {}
};

namespace {

struct XpkArchiveHeader {
  char magic[4];                   // "XPKF"
  std::uint8_t packedLength[4];    // big-endian: the bytes from offset 8 to the end of the packed data
  char method[4];                  // "SQSH"
  std::uint8_t unpackedLength[4];  // big-endian
  std::uint8_t rest[20];

  static std::uint32_t BigEndian(const std::uint8_t (&bytes)[4]) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
  }
  std::uint32_t PackedLength() const { return BigEndian(packedLength); }
  std::uint32_t UnpackedLength() const { return BigEndian(unpackedLength); }
};
static_assert(sizeof(XpkArchiveHeader) == 36);

// The chunks start right after the header; the packed length counts from offset 8.
constexpr std::uint32_t kHeaderBytesInPackedLength = 28;
// No SQSH code gives more than about 19 bytes per byte it takes. A chunk's bit stream may run on over
// the chunks after it, though, so chunks placed a few bytes apart would unpack the same bytes again
// and again: the output stays within this multiple of the chunk area.
constexpr std::uint64_t kMaxUnpackRatio = 32;

bool IsValidXPKHeader(const XpkArchiveHeader& header) {
  return std::equal(header.magic, header.magic + 4, "XPKF") && std::equal(header.method, header.method + 4, "SQSH") &&
         header.PackedLength() >= kHeaderBytesInPackedLength && header.UnpackedLength() != 0;
}

// Row = previous width - 2, column = code - 1.
constexpr std::array<std::uint8_t, 56> SQSHWidthTable = {
    2, 3, 4, 5, 6, 7, 8, 0,  //
    3, 2, 4, 5, 6, 7, 8, 0,  //
    4, 3, 5, 2, 6, 7, 8, 0,  //
    5, 4, 6, 2, 3, 7, 8, 0,  //
    6, 5, 7, 2, 3, 4, 8, 0,  //
    7, 6, 8, 2, 3, 4, 5, 0,  //
    8, 7, 6, 2, 3, 4, 5, 0,  //
};

// The packed data of all chunks; every byte fetched outside it is an error.
class ChunkArea {
public:
  ChunkArea(const std::byte* data, std::size_t size) : m_data(data), m_size(size) {}

  std::size_t size() const { return m_size; }
  std::uint8_t Byte(std::uint64_t at) const {
    if (at >= m_size)
      throw XPK_error();
    return static_cast<std::uint8_t>(m_data[at]);
  }
  std::uint16_t BigEndian16(std::uint64_t at) const {
    return static_cast<std::uint16_t>((Byte(at) << 8) | Byte(at + 1));
  }

  // n bits (at most 17) most significant first at bit p of a stream that starts at byte `base`.
  // The three bytes around the field must all lie in the area, even when fewer bits are needed.
  std::uint32_t XPKReadBitField(std::uint64_t base, std::uint64_t p, std::uint32_t n) const {
    const std::uint64_t at = base + p / 8;
    const std::uint32_t window = (std::uint32_t{Byte(at)} << 16) | (std::uint32_t{Byte(at + 1)} << 8) | Byte(at + 2);
    return ((window << (p % 8)) & 0xFFFFFFu) >> (24 - n);
  }
  std::int32_t XPKReadSignedBitField(std::uint64_t base, std::uint64_t p, std::uint32_t n) const {
    const std::uint32_t value = XPKReadBitField(base, p, n);
    if (n == 0 || !(value & (1u << (n - 1))))
      return static_cast<std::int32_t>(value);
    return static_cast<std::int32_t>(value) - static_cast<std::int32_t>(1u << n);
  }

private:
  const std::byte* m_data;
  std::size_t m_size;
};

// One SQSH-packed chunk: a literal byte, then a bit stream of deltas and back references. The
// counters and width start afresh here; back references may reach into earlier chunks' output.
class SQSHChunkDecoder {
public:
  SQSHChunkDecoder(const ChunkArea& area, std::uint64_t streamStart, std::vector<std::byte>& output)
      : m_area(area), m_base(streamStart), m_output(output) {}

  void Decode(std::uint8_t literal, std::uint32_t unpackedLength) {
    m_output.push_back(static_cast<std::byte>(literal));
    m_last = literal;
    m_left = std::int64_t{unpackedLength} - 1;
    while (m_left > 0)
      Step();
  }

private:
  std::uint32_t Bit(std::uint64_t at) const { return m_area.XPKReadBitField(m_base, at, 1); }
  std::uint32_t Field(std::uint64_t at, std::uint32_t n) const { return m_area.XPKReadBitField(m_base, at, n); }

  void Step() {
    if (m_u < 8) {
      if (Bit(m_p)) {
        BackReference(m_p);
      } else {
        m_p++;
        m_width = 8;
        Emit(1);
      }
      return;
    }
    if (Bit(m_p)) {
      m_p++;
      ApplyWidthRule();
    } else if (!Bit(m_p + 1)) {
      BackReference(m_p + 1);
    } else {
      std::uint32_t code;
      if (!Bit(m_p + 2)) {
        code = 2;
        m_p += 3;
      } else if (!Bit(m_p + 3)) {
        code = 3;
        m_p += 4;
      } else {
        code = Field(m_p + 3, 3);
        m_p += 6;
      }
      const std::int64_t index = 8 * std::int64_t{m_width} + code - 17;
      if (index < 0 || index >= static_cast<std::int64_t>(SQSHWidthTable.size()))
        throw XPK_error();
      m_width = SQSHWidthTable[static_cast<std::size_t>(index)];
      ApplyWidthRule();
    }
  }

  void ApplyWidthRule() {
    if (m_width != 8) {
      m_v += 8;
      Emit(5);
    } else if (m_v >= 20) {
      m_v += 8;
      Emit(2);
    } else {
      Emit(1);
    }
  }

  void Emit(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && m_left > 0; i++) {
      const std::int32_t delta = m_area.XPKReadSignedBitField(m_base, m_p, m_width);
      m_p += m_width;
      m_last = static_cast<std::uint8_t>(m_last - delta);
      m_output.push_back(static_cast<std::byte>(m_last));
      m_left--;
    }
    if (m_u != 31)
      m_u++;
    m_v -= m_v / 8;
  }

  void BackReference(std::uint64_t q) {
    std::uint32_t length;
    if (!Bit(q + 1)) {
      length = 2 + Bit(q + 2);
      m_p = q + 3;
    } else if (!Bit(q + 2)) {
      length = 4 + Bit(q + 3);
      m_p = q + 4;
    } else if (!Bit(q + 3)) {
      length = 6 + Bit(q + 4);
      m_p = q + 5;
    } else if (Bit(q + 4)) {
      length = 16 + Field(q + 5, 5);
      m_p = q + 10;
    } else {
      length = 8 + Field(q + 5, 3);
      m_p = q + 8;
    }

    std::uint32_t distance;
    if (Bit(m_p)) {
      distance = Field(m_p + 1, 12) + 257;
      m_p += 13;
    } else if (!Bit(m_p + 1)) {
      distance = Field(m_p + 2, 8) + 1;
      m_p += 10;
    } else {
      distance = Field(m_p + 2, 14) + 4353;
      m_p += 16;
    }

    if (length == 3)
      m_u = m_u > 0 ? m_u - 1 : 0;
    else if (length >= 4)
      m_u = m_u > 2 ? m_u - 2 : 0;

    if (distance > m_output.size())
      throw XPK_error();
    std::size_t source = m_output.size() - distance;
    const auto copies = static_cast<std::uint32_t>(std::min<std::int64_t>(length, m_left));
    // One byte at a time: a distance shorter than the length repeats the bytes just written.
    for (std::uint32_t i = 0; i < copies; i++) {
      const std::byte b = m_output[source++];
      m_output.push_back(b);
      m_last = static_cast<std::uint8_t>(b);
    }
    m_left -= copies;
    m_v -= m_v / 8;
  }

  const ChunkArea& m_area;
  const std::uint64_t m_base;
  std::vector<std::byte>& m_output;
  std::uint64_t m_p = 0;
  std::uint32_t m_width = 0;
  std::uint32_t m_u = 0;
  std::uint32_t m_v = 0;
  std::uint8_t m_last = 0;
  std::int64_t m_left = 0;
};

// Walks the chunks until the unpacked length is reached or a chunk of an unknown type ends the data.
void UnpackChunks(const ChunkArea& area, std::int64_t remaining, std::vector<std::byte>& output) {
  std::uint64_t chunk = 0;
  while (true) {
    const std::uint8_t type = area.Byte(chunk);
    const std::uint32_t packedLength = area.BigEndian16(chunk + 4);
    std::uint32_t unpackedLength = area.BigEndian16(chunk + 6);
    const std::uint64_t data = chunk + 8;
    if (type == 0) {
      if (remaining < packedLength)
        throw XPK_error();
      for (std::uint32_t i = 0; i < packedLength; i++)
        output.push_back(static_cast<std::byte>(area.Byte(data + i)));
      remaining -= packedLength;
      chunk = data + packedLength;
    } else if (type == 1) {
      unpackedLength = static_cast<std::uint32_t>(std::min<std::int64_t>(unpackedLength, remaining));
      remaining -= unpackedLength;
      // Two bytes that are not read, then the literal byte; the length is padded to 4 within 16 bits.
      const std::uint8_t literal = area.Byte(data + 2);
      SQSHChunkDecoder(area, data + 3, output).Decode(literal, unpackedLength);
      chunk = data + ((packedLength + 3) & 0xFFFCu);
    } else {
      return;
    }
    if (remaining <= 0)
      return;
  }
}

}  // namespace

HeaderProbeResult ProbeContainerXPK(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  XpkArchiveHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!IsValidXPKHeader(header))
    return ProbeNoMatch;
  // Looser than what unpacking needs (packed length + 8 bytes).
  if (fileSize != nullptr && *fileSize < std::uint64_t{header.PackedLength()} - 8)
    return ProbeNoMatch;
  return ProbeMatch;
}

bool UnpackContainerXPK(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& source, bool loadData) {
  zrk::IO::FileReader file = source;
  file.seek(0);
  DestroyContainerItems(items);
  XpkArchiveHeader header;
  if (!file.read_struct(header) || !IsValidXPKHeader(header))
    return false;
  if (!loadData)
    return true;
  const std::uint32_t areaSize = header.PackedLength() - kHeaderBytesInPackedLength;
  if (!file.can_read(areaSize))
    return false;
  items.emplace_back();
  UnpackedItem& item = items.back();
  const zrk::IO::FileReader::byte_view view = file.view_bytes(areaSize);
  const ChunkArea area(view.data(), view.size());

  const auto unpackedLength = static_cast<std::int32_t>(header.UnpackedLength());
  if (unpackedLength <= 0)
    return false;
  const std::int64_t remaining = std::min<std::int64_t>(unpackedLength, kMaxUnpackRatio * std::int64_t{areaSize});
  try {
    item.data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(remaining, 20 * std::int64_t{areaSize})));
    UnpackChunks(area, remaining, item.data);
  } catch (const XPK_error&) {
    return false;
  }
  if (item.data.empty())
    return false;
  item.file = zrk::IO::FileReader(item.data);
  return true;
}

}  // namespace Korvane
