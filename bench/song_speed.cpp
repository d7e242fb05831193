// Whole-song rendering speed of the player, side by side with xmp when it is installed: renders the
// songs built in code (and any module files given) to raw files at linear and at the default
// interpolation, and the information of each file, and reports frames per CPU second, the multiple
// of real time and the ratio of the two players' CPU time. Each render runs as a child process, so
// start-up, loading, rendering and writing all count, as they do for a listener.
//
//   korvane_song_speed [--player path] [--runs n] [--no-builtin] [module ...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/render_songs.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double Rate = 44100.0;

struct Outcome {
  double cpuSeconds = 0;
  bool ok = false;
};

// Runs a program with its output thrown away and returns the CPU time (user and system) it used.
Outcome RunChild(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0)
    return {};
  if (pid == 0) {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    return {};
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return {cpu, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The least CPU time of `runs` runs (the others were slowed by the machine) and the frames written.
struct Measured {
  double cpuSeconds = 0;
  std::uintmax_t frames = 0;
};

std::optional<Measured> Measure(const std::vector<std::string>& args, const fs::path& output, int runs) {
  Measured best{1e300, 0};
  for (int run = 0; run < runs; ++run) {
    fs::remove(output);
    const Outcome outcome = RunChild(args);
    std::error_code error;
    const std::uintmax_t bytes = output.empty() ? 0 : fs::file_size(output, error);
    if (!outcome.ok || (!output.empty() && (error || bytes == 0)))
      return std::nullopt;
    best.cpuSeconds = std::min(best.cpuSeconds, outcome.cpuSeconds);
    best.frames = output.empty() ? 0 : bytes / 4;  // 16-bit stereo
  }
  fs::remove(output);
  return best;
}

bool HaveXmp() { return RunChild({"xmp", "--version"}).ok; }

// The format as the player names it on the --info "Type" line ("mod", "s3m", "xm", "it", ...).
std::string FormatOf(const fs::path& player, const fs::path& file) {
  std::string command = "'";
  command.append(player.string()).append("' --info '").append(file.string()).append("' 2>/dev/null");
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return "other";
  std::string format = "other";
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    const std::string text = line;
    if (text.rfind("Type.", 0) == 0) {
      const std::size_t start = text.find(": ");
      if (start != std::string::npos)
        format = text.substr(start + 2, text.find(' ', start + 2) - start - 2);
    }
  }
  pclose(pipe);
  return format;
}

struct Totals {
  double ours = 0, xmp = 0;
  std::uintmax_t frames = 0;
  int files = 0;
};

void PrintTotals(const char* title, const std::map<std::string, Totals>& totals, bool withXmp) {
  std::printf("\n%s\n%-6s %5s %12s %10s %10s %8s\n", title, "format", "files", "frames", "ours s", "xmp s", "ratio");
  Totals all;
  auto line = [&](const std::string& name, const Totals& t) {
    std::printf("%-6s %5d %12ju %10.3f", name.c_str(), t.files, t.frames, t.ours);
    if (withXmp)
      std::printf(" %10.3f %8.2f", t.xmp, t.xmp > 0 ? t.ours / t.xmp : 0.0);
    std::printf("\n");
  };
  for (const auto& [name, t] : totals) {
    line(name, t);
    all.ours += t.ours;
    all.xmp += t.xmp;
    all.frames += t.frames;
    all.files += t.files;
  }
  line("all", all);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path player = fs::path(argv[0]).parent_path() / "korvane123";
  int runs = 1;
  bool builtin = true;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--player" && i + 1 < argc)
      player = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--no-builtin")
      builtin = false;
    else
      files.emplace_back(arg);
  }
  if (!fs::exists(player)) {
    std::fprintf(stderr, "korvane_song_speed: no player at %s (use --player)\n", player.c_str());
    return 1;
  }

  char pattern[] = "/tmp/korvane-speed-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("korvane_song_speed: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  if (builtin) {
    using korvane_test::RenderSongFormat;
    for (RenderSongFormat format :
         {RenderSongFormat::Mod, RenderSongFormat::S3m, RenderSongFormat::Xm, RenderSongFormat::It}) {
      const fs::path file = work / ("song." + korvane_test::render_song_extension(format));
      const std::vector<std::uint8_t> bytes = korvane_test::build_render_song(format, 12);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      files.insert(files.begin() + static_cast<std::ptrdiff_t>(format), file);
    }
  }
  const bool xmp = HaveXmp();
  const fs::path output = work / "out.raw";
  std::printf("player %s, %s, %d run(s) each, least CPU time kept\n", player.c_str(),
              xmp ? "xmp found" : "xmp not installed", runs);
  std::printf("%-28s %-7s %10s %10s %8s %10s %8s %7s\n", "file", "interp", "frames", "ours f/s", "ours xRT", "xmp f/s",
              "xmp xRT", "ratio");
  std::printf(
      "(f/s: frames per CPU second; xRT: multiple of real time at 44100 Hz; ratio: our CPU time per frame\n"
      " over xmp's)\n");

  struct Mode {
    const char* name;
    std::vector<std::string> ours;
    std::vector<std::string> xmp;
  };
  const Mode modes[] = {
      {"linear", {"--filter", "2"}, {"-i", "linear"}},
      {"default", {}, {}},
  };
  std::map<std::string, Totals> totals[2];
  std::map<std::string, Totals> info;
  for (const fs::path& file : files) {
    for (int m = 0; m < 2; ++m) {
      std::vector<std::string> ours = {player.string(), "--batch", "--dither",     "0", "-q",
                                       "--force",       "-o",      output.string()};
      ours.insert(ours.end(), modes[m].ours.begin(), modes[m].ours.end());
      ours.push_back(file.string());
      const std::optional<Measured> mine = Measure(ours, output, runs);
      std::optional<Measured> theirs;
      if (xmp) {
        std::vector<std::string> args = {"xmp", "-q", "-d", "file", "-o", output.string()};
        args.insert(args.end(), modes[m].xmp.begin(), modes[m].xmp.end());
        args.push_back(file.string());
        theirs = Measure(args, output, runs);
      }
      const std::string name = file.filename().string().substr(0, 28);
      if (!mine || (xmp && !theirs)) {
        std::printf("%-28s %-7s skipped: %s did not render it\n", name.c_str(), modes[m].name, !mine ? "ours" : "xmp");
        break;
      }
      const std::string format = FormatOf(player, file);
      const double fps = static_cast<double>(mine->frames) / mine->cpuSeconds;
      std::printf("%-28s %-7s %10ju %10.0f %8.0f", name.c_str(), modes[m].name, mine->frames, fps, fps / Rate);
      Totals& t = totals[m][format];
      t.ours += mine->cpuSeconds;
      t.frames += mine->frames;
      t.files++;
      if (theirs) {
        // The players may play a song for different lengths (loops, song end), so xmp's time is
        // taken per frame and counted for as many frames as ours rendered.
        const double theirFps = static_cast<double>(theirs->frames) / theirs->cpuSeconds;
        std::printf(" %10.0f %8.0f %7.2f", theirFps, theirFps / Rate, theirFps / fps);
        t.xmp += static_cast<double>(mine->frames) / theirFps;
      }
      std::printf("\n");
      if (m == 1) {
        const std::optional<Measured> mineInfo = Measure({player.string(), "--info", file.string()}, {}, runs);
        const std::optional<Measured> theirInfo =
            xmp ? Measure({"xmp", "--load-only", file.string()}, {}, runs) : std::nullopt;
        if (mineInfo && (!xmp || theirInfo)) {
          Totals& i = info[format];
          i.ours += mineInfo->cpuSeconds;
          i.xmp += theirInfo ? theirInfo->cpuSeconds : 0;
          i.files++;
        }
      }
    }
  }
  // xmp's seconds are its CPU time per frame times the frames ours rendered.
  PrintTotals("linear: CPU seconds summed (ours --filter 2, xmp -i linear)", totals[0], xmp);
  PrintTotals("default: CPU seconds summed (ours 8-tap sinc, xmp spline)", totals[1], xmp);
  PrintTotals("start-up: CPU seconds summed (ours --info, xmp --load-only)", info, xmp);
  fs::remove_all(work);
  return 0;
}
