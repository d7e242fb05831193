// Starting notes: the instrument switch and the note trigger, format by format: sample set-up,
// instrument maps, special notes, swings and tone portamento.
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

// Sample 1 has length 1000, a loop from 100 to 600 and volume 200. It is played without an
// instrument in MOD, S3M and IT, and through instrument 1 in XM and IT. Every setup should produce
// the same channel state.
TEST(NoteTrigger, SampleSetUpInEachFormat) {
  struct Case {
    ModuleType type;
    bool instruments;
  };
  const std::vector<Case> cases = {
      {ModTypeMod, false}, {ModTypeS3m, false}, {ModTypeXm, true}, {ModTypeIt, false}, {ModTypeIt, true}};
  for (const Case& c : cases) {
    // testing::Message builds the trace label from the format number, plus a note when instruments
    // are in use.
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.instruments ? " with instruments" : ""));
    auto sndFile = make_engine_module(c.type);
    SampleRecord& smp = add_sample(*sndFile, 1, 1000, 100, 600);
    smp.m_volume = 200;
    if (c.instruments)
      add_instrument(*sndFile, 1, 1);
    set_tick(*sndFile, 0);
    play_note(*sndFile, 0, NoteMiddleC, 1);
    const ChannelState& chn = sndFile->m_PlayState.channels[0];
    EXPECT_EQ(chn.sample, &smp);
    EXPECT_EQ(chn.length, 600u) << "the loop end shortens the playing region";
    EXPECT_EQ(chn.loopStart, 100u);
    EXPECT_EQ(chn.loopEnd, 600u);
    EXPECT_TRUE(chn.flags & ChnLoop);
    EXPECT_EQ(chn.position, 0u);
    // The channel volume is taken from the sample's 200.
    EXPECT_EQ(chn.volume, 200);
    // 65536 is the full fade-out volume.
    EXPECT_EQ(chn.fadeOutVolume, 65536);
    EXPECT_EQ(chn.note, NoteMiddleC);
    // The period comes from the note and the channel's finetune at 8363 Hz, and it must be
    // nonzero.
    EXPECT_EQ(chn.period, static_cast<std::int32_t>(sndFile->GetPeriodFromNote(NoteMiddleC, chn.finetune, 8363)));
    EXPECT_NE(chn.period, 0);
    EXPECT_TRUE(chn.rowState & RowStateNoteStarted);
    EXPECT_FALSE(chn.flags & (ChnKeyReleased | ChnNoteFade));
  }
}

TEST(NoteTrigger, SustainLoopAndBackwardsSamples) {
  auto sndFile = make_engine_module(ModTypeIt);
  SampleRecord& smp = add_sample(*sndFile, 1, 1000, 100, 900);
  smp.m_sustainStart = 200;
  smp.m_sustainEnd = 400;
  smp.m_flags |= SampleFlagSustainLoop | SampleFlagPingPongSustain;
  SampleRecord& reverse = add_sample(*sndFile, 2, 50);
  reverse.m_flags |= SampleFlagReverse;
  set_tick(*sndFile, 0);
  play_note(*sndFile, 0, NoteMiddleC, 1);
  const ChannelState& chn = sndFile->m_PlayState.channels[0];
  EXPECT_EQ(chn.loopStart, 200u);
  EXPECT_EQ(chn.loopEnd, 400u);
  EXPECT_EQ(chn.length, 400u);
  EXPECT_TRUE(chn.flags & ChnPingPongLoop);
  // No instrument is added in this test, so instrument number 2 reaches sample 2 directly on
  // channel 1.
  play_note(*sndFile, 1, NoteMiddleC, 2);
  const ChannelState& back = sndFile->m_PlayState.channels[1];
  EXPECT_TRUE(back.flags & ChnBackwards);
  EXPECT_EQ(back.position >> 32, 49u) << "a reversed sample starts at its last frame";
}

