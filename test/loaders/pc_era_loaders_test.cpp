// The readers of early PC tracker formats (669, MTM, PTM, ULT, FAR) and the ITP probe, on files built
// in code, on truncated copies of them and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/pc_module_writers.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::PcSampleSpec;

// Returns a reference into the loaded module's pattern storage, so it stays usable only while
// `module` lives. Callers pass pattern, row and channel indices that the built file is known to
// create, because nothing here checks them.
const PatternCell& CellOf(const LoadedModule& module, std::uint16_t pattern, std::uint32_t row, std::uint16_t channel) {
  return module.sndFile->m_Patterns[pattern].GetCell(row, channel);
}

// Which command of the row, wherever it was placed, and its parameter; -1 when none.
int ParamOfCommandInRow(const LoadedModule& module, std::uint16_t pattern, std::uint32_t row, EffectType command) {
  // Goes through the row's cells in channel order and stops at the first one carrying `command`.
  // Loaders put added commands such as speed, tempo or breaks into whichever column is free, so
  // the tests search the whole row rather than a fixed channel.
  for (const PatternCell& cell : module.sndFile->m_Patterns[pattern].GetRow(row)) {
    if (cell.command == command)
      return cell.param;
  }
  // Parameters are unsigned bytes, so -1 can mean only "absent". This keeps a real parameter of 0,
  // as a pattern break to row 0 has, apart from no command at all.
  return -1;
}

// --- 669 ---------------------------------------------------------------------------------------

korvane_test::Composer669Spec Playable669() {
  // Baseline 669 file that every header case starts from. Sample 1's loop end 0xFFFFF lies far
  // past its 1000 bytes, and the test expects no loop. Sample 2's loop runs from 100 to 2000 and
  // is expected to come out as 100 to 1000, cut at the sample length.
  korvane_test::Composer669Spec spec;
  spec.samples.push_back({"drum", 1000, 0, 0xFFFFF, 64, 0, std::vector<std::uint8_t>(1000, 0x90)});
  spec.samples.push_back({"pad", 1000, 100, 2000, 64, 0, std::vector<std::uint8_t>(1000, 0x70)});
  // Cell(pattern, row, channel). The test expects these three bytes to load as note 41, instrument
  // 19 and volume 43, with no vibrato command.
  spec.Cell(0, 0, 0) = {0x11, 0x2A, 0x40};
  return spec;
}

TEST(Composer669Loader, ReadsHeaderSamplesAndCells) {
  korvane_test::Composer669Spec spec = Playable669();
  // Only row 1 carries the speed. Row 2 of the same channel is expected empty, which shows the
  // command is not carried forward.
  spec.Cell(0, 1, 1) = {0x10, 0x0F, 0x53};  // set speed 3: this row only
  // Tone portamento with parameter 4 is expected again in rows 0 to 3 of channel 2. The loader
  // copies it down until row 4, where a command with parameter 0 stops it.
  spec.Cell(0, 0, 2) = {0xFE, 0x05, 0x24};  // tone portamento 4, running on
  spec.Cell(0, 4, 2) = {0xFE, 0x05, 0xF0};  // another command with parameter 0 ends it
  // A break value of 10 for pattern 0 is expected to show up as a pattern break, parameter 0,
  // somewhere in row 10.
  spec.breaks[0] = 10;
  const LoadedModule m = load_module(korvane_test::build_669(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModType669);
  EXPECT_EQ(sndFile.m_modFormat.type, "669");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Composer 669");
  EXPECT_EQ(sndFile.m_songName, "a 669 song");
  EXPECT_EQ(sndFile.GetNumChannels(), 8);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 780000u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 4u);
  EXPECT_TRUE(sndFile.m_playBehaviour.test(CompatPeriodIsFrequency));
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 48);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 208);

  // Sample 1's loop reaches far past the data, so the loader keeps no loop. Sample 2's end is cut
  // to the sample length instead.
  EXPECT_FALSE(sndFile.m_Samples[1].m_flags & SampleFlagLoop);  // loop end far beyond, from 0: no loop
  EXPECT_TRUE(sndFile.m_Samples[2].m_flags & SampleFlagLoop);
  EXPECT_EQ(sndFile.m_Samples[2].m_loopStart, 100u);
  EXPECT_EQ(sndFile.m_Samples[2].m_loopEnd, 1000u);
  ASSERT_TRUE(sndFile.m_Samples[1].HasSampleData());
  // The stored bytes are unsigned, and the loader subtracts 0x80 when it converts them. For
  // example, 0x90 - 0x80 = 0x10.
  EXPECT_EQ(sndFile.m_Samples[1].Frames<std::int8_t>()[0], 0x10);  // unsigned data

  const PatternCell& first = CellOf(m, 0, 0, 0);
  EXPECT_EQ(first.note, 41);
  EXPECT_EQ(first.instr, 19);
  EXPECT_EQ(first.vol, 43);
  EXPECT_NE(first.command, EffectType::Vibrato);  // vibrato 0 clears the memory
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 1, EffectType::SetSpeed), 3);
  EXPECT_EQ(CellOf(m, 0, 2, 1).command, EffectType::None);
  for (std::uint32_t row = 0; row < 4; row++) {
    EXPECT_EQ(CellOf(m, 0, row, 2).command, EffectType::SlideToNote) << row;
    EXPECT_EQ(CellOf(m, 0, row, 2).param, 4) << row;
  }
  EXPECT_EQ(CellOf(m, 0, 4, 2).command, EffectType::None);
  // Row 10 matches breaks[0] = 10 set above.
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 10, EffectType::PatternBreak), 0);
  // Row 0 also gets a speed command taken from the pattern's own speed entry. Here that is 4, the
  // same value the song takes as its default.
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 0, EffectType::SetSpeed), 4);  // the pattern's speed
}

