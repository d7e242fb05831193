// End-to-end tests of the built korvane123 program: exit codes, the information and probe output,
// rendering to raw files and to the standard output, the error reports and the playlists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "player_process.hpp"
#include "support/temp_dir.hpp"

namespace korvane_test {
namespace {

// Each second of output is 44100 frames of 2 channels at 2 bytes, 176400 bytes, so the 0.1 s end
// times used below come to 17640 bytes.
constexpr std::uint64_t bytes_per_second = 44100 * 2 * 2;  // 16-bit stereo at 44.1 kHz

// Each test gets a fresh temporary folder holding t.mod and runs the program with that folder as
// its working folder. Relative names in the arguments, and output files such as t.mod.raw,
// therefore resolve inside it.
class PlayerRun : public testing::Test {
protected:
  // The skip comes before anything is written, so without the built program no test runs. m_mod
  // keeps the module's bytes so that tests can cut it, compare its size or load it in the library.
  void SetUp() override {
    if (!std::filesystem::exists(player_binary()))
      GTEST_SKIP() << "the korvane123 program is not built";
    m_mod = short_test_mod();
    m_dir.write("t.mod", std::string(m_mod.begin(), m_mod.end()));
  }

  // No standard input file is passed, so the program reads /dev/null; the --ui case in the
  // standard output test relies on that.
  player_run run(const std::vector<std::string>& args) { return run_player(args, m_dir.path()); }

  bool exists(const char* name) const { return std::filesystem::exists(m_dir / name); }

  std::vector<std::uint8_t> m_mod;
  temp_dir m_dir;
};

// This is a plain substring search, so an empty part always counts as contained.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(PlayerRun, NoArgumentsShowsTheShortUsage) {
  const player_run result = run({});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.out, "Usage: korvane123 [options] [--] file1 [file2] ...\n"));
  EXPECT_TRUE(contains(result.out, "     --render               Render each file to individual PCM data files\n"));
  EXPECT_FALSE(contains(result.out, "--samplerate"));  // the long options belong to --help
}

