// The load budget over every reader, container and sample decoder: files built to declare the most
// data from the fewest bytes load through the normal load path and end holding no more pattern cells
// and sample bytes than the file's size allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/amplification_cases.hpp"
#include "support/module_loading.hpp"

namespace {

using korvane_test::AmplificationCase;

std::vector<AmplificationCase> AllCases() {
  std::vector<AmplificationCase> cases;
  for (auto list : {korvane_test::classic_amplification_cases, korvane_test::further_amplification_cases,
                    korvane_test::container_amplification_cases, korvane_test::sample_amplification_cases,
                    korvane_test::shared_data_amplification_cases}) {
    auto part = list();
    cases.insert(cases.end(), part.begin(), part.end());
  }
  return cases;
}

struct Held {
  std::uint64_t cells = 0;
  std::uint64_t sampleBytes = 0;
};

Held HeldBy(const Korvane::CSoundFile& sndFile) {
  Held held;
  for (const auto& pattern : sndFile.m_Patterns) {
    if (pattern.HasCells())
      held.cells += std::uint64_t{pattern.GetNumRows()} * pattern.GetNumChannels();
  }
  for (const auto& sample : sndFile.m_Samples) {
    if (sample.HasSampleData())
      held.sampleBytes += sample.DataSizeBytes();
  }
  return held;
}

class LoadBudget : public testing::TestWithParam<AmplificationCase> {};

TEST_P(LoadBudget, HoldsNoMoreThanTheFileSizeAllows) {
  const auto& file = GetParam().file;
  const korvane_test::AllocationProbe probe;
  const auto loaded = korvane_test::load_module(file);
  const Held held = HeldBy(*loaded.sndFile);
  EXPECT_LE(held.cells, Korvane::LoadBudget::PatternCellLimit(file.size())) << GetParam().name;
  EXPECT_LE(held.sampleBytes, Korvane::LoadBudget::SampleByteLimit(file.size())) << GetParam().name;
  // What a load needs on the way (unpacked containers, indexes, decoding buffers) stays within the
  // same proportion: twice what the samples may hold, 512 MB for a file under 128 KB.
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LE(probe.peak(), 2 * Korvane::LoadBudget::SampleByteLimit(file.size())) << GetParam().name;
  }
}

// The readers stop at the budget with one warning for the whole load; after the load, edits are not
// bound by it.
TEST(LoadBudgetRefusal, WarnsOnceAndEndsWithTheLoad) {
  std::vector<std::uint8_t> file;
  for (const AmplificationCase& amplification : korvane_test::classic_amplification_cases()) {
    if (amplification.name.rfind("XM ", 0) == 0)
      file = amplification.file;
  }
  ASSERT_FALSE(file.empty());
  const auto loaded = korvane_test::load_module(file);
  ASSERT_TRUE(loaded.ok);
  const auto refusals =
      std::count_if(loaded.log->messages.begin(), loaded.log->messages.end(), [](const std::string& m) {
        return m.find("Patterns not loaded: the file describes more data than it holds") != std::string::npos;
      });
  EXPECT_EQ(refusals, 1);
  Korvane::CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_FALSE(sndFile.m_loadBudget.IsActive());
  const std::uint16_t free = sndFile.m_Patterns.Size() - 1;
  sndFile.m_Patterns.Remove(free);
  EXPECT_TRUE(sndFile.m_Patterns.Insert(free, 1024));
}

std::string CaseName(const testing::TestParamInfo<AmplificationCase>& info) {
  std::string name;
  for (char c : info.param.name)
    name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryReader, LoadBudget, testing::ValuesIn(AllCases()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LoadBudget);

}  // namespace
