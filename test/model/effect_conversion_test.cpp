// Converting pattern commands between format families and between the two columns.
#include <gtest/gtest.h>

#include <memory>

#include "soundlib/model/EffectConversion.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane_test::make_module;
using E = EffectType;
using V = VolumeEffectType;

namespace {

// Builds a pattern cell from its five fields, leaving the instrument at its default.
PatternCell Cell(std::uint8_t note, V volcmd, std::uint8_t vol, E command, std::uint8_t param) {
  PatternCell cell;
  cell.note = note;
  cell.volcmd = volcmd;
  cell.vol = vol;
  cell.command = command;
  cell.param = param;
  return cell;
}

// A cell with only an effect: no note and an empty volume column.
PatternCell Effect(E command, std::uint8_t param) { return Cell(0, V::None, 0, command, param); }

// One conversion: the input cell as written in the source format and the cell expected in the
// target format.
struct ConversionCase {
  const char* what;
  ModuleType from;
  ModuleType to;
  PatternCell in;
  PatternCell out;
};

}  // namespace

TEST(EffectConversion, CellsBetweenFormats) {
  // Each entry shows one rule at work. For example, global volume is doubled from XM to IT (0x40
  // to 0x80) and halved going back. An XM vibrato depth nibble of 7 doubles to 14 (0x4E). XM
  // volume 0x50 is capped at 64 when it moves into the volume column.
  const ConversionCase cases[] = {
      {"XM EC0 becomes a note cut", ModTypeXm, ModTypeIt, Effect(E::ExtendedGroupE, 0xC0),
       Cell(254, V::None, 0, E::None, 0)},
      {"XM panning slide right", ModTypeXm, ModTypeIt, Effect(E::PanningSlide, 0x30), Effect(E::PanningSlide, 0xF3)},
      {"XM panning slide left", ModTypeXm, ModTypeIt, Effect(E::PanningSlide, 0x05), Effect(E::PanningSlide, 0x5F)},
      {"IT fine panning slide", ModTypeIt, ModTypeXm, Effect(E::PanningSlide, 0x3F), Effect(E::PanningSlide, 0x03)},
      {"IT global volume to S3M", ModTypeIt, ModTypeS3m, Effect(E::SetGlobalVolume, 0x80),
       Effect(E::SetGlobalVolume, 0x40)},
      {"IT global volume to XM", ModTypeIt, ModTypeXm, Effect(E::SetGlobalVolume, 0x80),
       Effect(E::SetGlobalVolume, 0x40)},
      {"XM global volume to IT", ModTypeXm, ModTypeIt, Effect(E::SetGlobalVolume, 0x40),
       Effect(E::SetGlobalVolume, 0x80)},
      {"XM volume goes to the volume column", ModTypeXm, ModTypeIt, Effect(E::SetVolume, 0x50),
       Cell(0, V::SetVolume, 64, E::None, 0)},
      {"XM volume beside a panning", ModTypeXm, ModTypeIt, Cell(0, V::SetPanning, 32, E::SetVolume, 0x20),
       Cell(0, V::SetVolume, 0x20, E::ExtendedGroupS, 0x88)},
      // A full-right panning stays S8F instead of spilling into S90 (surround off).
      {"XM volume beside full-right panning", ModTypeXm, ModTypeIt, Cell(0, V::SetPanning, 64, E::SetVolume, 0x20),
       Cell(0, V::SetVolume, 0x20, E::ExtendedGroupS, 0x8F)},
      {"XM key release without note", ModTypeXm, ModTypeIt, Effect(E::KeyRelease, 0x02),
       Cell(255, V::None, 0, E::ExtendedGroupS, 0xD2)},
      {"XM key release to S3M cuts", ModTypeXm, ModTypeS3m, Effect(E::KeyRelease, 0x02),
       Cell(254, V::None, 0, E::ExtendedGroupS, 0xD2)},
      {"XM extra-fine slide", ModTypeXm, ModTypeIt, Effect(E::ExtendedGroupX, 0x13), Effect(E::PitchSlideUp, 0xE3)},
      {"XM vibrato depth doubles", ModTypeXm, ModTypeIt, Effect(E::Vibrato, 0x47), Effect(E::Vibrato, 0x4E)},
      {"IT vibrato depth halves", ModTypeIt, ModTypeXm, Effect(E::Vibrato, 0x47), Effect(E::Vibrato, 0x44)},
      {"MOD empty arpeggio", ModTypeMod, ModTypeIt, Effect(E::Arpeggio, 0x00), Effect(E::None, 0)},
      {"MOD fine volume up", ModTypeMod, ModTypeIt, Effect(E::ExtendedGroupE, 0xA3), Effect(E::VolumeSlide, 0x3F)},
      {"MOD pitch slide memory", ModTypeMod, ModTypeIt, Effect(E::PitchSlideUp, 0x00), Effect(E::None, 0)},
      {"MOD retrigger", ModTypeMod, ModTypeS3m, Effect(E::ExtendedGroupE, 0x93), Effect(E::Retrigger, 0x03)},
      {"IT note cut to XM with effect", ModTypeIt, ModTypeXm, Cell(254, V::None, 0, E::Vibrato, 0x11),
       Cell(0, V::SetVolume, 0, E::Vibrato, 0x11)},
      {"IT note cut to XM", ModTypeIt, ModTypeXm, Cell(254, V::None, 0, E::None, 0), Effect(E::SetVolume, 0)},
      {"IT note fade to XM", ModTypeIt, ModTypeXm, Cell(253, V::None, 0, E::None, 0),
       Cell(255, V::None, 0, E::None, 0)},
      {"IT fine slide to XM", ModTypeIt, ModTypeXm, Effect(E::PitchSlideUp, 0xF3), Effect(E::ExtendedGroupE, 0x13)},
      {"IT extra-fine slide to XM", ModTypeIt, ModTypeXm, Effect(E::PitchSlideDown, 0xE5),
       Effect(E::ExtendedGroupX, 0x25)},
      {"IT extra-fine slide to MOD", ModTypeIt, ModTypeMod, Effect(E::PitchSlideDown, 0xE5),
       Effect(E::ExtendedGroupE, 0x22)},
      {"IT fine volume slide to MOD", ModTypeIt, ModTypeMod, Effect(E::VolumeSlide, 0x3F),
       Effect(E::ExtendedGroupE, 0xA3)},
      {"IT slow tempo slide to XM", ModTypeIt, ModTypeXm, Effect(E::SetTempo, 0x12), Effect(E::None, 0)},
      {"IT speed to XM", ModTypeIt, ModTypeXm, Effect(E::SetSpeed, 0x40), Effect(E::SetSpeed, 0x1F)},
      {"IT surround to S3M", ModTypeIt, ModTypeS3m, Effect(E::ExtendedGroupS, 0x91), Effect(E::SetPanning, 0xA4)},
      {"IT fade to S3M", ModTypeIt, ModTypeS3m, Cell(253, V::None, 0, E::None, 0), Cell(254, V::None, 0, E::None, 0)},
      {"IT volume-column slide-to-note to XM", ModTypeIt, ModTypeXm, Cell(0, V::SlideToNote, 3, E::None, 0),
       Effect(E::SlideToNote, 8)},
      {"IT volume-column slide to S3M", ModTypeIt, ModTypeS3m, Cell(0, V::VolumeSlideUp, 4, E::None, 0),
       Effect(E::VolumeSlide, 0x40)},
      {"IT volume-column pitch slide to MOD", ModTypeIt, ModTypeMod, Cell(0, V::PitchSlideUp, 3, E::None, 0),
       Effect(E::PitchSlideUp, 12)},
      {"IT volume-column panning to MOD", ModTypeIt, ModTypeMod, Cell(0, V::SetPanning, 64, E::None, 0),
       Effect(E::SetPanning, 255)},
      {"S3M surround to IT", ModTypeS3m, ModTypeIt, Effect(E::SetPanning, 0xA4), Effect(E::ExtendedGroupS, 0x91)},
      {"S3M surround to XM", ModTypeS3m, ModTypeXm, Effect(E::SetPanning, 0xA4), Effect(E::ExtendedGroupX, 0x91)},
      {"S3M panning to IT", ModTypeS3m, ModTypeIt, Effect(E::SetPanning, 0x40), Effect(E::SetPanning, 0x80)},
      {"IT panning to S3M", ModTypeIt, ModTypeS3m, Effect(E::SetPanning, 0x80), Effect(E::SetPanning, 0x40)},
      {"XM volume-column panning slide to IT", ModTypeXm, ModTypeIt, Cell(0, V::PanSlideLeft, 3, E::None, 0),
       Effect(E::PanningSlide, 0x30)},
      {"XM volume-column value capped for IT", ModTypeXm, ModTypeIt, Cell(0, V::VolumeSlideUp, 15, E::Vibrato, 0x11),
       Cell(0, V::VolumeSlideUp, 9, E::Vibrato, 0x12)},
      {"own delay-then-cut", ModTypeZrkm, ModTypeIt, Effect(E::DelayThenCut, 0x23), Effect(E::ExtendedGroupS, 0xD2)},
      {"own detune up", ModTypeZrkm, ModTypeIt, Effect(E::DetuneSet, 0x90), Effect(E::PitchSlideUp, 0xE8)},
      {"own detune far down", ModTypeZrkm, ModTypeIt, Effect(E::DetuneGlide, 0x00), Effect(E::PitchSlideDown, 0xFF)},
      {"own centred detune is dropped", ModTypeZrkm, ModTypeIt, Effect(E::DetuneSet, 0x80), Effect(E::None, 0)},
      {"own parameter control", ModTypeZrkm, ModTypeIt, Cell(252, V::None, 0, static_cast<E>(0x01), 0xF4),
       Effect(E::MacroTrigger, 63)},
      {"own smooth parameter control to IT", ModTypeZrkm, ModTypeIt, Cell(251, V::None, 0, static_cast<E>(0x03), 0xFF),
       Effect(E::MacroTriggerSmooth, 127)},
      {"own smooth parameter control to XM", ModTypeZrkm, ModTypeXm, Cell(251, V::None, 0, static_cast<E>(0x01), 0xF4),
       Effect(E::MacroTriggerSmooth, 63)},
      {"own smooth parameter control to S3M", ModTypeZrkm, ModTypeS3m,
       Cell(251, V::SetVolume, 9, static_cast<E>(0x01), 0xF4), Effect(E::MacroTrigger, 63)},
      {"own offset-to-cue without sample", ModTypeZrkm, ModTypeIt, Cell(0, V::OffsetToCue, 3, E::None, 0),
       Effect(E::SampleOffset, 24)},
      {"backwards play outside DIGI", ModTypeDigi, ModTypeIt, Effect(E::PlayBackwardsFromEnd, 1),
       Effect(E::ExtendedGroupS, 0x9F)},
      {"MTM vibrato depth", ModTypeMtm, ModTypeXm, Effect(E::Vibrato, 0x48), Effect(E::Vibrato, 0x44)},
      {"unsupported note dropped", ModTypeIt, ModTypeXm, Cell(2, V::None, 0, E::None, 0), Effect(E::None, 0)},
  };
  // Each case gets a module of the target type, converts a copy of the input, and compares the
  // whole cell, so any field the conversion should have left alone also has to match.
  for (const auto& c : cases) {
    auto sndFile = make_module(c.to, 4);
    PatternCell cell = c.in;
    ConvertEffectForFormat(cell, c.from, c.to, *sndFile);
    EXPECT_EQ(cell, c.out) << c.what << ": got note " << int(cell.note) << " vol " << int(ToUnderlying(cell.volcmd))
                           << "/" << int(cell.vol) << " effect " << int(ToUnderlying(cell.command)) << "/"
                           << int(cell.param);
  }
}

