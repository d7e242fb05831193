// Splitting file paths into directory, name and extension, for the output type, the playlist folder
// and the file names the information shows. Paths are bytes; on this platform "/" is the only
// separator, a path starting with "/" is absolute and there are no drive letters.
#pragma once

#include <string>
#include <string_view>

namespace korvane123 {

struct path_parts {
  std::string directory;  // up to and including the last separator
  std::string name;       // file name without the extension
  std::string extension;  // from the last "." on, with the dot
};

// A name starting with its only dot (".hidden"), "." and ".." have no extension.
path_parts split_path(std::string_view path);
// The extension without its dot ("mod" for "songs/a.mod").
std::string file_extension(std::string_view path);
// Name and extension ("a.mod" for "songs/a.mod").
std::string file_name_part(std::string_view path);

bool is_absolute_path(std::string_view path);

}  // namespace korvane123
