// Measures the largest single heap allocation made while a probe is alive, how many were made, and
// the most heap held at once beyond what was held when it started, so that tests of hostile input can show that a count
// read from a file did not turn into a huge allocation or into millions of small ones. Works in the
// sanitizer builds (through the sanitizer's allocation hooks); elsewhere `available()` is false.
#pragma once

#include <cstddef>

namespace korvane_test {

class AllocationProbe {
public:
  AllocationProbe();
  // Calls `overLimit` (once, from inside the allocation) when the heap held goes over `limit` bytes;
  // the fuzz targets stop an input there, with the stack of the allocation that crossed it.
  AllocationProbe(std::size_t limit, void (*overLimit)(std::size_t held, std::size_t size));
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  static bool available();
  std::size_t largest() const;
  std::size_t peak() const;
  // How many allocations were made.
  std::size_t count() const;
  // The bytes the program holds on the heap now (0 where the probe is not available).
  static std::size_t held_now();
};

}  // namespace korvane_test