// When source and target are the same format the call returns the cell unchanged, even a command
// another target would rewrite.
TEST(EffectConversion, SameFormatLeavesCellAlone) {
  auto sndFile = make_module(ModTypeXm, 1);
  PatternCell cell = Effect(E::ExtendedGroupE, 0xC0);
  ConvertEffectForFormat(cell, ModTypeXm, ModTypeXm, *sndFile);
  EXPECT_EQ(cell, Effect(E::ExtendedGroupE, 0xC0));
}

TEST(EffectConversion, ExtendedGroupsRoundTrip) {
  struct Case {
    std::uint8_t e;
    E s3mCommand;
    std::uint8_t s3mParam;
  };
  // Each case pairs an E-group parameter with the S-group (or other) command and parameter that
  // ExtendedModToS3M gives it. The last one, 0xD0, is expected to become an empty command.
  const Case cases[] = {
      {0x35, E::ExtendedGroupS, 0x15}, {0x47, E::ExtendedGroupS, 0x33}, {0x53, E::ExtendedGroupS, 0x2B},
      {0x62, E::ExtendedGroupS, 0xB2}, {0x86, E::ExtendedGroupS, 0x86}, {0xD4, E::ExtendedGroupS, 0xD4},
      {0x12, E::PitchSlideUp, 0xF2},   {0xBF, E::VolumeSlide, 0xFE},    {0xD0, E::None, 0x00}};
  for (const auto& c : cases) {
    PatternCell cell = Effect(E::ExtendedGroupE, c.e);
    ExtendedModToS3M(cell);
    EXPECT_EQ(cell.command, c.s3mCommand) << std::hex << int(c.e);
    EXPECT_EQ(cell.param, c.s3mParam) << std::hex << int(c.e);
  }
  // The reverse direction: an S-group panning, fine tune and high offset come back as a plain
  // panning, an E-group command and an X-group command.
  PatternCell pan = Effect(E::ExtendedGroupS, 0x8A);
  ExtendedS3MToMod(pan);
  EXPECT_EQ(pan, Effect(E::SetPanning, 0xAA));
  PatternCell fineTune = Effect(E::ExtendedGroupS, 0x23);
  ExtendedS3MToMod(fineTune);
  EXPECT_EQ(fineTune, Effect(E::ExtendedGroupE, 0x5B));
  PatternCell highOffset = Effect(E::ExtendedGroupS, 0xA2);
  ExtendedS3MToMod(highOffset);
  EXPECT_EQ(highOffset, Effect(E::ExtendedGroupX, 0xA2));
}

