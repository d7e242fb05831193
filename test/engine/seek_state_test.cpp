// A seek to an order and row must leave the module as playing from the start leaves it there: speed,
// tempo, global volume, every channel's channel volume, the slide memories and the position, for
// every format family whose rules differ and every command the seek replays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/engine_fixture.hpp"
#include "support/play_state_text.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;

namespace {

constexpr std::uint16_t kChannels = 4;

using korvane_test::FlowFamily;

// One command of a scenario. Loop, Delay and NoteDelay become E6x/SBx, EEx/SEx and EDx/SDx as the family
// writes them, TickDelay S6x, XTickDelay X6x, Note a note of sample 1.
enum class Kind { Effect, VolumeColumn, Loop, Delay, NoteDelay, TickDelay, XTickDelay, Note };

struct Command {
  std::uint16_t pattern;
  std::uint8_t row;
  std::uint8_t channel;
  Kind kind;
  EffectType effect;
  std::uint8_t param;
  VolumeEffectType volumeCommand = VolumeEffectType::None;
};

Command effect(std::uint16_t pattern, std::uint8_t row, std::uint8_t channel, EffectType what, std::uint8_t param) {
  return {pattern, row, channel, Kind::Effect, what, param};
}
Command volume_column(std::uint16_t pattern, std::uint8_t row, std::uint8_t channel, VolumeEffectType what,
                      std::uint8_t value) {
  return {pattern, row, channel, Kind::VolumeColumn, EffectType::None, value, what};
}
Command extended(std::uint16_t pattern, std::uint8_t row, std::uint8_t channel, Kind kind, std::uint8_t x) {
  return {pattern, row, channel, kind, EffectType::None, x};
}
Command note(std::uint16_t pattern, std::uint8_t row, std::uint8_t channel) {
  return {pattern, row, channel, Kind::Note, EffectType::None, 0};
}

struct Scenario {
  const char* what;
  std::vector<Command> commands;
  std::uint16_t targetOrder;
  std::uint8_t targetRow;
  int mutedChannel = -1;  // a channel the module's channel settings mute
  std::vector<std::uint32_t> patternRows{16, 16};
  std::vector<std::uint16_t> orders{0, 1};
};

// Global volume starts at 100 of 256 and every channel volume at 40 of 64, so that slides both ways show.
std::unique_ptr<CSoundFile> make_scenario_song(const FlowFamily& family, const Scenario& scenario) {
  auto song = korvane_test::make_song(
      {.type = family.type, .channels = kChannels, .patternRows = scenario.patternRows, .orders = scenario.orders});
  song->m_nDefaultGlobalVolume = 100;
  korvane_test::apply_family(*song, family);
  for (std::uint16_t c = 0; c < kChannels; c++)
    song->m_ChannelSettings[c].m_volume = 40;
  if (scenario.mutedChannel >= 0)
    song->m_ChannelSettings[scenario.mutedChannel].m_flags |= ChnMute;
  korvane_test::add_sample(*song, 1, 20000, 0, 20000);
  const EffectType group = family.sGroup ? EffectType::ExtendedGroupS : EffectType::ExtendedGroupE;
  for (const Command& command : scenario.commands) {
    EffectType what = command.effect;
    std::uint8_t param = command.param;
    if (command.kind == Kind::Loop) {
      what = group;
      param |= family.sGroup ? 0xB0 : 0x60;
    } else if (command.kind == Kind::Delay) {
      what = group;
      param |= 0xE0;
    } else if (command.kind == Kind::NoteDelay) {
      what = group;
      param |= 0xD0;
    } else if (command.kind == Kind::TickDelay) {
      what = EffectType::ExtendedGroupS;
      param |= 0x60;
    } else if (command.kind == Kind::XTickDelay) {
      what = EffectType::ExtendedGroupX;
      param |= 0x60;
    }
    if (command.kind == Kind::Note) {
      PatternCell& cell = song->m_Patterns[command.pattern].GetCell(command.row, command.channel);
      cell.note = NoteMiddleC;
      cell.instr = 1;
      continue;
    }
    if (command.kind == Kind::VolumeColumn) {
      PatternCell& cell = song->m_Patterns[command.pattern].GetCell(command.row, command.channel);
      cell.volcmd = command.volumeCommand;
      cell.vol = command.param;
      continue;
    }
    korvane_test::put_effect(*song, command.pattern, command.row, command.channel, what, param);
  }
  song->ResetAllChannels();
  return song;
}

using enum EffectType;

// Two global-volume slides on each of rows 0..7, channel 0 with `first`, channel 1 with `second`.
std::vector<Command> two_global_slides(std::uint8_t first, std::uint8_t second) {
  std::vector<Command> commands;
  for (std::uint8_t row = 0; row < 8; row++) {
    commands.push_back(effect(0, row, 0, GlobalVolumeSlide, first));
    commands.push_back(effect(0, row, 1, GlobalVolumeSlide, second));
  }
  return commands;
}

const std::vector<Scenario> kScenarios = {
    {"speed", {effect(0, 1, 0, SetSpeed, 3)}, 0, 4},
    {"tempo", {effect(0, 1, 0, SetTempo, 150)}, 0, 4},
    {"tempo slide up, then its memory", {effect(0, 1, 0, SetTempo, 0x12), effect(0, 2, 0, SetTempo, 0)}, 0, 4},
    {"tempo slide down", {effect(0, 1, 2, SetTempo, 0x05)}, 0, 3},
    {"global volume set", {effect(0, 1, 0, SetGlobalVolume, 0x20)}, 0, 3},
    {"global volume set to the top and past it",
     {effect(0, 1, 0, SetGlobalVolume, 0x80), effect(0, 3, 1, SetGlobalVolume, 0x81)},
     0,
     5},
    {"global volume slide up (W20)", {effect(0, 1, 0, GlobalVolumeSlide, 0x20)}, 0, 3},
    {"global volume slides and their memory",
     {effect(0, 1, 0, GlobalVolumeSlide, 0x03), effect(0, 2, 1, GlobalVolumeSlide, 0),
      effect(0, 3, 2, GlobalVolumeSlide, 0x21), effect(0, 4, 0, GlobalVolumeSlide, 0xF3),
      effect(0, 5, 3, GlobalVolumeSlide, 0x4F), effect(0, 6, 0, GlobalVolumeSlide, 0),
      effect(0, 7, 1, GlobalVolumeSlide, 0xF0), effect(0, 8, 2, GlobalVolumeSlide, 0x0F)},
     0,
     10},
    {"global volume set and slid on one row",
     {effect(0, 1, 0, GlobalVolumeSlide, 0x04), effect(0, 1, 1, SetGlobalVolume, 0x30)},
     0,
     3},
    {"channel volume set", {effect(0, 1, 1, SetChannelVolume, 0x20), effect(0, 2, 2, SetChannelVolume, 0x50)}, 0, 4},
    {"channel volume slide with both nibbles (N21)", {effect(0, 1, 1, ChannelVolumeSlide, 0x21)}, 0, 3},
    {"channel volume slides and their memory",
     {effect(0, 1, 1, ChannelVolumeSlide, 0x05), effect(0, 2, 1, ChannelVolumeSlide, 0),
      effect(0, 3, 2, ChannelVolumeSlide, 0x30), effect(0, 4, 2, ChannelVolumeSlide, 0xF2),
      effect(0, 5, 3, ChannelVolumeSlide, 0x3F), effect(0, 6, 3, ChannelVolumeSlide, 0x0F),
      effect(0, 7, 0, ChannelVolumeSlide, 0xF0)},
     0,
     9},
    {"pattern loop around slides",
     {extended(0, 1, 0, Kind::Loop, 0), effect(0, 2, 1, GlobalVolumeSlide, 0x01),
      effect(0, 2, 2, ChannelVolumeSlide, 0x01), extended(0, 3, 0, Kind::Loop, 2)},
     0,
     5},
    {"pattern delay under slides",
     {extended(0, 1, 0, Kind::Delay, 2), effect(0, 1, 1, GlobalVolumeSlide, 0x01),
      effect(0, 1, 2, ChannelVolumeSlide, 0x10), effect(0, 1, 3, GlobalVolumeSlide, 0x1F)},
     0,
     3},
    {"two pattern delays on one row",
     {extended(0, 1, 0, Kind::Delay, 1), extended(0, 1, 3, Kind::Delay, 3), effect(0, 1, 1, GlobalVolumeSlide, 0x01)},
     0,
     3},
    {"pattern delay under fine slides, a tempo slide and a speed",
     {extended(0, 1, 0, Kind::Delay, 1), effect(0, 1, 1, GlobalVolumeSlide, 0xF2),
      effect(0, 1, 2, ChannelVolumeSlide, 0x2F), effect(0, 1, 3, SetTempo, 0x13), effect(0, 2, 3, SetSpeed, 4),
      extended(0, 2, 0, Kind::Delay, 2), effect(0, 2, 1, SetTempo, 0x02)},
     0,
     4},
    {"a delay recalled from the command memory",
     {extended(0, 1, 0, Kind::Delay, 1), effect(0, 2, 0, ExtendedGroupS, 0), effect(0, 2, 1, GlobalVolumeSlide, 0x01)},
     0,
     4},
    {"pattern loop and delay on one row",
     {extended(0, 1, 0, Kind::Loop, 0), effect(0, 2, 1, GlobalVolumeSlide, 0x01), extended(0, 3, 0, Kind::Loop, 1),
      extended(0, 3, 2, Kind::Delay, 1)},
     0,
     6},
    {"two channels slide the global volume on one row",
     {effect(0, 1, 0, GlobalVolumeSlide, 0x02), effect(0, 1, 2, GlobalVolumeSlide, 0x31)},
     0,
     3},
    {"note volume slides under a delay",
     {extended(0, 1, 0, Kind::Delay, 2), effect(0, 1, 1, VolumeSlide, 0x02), effect(0, 1, 2, VolumeSlide, 0x2F),
      effect(0, 1, 3, VolumeSlide, 0xF0), effect(0, 2, 1, VolumeSlide, 0x30)},
     0,
     4},
    {"fine note volume slides under a delay",
     {extended(0, 1, 0, Kind::Delay, 1), effect(0, 1, 1, ExtendedGroupE, 0xA3),
      volume_column(0, 1, 2, VolumeEffectType::FineVolumeUp, 2),
      volume_column(0, 1, 3, VolumeEffectType::VolumeSlideUp, 1), effect(0, 2, 0, VolumeSlide, 0x03),
      volume_column(0, 2, 2, VolumeEffectType::FineVolumeUp, 0)},
     0,
     4},
    {"tick delay", {extended(0, 1, 0, Kind::TickDelay, 3), effect(0, 1, 1, GlobalVolumeSlide, 0x01)}, 0, 3},
    {"tick delay of the X group (X6x)",
     {extended(0, 1, 0, Kind::XTickDelay, 3), effect(0, 1, 1, GlobalVolumeSlide, 0x01)},
     0,
     3},
    {"pattern delay on a muted channel",
     {extended(0, 1, 2, Kind::Delay, 3), effect(0, 1, 1, GlobalVolumeSlide, 0x01)},
     0,
     3,
     2},
    // Up faster than down: the global volume meets the top, where each tick clamps before the next
    // channel slides it down again; and the other way round at the bottom.
    {"two global volume slides meet the top", two_global_slides(0x40, 0x02), 0, 8},
    {"two global volume slides meet the bottom", two_global_slides(0x04, 0x20), 0, 8},
    {"volume column slides under a note delay",
     {volume_column(0, 1, 1, VolumeEffectType::SetVolume, 32), volume_column(0, 1, 2, VolumeEffectType::SetVolume, 32),
      volume_column(0, 1, 3, VolumeEffectType::SetVolume, 32), extended(0, 2, 1, Kind::NoteDelay, 2),
      volume_column(0, 2, 1, VolumeEffectType::VolumeSlideDown, 2), extended(0, 2, 2, Kind::NoteDelay, 3),
      volume_column(0, 2, 2, VolumeEffectType::FineVolumeUp, 2), extended(0, 2, 3, Kind::NoteDelay, 1),
      volume_column(0, 2, 3, VolumeEffectType::VolumeSlideUp, 1)},
     0,
     4},
    {"pitch slides under a pattern delay",
     {note(0, 1, 1), note(0, 1, 2), extended(0, 2, 0, Kind::Delay, 2), effect(0, 2, 1, PitchSlideDown, 0x02),
      effect(0, 2, 2, PitchSlideUp, 0x03)},
     0,
     4},
    {"position jump", {effect(0, 1, 1, GlobalVolumeSlide, 0x02), effect(0, 2, 0, PositionJump, 1)}, 1, 3},
    {"pattern break", {effect(0, 1, 2, ChannelVolumeSlide, 0x02), effect(0, 2, 0, PatternBreak, 4)}, 1, 6},
    {"loop end, pattern delay and break on one row",
     {extended(0, 2, 0, Kind::Loop, 0), extended(0, 5, 0, Kind::Loop, 2), extended(0, 5, 1, Kind::Delay, 1),
      effect(0, 5, 2, PatternBreak, 0), effect(0, 3, 3, GlobalVolumeSlide, 0x01)},
     1,
     2},
};

TEST(SeekState, SeekingToARowLeavesWhatPlayingToItLeaves) {
  for (const FlowFamily& family : korvane_test::flow_families()) {
    for (const Scenario& scenario : kScenarios) {
      for (const std::uint32_t flags : {SimulateApply, SimulateApplySyncSamples}) {
        SCOPED_TRACE(std::string(family.name) + ": " + scenario.what +
                     (flags == SimulateApplySyncSamples ? ", following the notes" : ""));
        const bool noteVolumes = flags == SimulateApplySyncSamples;
        auto playing = make_scenario_song(family, scenario);
        auto seeking = make_scenario_song(family, scenario);
        const std::string played =
            korvane_test::played_to(*playing, scenario.targetOrder, scenario.targetRow, kChannels, noteVolumes);
        EXPECT_NE(played, "target not reached");
        EXPECT_EQ(korvane_test::seeked_to(*seeking, scenario.targetOrder, scenario.targetRow, kChannels, flags),
                  played);
      }
    }
  }
}

// MOD passes over the row a break leads to when the break's row holds a pattern delay; ProTracker
// plays that row only when a pattern loop brings it back, and a seek to it lands there, not where
// the song first passed it. Orders 0 1 1 of patterns of four and three rows, six ticks a row: row 0 of
// pattern 1 holds a pattern delay (EE3: 24 ticks) and a break to the next order, row 1 a loop (E63)
// back to row 0.
TEST(SeekState, ARowPassedOverUnderAPatternDelayIsReachedWherePlayingPlaysIt) {
  struct Case {
    FlowFamily family;
    std::uint8_t breakRow;    // past pattern 1's three rows it leads to row 0
    bool loop;                // row 1 loops back to row 0
    std::int64_t playedTick;  // where playing starts order 2 row 0; -1: never
    std::int64_t soughtTick;  // where a seek to it lands
  };
  const FlowFamily proTracker{"MOD, ProTracker mode", ModTypeMod, false, SongProTrackerMode};
  const Case cases[] = {
      // Row 0 of order 2 is passed over at tick 48; row 1 plays, and its loop brings row 0 at 54.
      {proTracker, 4, true, 54, 54},
      {proTracker, 0, true, 54, 54},
      {{"MOD", ModTypeMod, false}, 4, true, 54, 54},
      // XM plays the break's row.
      {{"XM", ModTypeXm, false}, 4, true, 48, 48},
      // Never played: a seek still lands where the song passes it.
      {proTracker, 4, false, -1, 48},
  };
  constexpr std::int64_t kTickFrames = 960;  // 125 BPM at 48 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family.name) + ", break to row " + std::to_string(c.breakRow) +
                 (c.loop ? ", loop" : ""));
    Scenario scenario{"", {extended(1, 0, 3, Kind::Delay, 3), effect(1, 0, 1, PatternBreak, c.breakRow)}, 2, 0};
    scenario.patternRows = {4, 3};
    scenario.orders = {0, 1, 1};
    if (c.loop)
      scenario.commands.push_back(extended(1, 1, 2, Kind::Loop, 3));
    auto playing = make_scenario_song(c.family, scenario);
    auto seeking = make_scenario_song(c.family, scenario);
    const std::string played = korvane_test::played_to(*playing, 2, 0, kChannels, false);
    const std::string sought = korvane_test::seeked_to(*seeking, 2, 0, kChannels, SimulateApply);
    const std::string soughtFrame = "reached at frame " + std::to_string(c.soughtTick * kTickFrames) + " ";
    EXPECT_NE(sought.find(soughtFrame), std::string::npos) << sought;
    if (c.playedTick < 0)
      EXPECT_EQ(played, "target not reached");
    else
      EXPECT_EQ(sought, played);
  }
}

}  // namespace

