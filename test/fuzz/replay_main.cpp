// The replay tool of a fuzz target: linked with the target's source instead of libFuzzer's main,
// it runs every file it is given, or finds in the folders it is given, once through
// LLVMFuzzerTestOneInput, so that CI and a person can replay a corpus or a finding with g++.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "input_heap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Set before each file, so that a hang names the file it hung on.
char current_file[4096] = "";

extern "C" void on_alarm(int) {
  const char text[] = "korvane fuzz replay: time limit exceeded on ";
  [[maybe_unused]] auto ignored = write(STDERR_FILENO, text, sizeof(text) - 1);
  ignored = write(STDERR_FILENO, current_file, std::strlen(current_file));
  ignored = write(STDERR_FILENO, "\n", 1);
  _exit(3);
}

unsigned seconds_per_file() {
  const char* text = std::getenv("KORVANE_FUZZ_FILE_SECONDS");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? static_cast<unsigned>(value) : 60;
}

bool replay_file(const std::filesystem::path& path, unsigned seconds) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::strncpy(current_file, path.c_str(), sizeof(current_file) - 1);
  std::cout << path.string() << std::endl;
  alarm(seconds);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  alarm(0);
  if (const std::size_t peak = korvane_fuzz::input_heap_scope::peak_bytes(); peak >= (std::size_t{1} << 20))
    std::cout << "  heap peak " << (peak >> 20) << " MB" << std::endl;
  return true;
}

}  // namespace

// Usage: <replay tool> [--skip-if-missing] <file or folder>...
// Exit status 77 (a skipped test) when --skip-if-missing is given and no path exists.
int main(int argc, char** argv) {
  std::signal(SIGALRM, on_alarm);
  const unsigned seconds = seconds_per_file();
  bool skipIfMissing = false;
  bool anyPath = false;
  bool ok = true;
  std::size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (path == "--skip-if-missing") {
      skipIfMissing = true;
      continue;
    }
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      anyPath = true;
      std::vector<std::filesystem::path> entries;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file())
          entries.push_back(entry.path());
      }
      std::sort(entries.begin(), entries.end());
      for (const auto& entry : entries) {
        ok = replay_file(entry, seconds) && ok;
        ++files;
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      anyPath = true;
      ok = replay_file(path, seconds) && ok;
      ++files;
    } else if (!skipIfMissing) {
      std::cerr << "no such file or folder: " << path << "\n";
      ok = false;
    }
  }
  if (!anyPath && skipIfMissing) {
    std::cout << "nothing to replay\n";
    return 77;
  }
  std::cout << "replayed " << files << " files\n";
  return ok ? 0 : 1;
}
