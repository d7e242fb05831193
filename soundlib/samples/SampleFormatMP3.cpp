// MPEG audio frames and MP3 samples, decoded with libmpg123 in feed mode.
#include "soundlib/samples/SampleFormatMP3.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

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

struct DecodedStream {
  std::uint32_t sampleRate = 0;
  std::uint8_t channels = 0;
  std::vector<std::int16_t> values;
};

// Decodes up to the end of the MPEG frame that reaches `maxFrames`, or of the stream. A limit is the
// length the caller expects the stream to fill, so the output is sized for it once (the stream's bytes
// hold no more than the bound allows). Without one the length is unknown, and a size from the bytes
// would be up to a hundred times what real streams hold: the output then grows as it fills.
void DecodeMPEGStream(zrk::IO::FileReader& file, DecodedStream& stream, std::uint32_t maxFrames) {
  file.seek(0);
  const zrk::IO::FileReader::byte_view view = file.view_bytes(file.length());
  MP3FrameDecoder decoder(view.data(), view.size());
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  try {
    while (decoder.DecodeFrame(*frame)) {
      if (stream.channels == 0) {
        stream.sampleRate = frame->sampleRate;
        stream.channels = frame->channels;
        if (maxFrames != kWholeMPEGStream) {
          const std::uint64_t frames = std::min<std::uint64_t>(
              {maxFrames, kMaxMPEGFramesPerByte * std::uint64_t{view.size()}, std::uint64_t{MaxSampleFrames} + 1});
          stream.values.reserve(static_cast<std::size_t>(frames * stream.channels) + MP3FrameDecoder::kMaxFrameValues);
        }
      }
      stream.values.insert(stream.values.end(), frame->pcm.begin(),
                           frame->pcm.begin() + static_cast<std::ptrdiff_t>(frame->values));
      const std::size_t frames = stream.values.size() / stream.channels;
      if (frames > MaxSampleFrames || frames >= maxFrames)
        break;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: what was collected stays.
  }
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

MP3FrameDecoder::MP3FrameDecoder(const std::byte* data, std::size_t size) : m_handle(std::make_unique<Handle>()) {
  int error = MPG123_OK;
  m_handle->decoder = mpg123_new(nullptr, &error);
  mpg123_handle* decoder = m_handle->decoder;
  if (decoder == nullptr)
    return;
  // Quiet, no gapless trimming (the MO3 loader trims by the encoder delay it stores), and the
  // "Xing"/"Info" frame is not audio.
  mpg123_param(decoder, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
  mpg123_format_none(decoder);
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; i++)
    mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(decoder) != MPG123_OK || data == nullptr ||
      mpg123_feed(decoder, reinterpret_cast<const unsigned char*>(data), size) != MPG123_OK) {
    mpg123_delete(decoder);
    m_handle->decoder = nullptr;
  }
}

MP3FrameDecoder::~MP3FrameDecoder() = default;

bool MP3FrameDecoder::DecodeFrame(Frame& frame) {
  mpg123_handle* decoder = m_handle->decoder;
  while (decoder != nullptr) {
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder, &frameNumber, &audio, &bytes);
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
      continue;
    }
    if (result != MPG123_OK || !m_formatKnown)
      break;
    if (bytes == 0 || audio == nullptr)
      continue;
    frame.sampleRate = m_sampleRate;
    frame.channels = m_channels;
    frame.values = std::min(bytes / sizeof(std::int16_t), kMaxFrameValues);
    std::memcpy(frame.pcm.data(), audio, frame.values * sizeof(std::int16_t));
    return true;
  }
  // Stopped: later calls stay stopped.
  if (m_handle->decoder != nullptr) {
    mpg123_delete(m_handle->decoder);
    m_handle->decoder = nullptr;
  }
  return false;
}

bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames) {
  if (!ScanForMPEGAudio(file))
    return false;
  DecodedStream stream;
  DecodeMPEGStream(file, stream, maxFrames);
  if (stream.channels == 0 || stream.sampleRate == 0 || stream.values.empty())
    return false;
  const std::uint64_t frames = stream.values.size() / stream.channels;
  if (frames > MaxSampleFrames || frames == 0)
    return false;
  SampleRecord decoded = record;
  decoded.m_data = nullptr;
  decoded.m_length = static_cast<std::uint32_t>(frames);
  decoded.m_flags = static_cast<std::uint16_t>((decoded.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                               (stream.channels == 2 ? SampleFlagStereo : 0));
  if (decoded.CreateData() == 0)
    return false;
  std::memcpy(decoded.m_data, stream.values.data(), frames * stream.channels * sizeof(std::int16_t));
  record.m_data = decoded.m_data;
  record.m_length = decoded.m_length;
  record.m_flags = decoded.m_flags;
  sampleRate = stream.sampleRate;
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
  if (!DecodeMP3Sample(record, file, sampleRate, maxFrames))
    return false;
  if (!keepSettings) {
    record.m_c5Rate = sampleRate;
    record.AdaptToType(ModTypeIt, sndFile.GetType());
  }
  imported.CommitTo(sndFile, sample);
  return true;
}

}  // namespace Korvane
