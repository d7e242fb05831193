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
  const auto loaded = korvane_test::load_module(file);
  const Held held = HeldBy(*loaded.sndFile);
  const std::uint64_t bytes = file.size();
  EXPECT_LE(held.cells, std::max<std::uint64_t>(std::uint64_t{1} << 22, 64 * bytes)) << GetParam().name;
  EXPECT_LE(held.sampleBytes, std::max<std::uint64_t>(std::uint64_t{256} << 20, 64 * bytes)) << GetParam().name;
}

std::string CaseName(const testing::TestParamInfo<AmplificationCase>& info) {
  std::string name;
  for (char c : info.param.name)
    name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryReader, LoadBudget, testing::ValuesIn(AllCases()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LoadBudget);

} // namespace
