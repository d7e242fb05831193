// The probe and reader that play a WAV recording as a module: every channel of the recording
// becomes a sample, and a generated order list starts them together and lasts as long as the
// recording. Not in the format table: callers use the pair directly.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "soundlib/samples/RiffWaveParser.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

namespace {

// Patterns 0 and 1 both have this many rows; the song's timing is built on it.
constexpr std::uint32_t kRows = 64;
constexpr std::uint32_t kTempo = 125;
// ComputeTiming adds orders until the speed falls to this value or below.
constexpr std::uint32_t kMaxSpeed = 31;

// Stored bytes of one value.
std::uint32_t ValueBytes(std::uint32_t bits) {
  // Bits are rounded up to whole bytes, with anything above 32 stored in 8: 12 bits take 2 bytes,
  // 20 take 3, 33 take 8.
  return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : bits <= 32 ? 4 : 8;
}

std::int16_t FloatToInt16(double value) {
  if (std::isnan(value))
    return 0;
  // The value is clamped to the range -1 to 1 before scaling, and the result is clamped again
  // because +1.0 scales to 32768. So 1.0 gives 32767, -1.0 gives -32768 and 0.5 gives 16384.
  const double scaled = std::round(std::clamp(value, -1.0, 1.0) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// The top 16 bits of a little-endian value of `size` bytes (2 to 8), or a float as 16 bits.
std::int16_t Read16BitValue(const std::array<std::uint8_t, 8>& bytes, std::uint32_t size, bool isFloat) {
  // ImportWAV accepts float data only at 32 bits or more, so `size` is 4 (float) or 8 (double)
  // here.
  if (isFloat) {
    if (size == 4) {
      std::uint32_t raw = 0;
      for (std::uint32_t i = 0; i < 4; i++)
        raw |= std::uint32_t{bytes[i]} << (8 * i);
      return FloatToInt16(std::bit_cast<float>(raw));
    }
    std::uint64_t raw = 0;
    for (std::uint32_t i = 0; i < 8; i++)
      raw |= std::uint64_t{bytes[i]} << (8 * i);
    return FloatToInt16(std::bit_cast<double>(raw));
  }
  // Only the two highest bytes are kept: a 24-bit value uses bytes 1 and 2, and the sign comes
  // from the cast.
  return static_cast<std::int16_t>(bytes[size - 2] | (bytes[size - 1] << 8));
}

// Song timing: the recording's length in ticks at tempo 125, spread over as many orders as keep
// the speed at most 31.
struct WavTiming {
  std::uint32_t speed;
  std::uint32_t orders;
};

// Tempo 125 gives 50 ticks per second. For example, 10 s at 44100 Hz makes 500 ticks and speed 564
// / 63 = 8 with one order. A minute makes 3000 ticks and speed 48, so a second order is added:
// (3000 + 128) / 128 = 24.
WavTiming ComputeTiming(std::uint32_t frames, std::uint32_t rate) {
  const std::uint64_t ticks = std::uint64_t{frames} * 50 / rate;
  WavTiming timing{static_cast<std::uint32_t>((ticks + 64) / 63), 1};
  // The order count stops at 0xFFFF even if the speed is still above 31.
  while (timing.speed > kMaxSpeed && timing.orders < 0xFFFF) {
    timing.orders++;
    const std::uint64_t orderRows = std::uint64_t{timing.orders} * kRows;
    timing.speed = static_cast<std::uint32_t>((ticks + orderRows) / orderRows);
  }
  return timing;
}

// Pan runs from 0 (left) to 256 (right). The third channel sits in the center only when there are
// exactly three; in the usual four-channel layout it goes to the left-center.
std::uint16_t ChannelPan(std::uint32_t channel, std::uint32_t channels) {
  switch (channel) {
  case 0: return 0;
  case 1: return 256;
  case 2: return channels == 3 ? 128 : 64;
  case 3: return 192;
  default: return 128;
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeWAV(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  (void)fileSize;
  // Only the first 12 bytes are looked at, and `fileSize` plays no part.
  if (!file.can_read(12))
    return ProbeNeedMoreData;
  std::array<char, 12> head{};
  file.peek_raw(head);
  const auto is = [&head](std::size_t at, const char* magic) { return std::memcmp(head.data() + at, magic, 4) == 0; };
  // Both "RIFF" and "LIST" are accepted at the start, and "WAVE" in either case at offset 8.
  return (is(0, "RIFF") || is(0, "LIST")) && (is(8, "WAVE") || is(8, "wave")) ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportWAV(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  const RiffWaveParser wav(file);
  const std::uint32_t tag = wav.GetSampleFormatTag();
  const std::uint32_t bits = wav.GetBitsPerSample();
  const std::uint32_t channels = wav.GetChannels();
  // The channel and bit limits also keep ValueBytes and the sample slots within range.
  if (!wav.IsValid() || channels < 1 || channels > 127 || bits < 1 || bits > 64)
    return false;
  const bool isFloat = tag == RiffFormatRecord::IeeeFloat;
  // Only integer PCM, or float data of at least 32 bits, is accepted.
  if (tag != RiffFormatRecord::Pcm && !(isFloat && bits >= 32))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeZrkm);
  m_ContainerType = ContainerWav;
  // Even a mono recording uses two channels, so that it sounds on both sides.
  m_nChannels = static_cast<std::uint16_t>(std::max<std::uint32_t>(channels, 2));
  // Pattern 0 starts the notes and pattern 1 holds empty rows; the order list plays pattern 0 once
  // and pattern 1 for the remaining orders.
  if (!m_Patterns.Insert(0, kRows) || !m_Patterns.Insert(1, kRows))
    return false;
  m_modFormat.typeLong = "RIFF WAVE";
  m_modFormat.type = "wav";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Windows1252);

  const std::uint32_t frames = wav.GetSampleLength();
  // A rate of 0 would divide by zero in ComputeTiming, so it is raised to 1.
  const std::uint32_t rate = std::max<std::uint32_t>(wav.GetSampleRate(), 1);
  const WavTiming timing = ComputeTiming(frames, rate);
  Order().FillWith(timing.orders, 1);
  Order()[0] = 0;
  m_nSamples = static_cast<std::uint16_t>(channels);
  m_nInstruments = 0;
  m_nDefaultSpeed = timing.speed;
  // The tempo is stored multiplied by 10000.
  m_nDefaultTempo = kTempo * 10000;
  m_SongFlags = SongLinearSlides;

  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    m_ChannelSettings[chn].m_pan = (chn % 2) ? 256 : 0;
  }

  // Both stereo channels sound even for a mono recording.
  Pattern& pattern = m_Patterns[0];
  // For a mono recording, channel 1 keeps sample 1 from here; with two or more channels, the loop
  // below gives each channel its own sample.
  for (std::uint16_t chn = 0; chn < 2; chn++) {
    pattern.GetCell(0, chn).note = NoteMiddleC;
    pattern.GetCell(0, chn).instr = 1;
  }
  for (std::uint32_t c = 0; c < channels; c++) {
    PatternCell& cell = pattern.GetCell(0, static_cast<std::uint16_t>(c));
    cell.note = NoteMiddleC;
    cell.instr = static_cast<std::uint8_t>(c + 1);
  }

  const std::uint32_t valueBytes = ValueBytes(bits);
  const std::uint64_t frameBytes = std::uint64_t{valueBytes} * channels;
  zrk::IO::FileReader data = wav.GetDataReader();
  // The data chunk may hold fewer frames than the header says; only the frames really stored are
  // copied.
  const auto storedFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, data.length() / frameBytes));

  for (std::uint32_t c = 0; c < channels; c++) {
    const auto slot = static_cast<std::uint16_t>(c + 1);
    SampleRecord& sample = m_Samples[slot];
    sample.ResetForType(GetType());
    // The declared length, capped at MaxSampleFrames, sets the buffer size even when fewer frames
    // are stored.
    sample.m_length = std::min(frames, MaxSampleFrames);
    sample.m_c5Rate = rate;
    sample.m_flags = SampleFlagPanning;
    char name[32] = {};
    wav.ApplySampleSettings(sample, CharEncoding::Windows1252, name);
    m_szNames[slot] = {};
    // Copies at most one byte less than the name field holds, so the name always ends in a zero.
    std::memcpy(m_szNames[slot].data(), name, std::min(sizeof(name), m_szNames[slot].size()) - 1);

    if (channels > 1) {
      // Multichannel recordings spread their samples by channel position; a mono sample keeps the
      // pan set by the reset.
      sample.m_pan = ChannelPan(c, channels);
      // The back channels of a surround recording play on the surround channel.
      if (c == 2 || c == 3) {
        PatternCell& cell = pattern.GetCell(0, static_cast<std::uint16_t>(c));
        cell.command = EffectType::ExtendedGroupS;
        cell.param = 0x91;
      }
    }

    if (bits > 8)
      sample.m_flags |= SampleFlag16Bit;
    // A zero length, or a buffer that cannot be allocated, leaves the sample empty; only the
    // failed allocation is logged.
    if (sample.m_length == 0 || sample.CreateData() == 0) {
      if (sample.m_length != 0)
        AddToLog(LogWarning, zrk::string_to_ustring("Sample " + std::to_string(slot) + " does not fit into memory."));
      sample.m_length = 0;
      continue;
    }
    const std::uint32_t copyFrames = std::min(storedFrames, sample.m_length);
    std::array<std::uint8_t, 8> bytes{};
    const auto valueSpan = std::span<std::uint8_t>(bytes.data(), valueBytes);
    for (std::uint32_t frame = 0; frame < copyFrames; frame++) {
      // Values are interleaved frame by frame: in a 16-bit stereo file, frame 10 of channel 1
      // starts at 10 * 4 + 2 = 42.
      data.seek(frame * frameBytes + std::uint64_t{c} * valueBytes);
      data.read_raw(valueSpan);
      if (bits <= 8)
        sample.Frames<std::int8_t>()[frame] = static_cast<std::int8_t>(bytes[0] - 128);
      else
        sample.Frames<std::int16_t>()[frame] = Read16BitValue(bytes, valueBytes, isFloat);
    }
    // Runs after all frames are written, as it works on the sample's finished data.
    sample.BuildLoopLookahead(*this, false);
  }
  return true;
}

}  // namespace Korvane
