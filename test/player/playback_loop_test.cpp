// Tests of the playback loop: frames per read, the status display in its terminal and one-line
// forms, keys handled between reads, and the frames handed to the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "korvane123/playback_loop.hpp"
#include "player_process.hpp"

namespace korvane123 {
namespace {

class scripted_keys : public key_source {
public:
  explicit scripted_keys(std::deque<int> keys) : m_keys(std::move(keys)) {}
  bool key_waiting() override { return !m_keys.empty(); }
  int read_key() override {
    const int key = m_keys.front();
    m_keys.pop_front();
    return key;
  }

private:
  std::deque<int> m_keys;
};

class counting_sink : public write_buffers_interface {
public:
  void write_float(const std::vector<float*>& buffers, std::size_t frames) override {
    channels = buffers.size();
    total += frames;
  }
  void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) override {
    channels = buffers.size();
    total += frames;
  }
  std::size_t channels = 0;
  std::size_t total = 0;
};

// Keeps everything the loop drew; a cursor movement shows as one "^" per line.
class keeping_log : public textout {
public:
  void flush_text() override { kept += zrk::ustring_bytes(take_text()); }
  void cursor_up(std::size_t lines) override { append(zrk::ustring(lines, '^')); }
  bool is_terminal() const override { return terminal; }
  bool terminal = true;
  std::string kept;
};

player_settings display_settings(player_mode mode) {
  player_settings s{terminal_facts{}};
  s.mode = mode;
  s.update_interval_ms = 50;
  s.period_ms = 50;
  s.buffer_ms = 250;
  s.show_meters = false;
  return s;
}

TEST(PlaybackLoop, FramesPerRead) {
  struct case_row {
    player_mode mode;
    int update_ms, period_ms, rate;
    std::int64_t expected;
  };
  const case_row cases[] = {
      {player_mode::ui, 50, 50, 44100, 2205},
      {player_mode::ui, 10, 50, 44100, 441},
      {player_mode::batch, 10, 20, 44100, 882},
      {player_mode::render, 50, 50, 44100, 1024},
      {player_mode::batch, 1, 1, 500, 1},  // would be 0 frames: every file would end at once
      {player_mode::batch, 10000, 10000, 2000000000, max_frames_per_read},
  };
  for (const case_row& row : cases) {
    player_settings s = display_settings(row.mode);
    s.update_interval_ms = row.update_ms;
    s.period_ms = row.period_ms;
    s.samplerate = row.rate;
    EXPECT_EQ(frames_per_read(s), row.expected) << mode_name(row.mode) << " " << row.update_ms << "/" << row.period_ms;
  }
}

TEST(PlaybackLoop, TerminalDisplayShowsTheSettingsKeysChanged) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::ui);
  s.show_ui = true;
  s.show_details = false;
  s.show_progress = true;
  s.end_time = 0.01;
  scripted_keys keys({'4', '6'});
  void_audio_stream sink;
  keeping_log drawn;
  playback_loop<std::int16_t>(s, module, module.get_duration_seconds(), drawn, sink, keys);
  EXPECT_NE(drawn.kept.find("\n\n\n^^^\nSettings...: Gain: 1 dB   Stereo: 105 %   Filter: 8 taps   Ramping: -1   \n"
                            "Position...: 00:00."),
            std::string::npos)
      << drawn.kept;
  EXPECT_NE(drawn.kept.find(" / 00:0"), std::string::npos) << drawn.kept;
}

TEST(PlaybackLoop, QuitKeyEndsTheLoop) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::ui);
  scripted_keys keys({'q'});
  textout_dummy log;
  void_audio_stream sink;
  EXPECT_THROW(playback_loop<float>(s, module, 1.0, log, sink, keys), silent_exit_exception);
}

TEST(PlaybackLoop, KeysAreOnlyReadInUiMode) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::batch);
  scripted_keys keys({'q'});
  textout_dummy log;
  counting_sink sink;
  playback_loop<float>(s, module, 1.0, log, sink, keys);
  EXPECT_TRUE(keys.key_waiting()) << "batch mode leaves the keyboard alone";
}

TEST(PlaybackLoop, EveryRenderedFrameReachesTheSink) {
  for (const int channels : {1, 2, 4}) {
    korvane::module reference(korvane_test::short_test_mod());
    std::vector<float> scratch(4 * 1024);
    std::size_t expected = 0;
    for (std::size_t got = 1; got > 0; expected += got) {
      float* b = scratch.data();
      got = channels == 1   ? reference.read_float_mono(44100, 1024, b)
            : channels == 2 ? reference.read_float_stereo(44100, 1024, b, b + 1024)
                            : reference.read_float_quad(44100, 1024, b, b + 1024, b + 2048, b + 3072);
    }

    korvane::module module(korvane_test::short_test_mod());
    player_settings s = display_settings(player_mode::render);
    s.channels = channels;
    s.show_meters = true;
    scripted_keys keys({});
    textout_dummy log;
    counting_sink sink;
    playback_loop<float>(s, module, 1.0, log, sink, keys);
    EXPECT_EQ(sink.total, expected) << channels << " channels";
    if (expected > 0) {
      EXPECT_EQ(sink.channels, static_cast<std::size_t>(channels));
    }
  }
}

TEST(PlaybackLoop, OneLineDisplayOverwritesItself) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::batch);
  s.show_ui = false;
  s.show_details = true;
  s.show_progress = true;
  s.end_time = 0.01;
  scripted_keys keys({});
  void_audio_stream sink;
  keeping_log drawn;
  playback_loop<std::int16_t>(s, module, 2.5, drawn, sink, keys);
  EXPECT_EQ(drawn.kept.find('^'), std::string::npos) << "no cursor movement without the terminal display";
  EXPECT_EQ(drawn.kept.rfind("\n Ord:::0/::1|Pat:::0|Row:::", 0), 0u) << drawn.kept;
  EXPECT_NE(drawn.kept.find("/00:02.500   \r"), std::string::npos) << drawn.kept;
}

TEST(PlaybackLoop, OffATerminalOnlyTheLastProgressIsWrittenAsALine) {
  for (const bool ui : {false, true}) {
    korvane::module module(korvane_test::short_test_mod());
    player_settings s = display_settings(player_mode::batch);
    s.show_ui = ui;
    s.show_details = true;
    s.show_progress = true;
    s.end_time = 0.2;  // several redraws at 50 ms
    scripted_keys keys({});
    void_audio_stream sink;
    keeping_log drawn;
    drawn.terminal = false;
    playback_loop<std::int16_t>(s, module, 2.5, drawn, sink, keys);
    EXPECT_EQ(drawn.kept.find_first_of("^\r"), std::string::npos) << drawn.kept;
    EXPECT_EQ(drawn.kept.rfind("\n Ord:::0/::1|Pat:::0|Row:::", 0), 0u) << drawn.kept;
    EXPECT_EQ(std::count(drawn.kept.begin(), drawn.kept.end(), '/'), 2) << "one progress line: " << drawn.kept;
    EXPECT_TRUE(drawn.kept.ends_with("/00:02.500")) << drawn.kept;
  }
}

}  // namespace
}  // namespace korvane123
