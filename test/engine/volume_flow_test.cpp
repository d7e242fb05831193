// Volume and pan slides, tempo and speed, sample offsets and pattern loops, format by format.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/engine_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::add_sample;
using korvane_test::make_engine_module;
using korvane_test::set_tick;

struct VolumeSlideCase {
  const char* what;
  ModuleType type;
  std::uint8_t param;
  std::int32_t start;
  std::vector<std::int32_t> volumes;  // after ticks 0, 1, 2
};

TEST(VolumeSlides, EachFormatReadsTheParameterItsOwnWay) {
  const std::vector<VolumeSlideCase> cases = {
      {"S3M D0F lowers by 60 on every tick, the first included", ModTypeS3m, 0x0F, 256, {196, 136, 76}},
      {"S3M DF0 raises by 60 on every tick", ModTypeS3m, 0xF0, 0, {60, 120, 180}},
      {"IT D11 does nothing", ModTypeIt, 0x11, 128, {128, 128, 128}},
      {"S3M D11 lowers by the low nibble", ModTypeS3m, 0x11, 128, {128, 124, 120}},
      {"XM A11 uses only the high nibble", ModTypeXm, 0x11, 128, {128, 132, 136}},
      {"XM A0F is a normal slide down", ModTypeXm, 0x0F, 128, {128, 68, 8}},
      {"IT D2F is a fine slide on the first tick", ModTypeIt, 0x2F, 100, {108, 108, 108}},
      {"IT DF2 fine down", ModTypeIt, 0xF2, 100, {92, 92, 92}},
      {"clamped at 256", ModTypeIt, 0x80, 250, {250, 256, 256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    chn.volume = c.start;
    for (std::size_t tick = 0; tick < c.volumes.size(); ++tick) {
      set_tick(*sndFile, static_cast<std::uint32_t>(tick));
      // Later ticks recall the parameter from the memory.
      sndFile->VolumeSlide(chn, tick == 0 ? c.param : 0);
      EXPECT_EQ(chn.volume, c.volumes[tick]) << "tick " << tick;
    }
  }
}

TEST(VolumeSlides, GlobalAndChannelVolume) {
  // A later tick of W20: +2 on the 0..128 scale of the formats whose global volume commands count
  // in 128ths (their set command too), +2 on the 0..64 scale of the others.
  struct GlobalCase {
    ModuleType type;
    std::uint32_t after;
  };
  for (const GlobalCase& c : {GlobalCase{ModTypeIt, 132}, GlobalCase{ModTypeMdl, 132}, GlobalCase{ModTypePtm, 132},
                              GlobalCase{ModTypeDtm, 132}, GlobalCase{ModTypeS3m, 136}, GlobalCase{ModTypeXm, 136}}) {
    auto sndFile = make_engine_module(c.type);
    std::uint8_t memory = 0;
    sndFile->m_PlayState.globalVolume = 128;
    set_tick(*sndFile, 1);
    sndFile->GlobalVolumeSlide(0x20, memory);
    EXPECT_EQ(sndFile->m_PlayState.globalVolume, c.after) << c.type;
  }

  auto it = make_engine_module(ModTypeIt);
  ChannelState& chn = it->m_PlayState.channels[0];
  chn.channelVolume = 60;
  set_tick(*it, 0);
  it->ChannelVolumeSlide(chn, 0x3F);  // fine up on the first tick
  EXPECT_EQ(chn.channelVolume, 63);
  set_tick(*it, 1);
  it->ChannelVolumeSlide(chn, 0x30);
  EXPECT_EQ(chn.channelVolume, 64);
  // Both nibbles set: Impulse Tracker ignores N21, the others slide down by the low nibble.
  chn.channelVolume = 40;
  it->ChannelVolumeSlide(chn, 0x21);
  EXPECT_EQ(chn.channelVolume, 40);
  auto s3m = make_engine_module(ModTypeS3m);
  ChannelState& s3mChannel = s3m->m_PlayState.channels[0];
  s3mChannel.channelVolume = 40;
  set_tick(*s3m, 1);
  s3m->ChannelVolumeSlide(s3mChannel, 0x21);
  EXPECT_EQ(s3mChannel.channelVolume, 39);
}

TEST(Panning, CommandWidthsAndSurround) {
  auto s3m = make_engine_module(ModTypeS3m);
  ChannelState& chn = s3m->m_PlayState.channels[0];
  s3m->SetPanning(chn, 0x40, 8);
  EXPECT_EQ(chn.pan, 128);
  s3m->SetPanning(chn, 0xA4, 8);  // Scream Tracker 3 surround
  EXPECT_EQ(chn.pan, 128);
  EXPECT_TRUE(chn.IsSurround());
  s3m->SetPanning(chn, 0xC0, 8);  // other values above 0x80 change nothing
  EXPECT_TRUE(chn.IsSurround());
  s3m->SetPanning(chn, 15, 4);
  EXPECT_EQ(chn.pan, 256);
  EXPECT_FALSE(chn.IsSurround());  // CompatPanClearsSurround: 4-bit commands clear surround too
  auto mod = make_engine_module(ModTypeMod);
  mod->m_playBehaviour.set(CompatIgnorePanCommands);
  ChannelState& modChn = mod->m_PlayState.channels[0];
  modChn.pan = 64;
  mod->SetPanning(modChn, 200, 8);
  EXPECT_EQ(modChn.pan, 64);
}

TEST(Tempo, Stm0x60Gives125Bpm) {
  EXPECT_EQ(CSoundFile::ConvertST2Tempo(0x60), 1250681u);
  auto stm = make_engine_module(ModTypeStm);
  stm->SetSpeed(stm->m_PlayState, 0x60);
  EXPECT_EQ(stm->m_PlayState.speed, 6u);
  EXPECT_EQ(stm->m_PlayState.tempo, 1250681u);
  // Extreme bytes stay finite.
  EXPECT_GT(CSoundFile::ConvertST2Tempo(0x0F), 0u);
  EXPECT_GT(CSoundFile::ConvertST2Tempo(0xFF), 0u);
}

TEST(Tempo, ItTempoSlideStepsPerTickAndStopsAtTheMinimum) {
  struct Case {
    std::uint32_t startBpm;
    std::uint32_t param;
    std::vector<std::uint32_t> bpm;  // after ticks 0..3
  };
  const std::vector<Case> cases = {
      {125, 0x05, {125, 120, 115, 110}},  // T05 slides down on every tick after the first
      {40, 0x05, {40, 35, 32, 32}},       // not below 32 BPM
      {120, 0x13, {120, 123, 126, 129}},  // T13 slides up
      {125, 0x80, {128, 128, 128, 128}},  // set on the first tick
  };
  for (const auto& c : cases) {
    auto sndFile = make_engine_module(ModTypeIt);
    sndFile->m_PlayState.tempo = c.startBpm * 10000;
    for (std::uint32_t tick = 0; tick < c.bpm.size(); ++tick) {
      set_tick(*sndFile, tick);
      sndFile->SetTempo(c.param * 10000, false);
      EXPECT_EQ(sndFile->m_PlayState.tempo, c.bpm[tick] * 10000) << "param " << c.param << " tick " << tick;
    }
  }
}

struct OffsetCase {
  const char* what;
  ModuleType type;
  bool playsEnd;    // CompatOffsetBeyondEndPlaysEnd
  bool oldEffects;  // song flag 0x0004
  std::uint32_t position;
  bool silenced;  // period 0
};

TEST(SampleOffset, BeyondTheSampleEnd) {
  // Sample of 100 frames looping 20..80; offset 512.
  const std::vector<OffsetCase> cases = {
      {"IT plays from the loop start", ModTypeIt, false, false, 20, false},
      {"IT with old effects from length - 2", ModTypeIt, false, true, 78, false},
      {"IT with CompatOffsetBeyondEndPlaysEnd from 0", ModTypeIt, true, false, 0, false},
      {"XM ends the note", ModTypeXm, false, false, 512, true},
      {"S3M wraps the offset into the loop", ModTypeS3m, false, false, 32, false},
      {"MOD with a loop restarts the loop", ModTypeMod, false, false, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    sndFile->m_playBehaviour.set(CompatOffsetBeyondEndPlaysEnd, c.playsEnd);
    if (c.oldEffects)
      sndFile->m_SongFlags |= SongItOldEffects;
    const SampleRecord& smp = add_sample(*sndFile, 1, 100, 20, 80);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    chn.sample = &smp;
    chn.length = 80;  // a loop end shortens the playing length
    chn.loopStart = 20;
    chn.loopEnd = 80;
    chn.flags |= ChnLoop;
    chn.period = 1712;
    chn.rowCell.note = 61;
    sndFile->SetSampleOffset(chn, 512);
    EXPECT_EQ(chn.position >> 32, c.position);
    EXPECT_EQ(chn.period == 0, c.silenced);
  }
}

TEST(SampleOffset, S3mWrapsIntoTheLoopAndSurvivesAnEmptyLoop) {
  auto sndFile = make_engine_module(ModTypeS3m);
  sndFile->m_playBehaviour.reset(CompatOffsetBeyondEndStops);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.length = 1000;
  chn.loopStart = 100;
  chn.loopEnd = 200;
  chn.rowCell.note = 61;
  sndFile->SetSampleOffset(chn, 450);
  EXPECT_EQ(chn.position >> 32, 150u);
  // A loop of zero length: nothing to wrap into, and no division by zero.
  chn.loopStart = chn.loopEnd = 50;
  sndFile->SetSampleOffset(chn, 60);
  EXPECT_EQ(chn.position >> 32, 60u);
}

TEST(SampleOffset, ExtendedParameterAndHighOffset) {
  auto sndFile = make_engine_module(ModTypeIt, 1);
  sndFile->m_Patterns.Insert(0, 4);
  Pattern& pat = sndFile->m_Patterns[0];
  pat.GetCell(0, 0).command = EffectType::SampleOffset;
  pat.GetCell(0, 0).param = 0x01;
  pat.GetCell(1, 0).command = EffectType::ParameterExtend;
  pat.GetCell(1, 0).param = 0x02;
  std::uint32_t extra = 0;
  EXPECT_EQ(sndFile->GetExtendedParameter(0, 0, 0, &extra), 0x0102u);
  EXPECT_EQ(extra, 1u);
  EXPECT_EQ(sndFile->GetExtendedParameter(7, 0, 0, &extra), 0u);  // no such pattern

  // Without extension rows the parameter counts in 256 frames and the high offset adds 65536s.
  const SampleRecord& smp = add_sample(*sndFile, 1, 0x30000);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.sample = &smp;
  chn.length = smp.m_length;
  chn.rowCell.note = 61;
  chn.highOffset = 2;
  sndFile->m_PlayState.row = 2;
  pat.GetCell(2, 0).command = EffectType::SampleOffset;
  pat.GetCell(2, 0).param = 0x10;
  sndFile->SampleOffsetCommand(chn, 0, sndFile->m_PlayState);
  EXPECT_EQ(chn.position >> 32, 0x21000u);
  EXPECT_EQ(chn.offsetMemory, 0x1000u);
}

TEST(PatternLoop, S3mChannelsShareOneLoopOthersKeepTheirOwn) {
  for (const ModuleType type : {ModTypeS3m, ModTypeIt}) {
    auto sndFile = make_engine_module(type);
    PlaybackState& state = sndFile->m_PlayState;
    state.row = 4;
    sndFile->PatternLoop(state, 0, 0);  // SB0 on channel 0 at row 4
    state.row = 8;
    state.loopRow = -1;
    sndFile->PatternLoop(state, 1, 2);  // SB2 on channel 1
    EXPECT_EQ(state.loopRow, type == ModTypeS3m ? 4 : 0) << type;
  }
  // The loop counts down and ends.
  auto it = make_engine_module(ModTypeIt);
  PlaybackState& state = it->m_PlayState;
  state.row = 3;
  for (const std::int32_t expected : {0, 0, -1}) {
    state.loopRow = -1;
    it->PatternLoop(state, 0, 2);
    EXPECT_EQ(state.loopRow, expected);
  }
}

}  // namespace
