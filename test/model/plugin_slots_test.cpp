// Mix plug-in slots and the plug-in base: instance bookkeeping against the module and the library,
// output gain, the wet/dry mix modes, the stored parameter list and the silence peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginLibrary.hpp"
#include "support/plugin_host_fake.hpp"

namespace {

using namespace Korvane;
using korvane_test::FakePluginHost;

// An effect whose wet output is whatever the test puts in its output buffers (plus a constant), so
// that the base's mixing can be checked by itself.
class TestEffect final : public korvane_test::StubEffect {
public:
  // All parameters start at 0. The count can be set to 0 to test a plug-in without parameters.
  TestEffect(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot, std::uint32_t parameters = 4)
      : StubEffect(library, module, slot), params(parameters, 0.0f) {}

  std::uint32_t GetUniqueId() const override { return 0x74736554; }
  std::uint32_t ParameterCount() const override { return static_cast<std::uint32_t>(params.size()); }
  // Every call is counted, even one with an index out of range, so LoadParameters tests can see
  // how many values were applied. Stored values are clamped to [0, 1].
  void SetParameter(std::uint32_t index, float value) override {
    ++setCalls;
    if (index < params.size())
      params[index] = std::clamp(value, 0.0f, 1.0f);
  }
  float GetParameter(std::uint32_t index) override { return index < params.size() ? params[index] : 0.0f; }
  // Fills the wet buffers with +constantOutput on the left and −constantOutput on the right, then
  // hands them to the base's MixOutput. Each call's frame count is recorded so chunked processing
  // can be checked.
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override {
    processed.push_back(frames);
    float* wetLeft = m_buffers.GetOutputBuffer(0);
    float* wetRight = m_buffers.GetOutputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i) {
      wetLeft[i] = constantOutput;
      wetRight[i] = -constantOutput;
    }
    MixOutput(outLeft, outRight, wetLeft, wetRight, frames);
  }
  bool IsSoundSource() const override { return soundSource; }
  bool RunsWithoutInput() const override { return true; }

  // Exposes the base's buffers so tests can seed dry input and wet output samples directly.
  float* Input(std::uint32_t channel) { return m_buffers.GetInputBuffer(channel); }
  float* Output(std::uint32_t channel) { return m_buffers.GetOutputBuffer(channel); }

  std::vector<float> params;
  std::vector<std::uint32_t> processed;
  int setCalls = 0;
  bool soundSource = false;
  float constantOutput = 0.0f;
};

// Plugs a new test effect into a slot of the host.
TestEffect& Plug(FakePluginHost& host, std::size_t slot, MixPluginLibrary* library = nullptr,
                 std::uint32_t parameters = 4) {
  // The slot takes ownership through m_plugin. When a library is given, AddInstance puts the
  // effect at the head of that library's list, so the last one plugged comes first.
  auto* effect = new TestEffect(library, host, &host.slots[slot], parameters);
  host.slots[slot].m_plugin.reset(effect);
  if (library != nullptr)
    library->AddInstance(*effect);
  return *effect;
}

// Each word becomes four bytes, low byte first. For example, 0x01020304 gives 04 03 02 01.
std::vector<std::byte> Bytes(std::initializer_list<std::uint32_t> words) {
  std::vector<std::byte> bytes;
  for (std::uint32_t word : words)
    for (int b = 0; b < 4; ++b)
      bytes.push_back(static_cast<std::byte>(word >> (8 * b)));
  return bytes;
}

