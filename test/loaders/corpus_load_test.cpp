// Every file of the shared corpus, real and damaged, through the load path: each is loaded or refused
// cleanly, without a sanitizer report and without an allocation out of proportion to the file.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;

// Far above what any of these small files needs, far below what a count taken blindly from a
// damaged header would ask for.
constexpr std::size_t kLargestAllocation = 64u << 20;

void load_every_file_in(const char* folder) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  const int files = korvane_test::for_each_corpus_file(folder, [](const std::vector<char>& bytes) {
    auto sndFile = std::make_unique<CSoundFile>();
    const korvane_test::AllocationProbe probe;
    bool loaded = false;
    try {
      loaded = sndFile->OpenFromReader(zrk::IO::FileReader(bytes), LoadCompletely);
    } catch (const std::exception&) {
      // Corrupt compressed data may end a load this way; the module is then left empty.
      EXPECT_EQ(sndFile->GetType(), ModTypeNone);
    }
    EXPECT_EQ(loaded, sndFile->GetType() != ModTypeNone);
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(probe.largest(), kLargestAllocation);
    }
  });
  EXPECT_GT(files, 0);
}

TEST(CorpusLoad, RealModules) { load_every_file_in("music"); }

TEST(CorpusLoad, DamagedFiles) { load_every_file_in("hostile"); }

}  // namespace
