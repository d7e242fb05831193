// Patterns: allocation, resizing, placing extra commands, comparison and copying between modules.
#include <gtest/gtest.h>

#include "soundlib/model/Pattern.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane_test::make_module;
using E = EffectType;
using V = VolumeEffectType;

namespace {

// A module of the given type with one pattern of `rows` rows.
struct PatternFixture {
  // Each fixture owns a fresh module and inserts pattern 0 with the requested row count. A failed
  // insert is only reported, and the fixture is still built, so later calls to pattern() in that
  // test would act on a missing pattern.
  PatternFixture(ModuleType type, std::uint16_t channels, std::uint32_t rows) : sndFile(make_module(type, channels)) {
    EXPECT_TRUE(sndFile->m_Patterns.Insert(0, rows));
  }
  // Returns a reference into the module's pattern list. It stays valid only while the fixture, and
  // so sndFile, is alive.
  Pattern& pattern() { return sndFile->m_Patterns[0]; }
  std::unique_ptr<CSoundFile> sndFile;
};

// Only the effect command and its parameter are set, and every other field keeps its default. The
// cell is used both to fill a pattern and as the expected value in EXPECT_EQ, so the two must be
// built the same way.
PatternCell EffectCell(E command, std::uint8_t param) {
  PatternCell cell;
  cell.command = command;
  cell.param = param;
  return cell;
}

}  // namespace

TEST(Pattern, AllocateClearsInPlaceAndRefusesBadRowCounts) {
  PatternFixture f(ModTypeIt, 4, 64);
  Pattern& pattern = f.pattern();
  // Cells are stored flat, one per row and channel: 64 rows × 4 channels = 256.
  ASSERT_EQ(pattern.GetCells().size(), 64u * 4);
  pattern.GetCell(3, 2).note = 49;
  // Keeps the buffer address so the next check can show that re-allocating to the same size reuses
  // the storage and only clears it.
  const PatternCell* before = pattern.GetCells().data();
  EXPECT_TRUE(pattern.Allocate(64));
  EXPECT_EQ(pattern.GetCells().data(), before);
  EXPECT_EQ(pattern.GetCell(3, 2).note, 0);
  // Both refusals must leave the pattern as it was, which the row count of 64 below confirms.
  EXPECT_FALSE(pattern.Allocate(0));
  EXPECT_FALSE(pattern.Allocate(1025));  // a row count from a file never allocates beyond the limit
  EXPECT_EQ(pattern.GetNumRows(), 64u);
}

TEST(Pattern, ResizeKeepsCellsWhereTheyBelong) {
  struct Case {
    std::uint32_t rows;
    bool atEnd;
    std::uint32_t markerRow;  // where the cell of old row 0 ends up
  };
  // Old row 0 stays at row 0 when growing at the end. Growing at the start puts 64 new rows in
  // front, so old row 0 becomes row 64. Shrinking at the end to 32 keeps row 0 and drops the cell
  // in row 63.
  const Case cases[] = {{128, true, 0}, {128, false, 64}, {32, true, 0}};
  for (const auto& c : cases) {
    PatternFixture f(ModTypeIt, 2, 64);
    Pattern& pattern = f.pattern();
    pattern.GetCell(0, 1).note = 61;
    pattern.GetCell(63, 0).note = 62;
    // The second argument set to true makes the format's row rules apply, as the S3M refusal in
    // ResizeRefusals shows. The third argument chooses whether rows are added or removed at the
    // end or at the start.
    ASSERT_TRUE(pattern.Resize(c.rows, true, c.atEnd));
    EXPECT_EQ(pattern.GetNumRows(), c.rows);
    ASSERT_EQ(pattern.GetCells().size(), c.rows * 2);
    EXPECT_EQ(pattern.GetCell(c.markerRow, 1).note, 61) << c.rows << (c.atEnd ? " at end" : " at start");
    if (c.rows > 64) {
      // Old row 63 moves by the same offset: it lands on 63 when growing at the end and on 127
      // when growing at the start.
      EXPECT_EQ(pattern.GetCell(c.markerRow + 63, 0).note, 62);
      // The added rows are empty.
      EXPECT_TRUE(pattern.IsEmptyRow(c.atEnd ? 64 : 0));
      // The added rows are 64–127 when growing at the end and 0–63 when growing at the start. The
      // first and last of them are checked.
      EXPECT_TRUE(pattern.IsEmptyRow(c.atEnd ? 127 : 63));
    }
  }
  // Cutting rows off the start drops the first rows.
  PatternFixture f(ModTypeIt, 2, 64);
  f.pattern().GetCell(40, 0).note = 5;
  // Removing 32 rows from the start shifts every kept row up by 32, so row 40 becomes row 8.
  ASSERT_TRUE(f.pattern().Resize(32, true, false));
  EXPECT_EQ(f.pattern().GetCell(8, 0).note, 5);
}

