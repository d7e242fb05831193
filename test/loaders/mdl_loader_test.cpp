// The Digitrakker reader on files built in code, on truncated copies and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/corpus_play.hpp"
#include "support/mdl_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::mdl_cell;
using korvane_test::MdlSpec;

// PlayableMdl is the base every test edits. It has one sample, one instrument with a default
// sample entry, and track 1 placed on channel 0 of a four-channel pattern whose row field 63 gives
// 64 rows; row field 31 later gives 32.
MdlSpec PlayableMdl() {
  MdlSpec spec;
  // The test below expects rate 8362, twice the 4181 here. With the 16-bit flag the 100 data bytes
  // become 50 frames, and the expected loop 5..30 is half of 10 and of 10 + 50.
  spec.samples.push_back({1, "tone", 4181, 10, 50, 255, 0, std::vector<std::uint8_t>(100, 0x40)});
  spec.instruments.push_back({1, "lead", {korvane_test::MdlSampleEntry{}}});
  // C-5 with instrument 1, then 15 empty rows.
  spec.tracks.push_back({mdl_cell(0x03), 61, 1, 14 << 2});
  spec.patterns.push_back({4, 63, "first", {1, 0, 0, 0}});
  return spec;
}

TEST(MdlLoader, ReadsHeaderChannelsSamplesAndInstruments) {
  MdlSpec spec = PlayableMdl();
  // Speed 0 and tempo 3 are unusual values; the expectations show them loaded as speed 1 and tempo
  // 40000.
  spec.speed = 0;
  spec.tempo = 3;
  spec.orders = {0, 0, 1};
  spec.restart = 1;
  spec.message = "hello\rworld";
  spec.samples[0].flags = 0x03;  // 16-bit ping-pong
  const LoadedModule m = load_module(korvane_test::build_mdl(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMdl);
  EXPECT_EQ(sndFile.m_modFormat.type, "mdl");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Digitrakker 3");
  EXPECT_EQ(sndFile.m_songName, "an mdl song");
  EXPECT_EQ(sndFile.m_songArtist, "someone");
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 1u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 40000u);
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 128u);
  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[2], 1);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
  EXPECT_NE(sndFile.m_songMessage.find("world"), std::string::npos);

  // Channel names count from 1, so index 2 is "chn3". Channel 4, beyond the four the pattern uses,
  // is muted.
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
  EXPECT_STREQ(sndFile.m_ChannelSettings[2].m_name, "chn3");
  EXPECT_TRUE(sndFile.m_ChannelSettings[4].m_flags & ChnMute);

  const SampleRecord& sample = sndFile.m_Samples[1];
  EXPECT_EQ(sample.m_c5Rate, 8362u);
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
  EXPECT_TRUE(sample.m_flags & SampleFlagPingPongLoop);
  EXPECT_EQ(sample.m_length, 50u);
  EXPECT_EQ(sample.m_loopStart, 5u);
  EXPECT_EQ(sample.m_loopEnd, 30u);
  EXPECT_EQ(sample.m_volume, 200);  // from the instrument's entry
  EXPECT_TRUE(sample.HasSampleData());

  const InstrumentRecord& lead = *sndFile.m_Instruments[1];
  EXPECT_STREQ(lead.m_name, "lead");
  // Notes 0 to 119 all map to sample 1, and entry 120 stays 0.
  EXPECT_EQ(lead.m_sampleMap[0], 1);
  EXPECT_EQ(lead.m_sampleMap[119], 1);
  EXPECT_EQ(lead.m_sampleMap[120], 0);
  EXPECT_EQ(sndFile.m_Patterns[0].GetName(), "first");
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 61);
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).instr, 1);
}

