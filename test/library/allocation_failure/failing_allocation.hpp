// The allocation operator of the out-of-memory tests, which a test can make fail: every allocation
// through `new` for a while, or only the nth one counted from a given moment.
#pragma once

#include <cstddef>

namespace korvane_test {

// While set, every allocation through `new` fails.
void fail_every_allocation(bool fail);

// From now on, counts allocations through `new` and fails the nth (1-based) only; 0 counts without
// failing any.
void fail_nth_allocation(std::size_t n);

// Stops counting; returns how many allocations were counted since `fail_nth_allocation`.
std::size_t stop_counting_allocations();

}  // namespace korvane_test
