// Ogg Vorbis samples through the stb_vorbis push-data decoder.
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SampleFileImport.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"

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

}  // namespace

std::int16_t VorbisSampleToInt16(float value) {
  if (std::isnan(value))
    return 0;
  const double scaled = std::round(static_cast<double>(std::clamp(value, -1.0f, 1.0f)) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio) {
  audio = VorbisAudio{};
  file.seek(0);
  VorbisDecoder decoder;
  if (!decoder.Open(file))
    return false;
  // Only mono and stereo become samples: a stream of more channels is not decoded at all.
  const int channels = decoder.Channels();
  if (decoder.SampleRate() == 0 || (channels != 1 && channels != 2))
    return false;
  file.seek(0);
  const auto view = file.view_bytes(std::min<std::uint64_t>(file.bytes_left(), MaxVorbisInput));
  const auto* data = reinterpret_cast<const unsigned char*>(view.data());
  const int size = static_cast<int>(view.size());
  int offset = decoder.HeaderBytes();
  file.skip(static_cast<std::uint32_t>(offset));

  const std::uint64_t limit = MaxVorbisFrames(view.size());
  std::vector<std::int16_t> samples;
  std::uint64_t frames = 0;
  for (;;) {
    int frameChannels = 0;
    int count = 0;
    float** output = nullptr;
    const int consumed =
        stb_vorbis_decode_frame_pushdata(decoder.Get(), data + offset, size - offset, &frameChannels, &output, &count);
    const int decodeError = stb_vorbis_get_error(decoder.Get());
    offset += std::clamp(consumed, 0, size - offset);
    file.skip(static_cast<std::uint32_t>(std::max(consumed, 0)));

    if (count > 0 && output != nullptr && frameChannels == channels) {
      const auto take = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), limit - frames));
      for (int i = 0; i < take; ++i) {
        for (int c = 0; c < channels; ++c)
          samples.push_back(VorbisSampleToInt16(output[c][i]));
      }
      frames += static_cast<std::uint64_t>(take);
      if (take < count) {
        audio.truncated = true;
        break;
      }
    }

    // A truncated last packet makes the decoder ask for more data without taking any of the bytes
    // that are left; asking again would never end.
    if (consumed <= 0 && count <= 0)
      break;
    if (decodeError == VORBIS__no_error)
      continue;
    if (decodeError == VORBIS_need_more_data && offset < size)
      continue;
    break;
  }

  if (frames == 0)
    return false;
  audio.sampleRate = decoder.SampleRate();
  audio.channels = static_cast<std::uint8_t>(channels);
  audio.frames = frames;
  audio.samples = std::move(samples);
  return true;
}

bool ImportVorbisSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file) {
  if (sample == 0 || sample > MaxSamples)
    return false;
  VorbisAudio audio;
  if (!DecodeVorbisStream(file, audio))
    return false;

  // Built beside the slot, so that a buffer that cannot be had leaves the old sample playing.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  record.ResetForType(ModTypeNone);
  record.m_c5Rate = audio.sampleRate;
  record.m_length = static_cast<std::uint32_t>(audio.frames);
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                              (audio.channels == 2 ? SampleFlagStereo : 0));
  if (record.CreateData() == 0)
    return false;
  if (audio.truncated)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  std::memcpy(record.m_data, audio.samples.data(),
              std::size_t{record.m_length} * audio.channels * sizeof(std::int16_t));
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
