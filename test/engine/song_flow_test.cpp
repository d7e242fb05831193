// Song length against playback: songs built in code in MOD, XM, S3M and IT with every kind of flow
// command must play exactly as long as the song-length simulation says, and a seek to the time at
// which playback reached a row must land on that row.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/flow_song.hpp"
#include "support/module_loading.hpp"
#include "support/pc_module_writers.hpp"

using namespace Korvane;
using korvane_test::Flow;
using korvane_test::FlowFormat;
using korvane_test::FlowSong;

namespace {

constexpr std::uint32_t kRate = 8000;  // low, so that rendering whole songs stays quick

class DiscardingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved) override {}
};

std::unique_ptr<CSoundFile> load_song(FlowFormat format, const FlowSong& song) {
  korvane_test::LoadedModule loaded = korvane_test::load_module(korvane_test::build_flow_song(format, song));
  if (!loaded.ok)
    return nullptr;
  MixerSettings settings = loaded.sndFile->m_MixerSettings;
  settings.m_mixRate = kRate;
  loaded.sndFile->ApplyMixerSettings(settings);
  loaded.sndFile->m_noFadeAtEnd = true;
  return std::move(loaded.sndFile);
}

struct RowStart {
  std::uint16_t order;
  std::uint32_t row;
  std::uint64_t frame;
};

struct Playback {
  std::uint64_t frames = 0;
  std::uint32_t longestTick = 0;
  std::vector<RowStart> rows;
};

// Plays the song to its end a tick at a time, noting where each row starts.
Playback play(CSoundFile& song) {
  DiscardingTarget target;
  Playback result;
  for (int reads = 0; reads < 200000; reads++) {
    const std::uint32_t left = song.m_PlayState.framesLeftInTick;
    const samplecount_t got = song.ReadToTarget(left != 0 ? left : 1, target);
    if (left == 0 && got == 1) {
      result.longestTick = std::max(result.longestTick, song.m_PlayState.samplesPerTick);
      if (song.m_PlayState.tickCount == 0)
        result.rows.push_back({song.m_PlayState.order, song.m_PlayState.row, result.frames});
    }
    result.frames += got;
    if (got == 0)
      break;
  }
  return result;
}

struct Shape {
  const char* what;
  FlowSong song;
};

FlowSong shape(std::vector<std::uint8_t> orders, std::vector<korvane_test::FlowCommand> commands) {
  FlowSong song;
  song.orders = std::move(orders);
  song.patternRows.assign(song.orders.size(), 64);
  song.commands = std::move(commands);
  song.notes.push_back({0, 0, 0});
  return song;
}

// Pattern 1 loops rows 0..8 twice more, and its row 8 jumps back to order 0, which has played.
FlowSong jump_back_from_loop(std::uint8_t loopChannel, std::uint8_t jumpChannel) {
  FlowSong song = shape(
      {0, 1},
      {{1, 0, loopChannel, Flow::Loop, 0}, {1, 8, loopChannel, Flow::Loop, 2}, {1, 8, jumpChannel, Flow::Jump, 0}});
  song.notes.push_back({1, 0, 0});
  return song;
}

// Order 0 jumps over the end marker to row 16 of order 2; order 3 ends the list, and the song
// started at order 0, so the wrap to order 0 ends it: rows 0..15 of order 2 never play.
FlowSong jump_over_end_marker() {
  FlowSong song =
      shape({0, korvane_test::kFlowEndMarker, 1, 2}, {{0, 63, 1, Flow::Jump, 2}, {0, 63, 2, Flow::Break, 16}});
  song.patternRows = {64, 64, 64};
  return song;
}

// Order 0 loops rows 20..27 three times more (loop start on row 20, end on row 27), and its row 21
// jumps to its own order and breaks to row 27, forward over rows 22..26; rows 28..63 and order 1
// follow the loop.
FlowSong jump_forward_inside_loop() {
  FlowSong song = shape(
      {0, 1},
      {{0, 20, 1, Flow::Loop, 0}, {0, 21, 0, Flow::Jump, 0}, {0, 21, 2, Flow::Break, 27}, {0, 27, 1, Flow::Loop, 3}});
  song.notes.push_back({0, 40, 0});
  song.notes.push_back({1, 0, 0});
  return song;
}

