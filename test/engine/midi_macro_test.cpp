// MIDI macros: evaluation of the macro letters, splitting into messages, the internal filter and
// plug-in messages, and what reaches a channel's plug-in.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/MidiMacros.hpp"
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
  // Each short message is stored as one packed word with the status in the lowest byte, so 90 3C
  // 40 arrives as 0x403C90.
  bool SendMidi(std::uint32_t message) override {
    shortMessages.push_back(message);
    return true;
  }
  // The SysEx bytes are copied into a plain byte vector so whole messages can be compared with
  // EXPECT_EQ.
  bool SendSysex(std::span<const std::byte> message) override {
    sysex.emplace_back();
    for (std::byte b : message)
      sysex.back().push_back(static_cast<std::uint8_t>(b));
    return true;
  }
  // Every parameter write is logged as an index and value pair, in call order.
  void SetParameter(std::uint32_t index, float value) override { parameters.emplace_back(index, value); }
  std::vector<std::uint32_t> shortMessages;
  std::vector<std::vector<std::uint8_t>> sysex;
  std::vector<std::pair<std::uint32_t, float>> parameters;
};

MacroText macro(const std::string& text) {
  MacroText result{};
  // result starts value-initialised, so whatever StoreMacroText leaves unwritten stays zero.
  StoreMacroText(result, text);
  return result;
}

std::vector<std::uint8_t> evaluate(CSoundFile& sndFile, std::uint32_t channel, const std::string& text,
                                   std::uint8_t param) {
  // The output room is one byte more than the text length; the vector is then cut to the count
  // EvaluateMacroText returns.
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
    // Slot 0 of m_MixPlugins is plug-in number 1, the number channel 0 is given below.
    MixPluginSlot& slot = sndFile->m_MixPlugins[0];
    recorder = new MidiRecorder(sndFile->GetPluginHost(), &slot);
    // The slot takes ownership of the recorder; the raw pointer is kept only to read what was
    // recorded.
    slot.m_plugin.reset(recorder);
    sndFile->m_ChannelSettings[0].m_mixPlugin = 1;
  }
  ChannelState& channel() { return sndFile->m_PlayState.channels[0]; }
};

using Bytes = std::vector<std::uint8_t>;

// MacroModule with instrument 1 (MIDI channel 3) playing note 61 at half volume on channel 0.
struct InstrumentMacroModule : MacroModule {
  // The n letter turns lastNote 61 into 60, volume 128 of 256 gives velocity 64, and MIDI channel
  // 3 becomes low nibble 2.
  InstrumentMacroModule() {
    add_sample(*sndFile, 1, 100);
    InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
    ins.m_midiChannel = 3;
    ChannelState& chn = channel(0);
    chn.instrument = &ins;
    chn.lastNote = 61;
    chn.volume = 128;
    chn.instrumentVolume = 64;
    chn.cutoff = 127;
    sndFile->m_PlayState.globalVolume = 256;
  }

  ChannelState& channel(std::uint32_t index) { return sndFile->m_PlayState.channels[index]; }

  Bytes Evaluate(const std::string& text, std::uint8_t param = 0, std::uint32_t channelIndex = 0,
                 std::size_t room = 64) {
    // room defaults to 64 bytes; StopsWhenTheBufferIsFull passes smaller sizes to test the
    // cut-off.
    Bytes out(room);
    const std::uint32_t n =
        sndFile->EvaluateMacroText(sndFile->m_PlayState, channelIndex, false, text.data(), text.size(), out, param, 0);
    out.resize(n);
    return out;
  }

  void Play(const std::string& text, std::uint8_t param = 0, bool smooth = false, std::uint32_t channelIndex = 0) {
    // Unlike Evaluate, this runs the whole macro path, so the bytes are also split into messages
    // and sent to the channel's plug-in.
    sndFile->ProcessMidiMacro(sndFile->m_PlayState, channelIndex, smooth, macro(text), param);
  }
};

