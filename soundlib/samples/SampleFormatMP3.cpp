// MPEG audio frames and MP3 samples, decoded with libmpg123 in feed mode into a buffer sized once.
#include "soundlib/samples/SampleFormatMP3.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// Bit rates in kbit/s: [MPEG 1, MPEG 2 and 2.5][layer I, II, III][index].
constexpr std::uint16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// [version bits: 2.5, reserved, 2, 1][index]
constexpr std::uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr std::uint16_t kSlotFactors[2][3] = {{12, 144, 144}, {12, 144, 72}};
constexpr std::uint16_t kSamplesPerFrame[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};
constexpr std::uint8_t kSideInfoSize[2][2] = {{32, 17}, {17, 9}};  // [group][mono]

// Whether the stream that starts at position 0 looks like MPEG audio: ID3v2 and APE tags and zero
// padding are passed over up to the first frame header.
bool ScanForMPEGAudio(zrk::IO::FileReader& file) {
  file.seek(0);
  while (file.can_read(4)) {
    std::uint8_t h[3];
    file.read_raw(h);
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
      std::uint8_t tag[7] = {};
      file.read_raw(tag);
      std::uint32_t size = 0;
      for (int i = 3; i < 7; i++) {
        if (tag[i] & 0x80)
          return false;
        size = (size << 7) | tag[i];
      }
      file.skip_void(size);
    } else if (h[0] == 'A' && h[1] == 'P' && h[2] == 'E' && file.read_magic("TAGEX")) {
      file.skip_void(4);  // version
      const std::uint32_t size = file.read_int_le<std::uint32_t>();
      file.skip_void(std::uint64_t{size} + 16);
    } else if ((h[0] == 0x00 || h[0] == 0xFF) && h[1] == 0 && h[2] == 0) {
      continue;
    } else if (h[0] == 0x00) {
      file.seek(file.position() - 2);  // zero padding: move on one byte at a time
    } else {
      return IsValidMPEGFrameHeader(h);
    }
  }
  return true;
}

// What a stream holds up to the end of the MPEG frame that reaches `limit` frames (at least one
// frame), read from the frame headers without decoding the audio.
struct MPEGStreamExtent {
  std::uint32_t sampleRate = 0;
  std::uint8_t channels = 0;
  std::uint64_t frames = 0;
  bool more = false;  // frames follow that
};

MPEGStreamExtent MeasureMPEGStream(const zrk::IO::FileReader::byte_view& view, std::uint64_t limit) {
  MPEGStreamExtent extent;
  MP3FrameDecoder decoder(view.data(), view.size());
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  while ((extent.frames == 0 || extent.frames < limit) && decoder.SkipFrame(*frame)) {
    extent.sampleRate = frame->sampleRate;
    extent.channels = frame->channels;
    extent.frames += frame->values / frame->channels;
  }
  extent.more = extent.frames >= limit && decoder.SkipFrame(*frame);
  return extent;
}

// Decodes the first `frames` frames of the stream into `out`; returns the frames written.
std::uint64_t DecodeMPEGStream(const zrk::IO::FileReader::byte_view& view, std::int16_t* out, std::uint64_t frames,
                               std::uint8_t channels) {
  MP3FrameDecoder decoder(view.data(), view.size());
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  std::uint64_t written = 0;
  while (written < frames && decoder.DecodeFrame(*frame)) {
    if (frame->channels != channels)
      break;
    const std::uint64_t count = std::min<std::uint64_t>(frame->values / channels, frames - written);
    std::memcpy(out + written * channels, frame->pcm.data(), static_cast<std::size_t>(count * channels) * 2);
    written += count;
  }
  return written;
}

}  // namespace

bool IsValidMPEGFrameHeader(const std::uint8_t (&header)[3]) {
  return header[0] == 0xFF && header[1] >= 0xE0 && (header[1] & 0x18) != 0x08 && (header[1] & 0x06) != 0 &&
         header[2] < 0xF0 && (header[2] & 0x0C) != 0x0C;
}

MPEGFrameInfo ReadMPEGFrameInfo(zrk::IO::FileReader& file) {
  MPEGFrameInfo info;
  std::uint8_t header[4] = {};
  if (!file.read(header))
    std::memset(header, 0, sizeof(header));
  const std::uint8_t first3[3] = {header[0], header[1], header[2]};
  if (!IsValidMPEGFrameHeader(first3))
    return info;

  const int version = (header[1] >> 3) & 3;
  const int group = version == 3 ? 0 : 1;
  const int layer = 3 - ((header[1] >> 1) & 3);  // 0 layer I, 1 layer II, 2 layer III
  const std::uint32_t bitRate = kBitRates[group][layer][header[2] >> 4];
  const std::uint32_t sampleRate = kSampleRates[version][(header[2] >> 2) & 3];
  const std::uint32_t padding = (header[2] >> 1) & 1;
  const bool mono = (header[3] >> 6) == 3;

  info.valid = true;
  info.frameLength = static_cast<std::uint16_t>((layer == 0 ? 4 : 1) *
                                                (bitRate * kSlotFactors[group][layer] * 1000 / sampleRate + padding));
  info.sampleValues = static_cast<std::uint16_t>(kSamplesPerFrame[group][layer] * (mono ? 1 : 2));
  const std::uint32_t sideInfo = kSideInfoSize[group][mono ? 1 : 0];
  if (info.frameLength < sideInfo + 8)
    return info;

  std::uint8_t block[36] = {};
  const std::uint32_t blockSize = sideInfo + 4;
  file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(block), blockSize));
  const bool silentSideInfo = std::all_of(block + 2, block + sideInfo, [](std::uint8_t b) { return b == 0; });
  info.isTag = silentSideInfo &&
               (std::memcmp(block + sideInfo, "Xing", 4) == 0 || std::memcmp(block + sideInfo, "Info", 4) == 0);
  return info;
}

