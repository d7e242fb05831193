// MO3 sample data: the decoders behind each compression kind, and the Vorbis pass that runs once all
// sample records are known (a sample may decode with another sample's Vorbis header).
#include "soundlib/loaders/MO3Samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "soundlib/samples/SamplePlaceholders.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/samples/VorbisChain.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/loaders/MO3Unpack.hpp"

namespace Korvane {

namespace {

void DecodeDeltaSample(SampleRecord& sample, zrk::IO::FileReader chunk, bool prediction) {
  const std::uint8_t channels = (sample.m_flags & SampleFlagStereo) ? 2 : 1;
  // Every value takes at least two bits.
  sample.m_length = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sample.m_length, std::uint64_t{chunk.length()} * (4 / channels)));
  if (sample.CreateData() == 0)
    return;
  UnpackMO3DeltaSample(chunk, sample.m_data, sample.m_length, channels, (sample.m_flags & SampleFlag16Bit) != 0,
                       prediction);
}

// Returns false when no decoder read the data.
bool DecodeMPEGSample(CSoundFile& sndFile, std::uint16_t slot, const MO3Sample& record, zrk::IO::FileReader chunk) {
  std::uint32_t encoderDelay = record.encoderDelay;
  zrk::IO::FileReader frames = chunk;
  const MPEGFrameInfo first = ReadMPEGFrameInfo(frames);
  if (first.isTag && encoderDelay >= 2u * first.sampleValues) {
    // The tag frame decodes to silence that the stored delay already counts.
    encoderDelay -= 2u * first.sampleValues;
    chunk = chunk.get_chunk_at(first.frameLength, chunk.length());
  }
  // The record's length after the delay is all that is kept, so decoding stops there: the delay's
  // bytes make the most frames in mono.
  const std::uint64_t keptFrames = std::uint64_t{record.length} + (encoderDelay + 1) / 2;
  const auto maxFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(keptFrames, kWholeMPEGStream));
  if (!ImportMP3SampleFile(sndFile, slot, chunk, true, maxFrames) &&
      !ImportPlaceholderSampleFileB(sndFile, slot, chunk, true))
    return false;
  SampleRecord& sample = sndFile.m_Samples[slot];
  const std::uint32_t bytesPerFrame = sample.GetBytesPerFrame();
  const std::uint64_t bytes = std::uint64_t{sample.m_length} * bytesPerFrame;
  if (encoderDelay != 0 && encoderDelay < bytes && sample.m_data != nullptr) {
    auto* data = static_cast<std::byte*>(sample.m_data);
    std::memmove(data, data + encoderDelay, static_cast<std::size_t>(bytes - encoderDelay));
    sample.m_length -= encoderDelay / bytesPerFrame;
  }
  sample.m_length = std::min<std::uint32_t>(sample.m_length, record.length);
  return true;
}

// Where a Vorbis sample's headers come from: its own chunk, or the first `size` bytes of another
// sample's chunk. Samples with the same source decode with one decoder, opened once.
struct VorbisHeaderSource {
  std::size_t slot = 0;
  std::uint16_t size = 0;  // 0: the whole chunk, the sample's own headers

  auto operator<=>(const VorbisHeaderSource&) const = default;
};

VorbisHeaderSource HeaderSourceOf(const MO3SampleDecoding& decoding, std::size_t slot) {
  const std::int32_t owner = static_cast<std::int32_t>(slot) + decoding.sharedHeaderOffsets[slot];
  const std::uint16_t size = decoding.vorbisHeaderSizes[slot];
  if (owner != static_cast<std::int32_t>(slot) && owner >= 1 &&
      owner < static_cast<std::int32_t>(decoding.vorbisChunks.size()) && size != 0)
    return {static_cast<std::size_t>(owner), size};
  return {slot, 0};
}

