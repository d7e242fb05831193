// The playback loop and its status display; see playback_loop.hpp.
#include "korvane123/playback_loop.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <span>
#include <type_traits>
#include <vector>

#include "korvane123/info_text.hpp"
#include "korvane123/key_control.hpp"
#include "korvane123/meters.hpp"
#include "zrk/string/control_characters.hpp"

namespace korvane123 {

namespace {

zrk::ustring fixed2(double value) {
  std::array<char, 64> text{};
  // The text ends at result.ptr, so no terminator is needed; 3.14159 gives "3.14".
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
  return zrk::string_to_ustring(std::string_view(text.data(), static_cast<std::size_t>(result.ptr - text.data())));
}

zrk::ustring decimal(std::int64_t value) { return zrk::string_to_ustring(zrk::to_decimal_text(value)); }

zrk::ustring padded(std::size_t width, std::int64_t value) { return align_right(':', width, decimal(value)); }

// Interleaved reads: the library then converts straight into the buffer the sink writes.
std::size_t read_frames(korvane::module& module, int rate, std::size_t count, float* buffer, int channels) {
  // Only 1, 2 and 4 channels have a read. Any other count reads nothing and returns 0, which the
  // loop takes as the module's end.
  switch (channels) {
  case 1: return module.read_float_mono(rate, count, buffer);
  case 2: return module.read_interleaved_float_stereo(rate, count, buffer);
  case 4: return module.read_interleaved_float_quad(rate, count, buffer);
  default: return 0;
  }
}

std::size_t read_frames(korvane::module& module, int rate, std::size_t count, std::int16_t* buffer, int channels) {
  switch (channels) {
  case 1: return module.read_mono(rate, count, buffer);
  case 2: return module.read_interleaved_stereo(rate, count, buffer);
  case 4: return module.read_interleaved_quad(rate, count, buffer);
  default: return 0;
  }
}

void write_frames(write_buffers_interface& sink, const float* buffer, int channels, std::size_t frames) {
  sink.write_interleaved_float(buffer, static_cast<std::size_t>(channels), frames);
}

void write_frames(write_buffers_interface& sink, const std::int16_t* buffer, int channels, std::size_t frames) {
  sink.write_interleaved_int16(buffer, static_cast<std::size_t>(channels), frames);
}

// One pattern cell fitted to the width in characters. A tuning's note names come from the file as
// stored, so they are cleaned here; the library cuts the cell by characters and each character
// gives one, so the stand-ins keep the column width.
zrk::ustring pattern_cell_text(const korvane::module& module, int pattern, int row, int channel, std::size_t width) {
  return zrk::replace_control_characters(module.format_pattern_row_channel(pattern, row, channel, width, true),
                                         zrk::line_feeds::replaced);
}

// The status lines: which ones are drawn follows the display flags of the settings. Redrawing in
// place needs a terminal; into a file or pipe it would pile up blanks and carriage returns, so
// there only the last progress is written, once, as a plain line.
class status_display {
public:
  status_display(const player_settings& settings, const korvane::module& module, double duration, textout& log)
      : m_settings(settings), m_module(module), m_duration(duration), m_log(log), m_terminal(log.is_terminal()) {}

  // Reserves the lines the terminal display redraws in place.
  void start() {
    const player_settings& s = m_settings;
    if (s.show_ui && m_terminal) {
      // Two lines are always drawn: the leading blank line and the settings line. Details add the
      // mixer line, plus the player and position lines with progress; progress alone adds the
      // position line.
      int lines = 2;
      if (s.show_meters)
        lines += std::max(s.channels, 0);
      if (s.show_channel_meters)
        lines += 1;
      if (s.show_details)
        lines += s.show_progress ? 3 : 1;
      else if (s.show_progress)
        lines += 1;
      if (s.show_pattern) {
        // The pattern view takes the rest of the height less one line. At height 24 with 5 other
        // lines it gets 24 - 5 - 1 = 18 rows, and 23 lines are reserved.
        m_pattern_rows = s.terminal_height - lines - 1;
        lines = s.terminal_height - 1;
      }
      m_lines = std::max(lines, 0);
      // These blank lines give redraw_lines the room it climbs back over with cursor_up on every
      // redraw.
      for (int i = 0; i < m_lines; ++i)
        m_log << lf;
    } else if (s.show_details || s.show_progress) {
      // Off the full display a single line feed starts the line the inline status goes onto.
      m_log << lf;
    }
  }

