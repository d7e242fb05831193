// Visited-row tracker: played rows, pattern-loop states, unplayed-position search, edits between
// visits and hand-over of marks, on modules built in code.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "soundlib/engine/RowVisitor.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

using Channels = std::array<ChannelState, 4>;

constexpr std::uint64_t Basis = 0xCBF29CE484222325ull;
constexpr std::uint64_t Prime = 0x00000100000001B3ull;

// An IT module with the given 4-row patterns and order list.
std::unique_ptr<CSoundFile> MakeSong(std::initializer_list<std::uint16_t> orders, std::uint16_t patterns = 3,
                                     std::uint32_t rows = 4) {
  auto sndFile = korvane_test::make_module(ModTypeIt, 4);
  for (std::uint16_t p = 0; p < patterns; p++)
    EXPECT_TRUE(sndFile->m_Patterns.Insert(p, rows));
  for (std::uint16_t order : orders)
    sndFile->Order().Append(order);
  sndFile->m_visitedRows.Initialize(true);
  return sndFile;
}

Channels LoopCounts(std::uint8_t c0, std::uint8_t c1 = 0, std::uint8_t c2 = 0, std::uint8_t c3 = 0) {
  Channels channels{};
  channels[0].patternLoopCount = c0;
  channels[1].patternLoopCount = c1;
  channels[2].patternLoopCount = c2;
  channels[3].patternLoopCount = c3;
  return channels;
}

TEST(VisitedRowTracker, HashLoopStateFollowsFnv1aOverRunningLoops) {
  const Channels plain{};
  EXPECT_EQ(VisitedRowTracker::HashLoopState(plain, false), Basis);
  EXPECT_EQ(VisitedRowTracker::HashLoopState(plain, true), 0xAF64724C8602EB6Eull);

  // Only channel 2 runs a loop (count 1): index and count are folded in.
  const std::uint64_t expected = (((Basis ^ 2) * Prime) ^ 1) * Prime;
  EXPECT_EQ(VisitedRowTracker::HashLoopState(LoopCounts(0, 0, 1), false), expected);
  // The same count on another channel, or another count, is another state.
  EXPECT_NE(VisitedRowTracker::HashLoopState(LoopCounts(0, 1), false), expected);
  EXPECT_NE(VisitedRowTracker::HashLoopState(LoopCounts(0, 0, 2), false), expected);
}

TEST(VisitedRowTracker, RowPlayedTwiceIsVisited) {
  auto song = MakeSong({0, 1});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  EXPECT_FALSE(tracker.Visit(0, 2, plain, false));
  EXPECT_FALSE(tracker.Visit(1, 2, plain, false));  // same row number, other order
  EXPECT_TRUE(tracker.Visit(0, 2, plain, false));
  EXPECT_EQ(tracker.GetLoopVisits(), 0u);
  // A position jump back to the start with no loop running comes round to a played row.
  EXPECT_FALSE(tracker.Visit(0, 0, plain, false));
  EXPECT_TRUE(tracker.Visit(0, 0, plain, false));
}

TEST(VisitedRowTracker, PositionsOutsideTheSongAreNeverVisited) {
  auto song = MakeSong({0, 0xFFFE, 1});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  const struct {
    std::uint16_t order;
    std::uint32_t row;
  } cases[] = {
      {3, 0},           // beyond the order list
      {0, 4},           // beyond the pattern
      {0, 0xFFFFFFFF},  // far beyond the pattern
      {1, 1},           // a skip marker counts as a one-row entry
      {0xFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " row " << c.row);
    EXPECT_FALSE(tracker.Visit(c.order, c.row, plain, false));
    EXPECT_FALSE(tracker.Visit(c.order, c.row, plain, false));
  }
  // Nothing was recorded: the first row of the song is still unplayed.
  std::uint16_t order = 0;
  std::uint32_t row = 0;
  ASSERT_TRUE(tracker.FindUnvisitedRow(order, row, false));
  EXPECT_EQ(order, 0);
  EXPECT_EQ(row, 0u);
}

