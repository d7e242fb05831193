// Sample slots: the guarded buffer, loop look-ahead windows, loop repair, pitch conversions and
// format adaptation.
#include "soundlib/model/SampleRecord.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"

using namespace Korvane;

namespace {

// Value-initialises the record, then ResetForType sets its defaults. No buffer is allocated.
SampleRecord EmptySample() {
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  return sample;
}

// An 8-bit mono sample whose frame i holds the value i.
SampleRecord RampSample8(uint32_t length) {
  // Frame i holds i, so each value read back names the frame it came from. Lengths up to 128 keep
  // that exact in int8.
  SampleRecord sample = EmptySample();
  sample.m_length = length;
  // CreateData returns the size of the frames in bytes, without pads or windows. Zero means
  // nothing was allocated.
  EXPECT_NE(sample.CreateData(), 0u);
  for (uint32_t i = 0; i < length; ++i)
    sample.Frames<int8_t>()[i] = static_cast<int8_t>(i);
  return sample;
}

// Releases the buffer on leaving scope, including after a failed ASSERT. It holds a reference, so
// it must be declared after the record it guards.
struct SampleGuard {
  SampleRecord& sample;
  ~SampleGuard() { sample.ReleaseData(); }
};

// first may be negative, to read the guard and start pad that lie before frame 0.
std::vector<int> ReadFrames(const int8_t* frames, int first, int count) {
  return std::vector<int>(frames + first, frames + first + count);
}

}  // namespace

TEST(SampleBuffer, AllocationSizeAndLimits) {
  // 308 bytes is the 100 frames plus 208 more: guard, end pad and two windows, laid out in the
  // next test. At 4 bytes per frame every part scales, giving 1232.
  EXPECT_EQ(GetSampleAllocationSize(100, 1), 308u);
  EXPECT_EQ(GetSampleAllocationSize(100, 4), 1232u);
  EXPECT_EQ(GetSampleAllocationSize(0, 1), 0u);
  // 0x10000000 frames is the largest length accepted; one frame more gives 0.
  EXPECT_EQ(GetSampleAllocationSize(0x10000000, 1), 0x10000000u + 208u);
  EXPECT_EQ(GetSampleAllocationSize(0x10000001, 1), 0u);
  EXPECT_EQ(GetSampleAllocationSize(0x10000000, 16), 0u);  // does not fit 32 bits
  // A zero length yields no buffer.
  EXPECT_EQ(AllocateSampleBuffer(0, 2), nullptr);
  // Freeing null must be accepted without effect.
  FreeSampleBuffer(nullptr);
}

// 100 frames of 8-bit mono: 64 guard bytes, the frames, 16 end-pad frames, the 64-frame loop window
// and the 64-frame sustain window fill the 308-byte allocation exactly (ASan checks the ends).
TEST(SampleBuffer, HundredFrameSampleLayout) {
  // The module is only the context that BuildLoopLookahead needs.
  auto sndFile = std::make_unique<CSoundFile>();
  SampleRecord sample = RampSample8(100);
  SampleGuard guard{sample};
  sample.m_loopStart = 10;
  sample.m_loopEnd = 20;
  sample.m_flags |= SampleFlagLoop;
  // Fills the start and end pads and the loop window from the data and the loop points.
  sample.BuildLoopLookahead(*sndFile, false);

  const int8_t* frames = sample.Frames<int8_t>();
  // The first 48 bytes are guard, which the lookahead does not write.
  EXPECT_EQ(ReadFrames(frames, -64, 48), std::vector<int>(48, 0));   // guard
  // Frame 0 of the ramp holds 0, so its 16 copies read 0 too.
  EXPECT_EQ(ReadFrames(frames, -16, 16), std::vector<int>(16, 0));   // start pad: copies of frame 0
  EXPECT_EQ(ReadFrames(frames, 100, 16), std::vector<int>(16, 99));  // end pad: copies of frame 99
  // Loop window at frames 116..179; its position 31 (frame 147) is the last loop frame.
  EXPECT_EQ(ReadFrames(frames, 144, 7), (std::vector<int>{16, 17, 18, 19, 10, 11, 12}));
  // Position 0 is 31 frames before the last loop frame. Since 31 = 3 × 10 + 1, it lands one frame
  // before 19, on 18.
  EXPECT_EQ(frames[116], 18);  // three times round the loop before its end
  // Position 63 is 32 frames after 19: one frame wraps to 10, then 31 = 3 × 10 + 1 more frames end
  // on 11.
  EXPECT_EQ(frames[179], 11);
  EXPECT_EQ(ReadFrames(frames, 180, 64), std::vector<int>(64, 0));  // no sustain loop
}

