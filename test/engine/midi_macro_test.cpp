// MIDI macros: evaluation of the macro letters, splitting into messages, the internal filter and
// plug-in messages, and what reaches a channel's plug-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "support/engine_fixture.hpp"
#include "support/plugin_host_fake.hpp"

namespace {

using namespace Korvane;
using korvane_test::add_instrument;
using korvane_test::add_sample;
using korvane_test::make_engine_module;
using korvane_test::set_tick;

// Records what a macro sends.
class MidiRecorder final : public korvane_test::StubEffect {
public:
  MidiRecorder(IMixPluginHost& module, MixPluginSlot* slot) : StubEffect(nullptr, module, slot) {}
  std::uint32_t GetUniqueId() const override { return 2; }
  bool SendMidi(std::uint32_t message) override {
    shortMessages.push_back(message);
    return true;
  }
  bool SendSysex(std::span<const std::byte> message) override {
    sysex.emplace_back();
    for (std::byte b : message)
      sysex.back().push_back(static_cast<std::uint8_t>(b));
    return true;
  }
  void SetParameter(std::uint32_t index, float value) override { parameters.emplace_back(index, value); }
  std::vector<std::uint32_t> shortMessages;
  std::vector<std::vector<std::uint8_t>> sysex;
  std::vector<std::pair<std::uint32_t, float>> parameters;
};

MacroText macro(const std::string& text) {
  MacroText result{};
  StoreMacroText(result, text);
  return result;
}

std::vector<std::uint8_t> evaluate(CSoundFile& sndFile, std::uint32_t channel, const std::string& text,
                                   std::uint8_t param) {
  std::vector<std::uint8_t> out(text.size() + 1);
  const std::uint32_t n =
      sndFile.EvaluateMacroText(sndFile.m_PlayState, channel, false, text.data(), text.size(), out, param, 0);
  out.resize(n);
  return out;
}

// A module whose pattern channel 0 plays through the recorder in plug-in slot 1.
struct MacroModule {
  std::unique_ptr<CSoundFile> sndFile = make_engine_module(ModTypeIt);
  MidiRecorder* recorder = nullptr;
  MacroModule() {
    MixPluginSlot& slot = sndFile->m_MixPlugins[0];
    recorder = new MidiRecorder(sndFile->GetPluginHost(), &slot);
    slot.m_plugin.reset(recorder);
    sndFile->m_ChannelSettings[0].m_mixPlugin = 1;
  }
  ChannelState& channel() { return sndFile->m_PlayState.channels[0]; }
};

TEST(MidiMacros, NoteOnTextUsesTheInstrumentsMidiChannel) {
  auto sndFile = make_engine_module(ModTypeIt);
  InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
  ins.m_midiChannel = 3;
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.instrument = &ins;
  chn.lastNote = 61;
  chn.volume = 256;
  chn.channelVolume = 64;
  chn.instrumentVolume = 64;
  sndFile->m_PlayState.globalVolume = 256;
  // Full volume: w = 256 -> velocity 127.
  EXPECT_EQ(evaluate(*sndFile, 0, "9c n v", 0), (std::vector<std::uint8_t>{0x92, 60, 127}));
  chn.volume = 128;
  EXPECT_EQ(evaluate(*sndFile, 0, "9c n v", 0), (std::vector<std::uint8_t>{0x92, 60, 64}));
}

struct LetterCase {
  const char* what;
  std::string text;
  std::uint8_t param;
  std::vector<std::uint8_t> bytes;
};

TEST(MidiMacros, LettersAndHalfBytes) {
  auto sndFile = make_engine_module(ModTypeIt);
  ChannelState& chn = sndFile->m_PlayState.channels[2];
  chn.pan = 256;
  chn.realPan = 64;
  chn.flags |= ChnBackwards;
  chn.offsetMemory = 0x1234;
  const std::vector<LetterCase> cases = {
      {"z is the parameter", "B0 07 z", 0x45, {0xB0, 0x07, 0x45}},
      {"a lone digit before a letter is a byte of its own", "5z", 0x10, {0x05, 0x10}},
      {"a trailing half byte counts", "12 3", 0, {0x12, 0x03}},
      {"pan 256 is 127, real pan is halved", "x y", 0, {127, 32}},
      {"h is the channel, m the direction, o the offset's high byte", "h m o", 0, {2, 1, 0x12}},
      {"unknown characters are ignored", "9-0 ?! 4_0", 0, {0x90, 0x40}},
      {"lower-case hex is not a digit", "ab", 0, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluate(*sndFile, 2, c.text, c.param), c.bytes);
  }
}

TEST(MidiMacros, SysexChecksumAndTerminator) {
  MacroModule m;
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0 41 10 42 12 40 00 7F 00 s"), 0);
  ASSERT_EQ(m.recorder->sysex.size(), 1u);
  EXPECT_EQ(m.recorder->sysex[0],
            (std::vector<std::uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
}

TEST(MidiMacros, RunningStatusAndStrayDataBytes) {
  MacroModule m;
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("90 3C 40 3E 40"), 0);
  EXPECT_EQ(m.recorder->shortMessages, (std::vector<std::uint32_t>{0x403C90, 0x403E90}));

  m.recorder->shortMessages.clear();
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("7F"), 0);
  EXPECT_TRUE(m.recorder->shortMessages.empty());
}

TEST(MidiMacros, FilterMessagesSetTheChannelFilter) {
  MacroModule m;
  ChannelState& chn = m.channel();
  chn.cutoff = 127;
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F000z"), 0x40);
  EXPECT_EQ(chn.cutoff, 64);
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F001z"), 0x20);
  EXPECT_EQ(chn.resonance, 0x20);
  // Values of 0x80 and more (fixed macros) are not filter values.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F000z"), 0x80);
  EXPECT_EQ(chn.cutoff, 64);
  EXPECT_TRUE(m.recorder->shortMessages.empty());
  EXPECT_TRUE(m.recorder->sysex.empty());
}

TEST(MidiMacros, SmoothCutoffGlidesOverTheRestOfTheRow) {
  MacroModule m;
  ChannelState& chn = m.channel();
  PlaybackState& state = m.sndFile->m_PlayState;
  state.speed = 6;
  chn.cutoff = 20;
  set_tick(*m.sndFile, 1);  // five ticks left in the row
  m.sndFile->ProcessMidiMacro(state, 0, true, macro("F0F000z"), 70);
  EXPECT_EQ(chn.cutoff, 30);
  set_tick(*m.sndFile, 5);  // the last tick reaches the target
  m.sndFile->ProcessMidiMacro(state, 0, true, macro("F0F000z"), 70);
  EXPECT_EQ(chn.cutoff, 70);
}

TEST(MidiMacros, PluginParametersAndStopMessages) {
  MacroModule m;
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F1 05 z"), 0x40);
  ASSERT_EQ(m.recorder->parameters.size(), 1u);
  EXPECT_EQ(m.recorder->parameters[0].first, 133u);
  EXPECT_FLOAT_EQ(m.recorder->parameters[0].second, 64.0f / 127.0f);

  // Stop opens every channel's filter before it is passed on.
  m.sndFile->m_PlayState.channels[1].cutoff = 10;
  m.sndFile->m_PlayState.channels[1].resonance = 90;
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("FC"), 0);
  EXPECT_EQ(m.sndFile->m_PlayState.channels[1].cutoff, 127);
  EXPECT_EQ(m.sndFile->m_PlayState.channels[1].resonance, 0);
  EXPECT_EQ(m.recorder->shortMessages, (std::vector<std::uint32_t>{0xFC}));
}

