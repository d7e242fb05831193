// The player's command line: options into the settings record, then the checks of their
// combination. Called by the main flow; "--playlist" reads through playlist.hpp.
#pragma once

#include <string>
#include <vector>

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"
#include "zrk/string/ustring.hpp"

namespace korvane123 {

// One program argument in its two forms: the bytes the system gave, which name a file as they
// stand (a file name need not be valid in the console's encoding), and the same argument as UTF-8,
// which options are matched against and messages show.
struct command_argument {
  std::string bytes;
  zrk::ustring text;
};

// Arguments, the program name first. The log receives only playlist errors. Throws
// args_error_exception and the show exceptions. The forms with a record start from it instead of a
// freshly built one (whose terminal facts come from the process). The forms over UTF-8 texts take
// file names as those texts in the console encoding.
player_settings parse_command_line(const std::vector<command_argument>& args, textout& log);
player_settings parse_command_line(const std::vector<command_argument>& args, textout& log, player_settings settings);
player_settings parse_command_line(const std::vector<zrk::ustring>& args, textout& log);
player_settings parse_command_line(const std::vector<zrk::ustring>& args, textout& log, player_settings settings);

// Checks the combination and adjusts display flags to the mode; throws args_error_exception.
void validate_settings(player_settings& settings);

// Numbers as the command line reads them: leading white space skipped, the longest number at the
// start taken, the rest ignored; out-of-range integers saturate. Without a number: the default.
int parse_int_or_default(const char* text, int fallback);
int parse_int_or_default(zrk::ustring_view text, int fallback);
double parse_double_or_default(zrk::ustring_view text, double fallback);

// The lists that "--driver help" and "--device help" show.
zrk::ustring driver_list_text();
zrk::ustring device_list_text();

}  // namespace korvane123