TEST(MixPluginSlot, InstancesAreCountedAndKnowTheirSlot) {
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& effect = Plug(*host, 7);
  EXPECT_EQ(host->liveInstances, 1u);
  EXPECT_EQ(effect.GetSlotIndex(), 7);
  EXPECT_EQ(effect.GetSlot(), &host->slots[7]);
  // The base's mix buffer must be 8-byte aligned.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(effect.m_mixBuffer) % 8, 0u);
  EXPECT_FALSE(effect.IsPlaying());
  EXPECT_FALSE(effect.IsResumed());
  EXPECT_FLOAT_EQ(effect.GetOutputGain(), 1.0f);

  // A slot that is not the module's own gives the last index.
  MixPluginSlot foreign;
  auto* stray = new TestEffect(nullptr, *host, &foreign);
  foreign.m_plugin.reset(stray);
  // A slot outside the host's own array maps to index 249.
  EXPECT_EQ(stray->GetSlotIndex(), 249);
  EXPECT_EQ(host->liveInstances, 2u);

  host->slots[7].m_pluginData = Bytes({1, 2});
  // Destroying the plug-in also frees the stored plug-in data, down to zero capacity, not just its
  // size.
  host->slots[7].DestroyPlugin();
  EXPECT_EQ(host->slots[7].m_plugin, nullptr);
  EXPECT_TRUE(host->slots[7].m_pluginData.empty());
  EXPECT_EQ(host->slots[7].m_pluginData.capacity(), 0u);
  foreign.DestroyPlugin();
  EXPECT_EQ(host->liveInstances, 0u);
}

TEST(MixPluginSlot, DestroyingUnlinksFromTheLibraryAndReleaseClearsTheSlot) {
  auto host = std::make_unique<FakePluginHost>();
  MixPluginLibrary library;
  TestEffect& first = Plug(*host, 0, &library);
  TestEffect& second = Plug(*host, 1, &library);
  TestEffect& third = Plug(*host, 2, &library);
  // The list holds the newest instance first: third, second, first.
  EXPECT_EQ(library.FirstInstance(), &third);

  // Taking out the middle one keeps the list whole.
  host->slots[1].DestroyPlugin();
  EXPECT_EQ(library.FirstInstance(), &third);
  // Removing the middle instance relinks its neighbours: third now points straight to first.
  EXPECT_EQ(third.GetNextInstance(), &first);
  EXPECT_EQ(first.GetNextInstance(), nullptr);
  (void)second;

  // The registry releases the instances it lists; the slots then hold nothing.
  while (IMixPlugin* plugin = library.FirstInstance()) {
    // Each instance is unlinked before Release, so FirstInstance moves on. Release empties the
    // owning slot and lowers the live count.
    library.RemoveInstance(*plugin);
    plugin->Release();
  }
  EXPECT_EQ(host->slots[0].m_plugin, nullptr);
  EXPECT_EQ(host->slots[2].m_plugin, nullptr);
  EXPECT_EQ(host->liveInstances, 0u);
}

TEST(MixPluginSlot, OutputSlotAndPluginId) {
  MixPluginSlotInfo info;
  EXPECT_FALSE(info.HasPluginId());
  EXPECT_EQ(info.OutputSlot(), PluginOutputToMaster);
  info.m_pluginId2 = 1;
  EXPECT_TRUE(info.HasPluginId());
  info.m_outputRouting = 0x7F;
  EXPECT_EQ(info.OutputSlot(), 0xFF);
  info.m_outputRouting = 0x80 + 12;
  EXPECT_EQ(info.OutputSlot(), 12);
  // 0x80 + 0x105 = 0x185. Taking 0x80 off leaves 0x105, whose low byte is 5. Values below 0x80,
  // like 0x7F, give 0xFF.
  info.m_outputRouting = 0x80 + 0x105;  // only the low byte of the difference is kept
  EXPECT_EQ(info.OutputSlot(), 5);
}

