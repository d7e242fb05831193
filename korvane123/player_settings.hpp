// The player's settings record, its modes and its exceptions: built with defaults by the main flow,
// filled by the option parser and passed by reference to every part of the player (the keyboard
// handler changes some fields while playing).
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "zrk/console/console_encoding.hpp"
#include "zrk/string/ustring.hpp"

namespace korvane123 {

enum class player_mode : int { none = 0, probe = 1, info = 2, ui = 3, batch = 4, render = 5 };

// "none", "probe", ...; an empty text for a value outside the list.
const char* mode_name(player_mode mode);

// What the record learns from the process when it is built: whether standard input and standard
// error are terminals, and the COLUMNS and ROWS texts (null when unset).
struct terminal_facts {
  bool stdin_is_terminal = false;
  bool stderr_is_terminal = false;
  const char* columns = nullptr;
  const char* rows = nullptr;

  static terminal_facts query();
};

// Tempo and pitch are kept as steps of 1/24 octave, limited to four times up or down.
inline constexpr int max_factor_steps = 48;
int factor_to_steps(double factor);
double steps_to_factor(int steps);

struct player_settings {
  player_settings();
  explicit player_settings(const terminal_facts& facts);

  player_mode mode = player_mode::ui;
  bool stdin_is_terminal = false;
  int update_interval_ms = -1;  // -1 default, -2 low latency
  bool stderr_is_terminal = false;
  zrk::ustring driver;  // empty: the default driver
  zrk::ustring device;  // empty: the default device
  int buffer_ms = -1;   // -1 default, -2 low latency
  int period_ms = -1;   // -1 default, -2 low latency
  int samplerate = 44100;
  int channels = 2;
  int gain_mb = 0;
  int stereo_separation = 100;
  int filter_taps = 8;
  int ramping = -1;
  int tempo_steps = 0;
  int pitch_steps = 0;
  int dither = 1;
  int repeat_count = 0;
  int subsong = -1;
  std::map<zrk::ustring, zrk::ustring> ctls;
  double seek_target = 0.0;
  double end_time = 0.0;
  bool quiet = false;
  bool verbose = false;
  int terminal_width = 80;
  int terminal_height = 25;
  bool show_details = true;
  bool show_message = false;
  bool show_ui = false;
  bool show_progress = false;
  bool show_meters = false;
  bool show_channel_meters = false;
  bool show_pattern = false;
  bool use_float = false;
  bool use_stdout = false;
  bool randomize = false;
  bool shuffle = false;
  bool restart = false;
  int playlist_index = 0;
  std::vector<std::string> filenames;  // paths: bytes as the command line or a playlist gave them
  std::string output_filename;
  std::string output_type = "auto";
  bool force_overwrite = false;
  bool paused = false;
};

// Replaces the special interval values: update -1 -> 50, -2 -> 10; buffer -1 -> 250, -2 -> 50;
// period -1 -> 50, -2 -> 10 (milliseconds).
void resolve_interval_defaults(player_settings& settings);

// UTF-8 text (invalid sequences read as U+FFFD) to a path in the console encoding ("?" for what the
// console cannot show), and a path back to UTF-8 for messages, its control characters replaced.
std::string to_native_path(zrk::ustring_view text);
zrk::ustring path_to_text(const std::string& path);

// A text for the terminal with its control characters and the marks that reorder or hide text
// replaced, line feeds included. Option values, ctl keys and the messages that quote them come from
// the command line, which a shell glob or a script fills, so they are shown like a file's texts.
zrk::ustring printable_text(zrk::ustring_view text);
// An exception's text so cleaned: the player's messages and the library's quote what they were given.
zrk::ustring printable_error_text(const std::exception& e);

// A command-line error: the message names the offending argument (empty when there is nothing to
// name, as for an empty command line); the short usage follows it.
class args_error_exception {
public:
  explicit args_error_exception(zrk::ustring message = {}) : m_message(std::move(message)) {}
  const zrk::ustring& message() const { return m_message; }

private:
  zrk::ustring m_message;
};

class show_help_exception {
public:
  explicit show_help_exception(zrk::ustring message = {}, bool long_help = true)
      : m_message(std::move(message)), m_long_help(long_help) {}
  const zrk::ustring& message() const { return m_message; }
  bool long_help() const { return m_long_help; }

private:
  zrk::ustring m_message;
  bool m_long_help;
};

class show_help_keyboard_exception {};
class show_long_version_number_exception : public std::exception {};
class show_version_number_exception : public std::exception {};
class show_short_version_number_exception : public std::exception {};
class show_man_help_exception : public std::exception {};
class show_man_version_exception : public std::exception {};
class show_credits_exception : public std::exception {};
class show_license_exception : public std::exception {};
class silent_exit_exception : public std::exception {};

class prev_file {
public:
  explicit prev_file(int count) : m_count(count) {}
  int count() const { return m_count; }

private:
  int m_count;
};

class next_file {
public:
  explicit next_file(int count) : m_count(count) {}
  int count() const { return m_count; }

private:
  int m_count;
};

// Player errors with a UTF-8 message ("file open error", sink failures).
class exception : public std::exception, public zrk::exception_ustring_wrapper_base {
public:
  explicit exception(zrk::ustring message) : m_message(std::move(message)), m_bytes(zrk::ustring_bytes(m_message)) {}
  const char* what() const noexcept override { return m_bytes.c_str(); }
  zrk::ustring uwhat() const override { return m_message; }

private:
  zrk::ustring m_message;
  std::string m_bytes;
};

// A failure reported by the sound library, with its own error text.
class allegro42_exception : public exception {
public:
  explicit allegro42_exception(zrk::ustring message) : exception(std::move(message)) {}
};

}  // namespace korvane123