  void redraw(const meter_states& meters, const zrk::ustring& cpu_text) {
    if (!m_terminal)
      return;
    if (m_settings.show_ui)
      redraw_lines(meters, cpu_text);
    else
      redraw_inline(meters, "   \r");
  }

  // Off a terminal: the progress where playback stopped; the file loop ends the line.
  void finish(const meter_states& meters) {
    if (!m_terminal && m_settings.show_progress)
      redraw_inline(meters, "");
  }

private:
  // Width of one module channel's column; 0 when the module reports no channels.
  int channel_column_width() const {
    const int channels = m_module.get_num_channels();
    // Terminal width 80 with 8 channels gives 77 / 8 = 9 characters per column.
    return channels > 0 ? (m_settings.terminal_width - 3) / channels : 0;
  }

  void channel_meters(int width, int wide_width) {
    const int channels = m_module.get_num_channels();
    for (int channel = 0; channel < channels; ++channel) {
      // Separators appear only for columns wider than two characters. Widths above four get the
      // wide meter, width 1 one glyph, and other widths two glyphs.
      if (width > 2)
        m_log << ":";
      const float left = m_module.get_current_channel_vu_left(channel);
      const float right = m_module.get_current_channel_vu_right(channel);
      if (width > 4)
        channel_meter_wide(m_log, wide_width, left, right);
      else if (width == 1)
        channel_meter_one_glyph(m_log, left, right);
      else
        channel_meter_two_glyphs(m_log, left, right);
    }
    if (width > 2)
      m_log << ":";
  }

  void pattern_rows(int width) {
    const int channels = m_module.get_num_channels();
    // The column width is capped at 14, less one for the separator when separators are drawn: a
    // 9-wide column gives 8-character cells, a 2-wide one 2.
    const std::size_t cell_width = static_cast<std::size_t>(std::max(std::min(width, 14) - (width > 2 ? 1 : 0), 0));
    const int current_row = m_module.get_current_row();
    const int pattern = m_module.get_current_pattern();
    const int pattern_length = m_module.get_pattern_num_rows(pattern);
    for (int k = 0; k < m_pattern_rows; ++k) {
      // The window is centred on the current row: with 18 rows it starts 9 rows above.
      const int row = current_row - m_pattern_rows / 2 + k;
      m_log << (row == current_row ? ">" : " ");
      // Rows before the pattern's start or past its end are filled with blanks of the cell width,
      // so the columns stay aligned.
      const bool inside = row >= 0 && row < pattern_length;
      for (int channel = 0; channel < channels; ++channel) {
        if (width > 2)
          m_log << (inside && row == current_row ? "+" : ":");
        if (inside)
          m_log << pattern_cell_text(m_module, pattern, row, channel, cell_width);
        else
          m_log << zrk::ustring(cell_width, ' ');
      }
      if (width > 2)
        m_log << ":";
      m_log << lf;
    }
  }

  void redraw_lines(const meter_states& meters, const zrk::ustring& cpu_text) {
    const player_settings& s = m_settings;
    // Every line written below must add up to the m_lines counted in start(), or the display
    // drifts down or overwrites the lines above it.
    m_log.cursor_up(static_cast<std::size_t>(m_lines));
    m_log << lf;
    if (s.show_meters)
      meter_lines(m_log, meters, s);
    const int width = channel_column_width();
    if (s.show_channel_meters) {
      m_log << " ";
      // The wide meter gets one character less than the column and at most 10; a 9-wide column
      // gives 8.
      channel_meters(width, std::min(width, 11) - 1);
      m_log << lf;
    }
    if (s.show_pattern)
      pattern_rows(width);
    m_log << "Settings...: "
          << "Gain: " << static_cast<float>(s.gain_mb * 0.01) << " dB"
          << "   "
          << "Stereo: " << s.stereo_separation << " %"
          << "   "
          << "Filter: " << s.filter_taps << " taps"
          << "   "
          << "Ramping: " << s.ramping << "   " << lf;
    if (s.show_details) {
      m_log << "Mixer......: "
            << "CPU:" << align_right(':', 6, cpu_text) << "   "
            << "Chn:" << padded(3, m_module.get_current_playing_channels()) << "   " << lf;
      if (s.show_progress) {
        m_log << "Player.....: "
              << "Ord:" << padded(3, m_module.get_current_order()) << "/" << padded(3, m_module.get_num_orders()) << " "
              << "Pat:" << padded(3, m_module.get_current_pattern()) << " "
              << "Row:" << padded(3, m_module.get_current_row()) << "   "
              << "Spd:" << padded(2, m_module.get_current_speed()) << " "
              << "Tmp:" << align_right(':', 6, fixed2(m_module.get_current_tempo2())) << "   " << lf;
      }
    }
    if (s.show_progress)
      m_log << "Position...: " << format_time(m_module.get_position_seconds()) << " / " << format_time(m_duration)
            << "   " << lf;
  }

