// The module object: its state after construction, mixer settings and mix levels, Amiga panning,
// note names, and the sample and instrument slot services.
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane_test::make_module;

namespace {

// Gives a slot sample data of a few frames.
void FillSample(CSoundFile& sndFile, std::uint16_t slot, const char* name = "") {
  // The length must be set before CreateData can allocate. The failed ASSERT returns only from
  // this helper. The sample count is raised to the slot and is never lowered.
  SampleRecord& sample = sndFile.m_Samples[slot];
  sample.m_length = 4;
  ASSERT_NE(sample.CreateData(), 0u);
  std::strncpy(sndFile.m_szNames[slot].data(), name, MaxNameLength);
  sndFile.m_nSamples = std::max(sndFile.m_nSamples, slot);
}

}  // namespace

TEST(ModuleObject, FreshModuleIsEmptyWithDefaultChannelsAndTheItSpecification) {
  auto sndFile = std::make_unique<CSoundFile>();
  EXPECT_EQ(sndFile->GetType(), ModTypeNone);
  EXPECT_EQ(sndFile->GetNumChannels(), 0);
  EXPECT_EQ(sndFile->GetNumSamples(), 0);
  EXPECT_EQ(sndFile->GetNumInstruments(), 0);
  EXPECT_TRUE(sndFile->m_songName.empty());
  EXPECT_EQ(&sndFile->GetModSpecifications(), &FormatSpecsItExtended);
  // All 127 channel settings start centred at full volume with no flags and no plug-in.
  ASSERT_EQ(sndFile->m_ChannelSettings.size(), 127u);
  for (const ChannelSettings& settings : sndFile->m_ChannelSettings) {
    EXPECT_EQ(settings.m_pan, 128);
    EXPECT_EQ(settings.m_volume, 64);
    EXPECT_EQ(settings.m_flags, 0u);
    EXPECT_EQ(settings.m_mixPlugin, 0);
  }
  EXPECT_EQ(sndFile->m_nDefaultRowsPerBeat, 4u);
  EXPECT_EQ(sndFile->m_nDefaultRowsPerMeasure, 16u);
  EXPECT_EQ(sndFile->m_nPitchFactor, 0x10000u);
  EXPECT_EQ(sndFile->m_nTempoFactor, 0x10000u);
  EXPECT_EQ(sndFile->GetMixLevelType(), MixLevelType::Preset4);
  // The tuning collection exists from construction but holds no tunings.
  ASSERT_NE(sndFile->m_pTunings, nullptr);
  EXPECT_TRUE(sndFile->m_pTunings->empty());
  EXPECT_EQ(sndFile->m_Resampler.m_Settings, ResamplerSettings{});
  EXPECT_EQ(sndFile->m_Reverb.m_depth, 8);
  EXPECT_EQ(sndFile->m_Reverb.m_preset, 0u);
  EXPECT_EQ(sndFile->m_NoteNames, &NoteNamesSharp);
  EXPECT_EQ(sndFile->MessageFallbackOrder(), 2);
}

// Each module seeds its own random state, so two modules built back to back differ.
TEST(ModuleObject, TwoModulesStartWithDifferentRandomStates) {
  auto first = std::make_unique<CSoundFile>();
  auto second = std::make_unique<CSoundFile>();
  EXPECT_NE(first->m_randomState, second->m_randomState);
}

// Frames are the rate times the microseconds over one million, rounded to the nearest frame. The
// reverse setter rounds the same way: 17 × 1000000 / 48000 = 354.2 becomes 354, and 46 frames
// gives 958.3, which becomes 958.
TEST(MixerSettings, RampTimesConvertToFramesAtTheMixRate) {
  MixerSettings settings;
  ASSERT_EQ(settings.m_mixRate, 48000u);
  EXPECT_EQ(settings.RampUpFrames(), 17);    // 48000 x 363 us = 17.4 frames
  EXPECT_EQ(settings.RampDownFrames(), 46);  // 48000 x 952 us = 45.7 frames
  settings.SetRampUpFrames(17);
  EXPECT_EQ(settings.m_rampUpMicroseconds, 354);
  settings.SetRampDownFrames(46);
  EXPECT_EQ(settings.m_rampDownMicroseconds, 958);

  // Extreme values saturate instead of overflowing; a rate of 0 has no frames to convert.
  settings.m_mixRate = 0xFFFFFFFF;
  settings.m_rampUpMicroseconds = INT32_MAX;
  // 4294967295 × INT32_MAX / 1000000 far exceeds the int range, and the result is clamped to
  // INT32_MAX.
  EXPECT_EQ(settings.RampUpFrames(), INT32_MAX);
  settings.m_mixRate = 0;
  settings.SetRampUpFrames(100);
  EXPECT_EQ(settings.m_rampUpMicroseconds, INT32_MAX);
  EXPECT_FALSE(settings.IsValid());
}

