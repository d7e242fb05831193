// New-note actions, duplicate checks, the choice of background voices and the retrigger command,
// stepped tick by tick per format.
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
using korvane_test::sound_note;
using korvane_test::set_tick;

// A new note on a sounding XM channel moves the old note onto a background voice, whose index is
// at or above GetNumChannels. That voice keeps the sample length of 1000 but starts at fade-out
// volume 0 with ChnNoteFade set. Pattern channel 0 is emptied for the new note.
TEST(NewNoteAction, XmMovesTheOldNoteToAVoiceThatFadesAtOnce) {
  auto xm = make_engine_module(ModTypeXm);
  add_sample(*xm, 1, 1000);
  add_instrument(*xm, 1, 1);
  set_tick(*xm, 0);
  sound_note(*xm, 0, NoteMiddleC, 1);
  const std::uint16_t bg = xm->ProcessNewNoteAction(0, 1, NoteMiddleC + 2, false);
  ASSERT_NE(bg, ChannelIndexInvalid);
  EXPECT_GE(bg, xm->GetNumChannels());
  const ChannelState& voice = xm->m_PlayState.channels[bg];
  // masterChannel holds the pattern channel plus one: channel 0 gives 1 here, and channel 2 gives
  // 3 in the IT test below.
  EXPECT_EQ(voice.masterChannel, 1);
  EXPECT_EQ(voice.fadeOutVolume, 0);
  EXPECT_TRUE(voice.flags & ChnNoteFade);
  EXPECT_EQ(voice.length, 1000u);
  EXPECT_EQ(xm->m_PlayState.channels[0].length, 0u) << "the pattern channel is free for the new note";

  // A silent channel moves nothing.
  EXPECT_EQ(xm->ProcessNewNoteAction(0, 1, NoteMiddleC, false), ChannelIndexInvalid);
}

