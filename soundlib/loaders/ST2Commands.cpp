// Scream Tracker 2 effects and order lists; see ST2Commands.hpp.
#include "soundlib/loaders/ST2Commands.hpp"

#include <algorithm>
#include <array>

#include "soundlib/model/Pattern.hpp"

namespace Korvane {

namespace {

// Commands A..J; 0 and K..O do nothing.
constexpr std::array<EffectType, 16> kST2Effects = {
    EffectType::None,        EffectType::SetSpeed,       EffectType::PositionJump, EffectType::PatternBreak,
    EffectType::VolumeSlide, EffectType::PitchSlideDown, EffectType::PitchSlideUp, EffectType::SlideToNote,
    EffectType::Vibrato,     EffectType::Tremor,         EffectType::Arpeggio,     EffectType::None,
    EffectType::None,        EffectType::None,           EffectType::None,         EffectType::None,
};

}  // namespace

void ConvertSTMEffect(PatternCell& cell, std::uint8_t command, std::uint32_t row, std::uint8_t minorVersion,
                      ST2PatternJumps& jumps) {
  cell.command = kST2Effects[command & 0x0F];
  switch (cell.command) {
  case EffectType::VolumeSlide:
    // Scream Tracker 2 slides down when the low nibble is set, and never both ways.
    if (cell.param & 0x0F)
      cell.param &= 0x0F;
    else
      cell.param &= 0xF0;
    break;
  case EffectType::PositionJump:
    // Scream Tracker 2 jumps only when the pattern ends, so the jump moves to the last row played.
    jumps.pendingJump = cell.param;
    jumps.breakRow = 63;
    cell.command = EffectType::None;
    break;
  case EffectType::PatternBreak:
    cell.param = static_cast<std::uint8_t>((cell.param >> 4) * 10 + (cell.param & 0x0F));
    if (jumps.pendingJump != 0xFFFF && cell.param == 0) {
      cell.command = EffectType::PositionJump;
      cell.param = static_cast<std::uint8_t>(jumps.pendingJump);
      jumps.pendingJump = 0xFFFF;
    }
    if (row < jumps.breakRow)
      jumps.breakRow = row;
    break;
  case EffectType::Tremor: break;
  case EffectType::SetSpeed:
    // Versions up to 2.20 stored the speed as a decimal number.
    if (minorVersion <= 20)
      cell.param = static_cast<std::uint8_t>((cell.param / 10) * 16 + cell.param % 10);
    [[fallthrough]];
  default:
    if (cell.param == 0)
      cell.command = EffectType::None;
    break;
  }
}

void PlacePendingST2Jump(Pattern& pattern, const ST2PatternJumps& jumps) {
  if (jumps.pendingJump == 0xFFFF)
    return;
  EffectPlacement request =
      EffectPlacement::Effect(EffectType::PositionJump, static_cast<std::uint8_t>(jumps.pendingJump))
          .Row(jumps.breakRow)
          .Retry(EffectPlacement::RetryPreviousRow)
          .AllowColumnMove();
  pattern.PlaceEffect(request);
}

bool ValidateSTMOrders(OrderSequence& orders) {
  for (std::size_t i = 0; i < orders.size(); i++) {
    if (orders[i] == 99 || orders[i] == 255)
      orders[i] = kOrderEndOfSong;
    else if (orders[i] >= 64)
      return false;
  }
  return true;
}

bool is_printable_id8(const char (&id)[8]) {
  return std::all_of(std::begin(id), std::end(id), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace Korvane
