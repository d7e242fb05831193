// The DSIK DSM reader: both file starts, the SONG chunk's settings, pattern rows and command
// conversion, samples in their three encodings, and damaged chunk walks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/dsm_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_dsm;
using korvane_test::DsmFileSpec;
using korvane_test::dsm_pattern;
using korvane_test::dsm_sample;
using korvane_test::load_module;
using korvane_test::LoadedModule;

// Builds one song once per file start, with riffForm true and then false, so that both the probe
// and the loader see the same settings in each form.
TEST(DSMLoader, FileStartsAndSong) {
  for (const bool riff : {true, false}) {
    SCOPED_TRACE(riff ? "RIFF form" : "short form");
    DsmFileSpec spec;
    spec.riffForm = riff;
    spec.title = "dsik song";
    spec.channels = 3;
    spec.pan = {0, 128, 129};
    spec.orders = {0, 0xFE, 0, 0xFF};
    spec.restartPos = 2;
    spec.globalVolume = 0;
    const auto bytes = build_dsm(spec);
    const std::uint64_t size = bytes.size();
    // A reader over all the bytes must match. A reader cut to 19 bytes (RIFF form) or 23 bytes
    // (short form) must report that more data is needed, not a mismatch.
    EXPECT_EQ(CSoundFile::ProbeDSM(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
    EXPECT_EQ(CSoundFile::ProbeDSM(zrk::IO::MemoryReader(bytes.data(), riff ? 19 : 23), &size), ProbeNeedMoreData);
    const auto loaded = load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    const CSoundFile& sndFile = *loaded.sndFile;
    EXPECT_EQ(sndFile.GetType(), ModTypeDsm);
    EXPECT_EQ(sndFile.m_songName, "dsik song");
    EXPECT_EQ(sndFile.m_nChannels, 3);
    EXPECT_EQ(sndFile.m_nSamplePreAmp, 85u);  // automatic: 256 / 3
    // The spec stores global volume 0, yet the loaded default global volume is 256.
    EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 256u);
    EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
    // Pan byte 0 loads as 0 and pan byte 128 loads as 256.
    EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
    EXPECT_EQ(sndFile.m_ChannelSettings[2].m_pan, 128);  // 129: the default
    // The order byte 0xFE loads as the 16-bit value 0xFFFE, while 0xFF at index 3 ends the song.
    EXPECT_EQ(sndFile.Order()[1], 0xFFFE);
    EXPECT_EQ(sndFile.Order()[3], kOrderEndOfSong);
    EXPECT_EQ(sndFile.Order().GetRestartPosition(), 2);
  }
  // With one channel the automatic preamp is 128, against 85 for the three channels above.
  DsmFileSpec one;
  one.channels = 1;
  EXPECT_EQ(load_module(build_dsm(one)).sndFile->m_nSamplePreAmp, 128u);
}

TEST(DSMLoader, PatternsAndSamples) {
  DsmFileSpec spec;
  spec.chunks = {
      {"PATT", dsm_pattern({0x80 | 0x40 | 0x20,
                            49,
                            1,
                            80,  // channel 0: note 49 + 12, sample 1, volume 64
                            0x10 | 1,
                            0x13,
                            0x55,  // channel 1: command 0x13, any parameter
                            0x10 | 2,
                            0x25,
                            0x40,  // channel 2: 0x2x is MOD 9, sample offset
                            0x10 | 3,
                            0x14,
                            0x10,  // channel 3: nothing
                            0x10 | 9,
                            0x0F,
                            0x03,  // channel 9 is beyond the module: dropped
                            0,
                            0x10,
                            0x11,
                            0x02,  // row 1: 0x11 is MOD 1
                            0})},
      {"JUNK", {1, 2, 3}},
      {"INST", dsm_sample("signed", 0x03, 50, 4, 1, 3, 16000, {0x00, 0x7F, 0x80, 0x01})},
      {"INST", dsm_sample("delta16", 0x44, 64, 2, 0, 0, 8363, {0x10, 0x00, 0x10, 0x00})},
      {"INST", dsm_sample("unsigned", 0x00, 64, 2, 0, 0, 8363, {0x80, 0xFF})},
  };
  // The JUNK chunk between PATT and the INST chunks must not stop the chunk walk, because all
  // three samples still load.
  const auto loaded = load_module(build_dsm(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  const Pattern& pattern = sndFile.m_Patterns[0];
  // Note byte 49 loads as 61, twelve higher.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 61);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  EXPECT_EQ(pattern.GetCell(0, 0).vol, 64);
  EXPECT_EQ(pattern.GetCell(0, 1).command, EffectType::ExtendedGroupX);
  // The stored parameter 0x55 is not kept: command 0x13 always yields ExtendedGroupX 0x91 here.
  EXPECT_EQ(pattern.GetCell(0, 1).param, 0x91);
  EXPECT_EQ(pattern.GetCell(0, 2).command, EffectType::SampleOffset);
  EXPECT_EQ(pattern.GetCell(0, 2).param, 0x40);
  // Command byte 0x14 with parameter 0x10 converts to no effect at all.
  EXPECT_EQ(pattern.GetCell(0, 3).command, EffectType::None);
  EXPECT_EQ(pattern.GetCell(1, 0).command, EffectType::PitchSlideUp);

  // Three INST chunks give three samples, numbered 1 to 3 in chunk order.
  ASSERT_EQ(sndFile.GetNumSamples(), 3);
  const SampleRecord& first = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "signed");
  // The loader appends ".raw" to the stored file name.
  EXPECT_EQ(std::string(first.m_fileName), "signed.raw");
  EXPECT_EQ(first.m_c5Rate, 16000u);
  // Stored volume 50 loads as 200, four times the byte.
  EXPECT_EQ(first.m_volume, 200);
  EXPECT_TRUE(first.m_flags & SampleFlagLoop);
  ASSERT_TRUE(first.HasSampleData());
  // Flags 0x03 keep the bytes as signed 8-bit, so 0x80 reads as -128.
  EXPECT_EQ(first.Frames<std::int8_t>()[2], -128);
  const SampleRecord& second = sndFile.m_Samples[2];
  ASSERT_TRUE(second.HasSampleData());
  // Flags 0x44 give a 16-bit sample whose values add up as deltas.
  EXPECT_TRUE(second.m_flags & SampleFlag16Bit);
  EXPECT_EQ(second.Frames<std::int16_t>()[1], 32);  // deltas 16 + 16
  const SampleRecord& third = sndFile.m_Samples[3];
  ASSERT_TRUE(third.HasSampleData());
  // The unsigned bytes lose 128 on load: 0xFF becomes 127 and 0x80 becomes 0.
  EXPECT_EQ(third.Frames<std::int8_t>()[1], 127);
}

// Chunks shorter than their record keep what they hold; only the missing tail reads as zeros.
TEST(DSMLoader, ShortChunksKeepWhatTheyHold) {
  DsmFileSpec spec;
  spec.title = "short song";
  spec.channels = 6;
  spec.patterns = 2;
  spec.orders = {0, 1, 0};
  // The SONG chunk is declared 100 bytes long, yet the title, channel count and orders it holds
  // still load.
  spec.songChunkSize = 100;
  std::vector<std::uint8_t> inst = dsm_sample("kick", 0x01, 48, 100, 0, 0, 8363, {});
  inst.resize(20);  // file name, flags, volume and length; no rate, no name
  spec.chunks = {{"INST", inst}};
  const LoadedModule dsm = load_module(build_dsm(spec));
  ASSERT_TRUE(dsm.ok);
  const CSoundFile& sndFile = *dsm.sndFile;
  EXPECT_EQ(sndFile.m_songName, "short song");
  EXPECT_EQ(sndFile.GetNumChannels(), 6);
  // The default speed reads as 6 here.
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], 1);
  ASSERT_EQ(sndFile.GetNumSamples(), 1);
  EXPECT_EQ(std::string(sndFile.m_Samples[1].m_fileName), "kick.raw");
  // Volume 48 loads as 192, the same factor of four as 50 becoming 200.
  EXPECT_EQ(sndFile.m_Samples[1].m_volume, 192);
}

TEST(DSMLoader, DamagedFiles) {
  DsmFileSpec spec;
  // One sample of 100 bytes, so that cutting 40 bytes off the end lands inside its data.
  spec.chunks = {{"INST", dsm_sample("s", 0, 64, 100, 0, 0, 8363, std::vector<std::uint8_t>(100, 0x90))}};
  const auto bytes = build_dsm(spec);
  // A chunk cut short: the sample keeps what is there.
  const auto cut = load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 40));
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.sndFile->GetNumSamples(), 1);
  // An incomplete chunk header ends the walk.
  EXPECT_TRUE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12 + 8 + 192 + 5)).ok);
  DsmFileSpec tooManyChannels;
  tooManyChannels.channels = 17;
  // Seventeen channels make the load fail.
  EXPECT_FALSE(load_module(build_dsm(tooManyChannels)).ok);
  auto noSong = build_dsm(DsmFileSpec{});
  // Overwriting byte 12 with 'X' makes the load fail.
  noSong[12] = 'X';
  EXPECT_FALSE(load_module(noSong).ok);
}

}  // namespace
