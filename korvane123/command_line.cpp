// Option parsing and validation; see command_line.hpp.
#include "korvane123/command_line.hpp"

#include <initializer_list>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include "korvane123/path_text.hpp"
#include "korvane123/playlist.hpp"
#include "zrk/base/numeric.hpp"

namespace korvane123 {

namespace {

// Classic-locale stream extraction: on overflow the stream stores the nearest limit and fails, which
// is kept; a text without a number gives the default.
template <typename T>
T parse_number(std::string_view text, T fallback) {
  // Copies the text into a stream. The stream reads the longest number at the start, so "12abc"
  // gives 12 without a failure, while "abc" or "-" fail.
  std::istringstream stream{std::string(text)};
  // With the classic locale, "1.5" always reads with a dot and no digit grouping, whatever the
  // global locale is.
  stream.imbue(std::locale::classic());
  stream.exceptions(std::ios::badbit);  // out of memory while reading is no number
  T value{};
  stream >> value;
  if (!stream.fail())
    return value;
  // After a failed read, the value is 0 when no digits were found and the type's nearest limit on
  // overflow, so only the first case falls back. For example, "abc" gives the fallback, and
  // "99999999999" read as int gives INT_MAX.
  return value != T{} ? value : fallback;
}

// Views the same UTF-8 bytes as plain chars for the stream parser; digits, signs and dots are
// single ASCII bytes in both.
std::string_view bytes_of(zrk::ustring_view text) { return std::string_view(text.data(), text.size()); }

// Longest upper bound for the millisecond intervals; a value in seconds beyond it is a typing error,
// and the frame counts derived from it must stay far from the 32-bit range.
constexpr int max_interval_ms = 10000;

// Accepts exactly -1, -2 and 1 to 10000. For example, 0, -3 and 10001 are all rejected by
// validate_settings.
bool interval_in_range(int value) { return value == -1 || value == -2 || (value >= 1 && value <= max_interval_ms); }

// Walks the arguments once, writing into settings it borrows by reference. parse_command_line uses
// it as a temporary, so the argument vector, log and record outlive it.
class argument_parser {
public:
  argument_parser(const std::vector<command_argument>& args, textout& log, player_settings& settings)
      : m_args(args), m_log(log), m_settings(settings) {}

  // Index 0 is the program name, so with fewer than two arguments there is nothing to parse, and
  // the error carries no message.
  void run() {
    if (m_args.size() <= 1)
      throw args_error_exception();
    bool end_of_options = false;
    // m_index is a member so that take_value can advance it past a consumed value; the loop's
    // increment then moves to the argument after that value.
    for (m_index = 1; m_index < m_args.size(); ++m_index) {
      const zrk::ustring& arg = m_args[m_index].text;
      // Every argument starting with '-' is an option until "--". After that, or when the argument
      // is empty or has no leading '-', it is a file name kept as its raw bytes.
      if (end_of_options || arg.empty() || arg.front() != '-') {
        m_settings.filenames.push_back(m_args[m_index].bytes);
      } else if (arg == "--") {
        end_of_options = true;
      } else if (!apply_option(arg)) {
        // One unknown option aborts the whole parse; nothing after it is read.
        throw args_error_exception("unknown option '" + arg + "'");
      }
    }
  }

private:
  // Exact matches only, so no prefixes and no "--option=value" forms.
  static bool is_one_of(const zrk::ustring& arg, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (arg == name)
        return true;
    }
    return false;
  }

  // A value option needs a non-empty next argument, which it consumes.
  bool take_value(zrk::ustring& value) {
    // Either this throws or it returns true, never false. The true only lets callers chain it with
    // && after the name test. Emptiness is checked on the byte form, so "--buffer ''" counts as
    // missing.
    if (m_index + 1 >= m_args.size() || m_args[m_index + 1].bytes.empty())
      throw args_error_exception("option '" + m_args[m_index].text + "' needs a value");
    // The pre-increment makes m_index point at the value, which run's loop then skips.
    value = m_args[++m_index].text;
    return true;
  }

  // A value that names a file keeps the bytes it was given.
  bool path_option(const zrk::ustring& arg, std::initializer_list<const char*> names, std::string& path) {
    zrk::ustring value;
    if (!text_option(arg, names, value))
      return false;
    // m_index now points at the consumed value, so this stores that value's raw bytes, for example
    // a file name that is not valid in the console's encoding.
    path = m_args[m_index].bytes;
    return true;
  }