TEST(VisitedRowTracker, PatternLoopIsNotTakenForTheSongEnd) {
  // Rows 1..2 closed by a loop with 2 repetitions (E62 / SB2) play three times: first with no
  // loop running, then with the loop counter at 2 and 1.
  for (const EffectType loopCommand : {EffectType::ExtendedGroupE, EffectType::ExtendedGroupS}) {
    auto song = MakeSong({0});
    PatternCell& cell = song->m_Patterns[0].GetCell(2, 1);
    cell.command = loopCommand;
    cell.param = loopCommand == EffectType::ExtendedGroupE ? 0x62 : 0xB2;
    song->m_visitedRows.Initialize(true);
    VisitedRowTracker& tracker = song->m_visitedRows;

    const Channels plain{};
    EXPECT_FALSE(tracker.Visit(0, 0, plain, false));
    for (const std::uint8_t pass : {0, 2, 1}) {
      SCOPED_TRACE(testing::Message() << "loop counter " << int(pass));
      EXPECT_FALSE(tracker.Visit(0, 1, LoopCounts(0, pass), false));
      EXPECT_FALSE(tracker.Visit(0, 2, LoopCounts(0, pass), false));
    }
    EXPECT_FALSE(tracker.Visit(0, 3, plain, false));
    EXPECT_EQ(tracker.GetLoopVisits(), 4u);

    // The song then starts over: every pass comes round again in the same state.
    EXPECT_TRUE(tracker.Visit(0, 0, plain, false));
    for (const std::uint8_t pass : {0, 2, 1})
      EXPECT_TRUE(tracker.Visit(0, 1, LoopCounts(0, pass), false));
    EXPECT_TRUE(tracker.Visit(0, 3, plain, false));
    EXPECT_EQ(tracker.GetLoopVisits(), 4u);
  }
}

TEST(VisitedRowTracker, PlainVisitIsKeptWhenTheRowLaterRunsInALoop) {
  auto song = MakeSong({0});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  const Channels looping = LoopCounts(0, 0, 0, 3);
  EXPECT_FALSE(tracker.Visit(0, 1, plain, false));
  EXPECT_FALSE(tracker.Visit(0, 1, looping, false));  // a new state, not a repeat
  EXPECT_EQ(tracker.GetLoopVisits(), 1u);
  EXPECT_TRUE(tracker.Visit(0, 1, plain, false));  // the plain visit was recorded first
  EXPECT_TRUE(tracker.Visit(0, 1, looping, false));
  // A row reached through the skip-row rule is a state of its own.
  EXPECT_FALSE(tracker.Visit(0, 1, plain, true));
  EXPECT_TRUE(tracker.Visit(0, 1, plain, true));
}

TEST(VisitedRowTracker, FindUnvisitedRowSkipsMarkersAndPlayedOrders) {
  // Order 1 is a skip marker and order 3 an end marker: neither is ever a position to play.
  auto song = MakeSong({0, 0xFFFE, 1, 0xFFFF, 2});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  for (std::uint32_t row = 0; row < 4; row++)
    tracker.Visit(0, row, plain, false);
  tracker.Visit(2, 0, plain, false);
  tracker.Visit(2, 1, plain, false);

  const struct {
    bool wholePattern;
    std::uint16_t order;
    std::uint32_t row;
  } cases[] = {
      {false, 2, 2},  // first unplayed row of the partly played order
      {true, 4, 0},   // the partly played order is passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wholePattern ? "whole pattern" : "any row");
    std::uint16_t order = 0;
    std::uint32_t row = 0;
    ASSERT_TRUE(tracker.FindUnvisitedRow(order, row, c.wholePattern));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(row, c.row);
  }

  for (std::uint32_t row = 0; row < 4; row++) {
    tracker.Visit(2, row, plain, false);
    tracker.Visit(4, row, plain, false);
  }
  std::uint16_t order = 0;
  std::uint32_t row = 0;
  EXPECT_FALSE(tracker.FindUnvisitedRow(order, row, false));
  EXPECT_EQ(order, 0xFFFF);
  EXPECT_EQ(row, 0xFFFFFFFFu);
}

TEST(VisitedRowTracker, EditsKeepMarksUntilReset) {
  auto song = MakeSong({0});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  EXPECT_FALSE(tracker.Visit(0, 0, plain, false));
  // The pattern grows and the order list gets a new entry after the tables were sized.
  ASSERT_TRUE(song->m_Patterns[0].Resize(8));
  song->Order().Append(1);
  EXPECT_FALSE(tracker.Visit(0, 6, plain, false));
  EXPECT_FALSE(tracker.Visit(1, 3, plain, false));
  EXPECT_TRUE(tracker.Visit(0, 0, plain, false));  // kept across the re-initialisation
  EXPECT_TRUE(tracker.Visit(0, 6, plain, false));

  song->ResetAllChannels();
  EXPECT_FALSE(tracker.Visit(0, 0, plain, false));
  EXPECT_FALSE(tracker.Visit(1, 3, plain, false));
}