// Each case changes one header field of a fresh baseline and states whether the file must still
// load. A zero speed in slot 5 is accepted while one in slot 0 refuses the file, and order byte
// 0xFE passes while 0x80 does not.
TEST(Composer669Loader, HeaderChecks) {
  struct Case {
    const char* what;
    void (*change)(korvane_test::Composer669Spec&);
    bool loads;
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in `Case`.
  const Case cases[] = {
      {"UNIS 669", [](korvane_test::Composer669Spec& s) { s.magic = "JN"; }, true},
      {"order byte 0x80", [](korvane_test::Composer669Spec& s) { s.orders[7] = 0x80; }, false},
      {"order bytes 0xFE", [](korvane_test::Composer669Spec& s) { s.orders[1] = 0xFE; }, true},
      {"speed 0 after the end", [](korvane_test::Composer669Spec& s) { s.speeds[5] = 0; }, true},
      {"speed 0 of a played pattern", [](korvane_test::Composer669Spec& s) { s.speeds[0] = 0; }, false},
      {"speed 16", [](korvane_test::Composer669Spec& s) { s.speeds[3] = 16; }, false},
      {"break row 64", [](korvane_test::Composer669Spec& s) { s.breaks[3] = 64; }, false},
      {"restart order 128", [](korvane_test::Composer669Spec& s) { s.restart = 128; }, false},
      {"a sample too long", [](korvane_test::Composer669Spec& s) { s.samples[0].length = 0x4000000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one change from leaking into the next.
    korvane_test::Composer669Spec spec = Playable669();
    c.change(spec);
    const LoadedModule m = load_module(korvane_test::build_669(spec));
    EXPECT_EQ(m.ok, c.loads);
  }
  korvane_test::Composer669Spec unis = Playable669();
  unis.magic = "JN";
  // UNIS magic together with restart order 5. The loaded restart position is expected to be 0.
  unis.restart = 5;  // order 5 ends the song: the restart position stays
  const LoadedModule m = load_module(korvane_test::build_669(unis));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.sndFile->m_modFormat.tracker, "UNIS 669");
  EXPECT_EQ(m.sndFile->Order().GetRestartPosition(), 0);
}

// --- MTM ---------------------------------------------------------------------------------------

korvane_test::MTMSpec PlayableMtm() {
  // Stored pans are 0 to 15, and the test expects pan x 16 + 8: 0 gives 8 and 15 gives 248.
  korvane_test::MTMSpec spec;
  spec.pans[0] = 0;
  spec.pans[1] = 15;
  // Loop 100 to 200 is expected to load with end 199.
  spec.samples.push_back({"one", 1000, 100, 200, 64, 0, std::vector<std::uint8_t>(1000, 0x90)});
  // In each pattern entry, track number n selects spec.tracks[n - 1]. So channel 0 plays tracks[0]
  // and channel 1 plays tracks[1], while 9 names no track and its channel stays empty.
  spec.tracks.resize(2);
  spec.tracks[0][0] = {0x40 | 0x00, 0x10 | 0x0F, 0x06};  // note, instrument 1, speed 6
  spec.tracks[0][1] = {0x00, 0x0A, 0x3C};                // volume slide both ways: up only
  // Tempo on its own in row 5 of channel 1. The loader is expected to pair it with speed 6, while
  // the lone speed in row 0 gets tempo 125.
  spec.tracks[1][5] = {0x44, 0x1F, 0x7D};                // tempo 125 in another row
  spec.patterns.push_back({1, 2, 9, 0});
  spec.patterns.back()[5] = 1;  // a column beyond the channel count
  return spec;
}

TEST(MTMLoader, ReadsTracksSamplesAndComment) {
  korvane_test::MTMSpec spec = PlayableMtm();
  // A loop of only 5 bytes (100 to 105) is expected to load with no loop flag.
  spec.samples.push_back({"short loop", 1000, 100, 105, 64, 0, std::vector<std::uint8_t>(1000, 0x80)});
  // A 2-byte sample is expected to load with no sample data.
  spec.samples.push_back({"tiny", 2, 0, 0, 64, 0, {0x80, 0x80}});
  // A 16-bit sample, so byte counts are halved: 2000 becomes 1000 frames, loop start 200 becomes
  // 100 and end 1001 becomes 500. Volume 32 is expected as 128, four times the stored value.
  spec.samples.push_back({"wide", 2000, 200, 1001, 32, 1, std::vector<std::uint8_t>(2000, 0x80)});
  // Each 40-byte comment line ends in a zero byte, and the loader is expected to turn it into a
  // carriage return.
  spec.comment = std::string(39, 'x') + '\0' + std::string(39, 'y') + '\0';
  const LoadedModule m = load_module(korvane_test::build_mtm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMtm);
  EXPECT_EQ(sndFile.m_modFormat.tracker, "MultiTracker 1.0");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 8);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 248);
  EXPECT_EQ(sndFile.m_songMessage.substr(0, 80), std::string(39, 'x') + '\r' + std::string(39, 'y') + '\r');

  EXPECT_EQ(sndFile.m_Samples[1].m_loopStart, 100u);
  EXPECT_EQ(sndFile.m_Samples[1].m_loopEnd, 199u);
  EXPECT_TRUE(sndFile.m_Samples[1].m_flags & SampleFlagLoop);
  EXPECT_FALSE(sndFile.m_Samples[2].m_flags & SampleFlagLoop);
  EXPECT_FALSE(sndFile.m_Samples[3].HasSampleData());
  const SampleRecord& wide = sndFile.m_Samples[4];
  EXPECT_TRUE(wide.m_flags & SampleFlag16Bit);
  EXPECT_EQ(wide.m_length, 1000u);
  EXPECT_EQ(wide.m_loopStart, 100u);
  EXPECT_EQ(wide.m_loopEnd, 500u);
  EXPECT_EQ(wide.m_volume, 128);

  // Note 53 = 16 + 37, the value the test expects from this cell.
  EXPECT_EQ(CellOf(m, 0, 0, 0).note, 16 + 37);
  EXPECT_EQ(CellOf(m, 0, 0, 0).instr, 1);
  EXPECT_EQ(CellOf(m, 0, 1, 0).command, EffectType::VolumeSlide);
  EXPECT_EQ(CellOf(m, 0, 1, 0).param, 0x30);
  EXPECT_EQ(CellOf(m, 0, 5, 1).note, 17 + 37);
  EXPECT_TRUE(CellOf(m, 0, 5, 2).IsEmpty());  // track 9 does not exist
  // Speed and tempo never share a row: each gets the other's default.
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 0, EffectType::SetTempo), 125);
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 5, EffectType::SetSpeed), 6);
}

