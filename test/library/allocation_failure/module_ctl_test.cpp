// Setting ctls from text while one allocation fails, in both interfaces: a ctl takes the value asked
// for, or the call fails with the library's out-of-memory error and the ctl keeps its value. Never a
// value read from a text that could not be read, never "invalid".
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "libkorvane/libkorvane.h"
#include "libkorvane/libkorvane.hpp"
#include "library/allocation_failure/failing_allocation.hpp"
#include "library/mod_bytes.hpp"

namespace {

using korvane_test::fail_nth_allocation;
using korvane_test::stop_counting_allocations;

struct CtlCase {
  const char* key;
  const char* start;  // the value before each set
  const char* value;  // the text set
};

// Every number ctl, with values that differ from the start and from what a failed read gives.
constexpr CtlCase kCtls[] = {
    {"render.opl.volume_factor", "1", "2.5"},
    {"play.tempo_factor", "1", "1.5"},
    {"play.pitch_factor", "1", "0.75"},
    {"render.resampler.emulate_amiga", "0", "1"},
    {"dither", "1", "2"},
    {"seek.sync_samples", "1", "0"},
};

// The value the ctl holds after an unfailed set, as text.
std::string value_after_set(korvane::module& mod, const CtlCase& ctl) {
  mod.ctl_set(ctl.key, ctl.start);
  mod.ctl_set(ctl.key, ctl.value);
  const std::string value = mod.ctl_get(ctl.key);
  mod.ctl_set(ctl.key, ctl.start);
  return value;
}

}  // namespace

TEST(CtlOutOfMemory, CppSetTakesTheValueOrFailsWithOutOfMemory) {
  std::ostringstream log;
  korvane::module mod(korvane_test::one_row_mod(), log);
  for (const CtlCase& ctl : kCtls) {
    SCOPED_TRACE(ctl.key);
    const std::string expected = value_after_set(mod, ctl);
    const std::string start = mod.ctl_get(ctl.key);
    ASSERT_NE(expected, start);
    // Made before the failing starts: the caller's own allocations are no part of the call.
    const std::string key = ctl.key, text = ctl.value;
    fail_nth_allocation(0);
    mod.ctl_set(key, text);
    const std::size_t allocations = stop_counting_allocations();
    for (std::size_t n = 1; n <= allocations; n++) {
      mod.ctl_set(ctl.key, ctl.start);
      std::string error;
      fail_nth_allocation(n);
      try {
        mod.ctl_set(key, text);
      } catch (const korvane::exception& e) {
        stop_counting_allocations();
        error = e.what();
      }
      stop_counting_allocations();
      const std::string value = mod.ctl_get(ctl.key);
      EXPECT_TRUE(error.empty() ? value == expected : error == "out of memory" && value == start)
          << "allocation " << n << " of " << allocations << " failing: \"" << error << "\", value " << value;
    }
  }
}

TEST(CtlOutOfMemory, CSetTakesTheValueOrFailsWithOutOfMemory) {
  const std::vector<std::uint8_t> bytes = korvane_test::one_row_mod();
  korvane_module* mod = korvane_module_create_from_memory(bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  ASSERT_NE(mod, nullptr);
  const auto get = [mod](const char* key) {
    const char* text = korvane_module_ctl_get(mod, key);
    std::string copy = text != nullptr ? text : "(null)";
    korvane_free_string(text);
    return copy;
  };
  for (const CtlCase& ctl : kCtls) {
    SCOPED_TRACE(ctl.key);
    ASSERT_EQ(korvane_module_ctl_set(mod, ctl.key, ctl.value), 1);
    const std::string expected = get(ctl.key);
    ASSERT_EQ(korvane_module_ctl_set(mod, ctl.key, ctl.start), 1);
    const std::string start = get(ctl.key);
    fail_nth_allocation(0);
    korvane_module_ctl_set(mod, ctl.key, ctl.value);
    const std::size_t allocations = stop_counting_allocations();
    for (std::size_t n = 1; n <= allocations; n++) {
      korvane_module_ctl_set(mod, ctl.key, ctl.start);
      korvane_module_error_clear(mod);
      fail_nth_allocation(n);
      const int set = korvane_module_ctl_set(mod, ctl.key, ctl.value);
      stop_counting_allocations();
      const int error = korvane_module_error_get_last(mod);
      const std::string value = get(ctl.key);
      EXPECT_TRUE(set == 1 ? value == expected && error == KORVANE_ERROR_OK
                           : error == KORVANE_ERROR_OUT_OF_MEMORY && value == start)
          << "allocation " << n << " of " << allocations << " failing: answered " << set << ", error " << error
          << ", value " << value;
    }
  }
  korvane_module_destroy(mod);
}
