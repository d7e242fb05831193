// The storage of the plug-ins' delay lines against the module's plug-in budget: a line grows by half
// at a time while the budget has room, by what is left near its limit, and not past it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "soundlib/effect_plugins/PluginBudget.hpp"

using namespace Korvane;

namespace {

TEST(CountedBuffer, GrowsByHalfWithinTheBudget) {
  PluginBudget budget;
  budget.SetLimit(250 * sizeof(float));
  CountedBuffer<float> line(budget);
  struct Step {
    std::size_t count;
    bool grown;
    std::uint64_t heldFloats;  // the storage the budget counts afterwards
  };
  const Step steps[] = {
      {100, true, 100},  // made at the size asked
      {101, true, 150},  // one more frame: half as much again
      {150, true, 150},  // within the storage: nothing taken
      {151, true, 225},
      {240, true, 250},  // half again would pass the limit: what is left
      {250, true, 250},
      {251, false, 250},  // past the limit: refused, kept as it was
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.count);
    const std::size_t before = line.size();
    EXPECT_EQ(line.Grow(step.count), step.grown);
    EXPECT_EQ(line.size(), step.grown ? step.count : before);
    EXPECT_EQ(budget.Held(), step.heldFloats * sizeof(float));
    if (before != 0) {
      EXPECT_EQ(line[0], 1.0f);  // kept
    }
    EXPECT_EQ(line[line.size() - 1], 0.0f);  // new values are zero
    line[0] = 1.0f;
  }
  line[line.size() - 1] = 2.0f;
  // A smaller size and the same size again reuse the storage, cleared.
  EXPECT_TRUE(line.Assign(10));
  EXPECT_TRUE(line.Grow(250));
  EXPECT_EQ(line[249], 0.0f);
  EXPECT_EQ(budget.Held(), 250 * sizeof(float));
  line.Clear();
  EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
