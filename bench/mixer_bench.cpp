// Channel mixing throughput: 32 looping voices mixed into 48 kHz stereo chunks with each interpolation
// kind, with and without volume ramping and the resonant filter, reported as voice-frames per second
// next to a plain buffer copy of the same amount of output measured in the same run. Run by hand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "soundlib/mixer/ResonantFilter.hpp"
#include "soundlib/Sndfile.hpp"

namespace {

using namespace Korvane;

constexpr std::uint32_t kVoices = 32;
constexpr std::uint32_t kMixRate = 48000;
constexpr std::uint32_t kSampleFrames = 10000;

std::unique_ptr<CSoundFile> MakeModule(std::uint8_t kind, bool filter) {
  auto module = std::make_unique<CSoundFile>();
  module->m_nType = ModTypeIt;
  module->m_nChannels = kVoices;
  module->m_MixerSettings.m_mixRate = kMixRate;
  SampleRecord& sample = module->m_Samples[1];
  sample.ResetForType(ModTypeIt);
  sample.m_length = kSampleFrames;
  sample.m_flags = SampleFlag16Bit;
  sample.CreateData();
  auto* data = static_cast<std::int16_t*>(sample.m_data);
  for (std::uint32_t i = 0; i < kSampleFrames; i++)
    data[i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.05) + 3000 * std::sin(i * 1.3));
  module->m_nSamples = 1;
  sample.AssignLoop(1000, kSampleFrames, true, false, *module);

  ResonantFilterSetup setup;
  setup.mixRate = kMixRate;
  const auto k = ComputeResonantFilterCoefficients(setup, 90, 40, 256, false);
  for (std::uint32_t v = 0; v < kVoices; v++) {
    ChannelState& chn = module->m_PlayState.channels[v];
    chn.sample = &sample;
    chn.currentData = sample.m_data;
    chn.position = std::uint64_t{v * 97} << 32;
    // Speeds from about 0.5 to 1.5 frames per output frame.
    chn.increment = static_cast<std::int64_t>((0.5 + v / 32.0) * 4294967296.0);
    chn.flags = ChnSixteenBit | ChnLoop | (filter ? ChnFilter : 0);
    chn.length = chn.loopEnd = kSampleFrames;
    chn.loopStart = 1000;
    chn.leftVol = chn.rightVol = 100;
    chn.interpolation = kind;
    chn.filterA0 = k.a0;
    chn.filterB0 = k.b0;
    chn.filterB1 = k.b1;
    module->m_PlayState.mixList[v] = static_cast<std::uint16_t>(v);
  }
  module->m_nMixChannels = kVoices;
  return module;
}

// Restarts every voice's ramp so that the whole chunk mixes through the ramping routines.
void StartRamps(CSoundFile& module) {
  for (std::uint32_t v = 0; v < kVoices; v++) {
    ChannelState& chn = module.m_PlayState.channels[v];
    chn.rampLength = MixBufferFrames;
    chn.rampLeftVol = chn.rampRightVol = 100 << 12;
    chn.leftRamp = chn.rightRamp = v % 2 ? 1 : -1;
    chn.newLeftVol = chn.newRightVol = 100;
  }
}

void MixVoices(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  const bool ramp = state.range(1) != 0, filter = state.range(2) != 0;
  auto module = MakeModule(kind, filter);
  for (auto _ : state) {
    if (ramp)
      StartRamps(*module);
    module->MixChannels(MixBufferFrames);
    benchmark::DoNotOptimize(module->m_MixBuffer.data());
  }
  state.counters["voice_frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kVoices * MixBufferFrames, benchmark::Counter::kIsRate);
}

// The baseline: copying one chunk of stereo output per voice.
void CopyBaseline(benchmark::State& state) {
  std::vector<std::int32_t> source(MixBufferFrames * 2, 1), target(MixBufferFrames * 2);
  for (auto _ : state) {
    for (std::uint32_t v = 0; v < kVoices; v++) {
      std::memcpy(target.data(), source.data(), target.size() * sizeof(std::int32_t));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["voice_frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kVoices * MixBufferFrames, benchmark::Counter::kIsRate);
}

void Kinds(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"kind", "ramp", "filter"});
  for (std::int64_t kind : {0, 1, 2, 3, 4, 255})
    for (std::int64_t ramp : {0, 1})
      for (std::int64_t filter : {0, 1})
        bench->Args({kind, ramp, filter});
}

}  // namespace

BENCHMARK(CopyBaseline);
BENCHMARK(MixVoices)->Apply(Kinds);
BENCHMARK_MAIN();
