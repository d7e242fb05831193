// The allocation operator and the C allocation functions of the out-of-memory tests, which a test can
// make fail: every allocation for a while, or only the nth one counted from a given moment. An
// allocation is one call of `new`, malloc, calloc or realloc made by this program's code and the
// library's.
#pragma once

#include <cstddef>

namespace korvane_test {

// While set, every allocation fails.
void fail_every_allocation(bool fail);

// From now on, counts allocations and fails the nth (1-based) only; 0 counts without failing any.
void fail_nth_allocation(std::size_t n);

// Stops counting; returns how many allocations were counted since `fail_nth_allocation`.
std::size_t stop_counting_allocations();

}  // namespace korvane_test
