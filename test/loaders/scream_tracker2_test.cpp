// The Scream Tracker 2 readers: STM files (header checks, cells, effects, position jumps, orders,
// samples) and their STX conversions, on files built in code and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/st2_writer.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_stm;
using korvane_test::build_stx;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::STMFileSpec;
using korvane_test::STXFileSpec;

STMFileSpec PlayableStm() {
  STMFileSpec spec;
  spec.samples[0] = {"piano.smp", 64, 16, 48, 48, 8363, std::vector<std::uint8_t>(64, 0x40)};
  spec.samples[1] = {"silent.smp", 32, 0, 0xFFFF, 0, 8363, std::vector<std::uint8_t>(32, 0x40)};
  spec.Cell(0, 0, 0) = {0x40, 0x08 | 0x00, 0x80, 0x00};  // C-4, instrument 1, no volume
  return spec;
}

const PatternCell& CellOf(const LoadedModule& module, std::uint16_t pattern, std::uint32_t row, std::uint16_t channel) {
  return module.sndFile->m_Patterns[pattern].GetCell(row, channel);
}

// Every test below starts from PlayableStm and changes only the part it checks.
TEST(STMLoader, ReadsHeaderSamplesAndOrders) {
  STMFileSpec spec = PlayableStm();
  // Order 99 names a pattern the file does not have. It is expected to load as kOrderEndOfSong in
  // slot 2, so the song stops after two plays of pattern 0.
  spec.orders = {0, 0, 99, 0};
  const LoadedModule stm = load_module(build_stm(spec));
  ASSERT_TRUE(stm.ok);
  const CSoundFile& sndFile = *stm.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeStm);
  EXPECT_EQ(sndFile.m_modFormat.type, "stm");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Scream Tracker 2");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Scream Tracker 2.21");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::CP437));
  EXPECT_EQ(sndFile.m_songName, "stm song");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetNumSamples(), 31);
  // Channel 0 is expected at pan 192 and channel 1 at 64.
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 192);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 64);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, CSoundFile::ConvertST2Tempo(0x60));
  // An accepted file is expected to get global volume 256. HeaderChecks repeats this check for
  // every case that loads.
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 256u);
  EXPECT_TRUE(sndFile.m_playBehaviour.test(CompatInstrumentOnlySwitches));

  ASSERT_EQ(sndFile.Order().size(), 4u);  // the load path drops the trailing end markers
  EXPECT_EQ(sndFile.Order()[1], 0);
  EXPECT_EQ(sndFile.Order()[2], kOrderEndOfSong);

  const SampleRecord& piano = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "piano.smp");
  EXPECT_EQ(piano.m_length, 64u);
  // The file's volume of 48 is expected to be scaled by 4, to 192.
  EXPECT_EQ(piano.m_volume, 48 * 4);
  EXPECT_EQ(piano.m_c5Rate, 8363u);
  EXPECT_TRUE(piano.m_flags & SampleFlagLoop);
  EXPECT_EQ(piano.m_loopStart, 16u);
  EXPECT_EQ(piano.m_loopEnd, 48u);
  ASSERT_TRUE(piano.HasSampleData());
  EXPECT_EQ(piano.Frames<std::int8_t>()[0], 0x40);
  // Scream Tracker 2 skips samples of volume 0.
  EXPECT_EQ(sndFile.GetSampleName(2), "silent.smp");
  EXPECT_FALSE(sndFile.m_Samples[2].HasSampleData());

  // One pattern at speed 6 (order 2 ends the song).
  const auto lengths = stm.sndFile->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  ASSERT_FALSE(lengths.empty());
  // Orders 0 and 1 both play pattern 0, so the song is 2 * 64 rows * 6 ticks = 768 ticks. The
  // formula takes 2.5 / tempo seconds per tick, dividing m_nDefaultTempo by 10000 first.
  EXPECT_NEAR(lengths.front().duration, 2 * 64 * 6 * 2.5 / (sndFile.m_nDefaultTempo / 10000.0), 0.01);
}

