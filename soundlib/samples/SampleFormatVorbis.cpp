// Ogg Vorbis sample files, decoded whole into a buffer sized once from the stream's packets, through
// the reader of chained and multiplexed streams that the module readers share.
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SampleFileImport.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/samples/VorbisChain.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"

#include "zrk/format/format_message.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace Korvane {

namespace {

// Why a file whose links do not open is refused, or nothing for a file that is no Ogg Vorbis file:
// it is cut (inside its first page, or later without a decodable frame), holds no page where the Ogg
// library looks for the first, has no Vorbis stream, or its first page or headers are damaged.
std::optional<zrk::ustring> VorbisFileRefusal(OggPageMap& pages, const VorbisChain& chain) {
  const OggStreamStart start = FindVorbisStreamStart(pages, OggDataEnd::FileEnd);
  switch (start) {
  case OggStreamStart::None: return std::nullopt;
  case OggStreamStart::OtherCodecs: return zrk::ustring("the Ogg file holds no Vorbis stream");
  case OggStreamStart::FirstPageOutOfReach:
    return zrk::ustring("no Ogg page begins within the first 64 KB of the file");
  default: break;
  }
  // A file that ends inside a page is cut; one whose pages are whole but end before a stream's last
  // page may be, where no damage to its headers shows.
  const OggEnding ending = FindOggEnding(OggPageRange{&pages});
  const zrk::ustring cut("the Ogg Vorbis file ends before its sample data");
  if (!chain.Unsupported() && ending == OggEnding::InsidePage)
    return cut;
  switch (FindVorbisHeaderDamage(pages, start, chain.HeadersDamaged())) {
  case VorbisHeaderDamage::FirstPage: return zrk::ustring("the first page of the Ogg stream is damaged");
  case VorbisHeaderDamage::HeaderPages: return zrk::ustring("the headers of the Ogg Vorbis stream are damaged");
  case VorbisHeaderDamage::None: break;
  }
  if (!chain.Unsupported() && ending == OggEnding::WithoutEndPage)
    return cut;
  return std::nullopt;
}

// How an Ogg Vorbis file ends (`FindOggEnding`), or nothing for a file that is no Ogg Vorbis stream:
// one whose first pages hold the stream's identification header, or that ends inside that page.
std::optional<OggEnding> VorbisFileEnding(OggPageMap& pages) {
  const OggStreamStart start = FindVorbisStreamStart(pages, OggDataEnd::FileEnd);
  if (start != OggStreamStart::Vorbis && start != OggStreamStart::CutVorbis)
    return std::nullopt;
  return FindOggEnding(OggPageRange{&pages});
}

}  // namespace

bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio) {
  audio = VorbisAudio{};
  OggPageMap pages(file);
  VorbisChain chain;
  if (!chain.Open(pages, MaxSampleFrames, OggDataEnd::FileEnd) || chain.Frames() == 0)
    return false;
  const auto channels = static_cast<std::uint8_t>(chain.Channels());
  std::vector<std::int16_t> samples(static_cast<std::size_t>(chain.Frames() * channels));
  const std::uint64_t frames = chain.Decode(samples.data());
  if (frames == 0)
    return false;
  samples.resize(static_cast<std::size_t>(frames * channels));
  audio.sampleRate = chain.SampleRate();
  audio.channels = channels;
  audio.frames = frames;
  audio.samples = std::move(samples);
  audio.truncated = chain.MoreFrames() && frames == chain.Frames();
  return true;
}

bool ImportVorbisSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file) {
  if (sample == 0 || sample > MaxSamples)
    return false;
  OggPageMap pages(file);
  VorbisChain chain;
  if (!chain.Open(pages, MaxSampleFrames, OggDataEnd::FileEnd)) {
    const std::optional<zrk::ustring> refusal = VorbisFileRefusal(pages, chain);
    return refusal ? sndFile.RefuseCutSampleFile(sample, *refusal) : false;
  }
  const std::optional<OggEnding> ending = VorbisFileEnding(pages);
  const bool cut = ending && *ending != OggEnding::Whole;
  if (chain.Frames() == 0) {
    if (cut)
      return sndFile.RefuseSampleFileCutBeforeData(sample, "Ogg Vorbis");
    return sndFile.RefuseCutSampleFile(sample, zrk::ustring(chain.Damage().pages != 0 || chain.Damage().outOfOrder
                                                                ? "the audio pages of the Ogg Vorbis stream are damaged"
                                                                : "the Ogg Vorbis stream holds no audio"));
  }

  // Built beside the slot, so that a stream that decodes to nothing, or a buffer that cannot be had,
  // leaves the old sample playing.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  const bool stereo = chain.Channels() == 2;
  record.ResetForType(ModTypeNone);
  record.m_c5Rate = chain.SampleRate();
  record.m_length = static_cast<std::uint32_t>(chain.Frames());
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                              (stereo ? SampleFlagStereo : 0));
  if (record.CreateData() == 0)
    return false;
  const std::uint64_t frames = chain.Decode(static_cast<std::int16_t*>(record.m_data));
  const bool reachedLimit = chain.MoreFrames() && frames == chain.Frames();
  if (frames == 0)
    return false;
  record.m_length = static_cast<std::uint32_t>(frames);
  if (reachedLimit)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  else if (cut && *ending == OggEnding::InsidePage)
    imported.MarkCutWithoutCount();
  else if (cut)
    imported.MarkWithoutEndPage();
  ReportOggDamage(sndFile, sample, chain.Damage());
  ReportVorbisLinksLeftOut(sndFile, sample, chain);
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
