// Ogg pages: header layout, the page checksum, and reading pages from a file.
#include "soundlib/samples/OggStream.hpp"

#include <cstring>

namespace Korvane {

namespace {

constexpr std::size_t ChecksumOffset = 22;

constexpr std::array<std::uint32_t, 256> MakeOggCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    table[i] = r;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> OggCrcTable = MakeOggCrcTable();

template <typename T>
T ReadLE(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

template <typename T>
void WriteLE(std::uint8_t* bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t PageChecksum(const OggPageInfo& info, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, OggPageHeaderSize> header = info.header.ToBytes();
  std::memset(header.data() + ChecksumOffset, 0, 4);
  std::uint32_t crc = ogg_crc32_update(0, header);
  crc = ogg_crc32_update(crc, std::span(info.segmentTable).first(info.header.segmentCount));
  return ogg_crc32_update(crc, data);
}

}  // namespace

std::array<std::uint8_t, OggPageHeaderSize> OggPageHeader::ToBytes() const {
  std::array<std::uint8_t, OggPageHeaderSize> bytes{};
  std::memcpy(bytes.data(), capturePattern.data(), 4);
  bytes[4] = version;
  bytes[5] = headerType;
  WriteLE(bytes.data() + 6, granulePosition);
  WriteLE(bytes.data() + 14, streamSerial);
  WriteLE(bytes.data() + 18, pageSequence);
  WriteLE(bytes.data() + ChecksumOffset, checksum);
  bytes[26] = segmentCount;
  return bytes;
}

OggPageHeader OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize> bytes) {
  OggPageHeader header;
  std::memcpy(header.capturePattern.data(), bytes.data(), 4);
  header.version = bytes[4];
  header.headerType = bytes[5];
  header.granulePosition = ReadLE<std::uint64_t>(bytes.data() + 6);
  header.streamSerial = ReadLE<std::uint32_t>(bytes.data() + 14);
  header.pageSequence = ReadLE<std::uint32_t>(bytes.data() + 18);
  header.checksum = ReadLE<std::uint32_t>(bytes.data() + ChecksumOffset);
  header.segmentCount = bytes[26];
  return header;
}

std::uint32_t OggPageInfo::GetDataSize() const {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < header.segmentCount; ++i)
    size += segmentTable[i];
  return size;
}

std::uint32_t ogg_crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes)
    crc = (crc << 8) ^ OggCrcTable[((crc >> 24) ^ byte) & 0xFF];
  return crc;
}

bool AdvanceToOggPageMagic(zrk::IO::FileReader& file) {
  while (file.can_read(4)) {
    const zrk::IO::pos_type here = file.position();
    if (file.read_magic("OggS")) {
      file.seek(here);
      return true;
    }
    file.skip(1);
  }
  return false;
}

bool ReadOggPage(zrk::IO::FileReader& file, OggPageInfo& info, std::vector<std::uint8_t>* data) {
  info.Clear();
  if (data)
    data->clear();
  const zrk::IO::pos_type pageStart = file.position();
  const auto fail = [&] {
    file.seek(pageStart);
    return false;
  };

  std::array<std::uint8_t, OggPageHeaderSize> headerBytes{};
  if (file.read_raw(headerBytes).size() != headerBytes.size() || std::memcmp(headerBytes.data(), "OggS", 4) != 0) {
    info.Clear();
    return fail();
  }
  info.header = OggPageHeader::FromBytes(headerBytes);
  file.read_raw(std::span(info.segmentTable).first(info.header.segmentCount));  // missing bytes stay 0

  const std::uint32_t dataSize = info.GetDataSize();
  if (!file.can_read(dataSize))
    return fail();
  std::vector<std::uint8_t> localData;
  std::vector<std::uint8_t>& pageData = data ? *data : localData;
  pageData.resize(dataSize);
  file.read_raw(pageData);

  if (PageChecksum(info, pageData) != info.header.checksum) {
    pageData.clear();
    return fail();
  }
  return true;
}

bool ReadOggPageAndDiscard(zrk::IO::FileReader& file) {
  OggPageInfo info;
  return ReadOggPage(file, info, nullptr);
}

bool ReadOggPageSkippingJunk(zrk::IO::FileReader& file, OggPageInfo& info, std::vector<std::uint8_t>* data) {
  for (;;) {
    if (!AdvanceToOggPageMagic(file))
      return false;
    if (ReadOggPage(file, info, data))
      return true;
    file.skip(4);
  }
}

bool UpdateOggPageChecksum(OggPageInfo& info, std::span<const std::uint8_t> data) {
  if (data.size() != info.GetDataSize())
    return false;
  info.header.checksum = PageChecksum(info, data);
  return true;
}

}  // namespace Korvane
