// The AMS and DMF packed sample encodings, decoded through the sample data decoder as their loaders
// use them: run-length, bit-plane and delta stages of AMS; the Huffman tree and deltas of DMF.
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/PackedSampleUnpackers.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "support/file_data_fakes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Korvane;
using korvane_test::bytes_of;

struct Sample : SampleRecord {
  explicit Sample(uint32_t length) : SampleRecord{} {
    ResetForType(ModTypeNone);
    m_length = length;
  }
  ~Sample() { ReleaseData(); }
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;

  std::vector<uint8_t> Bytes() const {
    if (m_data == nullptr)
      return {};
    const auto* p = static_cast<const uint8_t*>(m_data);
    return std::vector<uint8_t>(p, p + DataSizeBytes());
  }
};

// Decodes with the 9-byte prefix the AMS readers store before packed data.
uint32_t DecodeAms(const std::vector<uint8_t>& packed, uint8_t packCharacter, Sample& sample, size_t trailing = 0) {
  std::vector<std::byte> data = bytes_of({0, 0, 0, 0});
  const auto size = static_cast<uint32_t>(packed.size());
  for (int i = 0; i < 4; i++)
    data.push_back(std::byte(size >> (8 * i)));
  data.push_back(std::byte{packCharacter});
  for (uint8_t b : packed)
    data.push_back(std::byte{b});
  data.resize(data.size() + trailing, std::byte{0x55});
  zrk::IO::FileReader file(data);
  return SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::AmsPacked)
      .DecodeInto(sample, file);
}

// A destination whose every bit is set: sign-magnitude 0xFF is -127, so the sum climbs by 127.
std::vector<uint8_t> AllOnesDecoded(size_t length) {
  std::vector<uint8_t> expected;
  uint8_t sum = 0;
  for (size_t i = 0; i < length; i++)
    expected.push_back(sum = static_cast<uint8_t>(sum + 127));
  return expected;
}

TEST(AmsPackedSamples, BitPlanesAreFilledWithRotatedBytes) {
  // 16-byte destination: produced byte 2 (rotated by one) of 0x80 sets only bit 6 of byte 7, a
  // +64 delta from there on.
  std::vector<uint8_t> packed(16, 0);
  packed[2] = 0x80;
  Sample second(16);
  EXPECT_EQ(DecodeAms(packed, 0xE0, second, 5), 9u + 16u);
  std::vector<uint8_t> expected(16, 0);
  for (size_t i = 7; i < 16; i++)
    expected[i] = 0xC0;
  EXPECT_EQ(second.Bytes(), expected);

  // Produced byte 14 of 0x01, rotated by seven, only sets bit 0 of byte 0: -1 everywhere.
  packed[2] = 0;
  packed[14] = 0x01;
  Sample last(16);
  DecodeAms(packed, 0xE0, last);
  EXPECT_EQ(last.Bytes(), std::vector<uint8_t>(16, 0xFF));

  // A one-byte destination takes its byte unchanged; 0x80 is +128.
  Sample single(1);
  DecodeAms({0x80}, 0xE0, single);
  EXPECT_EQ(single.Bytes(), std::vector<uint8_t>{0x80});

  // Fewer produced bytes than the destination: the deltas stop where the produced bytes end.
  Sample partial(16);
  DecodeAms({0x80}, 0xE0, partial);
  std::vector<uint8_t> onlyFirst(16, 0);
  onlyFirst[0] = 0x80;
  EXPECT_EQ(partial.Bytes(), onlyFirst);
}

