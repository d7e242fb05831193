// IT-style block compression of sample data: the decompressor that the sample data decoder runs for
// the two compressed encodings (single and double integration), and the compressor that produces the
// same stream. Each channel is a run of independently decodable blocks of variable-width delta codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

struct SampleRecord;

// Where the compressed stream of one sample is stored (interleaved when channels is 2).
struct ITSampleBuffer {
  void* data = nullptr;
  uint32_t length = 0;    // frames
  uint32_t channels = 1;  // 1 or 2
  bool is16Bit = false;
};

// Decodes a compressed stream from the reader into an already allocated buffer; the reader ends
// behind the last block read. Short or damaged data leave the rest of the buffer as it was.
class ITSampleDecompressor {
public:
  ITSampleDecompressor(zrk::IO::FileReader& file, const SampleRecord& sample, bool doubleIntegration);
  ITSampleDecompressor(zrk::IO::FileReader& file, const ITSampleBuffer& buffer, bool doubleIntegration);

  // The frames written from the front of the buffer in every channel. The channels follow one
  // another, so a short stream leaves the later ones behind; a frame counts once each has it.
  uint32_t FramesWritten() const { return m_framesWritten; }

private:
  template <typename T>
  void DecompressChannels(zrk::IO::FileReader& file);
  template <typename T>
  void DecompressBlock(zrk::IO::FileReader&& block, T* data, uint32_t& writePos, uint32_t& written);

  ITSampleBuffer m_buffer;
  bool m_doubleIntegration;
  uint32_t m_framesWritten = 0;
};

// The compressor's bit writer: least significant bit first into one block of at most 0x10001 bytes
// (size field included); bytes beyond that are dropped.
class ITBitWriter {
public:
  static constexpr size_t kMaxBlockBytes = 0x10001;

  void PutBits(int bits, uint32_t value);
  void PutByte(uint8_t byte);
  void Flush();
  std::vector<std::byte>& Bytes() { return m_bytes; }

private:
  std::vector<std::byte> m_bytes;
  uint64_t m_bitBuffer = 0;
  int m_bitCount = 0;
};

// Compresses a sample's data (at most maxFrames frames when that is not 0), appending each finished
// block to `output` when one is given. GetCompressedSize is the total of bytes produced.
class ITSampleCompressor {
public:
  ITSampleCompressor(const SampleRecord& sample, bool doubleIntegration, std::vector<std::byte>* output,
                     uint32_t maxFrames = 0);
  ITSampleCompressor(const ITSampleBuffer& buffer, bool doubleIntegration, std::vector<std::byte>* output,
                     uint32_t maxFrames = 0);

  size_t GetCompressedSize() const { return m_compressedSize; }

  // Choose a width (in bits) for every value of the block range [start, start + count).
  void ChooseWidths8(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start, size_t count);
  void ChooseWidths16(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start, size_t count);

private:
  template <typename T>
  void CompressChannels(std::vector<std::byte>* output);
  template <typename T>
  void ChooseWidths(int currentWidth, int leftWidth, int rightWidth, int trialIndex, size_t start, size_t count);
  template <typename T>
  void WriteBlock(std::vector<std::byte>* output);

  ITSampleBuffer m_buffer;
  uint32_t m_frames = 0;
  bool m_doubleIntegration;
  size_t m_compressedSize = 0;
  // The values of the block being compressed (as deltas) and the width chosen for each.
  std::vector<int32_t> m_values;
  std::vector<uint8_t> m_widths;
};

}  // namespace Korvane
