// Playing-voice records and the play state: construction, the three reset groups, stopping, and the
// small channel helpers the engine uses on notes, pan and tuning frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/engine/PlaybackState.hpp"
#include "soundlib/mixer/ResonantFilter.hpp"
#include "soundlib/model/Tuning.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

// Every field of a record set to a non-zero marker, so a reset shows exactly what it touched.
ChannelState MarkedChannel(const SampleRecord* smp, const InstrumentRecord* ins) {
  // Every field not set below stays zero. Each marker differs from the value any reset writes, for
  // example cutoff 50 against 127 and pan 40 against 128, so an unchanged field and a reset field
  // can always be told apart.
  ChannelState chn{};
  chn.position = 0x1234'0000'0000;
  chn.increment = 0x10000;
  chn.currentData = &chn;
  chn.leftVol = chn.rightVol = 100;
  chn.newLeftVol = chn.newRightVol = 101;
  chn.leftRamp = chn.rightRamp = 3;
  chn.rampLeftVol = chn.rampRightVol = 400;
  chn.length = 500;
  chn.loopStart = 10;
  chn.loopEnd = 400;
  // Two real flag bits, so the tests can tell flags that a reset adds to from flags it replaces.
  chn.flags = ChnLoop | ChnSixteenBit;
  chn.clickLeft = chn.clickRight = 7;
  chn.rampLength = 9;
  chn.sample = smp;
  chn.instrument = ins;
  chn.startOffset = 11;
  chn.offsetMemory = 12;
  chn.prevFlags = ChnLoop;
  chn.volume = 200;
  chn.pan = 40;
  chn.fadeOutVolume = 65536;
  chn.period = 428;
  chn.sampleRate = 8363;
  chn.portamentoTarget = 300;
  chn.channelVolume = 32;
  chn.patternLoopStart = 5;
  chn.detune = 4;
  chn.savedPan = 41;
  // A non-empty cell, so the note reset visibly empties it and the mixing reset visibly keeps it.
  chn.rowCell = PatternCell{61, 1, VolumeEffectType::None, EffectType::Arpeggio, 0, 0x37};
  chn.savedResonance = 3;
  chn.savedCutoff = 4;
  chn.note = 61;
  chn.newNote = 62;
  chn.lastNote = 63;
  chn.arpeggioNote = 64;
  chn.pluginArpeggioBase = 65;
  chn.pendingInstrument = 2;
  chn.lastInstrument = 3;
  chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Arpeggio);
  chn.retriggerMemory = 5;
  chn.retriggerCount = 6;
  chn.vibratoPosition = chn.tremoloPosition = chn.panbrelloPosition = 8;
  chn.autoVibratoPosition = 9;
  chn.highOffset = 1;
  chn.cutoff = 50;
  chn.resonance = 60;
  chn.tremorState = 0x80;
  chn.patternLoopCount = 2;
  chn.vuLeft = chn.vuRight = 90;
  chn.filterMode = 1;
  chn.invertLoopSpeed = 3;
  // With all eight bits set, the value after a reset shows the exact mask that reset keeps. The
  // note reset leaves 0xE0, and the mixing reset clears only the two tuning recompute bits.
  chn.rowState = 0xFF;
  chn.tuningSteps = 17;
  return chn;
}

// The fixture gives an IT-type module with no play behaviours set. The blank sample and instrument
// only supply distinct non-null addresses for the marker's pointers.
class ChannelReset : public ::testing::Test {
protected:
  std::unique_ptr<CSoundFile> sndFile = korvane_test::make_module(ModTypeIt, 4);
  SampleRecord sample{};
  InstrumentRecord instrument{};
};

