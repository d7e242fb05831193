// Whole songs rendered through the library, pinned by a checksum of every output byte: each format,
// every interpolation the library offers, 16-bit and float output, and the output settings that have
// passes of their own (gain, stereo separation, dither, mono and quad). A speed-up of the render path
// must not change one sample; when a deliberate change of the sound moves a checksum, the new value
// is taken over here together with that change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "soundlib/mixer/Resampler.hpp"
#include "support/render_songs.hpp"

using korvane_test::RenderSongFormat;

namespace {

enum class Output { Int16, Float, Mono, Quad };

struct ChecksumCase {
  const char* name;
  RenderSongFormat format;
  int filterLength;   // 1 nearest, 2 linear, 4 cubic, 8 sinc
  const char* amiga;  // Amiga emulation type, or nullptr for none
  Output output = Output::Int16;
  int gainMillibel = 0;
  int stereoPercent = 100;
  int dither = 0;
  std::uint64_t expected = 0;
};

// FNV-1a over the bytes of the output.
std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t hash = 0xCBF29CE484222325ull) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i)
    hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

template <typename Sample>
using ReadCall = std::size_t (korvane::module::*)(std::int32_t, std::size_t, Sample*);

// The whole song in one read, so that the render loop alone decides where its chunks end; the
// checksum of its bytes and the frames it holds.
template <typename Sample>
std::uint64_t checksum_of_render(korvane::module& mod, ReadCall<Sample> read, std::size_t channels,
                                 std::size_t& frames) {
  constexpr std::size_t limit = 44100 * 120;
  std::vector<Sample> out(limit * channels);
  frames = (mod.*read)(44100, limit, out.data());
  return fnv1a(out.data(), frames * channels * sizeof(Sample));
}

std::uint64_t render_checksum(const ChecksumCase& c, std::size_t& frames) {
  std::ostringstream log;
  korvane::module::initial_ctls_map ctls;
  if (c.amiga) {
    ctls["render.resampler.emulate_amiga"] = "1";
    ctls["render.resampler.emulate_amiga_type"] = c.amiga;
  }
  korvane::module mod(korvane_test::build_render_song(c.format), log, ctls);
  mod.set_render_param(korvane::KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, c.filterLength);
  mod.set_render_param(korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL, c.gainMillibel);
  mod.set_render_param(korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT, c.stereoPercent);
  mod.ctl_set_integer("dither", c.dither);
  switch (c.output) {
  case Output::Int16:
    return checksum_of_render<std::int16_t>(mod, &korvane::module::read_interleaved_stereo, 2, frames);
  case Output::Float: return checksum_of_render<float>(mod, &korvane::module::read_interleaved_float_stereo, 2, frames);
  case Output::Mono: return checksum_of_render<std::int16_t>(mod, &korvane::module::read_mono, 1, frames);
  case Output::Quad: return checksum_of_render<float>(mod, &korvane::module::read_interleaved_float_quad, 4, frames);
  }
  return 0;
}

class OutputChecksum : public ::testing::TestWithParam<ChecksumCase> {};

constexpr auto Mod = RenderSongFormat::Mod;
constexpr auto S3m = RenderSongFormat::S3m;
constexpr auto Xm = RenderSongFormat::Xm;
constexpr auto It = RenderSongFormat::It;