TEST_F(PlayerRun, ShortVersionIsOneLineWhateverFollows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--short-version"}, std::vector<std::string>{"--short-version", "--no-such-option"}}) {
    const player_run result = run(args);
    EXPECT_EQ(result.exit_code, 0);
    // rfind starting at position 0 can only match at the very start, so a result of 0 means the
    // output begins with that text. The single line feed counted next proves the second argument
    // list, with its unknown option, added no error line.
    EXPECT_EQ(result.out.rfind("0.7.0-pre.19 / ", 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  }
}

// The long version names the libraries the program is built with, and no others.
TEST_F(PlayerRun, LongVersionNamesTheLibrariesBuiltIn) {
  const player_run result = run({"--long-version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(contains(result.out, "  libkorvane features: +ZLIB +MPG123 +VORBIS +PLUGINS\n")) << result.out;
  EXPECT_TRUE(contains(result.out, "  korvane123 audio...: Allegro 4.")) << result.out;
  // Checking that the other backend names are absent shows the line lists only the libraries
  // actually built in.
  EXPECT_FALSE(contains(result.out, "MINIZ")) << result.out;
  EXPECT_FALSE(contains(result.out, "MINIMP3")) << result.out;
}

TEST_F(PlayerRun, HelpTexts) {
  const player_run keys = run({"--help-keyboard"});
  EXPECT_EQ(keys.exit_code, 0);
  EXPECT_TRUE(contains(keys.out, "Keyboard hotkeys (use 'korvane123 --ui'):\n\n [q]      quit\n"));
  EXPECT_TRUE(contains(keys.out, " [9]|[0]  +/- volume ramping\n"));

  const player_run help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Everything from the formats heading on must hold exactly three line feeds: the heading, the
  // formats line and the empty line. So any text printed after the formats makes the count fail.
  const auto formats = help.out.find(" Supported file formats: \n");
  ASSERT_NE(formats, std::string::npos);
  const std::string tail = help.out.substr(formats);
  EXPECT_TRUE(contains(tail, "mod")) << tail;
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 3) << "the formats line and an empty line end the help";

  const player_run manual = run({"--man-help"});
  EXPECT_EQ(manual.exit_code, 0);
  EXPECT_EQ(manual.out.rfind("Usage: korvane123", 0), 0u) << "no banner before the usage";
  EXPECT_TRUE(contains(manual.out, "Keyboard hotkeys"));
  EXPECT_FALSE(contains(manual.out, "Supported file formats"));
}

TEST_F(PlayerRun, InfoShowsTheFields) {
  const player_run result = run({"--info", "t.mod"});
  EXPECT_EQ(result.exit_code, 0);
  for (const char* line : {"\nFilename...: t.mod\n", "\nSize.......: ", "\nType.......: mod (",
                           "\nDuration...: ", "\nTitle......: test song\n", "\nChannels...: 4\n", "\nInstruments: 0\n"})
    EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
  // The size must be the exact byte count of the module written in SetUp, followed by "B".
  EXPECT_TRUE(contains(result.out, "Size.......: " + std::to_string(m_mod.size()) + "B\n"));
  EXPECT_TRUE(result.err.empty()) << result.err;
}

// A module cut inside its sample data still plays, and its information says what is missing.
TEST_F(PlayerRun, InfoWarnsOfAFileCutShort) {
  m_dir.write("cut.mod", std::string(m_mod.begin(), m_mod.end() - 10));
  // t.mod is listed first, so its information comes before cut.mod's and must carry no warning of
  // its own.
  const player_run result = run({"--info", "t.mod", "cut.mod"});
  EXPECT_EQ(result.exit_code, 0);
  const std::string warning =
      "\nWarnings...: warning: the file ends 10 bytes before the data it describes; what is missing is silent\n";
  const auto cut = result.out.find("Filename...: cut.mod\n");
  ASSERT_NE(cut, std::string::npos) << result.out;
  // The warning text begins with a line feed, so "Warnings" sits one byte after where it is found.
  // The equality needs the first "Warnings" anywhere in the output to be the one after cut.mod's
  // filename line.
  EXPECT_EQ(result.out.find("Warnings"), result.out.find(warning, cut) + 1) << result.out;
}

TEST_F(PlayerRun, ProbeAnswersPerFile) {
  // 4096 bytes of 'x' are there to match no module format, which gives the Failure answer.
  m_dir.write("junk.bin", std::string(4096, 'x'));
  const player_run result = run({"--probe", "t.mod", "junk.bin"});
  EXPECT_EQ(result.exit_code, 0);
  const auto success = result.out.find("Probe......: Success\n");
  const auto failure = result.out.find("Probe......: Failure\n");
  ASSERT_NE(success, std::string::npos) << result.out;
  ASSERT_NE(failure, std::string::npos) << result.out;
  // The answers come in argument order, so t.mod's Success must come before junk.bin's Failure.
  EXPECT_LT(success, failure);
  // The playlist line for the second of two files shows the previous file, the current one in
  // brackets, and an empty next entry.
  EXPECT_TRUE(contains(result.out, "Playlist...: 2/2\nPrev/Next..: 't.mod' / ['junk.bin'] / ''\n")) << result.out;
}

TEST_F(PlayerRun, MissingFileIsReportedAndTheRunGoesOn) {
  const player_run result = run({"--info", "missing.mod", "t.mod"});
  // The missing file comes first, yet t.mod is still handled after it; only the exit code records
  // the failure.
  EXPECT_EQ(result.exit_code, 1) << "one file failed";
  EXPECT_TRUE(contains(result.out, "errors loading 'missing.mod'\nerror playing 'missing.mod': file open error\n\n"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "Filename...: t.mod\n"));

  // Quiet silences the information, not the report of the failed file.
  const player_run quiet = run({"--info", "-q", "missing.mod"});
  // With -q the standard output stays completely empty, and the failure is reported on the error
  // output instead.
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_TRUE(quiet.out.empty()) << quiet.out;
  EXPECT_TRUE(contains(quiet.err, "error playing 'missing.mod': file open error\n")) << quiet.err;
}

// Any file that fails makes the exit code 1 in every mode, also when other files succeeded; a run
// where every file succeeded ends with 0.
TEST_F(PlayerRun, ExitCodeSaysWhetherEveryFileWasHandled) {
  // 300 bytes of 0x07 are not a module. In probe mode they get a Failure answer with exit 0; in
  // --info and --batch they count as a failed file.
  m_dir.write("junk.bin", std::string(300, '\x07'));
  std::filesystem::create_directory(m_dir / "folder");
  struct case_row {
    std::vector<std::string> args;
    int exit_code;
  };
  const case_row cases[] = {
      {{"--probe", "t.mod", "junk.bin"}, 0},  // a probe that says "Failure" is an answer, not an error
      {{"--probe", "t.mod", "missing.mod"}, 1},
      {{"--info", "t.mod", "t.mod"}, 0},
      {{"--info", "missing.mod"}, 1},
      {{"--info", "folder", "t.mod"}, 1},
      {{"--info", "junk.bin", "t.mod"}, 1},
      {{"--batch", "--stdout", "--end-time", "0.1", "t.mod"}, 0},
      {{"--batch", "--stdout", "--end-time", "0.1", "junk.bin", "t.mod"}, 1},
      {{"--render", "--output-type", "raw", "--end-time", "0.1", "t.mod"}, 0},
      {{"--render", "--output-type", "raw", "missing.mod"}, 1},
  };
  for (const case_row& row : cases) {
    // A t.mod.raw left by an earlier row would make the render row refuse to overwrite it and exit
    // 1. Removing it first keeps each row independent of the rows before it.
    std::filesystem::remove(m_dir / "t.mod.raw");
    const player_run result = run(row.args);
    // The first and last arguments are enough to tell the rows apart in a failure message.
    EXPECT_EQ(result.exit_code, row.exit_code) << row.args[0] << " " << row.args[row.args.size() - 1] << "\n"
                                               << result.err;
  }
}

// Each command-line error names what is wrong on the error output before the short usage.
TEST_F(PlayerRun, CommandLineErrorsNameTheArgument) {
  struct case_row {
    std::vector<std::string> args;
    std::string message;
  };
  // x.m3u does not exist in the temporary folder. 0 lies outside the period's range of 1 to 10000.
  // -o and --device are each valid alone but not together.
  const case_row cases[] = {
      {{"--bogus", "t.mod"}, "error: unknown option '--bogus'\n"},
      {{"--ctl", "novalue", "t.mod"}, "error: malformed --ctl 'novalue': expected key=value\n"},
      {{"t.mod", "--samplerate"}, "error: option '--samplerate' needs a value\n"},
      {{"--playlist", "x.m3u"}, "error: cannot read playlist 'x.m3u': No such file or directory\n"},
      {{"--batch", "--period", "0", "t.mod"}, "error: invalid value for --period: '0' (1 to 10000 milliseconds)\n"},
      {{"--batch", "-o", "x.raw", "--device", "0", "t.mod"}, "error: --output and --device exclude each other\n"},
  };
  for (const case_row& row : cases) {
    const player_run result = run(row.args);
    EXPECT_EQ(result.exit_code, 1) << row.message;
    // Full equality means the error output holds this one line and nothing else, while the usage
    // goes to the standard output.
    EXPECT_EQ(result.err, row.message);
    EXPECT_TRUE(contains(result.out, "Usage: korvane123 [options]")) << result.out;
  }
}

// With "--stdout" among the arguments the standard output is the next program's audio, also when
// the command line is wrong: the usage joins the error on the error output, wherever "--stdout"
// stands and whether or not the parser reached it. The help answers still go to the standard output.
TEST_F(PlayerRun, AudioOnTheStandardOutputKeepsTheUsageOffIt) {
  struct case_row {
    std::vector<std::string> args;
    std::string message;
  };
  // The second row puts --bogus before --stdout, so the parser stops before it reaches --stdout.
  // The usage must still stay off the standard output.
  const case_row cases[] = {
      {{"--batch", "--stdout", "--bogus", "t.mod"}, "error: unknown option '--bogus'\n"},
      {{"--bogus", "--batch", "--stdout", "t.mod"}, "error: unknown option '--bogus'\n"},
      {{"--batch", "--stdout", "--period", "0", "t.mod"},
       "error: invalid value for --period: '0' (1 to 10000 milliseconds)\n"},
      {{"--batch", "--stdout", "t.mod", "--samplerate"}, "error: option '--samplerate' needs a value\n"},
      {{"--batch", "--stdout", "--ctl", "novalue", "t.mod"}, "error: malformed --ctl 'novalue': expected key=value\n"},
      {{"--batch", "--stdout", "-o", "x.raw", "t.mod"}, "error: --stdout and --output exclude each other\n"},
      {{"--stdout", "t.mod"}, "error: --ui needs a terminal on standard input\n"},  // standard input is /dev/null
      {{"--batch", "--stdout"}, "error: no module file given\n"},
      {{"--batch", "--stdout", "--playlist", "x.m3u"},
       "error: cannot read playlist 'x.m3u': No such file or directory\n"},
  };
  for (const case_row& row : cases) {
    const player_run result = run(row.args);
    EXPECT_EQ(result.exit_code, 1) << row.message;
    // Any byte on the standard output would corrupt the audio stream of the program reading it, so
    // it must be exactly empty.
    EXPECT_EQ(result.out, "") << row.message;
    // The message must be the prefix of the error output, with the usage following it.
    EXPECT_EQ(result.err.rfind(row.message, 0), 0u) << result.err;
    EXPECT_TRUE(contains(result.err, "Usage: korvane123 [options]")) << result.err;
  }

  // --help still writes its text to the standard output and exits 0, even with --stdout present.
  const player_run help = run({"--stdout", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(contains(help.out, "Usage: korvane123 [options]")) << help.out;

  // A file that fails is reported beside the audio of the others, which is all the output carries.
  const player_run alone = run({"--batch", "--stdout", "--dither", "0", "--end-time", "0.1", "t.mod"});
  // Both runs use no dither and the same end time, so t.mod's audio is byte-identical. Equal
  // outputs prove the missing file wrote nothing into the stream.
  const player_run with_failure =
      run({"--batch", "--stdout", "--dither", "0", "--end-time", "0.1", "missing.mod", "t.mod"});
  EXPECT_EQ(with_failure.exit_code, 1);
  EXPECT_TRUE(contains(with_failure.err, "error playing 'missing.mod': file open error\n")) << with_failure.err;
  EXPECT_EQ(with_failure.out, alone.out) << "only the audio of t.mod";
}

TEST_F(PlayerRun, OutputTypeIgnoresTheCaseOfTheExtension) {
  // No --output-type is given, so the type comes from the ".RAW" extension despite its upper case.
  const player_run result = run({"--batch", "-o", "song.RAW", "--end-time", "0.1", "t.mod"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(exists("song.RAW"));
}

TEST_F(PlayerRun, DirectoryGivenAsAFileSaysSo) {
  // The same folder name makes the error text differ by mode: "error playing" for --info and
  // "error probing" for --probe.
  std::filesystem::create_directory(m_dir / "folder");
  const player_run info = run({"--info", "folder"});
  EXPECT_TRUE(contains(info.out, "error playing 'folder': is a directory\n")) << info.out;
  const player_run probe = run({"--probe", "folder"});
  EXPECT_TRUE(contains(probe.out, "error probing 'folder': is a directory\n")) << probe.out;
}

// Off a terminal the status line is not redrawn: no carriage returns pile up in a log file.
TEST_F(PlayerRun, RedirectedOutputGetsNoStatusRedraws) {
  // No --end-time is given, so the whole song plays and any status updates would have the full
  // song to pile up in.
  const player_run render = run({"--render", "--output-type", "raw", "t.mod"});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  const player_run batch = run({"--batch", "--stdout", "t.mod"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  // batch.out is left out because it carries raw audio, where any byte value can appear.
  for (const std::string* text : {&render.out, &render.err, &batch.err}) {
    EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
    EXPECT_EQ(text->find("      "), std::string::npos) << "no runs of padding blanks";
  }
  EXPECT_TRUE(contains(render.out, "Filename...: t.mod\n")) << "the information still shows";
}

TEST_F(PlayerRun, UnknownDriverIsAnError) {
  const player_run result = run({"--batch", "--driver", "foo", "t.mod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "error: audio driver 'foo' not found\n")) << result.err;
}

// The sound library reaches the sound card only through an X display; without one the error says so.
TEST_F(PlayerRun, SoundCardWithoutADisplaySaysWhy) {
  // "DISPLAY=" replaces the variable with an empty value, which the expected message reports as
  // not set.
  const player_run result = run_program(player_binary(), {"--batch", "t.mod"}, m_dir.path(), {"DISPLAY="});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err,
                       "Allegro-4.2 error: cannot initialise the sound system without an X display "
                       "(DISPLAY is not set)\n"))
      << result.err;
}

TEST_F(PlayerRun, OutputFileThatCannotBeCreatedIsAnError) {
  // no-such-folder does not exist, so the file cannot be created. Only the "error: " prefix and
  // the quoted path are checked.
  const player_run result = run({"--batch", "-o", "no-such-folder/out.raw", "t.mod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.err, "error: ")) << result.err;
  EXPECT_TRUE(contains(result.err, "no-such-folder/out.raw")) << result.err;
}

TEST_F(PlayerRun, RenderWritesTheSongAndKeepsExistingFiles) {
  // Turning dither off makes the render deterministic, so the later comparisons can be byte-exact.
  const player_run first = run({"--render", "--output-type", "raw", "--dither", "0", "t.mod"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(exists("t.mod.raw"));
  const std::string rendered = read_file_bytes(m_dir / "t.mod.raw");

  // Without --force the second render must fail and leave the first file's bytes untouched.
  const player_run again = run({"--render", "--output-type", "raw", "--dither", "0", "t.mod"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(contains(again.err, "error: file already exists: 't.mod.raw' (--force replaces it)\n")) << again.err;
  EXPECT_EQ(read_file_bytes(m_dir / "t.mod.raw"), rendered);

  const player_run forced = run({"--render", "--force", "--output-type", "raw", "--dither", "0", "t.mod"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(read_file_bytes(m_dir / "t.mod.raw"), rendered) << "a render without dither is reproducible";

  // The standard output carries the same bytes and nothing else.
  const player_run streamed = run({"--batch", "--stdout", "--dither", "0", "t.mod"});
  EXPECT_EQ(streamed.exit_code, 0) << streamed.err;
  // EXPECT_TRUE with == is used here so that a mismatch prints the two sizes instead of the audio
  // bytes.
  EXPECT_TRUE(streamed.out == rendered) << streamed.out.size() << " bytes instead of " << rendered.size();
  EXPECT_TRUE(contains(streamed.err, "Filename...: t.mod\n")) << "the log moves to the error output";

  if (!library_renders_frames())
    GTEST_SKIP() << "the library renders no frames yet, so the render length cannot be checked";
  korvane::module module(m_mod);
  // The expected length is the module's duration plus 0.1 s, converted to bytes. For example, a 2
  // s song gives 2.1 × 176400 = 370440 bytes. The tolerance of 0.02 s is 3528 bytes.
  const double expected = (module.get_duration_seconds() + 0.1) * bytes_per_second;
  const double one_tick = 0.02 * bytes_per_second;  // 125 BPM
  EXPECT_NEAR(static_cast<double>(rendered.size()), expected, one_tick);
  // Each frame is two 16-bit samples, 4 bytes, so the length must be a whole number of frames.
  EXPECT_EQ(rendered.size() % 4, 0u);
}

TEST_F(PlayerRun, BrokenInputLeavesNoOutputFile) {
  m_dir.write("broken.mod", std::string(300, '\x07'));
  // broken.mod fails to load and missing.mod fails to open. Neither may leave a .raw file behind,
  // even an empty one.
  const player_run result = run({"--render", "--output-type", "raw", "broken.mod", "missing.mod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(contains(result.out, "errors loading 'broken.mod'")) << result.out;
  EXPECT_TRUE(contains(result.out, "error playing 'missing.mod': file open error")) << result.out;
  EXPECT_FALSE(exists("broken.mod.raw"));
  EXPECT_FALSE(exists("missing.mod.raw"));

  // An earlier render survives a forced render of an input that has become unreadable.
  m_dir.write("broken.mod.raw", "earlier render");
  // The file must still hold "earlier render", so a forced render whose input fails must not
  // truncate the existing output.
  EXPECT_EQ(run({"--render", "--force", "--output-type", "raw", "broken.mod"}).exit_code, 1);
  EXPECT_EQ(read_file_bytes(m_dir / "broken.mod.raw"), "earlier render");
}

TEST_F(PlayerRun, ShuffleOfAListWithTwinsPlaysEachFileOnce) {
  // The same file is named twice; with --shuffle it must be handled only once.
  const player_run result = run({"--info", "--shuffle", "t.mod", "t.mod"});
  EXPECT_EQ(result.exit_code, 0);
  const auto first = result.out.find("Title......: ");
  ASSERT_NE(first, std::string::npos);
  // Searching again from one byte past the first match finds any second Title line.
  EXPECT_EQ(result.out.find("Title......: ", first + 1), std::string::npos) << result.out;
}

TEST_F(PlayerRun, PlaylistsAddTheirEntries) {
  // b.mod exists only inside lists/, so finding it proves the m3u entry resolved against the
  // playlist's folder. The #EXTINF line is not taken as an entry.
  m_dir.write("lists/b.mod", std::string(m_mod.begin(), m_mod.end()));
  m_dir.write("lists/a.m3u", "#EXTM3U\n#EXTINF:1,x\nb.mod\n");
  const player_run m3u = run({"--info", "--playlist", "lists/a.m3u"});
  EXPECT_EQ(m3u.exit_code, 0);
  EXPECT_TRUE(contains(m3u.out, "Filename...: b.mod\n")) << m3u.out << m3u.err;
  EXPECT_FALSE(contains(m3u.out, "errors")) << "the entry is read from the playlist's folder";

  // PLS entries are relative to the current folder, not to the playlist's.
  m_dir.write("lists/c.pls", "[playlist]\nFile1=t.mod\nTitle1=x\nNumberOfEntries=1\n");
  // t.mod exists only in the folder root, not in lists/, where c.pls is.
  const player_run pls = run({"--info", "--playlist", "lists/c.pls"});
  EXPECT_EQ(pls.exit_code, 0);
  EXPECT_TRUE(contains(pls.out, "Filename...: t.mod\n")) << pls.out;
  EXPECT_FALSE(contains(pls.out, "errors")) << pls.out;
}

// A file name is bytes: one in Latin-1 opens under a UTF-8 locale, named on the command line, in a
// playlist or as the output, and only its display shows the replacement character.
TEST_F(PlayerRun, FileNamesThatAreNotUtf8Open) {
  // This sets the test process's own environment, so LC_ALL stays C.UTF-8 for the tests that run
  // after this one in the same process.
  ASSERT_EQ(::setenv("LC_ALL", "C.UTF-8", 1), 0);
  const std::string latin1 = "caf\xE9.mod";
  m_dir.write(latin1, std::string(m_mod.begin(), m_mod.end()));
  // The playlist lives in lists/, so "../" leads back to the Latin-1 file in the folder root.
  m_dir.write("lists/latin1.m3u", "#EXTM3U\n../" + latin1 + "\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--info", latin1},
                                               std::vector<std::string>{"--info", "--playlist", "lists/latin1.m3u"}}) {
    const player_run result = run(args);
    EXPECT_EQ(result.exit_code, 0) << args.back() << "\n" << result.out << result.err;
    // Exit 0 shows the file opened by its raw bytes. Only the displayed name carries the
    // replacement character's UTF-8 bytes where 0xE9 stood.
    EXPECT_TRUE(contains(result.out, "Filename...: caf\xEF\xBF\xBD.mod\n")) << result.out;
  }

  // The output name is not UTF-8 either, and its existence is checked by the same raw bytes.
  const std::string output = "out\xE9.raw";
  const player_run rendered = run({"--batch", "-o", output, "--end-time", "0.1", "t.mod"});
  EXPECT_EQ(rendered.exit_code, 0) << rendered.err;
  EXPECT_TRUE(std::filesystem::exists(m_dir / output));
}

}  // namespace
}  // namespace korvane_test
