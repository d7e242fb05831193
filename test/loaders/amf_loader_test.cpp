// The two "amf" readers: ASYLUM (header, samples, cells) and DSMI (versions, panning, tracks built
// into per-order patterns, shared sample data, effect conversion), and the corpus files of both.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/amf_writer.hpp"
#include "support/corpus_playback.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::AsylumFileSpec;
using korvane_test::build_asylum;
using korvane_test::build_dsmi;
using korvane_test::DsmiFileSpec;
using korvane_test::load_module;

// Builds a file with 64 sample headers and no patterns, then checks that the probe matches it
// whole, refuses it one byte short, and refuses a sample count raised past the headers the file
// holds.
TEST(AMFAsylumLoader, ProbeNeedsOrdersAndAllSampleHeaders) {
  AsylumFileSpec spec;
  spec.numSamples = 64;
  spec.samples.resize(64);
  spec.patterns.clear();
  const auto bytes = build_asylum(spec);
  ASSERT_EQ(bytes.size(), 38u + 2624u);
  std::uint64_t size = bytes.size();
  // The probe takes the remaining size through a pointer, so size is reset before each call to
  // match the reader it goes with.
  EXPECT_EQ(CSoundFile::ProbeAMFAsylum(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
  size = bytes.size() - 1;
  EXPECT_EQ(CSoundFile::ProbeAMFAsylum(zrk::IO::MemoryReader(bytes.data(), bytes.size() - 1), &size), ProbeNoMatch);
  auto tooMany = bytes;
  // Byte 34 is set to 65, one more than the 64 sample headers written, so the probe would need a
  // header the file lacks.
  tooMany[34] = 65;
  size = tooMany.size();
  EXPECT_EQ(CSoundFile::ProbeAMFAsylum(zrk::IO::MemoryReader(tooMany), &size), ProbeNoMatch);
}

// Loads a two-order ASYLUM file and checks how the header, one sample and two cells are read into
// the model.
TEST(AMFAsylumLoader, SamplesAndCells) {
  AsylumFileSpec spec;
  spec.speed = 4;
  spec.tempo = 140;
  spec.orders = {0, 0};
  spec.restartPos = 1;
  spec.samples[0] = {"piano", 0x0F, 80, -12, 8, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}};
  spec.patterns[0][0] = {48, 1, 0x0C, 0x20};    // note 48 (+13), sample 1, C20: volume 32
  // With 8 channels per row, cell index 9 is 1 * 8 + 1: row 1, channel 1.
  spec.patterns[0][9] = {0x6C, 0, 0x0F, 0x05};  // row 1 channel 1: 108 is no note; F05 speed
  const auto loaded = load_module(build_asylum(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeAmfAsylum);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "ASYLUM Music Format");
  EXPECT_EQ(sndFile.m_nChannels, 8);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 4u);
  // Tempo 140 is held as 1400000, the tempo times 10000.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
  const SampleRecord& sample = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "piano");
  // Finetune 0x0F reads back as -16 and volume 80 as 256.
  EXPECT_EQ(sample.m_finetune, -16);
  EXPECT_EQ(sample.m_volume, 256);
  EXPECT_EQ(sample.m_transpose, -12);
  EXPECT_EQ(sample.m_loopStart, 2u);
  // The loop end is the loop start 2 plus the loop length 4.
  EXPECT_EQ(sample.m_loopEnd, 6u);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.Frames<std::int8_t>()[7], 8);
  const Pattern& pattern = sndFile.m_Patterns[0];
  // Note 48 becomes 61, per the +13 in the comment on the first cell.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 61);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  EXPECT_EQ(pattern.GetCell(0, 0).command, EffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(1, 1).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(1, 1).command, EffectType::SetSpeed);
}

