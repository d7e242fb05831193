// The sample data decoder: length limits against the bytes in the file, each encoding's conversion,
// peak normalisation, and the refusals that leave a sample silent or untouched.
#include "soundlib/samples/ITCompression.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "support/file_data_fakes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace Korvane;
using korvane_test::bytes_of;
using zrk::IO::FileReader;
using Layout = SampleChannelLayout;
using Order = SampleByteOrder;
using Enc = SampleEncoding;

constexpr auto LE = Order::LittleEndian;
constexpr auto BE = Order::BigEndian;

// Puts the encoding second and defaults to mono little-endian; the constructor itself takes bits,
// layout, order, encoding.
SampleDataFormat Fmt(uint8_t bits, Enc encoding, Layout layout = Layout::Mono, Order order = LE) {
  return SampleDataFormat(bits, layout, order, encoding);
}

// A sample slot that frees its buffer, as the module's slots do.
struct Sample : SampleRecord {
  // Reset for ModTypeNone, then given the declared length and a global volume of 64 unless a test
  // passes another, which the normalising encodings rewrite.
  explicit Sample(uint32_t length, uint16_t globalVolume = 64) : SampleRecord{} {
    ResetForType(ModTypeNone);
    m_length = length;
    m_globalVolume = globalVolume;
  }
  ~Sample() { ReleaseData(); }
  // Copying is deleted because two records would free the same buffer.
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;

  // Every stored value (frames x channels) as an int.
  std::vector<int> Values() const {
    std::vector<int> values;
    if (m_data == nullptr)
      return values;
    // Stored values are interleaved per frame, left then right, so index 2*i is the left value of
    // frame i and 2*i+1 the right.
    const size_t count = size_t{m_length} * GetChannelCount();
    for (size_t i = 0; i < count; i++)
      values.push_back((m_flags & SampleFlag16Bit) ? Frames<int16_t>()[i] : Frames<int8_t>()[i]);
    return values;
  }
};

// consumed is what DecodeInto reports and position is where the reader stands afterwards; the
// tests require both to agree, so a decoder may not move the reader further than it reports.
struct Decoded {
  uint32_t consumed;
  uint32_t position;
};

Decoded Decode(const SampleDataFormat& format, const std::vector<std::byte>& data, Sample& sample) {
  FileReader file(data);
  const uint32_t consumed = format.DecodeInto(sample, file);
  return {consumed, file.position()};
}

std::vector<std::byte> Repeat(size_t count, unsigned value) { return std::vector<std::byte>(count, std::byte(value)); }

