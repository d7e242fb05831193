// Tick lengths under the three tick-length rules, swing and tempo factor, and the row helpers the
// tick driver and the song-length simulation share (StartNewRow, SetNextRow).
#include <gtest/gtest.h>

#include "support/it_writer.hpp"
#include "support/model_fixture.hpp"
#include "support/module_loading.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::make_song;

namespace {

struct TickCase {
  const char* what;
  TickLengthRule rule;
  std::uint32_t mixRate;
  std::uint32_t tempo;  // BPM x 10000
  std::uint32_t speed;
  std::uint32_t rowsPerBeat;
  std::uint32_t tempoFactor;
  std::uint32_t frames;
};

// Worked numbers: classic gives 48000 × 2.5 / 125 = 960 frames. Alternative gives 48000 / 50 =
// 960. Modern gives 48000 × 60 / (120 × 4 × 6) = 1000. The shortest tick is 1/2000 s: 44100 / 2000
// → 22 and 192000 / 2000 = 96. At 255 BPM and 255 rows per beat, 44100 × 60 / 65025 ≈ 40.7 → 40,
// and 44100 / 1000 BPM → 44; both are above 22. A tempo factor of 1 leaves 0, which is raised to
// 1.
const TickCase kTickCases[] = {
    {"classic 125 BPM at 48 kHz", TickRuleClassic, 48000, 1250000, 6, 4, 0x10000, 960},
    {"classic 125 BPM at 44.1 kHz", TickRuleClassic, 44100, 1250000, 6, 4, 0x10000, 882},
    {"classic at half tempo factor", TickRuleClassic, 48000, 1250000, 6, 4, 0x8000, 480},
    {"alternative: tempo 50 is 50 ticks a second", TickRuleAlternative, 48000, 500000, 6, 4, 0x10000, 960},
    {"alternative at half tempo factor", TickRuleAlternative, 48000, 500000, 6, 4, 0x8000, 480},
    {"modern 120 BPM, speed 6, 4 rows a beat", TickRuleModern, 48000, 1200000, 6, 4, 0x10000, 1000},
    {"modern at half tempo factor", TickRuleModern, 48000, 1200000, 6, 4, 0x8000, 500},
    {"a tick is never 0 frames", TickRuleClassic, 48000, 1250000, 6, 4, 1, 1},
    // A song's own ticks last at least 1/2000 s, whatever its rows per beat ask for.
    {"modern at 65,536 rows per beat: the shortest tick", TickRuleModern, 44100, 1250000, 6, 65536, 0x10000, 22},
    {"the shortest tick follows the mix rate", TickRuleModern, 192000, 1250000, 1, 65536, 0x10000, 96},
    {"the tempo factor still shortens the shortest tick", TickRuleModern, 44100, 1250000, 6, 65536, 0x4000, 6},
    {"255 rows per beat at 255 BPM and speed 1 stay above it", TickRuleModern, 44100, 2550000, 1, 255, 0x10000, 40},
    {"1,000 BPM under the alternative rule stays above it", TickRuleAlternative, 44100, 10000000, 1, 4, 0x10000, 44},
};

}  // namespace

// ComputeTickDuration and UpdateSamplesPerTick must give the same result, so the tick driver and
// the stored samplesPerTick agree.
TEST(TickLength, RulesTempoFactorAndSamplesPerTick) {
  for (const TickCase& c : kTickCases) {
    SCOPED_TRACE(c.what);
    auto song = make_song({});
    song->m_nTempoMode = c.rule;
    song->m_nTempoFactor = c.tempoFactor;
    song->m_MixerSettings.m_mixRate = c.mixRate;
    PlaybackState& state = song->m_PlayState;
    state.tempo = c.tempo;
    state.speed = c.speed;
    state.rowsPerBeat = c.rowsPerBeat;
    EXPECT_EQ(song->ComputeTickDuration(state), c.frames);
    song->UpdateSamplesPerTick();
    EXPECT_EQ(state.samplesPerTick, c.frames);
  }
}

