// Start-up check of the platform facts the library relies on; see check_platform.hpp.
#include "zrk/base/check_platform.hpp"

#include <cfenv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zrk {

// Facts fixed at build time need no run-time check.
static_assert(CHAR_BIT == 8, "file data is read as 8-bit bytes");
static_assert(sizeof(int) == 4, "the model packs its fields into 32-bit integers");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "mixer tables rely on IEEE 754 arithmetic");

namespace {

// Zero before any dynamic initialisation runs, so the first unit to initialise sees 1.
std::uint64_t g_check_count = 0;

constinit platform::libc_state g_libc_state{};

}  // namespace

platform_facts current_platform_facts() {
  platform_facts facts;
  facts.rounds_to_nearest = std::fegetround() == FE_TONEAREST;
  return facts;
}

std::optional<platform_failure> find_platform_failure(const platform_facts& facts) {
  if (!facts.rounds_to_nearest) {
    return platform_failure{"fegetround() == FE_TONEAREST", "src/zrk/base/check_platform", __LINE__};
  }
  return std::nullopt;
}

std::string format_platform_failure(const platform_failure& failure) {
  std::string text = "Assertion failed at ";
  text += failure.file ? failure.file : "";
  text += " line ";
  text += std::to_string(failure.line);
  text += ": ";
  text += failure.expression ? failure.expression : "";
  text += "\n";
  return text;
}

void report_platform_failure(const platform_failure& failure) {
  const std::string text = format_platform_failure(failure);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

bool check_platform() {
  if (++g_check_count != 1) {
    return false;
  }
  const std::optional<platform_failure> failure = find_platform_failure(current_platform_facts());
  g_libc_state.record(failure.has_value());
  if (failure) {
    report_platform_failure(*failure);
  }
  return true;
}

namespace platform {

libc_state& libc() { return g_libc_state; }

}  // namespace platform
}  // namespace zrk
