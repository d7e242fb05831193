// Playlist reading; see playlist.hpp.
#include "korvane123/playlist.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvane123/path_text.hpp"
#include "zrk/string/encoding.hpp"

namespace korvane123 {

namespace {

// Only CR and LF are trimmed, at both ends, which handles CRLF files after getline; spaces and
// tabs stay. "\ra.mod\r" becomes "a.mod", and a line made only of line-end characters becomes
// empty.
std::string strip_line_ends(const std::string& line) {
  const auto first = line.find_first_not_of("\r\n");
  if (first == std::string::npos)
    return {};
  const auto last = line.find_last_not_of("\r\n");
  return line.substr(first, last - first + 1);
}

// When the text is shorter than the prefix, the comparison fails: "Fil" does not start with
// "File".
bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void read_entries(player_settings& settings, const std::string& path) {
  const std::string directory = playlist_directory(path);
  std::error_code ignored;
  // A directory is rejected with EISDIR's text before any open is tried; if the check itself
  // fails, the error is ignored and the open decides.
  if (std::filesystem::is_directory(path, ignored))
    throw args_error_exception("cannot read playlist '" + path_to_text(path) + "': " + std::strerror(EISDIR));
  // errno is cleared so that a stale value is not reported; if the failed open sets no errno,
  // ENOENT's text is used.
  errno = 0;
  zrk::IO::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open())
    throw args_error_exception("cannot read playlist '" + path_to_text(path) +
                               "': " + std::strerror(errno != 0 ? errno : ENOENT));
  bool first_line = true;
  bool extended_m3u = false;
  bool pls = false;
  std::string raw_line;
  while (std::getline(file, raw_line)) {
    const std::string line = strip_line_ends(raw_line);
    // Only the first line can be a header, and the header is skipped. In plain M3U, '#' lines are
    // not comments, so every non-empty line there becomes an entry.
    if (first_line) {
      first_line = false;
      if (line == "#EXTM3U") {
        extended_m3u = true;
        continue;
      }
      if (line == "[playlist]") {
        pls = true;
        continue;
      }
    }
    // This check must come before line.front() below, which needs a non-empty line.
    if (line.empty())
      continue;
    if (pls) {
      // PLS entries are taken as they stand, relative to the current folder.
      const auto equals = line.find('=');
      // Any "File..." key with an '=' counts. "File1=song.mod" adds "song.mod"; "Title1=" and
      // "NumberOfEntries=" lines are skipped.
      if (starts_with(line, "File") && equals != std::string::npos)
        settings.filenames.push_back(playlist_entry_path(std::string_view(line).substr(equals + 1)));
      continue;
    }
    if (extended_m3u && line.front() == '#')
      continue;
    std::string entry = playlist_entry_path(line);
    // Relative M3U entries are resolved against the list's folder, so "b.mod" in "lists/a.m3u"
    // becomes "lists/b.mod".
    if (!is_absolute_path(entry))
      entry.insert(0, directory);
    settings.filenames.push_back(std::move(entry));
  }
}

}  // namespace

std::string playlist_directory(const std::string& playlist_path) {
  std::string directory = split_path(playlist_path).directory;
  if (!directory.empty() && directory.back() != '/')
    directory += '/';
  return directory;
}

std::string playlist_entry_path(std::string_view entry) {
  return zrk::is_utf8(entry) ? to_native_path(zrk::string_to_ustring(entry)) : std::string(entry);
}

// Open failures pass through as command-line errors. Any other exception is only logged, and the
// entries already appended stay in settings.
void read_playlist(player_settings& settings, const std::string& path, textout& log) {
  try {
    read_entries(settings, path);
  } catch (const args_error_exception&) {
    throw;
  } catch (const std::exception& e) {
    log << "error loading '" << path_to_text(path) << "': " << printable_error_text(e) << lf;
  } catch (...) {
    log << "unknown error loading '" << path_to_text(path) << "'" << lf;
  }
}

}  // namespace korvane123