// The instrument's action decides the background voice's state. Cut sets ChnNoteFade at fade-out
// volume 0. Continue sets neither flag and keeps 65536. Note off sets ChnKeyReleased. Fade sets
// ChnNoteFade but still starts from the full 65536.
TEST(NewNoteAction, ItInstrumentActions) {
  struct Case {
    const char* what;
    std::uint8_t action;
    std::uint32_t flags;  // expected on the background voice
    std::int32_t fadeOut;
  };
  const std::vector<Case> cases = {
      {"cut", NnaCut, ChnNoteFade, 0},
      {"continue", NnaContinue, 0, 65536},
      {"note off", NnaNoteOff, ChnKeyReleased, 65536},
      {"fade", NnaFade, ChnNoteFade, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh module, so no background voice left from an earlier case can take
    // part.
    auto it = make_engine_module(ModTypeIt);
    add_sample(*it, 1, 1000);
    InstrumentRecord& ins = add_instrument(*it, 1, 1);
    ins.m_newNoteAction = c.action;
    // With the volume envelope enabled, note off only releases the key; it is not turned into a
    // fade.
    ins.m_volumeEnvelope.m_flags = EnvelopeEnabled;
    set_tick(*it, 0);
    sound_note(*it, 2, NoteMiddleC, 1);
    const std::uint16_t bg = it->ProcessNewNoteAction(2, 1, NoteMiddleC, false);
    ASSERT_NE(bg, ChannelIndexInvalid);
    const ChannelState& voice = it->m_PlayState.channels[bg];
    EXPECT_EQ(voice.masterChannel, 3);
    EXPECT_EQ(voice.flags & (ChnNoteFade | ChnKeyReleased), c.flags);
    EXPECT_EQ(voice.fadeOutVolume, c.fadeOut);
    // In every case the pattern channel's length drops to 0, freeing it for the new note.
    EXPECT_EQ(it->m_PlayState.channels[2].length, 0u);
  }
}

// The duplicate check compares notes. The first move carries middle C away while C+1 arrives: the
// notes differ, so nothing fades. The second move brings middle C in again. The background voice
// still holding middle C matches it and fades. The new background voice, which holds C+1, does
// not.
TEST(NewNoteAction, DuplicateNoteCheckFadesTheOlderNote) {
  auto it = make_engine_module(ModTypeIt);
  add_sample(*it, 1, 1000);
  InstrumentRecord& ins = add_instrument(*it, 1, 1);
  // Continue keeps the moved note sounding, so it is still there for the second new-note action to
  // check against.
  ins.m_newNoteAction = NnaContinue;
  ins.m_duplicateCheckType = DuplicateCheckNote;
  ins.m_duplicateCheckAction = DuplicateActionFade;
  set_tick(*it, 0);
  sound_note(*it, 0, NoteMiddleC, 1);
  const std::uint16_t first = it->ProcessNewNoteAction(0, 1, NoteMiddleC + 1, false);
  ASSERT_NE(first, ChannelIndexInvalid);
  EXPECT_FALSE(it->m_PlayState.channels[first].flags & ChnNoteFade) << "another note leaves it alone";

  // C+1 now sounds on channel 0, so the next action moves it to a second background voice.
  sound_note(*it, 0, NoteMiddleC + 1, 1);
  const std::uint16_t second = it->ProcessNewNoteAction(0, 1, NoteMiddleC, false);
  ASSERT_NE(second, ChannelIndexInvalid);
  EXPECT_NE(second, first);
  EXPECT_TRUE(it->m_PlayState.channels[first].flags & ChnNoteFade) << "the same note again fades the old one";
  EXPECT_FALSE(it->m_PlayState.channels[second].flags & ChnNoteFade);
}

// When a free background voice exists, the first one is chosen. When all are busy, a voice quieter
// than the old note is replaced, and a voice whose fade-out volume is 0 wins even over a quieter
// one. An old note whose own fade-out is 0 gets no voice at all.
TEST(NewNoteAction, BackgroundVoiceChoice) {
  auto it = make_engine_module(ModTypeIt);
  auto& channels = it->m_PlayState.channels;
  const std::uint16_t first = it->GetNumChannels();
  EXPECT_EQ(it->FindBackgroundChannel(0), first) << "the first free voice";

  // Every voice busy and louder than the old note: nothing is taken.
  for (std::uint32_t i = first; i < MaxPlayingChannels; ++i) {
    channels[i].length = 100;
    channels[i].fadeOutVolume = 65536;
    channels[i].realVolume = 16384;
    channels[i].volume = 256;
  }
  // Channel 0 holds the old note. Its realVolume of 100 is below the 16384 of every busy voice, so
  // no voice qualifies yet.
  channels[0].length = 100;
  channels[0].fadeOutVolume = 65536;
  channels[0].realVolume = 100;
  EXPECT_EQ(it->FindBackgroundChannel(0), ChannelIndexInvalid);
  // A quieter one is replaced, and a voice that has faded out is taken at once.
  channels[first + 5].realVolume = 10;
  EXPECT_EQ(it->FindBackgroundChannel(0), first + 5);
  // This voice has faded out; it is chosen ahead of first + 5 even though its realVolume is still
  // 16384.
  channels[first + 9].fadeOutVolume = 0;
  EXPECT_EQ(it->FindBackgroundChannel(0), first + 9);
  // A note that has faded out itself needs no voice.
  channels[0].fadeOutVolume = 0;
  EXPECT_EQ(it->FindBackgroundChannel(0), ChannelIndexInvalid);
}

// Ticks 0..5 of a row at speed 6 on which the note restarts, and the volume after each tick.
struct RetriggerCase {
  const char* what;
  ModuleType type;
  // For IT and S3M Q, the high nibble changes the volume and the low nibble sets the interval. In
  // these cases, 0x03 stands for MOD or XM E93 and 0x193 for XM R93.
  std::uint32_t param;
  bool noteInCell;
  bool instrumentInCell;
  std::vector<int> retriggers;        // 1 on the ticks that restart the note
  std::vector<std::int32_t> volumes;  // volume after each tick, starting from 100
};

// IT F2 restarts on ticks 2 and 4 and doubles the volume, 100 to 200, then caps it at 256. IT 82
// keeps it. S3M 13 restarts on tick 3 at 96. MOD E93 without a note also restarts on tick 0. XM
// R93 with an instrument number restarts on ticks 2 and 5, adding 4 each time.
TEST(Retrigger, TicksAndVolumesPerFormat) {
  const std::vector<RetriggerCase> cases = {
      {"IT Q F2: every second tick, volume doubled up to 256",
       ModTypeIt,
       0xF2,
       true,
       true,
       {0, 0, 1, 0, 1, 0},
       {100, 100, 200, 200, 256, 256}},
      {"IT Q 82: x = 8 keeps the volume",
       ModTypeIt,
       0x82,
       true,
       true,
       {0, 0, 1, 0, 1, 0},
       {100, 100, 100, 100, 100, 100}},
      {"S3M Q 13: every third tick, minus 4",
       ModTypeS3m,
       0x13,
       true,
       true,
       {0, 0, 0, 1, 0, 0},
       {100, 100, 100, 96, 96, 96}},
      {"MOD E93 with a note: tick 3", ModTypeMod, 0x03, true, true, {0, 0, 0, 1, 0, 0}, {100, 100, 100, 100, 100, 100}},
      {"MOD E93 without a note: ticks 0 and 3",
       ModTypeMod,
       0x03,
       false,
       true,
       {1, 0, 0, 1, 0, 0},
       {100, 100, 100, 100, 100, 100}},
      {"MOD E90 does nothing", ModTypeMod, 0x00, false, true, {0, 0, 0, 0, 0, 0}, {100, 100, 100, 100, 100, 100}},
      {"XM E93: tick 3", ModTypeXm, 0x03, true, true, {0, 0, 0, 1, 0, 0}, {100, 100, 100, 100, 100, 100}},
      {"XM R93 after a note: tick 3, plus 4",
       ModTypeXm,
       0x193,
       true,
       false,
       {0, 0, 0, 1, 0, 0},
       {100, 100, 100, 104, 104, 104}},
      {"XM R93 with an instrument number: FastTracker 2 counts tick 0 twice",
       ModTypeXm,
       0x193,
       true,
       true,
       {0, 0, 1, 0, 0, 1},
       {100, 100, 104, 104, 104, 108}},
  };
  for (const RetriggerCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    add_sample(*sndFile, 1, 1000);
    set_tick(*sndFile, 0);
    sound_note(*sndFile, 0, NoteMiddleC, 1);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    // Volume 100 is the starting point that every row of expected volumes assumes.
    chn.volume = 100;
    if (!c.noteInCell)
      chn.rowCell.note = NoteNone;
    if (!c.instrumentInCell)
      chn.rowCell.instr = 0;
    for (std::uint32_t tick = 0; tick < 6; ++tick) {
      set_tick(*sndFile, tick);
      // The position is a 32.32 fixed-point value with whole frames in the high half. Setting it
      // to 500 frames before every tick lets a restart show up as position 0.
      chn.position = std::uint64_t{500} << 32;
      sndFile->RetriggerNote(0, c.param, 0);
      EXPECT_EQ(chn.position == 0, c.retriggers[tick] == 1) << "tick " << tick;
      EXPECT_EQ(chn.volume, c.volumes[tick]) << "tick " << tick;
    }
  }
}

// Q01 would restart the note on every tick.
TEST(Retrigger, EndedNotesStayEnded) {
  // Impulse Tracker does not bring back a sample that ran out; Scream Tracker 3 none that was cut.
  auto it = make_note_module(ModTypeIt);
  sound_note(*it, 0, NoteMiddleC, 1);
  ChannelState& chn = it->m_PlayState.channels[0];
  // Length 0 stands for an IT sample that has run out; after four ticks of Q01 it is still 0.
  chn.length = 0;
  for (std::uint32_t tick = 0; tick < 4; ++tick) {
    set_tick(*it, tick);
    it->RetriggerNote(0, 0x01, 0);
  }
  EXPECT_EQ(chn.length, 0u);

  auto s3m = make_note_module(ModTypeS3m);
  sound_note(*s3m, 0, NoteMiddleC, 1);
  ChannelState& cut = s3m->m_PlayState.channels[0];
  // A fade-out volume of 0 stands for a cut note. The position check inside the loop shows that no
  // tick restarts it.
  cut.fadeOutVolume = 0;
  for (std::uint32_t tick = 0; tick < 4; ++tick) {
    set_tick(*s3m, tick);
    cut.position = std::uint64_t{500} << 32;
    s3m->RetriggerNote(0, 0x01, 0);
    EXPECT_EQ(cut.position >> 32, 500u);
  }
}

}  // namespace