TEST(Pattern, ResizeRefusals) {
  PatternFixture f(ModTypeIt, 2, 64);
  // A resize to the current size is refused, not treated as a successful no-op.
  EXPECT_FALSE(f.pattern().Resize(64));
  EXPECT_FALSE(f.pattern().Resize(0));
  EXPECT_FALSE(f.pattern().Resize(1025, false));
  // 1024 rows is the largest count accepted even with the format rules turned off, and 1025 is
  // refused above.
  EXPECT_TRUE(f.pattern().Resize(1024, false));
  PatternFixture s3m(ModTypeS3m, 2, 64);
  EXPECT_FALSE(s3m.pattern().Resize(128, true));  // S3M patterns have exactly 64 rows
  EXPECT_TRUE(s3m.pattern().Resize(128, false));
}

TEST(Pattern, SignatureAndName) {
  PatternFixture f(ModTypeIt, 1, 16);
  Pattern& pattern = f.pattern();
  // Rows per beat must be non-zero, rows per measure must be at least rows per beat and at most
  // 1024. Each refused call leaves the stored 4/16.
  EXPECT_TRUE(pattern.SetSignature(4, 16));
  EXPECT_FALSE(pattern.SetSignature(0, 16));
  EXPECT_FALSE(pattern.SetSignature(8, 4));
  EXPECT_FALSE(pattern.SetSignature(4, 1025));
  EXPECT_EQ(pattern.GetRowsPerBeat(), 4u);
  EXPECT_EQ(pattern.GetRowsPerMeasure(), 16u);

  // The buffer holds a NUL at index 5 and a stray byte after it, so the name stops at the first
  // NUL even though the length covers 7 bytes.
  const char name[] = {'i', 'n', 't', 'r', 'o', '\0', 'x'};
  EXPECT_TRUE(pattern.SetNameFromBuffer(name, sizeof(name)));
  EXPECT_EQ(pattern.GetName(), "intro");
  // The given length cuts the name without needing a terminator.
  EXPECT_TRUE(pattern.SetNameFromBuffer(name, 3));
  EXPECT_EQ(pattern.GetName(), "int");
  EXPECT_FALSE(pattern.SetNameFromBuffer(nullptr, 3));
  EXPECT_FALSE(pattern.SetNameFromBuffer(name, 0));

  // Deallocating drops the cells, rows, signature and name together. IsEmptyRow on a pattern with
  // no cells still answers true.
  pattern.Deallocate();
  EXPECT_FALSE(pattern.HasCells());
  EXPECT_EQ(pattern.GetNumRows(), 0u);
  EXPECT_FALSE(pattern.HasSignature());
  EXPECT_TRUE(pattern.GetName().empty());
  EXPECT_TRUE(pattern.IsEmptyRow(0));
}

TEST(Pattern, PlaceEffectMovesIntoAFreeVolumeColumn) {
  PatternFixture f(ModTypeIt, 3, 4);
  Pattern& pattern = f.pattern();
  for (std::uint16_t channel = 0; channel < 3; channel++)
    pattern.GetCell(1, channel) = EffectCell(E::Vibrato, 0x44);
  // Channel 0's volume column is now taken, so channel 1 is the first channel with a free volume
  // column in row 1.
  pattern.GetCell(1, 0).volcmd = V::SetVolume;

  // Row 1 has no free effect column; the slide goes to the first free volume column instead.
  auto request =
      EffectPlacement::Effect(E::VolumeSlide, 0x05).Row(1).Retry(EffectPlacement::RetryNextRow).AllowColumnMove();
  // The slide 0x05 turns into a volume-column slide down with value 5 in channel 1, and that
  // channel's effect column is left alone.
  EXPECT_TRUE(pattern.PlaceEffect(request));
  // PlaceEffect writes back the row it used into the request. Here it stays 1 because no retry was
  // needed.
  EXPECT_EQ(request.row, 1u);
  EXPECT_EQ(pattern.GetCell(1, 1).volcmd, V::VolumeSlideDown);
  EXPECT_EQ(pattern.GetCell(1, 1).vol, 5);
  EXPECT_EQ(pattern.GetCell(1, 1).command, E::Vibrato);

  // No free volume column left in row 2 either, and no retry: refused, nothing written.
  for (std::uint16_t channel = 0; channel < 3; channel++) {
    pattern.GetCell(2, channel) = EffectCell(E::Vibrato, 0x44);
    pattern.GetCell(2, channel).volcmd = V::SetVolume;
  }
  auto refused = EffectPlacement::Effect(E::VolumeSlide, 0x05).Row(2).AllowColumnMove();
  // Without a retry mode a row with no free column fails outright.
  EXPECT_FALSE(pattern.PlaceEffect(refused));
  EXPECT_EQ(pattern.GetCell(2, 2).volcmd, V::SetVolume);
}