TEST(MixPluginSlot, OutputGain) {
  struct Case {
    std::uint8_t gain;
    bool soundSource;
    float expected;
  };
  const Case cases[] = {
      {0, false, 1.0f},  // 0 stands for unity
      {1, false, 0.1f},
      {10, false, 1.0f},
      {25, false, 2.5f},
      // A sound source is scaled by the module's levels: 48 / 256 x (gain / 0.75).
      {0, true, 0.25f},
      {30, true, 0.75f},
  };
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& effect = Plug(*host, 0);
  for (const Case& c : cases) {
    effect.soundSource = c.soundSource;
    // SetGain stores the raw byte and updates the instance's output gain at once. Effects use gain
    // / 10, with 0 meaning 10, so 25 gives 2.5. For a sound source, gain 30 is 3, and 48 / 256 × 3
    // / 0.75 = 0.75.
    host->slots[0].SetGain(c.gain);
    EXPECT_EQ(host->slots[0].m_info.m_gain, c.gain);
    EXPECT_FLOAT_EQ(effect.GetOutputGain(), c.expected) << "gain " << int(c.gain) << " source " << c.soundSource;
  }

  MixPluginSlot foreign;
  auto* slotless = new TestEffect(nullptr, *host, nullptr);
  foreign.m_plugin.reset(slotless);
  // With no slot there is no stored gain, so the output gain is unity.
  slotless->UpdateOutputGain();
  EXPECT_FLOAT_EQ(slotless->GetOutputGain(), 1.0f);
}

TEST(MixPluginSlot, MixModes) {
  // Dry input (0.5, 0.25), wet output (0.125, -0.5), output already holding (1, 2). All values are
  // exact in binary, so the results are compared exactly.
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::uint8_t flags;
    float dryRatio;
    std::uint8_t gain;
    bool soundSource;
    float left, right;
  };
  const Case cases[] = {
      {"normal", 0, 0, 0.25f, 10, false, 1.21875f, 1.6875f},
      {"wet subtract", 1, 0, 0.25f, 10, false, 1.40625f, 2.625f},
      {"dry subtract", 2, 0, 0.25f, 10, false, 1.0f, 1.4375f},
      {"mix subtract", 3, 0, 0.25f, 10, false, 1.25f, 2.6875f},
      {"middle subtract", 4, 0, 0.25f, 10, false, -2.15625f, -1.875f},
      {"balance", 5, 0, 0.25f, 10, false, 0.90625f, 2.46875f},
      {"unknown mode", 6, 0, 0.25f, 10, false, 1.0f, 2.0f},
      {"unknown mode keeps dry", 6, PluginKeepDry, 0.25f, 10, false, 1.5f, 2.25f},
      {"normal keeps dry", 0, PluginKeepDry, 0.25f, 10, false, 1.71875f, 1.9375f},
      {"expanded at half: nothing", 0, PluginExpandMix, 0.5f, 10, false, 1.0f, 2.0f},
      {"expanded at half: wet subtract adds dry", 1, PluginExpandMix, 0.5f, 10, false, 1.5f, 2.25f},
      {"expanded", 0, PluginExpandMix, 0.25f, 10, false, 0.8125f, 1.625f},
      {"expanded balance halves", 5, PluginExpandMix, 0.25f, 10, false, 0.71875f, 2.28125f},
      {"double gain", 0, 0, 0.25f, 20, false, 1.4375f, 1.375f},
      // A sound source always mixes normally with the full dry signal and never keeps it again.
      {"sound source", 3, PluginKeepDry, 0.25f, 0, true, 1.59375f, 1.875f},
  };
  for (const Case& c : cases) {
    auto host = std::make_unique<FakePluginHost>();
    // The host's levels are fixed for each case so the sound-source row's result is exact.
    host->levels = {256, 256.0f, 1.0f};
    TestEffect& effect = Plug(*host, 3);
    effect.soundSource = c.soundSource;
    MixPluginSlot& slot = host->slots[3];
    slot.m_info.m_mixMode = c.mode;
    slot.m_info.m_routingFlags = c.flags;
    slot.m_dryRatio = c.dryRatio;
    // Gain 10 is unity. In the "double gain" case 20 doubles everything added to the output: left
    // 1 + 2 × 0.21875 = 1.4375.
    slot.SetGain(c.gain);
    effect.Input(0)[0] = 0.5f;
    effect.Input(1)[0] = 0.25f;
    effect.Output(0)[0] = 0.125f;
    effect.Output(1)[0] = -0.5f;
    float left = 1.0f, right = 2.0f;
    // One frame is mixed straight through the base. In normal mode the output gains wet × (1 − r)
    // + dry × r. For the left side that is 0.125 × 0.75 + 0.5 × 0.25 = 0.21875, giving 1.21875.
    // PluginKeepDry adds the full dry sample on top.
    effect.MixOutput(&left, &right, effect.Output(0), effect.Output(1), 1);
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(right, c.right) << c.what;
  }
}

