// The MMCMP container: header checks, stored and packed blocks of 8-bit and 16-bit values, and the
// limits that keep a damaged archive from writing outside its output or allocating without bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "support/allocation_probe.hpp"
#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"

namespace {

using namespace Korvane;
using korvane_test::LsbBitWriter;
using korvane_test::MmcmpBlockSpec;
using Bytes = std::vector<std::uint8_t>;

// Unpacks and returns the item's bytes; `ok` tells whether the unpacker accepted the archive.
Bytes Unpack(const Bytes& file, bool& ok) { return korvane_test::unpack_first_item(&UnpackContainerMMCMP, file, ok); }

Bytes UnpackOrFail(const Bytes& file) {
  bool ok = false;
  Bytes out = Unpack(file, ok);
  EXPECT_TRUE(ok);
  return out;
}

MmcmpBlockSpec PackedBlock(std::uint16_t flags, std::uint16_t width,
                           std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges, const LsbBitWriter& bits,
                           Bytes table = {}) {
  MmcmpBlockSpec block;
  block.flags = static_cast<std::uint16_t>(flags | 0x0001);
  block.bitWidth = width;
  block.tableSize = static_cast<std::uint16_t>(table.size());
  block.subBlocks = std::move(ranges);
  block.data = std::move(table);
  const Bytes stream = bits.bytes();
  block.data.insert(block.data.end(), stream.begin(), stream.end());
  return block;
}

Bytes IdentityTable() {
  Bytes table;
  for (int i = 0; i < 256; i++)
    table.push_back(static_cast<std::uint8_t>(i));
  return table;
}

TEST(MMCMP, ProbeNeedsTheWholeHeader) {
  const Bytes file = korvane_test::wrap_mmcmp({1, 2, 3});
  const std::uint64_t hugeSize = 1u << 30;
  EXPECT_EQ(ProbeContainerMMCMP(zrk::IO::MemoryReader(file.data(), 23), nullptr), ProbeNeedMoreData);
  EXPECT_EQ(ProbeContainerMMCMP(zrk::IO::MemoryReader(file.data(), 24), nullptr), ProbeMatch);
  // The file size plays no part.
  EXPECT_EQ(ProbeContainerMMCMP(zrk::IO::MemoryReader(file.data(), 24), &hugeSize), ProbeMatch);
}

TEST(MMCMP, InvalidHeadersAreNotMMCMP) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    int bytes;
  };
  const Case cases[] = {
      {"header size 12", 8, 12, 2},
      {"no blocks", 12, 0, 2},
      {"unpacked size 0", 14, 0, 4},
      {"unpacked size 0x80000000", 14, 0x80000000u, 4},
      {"block table inside the header", 18, 23, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = korvane_test::wrap_mmcmp({1, 2, 3});
    if (c.bytes == 2)
      korvane_test::put16le(file, c.offset, static_cast<std::uint16_t>(c.value));
    else
      korvane_test::put32le(file, c.offset, c.value);
    EXPECT_EQ(ProbeContainerMMCMP(zrk::IO::MemoryReader(file), nullptr), ProbeNoMatch);
    std::vector<UnpackedItem> items;
    EXPECT_FALSE(UnpackContainerMMCMP(items, zrk::IO::FileReader(file), false));
    EXPECT_FALSE(UnpackContainerMMCMP(items, zrk::IO::FileReader(file), true));
  }
}

TEST(MMCMP, RecognisingReadsOnlyTheHeader) {
  Bytes file = korvane_test::wrap_mmcmp({1, 2, 3});
  korvane_test::put32le(file, 18, 100000);  // block table far beyond the end
  std::vector<UnpackedItem> items(2);
  EXPECT_TRUE(UnpackContainerMMCMP(items, zrk::IO::FileReader(file), false));
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(UnpackContainerMMCMP(items, zrk::IO::FileReader(file), true));
}

