// Peak meters; see meters.hpp.
#include "korvane123/meters.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvane123 {

namespace {

// Advances one meter by one sample level. Clip falls by clip_fall per sample and is set back to 1
// at full scale. Peak keeps the largest level. Hold decays by hold_fall per sample unless the new
// level beats it, which also resets hold_age.
void update_from_level(meter_state& state, float x, float clip_fall, float hold_fall, float sample_time) {
  if (state.clip != 0.0f) {
    state.clip -= clip_fall;
    // The negated test clears a NaN clip as well as a negative one.
    if (!(state.clip > 0.0f))
      state.clip = 0.0f;
  }
  if (x >= 1.0f)
    state.clip = 1.0f;
  if (x > state.peak)
    state.peak = x;
  state.hold *= hold_fall;
  if (x > state.hold) {
    state.hold = x;
    state.hold_age = 0.0f;
  } else {
    state.hold_age += sample_time;
  }
}

template <typename Sample, typename ToLevel>
void update(meter_state& state, std::span<const Sample> samples, int samplerate, ToLevel to_level) {
  // Only peak restarts on each call, so it covers just this batch; clip, hold and hold_age carry
  // over between calls. A rate of zero or below leaves them untouched.
  state.peak = 0.0f;
  if (samplerate <= 0)
    return;
  const float rate = static_cast<float>(samplerate);
  // Clip starts at 1.0 and loses 0.5 / rate per sample, so it reaches 0 after 2 × rate samples: at
  // 48000 Hz that is 96000 samples.
  const float clip_fall = 0.5f / rate;
  // A fall of 20 / 1.7 dB per second.
  const float hold_fall = std::pow(10.0f, -0.5882353f / rate);
  for (const Sample sample : samples)
    update_from_level(state, to_level(sample), clip_fall, hold_fall, 1.0f / rate);
}

// Decibels above -48 dB, truncated; no value for silence. Clamped so that any level converts safely.
std::optional<int> level_db(float level) {
  // Zero, negative and NaN levels give no value.
  if (!(level > 0.0f))
    return std::nullopt;
  // Level 1.0 gives 0 + 48 = 48. Level 0.5 gives about -6.02 + 48 = 41.98, truncated to 41. The
  // clamp keeps infinite or extreme results inside int range before the cast.
  const double db = std::clamp(20.0 * std::log10(static_cast<double>(level)) + 48.0, -1000.0, 1000.0);
  return static_cast<int>(std::trunc(db));
}

// Labels exist only for one to four channels. Any other count, or an index outside the count,
// gives two blanks so the bar keeps its width.
const char* channel_label(int channel_count, int channel_index) {
  static const char* const one[] = {" C"};
  static const char* const two[] = {" L", " R"};
  static const char* const three[] = {"FL", "FR", "RC"};
  static const char* const four[] = {"FL", "FR", "RL", "RR"};
  if (channel_index < 0 || channel_index >= channel_count)
    return "  ";
  switch (channel_count) {
  case 1: return one[channel_index];
  case 2: return two[channel_index];
  case 3: return three[channel_index];
  case 4: return four[channel_index];
  default: return "  ";
  }
}

// Only four meter states exist, so at most four channels are drawn; a negative count draws none.
int output_channels(const player_settings& settings) { return std::clamp(settings.channels, 0, 4); }

}  // namespace

void update_meter(meter_state& state, std::span<const float> samples, int samplerate) {
  update(state, samples, samplerate, [](float s) { return std::fabs(s); });
}

void update_meter(meter_state& state, std::span<const std::int16_t> samples, int samplerate) {
  update(state, samples, samplerate,
         [](std::int16_t s) { return std::fabs(static_cast<float>(s) * (1.0f / 32768.0f)); });
}

