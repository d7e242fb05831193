// How a sample is stored in a file: the four-byte descriptor (bit depth, channel layout, byte order
// and encoding) with which every format loader and sample-file reader hands stored sample data to
// the one sample data decoder, `SampleDataFormat::DecodeInto`.
#pragma once

#include <cstdint>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

struct SampleRecord;

enum class SampleChannelLayout : uint8_t {
  Mono = 1,
  StereoInterleaved = 2,  // left, right, left, right, ...
  StereoSplit = 3,        // all left values, then all right values
};

enum class SampleByteOrder : uint8_t {
  LittleEndian = 0,
  BigEndian = 1,
};

enum class SampleEncoding : uint8_t {
  SignedPcm = 0,
  UnsignedPcm = 1,
  DeltaPcm = 2,                 // a running sum per channel, wrapping at the sample width
  FloatPcm = 3,                 // full scale +-1.0
  ItCompressed214 = 4,          // IT block compression, single integration
  ItCompressed215 = 5,          // IT block compression, double integration
  AmsPacked = 6,                // run-length and bit-plane packed, 9-byte prefix
  DmfHuffman = 7,               // Huffman-packed deltas
  MdlPacked = 8,                // variable-length bit-stream deltas, 32-bit packed-size prefix
  PtmDelta16 = 9,               // 16-bit values whose bytes form one 8-bit delta stream
  Adpcm4Bit = 10,               // 16-byte delta table, then 4-bit table indices
  DeltaPcmRightMinusLeft = 11,  // as DeltaPcm; split stereo stores right minus left
  FloatInt16Scale = 12,         // 32-bit floats, full scale +-32768
  FloatInt24Scale = 13,         // 32-bit floats, full scale +-8388608
  FloatPcmNormalize = 14,       // FloatPcm scaled to full range by its own peak
  SignedPcmNormalize = 15,      // 24/32-bit SignedPcm scaled to full range by its own peak
  MuLaw = 16,
  ALaw = 17,
};

// What one decoding did: the file bytes it consumed and the frames of the sample it filled from the
// front (the rest of the sample's length stays silent).
struct SampleDecodeResult {
  uint32_t consumed = 0;
  uint32_t frames = 0;
};

// A plain four-byte value; as one little-endian word it reads
// bits + layout * 0x100 + byte order * 0x10000 + encoding * 0x1000000.
struct SampleDataFormat {
  // Bits per stored value (8, 16, 24, 32, 64); 16 for the two G.711 encodings (the decoded size).
  uint8_t bitDepth = 8;
  SampleChannelLayout layout = SampleChannelLayout::Mono;
  SampleByteOrder byteOrder = SampleByteOrder::LittleEndian;
  SampleEncoding encoding = SampleEncoding::SignedPcm;

  constexpr SampleDataFormat() = default;
  constexpr SampleDataFormat(uint8_t bits, SampleChannelLayout channelLayout, SampleByteOrder order,
                             SampleEncoding sampleEncoding)
      : bitDepth(bits), layout(channelLayout), byteOrder(order), encoding(sampleEncoding) {}

  constexpr uint32_t AsWord() const {
    return bitDepth | (uint32_t{static_cast<uint8_t>(layout)} << 8) |
           (uint32_t{static_cast<uint8_t>(byteOrder)} << 16) | (uint32_t{static_cast<uint8_t>(encoding)} << 24);
  }
  friend constexpr bool operator==(const SampleDataFormat& a, const SampleDataFormat& b) {
    return a.AsWord() == b.AsWord();
  }

  // Every layout except mono is stereo.
  constexpr bool IsStereo() const { return layout != SampleChannelLayout::Mono; }
  constexpr uint32_t StoredChannels() const { return IsStereo() ? 2 : 1; }

  // Wide signed integers and floats become their peak-normalising variants.
  constexpr SampleDataFormat WithPeakNormalization() const {
    SampleDataFormat result = *this;
    if (bitDepth >= 24) {
      if (encoding == SampleEncoding::SignedPcm)
        result.encoding = SampleEncoding::SignedPcmNormalize;
      else if (encoding == SampleEncoding::FloatPcm)
        result.encoding = SampleEncoding::FloatPcmNormalize;
    }
    return result;
  }

  // Decodes the data at the reader's position into the sample (whose length the caller has set),
  // allocating its buffer and setting its 16-bit and stereo flags. Returns the bytes consumed and
  // leaves the reader behind them; 0 when nothing was decoded. Never throws.
  uint32_t DecodeInto(SampleRecord& sample, zrk::IO::FileReader& file) const { return Decode(sample, file).consumed; }

  // As DecodeInto, also telling how many frames the data filled. The sample keeps its length; a file
  // reader that must not claim frames it lacks cuts it to those. The AMS and DMF unpackers give the
  // length they were asked for.
  SampleDecodeResult Decode(SampleRecord& sample, zrk::IO::FileReader& file) const;
};

}  // namespace Korvane
