// Cost of each effect plug-in: one registry row at a time processes a second of a stereo test
// signal at 44.1 kHz in render chunks, reported as the multiple of real time and as the processor
// time one second of audio costs. Then the files of the amplification table whose delay lines would
// grow on every tick, and those padded with zeros so far that only the budget's ceiling holds them,
// each loaded and played for a second at 192 kHz: the processor time of that second (user and
// system, column CPU) must stay below the second itself. Run by hand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/effect_plugins/PluginManager.hpp"
#include "support/amplification_cases.hpp"

namespace {

using namespace Korvane;

constexpr std::uint32_t kMixRate = 44100;
constexpr std::uint32_t kChunk = IMixPlugin::BufferFrames;

void BM_EffectPlugin(benchmark::State& state) {
  const auto row = static_cast<std::size_t>(state.range(0));
  const BuiltInPluginEntry& entry = BuiltInPluginTable[row];
  state.SetLabel(entry.name);
  auto module = std::make_unique<CSoundFile>();
  module->m_MixerSettings.m_mixRate = kMixRate;
  module->m_PlayState.samplesPerTick = kMixRate / 50;
  MixPluginSlot& slot = module->m_MixPlugins[0];
  slot.m_info.m_pluginId1 = entry.pluginId1;
  slot.m_info.m_pluginId2 = entry.pluginId2;
  std::strncpy(slot.m_info.m_libraryName, entry.name, sizeof(slot.m_info.m_libraryName) - 1);
  if (!CreateMixPluginInstance(slot, *module)) {
    state.SkipWithError("no instance");
    return;
  }
  IMixPlugin& plugin = *slot.m_plugin;
  plugin.SetPlaying(true);
  plugin.Resume();

  std::vector<float> signal(kMixRate);
  for (std::uint32_t i = 0; i < kMixRate; i++)
    signal[i] = static_cast<float>(0.3 * std::sin(i * 0.031) + 0.1 * std::sin(i * 0.77));
  std::vector<float> outLeft(kChunk), outRight(kChunk);
  for (auto _ : state) {
    for (std::uint32_t done = 0; done < kMixRate; done += kChunk) {
      const std::uint32_t frames = std::min(kChunk, kMixRate - done);
      std::memcpy(plugin.GetBuffers().GetInputBuffer(0), &signal[done], frames * sizeof(float));
      std::memcpy(plugin.GetBuffers().GetInputBuffer(1), &signal[done], frames * sizeof(float));
      std::fill_n(outLeft.data(), frames, 0.0f);
      std::fill_n(outRight.data(), frames, 0.0f);
      plugin.Process(outLeft.data(), outRight.data(), frames);
    }
    benchmark::DoNotOptimize(outLeft.data());
  }
  // One iteration is one second of audio.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["s_per_audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class NullTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved) override {}
};

constexpr std::uint32_t kHighRate = 192000;
const char* const kPluginStateShapes[] = {korvane_test::kSymModTempoSlideShape, korvane_test::kEchoDelayGlideShape,
                                          korvane_test::kPaddedSymModTempoSlideShape, korvane_test::kPaddedEchoShape};

std::vector<std::uint8_t> PluginShape(const std::string& name) {
  for (const korvane_test::AmplificationCase& shape : korvane_test::plugin_amplification_cases()) {
    if (shape.name == name)
      return shape.bytes();
  }
  return {};
}

void BM_PluginStateShapes(benchmark::State& state) {
  const char* name = kPluginStateShapes[state.range(0)];
  state.SetLabel(name);
  const std::vector<std::uint8_t> file = PluginShape(name);
  NullTarget target;
  for (auto _ : state) {
    auto module = std::make_unique<CSoundFile>();
    if (!module->OpenFromReader(zrk::IO::FileReader(file), LoadCompletely)) {
      state.SkipWithError("not loaded");
      return;
    }
    MixerSettings settings = module->m_MixerSettings;
    settings.m_mixRate = kHighRate;
    module->ApplyMixerSettings(settings);
    benchmark::DoNotOptimize(module->ReadToTarget(kHighRate, target));
  }
}

}  // namespace

BENCHMARK(BM_EffectPlugin)
    ->DenseRange(0, static_cast<int>(BuiltInPluginTable.size()) - 1)
    ->Unit(benchmark::kMillisecond);
// One iteration is one second of audio: the CPU column is the time it costs.
BENCHMARK(BM_PluginStateShapes)
    ->DenseRange(0, static_cast<int>(std::size(kPluginStateShapes)) - 1)
    ->Unit(benchmark::kMillisecond);
