// The Vorbis streams of Ogg pages: where a file's Vorbis stream begins among the first pages of its
// streams, the links of a chained file, and what a stream that does not open shows of why.
#include "soundlib/samples/VorbisChain.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace Korvane {

namespace {

constexpr int kHeaderPackets = 3;

// What the bytes at position 0 show of a first page that failed its check and that the file holds
// whole (by its segment table): a Vorbis identification header where the page carries its data (the
// capture pattern, checksum, a data byte or a lacing value changed), else a first page's header.
std::optional<OggStreamStart> DamagedFirstPage(const zrk::IO::FileReader& file) {
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments + VorbisIdentificationStart.size()> bytes{};
  const std::size_t size = file.peek_raw(bytes).size();
  if (size < OggPageHeaderSize)
    return std::nullopt;
  const std::size_t headerSize = OggPageHeaderSize + bytes[26];
  if (size < headerSize)
    return std::nullopt;
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < headerSize; i++)
    pageSize += bytes[i];
  if (file.length() < pageSize)
    return std::nullopt;  // the file ends inside the page: cut, not damaged
  if (BeginsWithVorbisIdentification(std::span(bytes).first(size).subspan(headerSize)))
    return OggStreamStart::DamagedVorbis;
  const OggPageHeader header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(bytes.data(), OggPageHeaderSize));
  const bool firstPageHeader = std::equal(header.capturePattern.begin(), header.capturePattern.end(), "OggS") &&
                               header.version == 0 && (header.headerType & OggFirstPageFlag) &&
                               header.pageSequence == 0;
  return firstPageHeader ? std::optional(OggStreamStart::Damaged) : std::nullopt;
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

// One link opened: its stream of one or two channels, the reader at its first audio page, and the
// frames its packets decode to at most, cut to what its size and `maxFrames` allow.
struct OpenedLink {
  VorbisDecoder decoder;
  zrk::IO::FileReader audio;
  std::uint64_t frames = 0;
  bool moreFrames = false;   // the packets hold more frames than that
  bool unsupported = false;  // whole headers of a stream this reader does not take
};

bool OpenLink(const zrk::IO::FileReader& link, OpenedLink& opened, std::uint64_t maxFrames) {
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

// Whether, from position 0, a page that fails its check comes before the Vorbis stream's three header
// packets end.
bool VorbisHeaderPagesDamaged(zrk::IO::FileReader file) {
  file.seek(0);
  OggPageInfo info;
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> serial;
  int packets = 0;
  while (file.bytes_left() > 0) {
    if (!ReadOggPage(file, info, &data))
      return true;
    if (!serial && BeginsWithVorbisIdentification(data))
      serial = info.header.streamSerial;
    if (!serial || info.header.streamSerial != *serial)
      continue;
    for (std::size_t i = 0; i < info.header.segmentCount; i++) {
      if (info.segmentTable[i] < 255 && ++packets == kHeaderPackets)
        return false;
    }
  }
  return false;
}

}  // namespace

OggStreamStart FindVorbisStreamStart(zrk::IO::FileReader file) {
  file.seek(0);
  bool otherStreams = false;
  OggPageInfo info;
  std::vector<std::uint8_t> data;
  // Every stream of a link begins before any of them goes on: a Vorbis stream is among the first
  // pages, after those of a skeleton or other streams multiplexed with it.
  while (ReadOggPage(file, info, &data)) {
    if (BeginsWithVorbisIdentification(data))
      return OggStreamStart::Vorbis;
    if (!(info.header.headerType & OggFirstPageFlag))
      return otherStreams ? OggStreamStart::OtherCodecs : OggStreamStart::None;
    otherStreams = true;
  }
  const zrk::IO::FileReader rest = file.read_chunk(file.bytes_left());
  if (EndsInsideFirstVorbisPage(rest))
    return OggStreamStart::CutVorbis;
  if (const std::optional<OggStreamStart> damaged = DamagedFirstPage(rest))
    return *damaged;
  return otherStreams ? OggStreamStart::OtherCodecs : OggStreamStart::None;
}

VorbisHeaderDamage FindVorbisHeaderDamage(const zrk::IO::FileReader& file, OggStreamStart start) {
  if (start == OggStreamStart::Damaged)
    return VorbisHeaderDamage::FirstPage;
  if (start == OggStreamStart::DamagedVorbis || VorbisHeaderPagesDamaged(file))
    return VorbisHeaderDamage::HeaderPages;
  return VorbisHeaderDamage::None;
}

