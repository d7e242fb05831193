// The Soundtracker Pro II reader, through the load path: header, tempo from the timer, the three
// versions' records, the command conversion with its automatic effects and row delays, and the
// samples with several loops that become joined samples, cue points and copies.
#include <gtest/gtest.h>

#include "soundlib/Sndfile.hpp"
#include "support/amiga_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using namespace korvane_test;

// One sample at index 1: 100 bytes of 0x11 at volume 40 with no loop. One pattern of 64 rows by 4
// channels. The version chooses which of the three record forms is built.
StpFileSpec OnePatternSong(std::uint16_t version = 2) {
  StpFileSpec spec;
  spec.version = version;
  spec.samples = {{1, "file.smp", "bass", std::vector<std::uint8_t>(100, 0x11), 40, 0, 0, {}}};
  spec.patterns = {StpPatternSpec{}};
  spec.patterns[0].events.resize(64 * 4);
  return spec;
}

// The index uses the pattern's channels field, so that field must agree with the 64 * 4 events
// allocated above.
StpEvent& Event(StpFileSpec& spec, std::uint32_t row, std::uint32_t channel) {
  return spec.patterns[0].events[row * spec.patterns[0].channels + channel];
}

const PatternCell& Cell(const CSoundFile& sndFile, std::uint32_t row, std::uint16_t channel,
                        std::uint16_t pattern = 0) {
  return sndFile.m_Patterns[pattern].GetCell(row, channel);
}

TEST(StpLoader, HeaderAndSampleRecordsOfEachVersion) {
  for (const std::uint16_t version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    StpFileSpec spec = OnePatternSong(version);
    // Loop start 10 plus length 30 is expected to give loop end 40, so here the length counts
    // bytes.
    spec.samples[0].loopStart = 10;
    spec.samples[0].loopLength = 30;
    const LoadedModule stp = load_module(build_stp(spec));
    ASSERT_TRUE(stp.ok);
    const CSoundFile& sndFile = *stp.sndFile;
    EXPECT_EQ(sndFile.GetType(), ModTypeStp);
    EXPECT_EQ(sndFile.m_modFormat.typeLong, "Soundtracker Pro II v" + std::to_string(version));
    EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);  // timer 3546
    EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
    EXPECT_EQ(sndFile.GetSampleName(1), "bass");
    const SampleRecord& sample = sndFile.m_Samples[1];
    EXPECT_EQ(sample.m_length, 100u);
    // The volume of 40 is expected to be scaled by 4, to 160.
    EXPECT_EQ(sample.m_volume, 160);
    EXPECT_EQ(sample.m_loopStart, 10u);
    EXPECT_EQ(sample.m_loopEnd, 40u);
    EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
    ASSERT_NE(sample.m_data, nullptr);
    // Frame 99 is the last of the 100, so this checks that all of the data was read.
    EXPECT_EQ(sample.Frames<std::int8_t>()[99], 0x11);
  }
}

TEST(StpLoader, VersionZeroPatternsIgnoreTheOrderList) {
  StpFileSpec spec = OnePatternSong(0);
  spec.patterns.resize(3);
  // A one-entry order list still leaves all three patterns in use.
  spec.orders = {0};
  const LoadedModule stp = load_module(build_stp(spec));
  ASSERT_TRUE(stp.ok);
  EXPECT_EQ(stp.sndFile->GetNumChannels(), 4);
  EXPECT_EQ(stp.sndFile->m_Patterns.CountInUse(), 3);
}

