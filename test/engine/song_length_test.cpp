// The song-length simulation on songs built in memory: durations, end and restart positions with
// order-list markers, subsongs, and seeks to a time or a position.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "support/engine_fixture.hpp"
#include "support/flow_song.hpp"
#include "support/module_loading.hpp"
#include "support/plugin_host_fake.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::make_song;
using korvane_test::SongShape;

TEST(SongLength, SkipAndEndMarkersBoundTheSong) {
  // Orders 0, skip, 1, end, 2: pattern 2 is never reached, the song wraps to order 0.
  auto song = make_song({.patternRows = {16, 32, 8}, .orders = {0, 0xFFFE, 1, 0xFFFF, 2}});
  EXPECT_NEAR(song->GetSongLength(), 48 * 0.12, 1e-9);
  const auto lengths = song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].restartOrder, 0);
  EXPECT_EQ(lengths[0].restartRow, 0u);
  EXPECT_EQ(lengths[0].endOrder, 2);
  EXPECT_EQ(lengths[0].endRow, 31u);
  EXPECT_FALSE(lengths[0].targetReached);
}

TEST(SongLength, EveryOrderListPartIsASubsong) {
  auto song = make_song({.patternRows = {16, 8}, .orders = {0, 0xFFFF, 1}});
  const auto subsongs = song->GetAllSubsongLengths();
  ASSERT_EQ(subsongs.size(), 2u);
  EXPECT_EQ(subsongs[0].startOrder, 0);
  EXPECT_NEAR(subsongs[0].duration, 16 * 0.12, 1e-9);
  EXPECT_EQ(subsongs[1].startOrder, 2);
  EXPECT_NEAR(subsongs[1].duration, 8 * 0.12, 1e-9);

  // A second sequence adds its own subsongs after those of the first.
  const std::uint8_t second = song->m_Sequences.AppendSequence();
  song->m_Sequences(second).Append(1);
  EXPECT_EQ(song->GetAllSubsongLengths().size(), 3u);
}

TEST(SongLength, EmptyModuleHasOneRecordOfNoLength) {
  auto song = make_song({.patternRows = {}, .orders = {}});
  const auto lengths = song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0].duration, 0.0);
  EXPECT_EQ(song->GetAllSubsongLengths().size(), 1u);
}

TEST(SongLength, TimeAtAPosition) {
  auto song = make_song({});
  EXPECT_NEAR(song->GetPlaybackTimeAt(0, 10), 1.2, 1e-9);
  EXPECT_DOUBLE_EQ(song->GetPlaybackTimeAt(0, 70), -1.0);  // no such row
  EXPECT_DOUBLE_EQ(song->GetPlaybackTimeAt(3, 0), -1.0);   // no such order
}

TEST(SongLength, PositionOnASkipMarkerIsReachedAtOnce) {
  auto song = make_song({.patternRows = {16, 8}, .orders = {0, 0xFFFE, 1}});
  const auto result = song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToOrderRow(1, 0));
  ASSERT_TRUE(result.back().targetReached);
  EXPECT_EQ(result.back().restartOrder, 1);
  EXPECT_NEAR(result.back().duration, 16 * 0.12, 1e-9);
}

TEST(SongLength, SeekToATimeLandsOnTheSimulatedRow) {
  auto song = make_song({.patternRows = {64, 64}, .orders = {0, 1}});
  const auto result = song->SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(10.0));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].targetReached);
  // 10 s are 83.3 rows: the first row that starts at or after 10 s is row 84 of the song.
  EXPECT_EQ(result[0].restartOrder, 1);
  EXPECT_EQ(result[0].restartRow, 20u);
  EXPECT_NEAR(result[0].duration, 84 * 0.12, 1e-9);
  const PlaybackState& state = song->m_PlayState;
  EXPECT_EQ(state.order, 1);
  EXPECT_EQ(state.row, 20u);
  EXPECT_EQ(state.nextRow, 20u);
  EXPECT_EQ(state.tickCount, 0xFFFFFFFEu);  // the next tick starts that row
}

TEST(SongLength, MissedTargetsResetOrKeepTheTempo) {
  for (std::uint32_t flags : {std::uint32_t{SimulateApply}, std::uint32_t{SimulateApplyKeepTempo}}) {
    auto song = make_song({});
    song->m_PlayState.speed = 3;
    song->m_PlayState.tempo = 900000;
    const auto missed = song->SimulatePlayback(flags, SimulationTarget::ToSeconds(100.0));
    EXPECT_FALSE(missed.back().targetReached);
    const bool kept = flags == SimulateApplyKeepTempo;
    EXPECT_EQ(song->m_PlayState.speed, kept ? 3u : 6u);
    EXPECT_EQ(song->m_PlayState.tempo, kept ? 900000u : 1250000u);
  }
}