TEST(MixerSettings, ValidityNeedsARateAndKnownChannelCounts) {
  struct Case {
    std::uint32_t rate, outputs, inputs;
    bool valid;
  };
  // Valid output counts here are 1, 2 and 4, and valid input counts 0, 1 and 4. Three channels is
  // refused on either side.
  const Case cases[] = {
      {48000, 2, 0, true},  {44100, 1, 1, true},  {8000, 4, 4, true},   {0, 2, 0, false},
      {48000, 3, 0, false}, {48000, 0, 0, false}, {48000, 2, 3, false},
  };
  for (const Case& c : cases) {
    MixerSettings settings;
    settings.m_mixRate = c.rate;
    settings.m_outputChannels = c.outputs;
    settings.m_inputChannels = c.inputs;
    EXPECT_EQ(settings.IsValid(), c.valid) << c.rate << " " << c.outputs << " " << c.inputs;
  }
}

TEST(MixLevels, PresetsSetTheirConstantsAndUnknownTypesActAsThree) {
  struct Case {
    std::uint8_t type;
    int exponent;
    float divisor, synthLevel;
    std::int32_t shift;
    std::uint8_t panLaw;
    bool onMaster, channelPreAmp;
  };
  // Types 0 to 5 are presets, and type 9 gets type 3's constants while m_type still reports 9. The
  // two conversion factors are inverse powers of two, for example 2^-27 and 2^27.
  const Case cases[] = {
      {0, 28, 1.0f, 100.0f, 4, 0, false, true},  {1, 31, 32.0f, 100.0f, 4, 0, false, true},
      {2, 27, 2.0f, 100.0f, 4, 0, true, true},   {3, 27, 1.0f, 128.0f, 0, 1, true, false},
      {4, 27, 0.75f, 256.0f, 1, 2, true, false}, {5, 27, 0.75f, 192.0f, 1, 3, true, false},
      {9, 27, 1.0f, 128.0f, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    MixLevelConfig levels;
    levels.m_reserved = 2.0f;
    levels.Select(static_cast<MixLevelType>(c.type));
    EXPECT_EQ(levels.m_intToFloat, std::ldexp(1.0f, -c.exponent));
    EXPECT_EQ(levels.m_floatToInt, std::ldexp(1.0f, c.exponent));
    EXPECT_EQ(levels.m_pluginLevelDivisor, c.divisor);
    EXPECT_EQ(levels.m_synthNormalLevel, c.synthLevel);
    EXPECT_EQ(levels.m_voiceAttenuationShift, c.shift);
    EXPECT_EQ(levels.m_panLaw, c.panLaw);
    EXPECT_EQ(levels.m_globalVolumeOnMaster, c.onMaster);
    EXPECT_EQ(levels.m_channelCountPreAmp, c.channelPreAmp);
    EXPECT_EQ(levels.m_reserved, 2.0f);  // not part of a preset
    EXPECT_EQ(static_cast<int>(levels.m_type), c.type);
  }
}

// Channels follow the pattern left, right, right, left, repeating every four up to channel 126.
// Panning also clears surround and puts volume back to 64.
TEST(ModuleObject, AmigaPanningPutsChannelPairsLeftRightRightLeft) {
  auto mod = make_module(ModTypeMod, 4);
  mod->m_ChannelSettings[1].m_flags = ChnSurround;
  mod->m_ChannelSettings[2].m_volume = 10;
  mod->ApplyAmigaPanning(false);
  const std::uint16_t soft[] = {64, 192, 192, 64, 64};
  for (int channel = 0; channel < 5; channel++)
    EXPECT_EQ(mod->m_ChannelSettings[channel].m_pan, soft[channel]) << channel;
  EXPECT_EQ(mod->m_ChannelSettings[126].m_pan, 192);  // 126 mod 4 = 2
  EXPECT_EQ(mod->m_ChannelSettings[1].m_flags, 0u);
  EXPECT_EQ(mod->m_ChannelSettings[2].m_volume, 64);

  // With the hard flag the same pattern uses the extremes 0 and 256 instead of 64 and 192.
  mod->m_MixerSettings.m_mixerFlags = MixerFlagHardAmigaPanning;
  mod->ApplyAmigaPanning(false);
  const std::uint16_t hard[] = {0, 256, 256, 0, 0};
  for (int channel = 0; channel < 5; channel++)
    EXPECT_EQ(mod->m_ChannelSettings[channel].m_pan, hard[channel]) << channel;

  // On S3M the call does nothing unless its argument is true.
  auto s3m = make_module(ModTypeS3m, 4);
  s3m->ApplyAmigaPanning(false);
  EXPECT_EQ(s3m->m_ChannelSettings[0].m_pan, 128);
  s3m->ApplyAmigaPanning(true);
  EXPECT_EQ(s3m->m_ChannelSettings[0].m_pan, 64);
}

TEST(ModuleObject, NoteNames) {
  struct Case {
    std::uint8_t note;
    const char* text;
  };
  const Case cases[] = {{1, "C-0"},   {2, "C#0"},   {61, "C-5"},  {120, "B-9"}, {0, "..."},   {121, "???"},
                        {250, "???"}, {251, "PCs"}, {252, "PC "}, {253, "~~~"}, {254, "^^^"}, {255, "==="}};
  for (const Case& c : cases)
    EXPECT_EQ(FormatNoteName(c.note, NoteNamesSharp), c.text) << static_cast<int>(c.note);
  EXPECT_EQ(FormatNoteName(2, NoteNamesFlat), "Db0");
  auto sndFile = std::make_unique<CSoundFile>();
  // GetNoteName uses the module's sharp table, so 14 gives octave 1, step 1, which is C#.
  EXPECT_EQ(sndFile->GetNoteName(14), "C#1");
}

// The name table covers slots up to 3999. A full 32 bytes without a terminator still reads back as
// 32 characters. Instrument names are empty for slot 256 and for any slot not yet taken.
TEST(ModuleObject, NamesOutsideTheSlotsAreEmpty) {
  auto sndFile = std::make_unique<CSoundFile>();
  std::memcpy(sndFile->m_szNames[3999].data(), "0123456789abcdef0123456789abcdef", 32);
  EXPECT_EQ(sndFile->GetSampleName(3999), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(sndFile->GetSampleName(4000), "");
  EXPECT_EQ(sndFile->GetInstrumentName(256), "");
  EXPECT_EQ(sndFile->GetInstrumentName(5), "");
  InstrumentRecord* instrument = sndFile->TakeInstrumentSlot(5);
  ASSERT_NE(instrument, nullptr);
  std::strcpy(instrument->m_name, "Bass");
  EXPECT_EQ(sndFile->GetInstrumentName(5), "Bass");
}

// The vector is indexed by slot, entry 0 included, and a false entry removes that slot. The return
// value counts the samples removed.
TEST(ModuleObject, RemovingTheLastSamplesLowersTheCount) {
  auto sndFile = make_module(ModTypeIt, 4);
  for (std::uint16_t slot = 1; slot <= 4; slot++)
    FillSample(*sndFile, slot, "name");

  // Removing a middle sample leaves the count and blanks its name.
  EXPECT_EQ(sndFile->RemoveSamples({true, true, false, true, true}), 1);
  EXPECT_EQ(sndFile->GetNumSamples(), 4);
  EXPECT_FALSE(sndFile->m_Samples[2].HasSampleData());
  EXPECT_EQ(sndFile->GetSampleName(2), "");
  EXPECT_EQ(sndFile->GetSampleName(1), "name");

  // Removing the last two lowers the count past them.
  EXPECT_EQ(sndFile->RemoveSamples({true, true, true, false, false}), 2);
  EXPECT_EQ(sndFile->GetNumSamples(), 2);

  // A vector shorter than the count touches only the slots it names; an empty one nothing.
  EXPECT_EQ(sndFile->RemoveSamples({false}), 0);
  EXPECT_EQ(sndFile->RemoveSamples({}), 0);
  EXPECT_EQ(sndFile->GetNumSamples(), 2);
  EXPECT_TRUE(sndFile->m_Samples[1].HasSampleData());
}

// DiscardSample drops the data and the format bits in the low byte but keeps the loop flag. Slot 0
// and slots past the table are refused.
TEST(ModuleObject, DiscardSampleClearsDataAndFormatFlags) {
  auto sndFile = make_module(ModTypeIt, 4);
  FillSample(*sndFile, 3);
  sndFile->m_Samples[3].m_flags |= SampleFlag16Bit | SampleFlagStereo | SampleFlagLoop;
  EXPECT_TRUE(sndFile->DiscardSample(3));
  EXPECT_EQ(sndFile->m_Samples[3].m_length, 0u);
  EXPECT_EQ(sndFile->m_Samples[3].m_data, nullptr);
  EXPECT_EQ(sndFile->m_Samples[3].m_flags & 0xFF, SampleFlagLoop);
  EXPECT_FALSE(sndFile->DiscardSample(0));
  EXPECT_FALSE(sndFile->DiscardSample(4000));
}

// The first argument names the asking instrument (0xFFFF for none) and the second the slot to
// start from.
TEST(ModuleObject, FindUnusedSampleSkipsSlotsOfOtherInstruments) {
  auto sndFile = make_module(ModTypeIt, 4);
  // Slot 1 is named but empty, slot 2 is used by instrument 1, slot 3 is free.
  std::strcpy(sndFile->m_szNames[1].data(), "kept name");
  FillSample(*sndFile, 2);
  sndFile->TakeInstrumentSlot(1, 2);
  sndFile->m_nSamples = 3;
  EXPECT_EQ(sndFile->FindUnusedSample(0xFFFF, 1), 3);
  // With everything from the start up to the maximum mapped by another instrument: none.
  sndFile->m_pModSpecs = &FormatSpecsMod;  // 31 samples
  // Slots 3 to 31 each go to their own instrument, 5 to 33, so every slot from 2 upward is mapped
  // by someone else.
  for (std::uint16_t slot = 3; slot <= 31; slot++)
    sndFile->TakeInstrumentSlot(static_cast<std::uint16_t>(slot % 200 + 2), slot);
  EXPECT_EQ(sndFile->FindUnusedSample(0xFFFF, 2), -1);
  // The named empty slot is found only once every unnamed one was rejected.
  EXPECT_EQ(sndFile->FindUnusedSample(0xFFFF, 1), 1);
  // An instrument may reuse a slot with data that it maps itself.
  EXPECT_EQ(sndFile->FindUnusedSample(1, 2), 2);
}

// Instrument slots run from 1 to 255, so 0 and 256 are refused.
TEST(ModuleObject, InstrumentSlotsAndSampleResolution) {
  auto sndFile = make_module(ModTypeIt, 4);
  EXPECT_EQ(sndFile->TakeInstrumentSlot(0), nullptr);
  EXPECT_EQ(sndFile->TakeInstrumentSlot(256), nullptr);
  sndFile->m_nSamples = 5;
  // Without instruments a sample number resolves to itself when it exists.
  EXPECT_EQ(sndFile->ResolveSampleForNote(61, 5), 5);
  EXPECT_EQ(sndFile->ResolveSampleForNote(61, 6), 0);

  InstrumentRecord* instrument = sndFile->TakeInstrumentSlot(3, 4);
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(sndFile->GetNumInstruments(), 3);
  // The map is indexed by note - 1, so note 61 reads entry 60 (sample 9, past the count of 5,
  // giving 0) and note 62 reads a default entry that names sample 4. Missing instruments 2 and 4
  // resolve to 0.
  instrument->m_sampleMap[60] = 9;  // beyond the sample count
  instrument->m_volumeEnvelope.m_points.push_back({0, 64});
  EXPECT_EQ(sndFile->ResolveSampleForNote(61, 3), 0);
  EXPECT_EQ(sndFile->ResolveSampleForNote(62, 3), 4);
  EXPECT_EQ(sndFile->ResolveSampleForNote(0, 3), 0);
  EXPECT_EQ(sndFile->ResolveSampleForNote(62, 4), 0);
  EXPECT_EQ(sndFile->ResolveSampleForNote(62, 2), 0);
  EXPECT_TRUE(sndFile->InstrumentUsesSample(3, 4));
  EXPECT_FALSE(sndFile->InstrumentUsesSample(2, 4));
  // The search for a free slot starts at its argument: from 1 it finds 1, and from 3 it skips the
  // taken slot and finds 4.
  EXPECT_EQ(sndFile->FindFreeInstrumentSlot(), 1);
  EXPECT_EQ(sndFile->FindFreeInstrumentSlot(3), 4);

  // Taking an occupied slot resets the record where it is.
  EXPECT_EQ(sndFile->TakeInstrumentSlot(3, 1), instrument);
  EXPECT_EQ(instrument->m_sampleMap[60], 1);
  EXPECT_TRUE(instrument->m_volumeEnvelope.m_points.empty());
}

// Instrument 1 maps sample 1 but never plays, and sample 3 belongs to no instrument. Only sample 2
// is reached, first through an explicit instrument and then through a note-only cell that reuses
// it.
TEST(ModuleObject, DetectUnusedSamplesFollowsTheInstrumentsOfThePatterns) {
  auto sndFile = make_module(ModTypeIt, 2);
  for (std::uint16_t slot = 1; slot <= 3; slot++)
    FillSample(*sndFile, slot);
  sndFile->TakeInstrumentSlot(1, 1);
  sndFile->TakeInstrumentSlot(2, 2);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 4));
  sndFile->m_Patterns[0].GetCell(0, 1) = PatternCell{61, 2};
  sndFile->m_Patterns[0].GetCell(2, 1).note = 62;  // instrument 2 again, from the channel's memory
  std::vector<bool> used;
  // The vector is indexed by slot, entry 0 included, so four samples need five entries... and the
  // returned count of 2 covers slots 1 and 3.
  EXPECT_EQ(sndFile->DetectUnusedSamples(used), 2);  // samples 1 and 3
  EXPECT_EQ(used, (std::vector<bool>{false, false, true, false}));
}

