// The Vorbis sample decoder: Ogg pages walked by our page reader, put together into packets by the
// stream layer of libogg and decoded by libvorbis, once its set-up's tables are paid for.
#include "soundlib/samples/VorbisDecoder.hpp"

#include "soundlib/model/LoadBudget.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisSetup.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Korvane {

namespace {

constexpr int kHeaderPackets = 3;
constexpr int kSetupPacket = 2;

// Which stream OggPackets follows when it is given no serial number.
enum class FirstStream : std::uint8_t {
  AnyPage,    // that of the first page (audio whose headers are stored elsewhere)
  VorbisPage  // that of the first page that begins with a Vorbis identification header: streams
              // multiplexed with it (a skeleton) may begin before it
};

// What the position a page of the stream tells is to its count of frames (`PositionBalance`).
enum class PagePosition : std::uint8_t {
  InStream,  // where the stream stands
  End,       // its length: the page is its last
  // Nothing of the stream's: the page came after its last, out of sequence (a page of another stream
  // under its serial number, or one repeated). The frames it gives are added.
  AfterEnd,
};

struct ToldPosition {
  std::int64_t position = -1;
  PagePosition role = PagePosition::InStream;
};

// The packets of one logical stream, from the pages of a range as oggdec reading a pipe finds them:
// damaged pages and junk are stepped over, and a page past the end ends them. Its pages go to the
// stream layer of libogg, which puts them together into packets; pages of other streams are left out.
// It also tells what the stream met on the way: pages skipped (damaged, or refused by the library's
// rules, `OggLinkStreams`), holes in the stream's page numbers, and whether damage took its end.
class OggPackets {
public:
  // `serial`: the stream's serial number, or nothing to follow the stream that `first` picks.
  // `streams`: the streams of the link as the pages before the range left them (the stream's header
  // pages), and `linkFirst` the entry the link begins at; without them the range begins the link.
  OggPackets(OggPageRange pages, std::optional<std::uint32_t> serial, FirstStream first,
             const OggLinkStreams* streams = nullptr, std::optional<std::size_t> linkFirst = std::nullopt)
      : m_pages(pages),
        m_linkFirst(linkFirst.value_or(pages.first)),
        m_index(pages.first),
        m_serial(serial),
        m_first(first),
        m_firstPagesOfData(first == FirstStream::VorbisPage && streams == nullptr && pages.first == 0) {
    if (streams != nullptr) {
      m_streams = *streams;
      m_pagePassed = true;
    }
    // What is left of a first page just before a later link's own, holding an identification header,
    // is skipped before the link's first page as one within the link would be.
    if (first == FirstStream::VorbisPage && streams == nullptr && pages.first > 0) {
      const OggMappedPage* before = pages.map->At(pages.first - 1);
      if (before != nullptr && !before->Whole() &&
          HoldsVorbisHeaderSignature(pages.map->Data(), before->start, before->end, VorbisIdentificationHeader))
        SkippedVorbisPage(*before, false);
    }
    ogg_stream_init(&m_stream, static_cast<int>(serial.value_or(0)));
    // As if no page came before: the first page fed is in sequence whatever its number (audio whose
    // headers were read apart). Holes are told by `OggLinkStreams`, which knows the pages before.
    ogg_stream_reset_serialno(&m_stream, static_cast<int>(serial.value_or(0)));
  }
  ~OggPackets() { ogg_stream_clear(&m_stream); }
  OggPackets(const OggPackets&) = delete;
  OggPackets& operator=(const OggPackets&) = delete;

  enum class Step : std::uint8_t { Packet, Position, End };
  // The next whole packet; false when the pages end. The packet's bytes last until the next call.
  bool Next(ogg_packet& packet) {
    for (;;) {
      const Step step = NextStep(packet);
      if (step != Step::Position)
        return step == Step::Packet;
    }
  }
  // The next whole packet, or a position that a page told and no packet carries
  // (`TakeUnheardPosition`), or the end of the pages.
  Step NextStep(ogg_packet& packet) {
    for (;;) {
      const int result = ogg_stream_packetout(&m_stream, &packet);
      if (result > 0)
        return Step::Packet;
      if (result < 0)
        continue;  // a hole, which the page that made it told
      const OggMappedPage* entry = m_pages.At(m_index);
      if (entry == nullptr)
        return Step::End;
      // A copy: looking at the next link's pages walks the map on, which may move its entries.
      const OggMappedPage page = *entry;
      // The reference decoder looks for the identification header among the pages that begin the
      // link's streams, and gives up at the first page that begins none.
      if (!m_serial && m_first == FirstStream::VorbisPage && page.Whole() && !page.Begins())
        return Step::End;
      if (m_firstPagesOfData && page.Whole() && !TakeFirstPageOfData(page))
        return Step::End;
      const std::size_t index = m_index++;
      if (page.Whole())
        TakePage(page, index);
      else
        Skip(page);
      if (m_unheard)
        return Step::Position;
    }
  }
  // The position of the page whose packets the Ogg library skipped, which no packet tells.
  ToldPosition TakeUnheardPosition() { return *std::exchange(m_unheard, std::nullopt); }
  // What the position of the page that the packets now given out end on is to the stream's count.
  PagePosition PositionRole() const { return m_role; }
  std::uint32_t Serial() const { return m_serial.value_or(0); }
  // The entry after the last page read.
  std::size_t Position() const { return m_index; }
  const OggLinkStreams& Streams() const { return m_streams; }
  // Whether the packets that follow come after a hole in the stream, or after a page whose start was
  // lost; asking clears it.
  bool TakeGap() { return std::exchange(m_gap, false); }
  // Whether the stream began again (a first page of its serial number after its last page).
  bool TakeRestart() { return std::exchange(m_restart, false); }
  std::uint32_t DamagedPages() const { return m_damagedPages; }
  // Runs of junk after every stream ended, which are not counted as damage.
  std::uint32_t JunkAfterEnd() const { return m_junkAfterEnd; }
  // Whether pages skipped held a stream that never began (`SkipRefused`).
  bool StreamLost() const { return m_streamLost; }
  // Whether what was skipped while the headers were read may have held the stream the link would
  // decode (`SkippedVorbisPage`): what the stream decoded tells nothing of what is lost.
  bool LinkStreamLost() const {
    return m_linkStreamLost || std::any_of(m_headerPageSerials.begin(), m_headerPageSerials.end(),
                                           [&](std::uint32_t serial) { return !m_streams.Begun(serial); });
  }
  // Whether two pages among the first of the data begin streams of one serial number.
  bool FirstPageRepeated() const { return m_firstPageRepeated; }
  bool OutOfOrder() const { return m_outOfOrder || m_endLostBeforeRestart; }
  // Whether a page of another stream of the link came out of sequence after the stream began.
  bool OtherPageOutOfSequence() const { return m_otherOutOfSequence; }
  // Whether a position the stream's pages told may be another stream's, and no last page of the
  // stream in sequence told its length since.
  bool PositionsDoubtful() const { return (m_positionsDoubtful && m_afterEnd != AfterEnd::Sure) || m_endsDisagree; }
  // Once the pages are read to the end of the range: whether damage took frames that no later page of
  // the stream tells.
  bool LossUntold() const {
    // Where its last page did not come (also in a file cut at a page's end, which the caller says),
    // no page tells what followed the last position told.
    return m_streamLost || m_lostBeforeRestart || m_pastEndLosesPages || (m_serial && !m_ownEndTaken);
  }
  // Whether the stream has not ended when the next link begins, or when the pages end after another
  // stream of the link ended (the file went on: it is not cut), and no damage explains it: its last
  // pages are missing.
  bool EndMissing() const {
    const bool pagesWentOn = m_pages.LinkFollows() ? m_index >= m_pages.end : m_otherEndAfterOwn;
    return m_serial && !m_ownEndTaken && !m_damageSinceOwnPage && pagesWentOn;
  }
  // A page past the end is damage where the data is a whole chunk or whole pages follow it; else the
  // file is cut there, which the caller says.
  bool PastEndDamaged(OggDataEnd end) const {
    return m_pastEnd && (end == OggDataEnd::ChunkEnd || m_pastEndPagesAfter);
  }

private:
  // The Ogg library opens data only where the first pages, up to one that begins no stream or the
  // Vorbis stream's next page, begin streams of serial numbers of their own: false for a page that
  // repeats one.
  bool TakeFirstPageOfData(const OggMappedPage& page) {
    if (!page.Begins() || (m_serial && page.serial == *m_serial)) {
      m_firstPagesOfData = false;
      return true;
    }
    m_firstPageRepeated = !m_firstSerials.insert(page.serial).second;
    return !m_firstPageRepeated;
  }

