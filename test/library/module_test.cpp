// An opened module through the public class: every kind of input renders the same, the read calls
// and the song end, render parameters, ctls (also as initial ctls), metadata, subsongs and seeking,
// pattern text, and probing of a real module head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <streambuf>
#include <type_traits>

#include "libkorvane/libkorvane.hpp"
#include "library/message_of.hpp"
#include "libkorvane/module_impl.hpp"
#include "library/mod_bytes.hpp"
#include "support/flow_song.hpp"
#include "support/amplification_cases.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"

using korvane_test::build_mod;
using korvane_test::message_of;
using korvane_test::one_row_mod;

namespace {

// One 64-row pattern with a note every sixteenth row: 64 rows x 6 ticks at 125 BPM (7.68 s).
std::vector<std::uint8_t> plain_mod() {
  return build_mod({0}, {{{0, 0, 428, 1, 0, 0}, {16, 1, 214, 1, 0, 0}, {32, 2, 428, 1, 0, 0}, {48, 3, 856, 1, 0, 0}}});
}

constexpr double RowSeconds = 0.12;
constexpr double SongSeconds = 64 * RowSeconds;
constexpr std::size_t FadeFrames = 4410;  // 100 ms at 44100 Hz

// Reads until the song has ended; returns every frame rendered.
std::vector<std::int16_t> render_all(korvane::module& mod, std::size_t chunk = 1000) {
  // Dither noise differs from module to module; without it the samples are reproducible.
  mod.ctl_set_integer("dither", 0);
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> buffer(chunk * 2);
  for (;;) {
    const std::size_t frames = mod.read_interleaved_stereo(44100, chunk, buffer.data());
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    if (frames == 0)
      return all;
    if (all.size() > 44100u * 2 * 60)
      return all;  // a song that never ends is a fault the caller's checks will show
  }
}

// A stream that can only be read forward: it cannot tell its position or seek.
class forward_only_buffer final : public std::streambuf {
public:
  explicit forward_only_buffer(std::vector<std::uint8_t> data) : m_data(std::move(data)) {
    char* begin = reinterpret_cast<char*>(m_data.data());
    setg(begin, begin, begin + m_data.size());
  }

private:
  std::vector<std::uint8_t> m_data;
};

struct memory_stream {
  const std::vector<std::uint8_t>* data;
  std::size_t position = 0;
};

std::size_t read_callback(void* stream, void* dst, std::size_t bytes) {
  auto& s = *static_cast<memory_stream*>(stream);
  const std::size_t n = std::min(bytes, s.data->size() - s.position);
  std::memcpy(dst, s.data->data() + s.position, n);
  s.position += n;
  return n;
}

class collecting_log final : public korvane::log_interface {
public:
  void log(const std::string& message) const override { lines.push_back(message); }
  mutable std::vector<std::string> lines;
};

}  // namespace

// What a module holds, as far as the queries show it: format, duration, names and every cell.
template <typename Module>
std::string fingerprint(const Module& mod) {
  std::ostringstream text;
  text << mod.get_metadata("type_long") << " " << mod.get_duration_seconds() << " " << mod.get_num_samples();
  for (const std::string& name : mod.get_sample_names())
    text << " " << name;
  for (std::int32_t pattern = 0; pattern < mod.get_num_patterns(); ++pattern)
    for (std::int32_t row = 0; row < mod.get_pattern_num_rows(pattern); ++row)
      for (std::int32_t channel = 0; channel < mod.get_num_channels(); ++channel)
        text << mod.format_pattern_row_channel(pattern, row, channel, 0, false);
  return text.str();
}

TEST(ModuleOpen, EveryKindOfInputGivesTheSameModule) {
  const auto file = plain_mod();
  std::ostringstream log;
  korvane::module fromMemory(file, log);
  const std::string expected = fingerprint(fromMemory);
  EXPECT_NE(expected.find("C-5 01"), std::string::npos) << expected;

  std::istringstream seekable(std::string(file.begin(), file.end()));
  EXPECT_EQ(fingerprint(korvane::module(seekable, log)), expected);

  forward_only_buffer buffer(file);
  std::istream forwardOnly(&buffer);
  EXPECT_EQ(fingerprint(korvane::module(forwardOnly, log)), expected);

  // Callbacks without seek and tell are read forward only.
  memory_stream stream{&file};
  korvane::stream_callbacks callbacks;
  callbacks.stream = &stream;
  callbacks.read = read_callback;
  EXPECT_EQ(fingerprint(korvane::module_impl(callbacks, std::make_unique<collecting_log>(), {})), expected);

  const std::byte* bytes = reinterpret_cast<const std::byte*>(file.data());
  EXPECT_EQ(fingerprint(korvane::module(bytes, bytes + file.size(), log)), expected);
  EXPECT_EQ(fingerprint(korvane::module(static_cast<const void*>(file.data()), file.size(), log)), expected);
  EXPECT_TRUE(log.str().empty()) << log.str();
}

TEST(ModuleRender, EveryKindOfInputRendersTheSameSamples) {
  const auto file = plain_mod();
  std::ostringstream log;
  korvane::module fromMemory(file, log);
  const auto expected = render_all(fromMemory);
  ASSERT_GT(expected.size(), 44100u);

  std::istringstream seekable(std::string(file.begin(), file.end()));
  korvane::module fromStream(seekable, log);
  EXPECT_EQ(render_all(fromStream), expected);

  forward_only_buffer buffer(file);
  std::istream forwardOnly(&buffer);
  korvane::module fromForwardOnly(forwardOnly, log);
  EXPECT_EQ(render_all(fromForwardOnly), expected);
}