TEST(MidiMacros, SimulationRecordsPluginChangesAndSendsNothing) {
  MacroModule m;
  PlaybackState& state = m.sndFile->m_PlayState;
  state.StartPluginStateRecord();
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("F0F1 05 z"), 0x40);
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("F0F003z"), 0x7F);
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("90 3C 40"), 0);
  EXPECT_TRUE(m.recorder->parameters.empty());
  EXPECT_TRUE(m.recorder->shortMessages.empty());
  ASSERT_EQ(state.pluginStateRecord->parameters.size(), 1u);
  const auto& [key, value] = *state.pluginStateRecord->parameters.begin();
  EXPECT_EQ(key.plugin, 0u);
  EXPECT_EQ(key.parameter, 133u);
  EXPECT_FLOAT_EQ(value, 64.0f / 127.0f);
  EXPECT_FLOAT_EQ(state.pluginStateRecord->dryRatios.at(0), 0.0f);
}

TEST(MidiMacros, MutedChannelStillRunsItsMacro) {
  MacroModule m;
  ChannelState& chn = m.channel();
  add_sample(*m.sndFile, 1, 100);
  chn.flags |= ChnMute;
  chn.cutoff = 127;
  m.sndFile->m_MidiCfg.Parametered()[0] = macro("F0F000z");
  chn.rowCell.command = EffectType::MacroTrigger;
  chn.rowCell.param = 0x30;
  set_tick(*m.sndFile, 0);
  m.sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.cutoff, 0x30);
  EXPECT_EQ(m.sndFile->m_nMixChannels, 0);
}

} // namespace
