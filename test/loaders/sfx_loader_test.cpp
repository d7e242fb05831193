// The SoundFX reader, through the load path: the two header forms, tempo from the timer, sample
// loops, the command conversion with its step portamentos, the version the cells reveal, and the
// corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "soundlib/Sndfile.hpp"
#include "support/amiga_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using namespace korvane_test;

// The loader is expected to read this period as note 37. CellsRevealTheVersion doubles it for its
// low-note case.
constexpr std::uint16_t kPeriodNote37 = 1712;

// One 100-byte sample named lead at volume 40 with no loop, and one pattern of 256 cells. The
// cells are 64 rows of 4 channels, indexed as row * 4 + channel.
SfxFileSpec OneSampleSong() {
  SfxFileSpec spec;
  spec.sampleSpecs = {{"lead", std::vector<std::uint8_t>(100, 0x11), 40, 0, 0}};
  spec.patterns.resize(1);
  spec.patterns[0].resize(256, std::array<std::uint8_t, 4>{});
  return spec;
}

// Always reads pattern 0, the only pattern these songs have.
const PatternCell& Cell(const CSoundFile& sndFile, std::uint32_t row, std::uint16_t channel) {
  return sndFile.m_Patterns[0].GetCell(row, channel);
}

TEST(SfxLoader, HeaderFormsTempoAndSamples) {
  SfxFileSpec spec = OneSampleSong();
  // Loop start 10 with length 20 is expected to give loop end 10 + 20 * 2 = 50, so the length
  // counts 2-byte words. The next sample's length of 1 word gives no loop.
  spec.sampleSpecs.push_back({"loop", std::vector<std::uint8_t>(100, 0x22), 64, 10, 20});
  spec.sampleSpecs.push_back({"tiny loop", std::vector<std::uint8_t>(100, 0x33), 64, 10, 1});
  const LoadedModule sfx = load_module(build_sfx(spec));
  ASSERT_TRUE(sfx.ok);
  const CSoundFile& sndFile = *sfx.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeSfx);
  EXPECT_EQ(sndFile.m_modFormat.type, "sfx");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "SoundFX 1.0");
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1251007u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetNumSamples(), 15);
  EXPECT_EQ(sndFile.GetSampleName(1), "lead");
  // The volume of 40 is expected to be scaled by 4, to 160.
  EXPECT_EQ(sndFile.m_Samples[1].m_volume, 160);
  const SampleRecord& looped = sndFile.m_Samples[2];
  EXPECT_TRUE(looped.m_flags & SampleFlagLoop);
  EXPECT_EQ(looped.m_loopStart, 10u);
  EXPECT_EQ(looped.m_loopEnd, 50u);
  EXPECT_FALSE(sndFile.m_Samples[3].m_flags & SampleFlagLoop);  // one word is no loop
  ASSERT_NE(looped.m_data, nullptr);
  EXPECT_EQ(looped.Frames<std::int8_t>()[0], 0x22);

  // Switching to 31 sample records is expected to change the type to sfx2, while sample 2's data
  // still loads.
  spec.samples = 31;
  const LoadedModule sfx2 = load_module(build_sfx(spec));
  ASSERT_TRUE(sfx2.ok);
  EXPECT_EQ(sfx2.sndFile->m_modFormat.type, "sfx2");
  EXPECT_EQ(sfx2.sndFile->GetNumSamples(), 31);
  EXPECT_EQ(sfx2.sndFile->m_Samples[2].Frames<std::int8_t>()[0], 0x22);
}

TEST(SfxLoader, FifteenSampleHeaderWinsOverThirtyOne) {
  Bytes both = build_sfx(OneSampleSong());
  // Make offset 124 a valid 31-sample header too.
  const std::string so31 = "SO31";
  std::copy(so31.begin(), so31.end(), both.begin() + 124);
  both[128] = 0x37;
  both[129] = 0x7C;
  // With both headers valid, the 15-sample reading is expected to win, so the type stays sfx and
  // not sfx2.
  const LoadedModule sfx = load_module(both);
  ASSERT_TRUE(sfx.ok);
  EXPECT_EQ(sfx.sndFile->m_modFormat.type, "sfx");
}

TEST(SfxLoader, RefusesBadTimersSizesAndOrders) {
  SfxFileSpec slowTimer = OneSampleSong();
  slowTimer.timer = 177;
  EXPECT_FALSE(load_module(build_sfx(slowTimer)).ok);
  Bytes hugeSample = build_sfx(OneSampleSong());
  hugeSample[1] = 0x02;
  hugeSample[3] = 0x01;  // 0x20001 bytes
  EXPECT_FALSE(load_module(hugeSample).ok);
  Bytes manyOrders = build_sfx(OneSampleSong());
  // 60 + 20 + 15 * 30 = 530 is the first byte after the fifteenth 30-byte record, in the layout
  // the name offsets below also use. Writing 129 there is expected to be refused.
  manyOrders[60 + 20 + 15 * 30] = 129;
  EXPECT_FALSE(load_module(manyOrders).ok);
}

// Names full of control characters mark some other file: the probe, the header-only load and the full
// load all refuse it, and all accept the file with one control character fewer than the limit allows.
TEST(SfxLoader, ProbeAndLoadAgreeOnControlCharactersInNames) {
  const auto withControlCharacters = [](std::size_t count) {
    Bytes bytes = build_sfx(OneSampleSong());
    for (std::size_t i = 0; i < count; i++)
      bytes[60 + 20 + (i / 22) * 30 + i % 22] = 0x01;
    return bytes;
  };
  struct Case {
    std::size_t controlCharacters;
    bool accepted;
  };
  // 127 control characters are accepted and 128 refused. 15 * 22 fills every name byte of all 15
  // records.
  for (const Case c : {Case{0, true}, Case{127, true}, Case{128, false}, Case{15 * 22, false}}) {
    SCOPED_TRACE(c.controlCharacters);
    const Bytes bytes = withControlCharacters(c.controlCharacters);
    const std::uint64_t size = bytes.size();
    EXPECT_EQ(CSoundFile::ProbeSFX(zrk::IO::MemoryReader(bytes), &size), c.accepted ? ProbeMatch : ProbeNoMatch);
    EXPECT_EQ(load_module(bytes, HeaderOnly).ok, c.accepted);
    EXPECT_EQ(load_module(bytes).ok, c.accepted);
  }
}