// Opens the decoder on the first `size` bytes of the owner's chunk. An owner too short for the stated
// header size opens nothing: its samples stay empty.
bool OpenSharedVorbisHeaders(VorbisDecoder& decoder, const MO3SampleDecoding& decoding,
                             const VorbisHeaderSource& source) {
  zrk::IO::FileReader owner = decoding.vorbisChunks[source.slot];
  owner.seek(0);
  if (!owner.can_read(source.size))
    return false;
  OggPageMap headers(owner.read_chunk(source.size));
  OggPageRange pages{&headers};
  return decoder.Open(pages);
}

// One Vorbis sample whose chunk holds the audio pages of a stream whose headers another sample's chunk
// holds, with the decoder as those headers left it, into a buffer sized once: the record's length,
// cut to what the packets decode to when that is less.
void DecodeSharedHeaderVorbisSample(CSoundFile& sndFile, std::uint16_t slot, VorbisDecoder& decoder,
                                    const zrk::IO::FileReader& chunk, OggDataEnd end) {
  constexpr bool sharedHeader = true;
  SampleRecord& sample = sndFile.m_Samples[slot];
  const std::uint8_t channels = (sample.m_flags & SampleFlagStereo) ? 2 : 1;
  if (!VorbisStreamFitsSample(decoder.Channels(), sndFile, slot, channels)) {
    sample.m_length = 0;
    return;
  }
  const std::uint32_t described = sample.m_length;
  const std::uint64_t limit = std::min<std::uint64_t>(described, decoder.MaxFrames(chunk.length()));
  OggPageMap pages(chunk);
  const OggPageRange audio{&pages};
  const VorbisFrameCount count = decoder.CountFrames(audio, sharedHeader, limit, end);
  sample.m_length = static_cast<std::uint32_t>(count.frames);
  if (sample.m_length != 0 && sample.CreateData() == 0)
    return;
  if (sample.m_length != 0) {
    sample.m_length = static_cast<std::uint32_t>(
        (sample.m_flags & SampleFlag16Bit)
            ? decoder.Decode(audio, sharedHeader, static_cast<std::int16_t*>(sample.m_data), sample.m_length)
            : decoder.Decode(audio, sharedHeader, static_cast<std::int8_t*>(sample.m_data), sample.m_length));
  }
  if (sample.m_length == 0)
    sample.ReleaseData();
  OggDamage damage;
  damage.Add(count);
  ReportVorbisSampleLoss(sndFile, slot, pages, end, damage, sample.m_length, described, false);
}

// A Vorbis sample with headers of its own, through the reader that the sample-file import and the
// XM reader share (chained links included): the record's length, cut to what the packets decode to
// when that is less. False when its stream does not open and does not show why.
bool DecodeOwnVorbisSample(CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& chunk, OggDataEnd end) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  const std::uint8_t channels = (sample.m_flags & SampleFlagStereo) ? 2 : 1;
  const std::uint32_t described = sample.m_length;
  OggPageMap pages(chunk);
  VorbisChain chain;
  if (bool handled; !OpenModuleVorbisSample(sndFile, slot, pages, end, described, channels, chain, handled))
    return handled;
  sample.m_length = static_cast<std::uint32_t>(chain.Frames());
  if (sample.m_length != 0 && sample.CreateData() == 0)
    return true;
  if (sample.m_length != 0) {
    sample.m_length = static_cast<std::uint32_t>((sample.m_flags & SampleFlag16Bit)
                                                     ? chain.Decode(static_cast<std::int16_t*>(sample.m_data))
                                                     : chain.Decode(static_cast<std::int8_t*>(sample.m_data)));
  }
  if (sample.m_length == 0)
    sample.ReleaseData();
  ReportVorbisSampleLoss(sndFile, slot, pages, end, chain.Damage(), sample.m_length, described, false);
  ReportVorbisLinksLeftOut(sndFile, slot, chain);
  return true;
}

}  // namespace