template <typename Float>
std::vector<std::byte> FloatBytes(std::initializer_list<Float> values, bool bigEndian = false) {
  std::vector<std::byte> bytes;
  for (Float value : values) {
    std::array<std::byte, sizeof(Float)> raw;
    std::memcpy(raw.data(), &value, sizeof(Float));
    if (bigEndian)
      std::reverse(raw.begin(), raw.end());
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  return bytes;
}

TEST(SampleDecoder, DescriptorWordAndNormalisingVariants) {
  EXPECT_EQ(Fmt(8, Enc::Adpcm4Bit).AsWord(), 0x0A000108u);
  // Only the 24-bit signed and 64-bit float descriptors switch to normalising variants; 16-bit
  // signed and 32-bit delta come back unchanged.
  EXPECT_EQ(Fmt(24, Enc::SignedPcm).WithPeakNormalization().encoding, Enc::SignedPcmNormalize);
  EXPECT_EQ(Fmt(64, Enc::FloatPcm).WithPeakNormalization().encoding, Enc::FloatPcmNormalize);
  EXPECT_EQ(Fmt(16, Enc::SignedPcm).WithPeakNormalization(), Fmt(16, Enc::SignedPcm));
  EXPECT_EQ(Fmt(32, Enc::DeltaPcm).WithPeakNormalization(), Fmt(32, Enc::DeltaPcm));
}

TEST(SampleDecoder, ShortSmallSampleKeepsItsLengthAndSilentTail) {
  Sample sample(100);
  // 60 bytes for a 100-frame 8-bit sample: all of them are consumed, frames 0..59 get the counting
  // bytes, and the length stays 100 with the last 40 frames at 0.
  const Decoded result = Decode(Fmt(8, Enc::SignedPcm), korvane_test::counting_bytes(60), sample);
  EXPECT_EQ(result.consumed, 60u);
  EXPECT_EQ(result.position, 60u);
  ASSERT_EQ(sample.m_length, 100u);
  const auto values = sample.Values();
  EXPECT_EQ(values[59], 59);
  EXPECT_EQ(std::count(values.begin() + 60, values.end(), 0), 40);
}

TEST(SampleDecoder, LongSamplesAreCutToTheData) {
  {
    Sample sample(0x50000);
    // A declared 0x50000 frames over 0x40000 bytes is cut to those 0x40000 frames, unlike the
    // 100-frame sample above.
    EXPECT_EQ(Decode(Fmt(8, Enc::SignedPcm), Repeat(0x40000, 1), sample).consumed, 0x40000u);
    EXPECT_EQ(sample.m_length, 0x40000u);
  }
  {
    // 16-bit mono: the odd byte makes the length round up, but only whole values are decoded.
    Sample sample(0x40001);
    // 2001 bytes give 1000 whole values plus one odd byte: the length becomes 1001, consumed is
    // 2000, and frame 1000 stays 0.
    EXPECT_EQ(Decode(Fmt(16, Enc::SignedPcm), Repeat(2001, 1), sample).consumed, 2000u);
    EXPECT_EQ(sample.m_length, 1001u);
    const auto values = sample.Values();
    EXPECT_EQ(values[999], 0x0101);
    EXPECT_EQ(values[1000], 0);
  }
}

// A 100-byte file that declares a huge sample never gets more frames than its bytes can fill: the
// byte count is worked out in 64 bits, so no declared length can wrap it.
TEST(SampleDecoder, HugeDeclaredLengthsAllocateOnlyWhatTheDataSupports) {
  struct Case {
    SampleDataFormat format;
    uint32_t declared;
    uint32_t expectedLength;
  };
  // Worked lengths from 100 bytes: 16-bit interleaved stereo takes 4 bytes a frame, 100 / 4 = 25.
  // Split 64-bit float needs 8 bytes per left value, 100 / 8 rounded up to 13, and interleaved
  // takes 16, rounded up to 7. Mu-law reads one byte per value, 2 per stereo frame, so 50. ADPCM
  // loses 16 bytes to its table and gets two frames per byte, (100 - 16) x 2 = 168. 4-bit data
  // gives 2 frames per byte, 200.
  const Case cases[] = {
      {Fmt(8, Enc::SignedPcm), 0x20000000, 100},
      {Fmt(16, Enc::SignedPcm, Layout::StereoInterleaved), 0x0FFFFFFF, 25},
      {Fmt(64, Enc::FloatPcm, Layout::StereoSplit), 0x0FFFFFFF, 13},  // the left channel comes whole first
      {Fmt(64, Enc::FloatPcm, Layout::StereoInterleaved), 0x10000000, 7},
      {Fmt(32, Enc::SignedPcmNormalize), 0x0FFFFFFF, 25},
      {Fmt(16, Enc::MuLaw, Layout::StereoInterleaved), 0x0FFFFFFF, 50},
      {Fmt(16, Enc::PtmDelta16), 0x0FFFFFFF, 50},
      {Fmt(8, Enc::Adpcm4Bit), 0x0FFFFFFF, 168},
      {Fmt(16, Enc::ItCompressed214, Layout::StereoInterleaved), 0x0FFFFFFF, 400},
      {Fmt(8, Enc::MdlPacked), 0x0FFFFFFF, 800},
      {Fmt(4, Enc::SignedPcm), 0x0FFFFFFF, 200},
      // Nothing decodes these, so nothing supports a long sample.
      {Fmt(0, Enc::SignedPcm), 0x0FFFFFFF, 0},
      {SampleDataFormat(8, Layout::Mono, LE, static_cast<Enc>(18)), 0x0FFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format.AsWord());
    Sample sample(c.declared);
    Decode(c.format, Repeat(100, 0), sample);
    // A refusal before allocating keeps the declared length on a sample without data, so such a
    // sample counts as length 0.
    EXPECT_EQ(sample.m_data != nullptr ? sample.m_length : 0u, c.expectedLength);
  }
}

TEST(SampleDecoder, RefusalsLeaveTheSampleUntouchedOrSilent) {
  {
    Sample sample(10);
    FileReader invalid;
    // A reader without data and an empty buffer both stop before allocating, so m_data stays null.
    EXPECT_EQ(Fmt(8, Enc::SignedPcm).DecodeInto(sample, invalid), 0u);
    EXPECT_EQ(sample.m_data, nullptr);
    EXPECT_EQ(Decode(Fmt(8, Enc::SignedPcm), {}, sample).consumed, 0u);
    EXPECT_EQ(sample.m_data, nullptr);
  }
  // These descriptors are refused: ADPCM that is not 8-bit mono, 0 bits, split 24-bit, split
  // mu-law, right-minus-left on mono, and encoding 18, which nothing decodes. Each still allocates
  // a silent buffer of the declared 20 frames with the layout's stereo flag, and reads nothing.
  for (const SampleDataFormat& format :
       {Fmt(16, Enc::Adpcm4Bit), Fmt(8, Enc::Adpcm4Bit, Layout::StereoInterleaved), Fmt(0, Enc::SignedPcm),
        Fmt(24, Enc::SignedPcm, Layout::StereoSplit), Fmt(16, Enc::MuLaw, Layout::StereoSplit),
        Fmt(16, Enc::DeltaPcmRightMinusLeft, Layout::Mono, BE),
        SampleDataFormat(8, Layout::Mono, LE, static_cast<Enc>(18))}) {
    SCOPED_TRACE(testing::Message() << std::hex << format.AsWord());
    Sample sample(20);
    const Decoded result = Decode(format, Repeat(64, 0x11), sample);
    EXPECT_EQ(result.consumed, 0u);
    EXPECT_EQ(result.position, 0u);
    ASSERT_NE(sample.m_data, nullptr);
    EXPECT_EQ(sample.m_length, 20u);
    EXPECT_EQ(sample.m_flags & SampleFlagStereo, format.IsStereo() ? SampleFlagStereo : 0);
    const auto values = sample.Values();
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](int v) { return v == 0; }));
  }
}