TEST(ModuleObject, DestroyEmptiesTheModuleButKeepsChannelSettings) {
  auto sndFile = make_module(ModTypeXm, 8);
  FillSample(*sndFile, 2);
  sndFile->TakeInstrumentSlot(1, 2);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 16));
  sndFile->m_songName = "title";
  sndFile->m_ChannelSettings[0].m_pan = 3;
  // Destroy drops the type, samples, instruments, patterns and name, but the pan of 3 survives.
  EXPECT_TRUE(sndFile->Destroy());
  EXPECT_EQ(sndFile->GetType(), ModTypeNone);
  EXPECT_EQ(sndFile->GetNumChannels(), 0);
  EXPECT_EQ(sndFile->GetNumSamples(), 0);
  EXPECT_EQ(sndFile->GetNumInstruments(), 0);
  EXPECT_EQ(sndFile->m_Samples[2].m_data, nullptr);
  EXPECT_EQ(sndFile->m_Instruments[1], nullptr);
  EXPECT_EQ(sndFile->m_Patterns.Size(), 0);
  EXPECT_TRUE(sndFile->m_songName.empty());
  EXPECT_EQ(sndFile->m_ChannelSettings[0].m_pan, 3);
}

TEST(ModuleObject, TwelveToneTuningNamesItsNotesFromTheSharpTable) {
  auto sndFile = std::make_unique<CSoundFile>();
  auto tuning = sndFile->CreateTwelveToneTuning(zrk::ustring_from_literal("12-TET"));
  ASSERT_NE(tuning, nullptr);
  EXPECT_EQ(tuning->GetNoteName(1, false), zrk::ustring_from_literal("C#"));
}

