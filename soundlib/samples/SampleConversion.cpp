// Conversion of stored sample values into the model's 8-bit and 16-bit samples; see
// SampleConversion.hpp. Called by the sample data decoder.
#include "soundlib/samples/SampleConversion.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "zrk/io_read/bitreader.hpp"

namespace Korvane {

namespace {

using Bytes = std::span<const std::byte>;

uint8_t ByteAt(Bytes bytes, size_t index) { return static_cast<uint8_t>(bytes[index]); }

// Each code is complemented; its low four bits times 8 plus the bias 0x84 are shifted left by the
// three exponent bits, the bias is taken off again, and bit 7 of the complement makes the value
// negative. Example: code 0x00 complements to 0xFF, giving (15 * 8 + 132) << 7 = 32256, so -32124;
// code 0xFF gives 0.
constexpr std::array<int16_t, 256> MakeMuLawTable() {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; code++) {
    const int inverted = ~code & 0xFF;
    int magnitude = ((inverted & 0x0F) << 3) + 0x84;
    magnitude <<= (inverted & 0x70) >> 4;
    table[static_cast<size_t>(code)] =
        static_cast<int16_t>((inverted & 0x80) ? (0x84 - magnitude) : (magnitude - 0x84));
  }
  // Code 0x7F is negative zero; it decodes one step below zero so that it keeps its sign.
  table[0x7F] = -1;
  return table;
}

// XOR with 0x55 undoes the toggled even bits; segment 0 gives mantissa * 16 + 8, higher segments
// shift (mantissa * 16 + 0x108) left by segment - 1, and a set bit 7 means positive. Example: 0xD5
// gives 8, 0x55 gives -8, 0x2A gives -(504 << 6) = -32256.
constexpr std::array<int16_t, 256> MakeALawTable() {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; code++) {
    const int value = code ^ 0x55;
    int magnitude = (value & 0x0F) << 4;
    const int segment = (value & 0x70) >> 4;
    if (segment == 0)
      magnitude += 8;
    else
      magnitude = (magnitude + 0x108) << (segment - 1);
    table[static_cast<size_t>(code)] = static_cast<int16_t>((value & 0x80) ? magnitude : -magnitude);
  }
  return table;
}

constexpr std::array<int16_t, 256> kMuLawTable = MakeMuLawTable();
constexpr std::array<int16_t, 256> kALawTable = MakeALawTable();

template <typename Float>
int16_t ConvertFloat(Float value, Float scale) {
  // Infinite or NaN input is silent; the second check catches a NaN produced by the scaling
  // itself, which the clamp would pass through.
  if (!std::isfinite(value))
    return 0;
  const Float scaled = std::clamp(value * scale, Float(-1), Float(1)) * Float(32768);
  if (!std::isfinite(scaled))
    return 0;
  const Float rounded = std::round(scaled);
  // Full scale is 32768 before rounding, so +1.0 is held at 32767 while -1.0 reaches -32768; 0.5
  // gives 16384.
  if (rounded >= Float(32767))
    return 32767;
  if (rounded <= Float(-32768))
    return -32768;
  return static_cast<int16_t>(rounded);
}

// Reads one stored value of `bytes` bytes as an unsigned number in the given byte order.
uint64_t ReadStored(const std::byte* p, uint32_t bytes, bool bigEndian) {
  // Example: bytes 0x12, 0x34 read as 0x3412 little-endian and 0x1234 big-endian.
  uint64_t value = 0;
  for (uint32_t i = 0; i < bytes; i++) {
    const uint32_t shift = 8 * (bigEndian ? (bytes - 1 - i) : i);
    value |= uint64_t{static_cast<uint8_t>(p[i])} << shift;
  }
  return value;
}

// 8-bit and 16-bit integer values of one encoding; delta sums are kept per channel.
template <typename T>
class IntegerDecoder {
public:
  using U = std::make_unsigned_t<T>;

  IntegerDecoder(SampleEncoding encoding, bool bigEndian) : m_encoding(encoding), m_bigEndian(bigEndian) {}