void ReadMO3SampleData(CSoundFile& sndFile, std::uint16_t slot, const MO3Sample& record, std::int16_t sharedHeader,
                       zrk::IO::FileReader& file, MO3SampleDecoding& decoding) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  const std::int32_t compressedSize = record.compressedSize;
  const std::uint16_t compression = record.Compression();
  if (compressedSize < 0) {
    // The same data as an earlier sample.
    const std::int32_t source = slot + compressedSize;
    if (source > 0)
      sample.CloneDataFrom(sndFile.m_Samples[source]);
    return;
  }
  if (compressedSize == 0) {
    if (compression == 0) {
      const SampleDataFormat format(
          (record.flags & MO3Sample::Sixteen) ? 16 : 8,
          (record.flags & MO3Sample::Stereo) ? SampleChannelLayout::StereoSplit : SampleChannelLayout::Mono,
          SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
      format.DecodeInto(sample, file);
    }
    return;
  }

  sample.m_flags = static_cast<std::uint16_t>(sample.m_flags & ~(SampleFlag16Bit | SampleFlagStereo));
  if (record.flags & MO3Sample::Sixteen)
    sample.m_flags |= SampleFlag16Bit;
  if (record.flags & MO3Sample::Stereo)
    sample.m_flags |= SampleFlagStereo;
  zrk::IO::FileReader chunk = file.read_chunk(static_cast<std::uint32_t>(compressedSize));
  switch (compression) {
  case MO3Sample::Delta:
  case MO3Sample::DeltaPrediction: DecodeDeltaSample(sample, chunk, compression == MO3Sample::DeltaPrediction); break;
  case MO3Sample::CompressionOgg:
  case MO3Sample::SharedOgg:
    decoding.vorbisChunks[slot] = chunk;
    decoding.vorbisChunkEnds[slot] =
        chunk.length() < static_cast<std::uint32_t>(compressedSize) ? OggDataEnd::FileEnd : OggDataEnd::ChunkEnd;
    decoding.vorbisHeaderSizes[slot] = record.encoderDelay;
    decoding.sharedHeaderOffsets[slot] = sharedHeader;
    break;
  case MO3Sample::CompressionMPEG:
    if (!DecodeMPEGSample(sndFile, slot, record, chunk))
      decoding.unsupportedCodec = true;
    break;
  case MO3Sample::OPLInstrument: {
    OplPatch patch;
    if (chunk.read(patch))
      sample.SetOplInstrument(true, patch);
    break;
  }
  default: decoding.unsupportedCodec = true; break;
  }
}

void DecodeMO3VorbisSamples(CSoundFile& sndFile, MO3SampleDecoding& decoding) {
  // Grouped by where their headers come from, so that headers shared by many samples are read once.
  std::vector<std::pair<VorbisHeaderSource, std::uint16_t>> samples;
  for (std::size_t slot = 1; slot < decoding.vorbisChunks.size(); slot++) {
    if (decoding.vorbisChunks[slot].length() != 0)
      samples.emplace_back(HeaderSourceOf(decoding, slot), static_cast<std::uint16_t>(slot));
  }
  std::sort(samples.begin(), samples.end());
  VorbisDecoder decoder;
  std::optional<VorbisHeaderSource> opened;
  bool openedOk = false;
  for (const auto& [source, slot] : samples) {
    const zrk::IO::FileReader& chunk = decoding.vorbisChunks[slot];
    if (source.size == 0) {
      if (!DecodeOwnVorbisSample(sndFile, slot, chunk, decoding.vorbisChunkEnds[slot]))
        decoding.unsupportedCodec = true;
      continue;
    }
    if (opened != source) {
      opened = source;
      openedOk = OpenSharedVorbisHeaders(decoder, decoding, source);
    }
    if (openedOk) {
      DecodeSharedHeaderVorbisSample(sndFile, slot, decoder, chunk, decoding.vorbisChunkEnds[slot]);
    } else if (decoding.vorbisChunks[source.slot].length() >= source.size) {
      decoding.unsupportedCodec = true;  // an owner too short for the header leaves the sample empty
    }
  }
}

}  // namespace Korvane