  void Skip(const OggMappedPage& run) {
    // After every stream ended, what is left of a page is damage, and what holds a Vorbis header's
    // first bytes lost the frames of a link that never began; bytes that no reader could take for a
    // page are junk, as a tag is. Damage after the stream's own end, where other streams of the link go
    // on, was theirs.
    const bool everyStreamEnded = EveryStreamEnded();
    if (run.state == OggPageState::PastEnd) {
      // Nothing after it is read: whole pages after it are lost. Where none follow, it is a cut or
      // junk: a page that could begin a link and that the file ends inside is a cut, which the caller
      // says.
      if (!everyStreamEnded || run.pagesAfter) {
        m_pastEnd = true;
        m_pastEndPagesAfter = run.pagesAfter;
        m_pastEndLosesPages = run.pagesAfter && PagesAfterMayBeOwn(run);
      } else if (OfLinkNeverBegun(run)) {
        m_damagedPages++;
        m_streamLost = true;
      }
      return;
    }
    const bool holdsVorbisHeader = HoldsVorbisHeader(run);
    if (everyStreamEnded && !run.pageLike && !holdsVorbisHeader) {
      // Unless the page before took in a link's first page: this is what is left of that link's pages.
      if (TookInFirstPage(m_index - 1)) {
        m_damagedPages++;
        m_skippedAfterOwnEnd = m_skippedAfterOwnEnd || m_ownEndTaken;
        m_streamLost = true;
        return;
      }
      m_junkAfterEnd++;
      m_skippedAfterOwnEnd = m_skippedAfterOwnEnd || m_ownEndTaken;
      return;
    }
    // What is left of a page whose header names another stream of the link, or a stream of an earlier
    // link after every stream ended (but its first page, which may begin a later link), is that
    // stream's. One of a stream that never began, while streams of the link go on, is that stream's
    // first: its later pages are its own.
    const bool unknown = run.pageLike && !m_streams.Shown(run.serial);
    const bool otherStreams = (unknown && everyStreamEnded && run.sequence != 0 && StrayOfEarlierLink(run.serial)) ||
                              (run.pageLike && m_serial && run.serial != *m_serial && m_streams.Shown(run.serial));
    if (!m_ownEndTaken && run.pageLike)
      m_streams.NoteStreamNotBegun(run.serial, run);
    m_skippedAfterOwnEnd = m_skippedAfterOwnEnd || (m_ownEndTaken && !otherStreams);
    const std::uint32_t damage = run.DamageCount(everyStreamEnded);
    m_damagedPages += damage;
    if (damage == 0)
      return;
    if (run.pageLike && m_serial && run.serial == *m_serial)
      m_damagedOwnNumber = run.sequence;
    // After the stream ended, what holds a Vorbis header's first bytes is of a link that never began;
    // so is what is left of a page of a serial number the link has not shown, past a Vorbis stream's
    // header pages, after every stream ended (as a whole such page is, `SkipRefused`), unless it could
    // begin a link itself.
    const bool ofLinkNeverBegun =
        holdsVorbisHeader || (everyStreamEnded && unknown && !run.Begins() && run.sequence >= 2);
    if (!m_ownEndTaken && !otherStreams)
      m_damageSinceOwnPage = true;
    else if (m_ownEndTaken && ofLinkNeverBegun && !otherStreams)
      m_streamLost = true;
    if (holdsVorbisHeader)
      SkippedVorbisPage(run, HoldsVorbisHeaderSignature(m_pages.map->Data(), run.start, run.end, VorbisLaterHeaders));
    NoteSkippedAfterOwnFirst();
  }

  // Whether the whole page before entry `index` holds a Vorbis identification header after its first
  // byte: a first page that it took in (its segment count raised), whose link the Ogg library never
  // sees begin. No other packet begins with one.
  bool TookInFirstPage(std::size_t index) const {
    if (index == m_pages.first)
      return false;
    const OggMappedPage* before = m_pages.At(index - 1);
    if (before == nullptr || !before->Whole())
      return false;
    const zrk::IO::pos_type body = before->start + OggPageHeaderSize + before->segmentCount;
    return HoldsVorbisHeaderSignature(m_pages.map->Data(), body + 1, before->end, VorbisIdentificationHeader);
  }

  void NoteSkippedAfterOwnFirst() { m_skippedAfterOwnFirst = m_skippedAfterOwnFirst || (m_serial && m_ownPages <= 1); }