// A loop from row 2 whose last row 5 also holds a pattern delay.
FlowSong loop_end_with_delay(std::uint8_t repeats, std::uint8_t delay, std::vector<std::uint8_t> orders = {0}) {
  FlowSong song =
      shape(std::move(orders),
            {{0, 2, 0, Flow::Loop, 0}, {0, 5, 0, Flow::Loop, repeats}, {0, 5, 1, Flow::PatternDelay, delay}});
  if (song.orders.size() > 1)
    song.notes.push_back({1, 0, 0});
  return song;
}

// A loop from row 2 whose last row 5 also holds a pattern delay (channel 1) and a break or jump
// (channel 2) to the next order.
FlowSong loop_end_delay_and_leave(Flow leave, std::vector<std::uint8_t> orders) {
  const auto next = static_cast<std::uint8_t>(leave == Flow::Jump ? orders.size() - 1 : 0);
  FlowSong song = shape(
      std::move(orders),
      {{0, 2, 0, Flow::Loop, 0}, {0, 5, 0, Flow::Loop, 2}, {0, 5, 1, Flow::PatternDelay, 1}, {0, 5, 2, leave, next}});
  song.patternRows.assign(song.orders.size(), 64);
  for (std::uint8_t p = 1; p < song.orders.size(); p++)
    song.notes.push_back({p, 0, 0});
  return song;
}

// Order 0 breaks from row 3 over two skip markers to row 8 of order 3, which jumps back to row 4 of
// order 0; its end leads over the skip markers again, to rows 0..7 of order 3 that have not played.
FlowSong second_pass_over_skip_markers() {
  using korvane_test::kFlowSkipMarker;
  return shape({0, kFlowSkipMarker, kFlowSkipMarker, 1},
               {{0, 3, 1, Flow::Break, 8}, {1, 15, 1, Flow::Jump, 0}, {1, 15, 2, Flow::Break, 4}});
}

std::vector<Shape> flow_shapes() {
  std::vector<Shape> shapes = {
      {"break to row 0", shape({0, 1}, {{0, 10, 1, Flow::Break, 0}})},
      {"break to row 16", shape({0, 1}, {{0, 10, 1, Flow::Break, 16}})},
      {"break to row 63", shape({0, 1}, {{0, 10, 1, Flow::Break, 63}})},
      {"jump", shape({0, 1, 2}, {{0, 5, 1, Flow::Jump, 2}})},
      {"jump and break on one row", shape({0, 1, 2}, {{0, 10, 1, Flow::Jump, 2}, {0, 10, 2, Flow::Break, 16}})},
      {"loop", shape({0}, {{0, 2, 1, Flow::Loop, 0}, {0, 5, 1, Flow::Loop, 2}})},
      {"loops on two channels, one inside the other",
       shape({0},
             {{0, 0, 1, Flow::Loop, 0}, {0, 7, 1, Flow::Loop, 1}, {0, 2, 2, Flow::Loop, 0}, {0, 3, 2, Flow::Loop, 2}})},
      {"loop with a pattern delay on the loop row",
       shape({0}, {{0, 2, 1, Flow::Loop, 0}, {0, 5, 1, Flow::Loop, 2}, {0, 5, 2, Flow::PatternDelay, 1}})},
      {"pattern delay with a break", shape({0, 1}, {{0, 10, 1, Flow::PatternDelay, 2}, {0, 10, 2, Flow::Break, 16}})},
      {"pattern delay with a jump", shape({0, 1, 2}, {{0, 10, 1, Flow::PatternDelay, 2}, {0, 10, 2, Flow::Jump, 2}})},
      {"pattern delay on the loop start",
       shape({0}, {{0, 4, 1, Flow::Loop, 0}, {0, 4, 2, Flow::PatternDelay, 3}, {0, 6, 1, Flow::Loop, 1}})},
      {"speed and tempo changes", shape({0, 1}, {{0, 4, 1, Flow::Speed, 3},
                                                 {0, 8, 1, Flow::Tempo, 150},
                                                 {1, 2, 1, Flow::Speed, 9},
                                                 {1, 3, 2, Flow::Tempo, 80}})},
      {"speed 0", shape({0}, {{0, 4, 1, Flow::Speed, 0}, {0, 8, 1, Flow::Speed, 2}})},
      {"jump back to a played order", shape({0, 1}, {{1, 20, 1, Flow::Jump, 0}})},
      {"jump back into the middle of a played order",
       shape({0, 1}, {{1, 20, 1, Flow::Jump, 0}, {1, 20, 2, Flow::Break, 32}})},
      {"jump back on a loop's last row", jump_back_from_loop(1, 2)},
      {"jump forward inside a running loop", jump_forward_inside_loop()},
      {"loop end and pattern delay on one row", loop_end_with_delay(2, 2)},
      {"loop end, pattern delay and break on one row", loop_end_delay_and_leave(Flow::Break, {0, 1})},
      {"loop end, pattern delay and jump on one row", loop_end_delay_and_leave(Flow::Jump, {0, 1, 2})},
  };
  return shapes;
}

