// Raw keyboard mode for interactive playback: keys arrive one at a time without echo. The saved
// terminal settings come back at every way out: a normal exit, and the signals that end a program
// from the terminal or the system (SIGINT, SIGTERM, SIGHUP), after which the signal still ends the
// program as it would have. Called by the main flow; restore_terminal is also the exit handler.
#pragma once

namespace korvane123 {

// Switches the terminal on the descriptor (standard input by default) to raw mode after saving its
// settings. False, with nothing changed, when it is not a terminal.
bool enter_raw_terminal_mode(int fd = 0);

// Puts the saved settings back; does nothing when raw mode was never entered. Safe in a signal
// handler.
void restore_terminal();

}  // namespace korvane123
