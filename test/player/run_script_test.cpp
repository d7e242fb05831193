// The project's run.sh started from another folder, as a user runs it: file, playlist and output
// paths are taken from the caller's folder. A stand-in for cmake makes the build steps instant and
// records them, and the build folder holds the player built for the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player_process.hpp"
#include "support/temp_dir.hpp"

namespace korvane_test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunScript : public testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(player_binary()))
      GTEST_SKIP() << "the korvane123 program is not built";
    write_program("cmake", "echo \"$@\" >> \"$0.log\"\necho '[100%] Built target korvane123'\n");
    std::filesystem::create_directories(m_dir / "build");
    std::filesystem::create_symlink(player_binary(), m_dir / "build/korvane123");
    const std::vector<std::uint8_t> mod = short_test_mod();
    m_dir.write("songs/t.mod", std::string(mod.begin(), mod.end()));
    m_dir.write("songs/lists/b.mod", std::string(mod.begin(), mod.end()));
    m_dir.write("songs/lists/a.m3u", "b.mod\n");
  }

  void write_program(const std::string& name, const std::string& script) {
    m_dir.write("bin/" + name, "#!/bin/sh\n" + script);
    std::filesystem::permissions(m_dir / ("bin/" + name), std::filesystem::perms::owner_all);
  }

  player_run run(const std::vector<std::string>& args) {
    const char* path = std::getenv("PATH");
    return run_program(std::filesystem::path(KORVANE_SOURCE_DIR) / "run.sh", args, m_dir / "songs",
                       {"PATH=" + (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                        "KORVANE_BUILD_DIR=" + (m_dir / "build").string()});
  }

  temp_dir m_dir;
};

TEST_F(RunScript, PathsAreTheCallersAndTheBuildTalksOnTheErrorOutput) {
  const player_run info = run({"--info", "t.mod", "--playlist", "lists/a.m3u"});
  EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
  EXPECT_TRUE(contains(info.out, "Filename...: t.mod\n")) << info.out;
  EXPECT_TRUE(contains(info.out, "Filename...: b.mod\n")) << info.out;
  EXPECT_FALSE(contains(info.out, "error")) << info.out;
  EXPECT_FALSE(contains(info.out, "Built target")) << "the build's progress would spoil --stdout";
  EXPECT_TRUE(contains(info.err, "Built target")) << info.err;
  EXPECT_TRUE(contains(read_file_bytes(m_dir / "bin/cmake.log"), "-S " KORVANE_SOURCE_DIR " "))
      << "the project is configured wherever the caller stands";

  const player_run batch = run({"--batch", "-o", "out.raw", "--end-time", "0.1", "t.mod"});
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_TRUE(std::filesystem::exists(m_dir / "songs/out.raw"));
}

// On a machine that lacks a package the script installs it first; the package tools talk on the
// standard output, where "--stdout" puts the audio. Stand-ins report every package missing and
// print what apt-get prints.
TEST_F(RunScript, PackageInstallationTalksOnTheErrorOutput) {
  write_program("dpkg-query", "exit 1\n");
  write_program("sudo", "exec \"$@\"\n");
  write_program("apt-get", "echo \"$@\" >> \"$0.log\"\necho 'Reading package lists... Done'\n");
  const std::vector<std::string> args = {"--batch", "--stdout", "--dither", "0", "--end-time", "0.1", "t.mod"};
  const player_run streamed = run(args);
  EXPECT_EQ(streamed.exit_code, 0) << streamed.err;
  EXPECT_TRUE(contains(streamed.err, "Installing missing packages: build-essential ")) << streamed.err;
  EXPECT_TRUE(contains(streamed.err, "Reading package lists... Done\n")) << streamed.err;
  const std::string installs = read_file_bytes(m_dir / "bin/apt-get.log");
  EXPECT_TRUE(contains(installs, "update\n")) << installs;
  EXPECT_TRUE(contains(installs, "install -y --no-install-recommends build-essential ")) << installs;
  const player_run direct = run_player(args, m_dir / "songs");
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_FALSE(direct.out.empty());
  EXPECT_EQ(streamed.out, direct.out) << "the audio alone";
}

TEST_F(RunScript, WithoutArgumentsRendersTheDemo) {
  const player_run demo = run({});
  EXPECT_EQ(demo.exit_code, 0) << demo.out << demo.err;
  EXPECT_TRUE(contains(demo.out, "Filename...: korvane-demo.mod\n")) << demo.out;
  EXPECT_TRUE(contains(demo.out, "Rendered " + (m_dir / "build/korvane-demo.mod.raw").string())) << demo.out;
  EXPECT_TRUE(std::filesystem::exists(m_dir / "build/korvane-demo.mod.raw"));
}

}  // namespace
}  // namespace korvane_test
