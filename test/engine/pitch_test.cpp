// Notes, periods and frequencies under each pitch model, and the pitch slides and tone portamento
// format by format, stepped tick by tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/engine_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::make_engine_module;
using korvane_test::set_tick;

// A c5Rate of 0 is passed to GetPeriodFromNote unchanged, and the frequency check then uses 8363
// Hz in its place.
struct NotePitchCase {
  const char* what;
  ModuleType type;
  bool linear;
  bool frequencyModel;  // CompatPeriodIsFrequency
  std::uint32_t note;
  std::int32_t finetune;
  std::uint32_t c5Rate;
  std::uint32_t period;
  std::uint32_t frequency;  // 1/16 Hz
};

// In the frequency model the period equals the rate, so one octave up doubles 22050 to 44100.
// Amiga periods give 1712 at 8363 Hz and halve to 856 at twice the rate. XM linear gives 4608, and
// finetune -128 raises it by 64. MOD finetune -8 (0x80) gives 1814 and +7 (0x70) gives 1628.
TEST(PitchConversion, MiddleCUnderEachModelPlaysItsRate) {
  const std::vector<NotePitchCase> cases = {
      // The frequency model holds the C-5 rate itself.
      {"IT frequencies, 22050 Hz sample", ModTypeIt, true, true, 61, 0, 22050, 22050, 22050 * 16},
      {"IT frequencies, one octave up", ModTypeIt, true, true, 73, 0, 22050, 44100, 44100 * 16},
      {"S3M Amiga periods", ModTypeS3m, false, false, 61, 0, 8363, 1712, 8363 * 16},
      {"S3M periods scale with the rate", ModTypeS3m, false, false, 61, 0, 16726, 856, 16726 * 16},
      {"IT linear slides, table periods", ModTypeIt, true, false, 61, 0, 8363, 1712, 8363 * 16},
      {"XM linear periods", ModTypeXm, true, false, 61, 0, 0, 4608, 8363 * 16},
      {"XM linear, finetune -128 is half a semitone", ModTypeXm, true, false, 61, -128, 0, 4672, 0},
      {"XM Amiga periods", ModTypeXm, false, false, 61, 0, 0, 1712, 8363 * 16},
      {"MOD table period x 4", ModTypeMod, false, false, 61, 0, 0, 1712, 227001280 / 1712},
      {"MOD finetune -8 uses its own row", ModTypeMod, false, false, 61, -128, 0, 1814, 0},
      {"MOD finetune +7", ModTypeMod, false, false, 61, 0x70, 0, 1628, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    sndFile->m_playBehaviour.set(CompatPeriodIsFrequency, c.frequencyModel);
    if (c.linear)
      sndFile->m_SongFlags |= SongLinearSlides;
    const std::uint32_t period = sndFile->GetPeriodFromNote(c.note, c.finetune, c.c5Rate);
    EXPECT_EQ(period, c.period);
    // A frequency of 0 in a case means that case checks only the period.
    if (c.frequency != 0) {
      EXPECT_EQ(sndFile->GetFrequencyFromPeriod(period, c.c5Rate == 0 ? 8363 : c.c5Rate, 0), c.frequency);
    }
  }
}

// For each pitch model, every note from 1 (14 for XM) to 120 is converted to a period and back,
// and must come out unchanged. Period 0 must give note 0.
TEST(PitchConversion, NoteFromPeriodInvertsEveryModel) {
  struct Model {
    ModuleType type;
    bool linear;
    bool frequencyModel;
  };
  for (const Model m :
       {Model{ModTypeIt, true, true}, Model{ModTypeIt, false, false}, Model{ModTypeS3m, false, false},
        Model{ModTypeXm, true, false}, Model{ModTypeXm, false, false}, Model{ModTypeMod, false, false}}) {
    auto sndFile = make_engine_module(m.type);
    sndFile->m_playBehaviour.set(CompatPeriodIsFrequency, m.frequencyModel);
    // The round trip is checked with CompatNoteFromPeriodOffset cleared.
    sndFile->m_playBehaviour.reset(CompatNoteFromPeriodOffset);
    if (m.linear)
      sndFile->m_SongFlags |= SongLinearSlides;
    // XM plays notes 1..13 at one pitch.
    const std::uint32_t first = m.type == ModTypeXm ? 14 : 1;
    for (std::uint32_t note = first; note <= 120; ++note) {
      const std::uint32_t period = sndFile->GetPeriodFromNote(note, 0, 8363);
      EXPECT_EQ(sndFile->GetNoteFromPeriod(period, 0, 8363), note) << "type " << m.type << " note " << note;
    }
    EXPECT_EQ(sndFile->GetNoteFromPeriod(0, 0, 8363), 0u);
  }
}

// In XM linear mode, period 10000 still gives a frequency. Period 23040 and above give 0,
// including 0x7FFFFFFF and 0xFFFFFFFF.
TEST(PitchConversion, XmLinearPeriodsBeyondTheShiftWidthGiveSilence) {
  auto sndFile = make_engine_module(ModTypeXm);
  sndFile->m_SongFlags |= SongLinearSlides;
  sndFile->m_playBehaviour.reset(CompatNoteFromPeriodOffset);
  // A long slide down has no clamp; the shift count reaches 32 at period 23040.
  EXPECT_GT(sndFile->GetFrequencyFromPeriod(10000, 8363, 0), 0u);
  for (std::uint32_t period : {23040u, 40000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    EXPECT_EQ(sndFile->GetFrequencyFromPeriod(period, 8363, 0), 0u) << period;
}

// Period after each tick of a row at speed 6 for an effect that starts at period 100.
struct SlideCase {
  const char* what;
  ModuleType type;
  bool linear;
  std::uint8_t param;
  std::vector<std::int32_t> periods;  // after ticks 0, 1, 2
  bool cut;                           // the note ends faded out
};

// S3M 0x20 drives period 100 below 1 on tick 1, clamps it to 1 and cuts the note; IT clamps
// without a cut. IT F2 subtracts 8 once on tick 0, and E2 subtracts 2. S3M 01 subtracts 4 per
// later tick. XM 0F subtracts 60, going 100, 40, then clamped to 1.
TEST(PitchSlides, SlidingAboveTheHighestPitchCutsOnlyInS3M) {
  const std::vector<SlideCase> cases = {
      // tick 0 does not slide; tick 1 drives the period from 100 below 1.
      {"S3M cuts the note at period 1", ModTypeS3m, false, 0x20, {100, 1, 1}, true},
      {"IT stops at period 1", ModTypeIt, false, 0x20, {100, 1, 1}, false},
      {"IT fine form F2 slides once on the first tick", ModTypeIt, false, 0xF2, {92, 92, 92}, false},
      {"IT extra-fine form E2", ModTypeIt, false, 0xE2, {98, 98, 98}, false},
      {"S3M F0 slides nothing", ModTypeS3m, false, 0xF0, {100, 100, 100}, false},
      {"DBM E0 is a normal slide", ModTypeDbm, false, 0xE0, {100, 1, 1}, false},
      {"S3M 01 slides 4 per later tick", ModTypeS3m, false, 0x01, {100, 96, 92}, false},
      {"XM slides 0F by 60 per later tick", ModTypeXm, false, 0x0F, {100, 40, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    // With period-is-frequency off, periods are Amiga-style and a slide up makes them smaller.
    sndFile->m_playBehaviour.reset(CompatPeriodIsFrequency);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    chn.period = 100;
    // Starting at full fade-out lets a cut be detected as a fade-out of exactly 0.
    chn.fadeOutVolume = 65536;
    for (std::size_t tick = 0; tick < c.periods.size(); ++tick) {
      set_tick(*sndFile, static_cast<std::uint32_t>(tick));
      sndFile->PortamentoUp(sndFile->m_PlayState, 0, c.param, false);
      EXPECT_EQ(chn.period, c.periods[tick]) << "tick " << tick;
    }
    // A cut means ChnNoteFade is set and the fade-out volume is 0.
    EXPECT_EQ((chn.flags & ChnNoteFade) != 0 && chn.fadeOutVolume == 0, c.cut);
  }
}

// 65530 + 60 is capped at 65535, with or without linear slides. Parameter 0 repeats the remembered
// 0x0F, so period 1000 becomes 1060.
TEST(PitchSlides, XmFinePortamentoDownCapsThePeriod) {
  for (const bool linear : {false, true}) {
    auto sndFile = make_engine_module(ModTypeXm);
    if (linear)
      sndFile->m_SongFlags |= SongLinearSlides;
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    chn.period = 65530;
    set_tick(*sndFile, 0);
    sndFile->FinePortamentoDown(chn, 0x0F);
    EXPECT_EQ(chn.period, 65535) << "linear " << linear;
    // The memory keeps down in the low nibble: E20 repeats the slide.
    chn.period = 1000;
    sndFile->FinePortamentoDown(chn, 0);
    EXPECT_EQ(chn.period, 1060);
  }
}

// One step of 1/768 octave from period 100 rounds back to 100, so the slide is forced to move one
// unit. Under Amiga periods amount +1 gives 99; under the frequency model the direction is
// reversed and it gives 101.
TEST(PitchSlides, LinearSlidesTooSmallToRoundStillMoveByOne) {
  struct Case {
    bool frequencyModel;
    std::int32_t amount;
    std::int32_t expected;
  };
  // Period 100, one step of 1/768 octave rounds back to 100.
  for (const Case c : {Case{false, 1, 99}, Case{false, -1, 101}, Case{true, 1, 101}, Case{true, -1, 99}}) {
    auto sndFile = make_engine_module(ModTypeIt);
    sndFile->m_SongFlags |= SongLinearSlides;
    sndFile->m_playBehaviour.set(CompatPeriodIsFrequency, c.frequencyModel);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    std::int32_t period = 100;
    sndFile->SlideFrequency(chn, period, c.amount, false);
    EXPECT_EQ(period, c.expected) << "frequency " << c.frequencyModel << " amount " << c.amount;
  }
}

// Speed 8 moves 8 * 4 = 32 units per tick after tick 0: 1712, 1680, 1648, 1616. The next step
// would pass 1600, so it stops there. ChnPortamento is set at the end.
TEST(TonePortamento, SlidesTowardsTheTargetAndStopsThere) {
  auto sndFile = make_engine_module(ModTypeXm);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.period = 1712;
  chn.portamentoTarget = 1600;
  // speed 8 slides 32 period units per tick after the first.
  const std::int32_t expected[] = {1712, 1680, 1648, 1616, 1600, 1600};
  for (std::uint32_t tick = 0; tick < 6; ++tick) {
    set_tick(*sndFile, tick);
    // The speed is given only on tick 0; the later zeros recall the stored speed of 8.
    sndFile->TonePortamento(sndFile->m_PlayState, 0, tick == 0 ? 8 : 0);
    EXPECT_EQ(chn.period, expected[tick]) << "tick " << tick;
  }
  EXPECT_NE(chn.flags & ChnPortamento, 0u);
}

TEST(TonePortamento, SpeedZeroRecallsTheSharedOrOwnMemory) {
  auto sndFile = make_engine_module(ModTypeIt);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.portamentoSpeed = 3;
  chn.pitchSlideUpMemory = 9;
  // IT default: shares the pitch-slide memory, so G00 takes 9.
  sndFile->TonePortamento(sndFile->m_PlayState, 0, 0);
  EXPECT_EQ(chn.portamentoSpeed, 9);
  // With the compatible-Gxx song flag the memory is its own.
  sndFile->m_SongFlags |= SongItCompatibleGxx;
  chn.portamentoSpeed = 3;
  sndFile->TonePortamento(sndFile->m_PlayState, 0, 0);
  EXPECT_EQ(chn.portamentoSpeed, 3);
}

// An XM volume-column value of 3 gives speed 48. With SlideToNote also in the effect column, it
// doubles to 96 and is marked doubled. In IT, a value of 9 gives 255 and is not marked doubled,
// even though the cell's effect column still holds SlideToNote.
TEST(PitchSlides, VolumeColumnPortamentoSpeeds) {
  auto xm = make_engine_module(ModTypeXm);
  PatternCell cell;
  cell.volcmd = VolumeEffectType::SlideToNote;
  cell.vol = 3;
  EXPECT_EQ(xm->GetVolumeColumnPortaSpeed(cell, 0).speed, 48);
  cell.command = EffectType::SlideToNote;
  const auto doubled = xm->GetVolumeColumnPortaSpeed(cell, 0);
  EXPECT_EQ(doubled.speed, 96);
  EXPECT_TRUE(doubled.doubled);
  auto it = make_engine_module(ModTypeIt);
  cell.vol = 9;
  EXPECT_EQ(it->GetVolumeColumnPortaSpeed(cell, 0).speed, 255);
  EXPECT_FALSE(it->GetVolumeColumnPortaSpeed(cell, 0).doubled);
}

}  // namespace
