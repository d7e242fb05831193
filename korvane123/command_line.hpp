// The player's command line: options into the settings record, then the checks of their
// combination. Called by the main flow; "--playlist" reads through playlist.hpp.
#pragma once

#include <vector>

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"
#include "zrk/string/ustring.hpp"

namespace korvane123 {

// Arguments as UTF-8, the program name first. The log receives only playlist errors. Throws
// args_error_exception and the show exceptions. The second form starts from a given record instead
// of a freshly built one (whose terminal facts come from the process).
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

} // namespace korvane123