TEST(VisitedRowTracker, MoveAssignmentHandsOverTheMarks) {
  auto song = MakeSong({0, 1});
  const Channels plain{};
  song->m_visitedRows.Visit(0, 0, plain, false);
  song->m_visitedRows.Visit(0, 1, LoopCounts(1), false);
  ASSERT_EQ(song->m_visitedRows.GetLoopVisits(), 1u);

  VisitedRowTracker simulated(*song, 0);
  simulated.Visit(1, 2, plain, false);
  simulated.Visit(1, 3, LoopCounts(2), false);
  simulated.Visit(1, 3, LoopCounts(1), false);
  song->m_visitedRows = std::move(simulated);

  VisitedRowTracker& tracker = song->m_visitedRows;
  EXPECT_EQ(tracker.GetLoopVisits(), 1u);  // the receiver's own count stays
  EXPECT_TRUE(tracker.Visit(1, 2, plain, false));
  EXPECT_TRUE(tracker.Visit(1, 3, LoopCounts(1), false));
  EXPECT_FALSE(tracker.Visit(0, 0, plain, false));  // the receiver's old marks are gone

  // The source is left without marks.
  std::uint16_t order = 0xFFFF;
  std::uint32_t row = 0;
  ASSERT_TRUE(simulated.FindUnvisitedRow(order, row, true));
  EXPECT_EQ(order, 0);
  EXPECT_EQ(row, 0u);
}

TEST(VisitedRowTracker, FollowsItsOwnSequence) {
  auto song = MakeSong({0});
  const std::uint8_t second = song->m_Sequences.AppendSequence();
  song->m_Sequences(second).Append(1);
  song->m_Sequences(second).Append(2);
  song->m_Sequences.SelectSequence(0);
  VisitedRowTracker tracker(*song, second);
  EXPECT_EQ(tracker.GetOrderList().size(), 2u);
  EXPECT_EQ(song->m_visitedRows.GetOrderList().size(), 1u);  // the module's follows the current one
  const Channels plain{};
  EXPECT_FALSE(tracker.Visit(1, 3, plain, false));
  EXPECT_TRUE(tracker.Visit(1, 3, plain, false));
}

}  // namespace

// After a subsong ends, the rows it played count as played in any loop state, while the running
// subsong's own rows still follow the loop state; and starting a subsong costs no more than the rows
// it marks, not a copy of every mark, so a song of thousands of one-row subsongs measures quickly.
TEST(VisitedRowTracker, RowsOfEarlierSubsongsArePlayedInAnyLoopState) {
  auto song = MakeSong({0, 1, 2});
  VisitedRowTracker& tracker = song->m_visitedRows;
  const Channels plain{};
  EXPECT_FALSE(tracker.Visit(0, 0, LoopCounts(2), false));
  EXPECT_FALSE(tracker.Visit(0, 0, LoopCounts(1), false));  // another pass of the same subsong's loop

  tracker.StartNextSubsong();
  EXPECT_TRUE(tracker.Visit(0, 0, plain, false));
  EXPECT_FALSE(tracker.Visit(1, 0, LoopCounts(2), false));
  EXPECT_FALSE(tracker.Visit(1, 0, LoopCounts(1), false));  // the running subsong's rows keep their loop rule
  EXPECT_TRUE(tracker.Visit(1, 0, LoopCounts(1), false));

  tracker.StartNextSubsong();
  EXPECT_TRUE(tracker.Visit(1, 0, LoopCounts(3), false));

  tracker.Initialize(true);  // a reset forgets every subsong
  EXPECT_FALSE(tracker.Visit(0, 0, plain, false));
}

TEST(VisitedRowTracker, ManySubsongsCostTheirRowsOnly) {
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "allocation counts need the sanitizer build";
  // "0 --- 0 --- ...": every order of one-row pattern 0 is a subsong of its own.
  constexpr std::uint16_t kOrders = 4000;
  auto song = korvane_test::make_module(ModTypeIt, 1);
  ASSERT_TRUE(song->m_Patterns.Insert(0, 1));
  for (std::uint16_t o = 0; o < kOrders; o++)
    song->Order().Append(o % 2 == 0 ? 0 : 0xFFFF);
  song->m_visitedRows.Initialize(true);

  korvane_test::AllocationProbe probe;
  const auto subsongs = song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::AllSubsongsOf(0));
  EXPECT_EQ(subsongs.size(), kOrders / 2u);
  EXPECT_LT(probe.count(), 40u * kOrders);
}