TEST(EffectConversion, EffectToVolumeColumn) {
  struct Case {
    E command;
    std::uint8_t param;
    bool force;
    V volcmd;
    std::uint8_t vol;
  };
  // Without force, a parameter with no exact volume-column form gives None: slide-to-note 0x21
  // fails unforced but gives 6 when forced. Some commands, such as set speed, give None even when
  // forced.
  const Case cases[] = {
      {E::PitchSlideUp, 0x08, false, V::PitchSlideUp, 2},
      {E::PitchSlideUp, 0x09, false, V::None, 0},
      {E::PitchSlideDown, 0x09, true, V::PitchSlideDown, 2},
      {E::SlideToNote, 0x20, false, V::SlideToNote, 5},
      {E::SlideToNote, 0x21, false, V::None, 0},
      {E::SlideToNote, 0x21, true, V::SlideToNote, 6},
      {E::SlideToNote, 0xF0, false, V::SlideToNote, 9},
      {E::Vibrato, 0x05, false, V::VibratoDepth, 5},
      {E::Vibrato, 0x4C, false, V::None, 0},
      {E::Vibrato, 0x4C, true, V::VibratoDepth, 9},
      {E::SetPanning, 0xFF, false, V::SetPanning, 64},
      {E::SetPanning, 0x80, false, V::SetPanning, 32},
      {E::VolumeSlide, 0x30, false, V::VolumeSlideUp, 3},
      {E::VolumeSlide, 0x04, false, V::VolumeSlideDown, 4},
      {E::VolumeSlide, 0x2F, false, V::FineVolumeUp, 2},
      {E::VolumeSlide, 0xF3, false, V::FineVolumeDown, 3},
      {E::VolumeSlide, 0x00, true, V::None, 0},
      {E::VolumeSlide, 0x23, true, V::None, 0},
      {E::SetVolume, 0x50, false, V::SetVolume, 64},
      {E::ExtendedGroupE, 0xA4, false, V::FineVolumeUp, 4},
      {E::ExtendedGroupE, 0x83, false, V::SetPanning, 14},
      {E::ExtendedGroupS, 0x83, false, V::SetPanning, 14},
      {E::FineDepthVibrato, 0x12, false, V::None, 0},
      {E::FineDepthVibrato, 0x12, true, V::VibratoDepth, 0},
      {E::SetSpeed, 0x06, true, V::None, 0},
  };
  for (const auto& c : cases) {
    // Returns the volume command and its value as a pair, and leaves the inputs unchanged.
    const auto [volcmd, vol] = ConvertEffectToVolumeEffect(c.command, c.param, c.force);
    EXPECT_EQ(volcmd, c.volcmd) << int(ToUnderlying(c.command)) << " " << std::hex << int(c.param);
    EXPECT_EQ(vol, c.vol) << int(ToUnderlying(c.command)) << " " << std::hex << int(c.param);
  }
}