// Version 8 has no channel count: byte 40 already holds the first order's track numbers, and the
// channel count comes out as 4.
TEST(AMFDSMILoader, OldVersionHasFourChannelsAndOrdersAtForty) {
  DsmiFileSpec spec;
  spec.version = 8;
  // Track 1 is placed in channel 0 of order 0 and channel 1 of order 1, so one track fills a
  // different channel in each order's pattern.
  spec.orders = {{64, {1, 0, 0, 0}}, {64, {0, 1, 0, 0}}};
  spec.trackMap = {1};
  spec.tracks = {{{{0, 48, 0xFF}}}};
  const auto bytes = build_dsmi(spec);
  ASSERT_EQ(bytes[40], 1);  // the first track number of order 0 sits where a channel count would
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeAmf);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "DSMI v8");
  EXPECT_EQ(sndFile.m_nChannels, 4);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  // No speed or tempo was set, and the defaults read back as speed 6 and tempo 125 (1250000).
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 192);  // Amiga panning
  // Note 48 in the track reads back as 49, the same in both orders that use the track.
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 49);
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(0, 1).note, 49);
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(0, 0).note, NoteNone);
}

// Version 14 reads its own channel count and panning table, and each order becomes a pattern of
// the order's row count.
TEST(AMFDSMILoader, PanningTempoRowsAndSharedSampleData) {
  DsmiFileSpec spec;
  spec.version = 14;
  spec.channels = 3;
  // Pan 100 gives surround with centre panning 128, -64 gives 0 and 64 gives 256.
  spec.pan = {100, -64, 64};
  spec.tempo = 20;  // below 32: 125
  spec.speed = 3;
  spec.orders = {{32, {1, 2, 0}}};
  // Samples a and b both name data block 1 with length 4, so they read the same bytes; c names
  // block 2 with length 2.
  spec.samples = {{1, "a", "a.smp", 1, 4, 8000, 70, 1, 4}, {0, "b", "", 1, 4, 9000, 30, 0, 0}, {0, "c", "", 2, 2}};
  spec.sampleData = {0x80, 0x90, 0xA0, 0xB0, 0x00, 0xFF};
  spec.trackMap = {1, 2};
  spec.tracks = {
      {{{0, 36, 40}}, {{0, 0x80, 1}}, {{1, 0, 0}}, {{2, 0x82, 0xFE}}, {{40, 36, 0xFF}}},
      {{{0, 0x83, 0x50}}, {{1, 0x97, 100}}, {{2, 0x84, 0xFD}}, {{3, 0x91, 0x00}}, {{4, 0x94, 0x05}}},
  };
  const auto loaded = load_module(build_dsmi(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_TRUE(sndFile.m_ChannelSettings[0].m_flags & ChnSurround);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 128);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_pan, 256);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 3u);

  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 32u);
  // Note 36 becomes 37 with volume 40, and the 0x80 entry with argument 1 sets instrument 2.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 37);
  EXPECT_EQ(pattern.GetCell(0, 0).vol, 40);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 2);
  EXPECT_EQ(pattern.GetCell(1, 0).note, NoteCut);
  EXPECT_EQ(pattern.GetCell(2, 0).command, EffectType::VolumeSlide);
  // Argument 0xFE of effect 0x82 becomes a volume slide with parameter 0x02.
  EXPECT_EQ(pattern.GetCell(2, 0).param, 0x02);
  EXPECT_EQ(pattern.GetCell(0, 1).volcmd, VolumeEffectType::SetVolume);  // effect 3 into the volume column
  EXPECT_EQ(pattern.GetCell(0, 1).vol, 64);
  EXPECT_EQ(pattern.GetCell(1, 1).command, EffectType::SetPanning);
  // Panning 100 becomes parameter 0xA4.
  EXPECT_EQ(pattern.GetCell(1, 1).param, 0xA4);
  EXPECT_EQ(pattern.GetCell(2, 1).command, EffectType::PitchSlideUp);
  // Effect 0x84 with argument 0xFD becomes a pitch slide up by 3.
  EXPECT_EQ(pattern.GetCell(2, 1).param, 3);
  EXPECT_EQ(pattern.GetCell(3, 1).command, EffectType::None);  // fine volume slide 0: nothing
  EXPECT_EQ(pattern.GetCell(4, 1).command, EffectType::ExtendedGroupS);
  // Effect 0x94 with argument 5 becomes ExtendedGroupS parameter 0xC5.
  EXPECT_EQ(pattern.GetCell(4, 1).param, 0xC5);

  const SampleRecord& a = sndFile.m_Samples[1];
  const SampleRecord& b = sndFile.m_Samples[2];
  EXPECT_EQ(std::string(a.m_fileName), "a.smp");
  EXPECT_EQ(a.m_volume, 256);
  EXPECT_EQ(a.m_c5Rate, 8000u);
  EXPECT_TRUE(a.m_flags & SampleFlagLoop);   // a looped type with 1 + 2 < 4 <= length
  EXPECT_FALSE(b.m_flags & SampleFlagLoop);  // type 0: no loop
  ASSERT_TRUE(a.HasSampleData() && b.HasSampleData());
  EXPECT_EQ(a.Frames<std::int8_t>()[1], b.Frames<std::int8_t>()[1]);
  // The stored bytes are unsigned and their top bit is flipped: 0xB0 reads back as 0x30, and 0x00
  // as -128 in sample c.
  EXPECT_EQ(b.Frames<std::int8_t>()[3], 0x30);
  const SampleRecord& c = sndFile.m_Samples[3];
  ASSERT_TRUE(c.HasSampleData());
  EXPECT_EQ(c.Frames<std::int8_t>()[0], -128);
}

