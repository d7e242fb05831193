// The walk of Ogg pages that every reader of an Ogg stream shares, the stream layer's rules for taking
// a page, and how the pages of a range end.
#include "soundlib/samples/OggPageMap.hpp"

#include "soundlib/samples/VorbisDecoder.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace Korvane {

namespace {

// The Vorbis header packet (1, 3 or 5) that a page's first packet is, or 0. The first packet of a
// continued page begins after the lacing value that ends the packet it goes on with; an
// identification header counts only where the page ends it, as the Ogg library gives a stream's first
// packet only then.
std::uint8_t FirstPacketVorbisHeader(const OggPageInfo& info, std::span<const std::uint8_t> data) {
  const auto lacing = std::span(info.segmentTable).first(info.header.segmentCount);
  auto segment = lacing.begin();
  std::size_t at = 0;
  if (info.header.headerType & OggContinuedFlag) {
    for (; segment != lacing.end(); ++segment) {
      at += *segment;
      if (*segment < 255) {
        ++segment;
        break;
      }
    }
  }
  if (segment == lacing.end() || at + VorbisIdentificationStart.size() > data.size() ||
      !std::equal(VorbisIdentificationStart.begin() + 1, VorbisIdentificationStart.end(),
                  data.begin() + static_cast<std::ptrdiff_t>(at) + 1))
    return 0;
  const std::uint8_t type = data[at];
  const bool ended = std::any_of(segment, lacing.end(), [](std::uint8_t value) { return value < 255; });
  return type == 3 || type == 5 || (type == 1 && ended) ? type : 0;
}

}  // namespace

bool OggStreamGoesOnWith(std::uint32_t next, const OggMappedPage& entry) {
  // (Numbers wrap: a later one is less than half their range ahead.)
  constexpr std::uint32_t halfRange = 0x80000000u;
  return entry.numbered && entry.sequence - next < halfRange;
}

OggPageMap::OggPageMap(const zrk::IO::FileReader& data) : m_data(data), m_walker(data) {
  m_data.seek(0);
  m_walker.seek(0);
}

const OggMappedPage* OggPageMap::At(std::size_t index) {
  m_visits++;
  while (index >= m_pages.size()) {
    if (!WalkOn())
      return nullptr;
  }
  return &m_pages[index];
}

zrk::IO::pos_type OggPageMap::StartOf(std::size_t index) {
  if (const OggMappedPage* page = At(index))
    return page->start;
  return m_pages.empty() ? 0 : m_pages.back().end;
}

bool OggPageMap::WholePageAfter(std::size_t index) {
  const OggMappedPage* page = At(index);
  if (page == nullptr)
    return false;
  // Nothing is walked after a page past the end: it found out itself. A run is followed by a page.
  if (page->state != OggPageState::PastEnd)
    page = At(index + 1);
  return page != nullptr && (page->Whole() || page->pagesAfter);
}

bool OggPageMap::FirstPageOutOfReach() {
  for (std::size_t index = 0; const OggMappedPage* page = At(index); index++) {
    if (page->Whole())
      return false;
  }
  return m_firstPageOutOfReach;
}

void OggPageMap::ReadPage(const OggMappedPage& page, std::vector<std::uint8_t>& header,
                          std::vector<std::uint8_t>& body) const {
  zrk::IO::FileReader file = m_data;
  file.seek(page.start);
  header.resize(OggPageHeaderSize + page.segmentCount);
  file.read_raw(header);
  std::size_t bodySize = 0;
  for (std::size_t segment = 0; segment < page.segmentCount; segment++)
    bodySize += header[OggPageHeaderSize + segment];
  body.resize(bodySize);
  file.read_raw(body);
}

bool OggPageMap::SerialBefore(std::uint32_t serial, std::size_t index) {
  for (; m_serialsIndexed < index; m_serialsIndexed++) {
    const OggMappedPage* page = At(m_serialsIndexed);
    if (page == nullptr)
      break;
    if (page->Whole())
      m_firstPageOfSerial.try_emplace(page->serial, m_serialsIndexed);
  }
  const auto found = m_firstPageOfSerial.find(serial);
  return found != m_firstPageOfSerial.end() && found->second < index;
}