TEST(STMLoader, HeaderChecks) {
  struct Case {
    const char* what;
    void (*change)(STMFileSpec&);
    bool loads;
  };
  // Each case changes one header field. Global volume 65 is refused while 0x58 loads, an
  // end-of-file mark of 2 is tolerated, and order 70 is refused while order 255 loads.
  const Case cases[] = {
      {"minor version 15", [](STMFileSpec& s) { s.minorVersion = 15; }, false},
      {"global volume 65", [](STMFileSpec& s) { s.globalVolume = 65; }, false},
      {"global volume 0x58", [](STMFileSpec& s) { s.globalVolume = 0x58; }, true},
      {"end-of-file mark 2", [](STMFileSpec& s) { s.endOfFile = 2; }, true},
      {"a control character in the tracker name", [](STMFileSpec& s) { s.trackerName = "!Scr\x01m!"; }, false},
      {"65 patterns", [](STMFileSpec& s) { s.patternCount = 65; }, false},
      {"an order of 70",
       [](STMFileSpec& s) {
         s.orders = {0, 70};
       },
       false},
      {"an order of 255",
       [](STMFileSpec& s) {
         s.orders = {0, 255};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh spec per case keeps one case's change out of the next. SCOPED_TRACE names the
    // failing case by its text.
    STMFileSpec spec = PlayableStm();
    c.change(spec);
    const LoadedModule stm = load_module(build_stm(spec));
    EXPECT_EQ(stm.ok, c.loads);
    if (stm.ok) {
      EXPECT_EQ(stm.sndFile->m_nDefaultGlobalVolume, 256u);
    }
  }
  // A sample header whose file name is not closed by 0 or '.'.
  std::vector<std::uint8_t> bytes = build_stm(PlayableStm());
  // Overwriting one byte of an otherwise valid image isolates the file name check, since the rest
  // of the file is exactly what PlayableStm builds.
  bytes[48 + 32 + 12] = 'X';
  EXPECT_FALSE(load_module(bytes).ok);
}

// Versions up to 2.20 wrote speeds as decimal numbers.
TEST(STMLoader, TempoByteByVersion) {
  struct Case {
    std::uint8_t minor;
    std::uint8_t tempoByte;
    std::uint32_t speed;
  };
  // At minor version 21 the expected speed is the high nibble of the byte, so 0x60 gives 6 and
  // 0x40 gives 4, and a byte of 0 still gives 6. At minor versions 20 and 10 the byte reads as a
  // decimal number, so 60 gives 6 and 45 gives 4.
  for (const Case& c : {Case{20, 60, 6}, Case{21, 0x60, 6}, Case{21, 0, 6}, Case{21, 0x40, 4}, Case{10, 45, 4}}) {
    SCOPED_TRACE(static_cast<int>(c.tempoByte));
    STMFileSpec spec = PlayableStm();
    spec.minorVersion = c.minor;
    spec.tempoByte = c.tempoByte;
    const LoadedModule stm = load_module(build_stm(spec));
    ASSERT_TRUE(stm.ok);
    EXPECT_EQ(stm.sndFile->m_nDefaultSpeed, c.speed);
  }
}

TEST(STMLoader, CellDecoding) {
  STMFileSpec spec = PlayableStm();
  // Rows 1 and 2 differ only in the low nibble of the third byte, 6 against 1. That alone turns
  // PitchSlideUp into SetSpeed, both with parameter 5.
  spec.Cell(0, 1, 0) = {0x30, 0x0A, 0x26, 0x05};
  spec.Cell(0, 2, 0) = {0x30, 0x0A, 0x21, 0x05};
  // Single-byte cells are expected to decode as follows: 0xFB gives note 37 with volume 0, 0xFD a
  // note cut and 0xFC an empty cell. 0xFE followed by more bytes also cuts, but sets no volume
  // command.
  spec.Cell(0, 3, 0) = {0xFB};
  // Note byte 0x60 is expected to leave the cell without a note even though the other bytes are
  // present.
  spec.Cell(0, 4, 0) = {0x60, 0x00, 0x80, 0x00};
  spec.Cell(0, 5, 0) = {0xFD};
  spec.Cell(0, 6, 0) = {0xFC};
  spec.Cell(0, 7, 0) = {0xFE, 0x01, 0x80, 0x00};
  spec.Cell(0, 8, 0) = {0xFF, 0x01, 0x84, 0x43};   // volume slide with both nibbles: down only
  spec.Cell(0, 9, 0) = {0xFF, 0x01, 0x89, 0x00};   // tremor keeps a zero parameter
  spec.Cell(0, 10, 0) = {0xFF, 0x01, 0x88, 0x00};  // vibrato without parameter is dropped
  const LoadedModule stm = load_module(build_stm(spec));
  ASSERT_TRUE(stm.ok);

  const PatternCell& full = CellOf(stm, 0, 1, 0);
  EXPECT_EQ(full.note, 73);
  EXPECT_EQ(full.instr, 1);
  EXPECT_EQ(full.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(full.vol, 18);
  EXPECT_EQ(full.command, EffectType::PitchSlideUp);
  EXPECT_EQ(full.param, 5);
  EXPECT_EQ(CellOf(stm, 0, 2, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(CellOf(stm, 0, 2, 0).param, 5);
  EXPECT_EQ(CellOf(stm, 0, 3, 0).note, 37);
  EXPECT_EQ(CellOf(stm, 0, 3, 0).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(CellOf(stm, 0, 3, 0).vol, 0);
  EXPECT_EQ(CellOf(stm, 0, 4, 0).note, NoteNone);
  EXPECT_EQ(CellOf(stm, 0, 5, 0).note, NoteCut);
  EXPECT_TRUE(CellOf(stm, 0, 6, 0).IsEmpty());
  EXPECT_EQ(CellOf(stm, 0, 7, 0).note, NoteCut);
  EXPECT_EQ(CellOf(stm, 0, 7, 0).volcmd, VolumeEffectType::None);
  EXPECT_EQ(CellOf(stm, 0, 8, 0).command, EffectType::VolumeSlide);
  // With both nibbles set, 0x43 keeps only its low nibble and becomes 0x03.
  EXPECT_EQ(CellOf(stm, 0, 8, 0).param, 0x03);
  EXPECT_EQ(CellOf(stm, 0, 9, 0).command, EffectType::Tremor);
  EXPECT_EQ(CellOf(stm, 0, 10, 0).command, EffectType::None);
}

// Scream Tracker 2 jumps only when the pattern ends, at the first break or at its last row.
TEST(STMLoader, PositionJumpsMoveToThePatternEnd) {
  STMFileSpec spec = PlayableStm();
  spec.patternCount = 2;
  spec.orders = {0, 1};
  // Pattern 0 has a jump on row 10 and a break on row 20 in another channel. The jump is expected
  // to vanish from row 10 and appear as PositionJump 0x20 in the break's own cell, row 20 of
  // channel 1.
  spec.Cell(0, 10, 0) = {0xFF, 0x01, 0x82, 0x20};
  spec.Cell(0, 20, 1) = {0xFF, 0x01, 0x83, 0x00};
  // In pattern 1 the jump on row 3 comes before a break on row 30, whose parameter 0x12 reads as
  // decimal row 12.
  spec.Cell(1, 3, 2) = {0xFF, 0x01, 0x82, 0x05};
  spec.Cell(1, 30, 0) = {0xFF, 0x01, 0x83, 0x12};  // a break to row 12: the jump goes there
  const LoadedModule stm = load_module(build_stm(spec));
  ASSERT_TRUE(stm.ok);
  EXPECT_EQ(CellOf(stm, 0, 10, 0).command, EffectType::None);
  EXPECT_EQ(CellOf(stm, 0, 20, 1).command, EffectType::PositionJump);
  EXPECT_EQ(CellOf(stm, 0, 20, 1).param, 0x20);
  EXPECT_EQ(CellOf(stm, 1, 30, 0).command, EffectType::PatternBreak);
  EXPECT_EQ(CellOf(stm, 1, 30, 0).param, 12);
  bool placed = false;
  // The moved jump's channel is not fixed by the expectations, so the whole row is searched for a
  // PositionJump with parameter 5.
  for (const PatternCell& cell : stm.sndFile->m_Patterns[1].GetRow(30))
    placed = placed || (cell.command == EffectType::PositionJump && cell.param == 5);
  EXPECT_TRUE(placed);

  // Clearing the break leaves pattern 1 without one, so the same jump must now land on the last
  // row, 63.
  spec.Cell(1, 30, 0) = {};
  const LoadedModule atEnd = load_module(build_stm(spec));
  ASSERT_TRUE(atEnd.ok);
  placed = false;
  for (const PatternCell& cell : atEnd.sndFile->m_Patterns[1].GetRow(63))
    placed = placed || (cell.command == EffectType::PositionJump && cell.param == 5);
  EXPECT_TRUE(placed);
}

STXFileSpec PlayableStx() {
  STXFileSpec spec;
  // The STX sample has volume 64 and loop end 0xFFFF. The long name is added to the file but is
  // never checked.
  spec.samples.push_back({"bass.smp", 32, 0, 0xFFFF, 64, 8363, std::vector<std::uint8_t>(32, 0x40)});
  spec.longNames = {"a long name nobody uses"};
  spec.patterns.resize(1);
  spec.patterns[0][0] = {0x20 | 0x40 | 0x80, 0x30, 1, 40, 0x01, 0x40};  // note, volume, speed 4
  spec.patterns[0][1] = {0x21, 0x9F, 1, 0x25, 0x30, 0x01};              // channel 1, and channel 5 ignored
  spec.patterns[0][2] = {0x80, 0x02, 0x07};                             // position jump, placed at row 63
  return spec;
}

TEST(STXLoader, ReadsConvertedSongs) {
  const LoadedModule stx = load_module(build_stx(PlayableStx()));
  ASSERT_TRUE(stx.ok);
  const CSoundFile& sndFile = *stx.sndFile;
  // STX files load under the same module type as STM, so only the format strings tell the two
  // apart.
  EXPECT_EQ(sndFile.GetType(), ModTypeStm);
  EXPECT_EQ(sndFile.m_modFormat.type, "stx");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Scream Tracker Music Interface Kit");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "STM2STX 1.1");
  EXPECT_EQ(sndFile.GetNumSamples(), 1);
  EXPECT_EQ(sndFile.GetSampleName(1), "bass.smp");
  ASSERT_TRUE(sndFile.m_Samples[1].HasSampleData());
  EXPECT_EQ(sndFile.m_Samples[1].Frames<std::int8_t>()[0], 0x40);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_pan, 192);

  EXPECT_EQ(CellOf(stx, 0, 0, 0).note, 73);
  EXPECT_EQ(CellOf(stx, 0, 0, 0).vol, 40);
  EXPECT_EQ(CellOf(stx, 0, 0, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(CellOf(stx, 0, 0, 0).param, 0x40);  // no decimal recoding
  // The note byte 0x9F on channel 1 is expected to load as note 120.
  EXPECT_EQ(CellOf(stx, 0, 1, 1).note, 120);
  bool placed = false;
  // The jump's channel is not fixed by the expectations, so all of row 63 is searched.
  for (const PatternCell& cell : stx.sndFile->m_Patterns[0].GetRow(63))
    placed = placed || (cell.command == EffectType::PositionJump && cell.param == 7);
  EXPECT_TRUE(placed);
}

TEST(STXLoader, SizeWordsAndOrderCounts) {
  STXFileSpec spec = PlayableStx();
  // With sizeWords set, the tracker string drops to 1.0, and the first cell must still decode to
  // note 73.
  spec.sizeWords = true;
  const LoadedModule withSizes = load_module(build_stx(spec));
  ASSERT_TRUE(withSizes.ok);
  EXPECT_EQ(withSizes.sndFile->m_modFormat.tracker, "STM2STX 1.0");
  EXPECT_EQ(CellOf(withSizes, 0, 0, 0).note, 73);

  spec.sizeWords = false;
  // An order count of 0x101 is expected to load while 0x82 is refused. With the count back at 0,
  // an order naming pattern 64 in a one-pattern song is refused too.
  spec.orderCount = 0x101;
  EXPECT_TRUE(load_module(build_stx(spec)).ok);
  spec.orderCount = 0x82;
  EXPECT_FALSE(load_module(build_stx(spec)).ok);
  spec.orderCount = 0;
  spec.orders = {0, 64};
  EXPECT_FALSE(load_module(build_stx(spec)).ok);
}

TEST(ScreamTracker2Loaders, TruncatedFilesAreSafe) {
  STMFileSpec stm = PlayableStm();
  stm.patternCount = 2;
  // An STM image with two patterns and the STX image both go through the same truncation helper.
  for (const auto& bytes : {build_stm(stm), build_stx(PlayableStx())}) {
    korvane_test::expect_cut_copies_load_cleanly(bytes, 37);
  }
}

TEST(ScreamTracker2Corpus, RealFilesLoadAndPlay) {
  // Without a corpus the test is skipped rather than failed. With one, at least one .stm or .stx
  // file must load and play.
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  EXPECT_GT(korvane_test::expect_corpus_files_load_and_play({".stm", ".stx"}), 0);
}

}  // namespace
