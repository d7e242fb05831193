// The public headers document every ctl and metadata key the library reports, each as a row of its
// key table ("key" first on a comment line), so that a key added to the library cannot go unwritten
// in the header a caller reads; and the promises those rows make about dither hold.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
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
