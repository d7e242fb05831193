// One row of one channel played tick by tick through the per-tick effect processing: the volume
// column's commands and memories, note delays, and the XM key-off rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/engine_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::make_engine_module;
using korvane_test::cell_of;
using korvane_test::set_tick;

using Observe = std::function<std::int64_t(const ChannelState&)>;

// Plays `ticks` ticks of a row holding `cell` in channel 0 and what `observe` sees after each.
std::vector<std::int64_t> play_row(CSoundFile& sndFile, const PatternCell& cell, std::uint32_t ticks,
                                   const Observe& observe) {
  // Channel 0 is held by reference, so each observation below reads the live play state after that
  // tick's processing. The cell is written into the channel once; every tick of the loop then
  // works on the same row.
  ChannelState& chn = sndFile.m_PlayState.channels[0];
  chn.rowCell = cell;
  std::vector<std::int64_t> seen;
  // One value is recorded per tick, so the result has exactly `ticks` entries, in tick order, and
  // can be compared whole with a case's expected list.
  for (std::uint32_t tick = 0; tick < ticks; tick++) {
    // The tick number is set before the effects run so that the processing below acts as that tick
    // of the row.
    set_tick(sndFile, tick);
    // Under a pattern delay every repetition of the row starts with a first tick of its own.
    if (sndFile.IsRepetitionStart(sndFile.m_PlayState, tick))
      sndFile.m_SongFlags |= SongFirstTick;
    // Effects run before the observer, so entry 0 already shows what the first tick did (for
    // example, a fine volume down of 4 gives 240 at once, not 256).
    sndFile.ProcessTickEffects();
    seen.push_back(observe(chn));
  }
  return seen;
}

// A module of the type with one 100-frame sample at full volume, as instrument 1 where the format
// has instruments.
std::unique_ptr<CSoundFile> module_with_sample(ModuleType type) {
  // Each call builds a fresh module, so run_cases never carries channel or memory state from one
  // case to the next.
  auto sndFile = make_engine_module(type);
  korvane_test::add_sample(*sndFile, 1, 100);
  // Only XM gets instrument 1 here; the other types are left without an instrument record and play
  // sample 1 directly.
  if (type == ModTypeXm)
    korvane_test::add_instrument(*sndFile, 1, 1);
  // Linear slides are cleared for every type, so the period values expected by the pitch cases do
  // not rely on linear slides.
  sndFile->m_SongFlags &= ~static_cast<std::uint32_t>(SongLinearSlides);
  return sndFile;
}

// One scenario of one row. The length of `expected` is also the number of ticks played, and a null
// setUp is skipped.
struct RowCase {
  const char* what;
  ModuleType type;
  // setUp runs after the defaults of volume 256 and pan 128, so it can override them (the
  // fine-volume-up case starts from 200) or play an earlier row first.
  std::function<void(CSoundFile&, ChannelState&)> setUp;
  PatternCell cell;
  Observe observe;
  std::vector<std::int64_t> expected;
};

void run_cases(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto sndFile = module_with_sample(c.type);
    ChannelState& chn = sndFile->m_PlayState.channels[0];
    // These defaults make slides easy to trace: with a step of 4 per unit, XM slide down 2 takes
    // 256 to 248 and then 240.
    chn.volume = 256;
    chn.pan = 128;
    if (c.setUp)
      c.setUp(*sndFile, chn);
    // The tick count comes from `expected.size()`, so adding a value to a case also plays one more
    // tick.
    EXPECT_EQ(play_row(*sndFile, c.cell, static_cast<std::uint32_t>(c.expected.size()), c.observe), c.expected);
  }
}

const Observe volume = [](const ChannelState& chn) { return chn.volume; };
const Observe pan = [](const ChannelState& chn) { return chn.pan; };
const Observe period = [](const ChannelState& chn) { return chn.period; };
// Reduces the period to 1 or 0, so a case checks only whether a note is sounding, not its pitch.
const Observe playing = [](const ChannelState& chn) { return chn.period != 0 ? 1 : 0; };

}  // namespace

