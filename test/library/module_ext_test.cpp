// The extended module: its interface tables through the C interface (sizes checked against the
// size of a function pointer), and the interactive operations on a module built in code, in C++
// and in C.
#include "libkorvane/libkorvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "mod_bytes.hpp"

namespace {

using korvane_test::build_mod;

// Four channels playing the square sample from the first row on.
std::vector<std::uint8_t> four_notes() {
  // Cells are {row, channel, period, sample, effect, param}: each of the four channels starts the
  // square sample at period 428 on row 0, with no effect.
  return build_mod({0}, {{{0, 0, 428, 1, 0, 0}, {0, 1, 428, 1, 0, 0}, {0, 2, 428, 1, 0, 0}, {0, 3, 428, 1, 0, 0}}});
}

// A module with no notes at all: whatever sounds was started through the interactive interface.
std::vector<std::uint8_t> silent_song() { return build_mod({0}, {{}}); }

// Renders 1024 interleaved stereo frames (hence 2048 int16 values) through the given read function
// and returns the largest absolute sample; 0 means the output was silent.
template <typename Read>
int peak_of(Read read) {
  std::vector<std::int16_t> frames(1024 * 2);
  read(frames.data());
  int peak = 0;
  for (const std::int16_t sample : frames)
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return peak;
}

int peak(korvane::module& mod) {
  return peak_of([&](std::int16_t* out) { mod.read_interleaved_stereo(44100, 1024, out); });
}

// Adapter for the C log callback: append matches the (message, user) signature, and user must
// point to a log_lines.
struct log_lines {
  std::vector<std::string> lines;
  static void append(const char* message, void* user) { static_cast<log_lines*>(user)->lines.emplace_back(message); }
};

class ExtHandle : public testing::Test {
protected:
  void SetUp() override {
    const std::vector<std::uint8_t> data = four_notes();
    // &m_log is the user pointer, so every line the library logs for this handle lands in
    // m_log.lines.
    m_ext = korvane_module_ext_create_from_memory(data.data(), data.size(), log_lines::append, &m_log, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr);
    ASSERT_NE(m_ext, nullptr);
  }
  void TearDown() override { korvane_module_ext_destroy(m_ext); }

