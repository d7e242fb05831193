// Per-channel tick preparation: master level, pan laws, interpolation choice, voice limit, volume
// ramps and the end of a volume envelope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/engine_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::add_instrument;
using korvane_test::add_sample;
using korvane_test::make_engine_module;

// A channel that sounds sample 1 at full note, channel and instrument volume.
ChannelState& start_voice(CSoundFile& sndFile, std::uint32_t index, std::int32_t period = 1712) {
  if (sndFile.m_Samples[1].m_data == nullptr)
    add_sample(sndFile, 1, 1000);
  ChannelState& chn = sndFile.m_PlayState.channels[index];
  chn.sample = &sndFile.m_Samples[1];
  chn.length = 1000;
  chn.period = period;
  chn.sampleRate = 8363;
  chn.volume = 256;
  chn.channelVolume = 64;
  chn.instrumentVolume = 64;
  chn.pan = 128;
  return chn;
}

// Level constants without attenuation: the final volumes are the sample pre-amp x real volume / 256.
void plain_levels(CSoundFile& sndFile, std::uint8_t panLaw) {
  sndFile.m_MixLevels.m_channelCountPreAmp = false;
  sndFile.m_MixLevels.m_globalVolumeOnMaster = false;
  sndFile.m_MixLevels.m_voiceAttenuationShift = 0;
  sndFile.m_MixLevels.m_panLaw = panLaw;
  sndFile.m_nSamplePreAmp = 256;
}

TEST(TickPrepare, ChannelCountAttenuationGivesTheMasterLevel) {
  // 8 channels, pre-amp 128, sample pre-amp 48: M = (((128 x 48) >> 6) << 7) / 128 = 96.
  auto sndFile = make_engine_module(ModTypeIt, 8);
  plain_levels(*sndFile, 0);
  sndFile->m_MixLevels.m_channelCountPreAmp = true;
  sndFile->m_MixerSettings.m_preAmp = 128;
  sndFile->m_nSamplePreAmp = 48;
  ChannelState& chn = start_voice(*sndFile, 0);
  sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.realVolume, 16384);
  // v = 96 x 16384 >> 7 = 12288; the linear law at the centre gives v / 2 to each side.
  EXPECT_EQ(chn.newLeftVol, 6144);
  EXPECT_EQ(chn.newRightVol, 6144);
}

struct PanLawCase {
  const char* what;
  std::uint8_t law;
  std::int32_t pan;
  std::int32_t left, right;
};

TEST(TickPrepare, PanLawsSplitTheVolume) {
  // v = 256 x 16384 >> 8 = 16384.
  const std::vector<PanLawCase> cases = {
      {"linear centre", 0, 128, 8192, 8192},
      {"linear left", 0, 0, 16384, 0},
      {"square root at 0 gives the whole volume left", 3, 0, 16384, 0},
      {"square root at 256 counts as 255: left keeps entry 1", 3, 256, 16384 * 4096 / 65536, (65408 * 16384) >> 16},
      {"soft left of centre", 1, 64, 8192, 4096},
      {"soft right of centre", 1, 192, 4096, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(ModTypeIt, 4);
    plain_levels(*sndFile, c.law);
    ChannelState& chn = start_voice(*sndFile, 0);
    chn.pan = c.pan;
    sndFile->PrepareChannelsForTick();
    EXPECT_EQ(chn.newLeftVol, c.left);
    EXPECT_EQ(chn.newRightVol, c.right);
  }
}

TEST(TickPrepare, ExactOutputRateNeedsNoInterpolation) {
  // With periods as frequencies a period equal to the mix rate steps one frame per output frame.
  auto sndFile = make_engine_module(ModTypeIt, 4);
  sndFile->m_playBehaviour.set(CompatPeriodIsFrequency);
  sndFile->m_Resampler.m_Settings.interpolation = InterpolationPolyphaseSinc;
  sndFile->m_nResampling = 5;  // the song leaves the choice to the mixer
  ChannelState& chn = start_voice(*sndFile, 0, 48000);
  sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.increment, std::int64_t{1} << 32);
  EXPECT_EQ(chn.interpolation, InterpolationNearest);

  chn.period = 48001;
  sndFile->PrepareChannelsForTick();
  EXPECT_NE(chn.increment, std::int64_t{1} << 32);
  EXPECT_EQ(chn.interpolation, InterpolationPolyphaseSinc);
}

