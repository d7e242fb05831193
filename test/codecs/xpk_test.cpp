// The XPK container with SQSH: header checks, stored and packed chunks, the delta and back-reference
// codes of SQSH, and the refusals of damaged chunk streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "support/container_writers.hpp"

namespace {

using namespace Korvane;
using korvane_test::MsbBitWriter;
using korvane_test::XpkChunkSpec;
using Bytes = std::vector<std::uint8_t>;

Bytes Unpack(const Bytes& file, bool& ok) { return korvane_test::unpack_first_item(&UnpackContainerXPK, file, ok); }

Bytes UnpackOrFail(const Bytes& file) {
  bool ok = false;
  Bytes out = Unpack(file, ok);
  EXPECT_TRUE(ok);
  return out;
}

bool Refused(const Bytes& file) {
  bool ok = true;
  Unpack(file, ok);
  return !ok;
}

XpkChunkSpec Stored(Bytes data) {
  XpkChunkSpec chunk;
  chunk.type = 0;
  chunk.unpackedLength = static_cast<std::uint16_t>(data.size());
  chunk.data = std::move(data);
  return chunk;
}

void PutBE32(Bytes& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; i++)
    file[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(XPK, Probe) {
  Bytes file = korvane_test::build_xpk(4, {Stored({1, 2, 3, 4})});
  const std::uint32_t packedLength = 28 + 12;
  EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(file.data(), 35), nullptr), ProbeNeedMoreData);
  EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(file.data(), 36), nullptr), ProbeMatch);
  const std::uint64_t tooShort = packedLength - 9, justEnough = packedLength - 8;
  EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(file.data(), 36), &tooShort), ProbeNoMatch);
  EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(file.data(), 36), &justEnough), ProbeMatch);

  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const Case cases[] = {{"packed length 27", 4, 27}, {"unpacked length 0", 12, 0}, {"method SQSI", 8, 0x53515349}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = file;
    PutBE32(bad, c.offset, c.value);
    EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(bad), nullptr), ProbeNoMatch);
    std::vector<UnpackedItem> items;
    EXPECT_FALSE(UnpackContainerXPK(items, zrk::IO::FileReader(bad), false));
  }
}

TEST(XPK, HugeUnpackedLengthIsRecognisedButNotUnpacked) {
  Bytes file = korvane_test::build_xpk(4, {Stored({1, 2, 3, 4})});
  PutBE32(file, 12, 0x80000000u);
  EXPECT_EQ(ProbeContainerXPK(zrk::IO::MemoryReader(file), nullptr), ProbeMatch);
  std::vector<UnpackedItem> items;
  EXPECT_TRUE(UnpackContainerXPK(items, zrk::IO::FileReader(file), false));
  EXPECT_TRUE(Refused(file));
}