TEST(AmsPackedSamples, RunLengthStage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packed;
    uint32_t length;
    std::vector<uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {"a run fills the destination", {0xE0, 8, 0xFF}, 8, AllOnesDecoded(8)},
      {"a run longer than the space left stops there", {0xFF, 0xE0, 200, 0xFF, 0x12, 0x34}, 8, AllOnesDecoded(8)},
      {"count 0 escapes the pack character", {0xE0, 0}, 1, {0x60}},
      {"a pack character with one byte after it is itself", {0xE0, 5}, 1, {0x60}},
      {"the last byte is copied even when it is the pack character", {0xE0}, 1, {0x60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sample sample(c.length);
    DecodeAms(c.packed, 0xE0, sample);
    EXPECT_EQ(sample.Bytes(), c.expected);
  }
}

TEST(AmsPackedSamples, NoMoreSampleThanThePackedBytesCanMake) {
  // Four packed bytes can make at most a few hundred bytes, whatever length the header claims.
  Sample huge(0x10000000);
  DecodeAms({0xE0, 0xFF, 0x01, 0x00}, 0xE0, huge);
  EXPECT_LE(huge.m_length, 4u * 85u);

  // A prefix without packed bytes decodes nothing.
  Sample empty(100);
  std::vector<std::byte> prefixOnly = bytes_of({0, 0, 0, 0, 20, 0, 0, 0, 0xFF});
  zrk::IO::FileReader file(prefixOnly);
  EXPECT_EQ(SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::AmsPacked)
                .DecodeInto(empty, file),
            0u);
  EXPECT_EQ(empty.m_data, nullptr);
}

// Bits least significant first, as the Huffman stream stores them.
struct BitWriter {
  std::vector<std::byte> bytes;
  unsigned used = 8;
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; i++) {
      if (used == 8) {
        bytes.push_back(std::byte{0});
        used = 0;
      }
      if ((value >> i) & 1)
        bytes.back() |= std::byte(1u << used);
      used++;
    }
  }
};

uint32_t DecodeDmf(const std::vector<std::byte>& data, Sample& sample) {
  zrk::IO::FileReader file(data);
  return SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::DmfHuffman)
      .DecodeInto(sample, file);
}

// A root with two leaves: 0 leads to value 5, 1 to value 3.
BitWriter TwoLeafTree() {
  BitWriter bits;
  bits.Put(0, 7), bits.Put(1, 1), bits.Put(1, 1);
  bits.Put(5, 7), bits.Put(0, 1), bits.Put(0, 1);
  bits.Put(3, 7), bits.Put(0, 1), bits.Put(0, 1);
  return bits;
}

TEST(DmfHuffmanSamples, TreeCodesAndSignedDeltas) {
  BitWriter bits = TwoLeafTree();
  // +5, +3, then a set sign bit inverts 5 (adds 250).
  bits.Put(0, 1), bits.Put(0, 1);
  bits.Put(0, 1), bits.Put(1, 1);
  bits.Put(1, 1), bits.Put(0, 1);
  bits.Put(0, 7);  // padding to the byte
  std::vector<std::byte> data = bits.bytes;
  data.push_back(std::byte{0x99});  // the next sample
  Sample sample(3);
  EXPECT_EQ(DecodeDmf(data, sample), 5u);
  EXPECT_EQ(sample.Bytes(), (std::vector<uint8_t>{5, 8, 2}));
}

TEST(DmfHuffmanSamples, ShortStreamKeepsWhatItDecoded) {
  BitWriter bits = TwoLeafTree();
  bits.Put(0, 1), bits.Put(1, 1);  // +3
  bits.Put(0, 11);                 // five +5 codes, then a sign bit and the end of the data
  Sample sample(100);
  EXPECT_EQ(DecodeDmf(bits.bytes, sample), 5u);
  // 5 bytes allow at most 40 values.
  ASSERT_EQ(sample.m_length, 40u);
  std::vector<uint8_t> expected = {3, 8, 13, 18, 23, 28};
  expected.resize(40, 0);
  EXPECT_EQ(sample.Bytes(), expected);
}

TEST(DmfHuffmanSamples, RootWithoutBothChildrenDecodesNothing) {
  BitWriter bits;
  bits.Put(0x7F, 7), bits.Put(1, 1), bits.Put(0, 1);  // root with only a left child
  bits.Put(9, 7), bits.Put(0, 1), bits.Put(0, 1);
  bits.Put(0xFFFF, 16);
  Sample sample(8);
  EXPECT_EQ(DecodeDmf(bits.bytes, sample), 3u);
  EXPECT_EQ(sample.Bytes(), std::vector<uint8_t>(8, 0));
}

}  // namespace
