// Queries of an opened module whose model the test then arranges: channel levels with and without
// surround, tempo with a fraction, order lists with skip, stop and dangling entries, the names of
// subsongs and orders, and the message and date metadata.
#include <gtest/gtest.h>

#include "libkorvane/module_impl.hpp"
#include "library/mod_bytes.hpp"
#include "soundlib/Sndfile.hpp"

namespace {

class silent_log final : public korvane::log_interface {
public:
  void log(const std::string&) const override {}
};

// A loaded module with its model open to the test.
class inspected_module final : public korvane::module_impl {
public:
  explicit inspected_module(const std::vector<std::uint8_t>& file)
      : module_impl(file, std::make_unique<silent_log>(), {}) {}
  using module_impl::sound_file;
};

std::vector<std::uint8_t> two_pattern_mod() {
  return korvane_test::build_mod({0, 1}, {{{0, 0, 428, 1, 0, 0}}, {{0, 1, 428, 1, 0, 0}}});
}

}  // namespace

TEST(StateQueries, ChannelLevelsFollowTheSurroundFlag) {
  inspected_module mod(two_pattern_mod());
  Korvane::ChannelState& surround = mod.sound_file().m_PlayState.channels[0];
  surround.vuLeft = 128;
  surround.vuRight = 64;
  surround.flags |= Korvane::ChnSurround;
  Korvane::ChannelState& front = mod.sound_file().m_PlayState.channels[1];
  front.vuLeft = 32;
  front.vuRight = 96;
  front.flags &= ~std::uint32_t(Korvane::ChnSurround);

  EXPECT_NEAR(mod.get_current_channel_vu_mono(0), 1.118, 0.001);
  EXPECT_EQ(mod.get_current_channel_vu_left(0), 0.0f);
  EXPECT_EQ(mod.get_current_channel_vu_right(0), 0.0f);
  EXPECT_EQ(mod.get_current_channel_vu_rear_left(0), 1.0f);
  EXPECT_EQ(mod.get_current_channel_vu_rear_right(0), 0.5f);

  EXPECT_EQ(mod.get_current_channel_vu_left(1), 0.25f);
  EXPECT_EQ(mod.get_current_channel_vu_right(1), 0.75f);
  EXPECT_EQ(mod.get_current_channel_vu_rear_left(1), 0.0f);

  // Channels outside the pattern channels are silent.
  for (std::int32_t channel : {-1, 4, 1000})
    EXPECT_EQ(mod.get_current_channel_vu_mono(channel), 0.0f) << channel;
}

TEST(StateQueries, TempoWithAFraction) {
  inspected_module mod(two_pattern_mod());
  mod.sound_file().m_PlayState.tempo = 1255000;  // 125.5 beats per minute
  EXPECT_EQ(mod.get_current_tempo(), 125);
  EXPECT_DOUBLE_EQ(mod.get_current_tempo2(), 125.5);
  EXPECT_EQ(mod.get_current_playing_channels(), 0);  // nothing read yet
}

TEST(StateQueries, OrderListMarkersAndDanglingEntries) {
  inspected_module mod(two_pattern_mod());
  Korvane::OrderSequence& orders = mod.sound_file().Order();
  orders.Resize(6);
  orders[0] = 0;
  orders[1] = Korvane::kOrderSkip;
  orders[2] = 0x50;  // names no pattern slot
  orders[3] = Korvane::kOrderEndOfSong;
  orders[4] = 1;
  orders[5] = Korvane::kOrderEndOfSong;  // trailing end markers do not count

  EXPECT_EQ(mod.get_num_orders(), 5);
  EXPECT_EQ(mod.get_order_names(), (std::vector<std::string>{"", "+++ skip", "???", "--- stop", ""}));
  EXPECT_EQ(mod.get_order_pattern(1), 65534);
  EXPECT_EQ(mod.get_order_pattern(2), 0x50);
  EXPECT_EQ(mod.get_order_pattern(5), -1);

  Korvane::PlaybackState& state = mod.sound_file().m_PlayState;
  state.order = 2;
  EXPECT_EQ(mod.get_current_pattern(), -1);
  state.order = 4;
  EXPECT_EQ(mod.get_current_pattern(), 1);
  state.order = 9;  // past the list: the play state's own pattern
  state.pattern = 1;
  EXPECT_EQ(mod.get_current_pattern(), 1);

  EXPECT_EQ(mod.get_pattern_num_rows(0x50), 0);
  EXPECT_EQ(mod.get_pattern_row_channel_command(0x50, 0, 0, korvane::KORVANE_COMMAND_NOTE), 0);
  EXPECT_EQ(mod.get_pattern_row_channel_command(-1, 0, 0, korvane::KORVANE_COMMAND_NOTE), 0);
  EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 4, korvane::KORVANE_COMMAND_NOTE), 0);
}

TEST(StateQueries, SubsongNamesComeFromTheSequenceOrItsFirstPattern) {
  inspected_module mod(two_pattern_mod());
  ASSERT_EQ(mod.get_num_subsongs(), 1);
  EXPECT_EQ(mod.get_subsong_names(), std::vector<std::string>{""});
  ASSERT_TRUE(mod.sound_file().m_Patterns[0].SetName("intro"));
  EXPECT_EQ(mod.get_subsong_names(), std::vector<std::string>{"intro"});
  EXPECT_EQ(mod.get_pattern_names(), (std::vector<std::string>{"intro", ""}));
  mod.sound_file().Order().SetName(zrk::string_to_ustring("main song"));
  EXPECT_EQ(mod.get_subsong_names(), std::vector<std::string>{"main song"});
}

TEST(StateQueries, MessageFallsBackToSampleNamesAndDateNeedsAFilledEntry) {
  inspected_module mod(two_pattern_mod());
  Korvane::CSoundFile& sndFile = mod.sound_file();
  sndFile.m_nSamples = 3;
  sndFile.m_szNames[1] = {'A'};
  sndFile.m_szNames[2] = {};
  sndFile.m_szNames[3] = {'B'};
  // No song message and no instruments: the sample names, empty ones as bare lines.
  EXPECT_EQ(mod.get_metadata("message"), "A\n\nB\n");
  EXPECT_EQ(mod.get_metadata("message_raw"), "");
  sndFile.m_szNames[1] = {};
  sndFile.m_szNames[3] = {};
  EXPECT_EQ(mod.get_metadata("message"), "");

  // Stored line breaks are carriage returns; callers see line feeds.
  sndFile.m_songMessage = "one\rtwo";
  EXPECT_EQ(mod.get_metadata("message"), "one\ntwo");
  EXPECT_EQ(mod.get_metadata("message_raw"), "one\ntwo");

  EXPECT_EQ(mod.get_metadata("date"), "");
  sndFile.m_FileHistory.push_back({});
  EXPECT_EQ(mod.get_metadata("date"), "");  // an entry of zeros says nothing
  sndFile.m_FileHistory.back().start.year = 1999;
  sndFile.m_FileHistory.back().start.month = 12;
  sndFile.m_FileHistory.back().start.day = 31;
  EXPECT_EQ(mod.get_metadata("date").rfind("1999-12-31", 0), 0u) << mod.get_metadata("date");
}
