// Helpers shared by all test programs: where the shared corpus lives and how to read it, and the
// fixtures kept as fuzzing seeds.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

std::uint64_t env_setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

void keep_as_fuzz_seed(const std::vector<std::uint8_t>& bytes) {
  static const char* const folder = std::getenv("KORVANE_FUZZ_SEED_DIR");
  if (folder == nullptr || *folder == '\0' || bytes.empty())
    return;
  // Named by a hash of the content, so a fixture that many tests load is kept once.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : bytes)
    hash = (hash ^ byte) * 1099511628211ull;
  char name[17];
  std::snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(hash));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvane_test
