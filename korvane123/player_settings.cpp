// Defaults of the settings record, interval defaults, tempo steps and path conversion; see
// player_settings.hpp.
#include "korvane123/player_settings.hpp"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "korvane123/command_line.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/string/control_characters.hpp"
#include "zrk/string/encoding.hpp"

namespace korvane123 {

// Each mode has its name; the empty string is reached only for a value outside the enumeration.
const char* mode_name(player_mode mode) {
  switch (mode) {
  case player_mode::none: return "none";
  case player_mode::probe: return "probe";
  case player_mode::info: return "info";
  case player_mode::ui: return "ui";
  case player_mode::batch: return "batch";
  case player_mode::render: return "render";
  }
  return "";
}

terminal_facts terminal_facts::query() {
  terminal_facts facts;
  // Descriptor 0 is standard input and 2 is standard error. getenv gives null for an unset
  // variable.
  facts.stdin_is_terminal = ::isatty(0) != 0;
  facts.stderr_is_terminal = ::isatty(2) != 0;
  facts.columns = std::getenv("COLUMNS");
  facts.rows = std::getenv("ROWS");
  return facts;
}

int factor_to_steps(double factor) {
  // A factor of zero or below has no logarithm; it asks for the slowest (or lowest) setting.
  if (!(factor > 0.0))
    return -max_factor_steps;
  // The multiplier makes this the inverse of steps_to_factor: a factor of 2 gives ln 2 × 34.62… ≈
  // 24 steps, rounded to an int.
  return Korvane::RoundToInt32Saturated(std::log(factor) * 34.62468098133512);
}

// 24 steps double the factor and -24 halve it; 12 steps give about 1.414.
double steps_to_factor(int steps) { return std::pow(2.0, static_cast<double>(steps) / 24.0); }

player_settings::player_settings() : player_settings(terminal_facts::query()) {}

// The ui is on only when input is a terminal, progress only when standard error is, and meters
// need both.
player_settings::player_settings(const terminal_facts& facts)
    : stdin_is_terminal(facts.stdin_is_terminal),
      stderr_is_terminal(facts.stderr_is_terminal),
      show_ui(facts.stdin_is_terminal),
      show_progress(facts.stderr_is_terminal),
      show_meters(facts.stdin_is_terminal && facts.stderr_is_terminal) {
  // COLUMNS and ROWS are read only when standard error is a terminal. Values that parse to zero or
  // below keep the built-in sizes.
  if (facts.stderr_is_terminal) {
    const int columns = parse_int_or_default(facts.columns, 0);
    const int rows = parse_int_or_default(facts.rows, 0);
    if (columns > 0)
      terminal_width = columns;
    if (rows > 0)
      terminal_height = rows;
  }
}

void resolve_interval_defaults(player_settings& settings) {
  // -1 asks for the normal default and -2 for the low-latency one; any other value stays as given.
  // A period of -2 becomes 10 ms.
  auto resolve = [](int& value, int normal, int low_latency) {
    if (value == -1)
      value = normal;
    else if (value == -2)
      value = low_latency;
  };
  resolve(settings.update_interval_ms, 50, 10);
  resolve(settings.buffer_ms, 250, 50);
  resolve(settings.period_ms, 50, 10);
}

std::string to_native_path(zrk::ustring_view text) {
  // Invalid UTF-8 becomes the replacement code point before the text is encoded for the file
  // system calls.
  const std::u32string code_points =
      zrk::decode_utf8(std::string_view(text.data(), text.size()), zrk::replacement_code_point);
  return zrk::encode(zrk::get_dos_code_page_encoding(), code_points);
}

// A file name may come from a download or a playlist, so it shows like the texts of a module.
zrk::ustring path_to_text(const std::string& path) { return printable_text(zrk::ustring_from_locale(path)); }

zrk::ustring printable_text(zrk::ustring_view text) {
  // Line feeds are replaced along with the other control characters, so a shown text stays on one
  // line.
  return zrk::replace_control_characters(std::string_view(text.data(), text.size()), zrk::line_feeds::replaced);
}

zrk::ustring printable_error_text(const std::exception& e) { return printable_text(zrk::get_exception_text(e)); }

}  // namespace korvane123
