// Ogg pages: header layout, the page checksum, and reading pages from a file.
#include "soundlib/samples/OggStream.hpp"

#include <algorithm>
#include <cstring>
#include <set>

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
  // A block at a time: every page read past a cut or damage searches what follows it.
  constexpr std::array<std::uint8_t, 4> capture = {'O', 'g', 'g', 'S'};
  std::array<std::uint8_t, 4096> block{};
  while (file.can_read(capture.size())) {
    const std::span<std::uint8_t> bytes = file.peek_raw(block);
    const auto found = std::search(bytes.begin(), bytes.end(), capture.begin(), capture.end());
    if (found != bytes.end()) {
      file.skip(static_cast<std::uint64_t>(found - bytes.begin()));
      return true;
    }
    file.skip(bytes.size() - (capture.size() - 1));  // a pattern may begin in the last three bytes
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

namespace {

// Whether the bytes at the reader begin a page that the file ends inside of: a capture pattern, or
// as much of one as is left, with fewer bytes after it than its header and segment table claim.
bool EndsInsidePageAt(zrk::IO::FileReader file) {
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments> head{};
  const std::size_t size = file.peek_raw(head).size();
  const std::array<std::uint8_t, 4> capture = {'O', 'g', 'g', 'S'};
  if (size == 0 || !std::equal(head.begin(), head.begin() + std::min(size, capture.size()), capture.begin()))
    return false;
  if (size < OggPageHeaderSize)
    return true;
  const std::size_t headerSize = OggPageHeaderSize + head[26];
  if (size < headerSize)
    return true;
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < headerSize; i++)
    pageSize += head[i];
  return file.bytes_left() < pageSize;
}

}  // namespace

OggEnding FindOggEnding(zrk::IO::FileReader file) {
  std::set<std::uint32_t> open;
  OggPageInfo info;
  zrk::IO::pos_type afterLastPage = file.position();
  while (ReadOggPageSkippingJunk(file, info)) {
    afterLastPage = file.position();
    // Any page opens its stream: audio cut from a stream whose headers are stored elsewhere has no
    // first page.
    if (info.header.headerType & OggLastPageFlag)
      open.erase(info.header.streamSerial);
    else
      open.insert(info.header.streamSerial);
  }
  file.seek(afterLastPage);
  if (EndsInsidePageAt(file))
    return OggEnding::InsidePage;
  return open.empty() ? OggEnding::Whole : OggEnding::WithoutEndPage;
}

bool UpdateOggPageChecksum(OggPageInfo& info, std::span<const std::uint8_t> data) {
  if (data.size() != info.GetDataSize())
    return false;
  info.header.checksum = PageChecksum(info, data);
  return true;
}

}  // namespace Korvane