// Shapes that only the S3M/IT family can write.
std::vector<Shape> s3m_it_shapes() {
  return {
      {"tempo slides and the tempo memory", shape({0}, {{0, 1, 1, Flow::TickDelay, 3},
                                                        {0, 4, 1, Flow::TempoSlideDown, 5},
                                                        {0, 5, 1, Flow::Tempo, 0},
                                                        {0, 9, 1, Flow::TempoSlideUp, 7},
                                                        {0, 10, 1, Flow::Tempo, 0}})},
      {"tick delay inside a loop",
       shape({0}, {{0, 2, 1, Flow::Loop, 0}, {0, 3, 2, Flow::TickDelay, 4}, {0, 5, 1, Flow::Loop, 3}})},
      {"two tick delays add up", shape({0}, {{0, 3, 1, Flow::TickDelay, 2}, {0, 3, 2, Flow::TickDelay, 5}})},
      {"jump over an end marker", jump_over_end_marker()},
      {"a second pass over skip markers", second_pass_over_skip_markers()},
  };
}

void check_length_and_seeks(FlowFormat format, const Shape& s) {
  SCOPED_TRACE(std::string(korvane_test::flow_format_name(format)) + ": " + s.what);
  auto song = load_song(format, s.song);
  ASSERT_NE(song, nullptr);
  const double length = song->GetSongLength();
  const Playback played = play(*song);
  ASSERT_FALSE(played.rows.empty());
  EXPECT_NEAR(static_cast<double>(played.frames), length * kRate, played.longestTick);

  auto seeker = load_song(format, s.song);
  for (const RowStart& start : played.rows) {
    const double seconds = (static_cast<double>(start.frame) - 0.5) / kRate;
    seeker->SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(std::max(seconds, 0.0)));
    EXPECT_EQ(seeker->m_PlayState.order, start.order) << "row " << start.row << " at frame " << start.frame;
    EXPECT_EQ(seeker->m_PlayState.row, start.row) << "order " << start.order << " at frame " << start.frame;
  }
}

}  // namespace

TEST(SongFlow, PlaybackLastsTheSongLengthAndSeeksLandOnTheirRow) {
  for (const FlowFormat format : {FlowFormat::Mod, FlowFormat::Xm, FlowFormat::S3m, FlowFormat::It}) {
    for (const Shape& s : flow_shapes())
      check_length_and_seeks(format, s);
  }
  for (const FlowFormat format : {FlowFormat::S3m, FlowFormat::It}) {
    for (const Shape& s : s3m_it_shapes())
      check_length_and_seeks(format, s);
  }
}