TEST(VolumeColumn, CommandsAndTheirMemories) {
  // Both memories are preloaded with different values. An IT recall of 2 steps by 8 per tick; had
  // the effect column's 3 been used, it would step by 12.
  const auto memory = [](std::uint8_t value) {
    return [value](CSoundFile&, ChannelState& chn) {
      chn.volumeColumnMemory = value;
      chn.volumeSlideMemory = 3;  // the effect column's memory, which the volume column must not use
    };
  };
  // Packs three facts into one number: speed x 1000 + depth x 10 + vibrato flag. So 3001 is speed
  // 3 with the flag set, and 201 is depth 20 (from volume-column value 5) with the flag set.
  const auto vibrato = [](const ChannelState& chn) {
    return chn.vibratoSpeed * 1000 + chn.vibratoDepth * 10 + ((chn.flags & ChnVibrato) != 0 ? 1 : 0);
  };
  const std::vector<RowCase> cases = {
      {"XM slide down 2: 8 a tick after the first",
       ModTypeXm,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VolumeSlideDown, 2),
       volume,
       {256, 248, 240}},
      {"XM slide down 0 recalls nothing (CompatXmVolumeColumn)",
       ModTypeXm,
       memory(2),
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VolumeSlideDown, 0),
       volume,
       {256, 256, 256}},
      {"IT slide down 0 recalls the volume-column memory (CompatVolumeColumnSlideMemory)",
       ModTypeIt,
       memory(2),
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VolumeSlideDown, 0),
       volume,
       {256, 248, 240}},
      {"IT slide down 0 with an empty memory does nothing",
       ModTypeIt,
       memory(0),
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VolumeSlideDown, 0),
       volume,
       {256, 256, 256}},
      {"IT fine volume down acts on the first tick only",
       ModTypeIt,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::FineVolumeDown, 4),
       volume,
       {240, 240, 240}},
      {"XM fine volume up acts on the first tick only",
       ModTypeXm,
       [](CSoundFile&, ChannelState& chn) { chn.volume = 200; },
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::FineVolumeUp, 4),
       volume,
       {216, 216, 216}},
      {"XM pan slide right, in fine steps (CompatXmPanSlideFine)",
       ModTypeXm,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PanSlideRight, 2),
       pan,
       {128, 130, 132}},
      {"XM pan slide left 0 pans hard left after the first tick",
       ModTypeXm,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PanSlideLeft, 0),
       pan,
       {128, 0, 0}},
      {"XM vibrato speed only sets the speed (CompatVolumeColumnVibratoSpeedOnly)",
       ModTypeXm,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VibratoSpeed, 3),
       vibrato,
       {3000, 3000, 3000}},
      {"IT vibrato speed starts the vibrato",
       ModTypeIt,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VibratoSpeed, 3),
       vibrato,
       {3001, 3001, 3001}},
      {"IT vibrato depth",
       ModTypeIt,
       nullptr,
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::VibratoDepth, 5),
       vibrato,
       {201, 201, 201}},
      // IT periods are frequencies (CompatPeriodIsFrequency): a slide of 4 x 8 Amiga units a tick after the first.
      {"IT pitch slide up",
       ModTypeIt,
       [](CSoundFile&, ChannelState& chn) { chn.period = 1000; },
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PitchSlideUp, 2),
       period,
       {1000, 1002, 1004}},
      {"IT pitch slide down",
       ModTypeIt,
       [](CSoundFile&, ChannelState& chn) { chn.period = 1000; },
       cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PitchSlideDown, 1),
       period,
       {1000, 998, 996}},
  };
  run_cases(cases);
}

