// Single keys from the console for interactive playback: whether one is waiting, waiting for one
// with a time-out, and reading one. The terminal is put into raw mode by the main flow, so a key
// arrives as soon as it is pressed and is not echoed. The playback loop reads keys through
// `key_source`, so tests can feed it keys of their own.
#pragma once

namespace korvane123 {

// A key is a byte as the terminal sends it (0..255); end of input and read errors give -1.
inline constexpr int no_key = -1;

bool key_waiting(int fd = 0);
// True when a key arrives within the time-out (milliseconds, 0 = do not wait).
bool wait_for_key(int timeout_ms, int fd = 0);
int read_key(int fd = 0);

class key_source {
public:
  virtual ~key_source() = default;
  virtual bool key_waiting() = 0;
  virtual int read_key() = 0;
};

// Keys from standard input.
class console_key_source : public key_source {
public:
  bool key_waiting() override;
  int read_key() override;
};

}  // namespace korvane123
