// Editing sample data while channels may play it: reverse, invert, crossfades, mono/stereo
// conversion, stereo splitting and moving playing channels to a new buffer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane_test::make_module;

namespace {

// A sample in slot `slot` holding the given values (interleaved when stereo).
template <typename T>
SampleRecord& MakeSample(CSoundFile& sndFile, std::uint16_t slot, const std::vector<T>& values, bool stereo) {
  // Writes into the module's own slot, so channels and module-level calls see the same record the
  // caller gets back.
  SampleRecord& sample = sndFile.m_Samples[slot];
  // The flag word is rebuilt rather than extended, so a refilled slot loses any loop or other flag
  // it had. A two-byte T selects 16-bit.
  sample.m_flags = static_cast<std::uint16_t>((sizeof(T) == 2 ? SampleFlag16Bit : 0) | (stereo ? SampleFlagStereo : 0));
  // Length counts frames, so interleaved stereo halves the value count: 12 values give 6 frames.
  sample.m_length = static_cast<std::uint32_t>(values.size() / (stereo ? 2 : 1));
  // CreateData sizes the buffer from the flags and length set just above, so those must come
  // first. Zero marks a failed allocation.
  EXPECT_NE(sample.CreateData(), 0u);
  std::copy(values.begin(), values.end(), sample.Frames<T>());
  // Raises the used-slot count to cover this slot. max keeps a higher count when a lower slot is
  // refilled, such as slot 2 in the conversion loop.
  sndFile.m_nSamples = std::max(sndFile.m_nSamples, slot);
  return sample;
}

template <typename T>
std::vector<T> Values(const SampleRecord& sample, std::size_t count) {
  // count is in elements of T, so a stereo read needs two per frame.
  return std::vector<T>(sample.Frames<T>(), sample.Frames<T>() + count);
}

}  // namespace

TEST(SampleEdit, ReverseAndInvert) {
  auto sndFile = make_module(ModTypeIt, 4);
  // Six stereo frames, each holding its index on the left and ten times it on the right, so a
  // moved frame is easy to spot.
  SampleRecord& stereo = MakeSample<std::int16_t>(*sndFile, 1, {0, 0, 1, 1, 2, 20, 3, 30, 4, 40, 5, 50}, true);
  EXPECT_TRUE(stereo.Reverse(2, 5, *sndFile));  // frames 2..4: 2 and 4 swap, 3 stays
  EXPECT_EQ(Values<std::int16_t>(stereo, 12), (std::vector<std::int16_t>{0, 0, 1, 1, 4, 40, 3, 30, 2, 20, 5, 50}));
  EXPECT_TRUE(stereo.Reverse(0, 0, *sndFile));  // end 0: the whole sample
  // After the whole-sample pass, frame 0 holds what was frame 5. Frame 1 holds the old frame 4,
  // which the first call had set to 2, 20.
  EXPECT_EQ(Values<std::int16_t>(stereo, 4), (std::vector<std::int16_t>{5, 50, 2, 20}));

  stereo.Frames<std::int16_t>()[0] = 0x1234;
  // Range 0..1 touches frame 0 only.
  EXPECT_TRUE(stereo.Invert(0, 1, *sndFile));
  // 0x1234 becomes 0xEDCB, its bitwise complement, so inverting gives -x-1 rather than a plain
  // negation.
  EXPECT_EQ(static_cast<std::uint16_t>(stereo.Frames<std::int16_t>()[0]), 0xEDCB);
  SampleRecord& mono8 = MakeSample<std::int8_t>(*sndFile, 2, {0, 5}, false);
  EXPECT_TRUE(mono8.Invert(0, 0, *sndFile));
  // Likewise 8-bit 0 becomes 0xFF (-1), not 0.
  EXPECT_EQ(static_cast<std::uint8_t>(mono8.Frames<std::int8_t>()[0]), 0xFF);

  // Slot 3 was never filled and has no data, so both edits report failure.
  SampleRecord& empty = sndFile->m_Samples[3];
  EXPECT_FALSE(empty.Reverse(0, 0, *sndFile));
  EXPECT_FALSE(empty.Invert(0, 0, *sndFile));
}