TEST(ModuleRender, OneFrameAdvancesThePositionAndTheSongEndsAfterItsFade) {
  std::ostringstream log;
  korvane::module mod(plain_mod(), log);
  std::int16_t frame[2] = {};
  EXPECT_EQ(mod.read_interleaved_stereo(44100, 1, frame), 1u);
  EXPECT_DOUBLE_EQ(mod.get_position_seconds(), 1.0 / 44100);

  const std::size_t rest = render_all(mod, 777).size() / 2;
  const auto songFrames = static_cast<std::size_t>(std::lround(SongSeconds * 44100));
  EXPECT_EQ(1 + rest, songFrames + FadeFrames);
  std::int16_t more[2000];
  EXPECT_EQ(mod.read_interleaved_stereo(44100, 1000, more), 0u);
}

TEST(ModuleRender, SongEndActionsStopOrContinue) {
  std::ostringstream log;
  korvane::module stops(plain_mod(), log, {{"play.at_end", "stop"}});
  EXPECT_EQ(render_all(stops).size() / 2, static_cast<std::size_t>(std::lround(SongSeconds * 44100)));

  korvane::module continues(plain_mod(), log);
  continues.ctl_set("play.at_end", "continue");
  render_all(continues);
  std::int16_t buffer[200];
  // The read after the end gives nothing but lets the next one play on.
  EXPECT_EQ(continues.read_interleaved_stereo(44100, 100, buffer), 100u);
}

TEST(ModuleRender, NullBufferThrowsBeforeAnythingMoves) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  std::int16_t left[10];
  EXPECT_EQ(message_of([&] { mod.read_stereo(44100, 10, left, nullptr); }), "null pointer");
  EXPECT_EQ(message_of([&] { mod.read_interleaved_float_quad(44100, 10, nullptr); }), "null pointer");
  EXPECT_EQ(mod.get_position_seconds(), 0.0);
  // A rate the mixer cannot run at is refused too.
  EXPECT_EQ(message_of([&] { mod.read_mono(0, 10, left); }), "invalid samplerate");
}

TEST(ModuleRender, PlanarAndInterleavedLayoutsCarryTheSameSamples) {
  std::ostringstream log;
  const auto file = plain_mod();
  korvane::module planar(file, log);
  korvane::module interleaved(file, log);
  planar.ctl_set_integer("dither", 0);
  interleaved.ctl_set_integer("dither", 0);
  std::vector<float> left(4000), right(4000), both(8000);
  ASSERT_EQ(planar.read_float_stereo(48000, 4000, left.data(), right.data()), 4000u);
  ASSERT_EQ(interleaved.read_interleaved_float_stereo(48000, 4000, both.data()), 4000u);
  bool anySound = false;
  for (std::size_t i = 0; i < 4000; ++i) {
    EXPECT_EQ(left[i], both[2 * i]);
    EXPECT_EQ(right[i], both[2 * i + 1]);
    anySound = anySound || left[i] != 0.0f;
  }
  EXPECT_TRUE(anySound);
}

TEST(RenderParams, ReadBackAsStored) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  using korvane::KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH;
  using korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL;
  using korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT;
  using korvane::KORVANE_RENDER_VOLUME_RAMPING;
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_MASTER_GAIN_MILLIBEL), 0);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT), 100);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH), 8);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_VOLUME_RAMPING), -1);

  struct Case {
    int param;
    std::int32_t set;
    std::int32_t readBack;
  };
  const Case cases[] = {
      {KORVANE_RENDER_MASTER_GAIN_MILLIBEL, -600, -600},
      {KORVANE_RENDER_MASTER_GAIN_MILLIBEL, 600, 600},
      {KORVANE_RENDER_MASTER_GAIN_MILLIBEL, 2000, 2000},
      {KORVANE_RENDER_MASTER_GAIN_MILLIBEL, 1, 0},  // lost in the float round trip
      {KORVANE_RENDER_STEREO_SEPARATION_PERCENT, 50, 50},
      {KORVANE_RENDER_STEREO_SEPARATION_PERCENT, 33, 32},
      {KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, 1, 1},
      {KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, 2, 2},
      {KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, 5, 4},
      {KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, 16, 8},
      {KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, 0, 8},
      {KORVANE_RENDER_VOLUME_RAMPING, 10, 10},
      {KORVANE_RENDER_VOLUME_RAMPING, -5, 0},
      {KORVANE_RENDER_VOLUME_RAMPING, -1, -1},
      {KORVANE_RENDER_VOLUME_RAMPING, 1, 1},
  };
  for (const Case& c : cases) {
    mod.set_render_param(c.param, c.set);
    EXPECT_EQ(mod.get_render_param(c.param), c.readBack) << c.param << " := " << c.set;
  }

  EXPECT_EQ(message_of([&] { mod.set_render_param(KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, -1); }),
            "negative filter length");
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH), 8);
  for (int id : {0, 5}) {
    EXPECT_EQ(message_of([&] { mod.set_render_param(id, 1); }), "unknown render param");
    EXPECT_EQ(message_of([&] { mod.get_render_param(id); }), "unknown render param");
  }
}