  // Two spellings set one flag. Arguments apply in order, so in "--meters --no-meters" the last
  // one wins.
  bool switch_option(const zrk::ustring& arg, const char* on, const char* off, bool& field) {
    if (arg == on) {
      field = true;
      return true;
    }
    if (arg == off) {
      field = false;
      return true;
    }
    return false;
  }

  bool int_option(const zrk::ustring& arg, const char* name, int& field) {
    zrk::ustring value;
    if (arg != name || !take_value(value))
      return false;
    // A non-numeric value reads as 0. For example, "--buffer abc" sets 0, which validate_settings
    // then rejects for the interval options.
    field = parse_int_or_default(zrk::ustring_view(value), 0);
    return true;
  }

  bool double_option(const zrk::ustring& arg, const char* name, double& field) {
    zrk::ustring value;
    if (arg != name || !take_value(value))
      return false;
    // A non-numeric value reads as 0.0. For "--seek" that means no seek, since handle_module only
    // seeks when the target is above 0.
    field = parse_double_or_default(value, 0.0);
    return true;
  }

  bool factor_option(const zrk::ustring& arg, const char* name, int& steps) {
    zrk::ustring value;
    if (arg != name || !take_value(value))
      return false;
    // A non-numeric factor reads as 1.0, not 0, before factor_to_steps converts it.
    steps = factor_to_steps(parse_double_or_default(value, 1.0));
    return true;
  }

  bool text_option(const zrk::ustring& arg, std::initializer_list<const char*> names, zrk::ustring& value) {
    return is_one_of(arg, names) && take_value(value);
  }

  // Splits at the first '='. "a=b=c" gives key "a" and value "b=c", "key=" stores an empty value,
  // and a repeated key keeps the later value.
  void set_ctl(const zrk::ustring& assignment) {
    const auto equals = assignment.find('=');
    if (equals == zrk::ustring::npos || equals == 0)
      throw args_error_exception("malformed --ctl '" + assignment + "': expected key=value");
    m_settings.ctls[assignment.substr(0, equals)] = assignment.substr(equals + 1);
  }