TEST_F(ChannelReset, NoteStateClearsOnlyTheNoteFields) {
  const ChannelState before = MarkedChannel(&sample, &instrument);
  ChannelState chn = before;
  // The arguments are the reset group, the module, the channel index and the flag to use for
  // muting. Channel 0 reads m_ChannelSettings[0], but the note group does not touch the settings
  // fields.
  chn.Reset(ChannelResetNote, *sndFile, 0, ChnSettingsMute);

  EXPECT_EQ(chn.note, 0);
  EXPECT_EQ(chn.newNote, 0);
  EXPECT_EQ(chn.arpeggioNote, 0);
  EXPECT_EQ(chn.pluginArpeggioBase, 0);
  EXPECT_EQ(chn.pendingInstrument, 0);
  EXPECT_EQ(chn.lastInstrument, 0);
  EXPECT_EQ(chn.activePerTickCommand, 0);
  EXPECT_EQ(chn.patternLoopCount, 0);
  EXPECT_EQ(chn.patternLoopStart, 0u);
  EXPECT_EQ(chn.startOffset, 0u);
  EXPECT_EQ(chn.detune, 0);
  EXPECT_EQ(chn.tremorState, 0);
  EXPECT_EQ(chn.invertLoopSpeed, 0);
  EXPECT_EQ(chn.sample, nullptr);
  EXPECT_EQ(chn.instrument, nullptr);
  EXPECT_EQ(chn.portamentoTarget, 0);
  EXPECT_EQ(chn.fadeOutVolume, 0);
  EXPECT_EQ(chn.prevFlags, 0u);
  // The note reset adds the key-released and fade bits on top of the existing flags instead of
  // clearing them.
  EXPECT_EQ(chn.flags, before.flags | ChnKeyReleased | ChnNoteFade);
  EXPECT_EQ(chn.rowState, 0xE0);  // the tuning recompute requests and bit 7 survive
  EXPECT_TRUE(chn.rowCell.IsEmpty());
  EXPECT_EQ(chn.rowCell, PatternCell{});
  // Without CompatRetriggerPlainParameter the retrigger memory stays.
  EXPECT_EQ(chn.retriggerMemory, before.retriggerMemory);
  EXPECT_EQ(chn.retriggerCount, before.retriggerCount);

  // What belongs to the mixing state and the settings is untouched.
  EXPECT_EQ(chn.position, before.position);
  EXPECT_EQ(chn.increment, before.increment);
  EXPECT_EQ(chn.period, before.period);
  EXPECT_EQ(chn.length, before.length);
  EXPECT_EQ(chn.volume, before.volume);
  EXPECT_EQ(chn.pan, before.pan);
  EXPECT_EQ(chn.channelVolume, before.channelVolume);
  EXPECT_EQ(chn.cutoff, before.cutoff);
  EXPECT_EQ(chn.lastNote, before.lastNote);
  EXPECT_EQ(chn.savedPan, before.savedPan);
  EXPECT_EQ(chn.tuningSteps, before.tuningSteps);
  EXPECT_EQ(chn.vibratoPosition, before.vibratoPosition);
  EXPECT_EQ(chn.currentData, before.currentData);
}

// set() returns the behaviour set, so the two calls chain. With these behaviours the note fields
// reset to 1 instead of 0, and the retrigger memory and count are reset as well.
TEST_F(ChannelReset, NoteStateFollowsItsBehaviours) {
  sndFile->m_playBehaviour.set(CompatResetNoteIsOne).set(CompatRetriggerPlainParameter);
  ChannelState chn = MarkedChannel(&sample, &instrument);
  chn.Reset(ChannelResetNote, *sndFile, 0, ChnSettingsMute);
  EXPECT_EQ(chn.note, 1);
  EXPECT_EQ(chn.newNote, 1);
  EXPECT_EQ(chn.retriggerMemory, 1);
  EXPECT_EQ(chn.retriggerCount, 0);
}

