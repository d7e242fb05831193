// Reading a WAV recording as a module: the probe, the generated song (orders, speed, channel and
// sample panning, row-0 cells), the value conversions of every stored width, and damaged files.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/sample_file_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::Bytes;
using korvane_test::wav_file;
using korvane_test::wav_format;

using ImportedWav = korvane_test::LoadedModule;

// Runs CSoundFile::ImportWAV through the shared import helper, so each result holds the module and
// its log. LoadCompletely is the default, so every test reads sample data except the HeaderOnly
// check at the end of the refusal test.
ImportedWav import_wav(const Bytes& bytes, LoadFlags flags = LoadCompletely) {
  return korvane_test::import_with(&CSoundFile::ImportWAV, bytes, flags);
}

// A PCM or float file with `frames` interleaved frames of the given data.
Bytes pcm_wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data) {
  // Bytes per stored value, rounded up from the bit depth: 12 bits take 2, 24 take 3, and anything
  // above 32 takes 8. The refused 65-bit file is built without this helper.
  const auto valueBytes = static_cast<std::uint16_t>(bits <= 8    ? 1
                                                     : bits <= 16 ? 2
                                                     : bits <= 24 ? 3
                                                     : bits <= 32 ? 4
                                                                  : 8);
  // The fourth argument is the bytes of one frame (valueBytes × channels). For example, 16-bit
  // stereo gives 4 and 24-bit mono gives 3.
  return wav_file(wav_format(tag, channels, rate, static_cast<std::uint16_t>(valueBytes * channels), bits), data);
}

// The probe decides from the first twelve bytes. A RIFF or LIST container with a "WAVE" or "wave"
// form matches, another form or container does not, and a head one byte short of twelve asks for
// more data.
TEST(WAVModuleReader, Probe) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view head;
    HeaderProbeResult expected;
  };
  const Case cases[] = {
      {"RIFF\x10\0\0\0WAVE"sv, ProbeMatch},       {"LIST\x10\0\0\0wave"sv, ProbeMatch},
      {"RIFF\x10\0\0\0AVI "sv, ProbeNoMatch},     {"FORM\x10\0\0\0WAVE"sv, ProbeNoMatch},
      {"RIFF\x10\0\0\0WAV"sv, ProbeNeedMoreData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head.substr(0, 4)));
    const Bytes bytes(c.head.begin(), c.head.end());
    // The probe is given no file size (nullptr), so the answer rests on the head bytes alone.
    EXPECT_EQ(CSoundFile::ProbeWAV(zrk::IO::MemoryReader(bytes), nullptr), c.expected);
  }
}

