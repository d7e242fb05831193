// The render loop's output stages (global volume with its ramp, stereo separation, quad layout), the
// end-of-song fade and the handling of mixer settings it cannot render with.
#include <gtest/gtest.h>

#include <vector>

#include "soundlib/engine/RenderLoop.hpp"
#include "support/flow_song.hpp"
#include "support/module_loading.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::make_song;

namespace {

// Keeps every chunk it is given.
class CollectingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    chunks.push_back(chunk.frames);
    channels = chunk.channels;
    samples.insert(samples.end(), chunk.data, chunk.data + chunk.frames * chunk.channels);
  }
  // Frame count of each chunk in the order it arrived; an empty list means the render delivered
  // nothing, which the invalid-settings test relies on.
  std::vector<std::uint32_t> chunks;
  std::vector<std::int32_t> samples;
  std::uint32_t channels = 0;
};

}  // namespace

// The kernel splits a frame into mid and side and scales the side by separation/128. For (1000,
// -600): mid is (1000 - 600) / 2 = 200 and side is 800. At 256 the side becomes 1600, giving 200 +
// 1600 = 1800 and 200 - 1600 = -1400.
TEST(StereoSeparation, KernelScalesTheSideSignal) {
  struct Case {
    std::int32_t separation;
    std::int32_t left, right;
  };
  // Input frame (1000, -600): mid 200, side 800.
  const Case cases[] = {
      {128, 1000, -600},   // unchanged
      {0, 200, 200},       // mono
      {256, 1800, -1400},  // side doubled
      {64, 600, -200},     // side halved
  };
  for (const Case& c : cases) {
    std::int32_t frame[2] = {1000, -600};
    ApplyStereoSeparationToBuffer(frame, 1, c.separation);
    EXPECT_EQ(frame[0], c.left) << c.separation;
    EXPECT_EQ(frame[1], c.right) << c.separation;
  }
  // Full-scale opposite signals saturate instead of wrapping.
  std::int32_t loud[2] = {INT32_MAX, INT32_MIN};
  // Separation 512 multiplies a side of about INT32_MAX by four. The right side clamps to
  // -INT32_MAX rather than INT32_MIN, so the clamp is symmetric.
  ApplyStereoSeparationToBuffer(loud, 1, 512);
  EXPECT_EQ(loud[0], INT32_MAX);
  EXPECT_EQ(loud[1], -INT32_MAX);
}

TEST(StereoSeparation, AppliesToStereoAndQuadButNotMono) {
  auto song = make_song({});
  // Separation 0 collapses each front frame to its mid: (100 + -100) / 2 = 0.
  song->m_MixerSettings.m_stereoSeparation = 0;
  song->m_MixBuffer[0] = 100;
  song->m_MixBuffer[1] = -100;
  song->m_MixRearBuffer[0] = 40;
  song->m_MixRearBuffer[1] = 0;
  song->ApplyStereoSeparation(1);
  EXPECT_EQ(song->m_MixBuffer[0], 0);
  EXPECT_EQ(song->m_MixRearBuffer[0], 40);  // stereo output leaves the rear pair alone

  // With four output channels the rear pair gets the same mono collapse: (40 + 0) / 2 = 20 on both
  // sides.
  song->m_MixerSettings.m_outputChannels = 4;
  song->ApplyStereoSeparation(1);
  EXPECT_EQ(song->m_MixRearBuffer[0], 20);
  EXPECT_EQ(song->m_MixRearBuffer[1], 20);

  // In mono output the call leaves the buffer untouched, so 100 stays 100.
  song->m_MixerSettings.m_outputChannels = 1;
  song->m_MixBuffer[0] = 100;
  song->m_MixBuffer[1] = -100;
  song->ApplyStereoSeparation(1);
  EXPECT_EQ(song->m_MixBuffer[0], 100);
}