TEST(SongFlow, BreaksLoopsAndDelaysLastAsTheTrackersPlayThem) {
  struct Case {
    const char* what;
    std::vector<FlowFormat> formats;
    FlowSong song;
    double rows;  // rows of 0.12 s (speed 6, 125 BPM)
    std::size_t subsongs = 1;
  };
  const std::vector<FlowFormat> all = {FlowFormat::Mod, FlowFormat::Xm, FlowFormat::S3m, FlowFormat::It};
  const FlowSong loop_and_jump =
      shape({0, 1}, {{0, 1, 1, Flow::Loop, 3}, {0, 1, 2, Flow::Jump, 1}, {1, 3, 1, Flow::Break, 0}});
  const Case cases[] = {
      // The break row is written in decimal digits in MOD, XM and S3M and plainly in IT.
      {"break to row 0", all, shape({0, 1}, {{0, 10, 1, Flow::Break, 0}}), 11 + 64},
      {"break to row 16", all, shape({0, 1}, {{0, 10, 1, Flow::Break, 16}}), 11 + 48},
      {"break to row 63", all, shape({0, 1}, {{0, 10, 1, Flow::Break, 63}}), 11 + 1},
      // Order 1 is never played: it is a subsong of its own.
      {"jump with a break", all, shape({0, 1, 2}, {{0, 10, 1, Flow::Jump, 2}, {0, 10, 2, Flow::Break, 16}}), 11 + 48,
       2},
      // Rows 2..5 three times, row 5 twice as long each time; the loop steps once per row.
      // A loop and a jump on one row: in XM and IT the jump wins and leaves the loop's counter
      // running when the order list wraps, which still ends the song; in MOD and S3M the loop wins.
      {"jump away from a loop", {FlowFormat::Xm, FlowFormat::It}, loop_and_jump, 2 + 4},
      {"jump away from a loop", {FlowFormat::Mod, FlowFormat::S3m}, loop_and_jump, 4 * 2 + 4},
      {"loop with a pattern delay on its last row",
       {FlowFormat::Mod, FlowFormat::S3m, FlowFormat::It},
       shape({0}, {{0, 2, 1, Flow::Loop, 0}, {0, 5, 1, Flow::Loop, 2}, {0, 5, 2, Flow::PatternDelay, 1}}),
       64 + 8 + 3},
      // A jump back to a played row ends the song, whatever loop counters still run. Where the
      // loop wins over the jump on its row (MOD, S3M, IT with the loop on the later channel), the
      // loop plays out and the jump follows.
      {"jump back on a loop's last row", {FlowFormat::Xm, FlowFormat::It}, jump_back_from_loop(1, 2), 64 + 9},
      {"jump back on a loop's last row", {FlowFormat::Mod, FlowFormat::S3m}, jump_back_from_loop(1, 2), 64 + 3 * 9},
      {"jump back on a loop's last row, jump first", {FlowFormat::Xm}, jump_back_from_loop(2, 1), 64 + 9},
      {"jump back on a loop's last row, jump first",
       {FlowFormat::Mod, FlowFormat::S3m, FlowFormat::It},
       jump_back_from_loop(2, 1),
       64 + 3 * 9},
      {"jump over an end marker", {FlowFormat::S3m, FlowFormat::It}, jump_over_end_marker(), 64 + 48 + 64},
      // Passing over skip markers a second time is no song end while rows behind them are unplayed.
      {"a second pass over skip markers",
       {FlowFormat::S3m, FlowFormat::It},
       second_pass_over_skip_markers(),
       4 + 8 + 60 + 8},
      // A jump forward inside its own pattern cannot lead back into what has played, whatever loop
      // runs: rows 0..21 and 27, three more passes of 20, 21 and 27, then rows 28..63 and order 1.
      // In S3M the jump moves the loop start back to row 0, so the passes run from there.
      {"jump forward inside a running loop",
       {FlowFormat::It, FlowFormat::Xm},
       jump_forward_inside_loop(),
       22 + 1 + 3 * 3 + 36 + 64},
      {"jump forward inside a running loop", {FlowFormat::S3m}, jump_forward_inside_loop(), 22 + 1 + 3 * 23 + 36 + 64},
      // ProTracker: the loop plays its passes from its start, each with the delayed row held.
      {"loop end and pattern delay on one row", {FlowFormat::Mod}, loop_end_with_delay(2, 2), 2 + 3 * 6 + 58},
      {"loop end and pattern delay on one row, E61 EE1", {FlowFormat::Mod}, loop_end_with_delay(1, 1), 2 + 2 * 5 + 58},
      {"loop end and pattern delay on one row, E63 EE2", {FlowFormat::Mod}, loop_end_with_delay(3, 2), 2 + 4 * 6 + 58},
      {"loop end and pattern delay on one row, two orders",
       {FlowFormat::Mod},
       loop_end_with_delay(2, 2, {0, 1}),
       2 + 3 * 6 + 58 + 64},
      // Where each repetition of a delayed row starts with a first tick, the break is taken again on
      // the second one, where the loop (stepped once per row) is not: order 1 follows the first
      // pass, as Schism Tracker and xmp play it. ProTracker passes over the target row.
      {"loop end, pattern delay and break on one row",
       {FlowFormat::S3m, FlowFormat::It},
       loop_end_delay_and_leave(Flow::Break, {0, 1}),
       2 + 5 + 64},
      {"loop end, pattern delay and break on one row",
       {FlowFormat::Mod},
       loop_end_delay_and_leave(Flow::Break, {0, 1}),
       2 + 5 + 63},
  };
  for (const Case& c : cases) {
    for (const FlowFormat format : c.formats) {
      SCOPED_TRACE(std::string(korvane_test::flow_format_name(format)) + ": " + c.what);
      auto song = load_song(format, c.song);
      ASSERT_NE(song, nullptr);
      EXPECT_NEAR(song->GetSongLength(), c.rows * 0.12, 1e-9);
      EXPECT_EQ(song->GetAllSubsongLengths().size(), c.subsongs);
      EXPECT_EQ(play(*song).frames, static_cast<std::uint64_t>(c.rows * 6 * 160));
    }
  }
}