TEST(RenderParams, ExtremeValuesSaturateInsteadOfOverflowing) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  using korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL;
  using korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT;
  // A gain above 70,000 millibels is held there (see below); 10^(INT32_MIN / 2000) is zero, and
  // reading it back must not convert the infinite logarithm to an integer.
  mod.set_render_param(KORVANE_RENDER_MASTER_GAIN_MILLIBEL, INT32_MAX);
  EXPECT_NEAR(mod.get_render_param(KORVANE_RENDER_MASTER_GAIN_MILLIBEL), 70000, 1);
  mod.set_render_param(KORVANE_RENDER_MASTER_GAIN_MILLIBEL, INT32_MIN);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_MASTER_GAIN_MILLIBEL), INT32_MIN);
  // A percentage times 128 leaves the 32-bit range; it is computed wider and clamped.
  mod.set_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT, INT32_MAX);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT),
            static_cast<std::int32_t>(std::int64_t{INT32_MAX} * 100 / 128));
  mod.set_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT, 100);
  EXPECT_EQ(mod.get_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT), 100);
}

// The factor of a gain above about 76,000 millibels is an infinite float, and silence times it is
// NaN: a larger gain is held at 70,000 millibels, whose factor keeps even the loudest mix finite.
// 16-bit output saturates its factor anyway: every sample sits at the rail of its sign.
TEST(RenderParams, LargeGainKeepsOutputFinite) {
  std::ostringstream log;
  const auto file = plain_mod();
  constexpr std::size_t frames = 4000;
  auto render = [&](std::int32_t gain, auto sample) {
    korvane::module mod(file, log);
    mod.ctl_set_integer("dither", 0);
    mod.set_render_param(korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL, gain);
    std::vector<decltype(sample)> out(2 * frames);
    if constexpr (std::is_same_v<decltype(sample), float>)
      EXPECT_EQ(mod.read_interleaved_float_stereo(44100, frames, out.data()), frames);
    else
      EXPECT_EQ(mod.read_interleaved_stereo(44100, frames, out.data()), frames);
    return out;
  };
  const std::vector<float> held = render(70000, 0.0f);
  for (const std::int32_t gain : {80000, INT32_MAX}) {  // the player's --gain 800, the largest value
    SCOPED_TRACE(gain);
    const std::vector<float> out = render(gain, 0.0f);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); }), 0);
    EXPECT_EQ(out, held);
    const std::vector<std::int16_t> narrow = render(gain, std::int16_t{});
    for (std::size_t i = 0; i < narrow.size(); ++i)
      ASSERT_EQ(narrow[i], held[i] > 0 ? 32767 : held[i] < 0 ? -32768 : 0) << i;
  }
  EXPECT_GT(*std::max_element(held.begin(), held.end()), 1e30f);
}

TEST(Ctls, KeysDefaultsAndErrors) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  EXPECT_EQ(mod.get_ctls(),
            (std::vector<std::string>{"load.skip_samples", "load.skip_patterns", "load.skip_plugins",
                                      "load.skip_subsongs_init", "seek.sync_samples", "subsong", "play.tempo_factor",
                                      "play.pitch_factor", "play.at_end", "render.resampler.emulate_amiga",
                                      "render.resampler.emulate_amiga_type", "render.opl.volume_factor", "dither"}));
  EXPECT_EQ(mod.ctl_get("dither"), "1");
  EXPECT_EQ(mod.ctl_get("play.at_end"), "fadeout");
  EXPECT_EQ(mod.ctl_get("render.resampler.emulate_amiga_type"), "auto");
  EXPECT_EQ(mod.ctl_get("seek.sync_samples"), "1");
  EXPECT_EQ(mod.ctl_get("play.tempo_factor"), "1");

  EXPECT_EQ(message_of([&] { mod.ctl_set("play.at_end", "Stop"); }), "unknown song end action:Stop");
  EXPECT_EQ(mod.ctl_get_text("play.at_end"), "fadeout");
  EXPECT_EQ(message_of([&] { mod.ctl_get("no.such"); }), "unknown ctl: no.such");
  EXPECT_EQ(message_of([&] { mod.ctl_set("no.such", "3"); }), "unknown ctl: no.such := 3");
  EXPECT_FALSE(mod.ctl_get_boolean("no.such?"));
  EXPECT_EQ(mod.ctl_get("no.such?"), "");
  mod.ctl_set("no.such?", "3");
  EXPECT_EQ(message_of([&] { mod.ctl_set("?", "x"); }), "empty ctl: := x");
  EXPECT_EQ(message_of([&] { mod.ctl_get(""); }), "empty ctl");
  EXPECT_EQ(message_of([&] { mod.ctl_get_integer("play.tempo_factor"); }), "wrong ctl value type");
  EXPECT_EQ(message_of([&] { mod.ctl_get_text("dither"); }), "wrong ctl value type");
  EXPECT_EQ(message_of([&] { mod.ctl_set_text("render.resampler.emulate_amiga_type", "a600"); }),
            "invalid amiga filter type");

  // The suffix overrides what the caller asked for: '!' makes an unknown key an error even where
  // unknown keys are otherwise skipped, as for the initial ctls.
  korvane::module_impl impl(one_row_mod(), std::make_unique<collecting_log>(), {});
  EXPECT_EQ(message_of([&] { impl.ctl_set("no.such!", "1", false); }), "unknown ctl: no.such := 1");
  impl.ctl_set("no.such", "1", false);
  EXPECT_EQ(impl.ctl_get_integer("no.such", false), 0);
}

