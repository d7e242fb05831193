// Channel mixing through the module object: runs across loop ends, ping-pong turns, voices that stop
// and fade their last value out, ramps that end, the voice limit and the choice of buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "soundlib/mixer/MixRoutines.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

class ChannelMixerTest : public ::testing::Test {
protected:
  void SetUp() override { module = korvane_test::make_module(ModTypeIt, 4); }

  // A 16-bit mono sample in slot 1 whose frame i holds values[i].
  SampleRecord& MakeSample(const std::vector<std::int16_t>& values, std::uint32_t loopStart = 0,
                           std::uint32_t loopEnd = 0, bool pingPong = false) {
    SampleRecord& sample = module->m_Samples[1];
    sample.ResetForType(ModTypeIt);
    sample.m_length = static_cast<std::uint32_t>(values.size());
    sample.m_flags = SampleFlag16Bit;
    EXPECT_NE(sample.CreateData(), 0u);
    std::memcpy(sample.m_data, values.data(), values.size() * 2);
    module->m_nSamples = 1;
    sample.AssignLoop(loopStart, loopEnd, loopEnd > loopStart, pingPong, *module);
    return sample;
  }

  // Voice 0 plays the sample from `frame` at `speed` frames per output frame, volume 1 on both sides.
  ChannelState& Play(const SampleRecord& sample, std::uint32_t frame, std::int64_t increment,
                     std::uint8_t kind = InterpolationNearest) {
    ChannelState& chn = module->m_PlayState.channels[0];
    chn.sample = &sample;
    chn.currentData = sample.m_data;
    chn.position = std::uint64_t{frame} << 32;
    chn.increment = increment;
    chn.flags = sample.m_flags & (ChnSixteenBit | ChnLoop | ChnPingPongLoop);
    chn.length = (sample.m_flags & SampleFlagLoop) ? sample.m_loopEnd : sample.m_length;
    chn.loopStart = sample.m_loopStart;
    chn.loopEnd = sample.m_loopEnd;
    chn.leftVol = chn.rightVol = 1;
    chn.interpolation = kind;
    module->m_PlayState.mixList[0] = 0;
    module->m_nMixChannels = 1;
    return chn;
  }

  std::vector<std::int32_t> MixLeft(std::uint32_t frames) {
    module->MixChannels(frames);
    std::vector<std::int32_t> left;
    for (std::uint32_t i = 0; i < frames; i++)
      left.push_back(module->m_MixBuffer[i * 2]);
    return left;
  }

  static std::vector<std::int16_t> Ramp(std::int16_t count, std::int16_t step = 1) {
    std::vector<std::int16_t> values;
    for (std::int16_t i = 0; i < count; i++)
      values.push_back(static_cast<std::int16_t>(i * step));
    return values;
  }

  std::unique_ptr<CSoundFile> module;
};

TEST_F(ChannelMixerTest, ForwardLoopWrapsToTheLoopStart) {
  // 40 frames, loop 10..40: frame 38, 39, then 10, 11, ... through the look-ahead copy and beyond.
  const SampleRecord& sample = MakeSample(Ramp(40, 10), 10, 40);
  ChannelState& chn = Play(sample, 38, std::int64_t{1} << 32);
  const auto left = MixLeft(24);
  std::vector<std::int32_t> expected = {380, 390};
  for (int frame = 10; frame < 32; frame++)
    expected.push_back(frame * 10);
  EXPECT_EQ(left, expected);
  EXPECT_EQ(chn.position >> 32, 32u);
  EXPECT_EQ(chn.currentData, sample.m_data);  // the window pointer never survives a chunk
  EXPECT_FALSE(chn.flags & ChnLoopWrapped);   // cleared once beyond the first 16 loop frames
}

TEST_F(ChannelMixerTest, LoopWrapReadsTheCopyAcrossTheLoopEndForInterpolation) {
  // With linear interpolation the frame after the loop end is the loop start, so halfway between
  // the last frame and the wrap the value lies between 390 and 100.
  const SampleRecord& sample = MakeSample(Ramp(40, 10), 10, 40);
  ChannelState& chn = Play(sample, 39, std::int64_t{1} << 31, InterpolationLinear);
  const auto left = MixLeft(4);
  EXPECT_EQ(left, (std::vector<std::int32_t>{390, 245, 100, 105}));
  EXPECT_TRUE(chn.flags & ChnLoopWrapped);
}

TEST_F(ChannelMixerTest, PingPongTurnsAtBothEnds) {
  // Loop 4..8 of 8 frames: forward to 7, where the turn plays the end frame twice, back down to 4,
  // forward again.
  const SampleRecord& sample = MakeSample(Ramp(8, 100), 4, 8, true);
  ChannelState& chn = Play(sample, 6, std::int64_t{1} << 32);
  std::vector<std::int32_t> left = MixLeft(3);
  EXPECT_EQ(left, (std::vector<std::int32_t>{600, 700, 700}));
  EXPECT_TRUE(chn.flags & ChnBackwards);
  EXPECT_LT(chn.increment, 0);
  left = MixLeft(4);
  EXPECT_EQ(left, (std::vector<std::int32_t>{700, 600, 500, 400}));
  left = MixLeft(2);
  EXPECT_FALSE(chn.flags & ChnBackwards);
  EXPECT_GT(chn.increment, 0);
}

