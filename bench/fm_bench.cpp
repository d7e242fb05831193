// FM voice throughput: the voice driver renders chunks of 512 frames at 44.1 kHz with 1 or all 18
// voices sounding (a feedback-modulated two-operator patch with vibrato and tremolo), added into
// the stereo mix buffer, reported as voice-frames per second. Run by hand with the mixer benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "soundlib/mixer/OplDriver.hpp"

namespace {

using namespace Korvane;

constexpr std::uint32_t kFmMixRate = 44100;
constexpr std::uint32_t kFmChunk = 512;

void FmVoices(benchmark::State& state) {
  const auto voices = static_cast<std::uint16_t>(state.range(0));
  OplDriver driver(kFmMixRate);
  const OplPatch patch = {0xE1, 0xE1, 0x18, 0x00, 0xF2, 0xF3, 0x24, 0x25, 1, 0, 0x3C, 0};
  for (std::uint16_t channel = 0; channel < voices; channel++) {
    driver.LoadPatch(channel, patch);
    driver.SetFrequency(channel, 110000u + channel * 37000u, false, false);
  }
  std::vector<std::int32_t> mix(kFmChunk * 2);
  for (auto _ : state) {
    driver.Render(mix.data(), kFmChunk, 0x10000);
    benchmark::DoNotOptimize(mix.data());
  }
  state.counters["voice_frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * voices * kFmChunk, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(FmVoices)->ArgName("voices")->Arg(1)->Arg(18);