TEST(Ctls, ValuesAreParsedAndStored) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  mod.ctl_set("seek.sync_samples", "true");  // words are no numbers
  EXPECT_FALSE(mod.ctl_get_boolean("seek.sync_samples"));
  mod.ctl_set("seek.sync_samples", " 7abc");
  EXPECT_TRUE(mod.ctl_get_boolean("seek.sync_samples"));

  mod.ctl_set_integer("dither", 7);
  EXPECT_EQ(mod.ctl_get_integer("dither"), 1);
  mod.ctl_set_integer("dither", -5);
  EXPECT_EQ(mod.ctl_get_integer("dither"), 0);
  mod.ctl_set("dither", "2");
  EXPECT_EQ(mod.ctl_get("dither"), "2");

  mod.ctl_set_floatingpoint("play.tempo_factor", 4.0);
  EXPECT_EQ(mod.ctl_get_floatingpoint("play.tempo_factor"), 4.0);
  for (double bad : {10.0, 0.0, -1.0})
    EXPECT_EQ(message_of([&] { mod.ctl_set_floatingpoint("play.tempo_factor", bad); }), "invalid tempo factor");
  EXPECT_EQ(message_of([&] { mod.ctl_set("play.pitch_factor", "5"); }), "invalid pitch factor");
  mod.ctl_set("play.pitch_factor", "0.25");
  EXPECT_EQ(mod.ctl_get("play.pitch_factor"), "0.25");
  mod.ctl_set_floatingpoint("render.opl.volume_factor", 0.5);
  EXPECT_EQ(mod.ctl_get_floatingpoint("render.opl.volume_factor"), 0.5);
  mod.ctl_set_floatingpoint("render.opl.volume_factor", 1e20);
  EXPECT_EQ(mod.ctl_get_floatingpoint("render.opl.volume_factor"), 2147483647.0 / 65536.0);

  mod.ctl_set_text("render.resampler.emulate_amiga_type", "a500");
  EXPECT_FALSE(mod.ctl_get_boolean("render.resampler.emulate_amiga"));
  mod.ctl_set_boolean("render.resampler.emulate_amiga", true);
  EXPECT_TRUE(mod.ctl_get_boolean("render.resampler.emulate_amiga"));
  EXPECT_EQ(mod.ctl_get("render.resampler.emulate_amiga_type"), "a500");
}

TEST(Ctls, InitialCtlsApplyAroundTheLoad) {
  std::ostringstream log;
  // The tempo factor and the subsong only mean something once the module is loaded, and the load
  // resets the factor: both take effect through the pass after the load. An unknown key is skipped.
  korvane::module faster(plain_mod(), log, {{"play.tempo_factor", "2"}, {"subsong", "0"}, {"no.such.ctl", "1"}});
  EXPECT_EQ(faster.ctl_get_floatingpoint("play.tempo_factor"), 2.0);
  EXPECT_EQ(faster.get_selected_subsong(), 0);

  korvane::module skipped(plain_mod(), log, {{"load.skip_samples", "1"}, {"load.skip_patterns", "1"}});
  EXPECT_TRUE(skipped.ctl_get_boolean("load.skip_samples"));
  EXPECT_EQ(skipped.get_pattern_row_channel_command(0, 0, 0, korvane::KORVANE_COMMAND_INSTRUMENT), 0);

  // A value that a known ctl rejects leaves the constructor.
  EXPECT_EQ(message_of([&] {
              korvane::module bad(plain_mod(), log, {{"play.at_end", "never"}});
            }),
            "unknown song end action:never");
  EXPECT_EQ(message_of([&] { korvane::module bad(plain_mod(), log, {{"subsong", "3"}}); }), "invalid subsong");
  EXPECT_TRUE(log.str().empty()) << log.str();
}

TEST(Ctls, InitialTempoFactorHalvesTheRenderedLength) {
  std::ostringstream log;
  korvane::module normal(plain_mod(), log);
  const std::size_t normalFrames = render_all(normal).size() / 2;
  korvane::module faster(plain_mod(), log, {{"play.tempo_factor", "2"}});
  const std::size_t fasterFrames = render_all(faster).size() / 2;
  EXPECT_NEAR(static_cast<double>(fasterFrames - FadeFrames), (normalFrames - FadeFrames) / 2.0, 64.0);

  korvane::module silent(plain_mod(), log, {{"load.skip_samples", "1"}});
  const auto silence = render_all(silent);
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](std::int16_t s) { return std::abs(s) <= 1; }));
}

// A file cut inside its sample data loads as far as it goes, and says so once: in the caller's log
// and in the warnings that the player's information shows. It is read through a stream, as the
// player reads files.
TEST(Metadata, AFileCutShortLoadsWithOneWarning) {
  std::vector<std::uint8_t> bytes = one_row_mod();
  bytes.resize(bytes.size() - 100);
  std::istringstream input(std::string(bytes.begin(), bytes.end()));
  std::ostringstream log;
  korvane::module mod(input, log);
  const std::string warning =
      "warning: the file ends 100 bytes before the data it describes; what is missing is silent";
  EXPECT_EQ(mod.get_metadata("warnings"), warning);
  EXPECT_EQ(log.str(), warning + "\n");
  EXPECT_EQ(mod.get_sample_names().at(0), "square");
}

