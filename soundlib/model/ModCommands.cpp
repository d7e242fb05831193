// MOD cells and MOD/XM effect numbers to pattern cells; see ModCommands.hpp.
#include "soundlib/model/ModCommands.hpp"

#include <array>

#include "soundlib/model/ModPeriodTable.hpp"

namespace Korvane {

namespace {

// A period between two table entries takes the nearer note; ties go to the higher note.
std::uint8_t NoteFromPeriod(std::uint16_t period) {
  if (period == 0 || period == 0xFFF)
    return NoteNone;
  for (std::size_t i = 0; i < MODPeriodTable.size(); i++) {
    const std::uint16_t entry = MODPeriodTable[i];
    if (entry > period)
      continue;
    if (entry == period || i == 0)
      return static_cast<std::uint8_t>(i + MODPeriodTableFirstNote);
    const bool higher = MODPeriodTable[i - 1] - period >= period - entry;
    return static_cast<std::uint8_t>(i + MODPeriodTableFirstNote - (higher ? 0 : 1));
  }
  // Periods below the last entry play the highest note.
  return static_cast<std::uint8_t>(MODPeriodTableFirstNote + MODPeriodTable.size() - 1);
}

constexpr EffectType kNoEffect = EffectType::None;

// Commands 0..38 in MOD/XM numbering; arpeggio, pattern break and speed/tempo are special-cased.
constexpr std::array<EffectType, 39> kMODEffects = {
    EffectType::Arpeggio,                   // 0
    EffectType::PitchSlideUp,               // 1
    EffectType::PitchSlideDown,             // 2
    EffectType::SlideToNote,                // 3
    EffectType::Vibrato,                    // 4
    EffectType::SlideToNoteAndVolumeSlide,  // 5
    EffectType::VibratoAndVolumeSlide,      // 6
    EffectType::Tremolo,                    // 7
    EffectType::SetPanning,                 // 8
    EffectType::SampleOffset,               // 9
    EffectType::VolumeSlide,                // A
    EffectType::PositionJump,               // B
    EffectType::SetVolume,                  // C
    EffectType::PatternBreak,               // D
    EffectType::ExtendedGroupE,             // E
    EffectType::SetSpeed,                   // F
    EffectType::SetGlobalVolume,            // G
    EffectType::GlobalVolumeSlide,          // H
    kNoEffect,                              // I
    kNoEffect,                              // J
    EffectType::KeyRelease,                 // K
    EffectType::SetEnvelopePosition,        // L
    kNoEffect,                              // M
    kNoEffect,                              // N
    kNoEffect,                              // O
    EffectType::PanningSlide,               // P
    kNoEffect,                              // Q
    EffectType::Retrigger,                  // R
    kNoEffect,                              // S
    EffectType::Tremor,                     // T
    kNoEffect,                              // U
    kNoEffect,                              // V
    EffectType::ParameterOnly,              // W
    EffectType::ExtendedGroupX,             // X
    EffectType::PanOscillation,             // Y
    EffectType::MacroTrigger,               // Z
    EffectType::MacroTriggerSmooth,         // 36
    EffectType::MacroTriggerSmooth,         // 37
    EffectType::ParameterExtend,            // 38
};

}  // namespace

MODCellEffect DecodeMODCell(std::uint32_t cellBytes, PatternCell& cell) {
  const std::uint8_t byte0 = cellBytes & 0xFF;
  const std::uint8_t byte1 = (cellBytes >> 8) & 0xFF;
  const std::uint8_t byte2 = (cellBytes >> 16) & 0xFF;
  const std::uint8_t byte3 = (cellBytes >> 24) & 0xFF;
  cell.note = NoteFromPeriod(static_cast<std::uint16_t>(((byte0 & 0x0F) << 8) | byte1));
  cell.instr = static_cast<std::uint8_t>((byte2 >> 4) | (byte0 & 0x10));
  cell.command = EffectType::None;
  return {static_cast<std::uint8_t>(byte2 & 0x0F), byte3};
}

MODCellEffect ReadMODCell(zrk::IO::FileReader& file, PatternCell& cell) {
  // A short read gives 0 and leaves the reader where it was, which decodes as an empty cell.
  return DecodeMODCell(file.read_int_le<std::uint32_t>(), cell);
}

void TranslateMODEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param) {
  cell.param = param;
  if (command >= kMODEffects.size()) {
    cell.command = EffectType::None;
    return;
  }
  EffectType effect = kMODEffects[command];
  switch (command) {
  case 0x0:
    // Arpeggio 00 is no command at all.
    if (param == 0)
      return;
    break;
  case 0xD:
    // Pattern break rows are written as two decimal digits.
    cell.param = static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F));
    break;
  case 0xF: effect = (param <= 0x1F) ? EffectType::SetSpeed : EffectType::SetTempo; break;
  default: break;
  }
  cell.command = effect;
}

}  // namespace Korvane
