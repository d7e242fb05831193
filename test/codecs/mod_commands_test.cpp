// MOD cells and MOD/XM effect numbers: period-to-note rounding, instrument bits, the command table
// and its special cases (arpeggio 00, decimal pattern break, speed or tempo).
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/model/ModPeriodTable.hpp"
#include "support/file_data_fakes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace Korvane;

// Byte b0 lands in the lowest 8 bits and b3 in the highest; b3 is widened to uint32_t before its
// shift so that a value of 0x80 or more is not shifted into the sign bit of a promoted int.
uint32_t CellWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return b0 | (b1 << 8) | (b2 << 16) | (uint32_t{b3} << 24);
}

// The period is the word's low 12 bits, byte 0's low nibble above byte 1. Periods past either end
// of the table clamp to its first note (25) or last (108); 0 and 0xFFF read as no note, while 4094
// still clamps to 25.
TEST(MODCell, PeriodsBecomeTheNearestNote) {
  struct Case {
    uint16_t period;
    uint8_t note;
  };
  const Case cases[] = {
      {428, 61}, {427, 61},  {416, 62},  // 416 lies exactly between 428 and 404: the higher note
      {417, 61}, {3424, 25}, {3500, 25}, {4094, 25}, {3330, 25}, {3320, 26},
      {28, 108}, {20, 108},  {1, 108},   {29, 108},  {0, 0},     {0xFFF, 0},
  };
  for (const Case& c : cases) {
    PatternCell cell;
    // Byte 0 takes the period's high bits and byte 1 its low byte; the effect bytes stay zero so
    // only the note is decoded.
    DecodeMODCell(CellWord(static_cast<uint8_t>(c.period >> 8), c.period & 0xFF, 0, 0), cell);
    EXPECT_EQ(cell.note, c.note) << "period " << c.period;
  }
  // Every table period decodes exactly to its own note: entry i gives i + 25.
  for (size_t i = 0; i < MODPeriodTable.size(); i++) {
    PatternCell cell;
    DecodeMODCell(CellWord(MODPeriodTable[i] >> 8, MODPeriodTable[i] & 0xFF, 0, 0), cell);
    EXPECT_EQ(cell.note, i + 25);
  }
}

