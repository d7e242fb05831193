// The real sound-card sink, run headless: the test program's helper mode plays a tone under a
// virtual display into an ALSA configuration whose default device writes to a file, and the file
// must hold the tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    std::error_code error;
    if (end > start && std::filesystem::is_regular_file(candidate, error))
      return true;
    start = end + 1;
  }
  return false;
}

TEST(AllegroDevice, PlaysIntoTheSystemsDefaultDevice) {
  if (!program_on_path("xvfb-run"))
    GTEST_SKIP() << "xvfb-run is not installed";
  korvane_test::temp_dir home;
  ASSERT_FALSE(home.path().empty());
  const std::filesystem::path capture = home / "capture.raw";
  home.write(".asoundrc",
             "pcm.!default {\n"
             "  type file\n"
             "  slave.pcm \"null\"\n"
             "  file \"" +
                 capture.string() +
                 "\"\n"
                 "  format \"raw\"\n"
                 "}\n");
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path output = home / "helper.log";
  // The sound library and the X client keep allocations until exit; only the sink is tested. A
  // stream that never advances would block the helper, so it gets a generous limit.
  const std::string command = "HOME='" + home.path().string() +
                              "' ASAN_OPTIONS=detect_leaks=0 timeout 120 xvfb-run -a '" + self.string() +
                              "' --allegro-helper >'" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << korvane_test::read_file_bytes(output);

  const std::string bytes = korvane_test::read_file_bytes(capture);
  ASSERT_GE(bytes.size(), 44100u) << "the device received less than a quarter second";
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  // Silence is one constant value in any sample format; the tone swings over thousands of steps.
  EXPECT_GT(static_cast<int>(*high) - static_cast<int>(*low), 10000);
}

}  // namespace
