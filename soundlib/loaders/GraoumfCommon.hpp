// The effect conversion that both Graoumf Tracker readers (the fixed-layout GTK files and the
// chunked GT2 files) share. Called by Load_gtk.cpp and Load_gt2.cpp for every pattern cell.
#pragma once

#include <cstdint>

#include "soundlib/model/PatternCell.hpp"

namespace Korvane {

class CSoundFile;

// 2^(m / 256) x 32768 shifted right by 15 - e, for a 12-bit value with mantissa m (low 8 bits) and
// exponent e (high 4 bits): how the tracker turns its logarithmic volume parameters into linear ones.
std::uint32_t GraoumfExponential(std::uint32_t value);

// Converts effect byte `effect` with `param` into the cell's effect (and sometimes its volume column,
// note or instrument). `version` is the file's version, negated for GTK files. `note` and `instrument`
// are the channel's last ones; `tempo` (x 10000) and `speed` are the running values, which the speed
// and tempo commands update so that later tempo-dependent commands can be computed.
void TranslateGraoumfEffect(CSoundFile& sndFile, PatternCell& cell, std::uint8_t effect, std::uint8_t param,
                            int version, std::uint8_t note, std::uint8_t instrument, std::uint32_t& tempo,
                            std::uint32_t& speed);

}  // namespace Korvane
