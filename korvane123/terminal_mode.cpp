// Raw terminal mode and its restoration; see terminal_mode.hpp.
#include "korvane123/terminal_mode.hpp"

#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace korvane123 {

namespace {

// Written before the handlers are installed and only read afterwards, so a signal handler may use
// them.
termios g_saved_attributes{};
int g_saved_fd = -1;
volatile std::sig_atomic_t g_saved = 0;

constexpr int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void restore_and_reraise(int signal_number) {
  restore_terminal();
  // The display may end in the middle of a control sequence: the signal can come between two writes,
  // and Ctrl-C makes the terminal drop output still queued. CAN ends any such sequence, so the
  // shell's next text is shown instead of being taken as the rest of it.
  if (g_saved) {
    const char cancel = 0x18;
    [[maybe_unused]] const ssize_t written = ::write(g_saved_fd, &cancel, 1);
  }
  // The default action then ends the program with the signal, as the caller of the player expects.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

extern "C" void restore_terminal_at_exit() { restore_terminal(); }

void install_handlers_once() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  std::atexit(restore_terminal_at_exit);
  for (const int signal_number : restoring_signals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // A signal the parent told us to ignore (nohup, background jobs) stays ignored.
    if (current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

bool enter_raw_terminal_mode(int fd) {
  termios attributes{};
  if (!::isatty(fd) || tcgetattr(fd, &attributes) != 0)
    return false;
  g_saved_attributes = attributes;
  g_saved_fd = fd;
  g_saved = 1;
  install_handlers_once();
  attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &attributes);
  return true;
}

void restore_terminal() {
  if (g_saved)
    tcsetattr(g_saved_fd, TCSANOW, &g_saved_attributes);
}

}  // namespace korvane123
