// The effect letters A to Z of Scream Tracker 3 and Impulse Tracker pattern cells, converted to the
// internal effect commands. Called by the S3M and IT readers and by readers of formats that store
// the same command numbers.
#pragma once

#include <cstdint>

#include "soundlib/model/PatternCell.hpp"

namespace Korvane {

// Stores the command and its parameter in the cell's effect column. fromIT selects Impulse Tracker
// semantics (the letters beyond Z and the stored pattern-break parameter); otherwise Scream Tracker 3.
// The note, instrument and volume column stay as they are.
void TranslateS3MEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param, bool fromIT);

}  // namespace Korvane
