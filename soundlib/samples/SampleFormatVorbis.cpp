// Ogg Vorbis sample files, decoded whole into a buffer sized once from the stream's packets; the
// streams of a chained file (files joined end to end) one after the other.
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SampleFileImport.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"

#include "zrk/format/format_message.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace Korvane {

namespace {

// One link of a file, a stream of one or two channels, opened, with the reader at its first audio page
// and the frames its packets decode to at most, cut to what its size and `maxFrames` allow.
struct OpenedVorbisLink {
  VorbisDecoder decoder;
  zrk::IO::FileReader audio;
  std::uint64_t frames = 0;
  bool moreFrames = false;   // the packets hold more frames than that
  bool unsupported = false;  // whole headers of a stream this reader does not take
};

bool OpenVorbisLink(const zrk::IO::FileReader& link, OpenedVorbisLink& opened, std::uint64_t maxFrames) {
  opened.audio = link;
  opened.audio.seek(0);
  if (!opened.decoder.Open(opened.audio))
    return false;
  const int channels = opened.decoder.Channels();
  if (opened.decoder.SampleRate() == 0 || (channels != 1 && channels != 2)) {
    opened.unsupported = true;
    return false;
  }
  const std::uint64_t limit = std::min(opened.decoder.MaxFrames(link.length()), maxFrames);
  const std::uint64_t frames = opened.decoder.CountFrames(opened.audio, false, limit + 1);
  opened.frames = std::min(frames, limit);
  opened.moreFrames = frames > limit;
  return opened.frames > 0;
}

// How many bytes the link at the reader's position takes: up to the page that begins a stream of
// another serial number once a page of the link's own audio or headers has passed (the next link of
// a chained file, as the reference decoder's library splits a chain), or to the end of the file; 0
// when no whole page follows (a tag or other bytes after the last stream).
std::uint64_t LinkBytes(zrk::IO::FileReader file) {
  const zrk::IO::pos_type start = file.position();
  OggPageInfo page;
  std::optional<std::uint32_t> serial;
  bool ownPagePassed = false;
  while (ReadOggPageSkippingJunk(file, page)) {
    const bool first = page.header.headerType & OggFirstPageFlag;
    if (!serial)
      serial = page.header.streamSerial;
    else if (first && page.header.streamSerial != *serial && ownPagePassed)
      return file.position() - page.GetPageSize() - start;
    if (page.header.streamSerial == *serial && !first)
      ownPagePassed = true;
  }
  return serial ? file.length() - start : 0;
}

// One link of a file that makes part of the sample: its bytes, and the frames its packets decode to
// at most, cut to what its size and the model allow.
struct VorbisLink {
  zrk::IO::FileReader bytes;
  std::uint64_t frames = 0;
};

// The links of a file that make one sample: the first, and the links after it of the same channels
// and rate, decoded one after the other as the reference decoder plays a chained file. Each link's
// decoder is closed once its frames are counted and opened again to decode them: a set-up's tables
// may take thousands of times the bytes of their link, which links held open together would take for
// every link of the file.
struct OpenedVorbisFile {
  std::vector<VorbisLink> links;
  int channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t frames = 0;
  bool moreFrames = false;    // the last link holds more frames than its size or the model allows
  bool unsupported = false;   // whole headers of a first stream this reader does not take
  bool linksLeftOut = false;  // a whole link after them does not fit the sample
};

bool OpenVorbisFile(const zrk::IO::FileReader& file, OpenedVorbisFile& opened) {
  zrk::IO::FileReader rest = file;
  rest.seek(0);
  while (!opened.moreFrames) {
    const std::uint64_t linkBytes = LinkBytes(rest);
    if (linkBytes == 0)
      break;
    const zrk::IO::FileReader link = rest.read_chunk(linkBytes);
    OpenedVorbisLink next;
    const bool usable = OpenVorbisLink(link, next, MaxSampleFrames - opened.frames);
    if (opened.links.empty()) {
      if (!usable) {
        opened.unsupported = next.unsupported;
        return false;
      }
      opened.channels = next.decoder.Channels();
      opened.sampleRate = next.decoder.SampleRate();
    } else if (!usable || next.decoder.Channels() != opened.channels ||
               next.decoder.SampleRate() != opened.sampleRate) {
      // A link cut short is told by how the file ends.
      opened.moreFrames = next.moreFrames;
      opened.linksLeftOut = usable || (!next.moreFrames && FindOggEnding(link) == OggEnding::Whole);
      break;
    }
    opened.frames += next.frames;
    opened.moreFrames = next.moreFrames;
    opened.links.push_back(VorbisLink{link, next.frames});
  }
  return !opened.links.empty();
}

// Decodes the links one after the other into `out`; the frames written. `reachedLimit`: decoding
// stopped at the frames a link's size or the model allows.
std::uint64_t DecodeVorbisLinks(const OpenedVorbisFile& opened, std::int16_t* out, bool& reachedLimit) {
  const auto channels = static_cast<std::size_t>(opened.channels);
  std::uint64_t written = 0;
  for (const VorbisLink& link : opened.links) {
    zrk::IO::FileReader audio = link.bytes;
    VorbisDecoder decoder;
    if (!decoder.Open(audio))
      break;
    written += decoder.Decode(audio, false, out + static_cast<std::size_t>(written) * channels, link.frames);
  }
  reachedLimit = opened.moreFrames && written == opened.frames;
  return written;
}

// How an Ogg Vorbis file ends (`FindOggEnding`), or nothing for a file that is no Ogg Vorbis stream:
// one whose first page holds the stream's identification header, or that ends inside that page.
std::optional<OggEnding> VorbisFileEnding(zrk::IO::FileReader file) {
  file.seek(0);
  if (!IsAtVorbisFirstPage(file))
    return std::nullopt;
  return FindOggEnding(file);
}

bool IsCutVorbisStream(const zrk::IO::FileReader& file) {
  const std::optional<OggEnding> ending = VorbisFileEnding(file);
  return ending && *ending != OggEnding::Whole;
}

}  // namespace

bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio) {
  audio = VorbisAudio{};
  OpenedVorbisFile opened;
  if (!OpenVorbisFile(file, opened))
    return false;
  const auto channels = static_cast<std::uint8_t>(opened.channels);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(opened.frames * channels));
  bool reachedLimit = false;
  const std::uint64_t frames = DecodeVorbisLinks(opened, samples.data(), reachedLimit);
  if (frames == 0)
    return false;
  samples.resize(static_cast<std::size_t>(frames * channels));
  audio.sampleRate = opened.sampleRate;
  audio.channels = channels;
  audio.frames = frames;
  audio.samples = std::move(samples);
  audio.truncated = reachedLimit;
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
  const bool stereo = opened.channels == 2;
  record.ResetForType(ModTypeNone);
  record.m_c5Rate = opened.sampleRate;
  record.m_length = static_cast<std::uint32_t>(opened.frames);
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                              (stereo ? SampleFlagStereo : 0));
  if (record.CreateData() == 0)
    return false;
  bool reachedLimit = false;
  const std::uint64_t frames = DecodeVorbisLinks(opened, static_cast<std::int16_t*>(record.m_data), reachedLimit);
  const std::optional<OggEnding> ending = VorbisFileEnding(file);
  const bool cut = ending && *ending != OggEnding::Whole;
  if (frames == 0)
    return cut ? sndFile.RefuseSampleFileCutBeforeData(sample, "Ogg Vorbis") : false;
  record.m_length = static_cast<std::uint32_t>(frames);
  if (reachedLimit)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  else if (cut && *ending == OggEnding::InsidePage)
    imported.MarkCutWithoutCount();
  else if (cut)
    imported.MarkWithoutEndPage();
  if (opened.linksLeftOut)
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} stops after stream {} of the file: the next stream "
                                                     "has other channels or another rate, or does not decode",
                                                     sample, opened.links.size()));
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
