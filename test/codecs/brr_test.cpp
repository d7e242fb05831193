// SNES BRR samples: recognition of the block layout and loop prefix, the nibble decoder's shifts and
// filters, and the import into a sample slot.
#include "soundlib/samples/SampleFormatBRR.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

// A BRR block is a header byte followed by eight data bytes, or 16 nibbles, so each block decodes
// to 16 frames.
Bytes Block(std::uint8_t header, std::uint8_t fill = 0) {
  Bytes block(9, fill);
  block[0] = header;
  return block;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BRR, NibbleDecoding) {
  struct Case {
    const char* what;
    std::uint8_t nibble;
    std::int16_t p1, p2;
    int shift, filter;
    std::int16_t expected;
  };
  // Each label gives the 15-bit value, and the expected result is twice that. For example, filter
  // 1 with p1 = 1000 gives (1000 * 15) >> 5 = 468, expected as 936. Shift 13 and the wrap at the
  // 15-bit limit break this plain pattern, as their cases show.
  const Case cases[] = {
      {"-8 << 12 >> 1 = -16384", 0x8, 0, 0, 12, 0, -32768},
      {"7 << 12 >> 1 = 14336", 0x7, 0, 0, 12, 0, 28672},
      {"shift 13, negative", 0xF, 0, 0, 13, 0, -4096},
      {"shift 13, positive", 0x7, 0, 0, 13, 0, 0},
      {"filter 1: 15/32 of p1", 0x0, 1000, 0, 0, 1, 2 * ((1000 * 15) >> 5)},
      {"filter 2", 0x1, 1000, 500, 4, 2, 2 * (8 + ((1000 * 61) >> 6) + ((500 * -15) >> 5))},
      {"filter 3, rounding down", 0x0, -3, -7, 0, 3, 2 * (((-3 * 115) >> 7) + ((-7 * -13) >> 5))},
      {"15-bit limit wraps to -2", 0x7, 32767, 0, 12, 2, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeBRRNibble(c.nibble, c.p1, c.p2, c.shift, c.filter), c.expected);
  }
}

TEST(BRR, OneSilentBlock) {
  // Header 0x01 sets only the end flag and there is no loop prefix: the result is 16 silent 16-bit
  // mono frames at 32000 Hz with no loop.
  const Bytes file = Block(0x01);
  korvane_test::keep_as_fuzz_seed(file);
  CSoundFile module;
  zrk::IO::FileReader reader(file);
  ASSERT_TRUE(ImportBRRSampleFile(module, 1, reader));
  const SampleRecord& sample = module.m_Samples[1];
  EXPECT_EQ(sample.m_length, 16u);
  EXPECT_EQ(sample.m_c5Rate, 32000u);
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
  EXPECT_FALSE(sample.m_flags & (SampleFlagStereo | SampleFlagLoop));
  for (std::uint32_t i = 0; i < 16; i++)
    EXPECT_EQ(sample.Frames<std::int16_t>()[i], 0);
}

TEST(BRR, LoopPrefixAndHistoryAcrossBlocks) {
  // Loop start 9: the second block. Both blocks carry the loop flag. The first block's last value
  // feeds the second block's filter.
  const Bytes file = Concat({{9, 0}, Block(0xC2, 0x11), Block(0x07, 0x00)});
  ASSERT_EQ(file.size(), 20u);
  korvane_test::keep_as_fuzz_seed(file);
  CSoundFile module;
  zrk::IO::FileReader reader(file);
  ASSERT_TRUE(ImportBRRSampleFile(module, 2, reader));
  const SampleRecord& sample = module.m_Samples[2];
  EXPECT_EQ(sample.m_length, 32u);
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
  EXPECT_EQ(sample.m_loopStart, 16u);
  EXPECT_EQ(sample.m_loopEnd, 32u);
  const std::int16_t* frames = sample.Frames<std::int16_t>();
  EXPECT_EQ(frames[0], 2 * ((1 << 12) >> 1));
  const std::int16_t last = frames[15];
  // The filter history carries over from the first block's last two frames into the second block.
  EXPECT_EQ(frames[16], DecodeBRRNibble(0, last, frames[14], 0, 1));
}

TEST(BRR, RejectedFiles) {
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"loop start not a multiple of 9", Concat({{5, 0}, Block(0x02), Block(0x03)})},
      {"loop start beyond the file", Concat({{27, 0}, Block(0x02), Block(0x03)})},
      {"end flag before the last block", Concat({Block(0x01), Block(0x01)})},
      {"no end flag", Concat({Block(0x00), Block(0x00)})},
      {"shift 14", Block(0xE1)},
      {"loop flags differ", Concat({Block(0x02), Block(0x01)})},
      {"length not blocks", Concat({Block(0x00), Bytes(4, 0), Block(0x01)})},
      {"shorter than a block", Bytes(8, 0)},
      {"65536 bytes", Concat({Bytes(65532, 0), Bytes(4, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSoundFile module;
    // A marker length shows that a rejected import leaves the slot untouched.
    module.m_Samples[1].m_length = 77;
    zrk::IO::FileReader reader(c.file);
    EXPECT_FALSE(ImportBRRSampleFile(module, 1, reader));
    EXPECT_EQ(module.m_Samples[1].m_length, 77u);
  }
}

}  // namespace