// Fields are preset so the test shows which ones decoding overwrites: the command is reset to
// None, while the volume column and param are left alone.
TEST(MODCell, InstrumentEffectAndUntouchedFields) {
  PatternCell cell;
  cell.volcmd = VolumeEffectType::SetVolume;
  cell.vol = 40;
  cell.param = 0x77;
  cell.command = EffectType::Tremor;
  // Bits 7-5 of byte 0 are not part of the cell.
  const MODCellEffect effect = DecodeMODCell(CellWord(0xF1, 0xAC, 0xFA, 0x5B), cell);
  // Instrument 31 joins byte 0's bit 4 (0x10) with byte 2's high nibble (0xF); the effect is byte
  // 2's low nibble with byte 3 as its parameter.
  EXPECT_EQ(cell.instr, 31);
  EXPECT_EQ(cell.note, 61);  // period 0x1AC = 428
  EXPECT_EQ(cell.command, EffectType::None);
  EXPECT_EQ(effect, MODCellEffect(0xA, 0x5B));
  EXPECT_EQ(cell.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(cell.vol, 40);
  EXPECT_EQ(cell.param, 0x77);

  PatternCell empty;
  EXPECT_EQ(DecodeMODCell(0, empty), MODCellEffect(0, 0));
  TranslateMODEffect(empty, 0, 0);
  EXPECT_TRUE(empty.IsEmpty());
}

// Seven bytes hold one whole cell and three spare: instrument 18 is 0x10 from byte 0 plus 2 from
// byte 2's high nibble.
TEST(MODCell, ReadingNeedsFourBytes) {
  const auto data = korvane_test::bytes_of({0x11, 0xAC, 0x2C, 0x20, 0x01, 0x02, 0x03});
  zrk::IO::FileReader file(data);
  PatternCell cell;
  EXPECT_EQ(ReadMODCell(file, cell), MODCellEffect(0xC, 0x20));
  EXPECT_EQ(cell.note, 61);
  EXPECT_EQ(cell.instr, 18);
  EXPECT_EQ(file.position(), 4u);
  // With only three bytes left the read yields an empty effect, clears note and instrument, and
  // leaves the position at 4.
  EXPECT_EQ(ReadMODCell(file, cell), MODCellEffect(0, 0));
  EXPECT_EQ(cell.note, 0);
  EXPECT_EQ(cell.instr, 0);
  EXPECT_EQ(file.position(), 4u);
}

TEST(MODEffect, CommandsAndParameters) {
  struct Case {
    uint8_t command;
    uint8_t param;
    EffectType effect;
    uint8_t storedParam;
  };
  const Case cases[] = {
      {0x0, 0x37, EffectType::Arpeggio, 0x37},
      {0x1, 0x05, EffectType::PitchSlideUp, 0x05},
      {0x3, 0x10, EffectType::SlideToNote, 0x10},
      {0x8, 0x80, EffectType::SetPanning, 0x80},
      {0x9, 0x10, EffectType::SampleOffset, 0x10},
      {0xA, 0x0F, EffectType::VolumeSlide, 0x0F},
      {0xC, 0x40, EffectType::SetVolume, 0x40},
      {0xD, 0x64, EffectType::PatternBreak, 64},
      {0xD, 0x0A, EffectType::PatternBreak, 10},
      {0xD, 0xFF, EffectType::PatternBreak, 165},
      {0xE, 0x91, EffectType::ExtendedGroupE, 0x91},
      {0xF, 0x1F, EffectType::SetSpeed, 0x1F},
      {0xF, 0x20, EffectType::SetTempo, 0x20},
      {0xF, 0x00, EffectType::SetSpeed, 0x00},
      {16, 0x40, EffectType::SetGlobalVolume, 0x40},
      {17, 0x01, EffectType::GlobalVolumeSlide, 0x01},
      {18, 0x42, EffectType::None, 0x42},
      {20, 0x03, EffectType::KeyRelease, 0x03},
      {21, 0x10, EffectType::SetEnvelopePosition, 0x10},
      {25, 0x0F, EffectType::PanningSlide, 0x0F},
      {27, 0x13, EffectType::Retrigger, 0x13},
      {28, 0x13, EffectType::None, 0x13},
      {29, 0x22, EffectType::Tremor, 0x22},
      {32, 0x05, EffectType::ParameterOnly, 0x05},
      {33, 0x15, EffectType::ExtendedGroupX, 0x15},
      {34, 0x44, EffectType::PanOscillation, 0x44},
      {35, 0x80, EffectType::MacroTrigger, 0x80},
      {36, 0x01, EffectType::MacroTriggerSmooth, 0x01},
      {37, 0x02, EffectType::MacroTriggerSmooth, 0x02},
      {38, 0x03, EffectType::ParameterExtend, 0x03},
      {39, 0x04, EffectType::None, 0x04},
      {255, 0x05, EffectType::None, 0x05},
  };
  for (const Case& c : cases) {
    PatternCell cell;
    // Vibrato is preset so each case shows the command is replaced, None included, with the
    // parameter stored unchanged.
    cell.command = EffectType::Vibrato;
    TranslateMODEffect(cell, c.command, c.param);
    EXPECT_EQ(cell.command, c.effect) << "command " << int(c.command);
    EXPECT_EQ(cell.param, c.storedParam) << "command " << int(c.command);
  }
  // Arpeggio 00 leaves whatever command the cell had.
  PatternCell cell;
  cell.command = EffectType::Vibrato;
  TranslateMODEffect(cell, 0, 0);
  EXPECT_EQ(cell.command, EffectType::Vibrato);
}

}  // namespace
