// The bit reader: LSB-first bit order across bytes and buffer refills, and its end-of-data throw.
#include "support/file_data_fakes.hpp"
#include "zrk/io_read/bitreader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Korvane::BitReader;
using korvane_test::bytes_of;
using zrk::IO::FileReader;

TEST(BitReader, ReadsLeastSignificantBitFirstThenThrows) {
  const auto data = bytes_of({0xB4, 0x01});
  FileReader file(data);
  BitReader bits{FileReader(file)};
  EXPECT_EQ(bits.read_bits(3), 4u);
  EXPECT_EQ(bits.read_bits(6), 0x36u);  // the upper five bits of B4, then the lowest bit of 01
  EXPECT_EQ(bits.read_bits(7), 0u);
  EXPECT_EQ(bits.read_bits(0), 0u);
  try {
    bits.read_bits(1);
    FAIL() << "no throw at the end of the data";
  } catch (const BitReader::eof& e) {
    EXPECT_EQ(std::string(e.what()), "Truncated bit buffer");
  }
  EXPECT_THROW(bits.read_bits(1), std::range_error);
  EXPECT_EQ(file.position(), 0u);              // the caller's reader did not move
  EXPECT_EQ(file.source()->wanted_end(), 3u);  // running dry wanted one byte more than the data holds
}

TEST(BitReader, EmptyReaderThrowsAtTheFirstBit) {
  BitReader bits{FileReader()};
  EXPECT_EQ(bits.read_bits(0), 0u);
  EXPECT_THROW(bits.read_bits(1), BitReader::eof);
}

TEST(BitReader, RefillsAcrossTheBufferBoundary) {
  // 1500 bytes come in two refills of 1024 and 476; bit i of the stream is bit (i % 8) of byte i / 8.
  std::vector<std::byte> data(1500);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::byte>((i * 37 + 11) & 0xFF);
  BitReader bits{FileReader(zrk::IO::const_byte_span(data))};
  EXPECT_EQ(bits.read_bits(8), 11u);
  EXPECT_EQ(bits.position(), 1024u);
  EXPECT_EQ(bits.byte_position(), 1u);
  for (std::size_t bit = 8; bit < 12000; ++bit) {
    const unsigned expected = (std::to_integer<unsigned>(data[bit / 8]) >> (bit % 8)) & 1;
    ASSERT_EQ(bits.read_bits(1), expected) << "bit " << bit;
  }
  EXPECT_EQ(bits.position(), 1500u);
  EXPECT_EQ(bits.byte_position(), 1500u);
  EXPECT_EQ(bits.source()->wanted_end(), 0u);  // a short refill only takes what is there
  EXPECT_THROW(bits.read_bits(1), BitReader::eof);
}

TEST(BitReader, WideReadsSpanSeveralBytes) {
  // The stream as one little-endian number: 0x01'89AB'CDEF'1234'5678.
  const auto data = bytes_of({0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x01});
  BitReader bits{FileReader(zrk::IO::const_byte_span(data))};
  EXPECT_EQ(bits.read_bits(4), 0x8u);
  EXPECT_EQ(bits.read_bits(17), 0x14567u);
  EXPECT_EQ(bits.read_bits(32), 0x5E6F7891u);
  EXPECT_EQ(bits.read_bits(11), 0x44Du);
  EXPECT_THROW(bits.read_bits(17), BitReader::eof);  // only 8 bits left
}

}  // namespace