TEST(MTMLoader, HeaderChecksAndRows) {
  // Channel counts of 0 and 33 are both refused, so only 1 to 32 can load.
  for (const std::uint8_t channels : {0, 33}) {
    korvane_test::MTMSpec spec = PlayableMtm();
    spec.channels = channels;
    EXPECT_FALSE(load_module(korvane_test::build_mtm(spec)).ok);
  }
  korvane_test::MTMSpec spec = PlayableMtm();
  // 65 rows per track is refused. A stored 0 is then expected to give 64-row patterns.
  spec.rowsPerTrack = 65;
  EXPECT_FALSE(load_module(korvane_test::build_mtm(spec)).ok);
  spec.rowsPerTrack = 0;
  const LoadedModule m = load_module(korvane_test::build_mtm(spec));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetNumRows(), 64u);
  // Both in one row: nothing is added.
  spec.tracks[1][0] = {0x00, 0x0F, 0x7D};
  const LoadedModule together = load_module(korvane_test::build_mtm(spec));
  ASSERT_TRUE(together.ok);
  EXPECT_EQ(ParamOfCommandInRow(together, 0, 5, EffectType::SetSpeed), -1);
}

// --- PTM ---------------------------------------------------------------------------------------

korvane_test::PTMSpec PlayablePtm() {
  // Sample data is stored as deltas. With every stored byte 1, frames run 1, 2, 3, so frame 2 is
  // expected to be 3.
  korvane_test::PTMSpec spec;
  spec.samples.push_back({"loop", 1000, 100, 200, 64, 0x01 | 0x04, std::vector<std::uint8_t>(1000, 1)});
  // Row stream: a byte of channel plus field flags, then the fields it asks for, and a 0 byte
  // ending each row. Checks read only channels 0 to 3, so the channel-31 entry only has to be
  // skipped without upsetting the rest of the row.
  spec.patterns.push_back({
      0x20 | 0x40 | 0x80 | 0,
      49,
      1,
      8,
      0x40,
      32,  // note, instrument, panning command, volume
      0x40 | 1,
      8,
      0x05,  // panning 0x05
      0x40 | 2,
      16,
      0x50,  // global volume
      0x40 | 3,
      24,
      0x33,  // no command, parameter kept
      0x20 | 31,
      60,
      1,  // channel 31 of a 4-channel module
      0,
      0x20 | 0,
      255,
      1,
      0x20 | 1,
      121,
      1,
      0x20 | 2,
      254,
      0,  // no note, no note, note cut
      0,
  });
  return spec;
}