TEST(ModuleObject, CurrentBpmUnderEachTickRuleSurvivesZeroRowsPerBeat) {
  auto sndFile = make_module(ModTypeIt, 4);
  PlaybackState& state = sndFile->m_PlayState;
  EXPECT_EQ(state.rowsPerBeat, 4u);
  EXPECT_EQ(state.rowsPerMeasure, 16u);
  // With the classic rule, 48000 / 960 = 50 ticks a second, and 50 / 6 ticks a row / 4 rows a beat
  // × 60 gives 125 BPM. A rowsPerBeat of 0 counts as one row, which gives 500.
  state.samplesPerTick = 960;  // 125 BPM at 48 kHz
  state.speed = 6;
  state.tempo = 1250000;
  EXPECT_DOUBLE_EQ(sndFile->ComputeCurrentBpm(), 125.0);
  state.rowsPerBeat = 0;  // a beat of one row
  EXPECT_DOUBLE_EQ(sndFile->ComputeCurrentBpm(), 500.0);
  sndFile->m_nTempoMode = TickRuleAlternative;
  EXPECT_DOUBLE_EQ(sndFile->ComputeCurrentBpm(), 500.0);
  // The modern rule reports the tempo itself, whatever the rows per beat. A speed of 0 yields 0
  // instead of a division.
  sndFile->m_nTempoMode = TickRuleModern;
  EXPECT_DOUBLE_EQ(sndFile->ComputeCurrentBpm(), 125.0);
  sndFile->m_nTempoMode = TickRuleClassic;
  state.speed = 0;
  EXPECT_DOUBLE_EQ(sndFile->ComputeCurrentBpm(), 0.0);
}