zrk::ustring meter_bar(int channel_count, int channel_index, const meter_state& state, bool tiny) {
  if (tiny) {
    if (state.clip != 0.0f || state.peak >= 1.0f)
      return "#";
    if (state.peak > 0.5011872f)
      return "O";
    if (state.peak > 0.25118864f)
      return "o";
    if (state.peak > 0.12589255f)
      return ".";
    return " ";
  }
  // The full bar has 48 cells for levels up to full scale, then the separator at index 48, which
  // shows '#' while clip is set, then 12 cells above full scale.
  const std::optional<int> peak_db = level_db(state.peak);
  const std::optional<int> hold_db = level_db(state.hold);
  std::string bar;
  const int lower = std::clamp(peak_db.value_or(0), 0, 48);
  // Peak 0.5 gives level_db 41, so 41 '>' and 7 blanks; silence gives an empty lower section.
  bar.append(static_cast<std::size_t>(lower), '>');
  bar.append(static_cast<std::size_t>(48 - lower), ' ');
  bar += state.clip != 0.0f ? '#' : ':';
  const int over = peak_db.value_or(0) - 48;
  // Only a peak above full scale makes over positive. db 49 gives over 1 and upper 0, db 50 one
  // mark, and the cap keeps at least one blank.
  const int upper = over <= 0 ? 0 : std::min(over - 1, 11);
  bar.append(static_cast<std::size_t>(upper), '>');
  bar.append(static_cast<std::size_t>(12 - upper), ' ');
  // The hold marker overwrites one of the 61 cells, indices 0 to 60. At exactly index 48 it keeps
  // the separator's '#'. A hold below the scale or above 60 draws no marker.
  if (hold_db && *hold_db >= 0 && *hold_db <= 60)
    bar[static_cast<std::size_t>(*hold_db)] = *hold_db == 48 ? '#' : ':';
  return zrk::ustring("        ") + channel_label(channel_count, channel_index) + " : " + zrk::string_to_ustring(bar);
}

void meter_lines(textout& log, const meter_states& states, const player_settings& settings) {
  const int channels = output_channels(settings);
  for (int channel = 0; channel < channels; ++channel)
    log << meter_bar(settings.channels, channel, states[static_cast<std::size_t>(channel)], false) << lf;
}

void meter_glyphs_inline(textout& log, const meter_states& states, const player_settings& settings) {
  const int channels = output_channels(settings);
  for (int channel = 0; channel < channels; ++channel)
    log << meter_bar(settings.channels, channel, states[static_cast<std::size_t>(channel)], true);
}

// Each threshold halves the one before: 1.0 '#', 0.5 'O', 0.25 'o', 0.125 '.'.
zrk::ustring meter_glyph(float level) {
  if (level >= 1.0f)
    return "#";
  if (level >= 0.5f)
    return "O";
  if (level >= 0.25f)
    return "o";
  if (level >= 0.125f)
    return ".";
  return " ";
}

void channel_meter_one_glyph(textout& log, float left, float right) {
  // Both levels are summed and scaled, so left and right of 0.5 give about 0.707 and show 'O'.
  log << meter_glyph((left + right) * 0.70710677f);
}

void channel_meter_two_glyphs(textout& log, float left, float right) { log << meter_glyph(left) << meter_glyph(right); }

void channel_meter_wide(textout& log, int width, float left, float right) {
  // Each side has w / 2 cells, at most 8. Cell k lights when its level reaches 2^-k. k = 0, the
  // outermost cell, needs full scale and shows '#', so the lit cells grow from the centre outward.
  // Width 5 with left 0.6: k 0 stays blank and k 1 lights, giving " <:" on the left.
  const int w = std::clamp(width, 0, 17);
  const int half = w / 2;
  std::string text;
  for (int k = 0; k < half; ++k)
    text += left >= std::ldexp(1.0f, -k) ? (k == 0 ? '#' : '<') : ' ';
  if (w % 2 != 0)
    text += ':';
  for (int k = half - 1; k >= 0; --k)
    text += right >= std::ldexp(1.0f, -k) ? (k == 0 ? '#' : '>') : ' ';
  log << zrk::string_to_ustring(text);
}

}  // namespace korvane123
