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
#include <set>
#include <string>

namespace Korvane {

namespace {

constexpr int kHeaderPackets = 3;

// Whether the header fields after the capture pattern are a first page's as far as the bytes go:
// version 0, the flag that begins a stream, and page number 0.
bool HasFirstPageFields(std::span<const std::uint8_t> bytes) {
  const auto at = [&](std::size_t i) { return i < bytes.size() ? std::optional(bytes[i]) : std::nullopt; };
  if (at(4).value_or(0) != 0 || !(at(5).value_or(OggFirstPageFlag) & OggFirstPageFlag))
    return false;
  for (std::size_t i = 18; i < 22; i++) {
    if (at(i).value_or(0) != 0)
      return false;
  }
  return true;
}

// Whether the bytes agree with the start of the first page of a Vorbis stream as far as they go: the
// capture pattern whole, version 0, the flag that begins a stream, page number 0, and the start of the
// identification header where the page's data begins.
bool AgreesWithFirstVorbisPage(std::span<const std::uint8_t> bytes, bool withData) {
  const auto& capture = OggCapturePattern;
  if (bytes.size() < capture.size() || !std::equal(capture.begin(), capture.end(), bytes.begin()) ||
      !HasFirstPageFields(bytes))
    return false;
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

// What the bytes of entry `index` show of a first page that does not check out: the file ends inside
// a Vorbis stream's first page (cut), or a page that the data holds whole by its segment table, or
// that runs past the end of a whole chunk, is damaged: it carries a Vorbis identification header where
// its data begins (its capture pattern, checksum, a data byte or a lacing value changed), or its
// header is a first page's. Nothing for bytes that show no such page.
std::optional<OggStreamStart> FailedFirstPage(OggPageMap& pages, std::size_t index, OggDataEnd end) {
  zrk::IO::FileReader at = pages.Data();
  at.seek(pages.StartOf(index));
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments + VorbisIdentificationStart.size()> head{};
  const std::span<const std::uint8_t> bytes = at.peek_raw(head);
  const std::size_t headerSize =
      bytes.size() < OggPageHeaderSize ? OggPageHeaderSize + OggMaxSegments : OggPageHeaderSize + bytes[26];
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < std::min(headerSize, bytes.size()); i++)
    pageSize += bytes[i];
  const bool pastEnd = bytes.size() < headerSize || at.bytes_left() < pageSize;
  if (pastEnd && end == OggDataEnd::FileEnd && !pages.WholePageAfter(index))
    return AgreesWithFirstVorbisPage(bytes, true) ? std::optional(OggStreamStart::CutVorbis) : std::nullopt;
  if (bytes.size() > headerSize && BeginsWithVorbisIdentification(bytes.subspan(headerSize)))
    return OggStreamStart::DamagedVorbis;
  return AgreesWithFirstVorbisPage(bytes, false) ? std::optional(OggStreamStart::Damaged) : std::nullopt;
}

// Where the link that begins at entry `first` ends (`OggLinkBounds`): at the page that begins the next
// link, or at the end of the pages; nothing when no whole page follows (a tag or other bytes after the
// last stream).
std::optional<std::size_t> LinkEnd(OggPageMap& pages, std::size_t first) {
  OggLinkBounds bounds;
  bool pageTaken = false;
  std::size_t index = first;
  for (const OggMappedPage* page; (page = pages.At(index)) != nullptr; index++) {
    if (!page->Whole())
      continue;
    if (bounds.BeginsNextLink(*page))
      return index;
    pageTaken = true;
  }
  return pageTaken ? std::optional(index) : std::nullopt;
}

// One link opened by the chain's decoder: its stream of one or two channels, the range at its first
// audio page, and the frames its packets decode to, cut to what its size and `maxFrames` allow.
struct OpenedLink {
  OggPageRange audio;
  VorbisFrameCount count;
  bool moreFrames = false;   // the packets hold more frames than that
  bool unsupported = false;  // whole headers of a stream this reader does not take
};

bool OpenLink(OggPageRange link, VorbisDecoder& decoder, OpenedLink& opened, std::uint64_t maxFrames, OggDataEnd end) {
  opened.audio = link;
  if (!decoder.Open(opened.audio))
    return false;
  const int channels = decoder.Channels();
  if (decoder.SampleRate() == 0 || (channels != 1 && channels != 2)) {
    opened.unsupported = true;
    return false;
  }
  const std::uint64_t limit = std::min(decoder.MaxFrames(link.Bytes()), maxFrames);
  opened.count = decoder.CountFrames(opened.audio, false, limit, end);
  opened.moreFrames = opened.count.moreFrames;
  return true;
}

// Whether damage comes before the Vorbis stream's three header packets end: a page that fails its
// check (or junk), a page of the stream the Ogg library refuses, takes out of sequence or with a
// continued flag that does not fit, a first page without its flag, a page whose serial number belongs
// to no stream of the link, or the link ends before the packets (not the data: it may be cut).
bool VorbisHeaderPagesDamaged(OggPageMap& pages) {
  OggLinkStreams streams;
  OggLinkBounds bounds;
  std::optional<std::uint32_t> serial;
  int packets = 0;
  bool pageAfterOwn = false;  // of another stream, after the Vorbis stream's last page so far
  for (std::size_t index = 0; const OggMappedPage* page = pages.At(index); index++) {
    if (!page->Whole() || bounds.BeginsNextLink(*page))
      return true;
    const OggPageTaking taking = streams.Take(*page);
    if (!serial && page->vorbisHeader == 1) {
      serial = page->serial;
      if (taking != OggPageTaking::Begun || !page->Begins() || page->Continued() || page->sequence != 0)
        return true;
    } else if (!serial || page->serial != *serial) {
      if (taking == OggPageTaking::Refused)
        return true;
      pageAfterOwn = serial.has_value();
      continue;
    } else if (taking != OggPageTaking::Taken) {
      return true;
    } else if (packets == 1 && page->vorbisHeader != 3) {
      return true;  // the comment header begins the page after the identification header's
    }
    pageAfterOwn = false;
    packets += page->packetsEnded;
    if (packets >= kHeaderPackets)
      return false;
  }
  // The data ends before the headers do: as where it is cut, unless pages of other streams went on
  // after the stream's last.
  return pageAfterOwn;
}

}  // namespace

OggStreamStart FindVorbisStreamStart(OggPageMap& pages, OggDataEnd end) {
  bool otherStreams = false;
  std::set<std::uint32_t> begun;
  // Every stream of a link begins before any of them goes on: a Vorbis stream is among the first
  // pages, after those of a skeleton or other streams multiplexed with it.
  for (std::size_t index = 0;; index++) {
    const OggMappedPage* page = pages.At(index);
    // Junk before a first page is stepped over, as the Ogg library steps over it.
    if (page != nullptr && page->state == OggPageState::Junk)
      continue;
    if (page == nullptr && pages.FirstPageOutOfReach())
      break;  // nothing after the first 64 KB is looked at
    if (page == nullptr || !page->Whole()) {
      // The entry that stands where the next first page would begin does not check out.
      if (const std::optional<OggStreamStart> failed = FailedFirstPage(pages, index, end))
        return *failed;
      break;
    }
    if (page->vorbisHeader == 1)
      return OggStreamStart::Vorbis;
    // The first page of its stream here, with a later Vorbis header: the page before it is missing or
    // out of place. (Where a page of another codec began the stream, that is the stream's codec.)
    if (page->vorbisHeader != 0 && begun.count(page->serial) == 0)
      return OggStreamStart::DamagedVorbis;
    if (!page->Begins())
      break;
    begun.insert(page->serial);
    otherStreams = true;
  }
  // No Vorbis stream begins there. Data that begins as Ogg pages but holds none where the Ogg library
  // looks is refused with that reason; data that holds what is left of a Vorbis header, wherever it
  // stands, is a Vorbis stream whose first pages or headers are damaged.
  if (pages.FirstPageOutOfReach()) {
    std::array<std::uint8_t, 4> head{};
    const std::span<const std::uint8_t> bytes = pages.Data().peek_raw(head);
    return std::equal(bytes.begin(), bytes.end(), OggCapturePattern.begin(), OggCapturePattern.end())
               ? OggStreamStart::FirstPageOutOfReach
               : OggStreamStart::None;
  }
  if (HoldsVorbisHeaderSignature(pages.Data(), 0, pages.Data().length()))
    return OggStreamStart::DamagedVorbis;
  return otherStreams ? OggStreamStart::OtherCodecs : OggStreamStart::None;
}

bool BeginsWithFailedVorbisFirstPage(OggPageMap& pages, OggDataEnd end) {
  const OggMappedPage* first = pages.At(0);
  if (first == nullptr || first->Whole() || !FailedFirstPage(pages, 0, end))
    return false;
  if (first->state != OggPageState::Junk)
    return true;
  // Without its capture pattern, only a first page's other header fields tell such a page from other
  // bytes.
  zrk::IO::FileReader at = pages.Data();
  std::array<std::uint8_t, OggPageHeaderSize> head{};
  const std::span<const std::uint8_t> bytes = at.peek_raw(head);
  return bytes.size() == OggPageHeaderSize && HasFirstPageFields(bytes);
}

VorbisHeaderDamage FindVorbisHeaderDamage(OggPageMap& pages, OggStreamStart start, bool decoderFoundDamage) {
  if (start == OggStreamStart::Damaged)
    return VorbisHeaderDamage::FirstPage;
  if (start == OggStreamStart::DamagedVorbis || decoderFoundDamage || VorbisHeaderPagesDamaged(pages))
    return VorbisHeaderDamage::HeaderPages;
  return VorbisHeaderDamage::None;
}

void OggDamage::Add(const VorbisFrameCount& count) {
  pages += count.damagedPages;
  outOfOrder = outOfOrder || count.outOfOrder;
  lostFrames += count.lostFrames;
  addedFrames += count.addedFrames;
  lossUntold = lossUntold || count.lossUntold;
  countUntold = countUntold || count.countUntold;
}

VorbisChain::VorbisChain() : m_decoder(std::make_unique<VorbisDecoder>()) {}

VorbisChain::~VorbisChain() = default;
VorbisChain::VorbisChain(VorbisChain&&) noexcept = default;
VorbisChain& VorbisChain::operator=(VorbisChain&&) noexcept = default;

bool VorbisChain::Open(OggPageMap& pages, std::uint64_t maxFrames, OggDataEnd end) {
  std::unique_ptr<VorbisDecoder> decoder = std::move(m_decoder);
  *this = VorbisChain{};
  m_decoder = std::move(decoder);
  m_pages = &pages;
  std::size_t link = 0;
  // A link is taken while the links before it decode to fewer frames than `maxFrames`, also one whose
  // audio pages decode to none (all of them damaged): the next link goes on after it.
  while (!m_moreFrames && (m_links.empty() || m_frames < maxFrames)) {
    const std::optional<std::size_t> linkEnd = LinkEnd(pages, link);
    if (!linkEnd)
      break;
    const OggPageRange range{&pages, link, *linkEnd};
    OpenedLink next;
    const bool opened = OpenLink(range, *m_decoder, next, maxFrames, end);
    if (m_links.empty()) {
      m_unsupported = next.unsupported;
      m_headersDamaged = m_decoder->OpenFailure() == VorbisOpenFailure::DamagedHeaders;
      m_channels = m_decoder->Channels();
      m_sampleRate = m_decoder->SampleRate();
      if (!opened)
        return false;
    } else if (!opened || m_decoder->Channels() != m_channels || m_decoder->SampleRate() != m_sampleRate) {
      // A last link cut short is told by how the file ends (with the link before, where pages of its
      // streams may have come before its first); one that another link follows is not cut.
      m_moreFrames = next.moreFrames;
      const OggPageRange withLinkBefore{&pages, m_links.back().first, range.end};
      m_linksLeftOut = opened || (!next.moreFrames &&
                                  (range.LinkFollows() || FindOggEnding(withLinkBefore, end) == OggEnding::Whole));
      break;
    }
    m_frames = std::min(m_frames + next.count.frames, maxFrames);
    m_moreFrames = next.moreFrames;
    m_damage.Add(next.count);
    m_links.push_back(Link{link, *linkEnd, next.count.frames});
    link = *linkEnd;
  }
  return !m_links.empty();
}

template <typename T>
std::uint64_t VorbisChain::Decode(T* out) {
  const auto channels = static_cast<std::size_t>(m_channels);
  std::uint64_t written = 0;
  for (const Link& link : m_links) {
    if (written >= m_frames)
      break;
    if (link.frames == 0)
      continue;
    OggPageRange audio{m_pages, link.first, link.end};
    if (!m_decoder->Open(audio, true))
      break;
    written += m_decoder->Decode(audio, false, out + static_cast<std::size_t>(written) * channels,
                                 std::min(link.frames, m_frames - written));
  }
  return written;
}

template std::uint64_t VorbisChain::Decode<std::int8_t>(std::int8_t*);
template std::uint64_t VorbisChain::Decode<std::int16_t>(std::int16_t*);

bool ReportUnopenedVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                                std::uint64_t described, const VorbisChain& chain) {
  const OggStreamStart start = FindVorbisStreamStart(pages, end);
  if (start == OggStreamStart::FirstPageOutOfReach) {
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} not loaded: no Ogg page begins within the first "
                                                     "64 KB of its data",
                                                     slot));
    return true;
  }
  // The module says its data is Ogg: a file that ends inside the first capture pattern cut it.
  std::array<std::uint8_t, 4> head{};
  const std::span<const std::uint8_t> bytes = pages.Data().peek_raw(head);
  const auto& capture = OggCapturePattern;
  const bool cutCapture = end == OggDataEnd::FileEnd && !bytes.empty() && bytes.size() < capture.size() &&
                          std::equal(bytes.begin(), bytes.end(), capture.begin());
  if ((start == OggStreamStart::None || start == OggStreamStart::OtherCodecs) && !cutCapture)
    return false;
  // A file that ends inside a page is cut; one whose pages are whole but end before a stream's last
  // page may be, where no damage to its headers shows.
  const OggPageRange whole{&pages};
  const bool cutInsidePage = cutCapture || FindOggEnding(whole, end) == OggEnding::InsidePage;
  if (cutInsidePage && ReportCutVorbisSample(sndFile, slot, whole, end, 0, described, false))
    return true;
  switch (FindVorbisHeaderDamage(pages, start, chain.HeadersDamaged())) {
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
  // Whole headers that the decoder does not take are the caller's to say.
  return !cutInsidePage && ReportCutVorbisSample(sndFile, slot, whole, end, 0, described, false);
}

