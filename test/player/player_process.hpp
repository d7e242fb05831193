// Runs the built korvane123 program for the player's end-to-end tests: arguments, working folder
// and standard input are given; the exit code and everything written to standard output and
// standard error come back. Also the small module every such test plays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane_test {

struct player_run {
  int exit_code = -1;  // 128 + signal number when a signal ended the program
  std::string out;
  std::string err;
};

std::filesystem::path player_binary();

// Standard input comes from the file (empty: /dev/null).
player_run run_player(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                      const std::filesystem::path& stdin_file = {});

// Any program, with "NAME=value" entries added to (or replacing those of) this process's environment.
player_run run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir, const std::vector<std::string>& environment = {},
                       const std::filesystem::path& stdin_file = {});

// A short 4-channel module: a looped square sample played on every channel.
std::vector<std::uint8_t> short_test_mod(const std::string& title = "test song");

// Whether the library renders any frames of that module: tests that need a song which keeps
// playing skip while it does not.
bool library_renders_frames();

}  // namespace korvane_test