TEST(MMCMP, EightBitBlockRoundTrip) {
  Bytes data;
  for (int i = 0; i < 600; i++)
    data.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 3)));  // every value, escapes included
  EXPECT_EQ(UnpackOrFail(korvane_test::wrap_mmcmp(data)), data);
}

TEST(MMCMP, EightBitCodes) {
  // Width 7: 247 is a value and 251 an escape to width 3; then 4-bit codes, a 3-bit escape value
  // (0xF8 + 2) after the escape that keeps the width, and the end code.
  LsbBitWriter bits;
  bits.put(247, 8);
  bits.put(251, 8);
  bits.put(5, 4);
  bits.put(15, 4);  // escape at width 3: n = 3 bits follow, 0b011 keeps width 3
  bits.put(3, 3);
  bits.put(2, 3);
  bits.put(15, 4);
  bits.put(3, 3);
  bits.put(7, 3);
  bits.put(1, 1);  // end of block
  const Bytes file = korvane_test::build_mmcmp(8, {PackedBlock(0, 7, {{0, 8}}, bits, IdentityTable())});
  EXPECT_EQ(UnpackOrFail(file), (Bytes{247, 5, 0xFA, 0, 0, 0, 0, 0}));
}

TEST(MMCMP, EightBitDeltaAndValueTable) {
  LsbBitWriter bits;
  for (std::uint32_t code : {0u, 1u, 1u, 2u})
    bits.put(code, 8);
  Bytes table = {10, 20, 250};
  // With the delta flag the table values are summed, wrapping at 8 bits.
  const Bytes file = korvane_test::build_mmcmp(4, {PackedBlock(0x0002, 7, {{0, 4}}, bits, table)});
  EXPECT_EQ(UnpackOrFail(file), (Bytes{10, 30, 50, 44}));
}

TEST(MMCMP, ValueTableIsKeptAcrossBlocks) {
  LsbBitWriter first, second;
  first.put(1, 8);
  second.put(1, 8);
  second.put(2, 8);
  const Bytes file =
      korvane_test::build_mmcmp(3, {PackedBlock(0, 7, {{0, 1}}, first, {9, 42}), PackedBlock(0, 7, {{1, 2}}, second)});
  // The second block has no table of its own and reads the first block's; entry 2 was never set.
  EXPECT_EQ(UnpackOrFail(file), (Bytes{42, 42, 0}));
}