TEST_F(ChannelMixerTest, StoppedVoiceFadesItsLastValueOut) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(4, 1000));
  ChannelState& chn = Play(sample, 0, std::int64_t{1} << 32);
  chn.leftVol = 3;
  const auto left = MixLeft(512);
  EXPECT_EQ(left[3], 3000);
  // After the end the signal falls toward 0 without a jump, at least one unit per frame.
  EXPECT_LT(left[4], 3000);
  EXPECT_GT(left[4], 2900);
  for (std::size_t i = 5; i < left.size(); i++)
    EXPECT_TRUE(left[i] < left[i - 1] || left[i] == 0) << i;
  EXPECT_EQ(chn.currentData, nullptr);
  EXPECT_EQ(chn.length, 0u);
  EXPECT_EQ(chn.clickLeft, 0);
  // What remains after the chunk went to the main buffer's offsets and decays to 0 from there.
  EXPECT_EQ(module->m_dryLeftOffset, left.back());
  for (int chunk = 0; chunk < 4; chunk++)
    module->MixChannels(512);
  EXPECT_EQ(module->m_dryLeftOffset, 0);
  EXPECT_EQ(module->m_MixBuffer[511 * 2], 0);
}

TEST_F(ChannelMixerTest, VoiceWithoutDataHandsItsOffsetsOn) {
  ChannelState& chn = module->m_PlayState.channels[0];
  chn.clickLeft = 1;
  chn.clickRight = -600;
  module->m_PlayState.mixList[0] = 0;
  module->m_nMixChannels = 1;
  const auto left = MixLeft(2);
  EXPECT_EQ(left, (std::vector<std::int32_t>{0, 0}));  // +1 decays to 0 in one frame
  EXPECT_EQ(module->m_MixBuffer[1], -600 + 3);         // (-600 + 0) >> 8 = -3
  EXPECT_EQ(chn.clickLeft, 0);
  EXPECT_EQ(chn.clickRight, 0);
  EXPECT_EQ(module->m_dryRightOffset, -600 + 3 + 3);
}

TEST_F(ChannelMixerTest, LoudOffsetsWrapAroundLikeTheMix) {
  // A loud voice may leave offsets near the int32 limits; adding them wraps as the mixing does
  // instead of overflowing.
  ChannelState& chn = module->m_PlayState.channels[0];
  chn.clickLeft = 0x7FFFFF00;
  module->m_dryLeftOffset = 0x7FFFFF00;
  module->m_PlayState.mixList[0] = 0;
  module->m_nMixChannels = 1;
  const auto left = MixLeft(1);
  const std::int32_t decayed = 0x7FFFFF00 - 0x7FFFFF;  // (x + 255) >> 8 taken off
  EXPECT_EQ(left[0], static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(decayed)));
  EXPECT_EQ(module->m_dryLeftOffset, static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(decayed)));
}

TEST_F(ChannelMixerTest, NonLoopedSampleBackwardsStopsAtFrameZero) {
  const SampleRecord& sample = MakeSample(Ramp(8, 100));
  ChannelState& chn = Play(sample, 3, -(std::int64_t{1} << 32));
  const auto left = MixLeft(6);
  EXPECT_EQ(left[0], 300);
  EXPECT_EQ(left[3], 0);
  EXPECT_EQ(chn.currentData, nullptr);
  EXPECT_EQ(chn.length, 0u);
}

TEST_F(ChannelMixerTest, RampEndSetsTheTargetsAndClearsTheRampFlag) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(64, 10), 0, 64);
  ChannelState& chn = Play(sample, 0, std::int64_t{1} << 32);
  chn.flags |= ChnVolumeRamp;
  chn.rampLength = 4;
  chn.rampLeftVol = chn.rampRightVol = 0;
  chn.leftRamp = chn.rightRamp = 4096;
  chn.newLeftVol = chn.newRightVol = 4;
  const auto left = MixLeft(6);
  EXPECT_EQ(left, (std::vector<std::int32_t>{10, 20, 30, 40, 40, 40}));
  EXPECT_EQ(chn.rampLength, 0);
  EXPECT_EQ(chn.leftRamp, 0);
  EXPECT_EQ(chn.leftVol, 4);
  EXPECT_FALSE(chn.flags & ChnVolumeRamp);
}

