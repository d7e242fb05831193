// Ogg Vorbis samples through the stb_vorbis push-data decoder.
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SampleFileImport.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/ModSample.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/StbVorbisMemory.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

// The implementation is compiled once, in StbVorbisBuild.cpp.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace Korvane {

namespace {

// Decoders are given at most this much of a stream: their byte counts are int.
constexpr std::uint64_t MaxVorbisInput = 0x7FFFFFFF;

struct VorbisCloser {
  void operator()(stb_vorbis* decoder) const { stb_vorbis_close(decoder); }
};
using VorbisDecoder = std::unique_ptr<stb_vorbis, VorbisCloser>;

// The stream's second packet, its comment header, put together from the page layout. Checksums
// are not checked, as the push-data decoder does not check them either. Empty when the pages end
// before the packet does.
std::vector<std::uint8_t> ReadCommentPacket(zrk::IO::FileReader file) {
  file.seek(0);
  std::vector<std::uint8_t> packet;
  int packetIndex = 0;
  for(;;) {
    std::array<std::uint8_t, 27> header{};
    if(file.read_raw(header).size() != header.size() || std::memcmp(header.data(), "OggS", 4) != 0)
      return {};
    std::array<std::uint8_t, 255> lacing{};
    const auto segments = std::span(lacing).first(header[26]);
    if(file.read_raw(segments).size() != segments.size())
      return {};
    for(const std::uint8_t size : segments) {
      if(packetIndex == 1) {
        const std::size_t start = packet.size();
        packet.resize(start + size);
        if(file.read_raw(std::span(packet).subspan(start)).size() != size)
          return {};
      } else if(!file.skip(size)) {
        return {};
      }
      if(size < 255 && packetIndex++ == 1)
        return packet;
    }
  }
}

// The decoder trusts the vendor length, the comment count and each comment length of the comment
// header: it allocates what they say and, when an allocation fails, frees list entries it never
// set. Only a header whose lengths fit inside the packet is given to it.
bool CommentHeaderFits(const std::vector<std::uint8_t>& packet) {
  zrk::IO::FileReader comments(packet);
  if(!comments.read_magic("\x03vorbis"))
    return false;
  const std::uint32_t vendorLength = comments.read_int_le<std::uint32_t>();
  if(!comments.skip(vendorLength) || !comments.can_read(4))
    return false;
  const std::uint32_t count = comments.read_int_le<std::uint32_t>();
  if(count > comments.bytes_left() / 4)
    return false;
  for(std::uint32_t i = 0; i < count; ++i) {
    if(!comments.can_read(4) || !comments.skip(comments.read_int_le<std::uint32_t>()))
      return false;
  }
  return true;
}

} // namespace

bool VorbisCommentHeaderFits(zrk::IO::FileReader file) { return CommentHeaderFits(ReadCommentPacket(std::move(file))); }

std::int16_t VorbisSampleToInt16(float value) {
  if(std::isnan(value))
    return 0;
  const double scaled = std::round(static_cast<double>(std::clamp(value, -1.0f, 1.0f)) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio) {
  audio = VorbisAudio{};
  file.seek(0);
  const auto view = file.view_bytes(std::min<std::uint64_t>(file.bytes_left(), MaxVorbisInput));
  const auto* data = reinterpret_cast<const unsigned char*>(view.data());
  const int size = static_cast<int>(view.size());
  if(data == nullptr || size == 0 || !VorbisCommentHeaderFits(file))
    return false;

  const VorbisDecoderMemoryScope memoryScope;
  int offset = 0;
  int error = 0;
  VorbisDecoder decoder(stb_vorbis_open_pushdata(data, size, &offset, &error, nullptr));
  if(!decoder)
    return false;
  file.skip(static_cast<std::uint32_t>(offset));

  const stb_vorbis_info info = stb_vorbis_get_info(decoder.get());
  if(info.sample_rate == 0 || info.channels <= 0)
    return false;

  std::vector<std::int16_t> samples;
  std::uint64_t frames = 0;
  int frameChannels = 0;
  for(;;) {
    int channels = 0;
    int count = 0;
    float** output = nullptr;
    const int consumed = stb_vorbis_decode_frame_pushdata(decoder.get(), data + offset, size - offset, &channels,
                                                          &output, &count);
    const int decodeError = stb_vorbis_get_error(decoder.get());
    offset += std::clamp(consumed, 0, size - offset);
    file.skip(static_cast<std::uint32_t>(std::max(consumed, 0)));

    if(count > 0 && output != nullptr && (channels == 1 || channels == 2) &&
       (frameChannels == 0 || channels == frameChannels)) {
      frameChannels = channels;
      for(int i = 0; i < count; ++i) {
        for(int c = 0; c < channels; ++c)
          samples.push_back(VorbisSampleToInt16(output[c][i]));
      }
      frames += static_cast<std::uint64_t>(count);
      if(frames > MaxSampleFrames)
        break;
    }

    // A truncated last packet makes the decoder ask for more data without taking any of the bytes
    // that are left; asking again would never end.
    if(consumed <= 0 && count <= 0)
      break;
    if(decodeError == VORBIS__no_error)
      continue;
    if(decodeError == VORBIS_need_more_data && offset < size)
      continue;
    break;
  }

  if(frames == 0)
    return false;
  audio.sampleRate = info.sample_rate;
  audio.channels = static_cast<std::uint8_t>(frameChannels);
  audio.frames = frames;
  audio.samples = std::move(samples);
  return true;
}

bool ImportVorbisSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file) {
  if(sample == 0 || sample > MaxSamples)
    return false;
  VorbisAudio audio;
  if(!DecodeVorbisStream(file, audio))
    return false;

  // Built beside the slot, so that a buffer that cannot be had leaves the old sample playing.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  record.ResetForType(ModTypeNone);
  record.m_c5Rate = audio.sampleRate;
  record.m_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(audio.frames, MaxSampleFrames));
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                              (audio.channels == 2 ? SampleFlagStereo : 0));
  if(record.CreateData() == 0)
    return false;
  if(audio.frames > MaxSampleFrames)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  std::memcpy(record.m_data, audio.samples.data(),
              std::size_t{record.m_length} * audio.channels * sizeof(std::int16_t));
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  imported.CommitTo(sndFile, sample);
  return true;
}

} // namespace Korvane
