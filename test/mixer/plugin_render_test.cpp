// Modules built in code whose channels run through effect plug-ins stored in the file: the effect
// is heard in the rendered song and its stored state comes back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/AudioInterfaces.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "support/byte_writer.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"

using namespace Korvane;
using namespace korvane_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One plug-in slot record: ids, routing, the library name and the stored state.
struct StoredSlot {
  std::uint32_t slot;
  std::uint32_t id1, id2;
  std::string library;
  Bytes state;
  std::uint8_t routingFlags = 0;
  std::uint32_t outputRouting = 0;
};

void AppendSlotChunk(Bytes& out, const StoredSlot& s) {
  Bytes info(128, 0);
  put32le(info, 0, s.id1);
  put32le(info, 4, s.id2);
  info[8] = s.routingFlags;
  put32le(info, 12, s.outputRouting);
  put_text_at(info, 64, s.library, 63);
  const std::string id = "FX" + std::string(1, char('0' + s.slot / 10)) + char('0' + s.slot % 10);
  append_text(out, id);
  append32(out, static_cast<std::uint32_t>(128 + 4 + s.state.size() + 4));
  out.insert(out.end(), info.begin(), info.end());
  append32(out, static_cast<std::uint32_t>(s.state.size()));
  out.insert(out.end(), s.state.begin(), s.state.end());
  append32(out, 0);  // no modifiers
}

// A parameter list: the zero marker, then the values.
Bytes ParameterList(const std::vector<float>& values) {
  Bytes out;
  append32(out, 0);
  for (const float v : values)
    append32(out, std::bit_cast<std::uint32_t>(v));
  return out;
}

// An IT whose channel 0 plays one note of the sample, routed into plug-in `plugin` (1-based), with
// the given slots stored after the header tables.
Bytes NoteThroughPlugins(const ItSampleSpec& sample, std::uint8_t plugin, const std::vector<StoredSlot>& slots) {
  ItFileSpec spec;
  spec.samples = {sample};
  ItPatternSpec pattern;
  pattern.entries.push_back({0, 0, 60, 1, std::nullopt, std::nullopt});  // C-5, sample 1
  spec.patterns = {pattern};
  append_text(spec.afterTables, "CHFX");
  append32(spec.afterTables, 64 * 4);
  for (int chn = 0; chn < 64; chn++)
    append32(spec.afterTables, chn == 0 ? plugin : 0);
  for (const StoredSlot& s : slots)
    AppendSlotChunk(spec.afterTables, s);
  return build_it(spec);
}

// Renders `seconds` of the song at 44100 Hz, left channel as floats.
std::vector<float> RenderLeft(CSoundFile& sndFile, double seconds) {
  class Collect final : public IAudioTarget {
  public:
    void ProcessFixed(MixSpanInterleaved chunk) override {
      for (std::uint32_t i = 0; i < chunk.frames; i++)
        left.push_back(static_cast<float>(chunk.data[i * chunk.channels]));
    }
    std::vector<float> left;
  };
  Collect target;
  const auto total = static_cast<std::uint32_t>(seconds * sndFile.m_MixerSettings.m_mixRate);
  while (target.left.size() < total &&
         sndFile.ReadToTarget(std::min<std::uint32_t>(4096, total - target.left.size()), target) > 0) {
  }
  return target.left;
}

double Energy(const std::vector<float>& signal, double from, double to, double rate = 44100) {
  double sum = 0;
  for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate) && i < signal.size();
       i++)
    sum += double(signal[i]) * signal[i];
  return sum;
}

constexpr std::uint32_t kMediaObject = 0x44584D4F;  // "OMXD"

}  // namespace

// A short square burst.
ItSampleSpec Burst() {
  ItSampleSpec sample;
  sample.length = 800;
  for (std::uint32_t i = 0; i < sample.length; i++)
    sample.data.push_back(static_cast<std::uint8_t>((i / 16) % 2 ? 0x60 : 0xA0));
  return sample;
}

// A looped sine of 64 frames.
ItSampleSpec LoopedSine() {
  ItSampleSpec sample;
  sample.flags = 0x01 | 0x10;
  sample.length = sample.loopEnd = 64;
  for (std::uint32_t i = 0; i < sample.length; i++)
    sample.data.push_back(
        static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(100 * std::sin(i * 2 * 3.14159265 / 64)))));
  return sample;
}

void PlayAt44100(CSoundFile& sndFile) {
  MixerSettings settings = sndFile.m_MixerSettings;
  settings.m_mixRate = 44100;
  sndFile.ApplyMixerSettings(settings);
}

TEST(PluginRender, ChannelThroughTheEchoOfSlotOne) {
  const Bytes state = ParameterList({0.5f, 0.5f, 499.0f / 1999.0f, 499.0f / 1999.0f, 0.0f});
  const LoadedModule loaded =
      load_module(NoteThroughPlugins(Burst(), 1, {{0, kMediaObject, 0xEF3E932C, "Echo", state}}));
  ASSERT_TRUE(loaded.ok);
  CSoundFile& sndFile = *loaded.sndFile;
  MixPluginSlot& slot = sndFile.m_MixPlugins[0];
  ASSERT_NE(slot.m_plugin, nullptr);
  EXPECT_TRUE(loaded.log->messages.empty());

  // The stored state comes back byte for byte.
  slot.m_plugin->StoreParameters();
  ASSERT_EQ(slot.m_pluginData.size(), state.size());
  for (std::size_t i = 0; i < state.size(); i++)
    EXPECT_EQ(static_cast<std::uint8_t>(slot.m_pluginData[i]), state[i]) << i;

  PlayAt44100(sndFile);
  const std::vector<float> left = RenderLeft(sndFile, 1.2);
  const double burst = Energy(left, 0.0, 0.15);
  ASSERT_GT(burst, 0.0);
  EXPECT_LT(Energy(left, 0.25, 0.45), burst * 1e-6);  // the burst is over
  const double echo = Energy(left, 0.5, 0.65);
  EXPECT_GT(echo, burst * 0.1);  // half a second later, three quarters of the level
}

TEST(PluginRender, ChannelThroughAChainOfThreePlugins) {
  // Chorus into compressor into a +7.5 dB equaliser band, then the master mix.
  const LoadedModule loaded = load_module(
      NoteThroughPlugins(LoopedSine(), 1,
                         {{0, kMediaObject, 0xEFE6629C, "Chorus", {}, 0, 0x81},
                          {1, kMediaObject, 0xEF011F79, "Compressor", {}, 0, 0x82},
                          {2, kMediaObject, 0x120CED89, "ParamEq", ParameterList({0.4974874f, 0.314286f, 0.75f})}}));
  ASSERT_TRUE(loaded.ok);
  CSoundFile& sndFile = *loaded.sndFile;
  for (int slot = 0; slot < 3; slot++)
    ASSERT_NE(sndFile.m_MixPlugins[slot].m_plugin, nullptr) << slot;
  PlayAt44100(sndFile);
  const std::vector<float> left = RenderLeft(sndFile, 1.0);
  float peak = 0, largestStep = 0;
  for (std::size_t i = 0; i < left.size(); i++) {
    ASSERT_TRUE(std::isfinite(left[i])) << i;
    peak = std::max(peak, std::abs(left[i]));
    if (i > 0)
      largestStep = std::max(largestStep, std::abs(left[i] - left[i - 1]));
  }
  ASSERT_GT(peak, 0.0f);
  // A 130 Hz sine moves by under 2 % of its peak per frame; a click would jump much further.
  EXPECT_LT(largestStep, 0.1f * peak);
}
