// The sample data decoder: turns one sample's stored data, described by a `SampleDataFormat`, into
// the module's sample buffer. It bounds the length by what the file can hold, allocates the buffer
// and dispatches to the conversion routines and unpackers. Every format loader and sample-file
// reader calls it.
#include <algorithm>

#include "soundlib/samples/ITCompression.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/PackedSampleUnpackers.hpp"
#include "soundlib/samples/SampleConversion.hpp"
#include "soundlib/samples/SampleFormat.hpp"

namespace Korvane {

namespace {

// Samples up to this length keep their declared length when the file ends early (the missing frames
// stay silent); longer ones are cut to what the file holds, so that a short file cannot make a huge
// allocation.
constexpr uint64_t kShortDataTolerance = 0x40000;

bool IsPlainEncoding(SampleEncoding encoding) {
  const auto value = static_cast<uint8_t>(encoding);
  return value <= 3 || (value >= 11 && value <= 15);
}

bool ReadsThroughReader(SampleEncoding encoding) {
  const auto value = static_cast<uint8_t>(encoding);
  return value >= 4 && value <= 8;
}

uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

SampleDecodeResult SampleDataFormat::Decode(SampleRecord& sample, zrk::IO::FileReader& file) const {
  if (!file.is_valid())
    return {};
  if (sample.m_length > MaxSampleFrames)
    sample.m_length = MaxSampleFrames;

  const uint64_t channels = StoredChannels();
  const uint64_t depth = bitDepth;
  const zrk::IO::pos_type start = file.position();
  uint64_t length = sample.m_length;

  // How many bytes the stored data needs at most (all in 64 bits, so that no declared length can
  // wrap the count), and a view of that much of the file.
  bool takeView = false;
  uint64_t wanted = 0;
  if (IsPlainEncoding(encoding) && depth != 0) {
    takeView = true;
    wanted = (depth % 8 == 0) ? length * channels * (depth / 8) : channels * CeilDiv(length, 2);
  } else if (encoding == SampleEncoding::PtmDelta16) {
    takeView = true;
    wanted = length * channels * 2;
  } else if (encoding == SampleEncoding::Adpcm4Bit) {
    takeView = true;
    wanted = channels * CeilDiv(length, 2) + 16;
  } else if (encoding == SampleEncoding::MuLaw || encoding == SampleEncoding::ALaw) {
    takeView = true;
    wanted = length * channels;
  }
  zrk::IO::FileReader::byte_view view;
  uint64_t available = 0;
  if (ReadsThroughReader(encoding)) {
    available = file.bytes_left();
  } else if (takeView) {
    view = file.view_bytes(wanted);
    if (view.empty())
      return {};
    available = view.size();
  }

  // Limit the length to what the available bytes can hold.
  switch (encoding) {
  case SampleEncoding::ItCompressed214:
  case SampleEncoding::ItCompressed215:
  case SampleEncoding::DmfHuffman:
  case SampleEncoding::MdlPacked:
    // Even the tightest codes take a bit per value.
    length = std::min(length, available * 8 / channels);
    break;
  case SampleEncoding::AmsPacked: {
    if (available < 10)
      return {};
    zrk::IO::FileReader header = file;
    header.skip(4);
    const uint64_t packedSize = std::min<uint64_t>(header.read_int_le<uint32_t>(), available);
    const uint64_t unpackedBytes = std::min<uint64_t>(packedSize * 85, 0xFFFFFFFF);
    length = std::min(length, unpackedBytes / std::max<uint64_t>(depth / 8, 1));
    break;
  }
  case SampleEncoding::Adpcm4Bit:
    if (length > kShortDataTolerance)
      length = std::min(length, 2 * (available >= 16 ? available - 16 : 0));
    break;
  default:
    if (length > kShortDataTolerance) {
      if (IsPlainEncoding(encoding) && depth % 8 != 0 && depth != 0) {
        length = std::min(length, 2 * available);
      } else {
        uint64_t bitsPerValue = depth;
        if (encoding == SampleEncoding::PtmDelta16)
          bitsPerValue = 16;
        else if (encoding == SampleEncoding::MuLaw || encoding == SampleEncoding::ALaw)
          bitsPerValue = 8;
        // Bit depth 0 and unknown encodings decode nothing, so no data supports a long sample. Split
        // stereo stores the whole left channel first: its bytes count as values of one channel, or
        // the right channel would start inside the left one's data.
        const uint64_t storedChannels = layout == SampleChannelLayout::StereoSplit ? 1 : channels;
        const uint64_t frameBytes = storedChannels * (bitsPerValue / 8);
        length = (frameBytes != 0 && takeView) ? std::min(length, CeilDiv(available, frameBytes)) : 0;
      }
    }
    break;
  }
  if (length == 0)
    return {};

  sample.m_length = static_cast<uint32_t>(length);
  sample.m_flags = static_cast<uint16_t>(sample.m_flags & ~(SampleFlag16Bit | SampleFlagStereo));
  if (bitDepth >= 16)
    sample.m_flags |= SampleFlag16Bit;
  if (IsStereo())
    sample.m_flags |= SampleFlagStereo;
  if (sample.CreateData() == 0) {
    sample.m_length = 0;
    return {};
  }

  SampleDecodeTarget target{sample.m_data, sample.m_length, static_cast<uint32_t>(channels), sample.m_globalVolume,
                            false};
  const bool mono = layout == SampleChannelLayout::Mono;
  uint32_t consumed = 0;
  if (*this ==
      SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::Adpcm4Bit)) {
    consumed = DecodeAdpcm4Bit(view.span(), target);
  } else if (encoding == SampleEncoding::ItCompressed214 || encoding == SampleEncoding::ItCompressed215) {
    const ITSampleDecompressor decompressor(file, sample, encoding == SampleEncoding::ItCompressed215);
    consumed = file.position() - start;
    target.frames = decompressor.FramesWritten();
  } else if (encoding == SampleEncoding::AmsPacked && mono && (bitDepth == 8 || bitDepth == 16)) {
    file.skip(4);
    const uint32_t packedSize = file.read_int_le<uint32_t>();
    const auto packCharacter = file.read_int_le<int8_t>();
    const zrk::IO::FileReader::byte_view packed = file.view_bytes(packedSize, true);
    const uint32_t taken = std::min(packedSize, packed.size());
    UnpackAmsPacked(packed.data(), taken, static_cast<std::byte*>(sample.m_data), sample.DataSizeBytes(),
                    packCharacter);
    consumed = 9 + taken;
    target.frames = sample.m_length;
  } else if (encoding == SampleEncoding::PtmDelta16 && mono && bitDepth == 16) {
    consumed = DecodePtmDelta16(view.span(), target);
  } else if (encoding == SampleEncoding::MdlPacked && mono && bitDepth <= 16) {
    consumed = DecodeMdlPacked(file, target, bitDepth >= 16);
  } else if (encoding == SampleEncoding::DmfHuffman && mono && bitDepth <= 16) {
    if (file.bytes_left() > 4) {
      consumed = UnpackDmfHuffman(file, static_cast<std::byte*>(sample.m_data), sample.DataSizeBytes());
      target.frames = sample.m_length;
    }
  } else if ((encoding == SampleEncoding::MuLaw || encoding == SampleEncoding::ALaw) && bitDepth == 16 &&
             (mono || layout == SampleChannelLayout::StereoInterleaved)) {
    consumed = DecodeG711(view.span(), target, encoding == SampleEncoding::ALaw);
  } else if (IsPlainEncoding(encoding)) {
    consumed = DecodeIntegerOrFloat(*this, view.span(), target);
  }

  if (target.normalised) {
    sample.m_globalVolume = target.globalVolume;
    sample.m_flags |= SampleFlagNormalised;
  }
  file.seek(uint64_t{start} + consumed);
  return {consumed, std::min(target.frames, sample.m_length)};
}

}  // namespace Korvane
