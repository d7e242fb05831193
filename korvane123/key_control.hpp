// Keyboard control of interactive playback and the routine that pushes the player's settings into a
// module. The file loop applies the settings before every file; the playback loop passes each key
// the listener presses to handle_key, which changes the settings record and the module.
#pragma once

#include "korvane123/audio_streams.hpp"
#include "korvane123/player_settings.hpp"
#include "libkorvane/libkorvane.hpp"

namespace korvane123 {

// Clamps stereo separation, filter taps, ramping, tempo and pitch into their ranges (in the record, so
// keys cannot push them further out), then sets gain, stereo separation, filter taps, ramping,
// tempo, pitch and dither on the module.
void apply_settings_to_module(player_settings& settings, korvane::module& module);

// One key as read from the console. Quit and the file keys end the file by throwing
// silent_exit_exception, prev_file or next_file; any other unknown key changes nothing.
bool handle_key(int key, player_settings& settings, korvane::module& module, write_buffers_interface& sink);

}  // namespace korvane123