  // Takes the whole page at entry `index`.
  void TakePage(OggMappedPage page, std::size_t index) {
    m_pagePassed = true;
    // A page flagged as its stream's last ends it only where its pages do not go on after it; the Ogg
    // library and the decoder take the flag as it stands, which ends nothing of what they give.
    if (page.Ends() && (MayBeOwn(page) ? StreamGoesOnAfter(index) : LaterPageFollows(page, index)))
      page.headerType &= static_cast<std::uint8_t>(~OggLastPageFlag);
    const bool endedBefore = m_serial && m_streams.Ended(*m_serial);
    const OggPageTaking taken = m_streams.Take(page);
    // A first page the library refuses gives no identification header: the search goes on.
    const bool vorbisFirstPage = page.vorbisHeader == 1 && taken != OggPageTaking::Refused;
    if (!m_serial && (m_first == FirstStream::AnyPage || vorbisFirstPage)) {
      m_serial = page.serial;
      ogg_stream_reset_serialno(&m_stream, static_cast<int>(page.serial));
    }
    // A first page that holds what is left of a Vorbis header but does not begin with one is damaged.
    if (page.Begins() && taken != OggPageTaking::Refused && page.vorbisHeader != 1 && HoldsVorbisHeader(page)) {
      m_damagedPages++;
      SkippedVorbisPage(page, false);
    }
    if (!m_serial || page.serial != *m_serial) {
      if (taken == OggPageTaking::Refused)
        SkipRefused(page);
      else if (m_serial && page.Ends())
        m_otherEndAfterOwn = true;
      m_otherOutOfSequence = m_otherOutOfSequence || (m_serial && taken == OggPageTaking::OutOfSequence);
      return;  // another stream's
    }
    m_otherEndAfterOwn = false;
    // A page of the stream with a Vorbis header after its end may begin it again with its first page
    // missing (a link of a chain whose links share a serial number), and so may a first page of it
    // before its end: it does where audio of the stream follows it in sequence, and the positions
    // after that count anew. Else it is a page out of place.
    OggPageTaking taking = taken;
    if (taken == OggPageTaking::BegunAgain && !endedBefore) {
      m_restartHeaders = RestartHeaders{!m_damageSinceOwnPage};
      taking = OggPageTaking::OutOfSequence;
    } else if (taken == OggPageTaking::OutOfSequence && page.vorbisHeader != 0 && endedBefore) {
      m_restartHeaders = RestartHeaders{!m_damageSinceOwnPage};
    } else if (m_restartHeaders && (taken != OggPageTaking::Taken || page.vorbisHeader == 0)) {
      if (taken == OggPageTaking::Taken)
        BeginAgainAfterMissingPages(m_restartHeaders->noDamageBefore);
      m_restartHeaders.reset();
    }
    switch (taking) {
    case OggPageTaking::Refused: SkipRefused(page); return;
    case OggPageTaking::OutOfSequence:
      // Where no page was skipped since the stream's last, its pages are missing or out of order.
      m_outOfOrder = m_outOfOrder || !m_damageSinceOwnPage;
      m_gap = true;
      break;
    case OggPageTaking::Mangled:
      m_damagedPages++;
      m_gap = true;
      break;
    case OggPageTaking::BegunAgain:
      m_ownEndTaken = false;
      m_restart = true;
      m_afterEnd = AfterEnd::No;
      break;
    case OggPageTaking::Begun:
      // Audio cut from a stream tells no page number it began at: damage before it may have held its
      // first pages, which the positions tell.
      m_gap = m_gap || m_damageSinceOwnPage;
      break;
    case OggPageTaking::Taken: break;
    }
    m_pages.map->ReadPage(page, m_header, m_body);
    TellPositionOf(page, taking);
    // A page skipped before a page of the stream in sequence was another stream's.
    m_damageSinceOwnPage = false;
    m_ownPages++;
    m_ownEndTaken = m_ownEndTaken || page.Ends();
    ogg_page oggPage{m_header.data(), static_cast<long>(m_header.size()), m_body.data(),
                     static_cast<long>(m_body.size())};
    ogg_stream_pagein(&m_stream, &oggPage);
    // The empty pages in sequence after the first of a run would each only move on the page number
    // that the stream layer expects next.
    if (page.pages > 1 && m_stream.pageno == static_cast<long>(page.sequence) + 1)
      m_stream.pageno += static_cast<long>(page.pages) - 1;
  }

  // Whether a whole page is of the stream followed, or is the page that picks it.
  bool MayBeOwn(const OggMappedPage& page) const {
    return m_serial ? page.serial == *m_serial : m_first == FirstStream::AnyPage || page.vorbisHeader == 1;
  }

  // Whether a page of the stream of `page` (at entry `index`) that bears a later number comes after it
  // in the range (also what is left of one): for another stream than the one followed, whether it went
  // on after a page flagged as its last. The numbers of each stream's pages are gathered once, with the
  // greatest from each page on, so that the pages after a stream's last are not looked through again
  // for every stream.
  bool LaterPageFollows(const OggMappedPage& page, std::size_t index) {
    if (!m_laterNumbers) {
      m_laterNumbers.emplace();
      std::vector<NumberFrom>& numbers = *m_laterNumbers;
      for (std::size_t at = m_pages.first; const OggMappedPage* entry = m_pages.At(at); at++) {
        if (entry->numbered)
          numbers.push_back({entry->serial, at, entry->sequence});
      }
      // By stream, each in the order of its pages.
      std::stable_sort(numbers.begin(), numbers.end(),
                       [](const NumberFrom& a, const NumberFrom& b) { return a.serial < b.serial; });
      for (std::size_t at = numbers.size(); at-- > 1;) {
        if (numbers[at - 1].serial == numbers[at].serial)
          numbers[at - 1].greatest = std::max(numbers[at - 1].greatest, numbers[at].greatest);
      }
    }
    const auto after = std::upper_bound(
        m_laterNumbers->begin(), m_laterNumbers->end(), std::pair(page.serial, index),
        [](const auto& key, const NumberFrom& entry) { return key < std::pair(entry.serial, entry.entry); });
    return after != m_laterNumbers->end() && after->serial == page.serial && after->greatest > page.sequence;
  }

  // Where a look through the pages after a page of a stream flagged as its last, whose stream expects
  // `next` after it, stops reading what came after that page: at a page of the stream that begins it
  // again (a first page numbered 0), or at another page flagged as its last (not that page repeated),
  // which ends the stream where it stands. Every look after such a page stops there, so that the
  // looks after many such pages read each page a few times, whatever order their numbers come in.
  static bool BeginsStreamAgain(const OggMappedPage& entry) {
    return entry.Whole() && entry.Begins() && entry.sequence == 0;
  }
  static bool EndsStreamAgain(const OggMappedPage& entry, std::uint32_t next) {
    return entry.Whole() && entry.Ends() && entry.sequence + entry.pages != next;
  }

  // Whether the stream of the page at entry `at`, flagged as its last, goes on after it, as its own
  // pages after it show before a first page numbered 0 begins it again: its next page in sequence
  // comes (also what is left of a damaged one, or a page the Ogg library refuses), not a page of
  // another stream under its serial number; or a page flagged as its last that bears a later number,
  // where the stream ends instead. A last page of an earlier number ends the look: where a last page
  // ends the stream, that one does; the same page repeated tells what the page does.
  bool StreamGoesOnAfter(std::size_t at) {
    if (const auto known = m_goesOnAfter.find(at); known != m_goesOnAfter.end())
      return known->second;
    const OggMappedPage flagged = *m_pages.At(at);
    const std::uint32_t next = flagged.sequence + flagged.pages;
    OtherPages others;
    std::vector<std::size_t> repeated;
    bool goesOn = false;
    for (std::size_t index = at + 1; const OggMappedPage* found = m_pages.At(index); index++) {
      // (A copy: looking further walks the map on, which may move its entries.)
      const OggMappedPage entry = *found;
      if (!entry.numbered)
        continue;
      const bool whole = entry.Whole();
      if (entry.serial != flagged.serial) {
        others.since[entry.serial].push_back({entry.sequence, whole ? entry.pages : 1});
        continue;
      }
      if (BeginsStreamAgain(entry))
        break;
      const bool later = OggStreamGoesOnWith(next, entry);
      if ((entry.sequence == next && !OtherStreamsPage(index, others)) || (later && whole && entry.Ends())) {
        goesOn = true;
        break;
      }
      if (EndsStreamAgain(entry, next))
        break;
      if (whole && entry.Ends())
        repeated.push_back(index);
      others.LookedAt();
    }
    for (const std::size_t index : repeated)
      m_goesOnAfter.emplace(index, goesOn);
    return goesOn;
  }

  // The pages of other streams than the stream, as a look through the pages after a page of it
  // met them: the page number each expects next, as they told up to the last page of the stream met,
  // and the numbers of the pages of each since (a run of empty pages: its first, and how many; of
  // damaged pages, the first that tells one).
  struct OtherPages {
    std::map<std::uint32_t, std::uint32_t> expected;
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> since;

    void LookedAt() {
      for (const auto& [serial, pages] : since)
        expected[serial] = pages.back().first + pages.back().second;
      since.clear();
    }
  };

