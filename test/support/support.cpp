// Helpers shared by all test programs: where the shared corpus lives and how to read it, the
// fixtures kept as fuzzing seeds, and the seeds of the random tables.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace korvane_test {

std::filesystem::path corpus_dir() { return std::filesystem::path(KORVANE_CORPUS_DIR); }

bool corpus_available() {
  // With the error_code form, a missing or unreadable folder yields false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(corpus_dir(), ec);
}

int for_each_corpus_file(const char* folder, const std::function<void(const std::vector<char>& bytes)>& visit) {
  int files = 0;
  // This form throws std::filesystem::filesystem_error when the folder cannot be opened, and it
  // visits files in no specified order.
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir() / folder)) {
    if (!entry.is_regular_file())
      continue;
    // Every gtest failure raised inside visit carries the file's name.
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
  // Text that is not a number yields 0 from strtoull instead of the fallback; only an unset or
  // empty variable falls back.
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

void for_each_seed(const char* prefix, std::uint64_t first, std::uint64_t count,
                   const std::function<void(std::uint64_t seed)>& run) {
  const std::string name(prefix);
  // Environment values override the caller's defaults: prefix "X" reads X_FIRST_SEED and X_SEEDS.
  first = env_setting((name + "_FIRST_SEED").c_str(), first);
  count = env_setting((name + "_SEEDS").c_str(), count);
  const std::uint64_t until = env_setting("KORVANE_SEEDS_UNTIL", 0);
  std::uint64_t ran = 0;
  for (; ran < count; ran++) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The deadline is checked only before a seed starts, so a running seed always finishes; a
    // deadline of 0 turns the check off.
    if (until != 0 &&
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) >= until)
      break;
    run(first + ran);
  }
  std::cout << "seeds run: " << ran << "\n";
}

void keep_as_fuzz_seed(const std::vector<std::uint8_t>& bytes) {
  // Because the variable is static, it is read once per process, and later changes to it are not
  // seen.
  static const char* const folder = std::getenv("KORVANE_FUZZ_SEED_DIR");
  if (folder == nullptr || *folder == '\0' || bytes.empty())
    return;
  // Named by a hash of the content, so a fixture that many tests load is kept once.
  std::uint64_t hash = 14695981039346656037ull;
  // Each byte is mixed in with xor and then multiply, so equal contents give equal names and a
  // repeated fixture overwrites the same file.
  for (const std::uint8_t byte : bytes)
    hash = (hash ^ byte) * 1099511628211ull;
  char name[17];
  // Sixteen hex digits plus the terminator fill the 17-byte buffer exactly.
  std::snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(hash));
  std::error_code ec;
  // Errors while creating the folder are ignored; if it is missing, the ofstream fails to open and
  // nothing is written.
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvane_test