TEST(EffectConversion, PlaceTwoEffectsUsesTheVolumeColumn) {
  PatternCell cell;
  // Vibrato keeps the effect column and the volume slide moves into the volume column, so nothing
  // is handed back.
  auto rest = PlaceTwoEffects(cell, E::Vibrato, 0x48, E::VolumeSlide, 0x05);
  EXPECT_EQ(rest, std::make_pair(E::None, std::uint8_t{0}));
  EXPECT_EQ(cell, Cell(0, V::VolumeSlideDown, 5, E::Vibrato, 0x48));

  // Neither fits the volume column: the heavier command stays, the other is handed back.
  cell = Cell(0, V::SetVolume, 10, E::None, 0);
  rest = PlaceTwoEffects(cell, E::PositionJump, 2, E::SetSpeed, 6);
  EXPECT_EQ(cell, Effect(E::PositionJump, 2));
  EXPECT_EQ(rest, std::make_pair(E::SetSpeed, std::uint8_t{6}));
}

TEST(EffectConversion, CombineEffects) {
  E c1 = E::Vibrato, c2 = E::VolumeSlide;
  std::uint8_t p1 = 0, p2 = 0x30;
  // A zero vibrato parameter lets the pair merge into one vibrato-and-volume-slide command, taking
  // the slide's parameter and clearing the second command.
  EXPECT_TRUE(CombineEffects(c1, p1, c2, p2));
  EXPECT_EQ(c1, E::VibratoAndVolumeSlide);
  EXPECT_EQ(p1, 0x30);
  EXPECT_EQ(c2, E::None);

  // S9F followed by a sample offset merges into the backwards-from-end offset, keeping the
  // offset's parameter.
  c1 = E::ExtendedGroupS, p1 = 0x9F, c2 = E::SampleOffset, p2 = 0x10;
  EXPECT_TRUE(CombineEffects(c1, p1, c2, p2));
  EXPECT_EQ(c1, E::OffsetBackwardsFromEnd);
  EXPECT_EQ(p1, 0x10);

  c1 = E::Vibrato, p1 = 0x44, c2 = E::VolumeSlide, p2 = 0x30;
  // With a nonzero vibrato parameter the pair cannot merge. The call returns false and both
  // commands stay as they were.
  EXPECT_FALSE(CombineEffects(c1, p1, c2, p2));
  EXPECT_EQ(c1, E::Vibrato);
  EXPECT_EQ(c2, E::VolumeSlide);
}

