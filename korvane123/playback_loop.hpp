// The playback loop of the ui, batch and render modes: pulls frames from the module, hands them to
// the sink, updates the meters, passes keys to the key handler (ui mode) and redraws the status
// display at the update interval. Called once per module by the file loop.
#pragma once

#include <cstdint>

#include "korvane123/audio_streams.hpp"
#include "korvane123/console_keys.hpp"
#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"
#include "libkorvane/libkorvane.hpp"

namespace korvane123 {

// Frames rendered per read: in ui mode the shorter of the update interval and the period, in batch
// mode the period, in render mode 1024; at least 1 and at most `max_frames_per_read`.
inline constexpr std::int64_t max_frames_per_read = 1 << 20;
std::int64_t frames_per_read(const player_settings& settings);

// Plays the module to its end (or to the settings' end time). Sample is float or std::int16_t.
// Exceptions of the module, the sink and the key handler pass out unchanged.
template <typename Sample>
void playback_loop(player_settings& settings, korvane::module& module, double duration, textout& log,
                   write_buffers_interface& sink, key_source& keys);

// The instance the settings ask for, with keys from the console.
void playback_loop(player_settings& settings, korvane::module& module, double duration, textout& log,
                   write_buffers_interface& sink);

}  // namespace korvane123
