// Path splitting; see path_text.hpp.
#include "korvane123/path_text.hpp"

namespace korvane123 {

path_parts split_path(std::string_view path) {
  path_parts parts;
  // Only the last '/' splits; the directory keeps it, so "a/b/c.mod" gives "a/b/" and leaves
  // "c.mod".
  const auto separator = path.rfind('/');
  if (separator != std::string_view::npos) {
    parts.directory = std::string(path.substr(0, separator + 1));
    path.remove_prefix(separator + 1);
  }
  const auto dot = path.rfind('.');
  // Otherwise the last dot splits, so "c.tar.gz" gives "c.tar" and ".gz", and "a." gives "a" and
  // ".".
  if (dot == std::string_view::npos || dot == 0 || path == "." || path == "..") {
    parts.name = std::string(path);
  } else {
    parts.name = std::string(path.substr(0, dot));
    parts.extension = std::string(path.substr(dot));
  }
  return parts;
}

std::string file_extension(std::string_view path) {
  const std::string extension = split_path(path).extension;
  // An extension of only "." comes back empty once its dot is removed.
  return extension.empty() ? extension : extension.substr(1);
}

std::string file_name_part(std::string_view path) {
  const path_parts parts = split_path(path);
  return parts.name + parts.extension;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace korvane123
