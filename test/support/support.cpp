// Helpers shared by all test programs: where the shared corpus lives and how to read it.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvane_test {

std::filesystem::path corpus_dir() { return std::filesystem::path(KORVANE_CORPUS_DIR); }

bool corpus_available() {
  std::error_code ec;
  return std::filesystem::is_directory(corpus_dir(), ec);
}

int for_each_corpus_file(const char* folder, const std::function<void(const std::vector<char>& bytes)>& visit) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir() / folder)) {
    if (!entry.is_regular_file())
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    visit(bytes);
    files++;
  }
  return files;
}

} // namespace korvane_test