TEST_F(ChannelReset, MixingStateClearsOnlyTheMixingFields) {
  const ChannelState before = MarkedChannel(&sample, &instrument);
  ChannelState chn = before;
  chn.Reset(ChannelResetMixing, *sndFile, 0, ChnSettingsMute);

  // This is a different mask from the note reset's 0xE0: here only the two tuning bits go and bits
  // 0 to 4 stay.
  EXPECT_EQ(chn.rowState, 0xFF & ~(RowStateRecalcTuningFirst | RowStateRecalcTuningNow));
  EXPECT_EQ(chn.position, 0u);
  EXPECT_EQ(chn.increment, 0);
  EXPECT_EQ(chn.period, 0);
  EXPECT_EQ(chn.length, 0u);
  EXPECT_EQ(chn.loopStart, 0u);
  EXPECT_EQ(chn.loopEnd, 0u);
  EXPECT_EQ(chn.clickLeft, 0);
  EXPECT_EQ(chn.clickRight, 0);
  EXPECT_EQ(chn.sample, nullptr);
  EXPECT_EQ(chn.instrument, nullptr);
  EXPECT_EQ(chn.filterMode, 0);
  EXPECT_EQ(chn.leftVol, 0);
  EXPECT_EQ(chn.rightVol, 0);
  EXPECT_EQ(chn.newLeftVol, 0);
  EXPECT_EQ(chn.newRightVol, 0);
  EXPECT_EQ(chn.leftRamp, 0);
  EXPECT_EQ(chn.rightRamp, 0);
  EXPECT_EQ(chn.volume, 0);
  EXPECT_EQ(chn.vibratoPosition, 0);
  EXPECT_EQ(chn.tremoloPosition, 0);
  EXPECT_EQ(chn.panbrelloPosition, 0);
  EXPECT_EQ(chn.highOffset, 0);
  // The cutoff resets to 127, not to zero, while the resonance goes to zero.
  EXPECT_EQ(chn.cutoff, 127);
  EXPECT_EQ(chn.resonance, 0);
  EXPECT_EQ(chn.vuLeft, 0);
  EXPECT_EQ(chn.vuRight, 0);
  // The tuning steps are cleared here, while the note reset keeps them.
  EXPECT_EQ(chn.tuningSteps, 0);

  // The note state, the ramp values, the data pointer and the settings stay.
  EXPECT_EQ(chn.note, before.note);
  EXPECT_EQ(chn.flags, before.flags);
  EXPECT_EQ(chn.rampLeftVol, before.rampLeftVol);
  EXPECT_EQ(chn.currentData, before.currentData);
  EXPECT_EQ(chn.fadeOutVolume, before.fadeOutVolume);
  EXPECT_EQ(chn.autoVibratoPosition, before.autoVibratoPosition);
  EXPECT_EQ(chn.pan, before.pan);
  EXPECT_EQ(chn.channelVolume, before.channelVolume);
  EXPECT_EQ(chn.savedPan, before.savedPan);
  EXPECT_EQ(chn.rowCell, before.rowCell);
}

// Index 126 reads its own entry in m_ChannelSettings. In the background-voice test, indices 127
// and 255 get fixed values instead.
TEST_F(ChannelReset, SettingsOfAPatternChannel) {
  ChannelSettings& settings = sndFile->m_ChannelSettings[126];
  settings.m_flags = ChnSurround | ChnMute;
  settings.m_pan = 200;
  settings.m_volume = 20;
  const ChannelState before = MarkedChannel(&sample, &instrument);
  ChannelState chn = before;
  chn.Reset(ChannelResetSettings, *sndFile, 126, ChnSettingsMute);
  // Muted in its settings: the settings' mute flag, not the engine's.
  EXPECT_EQ(chn.flags, ChnSurround | ChnSettingsMute);
  EXPECT_EQ(chn.pan, 200);
  EXPECT_EQ(chn.channelVolume, 20);
  // The saved pan, cutoff and resonance are cleared by the settings group, while note and mixing
  // fields stay.
  EXPECT_EQ(chn.savedPan, 0);
  EXPECT_EQ(chn.savedResonance, 0);
  EXPECT_EQ(chn.savedCutoff, 0);
  EXPECT_EQ(chn.note, before.note);
  EXPECT_EQ(chn.length, before.length);
  EXPECT_EQ(chn.cutoff, before.cutoff);

  // The flags are replaced again on the second reset, so clearing the settings flags gives 0
  // rather than the earlier surround and mute bits.
  settings.m_flags = 0;
  chn.Reset(ChannelResetSettings, *sndFile, 126, ChnSettingsMute);
  EXPECT_EQ(chn.flags, 0u);
}

