// Component base: one-time initialisation and availability.
#include "zrk/base/component.hpp"

#include <gtest/gtest.h>

namespace {

// Counts DoInitialize calls and returns a fixed outcome, so the test can see how often the base
// runs it.
class CountingComponent : public Korvane::ComponentBase {
public:
  CountingComponent(int type, bool succeeds) : ComponentBase(type), m_succeeds(succeeds) {}
  int calls = 0;

protected:
  bool DoInitialize() override {
    ++calls;
    return m_succeeds;
  }

private:
  bool m_succeeds;
};

// Runs for both outcomes: three EnsureInitialized calls must invoke DoInitialize once, and a
// failed start still counts as initialised but not as available.
TEST(ComponentBase, InitialisesOnceAndReportsAvailability) {
  for (const bool succeeds : {true, false}) {
    CountingComponent component(42, succeeds);
    EXPECT_EQ(component.Type(), 42);
    EXPECT_FALSE(component.IsInitialized());
    EXPECT_FALSE(component.IsAvailable());
    EXPECT_EQ(component.SettingsKey(), "");
    component.EnsureInitialized();
    component.EnsureInitialized();
    component.EnsureInitialized();
    EXPECT_EQ(component.calls, 1);
    EXPECT_TRUE(component.IsInitialized());
    EXPECT_EQ(component.IsAvailable(), succeeds);
  }
}

}  // namespace