TEST(Pattern, PlaceEffectRetriesOtherRows) {
  PatternFixture f(ModTypeIt, 1, 4);
  Pattern& pattern = f.pattern();
  pattern.GetCell(1, 0) = EffectCell(E::Vibrato, 0x44);
  // Speed has no volume-column form, so it goes to the next row with room.
  auto next = EffectPlacement::Effect(E::SetSpeed, 3).Row(1).Retry(EffectPlacement::RetryNextRow);
  // The request's row is updated to the row that took the command.
  EXPECT_TRUE(pattern.PlaceEffect(next));
  EXPECT_EQ(next.row, 2u);
  EXPECT_EQ(pattern.GetCell(2, 0), EffectCell(E::SetSpeed, 3));
  auto previous = EffectPlacement::Effect(E::SetTempo, 0x80).Row(1).Retry(EffectPlacement::RetryPreviousRow);
  EXPECT_TRUE(pattern.PlaceEffect(previous));
  // Retrying backwards from row 1 reaches row 0, which is empty, so the tempo goes there.
  EXPECT_EQ(pattern.GetCell(0, 0), EffectCell(E::SetTempo, 0x80));
  // Nothing before row 0.
  auto none = EffectPlacement::Effect(E::PositionJump, 1).Row(0).Retry(EffectPlacement::RetryPreviousRow);
  // Row 0 with a backwards retry has no earlier row left, so the request fails.
  EXPECT_FALSE(pattern.PlaceEffect(none));
}

TEST(Pattern, PlaceEffectSameCommandCountsAsDone) {
  PatternFixture f(ModTypeIt, 2, 2);
  Pattern& pattern = f.pattern();
  pattern.GetCell(0, 1) = EffectCell(E::SetSpeed, 6);
  auto request = EffectPlacement::Effect(E::SetSpeed, 3);
  // The same command already in another channel of the row counts as success, and nothing is
  // written.
  EXPECT_TRUE(pattern.PlaceEffect(request));
  EXPECT_EQ(pattern.GetCell(0, 0).command, E::None);
  request.EvenIfPresent();
  // EvenIfPresent forces a write, and the command goes to channel 0, the first free effect column.
  EXPECT_TRUE(pattern.PlaceEffect(request));
  EXPECT_EQ(pattern.GetCell(0, 0), EffectCell(E::SetSpeed, 3));
}

TEST(Pattern, PlaceEffectMakesRoomByMovingPanning) {
  // Outside S3M, a panning command moves to the volume column as (p + 2) / 4.
  PatternFixture it(ModTypeIt, 1, 1);
  it.pattern().GetCell(0, 0) = EffectCell(E::SetPanning, 0x80);
  auto request = EffectPlacement::Effect(E::SetSpeed, 4).AllowColumnMove();
  // The panning moves out of the effect column to make room. Worked example: (0x80 + 2) / 4 = 130
  // / 4 = 32 with integer division.
  EXPECT_TRUE(it.pattern().PlaceEffect(request));
  EXPECT_EQ(it.pattern().GetCell(0, 0).volcmd, V::SetPanning);
  EXPECT_EQ(it.pattern().GetCell(0, 0).vol, 32);
  EXPECT_EQ(it.pattern().GetCell(0, 0).command, E::SetSpeed);

  // S3M surround panning (0xA4) has no volume-column form: it stays, and a request for it stays too.
  PatternFixture s3m(ModTypeS3m, 1, 1);
  s3m.pattern().GetCell(0, 0) = EffectCell(E::SetPanning, 0xA4);
  auto speed = EffectPlacement::Effect(E::SetSpeed, 4).AllowColumnMove();
  // The surround value can't move to the volume column, so the speed request fails and the cell is
  // unchanged.
  EXPECT_FALSE(s3m.pattern().PlaceEffect(speed));
  EXPECT_EQ(s3m.pattern().GetCell(0, 0), EffectCell(E::SetPanning, 0xA4));
  s3m.pattern().GetCell(0, 0) = EffectCell(E::SetSpeed, 4);
  auto surround = EffectPlacement::Effect(E::SetPanning, 0xA4).AllowColumnMove();
  // The effect column holds speed and the surround value has no volume-column form, so there is
  // nowhere to put it.
  EXPECT_FALSE(s3m.pattern().PlaceEffect(surround));
  auto pan = EffectPlacement::Effect(E::SetPanning, 0x40).AllowColumnMove();
  // In S3M the value 0x40 becomes 0x20 in the volume column, not the (p + 2) / 4 = 16 that the IT
  // case above uses.
  EXPECT_TRUE(s3m.pattern().PlaceEffect(pan));
  EXPECT_EQ(s3m.pattern().GetCell(0, 0).volcmd, V::SetPanning);
  EXPECT_EQ(s3m.pattern().GetCell(0, 0).vol, 0x20);
}