  // Whether the page at `index` (or what is left of it), of the stream, which bears the number the
  // stream expects after a page flagged as its last, is another stream's under its serial number:
  // another stream of the link lacks a page where it stands. Its pages since the stream's page before
  // it (`others`) and up to the stream's next page (of that number or a later one, or where the look
  // after the flagged page stops) bear an earlier and a later number than the page, but none of that
  // one (its page before them counts as the earlier), or its first page after the page bears a later
  // number than it expected next.
  bool OtherStreamsPage(std::size_t index, const OtherPages& others) {
    const std::uint32_t number = m_pages.At(index)->sequence;
    const std::uint32_t serial = m_pages.At(index)->serial;
    constexpr std::uint32_t halfRange = 0x80000000u;  // numbers wrap: a later one is less than this ahead
    struct Numbers {
      std::optional<std::uint32_t> next;
      bool earlier = false;
      bool same = false;
      bool later = false;
      bool pageAfter = false;
      bool holeAtPage = false;
    };
    std::map<std::uint32_t, Numbers> streams;
    const auto note = [&](std::uint32_t other, std::uint32_t sequence, std::uint32_t pages, bool afterPage) {
      const auto [at, added] = streams.try_emplace(other);
      Numbers& numbers = at->second;
      if (added) {
        const auto expected = others.expected.find(other);
        numbers.next =
            expected != others.expected.end() ? std::optional(expected->second) : m_streams.NextExpected(other);
        numbers.earlier = numbers.next && number - *numbers.next < halfRange;
      }
      if (afterPage && !std::exchange(numbers.pageAfter, true))
        numbers.holeAtPage = numbers.next && sequence - *numbers.next - 1 < halfRange - 1;
      numbers.next = sequence + pages;
      // (A run of empty pages stands for the numbers from its first on.)
      const std::uint32_t from = number - sequence;
      if (from < pages)
        numbers.same = true;
      else if (from < halfRange)
        numbers.earlier = true;
      else
        numbers.later = true;
    };
    for (const auto& [other, pages] : others.since) {
      for (const auto& [sequence, count] : pages)
        note(other, sequence, count, false);
    }
    for (index++; const OggMappedPage* page = m_pages.At(index); index++) {
      if (!page->numbered)
        continue;
      // (Pages of the stream of earlier numbers, repeated or out of place, are not its next.)
      if (page->serial == serial &&
          (number - page->sequence - 1 >= halfRange - 1 || BeginsStreamAgain(*page) || EndsStreamAgain(*page, number)))
        break;
      if (page->serial != serial)
        note(page->serial, page->sequence, page->Whole() ? page->pages : 1, true);
    }
    return std::any_of(streams.begin(), streams.end(), [](const auto& stream) {
      const Numbers& numbers = stream.second;
      return (numbers.earlier && numbers.later && !numbers.same) || numbers.holeAtPage;
    });
  }

  // Whether the whole pages after a page that runs past the end, which no reader reads, hold a page
  // of the stream, or of a stream that did not begin in the link before them (the next link's, or the
  // stream's under a damaged serial number). Pages of the link's other streams are not its loss. The
  // bytes left after such a page are fewer than a page holds.
  bool PagesAfterMayBeOwn(const OggMappedPage& pastEnd) const {
    zrk::IO::FileReader rest = m_pages.map->Data();
    rest.seek(pastEnd.start + OggCapturePattern.size());
    OggPageInfo info;
    for (zrk::IO::pos_type start = rest.position(); ReadOggPageSkippingJunk(rest, info); start = rest.position()) {
      const std::uint32_t serial = info.header.streamSerial;
      // A header page of the stream after its end holds no frames (a page out of place), nor does any
      // page after a last page that came in sequence, such pages only adding frames, but its next page
      // in sequence: the stream went on (`StreamGoesOnAfter`).
      const bool ownAudio =
          m_serial && serial == *m_serial &&
          (m_afterEnd != AfterEnd::Sure || info.header.pageSequence == m_streams.NextSequence(serial)) &&
          !(m_ownEndTaken && HoldsVorbisHeaderSignature(m_pages.map->Data(), start, rest.position()));
      if (ownAudio || (info.header.headerType & OggFirstPageFlag) || !m_streams.Shown(serial))
        return true;
    }
    return false;
  }

  // Whether the last page, which runs past the end after every stream ended, is of a link whose first
  // pages were lost: of version 0, of a serial number the link has not shown, and past a Vorbis
  // stream's header pages, or holding a Vorbis header's first bytes. One that could begin a link is
  // where the file was cut, which the caller says.
  bool OfLinkNeverBegun(const OggMappedPage& pastEnd) const {
    if (pastEnd.pageLike)
      return false;
    zrk::IO::FileReader rest = m_pages.map->Data();
    rest.seek(pastEnd.start);
    std::array<std::uint8_t, OggPageHeaderSize> bytes{};
    if (rest.read_raw(bytes).size() != bytes.size())
      return false;
    const OggPageHeader header = OggPageHeader::FromBytes(bytes);
    return header.version == 0 && !m_streams.Shown(header.streamSerial) && !StrayOfEarlierLink(header.streamSerial) &&
           (header.pageSequence >= 2 || HoldsVorbisHeader(pastEnd));
  }

  // Every stream of the link begun has ended: also the stream, where a page of it out of place came
  // after its last.
  bool EveryStreamEnded() const {
    return m_pagePassed &&
           (m_streams.AllEnded() || (m_ownEndTaken && m_streams.OpenStreams() == 1 && !m_streams.Ended(*m_serial)));
  }

  // The granule position of the page last read (`m_header`).
  std::int64_t GranulePosition() const {
    return static_cast<std::int64_t>(
        OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(m_header.data(), OggPageHeaderSize))
            .granulePosition);
  }

  // Whether the whole page after `page` (past what is skipped between) is the next of its stream.
  bool NextPageGoesOn(const OggMappedPage& page) const {
    const OggMappedPage* next = m_pages.At(m_index);
    if (next != nullptr && !next->Whole() && next->state != OggPageState::PastEnd)
      next = m_pages.At(m_index + 1);
    return next != nullptr && next->Whole() && next->serial == page.serial &&
           next->sequence == page.sequence + page.pages;
  }
  // Whether a page of this serial number, which the link has not shown, is a stray page of a stream of
  // an earlier link: right after the stream ended and whatever other streams of the link skipped. After
  // bytes skipped that no stream of the link explains, it may be what is left of a later link of that
  // serial number whose first pages were lost.
  bool StrayOfEarlierLink(std::uint32_t serial) const {
    return m_ownEndTaken && !m_skippedAfterOwnEnd && m_pages.map->SerialBefore(serial, m_linkFirst);
  }
  // Whether a whole page belongs to the link after the range, whose first page of its stream came
  // after it: a stream of its serial number begins there, and holds no page of its number. (Where one
  // does, the page is of a link of that serial number that never began.) The next link's pages are
  // looked through once, and only for such a page.
  bool OfNextLink(const OggMappedPage& page) {
    if (!m_pages.LinkFollows())
      return false;
    if (!m_nextLink) {
      m_nextLink.emplace();
      OggLinkBounds bounds;
      for (std::size_t index = m_pages.end;; index++) {
        const OggMappedPage* next = m_pages.map->At(index);
        if (next == nullptr || (next->Whole() && bounds.BeginsNextLink(*next)))
          break;
        if (next->Whole() && next->Begins())
          m_nextLink->begun.insert(next->serial);
        if (next->Whole())
          m_nextLink->pages.emplace(next->serial, next->sequence);
      }
    }
    return m_nextLink->begun.count(page.serial) != 0 && m_nextLink->pages.count({page.serial, page.sequence}) == 0;
  }

  bool HoldsVorbisHeader(const OggMappedPage& entry) const {
    return HoldsVorbisHeaderSignature(m_pages.map->Data(), entry.start, entry.end);
  }

