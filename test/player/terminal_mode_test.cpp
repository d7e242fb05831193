// Tests that raw keyboard mode is undone at a normal exit and when a signal ends the player. Each
// case runs in a child process on a pseudo-terminal, since exit handlers and signals end the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "korvane123/terminal_mode.hpp"

namespace korvane123 {
namespace {

bool canonical_with_echo(int fd) {
  termios attributes{};
  return tcgetattr(fd, &attributes) == 0 && (attributes.c_lflag & ICANON) && (attributes.c_lflag & ECHO);
}

TEST(TerminalMode, RestoredAtExitAndOnSignals) {
  struct case_row {
    const char* what;
    int signal_number;  // 0: a normal exit
  };
  const case_row cases[] = {{"exit", 0}, {"Ctrl-C", SIGINT}, {"kill", SIGTERM}, {"hang-up", SIGHUP}};
  for (const case_row& row : cases) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(canonical_with_echo(slave));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!enter_raw_terminal_mode(slave) || canonical_with_echo(slave))
        _exit(3);
      if (row.signal_number != 0)
        raise(row.signal_number);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (row.signal_number == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.what << " status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal_number) << row.what << " status " << status;
    }
    EXPECT_TRUE(canonical_with_echo(slave)) << row.what;
    close(slave);
    close(master);
  }
}

// A display cut off by the signal in the middle of a control sequence would swallow the start of
// whatever the shell prints next ("EXIT=1" showed as "XIT=1").
TEST(TerminalMode, SignalEndsAHalfWrittenControlSequence) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char half_sequence[] = "\x1b[3";
    if (!enter_raw_terminal_mode(slave) || write(slave, half_sequence, 3) != 3)
      _exit(3);
    raise(SIGINT);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  std::string shown;
  pollfd readable{master, POLLIN, 0};
  char buffer[64];
  while (poll(&readable, 1, 1000) > 0) {
    const ssize_t got = read(master, buffer, sizeof(buffer));
    if (got <= 0)
      break;
    shown.append(buffer, static_cast<std::size_t>(got));
    if (shown.size() >= 4)
      break;
  }
  EXPECT_EQ(shown, std::string("\x1b[3\x18"));
  close(slave);
  close(master);
}

TEST(TerminalMode, NotATerminalChangesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(enter_raw_terminal_mode(fds[0]));
  restore_terminal();  // nothing saved: no effect
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace korvane123
