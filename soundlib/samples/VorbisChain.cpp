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
#include <string>

namespace Korvane {

namespace {

constexpr int kHeaderPackets = 3;

// Whether the bytes agree with the start of the first page of a Vorbis stream as far as they go: the
// capture pattern whole, version 0, the flag that begins a stream, page number 0, and the start of the
// identification header where the page's data begins.
bool AgreesWithFirstVorbisPage(std::span<const std::uint8_t> bytes, bool withData) {
  const std::array<std::uint8_t, 4> capture = {'O', 'g', 'g', 'S'};
  const auto at = [&](std::size_t i) { return i < bytes.size() ? std::optional(bytes[i]) : std::nullopt; };
  if (bytes.size() < capture.size() || !std::equal(capture.begin(), capture.end(), bytes.begin()) ||
      at(4).value_or(0) != 0 || !(at(5).value_or(OggFirstPageFlag) & OggFirstPageFlag))
    return false;
  for (std::size_t i = 18; i < 22; i++) {
    if (at(i).value_or(0) != 0)
      return false;
  }
  if (!withData || bytes.size() < OggPageHeaderSize)
    return true;
  const std::size_t headerSize = OggPageHeaderSize + bytes[26];
  if (bytes.size() <= headerSize)
    return true;
  const std::span<const std::uint8_t> data = bytes.subspan(headerSize);
  const std::size_t present = std::min(data.size(), VorbisIdentificationStart.size());
  return std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(present),
                    VorbisIdentificationStart.begin());
}

// What the bytes at the reader show of a first page that does not check out: the file ends inside a
// Vorbis stream's first page (cut), or a page that the data holds whole by its segment table, or that
// runs past the end of a whole chunk, is damaged: it carries a Vorbis identification header where its
// data begins (its capture pattern, checksum, a data byte or a lacing value changed), or its header
// is a first page's. Nothing for bytes that show no such page.
std::optional<OggStreamStart> FailedFirstPage(const zrk::IO::FileReader& at, OggDataEnd end) {
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments + VorbisIdentificationStart.size()> head{};
  const std::span<const std::uint8_t> bytes = at.peek_raw(head);
  const std::size_t headerSize =
      bytes.size() < OggPageHeaderSize ? OggPageHeaderSize + OggMaxSegments : OggPageHeaderSize + bytes[26];
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < std::min(headerSize, bytes.size()); i++)
    pageSize += bytes[i];
  const bool pastEnd = bytes.size() < headerSize || at.bytes_left() < pageSize;
  if (pastEnd && end == OggDataEnd::FileEnd && !WholeOggPageFollows(at))
    return AgreesWithFirstVorbisPage(bytes, true) ? std::optional(OggStreamStart::CutVorbis) : std::nullopt;
  if (bytes.size() > headerSize && BeginsWithVorbisIdentification(bytes.subspan(headerSize)))
    return OggStreamStart::DamagedVorbis;
  return AgreesWithFirstVorbisPage(bytes, false) ? std::optional(OggStreamStart::Damaged) : std::nullopt;
}

// Where the link at the reader's position ends: at the page that begins a stream of another serial
// number once a page of the link's own audio or headers has passed (the next link of a chained file,
// as the reference decoder's library splits a chain), or at the end of the file; nothing when no
// whole page follows (a tag or other bytes after the last stream).
std::optional<zrk::IO::pos_type> LinkEnd(zrk::IO::FileReader file) {
  OggWalkedPage page;
  std::optional<std::uint32_t> serial;
  bool ownPagePassed = false;
  while (WalkToNextOggPage(file, page)) {
    if (page.state != OggPageState::Whole)
      continue;
    const OggPageHeader& header = page.info.header;
    const bool first = header.headerType & OggFirstPageFlag;
    if (!serial)
      serial = header.streamSerial;
    else if (first && header.streamSerial != *serial && ownPagePassed)
      return page.start;
    if (header.streamSerial == *serial && !first)
      ownPagePassed = true;
  }
  return serial ? std::optional(file.length()) : std::nullopt;
}

// One link opened: its stream of one or two channels, the reader at its first audio page, and the
// frames its packets decode to, cut to what its size and `maxFrames` allow.
struct OpenedLink {
  VorbisDecoder decoder;
  zrk::IO::FileReader audio;
  VorbisFrameCount count;
  bool moreFrames = false;   // the packets hold more frames than that
  bool unsupported = false;  // whole headers of a stream this reader does not take
};