  // What is left of another Vorbis stream's first page (`headerPage`: its comment and set-up page),
  // skipped while the headers of the link's Vorbis stream are looked for and read. The streams of a link
  // begin in the order of their first pages and their header pages follow in that order: where it
  // stands before the stream's own first page (or own header page), the link would have been that
  // stream's, had the page come through, and what it held is not told. Later it is of a stream the
  // link does not decode, and so is a header page that bears the number that another stream begun in
  // the link expects next (that stream's under a damaged serial number), or one after damage that
  // followed the stream's own first page, which may have held that stream's first page.
  void SkippedVorbisPage(const OggMappedPage& skipped, bool headerPage) {
    if (m_first != FirstStream::VorbisPage)
      return;
    if (!m_serial) {
      m_linkStreamLost = true;
    } else if (headerPage && (m_skippedAfterOwnFirst ||
                              (skipped.Whole() && m_streams.OpenStreamExpects(skipped.sequence, m_serial)))) {
      m_streams.NoteStreamNotBegun(skipped.serial, skipped);
    } else if (headerPage && m_ownPages <= 1) {
      m_headerPageSerials.insert(skipped.serial);  // unless that stream begins after all
    }
  }

  // The stream begins again after pages of it are missing: its end, or the new stream's first page.
  // `noDamageBefore`: no page was skipped that explains it.
  void BeginAgainAfterMissingPages(bool noDamageBefore) {
    m_endLostBeforeRestart = m_endLostBeforeRestart || noDamageBefore;
    m_lostBeforeRestart = true;
    m_ownEndTaken = false;
    m_restart = true;
    m_afterEnd = AfterEnd::No;
  }

  // What the position a page of the stream tells is to its count (`m_role`), taken as `taking`; the
  // page was read into `m_header`.
  void TellPositionOf(const OggMappedPage& page, OggPageTaking taking) {
    // A page after a hole that bears the number another stream begun in the link expects next may be
    // that stream's under the stream's serial number (which is taken to go on past it), and so may one
    // that bears the number of a damaged page of the stream just before it: the position it tells (a
    // header page's tells none) may be none of the stream's.
    const std::optional<std::uint32_t> other = taking == OggPageTaking::OutOfSequence
                                                   ? m_streams.BegunStreamExpecting(page.sequence, *m_serial)
                                                   : std::nullopt;
    if (other)
      m_streams.TakeFor(*other, page);
    const bool doubtful = other || (m_damageSinceOwnPage && m_damagedOwnNumber == page.sequence);
    m_positionsDoubtful = m_positionsDoubtful || (doubtful && GranulePosition() > 0);
    m_damagedOwnNumber.reset();
    // Pages after the stream's last (`StreamGoesOnAfter`) are none of its own: another stream's under
    // its serial number, or repeated.
    const bool inSequence = taking == OggPageTaking::Taken || taking == OggPageTaking::Mangled;
    if (m_afterEnd != AfterEnd::No) {
      m_role = PagePosition::AfterEnd;
      m_outOfOrder = true;
      // Another last page that tells another length: which is the stream's cannot be told.
      m_endsDisagree = m_endsDisagree || (page.Ends() && GranulePosition() != m_endPosition);
    } else {
      m_role = page.Ends() ? PagePosition::End : PagePosition::InStream;
      if (page.Ends())
        m_endPosition = GranulePosition();
      const bool sure = (inSequence || taking == OggPageTaking::Begun) && !doubtful;
      m_afterEnd = !page.Ends() ? AfterEnd::No : sure ? AfterEnd::Sure : AfterEnd::Doubtful;
    }
    // The library skips the packet that a continued page goes on with where the stream holds none
    // open, or after a hole: where no other packet ends on the page, the page alone tells where the
    // stream stands, and what the skipped packet held.
    if (page.Continued() && taking != OggPageTaking::Taken && page.packetsEnded <= 1) {
      if (const std::int64_t position = GranulePosition(); position >= 0)
        m_unheard = ToldPosition{position, m_role};
    }
  }

  // A page the library does not take: a page of the stream, of another stream of the link, or one
  // whose serial number or first-page flag no longer tells whose it is. While the stream goes on, such
  // a page may be its own, and a stream it shows is one of the link's; a page of another stream is not
  // its loss. After the stream ended, a page of a serial number the link has not shown is of a link
  // that never began (its first pages lost, or without their flag), whose frames are lost, untold,
  // where it holds a Vorbis header's first bytes. So is an audio page, unless it bears the number that
  // a stream of the link that goes on expects next (also one the link showed without its first page),
  // or a stream the link showed only by what is left of a damaged page has not ended: then it is that
  // stream's under a damaged serial number.
  void SkipRefused(const OggMappedPage& page) {
    // A page of a stream of another link is not the stream's loss: one of the next link, whose first
    // page came after it (damage in that link, which the next link's pages tell), and a stray page of
    // an earlier link's stream (`StrayOfEarlierLink`), which the tool skips as junk, unless it is a
    // stream's first (without its flag) or the next page goes on with it in sequence: a later link of
    // that serial number.
    const bool known = m_streams.Shown(page.serial);
    if (!known) {
      if (OfNextLink(page))
        return;
      if (page.sequence != 0 && StrayOfEarlierLink(page.serial) && !NextPageGoesOn(page)) {
        m_junkAfterEnd++;
        return;
      }
    }
    m_damagedPages++;
    m_skippedAfterOwnEnd = m_skippedAfterOwnEnd || (m_ownEndTaken && !known);
    const bool holdsVorbisHeader = HoldsVorbisHeader(page);
    if (holdsVorbisHeader)
      SkippedVorbisPage(page, page.vorbisHeader == 3 || page.vorbisHeader == 5);
    NoteSkippedAfterOwnFirst();
    const bool ownMayBe = !m_serial || page.serial == *m_serial || !known;
    if (!m_ownEndTaken) {
      if (ownMayBe)
        m_damageSinceOwnPage = true;
      m_streams.NoteStreamNotBegun(page.serial, page);
    } else if (!known && !holdsVorbisHeader &&
               (m_streams.OpenStreamExpects(page.sequence) || m_streams.StreamNotBegunOpen())) {
      m_streams.NoteStreamNotBegun(page.serial, page);  // its later pages are that stream's too
    } else if (!known && (holdsVorbisHeader || page.sequence >= 2)) {
      // (A Vorbis stream's first two pages carry its headers: others of no Vorbis header hold none.)
      m_streamLost = true;
    }
  }

