// X-Tracker: patterns decoded per order with the tempo state reached there, the global track's
// tempo and beat, buffered notes, the loop jump, samples, and the corpus file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/dmf_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::DmfPattern;
using korvane_test::DmfSpec;

// The parameter of the first command of this type in a row, or -1.
int FindInRow(const Pattern& pattern, std::uint32_t row, EffectType command) {
  for (const PatternCell& cell : pattern.GetRow(row)) {
    if (cell.command == command)
      return cell.param;
  }
  return -1;
}

TEST(DmfLoader, EachOrderGetsItsOwnPatternWithTheTempoReachedThere) {
  DmfSpec spec;
  spec.orders = {0, 0, 0};
  // Row 0: tempo slide up by 10 (global track, then 3 empty rows); the note track is empty.
  spec.patterns = {DmfPattern{1, 0, 4, {0x86, 3, 10, 0x80, 3}}};
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_modFormat.type, "dmf");
  EXPECT_EQ(sf.GetNumChannels(), 2);
  const OrderSequence& orders = sf.Order();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_NE(orders[0], orders[1]);
  EXPECT_NE(orders[1], orders[2]);
  // Tick speeds 42, 52 and 62: the largest speed whose tempo stays within 32..255.
  const int tempos[] = {241, 231, 236};
  const int speeds[] = {9, 7, 6};
  for (std::size_t ord = 0; ord < 3; ord++) {
    SCOPED_TRACE(ord);
    const Pattern& pattern = sf.m_Patterns[orders[ord]];
    EXPECT_EQ(pattern.GetCell(0, 0).command, EffectType::SetTempo);
    EXPECT_EQ(pattern.GetCell(0, 0).param, tempos[ord]);
    EXPECT_EQ(FindInRow(pattern, 0, EffectType::SetSpeed), speeds[ord]);
  }
}

// An order list naming one pattern thousands of times once decoded a 1,024-row pattern per entry
// (gigabytes from a few kilobytes); entries that start from the same carried state share a decoding.
TEST(DmfLoader, RepeatedOrdersWithTheSameStateShareOnePattern) {
  DmfSpec spec;
  spec.trackCount = 32;
  spec.loopEnd = 0xFFFF;  // no loop jump, which would need a pattern of its own
  spec.orders.assign(10000, 0);
  spec.patterns = {DmfPattern{32, 0, 1024, {}}};
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_Patterns.CountInUse(), 1);
  const OrderSequence& orders = sf.Order();
  ASSERT_EQ(orders.size(), 10000u);
  for (std::uint32_t ord = 1; ord < orders.size(); ord++)
    ASSERT_EQ(orders[ord], orders[0]) << ord;
}

// Patterns whose tempo state never repeats stop at the type's pattern limit; their later entries
// replay the last decoding instead of allocating more.
TEST(DmfLoader, PatternVariantsStopAtTheTypeLimit) {
  DmfSpec spec;
  // A: tempo slide up by 1; B: BPM mode at 1 BPM; C: beat 0, back to tick mode.
  spec.patterns = {DmfPattern{1, 0, 1, {0x06, 1, 0x00}}, DmfPattern{1, 0, 1, {0x02, 1, 0x00}},
                   DmfPattern{1, 0, 1, {0x03, 0, 0x00}}};
  spec.orders.clear();
  for (int block = 0; block < 250; block++)
    spec.orders.insert(spec.orders.end(), {0, 1, 0, 2});
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_Patterns.CountInUse(), sf.GetModSpecifications().patternsMax);
  for (std::uint32_t ord = 0; ord < sf.Order().size(); ord++)
    ASSERT_TRUE(sf.m_Patterns.IsValidIndex(sf.Order()[ord])) << ord;
  EXPECT_FALSE(loaded.log->messages.empty());
}

TEST(DmfLoader, BpmWaitsForABeat) {
  DmfSpec spec;
  // Row 0: BPM 150 without a beat; row 1: beat 4.
  spec.patterns = {DmfPattern{1, 0, 4, {0x02, 150, 0x00, 0x03, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}}};
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const Pattern& pattern = loaded.sndFile->m_Patterns[loaded.sndFile->Order()[0]];
  EXPECT_EQ(FindInRow(pattern, 0, EffectType::SetTempo), -1);
  EXPECT_EQ(FindInRow(pattern, 1, EffectType::SetTempo), 250);
  EXPECT_EQ(FindInRow(pattern, 1, EffectType::SetSpeed), 10);
}

TEST(DmfLoader, BufferedNoteServesTheNextTonePortamento) {
  DmfSpec spec;
  spec.patterns = {DmfPattern{1, 0, 4, {0x00, 0x20, 0x8C, 0x00, 0x04, 6, 0x20, 0x00, 0x00, 0x00, 0x00}}};
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const Pattern& pattern = loaded.sndFile->m_Patterns[loaded.sndFile->Order()[0]];
  EXPECT_EQ(pattern.GetCell(0, 1).note, 0);
  EXPECT_EQ(pattern.GetCell(1, 1).note, 36);
  // 0x20 spread over the 5 ticks after the first, in whichever column takes it.
  const PatternCell& slide = pattern.GetCell(1, 1);
  if (slide.volcmd == VolumeEffectType::SlideToNote) {
    EXPECT_EQ(slide.command, EffectType::None);
  } else {
    EXPECT_EQ(slide.command, EffectType::SlideToNote);
    EXPECT_EQ(slide.param, 6);
  }
}