  void redraw_inline(const meter_states& meters, const char* line_end) {
    const player_settings& s = m_settings;
    if (s.show_channel_meters) {
      if (s.show_details || s.show_progress) {
        const int width = channel_column_width();
        m_log << " ";
        // Inline channel meters use the whole column less one, without the full display's cap.
        channel_meters(width, width - 1);
      }
      // With channel meters on, the inline line holds only them: output meters, details and
      // progress are not written.
      m_log << line_end;
      return;
    }
    if (s.show_meters) {
      m_log << " ";
      meter_glyphs_inline(m_log, meters, s);
    }
    // Order, pattern, row, speed and tempo appear inline only when details and progress are both
    // on.
    if (s.show_details && s.show_progress) {
      m_log << " "
            << "Ord:" << padded(3, m_module.get_current_order()) << "/" << padded(3, m_module.get_num_orders()) << "|"
            << "Pat:" << padded(3, m_module.get_current_pattern()) << "|"
            << "Row:" << padded(3, m_module.get_current_row()) << " "
            << "Spd:" << padded(2, m_module.get_current_speed()) << "|"
            << "Tmp:" << align_right(':', 3, fixed2(m_module.get_current_tempo2()));
    }
    if (s.show_progress)
      m_log << " " << format_time(m_module.get_position_seconds()) << "/" << format_time(m_duration);
    // With output meters alone no line end is written.
    if (s.show_details || s.show_progress)
      m_log << line_end;
  }