// Both maps are indexed by note minus one. Middle C maps to sample 2 and to note C+12. The period
// follows the mapped note, while chn.note keeps the note from the pattern.
TEST(NoteTrigger, InstrumentMapsChooseSampleAndNote) {
  auto sndFile = make_engine_module(ModTypeIt);
  add_sample(*sndFile, 1, 100);
  SampleRecord& second = add_sample(*sndFile, 2, 200);
  InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
  ins.m_sampleMap[NoteMiddleC - 1] = 2;
  ins.m_noteMap[NoteMiddleC - 1] = NoteMiddleC + 12;
  set_tick(*sndFile, 0);
  play_note(*sndFile, 0, NoteMiddleC, 1);
  const ChannelState& chn = sndFile->m_PlayState.channels[0];
  EXPECT_EQ(chn.sample, &second);
  EXPECT_EQ(chn.note, NoteMiddleC) << "Impulse Tracker remembers the pattern note";
  const std::int32_t mappedPeriod = static_cast<std::int32_t>(sndFile->GetPeriodFromNote(NoteMiddleC + 12, 0, 8363));
  EXPECT_EQ(chn.period, mappedPeriod) << "the mapped note sounds";
  EXPECT_EQ(chn.instrument, &ins);

  // A key mapped to no sample is ignored by Impulse Tracker: the note keeps playing.
  ins.m_sampleMap[NoteMiddleC] = 0;
  play_note(*sndFile, 0, NoteMiddleC + 1, 1);
  EXPECT_EQ(chn.sample, &second);
  EXPECT_EQ(chn.period, mappedPeriod);
}

