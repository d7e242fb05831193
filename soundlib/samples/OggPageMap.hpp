// The pages of Ogg data, walked once and kept: each page that checks out with its header fields, each
// run of damaged pages and junk between two of them, and a page that runs past the end. The Vorbis
// decoder's packet follower and every verdict on the data (where its Vorbis stream begins, where the
// links of a chain end, which pages the Ogg library refuses, how the data ends) read this record, so
// that no page is searched for or checked twice. It is walked only as far as it is asked for.
#pragma once

#include "soundlib/samples/OggStream.hpp"
#include "zrk/io_read/filereader.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace Korvane {

// One entry of the walk (`WalkToNextOggPage`, entries of junk and damaged pages joined into runs).
struct OggMappedPage {
  zrk::IO::pos_type start = 0;
  zrk::IO::pos_type end = 0;  // where the next entry begins
  // Whole: a page that checks out. Damaged: a run that holds pages that fail their check, with the
  // junk between them. Junk: a run of junk alone. PastEnd: a page that claims more bytes than are
  // left, after which nothing is read.
  OggPageState state = OggPageState::Whole;
  // The pages the entry stands for: of a run, its pages that fail their check; of a whole page, a run
  // of empty pages in sequence (of one stream, with the same flags, none that begins or ends it), or
  // 1. Such pages carry no packet: the Ogg library takes them as one, but for their page numbers.
  std::uint32_t pages = 0;
  // Of a run: whether it begins with junk (what is left of a page whose capture pattern is damaged, or
  // a tag). Junk after a damaged page is what is left of it.
  bool leadingJunk = false;
  // Of a page past the end: whole pages follow its capture pattern, so it is damaged, not cut.
  bool pagesAfter = false;
  // After every stream of a link ended, bytes that no reader could take for a page are junk, as a tag
  // is. Of a run: a damaged page in it has a header of version 0, so that it may have been a page of
  // a stream (what is left of it), where false page starts are junk. Of a page past the end: it could
  // begin a link of a chain (`OggWalkedPage::couldBeginLink`), so that a file that ends inside it may
  // have been cut.
  bool pageLike = false;
  // Of a whole page: its header fields (the decoder takes positions from the packets themselves), the
  // packets that end on it, whether its last lacing value leaves a packet open, and the Vorbis header
  // (1, 3 or 5) that its first packet is, or 0: the first that begins on it, the Ogg library's first
  // packet of a stream that it begins (which it gives only once the page ends it).
  std::uint8_t version = 0;
  std::uint8_t headerType = 0;
  std::uint8_t segmentCount = 0;
  std::uint8_t packetsEnded = 0;
  bool endsInsidePacket = false;
  std::uint8_t vorbisHeader = 0;
  // Of a run, its first damaged page's of version 0 (and its flags), as far as they tell; of a page
  // past the end, its own where its header is there.
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  // The serial and page numbers are a page's: a whole page's, or those of what is left of a damaged
  // page or a page past the end of version 0.
  bool numbered = false;

  bool Whole() const { return state == OggPageState::Whole; }
  bool Begins() const { return headerType & OggFirstPageFlag; }
  bool Ends() const { return headerType & OggLastPageFlag; }
  bool Continued() const { return headerType & OggContinuedFlag; }
  // The damage a run counts: its damaged pages, and the junk it begins with unless that is a tag
  // (`afterEveryStream`: every stream begun before it has ended).
  std::uint32_t DamageCount(bool afterEveryStream) const { return pages + (leadingJunk && !afterEveryStream ? 1 : 0); }
};

// Whether `entry`, of a stream whose page flagged as its last was followed by page number `next`,
// shows that the stream went on after that page: it bears that number or a later one. Pages repeated
// or out of order bear earlier ones.
bool OggStreamGoesOnWith(std::uint32_t next, const OggMappedPage& entry);

// The Ogg library looks for the data's first page in its first 64 KB and no further: where none begins
// there, it refuses the data.
inline constexpr zrk::IO::pos_type OggFirstPageReach = 64 * 1024;

class OggPageMap {
public:
  // The pages from position 0 of `data`. Before the first whole page, junk and damaged pages are
  // walked only as far as `OggFirstPageReach`.
  explicit OggPageMap(const zrk::IO::FileReader& data);
  OggPageMap(const OggPageMap&) = delete;
  OggPageMap& operator=(const OggPageMap&) = delete;