  // Decodes `count` values starting at `input`, storing them at out[0], out[stride], ...
  void Decode(const std::byte* input, size_t count, T* out, size_t stride, size_t channels) {
    for (size_t i = 0; i < count; i++) {
      const U raw = static_cast<U>(ReadStored(input + i * sizeof(T), sizeof(T), m_bigEndian));
      U value = raw;
      switch (m_encoding) {
      // Subtracting half the range flips the top bit: for 8-bit, 0x80 becomes 0, 0xFF becomes 127
      // and 0x00 becomes -128.
      case SampleEncoding::UnsignedPcm: value = static_cast<U>(raw - (U(1) << (8 * sizeof(T) - 1))); break;
      case SampleEncoding::DeltaPcm:
      case SampleEncoding::DeltaPcmRightMinusLeft: {
        // Both delta encodings sum plainly here, wrapping at the type's width, with one running
        // sum per channel chosen by i % channels; the sums persist across Decode calls until
        // ResetSums. The right-minus-left step is done by the split decoder.
        U& sum = m_sums[i % channels];
        sum = static_cast<U>(sum + raw);
        value = sum;
        break;
      }
      default: break;
      }
      out[i * stride] = static_cast<T>(value);
    }
  }

  void ResetSums() { m_sums = {}; }

private:
  SampleEncoding m_encoding;
  bool m_bigEndian;
  // Decode's channels argument must be 1 or 2, since it indexes these two sums.
  std::array<U, 2> m_sums{};
};

// Whether the integer decoder handles the encoding; the right-minus-left variant counts only where
// the caller allows it.
bool IsPlainInteger(SampleEncoding encoding, bool allowRightMinusLeft) {
  switch (encoding) {
  case SampleEncoding::SignedPcm:
  case SampleEncoding::UnsignedPcm:
  case SampleEncoding::DeltaPcm: return true;
  case SampleEncoding::DeltaPcmRightMinusLeft: return allowRightMinusLeft;
  default: return false;
  }
}

// 8-bit or 16-bit data in mono or interleaved layout.
template <typename T>
uint32_t DecodeSmallInterleaved(const SampleDataFormat& format, Bytes input, SampleDecodeTarget& target) {
  const uint32_t channels = format.StoredChannels();
  // A trailing partial frame is ignored. Example: 16-bit stereo with 10 bytes gives 2 frames and 8
  // consumed bytes.
  const size_t frames = std::min<size_t>(target.length, input.size() / (sizeof(T) * channels));
  IntegerDecoder<T> decoder(format.encoding, format.byteOrder == SampleByteOrder::BigEndian);
  decoder.Decode(input.data(), frames * channels, static_cast<T*>(target.data), 1, channels);
  target.frames = static_cast<uint32_t>(frames);
  return static_cast<uint32_t>(frames * channels * sizeof(T));
}

// All left values, then all right values. A short file fills the left channel first, so its frames
// are those the right channel reached.
template <typename T>
uint32_t DecodeSmallSplit(const SampleDataFormat& format, Bytes input, SampleDecodeTarget& target) {
  const size_t length = target.length;
  const size_t channelBytes = length * sizeof(T);
  size_t leftValues, rightValues;
  // Example with 8-bit data and length 4: 6 bytes give 4 left and 2 right values, so 2 frames; 3
  // bytes give 3 left values, no right ones, and 0 frames.
  if (input.size() >= channelBytes) {
    leftValues = length;
    rightValues = std::min(input.size() - channelBytes, channelBytes) / sizeof(T);
  } else {
    leftValues = input.size() / sizeof(T);
    rightValues = 0;
  }
  T* out = static_cast<T*>(target.data);
  IntegerDecoder<T> decoder(format.encoding, format.byteOrder == SampleByteOrder::BigEndian);
  decoder.Decode(input.data(), leftValues, out, 2, 1);
  // The right channel's delta sum starts again from zero.
  decoder.ResetSums();
  if (rightValues > 0)
    decoder.Decode(input.data() + channelBytes, rightValues, out + 1, 2, 1);
  if (format.encoding == SampleEncoding::DeltaPcmRightMinusLeft) {
    using U = std::make_unsigned_t<T>;
    // Each right value is stored as its difference from the left value of the same frame, so the
    // left is added back, wrapping at the type's width.
    for (size_t frame = 0; frame < length; frame++)
      out[frame * 2 + 1] =
          static_cast<T>(static_cast<U>(static_cast<U>(out[frame * 2 + 1]) + static_cast<U>(out[frame * 2])));
  }
  target.frames = static_cast<uint32_t>(rightValues);
  return static_cast<uint32_t>((leftValues + rightValues) * sizeof(T));
}