TEST(MixPluginSlot, StoreParametersWritesAListThatLoadRestores) {
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& source = Plug(*host, 0);
  source.params = {0.0f, 0.25f, 0.5f, 1.0f};
  host->slots[0].m_defaultProgram = 3;
  // The stored list is a zero marker word followed by each parameter's float bits, 4 bytes apiece:
  // 4 + 4 × 4 = 20 bytes. The default program is reset to −1.
  source.StoreParameters();
  const std::vector<std::byte> expected =
      Bytes({0, std::bit_cast<std::uint32_t>(0.0f), std::bit_cast<std::uint32_t>(0.25f),
             std::bit_cast<std::uint32_t>(0.5f), std::bit_cast<std::uint32_t>(1.0f)});
  EXPECT_EQ(host->slots[0].m_pluginData, expected);  // 20 bytes for four parameters
  EXPECT_EQ(host->slots[0].m_defaultProgram, -1);

  TestEffect& target = Plug(*host, 1);
  host->slots[1].m_pluginData = expected;
  target.LoadParameters(0);
  // Loading the same bytes into a fresh four-parameter effect restores every value.
  EXPECT_EQ(target.params, source.params);

  // Without parameters nothing is written, but the program is still reset.
  TestEffect& none = Plug(*host, 2, nullptr, 0);
  host->slots[2].m_pluginData = Bytes({7});
  // With no parameters the old data stays untouched, yet the default program is still reset.
  none.StoreParameters();
  EXPECT_EQ(host->slots[2].m_pluginData, Bytes({7}));
  EXPECT_EQ(host->slots[2].m_defaultProgram, -1);
}

TEST(MixPluginSlot, LoadParametersIgnoresDataItCannotUse) {
  const std::uint32_t half = std::bit_cast<std::uint32_t>(0.5f);
  struct Case {
    const char* what;
    std::vector<std::byte> data;
    int setCalls;
  };
  std::vector<std::byte> threeBytes = Bytes({0});
  threeBytes.pop_back();
  std::vector<std::byte> longer = Bytes({0, half, half, half, half, half});
  // Values are applied only when the first word is 0 and at least one value per parameter follows.
  // In that case exactly ParameterCount values are set and any bytes after them are ignored. Any
  // shorter or unmarked list applies nothing.
  const Case cases[] = {
      {"empty", {}, 0},
      {"three bytes", threeBytes, 0},
      {"marker only", Bytes({0}), 0},
      {"fewer values than parameters", Bytes({0, half, half, half}), 0},
      {"not a parameter list", Bytes({1, half, half, half, half}), 0},
      {"all values", Bytes({0, half, half, half, half}), 4},
      {"extra bytes after the values", longer, 4},
  };
  for (const Case& c : cases) {
    auto host = std::make_unique<FakePluginHost>();
    TestEffect& effect = Plug(*host, 0);
    host->slots[0].m_pluginData = c.data;
    effect.LoadParameters(-1);
    EXPECT_EQ(effect.setCalls, c.setCalls) << c.what;
  }
}

