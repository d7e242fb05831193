// The output targets refuse to write past the caller's buffer in every build: this file is compiled
// as a release build would be, without assertions, and a target handed too much must still stop.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "libkorvane/audio_targets.hpp"

using namespace korvane;

namespace {

using interleaved_target = AudioTargetBufferWithGain<audio_span_interleaved<std::int16_t>>;

TEST(OutputBoundsDeathTest, TargetStopsBeforeWritingPastTheBuffer) {
  std::ranlux48 engine(1);
  Dithers dithers(engine, Dithers::NoDitherMode, 2);
  std::vector<std::int16_t> out(4);  // two stereo frames
  std::int32_t mix[6] = {};
  EXPECT_DEATH(
      {
        interleaved_target target({out.data(), 2, 2}, dithers, 1.0f);
        target.ProcessFixed({mix, 2, 3});
      },
      "output buffer check failed: outBuf.size_frames\\(\\) >= count");
  EXPECT_DEATH(
      {
        interleaved_target target({out.data(), 1, 4}, dithers, 1.0f);
        target.ProcessFixed({mix, 2, 1});
      },
      "outBuf.size_channels\\(\\) >= channels");
  // Filling the buffer exactly is allowed, one chunk after another.
  interleaved_target target({out.data(), 2, 2}, dithers, 1.0f);
  target.ProcessFixed({mix, 2, 1});
  target.ProcessFixed({mix, 2, 1});
  EXPECT_EQ(target.GetRenderedCount(), 2u);
}

}  // namespace