  korvane_module_ext* m_ext = nullptr;
  log_lines m_log;
};

TEST_F(ExtHandle, InterfaceTablesNeedTheirExactSize) {
  using any_function = void (*)();
  struct case_row {
    const char* id;
    std::size_t size;
    int answer;
  };
  // With 8-byte pointers the interactive table is 16 * 8 = 128 bytes, so 60 and 17 * 8 = 136 are
  // refused. The 16 * 4 (+4) row gives 64 bytes on 64-bit targets and 68 on 32-bit ones; either
  // differs from the exact size.
  const case_row cases[] = {
      {"pattern_vis", 2 * sizeof(any_function), 1},
      {"interactive", 16 * sizeof(any_function), 1},
      {"interactive2", 6 * sizeof(any_function), 1},
      {"interactive3", 1 * sizeof(any_function), 1},
      {"interactive", 60, 0},
      {"interactive", 16 * 4 + (sizeof(any_function) == 4 ? 4 : 0), 0},  // sized for 4-byte pointers
      {"interactive", 17 * sizeof(any_function), 0},
      {"Interactive", 16 * sizeof(any_function), 0},
      {"", 8, 0},
      {"unknown", 8, 0},
  };
  for (const case_row& row : cases) {
    // One spare word behind the table shows whether the library wrote past the size it was given.
    std::vector<unsigned char> table(row.size + 8, 0xAB);
    EXPECT_EQ(korvane_module_ext_get_interface(m_ext, row.id, table.data(), row.size), row.answer) << row.id;
    // The table starts as 0xAB bytes: a refused request must zero every byte within the given
    // size, and an accepted one must leave at least one non-zero byte.
    const bool filled = std::any_of(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(row.size),
                                    [](unsigned char b) { return b != 0; });
    EXPECT_EQ(filled, row.answer == 1) << row.id << " " << row.size;
    EXPECT_TRUE(std::all_of(table.end() - 8, table.end(), [](unsigned char b) { return b == 0xAB; })) << row.id;
  }
  // A null table pointer is refused even for a known id.
  EXPECT_EQ(korvane_module_ext_get_interface(m_ext, "interactive", nullptr, 8), 0);
}

TEST_F(ExtHandle, InteractiveTableMutesChangesTempoAndPlaysNotes) {
  // Zero-initialised, so any slot the library did not fill stays a null pointer.
  korvane_module_ext_interface_interactive interactive{};
  ASSERT_EQ(
      korvane_module_ext_get_interface(m_ext, LIBKORVANE_EXT_INTERFACE_INTERACTIVE, &interactive, sizeof(interactive)),
      1);
  korvane_module* mod = korvane_module_ext_get_module(m_ext);
  // The ext handle doubles as the plain module handle, so the module C functions take it directly.
  ASSERT_EQ(static_cast<void*>(mod), static_cast<void*>(m_ext)) << "the same handle, usable as a module handle";
  const auto render_peak = [&] {
    return peak_of([&](std::int16_t* out) { korvane_module_read_interleaved_stereo(mod, 44100, 1024, out); });
  };

  for (int channel = 0; channel < 4; ++channel)
    EXPECT_EQ(interactive.set_channel_mute_status(m_ext, channel, 1), 1);
  EXPECT_EQ(interactive.get_channel_mute_status(m_ext, 3), 1);
  // Every pattern channel is muted, so the render must be exact silence.
  EXPECT_EQ(render_peak(), 0) << "every channel muted";

  EXPECT_EQ(interactive.set_current_tempo(m_ext, 200), 1);
  EXPECT_EQ(korvane_module_get_current_tempo(mod), 200);
  m_log.lines.clear();
  // 31 is refused: the call returns 0, logs one line prefixed "error: " from the level name, and
  // sets the module's last error.
  EXPECT_EQ(interactive.set_current_tempo(m_ext, 31), 0);
  ASSERT_EQ(m_log.lines.size(), 1u);
  EXPECT_EQ(m_log.lines[0], "error: set_current_tempo: ERROR: invalid tempo");
  EXPECT_EQ(korvane_module_error_get_last(mod), KORVANE_ERROR_GENERAL);

  // Arguments are instrument 0, note 47, volume 1.0 and panning 0.0; the result is the voice
  // index.
  const int32_t voice = interactive.play_note(m_ext, 0, 47, 1.0, 0.0);
  EXPECT_GE(voice, 4) << "a background voice, not a pattern channel";
  EXPECT_GT(render_peak(), 0) << "the played note sounds while the channels stay muted";
  // The muted pattern channels are not counted; only the played voice is.
  EXPECT_EQ(korvane_module_get_current_playing_channels(mod), 1);
  EXPECT_EQ(interactive.stop_note(m_ext, voice), 1);
  // The render lets the stop take effect in the mixer before the playing channels are counted
  // again.
  render_peak();
  EXPECT_EQ(korvane_module_get_current_playing_channels(mod), 0) << "the stopped note is no longer mixed";

  // Note 120, and an instrument index equal to the sample count, are refused with -1. A null
  // handle makes the call return 0.
  EXPECT_EQ(interactive.play_note(m_ext, 0, 120, 1.0, 0.0), -1);
  EXPECT_EQ(interactive.play_note(m_ext, korvane_module_get_num_samples(mod), 40, 1.0, 0.0), -1);
  EXPECT_EQ(interactive.set_current_speed(nullptr, 3), 0);
}

TEST(ModuleExt, InteractiveRangesAndStoredValues) {
  korvane::module_ext mod(four_notes());
  auto* interactive = static_cast<korvane::ext::interactive*>(mod.get_interface("interactive"));
  auto* interactive2 = static_cast<korvane::ext::interactive2*>(mod.get_interface("interactive2"));
  auto* interactive3 = static_cast<korvane::ext::interactive3*>(mod.get_interface("interactive3"));
  ASSERT_TRUE(interactive && interactive2 && interactive3);
  EXPECT_EQ(mod.get_interface("Interactive"), nullptr);
  EXPECT_EQ(mod.get_interface(""), nullptr);

  // Passes only if call throws a korvane::exception whose text matches exactly; a call that
  // returns counts as a failure.
  const auto rejects = [](auto call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "accepted; expected " << text;
    } catch (const korvane::exception& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  // Speed must lie in 1..65535: 0 and 65536 fail, while 65535 is accepted further down.
  rejects([&] { interactive->set_current_speed(0); }, "invalid tick count");
  rejects([&] { interactive->set_current_speed(65536); }, "invalid tick count");
  rejects([&] { interactive->set_tempo_factor(0.0); }, "invalid tempo factor");
  rejects([&] { interactive->set_global_volume(1.1); }, "invalid global volume");
  // On this four-channel module channel 4 is out of range; a channel volume above 1 is refused
  // with the global-volume text.
  rejects([&] { interactive->set_channel_volume(4, 0.5); }, "invalid channel");
  rejects([&] { interactive->set_channel_volume(0, 1.5); }, "invalid global volume");
  // Voice channels go up to 255, which is accepted below; 256 is refused.
  rejects([&] { interactive2->note_off(256); }, "invalid channel");
  rejects([&] { interactive2->set_channel_panning(-1, 0.0); }, "invalid channel");
  rejects([&] { interactive3->set_current_tempo2(512.1); }, "invalid tempo");
  // NaN lies in no range, also where values are clamped; infinities are clamped there.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  rejects([&] { interactive->set_tempo_factor(nan); }, "invalid tempo factor");
  rejects([&] { interactive->set_pitch_factor(inf); }, "invalid pitch factor");
  rejects([&] { interactive->set_global_volume(nan); }, "invalid global volume");
  rejects([&] { interactive->set_channel_volume(0, nan); }, "invalid global volume");
  rejects([&] { interactive3->set_current_tempo2(nan); }, "invalid tempo");
  rejects([&] { interactive->play_note(0, 47, nan, 0.0); }, "invalid volume");
  rejects([&] { interactive->play_note(0, 47, 1.0, nan); }, "invalid panning");
  rejects([&] { interactive2->set_channel_panning(255, nan); }, "invalid panning");
  rejects([&] { interactive2->set_note_finetune(255, nan); }, "invalid finetune");
  // Infinite volume and -inf panning are clamped rather than refused; the panning reads back as
  // -1.0.
  const std::int32_t voice = interactive->play_note(0, 47, inf, -inf);
  EXPECT_EQ(interactive2->get_channel_panning(voice), -1.0);
  interactive->stop_note(voice);

  interactive->set_current_speed(65535);
  interactive->set_tempo_factor(2.0);
  EXPECT_EQ(interactive->get_tempo_factor(), 2.0);
  interactive->set_pitch_factor(0.5);
  EXPECT_EQ(interactive->get_pitch_factor(), 0.5);
  interactive->set_global_volume(1.0);
  EXPECT_EQ(interactive->get_global_volume(), 1.0);
  interactive->set_channel_volume(0, 0.5);
  EXPECT_EQ(interactive->get_channel_volume(0), 0.5);
  // Panning outside [-1, 1] is clamped: 5.0 reads back as 1.0 and -5.0 as -1.0.
  interactive2->set_channel_panning(255, 5.0);
  EXPECT_EQ(interactive2->get_channel_panning(255), 1.0);
  interactive2->set_channel_panning(255, -5.0);
  EXPECT_EQ(interactive2->get_channel_panning(255), -1.0);
  interactive2->set_note_finetune(255, 1.0);
  // A finetune of 1.0 is stored as 32767/32768, just below 1.
  EXPECT_EQ(interactive2->get_note_finetune(255), 32767.0 / 32768.0);
  interactive3->set_current_tempo2(32.5);
  EXPECT_EQ(mod.get_current_tempo2(), 32.5);

  // A module without instruments mutes its samples; the first one exists.
  EXPECT_FALSE(interactive->get_instrument_mute_status(0));
  interactive->set_instrument_mute_status(0, true);
  EXPECT_TRUE(interactive->get_instrument_mute_status(0));
  // mod.get_num_samples() is one past the last valid index.
  rejects([&] { interactive->get_instrument_mute_status(mod.get_num_samples()); }, "invalid instrument");

  EXPECT_THROW(korvane::module_ext copy(mod), std::runtime_error);
}

TEST(ModuleExt, PlayedNoteSoundsInASongWithoutNotes) {
  // The initial dither ctl of 0 keeps the output free of noise, so silence reads as exactly 0.
  korvane::module_ext mod(silent_song(), std::clog, {{"dither", "0"}});
  auto* interactive = static_cast<korvane::ext::interactive*>(mod.get_interface("interactive"));
  ASSERT_NE(interactive, nullptr);
  EXPECT_EQ(peak(mod), 0);
  // Volume 0.5, panning -1.0: hard left.
  const std::int32_t voice = interactive->play_note(0, 47, 0.5, -1.0);
  EXPECT_GE(voice, mod.get_num_channels());
  // The voice joins the mix at the next tick (882 frames at 125 BPM).
  std::vector<std::int16_t> frames(2048 * 2);
  // 2048 frames cover the 882-frame wait until the next tick, plus audible output after it.
  mod.read_interleaved_stereo(44100, 2048, frames.data());
  int left = 0;
  int right = 0;
  // Even indices are left samples and odd indices right.
  for (std::size_t i = 0; i < frames.size(); i += 2) {
    left = std::max(left, std::abs(static_cast<int>(frames[i])));
    right = std::max(right, std::abs(static_cast<int>(frames[i + 1])));
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(right, 0) << "panned hard left";
}

TEST(ModuleExt, PatternVisClassifiesCommands) {
  // Row 0 of channel 0 holds a volume command (C20), channel 1 a tone portamento (3xx).
  korvane::module_ext mod(build_mod({0}, {{{0, 0, 428, 1, 0xC, 0x20}, {0, 1, 428, 1, 0x3, 0x10}}}));
  auto* vis = static_cast<korvane::ext::pattern_vis*>(mod.get_interface("pattern_vis"));
  ASSERT_NE(vis, nullptr);
  using effect = korvane::ext::pattern_vis;
  // Arguments are (pattern, row, channel): channel 1 holds 3xx, which is classed as a pitch
  // effect.
  EXPECT_EQ(vis->get_pattern_row_channel_effect_type(0, 0, 1), effect::effect_pitch);
  EXPECT_EQ(vis->get_pattern_row_channel_effect_type(0, 0, 2), effect::effect_general) << "an empty cell";
  // A pattern that does not exist gives effect_general rather than throwing.
  EXPECT_EQ(vis->get_pattern_row_channel_effect_type(9, 0, 0), effect::effect_general) << "no such pattern";
  const auto volume = vis->get_pattern_row_channel_volume_effect_type(0, 0, 0);
  const auto effect0 = vis->get_pattern_row_channel_effect_type(0, 0, 0);
  // Either the volume column or the effect column may report the set-volume command.
  EXPECT_TRUE(volume == effect::effect_volume || effect0 == effect::effect_volume)
      << "MOD's set-volume lands in one of the two columns";
}

}  // namespace