TEST(EffectConversion, Classification) {
  // Weights order the commands when only one can stay, as PlaceTwoEffects shows above.
  EXPECT_EQ(GetEffectWeight(E::ChannelVolumeSlide), 0);
  EXPECT_EQ(GetEffectWeight(E::GlobalVolumeSlide), 38);
  EXPECT_EQ(GetEffectWeight(E::PatternBreak), 45);
  EXPECT_TRUE(IsGlobalEffect(E::SetTempo, 0x80));
  EXPECT_TRUE(IsGlobalEffect(E::ExtendedGroupS, 0xE2));
  EXPECT_FALSE(IsGlobalEffect(E::ExtendedGroupS, 0xD2));
  EXPECT_TRUE(IsGlobalEffect(E::ExtendedGroupE, 0x61));
  EXPECT_FALSE(IsGlobalEffect(E::ExtendedGroupE, 0xC1));
  EXPECT_TRUE(IsPitchSlideCell(Effect(E::ExtendedGroupE, 0x23)));
  EXPECT_TRUE(IsPitchSlideCell(Cell(0, V::PitchSlideDown, 1, E::None, 0)));
  EXPECT_FALSE(IsPitchSlideCell(Effect(E::ExtendedGroupE, 0x33)));

  auto mod = make_module(ModTypeMod, 4);
  auto it = make_module(ModTypeIt, 4);
  auto dbm = make_module(ModTypeDbm, 4);
  // The same cell is continuous in one format and not in another: a zero pitch slide counts as
  // continuous in IT but not in MOD, and 0xF2 the other way round. 0xE2 is continuous only in the
  // DBM module.
  EXPECT_FALSE(IsEffectContinuous(Effect(E::PitchSlideUp, 0), *mod));
  EXPECT_TRUE(IsEffectContinuous(Effect(E::PitchSlideUp, 0), *it));
  EXPECT_TRUE(IsEffectContinuous(Effect(E::PitchSlideUp, 0xF2), *mod));
  EXPECT_FALSE(IsEffectContinuous(Effect(E::PitchSlideUp, 0xF2), *it));
  EXPECT_FALSE(IsEffectContinuous(Effect(E::PitchSlideUp, 0xE2), *it));
  EXPECT_TRUE(IsEffectContinuous(Effect(E::PitchSlideUp, 0xE2), *dbm));
  EXPECT_FALSE(IsEffectContinuous(Effect(E::VolumeSlide, 0x3F), *it));
  EXPECT_TRUE(IsEffectContinuous(Effect(E::VolumeSlide, 0x0F), *it));
  EXPECT_TRUE(IsEffectContinuous(Effect(E::SetTempo, 0x10), *it));
  EXPECT_FALSE(IsEffectContinuous(Effect(E::SetTempo, 0x80), *it));
}

