// The MMCMP ("ziRCONia") container: a module cut into blocks, each stored or packed with a
// variable-width bit code of 8-bit or 16-bit values. The load path calls the probe and the
// unpacker before it offers a file to the format readers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "soundlib/model/DiskFields.hpp"
#include "zrk/io_read/bitreader.hpp"

namespace Korvane {

namespace {

struct MmcmpArchiveHeader {
  char magic[8];  // "ziRCONia"
  uint16le headerSize;
  uint16le version;
  uint16le blockCount;
  uint32le unpackedSize;
  uint32le blockTableOffset;
  std::uint8_t formatBytes[2];

  bool IsValid() const {
    return std::memcmp(magic, "ziRCONia", 8) == 0 && headerSize == 14 && blockCount != 0 && unpackedSize != 0 &&
           unpackedSize <= 0x7FFFFFFFu && blockTableOffset > 23;
  }
};
static_assert(sizeof(MmcmpArchiveHeader) == 24);

struct MMCMPBlockHeader {
  enum Flags : std::uint16_t {
    Compressed = 0x0001,
    Delta = 0x0002,
    Values16Bit = 0x0004,
    Unbiased16Bit = 0x0200,
    BigEndian16Bit = 0x0400,
  };

  uint32le unpackedSize;
  uint32le packedSize;
  uint32le checksum;
  uint16le subBlockCount;
  uint16le flags;
  uint16le tableSize;
  uint16le bitWidth;
};
static_assert(sizeof(MMCMPBlockHeader) == 20);

struct MMCMPSubBlockRange {
  uint32le offset;
  uint32le size;
};
static_assert(sizeof(MMCMPSubBlockRange) == 8);

constexpr std::array<std::uint32_t, 8> MMCMPEscapeBase8 = {1, 3, 7, 15, 30, 60, 120, 248};
constexpr std::array<std::uint32_t, 8> MMCMPWidthChangeBits8 = {3, 3, 3, 3, 2, 1, 0, 0};
constexpr std::array<std::uint32_t, 16> MMCMPEscapeBase16 = {1,   3,    7,    15,   30,   60,    120,   240,
                                                             496, 1008, 2032, 4080, 8176, 16368, 32752, 65520};
constexpr std::array<std::uint32_t, 16> MMCMPWidthChangeBits16 = {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Even the densest code (one bit per 16-bit value) stays below this multiple of the packed file, so
// a header or sub-block that claims more output than that is lying and never gets the memory.
constexpr std::uint64_t kMaxExpansion = 20;

using Output = std::vector<std::byte>;

// Where the next decoded value of a block goes: the sub-block being filled and the place in it.
struct SubBlockCursor {
  const std::vector<MMCMPSubBlockRange>& ranges;
  std::size_t index = 0;
  std::uint32_t position = 0;
  std::uint32_t size = 0;

  std::size_t Offset() const { return std::size_t{ranges[index].offset} + position; }
};

// Validates a sub-block against the output size and grows the output (zero-filled) to hold it.
bool MMCMPCheckSubBlockRange(const MMCMPSubBlockRange& range, Output& output, std::uint32_t unpackedSize) {
  const std::uint32_t offset = range.offset;
  const std::uint32_t size = range.size;
  // Compared as size <= unpacked - offset so that a huge offset + size cannot wrap past the check.
  if (offset >= unpackedSize || size == 0 || size > unpackedSize - offset)
    return false;
  const std::size_t end = std::size_t{offset} + size;
  if (output.size() < end)
    output.resize(end);
  return true;
}

}  // namespace

HeaderProbeResult ProbeContainerMMCMP(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  MmcmpArchiveHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

namespace {

// Copies each sub-block's bytes out of a stored block; one sub-block's bytes follow the previous one's.
bool UnpackStoredBlock(zrk::IO::FileReader& file, std::uint64_t dataStart,
                       const std::vector<MMCMPSubBlockRange>& ranges, Output& output, std::uint32_t limit) {
  if (ranges.empty())
    return true;
  if (!file.seek(dataStart))
    return false;
  for (const MMCMPSubBlockRange& range : ranges) {
    if (!MMCMPCheckSubBlockRange(range, output, limit))
      return false;
    const zrk::IO::byte_span target(output.data() + range.offset, range.size);
    if (file.read_raw(target).size() != target.size())
      return false;
  }
  return true;
}

// Moves to the next sub-block once the current one is full. False when the next one is invalid;
// `done` says the block has no more sub-blocks.
bool AdvanceWhenFull(SubBlockCursor& cursor, Output& output, std::uint32_t limit, bool evenSizes, bool& done) {
  if (cursor.position < cursor.size)
    return true;
  cursor.index++;
  if (cursor.index >= cursor.ranges.size()) {
    done = true;
    return true;
  }
  if (!MMCMPCheckSubBlockRange(cursor.ranges[cursor.index], output, limit))
    return false;
  cursor.position = 0;
  cursor.size = evenSizes ? (cursor.ranges[cursor.index].size & ~1u) : cursor.ranges[cursor.index].size;
  return cursor.size != 0;
}

// The bit stream of a packed block: packed size - table size bytes from `start`.
std::optional<BitReader> OpenBitStream(zrk::IO::FileReader& file, const MMCMPBlockHeader& header, std::uint64_t start) {
  if (header.packedSize < header.tableSize || !file.seek(start))
    return std::nullopt;
  const std::uint32_t streamLength = header.packedSize - header.tableSize;
  if (!file.can_read(streamLength))
    return std::nullopt;
  return BitReader(file.get_chunk(streamLength));
}

// The variable-width code of both packed block kinds: codes below the escape base of the current
// width are values; an escape changes the width, or, when it names the width in force, introduces
// one of the top values (`topBase` + `lowBits` bits) or the end of the block. `write` stores a value.
template <std::size_t N, typename Write>
bool DecodeCodes(BitReader& bits, std::uint32_t width, const std::array<std::uint32_t, N>& escapeBase,
                 const std::array<std::uint32_t, N>& changeBits, std::uint32_t topBase, int lowBits,
                 SubBlockCursor& cursor, Output& output, std::uint32_t limit, bool evenSizes, Write write) {
  bool done = false;
  try {
    while (!done) {
      std::uint32_t value = bits.read_bits(static_cast<int>(width + 1));
      const std::uint32_t escape = escapeBase[width & (N - 1)];
      bool store = true;
      if (value >= escape) {
        const std::uint32_t shift = changeBits[width & (N - 1)];
        const std::uint32_t newWidth = ((value - escape) << shift) + bits.read_bits(static_cast<int>(shift));
        if (newWidth != width) {
          width = newWidth & (N - 1);
          store = false;
        } else {
          const std::uint32_t low = bits.read_bits(lowBits);
          if (low == (1u << lowBits) - 1 && bits.read_bits(1))
            break;  // the end code
          value = topBase + low;
        }
      }
      if (store)
        write(value);
      if (!AdvanceWhenFull(cursor, output, limit, evenSizes, done))
        return false;
    }
  } catch (const BitReader::eof&) {
    // A short bit stream ends the block; what was decoded stays.
  }
  return true;
}

bool Unpack8BitBlock(zrk::IO::FileReader& file, const MMCMPBlockHeader& header, std::uint64_t dataStart,
                     const std::vector<MMCMPSubBlockRange>& ranges, std::array<std::uint8_t, 256>& valueTable,
                     Output& output, std::uint32_t limit) {
  if (ranges.empty() || !MMCMPCheckSubBlockRange(ranges[0], output, limit))
    return false;
  if (header.bitWidth > 7 || header.tableSize > 256 || !file.seek(dataStart))
    return false;
  const zrk::IO::byte_span tableBytes(reinterpret_cast<std::byte*>(valueTable.data()), header.tableSize);
  if (file.read_raw(tableBytes).size() != tableBytes.size())
    return false;
  std::optional<BitReader> bits = OpenBitStream(file, header, file.position());
  if (!bits)
    return false;

  SubBlockCursor cursor{ranges, 0, 0, ranges[0].size};
  std::uint8_t accumulator = 0;
  const bool delta = (header.flags & MMCMPBlockHeader::Delta) != 0;
  return DecodeCodes(*bits, header.bitWidth, MMCMPEscapeBase8, MMCMPWidthChangeBits8, 0xF8, 3, cursor, output, limit,
                     false, [&](std::uint32_t value) {
                       std::uint8_t b = valueTable[value & 0xFF];
                       if (delta) {
                         accumulator = static_cast<std::uint8_t>(accumulator + b);
                         b = accumulator;
                       }
                       output[cursor.Offset()] = static_cast<std::byte>(b);
                       cursor.position++;
                     });
}

bool Unpack16BitBlock(zrk::IO::FileReader& file, const MMCMPBlockHeader& header, std::uint64_t dataStart,
                      const std::vector<MMCMPSubBlockRange>& ranges, Output& output, std::uint32_t limit) {
  if (ranges.empty() || !MMCMPCheckSubBlockRange(ranges[0], output, limit))
    return false;
  SubBlockCursor cursor{ranges, 0, 0, ranges[0].size & ~1u};
  if (cursor.size == 0 || header.bitWidth > 15)
    return false;
  std::optional<BitReader> bits = OpenBitStream(file, header, dataStart + header.tableSize);
  if (!bits)
    return false;

  std::uint32_t accumulator = 0;
  const std::uint16_t flags = header.flags;
  return DecodeCodes(*bits, header.bitWidth, MMCMPEscapeBase16, MMCMPWidthChangeBits16, 0xFFF0, 4, cursor, output,
                     limit, true, [&](std::uint32_t value) {
                       // Odd codes are negative, even ones positive: 1 -> -1, 2 -> 1, 3 -> -2 ...
                       const std::uint32_t unfolded = (value & 1) ? (0u - ((value + 1) >> 1)) : (value >> 1);
                       std::uint32_t sample;
                       if (flags & MMCMPBlockHeader::Delta) {
                         accumulator += unfolded;
                         sample = accumulator;
                       } else {
                         sample = (flags & MMCMPBlockHeader::Unbiased16Bit) ? unfolded : (unfolded ^ 0x8000u);
                       }
                       const auto lowByte = static_cast<std::byte>(sample & 0xFF);
                       const auto highByte = static_cast<std::byte>((sample >> 8) & 0xFF);
                       const std::size_t at = cursor.Offset();
                       const bool bigEndian = (flags & MMCMPBlockHeader::BigEndian16Bit) != 0;
                       output[at] = bigEndian ? highByte : lowByte;
                       output[at + 1] = bigEndian ? lowByte : highByte;
                       cursor.position += 2;
                     });
}

// What the blocks together may still take: a real archive's blocks lie side by side in the file and
// fill disjoint parts of the output, so their headers and data sum to at most the file's length and
// their sub-blocks to at most the output. A block table that names one block many times would
// otherwise decode it again and again.
struct MMCMPWorkLeft {
  std::uint64_t input = 0;
  std::uint64_t output = 0;

  bool Take(std::uint64_t inputBytes, std::uint64_t outputBytes) {
    if (inputBytes > input || outputBytes > output)
      return false;
    input -= inputBytes;
    output -= outputBytes;
    return true;
  }
};

bool UnpackBlock(zrk::IO::FileReader& file, const MmcmpArchiveHeader& archive, std::uint32_t block,
                 std::array<std::uint8_t, 256>& valueTable, Output& output, std::uint32_t limit, MMCMPWorkLeft& work) {
  if (!file.seek(std::uint64_t{archive.blockTableOffset} + 4 * std::uint64_t{block}) || !file.can_read(4))
    return false;
  const std::uint32_t blockOffset = file.read_int_le<std::uint32_t>();
  MMCMPBlockHeader header;
  if (!file.seek(blockOffset) || !file.read_struct(header))
    return false;
  const std::uint16_t subBlockCount = header.subBlockCount;
  if (!file.can_read(std::uint64_t{8} * subBlockCount) ||
      !work.Take(sizeof(MMCMPBlockHeader) + 8 * std::uint64_t{subBlockCount}, 0))
    return false;
  std::vector<MMCMPSubBlockRange> ranges(subBlockCount);
  std::uint64_t rangeBytes = 0;
  for (MMCMPSubBlockRange& range : ranges) {
    file.read_struct(range);
    rangeBytes += range.size;
  }
  const bool compressed = (header.flags & MMCMPBlockHeader::Compressed) != 0;
  if (!work.Take(compressed ? std::uint64_t{header.packedSize} : rangeBytes, rangeBytes))
    return false;
  const std::uint64_t dataStart =
      std::uint64_t{blockOffset} + sizeof(MMCMPBlockHeader) + 8 * std::uint64_t{subBlockCount};
  if (dataStart >= file.length())
    return false;

  if (!compressed)
    return UnpackStoredBlock(file, dataStart, ranges, output, limit);
  if (header.flags & MMCMPBlockHeader::Values16Bit)
    return Unpack16BitBlock(file, header, dataStart, ranges, output, limit);
  return Unpack8BitBlock(file, header, dataStart, ranges, valueTable, output, limit);
}

bool UnpackMMCMPBlocks(zrk::IO::FileReader& file, const MmcmpArchiveHeader& header, UnpackedItem& item) {
  const std::uint64_t packedLength = std::min<std::uint64_t>(file.length(), 0x0CCCCCCC);
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(header.unpackedSize, kMaxExpansion * packedLength));
  item.data.reserve(limit);
  std::array<std::uint8_t, 256> valueTable{};
  MMCMPWorkLeft work{file.length(), limit};
  for (std::uint32_t block = 0; block < header.blockCount; block++) {
    if (!UnpackBlock(file, header, block, valueTable, item.data, limit, work))
      return false;
  }
  item.file = zrk::IO::FileReader(item.data);
  return true;
}

}  // namespace

bool UnpackContainerMMCMP(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& source, bool loadData) {
  zrk::IO::FileReader file = source;
  file.seek(0);
  DestroyContainerItems(items);
  MmcmpArchiveHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (!loadData)
    return true;
  if (!file.length_is_at_least(header.blockTableOffset) ||
      !file.length_is_at_least(std::uint64_t{header.blockTableOffset} + 4 * std::uint64_t{header.blockCount}))
    return false;

  items.emplace_back();
  return UnpackMMCMPBlocks(file, header, items.back());
}

}  // namespace Korvane