TEST_F(ChannelMixerTest, FadedVoiceEndsWithItsRamp) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(64, 10), 0, 64);
  ChannelState& chn = Play(sample, 0, std::int64_t{1} << 32);
  chn.flags |= ChnNoteFade;
  chn.fadeOutVolume = 0;
  chn.rampLength = 2;
  chn.rampLeftVol = chn.rampRightVol = 2 << 12;
  chn.leftRamp = chn.rightRamp = -4096;
  MixLeft(8);
  EXPECT_EQ(chn.currentData, nullptr);
  EXPECT_EQ(chn.length, 0u);
}

TEST_F(ChannelMixerTest, VoiceBeyondTheLimitOnlyAdvances) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(64, 10), 0, 64);
  ChannelState& chn = Play(sample, 0, std::int64_t{1} << 32);
  chn.clickLeft = 77;
  module->m_MixerSettings.m_maxMixChannels = 0;
  module->m_mostVoicesMixed = 0;
  const auto left = MixLeft(5);
  EXPECT_EQ(left, (std::vector<std::int32_t>(5, 0)));
  EXPECT_EQ(chn.position >> 32, 5u);
  EXPECT_EQ(chn.clickLeft, 0);
  EXPECT_EQ(module->m_mostVoicesMixed, 0);

  module->m_MixerSettings.m_maxMixChannels = 256;
  MixLeft(5);
  EXPECT_EQ(module->m_mostVoicesMixed, 1);
}

TEST_F(ChannelMixerTest, SurroundGoesToTheRearOnlyWithFourOutputs) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(64, 10), 0, 64);
  for (std::uint32_t outputs : {2u, 4u}) {
    ChannelState& chn = Play(sample, 0, std::int64_t{1} << 32);
    chn.flags |= ChnSurround;
    module->m_MixerSettings.m_outputChannels = outputs;
    module->m_MixRearBuffer.fill(0);
    module->MixChannels(1);
    EXPECT_EQ(module->m_MixBuffer[0], outputs == 2 ? 10 : 0) << outputs;
    EXPECT_EQ(module->m_MixRearBuffer[0], outputs == 2 ? 0 : 10) << outputs;
  }
}

// ProTracker's instrument swap: a sample waiting in the channel takes over at the loop end or the
// sample end, from its own loop start.
TEST_F(ChannelMixerTest, WaitingSampleTakesOverAtTheLoopOrSampleEnd) {
  struct Case {
    const char* what;
    bool firstLoops;
    bool behaviour;
    bool secondHasData;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {"at the loop end", true, true, true, {100, 100, 202, 203, 204, 205, 202, 203}},
      {"at the sample end", false, true, true, {100, 100, 202, 203, 204, 205, 202, 203}},
      {"without the behaviour the loop goes on", true, false, true, {100, 100, 100, 100, 100, 100, 100, 100}},
      // and its last value fades out, one unit per frame at this level.
      {"a sample without data ends the voice", true, true, false, {100, 100, 99, 98, 97, 96, 95, 94}},
  };
  for (const Case& c : cases) {
    SetUp();
    SampleRecord& first = MakeSample(std::vector<std::int16_t>(8, 100), 0, c.firstLoops ? 8 : 0);
    SampleRecord& second = module->m_Samples[2];
    second.ResetForType(ModTypeIt);
    if (c.secondHasData) {
      second.m_length = 8;
      second.m_flags = SampleFlag16Bit;
      ASSERT_NE(second.CreateData(), 0u);
      for (std::int16_t i = 0; i < 8; i++)
        static_cast<std::int16_t*>(second.m_data)[i] = static_cast<std::int16_t>(200 + i);
      second.AssignLoop(2, 6, true, false, *module);
    }
    module->m_nSamples = 2;
    module->m_playBehaviour.set(CompatStoppedChannelRestart, c.behaviour);
    ChannelState& chn = Play(first, 6, std::int64_t{1} << 32);
    chn.swapSampleIndex = 2;
    EXPECT_EQ(MixLeft(8), c.expected) << c.what;
    if (c.behaviour && c.secondHasData) {
      EXPECT_EQ(chn.sample, &second) << c.what;
      EXPECT_EQ(chn.currentData, second.m_data) << c.what;
      EXPECT_EQ(chn.length, 6u) << c.what;
      EXPECT_EQ(chn.loopStart, 2u) << c.what;
    }
  }
}

TEST_F(ChannelMixerTest, EmptyChunkTouchesNothing) {
  const SampleRecord& sample = MakeSample(std::vector<std::int16_t>(64, 10), 0, 64);
  ChannelState& chn = Play(sample, 3, std::int64_t{1} << 32);
  module->m_MixBuffer[0] = 1234;
  module->m_dryLeftOffset = 99;
  module->MixChannels(0);
  EXPECT_EQ(module->m_MixBuffer[0], 1234);
  EXPECT_EQ(module->m_dryLeftOffset, 99);
  EXPECT_EQ(chn.position, std::uint64_t{3} << 32);
}

}  // namespace