// This checks one field from each group. The settings pan of 32 wins, and the note, mixing and
// settings defaults all apply in one call.
TEST_F(ChannelReset, AllGroupsTogether) {
  sndFile->m_ChannelSettings[0].m_pan = 32;
  ChannelState chn = MarkedChannel(&sample, &instrument);
  chn.Reset(ChannelResetAll, *sndFile, 0, ChnSettingsMute);
  EXPECT_EQ(chn.flags, 0u);  // the settings' flags replace what the note state added
  EXPECT_EQ(chn.pan, 32);
  EXPECT_EQ(chn.note, 0);
  EXPECT_EQ(chn.length, 0u);
  EXPECT_EQ(chn.cutoff, 127);
}

// For indices 127 and 255, m_ChannelSettings is not consulted in this test. The result is flags 0,
// pan 128 and channel volume 64, with the saved values cleared and the note and mixing fields
// kept.
TEST_F(ChannelReset, SettingsOfABackgroundVoice) {
  for (const std::uint32_t index : {127u, 255u}) {
    const ChannelState before = MarkedChannel(&sample, &instrument);
    ChannelState chn = before;
    chn.Reset(ChannelResetSettings, *sndFile, index, ChnSettingsMute);
    EXPECT_EQ(chn.flags, 0u);
    EXPECT_EQ(chn.pan, 128);
    EXPECT_EQ(chn.channelVolume, 64);
    EXPECT_EQ(chn.savedPan, 0);
    EXPECT_EQ(chn.savedResonance, 0);
    EXPECT_EQ(chn.savedCutoff, 0);
    EXPECT_EQ(chn.note, before.note);
    EXPECT_EQ(chn.length, before.length);
    EXPECT_EQ(chn.volume, before.volume);
  }
}

// A null sample and instrument are fine here: Stop only zeroes the playback counters, volume, VU
// meters and data pointer.
TEST(ChannelStateOps, StopSilencesTheVoice) {
  ChannelState chn = MarkedChannel(nullptr, nullptr);
  chn.Stop();
  EXPECT_EQ(chn.period, 0);
  EXPECT_EQ(chn.increment, 0);
  EXPECT_EQ(chn.position, 0u);
  EXPECT_EQ(chn.vuLeft, 0);
  EXPECT_EQ(chn.vuRight, 0);
  EXPECT_EQ(chn.volume, 0);
  EXPECT_EQ(chn.currentData, nullptr);
  EXPECT_EQ(chn.length, 500u);  // the mixer still sees the length
}

// The result is 64 when neither record is given, and the record's global volume when only one is
// given. When both are given, the two values are multiplied and divided by 64, rounding down.
TEST(ChannelStateOps, InstrumentVolume) {
  SampleRecord smp{};
  smp.m_globalVolume = 48;
  InstrumentRecord ins;
  ins.m_globalVolume = 33;
  struct Case {
    const SampleRecord* smp;
    const InstrumentRecord* ins;
    std::int32_t expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, 64},
      {&smp, nullptr, 48},
      {nullptr, &ins, 33},
      {&smp, &ins, 24},  // 48 * 33 / 64 = 24.75, rounded down
  };
  for (const Case& c : cases) {
    ChannelState chn{};
    // The result is written to instrumentVolume, not returned.
    chn.UpdateInstrumentVolume(c.smp, c.ins);
    EXPECT_EQ(chn.instrumentVolume, c.expected);
  }
}

