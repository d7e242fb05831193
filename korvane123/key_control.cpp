// Settings applied to a module, and the keys of interactive playback; see key_control.hpp.
#include "korvane123/key_control.hpp"

#include <algorithm>
#include <cstdint>

namespace korvane123 {

namespace {

// Moves relative to the library's current time; for example, at 4.2 s a seek of -10 lands on 0.
void seek_by_seconds(korvane::module& module, double delta) {
  // Before the start is the start: a negative time would make the library jump to the song's end.
  module.set_position_seconds(std::max(0.0, module.get_position_seconds() + delta));
}

// The field is a reference into the same settings record, so the changed value is what
// apply_settings_to_module clamps and sends; for example, stereo separation 0 minus 5 gives -5,
// which the apply raises back to 0.
void change_and_apply(int& field, int delta, player_settings& settings, korvane::module& module) {
  // Saturating: a field already at an extreme must not wrap before the clamp sees it.
  const long long changed = static_cast<long long>(field) + delta;
  field = static_cast<int>(std::clamp<long long>(changed, INT32_MIN, INT32_MAX));
  apply_settings_to_module(settings, module);
}

}  // namespace

// Writes the clamped values back into the record before pushing them, so later key presses start
// from the in-range value. Gain is sent as given, with no clamp.
void apply_settings_to_module(player_settings& settings, korvane::module& module) {
  if (settings.stereo_separation < 0)
    settings.stereo_separation = 0;
  settings.filter_taps = std::clamp(settings.filter_taps, 1, 8);
  // Ramping above 10 is capped and any negative value becomes -1, so pressing 9 at -1 gives -2 and
  // lands on -1 again.
  if (settings.ramping > 10)
    settings.ramping = 10;
  if (settings.ramping < 0)
    settings.ramping = -1;
  settings.tempo_steps = std::clamp(settings.tempo_steps, -max_factor_steps, max_factor_steps);
  settings.pitch_steps = std::clamp(settings.pitch_steps, -max_factor_steps, max_factor_steps);

  module.set_render_param(korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL, settings.gain_mb);
  module.set_render_param(korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT, settings.stereo_separation);
  module.set_render_param(korvane::KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, settings.filter_taps);
  module.set_render_param(korvane::KORVANE_RENDER_VOLUME_RAMPING, settings.ramping);
  // A library without tempo or pitch control still plays; the factors are then simply not applied.
  try {
    module.ctl_set_floatingpoint("play.tempo_factor", steps_to_factor(settings.tempo_steps));
  } catch (const korvane::exception&) {
  }
  try {
    module.ctl_set_floatingpoint("play.pitch_factor", steps_to_factor(settings.pitch_steps));
  } catch (const korvane::exception&) {
  }
  // Dither is set outside any try, so a library error here passes out to the caller.
  module.ctl_set_integer("dither", settings.dither);
}

// Always returns true; each key's effect is either a change to settings and module or a thrown
// exception.
bool handle_key(int key, player_settings& settings, korvane::module& module, write_buffers_interface& sink) {
  switch (key) {
  case ' ':
    // Paused becomes whatever pause_output reports, so a sink that does not pause leaves playback
    // running; resuming is unconditional.
    if (!settings.paused) {
      settings.paused = sink.pause_output();
    } else {
      settings.paused = false;
      sink.resume_output();
    }
    break;
  // These throws leave playback at once; the count passed to prev_file and next_file is how many
  // files to move.
  case 'q': throw silent_exit_exception();
  case 'n': throw prev_file(1);
  case 'm': throw next_file(1);
  case 'N': throw prev_file(10);
  case 'M': throw next_file(10);
  case 'h': seek_by_seconds(module, -10.0); break;
  case 'j': seek_by_seconds(module, -1.0); break;
  case 'k': seek_by_seconds(module, 1.0); break;
  case 'l': seek_by_seconds(module, 10.0); break;
  // Capital letters move by pattern position instead of time: H and L jump to row 0 of the
  // previous or next order, and J and K move one row within the current order.
  case 'H': module.set_position_order_row(module.get_current_order() - 1, 0); break;
  case 'J': module.set_position_order_row(module.get_current_order(), module.get_current_row() - 1); break;
  case 'K': module.set_position_order_row(module.get_current_order(), module.get_current_row() + 1); break;
  case 'L': module.set_position_order_row(module.get_current_order() + 1, 0); break;
  case 'u': change_and_apply(settings.tempo_steps, -1, settings, module); break;
  case 'i': change_and_apply(settings.tempo_steps, 1, settings, module); break;
  case 'o': change_and_apply(settings.pitch_steps, -1, settings, module); break;
  case 'p': change_and_apply(settings.pitch_steps, 1, settings, module); break;
  case '3': change_and_apply(settings.gain_mb, -100, settings, module); break;
  case '4': change_and_apply(settings.gain_mb, 100, settings, module); break;
  case '5': change_and_apply(settings.stereo_separation, -5, settings, module); break;
  case '6': change_and_apply(settings.stereo_separation, 5, settings, module); break;
  // Halving can reach 0 (from 1), which the apply raises back to 1; 8 becomes 4.
  case '7':
    settings.filter_taps /= 2;
    apply_settings_to_module(settings, module);
    break;
  case '8':
    // Doubling 8 gives 16, which the apply's clamp brings back to 8, so repeated presses stop at
    // 8.
    settings.filter_taps = settings.filter_taps > 8 ? settings.filter_taps : settings.filter_taps * 2;
    apply_settings_to_module(settings, module);
    break;
  case '9': change_and_apply(settings.ramping, -1, settings, module); break;
  case '0': change_and_apply(settings.ramping, 1, settings, module); break;
  default: break;
  }
  return true;
}

}  // namespace korvane123