// The most significant two bytes of each wider integer, without rounding.
uint32_t DecodeTop16(Bytes input, size_t values, uint32_t bytesPerValue, bool bigEndian, int16_t* out) {
  for (size_t i = 0; i < values; i++) {
    const std::byte* p = input.data() + i * bytesPerValue;
    // The high byte is first in big-endian data and last in little-endian. Example: 24-bit
    // little-endian bytes 0x11, 0x22, 0x33 give 0x3322.
    const uint8_t high = static_cast<uint8_t>(bigEndian ? p[0] : p[bytesPerValue - 1]);
    const uint8_t low = static_cast<uint8_t>(bigEndian ? p[1] : p[bytesPerValue - 2]);
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  return static_cast<uint32_t>(values * bytesPerValue);
}

template <typename Float>
Float ReadFloat(const std::byte* p, bool bigEndian) {
  using Bits = std::conditional_t<sizeof(Float) == 4, uint32_t, uint64_t>;
  // The bit pattern is read as an integer in the stored byte order, then reinterpreted as the
  // float type.
  return std::bit_cast<Float>(static_cast<Bits>(ReadStored(p, sizeof(Float), bigEndian)));
}

template <typename Float>
uint32_t DecodeFloats(Bytes input, size_t values, bool bigEndian, Float scale, int16_t* out) {
  for (size_t i = 0; i < values; i++)
    out[i] = ConvertFloat<Float>(ReadFloat<Float>(input.data() + i * sizeof(Float), bigEndian), scale);
  return static_cast<uint32_t>(values * sizeof(Float));
}

// Scales floats up to full range by their own peak and lowers the global volume to match. Values
// that are not finite are silent and do not count towards the peak.
template <typename Float>
uint32_t DecodeFloatsNormalized(Bytes input, size_t values, bool bigEndian, SampleDecodeTarget& target) {
  Float peak = 0;
  for (size_t i = 0; i < values; i++) {
    const Float value = ReadFloat<Float>(input.data() + i * sizeof(Float), bigEndian);
    if (std::isfinite(value))
      peak = std::max(peak, std::abs(value));
  }
  // With a peak of 0 (all values zero or not finite), nothing is written to the target data;
  // otherwise the scale 1 / peak maps the peak to full range.
  if (peak != 0)
    DecodeFloats<Float>(input, values, bigEndian, Float(1) / peak, static_cast<int16_t*>(target.data));
  // Global volume becomes the peak times itself, rounded and kept within 1 to 64 so loudness is
  // kept; a peak of exactly 1 changes nothing. Example: peak 0.5 and volume 64 give 32, peak 2
  // gives 64, peak 0 gives 1.
  if (values > 0 && peak != Float(1)) {
    const Float gain = std::max(std::min(peak * Float(target.globalVolume), Float(64)), Float(1));
    target.globalVolume = static_cast<uint16_t>(std::round(gain));
    target.normalised = true;
  }
  return static_cast<uint32_t>(values * sizeof(Float));
}

// 24-bit or 32-bit signed integers scaled up to full range by their own peak.
uint32_t DecodeIntegersNormalized(Bytes input, size_t values, uint32_t bytesPerValue, bool bigEndian,
                                  SampleDecodeTarget& target) {
  // Shifting each value into the top of 32 bits sign-extends it: by 8 for 24-bit, by 0 for 32-bit.
  const uint32_t shift = 8 * (4 - bytesPerValue);
  const auto valueAt = [&](size_t i) {
    const uint32_t raw = static_cast<uint32_t>(ReadStored(input.data() + i * bytesPerValue, bytesPerValue, bigEndian));
    return static_cast<int32_t>(raw << shift);
  };
  uint32_t peak = 0;
  for (size_t i = 0; i < values; i++) {
    const int32_t value = valueAt(i);
    // Negating as unsigned lets the most negative value give 0x80000000 without overflow.
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    peak = std::max(peak, magnitude);
  }
  int16_t* out = static_cast<int16_t*>(target.data);
  if (peak != 0) {
    const int64_t divisor = peak;
    for (size_t i = 0; i < values; i++) {
      // Computes value * 2^31 / peak rounded to nearest: half the peak is added, and since
      // division truncates toward zero, a negative inexact quotient is moved down one. Example:
      // peak 0x40000000 and value -0x40000000 give -2^31 + 0.5, floored to -2^31 and shifted to
      // -32768; value +0x40000000 gives 2^31, clamped to the int32 maximum and shifted to 32767.
      const int64_t numerator = int64_t{valueAt(i)} * (int64_t{1} << 31) + int64_t{peak / 2};
      int64_t quotient = numerator / divisor;
      if (numerator % divisor != 0 && numerator < 0)
        quotient--;
      const int64_t clamped =
          std::clamp<int64_t>(quotient, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      // The arithmetic shift keeps the top 16 bits without rounding.
      out[i] = static_cast<int16_t>(static_cast<int32_t>(clamped) >> 16);
    }
  }
  if (values > 0 && peak != 0x80000000u) {
    // Volume times peak over 2^31, rounded half up; a full-scale peak of 0x80000000 leaves the
    // volume alone. Example: volume 64 and peak 0x40000000 give 32, and a peak of 0 clamps to 1.
    uint64_t volume = (uint64_t{target.globalVolume} * peak + (uint64_t{1} << 30)) >> 31;
    target.globalVolume = static_cast<uint16_t>(std::clamp<uint64_t>(volume, 1, 64));
    target.normalised = true;
  }
  return static_cast<uint32_t>(values * bytesPerValue);
}

}  // namespace

int16_t DecodeMuLaw(uint8_t code) { return kMuLawTable[code]; }
int16_t DecodeALaw(uint8_t code) { return kALawTable[code]; }

int16_t ConvertFloatSample(float value, float scale) { return ConvertFloat<float>(value, scale); }
int16_t ConvertFloatSample(double value, double scale) { return ConvertFloat<double>(value, scale); }

uint32_t DecodeAdpcm4Bit(Bytes input, SampleDecodeTarget& target) {
  // Without a full table, nothing is consumed and the frame count stays as it was.
  if (input.size() < 16)
    return 0;
  // The first 16 bytes are a table of 8-bit deltas; each packed byte then holds two 4-bit indices
  // into it, low nibble first, added to one running sum.
  const Bytes table = input.first(16);
  const Bytes packed = input.subspan(16);
  // Example: length 5 reads 3 bytes, and the last high nibble is skipped by the check below.
  const size_t byteCount = std::min<size_t>((size_t{target.length} + 1) / 2, packed.size());
  int8_t* out = static_cast<int8_t*>(target.data);
  uint8_t sum = 0;
  size_t written = 0;
  for (size_t i = 0; i < byteCount; i++) {
    const uint8_t byte = ByteAt(packed, i);
    for (const uint8_t index : {uint8_t(byte & 0x0F), uint8_t(byte >> 4)}) {
      if (written == target.length)
        break;
      sum = static_cast<uint8_t>(sum + ByteAt(table, index));
      out[written++] = static_cast<int8_t>(sum);
    }
  }
  target.frames = static_cast<uint32_t>(written);
  // Counts the table too, and whole packed bytes even when the last nibble went unused.
  return static_cast<uint32_t>(byteCount + 16);
}

uint32_t DecodePtmDelta16(Bytes input, SampleDecodeTarget& target) {
  const size_t values = std::min<size_t>(target.length, input.size() / 2);
  int16_t* out = static_cast<int16_t*>(target.data);
  // One 8-bit running sum spans both bytes of each value: the sum after the first byte is the low
  // byte, after the second the high byte. Example: bytes 0x01, 0x02 give 0x0301.
  uint8_t sum = 0;
  for (size_t i = 0; i < values; i++) {
    sum = static_cast<uint8_t>(sum + ByteAt(input, 2 * i));
    const uint8_t low = sum;
    sum = static_cast<uint8_t>(sum + ByteAt(input, 2 * i + 1));
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (sum << 8)));
  }
  target.frames = static_cast<uint32_t>(values);
  return static_cast<uint32_t>(values * 2);
}