// The note map is indexed by note minus one, so entry 60 belongs to note 61. The two out-of-range
// cases show that the transposed note is clamped to 0 or 255 rather than wrapped.
TEST(ChannelStateOps, PluginNote) {
  InstrumentRecord ins;
  ins.m_noteMap[60] = 73;  // key 61 plays note 73
  struct Case {
    std::uint8_t note;
    std::int16_t transpose;
    std::uint8_t arpeggioNote;
    const InstrumentRecord* ins;
    bool applyMap;
    bool ignoreArpeggio;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {5, 10, 0, nullptr, false, false, 0},        // below 0: clamped, not wrapped
      {120, -200, 0, nullptr, false, false, 255},  // above 255: clamped
      {61, 0, 0, &ins, true, false, 73},           // through the note map
      {61, 0, 0, &ins, false, false, 61},          // map not asked for
      {61, 0, 0, nullptr, true, false, 61},        // no instrument
      {61, 0, 50, &ins, true, false, 50},          // the arpeggio note wins
      {61, 0, 50, &ins, true, true, 73},           // unless ignored
      {200, 0, 0, &ins, true, false, 200},         // above 128: no map entry
  };
  for (const Case& c : cases) {
    ChannelState chn{};
    chn.note = c.note;
    chn.transpose = c.transpose;
    chn.arpeggioNote = c.arpeggioNote;
    chn.instrument = c.ins;
    // The streamed note and transpose identify which table row failed.
    EXPECT_EQ(chn.GetPluginNote(c.applyMap, c.ignoreArpeggio), c.expected) << int(c.note) << " " << c.transpose;
  }
}

// SetInitialPan always sets the pan. Only with CompatRestorableSetPan does it save the previous
// pan.
TEST(ChannelStateOps, SavedPanComesBack) {
  auto sndFile = korvane_test::make_module(ModTypeIt, 4);
  ChannelState chn{};
  chn.pan = 200;
  chn.flags = ChnSurround;
  chn.SetInitialPan(64, *sndFile);  // without CompatRestorableSetPan nothing is saved
  EXPECT_EQ(chn.pan, 64);
  EXPECT_EQ(chn.savedPan, 0);

  sndFile->m_playBehaviour.set(CompatRestorableSetPan);
  chn.pan = 200;
  chn.SetInitialPan(64, *sndFile);
  // Pan 200 with surround on is saved as 0x8000 | 201. Restoring at 516 gives back both pan 200
  // and surround, although the flags were cleared at 511.
  EXPECT_EQ(chn.savedPan, 0x8000 | 201);
  chn.flags = 0;
  chn.savedCutoff = 101;
  chn.savedResonance = 1;
  chn.cutoff = 5;
  chn.resonance = 5;
  // Each saved value comes back one lower (201 to 200, 101 to 100, 1 to 0), and every saved field
  // is zeroed afterwards. A saved value of zero means nothing is restored, as the next call shows.
  chn.RestoreSavedPanAndFilter();
  EXPECT_EQ(chn.pan, 200);
  EXPECT_TRUE(chn.IsSurround());
  EXPECT_EQ(chn.cutoff, 100);
  EXPECT_EQ(chn.resonance, 0);
  EXPECT_EQ(chn.savedPan, 0);
  EXPECT_EQ(chn.savedCutoff, 0);
  EXPECT_EQ(chn.savedResonance, 0);

  chn.pan = 17;
  chn.RestoreSavedPanAndFilter();  // nothing saved: nothing changes
  EXPECT_EQ(chn.pan, 17);
  EXPECT_EQ(chn.cutoff, 100);
}

