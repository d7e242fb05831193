// IT-style sample compression: hand-built block streams for the decoder's rules, and round trips
// through the compressor for both integrations, both widths and both channel layouts.
#include "soundlib/samples/ITCompression.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Korvane::ITSampleBuffer;
using Korvane::ITSampleCompressor;
using Korvane::ITSampleDecompressor;
using zrk::IO::FileReader;

// Packs (width, code) pairs least significant bit first into one block with its size header.
std::vector<std::byte> Block(const std::vector<std::pair<int, uint32_t>>& codes, int declaredExtra = 0) {
  std::vector<std::byte> body;
  uint64_t buffer = 0;
  int count = 0;
  for (const auto& [width, code] : codes) {
    buffer |= uint64_t{code & ((1u << width) - 1)} << count;
    count += width;
    for (; count >= 8; count -= 8, buffer >>= 8)
      body.push_back(static_cast<std::byte>(buffer & 0xFF));
  }
  if (count > 0)
    body.push_back(static_cast<std::byte>(buffer & 0xFF));
  const size_t size = body.size() + static_cast<size_t>(declaredExtra);
  std::vector<std::byte> block = {static_cast<std::byte>(size & 0xFF), static_cast<std::byte>(size >> 8)};
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

std::vector<std::byte> Concat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

template <typename T>
std::vector<T> Decode(const std::vector<std::byte>& stream, uint32_t frames, uint32_t channels, bool it215,
                      uint32_t* consumed = nullptr) {
  std::vector<T> out(size_t{frames} * channels, T(0x55));
  FileReader file(stream);
  ITSampleDecompressor(file, ITSampleBuffer{out.data(), frames, channels, sizeof(T) == 2}, it215);
  if (consumed)
    *consumed = file.position();
  return out;
}

TEST(ITDecompression, SingleAndDoubleIntegrationOfTheSameDeltas) {
  const auto stream = Block({{9, 1}, {9, 1}, {9, 1}});
  EXPECT_EQ(Decode<int8_t>(stream, 3, 1, false), (std::vector<int8_t>{1, 2, 3}));
  EXPECT_EQ(Decode<int8_t>(stream, 3, 1, true), (std::vector<int8_t>{1, 3, 6}));
}

TEST(ITDecompression, WidthChangesOfEachKind) {
  // 8-bit: width 9 -> 3 (0x100 + 2), a 3-bit value -2, width 3 -> 7 by marker 4 and code 5, a
  // 7-bit value 20, width 7 -> 8 by code 60 + 6, a value -100, width 8 -> 9 by code 124 + 7, value 100.
  const auto stream8 = Block({{9, 0x102}, {3, 6}, {3, 4}, {3, 5}, {7, 20}, {7, 66}, {8, 156}, {8, 131}, {9, 100}});
  EXPECT_EQ(Decode<int8_t>(stream8, 4, 1, false), (std::vector<int8_t>{-2, 18, -82, 18}));
  // 16-bit: width 17 -> 2 (0x10000 + 1), values 1 and -1, width 2 -> 16 by marker 2 and 4-bit code 14,
  // value -30000, width 16 -> 17 by code 0x8000 - 8 + 15.
  const auto stream16 =
      Block({{17, 0x10001}, {2, 1}, {2, 3}, {2, 2}, {4, 14}, {16, 0x10000 - 30000}, {16, 0x8000 + 7}, {17, 1234}});
  EXPECT_EQ(Decode<int16_t>(stream16, 4, 1, false), (std::vector<int16_t>{1, 0, -30000, -28766}));
}

TEST(ITDecompression, SkipsEmptyBlocksAndResumesBehindTruncatedOnes) {
  // An empty block, then a block declared 4 bytes longer than its two values, then a fresh block.
  const auto stream = Concat({{std::byte{0}, std::byte{0}},
                              Block({{9, 5}, {9, 5}}, 4),
                              std::vector<std::byte>(4, std::byte{0xFF}),
                              Block({{9, 7}})});
  // The second block is 4 bytes of 0xFF after its values: width 9 code 0x1FF ends it (width 256).
  uint32_t consumed = 0;
  const auto values = Decode<int8_t>(stream, 3, 1, false, &consumed);
  EXPECT_EQ(values, (std::vector<int8_t>{5, 10, 7}));
  EXPECT_EQ(consumed, stream.size());
}

TEST(ITDecompression, BitStreamEndingEarlyEndsOnlyThatBlock) {
  std::vector<std::pair<int, uint32_t>> ten(10, {9, 1});
  const auto stream = Concat({Block(ten), Block({{9, 0xF6}})});  // second block: -10 (bit 8 clear)
  const auto values = Decode<int8_t>(stream, 50, 1, false);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(values[i], i + 1);
  EXPECT_EQ(values[10], -10);  // the next block starts afresh
  EXPECT_EQ(values[11], 0x55);
}

TEST(ITDecompression, StereoBlocksLandInterleavedAndShortFilesStop) {
  const auto stream = Concat({Block({{17, 100}, {17, 100}}), Block({{17, 0xFFFF & -7}, {17, 0xFFFF & -7}})});
  EXPECT_EQ(Decode<int16_t>(stream, 2, 2, false), (std::vector<int16_t>{100, -7, 200, -14}));
  // Cut inside the right channel's header: the left channel decodes, the right stays untouched.
  const std::vector<std::byte> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2 + 1));
  uint32_t consumed = 0;
  EXPECT_EQ(Decode<int16_t>(cut, 2, 2, false, &consumed), (std::vector<int16_t>{100, 0x55, 200, 0x55}));
  EXPECT_EQ(consumed, cut.size() - 1);
}