// At 44100 Hz a modern tick is 44100 × 60 / (120 × 4 × 6) = 918.75 frames. The fraction is carried
// in swingRemainder, so the four ticks add up to 3675 frames rather than 4 × 918.
TEST(TickLength, ModernRuleCarriesFractionsAndAppliesSwing) {
  auto song = make_song({});
  song->m_nTempoMode = TickRuleModern;
  song->m_MixerSettings.m_mixRate = 44100;
  PlaybackState& state = song->m_PlayState;
  state.tempo = 1200000;
  state.speed = 6;
  state.rowsPerBeat = 4;
  state.swingRemainder = 0.0;
  // 918.75 frames a tick: the quarters add up to a whole frame every fourth tick at the latest.
  std::uint32_t sum = 0;
  for (int i = 0; i < 4; i++)
    sum += song->ComputeTickDuration(state);
  EXPECT_EQ(sum, 3675u);

  // At 48 kHz the unswung tick is 1000 frames. The swing factors apply by row and repeat, so rows
  // 0, 1 and 2 give 1500, 500 and 1500.
  song->m_MixerSettings.m_mixRate = 48000;
  song->m_tempoSwing.assign({0x1800000, 0x800000});  // 1.5 and 0.5
  state.swingRemainder = 0.0;
  state.row = 0;
  EXPECT_EQ(song->ComputeTickDuration(state), 1500u);
  state.row = 1;
  EXPECT_EQ(song->ComputeTickDuration(state), 500u);
  state.row = 2;
  EXPECT_EQ(song->ComputeTickDuration(state), 1500u);
}

TEST(TickLength, ZeroSpeedRowsPerBeatOrTempoCountAsOne) {
  auto song = make_song({});
  song->m_nTempoMode = TickRuleModern;
  PlaybackState& state = song->m_PlayState;
  state.tempo = 1;
  state.speed = 1;
  state.rowsPerBeat = 1;
  // The tick length with tempo, speed and rows per beat all at 1 is the reference that each zero
  // case must match.
  const std::uint32_t unit = song->ComputeTickDuration(state);
  for (int which = 0; which < 3; which++) {
    state.tempo = which == 0 ? 0 : 1;
    state.speed = which == 1 ? 0 : 1;
    state.rowsPerBeat = which == 2 ? 0 : 1;
    EXPECT_EQ(song->ComputeTickDuration(state), unit) << which;
    song->UpdateSamplesPerTick();
    EXPECT_GT(state.samplesPerTick, 0u);
  }
  song->m_nTempoMode = TickRuleClassic;
  state.tempo = 0;
  EXPECT_EQ(song->ComputeTickDuration(state), 2400000000u);  // divisor 1
}

// A song-property block, which plain IT files may carry, selects the modern rule with 65,536 rows per
// beat: ticks of a twentieth of a frame, each preparing every voice. Played and timed, the song's 64
// ticks last 24 frames each at 48 kHz.
TEST(TickLength, SongPropertiesCannotAskForTicksOfUnderAFrame) {
  korvane_test::ItFileSpec spec;
  spec.speed = 1;
  spec.patterns = {korvane_test::ItPatternSpec{}};
  const std::vector<std::uint8_t> properties = {'S', 'K', 'R', 'Z', '.', '.', 'M', 'T', 1, 0, TickRuleModern,
                                                '.', 'B', 'P', 'R', 4,   0,   0,   0,   1, 0};
  spec.trailer = properties;
  const auto loaded = korvane_test::load_module(korvane_test::build_it(spec));
  ASSERT_TRUE(loaded.ok);
  CSoundFile& sndFile = *loaded.sndFile;
  ASSERT_EQ(sndFile.m_nTempoMode, TickRuleModern);
  ASSERT_EQ(sndFile.m_PlayState.rowsPerBeat, 65536u);
  ASSERT_EQ(sndFile.m_MixerSettings.m_mixRate, 48000u);
  // The shortest tick, 1/2000 s, at 48 kHz is 24 frames. This holds even though 65,536 rows per
  // beat would ask for less.
  EXPECT_EQ(sndFile.m_PlayState.samplesPerTick, 24u);

  // An empty pattern at speed 1 plays 64 rows of one tick each.
  constexpr std::uint64_t kSongFrames = 64 * 24;
  const auto lengths = sndFile.GetAllSubsongLengths();
  ASSERT_EQ(lengths.size(), 1u);
  // The simulated duration is in seconds, so multiplying it by the mix rate gives frames to
  // compare.
  EXPECT_NEAR(lengths[0].duration * 48000, kSongFrames, 1e-6);

  // Only the number of rendered frames is checked, so the audio is thrown away.
  class DiscardingTarget final : public IAudioTarget {
  public:
    void ProcessFixed(MixSpanInterleaved) override {}
  } target;
  sndFile.m_noFadeAtEnd = true;
  std::uint64_t played = 0;
  // ReadToTarget returns 0 once the song has ended, which stops the loop.
  while (const auto frames = sndFile.ReadToTarget(4096, target))
    played += frames;
  EXPECT_EQ(played, kSongFrames);
}