// Parameters 3 to 6 set the new-note action to 0 to 3. The pairs 7/8, 9/10 and 11/12 turn the
// volume, panning and pitch envelopes off and on, and only the low nibble of the parameter is
// used.
TEST(ChannelStateOps, InstrumentControl) {
  auto itFile = korvane_test::make_module(ModTypeIt, 4);
  auto ownFile = korvane_test::make_module(ModTypeZrkm, 4);
  ChannelState chn{};
  for (std::uint8_t p = 3; p <= 6; ++p) {
    chn.ApplyInstrumentControl(p, *itFile);
    EXPECT_EQ(chn.newNoteAction, p - 3);
  }
  chn.ApplyInstrumentControl(0x78, *itFile);  // only the low nibble counts
  EXPECT_TRUE(chn.volumeEnvelope.IsEnabled());
  chn.ApplyInstrumentControl(7, *itFile);
  EXPECT_FALSE(chn.volumeEnvelope.IsEnabled());
  chn.ApplyInstrumentControl(10, *itFile);
  EXPECT_TRUE(chn.panningEnvelope.IsEnabled());
  chn.ApplyInstrumentControl(9, *itFile);
  EXPECT_FALSE(chn.panningEnvelope.IsEnabled());
  chn.ApplyInstrumentControl(12, *itFile);
  EXPECT_TRUE(chn.pitchEnvelope.IsEnabled());
  chn.ApplyInstrumentControl(11, *itFile);
  EXPECT_FALSE(chn.pitchEnvelope.IsEnabled());

  // On an IT module, 14 leaves the pitch envelope flags as they were, so they stay 0 after the 11
  // above. On the own format, 14 enables the envelope with DrivesFilter, and 13 drops DrivesFilter
  // but keeps it enabled.
  chn.ApplyInstrumentControl(14, *itFile);  // the filter form is the own format's
  EXPECT_EQ(chn.pitchEnvelope.flags, 0);
  chn.ApplyInstrumentControl(14, *ownFile);
  EXPECT_EQ(chn.pitchEnvelope.flags, ChannelEnvelopeState::Enabled | ChannelEnvelopeState::DrivesFilter);
  chn.ApplyInstrumentControl(13, *ownFile);
  EXPECT_EQ(chn.pitchEnvelope.flags, ChannelEnvelopeState::Enabled);
}

// Twelve equal ratios with a 2.0 period make each step a semitone and every twelve steps an
// octave.
TEST(ChannelStateOps, TuningFrequency) {
  auto sndFile = korvane_test::make_module(ModTypeZrkm, 4);
  std::vector<float> ratios;
  for (int i = 0; i < 12; ++i)
    ratios.push_back(std::pow(2.0f, i / 12.0f));
  const std::unique_ptr<Tuning> tuning = Tuning::MakeGroupGeometric(zrk::ustring{"12-TET"}, ratios, 2.0f, 15);
  ASSERT_NE(tuning, nullptr);
  InstrumentRecord ins;
  ins.m_noteMap[60] = 73;  // key 61 plays an octave up

  ChannelState chn{};
  chn.sampleRate = 8000;
  // The call returns 0 and leaves the period at 0 while the instrument or its tuning is missing.
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 0, *sndFile), 0u);  // no instrument
  chn.instrument = &ins;
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 0, *sndFile), 0u);  // no tuning
  EXPECT_EQ(chn.period, 0);

  ins.m_tuning = tuning.get();
  chn.note = 61;
  // With ratio 1 the frequency is 16 times the sample rate (8000 × 16 = 128000), and it is also
  // stored in period.
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 0, *sndFile), 128000u);  // middle C: ratio 1
  EXPECT_EQ(chn.period, 128000);
  // The second argument adds steps, so 12 steps double the result to 256000, while the first
  // argument scales it, so 0.5 halves it to 64000.
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 12, *sndFile), 256000u);
  EXPECT_EQ(chn.RecalcTuningFrequency(0.5f, 0, *sndFile), 64000u);
  chn.note = NoteKeyOff;  // a special note plays the last note
  chn.lastNote = 49;
  // Last note 49 is twelve steps below 61, so the result is half of 128000.
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 0, *sndFile), 64000u);

  sndFile->m_playBehaviour.set(CompatLastNoteIsRawNote);
  chn.note = 61;
  // With this behaviour, note 61 comes out an octave up, which matches the map entry 61 → 73 set
  // above.
  EXPECT_EQ(chn.RecalcTuningFrequency(1.0f, 0, *sndFile), 256000u);
  // 0xFFFFFFFF × 16 × 4 is far past 32 bits, so the expected result is the 32-bit maximum.
  chn.sampleRate = 0xFFFFFFFF;  // saturates instead of wrapping
  EXPECT_EQ(chn.RecalcTuningFrequency(4.0f, 0, *sndFile), 0xFFFFFFFFu);
}