// After a note is playing, IT note cut leaves volume 256 but sets fade-out 0 and ChnNoteFade. XM
// note cut drops both the volume and the fade-out to 0 and sets both flags. Both formats' note off
// sets only ChnKeyReleased.
TEST(NoteTrigger, SpecialNotes) {
  struct Case {
    const char* what;
    ModuleType type;
    std::uint8_t note;
    std::int32_t volume;
    std::int32_t fadeOut;
    std::uint32_t flagsSet;
  };
  const std::vector<Case> cases = {
      {"IT note cut stops the voice and fades out at once", ModTypeIt, NoteCut, 256, 0, ChnNoteFade},
      {"IT note off releases the note", ModTypeIt, NoteKeyOff, 256, 65536, ChnKeyReleased},
      {"IT note fade fades", ModTypeIt, NoteFade, 256, 65536, ChnNoteFade},
      {"XM note cut releases and silences", ModTypeXm, NoteCut, 0, 0, ChnKeyReleased | ChnNoteFade},
      {"XM note off releases", ModTypeXm, NoteKeyOff, 256, 65536, ChnKeyReleased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = make_engine_module(c.type);
    add_sample(*sndFile, 1, 1000);
    InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
    ins.m_volumeEnvelope.m_flags = EnvelopeEnabled;  // a note off alone does not fade
    set_tick(*sndFile, 0);
    play_note(*sndFile, 0, NoteMiddleC, 1);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    sndFile->TriggerNote(chn, c.note, false, true, false, 0);
    EXPECT_EQ(chn.volume, c.volume);
    EXPECT_EQ(chn.fadeOutVolume, c.fadeOut);
    // The mask requires every expected flag to be set and does not check any other bits.
    EXPECT_EQ(chn.flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(chn.sample, &sndFile->m_Samples[1]) << "a special note keeps the sample";
  }
}

// Each non-zero swing takes one random draw, in a fixed order: volume first, then pan. A swing of
// 0 takes no draw.
TEST(NoteTrigger, SwingsDrawOnlyForTheirSettingsInOrder) {
  auto sndFile = make_engine_module(ModTypeIt);
  add_sample(*sndFile, 1, 1000);
  InstrumentRecord& ins = add_instrument(*sndFile, 1, 1);
  ins.m_panSwing = 10;
  set_tick(*sndFile, 0);
  sndFile->m_randomState = 0x12345678;
  play_note(*sndFile, 0, NoteMiddleC, 1);
  const ChannelState& chn = sndFile->m_PlayState.channels[0];
  // One draw: 0x1234 as a signed byte is 0x34 = 52; 10 x 52 / 32 = 16.
  EXPECT_EQ(chn.panSwing, 16);
  EXPECT_EQ(chn.volumeSwing, 0) << "a volume swing of 0 draws nothing";
  // Exactly one generator step has run, which shows that the volume swing of 0 used no draw.
  EXPECT_EQ(sndFile->m_randomState, 0x12345678u * 214013u + 2531011u);

  ins.m_volumeSwing = 100;
  sndFile->m_randomState = 0x12345678;
  play_note(*sndFile, 0, NoteMiddleC, 1);
  // The volume swing comes first (r = 52), the pan swing takes the second draw.
  const std::uint32_t second = (0x12345678u * 214013u + 2531011u) >> 16;
  const std::int32_t r2 = static_cast<std::int8_t>(second & 0xFF);
  // With r = 52: (100 * 52) / 64 = 81, plus 1 is 82, and 64 * 82 / 199 = 26 in integer division.
  EXPECT_EQ(chn.volumeSwing, 64 * ((100 * 52) / 64 + 1) / 199) << "with the instrument volume as base";
  EXPECT_EQ(chn.panSwing, (10 * r2) / 32);
}

// play_note's last argument true plays the note as a tone portamento target. On the stopped XM
// channel the period stays 0. IT starts the note, giving it length 1000.
TEST(NoteTrigger, TonePortamentoOnAStoppedChannel) {
  // FastTracker 2 ignores the note; Impulse Tracker plays it.
  auto xm = make_engine_module(ModTypeXm);
  add_sample(*xm, 1, 1000);
  add_instrument(*xm, 1, 1);
  set_tick(*xm, 0);
  play_note(*xm, 0, NoteMiddleC, 1, true);
  EXPECT_EQ(xm->m_PlayState.channels[0].period, 0);

  auto it = make_note_module(ModTypeIt);
  play_note(*it, 0, NoteMiddleC, 1, true);
  const ChannelState& chn = it->m_PlayState.channels[0];
  EXPECT_NE(chn.period, 0);
  EXPECT_EQ(chn.length, 1000u);
  EXPECT_TRUE(chn.rowState & RowStateNoteStarted);
}

// A tone portamento under a running note leaves the period alone and sets portamentoTarget to the
// period of C+12. The loop flag, the length of 600 and the position of 300 frames all survive.
TEST(NoteTrigger, TonePortamentoKeepsThePlayingNote) {
  // An instrument number under a running slide must not stop a looped sample from looping.
  auto xm = make_engine_module(ModTypeXm);
  add_sample(*xm, 1, 1000, 100, 600);
  add_instrument(*xm, 1, 1);
  set_tick(*xm, 0);
  play_note(*xm, 0, NoteMiddleC, 1);
  ChannelState& chn = xm->m_PlayState.channels[0];
  const std::int32_t period = chn.period;
  // An increment of 1.0 in 32.32 fixed point, together with the position, gives the channel a
  // moving playback state.
  chn.increment = std::int64_t{1} << 32;
  chn.position = std::uint64_t{300} << 32;
  play_note(*xm, 0, NoteMiddleC + 12, 1, true);
  EXPECT_EQ(chn.period, period) << "the slide moves the period, not the trigger";
  EXPECT_EQ(chn.portamentoTarget,
            static_cast<std::int32_t>(xm->GetPeriodFromNote(NoteMiddleC + 12, chn.finetune, chn.sampleRate)));
  EXPECT_TRUE(chn.flags & ChnLoop);
  EXPECT_EQ(chn.length, 600u);
  EXPECT_EQ(chn.position >> 32, 300u);

  // ProTracker swaps the sample only when the channel stopped.
  auto mod = make_engine_module(ModTypeMod);
  SampleRecord& first = add_sample(*mod, 1, 1000);
  add_sample(*mod, 2, 500);
  set_tick(*mod, 0);
  play_note(*mod, 0, NoteMiddleC, 1);
  ChannelState& modChn = mod->m_PlayState.channels[0];
  modChn.increment = std::int64_t{1} << 32;
  play_note(*mod, 0, NoteMiddleC + 1, 2, true);
  EXPECT_EQ(modChn.sample, &first);
}

// In XM, an instrument number alone restores the sample's volume of 160 and its pan of 32,
// overwriting the 10 and 200 set by hand.
TEST(InstrumentSwitch, LoneInstrumentNumberResetsVolumeAndPan) {
  auto xm = make_engine_module(ModTypeXm);
  SampleRecord& smp = add_sample(*xm, 1, 1000);
  smp.m_volume = 160;
  smp.m_pan = 32;
  smp.m_flags |= SampleFlagPanning;
  add_instrument(*xm, 1, 1);
  set_tick(*xm, 0);
  play_note(*xm, 0, NoteMiddleC, 1);
  ChannelState& chn = xm->m_PlayState.channels[0];
  EXPECT_EQ(chn.pan, 32);
  chn.volume = 10;
  chn.pan = 200;
  // The cell is cleared and then given only an instrument number, so the row has no note.
  chn.rowCell = PatternCell{};
  chn.rowCell.instr = 1;
  xm->SwitchInstrument(chn, 1, false, true, true);
  EXPECT_EQ(chn.volume, 160);
  EXPECT_EQ(chn.pan, 32);
  // Without the volume update (a note without instrument number) the XM family keeps the pan.
  chn.pan = 200;
  xm->SwitchInstrument(chn, 1, false, false, true);
  EXPECT_EQ(chn.pan, 200);

  // Impulse Tracker ignores an instrument number that names no instrument.
  auto it = make_engine_module(ModTypeIt);
  add_sample(*it, 1, 1000);
  add_instrument(*it, 1, 1);
  set_tick(*it, 0);
  play_note(*it, 0, NoteMiddleC, 1);
  ChannelState& itChn = it->m_PlayState.channels[0];
  // Instrument 7 does not exist: the channel's instrument becomes nullptr while sample 1 keeps
  // playing.
  it->SwitchInstrument(itChn, 7, false, true, true);
  EXPECT_EQ(itChn.instrument, nullptr);
  EXPECT_EQ(itChn.sample, &it->m_Samples[1]) << "the sample plays on";
}

// Across the cases, a carried envelope resumes at position 20 on the next note, even after a
// key-off, unless old effects are on and the note was released. Every case leaves the envelope
// enabled and the key not released.
TEST(InstrumentSwitch, EnvelopeCarryInImpulseTracker) {
  struct Case {
    const char* what;
    std::uint8_t envelopeFlags;
    bool released;
    bool oldEffects;
    std::uint32_t position;  // of the volume envelope after the next note
  };
  const std::vector<Case> cases = {
      {"without carry the envelope restarts", EnvelopeEnabled, false, false, 0},
      {"with carry it goes on", EnvelopeEnabled | EnvelopeCarry, false, false, 20},
      {"with carry it goes on after a note off too", EnvelopeEnabled | EnvelopeCarry, true, false, 20},
      {"old effects restart a released note", EnvelopeEnabled | EnvelopeCarry, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto it = make_note_module(ModTypeIt);
    InstrumentRecord& ins = add_instrument(*it, 1, 1);
    ins.m_volumeEnvelope.m_flags = c.envelopeFlags;
    play_note(*it, 0, NoteMiddleC);
    ChannelState& chn = it->m_PlayState.channels[0];
    // A nonzero increment keeps the channel from looking stopped when the next note arrives.
    chn.increment = std::int64_t{1} << 32;
    // 20 is the position that a carried envelope is expected to keep.
    chn.volumeEnvelope.position = 20;
    if (c.released)
      it->KeyOff(chn);
    if (c.oldEffects)
      it->m_SongFlags |= SongItOldEffects;
    play_note(*it, 0, NoteMiddleC + 3);
    EXPECT_EQ(chn.volumeEnvelope.position, c.position);
    EXPECT_TRUE(chn.volumeEnvelope.flags & EnvelopeEnabled);
    EXPECT_FALSE(chn.flags & ChnKeyReleased);
  }
}

}  // namespace
