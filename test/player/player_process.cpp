// Starting the player for end-to-end tests; see player_process.hpp.
#include "player_process.hpp"

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "libkorvane/libkorvane.hpp"
#include "support/mod_writer.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace korvane_test {

// KORVANE_BINARY_DIR comes from the build, so the tests run the freshly built player.
std::filesystem::path player_binary() { return std::filesystem::path(KORVANE_BINARY_DIR) / "korvane123"; }

// No extra variables are given, so the player inherits the whole environment of the test.
player_run run_player(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                      const std::filesystem::path& stdin_file) {
  return run_program(player_binary(), args, working_dir, {}, stdin_file);
}

// Runs the program in working_dir with stdout and stderr captured in files of a temporary
// directory. It waits for the program to end and returns its exit code and both outputs.
player_run run_program(const std::filesystem::path& program_path, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir, const std::vector<std::string>& environment,
                       const std::filesystem::path& stdin_file) {
  temp_dir capture;
  const std::string out_path = (capture / "stdout").string();
  const std::string err_path = (capture / "stderr").string();
  // An empty stdin_file means the program reads from /dev/null.
  const std::string in_path =
      stdin_file.empty() ? std::string("/dev/null") : std::filesystem::absolute(stdin_file).string();
  const std::string program = program_path.string();
  const std::string directory = working_dir.string();

  // Given variables come first. An inherited one is kept unless a given entry starts with the same
  // "NAME=" prefix. For example, a given "HOME=..." replaces the inherited HOME, but "HOMEDIR=..."
  // is kept, because the prefix includes "=".
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& given) { return given.rfind(name, 0) == 0; });
    if (!replaced)
      variables.push_back(variable);
  }
  // envp points into the strings of variables, which must stay alive and unchanged until
  // posix_spawn returns; the list ends with a null pointer.
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens descriptors 0, 1 and 2 in this order, truncating the capture files, and then
  // changes into working_dir.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::vector<char*> argv;
  // argv[0] is the program path. The const_cast only satisfies posix_spawn's signature; the
  // strings live until the call returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  player_run result;
  pid_t pid = 0;
  // exit_code is set only when both the spawn and the wait succeed. Death by a signal gives 128
  // plus the signal number, so signal 9 gives 137.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Both captures are read even when the spawn failed, so the caller always gets out and err.
  result.out = read_file_bytes(out_path);
  result.err = read_file_bytes(err_path);
  return result;
}

// A looping 32-byte square sample, half 0x30 and half 0xD0, plays on all four channels in row 0.
// Speed 3 is set on channel 0.
std::vector<std::uint8_t> short_test_mod(const std::string& title) {
  ModFileSpec spec;
  spec.title = title;
  spec.samples[0].name = "square";
  spec.samples[0].lengthWords = 16;
  spec.samples[0].loopStartWords = 0;
  spec.samples[0].loopLengthWords = 16;
  for (int i = 0; i < 32; ++i)
    spec.samples[0].data.push_back(i < 16 ? 0x30 : 0xD0);
  // Speed 3 keeps the song short.
  spec.Cell(0, 0, 0) = {mod_period_of(49), 1, 0xF, 3};
  for (std::uint32_t channel = 1; channel < 4; ++channel)
    spec.Cell(0, 0, channel) = {mod_period_of(static_cast<std::uint8_t>(49 + channel * 4)), 1, 0, 0};
  // The pattern break on row 15 ends the pattern after 16 rows, so the song is a single short
  // pattern.
  spec.Cell(0, 15, 0) = {0, 0, 0xD, 0};
  return build_mod(spec);
}

// Reports whether one 256-frame stereo read of the test module returns any frames, that is,
// whether the library produces audio at all.
bool library_renders_frames() {
  korvane::module module(short_test_mod());
  std::vector<std::int16_t> left(256), right(256);
  return module.read_stereo(44100, left.size(), left.data(), right.data()) > 0;
}

}  // namespace korvane_test
