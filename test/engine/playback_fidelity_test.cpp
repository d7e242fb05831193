// Playback heard end to end: modules built in code, loaded through the readers and rendered,
// checked for what a listener of the original trackers hears.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/flow_song.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"

using namespace Korvane;

namespace {

class CollectingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    samples.insert(samples.end(), chunk.data, chunk.data + std::size_t{chunk.frames} * chunk.channels);
  }
  std::vector<std::int32_t> samples;
};

std::unique_ptr<CSoundFile> load_or_null(const std::vector<std::uint8_t>& bytes) {
  korvane_test::LoadedModule loaded = korvane_test::load_module(bytes);
  return loaded.ok ? std::move(loaded.sndFile) : nullptr;
}

// An IT file of one looped sample at a constant level, played on row 0 of channel 0.
korvane_test::ItFileSpec one_note_it() {
  korvane_test::ItFileSpec spec;
  korvane_test::ItSampleSpec sample;
  sample.flags = 0x11;
  sample.length = 64;
  sample.loopEnd = 64;
  sample.data.assign(64, 0x40);
  spec.samples.push_back(sample);
  korvane_test::ItPatternSpec pattern;
  korvane_test::ItEntrySpec note;
  note.note = 60;
  note.instrument = 1;
  pattern.entries.push_back(note);
  spec.patterns.push_back(pattern);
  return spec;
}

// Steps the song tick by tick without rendering.
void step_ticks(CSoundFile& song, int ticks) {
  for (int t = 0; t < ticks; t++)
    ASSERT_TRUE(song.NextTick());
}

}  // namespace

TEST(PlaybackFidelity, SurroundChannelPlaysItsRightSideInverted) {
  korvane_test::ItFileSpec spec = one_note_it();
  spec.channelPan[0] = 100;  // surround
  auto song = load_or_null(korvane_test::build_it(spec));
  ASSERT_NE(song, nullptr);
  CollectingTarget target;
  song->ReadToTarget(4800, target);
  ASSERT_EQ(target.samples.size(), 9600u);
  std::int64_t loudest = 0;
  for (std::size_t frame = 0; frame < 4800; frame++) {
    const std::int32_t left = target.samples[2 * frame], right = target.samples[2 * frame + 1];
    loudest = std::max<std::int64_t>(loudest, std::abs(left));
    // The two sides cancel to the rounding of the volume ramp, and exactly once it has ended.
    const std::int64_t sum = std::abs(static_cast<std::int64_t>(left) + right);
    ASSERT_LE(sum, frame < 2400 ? 1 << 15 : 0) << "frame " << frame;
  }
  EXPECT_GT(loudest, 1 << 20);
}

// With CompatNoteFirstTickFollowsDelay a delayed note's first tick is the tick it starts on, also for the slides
// that act once per note.
TEST(PlaybackFidelity, DelayedNoteSlidesOnItsOwnFirstTick) {
  korvane_test::ItFileSpec spec = one_note_it();
  spec.samples[0].volume = 50;  // note volume 200
  korvane_test::ItEntrySpec delayed;
  delayed.row = 1;
  delayed.note = 60;
  delayed.volume = 79;  // fine volume down by 4
  delayed.command = std::array<std::uint8_t, 2>{19, 0xD2};
  spec.patterns[0].entries.push_back(delayed);
  auto song = load_or_null(korvane_test::build_it(spec));
  ASSERT_NE(song, nullptr);
  ASSERT_TRUE(song->m_playBehaviour[CompatNoteFirstTickFollowsDelay]);
  const ChannelState& chn = song->m_PlayState.channels[0];
  step_ticks(*song, 6 + 2);  // row 0, then ticks 0 and 1 of row 1
  EXPECT_EQ(chn.volume, 200);
  step_ticks(*song, 1);  // tick 2: the note starts and its fine slide acts
  EXPECT_EQ(chn.volume, 184);
  step_ticks(*song, 3);
  EXPECT_EQ(chn.volume, 184);
}

// FastTracker 2 resets the volume on a row with an instrument but no note and slides only on the
// ticks after the first: 64, 49, 34 on the instrument row, then 34, 19, 4 on the next.
TEST(PlaybackFidelity, XmInstrumentWithoutNoteResetsTheVolumeBeforeItsSlide) {
  using korvane_test::Flow;
  korvane_test::FlowSong song;
  song.speed = 3;
  song.tempo = 132;
  song.patternRows = {8};
  song.notes = {{0, 0, 0}};
  for (std::uint8_t row = 2; row < 8; row++)
    song.commands.push_back({0, row, 0, Flow::VolumeSlideDown, 15});
  for (std::uint8_t row = 2; row < 8; row += 2)
    song.instrumentsAlone.push_back({0, row, 0});
  auto xm = load_or_null(korvane_test::build_flow_song(korvane_test::FlowFormat::Xm, song));
  ASSERT_NE(xm, nullptr);
  step_ticks(*xm, 2 * 3);
  std::vector<std::int32_t> volumes;
  for (int tick = 0; tick < 4 * 3; tick++) {
    step_ticks(*xm, 1);
    volumes.push_back(xm->m_PlayState.channels[0].volume / 4);
  }
  EXPECT_EQ(volumes, (std::vector<std::int32_t>{64, 49, 34, 34, 19, 4, 64, 49, 34, 34, 19, 4}));
}