TEST(SfxLoader, StepPortamentoContinuesUntilTheTarget) {
  SfxFileSpec spec = OneSampleSong();
  auto& cells = spec.patterns[0];
  // The step of 3 semitones is expected to reach note 37 + 3 = 40 on row 1 as SlideToNote, keeping
  // speed 4. Row 2 keeps sliding without a note.
  cells[0 * 4 + 0] = mod_cell(kPeriodNote37, 1, 8, 0x34);  // step up 3 semitones, speed 4
  cells[3 * 4 + 1] = mod_cell(0, 1, 5, 10);                // volume up by 10 from 40
  cells[4 * 4 + 1] = mod_cell(0, 1, 6, 50);                // volume down below 0
  cells[5 * 4 + 2] = mod_cell(0, 0, 2, 0x30);              // pitch bend down
  cells[6 * 4 + 2] = mod_cell(0, 0, 3, 0);                 // filter on
  const LoadedModule sfx = load_module(build_sfx(spec));
  ASSERT_TRUE(sfx.ok);
  const CSoundFile& sndFile = *sfx.sndFile;
  const PatternCell& step = Cell(sndFile, 0, 0);
  EXPECT_EQ(step.note, 37);
  EXPECT_EQ(step.command, EffectType::PitchSlideUp);
  EXPECT_EQ(step.param, 4);  // min((1712 - 1440) / 5, 4)
  const PatternCell& target = Cell(sndFile, 1, 0);
  EXPECT_EQ(target.note, 40);
  EXPECT_EQ(target.command, EffectType::SlideToNote);
  EXPECT_EQ(target.param, 4);
  EXPECT_EQ(Cell(sndFile, 2, 0).command, EffectType::SlideToNote);  // keeps sliding, no new note
  EXPECT_EQ(Cell(sndFile, 2, 0).note, NoteNone);

  EXPECT_EQ(Cell(sndFile, 3, 1).command, EffectType::SetVolume);
  // Volume up by 10 from 40 gives 50. The later slide down by 50 from 40 is expected to stop at 0
  // rather than go below it.
  EXPECT_EQ(Cell(sndFile, 3, 1).param, 50);
  EXPECT_EQ(Cell(sndFile, 4, 1).param, 0);
  EXPECT_EQ(Cell(sndFile, 5, 2).command, EffectType::PitchSlideDown);
  // Bend parameter 0x30 is expected to become PitchSlideDown 3.
  EXPECT_EQ(Cell(sndFile, 5, 2).param, 3);
  EXPECT_EQ(Cell(sndFile, 6, 2).command, EffectType::ExtendedGroupE);
  EXPECT_EQ(Cell(sndFile, 6, 2).param, 0);
}

TEST(SfxLoader, CellsRevealTheVersion) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 4> cell;
    std::string firstName;
    const char* typeLong;
    EffectType command;
  };
  // The same marker cell gives version 1.9 and a PatternBreak. The exception is a first sample
  // named PRA1.AMI, which keeps version 1.0 and reads the cell as SetVolume.
  const Case cases[] = {
      {"pattern-break marker", {0xFF, 0xFC, 0, 0}, "lead", "SoundFX 1.9", EffectType::PatternBreak},
      {"marker in the two special songs", {0xFF, 0xFC, 0, 0}, "PRA1.AMI", "SoundFX 1.0", EffectType::SetVolume},
      {"low note", mod_cell(1712 * 2, 1, 0, 0), "lead", "SoundFX 1.8", EffectType::None},
      {"command 9", mod_cell(0, 0, 9, 0), "lead", "SoundFX 1.8", EffectType::None},
      {"nothing telling", mod_cell(428, 1, 0, 0), "lead", "SoundFX 1.0", EffectType::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SfxFileSpec spec = OneSampleSong();
    spec.sampleSpecs[0].name = c.firstName;
    // Cell index 8 is row 2 of channel 0 (2 * 4 + 0 = 8), which is the cell checked below.
    spec.patterns[0][8] = c.cell;
    const LoadedModule sfx = load_module(build_sfx(spec));
    ASSERT_TRUE(sfx.ok);
    EXPECT_EQ(sfx.sndFile->m_modFormat.typeLong, c.typeLong);
    EXPECT_EQ(Cell(*sfx.sndFile, 2, 0).command, c.command);
  }
}

TEST(SfxLoader, CorpusFileLoadsAndPlays) {
  if (!corpus_available())
    GTEST_SKIP() << "no corpus";
  const auto path = corpus_dir() / "music" / "SFX.Crockett's_theme";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    GTEST_SKIP() << "no SoundFX file in the corpus";
  // The whole file is read into memory so that prefixes of it can be cut below.
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const LoadedModule sfx = load_module(bytes);
  ASSERT_TRUE(sfx.ok);
  EXPECT_EQ(sfx.sndFile->GetType(), ModTypeSfx);
  EXPECT_GT(sfx.sndFile->Order().size(), 0u);
  EXPECT_TRUE(renders_sound(*sfx.sndFile));
  // Every cut of the file loads or is refused cleanly.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 211)
    load_module(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
}

}  // namespace