uint32_t DecodeG711(Bytes input, SampleDecodeTarget& target, bool aLaw) {
  const std::array<int16_t, 256>& table = aLaw ? kALawTable : kMuLawTable;
  // Counted in values, one byte each; a trailing partial frame is decoded but not counted in
  // frames.
  const size_t count = std::min<size_t>(size_t{target.length} * target.channels, input.size());
  int16_t* out = static_cast<int16_t*>(target.data);
  for (size_t i = 0; i < count; i++)
    out[i] = table[ByteAt(input, i)];
  target.frames = static_cast<uint32_t>(count / target.channels);
  return static_cast<uint32_t>(count);
}

uint32_t DecodeMdlPacked(zrk::IO::FileReader& file, SampleDecodeTarget& target, bool is16Bit) {
  if (!file.can_read(8))
    return 0;
  const uint32_t packedSize = file.read_int_le<uint32_t>();
  if (packedSize <= 3)
    return 0;
  zrk::IO::FileReader stream = file.read_chunk(packedSize);
  const uint32_t streamBytes = stream.length();
  BitReader bits(std::move(stream));
  int8_t* out8 = static_cast<int8_t*>(target.data);
  int16_t* out16 = static_cast<int16_t*>(target.data);
  uint8_t sum = 0;
  try {
    for (uint32_t i = 0; i < target.length; i++) {
      // For 16-bit data the raw low byte comes first, before the sign bit; only the high byte is
      // delta-coded.
      const uint8_t low = is16Bit ? static_cast<uint8_t>(bits.read_bits(8)) : 0;
      const bool negative = bits.read_bits(1) != 0;
      uint8_t magnitude;
      // A set bit gives a 3-bit magnitude from 0 to 7; otherwise each 0 bit before the next 1 adds
      // 16 to a base of 8, and four more bits are added. Example: after the 0 flag, bits 0 1 then
      // 0101 give 24 + 5 = 29.
      if (bits.read_bits(1)) {
        magnitude = static_cast<uint8_t>(bits.read_bits(3));
      } else {
        uint8_t high = 8;
        while (!bits.read_bits(1))
          high = static_cast<uint8_t>(high + 16);
        magnitude = static_cast<uint8_t>(bits.read_bits(4) + high);
      }
      // A negative delta is stored as the complement, so magnitude m becomes -(m + 1) modulo 256.
      if (negative)
        magnitude = static_cast<uint8_t>(~magnitude);
      sum = static_cast<uint8_t>(sum + magnitude);
      if (is16Bit)
        out16[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (sum << 8)));
      else
        out8[i] = static_cast<int8_t>(sum);
      // Counted after each value, so a stream that runs out stops at the last whole one.
      target.frames = i + 1;
    }
  } catch (const BitReader::eof&) {
    // A short bit stream leaves the remaining values silent.
  }
  // Returns the size field and the whole chunk, however many bits were used.
  return 4 + streamBytes;
}