TEST(TickPrepare, VoiceLimitKeepsTheLoudestFirst) {
  auto sndFile = make_engine_module(ModTypeIt, 6);
  sndFile->m_MixerSettings.m_maxMixChannels = 4;
  const std::vector<std::int32_t> volumes = {40, 200, 120, 256, 10, 160};
  for (std::uint32_t c = 0; c < volumes.size(); c++)
    start_voice(*sndFile, c).volume = volumes[c];
  sndFile->PrepareChannelsForTick();
  ASSERT_EQ(sndFile->m_nMixChannels, 6);
  const std::vector<std::uint16_t> loudest = {3, 1, 5, 2};
  for (std::size_t n = 0; n < loudest.size(); n++)
    EXPECT_EQ(sndFile->m_PlayState.mixList[n], loudest[n]) << "entry " << n;
}

TEST(TickPrepare, MutedAndSilentChannelsAreNotMixed) {
  auto sndFile = make_engine_module(ModTypeIt, 4);
  start_voice(*sndFile, 0);
  start_voice(*sndFile, 1).flags |= ChnMute;
  start_voice(*sndFile, 2).period = 0;  // no pitch: nothing to play
  sndFile->PrepareChannelsForTick();
  ASSERT_EQ(sndFile->m_nMixChannels, 1);
  EXPECT_EQ(sndFile->m_PlayState.mixList[0], 0);
  EXPECT_EQ(sndFile->m_PlayState.channels[2].length, 0u);
  EXPECT_EQ(sndFile->m_PlayState.channels[2].currentData, nullptr);
}

TEST(TickPrepare, RampLengthDependsOnSilence) {
  auto sndFile = make_engine_module(ModTypeIt, 4);
  plain_levels(*sndFile, 0);
  ChannelState& chn = start_voice(*sndFile, 0);

  // From silence: the configured ramp-up time.
  sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.rampLength, sndFile->m_MixerSettings.RampUpFrames());
  EXPECT_EQ(chn.leftVol + chn.leftRamp * chn.rampLength / 4096, chn.newLeftVol);

  // Between two audible volumes: the whole tick (960 frames at 125 BPM and 48 kHz).
  chn.leftVol = chn.newLeftVol;
  chn.rightVol = chn.newRightVol;
  chn.volume = 128;
  sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.rampLength, 960);
  EXPECT_EQ(chn.leftVol + chn.leftRamp * chn.rampLength / 4096, chn.newLeftVol);

  // Unchanged volumes: no ramp at all.
  chn.leftVol = chn.newLeftVol;
  chn.rightVol = chn.newRightVol;
  sndFile->PrepareChannelsForTick();
  EXPECT_EQ(chn.leftRamp, 0);
  EXPECT_EQ(chn.flags & ChnVolumeRamp, 0u);
}

TEST(TickPrepare, ItVolumeEnvelopeEndingOnZeroStopsTheVoice) {
  auto sndFile = make_engine_module(ModTypeIt, 4);
  InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
  ins.m_volumeEnvelope.m_points = {{0, 64}, {2, 0}};
  ins.m_volumeEnvelope.m_flags = EnvelopeEnabled;
  ChannelState& chn = start_voice(*sndFile, 0);
  chn.instrument = &ins;
  chn.volumeEnvelope.flags = ChannelEnvelopeState::Enabled;
  chn.fadeOutVolume = 65536;

  std::vector<bool> fading;
  for (int tick = 0; tick < 4; tick++) {
    sndFile->PrepareChannelsForTick();
    fading.push_back((chn.flags & ChnNoteFade) != 0);
  }
  EXPECT_EQ(fading, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(chn.fadeOutVolume, 0);
  EXPECT_EQ(chn.realVolume, 0);
}

TEST(TickPrepare, FmVoiceLevelAtFullVolumeIsTheMaximum) {
  // 16384 x 64 x 64 x 63 does not fit 32 bits.
  EXPECT_EQ(CSoundFile::OplVoiceLevel(16384, 64, 64), 63);
  EXPECT_EQ(CSoundFile::OplVoiceLevel(8192, 64, 64), 32);  // 31.5 rounds up
  EXPECT_EQ(CSoundFile::OplVoiceLevel(0, 64, 64), 0);
}

}  // namespace