struct MP3FrameDecoder::Handle {
  mpg123_handle* decoder = nullptr;
  ~Handle() {
    if (decoder != nullptr)
      mpg123_delete(decoder);
  }
};

namespace {
thread_local std::uint32_t threadFramesPerDecoder = MP3FrameDecoder::kFramesPerDecoder;
}  // namespace

MP3FrameDecoder::IntervalScope::IntervalScope(std::uint32_t framesPerDecoder) : m_previous(threadFramesPerDecoder) {
  threadFramesPerDecoder = std::max<std::uint32_t>(framesPerDecoder, 1);
}

MP3FrameDecoder::IntervalScope::~IntervalScope() { threadFramesPerDecoder = m_previous; }

MP3FrameDecoder::MP3FrameDecoder(const std::byte* data, std::size_t size, std::uint32_t framesPerDecoder)
    : m_handle(std::make_unique<Handle>()),
      m_data(data),
      m_size(data != nullptr ? size : 0),
      m_framesPerDecoder(framesPerDecoder == kThreadInterval ? threadFramesPerDecoder : framesPerDecoder),
      m_frameStarts(kMaxPrimingFrames) {
  if (data != nullptr)
    Open(FrameMark{});
}

MP3FrameDecoder::~MP3FrameDecoder() = default;

bool MP3FrameDecoder::Open(FrameMark start) {
  Stop();
  int error = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &error);
  if (decoder == nullptr)
    return false;
  m_handle->decoder = decoder;
  // Quiet, no gapless trimming (the MO3 loader trims by the encoder delay it stores), and the
  // "Xing"/"Info" frame is not audio.
  mpg123_param(decoder, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
  mpg123_format_none(decoder);
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; i++)
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(decoder) != MPG123_OK) {
    Stop();
    return false;
  }
  m_start = m_fed = start.offset;
  m_nextIndex = start.index;
  m_framesInDecoder = 0;
  return true;
}

void MP3FrameDecoder::Stop() {
  if (m_handle->decoder != nullptr) {
    mpg123_delete(m_handle->decoder);
    m_handle->decoder = nullptr;
  }
}

MP3FrameDecoder::FrameMark MP3FrameDecoder::Mark(std::size_t offset) const {
  FrameMark mark{offset, m_nextIndex};
  unsigned long header = 0;
  std::size_t body = 0;
  if (mpg123_framedata(m_handle->decoder, &header, nullptr, &body) != MPG123_OK)
    return mark;
  if (((header >> 17) & 3) == 1) {
    // The reservoir holds what the frames carry beyond their side information and CRC, up to what
    // main_data_begin can point back: 9 bits in MPEG 1, 8 in MPEG 2 and 2.5. Where a frame with CRC
    // points further back than the decoder holds, libmpg123 also clears the 2 bytes behind its side
    // information, main data that frames up to a reservoir later read: with CRC, twice as much.
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const bool mono = ((header >> 6) & 3) == 3;
    const bool crc = ((header >> 16) & 1) == 0;
    const std::size_t sideInfo = kSideInfoSize[mpeg1 ? 0 : 1][mono ? 1 : 0] + (crc ? 2u : 0u);
    mark.mainData = static_cast<std::uint16_t>(std::min<std::size_t>(body > sideInfo ? body - sideInfo : 0, 0xFFFF));
    mark.reservoir = static_cast<std::uint16_t>((mpeg1 ? 511 : 255) * (crc ? 2 : 1));
  }
  return mark;
}

void MP3FrameDecoder::Restart() {
  // The fresh decoder gives nothing up to the last frame given. Before the next it decodes the two
  // frames the filter banks still hold, layer III frames before them whose main data fills the
  // reservoir of the first of the two, and the frames back to the start of a window cycle, as far
  // as the frames known reach.
  const std::size_t known = std::min(m_frameCount, kMaxPrimingFrames);
  const FrameMark last = Back(0);
  std::size_t back = known > 1 ? 1 : 0;
  std::uint32_t reservoir = 0;
  for (std::size_t i = 0; i <= back; i++)
    reservoir = std::max<std::uint32_t>(reservoir, Back(i).reservoir);
  for (std::uint32_t held = 0; held < reservoir && back + 1 < known;)
    held += Back(++back).mainData;
  while (Back(back).index % kWindowCycleFrames != 0 && back + 1 < known)
    back++;
  const FrameMark start = Back(back);
  // The frames from the start on are read again and marked anew.
  m_frameCount -= back + 1;
  m_primedTo = last.offset;
  m_priming = true;
  Open(start);
}