TEST(VolumeColumn, PauseAndOffsetToCue) {
  auto sndFile = module_with_sample(ModTypeZrkm);
  const Observe paused = [](const ChannelState& chn) { return (chn.rowState & RowStatePaused) != 0 ? 1 : 0; };
  // On this type, parameter 0 pauses the channel on both ticks, while parameter 1 leaves it
  // unpaused.
  EXPECT_EQ(play_row(*sndFile, cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PlaybackPause, 0), 2, paused),
            (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(play_row(*sndFile, cell_of(0, 0, EffectType::None, 0, VolumeEffectType::PlaybackPause, 1), 2, paused),
            (std::vector<std::int64_t>{0, 0}));

  // A note with cue point 3 starts there; value 0 then reuses the remembered offset.
  sndFile->m_Samples[1].m_cuePoints[2] = 30;
  // The high 32 bits of the position are the whole frame, so 30 means the play point sits exactly
  // on frame 30.
  const Observe frame = [](const ChannelState& chn) { return static_cast<std::int64_t>(chn.position >> 32); };
  // Cue point 3 is read from `m_cuePoints[2]`, which holds 30.
  EXPECT_EQ(play_row(*sndFile, cell_of(61, 1, EffectType::None, 0, VolumeEffectType::OffsetToCue, 3), 1, frame),
            (std::vector<std::int64_t>{30}));
  // The same module is reused, so value 0 here finds the offset remembered by the previous row.
  EXPECT_EQ(play_row(*sndFile, cell_of(61, 1, EffectType::None, 0, VolumeEffectType::OffsetToCue, 0), 1, frame),
            (std::vector<std::int64_t>{30}));
}

TEST(VolumeColumn, WaitsForADelayedNoteInXm) {
  // CompatVolumeColumnWaitsForDelay: not on tick 0, on the delay tick only without an instrument, else on every tick;
  // without it the column runs from the delay tick on. The instrument resets the volume to 256.
  for (const bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "with CompatVolumeColumnWaitsForDelay" : "without CompatVolumeColumnWaitsForDelay");
    auto sndFile = module_with_sample(ModTypeXm);
    sndFile->m_playBehaviour.set(CompatVolumeColumnWaitsForDelay, waits);
    // Volume 200 before the row makes the instrument's reset to 256 on the delay tick visible.
    sndFile->m_PlayState.channels[0].volume = 200;
    const PatternCell cell = cell_of(61, 1, EffectType::ExtendedGroupE, 0xD2, VolumeEffectType::VolumeSlideDown, 2);
    // With the flag: tick 1 slides 200 to 192, tick 2 starts the note and resets to 256, and tick
    // 3 slides to 248. Without it: nothing moves until tick 2, where the reset to 256 and one
    // slide of 8 give 248, then 240.
    const std::vector<std::int64_t> expected =
        waits ? std::vector<std::int64_t>{200, 192, 256, 248} : std::vector<std::int64_t>{200, 200, 248, 240};
    EXPECT_EQ(play_row(*sndFile, cell, 4, volume), expected);
  }
}

TEST(NoteDelay, StartsTheNoteOnItsTick) {
  // Speed 3 makes the row three ticks long, so delays of 5 point past its end.
  const auto speed3 = [](CSoundFile& sndFile, ChannelState&) { sndFile.m_PlayState.speed = 3; };
  // Adds 10 per pending instrument to the playing flag, so 10 means instrument 1 is waiting while
  // no period is set.
  const Observe playingOrPending = [](const ChannelState& chn) {
    return (chn.period != 0 ? 1 : 0) + chn.pendingInstrument * 10;
  };
  const Observe started = [](const ChannelState& chn) { return (chn.rowState & RowStateNoteStarted) != 0 ? 1 : 0; };
  const std::vector<RowCase> cases = {
      {"XM ED2", ModTypeXm, nullptr, cell_of(61, 1, EffectType::ExtendedGroupE, 0xD2), playing, {0, 0, 1, 1}},
      {"IT SD2", ModTypeIt, nullptr, cell_of(61, 1, EffectType::ExtendedGroupS, 0xD2), playing, {0, 0, 1, 1}},
      {"IT SD5 at speed 3 only keeps the instrument (CompatDelayPastRowSkipsNote)",
       ModTypeIt,
       speed3,
       cell_of(61, 1, EffectType::ExtendedGroupS, 0xD5),
       playingOrPending,
       {10, 10, 10}},
      {"XM ED5 at speed 3 never starts (CompatDelayBeyondSpeedIgnored)",
       ModTypeXm,
       speed3,
       cell_of(61, 1, EffectType::ExtendedGroupE, 0xD5),
       playing,
       {0, 0, 0}},
      {"IT SD1 starts again in each repetition of a delayed row (CompatDelayRepeatsWithRow)",
       ModTypeIt,
       [](CSoundFile& sndFile, ChannelState&) {
         sndFile.m_PlayState.speed = 3;
         // At speed 3 each repetition is three ticks long, so the expected starts fall on ticks 1
         // and 4 of the six observed.
         sndFile.m_PlayState.patternDelay = 2;
       },
       cell_of(61, 1, EffectType::ExtendedGroupS, 0xD1),
       started,
       {0, 1, 0, 0, 1, 0}},
  };
  run_cases(cases);
}