TEST(MidiMacros, NoteOnTextUsesTheInstrumentsMidiChannel) {
  InstrumentMacroModule m;
  ChannelState& chn = m.channel(0);
  chn.volume = 256;
  // Full volume: w = 256 -> velocity 127.
  EXPECT_EQ(evaluate(*m.sndFile, 0, "9c n v", 0), (std::vector<std::uint8_t>{0x92, 60, 127}));
  chn.volume = 128;
  EXPECT_EQ(evaluate(*m.sndFile, 0, "9c n v", 0), (std::vector<std::uint8_t>{0x92, 60, 64}));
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
  // These values feed the x, y, m and o letters below: pan 256 gives 127, real pan 64 gives 32 and
  // offset memory 0x1234 gives 0x12.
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
  // The checksum covers the bytes from the sixth on: 40 00 7F 00 sum to 0xBF = 191, 191 mod 128 =
  // 63, and 128 - 63 = 65 = 0x41. An F7 is appended because the text has none.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0 41 10 42 12 40 00 7F 00 s"), 0);
  ASSERT_EQ(m.recorder->sysex.size(), 1u);
  EXPECT_EQ(m.recorder->sysex[0],
            (std::vector<std::uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
}

TEST(MidiMacros, RunningStatusAndStrayDataBytes) {
  MacroModule m;
  // The count of messages sent is what the song-length walk charges for a macro.
  EXPECT_EQ(m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("90 3C 40 3E 40"), 0), 2u);
  EXPECT_EQ(m.recorder->shortMessages, (std::vector<std::uint32_t>{0x403C90, 0x403E90}));

  m.recorder->shortMessages.clear();
  // A data byte with no status before it is dropped and counts as no message.
  EXPECT_EQ(m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("7F"), 0), 0u);
  EXPECT_TRUE(m.recorder->shortMessages.empty());
}

TEST(MidiMacros, FilterMessagesSetTheChannelFilter) {
  MacroModule m;
  ChannelState& chn = m.channel();
  chn.cutoff = 127;
  // F0F000 sets the cutoff and F0F001 the resonance straight from z, so 0x40 gives cutoff 64.
  // These internal messages never reach the plug-in.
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
  // Each tick moves the cutoff by the remaining distance divided by the ticks left: with speed 6
  // at tick 1, 20 + (70 - 20) / 5 = 30.
  set_tick(*m.sndFile, 1);  // five ticks left in the row
  m.sndFile->ProcessMidiMacro(state, 0, true, macro("F0F000z"), 70);
  EXPECT_EQ(chn.cutoff, 30);
  set_tick(*m.sndFile, 5);  // the last tick reaches the target
  m.sndFile->ProcessMidiMacro(state, 0, true, macro("F0F000z"), 70);
  EXPECT_EQ(chn.cutoff, 70);
}

TEST(MidiMacros, PluginParametersAndStopMessages) {
  MacroModule m;
  // F0F1 nn addresses plug-in parameter 0x80 + nn, here 128 + 5 = 133, and z = 0x40 becomes
  // 64/127.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F1 05 z"), 0x40);
  ASSERT_EQ(m.recorder->parameters.size(), 1u);
  EXPECT_EQ(m.recorder->parameters[0].first, 133u);
  EXPECT_FLOAT_EQ(m.recorder->parameters[0].second, 64.0f / 127.0f);

  // Stop opens every channel's filter before it is passed on.
  m.sndFile->m_PlayState.channels[1].cutoff = 10;
  m.sndFile->m_PlayState.channels[1].resonance = 90;
  // Channel 1 is not the macro's channel, yet FC still resets its filter to cutoff 127 and
  // resonance 0, and the byte is forwarded as 0xFC.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("FC"), 0);
  EXPECT_EQ(m.sndFile->m_PlayState.channels[1].cutoff, 127);
  EXPECT_EQ(m.sndFile->m_PlayState.channels[1].resonance, 0);
  EXPECT_EQ(m.recorder->shortMessages, (std::vector<std::uint32_t>{0xFC}));
}

TEST(MidiMacros, SimulationRecordsPluginChangesAndSendsNothing) {
  MacroModule m;
  PlaybackState& state = m.sndFile->m_PlayState;
  // While a plug-in state record is open, ProcessMidiMacro writes parameter and dry-ratio changes
  // into it instead of to the plug-in, and the note-on is not sent at all.
  state.StartPluginStateRecord();
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("F0F1 05 z"), 0x40);
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("F0F003z"), 0x7F);
  m.sndFile->ProcessMidiMacro(state, 0, false, macro("90 3C 40"), 0);
  EXPECT_TRUE(m.recorder->parameters.empty());
  EXPECT_TRUE(m.recorder->shortMessages.empty());
  ASSERT_EQ(state.pluginStateRecord->parameters.size(), 1u);
  const auto& [key, value] = *state.pluginStateRecord->parameters.begin();
  // The record keys plug-ins by slot index, so slot 0 here, with parameter 133 from F0F1 05.
  EXPECT_EQ(key.plugin, 0u);
  EXPECT_EQ(key.parameter, 133u);
  EXPECT_FLOAT_EQ(value, 64.0f / 127.0f);
  // F0F003 with 0x7F gives a dry ratio of 0, the same value a live plug-in gets in
  // PluginParametersAndDryWet.
  EXPECT_FLOAT_EQ(state.pluginStateRecord->dryRatios.at(0), 0.0f);
}

