// Packed modules through the load path: a MOD wrapped in each container loads, names its container
// and renders exactly as the bare file; the container branch of the load path; and every damaged
// container of the corpus is refused or loaded cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "soundlib/containers/Containers.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/container_writers.hpp"
#include "support/mod_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

// A short song: a looped sample played at two pitches on two channels.
Bytes SongMod() {
  korvane_test::ModFileSpec spec;
  spec.title = "packed";
  spec.samples[0].name = "wave";
  spec.samples[0].lengthWords = 128;
  spec.samples[0].loopLengthWords = 128;
  for (int i = 0; i < 256; i++)
    spec.samples[0].data.push_back(static_cast<std::uint8_t>((i * 37) ^ (i >> 2)));
  spec.Cell(0, 0, 0) = {korvane_test::mod_period_of(49), 1, 0, 0};
  spec.Cell(0, 8, 1) = {korvane_test::mod_period_of(56), 1, 0, 0};
  spec.Cell(0, 16, 0) = {0, 0, 0xD, 0};  // pattern break: a song of 17 rows
  return korvane_test::build_mod(spec);
}

std::vector<std::int16_t> RenderAll(korvane::module& mod) {
  mod.ctl_set_integer("dither", 0);
  std::vector<std::int16_t> all, buffer(2048);
  while (const std::size_t frames = mod.read_interleaved_stereo(44100, 1024, buffer.data()))
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frames * 2));
  return all;
}

struct Wrapper {
  const char* container;
  const char* longName;
  ContainerKind kind;
  std::function<Bytes(const Bytes&)> wrap;
};

const Wrapper kWrappers[] = {
    {"mmcmp", "Music Module Compressor", ContainerMmcmp, korvane_test::wrap_mmcmp},
    {"ppm", "PowerPack PP20", ContainerPp20, korvane_test::wrap_pp20},
    {"xpk", "XPK packed", ContainerXpk, korvane_test::wrap_xpk},
    {"umx", "Unreal Music", ContainerUmx, korvane_test::wrap_umx},
};

TEST(ContainerLoad, WrappedModPlaysAsTheBareFile) {
  const Bytes bare = SongMod();
  std::ostringstream log;
  korvane::module plain(bare, log);
  const std::vector<std::int16_t> expected = RenderAll(plain);
  ASSERT_GT(expected.size(), 44100u);
  EXPECT_EQ(plain.get_metadata("container"), "");

  for (const Wrapper& wrapper : kWrappers) {
    SCOPED_TRACE(wrapper.container);
    const Bytes packed = wrapper.wrap(bare);
    korvane_test::keep_as_fuzz_seed(packed);
    EXPECT_EQ(CSoundFile::ProbeData(ProbeContainers, packed.data(), packed.size(), nullptr), ProbeMatch);
    korvane::module mod(packed, log);
    EXPECT_EQ(mod.get_metadata("type"), "mod");
    EXPECT_EQ(mod.get_metadata("title"), "packed");
    EXPECT_EQ(mod.get_metadata("container"), wrapper.container);
    EXPECT_EQ(mod.get_metadata("container_long"), wrapper.longName);
    EXPECT_TRUE(RenderAll(mod) == expected);
  }
  EXPECT_TRUE(log.str().empty()) << log.str();
}

TEST(ContainerLoad, ContainerBranchOfTheLoadPath) {
  const Bytes xpk = korvane_test::wrap_xpk(SongMod());
  // A header-only load ends at a recognised container, whatever is inside.
  Bytes junkInside = korvane_test::wrap_xpk(Bytes(100, 0x5A));
  EXPECT_TRUE(korvane_test::load_module(junkInside, HeaderOnly).ok);

  // With containers skipped the packed file reaches the format readers as it is, and none takes it.
  EXPECT_FALSE(korvane_test::load_module(xpk, LoadCompletely | SkipContainers).ok);

  // A container around a file no reader accepts: the load fails, the container kind stays.
  const korvane_test::LoadedModule junk = korvane_test::load_module(junkInside);
  EXPECT_FALSE(junk.ok);
  EXPECT_EQ(junk.sndFile->GetType(), ModTypeNone);
  EXPECT_EQ(junk.sndFile->m_ContainerType, ContainerXpk);

  const korvane_test::LoadedModule loaded = korvane_test::load_module(xpk);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->GetType(), ModTypeMod);
  EXPECT_EQ(loaded.sndFile->m_ContainerType, ContainerXpk);
}

TEST(ContainerLoad, OnlyTheFirstMusicObjectIsLoaded) {
  korvane_test::UnrealPackageSpec spec;
  spec.exports = {{-1, 1, SongMod(), -1}, {-1, 2, Bytes(64, 0), -1}};
  EXPECT_TRUE(korvane_test::load_module(korvane_test::build_unreal_package(spec)).ok);
  spec.exports = {{-1, 1, Bytes(64, 0), -1}, {-1, 2, SongMod(), -1}};
  EXPECT_FALSE(korvane_test::load_module(korvane_test::build_unreal_package(spec)).ok);
}

TEST(ContainerLoad, CorruptedContainersFailCleanly) {
  // Bytes flipped and files cut at random: every load ends, without a sanitizer report and without
  // an allocation out of proportion to the file.
  const Bytes bare = SongMod();
  std::mt19937 random(1234);
  for (const Wrapper& wrapper : kWrappers) {
    SCOPED_TRACE(wrapper.container);
    const Bytes packed = wrapper.wrap(bare);
    for (int round = 0; round < 50; round++) {
      Bytes damaged = packed;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; i++)
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      if (round % 3 == 0)
        damaged.resize(random() % damaged.size());
      const korvane_test::AllocationProbe probe;
      try {
        korvane_test::load_module(damaged);
      } catch (const std::exception&) {
        // A format reader may give up on corrupt sample data this way; the containers never throw.
      }
      if (korvane_test::AllocationProbe::available()) {
        ASSERT_LE(probe.largest(), std::size_t{16} << 20) << "round " << round;
      }
    }
  }
}

// The bytes of a corpus file; files kept xz-compressed are unpacked with the xz tool when it is there.
bool ReadCorpusFile(const std::string& name, Bytes& bytes) {
  const std::string path = (korvane_test::corpus_dir() / "hostile" / name).string();
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".xz") != 0) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
      return false;
    int c;
    while ((c = std::fgetc(file)) != EOF)
      bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return true;
  }
  std::FILE* pipe = ::popen(("xz -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return false;
  int c;
  while ((c = std::fgetc(pipe)) != EOF)
    bytes.push_back(static_cast<std::uint8_t>(c));
  return ::pclose(pipe) == 0;
}

TEST(ContainerLoad, DamagedContainersOfTheCorpus) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int containers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(korvane_test::corpus_dir() / "hostile")) {
    const std::string name = entry.path().filename().string();
    Bytes bytes;
    if (!ReadCorpusFile(name, bytes))
      continue;
    // Those named as packages are tried even when their header is too broken to be recognised.
    if (name.find(".umx") == std::string::npos &&
        CSoundFile::ProbeData(ProbeContainers, bytes.data(), bytes.size(), nullptr) != ProbeMatch)
      continue;
    SCOPED_TRACE(name);
    containers++;
    korvane_test::LoadedModule loaded;
    try {
      loaded = korvane_test::load_module(bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the load threw: " << e.what();
    }
    EXPECT_LE(loaded.log->messages.size(), 1u);
  }
  EXPECT_GT(containers, 0);
}

}  // namespace
