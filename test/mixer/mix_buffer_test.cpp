// The mix-buffer helpers of the render loop and the plug-in chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <vector>

#include "soundlib/mixer/MixBuffer.hpp"

namespace {

using namespace Korvane;

// Frames are averaged with truncation toward zero: (-3 + 0) / 2 = -1.5 gives -1 and (-7 + 2) / 2 =
// -2.5 gives -2, not the floor values -2 and -3.
TEST(MixBuffer, DownmixDividesTowardZero) {
  // Frame 2 holds two INT32_MAX words, so a 32-bit sum would overflow; the expected INT32_MAX
  // shows the sum is taken wider before halving.
  std::vector<std::int32_t> buffer = {-3, 0, 5, 0, 2147483647, 2147483647, -7, 2};
  DownmixToMono(buffer.data(), 4);
  EXPECT_EQ(buffer[0], -1);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(buffer[2], 2147483647);  // no overflow in the sum
  EXPECT_EQ(buffer[3], -2);
}

TEST(MixBuffer, QuadMergeOfAWholeChunkKeepsEveryFrame) {
  // front needs four words per frame because the quad result is written over the stereo front
  // data.
  std::vector<std::int32_t> front(MixBufferFrames * 4), rear(MixBufferFrames * 2);
  for (std::uint32_t i = 0; i < MixBufferFrames * 2; i++) {
    front[i] = static_cast<std::int32_t>(i);
    rear[i] = -static_cast<std::int32_t>(i) - 1;
  }
  MergeFrontRearToQuad(front.data(), rear.data(), MixBufferFrames);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(MixBufferFrames); i++) {
    // Frame i takes front words 2i and 2i + 1, then rear words 2i and 2i + 1, which hold -2i - 1
    // and -2i - 2.
    const std::array<std::int32_t, 4> expected = {2 * i, 2 * i + 1, -2 * i - 1, -2 * i - 2};
    for (int c = 0; c < 4; c++)
      ASSERT_EQ(front[i * 4 + c], expected[c]) << "frame " << i << " word " << c;
  }
}

TEST(MixBuffer, FloatConversionsScaleAndTruncate) {
  const float left[] = {1.75f, -1.75f, 1e20f, std::numeric_limits<float>::quiet_NaN()};
  const float right[] = {0.5f, -0.5f, -1e20f, 0.0f};
  std::array<std::int32_t, 8> mixed{};
  // Values are scaled by 2 and truncated: 1.75 gives 3, -0.5 gives -1. 1e20 and -1e20 saturate to
  // the 32-bit limits, and NaN becomes 0.
  FloatToMixBuffer(left, right, mixed.data(), 4, 2.0f);
  EXPECT_EQ(mixed, (std::array<std::int32_t, 8>{3, 1, -3, -1, 2147483647, -2147483647 - 1, 0, 0}));

  std::array<float, 2> l{}, r{};
  MixBufferToFloat(mixed.data(), l.data(), r.data(), 2, 0.5f);
  EXPECT_EQ(l, (std::array<float, 2>{1.5f, -1.5f}));
  EXPECT_EQ(r, (std::array<float, 2>{0.5f, -0.5f}));
}

TEST(MixBuffer, DecayingOffsetsReachZero) {
  struct Case {
    std::int32_t offset;
    std::int32_t firstFrame;
  };
  // offset -= (offset + (offset > 0 ? 255 : 0)) >> 8
  const Case cases[] = {{1, 0}, {-1, 0}, {256, 255}, {-256, -255}, {1000, 996}, {-1000, -996}};
  // 1000 steps by (1000 + 255) >> 8 = 4 to 996. -1000 steps by -1000 >> 8 = -4 to -996. The +255
  // makes a positive 1 step by a whole unit, just as -1 does.
  for (const Case& c : cases) {
    std::vector<std::int32_t> buffer(MixBufferFrames * 2, 99);
    std::int32_t left = c.offset, right = 0;
    // left and right are updated in place and end at the last frame's value.
    FillWithDecayingOffsets(buffer.data(), MixBufferFrames, left, right);
    EXPECT_EQ(buffer[0], c.firstFrame) << c.offset;
    EXPECT_EQ(buffer[1], 0);
    // Every nonzero value moves at least one unit toward 0 per frame.
    for (std::uint32_t i = 1; i < MixBufferFrames; i++) {
      const std::int32_t previous = buffer[(i - 1) * 2], current = buffer[i * 2];
      if (previous == 0)
        ASSERT_EQ(current, 0) << i;
      else
        ASSERT_LT(std::abs(current), std::abs(previous)) << i;
    }
    EXPECT_EQ(left, buffer[(MixBufferFrames - 1) * 2]);
  }
  // Both offsets 0 clears the buffer.
  std::vector<std::int32_t> buffer(8, 5);
  std::int32_t zero = 0, zero2 = 0;
  FillWithDecayingOffsets(buffer.data(), 4, zero, zero2);
  EXPECT_EQ(buffer, std::vector<std::int32_t>(8, 0));
}

}  // namespace
