// Tests of the main flow's start-up pieces: argument conversion, settings dump and seeding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "korvane123/player_startup.hpp"

namespace korvane123 {
namespace {

TEST(PlayerStartup, ArgumentsKeepTheirBytes) {
  ASSERT_EQ(::setenv("LC_ALL", "C.UTF-8", 1), 0);
  const char* argv[] = {"korvane123", nullptr, "a.mod", "caf\xE9.mod"};
  // The result has one entry for each of the 4 argv slots, the null one included. Each entry keeps
  // the raw bytes next to a text made for display.
  const std::vector<command_argument> args = command_arguments(4, argv);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[1].bytes, "");  // a null entry reads as empty
  EXPECT_EQ(args[1].text, zrk::ustring());
  EXPECT_EQ(args[2].bytes, "a.mod");
  EXPECT_EQ(args[2].text, zrk::ustring("a.mod"));
  EXPECT_EQ(args[3].bytes, "caf\xE9.mod");
  EXPECT_EQ(args[3].text, zrk::ustring("caf\xEF\xBF\xBD.mod"));  // the text is for showing only
}

TEST(PlayerStartup, SettingsDumpShowsSpecialValuesAndFiles) {
  // Settings start from default terminal facts. Only the fields set below change, and every other
  // line of the dump shows its default.
  player_settings settings(terminal_facts{});
  settings.mode = player_mode::batch;
  settings.verbose = true;
  // -350 shows as a gain of -3.5, a hundredth of the stored value. 24 tempo steps show as 2 and
  // -24 pitch steps as 0.5.
  settings.gain_mb = -350;
  settings.tempo_steps = 24;
  settings.pitch_steps = -24;
  settings.seek_target = 1.5;
  // The ctls are given with play.at_end first, but the dump lists them ordered by key and joined
  // with "; ".
  settings.ctls = {{"play.at_end", "stop"}, {"dither", "0"}};
  settings.filenames = {"a.mod", "b c.xm"};
  textout_dummy log;
  write_settings_dump(log, settings);
  EXPECT_EQ(log.text(), zrk::ustring("Quiet: 0\nVerbose: 1\nMode : batch\nShow progress: 0\nShow peak meters: 0\n"
                                     "Show channel peak meters: 0\nShow details: 1\nShow message: 0\nUpdate: -1ms\n"
                                     "Device: \nBuffer: -1ms\nPeriod: -1ms\nSamplerate: 44100\nChannels: 2\nFloat: 0\n"
                                     "Gain: -3.5\nStereo separation: 100\nInterpolation filter taps: 8\n"
                                     "Volume ramping strength: -1\nTempo: 2\nPitch: 0.5\nOutput dithering: 1\n"
                                     "Repeat count: 0\nSeek target: 1.5\nEnd time: 0\nStandard output: 0\n"
                                     "Output filename: \nForce overwrite output file: 0\n"
                                     "Ctls: dither=0; play.at_end=stop\n\nFiles: \n a.mod\n b c.xm\n\n"));
}

TEST(PlayerStartup, SeedingUsesDeviceAndTimeOrTheTimeAlone) {
  // The C library's generator is seeded with the player generator's first draw.
  std::uniform_int_distribution<std::uint32_t> draw(0, 4294967295u);
  player_random seeded;
  // The device source yields 1234 and the time is 1700000000. The expected state is rebuilt below
  // from a seed_seq of both values, followed by one draw that seeds srand.
  seed_random_generators(
      seeded, [] { return 1234u; }, 1700000000);
  const int first_c_random = std::rand();
  player_random expected;
  std::seed_seq both{1234u, 1700000000u};
  expected.seed(both);
  std::srand(draw(expected));
  EXPECT_EQ(std::rand(), first_c_random);
  // This compares the full engine state, so it holds only if seeding consumed exactly one draw,
  // the one passed to srand.
  EXPECT_EQ(seeded, expected);

  player_random fallback;
  // When the device source throws, only the time seeds the generator, and one draw is still taken;
  // the discarded draw below matches it.
  seed_random_generators(
      fallback, []() -> std::uint32_t { throw std::runtime_error("no device"); }, 1700000000);
  std::seed_seq time_only{1700000000u};
  expected.seed(time_only);
  draw(expected);
  EXPECT_EQ(fallback, expected);
}

}  // namespace
}  // namespace korvane123