  // Returns false when nothing matched (or a value was missing).
  bool apply_option(const zrk::ustring& arg) {
    // The informational options throw at once, so later arguments are never examined. For example,
    // "--help --bogus" shows help instead of reporting the unknown option.
    player_settings& s = m_settings;
    zrk::ustring value;
    if (is_one_of(arg, {"-h", "--help"}))
      throw show_help_exception(zrk::ustring(), true);
    if (arg == "--help-keyboard")
      throw show_help_keyboard_exception();
    // The assignment's result converts to true, which marks the option as matched.
    if (is_one_of(arg, {"-q", "--quiet"}))
      return s.quiet = true;
    if (is_one_of(arg, {"-v", "--verbose"}))
      return s.verbose = true;
    if (arg == "--man-version")
      throw show_man_version_exception();
    if (arg == "--man-help")
      throw show_man_help_exception();
    if (arg == "--version")
      throw show_version_number_exception();
    if (arg == "--short-version")
      throw show_short_version_number_exception();
    if (arg == "--long-version")
      throw show_long_version_number_exception();
    if (arg == "--credits")
      throw show_credits_exception();
    if (arg == "--license")
      throw show_license_exception();
    static constexpr std::pair<const char*, player_mode> modes[] = {
        {"--probe", player_mode::probe}, {"--info", player_mode::info},     {"--ui", player_mode::ui},
        {"--batch", player_mode::batch}, {"--render", player_mode::render},
    };
    // Mode options overwrite each other, so the last one given decides.
    for (const auto& [name, mode] : modes) {
      if (arg == name) {
        s.mode = mode;
        return true;
      }
    }
    // Evaluation short-circuits: the first helper that matches consumes any value and ends the
    // search.
    if (int_option(arg, "--terminal-width", s.terminal_width) ||
        int_option(arg, "--terminal-height", s.terminal_height) ||
        switch_option(arg, "--progress", "--no-progress", s.show_progress) ||
        switch_option(arg, "--meters", "--no-meters", s.show_meters) ||
        switch_option(arg, "--channel-meters", "--no-channel-meters", s.show_channel_meters) ||
        switch_option(arg, "--pattern", "--no-pattern", s.show_pattern) ||
        switch_option(arg, "--details", "--no-details", s.show_details) ||
        switch_option(arg, "--message", "--no-message", s.show_message))
      return true;
    // "help" shows the list instead of choosing, and "default" is stored as an empty name.
    if (text_option(arg, {"--driver"}, value)) {
      if (value == "help")
        throw show_help_exception(driver_list_text(), true);
      s.driver = (value == "default") ? zrk::ustring() : value;
      return true;
    }
    if (text_option(arg, {"--device"}, value)) {
      if (value == "help")
        throw show_help_exception(device_list_text(), true);
      s.device = (value == "default") ? zrk::ustring() : value;
      return true;
    }
    // The intervals are taken as given here; their range is checked only in validate_settings.
    if (int_option(arg, "--buffer", s.buffer_ms) || int_option(arg, "--period", s.period_ms) ||
        int_option(arg, "--update", s.update_interval_ms))
      return true;
    if (arg == "--stdout")
      return s.use_stdout = true;
    if (path_option(arg, {"-o", "--output"}, s.output_filename))
      return true;
    if (arg == "--force")
      return s.force_overwrite = true;
    // Kept as raw bytes like a path. The "auto" spelling is resolved later in validate_settings.
    if (path_option(arg, {"--output-type"}, s.output_type))
      return true;
    if (int_option(arg, "--samplerate", s.samplerate) || int_option(arg, "--channels", s.channels) ||
        switch_option(arg, "--float", "--no-float", s.use_float))
      return true;
    if (text_option(arg, {"--gain"}, value)) {
      // The number is multiplied by 100 and rounded to an int. For example, "--gain -3.5" gives
      // -350.
      s.gain_mb = Korvane::RoundToInt32Saturated(parse_double_or_default(value, 0.0) * 100.0);
      return true;
    }
    if (int_option(arg, "--stereo", s.stereo_separation) || int_option(arg, "--filter", s.filter_taps) ||
        int_option(arg, "--ramping", s.ramping) || factor_option(arg, "--tempo", s.tempo_steps) ||
        factor_option(arg, "--pitch", s.pitch_steps) || int_option(arg, "--dither", s.dither))
      return true;
    std::string playlist;
    // The playlist is read at the point where the option appears, with m_log receiving its errors,
    // so the files it adds land between file names given before and after it.
    if (path_option(arg, {"--playlist"}, playlist)) {
      read_playlist(s, playlist, m_log);
      return true;
    }
    if (switch_option(arg, "--randomize", "--no-randomize", s.randomize) ||
        switch_option(arg, "--shuffle", "--no-shuffle", s.shuffle) ||
        switch_option(arg, "--restart", "--no-restart", s.restart) || int_option(arg, "--subsong", s.subsong) ||
        int_option(arg, "--repeat", s.repeat_count))
      return true;
    // May repeat; each occurrence adds or overwrites one key.
    if (text_option(arg, {"--ctl"}, value)) {
      set_ctl(value);
      return true;
    }
    // This is the last test; a false result here makes run report the option as unknown.
    return double_option(arg, "--seek", s.seek_target) || double_option(arg, "--end-time", s.end_time);
  }

  const std::vector<command_argument>& m_args;
  textout& m_log;
  player_settings& m_settings;
  // Points at the argument being handled; run sets it to 1 before use.
  std::size_t m_index = 1;
};

}  // namespace

int parse_int_or_default(const char* text, int fallback) {
  // A null pointer gives the fallback without parsing.
  return text ? parse_number<int>(std::string_view(text), fallback) : fallback;
}

int parse_int_or_default(zrk::ustring_view text, int fallback) { return parse_number<int>(bytes_of(text), fallback); }

double parse_double_or_default(zrk::ustring_view text, double fallback) {
  return parse_number<double>(bytes_of(text), fallback);
}

zrk::ustring driver_list_text() {
  return " Available drivers:\n"
         "    default\n"
         "    allegro42\n";
}

zrk::ustring device_list_text() {
  return " Available devices:\n"
         "    default: default\n"
         " allegro42:\n"
         "    0: Default Device\n";
}

player_settings parse_command_line(const std::vector<command_argument>& args, textout& log) {
  // Starts from a default-constructed record.
  return parse_command_line(args, log, player_settings());
}

// The record is taken by value, filled by the parser, and returned, so the caller's copy is never
// changed.
player_settings parse_command_line(const std::vector<command_argument>& args, textout& log, player_settings settings) {
  argument_parser(args, log, settings).run();
  return settings;
}

