// The MIDI plug-in base: the messages it builds from the engine's note, bend, portamento and
// vibrato requests, and the macro letter 'c' asking it for its MIDI channel.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "soundlib/model/MidiEvents.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/MidiPlugin.hpp"
#include "support/plugin_host_fake.hpp"

using namespace Korvane;

namespace {

// A MIDI plug-in that records what it would send.
class RecordingMidiPlugin final : public korvane_test::StubEffectOf<IMidiPlugin> {
public:
  RecordingMidiPlugin(IMixPluginHost& module, MixPluginSlot* slot) : StubEffectOf(nullptr, module, slot) {}
  std::uint32_t GetUniqueId() const override { return 4; }
  bool SendMidi(std::uint32_t message) override {
    sent.push_back(message);
    return true;
  }
  std::uint8_t GetMidiChannel(const ChannelState& channel, std::uint16_t trackerChannel) const override {
    return ownChannel.value_or(IMidiPlugin::GetMidiChannel(channel, trackerChannel));
  }
  std::vector<std::uint32_t> sent;
  std::optional<std::uint8_t> ownChannel;
};

struct MidiFixture {
  MidiFixture() {
    MixPluginSlot& slot = sndFile->m_MixPlugins[0];
    plugin = new RecordingMidiPlugin(sndFile->GetPluginHost(), &slot);
    slot.m_plugin.reset(plugin);
    instrument.m_midiChannel = 3;  // MIDI channel 2
    sndFile->m_PlayState.channels[0].instrument = &instrument;
  }
  std::int32_t Bend() const { return plugin->GetMidiChannelState(2).pitchBend; }
  std::unique_ptr<CSoundFile> sndFile = std::make_unique<CSoundFile>();
  InstrumentRecord instrument;
  RecordingMidiPlugin* plugin;
};

}  // namespace

TEST(MidiPlugin, AbsoluteBendIsLimited) {
  MidiFixture f;
  f.plugin->MidiPitchBendAbsolute(0x5000, 0);
  EXPECT_EQ(f.Bend(), 0x3FFF000);
  ASSERT_EQ(f.plugin->sent.size(), 1u);
  EXPECT_EQ(f.plugin->sent[0], BuildMidiPitchBend(2, 0x3FFF));
}

TEST(MidiPlugin, PortamentoStopsAtItsTarget) {
  MidiFixture f;
  f.plugin->MidiNoteCommand(f.instrument, 49, 128, 0);
  EXPECT_EQ(f.plugin->GetMidiChannelState(2).lastNote, 49);
  EXPECT_EQ(f.sndFile->m_PlayState.channels[0].lastMidiNote, 49);
  for (int i = 0; i < 40; ++i)
    f.plugin->MidiPortamento(64, 55, 12, 0);
  EXPECT_EQ(f.Bend(), 0x3000000);  // six semitones up of a 12-semitone wheel

  for (int i = 0; i < 400; ++i)
    f.plugin->MidiPortamento(64, 120, 12, 0);
  EXPECT_EQ(f.Bend(), 0x3FFF000);  // beyond the wheel: cut at its end
}

TEST(MidiPlugin, NoteOffsMatchTheNoteOns) {
  MidiFixture f;
  f.plugin->MidiNoteCommand(f.instrument, 61, 64, 0);
  f.plugin->MidiNoteCommand(f.instrument, 61, 256, 0);
  EXPECT_TRUE(f.plugin->IsNoteActive(61, 0));
  f.plugin->sent.clear();
  f.plugin->MidiNoteCommand(f.instrument, 255, 64, 0);
  const std::vector<std::uint32_t> expected = {BuildMidiNoteOff(2, 60, 32), BuildMidiNoteOff(2, 60, 32)};
  EXPECT_EQ(f.plugin->sent, expected);
  EXPECT_FALSE(f.plugin->IsNoteActive(61, 0));
}

