// Start-up check of the platform facts the library relies on. Every unit that includes this header
// runs the check during its static initialisation; the first unit in the process does the work and
// the others do nothing. The player asks `zrk::platform::libc().is_ok()` before anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zrk {

// What the running process offers, sampled once at start-up.
struct platform_facts {
  // Rounding of floating-point results: the interpolation and filter tables are computed at run
  // time and must come out identical everywhere, which needs round-to-nearest.
  bool rounds_to_nearest = true;
};

// An unmet condition, reported like a failed C assertion.
struct platform_failure {
  const char* expression;
  const char* file;
  int line;
};

platform_facts current_platform_facts();

// The first condition the facts do not meet, or nothing when all are met.
std::optional<platform_failure> find_platform_failure(const platform_facts& facts);

// "Assertion failed at <file> line <line>: <expression>" and a line break.
std::string format_platform_failure(const platform_failure& failure);

// Writes the failure to the standard error stream and ends the process with SIGABRT.
[[noreturn]] void report_platform_failure(const platform_failure& failure);

// Runs the check when it is the first call in the process (counted by a process-wide counter);
// returns true when this call performed it. An unmet condition ends the process.
bool check_platform();

namespace platform {

// What the start-up check recorded.
class libc_state {
public:
  bool is_ok() const noexcept { return !m_failed; }
  bool was_checked() const noexcept { return m_checked; }
  void record(bool failed) noexcept {
    m_checked = true;
    m_failed = failed;
  }

private:
  bool m_checked = false;
  bool m_failed = false;
};

libc_state& libc();

}  // namespace platform
}  // namespace zrk

namespace {
// Each including unit's share of the start-up check.
[[maybe_unused]] const bool zrk_platform_checked_in_unit = (zrk::check_platform(), true);
}  // namespace