// Walks to the next whole page or page past the end, joining what comes before it into one run.
bool OggPageMap::WalkOn() {
  if (m_walked)
    return false;
  OggWalkedPage walked;
  OggMappedPage run;
  bool inRun = false;
  const auto next = [&] {
    if (m_next) {
      walked = *std::exchange(m_next, std::nullopt);
      return true;
    }
    const zrk::IO::pos_type searchEnd =
        m_wholePageSeen ? std::numeric_limits<zrk::IO::pos_type>::max() : OggFirstPageReach;
    return !m_firstPageOutOfReach && WalkToNextOggPage(m_walker, walked, &m_body, searchEnd);
  };
  while (next()) {
    m_firstPageOutOfReach = walked.searchStopped;
    if (walked.state == OggPageState::Damaged || walked.state == OggPageState::Junk) {
      if (!inRun) {
        run = OggMappedPage{};
        run.start = walked.start;
        run.state = OggPageState::Junk;
        run.leadingJunk = walked.state == OggPageState::Junk;
        inRun = true;
      }
      if (walked.state == OggPageState::Damaged) {
        if (!run.numbered && walked.versionZero) {
          run.headerType = walked.info.header.headerType;
          run.serial = walked.info.header.streamSerial;
          run.sequence = walked.info.header.pageSequence;
          run.numbered = true;
        }
        run.state = OggPageState::Damaged;
        run.pages++;
        run.pageLike = run.pageLike || walked.versionZero;
      }
      run.end = walked.end;
      continue;
    }
    if (inRun)
      m_pages.push_back(run);
    OggMappedPage page = WalkedEntry(walked);
    if (page.state == OggPageState::PastEnd)
      m_walked = true;  // nothing is read after a page past the end
    else
      JoinEmptyPages(page);
    m_pages.push_back(page);
    return true;
  }
  m_walked = true;
  if (inRun)
    m_pages.push_back(run);
  return inRun;
}

OggMappedPage OggPageMap::WalkedEntry(const OggWalkedPage& walked) {
  OggMappedPage page;
  page.start = walked.start;
  page.end = walked.end;
  page.state = walked.state;
  page.pages = 1;
  page.pagesAfter = walked.pagesAfter;
  page.pageLike = walked.couldBeginLink;
  const OggPageHeader& header = walked.info.header;
  if (walked.state != OggPageState::Whole) {
    // (A header the data ends inside is read as zeros.)
    page.numbered = walked.versionZero &&
                    std::equal(header.capturePattern.begin(), header.capturePattern.end(), OggCapturePattern.begin());
    page.serial = header.streamSerial;
    page.sequence = header.pageSequence;
    return page;
  }
  page.version = header.version;
  page.headerType = header.headerType;
  page.segmentCount = header.segmentCount;
  const auto lacing = std::span(walked.info.segmentTable).first(header.segmentCount);
  page.packetsEnded = static_cast<std::uint8_t>(
      std::count_if(lacing.begin(), lacing.end(), [](std::uint8_t value) { return value < 255; }));
  page.endsInsidePacket = !lacing.empty() && lacing.back() == 255;
  page.vorbisHeader = FirstPacketVorbisHeader(walked.info, m_body);
  page.serial = header.streamSerial;
  page.sequence = header.pageSequence;
  page.numbered = true;
  m_wholePageSeen = true;
  return page;
}

void OggPageMap::JoinEmptyPages(OggMappedPage& entry) {
  // Streams that hold data back write empty pages; hostile data may hold nothing else. An entry for
  // each would take the record more than the bytes of the pages.
  const auto empty = [](const OggMappedPage& page) {
    return page.Whole() && page.segmentCount == 0 && page.version == 0 && !page.Begins() && !page.Ends();
  };
  if (!empty(entry))
    return;
  OggWalkedPage walked;
  while (WalkToNextOggPage(m_walker, walked, &m_body)) {
    const OggMappedPage page = WalkedEntry(walked);
    const bool inSequence = entry.sequence + entry.pages == page.sequence && page.sequence != 0;
    if (!empty(page) || page.serial != entry.serial || page.headerType != entry.headerType || !inSequence) {
      m_next = walked;
      return;
    }
    entry.pages++;
    entry.end = page.end;
  }
}

bool OggLinkBounds::BeginsNextLink(const OggMappedPage& page) {
  constexpr std::uint32_t headerPackets = 3;
  const bool ownStream = m_vorbisSerial ? page.serial == *m_vorbisSerial : m_begun.count(page.serial) != 0;
  const bool linkBegun = m_vorbisSerial ? m_vorbisPackets >= headerPackets : m_pageThatBeginsNonePassed;
  const bool next = page.Begins() && !ownStream && linkBegun;
  if (next) {
    m_begun.clear();
    m_vorbisSerial.reset();
    m_vorbisPackets = 0;
    m_pageThatBeginsNonePassed = false;
  }
  if (!page.Begins()) {
    m_pageThatBeginsNonePassed = true;
  } else if (!ownStream) {
    m_begun.insert(page.serial);
    // The link's Vorbis stream is the first whose first page the Ogg library takes with an
    // identification header.
    if (!m_vorbisSerial && page.vorbisHeader == 1 && page.version == 0)
      m_vorbisSerial = page.serial;
  }
  if (m_vorbisSerial && page.serial == *m_vorbisSerial)
    m_vorbisPackets += page.packetsEnded;
  return next;
}

