// The Vorbis decoder of the Vorbis sample readers: the reference decoder (libvorbis), fed with the
// packets of the Ogg pages our page reader walks, with the memory its set-up takes charged to the
// load. The Vorbis sample import, the XM reader (Ogg-packed samples) and the MO3 reader (Vorbis
// samples, also with a header shared between samples) use it.
#pragma once

#include "soundlib/samples/OggPageMap.hpp"
#include "zrk/io_read/filereader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Korvane {

class CSoundFile;

// Encoders pack digital silence tightest: at their lowest quality every block of 2,048 frames is a
// packet of one byte plus its lacing byte. oggenc -q -1 makes of a minute of silence 420 frames per
// byte at 44.1 kHz and 750 at 192 kHz, of five minutes 770 and 920, and long streams approach 1,000.
// Streams made by hand of the longest blocks reach 2,048; this bound keeps every real stream whole.
inline constexpr std::uint64_t MaxVorbisFramesPerByte = 1024;

// How the first packet of every Vorbis stream, its identification header, begins.
inline constexpr std::array<std::uint8_t, 7> VorbisIdentificationStart = {1, 'v', 'o', 'r', 'b', 'i', 's'};

// Whether a page's data begins with that header.
inline bool BeginsWithVorbisIdentification(std::span<const std::uint8_t> data) {
  return data.size() >= VorbisIdentificationStart.size() &&
         std::equal(VorbisIdentificationStart.begin(), VorbisIdentificationStart.end(), data.begin());
}

// The Vorbis header types a signature search takes, one bit for each type: all three, the comment and
// set-up headers that follow the identification header on a stream's second page, or the
// identification header, which only a stream's first page holds.
inline constexpr unsigned VorbisAllHeaders = (1u << 1) | (1u << 3) | (1u << 5);
inline constexpr unsigned VorbisLaterHeaders = (1u << 3) | (1u << 5);
inline constexpr unsigned VorbisIdentificationHeader = 1u << 1;

// Whether the bytes of `data` from `from` to `to` hold a Vorbis header's first bytes anywhere (its type,
// 1, 3 or 5, of `types`, and "vorbis"): what is left of a Vorbis stream's header page, whatever became
// of the page.
bool HoldsVorbisHeaderSignature(const zrk::IO::FileReader& data, zrk::IO::pos_type from, zrk::IO::pos_type to,
                                unsigned types = VorbisAllHeaders);

// A decoder value (nominally -1..1) as an 8- or 16-bit sample value: clamped, scaled by 128 or
// 32768, rounded half away from zero and limited to the type's range; NaN gives 0.
template <typename T>
T VorbisSampleTo(float value);

// The frames a stream's audio pages decode to, and what the pages that the Ogg library did not take
// in order changed of them.
struct VorbisFrameCount {
  std::uint64_t frames = 0;
  // The packets hold more frames than the count was asked for.
  bool moreFrames = false;
  // Pages skipped: pages that fail their check and junk (what is left of such pages), and pages the
  // library refuses or takes only in part (a version it does not know, a serial number or first-page
  // flag of no stream of the link, a continued flag that does not fit).
  std::uint32_t damagedPages = 0;
  // Pages of the stream missing, repeated or out of order, where no skipped page explains the hole.
  bool outOfOrder = false;
  // Told by the positions of the stream's pages: the frames decoded fall short of the furthest
  // position told (lost), or run beyond it (added: pages decoded twice).
  std::uint64_t lostFrames = 0;
  std::uint64_t addedFrames = 0;
  // A loss after which no page tells where the stream stood.
  bool lossUntold = false;
  // Damage may have taken the stream the link would decode, and another decoded in its place: the
  // frames lost or added are not told.
  bool countUntold = false;
};