bool OpenModuleVorbisSample(CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                            std::uint64_t described, int sampleChannels, VorbisChain& chain, bool& handled) {
  handled = true;
  const bool opened = chain.Open(pages, described, end);
  if (chain.Channels() != 0 && !VorbisStreamFitsSample(chain.Channels(), sndFile, slot, sampleChannels)) {
    sndFile.m_Samples[slot].m_length = 0;
    return false;
  }
  if (!opened && !chain.HeadersRead()) {
    handled = ReportUnopenedVorbisSample(sndFile, slot, pages, end, described, chain);
    return false;
  }
  return true;
}

namespace {

// "N frames are lost", "N frames are added", both, or what is known when a loss is not told.
std::string DescribeLoss(const OggDamage& damage, bool onePage) {
  const std::string heldLost = onePage ? "the frames it held are lost" : "the frames they held are lost";
  if (damage.countUntold)
    return heldLost;
  // Where some loss is not told, only a net loss the pages tell is a least count.
  if (damage.lossUntold) {
    return damage.lostFrames > damage.addedFrames
               ? "at least " + std::to_string(damage.lostFrames - damage.addedFrames) + " frames are lost"
               : heldLost;
  }
  if (damage.lostFrames != 0 && damage.addedFrames != 0)
    return std::to_string(damage.lostFrames) + " frames are lost and " + std::to_string(damage.addedFrames) +
           " are added";
  if (damage.addedFrames != 0)
    return std::to_string(damage.addedFrames) + " frames are added";
  return damage.lostFrames != 0 ? std::to_string(damage.lostFrames) + " frames are lost" : "no frames are lost";
}

}  // namespace