TEST(EffectConversion, OffsetToCueUsesTheSample) {
  // Sample 2 has a length of 1000 and a single cue; volume-column value 3 reads m_cuePoints[2],
  // giving (0x1234 + 128) / 256 = 4788 / 256, which is 18 after truncation.
  auto sndFile = make_module(ModTypeIt, 1);
  sndFile->m_nSamples = 2;
  sndFile->m_Samples[2].m_length = 1000;
  sndFile->m_Samples[2].m_cuePoints[2] = 0x1234;
  struct Case {
    const char* what;
    PatternCell in;
    std::uint8_t param;
  };
  PatternCell cue3 = Cell(49, V::OffsetToCue, 3, E::None, 0);
  cue3.instr = 2;
  PatternCell cue0 = Cell(49, V::OffsetToCue, 0, E::SampleOffset, 0x80);
  cue0.instr = 2;
  PatternCell noSample = cue3;
  noSample.instr = 3;  // above the sample count
  PatternCell beyondCues = cue3;
  // Volume value 12 is past the cues, so it falls back to the value times 8: 12 x 8 = 96, as for a
  // missing sample.
  beyondCues.vol = 12;
  const Case cases[] = {{"cue point 3", cue3, 18},    // (0x1234 + 128) / 256
                        {"repeat offset", cue0, 2},   // (0x80 x 1000 + 32768) / 65536
                        {"no sample", noSample, 24},  // cue x 8
                        {"beyond the cues", beyondCues, 96}};
  for (const auto& c : cases) {
    PatternCell cell = c.in;
    // Every case ends as a plain sample offset, with the volume column cleared.
    ConvertEffectForFormat(cell, ModTypeZrkm, ModTypeIt, *sndFile);
    EXPECT_EQ(cell.volcmd, V::None) << c.what;
    EXPECT_EQ(cell.command, E::SampleOffset) << c.what;
    EXPECT_EQ(cell.param, c.param) << c.what;
  }

  // With instruments the sample comes from the instrument's map for the note.
  sndFile->m_nInstruments = 1;
  // The mapped note reaches sample 2 again, so the result is the same 18 as the direct case.
  sndFile->m_Instruments[1] = std::make_unique<InstrumentRecord>(2);
  PatternCell mapped = cue3;
  mapped.instr = 1;
  ConvertEffectForFormat(mapped, ModTypeZrkm, ModTypeIt, *sndFile);
  EXPECT_EQ(mapped.param, 18);
  // A cue next to a command the target keeps stays where it is until the volume column drops it.
  PatternCell busy = Cell(49, V::OffsetToCue, 3, E::Vibrato, 0x11);
  ConvertEffectForFormat(busy, ModTypeZrkm, ModTypeIt, *sndFile);
  EXPECT_EQ(busy, Cell(49, V::None, 0, E::Vibrato, 0x11));
}

