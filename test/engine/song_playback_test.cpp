// Playing songs built in memory through the tick driver and the render loop: how long they last,
// how they end (fade or stop), order-list markers, repeats, subsongs, output layouts, and the
// song-length simulation's answers for the same songs.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::make_song;
using korvane_test::SongShape;

namespace {

class CollectingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    chunks.push_back(chunk.frames);
    channels = chunk.channels;
    words += static_cast<std::size_t>(chunk.frames) * chunk.channels;
  }
  std::vector<std::uint32_t> chunks;
  std::size_t words = 0;
  std::uint32_t channels = 0;
};

// Renders until the song stops; the frames of every call.
std::vector<std::uint64_t> render_to_end(CSoundFile& song, std::uint32_t perCall = 100000) {
  std::vector<std::uint64_t> calls;
  CollectingTarget target;
  for (int i = 0; i < 1000; i++) {
    calls.push_back(song.ReadToTarget(perCall, target));
    if (calls.back() == 0)
      break;
  }
  return calls;
}

std::uint64_t total(const std::vector<std::uint64_t>& calls) {
  return std::accumulate(calls.begin(), calls.end(), std::uint64_t{0});
}

constexpr std::uint64_t FramesPerRow = 6 * 960;  // speed 6, 125 BPM, 48 kHz
constexpr std::uint64_t FadeFrames = 4800;        // 100 ms

} // namespace

TEST(SongPlayback, OnePatternLastsItsRowsThenFadesOrStops) {
  auto song = make_song({});
  EXPECT_NEAR(song->GetSongLength(), 7.68, 1e-9);

  const auto calls = render_to_end(*song);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(total(calls), 64 * FramesPerRow + FadeFrames);
  EXPECT_EQ(calls.back(), 0u);
  CollectingTarget after;
  EXPECT_EQ(song->ReadToTarget(1000, after), 0u);  // the song stays ended

  auto stopping = make_song({});
  stopping->m_noFadeAtEnd = true;
  EXPECT_EQ(total(render_to_end(*stopping)), 64 * FramesPerRow);
}

TEST(SongPlayback, ChunksNeverSpanTicksNorExceed512Frames) {
  auto song = make_song({.patternRows = {1}});
  song->m_noFadeAtEnd = true;
  CollectingTarget target;
  EXPECT_EQ(song->ReadToTarget(0, target), 0u);
  EXPECT_EQ(song->ReadToTarget(100000, target), FramesPerRow);
  const std::vector<std::uint32_t> perTick = {512, 448};
  for (std::size_t i = 0; i < target.chunks.size(); i++)
    EXPECT_EQ(target.chunks[i], perTick[i % 2]) << i;
}

TEST(SongPlayback, OutputLayouts) {
  for (std::uint32_t channels : {1u, 2u, 4u}) {
    auto song = make_song({.patternRows = {1}});
    song->m_noFadeAtEnd = true;
    MixerSettings settings = song->m_MixerSettings;
    settings.m_outputChannels = channels;
    settings.m_stereoSeparation = 0;
    song->ApplyMixerSettings(settings);
    CollectingTarget target;
    EXPECT_EQ(song->ReadToTarget(100000, target), FramesPerRow);
    EXPECT_EQ(target.channels, channels);
    EXPECT_EQ(target.words, FramesPerRow * channels);
  }
}

TEST(SongPlayback, SkipMarkersAndEndMarkers) {
  // Orders 0, skip, 1, end, 2: pattern 2 is never reached, the song wraps to order 0.
  SongShape shape{.patternRows = {16, 32, 8}, .orders = {0, 0xFFFE, 1, 0xFFFF, 2}};
  auto song = make_song(shape);
  EXPECT_NEAR(song->GetSongLength(), 48 * 0.12, 1e-9);
  const auto lengths = song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].restartOrder, 0);
  EXPECT_EQ(lengths[0].restartRow, 0u);
  EXPECT_EQ(lengths[0].endOrder, 2);
  EXPECT_EQ(lengths[0].endRow, 31u);
  EXPECT_EQ(total(render_to_end(*song)), 48 * FramesPerRow + FadeFrames);

  // Repeating forever, playback wraps to order 0 and never plays pattern 2's 8 rows.
  auto looping = make_song(shape);
  looping->m_nRepeatCount = -1;
  CollectingTarget target;
  for (int i = 0; i < 5; i++) {
    looping->ReadToTarget(static_cast<std::uint32_t>(FramesPerRow * 10), target);
    EXPECT_NE(looping->m_PlayState.pattern, 2);
  }
}