TEST(SampleDecoder, IntegerEncodingsAndLayouts) {
  struct Case {
    SampleDataFormat format;
    uint32_t length;
    std::vector<std::byte> data;
    std::vector<int> expected;
    uint32_t consumed;
  };
  // Delta sums wrap in 8 bits: 127 + 2 gives -127, then + (-1) gives -128. Interleaved deltas keep
  // one running sum per channel and leave the fifth byte unread. Unsigned 16-bit subtracts 0x8000,
  // so 0xFFFF gives 32767. 24, 32 and 64-bit values keep their two most significant bytes: FF 34
  // 12 little-endian gives 0x1234. Right-minus-left adds each right sum to its left value: lefts 5
  // and 10 with right sums 1 and 2 give 6 and 12.
  const Case cases[] = {
      {Fmt(8, Enc::UnsignedPcm), 3, bytes_of({0x00, 0x80, 0xFF}), {-128, 0, 127}, 3},
      {Fmt(8, Enc::DeltaPcm), 3, bytes_of({0x7F, 0x02, 0xFF}), {127, -127, -128}, 3},
      {Fmt(8, Enc::DeltaPcm, Layout::StereoInterleaved), 2, bytes_of({1, 10, 1, 10, 1}), {1, 10, 2, 20}, 4},
      {Fmt(16, Enc::SignedPcm, Layout::Mono, BE), 2, bytes_of({0x12, 0x34, 0x80, 0x00}), {0x1234, -32768}, 4},
      {Fmt(16, Enc::UnsignedPcm), 2, bytes_of({0x00, 0x80, 0xFF, 0xFF}), {0, 32767}, 4},
      {Fmt(16, Enc::DeltaPcm, Layout::StereoInterleaved, BE),
       2,
       bytes_of({0, 1, 0, 2, 0xFF, 0xFF, 0, 2}),
       {1, 2, 0, 4},
       8},
      {Fmt(16, Enc::DeltaPcmRightMinusLeft, Layout::StereoSplit),
       2,
       bytes_of({5, 0, 5, 0, 1, 0, 1, 0}),
       {5, 6, 10, 12},
       8},
      {Fmt(24, Enc::SignedPcm), 2, bytes_of({0xFF, 0x34, 0x12, 0x80, 0xFF, 0xFF}), {0x1234, -1}, 6},
      {Fmt(24, Enc::SignedPcm, Layout::StereoInterleaved, BE),
       1,
       bytes_of({0x12, 0x34, 0xFF, 0xAB, 0xCD, 0xEF}),
       {0x1234, static_cast<int16_t>(0xABCD)},
       6},
      {Fmt(32, Enc::SignedPcm), 1, bytes_of({0xFF, 0xFF, 0x34, 0x12}), {0x1234}, 4},
      {Fmt(64, Enc::SignedPcm, Layout::Mono, BE), 1, bytes_of({0x80, 0x01, 2, 3, 4, 5, 6, 7}), {-32767}, 8},
      // One 8-bit delta stream over low and high bytes alike.
      {Fmt(16, Enc::PtmDelta16), 2, bytes_of({1, 1, 1, 1, 0xFF}), {0x0201, 0x0403}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format.AsWord());
    Sample sample(c.length);
    const Decoded result = Decode(c.format, c.data, sample);
    EXPECT_EQ(result.consumed, c.consumed);
    EXPECT_EQ(result.position, c.consumed);
    EXPECT_EQ(sample.Values(), c.expected);
    // Every depth from 16 up is stored as 16-bit, and 8-bit stays 8-bit.
    EXPECT_EQ((sample.m_flags & SampleFlag16Bit) != 0, c.format.bitDepth >= 16);
  }
}