TEST(ModuleObject, TickDurationFollowsTheTickRule) {
  auto sndFile = make_module(ModTypeIt, 4);
  PlaybackState& state = sndFile->m_PlayState;
  state.tempo = 1250000;  // 125 BPM
  state.rowsPerBeat = 4;
  // The argument counts ticks. Under the classic rule a tick at 125 BPM lasts 2500 / 125 = 20 ms,
  // and under the alternative rule 1000 / 125 = 8 ms, so 6 ticks give 120 and 48 ms.
  EXPECT_DOUBLE_EQ(sndFile->GetTickDurationMs(6), 120.0);  // 20 ms a tick
  sndFile->m_nTempoMode = TickRuleAlternative;
  EXPECT_DOUBLE_EQ(sndFile->GetTickDurationMs(6), 48.0);
  sndFile->m_nTempoMode = TickRuleModern;
  // The modern rule makes six ticks one row, a quarter of the 480 ms beat. With rowsPerBeat 0 the
  // row is the whole beat, and a tempo of 0 gives 0.
  EXPECT_DOUBLE_EQ(sndFile->GetTickDurationMs(6), 120.0);  // one row: a quarter of a 480 ms beat
  state.rowsPerBeat = 0;
  EXPECT_DOUBLE_EQ(sndFile->GetTickDurationMs(6), 480.0);
  state.tempo = 0;
  EXPECT_DOUBLE_EQ(sndFile->GetTickDurationMs(6), 0.0);
}

