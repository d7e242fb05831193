// Karl Morton Music Format: songs as order lists, samples shared by name between songs, the event
// stream cut into patterns, and damaged headers refused.
#include <gtest/gtest.h>

#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/mus_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::MusSample;
using korvane_test::MusSong;

MusSong SongUsing(const char* sample, std::uint8_t volume) {
  MusSong song;
  song.refs = {{sample, 0, volume}};
  song.channels = 1;
  song.stream = {13, 1, 12, 3};  // one note of reference 1
  return song;
}

std::vector<MusSample> OneSample() { return {{"piano", 0, std::vector<std::uint8_t>(32, 0x40)}}; }

TEST(MusLoader, SongsBecomeSubsongsSharingSamplesByName) {
  const auto bytes =
      korvane_test::build_mus({SongUsing("piano", 64), SongUsing("piano", 32), SongUsing("piano", 64)}, OneSample());
  const auto loaded = korvane_test::load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_modFormat.type, "mus");
  EXPECT_EQ(sf.GetNumChannels(), 4);
  ASSERT_EQ(sf.m_Sequences.GetNumSequences(), 3u);
  // The second song's other volume needs a copy of the sample; the third reuses the first.
  ASSERT_EQ(sf.GetNumSamples(), 2);
  EXPECT_EQ(sf.m_Samples[1].m_volume, 256);
  EXPECT_EQ(sf.m_Samples[2].m_volume, 128);
  EXPECT_EQ(sf.GetSampleName(2), "piano");
  EXPECT_EQ(sf.m_Samples[2].m_length, 32u);
  ASSERT_NE(sf.m_Samples[2].m_data, nullptr);
  EXPECT_NE(sf.m_Samples[2].m_data, sf.m_Samples[1].m_data);
  const std::uint16_t expectedInstrument[] = {1, 2, 1};
  for (std::size_t song = 0; song < 3; song++) {
    const OrderSequence& orders = sf.m_Sequences(song);
    ASSERT_EQ(orders.size(), 1u);
    const PatternCell& cell = sf.m_Patterns[orders[0]].GetCell(0, 0);
    EXPECT_EQ(cell.note, 61);
    EXPECT_EQ(cell.instr, expectedInstrument[song]);
    EXPECT_EQ(cell.command, EffectType::PitchSlideUp);
  }
}

TEST(MusLoader, EventStreamRepeatsEffectsAndEnd) {
  MusSong song = SongUsing("piano", 64);
  song.stream = {13,   1,    12, 3,      // row 0: note, portamento up 3
                 0x83,                   // rows 1 to 4: the last cell again
                 5,    0x81,             // row 5: a note reusing the last effect
                 6,    1,    18, 0x1F,   // row 6: speed 31
                 7,    1,    18, 0x20};  // row 7: tempo 32, and the stream ends
  song.restartOffset = 4;                // the repeat event
  const auto loaded = korvane_test::load_module(korvane_test::build_mus({song}, OneSample()));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  const Pattern& pattern = sf.m_Patterns[sf.Order()[0]];
  for (std::uint32_t row = 1; row <= 4; row++) {
    SCOPED_TRACE(row);
    EXPECT_EQ(pattern.GetCell(row, 0).note, 61);
    EXPECT_EQ(pattern.GetCell(row, 0).command, EffectType::PitchSlideUp);
  }
  EXPECT_EQ(pattern.GetCell(5, 0).note, 53);
  EXPECT_EQ(pattern.GetCell(5, 0).command, EffectType::PitchSlideUp);
  EXPECT_EQ(pattern.GetCell(6, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(pattern.GetCell(6, 0).param, 31);
  EXPECT_EQ(pattern.GetCell(7, 0).command, EffectType::SetTempo);
  EXPECT_EQ(pattern.GetCell(7, 0).param, 32);
  // The stream ends at row 7: a break to the restart row (where the repeat event was read).
  bool breakFound = false;
  for (std::uint16_t chn = 0; chn < sf.GetNumChannels(); chn++) {
    const PatternCell& cell = pattern.GetCell(7, chn);
    if (cell.command == EffectType::PatternBreak) {
      breakFound = true;
      EXPECT_EQ(cell.param, 1);
    }
  }
  EXPECT_TRUE(breakFound);
  EXPECT_EQ(pattern.GetCell(8, 0).note, 0);
}

// Repeat bytes let each stream byte fill 128 rows: 60 KB of them once made 65,535 patterns (over
// 100 MB, seconds of work). Patterns that repeat an earlier one are shared; the rows all still play.
TEST(MusLoader, RepeatedPatternsAreShared) {
  MusSong song = SongUsing("piano", 64);
  song.stream.resize(song.stream.size() + 20000, 0xFF);
  const auto loaded = korvane_test::load_module(korvane_test::build_mus({song}, OneSample()));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  // Row 0 holds the note, the 20,000 x 128 repeated rows follow: 40,001 patterns of 64 rows to play.
  const OrderSequence& orders = sf.Order();
  ASSERT_EQ(orders.size(), 40001u);
  EXPECT_LE(sf.m_Patterns.CountInUse(), 4);
  const Pattern& last = sf.m_Patterns[orders[40000]];
  EXPECT_EQ(last.GetCell(0, 0).note, 61);
  EXPECT_EQ(last.GetCell(0, 0).command, EffectType::PitchSlideUp);
  EXPECT_EQ(sf.m_Patterns[orders[1]].GetCell(63, 0).note, 61);

  // Twice as many fill the order list; the rows beyond could never play and are not decoded.
  song.stream.resize(song.stream.size() + 20000, 0xFF);
  const auto full = korvane_test::load_module(korvane_test::build_mus({song}, OneSample()));
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.sndFile->Order().size(), 0xFFFFu);
  EXPECT_LE(full.sndFile->m_Patterns.CountInUse(), 4);
}

TEST(MusLoader, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<MusSong> songs;
    std::vector<MusSample> samples;
    std::size_t keep = 0;  // bytes kept, 0 = all
  };
  MusSong reserved = SongUsing("piano", 64);
  reserved.reserved = 1;
  MusSong fiveChannels = SongUsing("piano", 64);
  fiveChannels.channels = 5;
  MusSong loudReference = SongUsing("piano", 65);
  MusSong badName = SongUsing("pi\x01no", 64);
  const std::vector<Case> cases = {
      {"reserved field set", {reserved}, OneSample()},
      {"five channels", {fiveChannels}, OneSample()},
      {"reference volume above 64", {loudReference}, OneSample()},
      {"control character in a name", {badName}, OneSample()},
      {"no sample chunk", {SongUsing("piano", 64)}, {}},
      {"truncated event stream", {SongUsing("piano", 64)}, OneSample(), 1110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = korvane_test::build_mus(c.songs, c.samples);
    if (c.keep != 0)
      bytes.resize(c.keep);
    const auto loaded = korvane_test::load_module(bytes);
    EXPECT_FALSE(loaded.ok && loaded.sndFile->GetType() == ModTypeMod && loaded.sndFile->m_modFormat.type == "mus");
  }
  // A sample chunk cut inside its head after a valid song fails the load.
  auto bytes = korvane_test::build_mus({SongUsing("piano", 64)}, OneSample());
  bytes.resize(bytes.size() - 32 - 4);
  EXPECT_FALSE(korvane_test::load_module(bytes).ok);
}

}  // namespace