bool VorbisChain::Open(const zrk::IO::FileReader& pages, std::uint64_t maxFrames) {
  *this = VorbisChain{};
  zrk::IO::FileReader rest = pages;
  rest.seek(0);
  // The frames counted are the most each link decodes to (its last block may be shorter), so each
  // link is counted up to `maxFrames`, and decoding stops there.
  while (!m_moreFrames && (m_links.empty() || m_frames < maxFrames)) {
    const std::uint64_t linkBytes = LinkBytes(rest);
    if (linkBytes == 0)
      break;
    const zrk::IO::FileReader link = rest.read_chunk(linkBytes);
    OpenedLink next;
    const bool usable = OpenLink(link, next, maxFrames);
    if (m_links.empty()) {
      if (!usable) {
        m_unsupported = next.unsupported;
        m_channels = next.decoder.Channels();
        m_sampleRate = next.decoder.SampleRate();
        return false;
      }
      m_channels = next.decoder.Channels();
      m_sampleRate = next.decoder.SampleRate();
    } else if (!usable || next.decoder.Channels() != m_channels || next.decoder.SampleRate() != m_sampleRate) {
      // A link cut short is told by how the file ends.
      m_moreFrames = next.moreFrames;
      m_linksLeftOut = usable || (!next.moreFrames && FindOggEnding(link) == OggEnding::Whole);
      break;
    }
    m_frames = std::min(m_frames + next.frames, maxFrames);
    m_moreFrames = next.moreFrames;
    m_links.push_back(Link{link, next.frames});
  }
  return !m_links.empty();
}

template <typename T>
std::uint64_t VorbisChain::Decode(T* out) const {
  const auto channels = static_cast<std::size_t>(m_channels);
  std::uint64_t written = 0;
  for (const Link& link : m_links) {
    zrk::IO::FileReader audio = link.bytes;
    VorbisDecoder decoder;
    if (written >= m_frames || !decoder.Open(audio, true))
      break;
    written += decoder.Decode(audio, false, out + static_cast<std::size_t>(written) * channels,
                              std::min(link.frames, m_frames - written));
  }
  return written;
}

template std::uint64_t VorbisChain::Decode<std::int8_t>(std::int8_t*) const;
template std::uint64_t VorbisChain::Decode<std::int16_t>(std::int16_t*) const;

bool ReportUnopenedVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages,
                                std::uint64_t described) {
  const OggStreamStart start = FindVorbisStreamStart(pages);
  if (start == OggStreamStart::None || start == OggStreamStart::OtherCodecs)
    return false;
  if (ReportCutVorbisSample(sndFile, slot, pages, 0, described, false))
    return true;
  switch (FindVorbisHeaderDamage(pages, start)) {
  case VorbisHeaderDamage::FirstPage:
    sndFile.AddToLog(LogWarning,
                     zrk::format_message("Sample {} not loaded: the first page of its Ogg stream is damaged", slot));
    return true;
  case VorbisHeaderDamage::HeaderPages:
    sndFile.AddToLog(LogWarning, zrk::format_message(
                                     "Sample {} not loaded: the headers of its Ogg Vorbis stream are damaged", slot));
    return true;
  case VorbisHeaderDamage::None: break;
  }
  return false;  // whole headers that the decoder does not take
}

bool OpenModuleVorbisSample(CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages,
                            std::uint64_t described, int sampleChannels, VorbisChain& chain, bool& handled) {
  handled = true;
  const bool opened = chain.Open(pages, described);
  if (chain.Channels() != 0 && !VorbisStreamFitsSample(chain.Channels(), sndFile, slot, sampleChannels)) {
    sndFile.m_Samples[slot].m_length = 0;
    return false;
  }
  if (!opened && !chain.HeadersRead()) {
    handled = ReportUnopenedVorbisSample(sndFile, slot, pages, described);
    return false;
  }
  return true;
}

void ReportVorbisLinksLeftOut(const CSoundFile& sndFile, std::uint16_t slot, const VorbisChain& chain) {
  if (chain.LinksLeftOut())
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} stops after stream {} of the file: the next stream "
                                                     "has other channels or another rate, or does not decode",
                                                     slot, chain.Links()));
}

}  // namespace Korvane