  // The entry at `index`, walking on as far as that; nullptr past the last.
  const OggMappedPage* At(std::size_t index);
  // Where entry `index` begins: its start, or the end of the data past the last entry.
  zrk::IO::pos_type StartOf(std::size_t index);
  // Whether a whole page follows the start of entry `index`.
  bool WholePageAfter(std::size_t index);
  const zrk::IO::FileReader& Data() const { return m_data; }
  // No whole page begins within `OggFirstPageReach`, and the walk stopped there.
  bool FirstPageOutOfReach();
  // A whole page's header with its segment table, and its data (of a run of empty pages, the first).
  void ReadPage(const OggMappedPage& page, std::vector<std::uint8_t>& header, std::vector<std::uint8_t>& body) const;
  // Whether a whole page of stream `serial` comes before entry `index`: for a reader of a link, a
  // stream of an earlier link.
  bool SerialBefore(std::uint32_t serial, std::size_t index);
  // How many times an entry was looked up (`At`), and the entries walked: what reading the record
  // cost. Every reader of it looks at each entry a few times, whatever order the pages come in.
  std::uint64_t Visits() const { return m_visits; }
  std::size_t Walked() const { return m_pages.size(); }

private:
  bool WalkOn();
  OggMappedPage WalkedEntry(const OggWalkedPage& walked);
  // Takes the empty pages that follow `entry` into it, and keeps the entry after them for the next walk.
  void JoinEmptyPages(OggMappedPage& entry);

  zrk::IO::FileReader m_data;
  zrk::IO::FileReader m_walker;
  std::vector<OggMappedPage> m_pages;
  std::vector<std::uint8_t> m_body;
  std::optional<OggWalkedPage> m_next;  // walked, and not yet taken into an entry
  // The first whole page of each serial number among the entries looked through so far: kept only
  // once asked for, one for each stream, so that asking again costs no walk of the links before.
  std::map<std::uint32_t, std::size_t> m_firstPageOfSerial;
  std::size_t m_serialsIndexed = 0;
  std::uint64_t m_visits = 0;
  bool m_walked = false;
  bool m_wholePageSeen = false;
  bool m_firstPageOutOfReach = false;
};

inline constexpr std::size_t OggPagesToTheEnd = std::numeric_limits<std::size_t>::max();

// Entries [first, end) of a map: the pages of one link of a chain, or all of them.
struct OggPageRange {
  OggPageMap* map = nullptr;
  std::size_t first = 0;
  std::size_t end = OggPagesToTheEnd;

  // The entry at `index` when it lies in the range.
  const OggMappedPage* At(std::size_t index) const { return index < end ? map->At(index) : nullptr; }
  // The bytes from the first entry to the end of the range.
  std::uint64_t Bytes() const { return map->StartOf(end) - map->StartOf(first); }
  // Whether the range stops before the data ends: the next link begins there.
  bool LinkFollows() const { return end != OggPagesToTheEnd && map->At(end) != nullptr; }
};

// How the Ogg library's stream layer takes a whole page, for a reader that follows the streams of one
// link (oggdec reading a pipe).
enum class OggPageTaking : std::uint8_t {
  Taken,  // in sequence
  Begun,  // the first page of a stream, or of audio whose stream begins elsewhere
  // A first page numbered 0 of a stream that began before: the stream begins again with its serial
  // number, and the hole the library sees there loses nothing of the new one.
  BegunAgain,
  OutOfSequence,  // taken after a hole: pages before it are missing, repeated or out of order
  // Taken, but its continued flag does not fit the page before: the packet it begins with is lost,
  // or joined to the one left open.
  Mangled,
  // Not taken: a version the library does not know, or a page that begins no stream with the serial
  // number of no stream begun in the link.
  Refused,
};