// Why a stream's headers did not open.
enum class VorbisOpenFailure : std::uint8_t {
  None,
  NoVorbisStream,  // no page that begins a stream carries an identification header
  MissingHeaders,  // the data ends before the header packets do
  DamagedHeaders,  // a header packet is missing, out of place, or refused by the decoder
  SetupRefused,    // a set-up the decoder would spend too much on (`ReadVorbisSetupCost`), or its memory
};

class VorbisDecoder {
public:
  VorbisDecoder();
  ~VorbisDecoder();
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  // Reads the three header packets of the first Vorbis stream of the pages (other streams, such as a
  // skeleton, may begin before it) and moves the range past the page that ends them. False when they
  // are missing, damaged or not Vorbis, or when the tables their set-up makes do not fit what the load
  // may still take. `setupPaid`: the same headers were opened before and their tables charged to the
  // load (a stream opened again to decode it).
  bool Open(OggPageRange& pages, bool setupPaid = false);
  // Why the last `Open` failed.
  VorbisOpenFailure OpenFailure() const { return m_openFailure; }
  bool IsOpen() const;
  int Channels() const;
  std::uint32_t SampleRate() const;
  // What the set-up's tables took from the load.
  std::uint64_t SetupMemory() const { return m_setupMemory; }
  // The work of a frame, in frames of a plain stereo stream (`VorbisSetupCost::frameWork`).
  std::uint32_t FrameWork() const { return m_frameWork; }
  // The most frames a stream of `streamBytes` bytes with these headers is decoded to:
  // `MaxVorbisFramesPerByte` divided by the work of a frame (`FrameWork`), and never more than the
  // model's limit.
  std::uint64_t MaxFrames(std::uint64_t streamBytes) const;

  // Audio pages are the range's. They belong to the stream of the headers, which the pages after them
  // go on with, or, with `sharedHeaders` (headers taken from another stream), to the stream of the
  // first page. The frames they decode to, exactly as `Decode` writes them (worked out from the
  // packets' block sizes and the pages' positions, without decoding), up to `limit` (whether more
  // follow, `moreFrames`); `end` tells a page that runs past the end of the data from a cut.
  VorbisFrameCount CountFrames(OggPageRange audio, bool sharedHeaders, std::uint64_t limit,
                               OggDataEnd end = OggDataEnd::FileEnd) const;
  // Decodes up to `frames` frames of Channels() values each, interleaved, into `out`, and returns the
  // frames written. Every call starts from the state the headers left, so that several streams that
  // share the headers decode one after the other.
  template <typename T>
  std::uint64_t Decode(OggPageRange audio, bool sharedHeaders, T* out, std::uint64_t frames);

private:
  struct State;
  std::unique_ptr<State> m_state;
  // The streams of the link as the header pages left them, the pages skipped among them, and whether
  // those held a stream that never began.
  OggLinkStreams m_streams;
  std::size_t m_linkFirst = 0;  // the entry the link of the headers begins at
  std::uint32_t m_headerDamage = 0;
  bool m_headerStreamLost = false;
  bool m_linkStreamLost = false;
  std::uint64_t m_setupMemory = 0;
  std::uint32_t m_frameWork = 1;
  VorbisOpenFailure m_openFailure = VorbisOpenFailure::None;
};

// Whether the open stream has the sample's channel count; when not, says so on the module's log. Such
// a stream is not decoded: every channel would be decoded only to be thrown away.
bool VorbisStreamFitsSample(int streamChannels, const CSoundFile& sndFile, std::uint16_t slot, int sampleChannels);

// For the module readers, whose Vorbis samples state their length: when the file ends inside the
// pages of the sample's stream, or they lack the stream's last page (`FindOggEnding`), and the `held`
// frames fall short of the `described` ones, says so on the module's log and returns true.
// `restSilent`: the sample keeps its length, the frames missing silent; otherwise it holds what
// decoded (without data when that is nothing).
bool ReportCutVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, OggPageRange pages, OggDataEnd end,
                           std::uint64_t held, std::uint64_t described, bool restSilent);

}  // namespace Korvane
