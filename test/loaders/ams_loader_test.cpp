// The two ".ams" formats: Extreme's Tracker and Velvet Studio headers, samples, instruments with
// envelopes, shared sample data, messages, and the shared pattern decoder.
#include <gtest/gtest.h>

#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/ams_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::AmsPattern;
using korvane_test::AmsSample;

korvane_test::ExtremeSpec ExtremeSong() {
  korvane_test::ExtremeSpec spec;
  spec.channelConfig = 0x25;
  AmsSample packed;
  packed.name = "Lead";
  packed.length = 16;
  packed.loopStart = 4;
  packed.loopEnd = 40;  // beyond the sample: limited to its length
  packed.panFinetune = 0xA0;
  packed.flags = 0x01;
  // Packed prefix (4 bytes not used, packed length, pack character), then a run of 16 x 0xFF.
  packed.data = {0, 0, 0, 0, 3, 0, 0, 0, 0xE0, 0xE0, 16, 0xFF};
  spec.samples = {packed};
  // Row 0: a note with set volume and tone portamento; row 1: a volume-only entry in channel 1.
  spec.patterns = {
      AmsPattern{"Intro", 64, {0x80, 0x80 | 37, 1, 0x80 | 0x0C, 0x40, 0x03, 0x10, 0x80 | 0x40 | 1, 0x40 | 20}}};
  spec.message = {'H', 0x83, 'i'};
  return spec;
}

TEST(AmsExtremeLoader, HeaderSamplesPatternsAndMessage) {
  const auto loaded = korvane_test::load_module(korvane_test::build_ams_extreme(ExtremeSong()));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_modFormat.type, "ams");
  EXPECT_EQ(sf.m_modFormat.tracker, "Extreme's Tracker 1.30");
  EXPECT_EQ(sf.m_songName, "Extreme Song");
  EXPECT_EQ(sf.GetNumChannels(), 6);
  EXPECT_EQ(sf.m_ChannelSettings[5].m_name, std::string("Ch"));

  ASSERT_EQ(sf.GetNumSamples(), 1);
  const SampleRecord& sample = sf.m_Samples[1];
  EXPECT_EQ(sf.GetSampleName(1), "Lead");
  EXPECT_EQ(sample.m_volume, 256);
  EXPECT_EQ(sample.m_pan, 0xA0);
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);
  EXPECT_EQ(sample.m_c5Rate, 8362u);
  EXPECT_EQ(sample.m_loopEnd, 16u);
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
  ASSERT_NE(sample.m_data, nullptr);
  // Every bit set: each byte is -127, subtracted from a running sum.
  EXPECT_EQ(sample.Frames<std::int8_t>()[0], 127);
  EXPECT_EQ(sample.Frames<std::int8_t>()[1], -2);

  const Pattern& pattern = sf.m_Patterns[0];
  EXPECT_EQ(pattern.GetName(), "Intro");
  const PatternCell& cell = pattern.GetCell(0, 0);
  EXPECT_EQ(cell.note, 50);
  EXPECT_EQ(cell.instr, 1);
  EXPECT_EQ(cell.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(cell.vol, 32);
  EXPECT_EQ(cell.command, EffectType::SlideToNote);
  EXPECT_EQ(cell.param, 0x10);
  EXPECT_EQ(pattern.GetCell(1, 1).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(1, 1).vol, 20);
  EXPECT_EQ(static_cast<const std::string&>(sf.m_songMessage), "H   i\r");
}

// A command above the table stores only its parameter; the cell's command stays.
TEST(AmsExtremeLoader, CommandsAboveTheTableKeepTheirParameter) {
  korvane_test::ExtremeSpec spec = ExtremeSong();
  spec.patterns = {AmsPattern{"", 64, {0x80, 0x80 | 37, 1, 0x80 | 0x03, 0x10, 0x2F, 0x33}}};
  const auto loaded = korvane_test::load_module(korvane_test::build_ams_extreme(spec));
  ASSERT_TRUE(loaded.ok);
  const PatternCell& cell = loaded.sndFile->m_Patterns[0].GetCell(0, 0);
  EXPECT_EQ(cell.command, EffectType::SlideToNote);
  EXPECT_EQ(cell.param, 0x33);
}

TEST(AmsExtremeLoader, DamagedFiles) {
  const auto bytes = korvane_test::build_ams_extreme(ExtremeSong());
  auto badVersion = bytes;
  badVersion[8] = 2;
  EXPECT_FALSE(korvane_test::load_module(badVersion).ok);
  EXPECT_FALSE(korvane_test::load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 30)).ok);
  // Cut anywhere after the fixed part, the file still loads what it holds.
  for (std::size_t keep = 62; keep < bytes.size(); keep += 5)
    EXPECT_TRUE(korvane_test::load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + keep)).ok) << keep;
}