// 256 is unity, so 128 halves the signal: -1001 gives -500.5, truncated to -500. With
// framesRendered at 0 the level applies at once, with no ramp. The ramp value is the volume times
// 4096, so 128 is stored as 128 * 4096.
TEST(GlobalVolume, FirstChunkIsNotRampedLaterChangesAre) {
  auto song = make_song({});
  PlaybackState& state = song->m_PlayState;
  state.globalVolume = 128;
  state.framesRendered = 0;
  song->m_MixBuffer[0] = 1000;
  song->m_MixBuffer[1] = -1001;
  song->ApplyGlobalVolume(1);
  EXPECT_EQ(song->m_MixBuffer[0], 500);
  EXPECT_EQ(song->m_MixBuffer[1], -500);  // rounded toward zero
  EXPECT_EQ(state.globalVolumeRampValue, 128 * 4096);

  // A rise ramps over the ramp-up time, a fall over the ramp-down time.
  state.framesRendered = 512;
  state.globalVolume = 256;
  const std::int32_t up = song->m_MixerSettings.RampUpFrames();
  const std::int32_t down = song->m_MixerSettings.RampDownFrames();
  ASSERT_GT(up, 2);
  ASSERT_GT(down, up);
  // Every frame is filled at 1 << 20, so the first frame must land between half and full level
  // while the ramp runs.
  std::vector<std::int32_t> frames(static_cast<std::size_t>(up) * 2, 1 << 20);
  std::copy(frames.begin(), frames.end(), song->m_MixBuffer.begin());
  song->ApplyGlobalVolume(static_cast<std::uint32_t>(up));
  EXPECT_GT(song->m_MixBuffer[0], 1 << 19);
  EXPECT_LT(song->m_MixBuffer[0], 1 << 20);
  EXPECT_NEAR(song->m_MixBuffer[(up - 1) * 2], 1 << 20, 32);  // the ramp ends on its last frame
  EXPECT_EQ(state.globalVolumeRampFrames, 0);
  // Once the ramp has finished (ramp frames at 0), a further frame passes at exactly unity.
  song->m_MixBuffer[0] = 1 << 20;
  song->ApplyGlobalVolume(1);
  EXPECT_EQ(song->m_MixBuffer[0], 1 << 20);

  state.globalVolume = 0;
  song->ApplyGlobalVolume(1);
  EXPECT_EQ(state.globalVolumeRampLength, down);
}

// 64 of 256 is a quarter, applied to the front and rear pairs alike: 400 becomes 100 and 800
// becomes 200.
TEST(GlobalVolume, QuadOutputScalesRearToo) {
  auto song = make_song({});
  song->m_MixerSettings.m_outputChannels = 4;
  PlaybackState& state = song->m_PlayState;
  state.globalVolume = 64;
  state.framesRendered = 0;
  song->m_MixBuffer[0] = song->m_MixBuffer[1] = 400;
  song->m_MixRearBuffer[0] = song->m_MixRearBuffer[1] = 800;
  song->ApplyGlobalVolume(1);
  EXPECT_EQ(song->m_MixBuffer[1], 100);
  EXPECT_EQ(song->m_MixRearBuffer[1], 200);
}

TEST(GlobalVolume, LevelPresetTwoSpreadsLargeJumps) {
  auto song = make_song({});
  song->SelectMixLevelPreset(MixLevelType::Preset2);
  PlaybackState& state = song->m_PlayState;
  // framesRendered 1 forces the ramped path. The ramp value matches the last applied 256, so the
  // jump starts from full level down to 0.
  state.framesRendered = 1;
  state.globalVolume = 0;
  state.globalVolumeLastApplied = 256;
  state.globalVolumeRampValue = 256 * 4096;
  song->ApplyGlobalVolume(1);
  const std::int32_t length = song->m_MixerSettings.RampDownFrames();
  // The plain ramp would take length frames; the step limit stretches it by whole ramp lengths.
  EXPECT_GT(state.globalVolumeRampFrames + 1, length);
  EXPECT_EQ((state.globalVolumeRampFrames + 1) % length, 0);
}