TEST(ModuleObject, ChannelInitialisationAndSongStart) {
  auto sndFile = make_module(ModTypeIt, 4);
  // InitChannel answers true for an index past the table and false after resetting a real channel,
  // here to the centre pan of 128.
  EXPECT_TRUE(sndFile->InitChannel(127));
  sndFile->m_ChannelSettings[2].m_pan = 10;
  EXPECT_FALSE(sndFile->InitChannel(2));
  EXPECT_EQ(sndFile->m_ChannelSettings[2].m_pan, 128);

  sndFile->m_nDefaultSpeed = 6;
  sndFile->m_nDefaultTempo = 1250000;
  sndFile->m_nDefaultGlobalVolume = 200;
  sndFile->m_SongFlags = SongFadingOut | SongEndReached | SongLinearSlides;
  sndFile->m_PlayState.nextOrder = 5;
  sndFile->m_PlayState.patternDelay = 3;
  sndFile->m_PlayState.channels[200].length = 99;
  // The reset takes speed, tempo and global volume from the defaults. The volume ramp holds the
  // volume × 4096 (200 → 819200). Every channel record is cleared, the one at 200 included, and
  // only the fading and end flags are dropped.
  sndFile->ResetAllChannels();
  const PlaybackState& state = sndFile->m_PlayState;
  EXPECT_EQ(state.speed, 6u);
  EXPECT_EQ(state.tempo, 1250000u);
  EXPECT_EQ(state.globalVolume, 200u);
  EXPECT_EQ(state.globalVolumeRampValue, 200 * 4096);
  EXPECT_EQ(state.nextOrder, 0);
  EXPECT_EQ(state.patternDelay, 0u);
  EXPECT_EQ(state.tickCount, 0xFFFFFFFEu);
  EXPECT_EQ(state.channels[200].length, 0u);
  EXPECT_EQ(sndFile->m_SongFlags, SongLinearSlides);
}