TEST(MdlLoader, VersionNames) {
  // Version 0x1F gives "Digitrakker " with an empty version part, while the pattern still loads.
  for (const auto& [version, tracker] : {std::pair<std::uint8_t, const char*>{0x10, "Digitrakker 2.3"},
                                         {0x00, "Digitrakker 2.0 - 2.2b"},
                                         {0x1F, "Digitrakker "}}) {
    MdlSpec spec = PlayableMdl();
    spec.version = version;
    const LoadedModule m = load_module(korvane_test::build_mdl(spec));
    ASSERT_TRUE(m.ok) << tracker;
    EXPECT_EQ(m.sndFile->m_modFormat.tracker, tracker);
    EXPECT_EQ(m.sndFile->m_Patterns[0].GetCell(0, 0).note, 61) << tracker;
  }
  MdlSpec spec = PlayableMdl();
  spec.version = 0x20;
  const std::vector<std::uint8_t> bytes = korvane_test::build_mdl(spec);
  // Version 0x20 is refused: the full bytes probe as no match, the first 4 bytes as needing more
  // data, and the load fails.
  EXPECT_EQ(CSoundFile::ProbeMDL(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch);
  EXPECT_EQ(CSoundFile::ProbeMDL(zrk::IO::MemoryReader(bytes.data(), 4), nullptr), ProbeNeedMoreData);
  EXPECT_FALSE(load_module(bytes).ok);
}

TEST(MdlLoader, TrackBytes) {
  MdlSpec spec = PlayableMdl();
  // Byte 0x05 is (1 << 2) | 1, a repeat covering two rows. (5 - 3) << 2 is a count of 2 and blanks
  // three rows. (0 << 2) | 2 copies row 0.
  spec.tracks[0] = {
      0x05,                       // repeat at row 0: nothing
      mdl_cell(0x05), 30,  0x80,  // row 0: note 30, volume 0x80
      0x05,                       // rows 1 and 2 repeat row 0
      (5 - 3) << 2,               // rows 3..5 empty
      mdl_cell(0x01), 121,        // row 6: note off
      (0 << 2) | 2,               // row 7: a copy of row 0
  };
  const LoadedModule m = load_module(korvane_test::build_mdl(spec));
  ASSERT_TRUE(m.ok);
  const Pattern& pattern = m.sndFile->m_Patterns[0];
  for (std::uint32_t row : {0u, 1u, 2u, 7u}) {
    EXPECT_EQ(pattern.GetCell(row, 0).note, 30) << row;
    EXPECT_EQ(pattern.GetCell(row, 0).volcmd, VolumeEffectType::SetVolume) << row;
    // Volume byte 0x80 arrives as 32, a quarter of it; 0x40 gives 16 in the effect table below.
    EXPECT_EQ(pattern.GetCell(row, 0).vol, 32) << row;
  }
  EXPECT_TRUE(pattern.GetCell(3, 0).IsEmpty());
  EXPECT_TRUE(pattern.GetCell(5, 0).IsEmpty());
  EXPECT_EQ(pattern.GetCell(6, 0).note, NoteKeyOff);
  // Nothing follows the copy, so row 8 stays empty.
  EXPECT_TRUE(pattern.GetCell(8, 0).IsEmpty());
}

// Each row: volume byte, effect byte, the two parameters, and the cell the reader keeps.
struct EffectCase {
  const char* what;
  std::uint8_t volume, effects, param1, param2;
  VolumeEffectType volcmd;
  std::uint8_t vol;
  EffectType command;
  std::uint8_t param;
};

TEST(MdlLoader, FoldsTwoEffectColumns) {
  // The low nibble of the effect byte is the first effect and the high nibble the second (0x34
  // holds 4 and 3). Each case records which column and command survive folding.
  const std::vector<EffectCase> cases = {
      {"extended F3 with parameter 2 as the low byte: offset 0x340", 0, 0x0E, 0xF3, 0x40, VolumeEffectType::OffsetToCue,
       3, EffectType::SampleOffset, 0x40},
      {"a small offset stays an effect", 0, 0x0E, 0xF0, 0x40, VolumeEffectType::None, 0, EffectType::SampleOffset,
       0x40},
      {"effect 2's volume slide up", 0, 0x10, 0, 0x20, VolumeEffectType::None, 0, EffectType::VolumeSlide, 0x80},
      {"effect 2's fine volume slide down", 0, 0x20, 0, 0xE8, VolumeEffectType::None, 0, EffectType::VolumeSlide, 0xF2},
      {"set panning doubles", 0, 0x08, 0x30, 0, VolumeEffectType::None, 0, EffectType::SetPanning, 0x60},
      {"global volume halves", 0, 0x0C, 0x7F, 0, VolumeEffectType::None, 0, EffectType::SetGlobalVolume, 0x40},
      {"pattern break in decimal", 0, 0x0D, 0x21, 0, VolumeEffectType::None, 0, EffectType::PatternBreak, 21},
      {"the same command twice: the second wins", 0, 0x77, 0x80, 0x90, VolumeEffectType::None, 0, EffectType::SetTempo,
       0x90},
      {"with a volume byte the weightier command stays", 0x40, 0x34, 0x22, 0x03, VolumeEffectType::SetVolume, 16,
       EffectType::Retrigger, 0x03},
      {"panning slide right, 15 read as 14", 0, 0x0E, 0x1F, 0, VolumeEffectType::None, 0, EffectType::PanningSlide,
       0xEF},
      {"finetune", 0, 0x0E, 0x52, 0, VolumeEffectType::None, 0, EffectType::DetuneSet, 0xA0},
  };
  for (const EffectCase& test : cases) {
    SCOPED_TRACE(test.what);
    MdlSpec spec = PlayableMdl();
    // The flag bits follow the byte order these tests write: 0x01 note, 0x02 instrument, 0x04
    // volume, 0x08 effect byte, 0x10 and 0x20 the two parameters. So 0x38 always carries both
    // parameters, and 0x04 adds a volume byte.
    std::vector<std::uint8_t> track{mdl_cell(0x38 | (test.volume ? 0x04 : 0))};
    if (test.volume)
      track.push_back(test.volume);
    track.insert(track.end(), {test.effects, test.param1, test.param2});
    spec.tracks[0] = track;
    const LoadedModule m = load_module(korvane_test::build_mdl(spec));
    ASSERT_TRUE(m.ok);
    const PatternCell& cell = m.sndFile->m_Patterns[0].GetCell(0, 0);
    EXPECT_EQ(cell.volcmd, test.volcmd);
    // vol is compared only when a volume command is expected, since its value means nothing
    // otherwise.
    if (test.volcmd != VolumeEffectType::None) {
      EXPECT_EQ(cell.vol, test.vol);
    }
    EXPECT_EQ(cell.command, test.command);
    EXPECT_EQ(cell.param, test.param);
  }
}

TEST(MdlLoader, InstrumentEnvelopesAndSampleMapEdge) {
  MdlSpec spec = PlayableMdl();
  spec.samples.push_back({2, "second", 4181, 0, 0, 255, 0, std::vector<std::uint8_t>(10, 0x20)});
  korvane_test::MdlSampleEntry low;
  // lastNote 59 gives sample 1 for notes 0 to 59. The second entry's 128, one past the last key,
  // must fill 60 to 127 without writing beyond the map.
  low.lastNote = 59;
  low.volumeEnvelope = 0x80 | 3;  // envelope 3, on; no volume
  low.panEnvelope = 0x40;
  low.pan = 200;
  low.fadeout = 101;
  low.vibratoType = 1;
  low.vibratoDepth = 9;
  low.vibratoSweep = 4;
  korvane_test::MdlSampleEntry high;
  high.sample = 2;
  high.lastNote = 128;  // one past the last key
  spec.instruments[0].entries = {low, high};
  std::vector<std::uint8_t> envelope(33, 0);
  envelope[0] = 3;
  // The first point sits at tick 0; each later byte adds to the tick, so 5 gives tick 5. A zero
  // tick byte ends the points.
  envelope[1] = 1, envelope[2] = 10;  // first point at tick 0
  envelope[3] = 5, envelope[4] = 80;  // capped at 64
  envelope[5] = 0;                    // the end
  envelope[31] = 0x11;                // sustain on point 1
  envelope[32] = 0x10;
  spec.volumeEnvelopes = {envelope};
  const LoadedModule m = load_module(korvane_test::build_mdl(spec));
  ASSERT_TRUE(m.ok);
  const InstrumentRecord& instrument = *m.sndFile->m_Instruments[1];
  EXPECT_EQ(instrument.m_sampleMap[59], 1);
  EXPECT_EQ(instrument.m_sampleMap[60], 2);
  EXPECT_EQ(instrument.m_sampleMap[127], 2);
  const Envelope& volume = instrument.m_volumeEnvelope;
  ASSERT_EQ(volume.m_points.size(), 2u);
  EXPECT_EQ(volume.m_points[0].tick, 0);
  EXPECT_EQ(volume.m_points[1].tick, 5);
  EXPECT_EQ(volume.m_points[1].value, 64);
  EXPECT_EQ(volume.m_flags & (EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop), EnvelopeEnabled | EnvelopeSustain);
  EXPECT_EQ(volume.m_sustainStart, 1);
  EXPECT_EQ(volume.m_loopEnd, 1);
  const SampleRecord& sample = m.sndFile->m_Samples[1];
  // The volume envelope byte carries no volume, so the sample is flagged as having no default
  // volume.
  EXPECT_TRUE(sample.m_flags & SampleFlagNoDefaultVolume);
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);
  EXPECT_EQ(sample.m_pan, 254);
  EXPECT_EQ(sample.m_vibratoType, 3);
  EXPECT_EQ(sample.m_vibratoDepth, 3);
  EXPECT_EQ(sample.m_vibratoSweep, (3 * 256 + 2) / 4);
}

