// The load budget over every reader, container and sample decoder: files built to declare the most
// data from the fewest bytes load through the normal load path and end holding no more pattern cells
// and sample bytes than the file's size allows, and make no larger buffer on the way. Files that fill
// every plug-in slot hold no more plug-in state than the file's size allows once they play, at every
// usual mix rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "support/allocation_probe.hpp"
#include "support/amplification_cases.hpp"
#include "support/module_loading.hpp"

namespace {

using korvane_test::AmplificationCase;

std::vector<AmplificationCase> AllCases() {
  std::vector<AmplificationCase> cases;
  for (auto list : {korvane_test::classic_amplification_cases, korvane_test::further_amplification_cases,
                    korvane_test::container_amplification_cases, korvane_test::chunk_index_amplification_cases,
                    korvane_test::sample_amplification_cases, korvane_test::shared_data_amplification_cases,
                    korvane_test::processing_amplification_cases, korvane_test::plugin_amplification_cases}) {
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
  // same proportion: twice what the samples may hold, 512 MB for a file under 128 KB. No single
  // buffer beside what it keeps (a copy of a sample to process) is larger than the samples it may keep.
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LE(probe.peak(), 2 * Korvane::LoadBudget::SampleByteLimit(file.size())) << GetParam().name;
    EXPECT_LE(probe.largest(), Korvane::LoadBudget::SampleByteLimit(file.size())) << GetParam().name;
    if (GetParam().heapPerFileByte != 0) {
      EXPECT_LE(probe.peak(), korvane_test::kSmallModuleHeap + std::uint64_t{GetParam().heapPerFileByte} * file.size())
          << GetParam().name;
    }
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

namespace {

struct PluginStateCase {
  AmplificationCase shape;
  std::uint32_t mixRate;
};

std::vector<PluginStateCase> PluginStateCases() {
  std::vector<PluginStateCase> cases;
  for (const AmplificationCase& shape : korvane_test::plugin_amplification_cases()) {
    for (const std::uint32_t rate : {44100u, 96000u, 192000u})
      cases.push_back({shape, rate});
  }
  return cases;
}

class NullTarget final : public Korvane::IAudioTarget {
public:
  void ProcessFixed(Korvane::MixSpanInterleaved) override {}
};

class PluginStateBudget : public testing::TestWithParam<PluginStateCase> {};

// One chunk resumes every plug-in, which is when the lines are made; the bytes and the counted work
// per frame are what is checked (the bytes measured by the heap itself where the sanitizers run),
// never the time.
TEST_P(PluginStateBudget, HoldsNoMoreThanTheFileSizeAllows) {
  const auto& file = GetParam().shape.file;
  ASSERT_LT(file.size(), 64u * 1024);
  const std::size_t heldBefore = korvane_test::AllocationProbe::held_now();
  auto loaded = korvane_test::load_module(file);
  ASSERT_TRUE(loaded.ok);
  Korvane::CSoundFile& sndFile = *loaded.sndFile;
  Korvane::MixerSettings settings = sndFile.m_MixerSettings;
  settings.m_mixRate = GetParam().mixRate;
  sndFile.ApplyMixerSettings(settings);
  NullTarget target;
  constexpr std::uint32_t kOneChunk = 512;
  EXPECT_EQ(sndFile.ReadToTarget(kOneChunk, target), kOneChunk);

  const std::uint64_t limit = Korvane::LoadBudget::PluginStateByteLimit(file.size());
  EXPECT_LE(sndFile.m_pluginStateBudget.Held(), limit);
  std::uint64_t work = 0;
  for (const auto& slot : sndFile.m_MixPlugins)
    work += slot.m_plugin ? slot.m_plugin->ProcessingCost() : 0;
  EXPECT_LE(work, Korvane::LoadBudget::PluginWorkLimit(file.size()));
  if (korvane_test::AllocationProbe::available()) {
    // Beside the counted lines: the module itself and 250 plug-in objects with their buffers
    // and the Waves reverb's fixed tables (80 KB each).
    constexpr std::uint64_t kModuleAndObjects = std::uint64_t{48} << 20;
    const std::size_t heldAfter = korvane_test::AllocationProbe::held_now();
    EXPECT_LE(heldAfter - std::min(heldAfter, heldBefore), limit + kModuleAndObjects);
  }
}

std::string PluginStateCaseName(const testing::TestParamInfo<PluginStateCase>& info) {
  std::string name;
  for (const char c : info.param.shape.name)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.param.mixRate);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginStateBudget, testing::ValuesIn(PluginStateCases()), PluginStateCaseName);

// A file that asks for more than its bound keeps the plug-ins that fit, makes none after the first
// that does not, and says so once.
TEST(PluginStateBudgetRefusal, WarnsOnceAndKeepsWhatFits) {
  std::vector<std::uint8_t> file;
  for (const AmplificationCase& amplification : korvane_test::plugin_amplification_cases()) {
    if (amplification.name == "SymMOD echo: 127 ticks")
      file = amplification.file;
  }
  ASSERT_FALSE(file.empty());
  const auto loaded = korvane_test::load_module(file);
  ASSERT_TRUE(loaded.ok);
  const auto& slots = loaded.sndFile->m_MixPlugins;
  const auto made =
      std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.m_plugin != nullptr; });
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 250);
  EXPECT_TRUE(
      std::all_of(slots.begin(), slots.begin() + made, [](const auto& slot) { return slot.m_plugin != nullptr; }));
  const auto refusals =
      std::count_if(loaded.log->messages.begin(), loaded.log->messages.end(), [](const std::string& m) {
        return m.find("not created, nor any after it: the file asks for more effects than its size allows") !=
               std::string::npos;
      });
  EXPECT_EQ(refusals, 1);
}

}  // namespace
