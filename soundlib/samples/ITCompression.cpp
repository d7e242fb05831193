// IT-style sample compression: block decoding with one or two integrations, and the compressor with
// its recursive choice of code widths. Called by the sample data decoder and by tests that build
// compressed fixtures.
#include "soundlib/samples/ITCompression.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "soundlib/model/SampleRecord.hpp"
#include "zrk/io_read/bitreader.hpp"

namespace Korvane {

namespace {

// What differs between 8-bit and 16-bit streams.
template <typename T>
struct ITTraits;

// Entry w - 1 of kLower and kUpper is the value range that width w can carry without using a
// marker code, as DecompressBlock decodes it. For example, at width 7 the codes 60 to 67 are
// markers, so plain codes give 0 to 59 and sign-extended codes give -60 to -1.
template <>
struct ITTraits<int8_t> {
  // One bit wider than the sample. At this width the top bit flags a width change, and the low 8
  // bits are otherwise the value itself.
  static constexpr int kMaxWidth = 9;
  static constexpr int kWidthCodeBits = 3;  // bits of a width code after a short-width marker
  static constexpr int kMarkerSpread = 4;   // marker codes lie in [top - 4, top + 3]
  // Both the decoder and the compressor cap a block at this many values.
  static constexpr uint32_t kBlockValues = 0x8000;
  static constexpr std::array<int32_t, 9> kLower = {0, -1, -3, -7, -15, -31, -60, -124, -128};
  static constexpr std::array<int32_t, 9> kUpper = {0, 1, 3, 7, 15, 31, 59, 123, 127};
};

template <>
struct ITTraits<int16_t> {
  static constexpr int kMaxWidth = 17;
  static constexpr int kWidthCodeBits = 4;
  static constexpr int kMarkerSpread = 8;
  static constexpr uint32_t kBlockValues = 0x4000;
  static constexpr std::array<int32_t, 17> kLower = {0,    -1,    -3,    -7,    -15,   -31,    -56,    -120,  -248,
                                                     -504, -1016, -2040, -4088, -8184, -16376, -32760, -32768};
  static constexpr std::array<int32_t, 17> kUpper = {0,   1,    3,    7,    15,   31,    55,    119,  247,
                                                     503, 1015, 2039, 4087, 8183, 16375, 32759, 32767};
};

// A width code c names the width c + 1, or c + 2 when that is not below the current width (a change
// to the current width is never needed, so its code is reused).
int ApplyWidthChange(uint32_t code, int width) {
  // Example: at width 5, code 3 gives width 4, and code 4 gives width 6, because width 5 is
  // skipped. EncodeWidthChange is the exact inverse.
  const int newWidth = static_cast<int>(code) + 1;
  return newWidth < width ? newWidth : newWidth + 1;
}

int EncodeWidthChange(int width, int newWidth) { return newWidth < width ? newWidth - 1 : newWidth - 2; }

// Bits spent announcing a change away from `width`.
template <typename T>
int WidthChangeCost(int width) {
  // The change cost for widths 1 to 6 is the marker (width bits) plus 3 width-code bits. For wider
  // widths it is one code of the current width. 16-bit streams use 4 width-code bits, hence the
  // extra bit.
  static constexpr std::array<int, 17> kCost = {4, 5, 6, 7, 8, 9, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  int cost = kCost[static_cast<size_t>(width - 1)];
  if (sizeof(T) == 2 && width <= 6)
    cost++;
  return cost;
}

int32_t SignExtend(uint32_t value, int width) {
  // Example: width 3 and value 6 give top 4, and 6 - 8 = -2.
  const uint32_t top = 1u << (width - 1);
  return (value & top) ? static_cast<int32_t>(value) - static_cast<int32_t>(top << 1) : static_cast<int32_t>(value);
}

ITSampleBuffer BufferOf(const SampleRecord& sample) {
  // A missing data pointer gives length 0, so both constructors return without touching the
  // reader.
  return ITSampleBuffer{sample.m_data, sample.m_data != nullptr ? sample.m_length : 0, sample.GetChannelCount(),
                        (sample.m_flags & SampleFlag16Bit) != 0};
}

}  // namespace

ITSampleDecompressor::ITSampleDecompressor(zrk::IO::FileReader& file, const SampleRecord& sample,
                                           bool doubleIntegration)
    : ITSampleDecompressor(file, BufferOf(sample), doubleIntegration) {}

ITSampleDecompressor::ITSampleDecompressor(zrk::IO::FileReader& file, const ITSampleBuffer& buffer,
                                           bool doubleIntegration)
    : m_buffer(buffer), m_doubleIntegration(doubleIntegration) {
  if (m_buffer.data == nullptr || m_buffer.length == 0 || m_buffer.channels == 0)
    return;
  if (m_buffer.is16Bit)
    DecompressChannels<int16_t>(file);
  else
    DecompressChannels<int8_t>(file);
}

template <typename T>
void ITSampleDecompressor::DecompressChannels(zrk::IO::FileReader& file) {
  T* data = static_cast<T*>(m_buffer.data);
  // Channels are stored one after another in the stream. writePos starts at the channel and steps
  // by the channel count, so it fills an interleaved buffer.
  for (uint32_t channel = 0; channel < m_buffer.channels; channel++) {
    uint32_t written = 0;
    uint32_t writePos = channel;
    // Each block is a 16-bit little-endian byte count followed by that many bytes. Decoding stops
    // when no further header fits.
    while (written < m_buffer.length && file.can_read(2)) {
      const uint16_t blockSize = file.read_int_le<uint16_t>();
      // The header has already been consumed, so an empty block only costs its two bytes and the
      // loop moves on.
      if (blockSize == 0)
        continue;
      // read_chunk moves past the whole block (to the end of a short file), whatever the block decodes.
      DecompressBlock<T>(file.read_chunk(blockSize), data, writePos, written);
    }
    // A frame counts as written only when every channel reached it, so the smallest per-channel
    // count is kept.
    m_framesWritten = channel == 0 ? written : std::min(m_framesWritten, written);
  }
}

template <typename T>
void ITSampleDecompressor::DecompressBlock(zrk::IO::FileReader&& block, T* data, uint32_t& writePos,
                                           uint32_t& written) {
  using Traits = ITTraits<T>;
  constexpr int kMaxWidth = Traits::kMaxWidth;
  constexpr uint32_t kValueMask = (1u << (kMaxWidth - 1)) - 1;
  BitReader bits(std::move(block));
  // Every block starts at the maximum width with zeroed integrators, so each block decodes without
  // the ones before it.
  uint32_t remaining = std::min(m_buffer.length - written, Traits::kBlockValues);
  int width = kMaxWidth;
  // Only the low 8 or 16 bits of the integrators are ever stored, so unsigned wrapping is exact.
  uint32_t integrator1 = 0, integrator2 = 0;
  try {
    while (remaining > 0) {
      // A width beyond the maximum cannot be read; such a stream is damaged and the block ends.
      if (width > kMaxWidth)
        break;
      const uint32_t code = bits.read_bits(width);
      const uint32_t top = 1u << (width - 1);
      int32_t value;
      // Width 6 and below reserve the single code equal to top. A marker is followed by a separate
      // width code of kWidthCodeBits bits.
      if (width <= 6) {
        if (code == top) {
          width = ApplyWidthChange(bits.read_bits(Traits::kWidthCodeBits), width);
          continue;
        }
        value = SignExtend(code, width);
      } else if (width < kMaxWidth) {
        // Here the codes from top - spread to top + spread - 1 are markers, and their offset is
        // the width code. For 8-bit at width 7, codes 60 to 67 give width codes 0 to 7.
        if (code + Traits::kMarkerSpread >= top && code < top + Traits::kMarkerSpread) {
          width = ApplyWidthChange(code + Traits::kMarkerSpread - top, width);
          continue;
        }
        value = SignExtend(code, width);
      } else {
        if (code & top) {
          width = static_cast<int>(code & kValueMask) + 1;
          continue;
        }
        // The low 8 or 16 bits are reinterpreted as a signed sample value.
        value = static_cast<T>(code & kValueMask);
      }
      integrator1 += static_cast<uint32_t>(value);
      integrator2 += integrator1;
      // Double integration stores the running sum of the running sum. The cast keeps the low bits,
      // which are exact despite wrapping.
      data[writePos] = static_cast<T>(m_doubleIntegration ? integrator2 : integrator1);
      writePos += m_buffer.channels;
      written++;
      remaining--;
    }
  } catch (const BitReader::eof&) {
    // A truncated block ends here; the next block header follows the declared block size.
  }
}

void ITBitWriter::PutBits(int bits, uint32_t value) {
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  // Bits go least significant first above the pending ones. m_bitCount is below 8 on entry, so up
  // to 32 new bits fit into the 64-bit buffer.
  m_bitBuffer |= (value & mask) << m_bitCount;
  m_bitCount += bits;
  while (m_bitCount >= 8) {
    PutByte(static_cast<uint8_t>(m_bitBuffer & 0xFF));
    m_bitBuffer >>= 8;
    m_bitCount -= 8;
  }
}

void ITBitWriter::PutByte(uint8_t byte) {
  // Bytes past the block limit are silently dropped rather than growing the block further.
  if (m_bytes.size() < kMaxBlockBytes)
    m_bytes.push_back(static_cast<std::byte>(byte));
}

void ITBitWriter::Flush() {
  // The last partial byte is padded with zero bits, because the buffer holds only the pending
  // bits.
  if (m_bitCount > 0)
    PutByte(static_cast<uint8_t>(m_bitBuffer & 0xFF));
  m_bitBuffer = 0;
  m_bitCount = 0;
}

ITSampleCompressor::ITSampleCompressor(const SampleRecord& sample, bool doubleIntegration,
                                       std::vector<std::byte>* output, uint32_t maxFrames)
    : ITSampleCompressor(BufferOf(sample), doubleIntegration, output, maxFrames) {}

ITSampleCompressor::ITSampleCompressor(const ITSampleBuffer& buffer, bool doubleIntegration,
                                       std::vector<std::byte>* output, uint32_t maxFrames)
    : m_buffer(buffer), m_doubleIntegration(doubleIntegration) {
  // A maxFrames of 0 means the whole sample. Any other value is capped to the sample length.
  m_frames = (maxFrames != 0) ? std::min(maxFrames, m_buffer.length) : m_buffer.length;
  if (m_buffer.data == nullptr || m_frames == 0 || m_buffer.channels == 0)
    return;
  if (m_buffer.is16Bit)
    CompressChannels<int16_t>(output);
  else
    CompressChannels<int8_t>(output);
}

template <typename T>
void ITSampleCompressor::CompressChannels(std::vector<std::byte>* output) {
  using U = std::make_unsigned_t<T>;
  const T* data = static_cast<const T*>(m_buffer.data);
  for (uint32_t channel = 0; channel < m_buffer.channels; channel++) {
    for (uint32_t frame = 0; frame < m_frames;) {
      // Each channel is cut into blocks of at most kBlockValues frames, which mirrors
      // DecompressBlock's limit.
      const uint32_t count = std::min(m_frames - frame, ITTraits<T>::kBlockValues);
      m_values.resize(count);
      for (uint32_t i = 0; i < count; i++)
        m_values[i] = data[(size_t{frame} + i) * m_buffer.channels + channel];
      // Differences wrap at the sample width, as the decoder's integrators do.
      for (int pass = 0; pass < (m_doubleIntegration ? 2 : 1); pass++) {
        // Each pass replaces the values by their differences from the previous original value,
        // which undoes one decoder integration. Example: 5, 7, 6 become 5, 2, -1, and a second
        // pass gives 5, -3, -3.
        int32_t previous = 0;
        for (int32_t& value : m_values) {
          const int32_t current = value;
          // The wrap through U keeps each difference within T's range, for example 8-bit 127 -
          // (-128) becomes -1. This matters because maximum-width codes carry only the low 8 or 16
          // bits.
          value = static_cast<T>(static_cast<U>(static_cast<uint32_t>(current) - static_cast<uint32_t>(previous)));
          previous = current;
        }
      }
      m_widths.assign(count, 0);
      constexpr int kMaxWidth = ITTraits<T>::kMaxWidth;
      // Both neighbours of the whole block start at the maximum width. The first trial is
      // kMaxWidth - 1, matching the width DecompressBlock starts with.
      ChooseWidths<T>(kMaxWidth, kMaxWidth, kMaxWidth, kMaxWidth - 2, 0, count);
      WriteBlock<T>(output);
      frame += count;
    }
  }
}

// Operates on m_values and m_widths of the current block, so both must already cover [start, start
// + count).
void ITSampleCompressor::ChooseWidths8(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start,
                                       size_t count) {
  ChooseWidths<int8_t>(currentWidth, leftWidth, rightWidth, trialIndex, start, count);
}

void ITSampleCompressor::ChooseWidths16(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start,
                                        size_t count) {
  ChooseWidths<int16_t>(currentWidth, leftWidth, rightWidth, trialIndex, start, count);
}

// Tries the next narrower width for every run of values that fits it, keeping it where the saved
// bits outweigh the cost of switching to it and back.
template <typename T>
void ITSampleCompressor::ChooseWidths(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start,
                                      size_t count) {
  const size_t end = start + count;
  // With no narrower width left to try, the whole range keeps the width chosen so far.
  if (trialIndex < 0) {
    std::fill(m_widths.begin() + static_cast<std::ptrdiff_t>(start),
              m_widths.begin() + static_cast<std::ptrdiff_t>(end), static_cast<uint8_t>(currentWidth));
    return;
  }
  const int32_t lower = ITTraits<T>::kLower[static_cast<size_t>(trialIndex)];
  const int32_t upper = ITTraits<T>::kUpper[static_cast<size_t>(trialIndex)];
  const int trialWidth = trialIndex + 1;
  const auto fits = [&](size_t i) { return m_values[i] >= lower && m_values[i] <= upper; };
  size_t i = start;
  while (i < end) {
    if (!fits(i)) {
      // A value outside the trial range keeps the current width, and the recursion for it stops
      // here.
      m_widths[i++] = static_cast<uint8_t>(currentWidth);
      continue;
    }
    size_t j = i;
    while (j < end && fits(j))
      j++;
    const int runLength = static_cast<int>(j - i);
    // At the edges of the range the neighbours are the enclosing run's widths. Inside the range,
    // the non-fitting neighbour values stay at currentWidth.
    const int left = (i == start) ? leftWidth : currentWidth;
    const int right = (j == end) ? rightWidth : currentWidth;
    const int keepCost = runLength * currentWidth + ((currentWidth != left) ? WidthChangeCost<T>(left) : 0);
    const int narrowCost = runLength * trialWidth + WidthChangeCost<T>(left);
    bool keep;
    // A run that reaches the block's end pays no change back, because no value follows it.
    if (j == m_values.size())
      keep = keepCost < narrowCost;
    else
      keep = keepCost + ((currentWidth != right) ? WidthChangeCost<T>(currentWidth) : 0) <
             narrowCost + WidthChangeCost<T>(trialWidth);
    // The chosen width becomes the run's current width, and its sub-runs then try the next
    // narrower width.
    ChooseWidths<T>(keep ? currentWidth : trialWidth, left, right, trialIndex - 1, i, j - i);
    i = j;
  }
}

template <typename T>
void ITSampleCompressor::WriteBlock(std::vector<std::byte>* output) {
  using Traits = ITTraits<T>;
  using U = std::make_unsigned_t<T>;
  constexpr int kMaxWidth = Traits::kMaxWidth;
  ITBitWriter writer;
  // These two bytes reserve the block size field, which is filled in after flushing.
  writer.PutByte(0);
  writer.PutByte(0);
  // Writing starts at the decoder's initial width, so both sides track the same width sequence.
  int width = kMaxWidth;
  for (size_t i = 0; i < m_values.size(); i++) {
    const int newWidth = m_widths[i];
    if (newWidth != width) {
      const uint32_t top = 1u << (width - 1);
      if (width <= 6) {
        writer.PutBits(width, top);
        writer.PutBits(Traits::kWidthCodeBits, static_cast<uint32_t>(EncodeWidthChange(width, newWidth)));
      } else if (width < kMaxWidth) {
        writer.PutBits(width, top + static_cast<uint32_t>(EncodeWidthChange(width, newWidth)) - Traits::kMarkerSpread);
      } else {
        // Decoding takes the low bits plus one, which gives back newWidth.
        writer.PutBits(width, top + static_cast<uint32_t>(newWidth) - 1);
      }
      width = newWidth;
    }
    // A negative value is written as its low width bits. SignExtend, or the T cast at the maximum
    // width, restores it.
    writer.PutBits(width, static_cast<U>(m_values[i]));
  }
  writer.Flush();
  std::vector<std::byte>& bytes = writer.Bytes();
  // The size field excludes the field itself. m_compressedSize below counts both bytes of it.
  const size_t packedSize = bytes.size() - 2;
  bytes[0] = static_cast<std::byte>(packedSize & 0xFF);
  bytes[1] = static_cast<std::byte>((packedSize >> 8) & 0xFF);
  m_compressedSize += bytes.size();
  if (output != nullptr)
    output->insert(output->end(), bytes.begin(), bytes.end());
}

}  // namespace Korvane
