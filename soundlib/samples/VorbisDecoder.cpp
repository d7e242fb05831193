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

// The packets of one logical stream, from the intact pages at a reader (junk and damaged pages are
// stepped over). Pages of other streams are left out; a gap in the page numbers drops the packet it
// cuts.
class OggPackets {
public:
  // `serial`: the stream's serial number, or nothing to follow the stream that `first` picks.
  OggPackets(zrk::IO::FileReader& file, std::optional<std::uint32_t> serial, FirstStream first = FirstStream::AnyPage)
      : m_file(file), m_serial(serial), m_first(first) {
    ogg_stream_init(&m_stream, static_cast<int>(serial.value_or(0)));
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
      if (result < 0)
        continue;  // reported once for a gap; the packets after it follow
      if (!ReadOggPageSkippingJunk(m_file, m_info, &m_body))
        return false;
      if (!m_serial) {
        if (m_first == FirstStream::VorbisPage && !BeginsWithVorbisIdentification(m_body))
          continue;
        m_serial = m_info.header.streamSerial;
        ogg_stream_reset_serialno(&m_stream, static_cast<int>(*m_serial));
      }
      const auto fixed = m_info.header.ToBytes();
      m_header.assign(fixed.begin(), fixed.end());
      m_header.insert(m_header.end(), m_info.segmentTable.begin(),
                      m_info.segmentTable.begin() + m_info.header.segmentCount);
      ogg_page page{m_header.data(), static_cast<long>(m_header.size()), m_body.data(),
                    static_cast<long>(m_body.size())};
      ogg_stream_pagein(&m_stream, &page);  // refuses pages of other streams
    }
  }
  std::uint32_t Serial() const { return m_serial.value_or(0); }

private:
  zrk::IO::FileReader& m_file;
  std::optional<std::uint32_t> m_serial;
  FirstStream m_first;
  ogg_stream_state m_stream{};
  OggPageInfo m_info;
  std::vector<std::uint8_t> m_header;
  std::vector<std::uint8_t> m_body;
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

// Whether the file ends inside the first page of an Ogg Vorbis stream: the capture pattern is whole,
// and what the file holds of the page (version 0, the first page of its stream, the identification
// header at the start of its data) agrees with it.
bool EndsInsideFirstVorbisPage(zrk::IO::FileReader file) {
  file.seek(0);
  std::array<std::uint8_t, OggPageHeaderSize + OggMaxSegments + VorbisIdentificationStart.size()> bytes{};
  const std::size_t size = file.peek_raw(bytes).size();
  const std::array<std::uint8_t, 4> capture = {'O', 'g', 'g', 'S'};
  if (size < capture.size() || !std::equal(capture.begin(), capture.end(), bytes.begin()) ||
      (size > 4 && bytes[4] != 0) || (size > 5 && !(bytes[5] & OggFirstPageFlag)))
    return false;
  if (size < OggPageHeaderSize)
    return true;
  const std::size_t headerSize = OggPageHeaderSize + bytes[26];
  std::uint64_t pageSize = headerSize;
  for (std::size_t i = OggPageHeaderSize; i < std::min(headerSize, size); i++)
    pageSize += bytes[i];
  const std::size_t dataPresent = size > headerSize ? std::min(size - headerSize, VorbisIdentificationStart.size()) : 0;
  return (size < headerSize || file.length() < pageSize) &&
         std::equal(VorbisIdentificationStart.begin(), VorbisIdentificationStart.begin() + dataPresent,
                    bytes.begin() + static_cast<std::ptrdiff_t>(headerSize));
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

bool VorbisDecoder::Open(zrk::IO::FileReader& stream, bool setupPaid) {
  m_state = std::make_unique<State>();
  m_setupMemory = 0;
  m_frameWork = 1;
  OggPackets packets(stream, std::nullopt, FirstStream::VorbisPage);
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

std::uint64_t VorbisDecoder::CountFrames(zrk::IO::FileReader audio, bool sharedHeaders, std::uint64_t limit) const {
  if (!m_state)
    return 0;
  // A block of n samples completes n/4 frames before and n/4 after its centre.
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial));
  std::uint64_t frames = 0;
  ogg_packet packet;
  while (frames < limit && packets.Next(packet)) {
    const long blockSize = vorbis_packet_blocksize(&m_state->info, &packet);
    if (blockSize > 0)
      frames += static_cast<std::uint64_t>(blockSize) / 2;
  }
  return std::min(frames, limit);
}

template <typename T>
std::uint64_t VorbisDecoder::Decode(zrk::IO::FileReader audio, bool sharedHeaders, T* out, std::uint64_t frames) {
  if (!m_state)
    return 0;
  vorbis_synthesis_restart(&m_state->dsp);
  OggPackets packets(audio, sharedHeaders ? std::nullopt : std::optional(m_state->serial));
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

template std::uint64_t VorbisDecoder::Decode<std::int8_t>(zrk::IO::FileReader, bool, std::int8_t*, std::uint64_t);
template std::uint64_t VorbisDecoder::Decode<std::int16_t>(zrk::IO::FileReader, bool, std::int16_t*, std::uint64_t);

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
                           std::uint64_t held, std::uint64_t described, bool restSilent) {
  if (held >= described || FindOggEnding(pages) == OggEnding::Whole)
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
