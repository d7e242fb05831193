// Helpers shared by all test programs: where the shared corpus lives.
#include "support/support.hpp"

#include <filesystem>

namespace korvane_test {

std::filesystem::path corpus_dir() { return std::filesystem::path(KORVANE_CORPUS_DIR); }

bool corpus_available() {
  std::error_code ec;
  return std::filesystem::is_directory(corpus_dir(), ec);
}

} // namespace korvane_test