// A tone portamento in either the volume column or the effect column counts. ClampToRange works in
// place on its first argument.
TEST(ChannelStateOps, TonePortamentoCells) {
  EXPECT_TRUE(IsTonePortamentoCell(VolumeEffectType::None, EffectType::SlideToNote));
  EXPECT_TRUE(IsTonePortamentoCell(VolumeEffectType::None, EffectType::SlideToNoteAndVolumeSlide));
  EXPECT_TRUE(IsTonePortamentoCell(VolumeEffectType::SlideToNote, EffectType::None));
  EXPECT_FALSE(IsTonePortamentoCell(VolumeEffectType::None, EffectType::Arpeggio));
  std::int32_t value = 300;
  ClampToRange(value, 0, 256);
  EXPECT_EQ(value, 256);
  value = -5;
  ClampToRange(value, 0, 256);
  EXPECT_EQ(value, 0);
}

// The filter set-up works on the channel record itself: swing offsets fold into cutoff and resonance.
TEST(ChannelStateOps, FilterSetUpOnTheRecord) {
  // The filter history is set to 99 so the test can see that the set-up clears it.
  ChannelState chn{};
  chn.cutoff = 60;
  chn.cutoffModifier = 10;
  chn.resonance = 20;
  chn.resonanceModifier = -30;
  chn.filterLeftY1 = chn.filterRightY2 = 99;
  // The cutoff becomes 60 + 10 = 70. The resonance becomes 20 − 30 = −10, clamped to 0. Both
  // modifiers are then zeroed, the filter flag is set, a coefficient is computed, and the history
  // is reset.
  const int effective = ComputeChannelFilterFor(chn, ResonantFilterSetup{}, false, true, true, 256);
  EXPECT_EQ(effective, 140);  // 70 * (256 + 256) / 256
  EXPECT_EQ(chn.cutoff, 70);
  EXPECT_EQ(chn.resonance, 0);
  EXPECT_EQ(chn.cutoffModifier, 0);
  EXPECT_EQ(chn.resonanceModifier, 0);
  EXPECT_TRUE(chn.flags & ChnFilter);
  EXPECT_NE(chn.filterA0, 0);
  EXPECT_EQ(chn.filterLeftY1, 0);
  EXPECT_EQ(chn.filterRightY2, 0);
}

// Every case fits (speed + tickDelay) × patternDelay, with a pattern delay of 0 counted as 1. For
// example, (6 + 2) × 3 = 24 and (1 + 0) × 2 = 2.
TEST(PlayState, TicksOnRow) {
  struct Case {
    std::uint32_t speed, tickDelay, patternDelay, expected;
  };
  const Case cases[] = {
      {6, 2, 0, 8}, {6, 2, 1, 8}, {6, 2, 3, 24}, {6, 0, 0, 6}, {1, 0, 2, 2},
  };
  const auto state = std::make_unique<PlaybackState>();
  for (const Case& c : cases) {
    state->speed = c.speed;
    state->tickDelay = c.tickDelay;
    state->patternDelay = c.patternDelay;
    EXPECT_EQ(state->TicksOnRow(), c.expected);
  }
}

}  // namespace