TEST(DmfLoader, LoopOfVersion4Files) {
  for (const std::uint16_t loopStart : {0, 3}) {
    SCOPED_TRACE(loopStart);
    DmfSpec spec;
    spec.version = 4;
    spec.loopStart = loopStart;
    spec.orders = {0, 0, 0, 0};
    spec.patterns = {DmfPattern{1, 0, 4, std::vector<std::uint8_t>(8, 0)}};
    const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
    ASSERT_TRUE(loaded.ok);
    const Pattern& last = loaded.sndFile->m_Patterns[loaded.sndFile->Order()[3]];
    EXPECT_EQ(FindInRow(last, 3, EffectType::PositionJump), loopStart == 0 ? -1 : 3);
    // The earlier orders play the same pattern without the jump.
    const Pattern& first = loaded.sndFile->m_Patterns[loaded.sndFile->Order()[0]];
    EXPECT_EQ(FindInRow(first, 3, EffectType::PositionJump), -1);
  }
}

TEST(DmfLoader, SamplesAndHeader) {
  DmfSpec spec;
  spec.patterns = {DmfPattern{1, 0, 4, std::vector<std::uint8_t>(8, 0)}};
  spec.sampleData = std::vector<std::uint8_t>(32, 0x20);
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_songName, "Song");
  EXPECT_EQ(sf.m_songArtist, "Composer");
  ASSERT_EQ(sf.m_FileHistory.size(), 1u);
  EXPECT_EQ(sf.m_FileHistory[0].start.year, 1997);
  EXPECT_EQ(sf.m_FileHistory[0].start.month, 12);
  EXPECT_EQ(sf.m_FileHistory[0].start.day, 1);
  ASSERT_EQ(sf.GetNumSamples(), 1);
  const SampleRecord& sample = sf.m_Samples[1];
  EXPECT_EQ(sf.GetSampleName(1), "Sine");
  EXPECT_EQ(sample.m_length, 32u);
  EXPECT_EQ(sample.m_volume, 256);
  EXPECT_TRUE(sample.m_flags & SampleFlagNoDefaultVolume);
  EXPECT_TRUE(sample.m_flags & SampleFlagSustainLoop);
  EXPECT_EQ(sample.m_sustainEnd, 32u);
  ASSERT_NE(sample.m_data, nullptr);
  EXPECT_EQ(sample.Frames<std::int8_t>()[31], 0x20);
}

// A sample file name cut short by the end of "SMPI" keeps the characters it holds.
TEST(DmfLoader, ShortSampleFileNameKeepsWhatItHolds) {
  DmfSpec spec;
  spec.patterns = {DmfPattern{1, 0, 4, std::vector<std::uint8_t>(8, 0)}};
  spec.sampleData = std::vector<std::uint8_t>(32, 0x20);
  spec.sampleFileName = "SINE.RAW";
  spec.cutSmpiTail = 6 + 5;
  const auto loaded = korvane_test::load_module(korvane_test::build_dmf(spec));
  ASSERT_TRUE(loaded.ok);
  EXPECT_STREQ(loaded.sndFile->m_Samples[1].m_fileName, "SIN");
  EXPECT_EQ(loaded.sndFile->m_Samples[1].m_length, 32u);
}

TEST(DmfLoader, DamagedFiles) {
  DmfSpec spec;
  spec.patterns = {DmfPattern{1, 0, 4, {0x86, 3, 10, 0x80, 3}}};
  auto bytes = korvane_test::build_dmf(spec);
  auto badVersion = bytes;
  badVersion[4] = 11;
  EXPECT_FALSE(korvane_test::load_module(badVersion).ok);
  EXPECT_FALSE(korvane_test::load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40)).ok);
  // Pattern data cut short decodes as empty rows.
  for (std::size_t cut = 1; cut < bytes.size() - 66; cut += 3) {
    const auto loaded = korvane_test::load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - cut));
    EXPECT_TRUE(loaded.ok);
  }
}

TEST(DmfLoader, CorpusFilesPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int played = 0;
  for (const char* extension : {".dmf", ".DMF"}) {
    for (const auto& [name, bytes] : korvane_test::corpus_files("music", extension)) {
      // Other trackers used the extension too.
      if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "DDMF")
        continue;
      SCOPED_TRACE(name);
      auto loaded = korvane_test::load_module(bytes);
      ASSERT_TRUE(loaded.ok);
      EXPECT_EQ(loaded.sndFile->m_modFormat.type, "dmf");
      EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile));
      played++;
    }
  }
  if (played == 0)
    GTEST_SKIP() << "no X-Tracker file in the corpus";
}

}  // namespace
