// The heap one fuzz input holds at its peak, counted by the address sanitizer's allocation hooks
// (the tests' allocation probe), so that a memory finding is the input's own. A worker's resident
// size grows across inputs (the sanitizer's quarantine and the allocator's caches keep freed memory),
// so the fuzzer's limit on the process cannot tell a hungry input from a long-running worker. With
// KORVANE_FUZZ_INPUT_HEAP_MB set, an input whose live allocations go over that many megabytes stops
// the run with the stack of the allocation that crossed it. The fuzz targets open an
// `input_heap_scope` around each input; without the sanitizer it does nothing.
#pragma once

#include <cstddef>

namespace korvane_fuzz {

class input_heap_scope {
public:
  input_heap_scope();
  ~input_heap_scope();
  input_heap_scope(const input_heap_scope&) = delete;
  input_heap_scope& operator=(const input_heap_scope&) = delete;

  // The most bytes the input held at once so far (0 without the sanitizer).
  static std::size_t peak_bytes();
};

}  // namespace korvane_fuzz
