// Songs built in memory played through the render loop: where they end, how long they last, what
// repeats, order-list markers and subsongs do to playback, the output layouts, and that a seek
// continues the song as if it had been played from the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "soundlib/engine/RenderLoop.hpp"
#include "support/engine_fixture.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::make_song;
using korvane_test::put_effect;

namespace {

// Keeps every frame it is given.
class CollectingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    channels = chunk.channels;
    samples.insert(samples.end(), chunk.data, chunk.data + chunk.frames * chunk.channels);
  }
  std::vector<std::int32_t> samples;
  std::uint32_t channels = 0;
};

// Renders until the song has ended; the frame count.
std::uint64_t render_to_end(CSoundFile& song, CollectingTarget* keep = nullptr) {
  CollectingTarget scratch;
  CollectingTarget& target = keep != nullptr ? *keep : scratch;
  std::uint64_t frames = 0;
  for (int call = 0; call < 1000; call++) {
    const samplecount_t got = song.ReadToTarget(100000, target);
    frames += got;
    if (got < 100000)
      break;
    if (keep == nullptr)
      scratch.samples.clear();
  }
  return frames;
}

constexpr std::uint64_t kRowFrames = 6 * 960;  // speed 6 at 125 BPM and 48 kHz
constexpr std::uint64_t kFadeFrames = 4800;    // 100 ms

}  // namespace

TEST(SongPlayback, PatternLastsItsRowsThenFadesOut) {
  auto song = make_song({});
  EXPECT_NEAR(song->GetSongLength(), 7.68, 1e-9);
  CollectingTarget target;
  EXPECT_EQ(song->ReadToTarget(1000000, target), 64 * kRowFrames + kFadeFrames);
  EXPECT_EQ(song->ReadToTarget(1000, target), 0u);

  auto abrupt = make_song({});
  abrupt->m_noFadeAtEnd = true;
  EXPECT_EQ(abrupt->ReadToTarget(1000000, target), 64 * kRowFrames);
  EXPECT_EQ(abrupt->ReadToTarget(1000, target), 0u);
}

TEST(SongPlayback, OrderListMarkersRepeatsAndSubsongs) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> patternRows;
    std::vector<std::uint16_t> orders;
    std::int32_t repeatCount;
    bool allSubsongs;
    std::uint64_t rows;
    std::uint16_t startOrder = 0;
  };
  const Case cases[] = {
      {"skip and end markers keep pattern 2 out", {16, 32, 8}, {0, 0xFFFE, 1, 0xFFFF, 2}, 0, false, 48},
      {"a repeat count of 2 plays the song three times", {8}, {0}, 2, false, 24},
      {"one subsong without play-all", {16, 8}, {0, 0xFFFF, 1}, 0, false, 16},
      {"play-all goes on with the next subsong", {16, 8}, {0, 0xFFFF, 1}, 0, true, 24},
      // The end of the list wraps to the start of the part the song started in, not to order 0.
      {"a song started after an end marker wraps to its start", {16, 8, 4}, {0, 0xFFFF, 1, 2}, 0, false, 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = make_song({.patternRows = c.patternRows, .orders = c.orders});
    song->m_nRepeatCount = c.repeatCount;
    if (c.allSubsongs)
      song->m_SongFlags |= SongPlayAllSubsongs;
    song->m_noFadeAtEnd = true;
    if (c.startOrder != 0)
      song->JumpToOrder(c.startOrder);
    if (!c.allSubsongs && c.repeatCount == 0) {
      SimulationTarget target = SimulationTarget::ToEnd();
      target.startOrder = c.startOrder;
      EXPECT_NEAR(song->SimulatePlayback(SimulateMeasureOnly, target).back().duration,
                  static_cast<double>(c.rows * kRowFrames) / 48000.0, 1e-9);
    }
    EXPECT_EQ(render_to_end(*song), c.rows * kRowFrames);
  }
}