TEST(SampleDecoder, SplitStereoFillsTheLeftChannelFirst) {
  Sample sample(100);
  std::vector<std::byte> data = korvane_test::counting_bytes(150);
  // The 150 bytes fill the 100 left values first, then the right values of frames 0..49 from bytes
  // 100..149; the remaining right values stay 0.
  EXPECT_EQ(Decode(Fmt(8, Enc::SignedPcm, Layout::StereoSplit), data, sample).consumed, 150u);
  const auto values = sample.Values();
  EXPECT_EQ(values[2 * 99], 99);                            // left complete
  EXPECT_EQ(values[2 * 49 + 1], static_cast<int8_t>(149));  // right values 0..49
  EXPECT_EQ(values[2 * 50 + 1], 0);

  // A long sample cut inside its right channel: the right values are read from where that channel
  // starts, however short the file; the length it keeps is bounded by the bytes, not the frames.
  for (const uint8_t bits : {8, 16}) {
    SCOPED_TRACE(bits);
    constexpr uint32_t kFrames = 0x50000, kRightValues = 0x1000;
    const size_t valueBytes = bits / 8;
    // 0x50000 frames is above 0x40000, so the long-sample cut applies. The left channel is all 1s,
    // and only 0x1000 right values of 2s follow it.
    std::vector<std::byte> split(size_t{kFrames} * valueBytes, std::byte{1});
    split.resize(split.size() + kRightValues * valueBytes, std::byte{2});
    Sample longSample(kFrames);
    EXPECT_EQ(Decode(Fmt(bits, Enc::SignedPcm, Layout::StereoSplit), split, longSample).consumed, split.size());
    // The bytes cover the whole left channel, so the length stays at the declared frame count.
    ASSERT_EQ(longSample.m_length, kFrames);
    const auto longValues = longSample.Values();
    const int left = bits == 8 ? 0x01 : 0x0101, right = bits == 8 ? 0x02 : 0x0202;
    EXPECT_EQ(longValues[2 * (kFrames - 1)], left);
    EXPECT_EQ(longValues[1], right);
    EXPECT_EQ(longValues[2 * (kRightValues - 1) + 1], right);
    EXPECT_EQ(longValues[2 * kRightValues + 1], 0);
  }

  // Right minus left: left deltas give 10, right deltas give 5, so the right value is 15.
  Sample rml(2);
  EXPECT_EQ(Decode(Fmt(8, Enc::DeltaPcmRightMinusLeft, Layout::StereoSplit), bytes_of({4, 6, 2, 3}), rml).consumed, 4u);
  EXPECT_EQ(rml.Values(), (std::vector<int>{4, 6, 10, 15}));
}

