// The PP20 container: header checks and hand-made bit streams for literal runs and matches, read
// backwards from the end of the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "support/container_writers.hpp"

namespace {

using namespace Korvane;
using korvane_test::MsbBitWriter;
using Bytes = std::vector<std::uint8_t>;

Bytes Unpack(const Bytes& file, bool& ok) { return korvane_test::unpack_first_item(&UnpackContainerPP20, file, ok); }

Bytes UnpackOrFail(const Bytes& file) {
  bool ok = false;
  Bytes out = Unpack(file, ok);
  EXPECT_TRUE(ok);
  return out;
}

TEST(PP20, HeaderEfficiencyBytes) {
  struct Case {
    std::uint8_t efficiency[4];
    HeaderProbeResult expected;
  };
  const Case cases[] = {
      {{9, 9, 9, 9}, ProbeMatch},    {{15, 15, 15, 15}, ProbeMatch}, {{8, 9, 9, 9}, ProbeNoMatch},
      {{9, 16, 9, 9}, ProbeNoMatch}, {{9, 9, 8, 9}, ProbeNoMatch},   {{9, 9, 9, 16}, ProbeNoMatch},
  };
  for (const Case& c : cases) {
    Bytes file = {'P', 'P', '2', '0', c.efficiency[0], c.efficiency[1], c.efficiency[2], c.efficiency[3]};
    EXPECT_EQ(ProbeContainerPP20(zrk::IO::MemoryReader(file), nullptr), c.expected);
    std::vector<UnpackedItem> items;
    EXPECT_EQ(UnpackContainerPP20(items, zrk::IO::FileReader(file), false), c.expected == ProbeMatch);
  }
  const Bytes head = {'P', 'P', '2', '0', 9, 9, 9};
  EXPECT_EQ(ProbeContainerPP20(zrk::IO::MemoryReader(head), nullptr), ProbeNeedMoreData);
  const Bytes other = {'P', 'P', '2', '1', 9, 9, 9, 9};
  EXPECT_EQ(ProbeContainerPP20(zrk::IO::MemoryReader(other), nullptr), ProbeNoMatch);
}

TEST(PP20, DamagedFilesFail) {
  // 13 bytes: recognised, but an odd length cannot be unpacked.
  const Bytes odd = {'P', 'P', '2', '0', 9, 9, 9, 9, 0, 0, 0, 1, 0};
  EXPECT_EQ(ProbeContainerPP20(zrk::IO::MemoryReader(odd), nullptr), ProbeMatch);
  std::vector<UnpackedItem> items;
  EXPECT_TRUE(UnpackContainerPP20(items, zrk::IO::FileReader(odd), false));
  EXPECT_FALSE(UnpackContainerPP20(items, zrk::IO::FileReader(odd), true));

  const Bytes tooShort = {'P', 'P', '2', '0', 9, 9, 9, 9, 0, 0};
  EXPECT_FALSE(UnpackContainerPP20(items, zrk::IO::FileReader(tooShort), true));
  const Bytes sizeZero = {'P', 'P', '2', '0', 9, 9, 9, 9, 0xAA, 0xAA, 0, 0, 0, 0};
  EXPECT_FALSE(UnpackContainerPP20(items, zrk::IO::FileReader(sizeZero), true));
}

TEST(PP20, LiteralRunRoundTrip) {
  Bytes data;
  for (int i = 0; i < 1000; i++)
    data.push_back(static_cast<std::uint8_t>(i * 13));
  EXPECT_EQ(UnpackOrFail(korvane_test::wrap_pp20(data)), data);
}

TEST(PP20, MatchRepeatsTheBytesAfterIt) {
  MsbBitWriter bits;
  bits.put(0, 1);  // literal run
  bits.put(1, 2);  // of two bytes, written from the end
  bits.put('B', 8);
  bits.put('A', 8);
  bits.put(2, 2);  // match of four bytes, offset field 1: copy distance 2
  bits.put(1, 9);
  EXPECT_EQ(UnpackOrFail(korvane_test::build_pp20(bits, 6)), (Bytes{'A', 'B', 'A', 'B', 'A', 'B'}));
}

TEST(PP20, LongMatchWithSevenBitOffset) {
  MsbBitWriter bits;
  bits.put(0, 1);
  bits.put(0, 2);  // one literal
  bits.put('x', 8);
  bits.put(3, 2);  // long match
  bits.put(0, 1);  // 7-bit offset
  bits.put(0, 7);
  bits.put(7, 3);  // count 5 + 7 + 1
  bits.put(1, 3);
  EXPECT_EQ(UnpackOrFail(korvane_test::build_pp20(bits, 14)), Bytes(14, 'x'));
}

TEST(PP20, MatchFromBeyondTheOutputWritesZeros) {
  MsbBitWriter bits;
  bits.put(1, 1);  // a match straight away
  bits.put(0, 2);  // two bytes
  bits.put(0, 9);  // offset 0, from one past the end
  EXPECT_EQ(UnpackOrFail(korvane_test::build_pp20(bits, 2)), (Bytes{0, 0}));
}

TEST(PP20, LiteralRunLongerThanTheOutputIsCut) {
  MsbBitWriter bits;
  bits.put(0, 1);
  bits.put(2, 2);  // three literals, but only two bytes are left
  bits.put('b', 8);
  bits.put('a', 8);
  bits.put(0xFF, 8);
  EXPECT_EQ(UnpackOrFail(korvane_test::build_pp20(bits, 2)), (Bytes{'a', 'b'}));
}

TEST(PP20, SkipCountDropsLeadingBits) {
  MsbBitWriter bits;
  bits.put(0, 1);
  bits.put(0, 2);
  bits.put('z', 8);
  Bytes file = korvane_test::build_pp20(bits, 1);
  EXPECT_EQ(UnpackOrFail(file), Bytes{'z'});
  // Shift the whole stream up by three bits and say so in the last byte.
  MsbBitWriter shifted;
  shifted.put(5, 3);
  shifted.put(0, 1);
  shifted.put(0, 2);
  shifted.put('z', 8);
  file = korvane_test::build_pp20(shifted, 1);
  file.back() = 3;
  EXPECT_EQ(UnpackOrFail(file), Bytes{'z'});
}

TEST(PP20, ExhaustedStreamStillEnds) {
  // No bit stream at all: the reader keeps reading the first efficiency byte, and the full size is
  // still produced.
  const Bytes file = {'P', 'P', '2', '0', 9, 9, 9, 9, 0, 0x10, 0x00, 0};
  bool ok = false;
  const Bytes out = Unpack(file, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.size(), 0x1000u);
}

}  // namespace