  OggPageRange m_pages;
  std::size_t m_linkFirst;
  std::size_t m_index;
  std::optional<std::uint32_t> m_serial;
  FirstStream m_first;
  OggLinkStreams m_streams;
  ogg_stream_state m_stream{};
  std::vector<std::uint8_t> m_header;
  std::vector<std::uint8_t> m_body;
  bool m_pagePassed = false;
  bool m_gap = false;
  bool m_restart = false;
  std::uint32_t m_damagedPages = 0;
  std::uint32_t m_junkAfterEnd = 0;
  bool m_outOfOrder = false;
  bool m_damageSinceOwnPage = false;
  bool m_streamLost = false;          // pages skipped held a stream that never began
  bool m_otherOutOfSequence = false;  // a page of another stream of the link came out of sequence
  bool m_linkStreamLost = false;
  std::set<std::uint32_t> m_headerPageSerials;  // of header pages skipped before the stream's own
  bool m_skippedAfterOwnFirst = false;          // damage or a refused page after the first page, before the next
  bool m_lostBeforeRestart = false;             // the stream began again before it ended, or without its first page
  bool m_endLostBeforeRestart = false;          // and no damage explains it
  bool m_ownEndTaken = false;                   // the stream's last page came, in order or not
  bool m_pastEnd = false;
  bool m_pastEndPagesAfter = false;
  bool m_pastEndLosesPages = false;  // whole pages after it, never read, may have held the stream's frames
  std::uint32_t m_ownPages = 0;      // the stream's pages taken
  bool m_firstPagesOfData;
  std::set<std::uint32_t> m_firstSerials;
  bool m_firstPageRepeated = false;
  // Header pages of the stream after its end or after damage, while no audio page followed them.
  struct RestartHeaders {
    bool noDamageBefore;
  };
  std::optional<RestartHeaders> m_restartHeaders;
  // Whether the stream's last page came: in sequence, or after a hole or telling a position that may
  // be another stream's.
  enum class AfterEnd : std::uint8_t { No, Sure, Doubtful };
  AfterEnd m_afterEnd = AfterEnd::No;
  bool m_positionsDoubtful = false;
  bool m_endsDisagree = false;                      // last pages of the stream that tell two lengths
  std::int64_t m_endPosition = 0;                   // told by its last page
  std::optional<std::uint32_t> m_damagedOwnNumber;  // told by a damaged page of the stream since its last
  bool m_otherEndAfterOwn = false;                  // another stream of the link ended after the stream's last page
  // Bytes skipped after the stream ended that no other stream of the link explains.
  bool m_skippedAfterOwnEnd = false;
  PagePosition m_role = PagePosition::InStream;
  std::optional<ToldPosition> m_unheard;
  // The streams the next link begins, and its pages, once asked for.
  struct NextLink {
    std::set<std::uint32_t> begun;
    std::set<std::pair<std::uint32_t, std::uint32_t>> pages;  // serial and page numbers
  };
  std::optional<NextLink> m_nextLink;
  // Of pages flagged as the stream's last, repeated after one whose pages were looked through:
  // whether the stream goes on after them (`StreamGoesOnAfter`), so that each is looked through once.
  std::map<std::size_t, bool> m_goesOnAfter;
  // The entries of the range's pages by stream, each with the greatest page number of its stream from
  // there on, once asked for (`LaterPageFollows`).
  struct NumberFrom {
    std::uint32_t serial;
    std::size_t entry;
    std::uint32_t greatest;
  };
  std::optional<std::vector<NumberFrom>> m_laterNumbers;
};

// Takes the memory of a set-up's tables from the sample bytes of the running load, as the samples
// they decode to; outside a load a stream may take what a load of its own bytes could.
bool TakeSetupMemory(std::uint64_t bytes, std::uint64_t streamBytes) {
  if (LoadBudget* budget = LoadBudget::Current(); budget != nullptr && budget->IsActive())
    return budget->TakeSampleBytes(bytes);
  return bytes <= LoadBudget::SampleByteLimit(streamBytes);
}

}  // namespace

struct VorbisDecoder::State {
  State() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~State() {
    if (synthesis) {
      vorbis_block_clear(&block);
      vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  bool synthesis = false;
  std::uint32_t serial = 0;
  // The identification and set-up packets the decoder was built from: another stream with the same
  // ones decodes with the same tables.
  std::vector<std::uint8_t> identification;
  std::vector<std::uint8_t> setup;
};

namespace {

// A header packet kept beyond the page it came from: its bytes, and what the stream layer said of it.
struct HeaderPacket {
  std::vector<std::uint8_t> bytes;
  ogg_packet packet{};

  void Keep(const ogg_packet& from) {
    bytes.assign(from.packet, from.packet + from.bytes);
    packet = from;
  }
  ogg_packet* Packet() {
    packet.packet = bytes.data();
    return &packet;
  }
};

// Whether the decoder takes the comment packet after that identification packet; the comment itself
// changes nothing of the decoding.
bool CommentTaken(HeaderPacket& identification, HeaderPacket& comment) {
  vorbis_info info;
  vorbis_comment tags;
  vorbis_info_init(&info);
  vorbis_comment_init(&tags);
  const bool taken = vorbis_synthesis_headerin(&info, &tags, identification.Packet()) == 0 &&
                     vorbis_synthesis_headerin(&info, &tags, comment.Packet()) == 0;
  vorbis_comment_clear(&tags);
  vorbis_info_clear(&info);
  return taken;
}

}  // namespace

bool HoldsVorbisHeaderSignature(const zrk::IO::FileReader& data, zrk::IO::pos_type from, zrk::IO::pos_type to,
                                unsigned types) {
  constexpr std::array<std::uint8_t, 6> vorbis = {'v', 'o', 'r', 'b', 'i', 's'};
  const std::boyer_moore_horspool_searcher search(vorbis.begin(), vorbis.end());
  zrk::IO::FileReader bytes = data;
  std::array<std::uint8_t, 4096> block{};
  // Blocks overlap by the signature's length less one, so that one across a block's end is found.
  for (zrk::IO::pos_type at = from; at < to && at + 1 + vorbis.size() <= data.length();) {
    bytes.seek(at);
    const std::span<std::uint8_t> read = bytes.peek_raw(
        std::span(block).first(static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at))));
    for (auto found = std::search(read.begin() + 1, read.end(), search); found != read.end();
         found = std::search(found + 1, read.end(), search)) {
      const std::uint8_t type = *(found - 1);
      if ((type == 1 || type == 3 || type == 5) && (types & (1u << type)))
        return true;
    }
    if (read.size() <= vorbis.size())
      break;
    at += read.size() - vorbis.size();
  }
  return false;
}

template <typename T>
T VorbisSampleTo(float value) {
  constexpr int scale = sizeof(T) == 2 ? 32768 : 128;
  if (std::isnan(value))
    return 0;
  // A float of at most 1 times the scale, plus or minus a half, is exact in double, so truncating
  // rounds half away from zero (as std::round, which is a library call on every value).
  const double scaled = static_cast<double>(std::clamp(value, -1.0f, 1.0f)) * scale;
  const int rounded = static_cast<int>(scaled + (scaled < 0 ? -0.5 : 0.5));
  return static_cast<T>(std::min(rounded, scale - 1));
}

template std::int8_t VorbisSampleTo<std::int8_t>(float);
template std::int16_t VorbisSampleTo<std::int16_t>(float);

VorbisDecoder::VorbisDecoder() = default;

VorbisDecoder::~VorbisDecoder() = default;