// The discard reaches into the play state and stops every voice that points at the sample's data.
TEST(ModuleObject, DiscardingASampleStopsTheChannelsPlayingIt) {
  auto sndFile = make_module(ModTypeIt, 4);
  FillSample(*sndFile, 1);
  ChannelState& channel = sndFile->m_PlayState.channels[0];
  channel.sample = &sndFile->m_Samples[1];
  channel.currentData = sndFile->m_Samples[1].m_data;
  channel.length = 4;
  channel.position = 2ull << 32;
  channel.increment = 1ll << 32;
  EXPECT_TRUE(sndFile->DiscardSample(1));
  EXPECT_EQ(channel.currentData, nullptr);
  EXPECT_EQ(channel.length, 0u);
  EXPECT_EQ(channel.position, 0u);
  EXPECT_EQ(channel.increment, 0);
}

TEST(ModuleObject, OrderSeekAndPatternLoop) {
  auto sndFile = make_module(ModTypeIt, 4);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 64));
  ASSERT_TRUE(sndFile->m_Patterns.Insert(1, 32));
  // The orders read pattern 0, a 0xFFFE marker, pattern 1 and a missing pattern 7.
  for (std::uint16_t pattern : {0, 0xFFFE, 1, 7})  // 7 does not exist
    sndFile->Order().Append(pattern);
  PlaybackState& state = sndFile->m_PlayState;
  state.nextOrder = 9;
  // At or past the last valid pattern: nothing changes.
  sndFile->JumpToOrder(3);
  EXPECT_EQ(state.nextOrder, 9);
  sndFile->m_SongFlags = SongEndReached;
  sndFile->JumpToOrder(1);  // skips the marker to order 2
  EXPECT_EQ(state.nextOrder, 2);
  EXPECT_EQ(state.tickCount, 0xFFFFFFFEu);
  EXPECT_EQ(sndFile->m_SongFlags, 0u);

  state.patternDelay = 2;
  // Row 40 is past pattern 1's 32 rows, so playback starts at row 0. A loop onto missing pattern 5
  // clears the loop flag again.
  sndFile->LoopPattern(1, 40);  // beyond the pattern's 32 rows
  EXPECT_EQ(state.pattern, 1);
  EXPECT_EQ(state.row, 0u);
  EXPECT_EQ(state.patternDelay, 0u);
  EXPECT_EQ(sndFile->m_SongFlags, SongPatternLoop);
  sndFile->LoopPattern(5, 0);
  EXPECT_EQ(sndFile->m_SongFlags, 0u);
  // Missing pattern 9 falls back to pattern 0 while the row of 10 is kept.
  sndFile->JumpToPatternNoLoop(9, 10);
  EXPECT_EQ(state.pattern, 0);
  EXPECT_EQ(state.row, 10u);
}

TEST(ModuleObject, FileHistoryDatesAddTheTimeTheFileWasOpen) {
  // The open time is counted in ticks, and 1092 of them make 60 seconds, moving minute 45 to 46.
  // With argument 1 the date comes out in the UTC form.
  FileHistoryEntry entry{{2004, 7, 9, 13, 45, 0}, 0};
  EXPECT_EQ(entry.FormatDate(0), zrk::format_iso8601({2004, 7, 9, 13, 45, 0}));
  entry.openTicks = 1092;  // 60 seconds
  EXPECT_EQ(entry.FormatDate(1), zrk::format_iso8601_utc({2004, 7, 9, 13, 46, 0}));
}