TEST(SampleEdit, CrossfadeValuesAndLoopCrossfade) {
  const std::int16_t in[] = {1000, 1000, 1000, 1000}, out[] = {-1000, -1000, -1000, -1000};
  std::int16_t linear[4];
  // With 1.0 as the last argument the fade is linear from out to in: value i is -1000 + 2000·i/4,
  // so i = 1 gives -500. The in value itself is never reached within the four outputs.
  CrossfadeValues16(in, out, linear, 4, 1.0);
  EXPECT_EQ(std::vector<std::int16_t>(linear, linear + 4), (std::vector<std::int16_t>{-1000, -500, 0, 500}));
  const std::int8_t loud[] = {127, 127}, louder[] = {127, 127};
  std::int8_t saturated[2];
  CrossfadeValues8(loud, louder, saturated, 2, 0.5);  // 0.707 + 1 > 1: saturates
  // The sum clips to 127 instead of wrapping to a negative value.
  EXPECT_EQ(saturated[1], 127);

  auto sndFile = make_module(ModTypeIt, 4);
  SampleRecord& sample = MakeSample<std::int8_t>(*sndFile, 1, {10, 20, 30, 40, 50, 60, 70, 80}, false);
  sample.m_loopStart = 2;
  sample.m_loopEnd = 6;
  sample.m_flags |= SampleFlagLoop;
  EXPECT_FALSE(sample.CrossfadeLoop(3, 0, false, false, *sndFile));  // longer than the loop start
  // The rejected call leaves every frame untouched.
  EXPECT_EQ(Values<std::int8_t>(sample, 8), (std::vector<std::int8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  // A 2-frame fade fits exactly in the two frames before loop start 2.
  EXPECT_TRUE(sample.CrossfadeLoop(2, 0, true, false, *sndFile));
  // Frames 4, 5 fade from themselves to frames 0, 1; frames 6, 7 from frames 2, 3 to themselves.
  EXPECT_EQ(Values<std::int8_t>(sample, 8), (std::vector<std::int8_t>{10, 20, 30, 40, 50, 40, 30, 60}));
}

TEST(SampleEdit, MonoAndStereoConversion) {
  auto sndFile = make_module(ModTypeIt, 4);
  SampleRecord& stereo = MakeSample<std::int16_t>(*sndFile, 1, {-3, 0, 7, 9}, true);
  ChannelState& channel = sndFile->m_PlayState.channels[0];
  channel.sample = &stereo;
  channel.flags = ChnStereo | ChnSixteenBit;
  // Mode 0 averages the channels: (-3 + 0) / 2 = -1.5 gives -1, and (7 + 9) / 2 gives 8.
  EXPECT_TRUE(stereo.ConvertToMono(*sndFile, 0));
  EXPECT_EQ(Values<std::int16_t>(stereo, 2), (std::vector<std::int16_t>{-1, 8}));
  EXPECT_EQ(stereo.GetChannelCount(), 1);
  // The channel playing this sample loses its stereo flag, so it stops reading interleaved pairs.
  EXPECT_EQ(channel.flags, ChnSixteenBit);
  // The sample is already mono, so there is nothing to convert.
  EXPECT_FALSE(stereo.ConvertToMono(*sndFile, 0));

  struct Case {
    int mode;
    std::int8_t first;
  };
  // Modes 1 and 3 keep the left value 4, and mode 2 keeps the right value 6.
  for (const Case c : {Case{1, 4}, Case{3, 4}, Case{2, 6}}) {
    // Each pass refills slot 2 with a fresh stereo pair, since the previous pass left it mono.
    SampleRecord& sample = MakeSample<std::int8_t>(*sndFile, 2, {4, 6}, true);
    EXPECT_TRUE(sample.ConvertToMono(*sndFile, c.mode));
    EXPECT_EQ(sample.Frames<std::int8_t>()[0], c.first) << c.mode;
  }

  // The channel is pointed at the mono buffer so the check below can show that it moves along with
  // the conversion.
  channel.currentData = stereo.m_data;
  channel.flags = ChnSixteenBit;
  EXPECT_TRUE(stereo.ConvertToStereo(*sndFile));
  // Each mono value is copied into both channels.
  EXPECT_EQ(Values<std::int16_t>(stereo, 4), (std::vector<std::int16_t>{-1, -1, 8, 8}));
  EXPECT_EQ(channel.currentData, stereo.m_data);
  EXPECT_EQ(channel.flags, ChnSixteenBit | ChnStereo);
  // The sample is already stereo, so the call fails.
  EXPECT_FALSE(stereo.ConvertToStereo(*sndFile));
}

TEST(SampleEdit, SplittingAStereoSampleKeepsTheLeftChannelInItsSlot) {
  auto sndFile = make_module(ModTypeIt, 4);
  SampleRecord& stereo = MakeSample<std::int8_t>(*sndFile, 1, {1, -1, 2, -2, 3, -3}, true);
  stereo.m_c5Rate = 22050;
  stereo.m_loopEnd = 3;
  SampleRecord& right = sndFile->m_Samples[2];
  // The same record cannot receive both halves.
  EXPECT_FALSE(stereo.SplitStereo(stereo, stereo, *sndFile));
  // The left half stays in slot 1, and the right half goes to slot 2, which held nothing.
  EXPECT_TRUE(stereo.SplitStereo(stereo, right, *sndFile));
  EXPECT_EQ(Values<std::int8_t>(stereo, 3), (std::vector<std::int8_t>{1, 2, 3}));
  EXPECT_EQ(Values<std::int8_t>(right, 3), (std::vector<std::int8_t>{-1, -2, -3}));
  // Both halves keep the original's length in frames, its rate and its loop end.
  for (const SampleRecord* sample : {&stereo, &right}) {
    EXPECT_EQ(sample->GetChannelCount(), 1);
    EXPECT_EQ(sample->m_length, 3u);
    EXPECT_EQ(sample->m_c5Rate, 22050u);
    EXPECT_EQ(sample->m_loopEnd, 3u);
  }
  // Each half owns its own buffer.
  EXPECT_NE(stereo.m_data, right.m_data);
  EXPECT_FALSE(stereo.SplitStereo(stereo, right, *sndFile));  // no longer stereo
}

TEST(SampleEdit, NewDataMovesPlayingChannelsAndRescalesTheirPitch) {
  struct Case {
    bool proportional;
    std::uint32_t channelRate;
    std::int32_t expectedPeriod;
    std::uint32_t expectedRate;
  };
  // The channel's period is rescaled by the ratio of its stored rate to the sample's 16000:
  // inversely 1000 × 8000 / 16000 = 500, proportionally 1000 × 16000 / 8000 = 2000.
  const Case cases[] = {
      {false, 8000, 500, 16000},  // inversely: a higher rate needs a shorter period
      {true, 8000, 2000, 16000},  // proportionally: the period holds a frequency
      {true, 0, 1000, 0},         // a channel without a stored rate is left alone
  };
  for (const Case& c : cases) {
    auto sndFile = make_module(ModTypeS3m, 4);
    sndFile->m_playBehaviour.set(CompatPeriodIsFrequency, c.proportional);
    SampleRecord& sample = MakeSample<std::int8_t>(*sndFile, 1, std::vector<std::int8_t>(10), false);
    sample.m_c5Rate = 16000;
    ChannelState& channel = sndFile->m_PlayState.channels[3];
    channel.sample = &sample;
    channel.currentData = sample.m_data;
    channel.length = 10;
    // Position is fixed point with the frame in the upper 32 bits. Here that is frame 8, beyond
    // the 5 frames of the new buffer.
    channel.position = 8ull << 32;
    channel.period = 1000;
    channel.sampleRate = c.channelRate;
    void* shorter = AllocateSampleBuffer(5, 1);
    ASSERT_NE(shorter, nullptr);
    // ReplaceData retargets the channel playing this sample to the new buffer and length.
    sample.ReplaceData(shorter, 5, *sndFile);
    EXPECT_EQ(sample.m_data, shorter);
    EXPECT_EQ(channel.currentData, shorter);
    EXPECT_EQ(channel.length, 5u);
    // Frame 8 lies past the new end, and the channel restarts at 0.
    EXPECT_EQ(channel.position, 0u);
    EXPECT_EQ(channel.period, c.expectedPeriod);
    // The stored rate becomes the sample's 16000 only when it was non-zero.
    EXPECT_EQ(channel.sampleRate, c.expectedRate);
  }
}