TEST(StpLoader, TimerCommandsBecomeTempos) {
  StpFileSpec spec = OnePatternSong();
  // The timer is the command's low nibble followed by the parameter: (0xFD & 0x0F) << 8 | 0xDA =
  // 0xDDA = 3546, expected as tempo 125. 0xF1 0x00 gives 256 and is expected to be capped at 255.
  Event(spec, 0, 0) = {0, 0, 0xFD, 0xDA};  // timer 3546
  Event(spec, 0, 1) = {0, 0, 0xF1, 0x00};  // timer 256: far too fast
  Event(spec, 0, 2) = {0, 0, 0xF0, 0x00};  // timer 0: nothing
  const LoadedModule stp = load_module(build_stp(spec));
  ASSERT_TRUE(stp.ok);
  EXPECT_EQ(Cell(*stp.sndFile, 0, 0).command, EffectType::SetTempo);
  EXPECT_EQ(Cell(*stp.sndFile, 0, 0).param, 125);
  EXPECT_EQ(Cell(*stp.sndFile, 0, 1).param, 255);
  EXPECT_EQ(Cell(*stp.sndFile, 0, 2).command, EffectType::None);
}

TEST(StpLoader, AutomaticEffectsRepeatUntilANote) {
  StpFileSpec spec = OnePatternSong();
  // The automatic portamento from row 0 is expected to repeat on rows 0 to 3 and to stop at row
  // 4's new note.
  Event(spec, 0, 0) = {1, 12, 0x05, 4};    // automatic portamento up
  Event(spec, 4, 0) = {1, 13, 0x00, 0};    // a note clears it
  Event(spec, 0, 1) = {0, 0, 0x0B, 0x03};  // automatic volume slide, fine up 3... stored nibble-swapped
  const LoadedModule stp = load_module(build_stp(spec));
  ASSERT_TRUE(stp.ok);
  const CSoundFile& sndFile = *stp.sndFile;
  EXPECT_EQ(Cell(sndFile, 0, 0).note, 37);
  for (std::uint32_t row = 0; row < 4; row++) {
    EXPECT_EQ(Cell(sndFile, row, 0).command, EffectType::PitchSlideUp) << row;
    EXPECT_EQ(Cell(sndFile, row, 0).param, 4) << row;
  }
  EXPECT_EQ(Cell(sndFile, 4, 0).command, EffectType::None);
  // The automatic volume slide is checked on row 2 of channel 1, as fine volume up 3.
  EXPECT_EQ(Cell(sndFile, 2, 1).volcmd, VolumeEffectType::FineVolumeUp);
  EXPECT_EQ(Cell(sndFile, 2, 1).vol, 3);
}