TEST(Metadata, KeysAndValuesOfAModFile) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  const auto keys = mod.get_metadata_keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "type_long", "originaltype", "originaltype_long", "container",
                                            "container_long", "tracker", "artist", "title", "date", "message",
                                            "message_raw", "warnings"}));
  EXPECT_EQ(mod.get_metadata("type"), "mod");
  EXPECT_FALSE(mod.get_metadata("type_long").empty());
  EXPECT_EQ(mod.get_metadata("title"), "tiny");
  EXPECT_EQ(mod.get_metadata("container"), "");
  EXPECT_EQ(mod.get_metadata("date"), "");
  EXPECT_EQ(mod.get_metadata("message_raw"), "");
  // No song message and no instruments: the sample names stand in, one line each.
  EXPECT_EQ(mod.get_metadata("message").rfind("square\n\n", 0), 0u);
  EXPECT_EQ(mod.get_metadata("warnings"), "");
  EXPECT_EQ(mod.get_metadata("no_such_key"), "");
  EXPECT_EQ(mod.get_metadata(""), "");
  EXPECT_EQ(mod.get_sample_names().at(0), "square");
  EXPECT_EQ(mod.get_num_channels(), 4);
  EXPECT_EQ(mod.get_num_orders(), 1);
  EXPECT_EQ(mod.get_num_patterns(), 1);
  EXPECT_EQ(mod.get_pattern_num_rows(0), 64);
  EXPECT_EQ(mod.get_pattern_num_rows(65536), 0);
  EXPECT_EQ(mod.get_order_pattern(-1), -1);
  EXPECT_EQ(mod.get_order_pattern(1), -1);
  EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 0, korvane::KORVANE_COMMAND_INSTRUMENT), 1);
  EXPECT_EQ(mod.get_pattern_row_channel_command(0, 0, 0, 6), 0);
}

TEST(Subsongs, OneSequenceIsOneSubsong) {
  std::ostringstream log;
  korvane::module mod(plain_mod(), log);
  EXPECT_EQ(mod.get_num_subsongs(), 1);
  EXPECT_NEAR(mod.get_duration_seconds(), SongSeconds, 1e-9);
  EXPECT_EQ(message_of([&] { mod.select_subsong(1); }), "invalid subsong");
  EXPECT_EQ(message_of([&] { mod.select_subsong(-2); }), "invalid subsong");
  EXPECT_EQ(mod.get_selected_subsong(), 0);
  mod.select_subsong(-1);
  EXPECT_EQ(mod.get_selected_subsong(), -1);
  EXPECT_EQ(mod.ctl_get_integer("subsong"), -1);
  EXPECT_NEAR(mod.get_duration_seconds(), SongSeconds, 1e-9);
  mod.select_subsong(0);
  EXPECT_EQ(mod.get_position_seconds(), 0.0);

  // Row 8 starts 8 rows into the song.
  EXPECT_NEAR(mod.set_position_order_row(0, 8), 8 * RowSeconds, 1e-9);
  EXPECT_EQ(mod.get_current_row(), 8);
  EXPECT_EQ(mod.get_current_order(), 0);
  // Outside the order list or the pattern nothing moves.
  EXPECT_NEAR(mod.set_position_order_row(-1, 0), 8 * RowSeconds, 1e-9);
  EXPECT_NEAR(mod.set_position_order_row(0, 64), 8 * RowSeconds, 1e-9);
  EXPECT_NEAR(mod.set_position_order_row(1, 0), 8 * RowSeconds, 1e-9);
  EXPECT_NEAR(mod.set_position_order_row(0, -1), 8 * RowSeconds, 1e-9);
  EXPECT_EQ(mod.get_current_row(), 8);

  // A time seek lands on a row start next to the time asked for.
  const double reached = mod.set_position_seconds(0.5);
  EXPECT_NEAR(reached, 0.5, RowSeconds);
  EXPECT_EQ(mod.get_position_seconds(), reached);
  EXPECT_EQ(mod.get_current_speed(), 6);
  EXPECT_EQ(mod.get_current_tempo(), 125);
  EXPECT_DOUBLE_EQ(mod.get_current_tempo2(), 125.0);
  EXPECT_EQ(mod.get_current_pattern(), 0);
  EXPECT_EQ(mod.get_subsong_names(), std::vector<std::string>{""});
  EXPECT_EQ(mod.get_order_names(), std::vector<std::string>{""});

  // Without the cached list the same answers are computed afresh.
  korvane::module uncached(plain_mod(), log, {{"load.skip_subsongs_init", "1"}});
  EXPECT_EQ(uncached.get_num_subsongs(), 1);
  EXPECT_NEAR(uncached.get_duration_seconds(), SongSeconds, 1e-9);
}

// The duration is measured once, at the mix rate in force then (48000 Hz at load), and is exact
// there; at another rate every tick is rounded to whole frames anew, so the output ends a little
// earlier or later. 131 BPM gives ticks of 916.03 frames at 48000 Hz and 152.67 at 8000 Hz.
TEST(Subsongs, DurationIsExactAtTheMixRateItIsMeasuredAt) {
  const std::vector<std::uint8_t> file = build_mod({0}, {{{0, 0, 428, 1, 0xF, 131}}});
  constexpr int Ticks = 64 * 6;
  for (const std::int32_t rate : {48000, 8000}) {
    std::ostringstream log;
    korvane::module mod(file, log, {{"play.at_end", "stop"}});
    const double duration = mod.get_duration_seconds();
    std::size_t frames = 0;
    std::vector<std::int16_t> buffer(2000);
    while (const std::size_t got = mod.read_interleaved_stereo(rate, 1000, buffer.data()))
      frames += got;
    SCOPED_TRACE(rate);
    if (rate == 48000) {
      EXPECT_NEAR(static_cast<double>(frames), duration * rate, 0.5);
    } else {
      EXPECT_GT(std::abs(static_cast<double>(frames) - duration * rate), 1.0);
      EXPECT_LE(std::abs(static_cast<double>(frames) - duration * rate), Ticks);
    }
  }
}

