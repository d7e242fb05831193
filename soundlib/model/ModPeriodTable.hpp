// The 84 Amiga periods of the MOD note range, seven octaves from note 25 (C-2) to note 108 (B-8),
// descending. One shared table: the MOD-family cell decoder turns periods into notes with it and the
// playback engine turns MOD notes back into periods.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane {

// Entry i is the period of note i + 25; entry 36 (period 428) is middle C, note 61.
inline constexpr std::uint8_t MODPeriodTableFirstNote = 25;
inline constexpr std::array<std::uint16_t, 84> MODPeriodTable = {
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812, 1712, 1616, 1524, 1440, 1356,
    1280, 1208, 1140, 1076, 1016, 960,  907,  856,  808,  762,  720,  678,  640,  604,  570,  538,  508,
    480,  453,  428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,  214,  202,  190,
    180,  170,  160,  151,  143,  135,  127,  120,  113,  107,  101,  95,   90,   85,   80,   75,   71,
    67,   63,   60,   56,   53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28,
};

}  // namespace Korvane