// Three track map entries all name track 1; an intact file loads before each kind of damage is
// tried.
TEST(AMFDSMILoader, DamagedFiles) {
  DsmiFileSpec spec;
  spec.trackMap = {1, 1, 1};
  spec.tracks = {{{{0, 36, 0xFF}}}};
  auto bytes = build_dsmi(spec);
  EXPECT_TRUE(load_module(bytes).ok);
  // The track table cut off: refused.
  EXPECT_FALSE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 8)).ok);
  // Byte 3 holds the version, and 15 is refused.
  bytes[3] = 15;  // no such version
  EXPECT_FALSE(load_module(bytes).ok);
}

// A file that ends inside its last sample header keeps the fields the header holds, in each layout.
TEST(AMFDSMILoader, ShortSampleHeaderKeepsWhatItHolds) {
  // Both header layouts, version 8 and version 14, are checked.
  for (const std::uint8_t version : {8, 14}) {
    SCOPED_TRACE(version);
    DsmiFileSpec spec;
    spec.version = version;
    DsmiFileSpec::Sample sample;
    sample.name = "lead";
    sample.fileName = "LEAD.SMP";
    sample.rate = 22050;
    sample.volume = 48;
    spec.samples = {sample};
    std::vector<std::uint8_t> bytes = build_dsmi(spec);  // no tracks: the header ends the file
    // Dropping the last two bytes cuts the header inside the loop end, after name, file name, rate
    // and volume.
    bytes.resize(bytes.size() - 2);                      // into the loop end
    const korvane_test::LoadedModule m = load_module(bytes);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->GetSampleName(1), "lead");
    EXPECT_STREQ(m.sndFile->m_Samples[1].m_fileName, "LEAD.SMP");
    EXPECT_EQ(m.sndFile->m_Samples[1].m_c5Rate, 22050u);
    // Volume 48 reads back as 192, four times the stored value.
    EXPECT_EQ(m.sndFile->m_Samples[1].m_volume, 192);
  }
}

// Each corpus file ending in .amf must load as one of the two AMF types and render sound; the test
// is skipped when there is no corpus or no such file in it.
TEST(AMFLoaders, CorpusFilesPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& [name, bytes] : korvane_test::corpus_files("music", ".amf")) {
    SCOPED_TRACE(name);
    const auto loaded = load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    const ModuleType type = loaded.sndFile->GetType();
    EXPECT_TRUE(type == ModTypeAmf || type == ModTypeAmfAsylum);
    EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile));
    files++;
  }
  if (files == 0)
    GTEST_SKIP() << "no AMF file in the corpus";
}

}  // namespace
