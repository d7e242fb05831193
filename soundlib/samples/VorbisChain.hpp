// The Vorbis audio of Ogg pages as the reference decoder's tool reads it: in each link of a chained
// file (streams joined end to end) the first Vorbis stream among those multiplexed there (a skeleton
// stream may come first), the links decoded one after the other. The sample-file import, the XM
// reader (Ogg-packed samples) and the MO3 reader (samples with headers of their own) read their
// streams through it, and tell with `FindVorbisStreamStart` why one does not open.
#pragma once

#include "soundlib/samples/OggPageMap.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace Korvane {

class CSoundFile;
class VorbisDecoder;
struct VorbisFrameCount;

// What the first pages of a file show of its Vorbis stream.
enum class OggStreamStart : std::uint8_t {
  None,         // no page that begins a stream
  Vorbis,       // an intact first page of a Vorbis stream, at the start or after first pages of others
  OtherCodecs,  // intact first pages, of no Vorbis stream
  CutVorbis,    // the file ends inside the first page of a Vorbis stream
  // A first page that fails its check, or runs past the end of a whole chunk: with the Vorbis
  // identification header where it carries it, or with a first page's header (capture pattern,
  // version 0, first-page flag, number 0).
  DamagedVorbis,
  Damaged,
  // The data begins with a capture pattern, but no whole page begins within `OggFirstPageReach`.
  FirstPageOutOfReach,
};
// Over the first pages of the streams of the first link. A page of a Vorbis comment or set-up header
// before any identification header is the stream's with its first page missing or out of place, and
// so are the first bytes of a Vorbis header anywhere in the data where no stream of the first link
// begins with one.
OggStreamStart FindVorbisStreamStart(OggPageMap& pages, OggDataEnd end);
// Whether the data begins with the first page of a Vorbis stream that does not check out, cut or
// damaged, also in its capture pattern: for a reader that knows Ogg data by its first bytes.
bool BeginsWithFailedVorbisFirstPage(OggPageMap& pages, OggDataEnd end);
// What is damaged in a stream whose headers did not open, from what its first pages show (`start`):
// its first page, or the pages of its three header packets: one fails its check, is refused by the
// Ogg library or comes out of sequence, or they end before the packets (the decoder needs each whole);
// or, where the pages are whole (`decoderFoundDamage`), the packets the decoder refused.
enum class VorbisHeaderDamage : std::uint8_t { None, FirstPage, HeaderPages };
VorbisHeaderDamage FindVorbisHeaderDamage(OggPageMap& pages, OggStreamStart start, bool decoderFoundDamage);

// What the pages the Ogg library did not take in order changed of a sample's stream
// (`VorbisFrameCount`), over the links taken.
struct OggDamage {
  std::uint32_t pages = 0;
  bool outOfOrder = false;
  std::uint64_t lostFrames = 0;   // as far as the pages after each hole told it
  std::uint64_t addedFrames = 0;  // decoded beyond the stream's positions
  bool lossUntold = false;        // some loss no page after it told
  bool countUntold = false;       // no count tells what was lost or added (`VorbisFrameCount`)

  void Add(const VorbisFrameCount& count);
};

// The links of a file that make one sample: the first, and the links after it of the same channels
// and rate. One decoder opens link after link, to count their frames and again to decode them: a
// set-up's tables may take thousands of times the bytes of their link, which links held open together
// would take for every link of the file. Links with the same headers keep its tables.
class VorbisChain {
public:
  VorbisChain();
  ~VorbisChain();
  VorbisChain(VorbisChain&&) noexcept;
  VorbisChain& operator=(VorbisChain&&) noexcept;

  // Opens the links of `pages`, while the links before decode to fewer than `maxFrames` frames, each
  // link also up to what its size allows. False when the first link does not open. The map must
  // outlive the chain's use.
  bool Open(OggPageMap& pages, std::uint64_t maxFrames, OggDataEnd end);
  // The first link's, also when it is not usable (more than two channels).
  int Channels() const { return m_channels; }
  std::uint32_t SampleRate() const { return m_sampleRate; }
  // The frames the links decode to, up to `maxFrames`.
  std::uint64_t Frames() const { return m_frames; }
  std::size_t Links() const { return m_links.size(); }
  // The last link holds more frames than its size, the model or `maxFrames` allow.
  bool MoreFrames() const { return m_moreFrames; }
  // Whole headers of a first stream this reader does not take (no rate, not one or two channels).
  bool Unsupported() const { return m_unsupported; }
  // The first link's headers opened, whether or not its pages hold a frame.
  bool HeadersRead() const { return !m_unsupported && m_sampleRate != 0; }
  // The first link's header packets are missing, out of place or refused by the decoder.
  bool HeadersDamaged() const { return m_headersDamaged; }
  // A whole link after those taken does not fit the sample (other channels or rate, or no decoder).
  bool LinksLeftOut() const { return m_linksLeftOut; }
  // What damaged pages took of the links taken.
  const OggDamage& Damage() const { return m_damage; }

  // Decodes the links one after the other into `out`, Channels() values a frame, interleaved; the
  // frames written, at most Frames().
  template <typename T>
  std::uint64_t Decode(T* out);

private:
  // Each link's entries in the pages opened.
  struct Link {
    std::size_t first = 0;
    std::size_t end = 0;
    std::uint64_t frames = 0;
  };
  OggPageMap* m_pages = nullptr;
  std::unique_ptr<VorbisDecoder> m_decoder;
  std::vector<Link> m_links;
  int m_channels = 0;
  std::uint32_t m_sampleRate = 0;
  std::uint64_t m_frames = 0;
  bool m_moreFrames = false;
  bool m_unsupported = false;
  bool m_headersDamaged = false;
  bool m_linksLeftOut = false;
  OggDamage m_damage;
};

// For the module readers, when a sample's stream did not open: says on the module's log that the
// file ends inside it (`ReportCutVorbisSample`) or that its headers are damaged, and returns true; a
// stream whose pages show no Vorbis stream is left to the caller (another codec), with false.
bool ReportUnopenedVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                                std::uint64_t described, const VorbisChain& chain);

// For the module readers: opens a sample's stream into `chain`. True when the caller goes on to
// decode it; false when there is nothing to decode, where the sample is left empty (a stream whose
// channels do not fit the sample) or the log says why (`ReportUnopenedVorbisSample`), and `handled`
// tells the caller whether the stream was taken as Vorbis at all.
bool OpenModuleVorbisSample(CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                            std::uint64_t described, int sampleChannels, VorbisChain& chain, bool& handled);

// Says once on the module's log that pages of a sample's stream were skipped, or are missing, repeated
// or out of order, and what frames that took or added.
void ReportOggDamage(const CSoundFile& sndFile, std::uint16_t slot, const OggDamage& damage);
// For the module readers, once a sample's stream decoded: what damage took of it
// (`ReportOggDamage`), and whether the file ends inside it (`ReportCutVorbisSample`).
void ReportVorbisSampleLoss(const CSoundFile& sndFile, std::uint16_t slot, OggPageMap& pages, OggDataEnd end,
                            const OggDamage& damage, std::uint64_t held, std::uint64_t described, bool restSilent);

// When links of the file were left out (`VorbisChain::LinksLeftOut`), says where the sample stops.
void ReportVorbisLinksLeftOut(const CSoundFile& sndFile, std::uint16_t slot, const VorbisChain& chain);

}  // namespace Korvane
