// The FM Tracker reader: header checks, channel instruments as FM samples, the row streams, the
// per-order speeds written into the patterns, and FM notes that sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/fm_module_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_fmt;
using korvane_test::FmtFileSpec;
using korvane_test::load_module;

// Builds FM Tracker files in memory with the test writer and checks what the reader makes of them.
// It covers the probe's answers on whole, short and altered headers, and the song settings,
// channel names and FM samples taken from the eight channel patches. It also covers how row bytes
// decode into notes and cuts, and the speed commands written into each pattern's last row so that
// every order switches to the next order's speed. OnePattern is the shared base: each test copies
// it, changes only the fields it tests, and loads the bytes through load_module.
constexpr std::array<std::uint8_t, 11> kPatch = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x01, 0x0E};

FmtFileSpec OnePattern() {
  FmtFileSpec spec;
  spec.title = "fm song";
  for (std::size_t c = 0; c < 8; c++) {
    spec.patches[c] = kPatch;
    spec.names[c] = "inst" + std::to_string(c);
  }
  return spec;
}

// Passes the buffer's own length as the file size, so a shortened buffer also shortens the size
// the probe is told.
HeaderProbeResult Probe(const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t size = bytes.size();
  return CSoundFile::ProbeFMT(zrk::IO::MemoryReader(bytes), &size);
}

TEST(FMTLoader, ProbeChecksMagicAndPatches) {
  const auto bytes = build_fmt(OnePattern());
  EXPECT_EQ(Probe(bytes), ProbeMatch);
  // With only 217 bytes the probe cannot decide yet, so it asks for more data instead of refusing.
  EXPECT_EQ(Probe(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 217)), ProbeNeedMoreData);
  FmtFileSpec badWave = OnePattern();
  badWave.patches[3][9] = 4;  // wave select 4 needs the fourth waveform bit
  EXPECT_EQ(Probe(build_fmt(badWave)), ProbeNoMatch);
  FmtFileSpec badFeedback = OnePattern();
  // The unchanged patch has 0x0E in byte 10; 0x10 in the eighth channel's patch is enough for a
  // refusal.
  badFeedback.patches[7][10] = 0x10;
  EXPECT_EQ(Probe(build_fmt(badFeedback)), ProbeNoMatch);
  std::vector<std::uint8_t> badMagic = bytes;
  badMagic[9] = 2;
  EXPECT_EQ(Probe(badMagic), ProbeNoMatch);
}

TEST(FMTLoader, InstrumentsAndRows) {
  FmtFileSpec spec = OnePattern();
  spec.patterns[0][2] = {0x83, 0x05, 0x01, 97, 98, 0x80 | 57};  // rows 0-3 skipped, note, cut, 97, 98
  const auto loaded = load_module(build_fmt(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeS3m);
  EXPECT_EQ(sndFile.m_modFormat.type, "fmt");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "FM Tracker 1.0");
  EXPECT_EQ(sndFile.m_songName, "fm song");
  EXPECT_EQ(sndFile.m_nChannels, 8);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 455000u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(std::string(sndFile.m_ChannelSettings[2].m_name), "inst2");
  // Sample numbers start at 1, so channel 2's patch and name end up in sample 3.
  EXPECT_EQ(sndFile.GetSampleName(3), "inst2");
  const SampleRecord& sample = sndFile.m_Samples[3];
  ASSERT_TRUE(sample.IsOpl());
  EXPECT_EQ(sample.m_c5Rate, 8215u);
  // The 11 patch bytes land unchanged in the first 11 of the OPL patch's 12; the last one stays
  // zero.
  const OplPatch expected = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x01, 0x0E, 0x00};
  EXPECT_EQ(sample.GetOplPatch(), expected);

  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 64u);
  EXPECT_EQ(pattern.GetCell(3, 2).note, NoteNone);
  // Stored notes move up an octave: byte 5 becomes note 17, and the cell takes the channel's own
  // sample, 3.
  EXPECT_EQ(pattern.GetCell(4, 2).note, 5 + 12);
  EXPECT_EQ(pattern.GetCell(4, 2).instr, 3);
  EXPECT_EQ(pattern.GetCell(5, 2).note, NoteCut);
  // 97 gets the same shift of 12 and becomes 109, while 98 on the next row leaves the cell empty.
  EXPECT_EQ(pattern.GetCell(6, 2).note, 109);
  EXPECT_EQ(pattern.GetCell(7, 2).note, NoteNone);  // 98 is no note
  EXPECT_EQ(pattern.GetCell(7, 2).instr, 0);
}