TEST(StpLoader, RowDelayModeStretchesEvenRows) {
  StpFileSpec spec = OnePatternSong();
  // Speed 3 with delay mode 2 is expected to add ExtendedGroupS 0x61 on rows 2 and 4, and only in
  // channel 0. Row 0 gets none, and neither does odd row 1.
  Event(spec, 0, 0) = {0, 0, 0x0F, 0x32};  // speed 3, delay mode 2
  const LoadedModule stp = load_module(build_stp(spec));
  ASSERT_TRUE(stp.ok);
  const CSoundFile& sndFile = *stp.sndFile;
  EXPECT_EQ(Cell(sndFile, 0, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(Cell(sndFile, 0, 0).param, 3);
  EXPECT_EQ(Cell(sndFile, 0, 1).command, EffectType::None);  // the mode applies from the next row
  EXPECT_EQ(Cell(sndFile, 1, 0).command, EffectType::None);
  EXPECT_EQ(Cell(sndFile, 2, 0).command, EffectType::ExtendedGroupS);
  EXPECT_EQ(Cell(sndFile, 2, 0).param, 0x61);
  EXPECT_EQ(Cell(sndFile, 2, 1).command, EffectType::None);  // once per row
  EXPECT_EQ(Cell(sndFile, 4, 0).command, EffectType::ExtendedGroupS);
}

TEST(StpLoader, SeveralLoopsBecomeOneSampleWithCuePointsAndCopies) {
  StpFileSpec spec = OnePatternSong();
  std::vector<std::uint8_t> data(100);
  // Each byte equals its offset, so a frame's value shows which source offset it came from.
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<std::uint8_t>(i);
  spec.samples[0].data = data;
  spec.samples[0].loops = {{10, 5}, {40, 10}, {80, 20}};
  Event(spec, 0, 0) = {1, 12, 0x16, 2};  // cue of loop 2
  Event(spec, 1, 0) = {1, 0, 0x17, 3};   // loop 3 as a looped sample of its own
  Event(spec, 2, 0) = {1, 0, 0x17, 0};   // names no loop
  Event(spec, 3, 0) = {1, 0, 0x18, 1};   // the whole sample, unlooped
  Event(spec, 4, 0) = {1, 0, 0x18, 0};   // the same, naming no loop
  const LoadedModule stp = load_module(build_stp(spec));
  ASSERT_TRUE(stp.ok);
  const CSoundFile& sndFile = *stp.sndFile;
  const SampleRecord& joined = sndFile.m_Samples[1];
  // The loop lengths add up to 5 + 10 + 20 = 35. The joined sample holds the loops back to back,
  // from source offsets 10, 40 and 80, with cue points at 5 and 15 where loops 2 and 3 begin. One
  // loop spans all 35 frames.
  ASSERT_EQ(joined.m_length, 35u);
  EXPECT_EQ(joined.Frames<std::int8_t>()[0], 10);
  EXPECT_EQ(joined.Frames<std::int8_t>()[5], 40);
  EXPECT_EQ(joined.Frames<std::int8_t>()[15], 80);
  EXPECT_EQ(joined.m_cuePoints[0], 5u);
  EXPECT_EQ(joined.m_cuePoints[1], 15u);
  EXPECT_EQ(joined.m_loopStart, 0u);
  EXPECT_EQ(joined.m_loopEnd, 35u);

  EXPECT_EQ(Cell(sndFile, 0, 0).volcmd, VolumeEffectType::OffsetToCue);
  // Loop 2 is expected as cue index 1, because cue 0 holds frame 5, where loop 2 begins.
  EXPECT_EQ(Cell(sndFile, 0, 0).vol, 1);
  const std::uint16_t loopCopy = Cell(sndFile, 1, 0).instr;
  ASSERT_GT(loopCopy, 1);
  const SampleRecord& copy = sndFile.m_Samples[loopCopy];
  // The copy for loop 3 holds its 20 frames from source offset 80 and loops on its own.
  EXPECT_EQ(copy.m_length, 20u);
  EXPECT_EQ(copy.Frames<std::int8_t>()[0], 80);
  EXPECT_TRUE(copy.m_flags & SampleFlagLoop);
  EXPECT_EQ(Cell(sndFile, 2, 0).instr, 1);  // parameter 0 leaves the cell alone
  const std::uint16_t wholeCopy = Cell(sndFile, 3, 0).instr;
  ASSERT_GT(wholeCopy, 1);
  // Parameters 1 and 0 of this command are expected to share one unlooped copy of the whole
  // 35-frame sample.
  EXPECT_EQ(sndFile.m_Samples[wholeCopy].m_length, 35u);
  EXPECT_FALSE(sndFile.m_Samples[wholeCopy].m_flags & SampleFlagLoop);
  EXPECT_EQ(Cell(sndFile, 4, 0).instr, wholeCopy);
  EXPECT_EQ(Cell(sndFile, 4, 0).volcmd, VolumeEffectType::None);
}

TEST(StpLoader, DamagedFilesAreRefusedOrLoadPartly) {
  StpFileSpec badIndex = OnePatternSong();
  badIndex.samples[0].index = 4000;
  // A sample index of 4000 is expected to refuse the file, and so are 128 channels below.
  EXPECT_FALSE(load_module(build_stp(badIndex)).ok);
  StpFileSpec wide = OnePatternSong();
  wide.patterns[0].channels = 128;
  EXPECT_FALSE(load_module(build_stp(wide)).ok);

  StpFileSpec spec = OnePatternSong(2);
  spec.samples[0].loops = {{0, 10}, {20, 10}};
  Event(spec, 0, 0) = {1, 12, 0x19, 2};
  const Bytes whole = build_stp(spec);
  // Prefix lengths step by 7 bytes through a version 2 file with two loops and command 0x19. The
  // results are ignored, so only returning matters.
  for (std::size_t cut = 0; cut < whole.size(); cut += 7)
    load_module(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
}

}  // namespace
