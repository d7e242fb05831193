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
  const std::vector<std::uint8_t> file = GetParam().bytes();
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

// The work per second of the plug-ins the chain runs, at the mix rate in force.
std::uint64_t RunningWorkPerSecond(const Korvane::CSoundFile& sndFile) {
  std::uint64_t work = 0;
  for (const auto& slot : sndFile.m_MixPlugins) {
    if (slot.m_plugin && !slot.m_plugin->WorkRefused())
      work += std::uint64_t{slot.m_plugin->ProcessingCost()} * sndFile.m_MixerSettings.m_mixRate;
  }
  return work;
}

korvane_test::LoadedModule LoadAtRate(const std::vector<std::uint8_t>& file, std::uint32_t mixRate) {
  auto loaded = korvane_test::load_module(file);
  Korvane::MixerSettings settings = loaded.sndFile->m_MixerSettings;
  settings.m_mixRate = mixRate;
  loaded.sndFile->ApplyMixerSettings(settings);
  return loaded;
}

std::vector<std::uint8_t> PluginShape(const std::string& name) {
  for (const AmplificationCase& amplification : korvane_test::plugin_amplification_cases()) {
    if (amplification.name == name)
      return amplification.bytes();
  }
  ADD_FAILURE() << "no plug-in shape " << name;
  return {};
}

constexpr std::uint32_t kOneChunk = 512;

class PluginStateBudget : public testing::TestWithParam<PluginStateCase> {};