TEST(SongLength, MeasuringLeavesTheModuleAlone) {
  auto song = make_song({});
  song->m_PlayState.row = 17;
  song->m_PlayState.speed = 3;
  song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToSeconds(5.0));
  EXPECT_EQ(song->m_PlayState.row, 17u);
  EXPECT_EQ(song->m_PlayState.speed, 3u);
}

// Loops nested too deep to measure: the length stops at the loop limit and is given as what was
// measured up to there, and a seek far beyond it stops at the very same row.
TEST(SongLength, NestedLoopsTooLongToMeasureGiveALowerBoundWhereSeeksStop) {
  korvane_test::LoadedModule loaded = korvane_test::load_module(
      korvane_test::build_flow_song(korvane_test::FlowFormat::It, korvane_test::nested_loops_song()));
  ASSERT_TRUE(loaded.ok);
  CSoundFile& song = *loaded.sndFile;
  const auto measured = song.SimulatePlayback(SimulateMeasureOnly, SimulationTarget::AllSubsongsOf(0));
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_TRUE(measured[0].cutShort);
  EXPECT_TRUE(std::isfinite(measured[0].duration));
  EXPECT_GT(measured[0].duration, 64 * 0.12);

  const auto seek = song.SimulatePlayback(SimulateApply, SimulationTarget::ToSeconds(100000.0));
  ASSERT_EQ(seek.size(), 1u);
  EXPECT_FALSE(seek[0].targetReached);
  EXPECT_TRUE(seek[0].cutShort);
  EXPECT_EQ(seek[0].workDone, measured[0].workDone);
  EXPECT_EQ(seek[0].endOrder, measured[0].endOrder);
  EXPECT_EQ(seek[0].endRow, measured[0].endRow);
  EXPECT_EQ(seek[0].duration, measured[0].duration);
}

// The walk gives up once it has done the work it may do: a unit for each row and for each order it
// steps over, for every two channels of a row and each command on it, for each character of a macro
// a command triggers (measuring, which sends none, as much as a seek, which sends them, so that a
// seek reaches every time within the length measured), and for each tick it steps on each channel
// that slides the tempo. The walk stops at the first row that starts without any work left.
TEST(SongLength, TheWorkBudgetCountsRowsOrdersChannelsCommandsMacroCharactersAndTempoSlideTicks) {
  struct Case {
    const char* what;
    std::unique_ptr<CSoundFile> song;
    std::uint64_t budget;
    std::uint32_t rows;  // rows walked: 0.12 s each where the tempo stays
    std::uint16_t endOrder;
    std::uint32_t flags = SimulateMeasureOnly;
  };
  std::vector<std::uint16_t> skips(1000, 0xFFFE);
  skips.insert(skips.begin(), 0);
  skips.push_back(0);
  // Four channels slide the tempo on every row, down and up in turn, so it never settles: every
  // row is one unit, two for its channels, four commands and six ticks on four channels.
  auto slides = make_song({.type = ModTypeIt});
  for (std::uint32_t row = 0; row < 64; row++) {
    for (std::uint16_t c = 0; c < 4; c++)
      korvane_test::put_effect(*slides, 0, row, c, EffectType::SetTempo, row % 2 == 0 ? 0x01 : 0x11);
  }
  // A macro of two filter messages (15 characters) on every cell of 64 channels: a row is one unit,
  // 32 for its channels, 64 commands and their 64 x 15 characters, whether the messages are sent
  // or not.
  const auto macros = [] {
    auto song = make_song({.type = ModTypeIt, .channels = 64});
    StoreMacroText(song->m_MidiCfg.Parametered()[0], "F0F000z F0F001z");
    for (std::uint32_t row = 0; row < 64; row++) {
      for (std::uint16_t c = 0; c < 64; c++)
        korvane_test::put_effect(*song, 0, row, c, EffectType::MacroTrigger, 0x40);
    }
    return song;
  };
  Case cases[] = {
      {"rows", make_song({}), 10 * (1 + 2), 10, 0},
      {"a thousand skip markers", make_song({.orders = skips}), 64 * (1 + 2) + 500, 65, 1001},
      {"tempo slides", std::move(slides), 10 * (1 + 2 + 4 + 6 * 4), 10, 0},
      {"76 channels", make_song({.channels = 76}), 10 * (1 + 38), 10, 0},
      {"macros measured", macros(), 10 * (1 + 32 + 64 * (1 + 15)), 10, 0},
      {"macros sent", macros(), 10 * (1 + 32 + 64 * (1 + 15)), 10, 0, SimulateApply},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulationTarget target = SimulationTarget::AllSubsongsOf(0);
    target.workBudget = c.budget;
    const auto measured = c.song->SimulatePlayback(c.flags, target);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_TRUE(measured[0].cutShort);
    EXPECT_GE(measured[0].workDone, c.budget);
    EXPECT_EQ(measured[0].endOrder, c.endOrder);
    EXPECT_EQ(measured[0].endRow, (c.rows - 1) % 64);
    if (std::string(c.what) != "tempo slides") {
      EXPECT_NEAR(measured[0].duration, c.rows * 0.12, 1e-9);
    }
  }
}