TEST(SampleBuffer, StartPadRepeatsFirstFrameOf16BitStereo) {
  auto sndFile = std::make_unique<CSoundFile>();
  SampleRecord sample = EmptySample();
  SampleGuard guard{sample};
  sample.m_flags |= SampleFlag16Bit | SampleFlagStereo;
  sample.m_length = 3;
  // 12 bytes: 3 frames × 2 channels × 2 bytes.
  ASSERT_EQ(sample.CreateData(), 12u);
  const int16_t values[] = {100, -100, 5, 6, 7, -7};
  // m_data points at frame 0, the same address Frames returns.
  std::memcpy(sample.m_data, values, sizeof(values));
  sample.BuildLoopLookahead(*sndFile, false);
  const int16_t* frames = sample.Frames<int16_t>();
  // For each k, frame -k repeats the first pair (100, -100), and frame 2 + k, at element 4 + 2k,
  // repeats the last pair (7, -7).
  for (int k = 1; k <= 16; ++k) {
    EXPECT_EQ(frames[-2 * k], 100);
    EXPECT_EQ(frames[-2 * k + 1], -100);
    EXPECT_EQ(frames[4 + 2 * k], 7);
    EXPECT_EQ(frames[5 + 2 * k], -7);
  }
}

// Reading the window outward from position 31 shows the loop as played across its end.
TEST(LoopWindow, ForwardAndPingPongPasses) {
  struct Case {
    std::vector<int8_t> loop;
    bool pingPong;
    bool skipEndFrame;
    std::vector<int> forward;   // positions 31, 32, ...
    std::vector<int> backward;  // positions 31, 30, ...
  };
  // A plain loop wraps from its end to its start. With ping-pong, the start frame is played twice
  // at the turn, and the end frame twice only without the skip: 3, 3, 2 against 3, 2, 1. Read
  // backwards, both ping-pong cases give the same run. A one-frame loop fills the window with its
  // single value.
  const Case cases[] = {
      {{0, 1, 2}, false, false, {2, 0, 1, 2, 0, 1}, {2, 1, 0, 2, 1, 0}},
      {{0, 1, 2, 3}, true, true, {3, 2, 1, 0, 0, 1, 2}, {3, 2, 1, 0, 0, 1, 2}},
      {{0, 1, 2, 3}, true, false, {3, 3, 2, 1, 0, 0, 1}, {3, 2, 1, 0, 0, 1, 2}},
      {{7}, true, true, {7, 7, 7}, {7, 7, 7}},
      {{7}, false, false, {7, 7, 7}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    // Zeroed so each case starts from the same empty window.
    int8_t window[64] = {};
    const auto frames = static_cast<uint32_t>(c.loop.size());
    // The window is built by one call per direction, then read back outward from position 31.
    CopyLoopWrapWindow8(window, c.loop.data(), frames, 1, c.pingPong, c.skipEndFrame, +1);
    CopyLoopWrapWindow8(window, c.loop.data(), frames, 1, c.pingPong, c.skipEndFrame, -1);
    std::vector<int> forward, backward;
    for (size_t i = 0; i < c.forward.size(); ++i) {
      forward.push_back(window[31 + i]);
      backward.push_back(window[31 - i]);
    }
    EXPECT_EQ(forward, c.forward) << "loop of " << frames << " frames, ping-pong " << c.pingPong;
    EXPECT_EQ(backward, c.backward) << "loop of " << frames << " frames, ping-pong " << c.pingPong;
  }
}

TEST(LoopWindow, PingPongFollowsBehaviourOfTheModule) {
  for (const bool skipEndFrame : {true, false}) {
    auto sndFile = std::make_unique<CSoundFile>();
    sndFile->m_playBehaviour.set(CompatPingPongSkipsEndFrame, skipEndFrame);
    SampleRecord sample = RampSample8(8);
    SampleGuard guard{sample};
    // AssignLoop rebuilds the window at once, taking the ping-pong turn from the module's
    // behaviour flag set above.
    sample.AssignLoop(4, 8, true, true, *sndFile);
    // The loop window begins after the 8 frames and the 16-frame end pad.
    const int8_t* window = sample.Frames<int8_t>() + 8 + 16;
    // The loop 4..7 turns at 7. With the skip, 7 is played once; without it, twice, as in the
    // ping-pong cases above.
    const std::vector<int> expected =
        skipEndFrame ? std::vector<int>{7, 6, 5, 4, 4, 5} : std::vector<int>{7, 7, 6, 5, 4, 4};
    EXPECT_EQ(ReadFrames(window, 31, 6), expected) << "skip end frame " << skipEndFrame;
  }
}

TEST(LoopWindow, SustainWindowFollowsLoopWindow) {
  auto sndFile = std::make_unique<CSoundFile>();
  SampleRecord sample = RampSample8(10);
  SampleGuard guard{sample};
  sample.AssignSustainLoop(2, 5, true, false, *sndFile);
  const int8_t* frames = sample.Frames<int8_t>();
  // The normal loop window starts at 10 + 16 = 26. With no normal loop, it keeps 64 zeros.
  EXPECT_EQ(ReadFrames(frames, 26, 64), std::vector<int>(64, 0));  // no loop: its window stays empty
  // The sustain window follows at 26 + 64 = 90. Its position 31 holds frame 4, the last of 2..4,
  // then wraps to 2.
  EXPECT_EQ(ReadFrames(frames, 90 + 31, 4), (std::vector<int>{4, 2, 3, 4}));
}

TEST(SampleLoops, InconsistentPointsAreRepaired) {
  auto sndFile = std::make_unique<CSoundFile>();
  SampleRecord sample = RampSample8(50);
  SampleGuard guard{sample};
  // A loop whose start equals its end is empty, so it is dropped: flags cleared, points zeroed,
  // and the window at 50 + 16 = 66 left zero.
  sample.AssignLoop(30, 30, true, false, *sndFile);
  EXPECT_EQ(sample.m_flags & (SampleFlagLoop | SampleFlagPingPongLoop), 0);
  EXPECT_EQ(sample.m_loopStart, 0u);
  EXPECT_EQ(sample.m_loopEnd, 0u);
  EXPECT_EQ(ReadFrames(sample.Frames<int8_t>(), 66, 64), std::vector<int>(64, 0));

  sample.AssignLoop(10, 500, true, true, *sndFile);  // end beyond the data
  // The end is cut to the sample length 50, and the loop stays on.
  EXPECT_EQ(sample.m_loopEnd, 50u);
  EXPECT_EQ(sample.m_flags & (SampleFlagLoop | SampleFlagPingPongLoop), SampleFlagLoop | SampleFlagPingPongLoop);

  sample.m_sustainStart = 60;
  sample.m_sustainEnd = 70;
  sample.m_flags |= SampleFlagSustainLoop | SampleFlagPingPongSustain;
  // Shrinks the length without touching the data, so clamping has points beyond the end to deal
  // with.
  sample.m_length = 40;
  sample.ClampLoopPoints();
  // The sustain loop lies wholly past the new length 40, so it is dropped with its flags. The
  // normal loop end 50 is cut to 40.
  EXPECT_EQ(sample.m_flags & (SampleFlagSustainLoop | SampleFlagPingPongSustain), 0);
  EXPECT_EQ(sample.m_sustainStart, 0u);
  EXPECT_EQ(sample.m_loopEnd, 40u);
}

TEST(SampleData, CreateCloneAndOversizedLengths) {
  SampleRecord sample = EmptySample();
  sample.m_length = 0x10000001;
  // The length is over the 0x10000000-frame limit, so nothing is allocated.
  EXPECT_EQ(sample.CreateData(), 0u);
  EXPECT_EQ(sample.m_data, nullptr);
  EXPECT_FALSE(sample.HasSampleData());

  SampleRecord source = RampSample8(20);
  SampleGuard sourceGuard{source};
  SampleRecord copy = EmptySample();
  SampleGuard copyGuard{copy};
  copy.m_length = 50;
  copy.m_flags |= SampleFlag16Bit;
  // Cloning takes the source's length and format: 50 16-bit frames become 20 8-bit ones.
  ASSERT_TRUE(copy.CloneDataFrom(source));
  EXPECT_EQ(copy.m_length, 20u);
  EXPECT_EQ(copy.GetBytesPerFrame(), 1);
  EXPECT_EQ(copy.Frames<int8_t>()[19], 19);
  // The copy owns a separate buffer.
  EXPECT_NE(copy.m_data, source.m_data);

  // Cloning from a record that shares the buffer must not free it first.
  SampleRecord alias = source;
  EXPECT_TRUE(source.CloneDataFrom(alias));
  EXPECT_EQ(source.Frames<int8_t>()[7], 7);
  alias.ReleaseData();
  // alias no longer holds data, so cloning from it fails.
  EXPECT_FALSE(copy.CloneDataFrom(alias));
}

TEST(SamplePitch, RateAndTransposeConversions) {
  struct Case {
    uint32_t rate;
    int8_t transpose;
    int8_t finetune;
  };
  // 8363 maps to no transpose, and doubling or halving it moves 12 semitones. 8360 lies just below
  // and gives finetune -1, and 0 gives 0. 1 and 0xFFFFFFFF clip to -128 and to 127, 127.
  const Case toTranspose[] = {{8363, 0, 0}, {16726, 12, 0},        {0, 0, 0}, {4181, -12, 0}, {8360, 0, -1},
                              {1, -128, 0}, {0xFFFFFFFF, 127, 127}};
  for (const Case& c : toTranspose) {
    const auto [transpose, finetune] = RateToTranspose(c.rate);
    EXPECT_EQ(transpose, c.transpose) << c.rate;
    EXPECT_EQ(finetune, c.finetune) << c.rate;
  }
  // The inverse: 8363 × 2 = 16726 for +12.
  EXPECT_EQ(TransposeToRate(12, 0), 16726u);
  EXPECT_EQ(TransposeToRate(0, 0), 8363u);
  EXPECT_EQ(TransposeToRate(-12, 0), 4182u);  // 4181.5 rounds away from zero

  SampleRecord sample = EmptySample();
  // The default rate differs by format: 8287 for MOD, 8363 for XM.
  EXPECT_EQ(sample.GetPlaybackRate(ModTypeMod), 8287u);
  EXPECT_EQ(sample.GetPlaybackRate(ModTypeXm), 8363u);
  sample.m_c5Rate = 22050;
  // A rate that is set is returned as it is.
  EXPECT_EQ(sample.GetPlaybackRate(ModTypeIt), 22050u);
  sample.m_c5Rate = 0;
  // Rate 0 falls back to 8363.
  EXPECT_EQ(sample.GetPlaybackRate(ModTypeS3m), 8363u);
  sample.m_c5Rate = 1000;
  // One octave doubles 1000 to 2000.
  sample.ScaleRateByOctaves(1.0);
  EXPECT_EQ(sample.m_c5Rate, 2000u);
  // 1000 × 2^40 does not fit in 32 bits, so the rate saturates.
  sample.ScaleRateByOctaves(40.0);
  EXPECT_EQ(sample.m_c5Rate, 0xFFFFFFFFu);
}

TEST(SampleCuePoints, DefaultsAndQueries) {
  SampleRecord sample = EmptySample();
  sample.m_length = 5000;
  // A fresh record has no active cues.
  EXPECT_FALSE(sample.HasActiveCuePoints());
  // Default cues are 2048 frames apart, with cue i at 2048 × (i + 1), so cue 1 sits at 4096.
  sample.SetCuePointsEvery2048();
  EXPECT_TRUE(sample.HasActiveCuePoints());
  EXPECT_FALSE(sample.HasNonDefaultCuePoints());
  sample.m_cuePoints[1] = 100;
  EXPECT_TRUE(sample.HasNonDefaultCuePoints());
  sample.m_cuePoints[1] = 4096;
  sample.m_cuePoints[5] = 20000;  // differs, but both positions lie beyond the sample
  // Only cues within the 5000 frames are compared. The default for cue 5 (12288) and the value
  // 20000 both lie beyond.
  EXPECT_FALSE(sample.HasNonDefaultCuePoints());
  sample.SetCuePointsEvery64K();
  // Cue 8 sits at 9 × 0x10000.
  EXPECT_EQ(sample.m_cuePoints[8], 0x90000u);
}

TEST(SampleAdapt, SustainLoopBecomesTheLoopInS3M) {
  SampleRecord sample = EmptySample();
  sample.m_length = 100;
  sample.m_sustainStart = 10;
  sample.m_sustainEnd = 40;
  sample.m_flags |= SampleFlagSustainLoop | SampleFlagPingPongSustain | SampleFlagPanning;
  sample.m_vibratoDepth = 5;
  sample.m_globalVolume = 20;
  // Moving from IT to S3M, the sustain loop and its ping-pong become the normal loop.
  sample.AdaptToType(ModTypeIt, ModTypeS3m);
  EXPECT_EQ(sample.m_flags & 0x003F, SampleFlagLoop | SampleFlagPingPongLoop);
  EXPECT_EQ(sample.m_loopStart, 10u);
  EXPECT_EQ(sample.m_loopEnd, 40u);
  // The sustain points are cleared, vibrato is removed and global volume goes back to 64.
  EXPECT_EQ(sample.m_sustainEnd, 0u);
  EXPECT_EQ(sample.m_vibratoDepth, 0);
  EXPECT_EQ(sample.m_globalVolume, 64);
}

TEST(SampleAdapt, PitchVibratoAndFmConversions) {
  // An FM instrument cannot be stored in XM: it becomes a silent 4-frame sample with default cues.
  SampleRecord opl = EmptySample();
  SampleGuard oplGuard{opl};
  const OplPatch patch{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFE, 11, 12};
  // The record gets a 4-frame buffer and keeps the patch alongside it.
  opl.SetOplInstrument(true, patch);
  EXPECT_EQ(opl.m_length, 4u);
  EXPECT_TRUE(opl.HasSampleData());
  EXPECT_EQ(opl.GetOplPatch(), patch);
  EXPECT_FALSE(opl.HasActiveCuePoints());
  SampleRecord s3m = opl;
  s3m.AdaptToType(ModTypeIt, ModTypeS3m);
  // Converting to S3M rewrites patch bytes 8 and 9, here 0xFF and 0xFE, to 3 and 2.
  EXPECT_EQ(s3m.GetOplPatch()[8], 3);
  EXPECT_EQ(s3m.GetOplPatch()[9], 2);
  // The record becomes a plain 4-frame sample with cues every 2048 frames.
  opl.AdaptToType(ModTypeS3m, ModTypeXm);
  EXPECT_FALSE(opl.IsOpl());
  EXPECT_EQ(opl.m_length, 4u);
  EXPECT_EQ(opl.m_cuePoints[0], 2048u);
  EXPECT_EQ(opl.m_cuePoints[8], 18432u);

  SampleRecord sample = EmptySample();
  sample.m_c5Rate = 16726;
  sample.m_vibratoType = 4;
  sample.m_vibratoDepth = 40;
  sample.m_vibratoRate = 100;
  sample.m_vibratoSweep = 0;
  // 16726 is one octave above 8363, so XM gets transpose 12.
  sample.AdaptToType(ModTypeIt, ModTypeXm);
  EXPECT_EQ(sample.m_transpose, 12);
  EXPECT_EQ(sample.m_vibratoType, 0);
  EXPECT_EQ(sample.m_vibratoDepth, 15);
  EXPECT_EQ(sample.m_vibratoRate, 63);
  // Sweep 0 becomes 255, and the panning flag is set.
  EXPECT_EQ(sample.m_vibratoSweep, 255);
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);

  sample.m_vibratoSweep = 20;
  sample.m_vibratoType = 2;
  sample.m_flags |= SampleFlagOwnFormatOnly;
  sample.AdaptToType(ModTypeXm, ModTypeIt);
  // Sweep 20 converts to (3840 + 10) / 20 = 192, a division rounded by adding half the divisor.
  EXPECT_EQ(sample.m_vibratoSweep, (15 * 256 + 10) / 20);
  EXPECT_EQ(sample.m_vibratoType, 3);
  // The rate 16726 is kept and the transpose cleared.
  EXPECT_EQ(sample.m_c5Rate, 16726u);
  EXPECT_EQ(sample.m_transpose, 0);
  EXPECT_FALSE(sample.m_flags & SampleFlagOwnFormatOnly);

  SampleRecord mod = EmptySample();
  mod.m_c5Rate = 8287;
  mod.AdaptToType(ModTypeS3m, ModTypeMod);
  // MOD's 8287 is stored as 8363, and the conversion back restores 8287, so the round trip keeps
  // the pitch.
  EXPECT_EQ(mod.m_c5Rate, 8363u);
  EXPECT_EQ(mod.m_transpose, 0);
  mod.AdaptToType(ModTypeMod, ModTypeIt);
  EXPECT_EQ(mod.m_c5Rate, 8287u);
}