TEST(SongPlayback, BreaksAndLoopsShapeTheSongLength) {
  struct Case {
    const char* what;
    ModuleType type;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> effects;  // (row, E-group or break parameter)
    EffectType command;
    std::uint64_t rows;
  };
  const Case cases[] = {
      {"B00 at row 31 ends the pattern", ModTypeMod, {{31, 0x00}}, EffectType::PatternBreak, 32},
      // Rows 0..3 play three times: a pattern loop is not the song end.
      {"E60 / E62", ModTypeXm, {{0, 0x60}, {3, 0x62}}, EffectType::ExtendedGroupE, 64 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = make_song({.type = c.type});
    for (const auto& [row, param] : c.effects)
      put_effect(*song, 0, row, 0, c.command, param);
    EXPECT_NEAR(song->GetSongLength(), static_cast<double>(c.rows * kRowFrames) / 48000.0, 1e-9);
    song->m_noFadeAtEnd = true;
    EXPECT_EQ(render_to_end(*song), c.rows * kRowFrames);
  }
}

TEST(SongPlayback, MODSkipsTheTargetOfAJumpUnderAPatternDelay) {
  // Row 10 lasts three times six ticks and breaks to row 20 of the next pattern; MOD passes over
  // that row, XM plays it.
  struct Case {
    ModuleType type;
    std::uint64_t ticks;
  };
  for (const Case& c : {Case{ModTypeMod, 10 * 6 + 18 + 43 * 6}, Case{ModTypeXm, 10 * 6 + 18 + 44 * 6}}) {
    SCOPED_TRACE(c.type);
    auto song = make_song({.type = c.type, .patternRows = {64, 64}, .orders = {0, 1}});
    put_effect(*song, 0, 10, 0, EffectType::ExtendedGroupE, 0xE2);
    put_effect(*song, 0, 10, 1, EffectType::PatternBreak, 20);
    EXPECT_NEAR(song->GetSongLength(), static_cast<double>(c.ticks * 960) / 48000.0, 1e-9);
    song->m_noFadeAtEnd = true;
    EXPECT_EQ(render_to_end(*song), c.ticks * 960);
  }
}

TEST(SongPlayback, OutputLayoutsHaveOneTwoOrFourWordsPerFrame) {
  for (std::uint32_t channels : {1u, 2u, 4u}) {
    auto song = make_song({.patternRows = {2}});
    MixerSettings settings = song->m_MixerSettings;
    settings.m_outputChannels = channels;
    song->ApplyMixerSettings(settings);
    song->m_noFadeAtEnd = true;
    CollectingTarget target;
    const std::uint64_t frames = render_to_end(*song, &target);
    EXPECT_EQ(frames, 2 * kRowFrames);
    EXPECT_EQ(target.channels, channels);
    EXPECT_EQ(target.samples.size(), frames * channels);
  }
}

namespace {

// An S3M song whose one looped saw-tooth sample starts on row 0 and plays through the pattern.
std::unique_ptr<CSoundFile> make_sample_song() {
  auto song = make_song({.type = ModTypeS3m, .patternRows = {64}});
  SampleRecord& smp = korvane_test::add_sample(*song, 1, 1000, 200, 1000);
  std::int8_t* data = smp.Frames<std::int8_t>();
  for (std::uint32_t i = 0; i < smp.m_length; i++)
    data[i] = static_cast<std::int8_t>((i * 7) % 200 - 100);
  smp.BuildLoopLookahead(*song, false);
  PatternCell& cell = song->m_Patterns[0].GetCell(0, 0);
  cell.note = NoteMiddleC;
  cell.instr = 1;
  return song;
}

}  // namespace

TEST(SongPlayback, SeekContinuesAsIfPlayedFromTheStart) {
  auto straight = make_sample_song();
  straight->m_noFadeAtEnd = true;
  CollectingTarget whole;
  render_to_end(*straight, &whole);
  ASSERT_EQ(whole.samples.size(), 64 * kRowFrames * 2);

  // 3 s are exactly 25 rows: the seek lands on row 25 with the sample where it would be by then.
  auto seeking = make_sample_song();
  seeking->m_noFadeAtEnd = true;
  const auto result = seeking->SimulatePlayback(SimulateApplySyncSamples, SimulationTarget::ToSeconds(3.0));
  ASSERT_TRUE(result.back().targetReached);
  EXPECT_EQ(result.back().restartRow, 25u);
  CollectingTarget rest;
  EXPECT_EQ(render_to_end(*seeking, &rest), 39 * kRowFrames);

  // Past the first volume ramp the two renders agree.
  const std::size_t offset = 25 * kRowFrames * 2;
  std::size_t differing = 0;
  bool audible = false;
  for (std::size_t i = 2 * 2000; i < rest.samples.size(); i++) {
    audible = audible || rest.samples[i] != 0;
    if (std::abs(rest.samples[i] - whole.samples[offset + i]) > 1)
      differing++;
  }
  EXPECT_TRUE(audible);
  EXPECT_EQ(differing, 0u);
}