uint32_t DecodeIntegerOrFloat(const SampleDataFormat& format, Bytes input, SampleDecodeTarget& target) {
  const bool bigEndian = format.byteOrder == SampleByteOrder::BigEndian;
  const SampleChannelLayout layout = format.layout;
  const SampleEncoding encoding = format.encoding;
  const uint32_t channels = format.StoredChannels();
  const bool mono = layout == SampleChannelLayout::Mono;
  const bool interleaved = layout == SampleChannelLayout::StereoInterleaved;
  int16_t* out16 = static_cast<int16_t*>(target.data);

  // 8-bit right-minus-left is allowed in mono and split layout but not interleaved; for 16-bit,
  // only little-endian data allows it.
  switch (format.bitDepth) {
  case 8:
    if (mono && IsPlainInteger(encoding, true))
      return DecodeSmallInterleaved<int8_t>(format, input, target);
    if (interleaved && IsPlainInteger(encoding, false))
      return DecodeSmallInterleaved<int8_t>(format, input, target);
    if (layout == SampleChannelLayout::StereoSplit && IsPlainInteger(encoding, true))
      return DecodeSmallSplit<int8_t>(format, input, target);
    return 0;
  case 16:
    if (mono && IsPlainInteger(encoding, !bigEndian))
      return DecodeSmallInterleaved<int16_t>(format, input, target);
    if (interleaved && IsPlainInteger(encoding, false))
      return DecodeSmallInterleaved<int16_t>(format, input, target);
    if (layout == SampleChannelLayout::StereoSplit && IsPlainInteger(encoding, !bigEndian))
      return DecodeSmallSplit<int16_t>(format, input, target);
    return 0;
  // Wider depths take only mono or interleaved data; other depths, and split layout below, give 0.
  case 24:
  case 32:
  case 64: break;
  default: return 0;
  }

  if (!mono && !interleaved)
    return 0;
  const uint32_t bytesPerValue = format.bitDepth / 8u;
  const size_t frames = std::min<size_t>(target.length, input.size() / (size_t{bytesPerValue} * channels));
  const size_t frameValues = frames * channels;
  // Example: 24-bit stereo with 15 bytes and a long target gives 2 frames, 4 frame values and 5
  // loose values; the normalising encodings read all 5 values and 15 bytes, the others 4 values
  // and 12 bytes, and both report 2 frames.
  const size_t looseValues = std::min<size_t>(size_t{target.length} * channels, input.size() / bytesPerValue);
  const bool is32 = format.bitDepth == 32, is64 = format.bitDepth == 64;
  // The normalising encodings take values regardless of frames; a frame counts once all its values came.
  const bool normalizing =
      encoding == SampleEncoding::SignedPcmNormalize || encoding == SampleEncoding::FloatPcmNormalize;
  uint32_t consumed = 0;
  switch (encoding) {
  case SampleEncoding::SignedPcm: consumed = DecodeTop16(input, frameValues, bytesPerValue, bigEndian, out16); break;
  case SampleEncoding::SignedPcmNormalize:
    // 64-bit integers have no decoder here and give 0.
    if (!is64)
      consumed = DecodeIntegersNormalized(input, looseValues, bytesPerValue, bigEndian, target);
    break;
  case SampleEncoding::FloatPcm:
    if (is32)
      consumed = DecodeFloats<float>(input, frameValues, bigEndian, 1.0f, out16);
    else if (is64)
      consumed = DecodeFloats<double>(input, frameValues, bigEndian, 1.0, out16);
    break;
  // The scaled float encodings are decoded only for 32-bit floats.
  case SampleEncoding::FloatInt16Scale:
    if (is32)
      consumed = DecodeFloats<float>(input, frameValues, bigEndian, 1.0f / 32768.0f, out16);
    break;
  case SampleEncoding::FloatInt24Scale:
    if (is32)
      consumed = DecodeFloats<float>(input, frameValues, bigEndian, 1.0f / 8388608.0f, out16);
    break;
  case SampleEncoding::FloatPcmNormalize:
    if (is32)
      consumed = DecodeFloatsNormalized<float>(input, looseValues, bigEndian, target);
    else if (is64)
      consumed = DecodeFloatsNormalized<double>(input, looseValues, bigEndian, target);
    break;
  default: break;
  }
  // A combination with no decoder consumes nothing and leaves the frame count untouched.
  if (consumed != 0)
    target.frames = static_cast<uint32_t>(normalizing ? looseValues / channels : frames);
  return consumed;
}

}  // namespace Korvane
