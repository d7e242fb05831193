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
#include <limits>
#include <optional>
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

// The packets of one logical stream, from the whole pages at a reader as a reader that follows them
// as a stream finds them (`WalkToNextOggPage`: junk and damaged pages are stepped over, a page past
// the end ends them). Pages of other streams are left out; a gap in the page numbers drops the packet
// it cuts.
class OggPackets {
public:
  // `serial`: the stream's serial number, or nothing to follow the stream that `first` picks; no page
  // that begins at `pagesEnd` or after it is read.
  OggPackets(zrk::IO::FileReader& file, std::optional<std::uint32_t> serial, zrk::IO::pos_type pagesEnd,
             FirstStream first = FirstStream::AnyPage)
      : m_file(file), m_serial(serial), m_pagesEnd(pagesEnd), m_first(first) {
    ogg_stream_init(&m_stream, static_cast<int>(serial.value_or(0)));
    // As if no page came before: the first page fed is in sequence whatever its number (audio whose
    // headers were read apart).
    ogg_stream_reset_serialno(&m_stream, static_cast<int>(serial.value_or(0)));
  }
  ~OggPackets() { ogg_stream_clear(&m_stream); }
  OggPackets(const OggPackets&) = delete;
  OggPackets& operator=(const OggPackets&) = delete;

  // The next whole packet; false when the pages end. The packet's bytes last until the next call.
  bool Next(ogg_packet& packet) {
    for (;;) {
      const int result = ogg_stream_packetout(&m_stream, &packet);
      if (result > 0)
        return true;
      if (result < 0) {
        m_gap = true;  // reported once for a gap; the packets after it follow
        continue;
      }
      OggWalkedPage page;
      if (!WalkToNextOggPage(m_file, page, &m_body, m_pagesEnd))
        return false;
      if (page.state != OggPageState::Whole) {
        m_damagedSinceOwnPage = true;
        continue;
      }
      if (!m_serial) {
        if (m_first == FirstStream::VorbisPage && !BeginsWithVorbisIdentification(m_body))
          continue;
        m_serial = page.info.header.streamSerial;
        ogg_stream_reset_serialno(&m_stream, static_cast<int>(*m_serial));
      }
      const auto fixed = page.info.header.ToBytes();
      m_header.assign(fixed.begin(), fixed.end());
      m_header.insert(m_header.end(), page.info.segmentTable.begin(),
                      page.info.segmentTable.begin() + page.info.header.segmentCount);
      ogg_page oggPage{m_header.data(), static_cast<long>(m_header.size()), m_body.data(),
                       static_cast<long>(m_body.size())};
      // Refuses pages of other streams.
      if (ogg_stream_pagein(&m_stream, &oggPage) == 0 && m_damagedSinceOwnPage) {
        m_damagedSinceOwnPage = false;
        m_gap = true;
      }
    }
  }
  std::uint32_t Serial() const { return m_serial.value_or(0); }
  // Whether pages were lost before the packets that follow (a gap in the page numbers, or damaged
  // pages before a page of the stream); asking clears it.
  bool TakeGap() { return std::exchange(m_gap, false); }
  // Damaged pages came after the stream's last page.
  bool DamagedAtEnd() const { return m_damagedSinceOwnPage; }

private:
  zrk::IO::FileReader& m_file;
  std::optional<std::uint32_t> m_serial;
  zrk::IO::pos_type m_pagesEnd;
  FirstStream m_first;
  ogg_stream_state m_stream{};
  std::vector<std::uint8_t> m_header;
  std::vector<std::uint8_t> m_body;
  bool m_gap = false;
  bool m_damagedSinceOwnPage = false;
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
};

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