// A PolyTracker song whose first pattern starts a loop and jumps away on the same row, so that the
// loop's counter still runs when the order list wraps to the start: the song has ended there, for
// playback, the song length, the subsong list and seeks alike; repeats asked for still play.
TEST(SongFlow, WrappingToAPlayedPositionEndsTheSongWhateverLoopsRun) {
  struct Case {
    const char* what;
    std::uint8_t loopParam;  // 0: no loop
    std::int32_t repeats;
    double passes;
  };
  const Case cases[] = {
      {"no loop", 0x00, 0, 1}, {"E63", 0x63, 0, 1}, {"E6F", 0x6F, 0, 1}, {"E63, one repeat", 0x63, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvane_test::PTMSpec spec;
    spec.channels = 2;
    spec.orders = {0, 1};
    spec.samples.push_back({"loop", 1000, 0, 1000, 64, 0x01 | 0x04, std::vector<std::uint8_t>(1000, 1)});
    std::vector<std::uint8_t> first = {0x20 | 0, 49, 1, 0};  // row 0: a note
    if (c.loopParam != 0)
      first.insert(first.end(), {0x40 | 0, 14, c.loopParam});  // row 1: the loop
    first.insert(first.end(), {0x40 | 1, 11, 0x01, 0});        // and a jump to order 1
    spec.patterns.push_back(first);
    spec.patterns.push_back({0x20 | 0, 49, 1, 0, 0, 0, 0x40 | 0, 13, 0x00, 0});  // a note; row 3 breaks
    korvane_test::LoadedModule loaded = korvane_test::load_module(korvane_test::build_ptm(spec));
    ASSERT_TRUE(loaded.ok);
    CSoundFile& song = *loaded.sndFile;
    MixerSettings settings = song.m_MixerSettings;
    settings.m_mixRate = kRate;
    song.ApplyMixerSettings(settings);
    song.m_noFadeAtEnd = true;

    const double once = 6 * 0.12;  // two rows of pattern 0, four of pattern 1
    if (c.repeats == 0) {
      EXPECT_NEAR(song.GetSongLength(), once, 1e-9);
      const std::vector<SongLengthInfo> subsongs = song.GetAllSubsongLengths();
      ASSERT_EQ(subsongs.size(), 1u);
      EXPECT_NEAR(subsongs[0].duration, once, 1e-9);
      // A seek lands on the row that starts at or after its time; there is none after the end.
      EXPECT_FALSE(song.SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(once + 0.06)).back().targetReached);
      song.SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(once - 0.125));
      EXPECT_EQ(song.m_PlayState.order, 1u);
      EXPECT_EQ(song.m_PlayState.row, 3u);
      song.SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(0.0));
    }
    song.m_nRepeatCount = c.repeats;
    EXPECT_EQ(play(song).frames, static_cast<std::uint64_t>(c.passes * once * kRate));
  }
}

