// The E (MOD/XM) and S (S3M/IT) command groups, format by format and tick by tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/note_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::add_instrument;
using korvane_test::add_sample;
using korvane_test::make_engine_module;
using korvane_test::make_note_module;
using korvane_test::play_note;
using korvane_test::set_tick;

// S2x picks the sample rate from a fixed table, shown at three points: x = 0 gives 7895, 8 gives
// 8363 and 15 gives 8757. The command byte is 0x20 ORed with x, and on tick 0 the period is also
// recomputed from the note, the finetune and the new rate.
TEST(SCommands, S2xSetsTheScreamTrackerRate) {
  struct Case {
    std::uint8_t x;
    std::uint32_t rate;
  };
  for (const Case c : {Case{0, 7895}, Case{8, 8363}, Case{15, 8757}}) {
    SCOPED_TRACE(testing::Message() << "S2" << int(c.x));
    auto s3m = make_note_module(ModTypeS3m);
    play_note(*s3m, 0, NoteMiddleC);
    ChannelState& chn = s3m->m_PlayState.channels[0];
    s3m->ProcessS3MExtendedCommand(0, static_cast<std::uint8_t>(0x20 | c.x));
    EXPECT_EQ(chn.sampleRate, c.rate);
    EXPECT_EQ(chn.period, static_cast<std::int32_t>(s3m->GetPeriodFromNote(NoteMiddleC, chn.finetune, c.rate)));
    // Later ticks leave it alone.
    chn.sampleRate = 1;
    // The rate was set to 1 just above as a marker, so any write S2x made on tick 1 would show in
    // the check below.
    set_tick(*s3m, 1);
    s3m->ProcessS3MExtendedCommand(0, static_cast<std::uint8_t>(0x20 | c.x));
    EXPECT_EQ(chn.sampleRate, 1u);
  }
}