TEST(MdlLoader, ChannelsComeFromSettingsAndPatterns) {
  {
    SCOPED_TRACE("every channel off and no track: one channel");
    MdlSpec spec = PlayableMdl();
    // Every channel setting is 0xFF and the pattern has no channels or tracks. The module still
    // gets one channel, muted with pan 256.
    spec.channels.fill(0xFF);
    spec.patterns[0] = {0, 63, "", {}};
    const LoadedModule m = load_module(korvane_test::build_mdl(spec));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->GetNumChannels(), 1);
    EXPECT_EQ(m.sndFile->m_ChannelSettings[0].m_pan, 256);
    EXPECT_TRUE(m.sndFile->m_ChannelSettings[0].m_flags & ChnMute);
  }
  {
    SCOPED_TRACE("a track on channel 7 widens the module");
    MdlSpec spec = PlayableMdl();
    // Track 1 at index 6 shows that track numbers count from 1 while positions count from 0. The
    // pattern's 8 channels widen the module.
    spec.patterns[0] = {8, 63, "", {0, 0, 0, 0, 0, 0, 1, 0}};
    const LoadedModule m = load_module(korvane_test::build_mdl(spec));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->GetNumChannels(), 8);
    EXPECT_EQ(m.sndFile->m_Patterns[0].GetCell(0, 6).note, 61);
  }
  {
    SCOPED_TRACE("three names for two patterns");
    MdlSpec spec = PlayableMdl();
    spec.patterns.push_back({4, 31, "", {1}});
    // The third name has no pattern, so only two patterns exist and the extra name is dropped.
    spec.patternNames = {"one", "two", "three"};
    const LoadedModule m = load_module(korvane_test::build_mdl(spec));
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.sndFile->m_Patterns.Size(), 2);
    EXPECT_EQ(m.sndFile->m_Patterns[0].GetName(), "one");
    EXPECT_EQ(m.sndFile->m_Patterns[1].GetName(), "two");
    EXPECT_EQ(m.sndFile->m_Patterns[1].GetNumRows(), 32u);
  }
}

