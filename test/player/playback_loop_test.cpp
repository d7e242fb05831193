// Tests of the playback loop: frames per read, the status display in its terminal and one-line
// forms, keys handled between reads, and the frames handed to the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sstream>

#include "korvane123/playback_loop.hpp"
#include "player_process.hpp"
#include "support/it_writer.hpp"
#include "zrk/string/control_characters.hpp"
#include "zrk/string/encoding.hpp"

namespace korvane123 {
namespace {

// Hands the loop a fixed list of keys. key_waiting stays true while keys remain, which lets a test
// see that none were read. read_key may be called only after key_waiting returned true.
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

// Keeps the channel count of the last write and the sum of frames over all writes, for both sample
// types.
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
  // Moves pending text into kept on each flush, so kept holds everything drawn, in order.
  void flush_text() override { kept += zrk::ustring_bytes(take_text()); }
  // The "^" marks go into the pending text, so they appear in kept exactly where the loop moved
  // the cursor.
  void cursor_up(std::size_t lines) override { append(zrk::ustring(lines, '^')); }
  bool is_terminal() const override { return terminal; }
  bool terminal = true;
  std::string kept;
};

// Baseline for the display tests: 50 ms updates and periods, and meters off, so the output holds
// only the parts each test turns on.
player_settings display_settings(player_mode mode) {
  player_settings s{terminal_facts{}};
  s.mode = mode;
  s.update_interval_ms = 50;
  s.period_ms = 50;
  s.buffer_ms = 250;
  s.show_meters = false;
  return s;
}

// Rows trace the rule. In ui mode, 50 ms at 44100 Hz gives 2205 frames, and the smaller 10 ms
// update gives 441. Batch mode follows the 20 ms period, giving 882. Render mode always reads
// 1024. 1 ms at 500 Hz would be 0.5 frames and is raised to 1. A huge product is capped at
// max_frames_per_read.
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

// Keys '4' and '6' are handled before the settings line is drawn, so it shows gain 1 dB and stereo
// 105 %. The expected text holds three empty lines, then the cursor moving up three lines, then
// the redrawn settings line.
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
  // Progress shows the position, then " / ", then the total length.
  EXPECT_NE(drawn.kept.find(" / 00:0"), std::string::npos) << drawn.kept;
}

TEST(PlaybackLoop, QuitKeyEndsTheLoop) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::ui);
  scripted_keys keys({'q'});
  textout_dummy log;
  void_audio_stream sink;
  // The silent_exit_exception from the 'q' key leaves playback_loop unhandled.
  EXPECT_THROW(playback_loop<float>(s, module, 1.0, log, sink, keys), silent_exit_exception);
}

TEST(PlaybackLoop, KeysAreOnlyReadInUiMode) {
  korvane::module module(korvane_test::short_test_mod());
  player_settings s = display_settings(player_mode::batch);
  scripted_keys keys({'q'});
  textout_dummy log;
  counting_sink sink;
  playback_loop<float>(s, module, 1.0, log, sink, keys);
  // Batch mode never calls read_key, so 'q' is still queued and the loop ends on its own.
  EXPECT_TRUE(keys.key_waiting()) << "batch mode leaves the keyboard alone";
}

// Each channel count is checked against a reference read of a second copy of the module in
// 1024-frame blocks. The loop in render mode must hand the sink the same total.
TEST(PlaybackLoop, EveryRenderedFrameReachesTheSink) {
  for (const int channels : {1, 2, 4}) {
    korvane::module reference(korvane_test::short_test_mod());
    std::vector<float> scratch(4 * 1024);
    std::size_t expected = 0;
    // got starts at 1 so that the first read happens; reading stops at the first read that returns
    // 0 frames.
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
    // The channel count is only set by a write, so it is checked only when frames were expected.
    if (expected > 0) {
      EXPECT_EQ(sink.channels, static_cast<std::size_t>(channels));
    }
  }
}

// Without the terminal display, details and progress share one line ended by "\r", so each update
// overwrites the last without moving the cursor. The length passed to the loop, 2.5 seconds, shows
// as the total.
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

// Off a terminal neither "\r" nor cursor movement is written, whether show_ui is on or off. The
// progress appears once, at the end, so there are exactly two "/": one in the order field and one
// before the total.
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