TEST(PTMLoader, ReadsPatternsAndSamples) {
  korvane_test::PTMSpec spec = PlayablePtm();
  // Flag 0x10 marks 16-bit data, so 1000 bytes become 500 frames and the loop 100 to 200 becomes
  // 50 to 99.
  spec.samples.push_back({"wide", 1000, 100, 200, 64, 0x01 | 0x10, std::vector<std::uint8_t>(1000, 0)});
  // An AdLib sample (flag 0x02) keeps its name and gets volume 48 x 4 = 192, but it has no sample
  // data.
  spec.samples.push_back({"adlib", 1000, 0, 0, 48, 0x02, {}});
  // The empty pattern is expected to load as 64 empty rows.
  spec.patterns.push_back({});  // stored without offset
  const LoadedModule m = load_module(korvane_test::build_ptm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypePtm);
  EXPECT_EQ(sndFile.m_modFormat.tracker, "PolyTracker 2.03");
  EXPECT_EQ(sndFile.m_SongFlags & (SongItOldEffects | SongItCompatibleGxx), SongItOldEffects | SongItCompatibleGxx);

  EXPECT_EQ(sndFile.m_Samples[1].m_loopEnd, 199u);
  EXPECT_TRUE(sndFile.m_Samples[1].m_flags & SampleFlagLoop);
  ASSERT_TRUE(sndFile.m_Samples[1].HasSampleData());
  EXPECT_EQ(sndFile.m_Samples[1].Frames<std::int8_t>()[2], 3);  // deltas add up
  EXPECT_EQ(sndFile.m_Samples[2].m_length, 500u);
  EXPECT_EQ(sndFile.m_Samples[2].m_loopStart, 50u);
  EXPECT_EQ(sndFile.m_Samples[2].m_loopEnd, 99u);
  EXPECT_FALSE(sndFile.m_Samples[3].HasSampleData());
  EXPECT_EQ(sndFile.GetSampleName(3), "adlib");
  EXPECT_EQ(sndFile.m_Samples[3].m_volume, 192);

  EXPECT_EQ(CellOf(m, 0, 0, 0).note, 49);
  EXPECT_EQ(CellOf(m, 0, 0, 0).command, EffectType::ExtendedGroupS);
  EXPECT_EQ(CellOf(m, 0, 0, 0).param, 0x87);
  EXPECT_EQ(CellOf(m, 0, 0, 0).vol, 32);
  EXPECT_EQ(CellOf(m, 0, 0, 1).param, 0x80);
  EXPECT_EQ(CellOf(m, 0, 0, 2).command, EffectType::SetGlobalVolume);
  EXPECT_EQ(CellOf(m, 0, 0, 2).param, 128);
  EXPECT_EQ(CellOf(m, 0, 0, 3).command, EffectType::None);
  EXPECT_EQ(CellOf(m, 0, 0, 3).param, 0x33);
  EXPECT_EQ(CellOf(m, 0, 1, 0).note, NoteNone);
  EXPECT_EQ(CellOf(m, 0, 1, 1).note, NoteNone);
  EXPECT_EQ(CellOf(m, 0, 1, 2).note, NoteCut);
  ASSERT_EQ(sndFile.m_Patterns[1].GetNumRows(), 64u);
  EXPECT_TRUE(sndFile.m_Patterns.IsPatternEmpty(1));
}