TEST(SampleDecoder, FloatConversionRoundsSaturatesAndSilencesNonFiniteValues) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  Sample sample(8);
  Decode(Fmt(32, Enc::FloatPcm), FloatBytes<float>({1.0f, -1.0f, 2.5f, 0.5f, -0.25f, nan, inf, -inf}), sample);
  // Floats scale by 32768 and saturate: 1.0 clamps to 32767, -1.0 is exactly -32768 and 0.5 gives
  // 16384. NaN and both infinities become 0.
  EXPECT_EQ(sample.Values(), (std::vector<int>{32767, -32768, 32767, 16384, -8192, 0, 0, 0}));

  Sample doubles(3);
  Decode(Fmt(64, Enc::FloatPcm, Layout::Mono, BE), FloatBytes<double>({0.5, -std::nan(""), 1e300}, true), doubles);
  // A finite but huge double saturates like 1.0 does; negative NaN is silenced like NaN.
  EXPECT_EQ(doubles.Values(), (std::vector<int>{16384, 0, 32767}));

  Sample scaled(2);
  // FloatInt16Scale takes each float as a 16-bit value already, clamping -40000 to -32768;
  // FloatInt24Scale divides by 256, so -4194304 gives -16384.
  Decode(Fmt(32, Enc::FloatInt16Scale), FloatBytes<float>({16384.0f, -40000.0f}), scaled);
  EXPECT_EQ(scaled.Values(), (std::vector<int>{16384, -32768}));
  Sample scaled24(1);
  Decode(Fmt(32, Enc::FloatInt24Scale), FloatBytes<float>({-4194304.0f}), scaled24);
  EXPECT_EQ(scaled24.Values(), (std::vector<int>{-16384}));
}

TEST(SampleDecoder, PeakNormalisation) {
  {
    // Peak 0.5: values are doubled and the global volume halved. Non-finite values stay out of the peak.
    Sample sample(5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Decoded result =
        Decode(Fmt(32, Enc::FloatPcmNormalize), FloatBytes<float>({0.25f, -0.5f, nan, -inf, 0.0f}), sample);
    EXPECT_EQ(result.consumed, 20u);
    EXPECT_EQ(sample.Values(), (std::vector<int>{16384, -32768, 0, 0, 0}));
    EXPECT_EQ(sample.m_globalVolume, 32);
    EXPECT_NE(sample.m_flags & SampleFlagNormalised, 0);
  }
  {
    Sample sample(2);
    // The peak is already 1.0: values convert as plain floats, and the volume and flag stay as
    // they were.
    Decode(Fmt(64, Enc::FloatPcmNormalize), FloatBytes<double>({1.0, -0.5}), sample);
    EXPECT_EQ(sample.Values(), (std::vector<int>{32767, -16384}));
    EXPECT_EQ(sample.m_globalVolume, 64);
    EXPECT_EQ(sample.m_flags & SampleFlagNormalised, 0);
  }
  {
    Sample sample(2);
    // 2^30 is half of 32-bit full scale, so values double: 2^31 saturates to 32767, and -2^30
    // keeps its top 16 bits, -16384.
    Decode(Fmt(32, Enc::SignedPcmNormalize), bytes_of({0, 0, 0, 0x40, 0, 0, 0, 0xE0}), sample);  // 2^30, -2^29
    EXPECT_EQ(sample.Values(), (std::vector<int>{32767, -16384}));
    EXPECT_EQ(sample.m_globalVolume, 32);
    EXPECT_NE(sample.m_flags & SampleFlagNormalised, 0);
  }
  {
    // A full-scale negative value is the largest peak: nothing changes.
    Sample sample(2);
    Decode(Fmt(32, Enc::SignedPcmNormalize), bytes_of({0, 0, 0, 0x80, 0, 0, 0, 0x40}), sample);
    EXPECT_EQ(sample.Values(), (std::vector<int>{-32768, 16384}));
    EXPECT_EQ(sample.m_globalVolume, 64);
    EXPECT_EQ(sample.m_flags & SampleFlagNormalised, 0);
  }
  {
    Sample sample(2);
    // 0x200000 is a quarter of 24-bit full scale, so values quadruple and the volume drops to 64 /
    // 4 = 16. 0xF00000 is -2^20, which becomes -2^22 and then -16384.
    Decode(Fmt(24, Enc::SignedPcmNormalize, Layout::Mono, BE), bytes_of({0x20, 0, 0, 0xF0, 0, 0}), sample);
    EXPECT_EQ(sample.Values(), (std::vector<int>{32767, -16384}));
    EXPECT_EQ(sample.m_globalVolume, 16);
  }
  for (const SampleDataFormat& format :
       {Fmt(32, Enc::FloatPcmNormalize), Fmt(64, Enc::FloatPcmNormalize), Fmt(24, Enc::SignedPcmNormalize)}) {
    SCOPED_TRACE(testing::Message() << std::hex << format.AsWord());
    // All-zero data has no peak: the volume falls to 1 and the sample is still flagged normalised.
    Sample silent(4);
    Decode(format, Repeat(32, 0), silent);
    EXPECT_EQ(silent.Values(), std::vector<int>(4, 0));
    EXPECT_EQ(silent.m_globalVolume, 1);
    EXPECT_NE(silent.m_flags & SampleFlagNormalised, 0);
  }
}

TEST(SampleDecoder, G711Tables) {
  Sample mu(6);
  EXPECT_EQ(Decode(Fmt(16, Enc::MuLaw), bytes_of({0x00, 0x80, 0xFF, 0x7F, 0x7E, 0xF0}), mu).consumed, 6u);
  // The table maps 0x00 and 0x80 to the largest magnitudes, of opposite sign, and 0xFF to 0.
  EXPECT_EQ(mu.Values(), (std::vector<int>{-32124, 32124, 0, -1, -8, 120}));
  Sample a(2);
  // Two stereo frames read four bytes; the fifth, 0x80, stays unread.
  EXPECT_EQ(Decode(Fmt(16, Enc::ALaw, Layout::StereoInterleaved), bytes_of({0xD5, 0x55, 0xAA, 0x2A, 0x80}), a).consumed,
            4u);
  EXPECT_EQ(a.Values(), (std::vector<int>{8, -8, 32256, -32256}));
}

TEST(SampleDecoder, Adpcm4Bit) {
  std::vector<std::byte> data = bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF});
  for (unsigned byte : {0x21u, 0x83u, 0xF2u})
    data.push_back(std::byte(byte));
  data.resize(data.size() + 7, std::byte{0x11});
  Sample sample(5);
  const Decoded result = Decode(Fmt(8, Enc::Adpcm4Bit), data, sample);
  // 16 table bytes, then ceil(5 / 2) = 3 nibble bytes, make 19 consumed, with the filler after
  // them untouched.
  EXPECT_EQ(result.consumed, 19u);
  EXPECT_EQ(result.position, 19u);
  // Low nibble first: +1, +2, +3, -8, +2, (high nibble of the last byte unused)
  EXPECT_EQ(sample.Values(), (std::vector<int>{1, 3, 6, -2, 0}));

  Sample tooShort(5);
  // 15 bytes cannot hold the 16-byte table, so nothing is read.
  EXPECT_EQ(Decode(Fmt(8, Enc::Adpcm4Bit), Repeat(15, 1), tooShort).consumed, 0u);
}