// Following the samples costs a channel tick where a row's own work costs a unit: at speed 255 under
// a pattern delay of 15 a row is 4,080 ticks on each channel that plays a sample or slides its
// volume, for a few units. A seek may replay as many channel ticks as its budget has units, whether a
// channel has a sample or not; at the first row of a channel that does not fit it leaves every
// channel where it is, says so, and reaches its target as a seek that does not follow them does.
TEST(SongLength, ASeekReplaysNoMoreChannelTicksThanItsBudget) {
  constexpr std::uint64_t RowTicks = 255 * 16;
  constexpr std::uint64_t Budget = 100000;
  struct Case {
    const char* what;
    bool notes;         // a looped note on the first row of each of the eight channels
    bool volumeSlides;  // a volume-column slide in every cell
    std::uint64_t unboundedTicks;
  };
  const Case cases[] = {
      {"looped notes", true, false, 8 * 40 * RowTicks},
      {"volume slides without samples", false, true, 8 * 40 * RowTicks},
      {"volume slides after a note", true, true, 2 * 8 * 40 * RowTicks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto build = [&c] {
      auto song = make_song({.type = ModTypeIt, .channels = 8});
      korvane_test::add_sample(*song, 1, 20000, 0, 20000);
      for (std::uint32_t row = 0; row < 64; row++) {
        for (std::uint16_t channel = 0; channel < 8; channel++) {
          PatternCell& cell = song->m_Patterns[0].GetCell(row, channel);
          if (c.notes && row == 0) {
            cell.note = NoteMiddleC;
            cell.instr = 1;
          }
          if (c.volumeSlides) {
            cell.volcmd = VolumeEffectType::VolumeSlideDown;
            cell.vol = 1;
          }
        }
        korvane_test::put_effect(*song, 0, row, 1, EffectType::ExtendedGroupS, 0xEF);
      }
      korvane_test::put_effect(*song, 0, 0, 0, EffectType::SetSpeed, 255);
      return song;
    };
    SimulationTarget target = SimulationTarget::ToOrderRow(0, 40);
    target.workBudget = Budget;
    auto followed = build();
    auto unfollowed = build();
    auto unbounded = build();
    const SongLengthInfo bounded = followed->SimulatePlayback(SimulateApplySyncSamples, target).back();
    EXPECT_TRUE(unfollowed->SimulatePlayback(SimulateApply, target).back().targetReached);
    target.workBudget = std::numeric_limits<std::uint64_t>::max();
    const SongLengthInfo whole = unbounded->SimulatePlayback(SimulateApplySyncSamples, target).back();
    EXPECT_TRUE(bounded.targetReached);
    EXPECT_TRUE(whole.targetReached);
    for (CSoundFile* song : {followed.get(), unbounded.get()}) {
      EXPECT_EQ(song->m_PlayState.row, unfollowed->m_PlayState.row);
      EXPECT_EQ(song->m_PlayState.speed, unfollowed->m_PlayState.speed);
    }
    // Every tick replayed is charged: 40 rows of 4,080 ticks on eight channels, for their samples
    // and again for their volume slides, far more than the budget allows.
    EXPECT_EQ(whole.channelTicksDone, c.unboundedTicks);
    EXPECT_FALSE(whole.samplesLeftBehind);
    EXPECT_TRUE(bounded.samplesLeftBehind);
    EXPECT_LE(bounded.channelTicksDone, Budget);
    if (!c.notes)
      continue;
    // The bounded seek left the notes where it gave up following them, the unbounded one followed
    // them to the target.
    for (std::uint16_t channel = 0; channel < 8; channel++) {
      SCOPED_TRACE(channel);
      EXPECT_NE(followed->m_PlayState.channels[channel].position, unbounded->m_PlayState.channels[channel].position);
    }
  }
}

TEST(SongLength, RowsAreTimedAfterTheirSpeedAndTempoCommands) {
  auto song = make_song({.type = ModTypeS3m, .patternRows = {4}});
  korvane_test::put_effect(*song, 0, 1, 0, EffectType::SetSpeed, 3);
  korvane_test::put_effect(*song, 0, 2, 1, EffectType::SetTempo, 250);
  // Row 0 at speed 6 and 125 BPM, row 1 at speed 3, rows 2 and 3 at speed 3 and 250 BPM.
  EXPECT_NEAR(song->GetSongLength(), 0.12 + 0.06 + 2 * 0.03, 1e-9);

  // A tempo slide acts tick by tick, as in playback: T05 at speed 6 takes 5 BPM off each later tick
  // of row 0 (125 down to 100 BPM), and row 1 plays at 100 BPM.
  auto sliding = make_song({.type = ModTypeIt, .patternRows = {2}});
  korvane_test::put_effect(*sliding, 0, 0, 0, EffectType::SetTempo, 0x05);
  EXPECT_NEAR(sliding->GetSongLength(), (960 + 1000 + 1043 + 1090 + 1142 + 1200 + 6 * 1200) / 48000.0, 1e-9);
}

TEST(SongLength, TempoMemoryHoldsAnExtendedTempoAsAByte) {
  // Tempo 300 (T01 widened by the next row), then T00 recalls the memory: one byte, so 255 BPM, in
  // playback and in the length alike.
  auto song = make_song({.type = ModTypeZrkm, .patternRows = {4}});
  korvane_test::put_effect(*song, 0, 0, 0, EffectType::SetTempo, 0x01);
  korvane_test::put_effect(*song, 0, 1, 0, EffectType::ParameterExtend, 0x2C);
  korvane_test::put_effect(*song, 0, 2, 0, EffectType::SetTempo, 0x00);
  // Rows of six ticks at 48 kHz: 400 frames a tick at 300 BPM, 470 at 255 BPM.
  EXPECT_NEAR(song->GetSongLength(), (2 * 6 * 400 + 2 * 6 * 470) / 48000.0, 1e-9);
  for (int tick = 0; tick < 6 * 3; tick++)
    ASSERT_TRUE(song->NextTick());
  EXPECT_EQ(song->m_PlayState.tempo, 2550000u);
}

TEST(SongLength, SeekReplaysGlobalAndNoteVolumes) {
  struct Case {
    ModuleType type;
    std::uint8_t param;
    std::uint32_t globalVolume;
  };
  const Case cases[] = {
      {ModTypeXm, 0x80, 256},  {ModTypeXm, 0x81, 256}, {ModTypeXm, 0x20, 128},
      {ModTypeIt, 0x40, 128},  {ModTypeIt, 0x81, 100},  // the IT family ignores values above 0x80
      {ModTypeS3m, 0x81, 100},
  };
  for (const Case& c : cases) {
    auto song = make_song({.type = c.type});
    song->m_nDefaultGlobalVolume = 100;
    korvane_test::put_effect(*song, 0, 1, 0, EffectType::SetGlobalVolume, c.param);
    korvane_test::put_effect(*song, 0, 2, 3, EffectType::SetVolume, 0x30);
    const auto result = song->SimulatePlayback(SimulateApply, SimulationTarget::ToOrderRow(0, 5));
    ASSERT_TRUE(result.back().targetReached);
    EXPECT_EQ(song->m_PlayState.globalVolume, c.globalVolume) << c.type << " " << int{c.param};
    EXPECT_EQ(song->m_PlayState.globalVolumeRampValue, static_cast<std::int32_t>(c.globalVolume * 4096));
    EXPECT_EQ(song->m_PlayState.channels[3].volume, 0x30 * 4);
  }
}

TEST(SampleSync, PositionsWrapBounceOrEndLikeTheMixer) {
  struct Case {
    const char* what;
    std::uint32_t flags;    // ChnLoop, ChnPingPongLoop, ChnBackwards
    std::int64_t position;  // frames
    std::int64_t step;      // frames, negative backwards
    bool skipEndFrame;
    bool stillPlaying;
    std::int64_t newPosition;
    bool backwards;
  };
  // A 100-frame sample; its loop, where there is one, covers frames 20..59.
  const Case cases[] = {
      {"plays on", 0, 90, 5, false, true, 95, false},
      {"plays out without a loop", 0, 90, 10, false, false, 90, false},
      {"reaches the loop from the sample start", ChnLoop, 5, 10, false, true, 15, false},
      {"wraps to the loop start", ChnLoop, 55, 10, false, true, 25, false},
      {"backwards wraps to the loop end", ChnLoop | ChnBackwards, 22, -5, false, true, 57, true},
      {"bounces at the end, playing the last frame twice", ChnLoop | ChnPingPongLoop, 55, 10, false, true, 54, true},
      {"bounces at the end, playing the last frame once", ChnLoop | ChnPingPongLoop, 55, 10, true, true, 53, true},
      {"bounces at the start", ChnLoop | ChnPingPongLoop | ChnBackwards, 22, -5, false, true, 22, false},
      {"many periods in one step", ChnLoop | ChnPingPongLoop, 30, 800 + 5, false, true, 35, false},
  };
  constexpr std::int64_t one = std::int64_t{1} << 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelState chn;
    chn.length = 100;
    chn.loopStart = 20;
    chn.loopEnd = 60;
    chn.flags = c.flags;
    chn.position = static_cast<std::uint64_t>(c.position * one);
    std::int64_t step = c.step * one;
    EXPECT_EQ(AdvanceSamplePosition(chn, step, c.skipEndFrame), c.stillPlaying);
    EXPECT_EQ(chn.position, static_cast<std::uint64_t>(c.newPosition * one));
    EXPECT_EQ((chn.flags & ChnBackwards) != 0, c.backwards);
    if (c.stillPlaying) {
      EXPECT_EQ(step < 0, c.backwards);  // the step follows the direction
    }
  }
}