TEST(WAVModuleReader, StereoRecordingBecomesTwoSamplesPlayedTogether) {
  Bytes data;
  // The values are interleaved left, right, so the left sample gets 0x0102, 0x7FFF, 0x0000 and the
  // right one gets 0xFFFE, 0x8000, 0x1234.
  for (std::uint16_t value : {0x0102, 0xFFFE, 0x7FFF, 0x8000, 0x0000, 0x1234})
    korvane_test::append16(data, value);
  const auto loaded = import_wav(pcm_wav(1, 2, 22050, 16, data));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeZrkm);
  EXPECT_EQ(sndFile.m_ContainerType, ContainerWav);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "RIFF WAVE");
  EXPECT_EQ(sndFile.m_modFormat.type, "wav");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::Windows1252));
  EXPECT_EQ(sndFile.GetNumChannels(), 2);
  EXPECT_EQ(sndFile.GetNumSamples(), 2);
  EXPECT_EQ(sndFile.GetNumInstruments(), 0);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 1u);  // 3 frames are 0 ticks: (0 + 64) / 63
  EXPECT_EQ(sndFile.m_nDefaultTempo, 125u * 10000u);
  // Linear slides is the only song flag set.
  EXPECT_EQ(sndFile.m_SongFlags, static_cast<std::uint32_t>(SongLinearSlides));
  ASSERT_EQ(sndFile.Order().GetOrderCount(), 1);
  EXPECT_EQ(sndFile.Order()[0], 0);
  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 64u);
  // Pattern 1 exists even for a short recording. It is the empty pattern that later orders repeat
  // while long samples sound on.
  EXPECT_EQ(sndFile.m_Patterns[1].GetNumRows(), 64u);
  // Channels alternate hard left (0) and hard right (256) at full channel volume.
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_volume, 64);
  for (std::uint16_t chn = 0; chn < 2; chn++) {
    const PatternCell& cell = sndFile.m_Patterns[0].GetCell(0, chn);
    EXPECT_EQ(cell.note, NoteMiddleC);
    EXPECT_EQ(cell.instr, chn + 1);
    EXPECT_EQ(cell.command, EffectType::None);
    const SampleRecord& sample = sndFile.m_Samples[chn + 1];
    EXPECT_EQ(sample.m_length, 3u);
    EXPECT_EQ(sample.m_c5Rate, 22050u);
    EXPECT_EQ(sample.m_pan, chn == 0 ? 0 : 256);
    // Each file channel becomes a mono sample with its own panning, so the stereo flag stays clear
    // even for a stereo file.
    EXPECT_EQ(sample.m_flags & (SampleFlag16Bit | SampleFlagPanning | SampleFlagStereo),
              SampleFlag16Bit | SampleFlagPanning);
  }
  const std::int16_t* left = sndFile.m_Samples[1].Frames<std::int16_t>();
  const std::int16_t* right = sndFile.m_Samples[2].Frames<std::int16_t>();
  EXPECT_EQ((std::vector<std::int16_t>{left[0], left[1], left[2]}), (std::vector<std::int16_t>{0x0102, 0x7FFF, 0}));
  // The 16-bit values are read as signed: 0xFFFE becomes -2 and 0x8000 becomes -32768.
  EXPECT_EQ((std::vector<std::int16_t>{right[0], right[1], right[2]}), (std::vector<std::int16_t>{-2, -32768, 0x1234}));
}

