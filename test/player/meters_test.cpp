// Tests of the peak meters: the update rule, the full bar and glyph renderings, channel meters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane123/meters.hpp"

namespace korvane123 {
namespace {

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Fixes meter_bar's arguments so that only the state varies. Every result then starts with the
// label prefix that bar_of adds.
zrk::ustring bar_text(const meter_state& state) { return meter_bar(2, 0, state, false); }
zrk::ustring bar_of(const std::string& bars) { return "         L : " + zrk::string_to_ustring(bars); }

TEST(Meters, FullBar) {
  meter_state quiet_peak;
  quiet_peak.peak = 0.99f;  // 47.9 dB above -48, truncated
  // The full bar has 48 characters below 0 dB, a mark at 0 dB, then 12 characters above, 61 in
  // all. A peak of 0.99 fills 47 of the lower 48.
  EXPECT_EQ(bar_text(quiet_peak), bar_of(repeat('>', 47) + " :" + repeat(' ', 12)));

  meter_state over;  // +6 dB: a full lower part, five characters above, clip and hold marks
  const std::vector<float> loud{2.0f};
  // A float sample of 2.0 is above full scale, so update_meter sets peak, clip and hold together.
  // The clip turns the 0 dB mark into "#", and the hold ":" sits six characters above.
  update_meter(over, loud, 44100);
  EXPECT_EQ(bar_text(over), bar_of(repeat('>', 48) + "#" + repeat('>', 5) + ":" + repeat(' ', 6)));

  meter_state hold_at_zero_db;
  hold_at_zero_db.hold = 1.0f;
  // A hold at exactly 1.0 with no peak marks 0 dB with "#" and draws no bar.
  EXPECT_EQ(bar_text(hold_at_zero_db), bar_of(repeat(' ', 48) + "#" + repeat(' ', 12)));

  meter_state silent;  // silence has no level: no bar and no hold mark
  EXPECT_EQ(bar_text(silent), bar_of(repeat(' ', 48) + ":" + repeat(' ', 12)));
}

// The rate argument sets how much time a block stands for: 100 samples at 100 Hz are one second.
// An int16 value of -32768 counts as full scale and sets clip and peak to 1.0.
TEST(Meters, FullScaleSetsClipForTwoSeconds) {
  const std::vector<std::int16_t> full{0, -32768};
  const std::vector<std::int16_t> quiet(100, 0);
  meter_state state;
  update_meter(state, full, 100);
  EXPECT_EQ(state.clip, 1.0f);
  EXPECT_EQ(state.peak, 1.0f);
  update_meter(state, quiet, 100);  // one second of silence
  // Clip falls linearly, halving after one of its two seconds, while the peak drops to zero at
  // once.
  EXPECT_NEAR(state.clip, 0.5f, 1e-4);
  EXPECT_EQ(state.peak, 0.0f);
  EXPECT_NEAR(state.hold_age, 1.0f, 1e-4);
  EXPECT_NEAR(state.hold, 0.2581f, 1e-3);  // falls 20 dB in 1.7 seconds: 10^-0.588 after one
  update_meter(state, quiet, 100);
  update_meter(state, quiet, 100);
  // After three seconds of silence the clip mark is gone.
  EXPECT_EQ(state.clip, 0.0f);

  meter_state from_float;
  const std::vector<float> one{1.0f};
  update_meter(from_float, one, 44100);
  // For float input, 1.0 is already full scale, and a one-character meter shows "#".
  EXPECT_EQ(meter_bar(1, 0, from_float, true), zrk::ustring("#"));
}

// The output-meter glyph and the channel glyph differ only at 0.5, where the output meter shows
// "o" and the channel glyph shows "O".
TEST(Meters, Glyphs) {
  struct case_row {
    float level;
    const char* tiny;   // output meter glyph for this peak
    const char* glyph;  // module channel glyph for this level
  };
  const case_row cases[] = {
      {1.0f, "#", "#"}, {0.6f, "O", "O"}, {0.5f, "o", "O"}, {0.3f, "o", "o"},
      {0.2f, ".", "."}, {0.1f, " ", " "}, {0.0f, " ", " "},
  };
  for (const case_row& row : cases) {
    meter_state state;
    state.peak = row.level;
    EXPECT_EQ(meter_bar(2, 1, state, true), zrk::ustring(row.tiny)) << row.level;
    EXPECT_EQ(meter_glyph(row.level), zrk::ustring(row.glyph)) << row.level;
  }
}

// With four channels the inline form writes one glyph per channel, blank for silence, so only the
// fourth shows "O". meter_lines writes one labelled line per channel, four newlines in all.
TEST(Meters, LinesPerOutputChannelWithLabels) {
  player_settings settings{terminal_facts{}};
  settings.channels = 4;
  meter_states states{};
  states[3].peak = 0.6f;
  textout_dummy log;
  meter_glyphs_inline(log, states, settings);
  EXPECT_EQ(log.text(), zrk::ustring("   O"));
  log.flush_text();
  meter_lines(log, states, settings);
  const zrk::ustring text = log.text();
  for (const char* label : {"        FL : ", "        FR : ", "        RL : ", "        RR : "})
    EXPECT_NE(text.find(label), zrk::ustring::npos) << label;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

// Left levels grow with "<" and right levels with ">". Full scale puts "#" at both ends, and odd
// widths get ":" in the middle. A width of 40 is cut to 17, and a negative width writes nothing.
TEST(Meters, ChannelMeters) {
  struct case_row {
    int width;
    float left, right;
    const char* expected;
  };
  const case_row cases[] = {
      {10, 0.3f, 0.0f, "  <<<     "},
      {10, 0.0f, 0.3f, "     >>>  "},
      {11, 1.0f, 1.0f, "#<<<<:>>>>#"},
      {40, 0.0f, 0.0f, "        :        "},  // at most 17 characters
      {-3, 1.0f, 1.0f, ""},
  };
  for (const case_row& row : cases) {
    textout_dummy log;
    channel_meter_wide(log, row.width, row.left, row.right);
    EXPECT_EQ(log.text(), zrk::ustring(row.expected)) << row.width << " " << row.left << " " << row.right;
  }
  textout_dummy log;
  channel_meter_one_glyph(log, 0.5f, 0.5f);  // 0.707: "O"
  // A left level of 1.0 gives "#" and a right level of 0.2 gives ".", so this call adds "#." after
  // the "O".
  channel_meter_two_glyphs(log, 1.0f, 0.2f);
  EXPECT_EQ(log.text(), zrk::ustring("O#."));
}

}  // namespace
}  // namespace korvane123