namespace {

// Songs whose walk is long or dear, each measured and sought in through the module: songs of many
// busy channels that repeat their patterns, as real songs do, measure whole; a song too long to
// measure gives what it measured with a warning; and a seek reaches every time within the length
// measured, also where only the seek evaluates the macros, and where following the samples would
// replay every tick of long rows on every channel.
struct WalkShape {
  std::string name;
  std::function<std::vector<std::uint8_t>()> build;
  double seconds;  // the whole length; 0: too long to measure
  double seek;     // a time within the length measured, less than 0.12 s before a row starts
  // The seek, following the samples, would replay far more channel ticks than its budget allows: it
  // replays what the budget allows, leaves the channels behind and goes on with the rows alone.
  bool leavesChannels = false;
};

void PrintTo(const WalkShape& shape, std::ostream* out) { *out << shape.name; }

constexpr double ItRowSeconds = 6 * 2.5 / 125;

// A note in every cell of 64 channels, in four 64-row patterns that `orders` orders play in turn.
std::vector<std::uint8_t> busy_channels(std::size_t orders) {
  korvane_test::ItFileSpec spec;
  korvane_test::ItSampleSpec sample;
  sample.flags = 0x11;  // looped
  sample.length = sample.loopEnd = 1000;
  sample.data.assign(1000, 0);
  spec.samples = {sample};
  for (std::uint8_t p = 0; p < 4; p++) {
    // Each cell after the first row repeats the channel's mask: the last note and sample again.
    std::vector<std::uint8_t> packed;
    for (std::uint8_t c = 1; c <= 64; c++)
      packed.insert(packed.end(),
                    {static_cast<std::uint8_t>(0x80 | c), 0x03, static_cast<std::uint8_t>(48 + p + c % 12), 1});
    packed.push_back(0);
    for (std::uint8_t c = 1; c <= 64; c++)
      packed.insert(packed.end(), {static_cast<std::uint8_t>(0x80 | c), 0x30});
    packed.push_back(0);
    for (int row = 2; row < 64; row++) {
      for (std::uint8_t c = 1; c <= 64; c++)
        packed.push_back(c);
      packed.push_back(0);
    }
    korvane_test::ItPatternSpec pattern;
    pattern.packed = packed;
    spec.patterns.push_back(pattern);
  }
  spec.orders.clear();
  for (std::size_t o = 0; o < orders; o++)
    spec.orders.push_back(static_cast<std::uint8_t>(o % 4));
  spec.orders.push_back(255);
  return korvane_test::build_it(spec);
}

// A long order list of one empty 200-row pattern.
std::vector<std::uint8_t> empty_rows(std::size_t orders) {
  korvane_test::ItFileSpec spec;
  spec.orders.assign(orders, 0);
  spec.orders.push_back(255);
  spec.patterns.push_back({200, {}, {}, false});
  return korvane_test::build_it(spec);
}

// A volume-column slide in every cell of 64 channels, with a volume slide besides (D01) or after a
// looped note on the first row, at speed 255 under a pattern delay of 15: rows of 81.6 s, each of
// which a seek that follows the samples replays tick by tick on every channel.
std::vector<std::uint8_t> slow_volume_slides(bool effectColumn, bool notes) {
  korvane_test::ItFileSpec spec;
  if (notes) {
    korvane_test::ItSampleSpec sample;
    sample.flags = 0x11;  // looped
    sample.length = sample.loopEnd = 1000;
    sample.data.assign(1000, 0);
    spec.samples = {sample};
  }
  korvane_test::ItPatternSpec pattern;
  for (std::uint16_t row = 0; row < 64; row++) {
    for (std::uint8_t c = 0; c < 64; c++) {
      korvane_test::ItEntrySpec entry;
      entry.row = row;
      entry.channel = c;
      entry.volume = 96;  // slide down by 1
      if (c == 0 && row == 0)
        entry.command = {{1, 255}};  // speed 255
      else if (c == 1)
        entry.command = {{19, 0xEF}};  // pattern delay
      else if (effectColumn)
        entry.command = {{4, 0x01}};
      if (notes && row == 0) {
        entry.note = 60;
        entry.instrument = 1;
      }
      pattern.entries.push_back(entry);
    }
  }
  spec.patterns = {pattern};
  spec.orders.assign(10, 0);
  spec.orders.push_back(255);
  return korvane_test::build_it(spec);
}

constexpr double SlowRowSeconds = 255 * 16 * 2.5 / 125;

std::function<std::vector<std::uint8_t>()> amplification_case(const std::string& name) {
  return [name] {
    for (const korvane_test::AmplificationCase& c : korvane_test::classic_amplification_cases()) {
      if (c.name == name)
        return c.bytes();
    }
    ADD_FAILURE() << "no amplification case " << name;
    return std::vector<std::uint8_t>{};
  };
}

std::vector<WalkShape> walk_shapes() {
  return {
      {"1,000 orders of an empty 200-row pattern", [] { return empty_rows(1000); }, 200000 * ItRowSeconds, 900},
      {"200 orders of 64 busy channels", [] { return busy_channels(200); }, 200 * 64 * ItRowSeconds, 900},
      {"1,000 orders of 64 busy channels", [] { return busy_channels(1000); }, 1000 * 64 * ItRowSeconds, 7000},
      {"5,000 orders of 64 busy channels", [] { return busy_channels(5000); }, 0, 900},
      {"4,000 orders of a macro on every cell of 64 channels",
       amplification_case("IT 4000 orders of a macro on every cell of 64 channels"), 0, 900},
      {"4,000 orders of an empty pattern on 127 channels",
       amplification_case("Own format 4000 orders of an empty pattern on 127 channels"), 4000 * 64 * ItRowSeconds, 900},
      {"volume slides on every cell of 64 channels at speed 255 under pattern delays",
       [] { return slow_volume_slides(true, false); }, 640 * SlowRowSeconds, 360 * SlowRowSeconds - 0.05, true},
      {"volume-column slides on every cell of 64 channels after a note, at speed 255 under pattern delays",
       [] { return slow_volume_slides(false, true); }, 640 * SlowRowSeconds, 360 * SlowRowSeconds - 0.05, true},
  };
}

class WalkShapes : public testing::TestWithParam<WalkShape> {};

TEST_P(WalkShapes, MeasureWholeOrWithAWarningAndSeeksReachWhatWasMeasured) {
  const std::vector<std::uint8_t> file = GetParam().build();
  std::ostringstream log;
  korvane::module mod(static_cast<const void*>(file.data()), file.size(), log);
  const double measured = mod.get_duration_seconds();
  const bool whole = GetParam().seconds != 0;
  if (whole) {
    EXPECT_NEAR(measured, GetParam().seconds, 1e-6);
    EXPECT_TRUE(log.str().empty()) << log.str();
  } else {
    EXPECT_TRUE(std::isfinite(measured));
    EXPECT_NE(log.str().find("song is too long to measure; its length is given as at least"), std::string::npos)
        << log.str();
  }
  ASSERT_LT(GetParam().seek, measured);

  if (GetParam().leavesChannels) {
    // The seek as the module makes it, through the engine, to see what it replayed: no more channel
    // ticks than the budget a module gives a seek in a file this small (module_subsongs.cpp).
    constexpr std::uint64_t SeekBudget = std::uint64_t(1) << 24;
    korvane_test::LoadedModule loaded = korvane_test::load_module(file);
    ASSERT_TRUE(loaded.ok);
    Korvane::SimulationTarget target = Korvane::SimulationTarget::ToSeconds(GetParam().seek);
    target.workBudget = SeekBudget;
    const Korvane::SongLengthInfo seek =
        loaded.sndFile->SimulatePlayback(Korvane::SimulateApplySyncSamples, target).back();
    EXPECT_TRUE(seek.targetReached);
    EXPECT_LE(seek.channelTicksDone, SeekBudget);
    EXPECT_TRUE(seek.samplesLeftBehind);
  }
  EXPECT_NEAR(mod.set_position_seconds(GetParam().seek), GetParam().seek, ItRowSeconds);
}

INSTANTIATE_TEST_SUITE_P(Subsongs, WalkShapes, testing::ValuesIn(walk_shapes()),
                         [](const testing::TestParamInfo<WalkShape>& info) {
                           std::string name;
                           for (const char ch : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace

// Loops nested too deep to measure: a finite length with the warning, not an endless one, and a
// seek far past the end stops there.
TEST(Subsongs, NestedLoopsTooLongToMeasureGiveALowerBoundWithAWarning) {
  const std::vector<std::uint8_t> file =
      korvane_test::build_flow_song(korvane_test::FlowFormat::It, korvane_test::nested_loops_song());
  std::ostringstream log;
  korvane::module mod(static_cast<const void*>(file.data()), file.size(), log);
  const double duration = mod.get_duration_seconds();
  EXPECT_TRUE(std::isfinite(duration));
  EXPECT_GT(duration, 0.0);
  EXPECT_NE(log.str().find("song is too long to measure; its length is given as at least"), std::string::npos)
      << log.str();
  EXPECT_DOUBLE_EQ(mod.set_position_seconds(100000.0), duration);
}

// Three subsongs of 7.92, 4.08 and 1.08 s in one order list. With all of them selected, a seek lands
// where playing them one after the other is at that time, and each plays once from there; a subsong
// selected alone ends at its own end, whatever time is asked for.
TEST(Subsongs, SeeksLandWherePlayingIsAndStayInTheSelectedSubsong) {
  using korvane_test::kFlowEndMarker;
  using korvane_test::kFlowSkipMarker;
  korvane_test::FlowSong song;
  song.orders = {0, kFlowSkipMarker, 1, kFlowEndMarker, 2, kFlowSkipMarker, 3, kFlowEndMarker, 4};
  song.patternRows = {32, 34, 16, 18, 9};
  for (std::uint8_t p = 0; p < 5; p++)
    song.notes.push_back({p, 0, 0});
  const std::vector<std::uint8_t> file = korvane_test::build_flow_song(korvane_test::FlowFormat::It, song);
  const auto frames_of = [](double seconds) { return static_cast<std::size_t>(std::lround(seconds * 44100)); };
  struct Case {
    std::int32_t subsong;
    double seek;
    double reached;  // the first row start at or after the time, or the song's end
    double left;     // seconds of song that play from there
  };
  // A negative time moves to the end of the selected subsong; with all of them selected, to the end
  // of the first, and the later ones still play.
  const Case cases[] = {
      {-1, 8.5, 8.52, 3.48 + 1.08},  {-1, 12.05, 12.12, 0.96}, {-1, 7.92, 7.92, 4.08 + 1.08}, {-1, 20.0, 13.08, 0.0},
      {1, 0.5, 0.6, 3.48},           {1, 5.0, 4.08, 0.0},      {0, 9.0, 7.92, 0.0},           {2, 0.1, 0.12, 0.96},
      {-1, -1.0, 7.92, 4.08 + 1.08}, {1, -1.0, 4.08, 0.0},     {0, -0.5, 7.92, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.subsong) + " at " + std::to_string(c.seek));
    std::ostringstream log;
    korvane::module mod(static_cast<const void*>(file.data()), file.size(), log, {{"play.at_end", "stop"}});
    ASSERT_EQ(mod.get_num_subsongs(), 3);
    mod.select_subsong(c.subsong);
    EXPECT_NEAR(mod.set_position_seconds(c.seek), c.reached, 1e-9);
    EXPECT_EQ(render_all(mod).size() / 2, frames_of(c.left));
  }
}

// An XM whose first order leaves a pattern loop by a jump to order 2 on its first pass, the loop's
// counter left running: subsongs of 8.40 s (orders 0 and 2) and 7.68 s (order 1, which ends where
// it runs into order 2). A seek past a subsong's end plays nothing of it, and played one after the
// other they last as long as measured.
TEST(Subsongs, ASeekPastTheEndOfASubsongPlaysNothingOfIt) {
  korvane_test::FlowSong song;
  song.orders = {0, 1, 2};
  song.patternRows = {64, 64, 64};
  song.commands = {{0, 2, 0, korvane_test::Flow::Loop, 0},
                   {0, 5, 0, korvane_test::Flow::Loop, 2},
                   {0, 5, 1, korvane_test::Flow::Jump, 2}};
  for (std::uint8_t p = 0; p < 3; p++)
    song.notes.push_back({p, 0, 0});
  const std::vector<std::uint8_t> file = korvane_test::build_flow_song(korvane_test::FlowFormat::Xm, song);
  const auto frames_of = [](double seconds) { return static_cast<std::size_t>(std::lround(seconds * 44100)); };
  struct Case {
    std::int32_t subsong;
    double seek;
    double reached;
    double left;
  };
  const Case cases[] = {
      {0, 9.4, 8.40, 0.0},   {0, 8.0, 8.04, 0.36},   {1, 9.4, 7.68, 0.0},
      {-1, 0.0, 0.0, 16.08}, {-1, 8.45, 8.52, 7.56}, {-1, 20.0, 16.08, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.subsong) + " at " + std::to_string(c.seek));
    std::ostringstream log;
    korvane::module mod(static_cast<const void*>(file.data()), file.size(), log, {{"play.at_end", "stop"}});
    ASSERT_EQ(mod.get_num_subsongs(), 2);
    mod.select_subsong(c.subsong);
    EXPECT_NEAR(mod.set_position_seconds(c.seek), c.reached, 1e-9);
    EXPECT_EQ(render_all(mod).size() / 2, frames_of(c.left));
  }
}

TEST(ModuleClass, CopyingThrowsAndEmptyCellsFormat) {
  std::ostringstream log;
  korvane::module mod(one_row_mod(), log);
  EXPECT_EQ(message_of([&] { korvane::module copy(mod); }), "korvane::module is non-copyable");
  korvane::module other(one_row_mod(), log);
  EXPECT_EQ(message_of([&] { other = mod; }), "korvane::module is non-copyable");

  EXPECT_EQ(mod.format_pattern_row_channel(0, 1, 1), "... .. .. ...");
  EXPECT_EQ(mod.highlight_pattern_row_channel(0, 1, 1), "... .. .. ...");
  EXPECT_EQ(mod.format_pattern_row_channel(0, 0, 0), "C-5 01 .. D00");
  EXPECT_EQ(mod.highlight_pattern_row_channel(0, 0, 0), "nnn ii .. eff");
  EXPECT_EQ(mod.format_pattern_row_channel(0, 64, 0, 8, true), "        ");
  EXPECT_EQ(mod.format_pattern_row_channel_command(0, 0, 0, korvane::KORVANE_COMMAND_EFFECT), "D");
}

TEST(Probe, ModHeadsAndTheCouldOpenEstimate) {
  const auto file = one_row_mod();
  EXPECT_EQ(korvane::probe_file_header(korvane::probe_flags_default, file.data(), file.size(), file.size()),
            korvane::probe_result_match);
  // The tag sits at offset 1080: a shorter head cannot be judged yet.
  EXPECT_EQ(korvane::probe_file_header(korvane::probe_flags_default, file.data(), 600),
            korvane::probe_result_need_more_data);

  std::ostringstream log;
  const std::string text(file.begin(), file.end());
  const std::pair<double, double> efforts[] = {{1.0, 1.0}, {0.8, 1.0},  {0.79, 0.8},
                                               {0.5, 0.6}, {0.19, 0.6}, {0.05, 0.2}};
  for (const auto& [effort, answer] : efforts) {
    std::istringstream stream(text);
    EXPECT_EQ(korvane::could_open_probability(stream, effort, log), answer) << effort;
  }
  std::istringstream stream(text);
  EXPECT_EQ(korvane::probe_file_header(korvane::probe_flags_default, stream), korvane::probe_result_match);

  // Stream callbacks: read until the head is full or the stream ends; no read function, no probe.
  memory_stream source{&file};
  korvane::stream_callbacks callbacks;
  callbacks.stream = &source;
  callbacks.read = read_callback;
  EXPECT_EQ(korvane::module_impl::probe_file_header_from_stream(korvane::probe_flags_default, callbacks),
            korvane::probe_result_match);
  EXPECT_EQ(source.position, 2048u);
  callbacks.read = nullptr;
  EXPECT_EQ(message_of([&] { korvane::module_impl::probe_file_header_from_stream(0x3, callbacks); }),
            "error reading stream");
}