namespace {

// Patterns of the given lengths, each with a note on its first row.
FlowSong subsong_shape(std::vector<std::uint8_t> orders, std::vector<std::uint8_t> rows,
                       std::vector<korvane_test::FlowCommand> commands) {
  FlowSong song;
  song.orders = std::move(orders);
  song.patternRows = std::move(rows);
  song.commands = std::move(commands);
  for (std::uint8_t p = 0; p < song.patternRows.size(); p++)
    song.notes.push_back({p, 0, 0});
  return song;
}

SimulationTarget seek_in_all_subsongs(double seconds) {
  SimulationTarget target = SimulationTarget::ToSeconds(seconds, 0);
  target.acrossSubsongs = true;
  return target;
}

SimulationTarget seek_in_subsong(std::uint32_t subsong, double seconds) {
  SimulationTarget target = SimulationTarget::ToSeconds(seconds, 0);
  target.timedSubsong = subsong;
  return target;
}

std::uint64_t frames_of(double rows) { return static_cast<std::uint64_t>(rows * 6 * 160); }

// Starts the row a seek led to, as playback does, past any skip marker the seek stopped on.
bool first_row_after_seek(CSoundFile& song) { return song.AdvanceRowAndTick() && song.m_PlayState.tickCount == 0; }

}  // namespace