// At the 48000 Hz default, 100 ms is 4800 frames. leftVol 4800 over 4800 frames steps by -4800 *
// 4096 / 4800 = -4096 a frame in the 4096 fixed point, and rightVol 2400 steps by -2048.
TEST(FadeSong, RampsEveryMixedVoiceToSilence) {
  auto song = make_song({});
  PlaybackState& state = song->m_PlayState;
  // One mix channel whose list entry is voice 3, so the fade reaches voices through the mix list,
  // not by channel index.
  song->m_nMixChannels = 1;
  state.mixList[0] = 3;
  ChannelState& voice = state.channels[3];
  voice.leftVol = 4800;
  voice.rightVol = 2400;
  ASSERT_TRUE(song->FadeSong(100));
  EXPECT_EQ(state.framesLeftInTick, 4800u);
  EXPECT_EQ(voice.rampLength, 4800);
  EXPECT_EQ(voice.leftRamp, -4096);
  EXPECT_EQ(voice.rightRamp, -2048);
  EXPECT_EQ(voice.rampLeftVol, 4800 * 4096);
  EXPECT_EQ(voice.newLeftVol, 0);
  EXPECT_NE(voice.flags & ChnVolumeRamp, 0u);

  // 60000 ms would be 2880000 frames at 48000 Hz; the tick length stops at 0x100000, which is
  // 1048576.
  ASSERT_TRUE(song->FadeSong(60000));
  EXPECT_EQ(state.framesLeftInTick, 0x100000u);  // capped

  song->m_MixerSettings.m_mixRate = 9;  // 100 ms round to no frame at all
  EXPECT_FALSE(song->FadeSong(100));
}

// An invalid set is refused whole, so mix rate 0 and 8 channels each leave the earlier value in
// place. A valid set is taken, but its preAmp of 5000 is limited to 512.
TEST(MixerSettings, InvalidSettingsAreRefusedAndNeverRendered) {
  auto song = make_song({});
  MixerSettings bad = song->m_MixerSettings;
  bad.m_mixRate = 0;
  song->ApplyMixerSettings(bad);
  EXPECT_EQ(song->m_MixerSettings.m_mixRate, 48000u);
  bad = song->m_MixerSettings;
  bad.m_outputChannels = 8;
  song->ApplyMixerSettings(bad);
  EXPECT_EQ(song->m_MixerSettings.m_outputChannels, 2u);

  MixerSettings good = song->m_MixerSettings;
  good.m_preAmp = 5000;
  song->ApplyMixerSettings(good);
  EXPECT_EQ(song->m_MixerSettings.m_preAmp, 512u);

  // Settings written past the setter (as a fuzzer could) stop the render with one message.
  for (std::uint32_t channels : {0u, 3u, 8u}) {
    song->m_MixerSettings.m_outputChannels = channels;
    CollectingTarget target;
    testing::internal::CaptureStderr();
    EXPECT_EQ(song->ReadToTarget(1024, target), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ASSERTION FAILED: m_MixerSettings.IsValid()"), std::string::npos);
    EXPECT_EQ(log.find("ASSERTION FAILED", log.find("ASSERTION FAILED") + 1), std::string::npos);
    EXPECT_TRUE(target.chunks.empty());
  }
  // Mix rate 0 with valid channels also renders nothing; the capture is read back only to end it.
  song->m_MixerSettings.m_outputChannels = 2;
  song->m_MixerSettings.m_mixRate = 0;
  CollectingTarget target;
  testing::internal::CaptureStderr();
  EXPECT_EQ(song->ReadToTarget(1024, target), 0u);
  testing::internal::GetCapturedStderr();
}

// A span of 2 and 2 must zero just a[0..1] and b[0..1], leaving the third element and the buffers
// c and d as they were.
TEST(AudioSourceNone, WritesSilenceIntoEveryBuffer) {
  std::int32_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9}, d[3] = {1, 1, 1};
  std::int32_t* buffers[4] = {a, b, c, d};
  AudioSourceNone none;
  none.FillFixed(MixSpanPlanar{buffers, 2, 2});
  EXPECT_EQ(a[0] + a[1] + b[0] + b[1], 0);
  EXPECT_EQ(a[2], 3);  // only the frames asked for
  EXPECT_EQ(c[0], 7);  // only the channels asked for
}