// SCx cuts the note after x ticks, but each format treats x = 0 differently: IT moves the cut to
// tick 1, S3M drops it and MOD EC0 cuts on tick 0 itself.
TEST(SCommands, NoteCutTickPerFormat) {
  struct Case {
    const char* what;
    ModuleType type;
    std::uint8_t param;
    int cutTick;  // -1: never
  };
  const std::vector<Case> cases = {
      {"IT SC0 cuts on tick 1", ModTypeIt, 0xC0, 1},
      {"S3M SC0 is ignored", ModTypeS3m, 0xC0, -1},
      {"S3M SC2 cuts on tick 2", ModTypeS3m, 0xC2, 2},
      {"MOD EC0 cuts at once", ModTypeMod, 0xC0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    add_sample(*sndFile, 1, 1000);
    set_tick(*sndFile, 0);
    play_note(*sndFile, 0, NoteMiddleC);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    int cutAt = -1;
    // Ticks 0 to 5 are tried in turn and the loop stops at the first cut, so a case that never
    // cuts ends with cutAt still at -1.
    for (std::uint32_t tick = 0; tick < 6 && cutAt < 0; ++tick) {
      set_tick(*sndFile, tick);
      // MOD sends the E group through its own handler; IT and S3M share the S-group handler.
      if (c.type == ModTypeMod)
        sndFile->ProcessModExtendedCommand(0, c.param);
      else
        sndFile->ProcessS3MExtendedCommand(0, c.param);
      // Either a zero volume or a zero fade-out volume counts as the cut.
      if (chn.volume == 0 || chn.fadeOutVolume == 0)
        cutAt = static_cast<int>(tick);
    }
    EXPECT_EQ(cutAt, c.cutTick);
  }
}

TEST(SCommands, TickDelaysAddUpAcrossChannels) {
  auto it = make_engine_module(ModTypeIt);
  set_tick(*it, 0);
  // S6x adds x ticks of row delay, and delays from different channels on one row sum: 2 from
  // channel 0 plus 3 from channel 1 gives 5.
  it->RowLengthCommand(it->m_PlayState, 0, EffectType::ExtendedGroupS, 0x62);
  it->RowLengthCommand(it->m_PlayState, 1, EffectType::ExtendedGroupS, 0x63);
  EXPECT_EQ(it->m_PlayState.tickDelay, 5u);
  set_tick(*it, 1);
  it->RowLengthCommand(it->m_PlayState, 0, EffectType::ExtendedGroupS, 0x62);
  EXPECT_EQ(it->m_PlayState.tickDelay, 5u) << "only the first tick counts";
}

// S70, S71 and S72 act on the background voices a channel has left behind: S70 sets note fade with
// the fade-out volume at 0, S71 releases the key, and S72 fades but keeps the fade-out volume of
// 65536.
TEST(SCommands, S7xActsOnTheChannelsBackgroundNotes) {
  struct Case {
    std::uint8_t x;
    std::uint32_t flags;
    std::int32_t fadeOut;
  };
  for (const Case c : {Case{0, ChnNoteFade, 0}, Case{1, ChnKeyReleased, 65536}, Case{2, ChnNoteFade, 65536}}) {
    SCOPED_TRACE(testing::Message() << "S7" << int(c.x));
    auto it = make_engine_module(ModTypeIt);
    add_sample(*it, 1, 1000);
    InstrumentRecord& ins = add_instrument(*it, 1, 1);
    // With the continue action, ProcessNewNoteAction moves the note on channel 1 to a background
    // channel instead of cutting it, which gives S7x a voice to act on.
    ins.m_newNoteAction = NnaContinue;
    ins.m_volumeEnvelope.m_flags = EnvelopeEnabled;
    set_tick(*it, 0);
    play_note(*it, 1, NoteMiddleC);
    ChannelState& chn = it->m_PlayState.channels[1];
    chn.increment = std::int64_t{1} << 32;
    // Returns the index of the background channel the note moved to, or ChannelIndexInvalid when
    // none was taken.
    const std::uint16_t bg = it->ProcessNewNoteAction(1, 1, NoteMiddleC, false);
    ASSERT_NE(bg, ChannelIndexInvalid);
    const ChannelState& voice = it->m_PlayState.channels[bg];
    it->ProcessS3MExtendedCommand(0, static_cast<std::uint8_t>(0x70 | c.x));
    EXPECT_EQ(voice.flags & (ChnNoteFade | ChnKeyReleased), 0u) << "another channel's S7x leaves it alone";
    it->ProcessS3MExtendedCommand(1, static_cast<std::uint8_t>(0x70 | c.x));
    EXPECT_EQ(voice.flags & (ChnNoteFade | ChnKeyReleased), c.flags);
    EXPECT_EQ(voice.fadeOutVolume, c.fadeOut);
  }
  // S73..S76 set the channel's own new-note action.
  auto it = make_engine_module(ModTypeIt);
  set_tick(*it, 0);
  // S75 is in the S73 to S76 range and sets the note-off action on channel 0 itself, with no
  // background voice involved.
  it->ProcessS3MExtendedCommand(0, 0x75);
  EXPECT_EQ(it->m_PlayState.channels[0].newNoteAction, NnaNoteOff);
}

TEST(SCommands, SoundControl) {
  auto it = make_note_module(ModTypeIt);
  play_note(*it, 0, NoteMiddleC);
  ChannelState& chn = it->m_PlayState.channels[0];
  // S91 also centres the pan at 128.
  it->ProcessS3MExtendedCommand(0, 0x91);
  EXPECT_TRUE(chn.flags & ChnSurround);
  EXPECT_EQ(chn.pan, 128);
  it->ProcessS3MExtendedCommand(0, 0x90);
  EXPECT_FALSE(chn.flags & ChnSurround);
  it->ProcessS3MExtendedCommand(0, 0x9F);
  EXPECT_TRUE(chn.flags & ChnBackwards);
  // The position's upper 32 bits hold the whole sample index; a note still at position 0 jumps to
  // 999, the end of its sample.
  EXPECT_EQ(chn.position >> 32, 999u) << "a note at its start plays from the end";
  it->ProcessS3MExtendedCommand(0, 0x9E);
  EXPECT_FALSE(chn.flags & ChnBackwards);
  it->ProcessS3MExtendedCommand(0, 0x9B);
  EXPECT_TRUE(it->m_SongFlags & SongSurroundAllowed);
  it->ProcessS3MExtendedCommand(0, 0x99);
  EXPECT_TRUE(chn.flags & ChnReverbOn);
  EXPECT_FALSE(chn.flags & ChnReverbOff);
}

TEST(SCommands, HighOffset) {
  // Impulse Tracker only stores it for the next offset command; other S-group formats jump at once.
  auto it = make_note_module(ModTypeIt, 200000);
  play_note(*it, 0, NoteMiddleC);
  // On IT, SA2 only records the high offset of 2; the position stays at 0.
  it->ProcessS3MExtendedCommand(0, 0xA2);
  EXPECT_EQ(it->m_PlayState.channels[0].highOffset, 2);
  EXPECT_EQ(it->m_PlayState.channels[0].position, 0u);

  auto s3m = make_note_module(ModTypeS3m, 200000);
  play_note(*s3m, 0, NoteMiddleC);
  ChannelState& chn = s3m->m_PlayState.channels[0];
  // On S3M the same command also jumps at once, to 2 × 65536 = 131072, inside the 200000-sample
  // note.
  s3m->ProcessS3MExtendedCommand(0, 0xA2);
  EXPECT_EQ(chn.highOffset, 2);
  EXPECT_EQ(chn.position >> 32, 2u * 65536);
  // SA4 would land on 4 × 65536 = 262144, past the 200000-sample end, so the position stays at
  // 131072.
  s3m->ProcessS3MExtendedCommand(0, 0xA4);
  EXPECT_EQ(chn.position >> 32, 2u * 65536) << "beyond the sample end it only stores";
}

TEST(ECommands, AmigaFilterSwitchesEveryChannel) {
  auto mod = make_engine_module(ModTypeMod, 4);
  set_tick(*mod, 0);
  // E00 from any channel, here channel 2, turns the filter on for all four channels of the module
  // and leaves channel 4 alone; E01 then turns it off for all four.
  mod->ProcessModExtendedCommand(2, 0x00);
  for (std::uint16_t c = 0; c < 4; ++c)
    EXPECT_TRUE(mod->m_PlayState.channels[c].flags & ChnAmigaFilter) << "channel " << c;
  EXPECT_FALSE(mod->m_PlayState.channels[4].flags & ChnAmigaFilter);
  mod->ProcessModExtendedCommand(0, 0x01);
  for (std::uint16_t c = 0; c < 4; ++c)
    EXPECT_FALSE(mod->m_PlayState.channels[c].flags & ChnAmigaFilter) << "channel " << c;
}

TEST(ECommands, FinetuneAndFineSlides) {
  auto mod = make_note_module(ModTypeMod);
  play_note(*mod, 0, NoteMiddleC);
  ChannelState& chn = mod->m_PlayState.channels[0];
  // E5x reads x as a signed nibble scaled by 16: 0xF is -1, giving -16, and 7 gives 112. With a
  // note on the row the period is recomputed for the new finetune.
  mod->ProcessModExtendedCommand(0, 0x5F);
  EXPECT_EQ(chn.finetune, -16);
  EXPECT_EQ(chn.period, static_cast<std::int32_t>(mod->GetPeriodFromNote(NoteMiddleC, -16, chn.sampleRate)));
  // Without a note the finetune is stored but the period stays.
  chn.rowCell.note = NoteNone;
  const std::int32_t period = chn.period;
  // The row's note was cleared above, so this E57 must store the finetune and keep the period
  // saved here.
  mod->ProcessModExtendedCommand(0, 0x57);
  EXPECT_EQ(chn.finetune, 7 * 16);
  EXPECT_EQ(chn.period, period);

  // MultiTracker writes the finetune into the sample itself.
  auto mtm = make_note_module(ModTypeMtm);
  play_note(*mtm, 0, NoteMiddleC);
  // MTM keeps the raw nibble, 3, unscaled, and writes it to sample 1 as well as to the channel.
  mtm->ProcessModExtendedCommand(0, 0x53);
  EXPECT_EQ(mtm->m_Samples[1].m_finetune, 3);
  EXPECT_EQ(mtm->m_PlayState.channels[0].finetune, 3);

  // EA0 does nothing in MOD; EA2 raises the volume once, on the first tick.
  chn.volume = 100;
  // chn is still the MOD channel. EA2 then adds 8 on tick 0, taking 100 to 108.
  mod->ProcessModExtendedCommand(0, 0xA0);
  EXPECT_EQ(chn.volume, 100);
  mod->ProcessModExtendedCommand(0, 0xA2);
  EXPECT_EQ(chn.volume, 108);
  set_tick(*mod, 1);
  mod->ProcessModExtendedCommand(0, 0xA2);
  EXPECT_EQ(chn.volume, 108);

  // XM E1x slides up on the first tick only.
  auto xm = make_engine_module(ModTypeXm);
  ChannelState& xmChn = xm->m_PlayState.channels[0];
  xmChn.period = 1000;
  set_tick(*xm, 0);
  xm->ProcessModExtendedCommand(0, 0x12);
  // Sliding up in pitch lowers the period, hence the check against the 1000 set above.
  EXPECT_LT(xmChn.period, 1000);
}

}  // namespace
