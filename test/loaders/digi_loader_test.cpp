// The DigiBooster 1.x reader: header and samples, plain and packed patterns, the DigiBooster
// command changes, and the corpus files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/corpus_playback.hpp"
#include "support/digi_writer.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_digi;
using korvane_test::DigiFileSpec;
using korvane_test::load_module;

TEST(DIGILoader, HeaderAndSamples) {
  DigiFileSpec spec;
  spec.channels = 3;
  spec.title = "digi song";
  spec.orders = {0, 0, 0};
  // Length 6, loop start 2 with length 3 (end 5), and volume 48 (192 after times 4). Finetune
  // nibble 0x0F is -1 as a signed nibble and is expected back as -16.
  spec.samples[0] = {"bass", 6, 2, 3, 48, 0x0F, {1, 2, 3, 4, 5, 6}};
  // Volume 70 times 4 would be 280; the reader holds it at 256. A zero loop length leaves no loop,
  // and byte 0x80 is the signed frame -128.
  spec.samples[1] = {"lead", 2, 0, 0, 70, 0, {0x80, 0x7F}};
  const auto bytes = build_digi(spec);
  // The full file size goes to the probe along with the reader.
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(CSoundFile::ProbeDIGI(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
  // A 609-byte prefix is too short for the probe to decide.
  EXPECT_EQ(CSoundFile::ProbeDIGI(zrk::IO::MemoryReader(bytes.data(), 609), &size), ProbeNeedMoreData);

  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeDigi);
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Digi Booster 1.7");
  EXPECT_EQ(sndFile.m_nChannels, 3);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 85u);
  EXPECT_EQ(sndFile.m_songName, "digi song");
  // Three orders, each naming pattern 0.
  EXPECT_EQ(sndFile.Order().GetOrderCount(), 3);
  const SampleRecord& bass = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "bass");
  EXPECT_EQ(bass.m_length, 6u);
  EXPECT_EQ(bass.m_loopStart, 2u);
  EXPECT_EQ(bass.m_loopEnd, 5u);
  EXPECT_TRUE(bass.m_flags & SampleFlagLoop);
  EXPECT_EQ(bass.m_volume, 48 * 4);
  EXPECT_EQ(bass.m_finetune, -16);
  ASSERT_TRUE(bass.HasSampleData());
  EXPECT_EQ(bass.Frames<std::int8_t>()[5], 6);
  const SampleRecord& lead = sndFile.m_Samples[2];
  EXPECT_EQ(lead.m_volume, 256);
  EXPECT_FALSE(lead.m_flags & SampleFlagLoop);
  ASSERT_TRUE(lead.HasSampleData());
  EXPECT_EQ(lead.Frames<std::int8_t>()[0], -128);
}

TEST(DIGILoader, PatternsAndCommands) {
  // Plain and packed storage have to decode to the same cells.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    DigiFileSpec spec;
    spec.packed = packed;
    auto& cells = spec.patterns[0];
    cells[0][0] = {0x01, 0xAC, 0x1E, 0x40};  // period 428 (C-2), sample 1, E40: note cut
    cells[1][2] = {0x00, 0x00, 0x0E, 0x35};  // E35: play backwards
    cells[2][1] = {0x00, 0x00, 0x0E, 0x83};  // E83: high offset
    cells[3][3] = {0x00, 0x00, 0x08, 0x40};  // 840: panning removed
    cells[4][2] = {0x00, 0x00, 0x0A, 0x04};  // an ordinary volume slide
    const auto loaded = load_module(build_digi(spec));
    ASSERT_TRUE(loaded.ok);
    const Pattern& pattern = loaded.sndFile->m_Patterns[0];
    EXPECT_EQ(pattern.GetCell(0, 0).note, NoteCut);
    EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
    EXPECT_EQ(pattern.GetCell(0, 0).command, EffectType::None);
    EXPECT_EQ(pattern.GetCell(1, 2).command, EffectType::PlayBackwardsFromEnd);
    EXPECT_EQ(pattern.GetCell(1, 2).param, 5);
    EXPECT_EQ(pattern.GetCell(2, 1).command, EffectType::ExtendedGroupS);
    EXPECT_EQ(pattern.GetCell(2, 1).param, 0xA3);
    EXPECT_EQ(pattern.GetCell(3, 3).command, EffectType::None);
    EXPECT_EQ(pattern.GetCell(4, 2).command, EffectType::VolumeSlide);
    EXPECT_EQ(pattern.GetCell(4, 2).param, 0x04);
    // A cell left empty in the spec stays empty after loading.
    EXPECT_EQ(pattern.GetCell(1, 0).command, EffectType::None);
  }
}

TEST(DIGILoader, DamagedFiles) {
  DigiFileSpec spec;
  spec.samples[0] = {"s", 100, 0, 0, 64, 0, std::vector<std::uint8_t>(100, 7)};
  auto bytes = build_digi(spec);
  // Byte 25 holds the channel count, and nine is refused.
  bytes[25] = 9;  // nine channels
  EXPECT_FALSE(load_module(bytes).ok);
  // Each damaged byte is restored before the next check, so every refusal has a single cause.
  bytes[25] = 4;
  bytes[47] = 128;  // last order out of range
  EXPECT_FALSE(load_module(bytes).ok);
  bytes[47] = 0;
  // Cut inside the sample data: the rest of the sample is missing but the module loads.
  const auto cut = load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 50));
  ASSERT_TRUE(cut.ok);
  EXPECT_TRUE(cut.sndFile->m_Samples[1].HasSampleData());
  // Cut at 600 bytes the load fails, unlike the cut inside the sample data above.
  EXPECT_FALSE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 600)).ok);
}

TEST(DIGILoader, CorpusFilesPlay) {
  // Skips rather than fails when no corpus is present or it holds no DIGI file.
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  if (korvane_test::expect_corpus_files_play(".digi", ModTypeDigi) == 0)
    GTEST_SKIP() << "no DIGI file in the corpus";
}

}  // namespace