// Records cut short by the end of their chunk keep what they hold: a channel name, an envelope's
// points, a pattern's row count.
TEST(MdlLoader, ShortRecordsKeepWhatTheyHold) {
  MdlSpec spec = PlayableMdl();
  spec.cutInfoTail = 5;  // the last channel name keeps "chn"
  spec.instruments[0].entries[0].volumeEnvelope = 0x80 | 3;
  // The envelope ends after three points instead of filling its 33 bytes. Ticks add up as 0, 4,
  // 10.
  spec.volumeEnvelopes = {{3, 1, 10, 4, 40, 6, 20, 0}};  // number and three points of 33 bytes
  spec.patterns.push_back({4, 31, "second", {}});
  spec.cutPatternTail = 4 * 2 + 16;  // the second pattern's header keeps its channels and last row
  const LoadedModule m = load_module(korvane_test::build_mdl(spec));
  ASSERT_TRUE(m.ok);
  EXPECT_STREQ(m.sndFile->m_ChannelSettings[30].m_name, "chn31");
  EXPECT_STREQ(m.sndFile->m_ChannelSettings[31].m_name, "chn");
  const Envelope& volume = m.sndFile->m_Instruments[1]->m_volumeEnvelope;
  EXPECT_TRUE(volume.IsEnabled());
  ASSERT_EQ(volume.m_points.size(), 3u);
  EXPECT_EQ(volume.m_points[2].tick, 10);
  EXPECT_EQ(volume.m_points[2].value, 20);
  ASSERT_EQ(m.sndFile->m_Patterns.Size(), 2);
  EXPECT_EQ(m.sndFile->m_Patterns[1].GetNumRows(), 32u);
}

TEST(MdlLoader, TruncatedFilesAreSafe) {
  MdlSpec spec = PlayableMdl();
  spec.message = "text";
  spec.tracks[0] = {mdl_cell(0x3F), 30, 1, 0x40, 0x0E, 0xF3, 0x40, 0x05, 0x02};
  const std::vector<std::uint8_t> bytes = korvane_test::build_mdl(spec);
  // Every fifth prefix is loaded, including the empty file. The check is that a load reports
  // success exactly when a module type was set.
  for (std::size_t size = 0; size < bytes.size(); size += 5) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const LoadedModule module = load_module(cut);
    EXPECT_EQ(module.ok, module.sndFile->GetType() != ModTypeNone);
  }
}

// Each corpus file with the .mdl extension must load and play.
TEST(MdlCorpus, RealFilesLoadAndPlay) { korvane_test::expect_corpus_files_load_and_play({".mdl"}, "mdl"); }

}  // namespace