// Whatever comes in, the converted cell holds only what the target format can show.
TEST(EffectConversion, ResultAlwaysFitsTheTarget) {
  // Seven types give 49 ordered pairs. With 48 commands, 4 parameters, 17 volume commands and 4
  // notes, the loops run 639744 conversions.
  const ModuleType types[] = {ModTypeMod, ModTypeS3m, ModTypeXm, ModTypeIt, ModTypeZrkm, ModTypeMtm, ModTypeDigi};
  for (const ModuleType to : types) {
    auto sndFile = make_module(to, 1);
    const FormatLimits& target = CSoundFile::SpecsForType(to);
    for (const ModuleType from : types) {
      for (unsigned command = 0; command < 48; command++) {
        for (const std::uint8_t param : {0x00, 0x0F, 0x91, 0xFF}) {
          for (unsigned volcmd = 0; volcmd < 17; volcmd++) {
            for (const std::uint8_t note : {0, 49, 251, 254}) {
              PatternCell cell = Cell(note, static_cast<V>(volcmd), 9, static_cast<E>(command), param);
              // Every cell names instrument 1.
              cell.instr = 1;
              ConvertEffectForFormat(cell, from, to, *sndFile);
              // A same-format conversion still runs but is not checked, since the cell may hold
              // input the format itself cannot show.
              if (from == to)
                continue;
              ASSERT_TRUE(target.HasEffect(cell.command) && target.HasVolumeEffect(cell.volcmd) &&
                          target.HasNote(cell.note))
                  << int(from) << "->" << int(to) << " command " << command << " param " << int(param) << " volcmd "
                  << volcmd << " note " << int(note);
            }
          }
        }
      }
    }
  }
}
