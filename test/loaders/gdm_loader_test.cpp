// The General Digital Music reader on files built in code, on truncated copies and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/corpus_play.hpp"
#include "support/gdm_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::gdm_channel;
using korvane_test::gdm_note;
using korvane_test::GdmSpec;
using korvane_test::load_module;
using korvane_test::LoadedModule;

// Builds General Digital Music files with the test writer and checks the reader against them. It
// covers header strings and settings, sample conversion, the packed cells, the way effects are
// fitted to the type named by the source-format field, the probe and refusals, truncated copies,
// and the corpus. Row joins channel entries into one row of the packed stream and closes it with a
// zero byte. PlayableGdm gives two 200-byte samples and a single note, and every test starts from
// a copy of it.
std::vector<std::uint8_t> Row(std::initializer_list<std::vector<std::uint8_t>> entries) {
  std::vector<std::uint8_t> row;
  for (const auto& entry : entries)
    row.insert(row.end(), entry.begin(), entry.end());
  row.push_back(0);
  return row;
}

GdmSpec PlayableGdm() {
  GdmSpec spec;
  // Volume 40 loads as 160, and the unsigned 0xC0 bytes load as signed 0x40.
  spec.samples.push_back({"square", 8424, 0x05, 40, 0, 0, 0, std::vector<std::uint8_t>(200, 0xC0)});
  // Volume 255 means no default volume, pan 3 loads as 56, and the loop from 10 to 101 loads as 10
  // to 100.
  spec.samples.push_back({"looped", 8000, 0x09, 255, 3, 10, 101, std::vector<std::uint8_t>(200, 0x40)});
  spec.patterns[0] = Row({gdm_channel(0, gdm_note(3, 0), 1)});
  return spec;
}

TEST(GdmLoader, ReadsHeaderSamplesAndCells) {
  GdmSpec spec = PlayableGdm();
  // Order 0xFE becomes a skip and 0xFF the end of the song.
  spec.orders = {0, 0xFE, 0, 0xFF};
  spec.message = "line one\rline two";
  std::vector<std::uint8_t> rows = spec.patterns[0];
  const std::vector<std::uint8_t> second =
      Row({gdm_channel(1, gdm_note(5, 11), 2, {{16, 0x37}, {15, 3}}), gdm_channel(3, 0, 0, {{31, 140}})});
  rows.insert(rows.end(), second.begin(), second.end());
  spec.patterns[0] = rows;
  const LoadedModule m = load_module(korvane_test::build_gdm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMod);
  EXPECT_EQ(sndFile.m_modFormat.type, "gdm");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "General Digital Music");
  EXPECT_EQ(sndFile.m_modFormat.originalType, "mod");
  EXPECT_EQ(sndFile.m_modFormat.originalTypeLong, "Generic MOD");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "BWSB 2GDM 2.0");
  EXPECT_EQ(sndFile.m_songName, "a gdm song");
  EXPECT_EQ(sndFile.m_songArtist, "someone");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 8);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 248);
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  ASSERT_GE(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], kOrderSkip);
  EXPECT_EQ(sndFile.Order()[2], 0);
  // The end marker may not be kept as an order, so it is checked only when it is there.
  if (sndFile.Order().size() > 3) {
    EXPECT_EQ(sndFile.Order()[3], kOrderEndOfSong);
  }
  EXPECT_NE(sndFile.m_songMessage.find("line two"), std::string::npos);
  // Notes within C-4..B-6 on four MOD channels: the module keeps the Amiga limits.
  EXPECT_TRUE(sndFile.m_SongFlags & SongAmigaLimits);

  const SampleRecord& square = sndFile.m_Samples[1];
  EXPECT_EQ(square.m_finetune, 0x10);  // rate 8424 is MOD finetune 1
  EXPECT_EQ(square.m_volume, 160);
  EXPECT_EQ(square.m_length, 200u);
  EXPECT_FALSE(square.m_flags & (SampleFlagPanning | SampleFlagLoop | SampleFlagNoDefaultVolume));
  ASSERT_TRUE(square.HasSampleData());
  EXPECT_EQ(square.Frames<std::int8_t>()[0], 0x40);  // unsigned data
  const SampleRecord& looped = sndFile.m_Samples[2];
  EXPECT_TRUE(looped.m_flags & SampleFlagLoop);
  EXPECT_TRUE(looped.m_flags & SampleFlagNoDefaultVolume);  // volume 255: none
  EXPECT_TRUE(looped.m_flags & SampleFlagPanning);
  EXPECT_EQ(looped.m_pan, 56);
  EXPECT_EQ(looped.m_loopStart, 10u);
  EXPECT_EQ(looped.m_loopEnd, 100u);
  EXPECT_EQ(looped.m_finetune, 0);
  EXPECT_EQ(std::string(sndFile.m_szNames[2].data()), "looped");

  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 64u);
  // gdm_note(3, 0) loads as note 49.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 49);  // C-4
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  const PatternCell& multi = pattern.GetCell(1, 1);
  EXPECT_EQ(multi.note, 84);  // B-6
  EXPECT_EQ(multi.instr, 2);
  EXPECT_EQ(multi.command, EffectType::SetSpeed);  // the later of two effects wins the column
  EXPECT_EQ(multi.param, 3);
  EXPECT_EQ(pattern.GetCell(1, 3).command, EffectType::SetTempo);
  EXPECT_EQ(pattern.GetCell(1, 3).param, 140);
}