TEST(FMTLoader, OrderSpeedsGoIntoThePatterns) {
  FmtFileSpec spec = OnePattern();
  spec.orders = {0, 0, 3};  // pattern 3 is not stored: it gets an empty one
  spec.speeds = {3, 5, 5};
  const auto loaded = load_module(build_fmt(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 3u);
  // Reads channel 7 in the last row of the pattern an order plays, where the loader writes the
  // speed change.
  const auto lastCell = [&](std::uint16_t order) -> const PatternCell& {
    const Pattern& pattern = sndFile.m_Patterns[sndFile.Order()[order]];
    return pattern.GetCell(pattern.GetNumRows() - 1, 7);
  };
  // Order 0 needs speed 5 next; order 1 needs 5 too, so they keep sharing pattern 0.
  EXPECT_EQ(sndFile.Order()[0], 0);
  EXPECT_EQ(sndFile.Order()[1], 0);
  EXPECT_EQ(lastCell(0).command, EffectType::SetSpeed);
  EXPECT_EQ(lastCell(0).param, 5);
  // The last order wraps to the first: speed 3.
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(sndFile.Order()[2]));
  // Pattern 3 is created empty, yet its last row still carries speed 3 for the wrap back to order
  // 0.
  EXPECT_EQ(lastCell(2).param, 3);

  // Both orders play pattern 0 but need different next speeds, 5 after order 0 and 3 after order
  // 1, so one pattern cannot hold both.
  FmtFileSpec clash = OnePattern();
  clash.orders = {0, 0};
  clash.speeds = {3, 5};
  const auto duplicated = load_module(build_fmt(clash));
  ASSERT_TRUE(duplicated.ok);
  const CSoundFile& dup = *duplicated.sndFile;
  // The loader gives the second order a copy of the pattern so that each order can keep its own
  // speed cell.
  ASSERT_NE(dup.Order()[0], dup.Order()[1]);
  const Pattern& first = dup.m_Patterns[dup.Order()[0]];
  const Pattern& second = dup.m_Patterns[dup.Order()[1]];
  EXPECT_EQ(first.GetCell(63, 7).param, 5);
  EXPECT_EQ(second.GetCell(63, 7).param, 3);
}

TEST(FMTLoader, DamagedFilesAreRefused) {
  FmtFileSpec badSpeed = OnePattern();
  badSpeed.speeds = {9};
  EXPECT_FALSE(load_module(build_fmt(badSpeed)).ok);
  const auto bytes = build_fmt(OnePattern());
  // Cuts inside the header, two bytes past the 217 that left the probe undecided, and one byte
  // short of the whole file must all fail; the cut size is printed when one loads.
  for (const std::size_t cut : {std::size_t{100}, std::size_t{219}, bytes.size() - 1})
    EXPECT_FALSE(
        load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))).ok)
        << cut;
}

TEST(FMTLoader, FmNoteSounds) {
  FmtFileSpec spec = OnePattern();
  spec.patterns[0][0] = {50, 0x80 | 62};
  const auto loaded = load_module(build_fmt(spec));
  ASSERT_TRUE(loaded.ok);
  // A single rendered block must not be silent, so the note has to drive the FM patch for the test
  // to pass.
  EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile, 1));
}

}  // namespace
