// Effect letters of S3M and IT pattern cells converted to the internal commands.
#include <gtest/gtest.h>

#include "soundlib/loaders/S3MEffects.hpp"

namespace {

using Korvane::EffectType;
using Korvane::PatternCell;
using Korvane::TranslateS3MEffect;

struct EffectCase {
  std::uint8_t command;
  std::uint8_t param;
  bool fromIT;
  EffectType expected;
  std::uint8_t expectedParam;
};

class S3MEffectTable : public ::testing::TestWithParam<EffectCase> {};

TEST_P(S3MEffectTable, TranslatesCommandAndParameter) {
  const EffectCase& c = GetParam();
  PatternCell cell;
  cell.command = EffectType::Vibrato;  // a stale effect must be replaced, also by "none"
  TranslateS3MEffect(cell, c.command, c.param, c.fromIT);
  EXPECT_EQ(cell.command, c.expected);
  EXPECT_EQ(cell.param, c.expectedParam);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, S3MEffectTable,
    ::testing::Values(
        // Command 0: empty with parameter 0, a do-nothing placeholder that keeps its parameter otherwise.
        EffectCase{0, 0, false, EffectType::None, 0}, EffectCase{0, 5, false, EffectType::ParameterOnly, 5},
        EffectCase{1, 3, false, EffectType::SetSpeed, 3}, EffectCase{'A', 3, true, EffectType::SetSpeed, 3},
        // Pattern break: decimal digits in S3M, stored as-is in IT; nibbles above 9 are not rejected.
        EffectCase{3, 0x32, false, EffectType::PatternBreak, 32},
        EffectCase{3, 0x32, true, EffectType::PatternBreak, 0x32},
        EffectCase{3, 0xFF, false, EffectType::PatternBreak, 165},
        EffectCase{5, 0x10, false, EffectType::PitchSlideDown, 0x10},
        EffectCase{6, 0x10, false, EffectType::PitchSlideUp, 0x10},
        EffectCase{19, 0xB1, true, EffectType::ExtendedGroupS, 0xB1},
        EffectCase{26, 0x80, false, EffectType::MacroTrigger, 0x80},
        // The letters beyond Z: "\" is a plain macro in S3M, a smooth one in IT; the rest exist only in IT.
        EffectCase{28, 7, false, EffectType::MacroTrigger, 7},
        EffectCase{28, 7, true, EffectType::MacroTriggerSmooth, 7}, EffectCase{27, 7, false, EffectType::None, 7},
        EffectCase{27, 7, true, EffectType::ParameterExtend, 7}, EffectCase{29, 1, false, EffectType::None, 1},
        EffectCase{29, 1, true, EffectType::DelayThenCut, 1}, EffectCase{30, 1, false, EffectType::None, 1},
        EffectCase{30, 1, true, EffectType::DetuneSet, 1}, EffectCase{31, 1, false, EffectType::None, 1},
        EffectCase{31, 1, true, EffectType::DetuneGlide, 1},
        // Key off and envelope position: both the 0x3x and 0x7x spellings, IT only.
        EffectCase{0x72, 0, true, EffectType::KeyRelease, 0}, EffectCase{0x32, 0, true, EffectType::KeyRelease, 0},
        EffectCase{0x32, 0, false, EffectType::None, 0}, EffectCase{0x73, 4, true, EffectType::SetEnvelopePosition, 4},
        EffectCase{0x33, 4, true, EffectType::SetEnvelopePosition, 4},
        // Lower-case letters and bytes from 0x80 (whose low bits spell A) are no effect; the parameter stays.
        EffectCase{0x61, 9, true, EffectType::None, 9}, EffectCase{0x81, 9, true, EffectType::None, 9},
        EffectCase{0xFF, 9, false, EffectType::None, 9}));

TEST(S3MEffects, EveryLetterAToZIsTheSameInBothFamiliesExceptPatternBreak) {
  const EffectType letters[26] = {EffectType::SetSpeed,
                                  EffectType::PositionJump,
                                  EffectType::PatternBreak,
                                  EffectType::VolumeSlide,
                                  EffectType::PitchSlideDown,
                                  EffectType::PitchSlideUp,
                                  EffectType::SlideToNote,
                                  EffectType::Vibrato,
                                  EffectType::Tremor,
                                  EffectType::Arpeggio,
                                  EffectType::VibratoAndVolumeSlide,
                                  EffectType::SlideToNoteAndVolumeSlide,
                                  EffectType::SetChannelVolume,
                                  EffectType::ChannelVolumeSlide,
                                  EffectType::SampleOffset,
                                  EffectType::PanningSlide,
                                  EffectType::Retrigger,
                                  EffectType::Tremolo,
                                  EffectType::ExtendedGroupS,
                                  EffectType::SetTempo,
                                  EffectType::FineDepthVibrato,
                                  EffectType::SetGlobalVolume,
                                  EffectType::GlobalVolumeSlide,
                                  EffectType::SetPanning,
                                  EffectType::PanOscillation,
                                  EffectType::MacroTrigger};
  for (int letter = 1; letter <= 26; ++letter) {
    for (bool fromIT : {false, true}) {
      PatternCell cell;
      cell.note = 61;
      cell.instr = 2;
      TranslateS3MEffect(cell, static_cast<std::uint8_t>(letter), 0x09, fromIT);
      EXPECT_EQ(cell.command, letters[letter - 1]) << "letter " << letter << " it " << fromIT;
      EXPECT_EQ(cell.param, 0x09);
      EXPECT_EQ(cell.note, 61);
      EXPECT_EQ(cell.instr, 2);
    }
  }
}

}  // namespace