// Sample data that exercises every width: silence, small noise, ramps, extremes and full-scale noise.
template <typename T>
std::vector<T> TestSignal(uint32_t frames, uint32_t channels) {
  std::vector<T> data(size_t{frames} * channels);
  uint32_t seed = 12345;
  for (size_t i = 0; i < data.size(); i++) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t noise = seed >> 8;
    const size_t section = (i / 997) % 6;
    int32_t value = 0;
    switch (section) {
    case 0: value = 0; break;
    case 1: value = static_cast<int32_t>(noise % 7) - 3; break;
    case 2: value = static_cast<int32_t>(i * 37); break;
    case 3: value = (i & 1) ? 0x7FFFFFFF : -0x7FFFFFFF - 1; break;
    case 4: value = static_cast<int32_t>(noise % 200) - 100; break;
    default: value = static_cast<int32_t>(noise); break;
    }
    data[i] = static_cast<T>(value);
  }
  return data;
}

template <typename T>
void ExpectRoundTrip(uint32_t frames, uint32_t channels, bool it215) {
  SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << "-bit, " << channels << " channels, frames " << frames
                                  << (it215 ? ", double integration" : ""));
  std::vector<T> original = TestSignal<T>(frames, channels);
  std::vector<std::byte> stream;
  ITSampleCompressor compressor(ITSampleBuffer{original.data(), frames, channels, sizeof(T) == 2}, it215, &stream);
  EXPECT_EQ(compressor.GetCompressedSize(), stream.size());
  uint32_t consumed = 0;
  EXPECT_EQ(Decode<T>(stream, frames, channels, it215, &consumed), original);
  EXPECT_EQ(consumed, stream.size());
}

TEST(ITCompression, CompressThenDecompressIsExact) {
  for (bool it215 : {false, true}) {
    for (uint32_t channels : {1u, 2u}) {
      for (uint32_t frames : {1u, 100u, 0x4000u, 0x8000u + 3000u}) {
        ExpectRoundTrip<int8_t>(frames, channels, it215);
        ExpectRoundTrip<int16_t>(frames, channels, it215);
      }
    }
  }
}

TEST(ITCompression, NarrowsWidthsForQuietDataAndHonoursTheFrameLimit) {
  std::vector<int8_t> quiet(1000);
  for (size_t i = 0; i < quiet.size(); i++)
    quiet[i] = static_cast<int8_t>(i % 2);
  std::vector<std::byte> stream;
  ITSampleCompressor compressor(ITSampleBuffer{quiet.data(), 1000, 1, false}, false, &stream);
  // Deltas of +1/-1 fit in 2 bits: far below the 9 bits per value of the starting width.
  EXPECT_LT(stream.size(), 1000u * 3 / 8 + 8);
  EXPECT_EQ(Decode<int8_t>(stream, 1000, 1, false), quiet);

  std::vector<std::byte> limited;
  ITSampleCompressor first100(ITSampleBuffer{quiet.data(), 1000, 1, false}, false, &limited, 100);
  uint32_t consumed = 0;
  EXPECT_EQ(Decode<int8_t>(limited, 100, 1, false, &consumed), std::vector<int8_t>(quiet.begin(), quiet.begin() + 100));
  EXPECT_EQ(consumed, limited.size());
  ITSampleCompressor sizeOnly(ITSampleBuffer{quiet.data(), 1000, 1, false}, false, nullptr, 100);
  EXPECT_EQ(sizeOnly.GetCompressedSize(), limited.size());
}

}  // namespace
