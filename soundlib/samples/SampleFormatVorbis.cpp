// Ogg Vorbis sample files, decoded whole into a buffer sized once from the stream's packets.
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SampleFileImport.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace Korvane {

namespace {

// A stream of one or two channels, opened, with the reader at its first audio page and the frames
// its packets decode to at most, cut to what its size and the model allow.
struct OpenedVorbisFile {
  VorbisDecoder decoder;
  zrk::IO::FileReader audio;
  std::uint64_t frames = 0;
  bool moreFrames = false;   // the packets hold more frames than that
  bool unsupported = false;  // whole headers of a stream this reader does not take
};

bool OpenVorbisFile(const zrk::IO::FileReader& file, OpenedVorbisFile& opened) {
  opened.audio = file;
  opened.audio.seek(0);
  if (!opened.decoder.Open(opened.audio))
    return false;
  const int channels = opened.decoder.Channels();
  if (opened.decoder.SampleRate() == 0 || (channels != 1 && channels != 2)) {
    opened.unsupported = true;
    return false;
  }
  const std::uint64_t limit = opened.decoder.MaxFrames(file.length());
  const std::uint64_t frames = opened.decoder.CountFrames(opened.audio, false, limit + 1);
  opened.frames = std::min(frames, limit);
  opened.moreFrames = frames > limit;
  return opened.frames > 0;
}

constexpr std::array<std::uint8_t, 7> kVorbisIdentification = {1, 'v', 'o', 'r', 'b', 'i', 's'};

// Whether the file is an Ogg Vorbis stream cut short: its first page holds the stream's identification
// header, and no page of the stream after it marks the stream's end, as the last page of every whole
// stream does; or the file ends inside that first page.
bool IsCutVorbisStream(zrk::IO::FileReader file) {
  constexpr std::uint8_t kEndOfStream = 0x04;
  file.seek(0);
  OggPageInfo page;
  std::vector<std::uint8_t> data;
  if (!ReadOggPage(file, page, &data))
    return EndsInsideFirstVorbisPage(file);
  if (data.size() < kVorbisIdentification.size() ||
      !std::equal(kVorbisIdentification.begin(), kVorbisIdentification.end(), data.begin()))
    return false;
  const std::uint32_t serial = page.header.streamSerial;
  do {
    if (page.header.streamSerial == serial && (page.header.headerType & kEndOfStream))
      return false;
  } while (ReadOggPageSkippingJunk(file, page));
  return true;
}

}  // namespace

// Whether the file ends inside the first page of an Ogg Vorbis stream: the capture pattern is whole,
// and what the file holds of the page (version 0, the first page of its stream, the identification
// header at the start of its data) agrees with it.
bool EndsInsideFirstVorbisPage(zrk::IO::FileReader file) {
  constexpr std::uint8_t kBeginningOfStream = 0x02;
  file.seek(0);
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments + kVorbisIdentification.size()> bytes{};
  const std::size_t size = file.peek_raw(bytes).size();
  const std::array<std::uint8_t, 4> capture = {'O', 'g', 'g', 'S'};
  if (size < capture.size() || !std::equal(capture.begin(), capture.end(), bytes.begin()) ||
      (size > 4 && bytes[4] != 0) || (size > 5 && !(bytes[5] & kBeginningOfStream)))
    return false;
  if (size < OggPageHeaderSize)
    return true;
  const std::size_t headerSize = OggPageHeaderSize + bytes[26];
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < std::min(headerSize, size); i++)
    pageSize += bytes[i];
  const std::size_t dataPresent = size > headerSize ? std::min(size - headerSize, kVorbisIdentification.size()) : 0;
  return (size < headerSize || file.length() < pageSize) &&
         std::equal(kVorbisIdentification.begin(), kVorbisIdentification.begin() + dataPresent,
                    bytes.begin() + static_cast<std::ptrdiff_t>(headerSize));
}

bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio) {
  audio = VorbisAudio{};
  OpenedVorbisFile opened;
  if (!OpenVorbisFile(file, opened))
    return false;
  const auto channels = static_cast<std::uint8_t>(opened.decoder.Channels());
  std::vector<std::int16_t> samples(static_cast<std::size_t>(opened.frames * channels));
  const std::uint64_t frames = opened.decoder.Decode(opened.audio, false, samples.data(), opened.frames);
  if (frames == 0)
    return false;
  samples.resize(static_cast<std::size_t>(frames * channels));
  audio.sampleRate = opened.decoder.SampleRate();
  audio.channels = channels;
  audio.frames = frames;
  audio.samples = std::move(samples);
  audio.truncated = opened.moreFrames && frames == opened.frames;
  return true;
}

bool ImportVorbisSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file) {
  if (sample == 0 || sample > MaxSamples)
    return false;
  OpenedVorbisFile opened;
  if (!OpenVorbisFile(file, opened))
    return !opened.unsupported && IsCutVorbisStream(file) ? sndFile.RefuseSampleFileCutBeforeData(sample, "Ogg Vorbis")
                                                          : false;

  // Built beside the slot, so that a stream that decodes to nothing, or a buffer that cannot be had,
  // leaves the old sample playing.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  const bool stereo = opened.decoder.Channels() == 2;
  record.ResetForType(ModTypeNone);
  record.m_c5Rate = opened.decoder.SampleRate();
  record.m_length = static_cast<std::uint32_t>(opened.frames);
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                              (stereo ? SampleFlagStereo : 0));
  if (record.CreateData() == 0)
    return false;
  const std::uint64_t frames =
      opened.decoder.Decode(opened.audio, false, static_cast<std::int16_t*>(record.m_data), opened.frames);
  if (frames == 0)
    return IsCutVorbisStream(file) ? sndFile.RefuseSampleFileCutBeforeData(sample, "Ogg Vorbis") : false;
  record.m_length = static_cast<std::uint32_t>(frames);
  if (opened.moreFrames && frames == opened.frames)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  else if (IsCutVorbisStream(file))
    imported.MarkCutWithoutCount();
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
