// Calls of the public classes while memory runs out. A program of its own, because it replaces the
// global allocation operator with one that a test can make fail; the other library tests keep the
// sanitizer's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "libkorvane/libkorvane.hpp"
#include "library/mod_bytes.hpp"

namespace {

bool g_allocations_fail = false;

// What a call lets out while every allocation through `new` fails.
template <typename Call>
std::string error_while_out_of_memory(Call call) {
  try {
    g_allocations_fail = true;
    call();
    g_allocations_fail = false;
    return "(no exception)";
  } catch (const korvane::exception& e) {
    g_allocations_fail = false;
    return e.what();
  } catch (const std::bad_alloc&) {
    g_allocations_fail = false;
    return "(std::bad_alloc let out)";
  }
}

}  // namespace

// Every form that is not over-aligned, so that each allocation pairs with its own release.
void* operator new(std::size_t size) {
  if (g_allocations_fail)
    throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return g_allocations_fail ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

TEST(ModuleOutOfMemory, CopyingReportsOutOfMemoryAsTheLibrarysException) {
  std::ostringstream log;
  korvane::module mod(korvane_test::one_row_mod(), log);
  korvane::module other(korvane_test::one_row_mod(), log);
  EXPECT_EQ(error_while_out_of_memory([&] { korvane::module copy(mod); }), "out of memory");
  EXPECT_EQ(error_while_out_of_memory([&] { other = mod; }), "out of memory");
}