TEST(XPK, StoredAndPackedChunks) {
  Bytes data;
  for (int i = 0; i < 300; i++)
    data.push_back(static_cast<std::uint8_t>((i * i) >> 3));
  EXPECT_EQ(UnpackOrFail(korvane_test::wrap_xpk(data)), data);

  const Bytes mixed = korvane_test::build_xpk(7, {Stored({1, 2, 3}), korvane_test::sqsh_pack({4, 5, 6, 7})});
  EXPECT_EQ(UnpackOrFail(mixed), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST(XPK, PackedChunkIsCutToWhatRemains) {
  const Bytes file = korvane_test::build_xpk(3, {korvane_test::sqsh_pack({9, 8, 7, 6, 5})});
  EXPECT_EQ(UnpackOrFail(file), (Bytes{9, 8, 7}));
}

TEST(XPK, BackReferenceOfDistanceOneRepeatsTheLastByte) {
  MsbBitWriter bits;
  bits.put(0, 1);                              // a delta of width 8
  bits.put(static_cast<std::uint8_t>(-3), 8);  // 5 - (-3) = 8
  bits.put(1, 1);                              // back reference
  bits.put(0b110, 3);                          // length 6 + next bit
  bits.put(1, 1);                              // 7
  bits.put(0b00, 2);                           // 8-bit distance field
  bits.put(0, 8);                              // distance 1
  EXPECT_EQ(UnpackOrFail(korvane_test::build_xpk(9, {korvane_test::sqsh_chunk(5, 9, bits)})),
            (Bytes{5, 8, 8, 8, 8, 8, 8, 8, 8}));
}

TEST(XPK, WidthCodesAfterEightDeltas) {
  MsbBitWriter bits;
  for (int i = 0; i < 8; i++) {
    bits.put(0, 1);
    bits.put(1, 8);  // each value one below the last
  }
  // Now the u >= 8 codes: 0 1 then code 2 (one bit 0) switches width 8 -> 7 (row 8, column 2)
  // and, as the width is not 8, five values of 7 bits follow.
  bits.put(0b01, 2);
  bits.put(0, 1);
  for (int i = 0; i < 5; i++)
    bits.put(0x7F, 7);  // -1: each value one above the last
  // Flag 1: the width rule at width 7 again, five more values.
  bits.put(1, 1);
  for (int i = 0; i < 5; i++)
    bits.put(2, 7);
  Bytes expected = {100};
  for (int i = 1; i <= 8; i++)
    expected.push_back(static_cast<std::uint8_t>(100 - i));
  for (int i = 1; i <= 5; i++)
    expected.push_back(static_cast<std::uint8_t>(92 + i));
  for (int i = 1; i <= 5; i++)
    expected.push_back(static_cast<std::uint8_t>(97 - 2 * i));
  EXPECT_EQ(UnpackOrFail(korvane_test::build_xpk(19, {korvane_test::sqsh_chunk(100, 19, bits)})), expected);
}

TEST(XPK, UnknownChunkTypeEndsTheData) {
  XpkChunkSpec end;
  end.type = 2;
  end.data = Bytes(4, 0);
  EXPECT_TRUE(Refused(korvane_test::build_xpk(8, {end})));
  EXPECT_EQ(UnpackOrFail(korvane_test::build_xpk(8, {Stored({1, 2}), end})), (Bytes{1, 2}));
}

// A packed chunk's bit stream may run on over the chunks after it, and a packed length of 0 puts the
// next chunk right behind the header: 256 chunks 8 bytes apart, each reading the same following bytes,
// once unpacked to 65,535 bytes apiece. No packing reaches 20 bytes per byte, so neither may the output.
TEST(XPK, OverlappingChunksDoNotMultiplyTheOutput) {
  std::vector<XpkChunkSpec> chunks = {Stored(Bytes(21000, 0x11))};  // history for any back reference
  XpkChunkSpec overlapping;
  overlapping.unpackedLength = 0xFFFF;
  chunks.insert(chunks.end(), 256, overlapping);
  chunks.push_back(Stored(Bytes(65000, 0)));  // the stream the chunks above read
  XpkChunkSpec end;
  end.type = 2;
  chunks.push_back(end);
  const Bytes file = korvane_test::build_xpk(0x7FFFFFFF, chunks);
  const Bytes out = UnpackOrFail(file);
  EXPECT_GT(out.size(), 21000u);
  EXPECT_LE(out.size(), 32 * file.size());
}

TEST(XPK, DamagedChunksFail) {
  // A stored chunk longer than the unpacked length.
  EXPECT_TRUE(Refused(korvane_test::build_xpk(2, {Stored({1, 2, 3})})));

  // A back reference before the start of the output.
  MsbBitWriter before;
  before.put(1, 1);
  before.put(0, 2);  // length 2
  before.put(0b00, 2);
  before.put(5, 8);  // distance 6
  EXPECT_TRUE(Refused(korvane_test::build_xpk(4, {korvane_test::sqsh_chunk(1, 4, before)})));

  // A bit field whose three-byte window reaches past the chunk area: the packed chunk holds only
  // its literal and one more byte.
  XpkChunkSpec cut;
  cut.unpackedLength = 2;
  cut.data = {0, 0, 7, 0};
  Bytes file = korvane_test::build_xpk(2, {cut});
  EXPECT_TRUE(Refused(file));

  // A chunk area shorter than the header says.
  file = korvane_test::wrap_xpk({1, 2, 3, 4, 5});
  file.resize(file.size() - 4);
  EXPECT_TRUE(Refused(file));
}

}  // namespace