// One chunk resumes every plug-in, which is when the lines are made, and plays the first row's
// macros; the bytes and the counted work per second are what is checked (the bytes measured by the
// heap itself where the sanitizers run), never the time. However large the file, what it holds and
// runs stays within a fixed ceiling: the padded shapes are small files followed by zeros.
TEST_P(PluginStateBudget, HoldsNoMoreThanTheFileSizeAllows) {
  const std::vector<std::uint8_t> file = GetParam().shape.bytes();
  ASSERT_LT(file.size(), 64u * 1024 + korvane_test::kPaddingBytes);
  const std::size_t heldBefore = korvane_test::AllocationProbe::held_now();
  auto loaded = LoadAtRate(file, GetParam().mixRate);
  ASSERT_TRUE(loaded.ok);
  Korvane::CSoundFile& sndFile = *loaded.sndFile;
  NullTarget target;
  EXPECT_EQ(sndFile.ReadToTarget(kOneChunk, target), kOneChunk);

  using Korvane::PluginBudget;
  const std::uint64_t limit = PluginBudget::StateByteLimit(file.size());
  EXPECT_LE(sndFile.m_pluginBudget.Held(), limit);
  EXPECT_LE(sndFile.m_pluginBudget.Held(), PluginBudget::kMaxStateBytes);
  EXPECT_LE(RunningWorkPerSecond(sndFile), PluginBudget::WorkLimit(file.size()));
  EXPECT_LE(RunningWorkPerSecond(sndFile), PluginBudget::kMaxWorkPerFrame * PluginBudget::kReferenceRate);
  if (korvane_test::AllocationProbe::available()) {
    // Beside the counted lines: the module itself and 250 plug-in objects with their buffers
    // and the Waves reverb's fixed tables (80 KB each).
    constexpr std::uint64_t kModuleAndObjects = std::uint64_t{48} << 20;
    const std::size_t heldAfter = korvane_test::AllocationProbe::held_now();
    EXPECT_LE(heldAfter - std::min(heldAfter, heldBefore), PluginBudget::kMaxStateBytes + kModuleAndObjects);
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
  const std::vector<std::uint8_t> file = PluginShape("SymMOD echo: 127 ticks");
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

// The plug-ins a file may run do as much work in a second at every mix rate: at a higher rate fewer
// of them run, and the budget is spent up to the last effect that fits.
TEST(PluginWorkBudget, AllowsTheSameWorkPerSecondAtEveryRate) {
  const std::vector<std::uint8_t> file = PluginShape("I3DL2 reverb: full rate, longest delays");
  ASSERT_FALSE(file.empty());
  const std::uint64_t limit = Korvane::PluginBudget::WorkLimit(file.size());
  for (const std::uint32_t rate : {44100u, 192000u, 22050u}) {
    SCOPED_TRACE(rate);
    const auto loaded = LoadAtRate(file, rate);
    ASSERT_TRUE(loaded.ok);
    const std::uint64_t work = RunningWorkPerSecond(*loaded.sndFile);
    const std::uint64_t oneReverb = std::uint64_t{loaded.sndFile->m_MixPlugins[0].m_plugin->ProcessingCost()} * rate;
    EXPECT_LE(work, limit);
    EXPECT_GT(work + oneReverb, limit);
  }
}

// A macro that raises every reverb to its top quality asks for more work than one at the lowest
// quality, and the charge made before it plays already covers that: nothing more runs after it.
TEST(PluginWorkBudget, ParameterChangesStayWithinTheCharge) {
  const std::vector<std::uint8_t> file =
      PluginShape("I3DL2 reverb: 64 at the lowest quality, raised to the top by a macro");
  ASSERT_FALSE(file.empty());
  auto loaded = LoadAtRate(file, 44100);
  ASSERT_TRUE(loaded.ok);
  Korvane::CSoundFile& sndFile = *loaded.sndFile;
  const std::uint64_t before = RunningWorkPerSecond(sndFile);
  NullTarget target;
  EXPECT_EQ(sndFile.ReadToTarget(kOneChunk, target), kOneChunk);
  constexpr std::uint32_t kQuality = 12;
  EXPECT_GT(sndFile.m_MixPlugins[0].m_plugin->GetParameter(kQuality), 0.9f);  // the macro raised it
  EXPECT_EQ(RunningWorkPerSecond(sndFile), before);
  EXPECT_LE(RunningWorkPerSecond(sndFile), Korvane::PluginBudget::WorkLimit(file.size()));
}

// Reverbs whose quality moves between half and full rate on every row make their delay lines on the
// first switch of each kind, and reuse them on every later one.
TEST(PluginWorkBudget, SettingsThatReturnAllocateNothing) {
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "counts allocations through the sanitizer's hooks";
  const std::vector<std::uint8_t> file =
      PluginShape("I3DL2 reverb: 64 switched between the lowest and the top quality on every row");
  ASSERT_FALSE(file.empty());
  auto loaded = LoadAtRate(file, 44100);
  ASSERT_TRUE(loaded.ok);
  Korvane::CSoundFile& sndFile = *loaded.sndFile;
  NullTarget target;
  // A row at tempo 255 and speed 1 lasts 432 frames at 44.1 kHz: the first two rows switch up and
  // back, and the chain processes the second in the chunk after it.
  constexpr std::uint32_t kRowFrames = 432;
  constexpr std::uint32_t kTwoRows = 2 * kRowFrames + kOneChunk;
  EXPECT_EQ(sndFile.ReadToTarget(kTwoRows, target), kTwoRows);
  const std::size_t heldBefore = sndFile.m_pluginBudget.Held();
  const korvane_test::AllocationProbe probe;
  constexpr std::uint32_t kTwentyRows = 20 * kRowFrames;
  EXPECT_EQ(sndFile.ReadToTarget(kTwentyRows, target), kTwentyRows);
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_EQ(sndFile.m_pluginBudget.Held(), heldBefore);
}

// Delay lines that follow the tick length or a delay that a macro glides would ask for a little
// more on every tick: their storage grows by half at a time or is made once for the longest delay,
// so a second of such ticks allocates a few times for each echo at most, never on every tick.
TEST(PluginStateBudget, LinesThatGrowOnEveryTickAreNotCopiedOnEveryTick) {
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "counts allocations through the sanitizer's hooks";
  for (const char* name : {korvane_test::kSymModTempoSlideShape, korvane_test::kEchoDelayGlideShape}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> file = PluginShape(name);
    ASSERT_FALSE(file.empty());
    auto loaded = LoadAtRate(file, 44100);
    ASSERT_TRUE(loaded.ok);
    Korvane::CSoundFile& sndFile = *loaded.sndFile;
    NullTarget target;
    EXPECT_EQ(sndFile.ReadToTarget(kOneChunk, target), kOneChunk);
    const auto effects = std::count_if(sndFile.m_MixPlugins.begin(), sndFile.m_MixPlugins.end(),
                                       [](const auto& slot) { return slot.m_plugin != nullptr; });
    ASSERT_GT(effects, 0);
    const korvane_test::AllocationProbe probe;
    constexpr std::uint32_t kOneSecond = 44100;  // about a hundred ticks at tempo 255
    EXPECT_EQ(sndFile.ReadToTarget(kOneSecond, target), kOneSecond);
    EXPECT_LE(probe.count(), static_cast<std::size_t>(effects) * 3);
    EXPECT_LE(sndFile.m_pluginBudget.Held(), Korvane::PluginBudget::StateByteLimit(file.size()));
  }
}

}  // namespace