TEST(WAVModuleReader, ValueConversions) {
  // The float's bits are written as one little-endian 32-bit word.
  const auto f32 = [](float value) {
    Bytes out;
    korvane_test::append32(out, std::bit_cast<std::uint32_t>(value));
    return out;
  };
  // The double's low word comes first and its high word second, giving the eight bytes in
  // little-endian order.
  const auto f64 = [](double value) {
    Bytes out;
    const auto raw = std::bit_cast<std::uint64_t>(value);
    korvane_test::append32(out, static_cast<std::uint32_t>(raw));
    korvane_test::append32(out, static_cast<std::uint32_t>(raw >> 32));
    return out;
  };
  struct Case {
    const char* what;
    std::uint16_t tag, bits;
    Bytes value;
    int expected;
  };
  // Integer values keep their top 16 bits; for example, 24-bit bytes 11 22 83 give 0x8322. Floats
  // scale by 32768 and clamp, so 0.5 gives 16384, -0.25 gives -8192, 1.0 is held at 32767, and NaN
  // becomes 0.
  const Case cases[] = {
      {"8-bit silence", 1, 8, {0x80}, 0},
      {"8-bit lowest", 1, 8, {0x00}, -128},
      {"8-bit highest", 1, 8, {0xFF}, 127},
      {"12-bit as 16", 1, 12, {0x30, 0xF1}, static_cast<std::int16_t>(0xF130)},
      {"24-bit keeps the top 16 bits", 1, 24, {0x11, 0x22, 0x83}, static_cast<std::int16_t>(0x8322)},
      {"32-bit keeps the top 16 bits", 1, 32, {0x11, 0x22, 0x33, 0x44}, 0x4433},
      {"64-bit keeps the top 16 bits", 1, 64, {1, 2, 3, 4, 5, 6, 0x77, 0x66}, 0x6677},
      {"float 1.0", 3, 32, f32(1.0f), 32767},
      {"float -1.0", 3, 32, f32(-1.0f), -32768},
      {"float above full scale", 3, 32, f32(3.5f), 32767},
      {"float 0.5", 3, 32, f32(0.5f), 16384},
      {"float NaN", 3, 32, f32(std::bit_cast<float>(0x7FC00000u)), 0},
      {"double -0.25", 3, 64, f64(-0.25), -8192},
      {"double below full scale", 3, 64, f64(-7.0), -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = import_wav(pcm_wav(c.tag, 1, 8000, c.bits, c.value));
    ASSERT_TRUE(loaded.ok);
    const SampleRecord& sample = loaded.sndFile->m_Samples[1];
    ASSERT_EQ(sample.m_length, 1u);
    ASSERT_NE(sample.m_data, nullptr);
    // Files of 8 bits or fewer stay 8-bit. Their unsigned values are shifted to signed, so 0x80
    // becomes 0 and 0xFF becomes 127.
    if (c.bits <= 8) {
      EXPECT_FALSE(sample.m_flags & SampleFlag16Bit);
      EXPECT_EQ(sample.Frames<std::int8_t>()[0], c.expected);
    } else {
      EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
      EXPECT_EQ(sample.Frames<std::int16_t>()[0], c.expected);
    }
  }
}

TEST(WAVModuleReader, LongRecordingsSpreadOverOrders) {
  struct Case {
    std::uint32_t frames, rate, speed, orders;
  };
  // The tick counts equal frames × 50 / rate: 441000 × 50 / 44100 = 500 and 2000 × 50 / 50 = 2000.
  // The speed spreads these ticks over 64-row orders, and each further order adds 64 to the
  // divisor.
  const Case cases[] = {
      {441000, 44100, 8, 1},  // 10 s: 500 ticks, (500 + 64) / 63
      {2000, 50, 16, 2},      // 2000 ticks: 2064 / 63 = 32 is too fast, (2000 + 128) / 128
      {5000, 0, 31, 127},     // rate 0 counts as 1: 250000 ticks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // The data is 8-bit silence, since only the length drives the order count.
    const auto loaded = import_wav(pcm_wav(1, 1, c.rate, 8, Bytes(c.frames, 0x80)));
    ASSERT_TRUE(loaded.ok);
    const CSoundFile& sndFile = *loaded.sndFile;
    EXPECT_EQ(sndFile.m_nDefaultSpeed, c.speed);
    ASSERT_EQ(sndFile.Order().GetOrderCount(), c.orders);
    EXPECT_EQ(sndFile.Order()[0], 0);
    for (std::uint32_t order = 1; order < c.orders; order++)
      EXPECT_EQ(sndFile.Order()[order], 1);  // the empty pattern while the samples sound on
  }
}

TEST(WAVModuleReader, ChannelLayouts) {
  // A mono file plays its one sample on both channels.
  const auto mono = import_wav(pcm_wav(1, 1, 8000, 8, {0x80, 0x81}));
  ASSERT_TRUE(mono.ok);
  EXPECT_EQ(mono.sndFile->GetNumChannels(), 2);
  EXPECT_EQ(mono.sndFile->GetNumSamples(), 1);
  EXPECT_EQ(mono.sndFile->m_Patterns[0].GetCell(0, 1).instr, 1);
  EXPECT_EQ(mono.sndFile->m_Samples[1].m_flags & SampleFlagPanning, SampleFlagPanning);

  struct Case {
    std::uint16_t channels;
    std::vector<std::uint16_t> pans;
  };
  // Sample pans put the first pair hard left and right, the second pair at 64 and 192, and any
  // further channels at the centre (128).
  const Case cases[] = {
      {3, {0, 256, 128}},
      {4, {0, 256, 64, 192}},
      {6, {0, 256, 64, 192, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    // Each channel gets two 8-bit frames of silence.
    const auto loaded = import_wav(pcm_wav(1, c.channels, 8000, 8, Bytes(c.channels * 2u, 0x80)));
    ASSERT_TRUE(loaded.ok);
    const CSoundFile& sndFile = *loaded.sndFile;
    EXPECT_EQ(sndFile.GetNumChannels(), c.channels);
    EXPECT_EQ(sndFile.GetNumSamples(), c.channels);
    for (std::uint16_t chn = 0; chn < c.channels; chn++) {
      SCOPED_TRACE(chn);
      EXPECT_EQ(sndFile.m_Samples[chn + 1].m_pan, c.pans[chn]);
      EXPECT_EQ(sndFile.m_ChannelSettings[chn].m_pan, chn % 2 ? 256 : 0);
      const PatternCell& cell = sndFile.m_Patterns[0].GetCell(0, chn);
      EXPECT_EQ(cell.instr, chn + 1);
      // Only the second pair of channels carries an ExtendedGroupS command with parameter 0x91 on
      // row 0. Every other channel has an empty command and a zero parameter.
      const bool surround = chn == 2 || chn == 3;
      EXPECT_EQ(cell.command, surround ? EffectType::ExtendedGroupS : EffectType::None);
      EXPECT_EQ(cell.param, surround ? 0x91 : 0);
    }
  }
}

TEST(WAVModuleReader, LoopFromTheFile) {
  // The smpl loop from 2 to 9 includes its end frame, so the sample loop ends at 10.
  const Bytes file = wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(16, 0x80), korvane_test::wav_smpl({{2, 9}}));
  const auto loaded = import_wav(file);
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& sample = loaded.sndFile->m_Samples[1];
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
  EXPECT_EQ(sample.m_loopStart, 2u);
  EXPECT_EQ(sample.m_loopEnd, 10u);
}

TEST(WAVModuleReader, RefusedFormatsLeaveTheModuleAlone) {
  struct Case {
    const char* what;
    Bytes file;
  };
  // Refused files cover a non-PCM tag, 16-bit float, zero or 128 channels, zero or 65 bits, and a
  // file without a RIFF head. In each case the module type stays ModTypeNone.
  const Case cases[] = {
      {"ADPCM", wav_file(wav_format(0x11, 1, 8000, 256, 4), Bytes(256, 0))},
      {"16-bit float", wav_file(wav_format(3, 1, 8000, 2, 16), Bytes(8, 0))},
      {"no channels", wav_file(wav_format(1, 0, 8000, 1, 8), Bytes(8, 0))},
      {"128 channels", wav_file(wav_format(1, 128, 8000, 128, 8), Bytes(256, 0))},
      {"no bits", wav_file(wav_format(1, 1, 8000, 1, 0), Bytes(8, 0))},
      {"65 bits", wav_file(wav_format(1, 1, 8000, 9, 65), Bytes(18, 0))},
      {"not RIFF", Bytes(64, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto loaded = import_wav(c.file);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.sndFile->GetType(), ModTypeNone);
  }
  // Recognising only does not fill the module.
  const auto header = import_wav(pcm_wav(1, 1, 8000, 8, {0x80}), HeaderOnly);
  EXPECT_TRUE(header.ok);
  EXPECT_EQ(header.sndFile->GetNumSamples(), 0);
}

TEST(WAVModuleReader, TruncatedFilesFailCleanlyOrLoadWhatIsThere) {
  Bytes data;
  for (int i = 0; i < 40; i++)
    korvane_test::append16(data, static_cast<std::uint16_t>(i * 1000));
  // The file holds 40 16-bit values in stereo, which is 20 frames per channel. Every shorter
  // prefix is imported.
  const Bytes file = pcm_wav(1, 2, 8000, 16, data);
  for (std::size_t size = 0; size < file.size(); size++) {
    SCOPED_TRACE(size);
    const auto loaded = import_wav(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
    // A failed import is acceptable here. A successful one must not report more frames than the
    // file held.
    if (loaded.ok) {
      // Frames cut off are not invented.
      EXPECT_LE(loaded.sndFile->m_Samples[1].m_length, 20u);
    }
  }
}

}  // namespace
