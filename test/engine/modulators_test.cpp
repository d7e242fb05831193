// Channel modulators: oscillator waveforms, tremor, tremolo, arpeggio and auto-vibrato.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/engine_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::add_sample;
using korvane_test::make_engine_module;
using korvane_test::set_tick;

struct WaveformCase {
  const char* what;
  std::uint8_t waveform;
  std::uint8_t position;
  std::int32_t value;
};

// Each case reads one position of a 64-step S3M period. The sine peaks at 16, bottoms out at 48
// and is 0 at 0. The ramp falls from 0 to -124 at 31, jumps to 127 at 32 and is down to 3 at 63.
// The square turns from +127 to -127 between 31 and 32. Position 80 gives the sine peak again,
// because 80 - 64 = 16.
TEST(Modulators, SixtyFourStepWaveforms) {
  const std::vector<WaveformCase> cases = {
      {"sine peak", 0, 16, 127},
      {"sine trough", 0, 48, -127},
      {"sine start", 0, 0, 0},
      {"ramp at 0", 1, 0, 0},
      {"ramp at 31", 1, 31, -124},
      {"ramp at 32", 1, 32, 127},
      {"ramp at 63", 1, 63, 3},
      {"square high", 2, 31, 127},
      {"square low", 2, 32, -127},
      {"random table entry 1", 3, 1, -127},
      {"position wraps at 64", 0, 80, 127},
  };
  // One module serves every case; each case only reads a value from it.
  auto sndFile = make_engine_module(ModTypeS3m);
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the case label into any failure message from the check below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sndFile->GetWaveformValue(c.waveform, c.position), c.value);
  }
}

// With CompatOscillatorStepTimesFour, a period spans 256 positions and values reach ±64 rather
// than ±127. The sine peaks at 64, a quarter of 256. The ramp runs from 64 at 0 to -64 at 255. The
// square is 64 up to 127 and 0 from 128.
TEST(Modulators, ImpulseTrackerWaveformsUse256Steps) {
  auto sndFile = make_engine_module(ModTypeIt);
  // ASSERT ends the test here if the flag is off, because every later expectation assumes the
  // 256-step scale.
  ASSERT_TRUE(sndFile->m_playBehaviour[CompatOscillatorStepTimesFour]);
  EXPECT_EQ(sndFile->GetWaveformValue(0, 64), 64);
  EXPECT_EQ(sndFile->GetWaveformValue(1, 0), 64);
  EXPECT_EQ(sndFile->GetWaveformValue(1, 255), -64);
  EXPECT_EQ(sndFile->GetWaveformValue(2, 127), 64);
  EXPECT_EQ(sndFile->GetWaveformValue(2, 128), 0);
  // The random waveform draws from the module's generator: bits 16..22 of the state, minus 64.
  sndFile->m_randomState = 0x00450000;
  // For state 0x00450000, bits 16..22 hold 0x45 = 69, and 69 - 64 gives 5.
  EXPECT_EQ(sndFile->GetWaveformValue(3, 0), 0x45 - 64);
  // Reading the random waveform advances the state by exactly one step of state * 214013 +
  // 2531011, in unsigned 32-bit arithmetic that wraps modulo 2^32.
  EXPECT_EQ(sndFile->m_randomState, 0x00450000u * 214013u + 2531011u);
}

// The expected volumes show a five-tick cycle of three sounding ticks and two silent ones. The
// cycle runs on across the row boundary: iteration 5 is tick 5 and iteration 6 is tick 0, yet the
// pattern simply continues.
TEST(Modulators, ClassicTremorSoundsThenRests) {
  // S3M I21: 2 + 1 ticks on, 1 + 1 ticks off.
  auto sndFile = make_engine_module(ModTypeS3m);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  // ApplyTremor acts only while Tremor is the channel's active per-tick command; the next test
  // covers the case without it.
  chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Tremor);
  chn.tremorParameter = 0x21;
  std::vector<std::int32_t> volumes;
  for (std::uint32_t tick = 0; tick < 10; tick++) {
    // tick % 6 models speed 6, so iterations 6..9 fall on ticks 0..3 of the next row.
    set_tick(*sndFile, tick % 6);
    // The volume is reset every iteration so that each entry records one tick's output on its own.
    std::int32_t volume = 200;
    sndFile->ApplyTremor(0, volume);
    volumes.push_back(volume);
  }
  EXPECT_EQ(volumes, (std::vector<std::int32_t>{200, 200, 200, 0, 0, 200, 200, 200, 0, 0}));
}

// No per-tick command is set here, so four calls with a tremor parameter still leave the volume at
// 200.
TEST(Modulators, TremorWithoutTheCommandLeavesTheVolume) {
  auto sndFile = make_engine_module(ModTypeS3m);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.tremorParameter = 0x01;
  std::int32_t volume = 200;
  for (std::uint32_t tick = 0; tick < 4; tick++)
    sndFile->ApplyTremor(0, volume);
  EXPECT_EQ(volume, 200);
}

// At the sine peak (127) with depth 32, the tremolo adds 127 * 32 / 64 = 63 in integer division,
// giving 163. The position then advances by the speed, from 16 to 32.
TEST(Modulators, TremoloFollowsTheSineAndAdvances) {
  auto sndFile = make_engine_module(ModTypeS3m);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.flags |= ChnTremolo;
  chn.tremoloDepth = 32;
  chn.tremoloSpeed = 16;
  chn.tremoloPosition = 16;  // sine peak
  set_tick(*sndFile, 1);
  std::int32_t volume = 100;
  sndFile->ApplyTremolo(chn, volume);
  EXPECT_EQ(volume, 100 + 127 * 32 / 64);
  EXPECT_EQ(chn.tremoloPosition, 32);

  // Inactive tremolo changes nothing.
  chn.flags &= ~static_cast<std::uint32_t>(ChnTremolo);
  volume = 100;
  sndFile->ApplyTremolo(chn, volume);
  EXPECT_EQ(volume, 100);
}