TEST(MMCMP, SixteenBitBlocks) {
  struct Case {
    const char* what;
    std::uint16_t flags;
    Bytes expected;
  };
  // Codes 4 and 3 unfold to 2 and -2.
  const Case cases[] = {
      {"biased little-endian", 0, {0x02, 0x80, 0xFE, 0x7F}},
      {"unbiased", 0x0200, {0x02, 0x00, 0xFE, 0xFF}},
      {"high byte first", 0x0400, {0x80, 0x02, 0x7F, 0xFE}},
      {"delta", 0x0002, {0x02, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LsbBitWriter bits;
    bits.put(4, 16);
    bits.put(3, 16);
    const Bytes file =
        korvane_test::build_mmcmp(4, {PackedBlock(static_cast<std::uint16_t>(c.flags | 0x0004), 15, {{0, 4}}, bits)});
    EXPECT_EQ(UnpackOrFail(file), c.expected);
  }
}

TEST(MMCMP, StoredSubBlocksContinueThroughTheData) {
  MmcmpBlockSpec block;
  block.subBlocks = {{0, 3}, {5, 2}};
  block.data = {1, 2, 3, 4, 5};
  // Bytes 3 and 4 lie in the gap between the ranges and read as zeros.
  EXPECT_EQ(UnpackOrFail(korvane_test::build_mmcmp(10, {block})), (Bytes{1, 2, 3, 0, 0, 4, 5}));
}

TEST(MMCMP, ShortBitStreamEndsOnlyItsBlock) {
  LsbBitWriter shortStream, next;
  shortStream.put(7, 8);
  next.put(9, 8);
  const Bytes file = korvane_test::build_mmcmp(
      5, {PackedBlock(0, 7, {{0, 4}}, shortStream, IdentityTable()), PackedBlock(0, 7, {{4, 1}}, next)});
  EXPECT_EQ(UnpackOrFail(file), (Bytes{7, 0, 0, 0, 9}));
}

TEST(MMCMP, DamagedBlocksFail) {
  LsbBitWriter bits;
  bits.put(1, 8);
  bits.put(1, 8);
  struct Case {
    const char* what;
    MmcmpBlockSpec block;
    std::uint32_t unpackedSize = 16;
  };
  const Case cases[] = {
      {"value table of 257 bytes", PackedBlock(0, 7, {{0, 2}}, bits, Bytes(257, 0))},
      {"8-bit width above 7", PackedBlock(0, 8, {{0, 2}}, bits)},
      {"16-bit width above 15", PackedBlock(0x0004, 16, {{0, 2}}, bits)},
      {"16-bit range of one byte", PackedBlock(0x0004, 7, {{0, 1}}, bits)},
      {"packed block without sub-blocks", PackedBlock(0, 7, {}, bits)},
      {"range beyond the unpacked size", PackedBlock(0, 7, {{10, 8}}, bits)},
      {"empty range", PackedBlock(0, 7, {{0, 0}}, bits)},
      // Offset + size wraps past 2^32 and would pass a sum-based check.
      {"range that wraps", PackedBlock(0, 7, {{8, 0xFFFFFFFCu}}, bits)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    Unpack(korvane_test::build_mmcmp(c.unpackedSize, {c.block}), ok);
    EXPECT_FALSE(ok);
  }
}

TEST(MMCMP, ClaimedSizeBeyondWhatTheFileCanHoldIsRefused) {
  // A tiny archive whose only range lies near the 2 GiB the header claims: the output is never
  // allocated at that size.
  MmcmpBlockSpec block;
  block.subBlocks = {{0x7FFFFF00u, 16}};
  block.data = Bytes(16, 1);
  const Bytes file = korvane_test::build_mmcmp(0x7FFFFFFFu, {block});
  const korvane_test::AllocationProbe probe;
  bool ok = true;
  Unpack(file, ok);
  EXPECT_FALSE(ok);
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LT(probe.largest(), std::size_t{1} << 20);
  }
}

// A block table that names one packed block many times, each time over the same output: decoding it
// again and again would cost the block's work per entry. The blocks of a real archive lie side by side
// in the file and fill separate parts of the output, so a table whose blocks claim more than the file
// or the output holds is refused; the same data named once per block still unpacks.
TEST(MMCMP, BlocksThatClaimMoreThanTheFileAndOutputHoldAreRefused) {
  LsbBitWriter zeros;
  for (int i = 0; i < 64; i++)
    zeros.put(0, 8);  // width 0: one zero value per bit
  const MmcmpBlockSpec block = PackedBlock(0, 0, {{0, 512}}, zeros);

  const Bytes once = korvane_test::build_mmcmp(512, {block});
  EXPECT_EQ(UnpackOrFail(once), Bytes(512, 0));

  struct Case {
    const char* what;
    std::uint32_t unpackedSize;
  };
  // A table of ten entries naming the one block stored, with output for every entry or for one.
  for (const Case& c : {Case{"output for every entry", 5120}, Case{"output for one entry", 512}}) {
    SCOPED_TRACE(c.what);
    Bytes shared = korvane_test::build_mmcmp(c.unpackedSize, {block});
    shared.insert(shared.begin() + 28, 36, 0);
    korvane_test::put16le(shared, 12, 10);
    for (int entry = 0; entry < 10; entry++)
      korvane_test::put32le(shared, 24 + 4 * static_cast<std::size_t>(entry), 64);
    bool ok = true;
    Unpack(shared, ok);
    EXPECT_FALSE(ok);
  }
}

}  // namespace