bool MP3FrameDecoder::DecodeFrame(Frame& frame) { return NextFrame(frame, true); }

bool MP3FrameDecoder::SkipFrame(Frame& frame) { return NextFrame(frame, false); }

bool MP3FrameDecoder::NextFrame(Frame& frame, bool decode) {
  while (m_handle->decoder != nullptr) {
    if (decode && !m_priming && m_framesInDecoder >= m_framesPerDecoder && m_frameCount != 0) {
      Restart();
      continue;
    }
    mpg123_handle* decoder = m_handle->decoder;
    const int result = mpg123_framebyframe_next(decoder);
    if (result == MPG123_NEED_MORE) {
      const std::size_t piece = std::min(kFeedBytes, m_size - m_fed);
      if (piece == 0 ||
          mpg123_feed(decoder, reinterpret_cast<const unsigned char*>(m_data + m_fed), piece) != MPG123_OK)
        break;
      m_fed += piece;
      continue;
    }
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(decoder, &rate, &channels, &encoding);
      if ((m_formatKnown && (rate != m_sampleRate || channels != m_channels)) || rate < 1 || channels < 1 ||
          channels > 2 || encoding != MPG123_ENC_SIGNED_16)
        break;
      m_formatKnown = true;
      m_sampleRate = static_cast<std::uint32_t>(rate);
      m_channels = static_cast<std::uint8_t>(channels);
    } else if (result != MPG123_OK || !m_formatKnown) {
      break;
    }

    const std::size_t start = m_start + static_cast<std::size_t>(std::max<off_t>(mpg123_framepos(decoder), 0));
    m_frameStarts[m_frameCount % kMaxPrimingFrames] = Mark(start);
    m_nextIndex++;
    m_frameCount++;
    const bool priming = m_priming && start <= m_primedTo;
    m_priming = priming;
    if (!priming)
      m_framesInDecoder++;
    std::size_t values = 0;
    if (decode || priming) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      if (mpg123_framebyframe_decode(decoder, &number, &audio, &bytes) != MPG123_OK)
        break;
      if (priming || audio == nullptr)
        continue;
      values = std::min(bytes / sizeof(std::int16_t), kMaxFrameValues);
      std::memcpy(frame.pcm.data(), audio, values * sizeof(std::int16_t));
    } else {
      values = std::min(static_cast<std::size_t>(std::max(mpg123_spf(decoder), 0)) * m_channels, kMaxFrameValues);
    }
    if (values == 0)
      continue;
    frame.sampleRate = m_sampleRate;
    frame.channels = m_channels;
    frame.values = values;
    return true;
  }
  // Stopped: later calls stay stopped.
  Stop();
  return false;
}

bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames, bool* cut) {
  if (cut != nullptr)
    *cut = false;
  if (!ScanForMPEGAudio(file))
    return false;
  file.seek(0);
  const zrk::IO::FileReader::byte_view view = file.view_bytes(file.length());
  const std::uint64_t bytesBound = kMaxMPEGFramesPerByte * std::uint64_t{view.size()};
  const std::uint64_t limit = std::min<std::uint64_t>({maxFrames, bytesBound, std::uint64_t{MaxSampleFrames} + 1});
  const MPEGStreamExtent extent = MeasureMPEGStream(view, limit);
  if (extent.channels == 0 || extent.sampleRate == 0 || extent.frames == 0 || extent.frames > MaxSampleFrames)
    return false;

  ScratchSample scratch(record);
  SampleRecord& decoded = scratch.record;
  decoded.m_length = static_cast<std::uint32_t>(extent.frames);
  decoded.m_flags = static_cast<std::uint16_t>((decoded.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                               (extent.channels == 2 ? SampleFlagStereo : 0));
  if (decoded.CreateData() == 0)
    return false;
  const std::uint64_t frames =
      DecodeMPEGStream(view, static_cast<std::int16_t*>(decoded.m_data), extent.frames, extent.channels);
  if (frames == 0)
    return false;
  record.m_flags = decoded.m_flags;
  record.m_data = scratch.TakeData();
  record.m_length = static_cast<std::uint32_t>(frames);
  sampleRate = extent.sampleRate;
  if (cut != nullptr)
    *cut = extent.more && limit == bytesBound;
  return true;
}

bool ImportMP3SampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file, bool keepSettings,
                         std::uint32_t maxFrames) {
  if (sample == 0 || sample > MaxSamples)
    return false;
  // Decoded beside the slot, so the channels playing the old sample are stopped before its data goes.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  if (!keepSettings) {
    imported.name.fill('\0');
    record.ResetForType(ModTypeNone);
  }
  std::uint32_t sampleRate = 0;
  bool cut = false;
  if (!DecodeMP3Sample(record, file, sampleRate, maxFrames, &cut))
    return false;
  if (cut)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  if (!keepSettings) {
    record.m_c5Rate = sampleRate;
    record.AdaptToType(ModTypeIt, sndFile.GetType());
  }
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
