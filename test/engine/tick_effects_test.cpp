// Per-tick effect processing: note delays, pattern delays, global volume, shared memory and the
// row jumps that end a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/engine_fixture.hpp"
#include "support/song_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::make_engine_module;
using korvane_test::set_tick;

// Builds a cell from a note, an effect and an optional volume-column command; every other field,
// the instrument among them, keeps PatternCell's defaults.
PatternCell make_cell(std::uint8_t note, EffectType command, std::uint8_t param,
                      VolumeEffectType volcmd = VolumeEffectType::None, std::uint8_t vol = 0) {
  PatternCell cell;
  cell.note = note;
  cell.command = command;
  cell.param = param;
  cell.volcmd = volcmd;
  cell.vol = vol;
  return cell;
}

struct NoteDelayCase {
  const char* what;
  ModuleType type;
  // Each case records the channel volume after ticks 0, 1 and 2, so the test shows both whether
  // the volume changes and on which tick it does.
  std::vector<std::int32_t> volumes;  // after ticks 0, 1, 2
};

// Both cases start with channel volume 200. The volume column's 32 becomes 128 on the 0..256 scale
// (32 × 4). S3M never applies it, so all three readings stay 200. IT applies it from tick 1, so
// the readings are 200, 128, 128.
TEST(TickEffects, NoteDelayZeroSkipsInS3mAndWaitsATickInIt) {
  // A note with volume-column volume 32 (128 on the 0..256 scale) and SD0.
  const std::vector<NoteDelayCase> cases = {
      {"S3M passes over the channel on every tick", ModTypeS3m, {200, 200, 200}},
      {"IT starts the note on tick 1", ModTypeIt, {200, 128, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    chn.volume = 200;
    chn.rowCell = make_cell(61, EffectType::ExtendedGroupS, 0xD0, VolumeEffectType::SetVolume, 32);
    std::vector<std::int32_t> volumes;
    // Each tick is set before ProcessTickEffects runs, because the effect code chooses what to do
    // from the current tick.
    for (std::uint32_t tick = 0; tick < 3; tick++) {
      set_tick(*sndFile, tick);
      sndFile->ProcessTickEffects();
      volumes.push_back(chn.volume);
    }
    EXPECT_EQ(volumes, c.volumes);
  }
}

struct PatternDelayCase {
  const char* what;
  ModuleType type;
  EffectType command;
  // The expected patternDelay is the requested extra rows plus one, so 0xE2 gives 3 and 0xE5 gives
  // 6.
  std::uint32_t delay;
};

TEST(TickEffects, TwoPatternDelaysOnARow) {
  // Channel 0 asks for 2 extra rows, channel 1 for 5.
  const std::vector<PatternDelayCase> cases = {
      {"S3M: the leftmost wins", ModTypeS3m, EffectType::ExtendedGroupS, 3},
      {"IT: the leftmost wins", ModTypeIt, EffectType::ExtendedGroupS, 3},
      {"MOD: the last processed wins", ModTypeMod, EffectType::ExtendedGroupE, 6},
      {"XM: the last processed wins", ModTypeXm, EffectType::ExtendedGroupE, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    // The same parameter works for S and E: its high nibble 0xE selects pattern delay and its low
    // nibble gives the extra rows.
    sndFile->m_PlayState.channels[0].rowCell = make_cell(0, c.command, 0xE2);
    sndFile->m_PlayState.channels[1].rowCell = make_cell(0, c.command, 0xE5);
    set_tick(*sndFile, 0);
    sndFile->ProcessTickEffects();
    EXPECT_EQ(sndFile->m_PlayState.patternDelay, c.delay);
  }
}

struct GlobalVolumeCase {
  const char* what;
  ModuleType type;
  std::uint8_t param;
  std::uint32_t globalVolume;
};

// Worked numbers: IT takes 0..128 and doubles it, so 0x40 = 64 becomes 128. XM doubles first, so
// 0x20 becomes 0x40 and then 128. XM 0x81 becomes 0x102, which gives full volume, 256. S3M 0x41
// doubles to 0x82 = 130, which is over 128, so it is ignored.
TEST(TickEffects, SetGlobalVolumeScalesByFormat) {
  const std::vector<GlobalVolumeCase> cases = {
      {"IT 0x81 is out of range and ignored", ModTypeIt, 0x81, 100},
      {"XM 0x81 doubles to 0x102 and gives full volume", ModTypeXm, 0x81, 256},
      {"IT 0x40 is half volume", ModTypeIt, 0x40, 128},
      {"XM 0x20 doubles to half volume", ModTypeXm, 0x20, 128},
      {"S3M 0x41 doubles past 128 and is ignored", ModTypeS3m, 0x41, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    // Starting at 100, a value different from every accepted result, makes an ignored command
    // visible as an unchanged 100.
    sndFile->m_PlayState.globalVolume = 100;
    sndFile->m_PlayState.channels[0].rowCell = make_cell(0, EffectType::SetGlobalVolume, c.param);
    set_tick(*sndFile, 0);
    sndFile->ProcessTickEffects();
    EXPECT_EQ(sndFile->m_PlayState.globalVolume, c.globalVolume);
  }
}

// SetVolume 0x50 (80) is 64 or more, so it gives full volume, 256. On tick 1 the same cell must
// leave a changed volume of 10 alone.
TEST(TickEffects, SetVolumeAndChannelVolumeAreFirstTickOnly) {
  auto sndFile = make_engine_module(ModTypeIt);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.rowCell = make_cell(0, EffectType::SetVolume, 0x50);
  set_tick(*sndFile, 0);
  sndFile->ProcessTickEffects();
  EXPECT_EQ(chn.volume, 256);  // 64 or more is full volume

  chn.volume = 10;
  set_tick(*sndFile, 1);
  sndFile->ProcessTickEffects();
  EXPECT_EQ(chn.volume, 10);

  chn.rowCell = make_cell(0, EffectType::SetChannelVolume, 65);
  set_tick(*sndFile, 0);
  sndFile->ProcessTickEffects();
  // The channel volume stays at the 64 it started with, because 65 is rejected.
  EXPECT_EQ(chn.channelVolume, 64);  // above 64 is ignored
}

// With shared memory, one VolumeSlide parameter 0x37 fills the pitch-slide, arpeggio and retrigger
// memories. It also sets the tremolo: speed 3 from the high nibble, depth 28 from the low nibble 7
// × 4.
TEST(TickEffects, SharedMemoryFillsEveryMemoryAtOnce) {
  auto sndFile = make_engine_module(ModTypeIt);
  sndFile->m_playBehaviour.set(CompatSharedEffectMemory);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.rowCell = make_cell(0, EffectType::VolumeSlide, 0x37);
  set_tick(*sndFile, 0);
  sndFile->ProcessTickEffects();
  EXPECT_EQ(chn.pitchSlideUpMemory, 0x37);
  EXPECT_EQ(chn.arpeggioMemory, 0x37);
  EXPECT_EQ(chn.retriggerMemory, 0x37);
  EXPECT_EQ(chn.tremoloDepth, 28);
  EXPECT_EQ(chn.tremoloSpeed, 3);
}

// The cell has no note and no effect, yet its instrument 7 must still be stored on channel 2 as
// the last instrument.
TEST(TickEffects, InstrumentBecomesTheLastInstrument) {
  auto sndFile = make_engine_module(ModTypeS3m);
  ChannelState& chn = sndFile->m_PlayState.channels[2];
  chn.rowCell = make_cell(0, EffectType::None, 0);
  chn.rowCell.instr = 7;
  set_tick(*sndFile, 0);
  sndFile->ProcessTickEffects();
  EXPECT_EQ(chn.lastInstrument, 7);
}

struct RowJumpCase {
  const char* what;
  ModuleType type;
  // Here -1 means no break or loop row and 0xFFFF means no jump. taken is ApplyRowJumps' return
  // value, and countersCleared tells whether the loop count of 2 was reset to 0.
  std::int32_t breakRow;
  std::int32_t loopRow;
  std::uint16_t jumpOrder;
  bool taken;
  std::uint16_t nextOrder;
  std::uint32_t nextRow;
  bool countersCleared;
};

// Worked cases: a break to 12 from order 1 moves to order 2, row 12. A jump to order 9 in a
// 4-order list goes to order 0. With nothing set, the preset order 1 and row 6 come back
// unchanged.
TEST(TickEffects, RowJumpsChooseBetweenBreakJumpAndLoop) {
  // The song has 4 orders; playback is at order 1, row 5, and channel 0 runs a pattern loop.
  const std::vector<RowJumpCase> cases = {
      {"a break alone goes to the next order", ModTypeS3m, 12, -1, 0xFFFF, true, 2, 12, true},
      {"a jump alone starts at row 0", ModTypeS3m, -1, -1, 3, true, 3, 0, true},
      {"a jump beyond the list goes to the restart position", ModTypeS3m, -1, -1, 9, true, 0, 0, true},
      {"a jump to the current order keeps the loop counters", ModTypeS3m, -1, -1, 1, true, 1, 0, false},
      {"MOD keeps the loop counters on a jump", ModTypeMod, -1, -1, 3, true, 3, 0, false},
      {"S3M: a loop beats a break", ModTypeS3m, 12, 2, 0xFFFF, false, 1, 2, false},
      {"XM: a break beats a loop and keeps the counters", ModTypeXm, 12, 2, 0xFFFF, true, 2, 12, false},
      {"IT: a lone break lets the loop win", ModTypeIt, 12, 2, 0xFFFF, false, 1, 2, false},
      {"IT: a jump beats the loop", ModTypeIt, -1, 2, 3, true, 3, 0, false},
      {"nothing set", ModTypeS3m, -1, -1, 0xFFFF, false, 1, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Four orders all play the one 64-row pattern, so any order from 0 to 3 is a valid target.
    korvane_test::SongShape shape;
    shape.type = c.type;
    shape.patternRows = {64};
    shape.orders = {0, 0, 0, 0};
    auto sndFile = korvane_test::make_song(shape);
    PlaybackState& state = sndFile->m_PlayState;
    state.order = 1;
    state.row = 5;
    state.nextOrder = 1;
    state.nextRow = 6;
    state.breakRow = c.breakRow;
    state.loopRow = c.loopRow;
    state.jumpOrder = c.jumpOrder;
    // A nonzero loop count lets the test see whether a jump clears the pattern-loop counters.
    state.channels[0].patternLoopCount = 2;
    EXPECT_EQ(sndFile->ApplyRowJumps(state, sndFile->Order(), true), c.taken);
    EXPECT_EQ(state.nextOrder, c.nextOrder);
    EXPECT_EQ(state.nextRow, c.nextRow);
    EXPECT_EQ(state.channels[0].patternLoopCount == 0, c.countersCleared);
  }
}

// Each step flips one byte of the loop with bitwise NOT, so a 0 byte becomes -1. The position
// starts at 0, and after one step it is 1 and byte 17 has flipped. Sixteen steps in all return the
// position to 0 and flip byte 16, which shows a 16-byte loop starting at byte 16.
TEST(TickEffects, ModInvertLoopFlipsTheLoopBytes) {
  auto sndFile = make_engine_module(ModTypeMod);
  SampleRecord& smp = korvane_test::add_sample(*sndFile, 1, 32, 16, 32);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  chn.sample = &smp;
  chn.invertLoopSpeed = 0x0F;  // rate 128: one step per tick
  auto* data = static_cast<std::int8_t*>(smp.m_data);
  sndFile->InvertLoopStep(chn);
  EXPECT_EQ(chn.invertLoopPosition, 1u);
  EXPECT_EQ(data[17], -1);  // 0 inverted
  EXPECT_EQ(data[16], 0);
  for (int step = 0; step < 15; step++)
    sndFile->InvertLoopStep(chn);
  EXPECT_EQ(chn.invertLoopPosition, 0u);  // wrapped at the loop length
  EXPECT_EQ(data[16], -1);
}

}  // namespace