OggPageTaking OggLinkStreams::Take(const OggMappedPage& page) {
  if (page.version != 0)
    return OggPageTaking::Refused;
  auto found = m_streams.find(page.serial);
  OggPageTaking taking = OggPageTaking::Taken;
  if (found == m_streams.end()) {
    // Audio cut from a stream whose headers are stored elsewhere has no first page; after streams of
    // the link began, such a page is another stream's with a damaged serial number or first-page flag.
    if (!page.Begins() && !m_streams.empty())
      return OggPageTaking::Refused;
    found = m_streams.emplace(page.serial, Stream{}).first;
    m_open++;
    taking = OggPageTaking::Begun;
  } else if (page.sequence != found->second.nextSequence) {
    taking = page.Begins() && page.sequence == 0 ? OggPageTaking::BegunAgain : OggPageTaking::OutOfSequence;
  } else if (page.segmentCount != 0 && page.Continued() != found->second.packetOpen) {
    // (An empty page goes on with no packet and begins none, whatever its flag says.)
    taking = OggPageTaking::Mangled;
  }
  GoOn(found->first, found->second, page, taking != OggPageTaking::Begun);
  return taking;
}

void OggLinkStreams::GoOn(std::uint32_t serial, Stream& stream, const OggMappedPage& page, bool counted) {
  if (counted && !stream.ended)
    CountExpected(serial, stream.nextSequence, false);
  stream.nextSequence = page.sequence + page.pages;
  if (page.segmentCount != 0)
    stream.packetOpen = page.endsInsidePacket;
  if (stream.ended != page.Ends())
    page.Ends() ? m_open-- : m_open++;
  stream.ended = page.Ends();
  if (!stream.ended)
    CountExpected(serial, stream.nextSequence, true);
}

std::optional<std::uint32_t> OggLinkStreams::BegunStreamExpecting(std::uint32_t sequence, std::uint32_t except) {
  if (!m_begunExpecting) {
    m_begunExpecting.emplace();
    for (const auto& [serial, stream] : m_streams) {
      if (!stream.ended)
        (*m_begunExpecting)[stream.nextSequence].insert(serial);
    }
  }
  const auto expecting = m_begunExpecting->find(sequence);
  if (expecting == m_begunExpecting->end())
    return std::nullopt;
  for (const std::uint32_t serial : expecting->second) {
    if (serial != except)
      return serial;  // (the first other is found within two steps)
  }
  return std::nullopt;
}

void OggLinkStreams::TakeFor(std::uint32_t serial, const OggMappedPage& page) {
  if (const auto found = m_streams.find(serial); found != m_streams.end())
    GoOn(serial, found->second, page, true);
}

void OggLinkStreams::CountExpected(std::uint32_t sequence, bool in) {
  if (in)
    m_expected[sequence]++;
  else if (const auto found = m_expected.find(sequence); found != m_expected.end() && --found->second == 0)
    m_expected.erase(found);
}

void OggLinkStreams::CountExpected(std::uint32_t serial, std::uint32_t sequence, bool in) {
  CountExpected(sequence, in);
  if (!m_begunExpecting)
    return;
  if (in) {
    (*m_begunExpecting)[sequence].insert(serial);
  } else if (const auto found = m_begunExpecting->find(sequence); found != m_begunExpecting->end()) {
    found->second.erase(serial);
    if (found->second.empty())
      m_begunExpecting->erase(found);
  }
}

void OggLinkStreams::CountExpected(const StreamNotBegun& stream, bool in) {
  if (stream.ended)
    return;
  if (stream.nextSequence)
    CountExpected(*stream.nextSequence, in);
  else
    in ? m_notBegunUnnumbered++ : m_notBegunUnnumbered--;
}

void OggLinkStreams::NoteStreamNotBegun(std::uint32_t serial, const OggMappedPage& page) {
  const auto [found, added] = m_notBegun.try_emplace(serial);
  StreamNotBegun& stream = found->second;
  if (!added)
    CountExpected(stream, false);
  if (page.Whole()) {
    stream.nextSequence = page.sequence + page.pages;
    stream.ended = stream.ended || page.Ends();
  }
  CountExpected(stream, true);
}