TEST(SongPlayback, SubsongWrapsToItsOwnStart) {
  // Orders A, end, B, C, end: a song started at B wraps to B, not to A.
  auto song = make_song({.patternRows = {4, 8, 16}, .orders = {0, 0xFFFF, 1, 2, 0xFFFF}});
  song->m_nRepeatCount = 1;
  song->m_noFadeAtEnd = true;
  song->JumpToOrder(2);
  EXPECT_EQ(total(render_to_end(*song)), 2 * 24 * FramesPerRow);
}

TEST(SongPlayback, RepeatCountPlaysTheSongAgain) {
  auto song = make_song({});
  song->m_nRepeatCount = 2;
  EXPECT_EQ(total(render_to_end(*song)), 3 * 64 * FramesPerRow + FadeFrames);
}

TEST(SongPlayback, AllSubsongsAreFoundAndPlayed) {
  SongShape shape{.patternRows = {16, 8}, .orders = {0, 0xFFFF, 1}};
  auto song = make_song(shape);
  const auto subsongs = song->GetAllSubsongLengths();
  ASSERT_EQ(subsongs.size(), 2u);
  EXPECT_EQ(subsongs[0].startOrder, 0);
  EXPECT_NEAR(subsongs[0].duration, 16 * 0.12, 1e-9);
  EXPECT_EQ(subsongs[1].startOrder, 2);
  EXPECT_NEAR(subsongs[1].duration, 8 * 0.12, 1e-9);

  // Only the first subsong plays by default; with all subsongs both do, one after the other.
  EXPECT_EQ(total(render_to_end(*song)), 16 * FramesPerRow + FadeFrames);
  auto all = make_song(shape);
  all->m_SongFlags |= SongPlayAllSubsongs;
  all->m_noFadeAtEnd = true;
  EXPECT_EQ(total(render_to_end(*all)), 24 * FramesPerRow);
}

TEST(SongPlayback, SeekToTimeLandsOnTheSimulatedRow) {
  auto song = make_song({.patternRows = {64, 64}, .orders = {0, 1}});
  song->m_noFadeAtEnd = true;
  const auto result = song->SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(10.0));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].targetReached);
  // 10 s are 83.33 rows: the first row that starts at or after 10 s is row 84 of the song.
  EXPECT_EQ(result[0].restartOrder, 1);
  EXPECT_EQ(result[0].restartRow, 20u);
  EXPECT_NEAR(result[0].duration, 84 * 0.12, 1e-9);
  EXPECT_EQ(song->m_PlayState.order, 1);
  EXPECT_EQ(song->m_PlayState.row, 20u);
  // From there the rest of the song plays, and the song end is still detected.
  EXPECT_EQ(total(render_to_end(*song)), (128 - 84) * FramesPerRow);

  // A time beyond the song is not reached.
  auto other = make_song({});
  const auto missed = other->SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(100.0));
  EXPECT_FALSE(missed.back().targetReached);
  EXPECT_NEAR(other->GetPlaybackTimeAt(0, 70), -1.0, 1e-9);
  EXPECT_NEAR(other->GetPlaybackTimeAt(0, 10), 1.2, 1e-9);
}

TEST(SongPlayback, MeasuringLeavesThePlayStateAlone) {
  auto song = make_song({});
  song->m_PlayState.row = 17;
  song->m_PlayState.speed = 3;
  song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToSeconds(5.0));
  EXPECT_EQ(song->m_PlayState.row, 17u);
  EXPECT_EQ(song->m_PlayState.speed, 3u);
}