namespace {

class DiscardingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved) override {}
};

// Frames the song plays from its start to its end, stopping past `limit`.
std::uint64_t frames_played(CSoundFile& song, std::uint64_t limit) {
  DiscardingTarget target;
  song.m_noFadeAtEnd = true;
  std::uint64_t frames = 0;
  while (frames <= limit) {
    const samplecount_t got = song.ReadToTarget(4096, target);
    if (got == 0)
      break;
    frames += got;
  }
  return frames;
}

}  // namespace

// Commands that lengthen or end the song where one path alone knew them: a muted channel's pattern
// delay, the tick delay of the X group where it forwards to the S group, and XM's speed 65535.
TEST(SeekState, RowLengthCommandsPlayAsLongAsMeasured) {
  struct Case {
    FlowFamily family;
    Scenario scenario;
    std::uint32_t speed = 6;
  };
  const Case cases[] = {
      {{"S3M", ModTypeS3m, true}, {"pattern delay on a muted channel", {extended(0, 1, 2, Kind::Delay, 3)}, 0, 0, 2}},
      {{"IT", ModTypeIt, true}, {"pattern delay on a muted channel", {extended(0, 1, 2, Kind::Delay, 3)}, 0, 0, 2}},
      {{"XM whose X group forwards to the S group", ModTypeXm, false, 0, CompatNoXmHighOffset},
       {"X63", {extended(0, 1, 0, Kind::XTickDelay, 3)}, 0, 0}},
      {{"MT2", ModTypeMt2, false}, {"X63", {extended(0, 1, 0, Kind::XTickDelay, 3)}, 0, 0}},
      {{"XM", ModTypeXm, false}, {"speed 65535", {}, 0, 0}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family.name) + ": " + c.scenario.what);
    auto song = make_scenario_song(c.family, c.scenario);
    song->m_nDefaultSpeed = song->m_PlayState.speed = c.speed;
    const double measured = song->GetSongLength() * song->m_MixerSettings.m_mixRate;
    EXPECT_NEAR(static_cast<double>(frames_played(*song, static_cast<std::uint64_t>(measured) + 48000)), measured, 0.5);
  }
}