// In ProTracker mode, tick 1 adds 12 semitones to note 73, giving 85. The period becomes
// 0x7FFFFFFF, the largest int32, which silences the channel. Tick 2 adds 7, giving note 80 and its
// ordinary period.
TEST(Modulators, ProTrackerArpeggioOntoNote85IsSilent) {
  auto sndFile = make_engine_module(ModTypeMod);
  sndFile->m_SongFlags |= SongProTrackerMode;
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.note = 73;
  chn.period = static_cast<std::int32_t>(sndFile->GetPeriodFromNote(73, 0, 8363));
  chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Arpeggio);
  // The high nibble (12) is used on tick 1 and the low nibble (7) on tick 2.
  chn.arpeggioMemory = 0xC7;  // +12 on tick 1, +7 on tick 2
  std::int32_t noteOffset = 0;

  set_tick(*sndFile, 1);
  std::int32_t period = chn.period;
  sndFile->ApplyArpeggio(0, period, noteOffset);
  EXPECT_EQ(period, 0x7FFFFFFF);

  set_tick(*sndFile, 2);
  period = chn.period;
  sndFile->ApplyArpeggio(0, period, noteOffset);
  EXPECT_EQ(period, static_cast<std::int32_t>(sndFile->GetPeriodFromNote(80, 0, 8363)));
}

// With memory 0x37, x is 3 and y is 7. The y ticks play 49 + 7 = 56, the x ticks play 49 + 3 = 52,
// and ticks 0 and 3 keep the base note 49.
TEST(Modulators, XmArpeggioCountsTicksBackwards) {
  // Speed 6: ticks 1..5 give t = 5, 4, 3, 2, 1 -> y, x, none, y, x.
  auto sndFile = make_engine_module(ModTypeXm);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.period = static_cast<std::int32_t>(sndFile->GetPeriodFromNote(49, 0, 8363));
  chn.activePerTickCommand = static_cast<std::uint8_t>(EffectType::Arpeggio);
  chn.arpeggioMemory = 0x37;
  const std::vector<std::uint32_t> notes = {49, 56, 52, 49, 56, 52};
  for (std::uint32_t tick = 0; tick < 6; tick++) {
    SCOPED_TRACE(tick);
    set_tick(*sndFile, tick);
    // The base period is copied again every tick so that offsets from earlier ticks never pile up;
    // ApplyArpeggio writes only to the copy.
    std::int32_t period = chn.period;
    std::int32_t noteOffset = 0;
    sndFile->ApplyArpeggio(0, period, noteOffset);
    EXPECT_EQ(period, static_cast<std::int32_t>(sndFile->GetPeriodFromNote(notes[tick], 0, 8363)));
  }
}

// With rate 1, the position moves from 0 to 1 in one call. With no sweep set, the depth reaches 16
// * 256 = 4096 at once.
TEST(Modulators, Mt2AutoVibratoSineBelowPosition64) {
  // The MadTracker sine reads 64 steps behind; positions below 64 wrap instead of reading before
  // the table.
  auto sndFile = make_engine_module(ModTypeMt2);
  SampleRecord& smp = add_sample(*sndFile, 1, 100);
  smp.m_vibratoDepth = 16;
  smp.m_vibratoRate = 1;
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.sample = &smp;
  chn.autoVibratoPosition = 0;  // becomes 1: index (1 - 64) AND 255 = 193, sine -64, value 64
  std::int32_t period = 10000;
  float factor = 1.0f;
  std::int32_t fine = 0;
  sndFile->ApplyAutoVibrato(chn, period, factor, fine);
  EXPECT_EQ(chn.autoVibratoPosition, 1);
  EXPECT_EQ(chn.autoVibratoDepth, 16 * 256);  // no sweep: full depth at once
  // Only the direction of the check matters here: the vibrato moved the period, whatever the exact
  // amount.
  EXPECT_NE(period, 10000);
}

// A sweep of 4 brings in a quarter of the full depth on the first call: 8 * 256 / 4 = 512. Rate 0
// keeps the position at 128. The square wave gives +64 there, so the period moves by 64 * 512 /
// 16384 = 2, to 1002.
TEST(Modulators, XmAutoVibratoSweepsUp) {
  auto sndFile = make_engine_module(ModTypeXm);
  SampleRecord& smp = add_sample(*sndFile, 1, 100);
  smp.m_vibratoDepth = 8;
  smp.m_vibratoSweep = 4;
  smp.m_vibratoRate = 0;
  smp.m_vibratoType = 1;  // square: +64 in the upper half
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.sample = &smp;
  // Position 128 is the first step of the upper half of the 256-step cycle, where the square wave
  // is +64.
  chn.autoVibratoPosition = 128;
  std::int32_t period = 1000;
  float factor = 1.0f;
  std::int32_t fine = 0;
  sndFile->ApplyAutoVibrato(chn, period, factor, fine);
  EXPECT_EQ(chn.autoVibratoDepth, 8 * 256 / 4);
  EXPECT_EQ(period, 1000 + 64 * 512 / 16384);
}

}  // namespace