// StopAllVoices clears SongFadingOut and SongEndReached but keeps other song flags such as
// SongLinearSlides. Channels 0, 126 and 255 sample the channel array.
TEST(StopAllVoices, SilencesEveryVoiceAndLeavesTheSongEnd) {
  auto song = make_song({});
  song->m_SongFlags |= SongFadingOut | SongEndReached | SongLinearSlides;
  PlaybackState& state = song->m_PlayState;
  state.framesLeftInTick = 300;
  for (std::uint32_t i : {0u, 126u, 255u}) {
    state.channels[i].length = 1000;
    state.channels[i].clickLeft = 5;
    state.channels[i].clickRight = -5;
    state.channels[i].position = 77;
  }
  song->StopAllVoices();
  EXPECT_EQ(song->m_SongFlags, static_cast<std::uint32_t>(SongLinearSlides));
  EXPECT_EQ(state.framesLeftInTick, 0u);
  for (std::uint32_t i : {0u, 126u, 255u}) {
    EXPECT_EQ(state.channels[i].length, 0u) << i;
    EXPECT_EQ(state.channels[i].clickLeft, 0) << i;
    EXPECT_EQ(state.channels[i].clickRight, 0) << i;
    EXPECT_EQ(state.channels[i].position, 77u) << i;  // only length and clicks are dropped
  }
}

// Ramps, a global-volume slide and the end fade must not depend on how the caller cuts its reads.
TEST(ReadSize, OutputIsTheSameWhateverTheReadSize) {
  using korvane_test::Flow;
  korvane_test::FlowSong song;
  song.patternRows = {16};
  song.notes = {{0, 0, 0}, {0, 2, 1}, {0, 4, 0}, {0, 9, 1}, {0, 12, 0}};
  song.commands = {{0, 1, 0, Flow::VolumeSlideDown, 7},       {0, 2, 0, Flow::VolumeSlideDown, 3},
                   {0, 5, 2, Flow::GlobalVolumeSlideDown, 5}, {0, 6, 2, Flow::GlobalVolumeSlideDown, 0},
                   {0, 7, 2, Flow::GlobalVolumeSlideDown, 0}, {0, 10, 1, Flow::VolumeSlideDown, 9}};
  const std::vector<std::uint8_t> bytes = korvane_test::build_flow_song(korvane_test::FlowFormat::Xm, song);
  // Each render loads a fresh module so that no playback state carries over between read sizes.
  // The rate goes through ApplyMixerSettings, so it is checked like any other setting.
  const auto render = [&bytes](samplecount_t readSize) {
    korvane_test::LoadedModule loaded = korvane_test::load_module(bytes);
    EXPECT_TRUE(loaded.ok);
    MixerSettings settings = loaded.sndFile->m_MixerSettings;
    settings.m_mixRate = 44100;
    loaded.sndFile->ApplyMixerSettings(settings);
    CollectingTarget target;
    // A read shorter than asked ends the loop, and the short read's own frames are still
    // collected.
    while (loaded.sndFile->ReadToTarget(readSize, target) == readSize) {
    }
    return target.samples;
  };
  const std::vector<std::int32_t> whole = render(100000);
  // The reference must hold more than 2 * 44100 samples, so the comparison covers rendered sound
  // and not an early stop.
  ASSERT_GT(whole.size(), 2u * 44100);
  // Single-frame reads, sizes on both sides of 512, and a large size cut the ramps and slides at
  // different frames.
  for (const samplecount_t readSize : {1u, 511u, 512u, 513u, 4096u}) {
    const std::vector<std::int32_t> cut = render(readSize);
    ASSERT_EQ(cut.size(), whole.size()) << readSize;
    // The test counts the differing samples instead of stopping at the first one, so a failure
    // reports how widespread the drift is.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.size(); i++)
      differing += cut[i] != whole[i];
    EXPECT_EQ(differing, 0u) << "reads of " << readSize << " frames";
  }
}