bool VorbisDecoder::Open(OggPageRange& pages, bool setupPaid) {
  // A decoder open on the same identification and set-up packets is kept: the links of a chain that
  // one encoder wrote share them, and building a set-up's tables costs more than a short link's
  // audio. It starts again as a new one starts (`vorbis_synthesis_init` ends by restarting), so that
  // it decodes what a new one decodes.
  std::unique_ptr<State> previous = std::move(m_state);
  const auto fail = [&](VorbisOpenFailure failure) {
    m_state.reset();
    m_setupMemory = 0;
    m_frameWork = 1;
    m_openFailure = failure;
    return false;
  };
  OggPackets packets(pages, std::nullopt, FirstStream::VorbisPage);
  std::array<HeaderPacket, kHeaderPackets> headers;
  for (int header = 0; header < kHeaderPackets; header++) {
    ogg_packet packet;
    if (!packets.Next(packet)) {
      // Headers that the data ends inside may have been cut; in a link that another follows, they
      // are damaged.
      if (packets.FirstPageRepeated() || (header > 0 && pages.LinkFollows()))
        return fail(VorbisOpenFailure::DamagedHeaders);
      return fail(header == 0 ? VorbisOpenFailure::NoVorbisStream : VorbisOpenFailure::MissingHeaders);
    }
    headers[header].Keep(packet);
  }
  // Another packet in the set-up's place is damage, which the decoder would refuse too.
  const std::vector<std::uint8_t>& setup = headers[kSetupPacket].bytes;
  if (setup.empty() || setup[0] != 5)
    return fail(VorbisOpenFailure::DamagedHeaders);
  if (previous && previous->identification == headers[0].bytes && previous->setup == setup) {
    if (!CommentTaken(headers[0], headers[1]))
      return fail(VorbisOpenFailure::DamagedHeaders);
    vorbis_synthesis_restart(&previous->dsp);
    m_state = std::move(previous);
  } else {
    previous.reset();
    m_state = std::make_unique<State>();
    for (int header = 0; header < kHeaderPackets; header++) {
      if (header == kSetupPacket) {
        const VorbisSetupReading reading =
            ReadVorbisSetupCost(setup, static_cast<unsigned>(std::max(m_state->info.channels, 0)));
        if (reading.verdict == VorbisSetupVerdict::Malformed)
          return fail(VorbisOpenFailure::DamagedHeaders);
        if (reading.verdict == VorbisSetupVerdict::TooDear ||
            (!setupPaid && !TakeSetupMemory(reading.cost.memory, pages.map->Data().length())))
          return fail(VorbisOpenFailure::SetupRefused);
        m_setupMemory = reading.cost.memory;
        m_frameWork = reading.cost.frameWork;
      }
      if (vorbis_synthesis_headerin(&m_state->info, &m_state->comment, headers[header].Packet()) != 0)
        return fail(VorbisOpenFailure::DamagedHeaders);
    }
    if (vorbis_synthesis_init(&m_state->dsp, &m_state->info) != 0)
      return fail(VorbisOpenFailure::DamagedHeaders);
    vorbis_block_init(&m_state->dsp, &m_state->block);
    m_state->synthesis = true;
    m_state->identification = std::move(headers[0].bytes);
    m_state->setup = std::move(headers[kSetupPacket].bytes);
  }
  m_state->serial = packets.Serial();
  m_streams = packets.Streams();
  m_headerDamage = packets.DamagedPages();
  m_headerStreamLost = packets.StreamLost();
  m_linkStreamLost = packets.LinkStreamLost();
  m_openFailure = VorbisOpenFailure::None;
  m_linkFirst = pages.first;
  pages.first = packets.Position();
  return true;
}

std::uint64_t VorbisDecoder::MaxFrames(std::uint64_t streamBytes) const {
  const std::uint64_t frames = std::min<std::uint64_t>(streamBytes, MaxSampleFrames) * MaxVorbisFramesPerByte;
  return std::min<std::uint64_t>(frames / m_frameWork, MaxSampleFrames);
}

bool VorbisDecoder::IsOpen() const { return m_state != nullptr; }

int VorbisDecoder::Channels() const { return m_state ? m_state->info.channels : 0; }

std::uint32_t VorbisDecoder::SampleRate() const {
  return m_state ? static_cast<std::uint32_t>(
                       std::clamp<long>(m_state->info.rate, 0, std::numeric_limits<std::int32_t>::max()))
                 : 0;
}

namespace {

// A sum as 64-bit arithmetic wraps it, for positions a hostile stream gives.
std::int64_t WrappedSum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The frames libvorbis hands out for each packet, worked out as it does without decoding: a packet
// completes a quarter of its block and a quarter of the block before it (the first completes none),
// and the granule positions trim the first and the last packets of a stream, as far as the frames
// the packet completed go. A gap in the packet numbers loses the count it trims by.
class VorbisFrameTally {
public:
  explicit VorbisFrameTally(vorbis_info& info)
      : m_blockSizes{vorbis_info_blocksize(&info, 0), vorbis_info_blocksize(&info, 1)} {}

  // The frames a packet that the decoder takes gives, `longBlock` its block flag.
  std::uint64_t Add(const ogg_packet& packet, bool longBlock) {
    const std::int64_t completed = m_blockSizes[m_longBlock ? 1 : 0] / 4 + m_blockSizes[longBlock ? 1 : 0] / 4;
    m_longBlock = longBlock;
    if (!m_sequence || *m_sequence + 1 != packet.packetno) {
      m_granule.reset();
      m_counted.reset();
    }
    m_sequence = packet.packetno;
    std::int64_t frames = m_first ? 0 : completed;
    m_first = false;
    m_counted = m_counted ? WrappedSum(*m_counted, completed) : 0;
    const bool hasGranule = packet.granulepos != -1;
    std::int64_t extra = 0;
    if (!m_granule) {
      // The first position known: a short first page trims its start, and a short last page its end.
      if (hasGranule && *m_counted > packet.granulepos)
        extra = WrappedSum(*m_counted, -packet.granulepos);
    } else {
      m_granule = WrappedSum(*m_granule, completed);
      if (hasGranule && *m_granule > packet.granulepos && packet.e_o_s)
        extra = WrappedSum(*m_granule, -packet.granulepos);  // a partial last block
    }
    if (hasGranule)
      m_granule = packet.granulepos;
    frames -= std::clamp<std::int64_t>(extra, 0, frames);
    return static_cast<std::uint64_t>(frames);
  }

private:
  std::array<long, 2> m_blockSizes;
  bool m_longBlock = false;
  bool m_first = true;
  std::optional<std::int64_t> m_sequence, m_granule, m_counted;
};

// How far the frames decoded fall short of, or run beyond, the furthest position the stream's pages
// told, at the last page that told one: what holes lost and what pages decoded twice added, net, so
// that pages out of order that lose frames in one place and give them back in another count as what
// the decoder made of them. Positions count from 0, where every stream starts, so that what the first
// audio page lost is counted too; audio whose headers are stored elsewhere counts from where the first
// page that tells a position puts the frames before it, where no hole came before it, and a stream
// that begins again with the serial number of the one before goes on from that one's last block. Sums
// are taken modulo 2^64, which gives the difference exactly for any positions a stream can mean.
class PositionBalance {
public:
  explicit PositionBalance(bool originFromFirstPosition) : m_originFromFirstPosition(originFromFirstPosition) {}

  void Decoded(std::uint64_t frames) {
    // The first packet after a stream begins again laps with the last block of the one before: a
    // fresh decoder gives none of its frames.
    if (std::exchange(m_lapping, false)) {
      m_origin = 0 - frames;
      m_originSet = true;
    }
    m_frames += frames;
  }
  void Hole() { m_hole = true; }
  // The stream's last page tells its length, whatever position came before it; after it, positions
  // are none of the stream's, and every frame decoded is added.
  void Told(std::int64_t position, PagePosition role) {
    if (role == PagePosition::AfterEnd)
      return;
    const auto told = static_cast<std::uint64_t>(position);
    if (m_originFromFirstPosition && !m_told && !m_hole && !m_originSet)
      m_origin = told - m_frames;
    if (!m_told || role == PagePosition::End || static_cast<std::int64_t>(told - m_origin - m_furthest) > 0)
      m_furthest = told - m_origin;
    m_ended = role == PagePosition::End;
    m_told = true;
    m_framesAtTold = m_frames;
  }
  // Whether the stream's last page told its length.
  bool Ended() const { return m_ended; }
  // Adds the balance to the count and starts again, for a stream that begins again (`restart`) or
  // the end.
  void Settle(VorbisFrameCount& count, bool restart) {
    const std::uint64_t frames = m_ended ? m_frames : m_framesAtTold;
    const auto balance = static_cast<std::int64_t>(m_furthest - frames);
    if (balance >= 0)
      count.lostFrames += static_cast<std::uint64_t>(balance);
    else
      count.addedFrames += frames - m_furthest;
    *this = PositionBalance{m_originFromFirstPosition};
    m_lapping = restart;
  }

private:
  bool m_originFromFirstPosition;
  std::uint64_t m_frames = 0;
  std::uint64_t m_origin = 0;
  std::uint64_t m_furthest = 0;
  std::uint64_t m_framesAtTold = 0;
  bool m_hole = false;
  bool m_told = false;
  bool m_originSet = false;
  bool m_lapping = false;
  bool m_ended = false;
};

}  // namespace

