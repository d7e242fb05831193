// Every module of the shared corpus, real and damaged, that loads: its length is measured, a seek to
// its middle with sample synchronisation replays it, and the render goes on from there without a
// sanitizer report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "soundlib/RenderLoop.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;

class DiscardingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved) override {}
};

void seek_every_module_in(const char* folder) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int seeks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(korvane_test::corpus_dir() / folder)) {
    if (!entry.is_regular_file())
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto sndFile = std::make_unique<CSoundFile>();
    try {
      if (!sndFile->OpenFromReader(zrk::IO::FileReader(bytes), LoadCompletely))
        continue;
    } catch (const std::exception&) {
      continue;
    }
    const double length = sndFile->GetSongLength();
    ASSERT_GE(length, 0.0);
    const double target = std::isfinite(length) ? length / 2 : 60.0;
    sndFile->SimulatePlayback(SimulateApplySyncSamples, SimulationTarget::ToSeconds(target));
    DiscardingTarget discard;
    sndFile->ReadToTarget(20000, discard);
    seeks++;
  }
  if (std::string(folder) == "music") {
    EXPECT_GT(seeks, 0);
  }
}

TEST(CorpusSeek, RealModules) { seek_every_module_in("music"); }

TEST(CorpusSeek, DamagedFiles) { seek_every_module_in("hostile"); }

} // namespace