const ChecksumCase Cases[] = {
    // name, format, filter length, Amiga type, output, gain, stereo, dither, checksum
    {"ModNearest", Mod, 1, nullptr, Output::Int16, 0, 100, 0, 0x4e08f58b96fd1301},
    {"ModLinear", Mod, 2, nullptr, Output::Int16, 0, 100, 0, 0x254a9119364035b3},
    {"ModCubic", Mod, 4, nullptr, Output::Int16, 0, 100, 0, 0x4d5789406851a0fb},
    {"ModSinc", Mod, 8, nullptr, Output::Int16, 0, 100, 0, 0x6281c9957ae5aadc},
    {"ModLinearFloat", Mod, 2, nullptr, Output::Float, 0, 100, 0, 0x3e001475e1eace55},
    {"ModSincFloat", Mod, 8, nullptr, Output::Float, 0, 100, 0, 0xe77f2051c1a1af0c},
    {"ModAmiga500", Mod, 8, "a500", Output::Int16, 0, 100, 0, 0x1ed2a5db7400270d},
    {"ModAmiga1200Float", Mod, 8, "a1200", Output::Float, 0, 100, 0, 0x921188bb4fc8207f},
    {"ModAmigaUnfiltered", Mod, 2, "unfiltered", Output::Int16, 0, 100, 0, 0xac16ae84181fb301},
    {"S3mNearest", S3m, 1, nullptr, Output::Int16, 0, 100, 0, 0xdd9e2658a9322cb6},
    {"S3mLinear", S3m, 2, nullptr, Output::Int16, 0, 100, 0, 0xfb1e4b515d6e8c45},
    {"S3mCubicFloat", S3m, 4, nullptr, Output::Float, 0, 100, 0, 0x4e9880663649ebf9},
    {"S3mSinc", S3m, 8, nullptr, Output::Int16, 0, 100, 0, 0xa97978f6bd499179},
    {"S3mSincFloat", S3m, 8, nullptr, Output::Float, 0, 100, 0, 0xbd9e22ab6b476ae3},
    {"XmNearestFloat", Xm, 1, nullptr, Output::Float, 0, 100, 0, 0x7c60dbab84e15810},
    {"XmLinear", Xm, 2, nullptr, Output::Int16, 0, 100, 0, 0x4303e81db9188984},
    {"XmCubic", Xm, 4, nullptr, Output::Int16, 0, 100, 0, 0x184f629b8a44d791},
    {"XmSinc", Xm, 8, nullptr, Output::Int16, 0, 100, 0, 0x73d7b87b9429d508},
    {"XmSincFloat", Xm, 8, nullptr, Output::Float, 0, 100, 0, 0xf798d5043fe0c71f},
    {"ItNearest", It, 1, nullptr, Output::Int16, 0, 100, 0, 0x8a252cdf7bbb48ab},
    {"ItLinear", It, 2, nullptr, Output::Int16, 0, 100, 0, 0x4b6051f9ed01a65f},
    {"ItLinearFloat", It, 2, nullptr, Output::Float, 0, 100, 0, 0xc4fcba3b3882a4cf},
    {"ItCubic", It, 4, nullptr, Output::Int16, 0, 100, 0, 0xdee19fc299dbb706},
    {"ItSinc", It, 8, nullptr, Output::Int16, 0, 100, 0, 0xe86d40f697188224},
    {"ItSincFloat", It, 8, nullptr, Output::Float, 0, 100, 0, 0x3e201856f35352c6},
    // The passes after mixing, each away from its neutral setting.
    {"XmLinearGain", Xm, 2, nullptr, Output::Int16, -300, 100, 0, 0x35922cb717f65a07},
    {"XmLinearGainFloat", Xm, 2, nullptr, Output::Float, 450, 100, 0, 0xefbe6a67128495d3},
    {"S3mLinearNarrow", S3m, 2, nullptr, Output::Int16, 0, 50, 0, 0xa6b41cc4a1c302ec},
    {"ItSincWide", It, 8, nullptr, Output::Float, 0, 200, 0, 0x5e03e82207497ee4},
    {"ModLinearTrellicDither", Mod, 2, nullptr, Output::Int16, 0, 100, 2, 0x8efc65fbb8900a01},
    {"ItLinearMono", It, 2, nullptr, Output::Mono, 0, 100, 0, 0xe75f11adb8a585d4},
    {"S3mCubicQuad", S3m, 4, nullptr, Output::Quad, -200, 70, 0, 0x942f167cc406269b},
};

TEST_P(OutputChecksum, WholeSongIsUnchanged) {
  const ChecksumCase& c = GetParam();
  std::size_t frames = 0;
  const std::uint64_t actual = render_checksum(c, frames);
  // A song that fell silent or stopped early would pin nothing worth keeping.
  ASSERT_GT(frames, 44100u) << c.name;
  EXPECT_EQ(actual, c.expected) << c.name << ": 0x" << std::hex << actual << std::dec << " over " << frames
                                << " frames";
}

// Start-up cost: a song mixed linearly without Amiga emulation needs none of the large tables. The
// counts only move when no earlier test in the process built the tables, as under ctest.
TEST(ResamplerTables, LinearSongBuildsNoSincFirOrStepTable) {
  const auto before = Korvane::Resampler::TableBuildCounts();
  std::size_t frames = 0;
  for (const ChecksumCase& c : Cases) {
    if (c.filterLength == 2 && !c.amiga && c.output == Output::Int16 && c.gainMillibel == 0 && c.stereoPercent == 100)
      render_checksum(c, frames);
  }
  const auto after = Korvane::Resampler::TableBuildCounts();
  EXPECT_EQ(after.sinc, before.sinc);
  EXPECT_EQ(after.windowedFIR, before.windowedFIR);
  EXPECT_EQ(after.blep, before.blep);
}

INSTANTIATE_TEST_SUITE_P(Songs, OutputChecksum, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ChecksumCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
