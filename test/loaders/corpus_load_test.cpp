// Every file of the shared corpus, real and damaged, through the load path: each is loaded or refused
// cleanly, without a sanitizer report and without an allocation out of proportion to the file. No
// whole real file is taken for one cut short.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;

// Far above what any of these small files needs, far below what a count taken blindly from a
// damaged header would ask for.
constexpr std::size_t kLargestAllocation = 64u << 20;

enum class Files { Whole, Damaged };

void load_every_file_in(const char* folder, Files files) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  const int count = korvane_test::for_each_corpus_file(folder, [files](const std::vector<char>& bytes) {
    auto sndFile = std::make_unique<CSoundFile>();
    korvane_test::CapturingLog log;
    sndFile->SetCustomLog(&log);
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
    if (files == Files::Whole) {
      for (const std::string& message : log.messages)
        EXPECT_EQ(message.find("before the data it describes"), std::string::npos) << message;
    }
  });
  EXPECT_GT(count, 0);
}

TEST(CorpusLoad, RealModules) { load_every_file_in("music", Files::Whole); }

TEST(CorpusLoad, DamagedFiles) { load_every_file_in("hostile", Files::Damaged); }

}  // namespace
