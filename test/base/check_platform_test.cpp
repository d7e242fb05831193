// Start-up platform check: the conditions, the failure text and the once-per-process rule.
#include "zrk/base/check_platform.hpp"

#include <gtest/gtest.h>

namespace {

// Default facts describe a round-to-nearest platform, and the host running the test must pass as
// well.
TEST(CheckPlatform, RoundToNearestPasses) {
  EXPECT_FALSE(zrk::find_platform_failure(zrk::platform_facts{}).has_value());
  EXPECT_FALSE(zrk::find_platform_failure(zrk::current_platform_facts()).has_value());
}

// Turning off only round-to-nearest must give a failure whose texts match the formatted assertion
// message exactly.
TEST(CheckPlatform, OtherRoundingModeFailsWithAssertionText) {
  zrk::platform_facts facts;
  facts.rounds_to_nearest = false;
  const auto failure = zrk::find_platform_failure(facts);
  ASSERT_TRUE(failure.has_value());
  EXPECT_STREQ(failure->expression, "fegetround() == FE_TONEAREST");
  EXPECT_STREQ(failure->file, "src/zrk/base/check_platform");
  EXPECT_GT(failure->line, 0);
  EXPECT_EQ(zrk::format_platform_failure(*failure), "Assertion failed at src/zrk/base/check_platform line " +
                                                        std::to_string(failure->line) +
                                                        ": fegetround() == FE_TONEAREST\n");
}

TEST(CheckPlatform, OnlyTheFirstUnitChecks) {
  // Static initialisation of this program's units already ran the check.
  EXPECT_TRUE(zrk::platform::libc().was_checked());
  EXPECT_TRUE(zrk::platform::libc().is_ok());
  // Both calls return false, showing the check runs at most once per process.
  EXPECT_FALSE(zrk::check_platform());
  EXPECT_FALSE(zrk::check_platform());
}

// report_platform_failure must end the process; the expected text is a regular expression, hence
// the escaped parentheses.
TEST(CheckPlatformDeathTest, FailureEndsTheProcessWithTheMessage) {
  const zrk::platform_failure failure{"fegetround() == FE_TONEAREST", "src/zrk/base/check_platform", 7};
  EXPECT_DEATH(zrk::report_platform_failure(failure),
               "Assertion failed at src/zrk/base/check_platform line 7: fegetround\\(\\) == FE_TONEAREST");
}

}  // namespace
