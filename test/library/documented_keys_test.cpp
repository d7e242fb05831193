// The public headers document every ctl and metadata key the library reports, each as a row of its
// key table ("key" first on a comment line), so that a key added to the library cannot go unwritten
// in the header a caller reads; and the promises those rows make about dither hold.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "library/message_of.hpp"
#include "library/mod_bytes.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

// A row of a key table: a comment line ("//" in C++, " *" in C) whose text starts with the quoted key
// and goes on after a blank.
bool has_key_row(const std::vector<std::string>& lines, const std::string& key) {
  const std::string quoted = '"' + key + "\" ";
  for (const std::string& line : lines) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos)
      continue;
    std::size_t start = std::string::npos;
    if (line.compare(text, 2, "//") == 0)
      start = text + 2;
    else if (line.compare(text, 1, "*") == 0)
      start = text + 1;
    if (start == std::string::npos)
      continue;
    start = line.find_first_not_of(' ', start);
    if (start != std::string::npos && line.compare(start, quoted.size(), quoted) == 0)
      return true;
  }
  return false;
}

std::vector<std::uint8_t> tiny_mod() { return korvane_test::build_mod({0}, {{{0, 0, 428, 1, 0, 0}}}); }

std::vector<std::int16_t> first_frames(korvane::module& mod) {
  std::vector<std::int16_t> frames(2 * 4410);
  frames.resize(2 * mod.read_interleaved_stereo(44100, 4410, frames.data()));
  return frames;
}

}  // namespace

TEST(DocumentedKeys, EveryCtlAndMetadataKeyHasARowInBothHeaders) {
  const std::vector<std::uint8_t> file = tiny_mod();
  std::ostringstream log;
  const korvane::module mod(file, log);
  const std::vector<std::string> ctls = mod.get_ctls();
  const std::vector<std::string> metadata = mod.get_metadata_keys();
  ASSERT_FALSE(ctls.empty());
  ASSERT_FALSE(metadata.empty());
  for (const char* header :
       {KORVANE_SOURCE_DIR "/libkorvane/libkorvane.hpp", KORVANE_SOURCE_DIR "/libkorvane/libkorvane.h"}) {
    SCOPED_TRACE(header);
    const std::vector<std::string> lines = lines_of(header);
    ASSERT_FALSE(lines.empty()) << "cannot read the header";
    for (const std::string& key : ctls)
      EXPECT_TRUE(has_key_row(lines, key)) << "ctl \"" << key << "\" has no row in the header";
    for (const std::string& key : metadata)
      EXPECT_TRUE(has_key_row(lines, key)) << "metadata key \"" << key << "\" has no row in the header";
  }
}

// The "dither" row: the default noise is seeded at random per module, so two renders of one file
// differ; without dither, or with the fixed noise, they are equal.
TEST(DocumentedKeys, DefaultDitherDiffersFromModuleToModule) {
  const std::vector<std::uint8_t> file = tiny_mod();
  std::ostringstream log;
  const auto render = [&](const char* dither) {
    korvane::module::initial_ctls_map ctls;
    if (dither)
      ctls["dither"] = dither;
    korvane::module mod(file, log, ctls);
    return first_frames(mod);
  };
  EXPECT_NE(render(nullptr), render(nullptr));
  EXPECT_EQ(render("0"), render("0"));
  EXPECT_EQ(render("2"), render("2"));
}

// The version word: major number in the top byte, minor in the next, patch in the low 16 bits.
TEST(DocumentedWords, VersionWordHoldsTheVersionNumbersAsWritten) {
  const std::uint32_t version = korvane::get_library_version();
  const auto number = [](const char* key) { return static_cast<std::uint32_t>(std::stoul(korvane::get_string(key))); };
  EXPECT_EQ(version >> 24, number("library_version_major"));
  EXPECT_EQ((version >> 16) & 0xFF, number("library_version_minor"));
  EXPECT_EQ(version & 0xFFFF, number("library_version_patch"));
  EXPECT_EQ(version, 0x00070000u);
}

// The text setter reads what is no number as 0, and "dither" takes values beyond its kinds.
TEST(DocumentedWords, CtlTextThatIsNoNumberReadsAsZero) {
  std::ostringstream log;
  korvane::module mod(tiny_mod(), log);
  mod.ctl_set("seek.sync_samples", "true");
  EXPECT_FALSE(mod.ctl_get_boolean("seek.sync_samples"));
  mod.ctl_set("dither", "two");
  EXPECT_EQ(mod.ctl_get_integer("dither"), 0);
  mod.ctl_set("dither", "9");
  EXPECT_EQ(mod.ctl_get_integer("dither"), 1);
  mod.ctl_set_integer("dither", -3);
  EXPECT_EQ(mod.ctl_get_integer("dither"), 0);
  mod.ctl_set("render.opl.volume_factor", "loud");
  EXPECT_EQ(mod.ctl_get_floatingpoint("render.opl.volume_factor"), 0.0);
  EXPECT_EQ(korvane_test::message_of([&] { mod.ctl_set("play.tempo_factor", "fast"); }), "invalid tempo factor");
}