// An own-format file whose tuning names its notes with escape sequences (clear the screen, set the
// window title, move the cursor up), an 8-bit CSI as UTF-8 and as a lone byte, a right-to-left
// override and CJK. The pattern view shows a stand-in for each control and mark, and every cell has
// its width in characters, cut between characters.
TEST(PlaybackLoop, PatternViewShowsTuningNoteNamesWithStandIns) {
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const std::string csi = "\xC2\x9B";
  const std::string lone_csi = "\x9B";
  const std::string override_mark = "\xE2\x80\xAE";
  // Keys are the stored note numbers 0 to 6, one name for each pattern row below.
  const std::map<std::int16_t, std::string> names = {
      {0, "\x1B[2J"},       {1, "\x1B]2;TT\x1B\\"},     {2, "\x1B[5A"}, {3, csi + "2J"},
      {4, lone_csi + "2J"}, {5, override_mark + "mid"}, {6, cjk},
  };
  korvane_test::ItFileSpec spec;
  spec.magic = "krz.";
  spec.cwtv = 0x88E;
  spec.flags |= 0x04;  // instruments
  spec.instruments = {korvane_test::it_instrument_record()};
  spec.patterns.resize(1);
  for (std::uint16_t row = 0; row < names.size(); row++)
    spec.patterns[0].entries.push_back(
        {row, 0, static_cast<std::uint8_t>(60 + row), 1, {}, {}});  // C-5 up, stored from 0
  spec.ownData = korvane_test::zrkm_tuning_data(names, 1);
  const std::vector<std::uint8_t> file = korvane_test::build_it(spec);

  const std::string stand_in = "\xEF\xBF\xBD";
  // Narrower columns must cut each cell between whole characters. The expected cells begin with
  // the separator, "+" or ":".
  struct view_case {
    int column;  // the cell and its separator
    std::vector<std::string> cells;
  };
  const view_case cases[] = {
      {14,
       {"+" + stand_in + "[2J5 01 .. .", ":" + stand_in + "]2;TT" + stand_in + "\\5 01",
        ":" + stand_in + "[5A5 01 .. .", ":" + stand_in + "2J5 01 .. ..", ":" + stand_in + "mid5 01 .. .",
        ":" + cjk + "5 01 .. .."}},
      {8, {":" + stand_in + "]2;TT" + stand_in, ":" + cjk + "5 01"}},
      {4, {"+" + stand_in + "[2", ":" + stand_in + "2J", ":" + cjk + ":"}},
  };
  // Each width gets a fresh module parsed from the same bytes, so drawing starts at pattern 0, row
  // 0.
  for (const view_case& c : cases) {
    SCOPED_TRACE(c.column);
    korvane::module module(file.data(), file.size());
    ASSERT_EQ(module.get_current_pattern(), 0);
    const int channels = module.get_num_channels();
    player_settings s = display_settings(player_mode::ui);
    s.show_ui = true;
    s.show_details = false;
    s.show_progress = false;
    s.show_pattern = true;
    s.terminal_height = 20;  // rows -8 to 8 around row 0
    // The width leaves room for exactly column characters per channel. Each pattern line is then
    // checked to be 2 + column × channels code points long.
    s.terminal_width = 3 + c.column * channels;
    s.end_time = 0.01;
    scripted_keys keys({});
    void_audio_stream sink;
    keeping_log drawn;
    playback_loop<std::int16_t>(s, module, 1.0, drawn, sink, keys);

    // The output must stay valid UTF-8 even though one name holds a byte that cannot start a UTF-8
    // character.
    ASSERT_TRUE(zrk::is_utf8(drawn.kept)) << drawn.kept;
    std::size_t pattern_lines = 0;
    std::istringstream lines(drawn.kept);
    // No decoded line may hold a control character or a hiding or reordering mark. The settings
    // line, lines of only "^" and empty lines are left out of the pattern line count.
    for (std::string line; std::getline(lines, line);) {
      const zrk::code_points shown = zrk::decode_utf8(line, zrk::replacement_code_point);
      for (const char32_t ch : shown)
        EXPECT_FALSE(zrk::is_control_character(ch) || zrk::is_hiding_or_reordering_mark(ch))
            << std::hex << static_cast<unsigned>(ch) << " in " << line;
      if (line.starts_with("Settings") || line.find_first_not_of('^') == std::string::npos)
        continue;
      ++pattern_lines;
      EXPECT_EQ(shown.size(), static_cast<std::size_t>(2 + c.column * channels)) << line;
    }
    // 17 lines: rows -8 to 8 around row 0.
    EXPECT_EQ(pattern_lines, 17u) << drawn.kept;
    for (const std::string& cell : c.cells)
      EXPECT_NE(drawn.kept.find(cell), std::string::npos) << cell << "\n" << drawn.kept;
  }
}

}  // namespace
}  // namespace korvane123