TEST(MidiMacros, MutedChannelStillRunsItsMacro) {
  MacroModule m;
  ChannelState& chn = m.channel();
  add_sample(*m.sndFile, 1, 100);
  chn.flags |= ChnMute;
  chn.cutoff = 127;
  // Parametered()[0] is the macro a MacroTrigger command runs, and the command's 0x30 becomes z.
  m.sndFile->m_MidiCfg.Parametered()[0] = macro("F0F000z");
  chn.rowCell.command = EffectType::MacroTrigger;
  chn.rowCell.param = 0x30;
  set_tick(*m.sndFile, 0);
  // The macro runs while the tick is prepared, even though ChnMute keeps the channel out of the
  // mix, as m_nMixChannels of 0 shows.
  m.sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.cutoff, 0x30);
  EXPECT_EQ(m.sndFile->m_nMixChannels, 0);
}

TEST(MidiMacros, ChannelLetterAndChecksumPlacement) {
  struct Case {
    const char* what;
    std::string text;
    std::uint8_t param;
    Bytes expected;
  };
  // In the third case only the byte 01 sits at the sixth position or later, so the checksum is 128
  // - 1 = 0x7F.
  const std::vector<Case> cases = {
      {"no checksum without an F0 far enough back", "F0 41 s", 0, {0xF0, 0x41}},
      {"an s that writes nothing keeps the half byte open", "5s6", 0, {0x56}},
      {"a half byte before the checksum is summed first",
       "F0 41 10 42 12 1 s",
       0,
       {0xF0, 0x41, 0x10, 0x42, 0x12, 0x01, 0x7F}},
      {"channel letter as the low digit of a control change", "Bc 07 z", 0x7F, {0xB2, 0x07, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstrumentMacroModule m;
    EXPECT_EQ(m.Evaluate(c.text, c.param), c.expected);
  }
}

TEST(MidiMacros, ChannelAndInstrumentValues) {
  InstrumentMacroModule m;
  ChannelState& chn = m.channel(0);
  InstrumentRecord& ins = *m.sndFile->m_Instruments[1];
  ins.m_midiBank = 300;  // bank - 1 = 299 = 0x12B
  ins.m_midiProgram = 5;
  chn.offsetMemory = 0x1234;
  chn.flags |= ChnBackwards;
  chn.pan = 256;
  chn.realPan = 100;
  chn.calculatedVolume = 16384;
  // Bank 300 is sent as 299: a gives 299 >> 7 = 2 and b gives 299 & 0x7F = 0x2B. p gives program 5
  // as 4, o gives the high byte 0x12, m gives 1 for backwards, x gives 127 for pan 256, y gives 50
  // for real pan 100 and u gives 127 for calculated volume 16384.
  EXPECT_EQ(m.Evaluate("a b p o m x y u"), (Bytes{0x02, 0x2B, 0x04, 0x12, 0x01, 127, 50, 127}));

  // A background voice names the pattern channel it came from; a note that is not a real note is 0.
  ChannelState& voice = m.channel(130);
  // masterChannel counts from 1, so 3 means pattern channel index 2, the same value h gives for
  // channel 2 itself below.
  voice.masterChannel = 3;
  voice.lastNote = NoteKeyOff;
  EXPECT_EQ(m.Evaluate("h n c", 0, 130), (Bytes{0x02, 0x00, 0x00}));
  EXPECT_EQ(m.Evaluate("h", 0, 2), (Bytes{0x02}));
}

TEST(MidiMacros, VelocityAndVolumeStayInsideTheDataRange) {
  struct Case {
    const char* what;
    std::int32_t volume, swing, calculated;
    std::uint32_t global;
    bool swingCounts;
    Bytes expected;  // v, u
  };
  // v follows volume times global volume and u follows calculated volume, and each is kept between
  // 1 and 127. Full scale gives 127 rather than 128, zero gives 1, and a quarter of global volume
  // turns 256 into 32. Without the swing flag, volume 10 gives v = 5.
  const std::vector<Case> cases = {
      {"full volume is 127, not 128", 256, 0, 16384, 256, false, {127, 127}},
      {"silence still gives velocity 1", 0, 0, 0, 256, false, {1, 1}},
      {"half of everything", 128, 0, 8192, 256, false, {64, 64}},
      {"global volume scales both", 256, 0, 16384, 64, false, {32, 32}},
      {"a negative swing offset is clamped, not wrapped", 10, -40, 0, 256, true, {1, 1}},
      {"swing ignored without the behaviour", 10, -40, 0, 256, false, {5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstrumentMacroModule m;
    ChannelState& chn = m.channel(0);
    chn.volume = c.volume;
    chn.volumeSwing = static_cast<std::int16_t>(c.swing);
    chn.calculatedVolume = c.calculated;
    m.sndFile->m_PlayState.globalVolume = c.global;
    // With swing-as-offset off, only CompatVelocityIncludesSwing decides whether volumeSwing
    // enters v; 10 - 40 falls below zero and ends at 1.
    m.sndFile->m_playBehaviour.set(CompatSwingAsOffset, false);
    m.sndFile->m_playBehaviour.set(CompatVelocityIncludesSwing, c.swingCounts);
    EXPECT_EQ(m.Evaluate("v u"), c.expected);
  }
}

TEST(MidiMacros, StopsWhenTheBufferIsFull) {
  InstrumentMacroModule m;
  // With 2 bytes of room only 11 22 are written. In 1n the lone 1 becomes a byte when n follows,
  // and n then finds no room.
  EXPECT_EQ(m.Evaluate("11 22 33 44", 0, 0, 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(m.Evaluate("1n", 0, 0, 1), (Bytes{0x01}));
  // A text of 32 characters has no NUL; all of it is read and nothing past it.
  MacroText full;
  full.fill('9');
  // The 32-character text fills the MacroText array; a macroBuffer of 33 entries shows it was read
  // up to the array's end and no further.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, full, 0);
  EXPECT_EQ(m.sndFile->m_PlayState.macroBuffer.size(), 33u);
}

TEST(MidiMacros, BytesAreCutIntoMessages) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::uint32_t> midi;
    std::vector<Bytes> sysex;
  };
  const std::vector<Case> cases = {
      {"one note-on on MIDI channel 3", "9c n v", {0x40'3C'92}, {}},
      {"program change is two bytes, the rest 0", "C0 05", {0x05'C0}, {}},
      {"a message cut short by the end of the text", "90 3C", {0x3C'90}, {}},
      {"a SysEx ends at its F7 and the next message follows", "F0 7E F7 80 3C 00", {0x00'3C'80}, {{0xF0, 0x7E, 0xF7}}},
      {"a one-byte real-time message", "F8", {0xF8}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstrumentMacroModule m;
    m.Play(c.text);
    EXPECT_EQ(m.recorder->shortMessages, c.midi);
    EXPECT_EQ(m.recorder->sysex, c.sysex);
  }
}

TEST(MidiMacros, OnlyChannelsThatOwnAPluginSendMidi) {
  InstrumentMacroModule m;
  // A muted channel still reaches its plug-in: the lookup ignores mutes.
  m.channel(0).flags |= ChnMute;
  m.Play("90 3C 40");
  EXPECT_EQ(m.recorder->shortMessages.size(), 1u);

  m.channel(0).flags |= ChnPluginBypass;
  // With ChnPluginBypass set, this play sends nothing, as the unchanged count of 1 below shows.
  m.Play("90 3C 40");
  // A background voice without a pattern channel behind it has no plug-in to play.
  m.sndFile->m_ChannelSettings[0].m_mixPlugin = 0;
  // Channel 200 has no masterChannel set and channel 0's plug-in is cleared, so no plug-in is
  // found.
  m.Play("90 3C 40", 0, false, 200);
  EXPECT_EQ(m.recorder->shortMessages.size(), 1u);

  // A voice moved from channel 1 plays through that channel's plug-in.
  m.sndFile->m_ChannelSettings[0].m_mixPlugin = 1;
  m.channel(200).masterChannel = 1;
  // masterChannel 1 leads back to pattern channel 0, whose plug-in 1 is the recorder; channel 200
  // carries no bypass flag of its own, so this play is sent.
  m.Play("90 3C 40", 0, false, 200);
  EXPECT_EQ(m.recorder->shortMessages.size(), 2u);

  // An empty or out-of-range slot is no plug-in.
  m.sndFile->m_ChannelSettings[1].m_mixPlugin = 251;
  // Channel 1 now names slot 251, so this play sends nothing.
  m.Play("90 3C 40", 0, false, 1);
  EXPECT_EQ(m.recorder->shortMessages.size(), 2u);
}

TEST(MidiMacros, FilterMessagesDropSavedValuesAndSetTheMode) {
  InstrumentMacroModule m;
  ChannelState& chn = m.channel(0);
  chn.savedCutoff = 100;
  chn.savedResonance = 10;
  // Any filter message clears the saved cutoff and resonance and turns on ChnFilter.
  m.Play("F0F000z", 0x40);
  m.Play("F0F001z", 0x20);
  EXPECT_EQ(chn.savedCutoff, 0);
  EXPECT_EQ(chn.savedResonance, 0);
  EXPECT_TRUE(chn.flags & ChnFilter);

  // F0F002 sets the filter mode from z, and 0x10 gives mode 1.
  m.Play("F0F002z", 0x10);
  EXPECT_EQ(chn.filterMode, 1);
  m.Play("F0F002z", 0x20);
  EXPECT_EQ(chn.filterMode, 1) << "modes above 0x1F are ignored";
}

TEST(MidiMacros, PluginParametersAndDryWet) {
  InstrumentMacroModule m;
  m.Play("F0F1 05 z", 0x40);
  // F0F0 with a byte of 0x80 or more addresses parameter byte - 0x80, here 3, and 0x7F becomes
  // 1.0.
  m.Play("F0F0 83 z", 0x7F);
  ASSERT_EQ(m.recorder->parameters.size(), 2u);
  EXPECT_EQ(m.recorder->parameters[0].first, 133u);
  EXPECT_FLOAT_EQ(m.recorder->parameters[0].second, 64.0f / 127.0f);
  EXPECT_EQ(m.recorder->parameters[1].first, 3u);
  EXPECT_FLOAT_EQ(m.recorder->parameters[1].second, 1.0f);

  // F0F003 sets the dry ratio as the inverse of z: 0x00 gives 1.0 and 0x7F gives 0.0.
  m.Play("F0F003z", 0x00);
  EXPECT_FLOAT_EQ(m.sndFile->m_MixPlugins[0].m_dryRatio, 1.0f);
  m.Play("F0F003z", 0x7F);
  EXPECT_FLOAT_EQ(m.sndFile->m_MixPlugins[0].m_dryRatio, 0.0f);

  // A macro may name its plug-in; slot 2 is empty.
  m.sndFile->ProcessMidiMacro(m.sndFile->m_PlayState, 0, false, macro("F0F1 05 z"), 0x10, 2);
  EXPECT_EQ(m.recorder->parameters.size(), 2u);
}

TEST(MidiMacros, SmoothParameterLettersGlideFromTheLastValue) {
  InstrumentMacroModule m;
  ChannelState& chn = m.channel(0);
  PlaybackState& ps = m.sndFile->m_PlayState;
  // Any value of 0x80 or more means no smooth value has been stored yet.
  EXPECT_GE(chn.lastSmoothMacroValue, 0x80) << "a fresh channel has no last value";

  // Without a last value the parameter is taken as it is and remembered.
  ps.tickCount = 1;
  m.Play("B0 07 z", 0x40, true);
  EXPECT_EQ(chn.lastSmoothMacroValue, 0x40);
  // Then each tick moves a share of what is left: 64 + (14 - 64) / 4 = 51.5 -> 52.
  ps.tickCount = 2;
  m.Play("B0 07 z", 0x0E, true);
  EXPECT_EQ(chn.lastSmoothMacroValue, 52);
  // 0x34 is the 52 worked out above, sent as the value of controller B0 07.
  EXPECT_EQ(m.recorder->shortMessages, (std::vector<std::uint32_t>{0x40'07'B0, 0x34'07'B0}));

  // A plain macro jumps and restarts the glide there.
  m.Play("B0 07 z", 0x10, false);
  EXPECT_EQ(chn.lastSmoothMacroValue, 0x10);

  // Resetting the note state forgets the value.
  chn.Reset(ChannelResetNote, *m.sndFile, 0, 0);
  EXPECT_GE(chn.lastSmoothMacroValue, 0x80);
}

}  // namespace
