// Tests of the keyboard control: the clamps of the settings pushed into a module, the keys that
// change them, seeking near the start, pausing and the keys that end a file or the player.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "korvane123/key_control.hpp"
#include "player_process.hpp"

namespace korvane123 {
namespace {

// Counts pause and resume calls and reports both as done, so a pause toggle can be seen to reach
// the sink. The plain void_audio_stream is expected not to pause at all.
class pausing_sink : public void_audio_stream {
public:
  bool pause_output() override {
    ++pauses;
    return true;
  }
  bool resume_output() override {
    ++resumes;
    return true;
  }
  int pauses = 0;
  int resumes = 0;
};

// Each test gets fresh default settings, its own copy of the short test module and a sink that
// cannot pause.
class KeyControl : public testing::Test {
protected:
  KeyControl() : m_module(korvane_test::short_test_mod()) {}

  player_settings m_settings{terminal_facts{}};
  korvane::module m_module;
  void_audio_stream m_sink;
};

// Each row starts from default settings and puts one field out of range. It then checks that
// apply_settings_to_module writes the clamped value back into the settings themselves, not only
// into the module. Ramping below -1 becomes -1 rather than 0.
TEST_F(KeyControl, SettingsAreClampedBeforeTheyReachTheModule) {
  struct case_row {
    const char* what;
    std::function<void(player_settings&)> change;
    std::function<int(const player_settings&)> field;
    int expected;
  };
  const case_row cases[] = {
      {"negative stereo", [](player_settings& s) { s.stereo_separation = -5; },
       [](const player_settings& s) { return s.stereo_separation; }, 0},
      {"no taps", [](player_settings& s) { s.filter_taps = 0; }, [](const player_settings& s) { return s.filter_taps; },
       1},
      {"too many taps", [](player_settings& s) { s.filter_taps = 64; },
       [](const player_settings& s) { return s.filter_taps; }, 8},
      {"ramping too strong", [](player_settings& s) { s.ramping = 11; },
       [](const player_settings& s) { return s.ramping; }, 10},
      {"negative ramping is the default", [](player_settings& s) { s.ramping = -7; },
       [](const player_settings& s) { return s.ramping; }, -1},
      {"tempo too fast", [](player_settings& s) { s.tempo_steps = 1000; },
       [](const player_settings& s) { return s.tempo_steps; }, 48},
      {"pitch too low", [](player_settings& s) { s.pitch_steps = -1000; },
       [](const player_settings& s) { return s.pitch_steps; }, -48},
  };
  for (const case_row& row : cases) {
    player_settings settings{terminal_facts{}};
    row.change(settings);
    apply_settings_to_module(settings, m_module);
    EXPECT_EQ(row.field(settings), row.expected) << row.what;
  }

  // In-range gain, stereo separation and filter taps reach the module unchanged. Tempo 100 is
  // first clamped to 48, and 48 steps give factor 4.0. Pitch -24 gives 0.5, so each 24 steps
  // double or halve the factor.
  m_settings.gain_mb = -350;
  m_settings.stereo_separation = 50;
  m_settings.filter_taps = 4;
  m_settings.tempo_steps = 100;
  m_settings.pitch_steps = -24;
  apply_settings_to_module(m_settings, m_module);
  EXPECT_EQ(m_module.get_render_param(korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL), -350);
  EXPECT_EQ(m_module.get_render_param(korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT), 50);
  EXPECT_EQ(m_module.get_render_param(korvane::KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH), 4);
  EXPECT_DOUBLE_EQ(m_module.ctl_get_floatingpoint("play.tempo_factor"), 4.0);
  EXPECT_DOUBLE_EQ(m_module.ctl_get_floatingpoint("play.pitch_factor"), 0.5);
}

// Each row pushes its starting settings through the module first, so they are already clamped,
// then presses one key. Gain moves by 100 mB and stereo separation stops at 0. Filter taps double,
// 2 to 4, and stay within 1 to 8. Ramping goes from 0 to -1 and stops at 10. Tempo and pitch move
// one step and stop at ±48.
TEST_F(KeyControl, KeysChangeTheSettingsWithinTheirRanges) {
  struct case_row {
    int key;
    std::function<void(player_settings&)> before;
    std::function<int(const player_settings&)> field;
    int expected;
  };
  const case_row cases[] = {
      {'4', [](player_settings&) {}, [](const player_settings& s) { return s.gain_mb; }, 100},
      {'3', [](player_settings&) {}, [](const player_settings& s) { return s.gain_mb; }, -100},
      {'5', [](player_settings& s) { s.stereo_separation = 3; },
       [](const player_settings& s) { return s.stereo_separation; }, 0},
      {'6', [](player_settings&) {}, [](const player_settings& s) { return s.stereo_separation; }, 105},
      {'8', [](player_settings& s) { s.filter_taps = 8; }, [](const player_settings& s) { return s.filter_taps; }, 8},
      {'8', [](player_settings& s) { s.filter_taps = 2; }, [](const player_settings& s) { return s.filter_taps; }, 4},
      {'7', [](player_settings& s) { s.filter_taps = 1; }, [](const player_settings& s) { return s.filter_taps; }, 1},
      {'9', [](player_settings& s) { s.ramping = 0; }, [](const player_settings& s) { return s.ramping; }, -1},
      {'0', [](player_settings& s) { s.ramping = 10; }, [](const player_settings& s) { return s.ramping; }, 10},
      {'i', [](player_settings& s) { s.tempo_steps = 48; }, [](const player_settings& s) { return s.tempo_steps; }, 48},
      {'u', [](player_settings&) {}, [](const player_settings& s) { return s.tempo_steps; }, -1},
      {'p', [](player_settings&) {}, [](const player_settings& s) { return s.pitch_steps; }, 1},
      {'o', [](player_settings& s) { s.pitch_steps = -48; }, [](const player_settings& s) { return s.pitch_steps; },
       -48},
      {'x', [](player_settings&) {}, [](const player_settings& s) { return s.gain_mb; }, 0},
  };
  for (const case_row& row : cases) {
    player_settings settings{terminal_facts{}};
    row.before(settings);
    apply_settings_to_module(settings, m_module);
    // handle_key returns true for every key here, including 'x', which changes nothing.
    EXPECT_TRUE(handle_key(row.key, settings, m_module, m_sink));
    EXPECT_EQ(row.field(settings), row.expected) << "key " << static_cast<char>(row.key);
  }
}

// From 0.3 seconds, both backward keys must stop at the start instead of wrapping to the end. The
// module must be longer than 0.5 seconds for that position to exist.
TEST_F(KeyControl, SeekingBackNearTheStartStopsAtTheStart) {
  ASSERT_GT(m_module.get_duration_seconds(), 0.5);
  for (const int key : {'h', 'j'}) {
    m_module.set_position_seconds(0.3);
    handle_key(key, m_settings, m_module, m_sink);
    EXPECT_LT(m_module.get_position_seconds(), 0.1) << "key " << static_cast<char>(key) << " must not jump to the end";
  }
  // From the start, 'k' moves forward by about one second.
  handle_key('k', m_settings, m_module, m_sink);
  EXPECT_NEAR(m_module.get_position_seconds(), 1.0, 0.2);
}

// paused flips only through a sink whose pause_output and resume_output succeed. Two presses make
// exactly one call of each.
TEST_F(KeyControl, PauseNeedsASinkThatCanPause) {
  handle_key(' ', m_settings, m_module, m_sink);
  EXPECT_FALSE(m_settings.paused) << "the standard output and files cannot pause";

  pausing_sink device;
  handle_key(' ', m_settings, m_module, device);
  EXPECT_TRUE(m_settings.paused);
  handle_key(' ', m_settings, m_module, device);
  EXPECT_FALSE(m_settings.paused);
  EXPECT_EQ(device.pauses, 1);
  EXPECT_EQ(device.resumes, 1);
}

// 'q' ends the player by exception; the file keys end only the current file.
TEST_F(KeyControl, QuitAndFileKeysEndTheFile) {
  EXPECT_THROW(handle_key('q', m_settings, m_module, m_sink), silent_exit_exception);
  // Turns the thrown type into a signed count: negative for prev_file, positive for next_file, and
  // 0 when nothing is thrown.
  const auto file_count = [&](int key) {
    try {
      handle_key(key, m_settings, m_module, m_sink);
    } catch (const prev_file& e) {
      return -e.count();
    } catch (const next_file& e) {
      return e.count();
    }
    return 0;
  };
  EXPECT_EQ(file_count('n'), -1);
  EXPECT_EQ(file_count('m'), 1);
  // The upper-case keys skip ten files.
  EXPECT_EQ(file_count('N'), -10);
  EXPECT_EQ(file_count('M'), 10);
}

}  // namespace
}  // namespace korvane123