TEST(SampleReset, KeepsOnlyPersistentFlags) {
  SampleRecord sample = EmptySample();
  sample.m_flags = 0xFFFF;
  sample.m_pan = 3;
  sample.m_cuePoints[0] = 5;
  sample.ResetForType(ModTypeXm);
  // Only the bits of the 0x9DC1 mask survive, and XM adds the panning flag.
  EXPECT_EQ(sample.m_flags, 0x9DC1 | SampleFlagPanning);
  EXPECT_EQ(sample.m_pan, 128);
  EXPECT_EQ(sample.m_volume, 256);
  // Cues go back to unset.
  EXPECT_EQ(sample.m_cuePoints[0], kCuePointUnset);
}

TEST(SampleLoops, PlayingChannelsTakeOverTheNewLoop) {
  SampleRecord sample = RampSample8(100);
  SampleGuard guard{sample};
  sample.m_loopStart = 10;
  sample.m_loopEnd = 50;
  sample.m_sustainStart = 20;
  sample.m_sustainEnd = 30;
  // Loop 10..50 and a ping-pong sustain loop 20..30. Each channel starts at frame 40, playing
  // backwards.
  sample.m_flags |= SampleFlagLoop | SampleFlagSustainLoop | SampleFlagPingPongSustain;

  ChannelState channels[4]{};
  for (ChannelState& channel : channels) {
    channel.sample = &sample;
    channel.length = 100;
    channel.position = uint64_t{40} << 32;
    channel.flags = ChnBackwards;
  }
  // Only channel 1 has its key released.
  channels[1].flags |= ChnKeyReleased;
  channels[2].length = 0;  // not playing
  channels[3].sample = nullptr;
  // Channel 2, with length 0, and channel 3, without a sample, come out unchanged.
  sample.RefreshPlayingChannelLoops(channels);

  // Key held: the sustain loop, and the position beyond it goes back to its start.
  EXPECT_EQ(channels[0].loopStart, 20u);
  // The loop end becomes the channel length: 30.
  EXPECT_EQ(channels[0].length, 30u);
  EXPECT_EQ(channels[0].flags & (ChnLoop | ChnPingPongLoop | ChnBackwards), ChnLoop | ChnPingPongLoop);
  // Frame 40 lies past the sustain end 30, so the position returns to the start, 20, and the
  // backwards flag is cleared.
  EXPECT_EQ(channels[0].position >> 32, 20u);
  // Key released: the normal loop, played forwards.
  EXPECT_EQ(channels[1].loopEnd, 50u);
  EXPECT_EQ(channels[1].flags & (ChnLoop | ChnPingPongLoop | ChnBackwards), ChnLoop);
  // Frame 40 is inside 10..50, so the position is kept.
  EXPECT_EQ(channels[1].position >> 32, 40u);
  EXPECT_EQ(channels[2].flags, ChnBackwards);
  EXPECT_EQ(channels[3].length, 100u);

  // With both loops off, the channel plays to the sample end.
  sample.m_flags &= ~(SampleFlagLoop | SampleFlagSustainLoop);
  channels[1].length = 5;
  sample.RefreshPlayingChannelLoops(channels);
  EXPECT_EQ(channels[1].flags & (ChnLoop | ChnPingPongLoop), 0u);
  // The length is restored to the full 100 frames, and the loop flags are cleared.
  EXPECT_EQ(channels[1].length, 100u);
}

// Every slot of a new module is empty and reset; sample data goes away with the module (LeakSanitizer).
TEST(SampleSlots, StartResetAndReleaseDataWithTheModule) {
  auto sndFile = std::make_unique<CSoundFile>();
  // Spot-checks the first two slots and slot 3999.
  for (const uint16_t slot : {0, 1, 3999}) {
    const SampleRecord& sample = sndFile->m_Samples[slot];
    EXPECT_EQ(sample.m_data, nullptr);
    EXPECT_EQ(sample.m_c5Rate, 8363u);
    EXPECT_EQ(sample.m_volume, 256);
    EXPECT_EQ(sample.m_cuePoints[8], kCuePointUnset);
  }
  EXPECT_EQ(sndFile->m_Sequences.GetNumSequences(), 1u);
  EXPECT_TRUE(sndFile->Order().empty());
  sndFile->m_Samples[5].m_length = 1000;
  // The buffer is never released here, so the module's destruction must free it. The 1000 returned
  // is the frame bytes only.
  EXPECT_EQ(sndFile->m_Samples[5].CreateData(), 1000u);
}