korvane_test::VelvetSpec VelvetSong() {
  korvane_test::VelvetSpec spec;
  korvane_test::VelvetInstrument empty;
  empty.name = "Empty";
  korvane_test::VelvetInstrument bass;
  bass.name = "Bass";
  AmsSample saw;
  saw.name = "Saw";
  saw.length = 8;
  saw.data = {1, 2, 3, 4, 5, 6, 7, 8};
  bass.samples = {saw};
  bass.volume = {0, 0, 1, {{0, 127}, {10, 63}}};
  bass.pitch = {0, 0, 0, {{0, 123}, {0, 127}}};
  bass.fadeOutAndShift = 0x123;
  // Volume envelope enabled with a loop that is really a sustain range.
  bass.envelopeFlags = 0x05 | (1 << 9);
  korvane_test::VelvetInstrument copy;
  copy.name = "Copy";
  AmsSample shared;
  shared.name = "Shared";
  copy.samples = {shared};
  copy.shared = 2;
  spec.instruments = {empty, bass, copy};
  spec.patterns = {AmsPattern{"P", 4, {0x80, 49, 2, 0xFF, 0xFF, 0xFF}}};
  spec.packedMessage = {0xFF, 'A', 3, 'b'};
  return spec;
}

TEST(AmsVelvetLoader, InstrumentsEnvelopesAndSharedData) {
  const auto loaded = korvane_test::load_module(korvane_test::build_ams_velvet(VelvetSong()));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_modFormat.tracker, "Velvet Studio 2.02");
  EXPECT_EQ(sf.m_songName, "Velvet Song");
  EXPECT_EQ(sf.m_songArtist, "Composer");
  EXPECT_EQ(sf.m_nDefaultTempo, 320000u);  // 0x1000 is raised to 0x2000
  EXPECT_EQ(sf.m_nDefaultSpeed, 1u);
  EXPECT_TRUE(sf.m_SongFlags & SongLinearSlides);
  EXPECT_EQ(sf.GetNumChannels(), 32);
  ASSERT_EQ(sf.GetNumInstruments(), 3);
  ASSERT_EQ(sf.GetNumSamples(), 2);

  // The instrument without samples ends after its sample count; the next one reads normally.
  const InstrumentRecord& bass = *sf.m_Instruments[2];
  EXPECT_EQ(sf.GetInstrumentName(2), "Bass");
  EXPECT_EQ(bass.m_sampleMap[60], 1);
  EXPECT_EQ(bass.m_fadeOut, 0x123u);
  const Envelope& volume = bass.m_volumeEnvelope;
  ASSERT_EQ(volume.m_points.size(), 2u);
  EXPECT_EQ(volume.m_points[1].tick, 10);
  EXPECT_EQ(volume.m_points[0].value, 64);
  EXPECT_EQ(volume.m_points[1].value, 32);
  EXPECT_TRUE(volume.m_flags & EnvelopeEnabled);
  EXPECT_TRUE(volume.m_flags & EnvelopeSustain);
  EXPECT_FALSE(volume.m_flags & EnvelopeLoop);
  EXPECT_EQ(volume.m_sustainEnd, 1);
  const Envelope& pitch = bass.m_pitchEnvelope;
  ASSERT_EQ(pitch.m_points.size(), 2u);
  EXPECT_EQ(pitch.m_points[1].tick, 1);  // a delta of 0 counts as 1
  EXPECT_EQ(pitch.m_points[0].value, 127);
  EXPECT_EQ(pitch.m_points[1].value, 128);

  // The third instrument's sample plays the second instrument's data.
  ASSERT_NE(sf.m_Samples[2].m_data, nullptr);
  EXPECT_NE(sf.m_Samples[2].m_data, sf.m_Samples[1].m_data);
  EXPECT_EQ(sf.m_Samples[2].m_length, 8u);
  EXPECT_EQ(sf.m_Samples[2].Frames<std::int8_t>()[7], 8);
  EXPECT_EQ(sf.GetSampleName(2), "Shared");

  const Pattern& pattern = sf.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 4u);
  EXPECT_EQ(pattern.GetCell(0, 0).note, 48);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 2);
  EXPECT_EQ(static_cast<const std::string&>(sf.m_songMessage), "AAAb\r");
}

TEST(AmsVelvetLoader, DamagedFiles) {
  const auto bytes = korvane_test::build_ams_velvet(VelvetSong());
  auto badVersion = bytes;
  badVersion[7 + 12 + 1] = 3;  // major version after magic and title
  EXPECT_FALSE(korvane_test::load_module(badVersion).ok);
  for (std::size_t keep = 100; keep < bytes.size(); keep += 7)
    EXPECT_TRUE(korvane_test::load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + keep)).ok) << keep;
}

}  // namespace