TEST(Pattern, PlaceEffectVolumeRequestFallsBackToEffectColumn) {
  PatternFixture f(ModTypeXm, 1, 1);
  f.pattern().GetCell(0, 0).volcmd = V::VibratoDepth;
  auto request = EffectPlacement::Volume(V::SetPanning, 64).AllowColumnMove();
  // The volume column is taken, so the volume-column panning of 64 lands in the effect column as
  // parameter 255.
  EXPECT_TRUE(f.pattern().PlaceEffect(request));
  EXPECT_EQ(f.pattern().GetCell(0, 0).command, E::SetPanning);
  EXPECT_EQ(f.pattern().GetCell(0, 0).param, 255);
}

TEST(Pattern, PlaceEffectChannelRange) {
  PatternFixture f(ModTypeIt, 1, 2);
  auto any = EffectPlacement::Effect(E::SetSpeed, 3);
  // A request with no channel or row given starts at row 0 and takes any free channel.
  EXPECT_TRUE(f.pattern().PlaceEffect(any));
  auto outside = EffectPlacement::Effect(E::SetTempo, 0x80).Channel(1);
  // Channel 1 lies outside a one-channel pattern, and row 2 lies past a two-row pattern. Both
  // requests are refused.
  EXPECT_FALSE(f.pattern().PlaceEffect(outside));
  auto pastEnd = EffectPlacement::Effect(E::SetTempo, 0x80).Row(2);
  EXPECT_FALSE(f.pattern().PlaceEffect(pastEnd));
}

TEST(Pattern, EqualityIgnoresValuesWithoutCommand) {
  PatternFixture a(ModTypeIt, 2, 4), b(ModTypeIt, 2, 4);
  a.pattern().GetCell(1, 1).vol = 33;
  a.pattern().GetCell(1, 1).param = 7;
  // With no volume or effect command set, the vol and param values are ignored by ==.
  EXPECT_TRUE(a.pattern() == b.pattern());
  a.pattern().GetCell(1, 1).note = NotePc;  // parameter-control data always counts
  b.pattern().GetCell(1, 1).note = NotePc;
  EXPECT_FALSE(a.pattern() == b.pattern());
  b.pattern().GetCell(1, 1) = a.pattern().GetCell(1, 1);
  EXPECT_TRUE(a.pattern() == b.pattern());
  // The swing tables take part in the comparison, so a resized swing makes otherwise equal
  // patterns differ.
  b.pattern().GetSwing().Resize(4);
  EXPECT_FALSE(a.pattern() == b.pattern());
}

TEST(Pattern, CopyBetweenModules) {
  PatternFixture xm(ModTypeXm, 2, 8);
  xm.pattern().GetCell(0, 0) = EffectCell(E::ExtendedGroupE, 0xC0);
  xm.pattern().SetName("verse");

  PatternFixture it(ModTypeIt, 2, 4);
  // Assigning across module types converts the cells: XM's extended command 0xC0 becomes an IT
  // note cut with no command. Rows and name come along, but the pattern stays bound to its own
  // module.
  it.pattern() = xm.pattern();
  EXPECT_EQ(it.pattern().GetNumRows(), 8u);
  EXPECT_EQ(it.pattern().GetName(), "verse");
  EXPECT_EQ(it.pattern().GetCell(0, 0).note, NoteCut);
  EXPECT_EQ(it.pattern().GetCell(0, 0).command, E::None);
  EXPECT_EQ(&it.pattern().GetSoundFile(), it.sndFile.get());

  // A module with another channel count takes nothing.
  PatternFixture narrow(ModTypeXm, 1, 4);
  // The channel counts differ, so the assignment leaves the target as it was: 4 rows and no name.
  narrow.pattern() = xm.pattern();
  EXPECT_EQ(narrow.pattern().GetNumRows(), 4u);
  EXPECT_TRUE(narrow.pattern().GetName().empty());
}
