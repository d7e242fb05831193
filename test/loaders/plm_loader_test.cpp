// The Disorder Tracker 2 reader: the order sheet cut into 64-row patterns, shared and empty
// patterns, generated jumps, effect conversion and samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/plm_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_plm;
using korvane_test::load_module;
using korvane_test::PlmFileSpec;

TEST(PLMLoader, SheetBecomesOrderPatterns) {
  PlmFileSpec spec;
  spec.patterns = {{40, 1, {}}, {10, 2, {}}};
  spec.patterns[0].cells.resize(40, {0, 0, 255, 0, 0});
  spec.patterns[0].cells[0] = {0x25, 1, 32, 4, 0x23};   // row 0: note, sample, volume, slide rule V
  spec.patterns[0].cells[39] = {0, 0, 255, 12, 0};      // last row: jump to the end of the placement
  spec.patterns[1].cells = {{0x31, 2, 255, 13, 0x10}};  // channel 0 of the second placement
  spec.entries = {{100, 0, 0}, {100, 2, 1}, {300, 0, 1}};
  const auto bytes = build_plm(spec);
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(CSoundFile::ProbePLM(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypePlm);
  EXPECT_EQ(sndFile.m_songName, "plm song");
  EXPECT_EQ(sndFile.m_nChannels, 5);

  const OrderSequence& orders = sndFile.Order();
  ASSERT_EQ(orders.GetOrderCount(), 5);
  // Orders 1 and 2 hold the first placement (rows 36..63, then 0..11); the second placement on
  // channels 2 and 3 writes into the same patterns.
  const Pattern& first = sndFile.m_Patterns[orders[1]];
  EXPECT_EQ(first.GetCell(36, 0).note, 2 * 12 + 5 + 13);
  EXPECT_EQ(first.GetCell(36, 0).instr, 1);
  EXPECT_EQ(first.GetCell(36, 0).vol, 32);
  EXPECT_EQ(first.GetCell(36, 0).command, EffectType::VolumeSlide);
  EXPECT_EQ(first.GetCell(36, 0).param, 0x2F);
  EXPECT_EQ(first.GetCell(36, 2).note, 3 * 12 + 1 + 13);
  EXPECT_EQ(first.GetCell(36, 2).command, EffectType::SampleOffset);
  const Pattern& second = sndFile.m_Patterns[orders[2]];
  EXPECT_EQ(second.GetNumRows(), 64u);
  EXPECT_EQ(second.GetCell(11, 0).command, EffectType::PositionJump);
  EXPECT_EQ(second.GetCell(11, 0).param, 2);
  EXPECT_EQ(second.GetCell(11, 4).command, EffectType::PatternBreak);  // in the generated channel
  EXPECT_EQ(second.GetCell(11, 4).param, 12);
  // Orders 0 and 3 are untouched: they share one empty pattern.
  EXPECT_EQ(orders[0], orders[3]);
  EXPECT_TRUE(sndFile.m_Patterns.IsValidIndex(orders[0]));
  // The last placement ends at row 310: its pattern is cut to 54 rows.
  EXPECT_EQ(sndFile.m_Patterns[orders[4]].GetNumRows(), 54u);
}

TEST(PLMLoader, SamplesAndDamage) {
  PlmFileSpec spec;
  spec.samples = {{"loop16", 3, 80, 0x03, 22050, 2, 6, {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}}};
  spec.patterns = {{1, 1, {}}};
  spec.entries = {{0, 0, 0}};
  const auto bytes = build_plm(spec);
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& sample = loaded.sndFile->m_Samples[1];
  EXPECT_EQ(loaded.sndFile->GetSampleName(1), "loop16");
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);
  EXPECT_EQ(sample.m_pan, 51);
  EXPECT_EQ(sample.m_globalVolume, 64);
  EXPECT_EQ(sample.m_c5Rate, 22050u);
  EXPECT_EQ(sample.m_length, 4u);
  EXPECT_EQ(sample.m_loopStart, 1u);
  EXPECT_EQ(sample.m_loopEnd, 3u);
  EXPECT_TRUE(sample.m_flags & SampleFlagPingPongLoop);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.Frames<std::int16_t>()[1], 0x7FFF);  // unsigned 0xFFFF

  auto badVersion = bytes;
  badVersion[5] = 0x11;
  EXPECT_FALSE(load_module(badVersion).ok);
  EXPECT_FALSE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100)).ok);
  // The sample cut off: the module still loads.
  EXPECT_TRUE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 80)).ok);
}

}  // namespace