TEST(RowAdvance, StartNewRowReportsSkipsAndJumps) {
  struct Case {
    ModuleType type;
    std::uint32_t patternDelay;
    bool jumpPending;
    std::uint32_t nextRow;
    bool skipRow;
    bool newPatternOrJump;
  };
  const Case cases[] = {
      {ModTypeMod, 2, true, 5, true, true},   // MOD skips the jump target under a pattern delay
      {ModTypeS3m, 2, true, 5, false, true},  // other formats play it
      {ModTypeS3m, 2, false, 5, false, false}, {ModTypeS3m, 0, true, 5, false, true},
      {ModTypeS3m, 0, false, 5, false, false}, {ModTypeXm, 2, false, 0, false, true},  // row 0 is always a new pattern
  };
  for (const Case& c : cases) {
    auto song = make_song({.type = c.type});
    PlaybackState& state = song->m_PlayState;
    state.patternDelay = c.patternDelay;
    // Nonzero tick delay, next order and loop start give StartNewRow something visible to reset or
    // copy.
    state.tickDelay = 3;
    state.nextRow = c.nextRow;
    state.nextOrder = 7;
    state.channels[1].patternLoopStart = 9;
    // StartNewRow moves nextRow and nextOrder into row and order and returns whether this row is
    // skipped and whether it begins a new pattern or follows a jump.
    const auto flags = song->StartNewRow(state, c.jumpPending);
    SCOPED_TRACE(testing::Message() << "type " << c.type << " delay " << c.patternDelay << " jump " << c.jumpPending);
    EXPECT_EQ(flags.skipRow, c.skipRow);
    EXPECT_EQ(flags.newPatternOrJump, c.newPatternOrJump);
    EXPECT_EQ(state.row, c.nextRow);
    EXPECT_EQ(state.order, 7);
    // Pattern delay, tick delay and tick count must all be 0 after the row starts.
    EXPECT_EQ(state.patternDelay + state.tickDelay + state.tickCount, 0u);
    // Scream Tracker 3 forgets pattern-loop start rows on a new pattern or a jump.
    const bool loopForgotten = c.type == ModTypeS3m && c.newPatternOrJump;
    EXPECT_EQ(state.channels[1].patternLoopStart, loopForgotten ? 0u : 9u);
  }
}

// In an 8-pattern-row song, row 3 advances normally to row 4 and keeps the carried loop row. Row 7
// is the last row, so it moves on to order 3 at the carried row 5 and then clears it.
TEST(RowAdvance, CarriedLoopRowAppliesOnlyAtThePatternEnd) {
  auto song = make_song({.type = ModTypeXm, .patternRows = {8}});
  song->m_playBehaviour.set(CompatCarryLoopRowToNextPattern);
  PlaybackState& state = song->m_PlayState;
  state.pattern = 0;
  state.order = 2;
  state.nextOrder = 2;
  state.carriedLoopRow = 5;

  state.row = 3;
  song->SetNextRow(state, false);
  EXPECT_EQ(state.nextRow, 4u);
  EXPECT_EQ(state.nextOrder, 2);
  EXPECT_EQ(state.carriedLoopRow, 5u);

  state.row = 7;
  song->SetNextRow(state, false);
  EXPECT_EQ(state.nextRow, 5u);
  EXPECT_EQ(state.nextOrder, 3);
  EXPECT_EQ(state.carriedLoopRow, 0u);

  // Holding the pattern keeps the order.
  state.row = 7;
  state.nextOrder = 2;
  // With the hold flag set, the last row wraps to row 0 of the same order instead of advancing the
  // order.
  song->SetNextRow(state, true);
  EXPECT_EQ(state.nextRow, 0u);
  EXPECT_EQ(state.nextOrder, 2);
}