  const player_settings& m_settings;
  const korvane::module& m_module;
  double m_duration;
  textout& m_log;
  bool m_terminal;
  // Lines reserved by start(), which redraw_lines moves back over.
  int m_lines = 0;
  // Rows of the pattern window; stays 0 without the pattern view.
  int m_pattern_rows = 0;
};

// The meters take one channel at a time; the frames arrive interleaved.
template <typename Sample>
void update_meters(meter_states& meters, const Sample* interleaved, int channels, std::size_t frames, int rate,
                   std::vector<Sample>& scratch) {
  // An empty read clears the float meters completely, but the 16-bit meters only lose their peak,
  // keeping clip and hold.
  if (frames == 0) {
    if constexpr (std::is_same_v<Sample, float>) {
      meters = meter_states{};
    } else {
      for (meter_state& state : meters)
        state.peak = 0.0f;
    }
    return;
  }
  const auto stride = static_cast<std::size_t>(channels);
  // scratch is reused between calls and holds one channel at a time, gathered with the interleave
  // stride. Channels past the fourth are skipped because only four states exist.
  scratch.resize(frames);
  for (std::size_t c = 0; c < stride && c < 4; ++c) {
    for (std::size_t f = 0; f < frames; ++f)
      scratch[f] = interleaved[f * stride + c];
    update_meter(meters[c], std::span<const Sample>(scratch.data(), frames), rate);
  }
}

}  // namespace

std::int64_t frames_per_read(const player_settings& settings) {
  const std::int64_t rate = settings.samplerate;
  std::int64_t frames = 1024;
  // In ui mode at 48000 Hz, with a 50 ms update interval and a 10 ms period, a read is 10 × 48000
  // / 1000 = 480 frames.
  if (settings.mode == player_mode::ui)
    frames = std::min<std::int64_t>(settings.update_interval_ms, settings.period_ms) * rate / 1000;
  else if (settings.mode == player_mode::batch)
    frames = static_cast<std::int64_t>(settings.period_ms) * rate / 1000;
  // Zero frames would end every file at once; a huge rate must not turn into a huge allocation.
  return std::clamp<std::int64_t>(frames, 1, max_frames_per_read);
}

template <typename Sample>
void playback_loop(player_settings& settings, korvane::module& module, double duration, textout& log,
                   write_buffers_interface& sink, key_source& keys) {
  log.flush_text();
  const int rate = settings.samplerate;
  const int channels = settings.channels;
  const auto count = static_cast<std::size_t>(frames_per_read(settings));
  // The buffer always has room for count frames of at least one channel; counts other than 1, 2
  // and 4 still get one, but read_frames returns 0 for them.
  std::vector<Sample> buffer(count * static_cast<std::size_t>(std::clamp(channels, 1, 4)));
  std::vector<Sample> meter_scratch;
  meter_states meters{};

  const std::int64_t update_frames = static_cast<std::int64_t>(settings.update_interval_ms) * rate / 1000;
  std::int64_t total_frames = 0;
  // Starting one interval back makes the first read redraw: after it, total_frames is never below
  // -update_frames + update_frames = 0.
  std::int64_t last_redraw = -update_frames;
  double cpu = 0.0;
  // The processor clock is read only when the details are shown.
  std::clock_t last_clock = settings.show_details ? std::clock() : 0;
  std::int64_t last_measured = 0;

  status_display display(settings, module, duration, log);
  display.start();
  log.flush_text();

  for (;;) {
    if (settings.mode == player_mode::ui) {
      // All waiting keys are handled before the next read; no_key ends the drain early.
      while (keys.key_waiting()) {
        const int key = keys.read_key();
        if (key == no_key)
          break;
        handle_key(key, settings, module, sink);
      }
      // While paused nothing is read; the loop waits one update interval on the sink and polls the
      // keys again.
      if (settings.paused) {
        sink.wait_ms(settings.update_interval_ms);
        continue;
      }
    }
    // Zero frames marks the module's end. The loop still falls through to one last redraw and
    // leaves after it.
    const std::size_t frames = read_frames(module, rate, count, buffer.data(), channels);
    if (settings.show_meters)
      update_meters(meters, buffer.data(), channels, frames, rate, meter_scratch);
    if (frames > 0) {
      write_frames(sink, buffer.data(), channels, frames);
      total_frames += static_cast<std::int64_t>(frames);
      // Between redraws the loop keeps reading and writing without touching the display.
      if (total_frames < last_redraw + update_frames)
        continue;
    }
    // The processor clock is read once per redraw and shared among the frames since the last one.
    zrk::ustring cpu_text;
    if (settings.show_details && frames > 0) {
      const std::clock_t now = std::clock();
      const std::int64_t measured = total_frames - last_measured;
      if (measured > 0) {
        const double seconds_used = static_cast<double>(now - last_clock) / CLOCKS_PER_SEC;
        const double share = static_cast<double>(measured) / rate;
        // cpu is a moving average weighted by the audio seconds since the last measure. Each new
        // sample is processor seconds per audio second. Example: 0.05 s of audio at 0.005 s of
        // processor time gives 0.1; with cpu at 0.2 the result is 0.2 × 0.95 + 0.05 × 0.1 = 0.195,
        // shown as "19.50%".
        cpu = cpu * (1.0 - share) + share * (seconds_used * rate / static_cast<double>(measured));
        cpu_text = fixed2(cpu * 100.0) + "%";
      }
      last_clock = now;
      last_measured = total_frames;
    }
    // Only real reads move the redraw mark; the final empty read leaves it alone.
    if (frames > 0)
      last_redraw = total_frames;
    display.redraw(meters, cpu_text);
    log.flush_text();
    if (frames == 0)
      break;
    // The end time is checked after the redraw, so the display shows the last read before
    // stopping.
    if (settings.end_time > 0.0 && module.get_position_seconds() >= settings.end_time)
      break;
  }
  // The sink is flushed before the off-terminal status line is written.
  sink.flush_output();
  display.finish(meters);
  log.flush_text();
}

// Only these two sample types are instantiated here, matching the header's float or std::int16_t.
template void playback_loop<float>(player_settings&, korvane::module&, double, textout&, write_buffers_interface&,
                                   key_source&);
template void playback_loop<std::int16_t>(player_settings&, korvane::module&, double, textout&,
                                          write_buffers_interface&, key_source&);

void playback_loop(player_settings& settings, korvane::module& module, double duration, textout& log,
                   write_buffers_interface& sink) {
  console_key_source keys;
  // use_float picks float samples; otherwise 16-bit samples are rendered and written.
  if (settings.use_float)
    playback_loop<float>(settings, module, duration, log, sink, keys);
  else
    playback_loop<std::int16_t>(settings, module, duration, log, sink, keys);
}

}  // namespace korvane123
