// The conversion routines of the sample data decoder: stored integer, floating-point, G.711, 4-bit
// ADPCM, PTM delta and MDL bit-stream data into the model's signed 8-bit or 16-bit samples. Each
// works on a byte view (or, for the bit stream, a reader) and a buffer the decoder has allocated,
// and returns the bytes it consumed, noting in the target how many frames it filled. Only the sample
// data decoder calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "soundlib/samples/SampleFormat.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// Where decoded data goes: `length` frames of `channels` interleaved values, 8-bit or 16-bit,
// and the sample's global volume and normalised mark that the peak-normalising encodings update.
// `frames` is what the routine filled from the front in every channel; the rest of the length stays
// silent. Data stored channel after channel counts only the frames its last channel reached.
struct SampleDecodeTarget {
  void* data = nullptr;
  uint32_t length = 0;
  uint32_t channels = 1;
  uint16_t globalVolume = 64;
  bool normalised = false;
  uint32_t frames = 0;
};

int16_t DecodeMuLaw(uint8_t code);
int16_t DecodeALaw(uint8_t code);

// Floats at full scale +-1.0 (after scaling) to 16-bit, rounded half away from zero and saturated;
// values that are not finite become 0.
int16_t ConvertFloatSample(float value, float scale);
int16_t ConvertFloatSample(double value, double scale);

// 8-bit mono 4-bit ADPCM: a 16-byte delta table, then two indices per byte, low nibble first.
uint32_t DecodeAdpcm4Bit(std::span<const std::byte> input, SampleDecodeTarget& target);
// Mono 16-bit values whose bytes, low byte first, are one running 8-bit delta stream.
uint32_t DecodePtmDelta16(std::span<const std::byte> input, SampleDecodeTarget& target);
// Mono or interleaved-stereo G.711 bytes into 16-bit values.
uint32_t DecodeG711(std::span<const std::byte> input, SampleDecodeTarget& target, bool aLaw);
// The MDL bit stream with its 32-bit packed-size prefix, read from the reader (which moves past it).
uint32_t DecodeMdlPacked(zrk::IO::FileReader& file, SampleDecodeTarget& target, bool is16Bit);
// Plain integer and floating-point data; combinations that are not supported decode nothing.
uint32_t DecodeIntegerOrFloat(const SampleDataFormat& format, std::span<const std::byte> input,
                              SampleDecodeTarget& target);

}  // namespace Korvane