player_settings parse_command_line(const std::vector<zrk::ustring>& args, textout& log) {
  return parse_command_line(args, log, player_settings());
}

player_settings parse_command_line(const std::vector<zrk::ustring>& args, textout& log, player_settings settings) {
  std::vector<command_argument> arguments;
  // The UTF-8 text is converted with to_native_path for the file-name bytes, and kept unchanged
  // for option matching and messages.
  for (const zrk::ustring& text : args)
    arguments.push_back({to_native_path(text), text});
  return parse_command_line(arguments, log, std::move(settings));
}

// The steps run in order: exclusions first, then terminal facts, then mode and quiet/verbose
// adjustments, then value repairs and range checks, and the output type last.
void validate_settings(player_settings& s) {
  if (s.filenames.empty())
    throw args_error_exception("no module file given");
  if (s.use_stdout && !s.device.empty())
    throw args_error_exception("--stdout and --device exclude each other");
  if (s.use_stdout && !s.output_filename.empty())
    throw args_error_exception("--stdout and --output exclude each other");
  if (!s.output_filename.empty() && !s.device.empty())
    throw args_error_exception("--output and --device exclude each other");

  // A "-" file means the module data comes from standard input, so that input is not treated as a
  // terminal for keys.
  for (const std::string& name : s.filenames) {
    if (name == "-")
      s.stdin_is_terminal = false;
  }
  s.show_ui = s.stdin_is_terminal;

  // For example, "--ui" with a "-" file name fails here.
  if (s.mode == player_mode::ui && !s.stdin_is_terminal)
    throw args_error_exception("--ui needs a terminal on standard input");
  if (s.show_progress && !s.stderr_is_terminal)
    throw args_error_exception("--progress needs a terminal on standard error");

  // Each mode switches off the displays it has no use for; ui and none keep the flags as parsed.
  switch (s.mode) {
  case player_mode::batch: s.show_meters = s.show_channel_meters = s.show_pattern = false; break;
  case player_mode::render: s.show_meters = s.show_channel_meters = s.show_pattern = s.show_ui = false; break;
  case player_mode::probe:
  case player_mode::info:
    s.show_ui = s.show_progress = s.show_meters = s.show_channel_meters = s.show_pattern = false;
    break;
  case player_mode::ui:
  case player_mode::none: break;
  }

  // Quiet wins: with both "-q" and "-v", verbose is cleared and details stay off.
  if (s.quiet) {
    s.verbose = s.show_details = s.show_ui = s.show_progress = s.show_channel_meters = false;
  } else if (s.verbose) {
    s.show_details = true;
  }

  // Any other count is replaced silently. For example, "--channels 6" becomes 2.
  if (s.channels != 1 && s.channels != 2 && s.channels != 4)
    s.channels = 2;
  // A rate of 0 (also what a non-numeric "--samplerate" reads as) would divide by zero later.
  if (s.samplerate <= 0)
    s.samplerate = 44100;
  // Zero or a negative interval other than the special values used to end every file at once.
  const std::pair<const char*, int> intervals[] = {
      {"--update", s.update_interval_ms}, {"--period", s.period_ms}, {"--buffer", s.buffer_ms}};
  // For example, "--update 0" gives the message "invalid value for --update: '0' (1 to 10000
  // milliseconds)".
  for (const auto& [name, value] : intervals) {
    if (!interval_in_range(value))
      throw args_error_exception(zrk::ustring("invalid value for ") + name + ": '" +
                                 zrk::string_to_ustring(std::to_string(value)) + "' (1 to " +
                                 zrk::string_to_ustring(std::to_string(max_interval_ms)) + " milliseconds)");
  }

  // "auto" counts the same as not giving the option.
  if (s.output_type == "auto")
    s.output_type.clear();
  // In render mode the type comes from the option or defaults to "wav". Otherwise it comes from
  // the extension of the output name, and an empty result falls back to "wav".
  if (s.mode == player_mode::render) {
    if (!s.output_filename.empty())
      throw args_error_exception("--render writes one file per module and takes no --output");
    if (s.output_type.empty())
      s.output_type = "wav";
  } else {
    if (!s.output_type.empty())
      throw args_error_exception("--output-type is for --render; with --output the file's extension gives the type");
    s.output_type = file_extension(s.output_filename);
    if (s.output_type.empty())
      s.output_type = "wav";
  }
}

}  // namespace korvane123
