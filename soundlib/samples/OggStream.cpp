// Ogg pages: header layout, the page checksum, and reading pages from a file.
#include "soundlib/samples/OggStream.hpp"

#include <algorithm>
#include <cstring>

namespace Korvane {

namespace {

constexpr std::size_t ChecksumOffset = 22;

// Eight tables, so that the checksum takes eight bytes a step: table k gives the remainder of a byte
// followed by k zero bytes. A page that claims 64 KB is checked for every false capture pattern in
// hostile data, so this runs at the speed of the Ogg library's own page sync.
using OggCrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr OggCrcTables MakeOggCrcTables() {
  OggCrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    tables[0][i] = r;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::uint32_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
  }
  return tables;
}

constexpr OggCrcTables OggCrc = MakeOggCrcTables();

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

// Whether a whole page follows the capture pattern at the reader.
bool WholePageFollows(zrk::IO::FileReader file) {
  file.skip(4);
  OggPageInfo info;
  return ReadOggPageSkippingJunk(file, info);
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
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    crc ^= std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    crc = OggCrc[7][crc >> 24] ^ OggCrc[6][(crc >> 16) & 0xFF] ^ OggCrc[5][(crc >> 8) & 0xFF] ^ OggCrc[4][crc & 0xFF] ^
          OggCrc[3][p[4]] ^ OggCrc[2][p[5]] ^ OggCrc[1][p[6]] ^ OggCrc[0][p[7]];
  }
  for (; left > 0; --left, ++p)
    crc = (crc << 8) ^ OggCrc[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

bool AdvanceToOggPageMagic(zrk::IO::FileReader& file, zrk::IO::pos_type searchEnd) {
  // A block at a time, small at first: in damaged data the next capture pattern is often near.
  constexpr const auto& capture = OggCapturePattern;
  std::array<std::uint8_t, 4096> block{};
  std::size_t blockSize = 64;
  while (file.can_read(capture.size())) {
    if (file.position() >= searchEnd)
      return false;
    // A pattern that begins before the end of the search may end after it.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, searchEnd - file.position() + capture.size() - 1));
    const std::span<std::uint8_t> bytes = file.peek_raw(std::span(block).first(size));
    const auto found = std::search(bytes.begin(), bytes.end(), capture.begin(), capture.end());
    if (found != bytes.end()) {
      file.skip(static_cast<std::uint64_t>(found - bytes.begin()));
      return true;
    }
    file.skip(bytes.size() - (capture.size() - 1));  // a pattern may begin in the last three bytes
    blockSize = std::min(blockSize * 2, block.size());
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

bool WalkToNextOggPageEntry(zrk::IO::FileReader& file, OggWalkedPage& page, std::vector<std::uint8_t>* data,
                            zrk::IO::pos_type searchEnd) {
  constexpr const auto& capture = OggCapturePattern;
  const zrk::IO::pos_type searchFrom = file.position();
  page = OggWalkedPage{};
  page.start = searchFrom;
  if (!AdvanceToOggPageMagic(file, searchEnd)) {
    if (file.position() >= searchEnd && file.can_read(capture.size())) {
      page.state = OggPageState::Junk;
      page.searchStopped = true;
      return true;
    }
    // Junk to the end, or a capture pattern cut short right where a page ended (or the data began).
    file.seek(searchFrom);
    std::array<std::uint8_t, capture.size()> tail{};
    const std::span<std::uint8_t> left = file.peek_raw(tail);
    file.skip(file.bytes_left());
    if (left.empty())
      return false;
    const bool cutCapture = left.size() < capture.size() && std::equal(left.begin(), left.end(), capture.begin());
    page.state = cutCapture ? OggPageState::PastEnd : OggPageState::Junk;
    page.versionZero = cutCapture;
    page.couldBeginLink = cutCapture;
    return true;
  }
  if (file.position() > searchFrom) {
    page.state = OggPageState::Junk;
    return true;
  }
  if (ReadOggPage(file, page.info, data)) {
    page.state = OggPageState::Whole;
    return true;
  }
  // The page read leaves its header and segment table (missing lacing values 0), or nothing when its
  // header is cut short.
  const bool pastEnd = !file.can_read(OggPageHeaderSize) || !file.can_read(page.info.GetPageSize());
  std::array<std::uint8_t, 6> head{};
  const std::span<const std::uint8_t> headBytes = file.peek_raw(head);
  page.versionZero = headBytes.size() <= 4 || headBytes[4] == 0;
  page.couldBeginLink = page.versionZero && (headBytes.size() <= 5 || (headBytes[5] & OggFirstPageFlag));
  page.state = pastEnd ? OggPageState::PastEnd : OggPageState::Damaged;
  page.pagesAfter = pastEnd && WholePageFollows(file);
  if (pastEnd)
    file.skip(file.bytes_left());
  else
    file.skip(capture.size());
  return true;
}

}  // namespace

bool WalkToNextOggPage(zrk::IO::FileReader& file, OggWalkedPage& page, std::vector<std::uint8_t>* data,
                       zrk::IO::pos_type searchEnd) {
  if (!WalkToNextOggPageEntry(file, page, data, searchEnd))
    return false;
  page.end = file.position();
  return true;
}

bool UpdateOggPageChecksum(OggPageInfo& info, std::span<const std::uint8_t> data) {
  if (data.size() != info.GetDataSize())
    return false;
  info.header.checksum = PageChecksum(info, data);
  return true;
}

}  // namespace Korvane
