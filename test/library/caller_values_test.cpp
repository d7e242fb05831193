// Values a caller passes that mean nothing get an error, never a wrapped or silent value: negative
// stereo separations and OPL volume factors, factors that are no finite number, typed ctl calls
// given a key of another type and pattern cell widths beyond any display; and whatever goes wrong
// leaves a call of the C++ classes as a korvane::exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "libkorvane/libkorvane.hpp"
#include "library/message_of.hpp"
#include "library/mod_bytes.hpp"
#include "support/s3m_writer.hpp"

using korvane_test::message_of;

namespace {

constexpr int Separation = korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT;

// Two square-wave notes, one on a left and one on a right channel, so that the separation shows.
std::vector<std::uint8_t> stereo_mod() {
  return korvane_test::build_mod({0}, {{{0, 0, 428, 1, 0, 0}, {0, 1, 214, 1, 0, 0}}});
}

// One AdLib instrument (a plain sine) playing C-5 on one channel.
std::vector<std::uint8_t> fm_s3m() {
  korvane_test::S3mFileSpec spec;
  spec.UseChannels(1);
  korvane_test::S3mSampleSpec adlib;
  adlib.type = 2;
  adlib.name = "sine";
  adlib.opl = {{0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0, 0}};
  spec.samples = {adlib};
  korvane_test::S3mEntrySpec note;
  note.noteInstrument = {{0x40, 1}};
  note.volume = 64;
  spec.patterns = {{note}};
  return korvane_test::build_s3m(spec);
}

// The first 4000 frames as float, after `configure` has been applied to a freshly opened module.
std::vector<float> first_frames(const std::vector<std::uint8_t>& file,
                                const std::function<void(korvane::module&)>& configure) {
  std::ostringstream log;
  korvane::module mod(file, log);
  configure(mod);
  std::vector<float> out(2 * 4000);
  out.resize(2 * mod.read_interleaved_float_stereo(44100, 4000, out.data()));
  return out;
}

float peak(const std::vector<float>& samples) {
  float largest = 0.0f;
  for (float s : samples)
    largest = std::max(largest, std::abs(s));
  return largest;
}

// Every ctl as text, to show that a refused call changed none of them.
std::vector<std::string> all_ctls(const korvane::module& mod) {
  std::vector<std::string> values;
  for (const std::string& key : mod.get_ctls())
    values.push_back(key + "=" + mod.ctl_get(key));
  return values;
}

}  // namespace

// The mixer keeps the separation unsigned: a negative one would come back as about four billion
// percent, and the output as 16 times full scale.
TEST(CallerValues, NegativeStereoSeparationIsRefusedAndRendersAsBefore) {
  const std::vector<std::uint8_t> file = stereo_mod();
  const std::vector<float> half =
      first_frames(file, [](korvane::module& mod) { mod.set_render_param(Separation, 50); });
  ASSERT_GT(peak(half), 0.1f);
  EXPECT_LT(peak(half), 1.0f);
  for (const std::int32_t value : {-1, -100, INT32_MIN}) {
    SCOPED_TRACE(value);
    const std::vector<float> out = first_frames(file, [&](korvane::module& mod) {
      mod.set_render_param(Separation, 50);
      EXPECT_EQ(message_of([&] { mod.set_render_param(Separation, value); }), "negative stereo separation");
      EXPECT_EQ(mod.get_render_param(Separation), 50);
    });
    EXPECT_EQ(out, half);
  }
  // 0 is mono: both sides carry the same signal.
  const std::vector<float> mono = first_frames(file, [](korvane::module& mod) { mod.set_render_param(Separation, 0); });
  for (std::size_t i = 0; i < mono.size(); i += 2)
    ASSERT_EQ(mono[i], mono[i + 1]) << i;
}