// Packs MDL codes: each value is sign, then either 1 + 3 bits, or 0s + 1 + 4 bits.
std::vector<std::byte> MdlStream(size_t values, bool declareMore) {
  std::vector<std::byte> body;
  uint32_t buffer = 0;
  int count = 0;
  for (size_t i = 0; i < values; i++) {
    // 0b01110 read from bit 0 is sign 0, short-form bit 1, then magnitude 011 = 3.
    buffer |= 0b01110u << count;  // sign 0, short form, magnitude 3
    count += 5;
    for (; count >= 8; count -= 8, buffer >>= 8)
      body.push_back(std::byte(buffer & 0xFF));
  }
  if (count > 0)
    body.push_back(std::byte(buffer & 0xFF));
  // A 4-byte little-endian size precedes the body; declareMore claims 1000 bytes more than are
  // written.
  const uint32_t packed = static_cast<uint32_t>(body.size()) + (declareMore ? 1000 : 0);
  std::vector<std::byte> data = bytes_of({packed & 0xFF, (packed >> 8) & 0xFF, 0, 0});
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

TEST(SampleDecoder, MdlPackedStopsWhereTheBitStreamEnds) {
  const std::vector<std::byte> data = MdlStream(10, false);
  Sample sample(100);
  // Ten deltas of +3 take 50 bits, which is 7 body bytes and 11 with the size; the values rise 3,
  // 6 ... 30.
  const Decoded result = Decode(Fmt(8, Enc::MdlPacked), data, sample);
  EXPECT_EQ(result.consumed, data.size());
  const auto values = sample.Values();
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[9], 30);
  // At most 8 frames per byte of the 11 left in the file.
  ASSERT_EQ(sample.m_length, 88u);
  EXPECT_EQ(std::count(values.begin() + 10, values.end(), 0), 78);

  // A long form (h = 8 + 16), negative, and a 16-bit value with its low byte first.
  //   low 0x34 | sign 1 | 0 | 0 | 1 | 4 bits 0001 -> magnitude 8 + 16 + 1 = 25, inverted: 230 = -26
  const std::vector<std::byte> wide = bytes_of({4, 0, 0, 0, 0x34, 0b00011001, 0, 0});
  Sample sample16(1);
  // The low byte 0x34 is taken raw before the coded high byte 230 (0xE6).
  EXPECT_EQ(Decode(Fmt(16, Enc::MdlPacked), wide, sample16).consumed, 8u);
  EXPECT_EQ(sample16.Values(), (std::vector<int>{static_cast<int16_t>(0xE634)}));

  Sample tiny(4);
  // A declared packed size of 3 bytes makes the decoder report 0 even with bytes after it.
  EXPECT_EQ(Decode(Fmt(8, Enc::MdlPacked), bytes_of({3, 0, 0, 0, 1, 2, 3, 4}), tiny).consumed, 0u);
}

