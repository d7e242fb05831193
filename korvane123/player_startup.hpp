// Start-up pieces of the player's main flow that need no module: the arguments in both forms, the
// verbose settings dump and the seeding of the player's random generators.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "korvane123/command_line.hpp"
#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

// The player's own generator for randomizing and shuffling the playlist: the minimal-standard
// generator (16807, modulus 2^31 - 1).
using player_random = std::minstd_rand0;

// The program arguments as given and decoded from the console encoding into UTF-8 ("?" for what
// cannot be encoded); a null entry reads as empty.
std::vector<command_argument> command_arguments(int argc, const char* const* argv);

// One line per setting, as "--verbose" shows them before playing.
void write_settings_dump(textout& log, const player_settings& settings);

// Seeds the player's generator from the system's random device and the time (the time alone when
// the device fails), then seeds the C library's generator from it. The device and clock can be
// replaced for tests.
void seed_random_generators(player_random& generator);
void seed_random_generators(player_random& generator, const std::function<std::uint32_t()>& random_device,
                            std::time_t now);

}  // namespace korvane123