VorbisFrameCount VorbisDecoder::CountFrames(OggPageRange audio, bool sharedHeaders, std::uint64_t limit,
                                            OggDataEnd end) const {
  VorbisFrameCount count;
  if (!m_state)
    return count;
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial), FirstStream::AnyPage,
                     sharedHeaders ? nullptr : &m_streams, sharedHeaders ? std::nullopt : std::optional(m_linkFirst));
  VorbisFrameTally tally(m_state->info);
  PositionBalance balance(sharedHeaders);
  bool inGap = false;      // from a hole before audio until a page of the stream tells its position
  bool gapBefore = false;  // a hole before the next audio packet
  ogg_packet packet;
  // Read on past `limit` to the first packet that gives a frame more, so that what follows the frames
  // taken shows.
  for (OggPackets::Step step; count.frames <= limit && (step = packets.NextStep(packet)) != OggPackets::Step::End;) {
    if (packets.TakeRestart()) {
      balance.Settle(count, true);  // a stream of its own: its positions count anew
      inGap = false;
    }
    if (packets.TakeGap()) {
      gapBefore = true;
      balance.Hole();
    }
    if (step == OggPackets::Step::Position) {
      const ToldPosition told = packets.TakeUnheardPosition();
      balance.Told(told.position, told.role);
      inGap = false;
      continue;
    }
    // The checks the decoder makes of a packet before it decodes it: one it refuses gives nothing,
    // and the position its page tells is still the stream's. (Header packets after a hole, as a header
    // page out of place brings, hold no frames to lose.)
    if (vorbis_synthesis_trackonly(&m_state->block, &packet) != 0) {
      if (packet.granulepos > 0)
        balance.Told(packet.granulepos, packets.PositionRole());
      continue;
    }
    inGap = inGap || std::exchange(gapBefore, false);
    const std::uint64_t frames = tally.Add(packet, m_state->block.W != 0);
    // Frames after the stream's last page count as added only as far as the count takes them.
    const bool afterEnd = packets.PositionRole() == PagePosition::AfterEnd;
    balance.Decoded(afterEnd ? std::min(frames, limit - std::min(count.frames, limit)) : frames);
    count.frames += frames;
    // A position before 0 tells nothing.
    if (packet.granulepos >= 0) {
      balance.Told(packet.granulepos, packets.PositionRole());
      inGap = false;
    }
  }
  count.moreFrames = count.frames > limit;
  // Holes after the stream's last page lose none of its frames.
  const bool ended = balance.Ended();
  balance.Settle(count, false);
  if (!count.moreFrames) {
    count.lossUntold = (inGap && !ended) || packets.LossUntold();
    count.outOfOrder = packets.EndMissing();
    if (packets.PastEndDamaged(end))
      count.damagedPages++;
  }
  count.damagedPages += packets.DamagedPages() + (sharedHeaders ? 0 : m_headerDamage);
  count.lossUntold = count.lossUntold || (!sharedHeaders && m_headerStreamLost);
  count.countUntold = (!sharedHeaders && m_linkStreamLost) || packets.PositionsDoubtful();
  count.outOfOrder = count.outOfOrder || packets.OutOfOrder();
  // Where the stream's positions show frames lost and no page of it shows damage, a page of another
  // stream out of sequence may be one of its own under that stream's serial number: its pages are
  // missing.
  count.outOfOrder = count.outOfOrder || (count.damagedPages == 0 && count.lostFrames != 0 && count.addedFrames == 0 &&
                                          packets.OtherPageOutOfSequence());
  // Junk after the end of every stream is a tag, unless the stream's positions show frames that its
  // pages lost: then it is what is left of its last page.
  if (count.damagedPages == 0 && !count.outOfOrder && (count.lostFrames != 0 || count.addedFrames != 0))
    count.damagedPages = packets.JunkAfterEnd();
  count.frames = std::min(count.frames, limit);
  return count;
}

template <typename T>
std::uint64_t VorbisDecoder::Decode(OggPageRange audio, bool sharedHeaders, T* out, std::uint64_t frames) {
  if (!m_state)
    return 0;
  vorbis_synthesis_restart(&m_state->dsp);
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial), FirstStream::AnyPage,
                     sharedHeaders ? nullptr : &m_streams, sharedHeaders ? std::nullopt : std::optional(m_linkFirst));
  const int channels = m_state->info.channels;
  std::uint64_t written = 0;
  while (written < frames) {
    float** pcm = nullptr;
    const int available = vorbis_synthesis_pcmout(&m_state->dsp, &pcm);
    if (available > 0) {
      const auto take =
          static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(available), frames - written));
      for (int i = 0; i < take; i++) {
        for (int c = 0; c < channels; c++)
          *out++ = VorbisSampleTo<T>(pcm[c][i]);
      }
      vorbis_synthesis_read(&m_state->dsp, take);
      written += static_cast<std::uint64_t>(take);
      continue;
    }
    ogg_packet packet;
    if (!packets.Next(packet))
      break;
    // A packet the decoder refuses is left out, as the reference player does.
    if (vorbis_synthesis(&m_state->block, &packet) == 0)
      vorbis_synthesis_blockin(&m_state->dsp, &m_state->block);
  }
  return written;
}

template std::uint64_t VorbisDecoder::Decode<std::int8_t>(OggPageRange, bool, std::int8_t*, std::uint64_t);
template std::uint64_t VorbisDecoder::Decode<std::int16_t>(OggPageRange, bool, std::int16_t*, std::uint64_t);

bool VorbisStreamFitsSample(int streamChannels, const CSoundFile& sndFile, std::uint16_t slot, int sampleChannels) {
  if (streamChannels == sampleChannels)
    return true;
  sndFile.AddToLog(LogWarning,
                   zrk::string_to_ustring("Sample " + std::to_string(slot) + " is " +
                                          (sampleChannels == 2 ? "stereo" : "mono") + ", but its Vorbis stream has " +
                                          std::to_string(streamChannels) + " channels; the sample is left empty."));
  return false;
}

bool ReportCutVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, OggPageRange pages, OggDataEnd end,
                           std::uint64_t held, std::uint64_t described, bool restSilent) {
  if (held >= described || FindOggEnding(pages, end) == OggEnding::Whole)
    return false;
  if (held == 0 && !restSilent)
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} not loaded: the file holds none of the {} frames it "
                                                     "describes",
                                                     slot, described));
  else
    sndFile.AddToLog(LogWarning,
                     zrk::format_message("Sample {} is truncated: the file holds {} of the {} frames it "
                                         "describes{}",
                                         slot, held, described, restSilent ? "; what is missing is silent" : ""));
  return true;
}

}  // namespace Korvane