bool VorbisDecoder::Open(zrk::IO::FileReader& stream, bool setupPaid, zrk::IO::pos_type pagesEnd) {
  m_state = std::make_unique<State>();
  m_setupMemory = 0;
  m_frameWork = 1;
  OggPackets packets(stream, std::nullopt, pagesEnd, FirstStream::VorbisPage);
  for (int header = 0; header < kHeaderPackets; header++) {
    ogg_packet packet;
    if (!packets.Next(packet)) {
      m_state.reset();
      return false;
    }
    if (header == kSetupPacket) {
      const std::optional<VorbisSetupCost> cost =
          ReadVorbisSetupCost(std::span(packet.packet, static_cast<std::size_t>(packet.bytes)),
                              static_cast<unsigned>(std::max(m_state->info.channels, 0)));
      if (!cost || (!setupPaid && !TakeSetupMemory(cost->memory, stream.length()))) {
        m_state.reset();
        return false;
      }
      m_setupMemory = cost->memory;
      m_frameWork = cost->frameWork;
    }
    if (vorbis_synthesis_headerin(&m_state->info, &m_state->comment, &packet) != 0) {
      m_state.reset();
      return false;
    }
  }
  if (vorbis_synthesis_init(&m_state->dsp, &m_state->info) != 0) {
    m_state.reset();
    return false;
  }
  vorbis_block_init(&m_state->dsp, &m_state->block);
  m_state->synthesis = true;
  m_state->serial = packets.Serial();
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

}  // namespace

VorbisFrameCount VorbisDecoder::CountFrames(zrk::IO::FileReader audio, bool sharedHeaders, std::uint64_t limit,
                                            zrk::IO::pos_type pagesEnd) const {
  VorbisFrameCount count;
  if (!m_state)
    return count;
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial), pagesEnd);
  VorbisFrameTally tally(m_state->info);
  // Where the stream stands after the frames so far (a stream starts at 0), unknown from a gap on
  // until a page's position tells it; the frames a gap took are the difference.
  std::optional<std::int64_t> position = 0;
  std::optional<std::int64_t> gapStart;
  bool inGap = false;
  std::int64_t sinceGap = 0;
  ogg_packet packet;
  while (count.frames < limit && packets.Next(packet)) {
    if (packets.TakeGap() && !inGap) {
      inGap = true;
      gapStart = std::exchange(position, std::nullopt);
      sinceGap = 0;
    }
    // The checks the decoder makes of a packet before it decodes it: one it refuses gives nothing.
    if (vorbis_synthesis_trackonly(&m_state->block, &packet) != 0)
      continue;
    const auto frames = static_cast<std::int64_t>(tally.Add(packet, m_state->block.W != 0));
    count.frames += static_cast<std::uint64_t>(frames);
    sinceGap += frames;
    if (position)
      position = WrappedSum(*position, frames);
    if (packet.granulepos != -1) {
      if (inGap) {
        // Where the frames after the gap began; a position before 0 tells nothing.
        const std::int64_t resumed = WrappedSum(packet.granulepos, -sinceGap);
        if (gapStart && *gapStart >= 0 && resumed >= 0)
          count.lostFrames += static_cast<std::uint64_t>(std::max(resumed, *gapStart) - *gapStart);
        else
          count.lossUntold = true;
        inGap = false;
      }
      position = packet.granulepos;
    }
  }
  if (count.frames < limit && (inGap || packets.DamagedAtEnd() || packets.TakeGap()))
    count.lossUntold = true;
  count.frames = std::min(count.frames, limit);
  return count;
}

template <typename T>
std::uint64_t VorbisDecoder::Decode(zrk::IO::FileReader audio, bool sharedHeaders, T* out, std::uint64_t frames,
                                    zrk::IO::pos_type pagesEnd) {
  if (!m_state)
    return 0;
  vorbis_synthesis_restart(&m_state->dsp);
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial), pagesEnd);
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

template std::uint64_t VorbisDecoder::Decode<std::int8_t>(zrk::IO::FileReader, bool, std::int8_t*, std::uint64_t,
                                                          zrk::IO::pos_type);
template std::uint64_t VorbisDecoder::Decode<std::int16_t>(zrk::IO::FileReader, bool, std::int16_t*, std::uint64_t,
                                                           zrk::IO::pos_type);

bool VorbisStreamFitsSample(int streamChannels, const CSoundFile& sndFile, std::uint16_t slot, int sampleChannels) {
  if (streamChannels == sampleChannels)
    return true;
  sndFile.AddToLog(LogWarning,
                   zrk::string_to_ustring("Sample " + std::to_string(slot) + " is " +
                                          (sampleChannels == 2 ? "stereo" : "mono") + ", but its Vorbis stream has " +
                                          std::to_string(streamChannels) + " channels; the sample is left empty."));
  return false;
}

bool ReportCutVorbisSample(const CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& pages,
                           OggDataEnd end, std::uint64_t held, std::uint64_t described, bool restSilent) {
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