// The OPL volume factor is kept as a signed 16.16 number and read as unsigned: a negative one
// would come back as 65535 and FM output as 16 times full scale. A factor that is no number means
// nothing; a large finite one is held at the largest the field stores.
TEST(CallerValues, OplVolumeFactorBelowZeroOrNotFiniteIsRefused) {
  const std::vector<std::uint8_t> file = fm_s3m();
  const std::vector<float> plain = first_frames(file, [](korvane::module&) {});
  ASSERT_GT(peak(plain), 0.001f);
  EXPECT_LT(peak(plain), 1.0f);
  const double inf = std::numeric_limits<double>::infinity();
  for (const double value : {-1.0, -0.001, -inf, inf, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    const std::vector<float> out = first_frames(file, [&](korvane::module& mod) {
      EXPECT_EQ(message_of([&] { mod.ctl_set_floatingpoint("render.opl.volume_factor", value); }),
                "invalid opl volume factor");
      EXPECT_EQ(mod.ctl_get_floatingpoint("render.opl.volume_factor"), 1.0);
    });
    EXPECT_EQ(out, plain);
  }
  const std::vector<float> silent =
      first_frames(file, [](korvane::module& mod) { mod.ctl_set("render.opl.volume_factor", "0"); });
  EXPECT_EQ(peak(silent), 0.0f);
  std::ostringstream log;
  EXPECT_EQ(message_of([&] {
              korvane::module mod(file, log, {{"render.opl.volume_factor", "-1"}});
            }),
            "invalid opl volume factor");
}

// Every floating-point ctl refuses infinities and NaN with its own error.
TEST(CallerValues, FactorsThatAreNoFiniteNumberAreRefused) {
  std::ostringstream log;
  korvane::module mod(korvane_test::one_row_mod(), log);
  const std::pair<const char*, const char*> ctls[] = {
      {"play.tempo_factor", "invalid tempo factor"},
      {"play.pitch_factor", "invalid pitch factor"},
      {"render.opl.volume_factor", "invalid opl volume factor"},
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [key, error] : ctls) {
    for (const double value : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
      EXPECT_EQ(message_of([&] { mod.ctl_set_floatingpoint(key, value); }), error) << key << " := " << value;
      EXPECT_EQ(mod.ctl_get_floatingpoint(key), 1.0) << key;
    }
  }
}

// A typed call given a key of another type is an error, as the typed getters have always made it;
// the text setter and getter still take every key.
TEST(CallerValues, TypedCtlCallWithAKeyOfAnotherTypeFailsAndChangesNothing) {
  std::ostringstream log;
  korvane::module mod(korvane_test::one_row_mod(), log);
  const std::vector<std::string> before = all_ctls(mod);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"set_integer tempo", [&] { mod.ctl_set_integer("play.tempo_factor", 2); }},
      {"set_integer at_end", [&] { mod.ctl_set_integer("play.at_end", 2); }},
      {"set_text dither", [&] { mod.ctl_set_text("dither", "0"); }},
      {"set_text sync", [&] { mod.ctl_set_text("seek.sync_samples", "0"); }},
      {"set_floatingpoint dither", [&] { mod.ctl_set_floatingpoint("dither", 0); }},
      {"set_floatingpoint amiga", [&] { mod.ctl_set_floatingpoint("render.resampler.emulate_amiga", 1); }},
      {"set_boolean at_end", [&] { mod.ctl_set_boolean("play.at_end", true); }},
      {"set_boolean subsong", [&] { mod.ctl_set_boolean("subsong", true); }},
      {"get_text dither", [&] { mod.ctl_get_text("dither"); }},
      {"get_text tempo", [&] { mod.ctl_get_text("play.tempo_factor"); }},
      {"get_text sync", [&] { mod.ctl_get_text("seek.sync_samples!"); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(message_of(call), "wrong ctl value type") << name;
  EXPECT_EQ(all_ctls(mod), before);

  // An unknown key with '?' is still no error, whatever the type asked for.
  mod.ctl_set_text("no.such?", "x");
  EXPECT_EQ(mod.ctl_get_text("no.such?"), "");
  mod.ctl_set("dither", "0");
  mod.ctl_set("play.at_end", "stop");
  mod.ctl_set("seek.sync_samples", "0");
  EXPECT_EQ(mod.ctl_get("dither") + mod.ctl_get("play.at_end") + mod.ctl_get("seek.sync_samples"), "0stop0");
}

// A cell is 13 characters wide; filling a width of 2^40 would ask for terabytes. Widths no display
// holds are refused, padded or not, for cells that exist and for those that do not.
TEST(CallerValues, PatternCellWidthBeyondAnyDisplayIsRefused) {
  std::ostringstream log;
  const korvane::module mod(korvane_test::one_row_mod(), log);
  const std::size_t widest = 65536;
  for (const std::size_t width : {widest + 1, std::size_t{1} << 40, std::numeric_limits<std::size_t>::max()}) {
    for (const bool pad : {true, false}) {
      for (const std::int32_t channel : {0, 99}) {
        SCOPED_TRACE(testing::Message() << width << " pad " << pad << " channel " << channel);
        EXPECT_EQ(message_of([&] { mod.format_pattern_row_channel(0, 0, channel, width, pad); }), "invalid width");
        EXPECT_EQ(message_of([&] { mod.highlight_pattern_row_channel(0, 0, channel, width, pad); }), "invalid width");
      }
    }
  }
  EXPECT_EQ(mod.format_pattern_row_channel(0, 0, 0, widest, true).size(), widest);
  EXPECT_EQ(mod.highlight_pattern_row_channel(0, 0, 99, widest, true), std::string(widest, ' '));
}

namespace {

// A stream whose reads fail with a standard exception, as a caller's stream may.
template <typename Error>
class throwing_buffer final : public std::streambuf {
protected:
  int_type underflow() override { throw Error("stream broke"); }
};

template <>
class throwing_buffer<std::bad_alloc> final : public std::streambuf {
protected:
  int_type underflow() override { throw std::bad_alloc(); }
};

template <typename Error>
std::string message_of_loading() {
  throwing_buffer<Error> buffer;
  std::istream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  std::ostringstream log;
  return message_of([&] { korvane::module mod(stream, log); });
}

}  // namespace

// Whatever a call meets on its way leaves it as the library's exception with the text it had; out
// of memory reads "out of memory".
TEST(CallerValues, StandardExceptionsLeaveTheClassesAsTheLibrarysOwn) {
  EXPECT_EQ(message_of_loading<std::bad_alloc>(), "out of memory");
  EXPECT_EQ(message_of_loading<std::length_error>(), "stream broke");
  EXPECT_EQ(message_of_loading<std::runtime_error>(), "stream broke");
  std::ostringstream log;
  throwing_buffer<std::out_of_range> buffer;
  std::istream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  EXPECT_EQ(message_of([&] { korvane::probe_file_header(korvane::probe_flags_default, stream); }), "stream broke");
}

namespace {

// An error of the caller's own, of no standard class.
struct CallerStreamError {};

class caller_throwing_buffer final : public std::streambuf {
protected:
  int_type underflow() override { throw CallerStreamError{}; }
};

}  // namespace

// An exception of the caller's own type thrown by its stream leaves loading unchanged, for the caller
// to catch; the question whether the stream could be opened answers 0 for it, as for any error.
TEST(CallerValues, TheCallersOwnExceptionsPassLoadingAndMakeTheProbabilityZero) {
  caller_throwing_buffer buffer;
  std::istream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  std::ostringstream log;
  EXPECT_THROW(korvane::module mod(stream, log), CallerStreamError);
  stream.clear();
  EXPECT_EQ(korvane::could_open_probability(stream, 1.0, log), 0.0);
}