// Each case makes ProbePTM answer no match and makes a full load fail, so the probe and the loader
// refuse the same headers.
TEST(PTMLoader, HeaderChecks) {
  struct Case {
    const char* what;
    void (*change)(korvane_test::PTMSpec&);
  };
  const Case cases[] = {
      {"version 3", [](korvane_test::PTMSpec& s) { s.versionHigh = 3; }},
      {"flags 1", [](korvane_test::PTMSpec& s) { s.flags = 1; }},
      {"no channels", [](korvane_test::PTMSpec& s) { s.channels = 0; }},
      {"33 channels", [](korvane_test::PTMSpec& s) { s.channels = 33; }},
      {"257 orders", [](korvane_test::PTMSpec& s) { s.orders.assign(257, 0); }},
      {"256 samples", [](korvane_test::PTMSpec& s) { s.sampleCountOverride = 256; }},
      {"129 patterns", [](korvane_test::PTMSpec& s) { s.patternCountOverride = 129; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvane_test::PTMSpec spec = PlayablePtm();
    c.change(spec);
    const std::vector<std::uint8_t> bytes = korvane_test::build_ptm(spec);
    // A null size makes the probe judge only the bytes it can read.
    EXPECT_EQ(CSoundFile::ProbePTM(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch);
    EXPECT_FALSE(load_module(bytes).ok);
  }
  // The header asks for its sample headers: 10 x 80 bytes more.
  korvane_test::PTMSpec spec = PlayablePtm();
  // Ten samples need 10 x 80 = 800 bytes of sample headers after the 608-byte header, 1408 bytes
  // in all.
  spec.sampleCountOverride = 10;
  const std::vector<std::uint8_t> bytes = korvane_test::build_ptm(spec);
  const std::uint64_t size = 608 + 800;
  // Only 608 bytes are readable while the stated size is 1408, so the probe asks for more data
  // instead of refusing.
  EXPECT_EQ(CSoundFile::ProbePTM(zrk::IO::MemoryReader(bytes.data(), 608), &size), ProbeNeedMoreData);
  EXPECT_EQ(CSoundFile::ProbePTM(zrk::IO::MemoryReader(bytes.data(), 608 + 800), &size), ProbeMatch);
  const std::uint64_t shortSize = 608 + 799;
  // A stated size of 1407 cannot hold the sample headers, so the answer is no match rather than a
  // request for more data.
  EXPECT_EQ(CSoundFile::ProbePTM(zrk::IO::MemoryReader(bytes.data(), 608 + 799), &shortSize), ProbeNoMatch);
}

// --- ULT ---------------------------------------------------------------------------------------

// A cell: note, instrument, effects (B << 4 | A), parameter A, parameter B.
void AppendUltCell(std::vector<std::uint8_t>& out, std::uint8_t note, std::uint8_t effects, std::uint8_t a,
                   std::uint8_t b, std::uint8_t repeat = 1) {
  // A run is written as 0xFC and a count before the cell it repeats. A count of 1 writes the cell
  // alone.
  if (repeat != 1)
    out.insert(out.end(), {0xFC, repeat});
  // A note gets instrument 1 and a rest gets instrument 0, so every note plays the one sample the
  // spec defines.
  out.insert(out.end(), {note, static_cast<std::uint8_t>(note != 0 ? 1 : 0), effects, a, b});
}

// Cells of channel 0 (pattern 0) followed by empty rows for the other channels.
korvane_test::ULTSpec UltWithCells(const std::vector<std::uint8_t>& channel0Cells, std::uint8_t rowsGiven,
                                   char version = '4') {
  // `rowsGiven` counts the rows the caller's cells already fill, runs included. The rest of
  // channel 0 is padded to 64 rows, and channels 1 to 3 each get one empty run of 64, which makes
  // a 4-channel module.
  korvane_test::ULTSpec spec;
  spec.version = version;
  spec.messageLines = {"first line", "second line"};
  // Loop flag 0x08 is expected to give a sustain loop from 100 to 900, and volume 200 is kept as
  // stored.
  spec.samples.push_back({"lead", 1000, 100, 900, 200, 0x08, std::vector<std::uint8_t>(1000, 0x20)});
  spec.trackData = channel0Cells;
  if (rowsGiven < 64)
    AppendUltCell(spec.trackData, 0, 0, 0, 0, static_cast<std::uint8_t>(64 - rowsGiven));
  for (int chn = 1; chn < 4; chn++)
    AppendUltCell(spec.trackData, 0, 0, 0, 0, 64);
  return spec;
}

TEST(ULTLoader, ReadsSamplesAndTwoEffectCells) {
  std::vector<std::uint8_t> cells;
  AppendUltCell(cells, 0, 0x99, 0x00, 0x04);  // both offsets: 0x0400 / 64
  // Offset 256 does not fit a byte parameter. It is expected as parameter 0 with OffsetToCue 1 in
  // the volume column, 1 x 256 + 0.
  AppendUltCell(cells, 0, 0x99, 0x00, 0x40);  // 0x4000 / 64 = 256
  // 0x50 x 4 = 320 = 1 x 256 + 0x40. It is expected as SampleOffset 0x40 with volume-column value
  // 1.
  AppendUltCell(cells, 0, 0x09, 0x50, 0x00);  // one offset, x 4
  // Parameter 0x30 (48) is expected as a tempo and 0x2F (47) as a speed.
  AppendUltCell(cells, 0, 0x0F, 0x30, 0x00);
  AppendUltCell(cells, 0, 0x0F, 0x2F, 0x00);
  // Version 4 is expected to turn this into ExtendedGroupS 0x65. Version 3 drops it.
  AppendUltCell(cells, 0, 0x0E, 0x85, 0x00);
  // Volume 0x80 in effect B is expected in the volume column as 0x80 / 4 = 32.
  AppendUltCell(cells, 0, 0xC0, 0x00, 0x80);  // set volume in B moves to the volume column
  korvane_test::ULTSpec spec = UltWithCells(cells, 7);
  spec.finetune = 0;
  const LoadedModule m = load_module(korvane_test::build_ult(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeUlt);
  EXPECT_EQ(sndFile.m_modFormat.tracker, "UltraTracker 1.6");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.m_songMessage.substr(0, 10), "first line");
  EXPECT_NE(sndFile.m_songMessage.find("\rsecond line"), std::string::npos);
  const SampleRecord& lead = sndFile.m_Samples[1];
  EXPECT_EQ(lead.m_length, 1000u);
  EXPECT_TRUE(lead.m_flags & SampleFlagSustainLoop);
  EXPECT_EQ(lead.m_sustainStart, 100u);
  EXPECT_EQ(lead.m_sustainEnd, 900u);
  EXPECT_EQ(lead.m_volume, 200);
  EXPECT_EQ(lead.m_c5Rate, 8363u);

  EXPECT_EQ(CellOf(m, 0, 0, 0).command, EffectType::SampleOffset);
  EXPECT_EQ(CellOf(m, 0, 0, 0).param, 16);
  EXPECT_EQ(CellOf(m, 0, 0, 0).volcmd, VolumeEffectType::None);
  EXPECT_EQ(CellOf(m, 0, 1, 0).param, 0);
  EXPECT_EQ(CellOf(m, 0, 1, 0).volcmd, VolumeEffectType::OffsetToCue);
  EXPECT_EQ(CellOf(m, 0, 1, 0).vol, 1);
  EXPECT_EQ(CellOf(m, 0, 2, 0).command, EffectType::SampleOffset);
  EXPECT_EQ(CellOf(m, 0, 2, 0).param, 0x40);
  EXPECT_EQ(CellOf(m, 0, 2, 0).vol, 1);
  EXPECT_EQ(CellOf(m, 0, 3, 0).command, EffectType::SetTempo);
  EXPECT_EQ(CellOf(m, 0, 3, 0).param, 48);
  EXPECT_EQ(CellOf(m, 0, 4, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(CellOf(m, 0, 4, 0).param, 47);
  EXPECT_EQ(CellOf(m, 0, 5, 0).command, EffectType::ExtendedGroupS);
  EXPECT_EQ(CellOf(m, 0, 5, 0).param, 0x65);
  EXPECT_EQ(CellOf(m, 0, 6, 0).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(CellOf(m, 0, 6, 0).vol, 32);

  // Version "3": 64-byte sample headers, the finetune where version 4 keeps the rate, no E8x.
  korvane_test::ULTSpec old = UltWithCells(cells, 7, '3');
  const LoadedModule v3 = load_module(korvane_test::build_ult(old));
  ASSERT_TRUE(v3.ok);
  EXPECT_EQ(v3.sndFile->m_modFormat.tracker, "UltraTracker 1.5");
  EXPECT_EQ(v3.sndFile->m_Samples[1].m_c5Rate, 8363u);
  EXPECT_EQ(CellOf(v3, 0, 5, 0).command, EffectType::None);
}

TEST(ULTLoader, RunningPortamentoSpeedZeroAndRepeats) {
  std::vector<std::uint8_t> cells;
  // Rows 1 to 4 are expected to carry SlideToNote with parameter 0, which continues this
  // portamento. The note in row 5 ends the run.
  AppendUltCell(cells, 30, 0x03, 0x20, 0x00);
  AppendUltCell(cells, 0, 0x00, 0x00, 0x00, 4);
  AppendUltCell(cells, 31, 0x00, 0x00, 0x00);
  AppendUltCell(cells, 0, 0x00, 0x00, 0x00);
  // Speed 0 is expected to become speed 6 in its own column, plus tempo 125 in the next empty
  // column of the row.
  AppendUltCell(cells, 0, 0x0F, 0x00, 0x00);  // speed 0 at row 7
  AppendUltCell(cells, 0, 0x00, 0x00, 0x00);
  // Rows 9 onward leave 55 rows, so a run of 70 is cut at row 63 and every row in between holds
  // note 32 + 36 = 68.
  AppendUltCell(cells, 32, 0x00, 0x00, 0x00, 70);  // from row 9 to the end
  const LoadedModule m = load_module(korvane_test::build_ult(UltWithCells(cells, 64)));
  ASSERT_TRUE(m.ok);
  for (std::uint32_t row = 1; row <= 4; row++) {
    EXPECT_EQ(CellOf(m, 0, row, 0).command, EffectType::SlideToNote) << row;
    EXPECT_EQ(CellOf(m, 0, row, 0).param, 0) << row;
  }
  EXPECT_EQ(CellOf(m, 0, 6, 0).command, EffectType::None);  // the note in row 5 ended it
  EXPECT_EQ(CellOf(m, 0, 7, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(CellOf(m, 0, 7, 0).param, 6);
  EXPECT_EQ(CellOf(m, 0, 7, 1).command, EffectType::SetTempo);  // the next empty effect column
  EXPECT_EQ(CellOf(m, 0, 7, 1).param, 125);
  EXPECT_EQ(CellOf(m, 0, 9, 0).note, 32 + 36);
  EXPECT_EQ(CellOf(m, 0, 63, 0).note, 32 + 36);

  korvane_test::ULTSpec tooWide = UltWithCells(cells, 64);
  // A channel count of 127 is refused.
  tooWide.channelByte = 127;
  EXPECT_FALSE(load_module(korvane_test::build_ult(tooWide)).ok);
}

// --- FAR ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> FarPattern(std::uint32_t rows, std::uint8_t breakByte) {
  // The break byte, a 0 byte, then rows x 64 bytes of cells, that is 16 channels of 4 bytes each.
  std::vector<std::uint8_t> pattern = {breakByte, 0};
  pattern.resize(2 + rows * 64, 0);
  return pattern;
}

void SetFarCell(std::vector<std::uint8_t>& pattern, std::uint32_t row, std::uint32_t channel,
                std::array<std::uint8_t, 4> cell) {
  // Cell offset is 2 + (row x 16 + channel) x 4. Row 1, channel 0 lands at byte 66.
  std::copy(cell.begin(), cell.end(), pattern.begin() + 2 + (row * 16 + channel) * 4);
}

TEST(FARLoader, ReadsPatternsEffectsAndSamples) {
  korvane_test::FARSpec spec;
  // 132 'm' characters fill one message line. The loader is expected to end it with a carriage
  // return before "second" and to end that line with one too.
  spec.message = std::string(132, 'm') + "second";
  spec.orders = {0, 1, 2};
  // Break byte 5 is expected to give a pattern break in row 6. Byte 14 in the second 16-row
  // pattern gives none in any row.
  spec.patterns.push_back(FarPattern(16, 5));
  spec.patterns.push_back(FarPattern(16, 14));
  // A 1-byte pattern has no rows, so no pattern 2 is created.
  spec.patterns.push_back({0});  // 1 byte: no rows, not created
  std::vector<std::uint8_t>& p = spec.patterns[0];
  // Expected to load as note 49, instrument 1, volume 64 and Retrigger 2.
  SetFarCell(p, 0, 0, {13, 0, 16, 0x45});
  SetFarCell(p, 1, 0, {0, 0, 1, 0x40});
  SetFarCell(p, 2, 0, {0, 0, 0, 0x32});
  SetFarCell(p, 3, 0, {0, 0, 0, 0xB3});
  SetFarCell(p, 4, 0, {0, 0, 0, 0xC0});
  SetFarCell(p, 5, 0, {0, 0, 0, 0xA2});
  // The first number is the sample slot counted from 0, so index 2 loads as sample 3 and slot 2
  // stays empty. The 16-bit data halves the lengths: 2000 becomes 1000, and the loop 100 to 1000
  // becomes 50 to 500. Volume 15 is expected as 240, that is 15 x 16.
  spec.samples.push_back({2, {"wide", 2000, 100, 1000, 15, 1, std::vector<std::uint8_t>(2000, 0)}});
  spec.samples.push_back({0, {"plain", 100, 0, 0, 4, 0, std::vector<std::uint8_t>(100, 0x10)}});
  const LoadedModule m = load_module(korvane_test::build_far(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeFar);
  EXPECT_EQ(sndFile.m_modFormat.type, "far");
  EXPECT_EQ(sndFile.GetNumChannels(), 16);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 4u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 800000u);
  EXPECT_EQ(sndFile.m_SongFlags, static_cast<std::uint32_t>(SongLinearSlides));
  EXPECT_EQ(sndFile.m_ChannelSettings[15].m_pan, 15 * 16 + 8);
  EXPECT_EQ(sndFile.m_songMessage.substr(0, 140), std::string(132, 'm') + "\rsecond\r");

  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 16u);
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(2));
  const PatternCell& first = CellOf(m, 0, 0, 0);
  EXPECT_EQ(first.note, 49);
  EXPECT_EQ(first.instr, 1);
  EXPECT_EQ(first.vol, 64);
  EXPECT_EQ(first.command, EffectType::Retrigger);
  EXPECT_EQ(first.param, 2);
  EXPECT_EQ(CellOf(m, 0, 1, 0).param, 7);
  EXPECT_EQ(CellOf(m, 0, 1, 0).vol, 0);
  EXPECT_EQ(CellOf(m, 0, 2, 0).command, EffectType::SlideToNote);
  EXPECT_EQ(CellOf(m, 0, 2, 0).param, 8);
  EXPECT_EQ(CellOf(m, 0, 3, 0).param, 0x83);
  EXPECT_EQ(CellOf(m, 0, 4, 0).param, 0xD7);
  EXPECT_EQ(CellOf(m, 0, 5, 0).command, EffectType::None);
  EXPECT_EQ(CellOf(m, 0, 5, 0).vol, 12);
  EXPECT_EQ(ParamOfCommandInRow(m, 0, 6, EffectType::PatternBreak), 0);
  for (std::uint32_t row = 0; row < 16; row++)
    EXPECT_EQ(ParamOfCommandInRow(m, 1, row, EffectType::PatternBreak), -1) << row;

  EXPECT_EQ(sndFile.GetNumSamples(), 3);
  const SampleRecord& wide = sndFile.m_Samples[3];
  EXPECT_EQ(wide.m_length, 1000u);
  EXPECT_EQ(wide.m_loopStart, 50u);
  EXPECT_EQ(wide.m_loopEnd, 500u);
  EXPECT_EQ(wide.m_volume, 240);
  EXPECT_EQ(sndFile.GetSampleName(1), "plain");
  EXPECT_EQ(sndFile.m_Samples[1].m_c5Rate, 16726u);
  EXPECT_FALSE(sndFile.m_Samples[2].HasSampleData());

  korvane_test::FARSpec shortHeader = spec;
  // A header length of 97 makes ProbeFAR answer no match.
  shortHeader.headerLength = 97;
  const std::vector<std::uint8_t> bytes = korvane_test::build_far(shortHeader);
  EXPECT_EQ(CSoundFile::ProbeFAR(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch);
}

// --- ITP ---------------------------------------------------------------------------------------

TEST(ITPProbe, RecognisedButNeverLoaded) {
  // Builds the 'pti.' magic, then the version as 4 little-endian bytes, padded to 200 bytes.
  const auto head = [](std::uint32_t version) {
    std::vector<std::uint8_t> bytes = {'p', 't', 'i', '.'};
    for (int i = 0; i < 4; i++)
      bytes.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
    bytes.resize(200, 0);
    return bytes;
  };
  // Versions 0x100 and 0x103 are recognised by the probe, yet loading fails and leaves the module
  // type at none.
  for (const std::uint32_t version : {0x100u, 0x103u}) {
    const std::vector<std::uint8_t> bytes = head(version);
    EXPECT_EQ(CSoundFile::ProbeITP(zrk::IO::MemoryReader(bytes), nullptr), ProbeMatch);
    const LoadedModule m = load_module(bytes);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.sndFile->GetType(), ModTypeNone);
  }
  for (const std::uint32_t version : {0x104u, 0xFFu}) {
    const std::vector<std::uint8_t> bytes = head(version);
    EXPECT_EQ(CSoundFile::ProbeITP(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch);
  }
  const std::vector<std::uint8_t> bytes = head(0x100);
  // Six bytes hold the magic and only half the version, so the probe asks for more data.
  EXPECT_EQ(CSoundFile::ProbeITP(zrk::IO::MemoryReader(bytes.data(), 6), nullptr), ProbeNeedMoreData);
}

// --- all of them ----------------------------------------------------------------------------------

TEST(PcEraLoaders, TruncatedFilesAreSafe) {
  korvane_test::FARSpec far;
  far.patterns.push_back(FarPattern(16, 0));
  far.samples.push_back({0, {"plain", 100, 0, 0, 4, 0, std::vector<std::uint8_t>(100, 0x10)}});
  std::vector<std::uint8_t> ultCells;
  // A single run of 64 portamento cells fills channel 0, so the padding helper adds nothing to
  // that channel.
  AppendUltCell(ultCells, 30, 0x03, 0x20, 0x00, 64);
  const std::vector<std::vector<std::uint8_t>> files = {
      korvane_test::build_669(Playable669()), korvane_test::build_mtm(PlayableMtm()),
      korvane_test::build_ptm(PlayablePtm()), korvane_test::build_ult(UltWithCells(ultCells, 64)),
      korvane_test::build_far(far)};
  // Each baseline file is cut into shorter copies, and every copy must load cleanly.
  for (const auto& bytes : files) {
    korvane_test::expect_cut_copies_load_cleanly(bytes, 41);
  }
}

TEST(PcEraCorpus, RealFilesLoadAndPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  // The helper returns how many files it checked, so a corpus with none of these extensions fails
  // instead of passing empty.
  EXPECT_GT(korvane_test::expect_corpus_files_load_and_play({".669", ".mtm", ".ptm", ".ult", ".far"}), 0);
}

}  // namespace