TEST(MidiPlugin, VelocityProgramAndBank) {
  MidiFixture f;
  f.instrument.m_midiProgram = 5;
  f.instrument.m_midiBank = 0x81;
  f.plugin->MidiNoteCommand(f.instrument, 61, 256, 0);
  const std::vector<std::uint32_t> expected = {BuildMidiControlChange(0, 2, 1), BuildMidiControlChange(32, 2, 0),
                                               BuildMidiProgramChange(2, 4), BuildMidiNoteOn(2, 60, 127)};
  EXPECT_EQ(f.plugin->sent, expected);
  f.plugin->sent.clear();
  f.plugin->MidiNoteCommand(f.instrument, 62, 64, 0);  // same bank and program: the note alone
  EXPECT_EQ(f.plugin->sent, std::vector<std::uint32_t>{BuildMidiNoteOn(2, 61, 32)});
}

TEST(MidiPlugin, NoWheelDepthMovesNothing) {
  MidiFixture f;
  f.plugin->MidiPitchBendRelative(100, 0, 0);
  f.plugin->MidiPortamento(100, 80, 0, 0);
  f.plugin->MidiVibrato(100, 0, 0);
  EXPECT_EQ(f.Bend(), IMidiPlugin::PitchBendCentre);
}

TEST(MidiPlugin, LargeSlideIsScaledIn64Bits) {
  // 0x7FFFF << 12 times 128 does not fit 32 bits; the bend must still go up to the end, not wrap.
  MidiFixture f;
  f.plugin->MidiPitchBendRelative(0x7FFFF, 1, 0);
  EXPECT_EQ(f.Bend(), 0x3FFF000);
  f.plugin->MidiPitchBendRelative(-0x7FFFF, 1, 0);
  EXPECT_EQ(f.Bend(), 0);
}

TEST(MidiPlugin, VibratoMovesOnlyTheSentBend) {
  MidiFixture f;
  f.plugin->MidiVibrato(1, 12, 0);
  EXPECT_EQ(f.Bend(), IMidiPlugin::PitchBendCentre | 1);  // flag set, value kept
  f.plugin->MidiVibrato(0, 12, 0);
  EXPECT_EQ(f.Bend(), IMidiPlugin::PitchBendCentre);
  ASSERT_EQ(f.plugin->sent.size(), 2u);  // the second call sends the plain bend once
  EXPECT_EQ(f.plugin->sent[1], BuildMidiPitchBend(2, 0x2000));
}

TEST(MidiPlugin, MacroChannelLetterAsksThePlugin) {
  struct Case {
    std::optional<std::uint8_t> pluginAnswer;
    std::uint8_t status;
  };
  // 255 means the plug-in has no channel of its own: the instrument's (MIDI channel 2) is used.
  for (const Case c : {Case{5, 0x95}, Case{255, 0x92}, Case{std::nullopt, 0x92}}) {
    MidiFixture f;
    f.plugin->ownChannel = c.pluginAnswer;
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(f.sndFile->EvaluateMacroText(f.sndFile->m_PlayState, 0, false, "9c", 2, out, 0, 1), 1u);
    EXPECT_EQ(out[0], c.status);
  }
}

TEST(MidiPlugin, NoteOnCarriesTheChannelsPitchValue) {
  MidiFixture f;
  f.sndFile->m_PlayState.channels[0].detune = 0x1000;  // set by the plug-in pitch command
  f.plugin->MidiNoteCommand(f.instrument, 61, 64, 0);
  const std::vector<std::uint32_t> expected = {BuildMidiPitchBend(2, 0x2400), BuildMidiNoteOn(2, 60, 32)};
  EXPECT_EQ(f.plugin->sent, expected);
  f.plugin->sent.clear();
  f.plugin->MidiNoteCommand(f.instrument, 0x200 | 62, 64, 0);  // keep pitch: no bend, last note kept
  EXPECT_EQ(f.plugin->sent, std::vector<std::uint32_t>{BuildMidiNoteOn(2, 61, 32)});
  EXPECT_EQ(f.plugin->GetMidiChannelState(2).lastNote, 61);
}