namespace {

// Records the parameter changes it is given, bracketed by Begin and End.
class ParameterLog final : public korvane_test::StubEffect {
public:
  using StubEffect::StubEffect;
  std::uint32_t GetUniqueId() const override { return 3; }
  void BeginSetParameters(std::int32_t program) override { calls.push_back("begin " + std::to_string(program)); }
  void EndSetParameters() override { calls.push_back("end"); }
  void SetParameter(std::uint32_t index, float value) override {
    calls.push_back("set " + std::to_string(index) + " " + std::to_string(value));
  }
  std::vector<std::string> calls;
};

}  // namespace

TEST(SongLength, SeekReplaysRecordedPluginParametersOnce) {
  auto song = make_song({.type = ModTypeZrkm});
  MixPluginSlot& slot = song->m_MixPlugins[1];
  auto* plugin = new ParameterLog(nullptr, song->GetPluginHost(), &slot);
  slot.m_plugin.reset(plugin);
  // Parameter-control notes for plug-in 2: parameter 3 goes to 500 then to 999 (= 1.0), parameter 1 to 0.
  const auto pc_note = [&](std::uint32_t row, std::uint16_t channel, std::uint16_t parameter, std::uint16_t value) {
    PatternCell& cell = song->m_Patterns[0].GetCell(row, channel);
    cell.note = NotePc;
    cell.instr = 2;
    cell.volcmd = static_cast<VolumeEffectType>(parameter >> 8);
    cell.vol = static_cast<std::uint8_t>(parameter);
    cell.command = static_cast<EffectType>(value >> 8);
    cell.param = static_cast<std::uint8_t>(value);
  };
  pc_note(1, 1, 3, 500);
  pc_note(2, 1, 3, 999);
  pc_note(2, 2, 1, 0);
  // Measuring sends nothing.
  song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToOrderRow(0, 5));
  EXPECT_TRUE(plugin->calls.empty());

  song->SimulatePlayback(SimulateApply, SimulationTarget::ToOrderRow(0, 5));
  const std::vector<std::string> expected = {"begin -1", "set 1 " + std::to_string(0.0f),
                                             "set 3 " + std::to_string(1.0f), "end"};
  EXPECT_EQ(plugin->calls, expected);
  EXPECT_FALSE(song->m_PlayState.pluginStateRecord.has_value());
}
