// The player's main flow: parses the command line, answers help and version requests, chooses the
// log, puts the terminal into raw mode for interactive playback, seeds the random generators,
// chooses the audio sink and runs the mode. Every exception that reaches it becomes a message and
// an exit code (0 for a normal end and the help answers, 1 for errors). Called by main().
#pragma once

#include "korvane123/help_texts.hpp"

namespace korvane123 {

int player_main(int argc, const char* const* argv);

// The library's version and information texts and its file extensions, as the help texts need them.
library_information make_library_information();

}  // namespace korvane123