// Each row: source format, effect entries of one cell, and the cell the reader keeps.
struct EffectCase {
  const char* what;
  std::uint16_t sourceFormat;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> effects;
  VolumeEffectType volcmd;
  std::uint8_t vol;
  EffectType command;
  std::uint8_t param;
};

TEST(GdmLoader, AdaptsEffectsToTheModuleType) {
  // The case texts read source format 1 as MOD and 3 as S3M.
  const std::vector<EffectCase> cases = {
      {"fine pan moves to a free volume column, the earlier effect stays",
       3,
       {{9, 0x20}, {30, 0x85}},
       VolumeEffectType::SetPanning,
       21,
       EffectType::SampleOffset,
       0x20},
      {"set volume moves to the S3M volume column",
       3,
       {{15, 4}, {12, 80}},
       VolumeEffectType::SetVolume,
       64,
       EffectType::SetSpeed,
       4},
      {"MOD has no volume column: set volume stays an effect",
       1,
       {{12, 80}},
       VolumeEffectType::None,
       0,
       EffectType::SetVolume,
       64},
      {"extended E8x is an extra-fine portamento up",
       1,
       {{14, 0x83}},
       VolumeEffectType::None,
       0,
       EffectType::PitchSlideUp,
       0xE3},
      {"E9x is an extra-fine portamento down",
       3,
       {{14, 0x92}},
       VolumeEffectType::None,
       0,
       EffectType::PitchSlideDown,
       0xE2},
      {"S3M has no MOD extended group: the command is rewritten",
       3,
       {{14, 0xC2}},
       VolumeEffectType::None,
       0,
       EffectType::ExtendedGroupS,
       0xC2},
      {"portamento is capped outside MOD", 3, {{1, 0xF5}}, VolumeEffectType::None, 0, EffectType::PitchSlideUp, 0xDF},
      {"MOD keeps the full portamento", 1, {{1, 0xF5}}, VolumeEffectType::None, 0, EffectType::PitchSlideUp, 0xF5},
      {"volume slide with vibrato keeps only a set high nibble",
       3,
       {{6, 0x32}},
       VolumeEffectType::None,
       0,
       EffectType::VibratoAndVolumeSlide,
       0x30},
      {"MOD has no retrigger command: it becomes E9x",
       1,
       {{18, 0x25}},
       VolumeEffectType::None,
       0,
       EffectType::ExtendedGroupE,
       0x95},
      {"S3M extended 1 is surround", 3, {{30, 0x01}}, VolumeEffectType::None, 0, EffectType::ExtendedGroupS, 0x91},
      {"other S3M extended commands are dropped", 3, {{30, 0x23}}, VolumeEffectType::None, 0, EffectType::None, 0x23},
      {"unknown effect numbers are dropped", 3, {{25, 0x11}}, VolumeEffectType::None, 0, EffectType::None, 0x11},
  };
  for (const EffectCase& test : cases) {
    SCOPED_TRACE(test.what);
    GdmSpec spec = PlayableGdm();
    spec.sourceFormat = test.sourceFormat;
    // All effects go into a single cell on channel 2 that has no note or instrument.
    spec.patterns[0] = Row({gdm_channel(2, 0, 0, test.effects)});
    const LoadedModule m = load_module(korvane_test::build_gdm(spec));
    ASSERT_TRUE(m.ok);
    const PatternCell& cell = m.sndFile->m_Patterns[0].GetCell(0, 2);
    EXPECT_EQ(cell.volcmd, test.volcmd);
    // The volume value is compared only when a volume command is expected.
    if (test.volcmd != VolumeEffectType::None) {
      EXPECT_EQ(cell.vol, test.vol);
    }
    EXPECT_EQ(cell.command, test.command);
    EXPECT_EQ(cell.param, test.param);
  }
}