TEST(DocumentedWords, SampleRateOfZeroOrBelowIsRefused) {
  std::ostringstream log;
  korvane::module mod(tiny_mod(), log);
  std::vector<float> frames(2 * 64);
  for (const std::int32_t rate : {0, -1, INT32_MIN})
    EXPECT_EQ(korvane_test::message_of([&] { mod.read_interleaved_float_stereo(rate, 64, frames.data()); }),
              "invalid samplerate")
        << rate;
  EXPECT_EQ(mod.read_interleaved_float_stereo(1, 64, frames.data()), 64u);
}

namespace {

// Frames rendered until the song ends, at most `limit` seconds of them.
std::size_t frames_until_end(korvane::module& mod, double limit) {
  std::vector<float> buffer(2 * 4410);
  std::size_t total = 0;
  while (total < limit * 44100) {
    const std::size_t frames = mod.read_interleaved_float_stereo(44100, 4410, buffer.data());
    if (frames == 0)
      break;
    total += frames;
  }
  return total;
}

}  // namespace

// A count below -1 repeats forever as -1 does; a positive count goes down by one at each repeat.
TEST(DocumentedWords, RepeatCountCountsDownAndBelowMinusOneRepeatsForever) {
  std::ostringstream log;
  const std::vector<std::uint8_t> file = korvane_test::one_row_mod();  // 0.12 s
  for (const std::int32_t forever : {-1, -2, INT32_MIN}) {
    korvane::module mod(file, log);
    mod.set_repeat_count(forever);
    EXPECT_EQ(frames_until_end(mod, 3.0), 3u * 44100) << forever;
    EXPECT_EQ(mod.get_repeat_count(), forever);
  }
  korvane::module twice(file, log);
  twice.set_repeat_count(2);
  std::vector<float> buffer(2 * 8820);
  twice.read_interleaved_float_stereo(44100, 4410 + 441, buffer.data());  // 0.11 s: the first pass
  EXPECT_EQ(twice.get_repeat_count(), 2);
  twice.read_interleaved_float_stereo(44100, 882, buffer.data());  // into the second pass
  EXPECT_EQ(twice.get_repeat_count(), 1);
  const double seconds = static_cast<double>(frames_until_end(twice, 3.0) + 4410 + 441 + 882) / 44100;
  EXPECT_NEAR(seconds, 3 * 0.12 + 0.1, 0.01);  // three passes and the fade
  EXPECT_EQ(twice.get_repeat_count(), 0);
}

// The duration is measured once at the tempo the song was written in; the position and time seeks
// count the seconds that were actually rendered, with the tempo factor.
TEST(DocumentedWords, DurationIgnoresTheTempoFactorWhilePositionsCountRenderedSeconds) {
  std::ostringstream log;
  // 64 rows of 0.12 s at the written tempo; a note every sixteenth row.
  const std::vector<std::uint8_t> file =
      korvane_test::build_mod({0}, {{{0, 0, 428, 1, 0, 0}, {16, 1, 214, 1, 0, 0}, {32, 2, 428, 1, 0, 0}}});
  korvane::module mod(file, log);
  mod.ctl_set_floatingpoint("play.tempo_factor", 2.0);
  EXPECT_NEAR(mod.get_duration_seconds(), 64 * 0.12, 1e-9);
  std::vector<float> buffer(2 * 44100);
  mod.read_interleaved_float_stereo(44100, 44100, buffer.data());
  EXPECT_NEAR(mod.get_position_seconds(), 1.0, 1e-9);
  EXPECT_EQ(mod.get_current_row(), 16);  // 1 s at twice the tempo: rows of 0.06 s
  // The seek lands on the first row that starts at 2 s or later: row 34, at 2.04 s.
  const double reached = mod.set_position_seconds(2.0);
  EXPECT_NEAR(reached, 34 * 0.06, 1e-9);
  mod.read_interleaved_float_stereo(44100, 1, buffer.data());
  EXPECT_EQ(mod.get_current_row(), 34);
  EXPECT_NEAR(mod.set_position_order_row(0, 16), 16 * 0.06, 1e-9);
  EXPECT_NEAR(mod.set_position_order_row(0, 34), 34 * 0.06, 1e-9);
  EXPECT_NEAR(static_cast<double>(frames_until_end(mod, 10.0)) / 44100 + reached, 64 * 0.06 + 0.1, 0.07);
}
