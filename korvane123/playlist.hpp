// Playlists given with "--playlist": plain and extended M3U and PLS, recognised by their first line.
// Entries are appended to the settings' file list. Called by the option parser.
#pragma once

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

// The playlist's folder as a prefix for its relative entries: "lists/" for "lists/a.m3u", empty for
// "a.m3u".
std::string playlist_directory(const std::string& playlist_path);

// Reads the playlist named by the UTF-8 argument. A playlist that cannot be opened is a command-line
// error (args_error_exception naming it and the reason); a failure while reading keeps the entries
// read so far and is reported on the log.
void read_playlist(player_settings& settings, zrk::ustring_view argument, textout& log);

} // namespace korvane123