// Opens the link of the pages from the reader's position up to `end`.
bool OpenLink(const zrk::IO::FileReader& link, zrk::IO::pos_type end, OpenedLink& opened, std::uint64_t maxFrames) {
  opened.audio = link;
  if (!opened.decoder.Open(opened.audio, false, end))
    return false;
  const int channels = opened.decoder.Channels();
  if (opened.decoder.SampleRate() == 0 || (channels != 1 && channels != 2)) {
    opened.unsupported = true;
    return false;
  }
  const std::uint64_t limit = std::min(opened.decoder.MaxFrames(end - link.position()), maxFrames);
  opened.count = opened.decoder.CountFrames(opened.audio, false, limit + 1, end);
  opened.moreFrames = opened.count.frames > limit;
  opened.count.frames = std::min(opened.count.frames, limit);
  return true;
}

// Whether, from position 0, a page that fails its check (or junk, or a gap in the Vorbis stream's page
// numbers) comes before the Vorbis stream's three header packets end, or the pages end before them.
bool VorbisHeaderPagesDamaged(zrk::IO::FileReader file) {
  file.seek(0);
  OggWalkedPage page;
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> serial;
  std::uint32_t nextSequence = 0;
  int packets = 0;
  while (WalkToNextOggPage(file, page, &data)) {
    if (page.state != OggPageState::Whole)
      return true;
    if (!serial && BeginsWithVorbisIdentification(data))
      serial = page.info.header.streamSerial;
    if (!serial || page.info.header.streamSerial != *serial)
      continue;
    if (page.info.header.pageSequence != nextSequence++)
      return true;
    for (std::size_t i = 0; i < page.info.header.segmentCount; i++) {
      if (page.info.segmentTable[i] < 255 && ++packets == kHeaderPackets)
        return false;
    }
  }
  return true;  // the pages end before the headers do: a page of them is missing
}

}  // namespace

OggStreamStart FindVorbisStreamStart(zrk::IO::FileReader file, OggDataEnd end) {
  file.seek(0);
  bool otherStreams = false;
  OggWalkedPage page;
  std::vector<std::uint8_t> data;
  // Every stream of a link begins before any of them goes on: a Vorbis stream is among the first
  // pages, after those of a skeleton or other streams multiplexed with it.
  for (zrk::IO::pos_type expected = 0;; expected = file.position()) {
    if (!WalkToNextOggPage(file, page, &data) || page.state != OggPageState::Whole) {
      // The page that stands where the next first page would begin does not check out.
      zrk::IO::FileReader at = file;
      at.seek(expected);
      if (const std::optional<OggStreamStart> failed = FailedFirstPage(at.read_chunk(at.bytes_left()), end))
        return *failed;
      break;
    }
    if (BeginsWithVorbisIdentification(data))
      return OggStreamStart::Vorbis;
    if (!(page.info.header.headerType & OggFirstPageFlag))
      break;
    otherStreams = true;
  }
  return otherStreams ? OggStreamStart::OtherCodecs : OggStreamStart::None;
}

VorbisHeaderDamage FindVorbisHeaderDamage(const zrk::IO::FileReader& file, OggStreamStart start) {
  if (start == OggStreamStart::Damaged)
    return VorbisHeaderDamage::FirstPage;
  if (start == OggStreamStart::DamagedVorbis || VorbisHeaderPagesDamaged(file))
    return VorbisHeaderDamage::HeaderPages;
  return VorbisHeaderDamage::None;
}