void ReportOggDamage(const CSoundFile& sndFile, std::uint16_t slot, const OggDamage& damage) {
  if (damage.pages == 0 && !damage.outOfOrder)
    return;
  std::string what;
  if (damage.pages == 1)
    what = "a damaged page of its Ogg stream was skipped";
  else if (damage.pages > 1)
    what = std::to_string(damage.pages) + " damaged pages of its Ogg stream were skipped";
  if (damage.outOfOrder)
    what += what.empty() ? "pages of its Ogg stream are missing, repeated or out of order"
                         : ", and pages of it are missing, repeated or out of order";
  const bool onePage = damage.pages == 1 && !damage.outOfOrder;
  sndFile.AddToLog(LogWarning, zrk::format_message("Sample {}: {}; {}", slot, what, DescribeLoss(damage, onePage)));
}

void ReportVorbisSampleLoss(const CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                            const OggDamage& damage, std::uint64_t held, std::uint64_t described, bool restSilent) {
  ReportOggDamage(sndFile, slot, damage);
  ReportCutVorbisSample(sndFile, slot, OggPageRange{&pages}, end, held, described, restSilent);
}

void ReportVorbisLinksLeftOut(const CSoundFile& sndFile, std::uint16_t slot, const VorbisChain& chain) {
  if (chain.LinksLeftOut())
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} stops after stream {} of the file: the next stream "
                                                     "has other channels or another rate, or does not decode",
                                                     slot, chain.Links()));
}

}  // namespace Korvane
