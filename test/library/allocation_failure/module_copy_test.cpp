// Copying a module while memory runs out.
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>

#include "libkorvane/libkorvane.hpp"
#include "library/allocation_failure/failing_allocation.hpp"
#include "library/mod_bytes.hpp"

namespace {

// What a call lets out while every allocation through `new` fails.
template <typename Call>
std::string error_while_out_of_memory(Call call) {
  // Failing is switched on inside the try, and every exit path switches it off before returning,
  // so that allocations made after the call succeed.
  try {
    korvane_test::fail_every_allocation(true);
    call();
    korvane_test::fail_every_allocation(false);
    return "(no exception)";
  } catch (const korvane::exception& e) {
    korvane_test::fail_every_allocation(false);
    return e.what();
  } catch (const std::bad_alloc&) {
    korvane_test::fail_every_allocation(false);
    return "(std::bad_alloc let out)";
  }
}

}  // namespace

TEST(ModuleOutOfMemory, CopyingReportsOutOfMemoryAsTheLibrarysException) {
  std::ostringstream log;
  korvane::module mod(korvane_test::one_row_mod(), log);
  korvane::module other(korvane_test::one_row_mod(), log);
  // Copy construction of a loaded module must report running out of memory as the library's
  // exception with the text "out of memory", not let std::bad_alloc out.
  EXPECT_EQ(error_while_out_of_memory([&] { korvane::module copy(mod); }), "out of memory");
  // Copy assignment onto an existing module follows the same rule.
  EXPECT_EQ(error_while_out_of_memory([&] { other = mod; }), "out of memory");
}
