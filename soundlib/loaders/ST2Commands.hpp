// What the Scream Tracker 2 readers (STM and its STX conversion) share: the effect conversion, which
// also moves position jumps to where Scream Tracker 2 executed them, and the order-list check.
#pragma once

#include <cstdint>

#include "soundlib/model/ModSequence.hpp"
#include "soundlib/model/PatternCell.hpp"

namespace Korvane {

class Pattern;

// Minor version the STX reader passes: no decimal recoding of speeds.
inline constexpr std::uint8_t ST2MinorVersionStx = 0xFF;

// What the conversion carries from cell to cell within one pattern.
struct ST2PatternJumps {
  std::uint16_t pendingJump = 0xFFFF;  // target of a position jump not yet placed; 0xFFFF none
  std::uint32_t breakRow = 63;         // row where Scream Tracker 2 would leave the pattern
};

// Converts command `command` (0..15) of a cell whose parameter is already stored.
void ConvertSTMEffect(PatternCell& cell, std::uint8_t command, std::uint32_t row, std::uint8_t minorVersion,
                      ST2PatternJumps& jumps);

// Places a pending position jump at the row where the pattern ends.
void PlacePendingST2Jump(Pattern& pattern, const ST2PatternJumps& jumps);

// Turns 99 and 255 into the end marker; false at the first other entry of 64 or more.
bool ValidateSTMOrders(OrderSequence& orders);

// True when all eight bytes are printable ASCII, as a tracker-name field must be.
bool is_printable_id8(const char (&id)[8]);

}  // namespace Korvane
