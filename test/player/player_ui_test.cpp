// The interactive display and keys of the built player in a real terminal: a tmux session of
// 100 x 30 runs korvane123 --ui, the test sends keys and reads the screen. The terminal must be in
// its normal mode again after the quit key and after Ctrl-C. Skipped when tmux is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "player_process.hpp"
#include "support/temp_dir.hpp"

namespace korvane_test {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

class PlayerUi : public testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
    if (!std::filesystem::exists(player_binary()))
      GTEST_SKIP() << "the korvane123 program is not built";
    if (!library_renders_frames())
      GTEST_SKIP() << "the library renders no frames yet, so no song keeps playing";
    const std::vector<std::uint8_t> mod = short_test_mod(song_title());
    m_dir.write("t.mod", std::string(mod.begin(), mod.end()));
    m_tmux = "tmux -S " + quoted((m_dir / "tmux.sock").string()) + " ";
    // After the player the shell shows its exit code and the terminal modes, then a marker that says
    // the modes are complete, then waits. Its own trap keeps Ctrl-C from ending the shell too, while
    // the player still gets the default action.
    const std::string script = "trap : INT; " + quoted(player_binary().string()) +
                               " --ui --repeat -1 --stdout t.mod >/dev/null; echo EXIT=$?; stty -a; echo " +
                               modes_done + "; sleep 120";
    const std::string start =
        m_tmux + "new-session -d -x 100 -y 30 -c " + quoted(m_dir.path().string()) + " sh -c " + quoted(script);
    ASSERT_EQ(std::system(start.c_str()), 0);
    m_started = true;
  }

  virtual std::string song_title() const { return "test song"; }

  void TearDown() override {
    if (m_started)
      std::system((m_tmux + "kill-server >/dev/null 2>&1").c_str());
  }

  std::string screen() { return command_output(m_tmux + "capture-pane -p -J 2>/dev/null"); }

  void send(const std::string& keys) { std::system((m_tmux + "send-keys " + keys).c_str()); }

  // Waits until the screen shows the text; returns the last screen either way. Callers wait for the
  // very text they assert on: an earlier one may show while the rest is still being drawn. The
  // limit is generous because CI runs on a loaded machine.
  std::string wait_for(const std::string& text) {
    std::string shown;
    for (int attempt = 0; attempt < 1200; ++attempt) {
      shown = screen();
      if (shown.find(text) != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return shown;
  }

  static void expect_normal_terminal_modes(const std::string& shown) {
    EXPECT_TRUE(std::regex_search(shown, std::regex("(^|\\s)icanon(\\s|;|$)"))) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("(^|\\s)echo(\\s|;|$)"))) << shown;
  }

  static constexpr const char* modes_done = "MODES-SHOWN";
  temp_dir m_dir;
  std::string m_tmux;
  bool m_started = false;
};

TEST_F(PlayerUi, KeysChangeTheDisplayAndQuitRestoresTheTerminal) {
  const std::string settings = "Settings...: Gain: 0 dB   Stereo: 100 %   Filter: 8 taps   Ramping: -1";
  std::string shown = wait_for(settings);
  EXPECT_NE(shown.find(settings), std::string::npos) << shown;
  shown = wait_for("Position...: ");
  EXPECT_NE(shown.find("Position...: "), std::string::npos) << shown;

  send("4");
  const std::string louder = "Settings...: Gain: 1 dB   Stereo: 100 %";
  shown = wait_for(louder);
  EXPECT_NE(shown.find(louder), std::string::npos) << shown;

  send("q");
  shown = wait_for(modes_done);
  ASSERT_NE(shown.find(modes_done), std::string::npos) << shown;
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
  expect_normal_terminal_modes(shown.substr(shown.find("EXIT=")));
}

TEST_F(PlayerUi, CtrlCRestoresTheTerminal) {
  wait_for("Position...: ");
  send("C-c");
  // Raw mode shows "-icanon" too: only the marker says the modes after the exit are complete.
  const std::string shown = wait_for(modes_done);
  ASSERT_NE(shown.find(modes_done), std::string::npos) << shown;
  ASSERT_NE(shown.find("EXIT="), std::string::npos) << shown;
  expect_normal_terminal_modes(shown.substr(shown.find("EXIT=")));
}

// A title holding "ESC ] 0 ; PWN BEL", which would retitle the terminal's window.
class PlayerUiHostileTitle : public PlayerUi {
protected:
  std::string song_title() const override { return "A\x1B]0;PWN\aZ"; }
};

TEST_F(PlayerUiHostileTitle, TitleShowsWithStandInsAndLeavesTheWindowTitle) {
  std::string shown = wait_for("]0;PWN");
  EXPECT_NE(shown.find("Title......: A"), std::string::npos) << shown;
  EXPECT_NE(shown.find("]0;PWN"), std::string::npos) << shown;
  EXPECT_EQ(command_output(m_tmux + "display-message -p '#{pane_title}'").find("PWN"), std::string::npos);
  send("q");
  shown = wait_for(modes_done);
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
}

}  // namespace
}  // namespace korvane_test