TEST(NoteDelay, CancelsSlideToNoteInXm) {
  // CompatDelayCancelsSlideToNote: the delayed note of a row with slide-to-note (here in the volume column) plays at
  // once instead of sliding. CompatXmDelayedNoteRules, which cancels it as well, is off.
  auto reference = module_with_sample(ModTypeXm);
  // The period that note 61 reaches without any slide, taken on a fresh module as the reference.
  const std::int64_t notePeriod = play_row(*reference, cell_of(61, 1), 1, period).back();
  for (const bool cancels : {true, false}) {
    SCOPED_TRACE(cancels ? "with CompatDelayCancelsSlideToNote" : "without CompatDelayCancelsSlideToNote");
    auto sndFile = module_with_sample(ModTypeXm);
    sndFile->m_playBehaviour.set(CompatDelayCancelsSlideToNote, cancels);
    sndFile->m_playBehaviour.reset(CompatXmDelayedNoteRules);
    // Note 49 leaves the channel on another period, so a slide toward 61 would show as a value
    // different from the reference.
    const std::int64_t lower = play_row(*sndFile, cell_of(49, 1), 1, period).back();
    ASSERT_NE(lower, notePeriod);
    const auto seen = play_row(
        *sndFile, cell_of(61, 0, EffectType::ExtendedGroupE, 0xD1, VolumeEffectType::SlideToNote, 1), 2, period);
    // Tick 1 is the delay tick; only a cancelled slide lands exactly on the reference period
    // there.
    EXPECT_EQ(seen[1] == notePeriod, cancels) << "period " << seen[1];
  }
}

TEST(XmKeyOff, KeyOffRules) {
  // The instrument has no volume envelope, so a key-off silences or fades the note at once.
  const auto playingNote = [](CSoundFile& sndFile, ChannelState& chn) {
    // Plays a note on the row before the tested one, then restores full volume so the key-off's
    // effect on volume can be seen.
    play_row(sndFile, cell_of(61, 1), 1, volume);
    chn.volume = 256;
  };
  const Observe releasedAndVolume = [](const ChannelState& chn) {
    // 1000 marks a released key and 10000 a fade, added to the volume. So 11000 is released and
    // fading at volume 0, and 11256 is released and fading with volume still 256.
    return ((chn.flags & ChnKeyReleased) != 0 ? 1000 : 0) + ((chn.flags & ChnNoteFade) != 0 ? 10000 : 0) + chn.volume;
  };
  const std::vector<RowCase> cases = {
      {"K02 releases the key on tick 2, silences the note and fades it",
       ModTypeXm,
       playingNote,
       cell_of(0, 0, EffectType::KeyRelease, 2),
       releasedAndVolume,
       {256, 256, 11000, 11000}},
      {"K00 with an instrument drops the row's note and fades it (CompatXmKeyOffRules)",
       ModTypeXm,
       playingNote,
       cell_of(49, 1, EffectType::KeyRelease, 0),
       releasedAndVolume,
       {11256, 11256}},
      {"a key-off note silences the note and starts the fade (CompatKeyOffStartsFade)",
       ModTypeXm,
       playingNote,
       cell_of(NoteKeyOff, 0),
       releasedAndVolume,
       {10000, 10000}},
  };
  run_cases(cases);
}

TEST(XmKeyOff, DelayedNotesFollowTheXmRules) {
  // CompatXmDelayedNoteRules: a delayed instrument without a note replays the last note.
  auto sndFile = module_with_sample(ModTypeXm);
  ChannelState& chn = sndFile->m_PlayState.channels[0];
  play_row(*sndFile, cell_of(61, 1), 1, period);
  // Stopping clears the period, so the 1 on tick 2 can only come from the delayed row replaying
  // the last note.
  chn.Stop();
  EXPECT_EQ(play_row(*sndFile, cell_of(0, 1, EffectType::ExtendedGroupE, 0xD2), 3, playing),
            (std::vector<std::int64_t>{0, 0, 1}));

  // CompatXmDelayedNoteNoPan: a delayed note without instrument keeps the channel's pan; with an instrument the
  // sample's default pan applies.
  for (const bool keepsPan : {true, false}) {
    SCOPED_TRACE(keepsPan ? "with CompatXmDelayedNoteNoPan" : "without CompatXmDelayedNoteNoPan");
    auto song = module_with_sample(ModTypeXm);
    song->m_playBehaviour.set(CompatXmDelayedNoteNoPan, keepsPan);
    song->m_Samples[1].m_flags |= SampleFlagPanning;
    song->m_Samples[1].m_pan = 32;
    play_row(*song, cell_of(61, 1), 1, pan);
    // Pan 200 is set after the first note so that it differs from both the sample's 32 and the
    // default 128.
    song->m_PlayState.channels[0].pan = 200;
    // The reading after tick 1, the delay tick, shows which pan the delayed note took.
    EXPECT_EQ(play_row(*song, cell_of(61, 0, EffectType::ExtendedGroupE, 0xD1), 2, pan).back(), keepsPan ? 200 : 32);
  }
}