bool OggLinkStreams::Ended(std::uint32_t serial) const {
  const auto found = m_streams.find(serial);
  return found != m_streams.end() && found->second.ended;
}

std::optional<std::uint32_t> OggLinkStreams::NextSequence(std::uint32_t serial) const {
  const auto found = m_streams.find(serial);
  if (found == m_streams.end())
    return std::nullopt;
  return found->second.nextSequence;
}

bool OggLinkStreams::OpenStreamExpects(std::uint32_t sequence, std::optional<std::uint32_t> except) const {
  const auto expected = m_expected.find(sequence);
  if (expected == m_expected.end())
    return false;
  const auto own = except ? m_streams.find(*except) : m_streams.end();
  const bool ownExpects = own != m_streams.end() && !own->second.ended && own->second.nextSequence == sequence;
  return expected->second > (ownExpects ? 1u : 0u);
}

OggEnding FindOggEnding(OggPageRange pages, OggDataEnd end) {
  OggLinkStreams streams;
  OggLinkBounds bounds;
  std::map<std::uint32_t, std::size_t> open;  // the streams begun and not ended, with their last page's index
  std::optional<std::size_t> lastDamaged;
  std::optional<std::size_t> lastEnded;  // of the link, which a new link clears
  // The serial numbers of pages refused in the link and in the one before: a stream of a link whose
  // pages came before its first page is damaged, not cut.
  std::set<std::uint32_t> refused, refusedBefore;
  // Of the link's streams that ended, the page number that follows the last page: what is left of a
  // page of such a stream that bears it, or a later one, shows that the stream went on.
  std::map<std::uint32_t, std::uint32_t> endedBefore;
  bool pagePassed = false;
  bool cut = false;
  const OggMappedPage* page = nullptr;
  for (std::size_t index = pages.first; (page = pages.At(index)) != nullptr; index++) {
    // After every stream ended, bytes that no reader could take for a page are junk, as a tag is, and
    // the file ends cut only inside a page that could begin another link.
    const auto ended = endedBefore.find(page->serial);
    const bool everyStreamEnded =
        pagePassed && open.empty() && (ended == endedBefore.end() || !OggStreamGoesOnWith(ended->second, *page));
    switch (page->state) {
    case OggPageState::Junk:
      if (!everyStreamEnded)
        lastDamaged = index;
      continue;
    case OggPageState::Damaged:
      if (!everyStreamEnded || page->pageLike)
        lastDamaged = index;
      continue;
    case OggPageState::PastEnd:
      if (end == OggDataEnd::FileEnd && !page->pagesAfter && (!everyStreamEnded || page->pageLike))
        cut = true;
      else if (!everyStreamEnded)
        lastDamaged = index;
      continue;
    case OggPageState::Whole: break;
    }
    pagePassed = true;
    if (bounds.BeginsNextLink(*page)) {
      open.clear();
      streams = OggLinkStreams{};
      lastEnded.reset();
      refusedBefore = std::exchange(refused, {});
      endedBefore.clear();
    }
    const OggPageTaking taking = streams.Take(*page);
    if (taking == OggPageTaking::Refused || taking == OggPageTaking::Mangled ||
        taking == OggPageTaking::OutOfSequence ||
        (taking == OggPageTaking::Begun &&
         (refused.count(page->serial) != 0 || refusedBefore.count(page->serial) != 0)))
      lastDamaged = index;
    if (taking == OggPageTaking::Refused) {
      refused.insert(page->serial);
      continue;
    }
    if (page->Ends()) {
      open.erase(page->serial);
      lastEnded = index;
      endedBefore[page->serial] = page->sequence + page->pages;
    } else {
      open[page->serial] = index;
    }
  }
  if (cut)
    return OggEnding::InsidePage;
  // A stream whose last page no page shows lost it to damage from its last whole page on, or to a cut
  // at a page's end; not to a cut where another stream of the link ended after it: the file went on.
  const auto from = [](const std::optional<std::size_t>& index, std::size_t last) { return index && *index >= last; };
  const bool mayBeCut = std::any_of(open.begin(), open.end(), [&](const auto& stream) {
    return !from(lastDamaged, stream.second) && !from(lastEnded, stream.second);
  });
  return mayBeCut ? OggEnding::WithoutEndPage : OggEnding::Whole;
}

}  // namespace Korvane