class OggLinkStreams {
public:
  OggPageTaking Take(const OggMappedPage& page);
  // Every stream begun has ended (true before any began).
  bool AllEnded() const { return m_open == 0; }
  std::size_t OpenStreams() const { return m_open; }
  bool Ended(std::uint32_t serial) const;
  bool Begun(std::uint32_t serial) const { return m_streams.count(serial) != 0; }
  // The page number that follows the last page of stream `serial` taken, begun in the link.
  std::optional<std::uint32_t> NextSequence(std::uint32_t serial) const;
  // The same, of a stream not ended: the number it expects next.
  std::optional<std::uint32_t> NextExpected(std::uint32_t serial) const {
    return Ended(serial) ? std::nullopt : NextSequence(serial);
  }
  // Whether a stream of the link not ended (but `except`) expects a page of this number next: one
  // begun, or one noted (`NoteStreamNotBegun`) whose whole page told its number.
  bool OpenStreamExpects(std::uint32_t sequence, std::optional<std::uint32_t> except = std::nullopt) const;
  // A stream begun in the link and not ended, other than `except`, that expects a page of this number
  // next.
  std::optional<std::uint32_t> BegunStreamExpecting(std::uint32_t sequence, std::uint32_t except);
  // Takes `page` into the begun stream `serial` as well, whatever serial number it bears: for a page
  // that may be that stream's under another's number.
  void TakeFor(std::uint32_t serial, const OggMappedPage& page);
  // A stream of the link that never began there (its first page lost, or without its flag), shown by
  // `page` (a refused page, or what is left of a damaged one) while streams of the link went on; begun
  // or such, the link has shown it.
  void NoteStreamNotBegun(std::uint32_t serial, const OggMappedPage& page);
  bool Shown(std::uint32_t serial) const { return Begun(serial) || m_notBegun.count(serial) != 0; }
  // Whether such a stream, not ended, was shown by no whole page: which number it expects is not known.
  bool StreamNotBegunOpen() const { return m_notBegunUnnumbered != 0; }

private:
  struct Stream {
    std::uint32_t nextSequence = 0;
    bool packetOpen = false;
    bool ended = false;
  };
  struct StreamNotBegun {
    std::optional<std::uint32_t> nextSequence;
    bool ended = false;
  };
  // Takes a page into a stream; `counted`: its next page number was counted in before.
  void GoOn(std::uint32_t serial, Stream& stream, const OggMappedPage& page, bool counted);
  // Counts an open stream's next page number in or out of `m_expected` (a begun stream's also in
  // `m_begunExpecting`).
  void CountExpected(std::uint32_t sequence, bool in);
  void CountExpected(std::uint32_t serial, std::uint32_t sequence, bool in);
  void CountExpected(const StreamNotBegun& stream, bool in);

  std::map<std::uint32_t, Stream> m_streams;
  std::size_t m_open = 0;  // the streams begun and not ended
  // How many open streams expect each page number next, so that asking costs no walk of the streams
  // (hostile data may begin many).
  std::map<std::uint32_t, std::size_t> m_expected;
  // The begun streams that expect each number, built the first time a stream is looked for by its
  // number (for a page out of sequence) and kept from then on: it costs a node for every stream, which
  // data of many streams and no such page never pays.
  std::optional<std::map<std::uint32_t, std::set<std::uint32_t>>> m_begunExpecting;
  std::map<std::uint32_t, StreamNotBegun> m_notBegun;
  std::size_t m_notBegunUnnumbered = 0;  // of those, the ones not ended whose number is not known
};

// Where the links of a chained file meet, as the Ogg library's reader of chains finds them: once the
// link's Vorbis stream has ended its three header packets, a whole page that begins a stream of
// another serial number begins the next link. A page of the Vorbis stream's serial number is that
// stream's page, whatever its flags (an audio page flagged as a stream's first, a stream begun
// again); the first pages of other streams before its headers end are the link's. In a link where no
// Vorbis stream begins, a page that begins a stream of a serial number not begun in the link does,
// once a page that begins none has passed. Every reader that splits a chain into links takes its
// whole pages through one of these in order.
class OggLinkBounds {
public:
  // Whether `page` begins the next link; the link it is taken into, the next or this one, goes on.
  bool BeginsNextLink(const OggMappedPage& page);

private:
  std::set<std::uint32_t> m_begun;  // the serial numbers of the link's first pages
  std::optional<std::uint32_t> m_vorbisSerial;
  std::uint32_t m_vorbisPackets = 0;  // the packets the Vorbis stream's pages ended
  bool m_pageThatBeginsNonePassed = false;
};

// Where the bytes of Ogg pages end: with the file, or at the end of a chunk that the file holds whole
// (a module's sample data), where a page that runs past the end is damaged, not cut.
enum class OggDataEnd : std::uint8_t { FileEnd, ChunkEnd };

// What the pages of a range show of the end of their streams. A stream runs from its first page to
// the page flagged as its last; the page that begins the next link of a chain (`OggLinkBounds`) ends
// the streams before it whether or not they ended. After every stream ended, only a page that could
// begin another link, or the first bytes of a capture pattern, is cut by the end of the file.
enum class OggEnding : std::uint8_t {
  Whole,           // every stream that begins ends, or damage took its end
  WithoutEndPage,  // the pages are whole, but the last link has a stream without its last page: the file may be cut
  InsidePage,      // the file ends inside a page: it is cut
};
OggEnding FindOggEnding(OggPageRange pages, OggDataEnd end = OggDataEnd::FileEnd);

}  // namespace Korvane
