// Every module of the shared corpus, real and damaged, that loads: its length is measured, a seek to
// its middle with sample synchronisation replays it, and the render goes on from there without a
// sanitizer report.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/engine/RenderLoop.hpp"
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
  korvane_test::for_each_corpus_file(folder, [&](const std::vector<char>& bytes) {
    auto sndFile = std::make_unique<CSoundFile>();
    try {
      if (!sndFile->OpenFromReader(zrk::IO::FileReader(bytes), LoadCompletely))
        return;
    } catch (const std::exception&) {
      return;
    }
    const double length = sndFile->GetSongLength();
    ASSERT_GE(length, 0.0);
    const double target = std::isfinite(length) ? length / 2 : 60.0;
    sndFile->SimulatePlayback(SimulateApplySyncSamples, SimulationTarget::ToSeconds(target));
    DiscardingTarget discard;
    sndFile->ReadToTarget(20000, discard);
    seeks++;
  });
  if (std::string(folder) == "music") {
    EXPECT_GT(seeks, 0);
  }
}

TEST(CorpusSeek, RealModules) { seek_every_module_in("music"); }

TEST(CorpusSeek, DamagedFiles) { seek_every_module_in("hostile"); }

}  // namespace
