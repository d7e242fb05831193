// The pattern container: inserting, numbering, counting and copying patterns.
#include <gtest/gtest.h>

#include "soundlib/model/PatternList.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane_test::make_module;

// Inserting pattern 5 grows the list to six slots, and slots 0 to 4 hold no pattern. CountInUse
// gives 6, one past the highest existing pattern, not the number of patterns. A slot with no
// pattern still belongs to the list, and IsPatternEmpty is false for it but true for the new blank
// pattern.
TEST(PatternList, InsertGrowsToTheNumber) {
  auto sndFile = make_module(ModTypeIt, 4);
  PatternList& patterns = sndFile->m_Patterns;
  EXPECT_EQ(patterns.CountInUse(), 0);
  ASSERT_TRUE(patterns.Insert(5, 64));
  EXPECT_EQ(patterns.Size(), 6);
  for (std::uint16_t i = 0; i < 5; i++)
    EXPECT_FALSE(patterns.IsValidIndex(i)) << i;
  EXPECT_TRUE(patterns.IsValidIndex(5));
  EXPECT_FALSE(patterns.IsValidIndex(6));
  EXPECT_EQ(patterns[5].GetNumRows(), 64u);
  EXPECT_EQ(&patterns[3].GetOwner(), &patterns);
  EXPECT_EQ(patterns.CountInUse(), 6);
  EXPECT_TRUE(patterns.IsPatternEmpty(5));
  EXPECT_FALSE(patterns.IsPatternEmpty(4));
}

// An existing pattern is never replaced. Row counts of 0 or above 1024 and the invalid index are
// refused, the list size stays 1, and 1024 rows is accepted. A module with no channels cannot hold
// any pattern.
TEST(PatternList, InsertRefusesNumbersAndRowCountsOutsideTheLimits) {
  auto sndFile = make_module(ModTypeIt, 4);
  PatternList& patterns = sndFile->m_Patterns;
  ASSERT_TRUE(patterns.Insert(0, 32));
  patterns[0].GetCell(0, 0).note = 1;
  EXPECT_FALSE(patterns.Insert(0, 64));  // already there: left as it was
  EXPECT_EQ(patterns[0].GetNumRows(), 32u);
  EXPECT_EQ(patterns[0].GetCell(0, 0).note, 1);
  // Row counts and numbers straight from a file: refused before anything is allocated.
  EXPECT_FALSE(patterns.Insert(1, 0));
  EXPECT_FALSE(patterns.Insert(1, 1025));
  EXPECT_FALSE(patterns.Insert(PatternIndexInvalid, 64));
  EXPECT_EQ(patterns.Size(), 1);
  EXPECT_TRUE(patterns.Insert(1, 1024));

  auto silent = make_module(ModTypeIt, 0);  // no channels: no cells, so no pattern
  EXPECT_FALSE(silent->m_Patterns.Insert(0, 64));
}

// Each call takes the lowest free index. Removing pattern 2 leaves a gap without shrinking the
// list, and the next call fills that gap. A row count of 0 is refused with PatternIndexInvalid.
TEST(PatternList, InsertAnyFillsTheFirstGap) {
  auto sndFile = make_module(ModTypeIt, 2);
  PatternList& patterns = sndFile->m_Patterns;
  for (std::uint16_t i = 0; i < 4; i++)
    ASSERT_EQ(patterns.InsertAny(64), i);
  patterns.Remove(2);
  EXPECT_FALSE(patterns.IsValidIndex(2));
  EXPECT_EQ(patterns.Size(), 4);
  EXPECT_EQ(patterns.InsertAny(16), 2);
  EXPECT_EQ(patterns.InsertAny(0), PatternIndexInvalid);
}

// With all 100 S3M slots full, passing true refuses a new pattern, while passing false accepts it
// at index 100.
TEST(PatternList, InsertAnyRespectsTheFormatLimit) {
  auto sndFile = make_module(ModTypeS3m, 1);  // S3M allows 100 patterns
  PatternList& patterns = sndFile->m_Patterns;
  for (std::uint16_t i = 0; i < 100; i++)
    ASSERT_TRUE(patterns.Insert(i, 64));
  EXPECT_EQ(patterns.InsertAny(64, true), PatternIndexInvalid);
  EXPECT_EQ(patterns.InsertAny(64, false), 100);
}