bool VorbisChain::Open(const zrk::IO::FileReader& pages, std::uint64_t maxFrames, OggDataEnd end) {
  *this = VorbisChain{};
  m_pages = pages;
  zrk::IO::FileReader link = pages;
  link.seek(0);
  // A link is taken while the links before it decode to fewer frames than `maxFrames`, also one whose
  // audio pages decode to none (all of them damaged): the next link goes on after it.
  while (!m_moreFrames && (m_links.empty() || m_frames < maxFrames)) {
    const zrk::IO::pos_type start = link.position();
    const std::optional<zrk::IO::pos_type> linkEnd = LinkEnd(link);
    if (!linkEnd)
      break;
    OpenedLink next;
    const bool opened = OpenLink(link, *linkEnd, next, maxFrames);
    if (m_links.empty()) {
      m_unsupported = next.unsupported;
      m_channels = next.decoder.Channels();
      m_sampleRate = next.decoder.SampleRate();
      if (!opened)
        return false;
    } else if (!opened || next.decoder.Channels() != m_channels || next.decoder.SampleRate() != m_sampleRate) {
      // A last link cut short is told by how the file ends; one that another link follows is not cut.
      const bool lastLink = *linkEnd == link.length();
      m_moreFrames = next.moreFrames;
      m_linksLeftOut =
          opened || (!next.moreFrames && (!lastLink || FindOggEnding(link, end, *linkEnd) == OggEnding::Whole));
      break;
    }
    m_frames = std::min(m_frames + next.count.frames, maxFrames);
    m_moreFrames = next.moreFrames;
    m_damage.pages += WalkOggPages(link, end, *linkEnd).damagedPages;
    m_damage.lostFrames += next.count.lostFrames;
    m_damage.lossUntold = m_damage.lossUntold || next.count.lossUntold;
    m_links.push_back(Link{start, *linkEnd, next.count.frames});
    link.seek(*linkEnd);
  }
  return !m_links.empty();
}

template <typename T>
std::uint64_t VorbisChain::Decode(T* out) const {
  const auto channels = static_cast<std::size_t>(m_channels);
  std::uint64_t written = 0;
  for (const Link& link : m_links) {
    if (written >= m_frames)
      break;
    if (link.frames == 0)
      continue;
    zrk::IO::FileReader audio = m_pages;
    audio.seek(link.start);
    VorbisDecoder decoder;
    if (!decoder.Open(audio, true, link.end))
      break;
    written += decoder.Decode(audio, false, out + static_cast<std::size_t>(written) * channels,
                              std::min(link.frames, m_frames - written), link.end);
  }
  return written;
}

template std::uint64_t VorbisChain::Decode<std::int8_t>(std::int8_t*) const;
template std::uint64_t VorbisChain::Decode<std::int16_t>(std::int16_t*) const;

bool ReportUnopenedVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages,
                                OggDataEnd end, std::uint64_t described) {
  const OggStreamStart start = FindVorbisStreamStart(pages, end);
  if (start == OggStreamStart::None || start == OggStreamStart::OtherCodecs)
    return false;
  if (ReportCutVorbisSample(sndFile, slot, pages, end, 0, described, false))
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

bool OpenModuleVorbisSample(CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages, OggDataEnd end,
                            std::uint64_t described, int sampleChannels, VorbisChain& chain, bool& handled) {
  handled = true;
  const bool opened = chain.Open(pages, described, end);
  if (chain.Channels() != 0 && !VorbisStreamFitsSample(chain.Channels(), sndFile, slot, sampleChannels)) {
    sndFile.m_Samples[slot].m_length = 0;
    return false;
  }
  if (!opened && !chain.HeadersRead()) {
    handled = ReportUnopenedVorbisSample(sndFile, slot, pages, end, described);
    return false;
  }
  return true;
}

void ReportOggDamage(const CSoundFile& sndFile, std::uint16_t slot, const OggDamage& damage) {
  if (damage.pages == 0)
    return;
  const bool one = damage.pages == 1;
  const std::string skipped = one ? "a damaged page of its Ogg stream was skipped"
                                  : std::to_string(damage.pages) + " damaged pages of its Ogg stream were skipped";
  std::string lost;
  if (damage.lossUntold && damage.lostFrames == 0)
    lost = one ? "the frames it held are lost" : "the frames they held are lost";
  else if (damage.lossUntold)
    lost = "at least " + std::to_string(damage.lostFrames) + " frames are lost";
  else if (damage.lostFrames == 0)
    lost = "no frames are lost";
  else
    lost = std::to_string(damage.lostFrames) + " frames are lost";
  sndFile.AddToLog(LogWarning, zrk::format_message("Sample {}: {}; {}", slot, skipped, lost));
}

void ReportVorbisSampleLoss(const CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages,
                            OggDataEnd end, const OggDamage& damage, std::uint64_t held, std::uint64_t described,
                            bool restSilent) {
  ReportOggDamage(sndFile, slot, damage);
  ReportCutVorbisSample(sndFile, slot, pages, end, held, described, restSilent);
}

void ReportVorbisLinksLeftOut(const CSoundFile& sndFile, std::uint16_t slot, const VorbisChain& chain) {
  if (chain.LinksLeftOut())
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} stops after stream {} of the file: the next stream "
                                                     "has other channels or another rate, or does not decode",
                                                     slot, chain.Links()));
}

}  // namespace Korvane