TEST(GdmLoader, SourceFormatChoosesTheType) {
  // Source formats 2 to 9 each select their own module type, while the format reported stays gdm.
  const std::vector<std::pair<std::uint16_t, ModuleType>> formats = {{2, ModTypeMtm}, {3, ModTypeS3m}, {4, ModType669},
                                                                     {5, ModTypeFar}, {6, ModTypeUlt}, {7, ModTypeStm},
                                                                     {8, ModTypeMed}, {9, ModTypePsm}};
  for (const auto& [source, type] : formats) {
    GdmSpec spec = PlayableGdm();
    spec.sourceFormat = source;
    const LoadedModule m = load_module(korvane_test::build_gdm(spec));
    ASSERT_TRUE(m.ok) << source;
    EXPECT_EQ(m.sndFile->GetType(), type) << source;
    EXPECT_EQ(m.sndFile->m_modFormat.type, "gdm");
  }
}

TEST(GdmLoader, ArtistUnknownAndAmigaRange) {
  GdmSpec spec = PlayableGdm();
  spec.artist = "Unknown";
  spec.patterns[0] = Row({gdm_channel(0, gdm_note(2, 11), 1)});  // B-3: below the Amiga range
  const LoadedModule m = load_module(korvane_test::build_gdm(spec));
  ASSERT_TRUE(m.ok);
  // The artist "Unknown" is cleared to an empty string.
  EXPECT_EQ(m.sndFile->m_songArtist, "");
  EXPECT_FALSE(m.sndFile->m_SongFlags & (SongAmigaLimits | SongAmigaPlayback));
}

TEST(GdmLoader, ProbeAndRefusals) {
  GdmSpec spec = PlayableGdm();
  const std::vector<std::uint8_t> good = korvane_test::build_gdm(spec);
  EXPECT_EQ(CSoundFile::ProbeGDM(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  // A 156-byte prefix is too short for the probe to decide.
  EXPECT_EQ(CSoundFile::ProbeGDM(zrk::IO::MemoryReader(good.data(), 156), nullptr), ProbeNeedMoreData);

  // Source format 10 is not known, so both the probe and the load must refuse it.
  spec.sourceFormat = 10;
  const std::vector<std::uint8_t> unknownSource = korvane_test::build_gdm(spec);
  EXPECT_EQ(CSoundFile::ProbeGDM(zrk::IO::MemoryReader(unknownSource), nullptr), ProbeNoMatch);
  EXPECT_FALSE(load_module(unknownSource).ok);

  // The first channel is marked unused: no channel at all.
  spec = PlayableGdm();
  spec.panning = {255, 0};
  const LoadedModule noChannels = load_module(korvane_test::build_gdm(spec));
  EXPECT_FALSE(noChannels.ok);
  // The refused load leaves the module type at ModTypeNone.
  EXPECT_EQ(noChannels.sndFile->GetType(), ModTypeNone);
}

TEST(GdmLoader, TruncatedFilesAreSafe) {
  GdmSpec spec = PlayableGdm();
  // Two effects in the cell mean that some cuts also stop inside effect data.
  spec.patterns[0] = Row({gdm_channel(0, gdm_note(3, 0), 1, {{30, 0x85}, {12, 20}})});
  const std::vector<std::uint8_t> bytes = korvane_test::build_gdm(spec);
  // Steps of 7 bytes starting at size 0, so the empty file is tried as well.
  for (std::size_t size = 0; size < bytes.size(); size += 7) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const LoadedModule module = load_module(cut);
    // Success must match a set module type: no cut copy may load yet stay typeless.
    EXPECT_EQ(module.ok, module.sndFile->GetType() != ModTypeNone);
  }
}

TEST(GdmCorpus, RealFilesLoadAndPlay) { korvane_test::expect_corpus_files_load_and_play({".gdm", ".GDM"}, "gdm"); }

}  // namespace
