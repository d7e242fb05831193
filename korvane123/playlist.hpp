// Playlists given with "--playlist": plain and extended M3U and PLS, recognised by their first line.
// Entries are appended to the settings' file list. Called by the option parser.
#pragma once

#include <string>
#include <string_view>

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

// The playlist's folder as a prefix for its relative entries: "lists/" for "lists/a.m3u", empty for
// "a.m3u".
std::string playlist_directory(const std::string& playlist_path);

// Reads the playlist at the path (bytes, as the command line gave them). A playlist that cannot be
// opened is a command-line error (args_error_exception naming it and the reason); a failure while
// reading keeps the entries read so far and is reported on the log.
void read_playlist(player_settings& settings, const std::string& path, textout& log);

// A playlist entry as a path. Lists are read as UTF-8, converted to the console encoding; an entry
// that is not valid UTF-8 cannot be such a text and names its file with the bytes it holds.
std::string playlist_entry_path(std::string_view entry);

}  // namespace korvane123