TEST(SampleDecoder, ItCompressedThroughTheDecoder) {
  std::vector<int16_t> original(300);
  for (size_t i = 0; i < original.size(); i++)
    original[i] = static_cast<int16_t>(i * i * 7);
  for (const Enc encoding : {Enc::ItCompressed214, Enc::ItCompressed215}) {
    std::vector<std::byte> stream;
    // 150 stereo frames hold 300 interleaved values; the flag selects the 2.15 variant of the
    // stream.
    ITSampleCompressor(ITSampleBuffer{original.data(), 150, 2, true}, encoding == Enc::ItCompressed215, &stream);
    stream.push_back(std::byte{0x99});  // the next structure of the file
    Sample sample(150);
    const Decoded result = Decode(Fmt(16, encoding, Layout::StereoInterleaved), stream, sample);
    // The trailing byte must be neither decoded nor counted as consumed.
    EXPECT_EQ(result.consumed, stream.size() - 1);
    EXPECT_EQ(result.position, stream.size() - 1);
    EXPECT_EQ(sample.Values(), std::vector<int>(original.begin(), original.end()));
    // Compressing the decoded sample gives the same stream back.
    std::vector<std::byte> again;
    // The compressor also accepts the decoded sample record itself.
    ITSampleCompressor(sample, encoding == Enc::ItCompressed215, &again);
    EXPECT_EQ(again, std::vector<std::byte>(stream.begin(), stream.end() - 1));
  }
}

}  // namespace

namespace {

// Every descriptor, including nonsense ones, over short noise: the decoder stays inside the data,
// reports no more bytes than there are, and never grows a long sample beyond what the bytes support.
TEST(SampleDecoder, AnyDescriptorOverShortNoiseStaysBounded) {
  std::vector<std::byte> noise(100);
  uint32_t seed = 99;
  for (std::byte& b : noise) {
    // A generator with a fixed seed; each noise byte is the top 8 bits of the state.
    seed = seed * 1664525u + 1013904223u;
    b = std::byte(seed >> 24);
  }
  // Encodings 0 to 19 and layout values 1 to 4 include descriptors that nothing decodes.
  for (unsigned encoding = 0; encoding < 20; encoding++) {
    for (uint8_t layout = 1; layout <= 4; layout++) {
      for (uint8_t depth : {0, 4, 8, 16, 24, 32, 64}) {
        for (Order order : {LE, BE}) {
          const SampleDataFormat format(depth, static_cast<Layout>(layout), order, static_cast<Enc>(encoding));
          // Sizes include 0 and lengths cross 0x40000, so both the empty-reader refusal and the
          // long-sample cut are reached.
          for (size_t size : {0u, 9u, 17u, 100u}) {
            for (uint32_t length : {1u, 7u, 300u, 0x0FFFFFFFu}) {
              SCOPED_TRACE(testing::Message()
                           << std::hex << format.AsWord() << std::dec << " size " << size << " length " << length);
              const std::vector<std::byte> data(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(size));
              Sample sample(length);
              const Decoded result = Decode(format, data, sample);
              EXPECT_LE(result.consumed, size);
              EXPECT_EQ(result.position, result.consumed);
              // (A refusal before allocating leaves the declared length on a sample without data.)
              if (length > 0x40000 && sample.m_data != nullptr) {
                // No descriptor may grow a long sample past 85 frames per byte of the 100-byte
                // noise.
                EXPECT_LE(sample.m_length, 85u * 100u);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