// Order lists of several subsongs. Played one after the other from the start they last as long as
// measured, and a seek on the clock of all of them lands where that playing is at the time, with all
// that came before counted as played. Each subsong alone plays as long as measured, wraps at the end
// of the list to its own start, and a seek in it never leaves it.
TEST(SongFlow, SubsongsPlayAsMeasuredAndSeeksLandWherePlayingIs) {
  using korvane_test::kFlowEndMarker;
  using korvane_test::kFlowSkipMarker;
  struct Case {
    const char* what;
    std::vector<FlowFormat> formats;
    FlowSong song;
    std::vector<double> rows;  // of each subsong, rows of 0.12 s
  };
  // S3M patterns have 64 rows: breaks make them 16.
  const std::vector<korvane_test::FlowCommand> breaks = {
      {0, 15, 1, Flow::Break, 0}, {1, 15, 1, Flow::Break, 0}, {2, 15, 1, Flow::Break, 0}};
  const std::vector<korvane_test::FlowCommand> jump = {
      {0, 15, 1, Flow::Break, 0}, {1, 15, 1, Flow::Break, 0}, {2, 15, 1, Flow::Jump, 9}};
  const Case cases[] = {
      {"skip and end markers part three subsongs",
       {FlowFormat::It},
       subsong_shape({0, kFlowSkipMarker, 1, kFlowEndMarker, 2, kFlowSkipMarker, 3, kFlowEndMarker, 4},
                     {32, 34, 16, 18, 9}, {}),
       {66, 34, 9}},
      // The break on the last order leads past the end of the list: back to the subsong's start.
      {"a break past the end of the list",
       {FlowFormat::S3m, FlowFormat::It},
       subsong_shape({0, kFlowEndMarker, 1, 2}, {16, 16, 16}, breaks),
       {16, 32}},
      {"a jump past the end of the list",
       {FlowFormat::S3m, FlowFormat::It},
       subsong_shape({0, kFlowEndMarker, 1, 2}, {16, 16, 16}, jump),
       {16, 32}},
      // The jump back under a pattern delay ends the first subsong; its skipped target row must not
      // take the next subsong's first row with it.
      {"a jump under a pattern delay ends a subsong",
       {FlowFormat::Mod},
       subsong_shape({0, 1, 2}, {64, 64, 64}, {{1, 6, 1, Flow::PatternDelay, 2}, {1, 6, 2, Flow::Jump, 0}}),
       {64 + 6 + 3, 64}},
      // The jump leaves the loop on its first pass there; ProTracker only on the delayed row's second
      // repetition, and passes over the target row. Order 1 is a subsong of its own that ends where
      // it runs into order 2.
      {"a loop end, a pattern delay and a jump on one row",
       {FlowFormat::Mod},
       loop_end_delay_and_leave(Flow::Jump, {0, 1, 2}),
       {2 + 5 + 63, 64}},
      {"a loop end, a pattern delay and a jump on one row",
       {FlowFormat::Xm, FlowFormat::S3m, FlowFormat::It},
       loop_end_delay_and_leave(Flow::Jump, {0, 1, 2}),
       {2 + 5 + 64, 64}},
      // Where the jump wins over the loop, the loop's counter stays as it was; the next subsong
      // starts with none running and still ends where it meets the rows the first one played.
      {"a jump away from a loop leaves its counter running",
       {FlowFormat::Xm, FlowFormat::It},
       subsong_shape({0, 1, 2}, {64, 64, 64},
                     {{0, 2, 0, Flow::Loop, 0}, {0, 5, 0, Flow::Loop, 2}, {0, 5, 1, Flow::Jump, 2}}),
       {6 + 64, 64}},
      {"a jump away from a loop leaves its counter running",
       {FlowFormat::Mod},
       subsong_shape({0, 1, 2}, {64, 64, 64},
                     {{0, 2, 0, Flow::Loop, 0}, {0, 5, 0, Flow::Loop, 2}, {0, 5, 1, Flow::Jump, 2}}),
       {2 + 3 * 4 + 64, 64}},
  };
  for (const Case& c : cases) {
    for (const FlowFormat format : c.formats) {
      SCOPED_TRACE(std::string(korvane_test::flow_format_name(format)) + ": " + c.what);
      auto song = load_song(format, c.song);
      ASSERT_NE(song, nullptr);
      const std::vector<SongLengthInfo> subsongs = song->GetAllSubsongLengths();
      ASSERT_EQ(subsongs.size(), c.rows.size());
      double allRows = 0;
      for (std::size_t i = 0; i < subsongs.size(); i++) {
        EXPECT_NEAR(subsongs[i].duration, c.rows[i] * 0.12, 1e-9) << "subsong " << i;
        allRows += c.rows[i];
      }

      song->m_SongFlags |= SongPlayAllSubsongs;
      const Playback all = play(*song);
      EXPECT_EQ(all.frames, frames_of(allRows));
      auto seeker = load_song(format, c.song);
      seeker->m_SongFlags |= SongPlayAllSubsongs;
      for (std::size_t r = 0; r < all.rows.size(); r++) {
        const RowStart& start = all.rows[r];
        const double seconds = (static_cast<double>(start.frame) - 0.5) / kRate;
        seeker->SimulatePlayback(SimulateApply, seek_in_all_subsongs(std::max(seconds, 0.0)));
        ASSERT_TRUE(first_row_after_seek(*seeker));
        ASSERT_EQ(seeker->m_PlayState.order, start.order) << "row " << start.row << " at frame " << start.frame;
        ASSERT_EQ(seeker->m_PlayState.row, start.row) << "order " << start.order << " at frame " << start.frame;
        if (r % 16 == 5) {
          auto player = load_song(format, c.song);
          player->m_SongFlags |= SongPlayAllSubsongs;
          player->SimulatePlayback(SimulateApply, seek_in_all_subsongs(seconds));
          EXPECT_EQ(play(*player).frames, all.frames - start.frame) << "from frame " << start.frame;
        }
      }

      for (std::size_t i = 0; i < subsongs.size(); i++) {
        SCOPED_TRACE("subsong " + std::to_string(i));
        // Chosen as a subsong is chosen: the rows of those before it count as played.
        auto alone = load_song(format, c.song);
        alone->SimulatePlayback(SimulateApply,
                                SimulationTarget::ToOrderRow(subsongs[i].startOrder, subsongs[i].startRow));
        const Playback played = play(*alone);
        EXPECT_EQ(played.frames, frames_of(c.rows[i]));
        seeker->m_SongFlags &= ~static_cast<std::uint32_t>(SongPlayAllSubsongs);
        for (const RowStart& start : played.rows) {
          const double seconds = (static_cast<double>(start.frame) - 0.5) / kRate;
          seeker->SimulatePlayback(SimulateApply, seek_in_subsong(i, std::max(seconds, 0.0)));
          ASSERT_TRUE(first_row_after_seek(*seeker));
          ASSERT_EQ(seeker->m_PlayState.order, start.order) << "row " << start.row << " at frame " << start.frame;
          ASSERT_EQ(seeker->m_PlayState.row, start.row) << "order " << start.order << " at frame " << start.frame;
        }
        // Past its end the seek stops at the subsong's last row.
        const std::vector<SongLengthInfo> past =
            alone->SimulatePlayback(SimulateMeasureOnly, seek_in_subsong(i, subsongs[i].duration + 1.0));
        ASSERT_EQ(past.size(), i + 1);
        EXPECT_FALSE(past.back().targetReached);
        EXPECT_NEAR(past.back().duration, subsongs[i].duration, 1e-9);
        EXPECT_EQ(past.back().endOrder, subsongs[i].endOrder);
        EXPECT_EQ(past.back().endRow, subsongs[i].endRow);
      }
    }
  }
}
