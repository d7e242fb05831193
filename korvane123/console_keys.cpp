// Console key polling with poll() on the input descriptor; see console_keys.hpp.
#include "korvane123/console_keys.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace korvane123 {

bool wait_for_key(int timeout_ms, int fd) {
  pollfd request{};
  request.fd = fd;
  request.events = POLLIN;
  for (;;) {
    const int ready = ::poll(&request, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0 && errno == EINTR)
      continue;
    // A hung-up or closed input counts as waiting too, so the reader sees its end instead of the
    // loop polling it forever.
    return ready > 0 && (request.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

bool key_waiting(int fd) { return wait_for_key(0, fd); }

int read_key(int fd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1)
      return byte;
    if (got < 0 && errno == EINTR)
      continue;
    return no_key;
  }
}

bool console_key_source::key_waiting() { return korvane123::key_waiting(0); }
int console_key_source::read_key() { return korvane123::read_key(0); }

}  // namespace korvane123