// The copy goes to the first free index, 1, and equals the source in cells, name and signature.
// Duplicating a missing pattern returns PatternIndexInvalid.
TEST(PatternList, DuplicateCopiesEverything) {
  auto sndFile = make_module(ModTypeZrkm, 2);
  PatternList& patterns = sndFile->m_Patterns;
  ASSERT_TRUE(patterns.Insert(0, 48));
  patterns[0].GetCell(47, 1).note = 70;
  patterns[0].SetName("chorus");
  ASSERT_TRUE(patterns[0].SetSignature(3, 12));
  const std::uint16_t copy = patterns.Duplicate(0);
  ASSERT_EQ(copy, 1);
  EXPECT_TRUE(patterns[copy] == patterns[0]);
  EXPECT_EQ(patterns[copy].GetName(), "chorus");
  EXPECT_EQ(patterns.Duplicate(7), PatternIndexInvalid);
}

// Only pattern 1 is named, yet CountNamed gives 2, so it counts up to the highest named index.
// Likewise CountInUse drops from 4 to 2 when pattern 3 is removed. ResetSignatures clears both the
// signature and the swing. SetCount(10) makes ten slots, all without patterns; after SetCount(1)
// the one slot was never filled, so CountInUse is 0.
TEST(PatternList, CountsAndSignatures) {
  auto sndFile = make_module(ModTypeIt, 1);
  PatternList& patterns = sndFile->m_Patterns;
  ASSERT_TRUE(patterns.Insert(1, 64));
  ASSERT_TRUE(patterns.Insert(3, 64));
  patterns[1].SetName("a");
  EXPECT_EQ(patterns.CountNamed(), 2);
  EXPECT_EQ(patterns.CountInUse(), 4);
  patterns.Remove(3);
  EXPECT_EQ(patterns.CountInUse(), 2);

  ASSERT_TRUE(patterns[1].SetSignature(4, 16));
  patterns[1].GetSwing().Resize(4);
  patterns.ResetSignatures();  // IT cannot keep them
  EXPECT_FALSE(patterns[1].HasSignature());
  EXPECT_TRUE(patterns[1].GetSwing().empty());

  patterns.SetCount(10);
  EXPECT_EQ(patterns.Size(), 10);
  EXPECT_FALSE(patterns.IsValidIndex(9));
  patterns.SetCount(1);
  EXPECT_EQ(patterns.CountInUse(), 0);
}

// Assignment replaces the target's patterns entirely, so its own pattern 0 is gone. The copied
// cell is converted to the target's IT format, turning parameter 0x30 into 0xF3, and it belongs to
// the target module. A target with a different channel count receives nothing. After a move, each
// pattern's owner is the receiving list.
TEST(PatternList, AssignmentBetweenModules) {
  auto source = make_module(ModTypeXm, 2);
  ASSERT_TRUE(source->m_Patterns.Insert(2, 16));
  source->m_Patterns[2].GetCell(0, 0).command = EffectType::PanningSlide;
  source->m_Patterns[2].GetCell(0, 0).param = 0x30;

  auto target = make_module(ModTypeIt, 2);
  ASSERT_TRUE(target->m_Patterns.Insert(0, 8));
  target->m_Patterns = source->m_Patterns;
  EXPECT_FALSE(target->m_Patterns.IsValidIndex(0));
  ASSERT_TRUE(target->m_Patterns.IsValidIndex(2));
  EXPECT_EQ(target->m_Patterns[2].GetCell(0, 0).param, 0xF3);  // converted to IT on the way
  EXPECT_EQ(&target->m_Patterns[2].GetSoundFile(), target.get());

  auto other = make_module(ModTypeIt, 3);  // another channel count: nothing happens
  other->m_Patterns = source->m_Patterns;
  EXPECT_EQ(other->m_Patterns.Size(), 0);

  auto moved = make_module(ModTypeXm, 2);
  moved->m_Patterns = std::move(source->m_Patterns);
  ASSERT_TRUE(moved->m_Patterns.IsValidIndex(2));
  EXPECT_EQ(&moved->m_Patterns[2].GetOwner(), &moved->m_Patterns);
}
