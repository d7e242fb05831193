// Ogg pages: reading and checking them, finding the next one past junk, and recomputing a page's
// checksum. The XM loader steps over its Ogg-compressed samples with these, and the Vorbis decoder
// reads the pages whose packets it decodes.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace Korvane {

inline constexpr std::size_t OggPageHeaderSize = 27;
// The four bytes that begin every page.
inline constexpr std::array<std::uint8_t, 4> OggCapturePattern = {'O', 'g', 'g', 'S'};
inline constexpr std::size_t OggMaxSegments = 255;
// Header type flags: the page goes on with a packet of the page before, begins its stream, or ends it.
inline constexpr std::uint8_t OggContinuedFlag = 0x01;
inline constexpr std::uint8_t OggFirstPageFlag = 0x02;
inline constexpr std::uint8_t OggLastPageFlag = 0x04;

// The fixed part of a page, as stored little-endian in the file.
struct OggPageHeader {
  std::array<char, 4> capturePattern{};  // "OggS"
  std::uint8_t version = 0;
  std::uint8_t headerType = 0;
  std::uint64_t granulePosition = 0;
  std::uint32_t streamSerial = 0;
  std::uint32_t pageSequence = 0;
  std::uint32_t checksum = 0;  // at offset 22
  std::uint8_t segmentCount = 0;

  std::array<std::uint8_t, OggPageHeaderSize> ToBytes() const;
  static OggPageHeader FromBytes(std::span<const std::uint8_t, OggPageHeaderSize> bytes);
};

// A page's header and its segment table (one lacing value per segment).
struct OggPageInfo {
  OggPageHeader header;
  std::array<std::uint8_t, OggMaxSegments> segmentTable{};

  void Clear() { *this = OggPageInfo{}; }
  std::uint32_t GetHeaderSize() const { return static_cast<std::uint32_t>(OggPageHeaderSize + header.segmentCount); }
  std::uint32_t GetDataSize() const;
  std::uint32_t GetPageSize() const { return GetHeaderSize() + GetDataSize(); }
};

// The page checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value 0,
// no final inversion. This is not the zlib CRC, which is bit-reflected and inverted.
std::uint32_t ogg_crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Leaves the reader at the next "OggS" that begins before `searchEnd` and returns true; false when
// none is left, with the reader at `searchEnd` or the end of the data.
bool AdvanceToOggPageMagic(zrk::IO::FileReader& file,
                           zrk::IO::pos_type searchEnd = std::numeric_limits<zrk::IO::pos_type>::max());
// Reads and checks the page at the reader. On success the reader is past the page; on any damage
// (no capture pattern, short header or data, wrong checksum) it stays at the page start.
bool ReadOggPage(zrk::IO::FileReader& file, OggPageInfo& info, std::vector<std::uint8_t>* data = nullptr);
bool ReadOggPageAndDiscard(zrk::IO::FileReader& file);
// Finds the next intact page, stepping over junk and damaged pages.
bool ReadOggPageSkippingJunk(zrk::IO::FileReader& file, OggPageInfo& info, std::vector<std::uint8_t>* data = nullptr);
// Recomputes and stores the checksum of a page whose data is given; false when the data does not
// have the size the segment table says.
bool UpdateOggPageChecksum(OggPageInfo& info, std::span<const std::uint8_t> data);

// How a page that a capture pattern begins stands for a reader that follows a stream's pages as
// they come (libogg's, reading the bytes as a stream). Whole: it checks out. Damaged: it fails its
// check, and the search for the next page goes on after its capture pattern. PastEnd: it claims more
// bytes than are left (also a capture pattern cut short at the end, right after a page), and nothing
// after it is read: such a reader waits for the rest of the page. Junk: bytes that begin no page,
// up to the next page or the end (what is left of a damaged page, or a tag after the last).
enum class OggPageState : std::uint8_t { Whole, Damaged, PastEnd, Junk };

struct OggWalkedPage {
  zrk::IO::pos_type start = 0;
  zrk::IO::pos_type end = 0;  // where the reader was left
  OggPageState state = OggPageState::Whole;
  // Of a page past the end: whole pages follow its capture pattern, so it is damaged, not cut.
  bool pagesAfter = false;
  // Of a damaged page or one past the end: its header is of version 0, and could begin a link of a
  // chain (the flag that begins a stream), as far as the bytes go.
  bool versionZero = false;
  bool couldBeginLink = false;
  // Of junk: the search for a page stopped where it was asked to, before the end of the data.
  bool searchStopped = false;
  // Of a whole page or a damaged one, its header and segment table; of one past the end, as much as
  // there is of them.
  OggPageInfo info;
};

// The next page, or junk, from the reader's position; false at the end of the data, and after a page
// past the end. A whole page leaves the reader after it, with its data in `data`; a damaged one
// leaves it after its capture pattern; junk at the next page; one past the end at the end. A page
// that begins at or after `searchEnd` is not looked for: junk up to there stops the search.
bool WalkToNextOggPage(zrk::IO::FileReader& file, OggWalkedPage& page, std::vector<std::uint8_t>* data = nullptr,
                       zrk::IO::pos_type searchEnd = std::numeric_limits<zrk::IO::pos_type>::max());

}  // namespace Korvane
