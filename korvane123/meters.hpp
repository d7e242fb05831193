// Peak meters of the status display: the per-output-channel meter state and its update from the
// samples just rendered, the full bar and tiny glyph renderings, and the per-module-channel meters
// drawn from the module's VU levels. Used by the playback loop's redraw.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

struct meter_state {
  float peak = 0.0f;      // largest absolute sample of the last read, 1.0 = full scale
  float clip = 0.0f;      // 1.0 just after a sample reached full scale, falling to 0 in two seconds
  float hold = 0.0f;      // decaying peak hold level
  float hold_age = 0.0f;  // seconds since the hold level was last raised
};

using meter_states = std::array<meter_state, 4>;

// One channel's samples of the last read, at the given rate. 16-bit samples count as |s / 32768|.
void update_meter(meter_state& state, std::span<const float> samples, int samplerate);
void update_meter(meter_state& state, std::span<const std::int16_t> samples, int samplerate);

// A full 61-character bar with its label, or (tiny) one glyph.
zrk::ustring meter_bar(int channel_count, int channel_index, const meter_state& state, bool tiny);
// One full bar per output channel, each on its own line; one tiny glyph per output channel.
void meter_lines(textout& log, const meter_states& states, const player_settings& settings);
void meter_glyphs_inline(textout& log, const meter_states& states, const player_settings& settings);

// Module channel meters from the channel's VU levels (1.0 = full scale).
zrk::ustring meter_glyph(float level);
void channel_meter_one_glyph(textout& log, float left, float right);
void channel_meter_two_glyphs(textout& log, float left, float right);
// At most 17 characters: the left level grows leftward from the centre, the right one rightward.
void channel_meter_wide(textout& log, int width, float left, float right);

}  // namespace korvane123