TEST(MixPluginSlot, ParameterChangesAndSlotSettingsAreLimited) {
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& effect = Plug(*host, 0);
  effect.params[1] = 0.5f;
  // ModifyParameter adds the delta to the current value, and the result ends in [0, 1]: 0.5 − 0.75
  // gives 0, 0 + 1.5 gives 1, and 1 − 0.25 gives 0.75.
  effect.ModifyParameter(1, -0.75f);
  EXPECT_EQ(effect.params[1], 0.0f);
  effect.ModifyParameter(1, 1.5f);
  EXPECT_EQ(effect.params[1], 1.0f);
  effect.ModifyParameter(1, -0.25f);
  EXPECT_EQ(effect.params[1], 0.75f);

  const std::pair<float, float> ratios[] = {
      {0.5f, 0.5f}, {1.5f, 1.0f}, {-1.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const auto& [given, stored] : ratios) {
    // The dry ratio is clamped to [0, 1], and NaN is stored as 0.
    effect.SetDryRatio(given);
    EXPECT_EQ(host->slots[0].m_dryRatio, stored) << given;
  }

  // Bypass goes through the instance when there is one, else straight to the stored flags.
  host->slots[0].m_info.m_routingFlags = PluginAutoSuspend;
  // Bypass is added to the stored flags without clearing the others.
  host->slots[0].SetBypass(true);
  EXPECT_TRUE(effect.IsBypassed());
  EXPECT_EQ(host->slots[0].m_info.m_routingFlags, PluginAutoSuspend | PluginBypass);
  host->slots[0].SetBypass(false);
  EXPECT_FALSE(effect.IsBypassed());
  // Slot 5 holds no instance, so bypass is set straight into its flags.
  host->slots[5].SetBypass(true);
  EXPECT_TRUE(host->slots[5].IsBypassed());
  EXPECT_EQ(host->slots[5].m_info.m_routingFlags, PluginBypass);
}

TEST(MixPluginSlot, WakeFromSilence) {
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& effect = Plug(*host, 0);
  effect.m_stateFlags = PluginSilent | PluginInputStarted;
  effect.m_silentFrames = 1234;
  // Waking clears the silent flag, sets the has-input flag, keeps the input-started flag and
  // restarts the silence counter.
  effect.WakeFromSilence();
  EXPECT_EQ(effect.m_stateFlags, PluginHasInput | PluginInputStarted);
  EXPECT_EQ(effect.m_silentFrames, 0u);
}

TEST(MixPluginSlot, BuffersAreContiguousPerKind) {
  PluginMixBuffer buffers;
  EXPECT_FALSE(buffers.Ok());
  // Before Initialize the buffers are not usable. Afterwards each kind is one block, with channels
  // BufferFrames apart.
  ASSERT_TRUE(buffers.Initialize(2, 2));
  EXPECT_TRUE(buffers.Ok());
  EXPECT_EQ(buffers.GetInputBuffer(0) + PluginMixBuffer::BufferFrames, buffers.GetInputBuffer(1));
  EXPECT_EQ(buffers.GetOutputBuffer(0) + PluginMixBuffer::BufferFrames, buffers.GetOutputBuffer(1));
  EXPECT_EQ(buffers.GetInputBufferArray()[1], buffers.GetInputBuffer(1));
  // An index past the channel count gives a null pointer rather than memory outside the block.
  EXPECT_EQ(buffers.GetOutputBuffer(2), nullptr);
}

TEST(MixPluginSlot, RenderSilencePeakProcessesInChunksAndRestoresTheState) {
  auto host = std::make_unique<FakePluginHost>();
  TestEffect& effect = Plug(*host, 0);
  effect.constantOutput = 0.375f;
  effect.Input(0)[0] = 100.0f;  // stale input must not count
  // The input is cleared before rendering, so the stale 100 doesn't count. The peak is the
  // constant wet output of 0.375.
  EXPECT_EQ(effect.RenderSilencePeak(1000), 0.375f);
  // The 1000 frames are processed in chunks of at most 512: 512 + 488.
  EXPECT_EQ(effect.processed, (std::vector<std::uint32_t>{512, 488}));
  // The resumed state from before the call comes back afterwards: not resumed here, and still
  // resumed after Resume below.
  EXPECT_FALSE(effect.IsResumed());
  EXPECT_EQ(effect.Input(0)[0], 0.0f);

  effect.Resume();
  // Zero frames render nothing, so the peak is 0.
  EXPECT_EQ(effect.RenderSilencePeak(0), 0.0f);
  EXPECT_TRUE(effect.IsResumed());
}

}  // namespace
