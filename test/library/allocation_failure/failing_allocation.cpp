// Replaces the global allocation operator for the out-of-memory tests, and wraps malloc, calloc and
// realloc of this program's own code (the library is linked in statically) at link time; the other
// test programs keep the sanitizer's own.
#include "library/allocation_failure/failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace korvane_test {

namespace {

bool g_failEvery = false;
bool g_counting = false;
std::size_t g_counted = 0;
std::size_t g_failAt = 0;

bool this_allocation_fails() {
  if (g_failEvery)
    return true;
  if (!g_counting)
    return false;
  return ++g_counted == g_failAt;
}

}  // namespace

void fail_every_allocation(bool fail) { g_failEvery = fail; }

void fail_nth_allocation(std::size_t n) {
  g_counted = 0;
  g_failAt = n;
  g_counting = true;
}

std::size_t stop_counting_allocations() {
  g_counting = false;
  return g_counted;
}

}  // namespace korvane_test

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

void* __wrap_malloc(std::size_t size) { return korvane_test::this_allocation_fails() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return korvane_test::this_allocation_fails() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  return korvane_test::this_allocation_fails() ? nullptr : __real_realloc(block, size);
}
}

// Every form that is not over-aligned, so that each allocation pairs with its own release.
void* operator new(std::size_t size) {
  if (korvane_test::this_allocation_fails())
    throw std::bad_alloc();
  if (void* block = __real_malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return korvane_test::this_allocation_fails() ? nullptr : __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
