// Tests of the player's settings defaults, option parsing and validation.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvane123/command_line.hpp"

namespace korvane123 {
namespace {

terminal_facts both_terminals() { return {true, true, nullptr, nullptr}; }
terminal_facts no_terminals() { return {false, false, nullptr, nullptr}; }

// Element zero is always the program name, as with argv. The parser sees the same layout as a real
// run, and ArgumentErrors shows that the name alone is rejected.
std::vector<zrk::ustring> args_of(std::initializer_list<const char*> args) {
  std::vector<zrk::ustring> result{"korvane123"};
  for (const char* arg : args)
    result.emplace_back(arg);
  return result;
}

// Each call builds its own textout_dummy log and fresh settings from the facts, so no case sees
// another's state.
player_settings parse(std::initializer_list<const char*> args, terminal_facts facts = both_terminals()) {
  textout_dummy log;
  return parse_command_line(args_of(args), log, player_settings(facts));
}

// Some of the values checked only take their final form in validate_settings, such as channels 3
// becoming 2. Those tests must go through this helper rather than parse.
player_settings parse_and_validate(std::initializer_list<const char*> args, terminal_facts facts = both_terminals()) {
  player_settings settings = parse(args, facts);
  validate_settings(settings);
  return settings;
}

// The displays follow the terminal facts. A terminal on standard error alone keeps progress on but
// leaves meters off.
TEST(PlayerSettings, DefaultsFollowTheTerminals) {
  const player_settings with = player_settings(both_terminals());
  EXPECT_EQ(with.mode, player_mode::ui);
  EXPECT_TRUE(with.show_ui && with.show_progress && with.show_meters && with.show_details);
  EXPECT_EQ(with.samplerate, 44100);
  EXPECT_EQ(with.channels, 2);
  EXPECT_EQ(with.output_type, "auto");
  const player_settings without = player_settings(no_terminals());
  EXPECT_FALSE(without.show_ui || without.show_progress || without.show_meters || without.stdin_is_terminal);
  const player_settings only_stderr = player_settings(terminal_facts{false, true, nullptr, nullptr});
  EXPECT_TRUE(only_stderr.show_progress);
  EXPECT_FALSE(only_stderr.show_meters);
}

// The column and row texts are only read when standard error is a terminal. They parse like option
// numbers: " 50x" gives 50 because leading space is skipped and the tail ignored. Zero, negative
// or non-numeric text falls back to 80 by 25, and an overflowing value saturates at INT_MAX.
TEST(PlayerSettings, TerminalSizeFromTheEnvironmentOnlyOnATerminal) {
  struct case_row {
    bool stderr_terminal;
    const char* columns;
    const char* rows;
    int width;
    int height;
  };
  const case_row cases[] = {
      {true, "132", " 50x", 132, 50},         {true, "0", "-3", 80, 25},
      {true, "abc", nullptr, 80, 25},         {false, "132", "50", 80, 25},
      {true, "99999999999", "1", INT_MAX, 1},
  };
  for (const case_row& row : cases) {
    const player_settings settings(terminal_facts{false, row.stderr_terminal, row.columns, row.rows});
    EXPECT_EQ(settings.terminal_width, row.width) << (row.columns ? row.columns : "(null)");
    EXPECT_EQ(settings.terminal_height, row.height) << (row.rows ? row.rows : "(null)");
  }
}

// An update interval of -2 becomes 10 and the untouched buffer becomes 250. An explicit period of
// 7 is left as it is.
TEST(PlayerSettings, IntervalDefaultsReplaceOnlyTheSpecialValues) {
  player_settings settings(no_terminals());
  settings.update_interval_ms = -2;
  settings.period_ms = 7;
  resolve_interval_defaults(settings);
  EXPECT_EQ(settings.update_interval_ms, 10);
  EXPECT_EQ(settings.buffer_ms, 250);
  EXPECT_EQ(settings.period_ms, 7);
}

// One doubling of the factor is 24 steps, rounded to the nearest step. For 1.0293, 24 × log2 is
// about 1.0, giving 1. For 1e300, 24 × 996.58 is about 23917.9, giving 23918. Zero and negative
// factors clamp to -48 instead of taking a logarithm.
TEST(PlayerSettings, TempoFactorsBecomeStepsWithoutALogarithmOfZero) {
  struct case_row {
    double factor;
    int steps;
  };
  const case_row cases[] = {{1.0, 0},    {2.0, 24},  {0.5, -24},  {4.0, 48},
                            {1.0293, 1}, {0.0, -48}, {-1.0, -48}, {1e300, 23918}};
  for (const case_row& row : cases)
    EXPECT_EQ(factor_to_steps(row.factor), row.steps) << row.factor;
  EXPECT_DOUBLE_EQ(steps_to_factor(-24), 0.5);
}

TEST(CommandLine, NumberValues) {
  using field = std::function<double(const player_settings&)>;
  struct case_row {
    const char* option;
    const char* value;
    field read;
    double expected;
  };
  const field samplerate = [](const player_settings& s) { return s.samplerate; };
  const field gain = [](const player_settings& s) { return s.gain_mb; };
  const field tempo = [](const player_settings& s) { return s.tempo_steps; };
  const field pitch = [](const player_settings& s) { return s.pitch_steps; };
  const field seek = [](const player_settings& s) { return s.seek_target; };
  const case_row cases[] = {
      {"--samplerate", "48000", samplerate, 48000},
      {"--samplerate", " 22050hz", samplerate, 22050},       // leading space skipped, rest ignored
      {"--samplerate", "abc", samplerate, 0},                // not a number: 0
      {"--samplerate", "99999999999", samplerate, INT_MAX},  // saturates
      {"--samplerate", "-99999999999", samplerate, INT_MIN},
      {"--gain", "-3.5", gain, -350},
      {"--gain", "0.125", gain, 13},  // halves round away from zero
      {"--gain", "1e9", gain, INT_MAX},
      {"--gain", "-1e9", gain, INT_MIN},
      {"--tempo", "2", tempo, 24},
      {"--tempo", "abc", tempo, 0},  // not a number: factor 1
      {"--tempo", "0", tempo, -48},
      {"--pitch", "0.5", pitch, -24},
      {"--seek", "12.25", seek, 12.25},
      {"--seek", "x", seek, 0},
  };
  for (const case_row& row : cases) {
    // A file name follows each value, so the value is never the last argument.
    const player_settings settings = parse({row.option, row.value, "a.mod"});
    EXPECT_EQ(row.read(settings), row.expected) << row.option << " " << row.value;
  }
}

TEST(CommandLine, FilesOptionsAndEndOfOptions) {
  // After "--" every argument is a file name, even "-" and "--info". Options and files may be
  // mixed before it.
  const player_settings settings =
      parse({"a.mod", "--batch", "-q", "--ctl", "play.at_end=stop", "--driver", "default", "--", "-", "--info"});
  EXPECT_EQ(settings.mode, player_mode::batch);
  EXPECT_TRUE(settings.quiet);
  // The driver name "default" is stored as an empty string.
  EXPECT_EQ(settings.driver, zrk::ustring());
  EXPECT_EQ(settings.filenames, (std::vector<std::string>{"a.mod", "-", "--info"}));
  EXPECT_EQ(settings.ctls.at("play.at_end"), zrk::ustring("stop"));
}

TEST(CommandLine, CtlValues) {
  // A ctl splits at its first '=' only, an empty value is allowed, and a repeated key keeps the
  // later value.
  const player_settings settings = parse({"--ctl", "a=b=c", "--ctl", "k=", "--ctl", "x=1", "--ctl", "x=2", "f"});
  EXPECT_EQ(settings.ctls.at("a"), zrk::ustring("b=c"));
  EXPECT_EQ(settings.ctls.at("k"), zrk::ustring());
  EXPECT_EQ(settings.ctls.at("x"), zrk::ustring("2"));
}

TEST(CommandLine, ArgumentErrors) {
  // Each of these is rejected by parse_command_line itself, before any validation. Arguments are
  // handled left to right, so an error met before a show request is thrown instead of it.
  const std::vector<std::vector<const char*>> cases = {
      {},                             // program name alone
      {"--samplerate"},               // value missing at the end
      {"--samplerate", "", "a.mod"},  // empty value
      {"--ctl", "novalue", "a.mod"},
      {"--ctl", "=x", "a.mod"},
      {"-", "a.mod"},  // a lone "-" only names standard input after "--"
      {"--bogus", "a.mod"},
      {"--bogus", "--help"},  // an earlier error wins
  };
  for (const auto& row : cases) {
    std::vector<zrk::ustring> args{"korvane123"};
    args.insert(args.end(), row.begin(), row.end());
    textout_dummy log;
    EXPECT_THROW(parse_command_line(args, log, player_settings(both_terminals())), args_error_exception)
        << (row.empty() ? "" : row[0]);
  }
}

TEST(CommandLine, ShowRequestsEndParsingAtOnce) {
  // A show request throws as soon as it is reached, so the later "--bogus" is never examined.
  EXPECT_THROW(parse({"--help", "--bogus"}), show_help_exception);
  EXPECT_THROW(parse({"--short-version", "--bogus"}), show_short_version_number_exception);
  EXPECT_THROW(parse({"--help-keyboard"}), show_help_keyboard_exception);
  EXPECT_THROW(parse({"--man-help"}), show_man_help_exception);
  EXPECT_THROW(parse({"--license"}), show_license_exception);
  // A value of "help" for --device or --driver asks for long help with the available list as its
  // message.
  try {
    parse({"--device", "help"});
    ADD_FAILURE() << "no help shown";
  } catch (const show_help_exception& e) {
    EXPECT_TRUE(e.long_help());
    EXPECT_EQ(e.message(),
              zrk::ustring(" Available devices:\n    default: default\n allegro42:\n    0: Default Device\n"));
  }
  try {
    parse({"--driver", "help"});
    ADD_FAILURE() << "no help shown";
  } catch (const show_help_exception& e) {
    EXPECT_EQ(e.message(), zrk::ustring(" Available drivers:\n    default\n    allegro42\n"));
  }
}

TEST(CommandLineValidation, RejectedCombinations) {
  // Every row here parses without error and is only rejected by validate_settings. The output
  // targets --stdout, -o and --device exclude one another in pairs. Update intervals of 0 and -3
  // fail while -2 passes, and the period must lie in 1..10000.
  const std::vector<std::vector<const char*>> cases = {
      {"-q"},  // no file
      {"--stdout", "-o", "x.raw", "a.mod"},
      {"--stdout", "--device", "0", "a.mod"},
      {"-o", "x.raw", "--device", "0", "a.mod"},
      {"--render", "-o", "x.raw", "a.mod"},
      {"--batch", "--output-type", "raw", "a.mod"},
      {"--", "-"},  // ui mode needs the keyboard on standard input
      {"--update", "0", "a.mod"},
      {"--update", "-3", "a.mod"},
      {"--period", "0", "a.mod"},
      {"--period", "10001", "a.mod"},
      {"--buffer", "-5", "a.mod"},
  };
  for (const auto& row : cases) {
    std::vector<zrk::ustring> args{"korvane123"};
    args.insert(args.end(), row.begin(), row.end());
    textout_dummy log;
    player_settings settings = parse_command_line(args, log, player_settings(both_terminals()));
    EXPECT_THROW(validate_settings(settings), args_error_exception) << row[0];
  }
  // Progress needs a terminal on standard error.
  player_settings progress = parse({"--batch", "--progress", "a.mod"}, no_terminals());
  EXPECT_THROW(validate_settings(progress), args_error_exception);
}

TEST(CommandLineValidation, Adjustments) {
  // Validation turns 3 channels into 2 but keeps 4. A samplerate of zero or below, including the 0
  // from non-numeric text, becomes 44100. The -2 update special value is accepted next to the
  // largest allowed period.
  EXPECT_EQ(parse_and_validate({"--channels", "3", "a.mod"}).channels, 2);
  EXPECT_EQ(parse_and_validate({"--channels", "4", "a.mod"}).channels, 4);
  EXPECT_EQ(parse_and_validate({"--samplerate", "-1", "a.mod"}).samplerate, 44100);
  EXPECT_EQ(parse_and_validate({"--samplerate", "0", "a.mod"}).samplerate, 44100);
  EXPECT_EQ(parse_and_validate({"--samplerate", "abc", "a.mod"}).samplerate, 44100);
  EXPECT_EQ(parse_and_validate({"--update", "-2", "--period", "10000", "a.mod"}).period_ms, 10000);

  // Quiet wins over verbose and over requested channel meters but leaves the meters on. Verbose
  // restores details even after --no-details.
  const player_settings quiet = parse_and_validate({"-q", "-v", "--channel-meters", "a.mod"});
  EXPECT_FALSE(quiet.verbose || quiet.show_details || quiet.show_ui || quiet.show_progress ||
               quiet.show_channel_meters);
  EXPECT_TRUE(quiet.show_meters);
  EXPECT_TRUE(parse_and_validate({"-v", "--no-details", "a.mod"}).show_details);

  // Reading a file from standard input clears stdin_is_terminal, which turns off the ui, meters
  // and pattern. Batch progress still shows.
  const player_settings batch = parse_and_validate({"--batch", "--pattern", "--", "-"});
  EXPECT_FALSE(batch.stdin_is_terminal || batch.show_ui || batch.show_meters || batch.show_pattern);
  EXPECT_TRUE(batch.show_progress);
  const player_settings info = parse_and_validate({"--info", "a.mod"});
  EXPECT_FALSE(info.show_ui || info.show_progress || info.show_meters);
  // Render mode drops the ui and meters even when --meters is asked for.
  const player_settings render = parse_and_validate({"--render", "--meters", "a.mod"});
  EXPECT_FALSE(render.show_ui || render.show_meters);
}

TEST(CommandLineValidation, OutputType) {
  struct case_row {
    std::vector<const char*> args;
    const char* type;
  };
  // "auto", or no type at all, resolves to wav. In batch mode -o picks the type from the file
  // name's extension, and the dot in a directory name is ignored.
  const std::vector<case_row> cases = {
      {{"--render", "a.mod"}, "wav"},
      {{"--render", "--output-type", "auto", "a.mod"}, "wav"},
      {{"--render", "--output-type", "raw", "a.mod"}, "raw"},
      {{"--batch", "-o", "out/x.raw", "a.mod"}, "raw"},
      {{"--batch", "-o", "x", "a.mod"}, "wav"},
      {{"--batch", "--output-type", "auto", "a.mod"}, "wav"},
      {{"--batch", "-o", "dir.v2/.raw", "a.mod"}, "wav"},  // a leading dot starts no extension
  };
  for (const case_row& row : cases) {
    std::vector<zrk::ustring> args{"korvane123"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    textout_dummy log;
    player_settings settings = parse_command_line(args, log, player_settings(both_terminals()));
    validate_settings(settings);
    EXPECT_EQ(settings.output_type, row.type) << row.args[1] << " " << row.args[2];
  }
}

}  // namespace
}  // namespace korvane123
