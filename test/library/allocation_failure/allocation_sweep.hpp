// The sweep of the import and copy tests: a call into a playing song, repeated with each of its
// allocations failing in turn, compared with the song's slots before and after an unfailed call.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "library/allocation_failure/failing_allocation.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace korvane_test {

inline std::uint32_t hash_of(const void* data, std::size_t bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < bytes; i++)
    hash = (hash ^ static_cast<const std::uint8_t*>(data)[i]) * 16777619u;
  return hash;
}

// Runs `call` on a fresh song from `song` without failing, then once for every allocation it makes,
// failing that one: a call that reports success leaves the slots (as `slots` writes them) an
// unfailed call leaves, one that fails (false or std::bad_alloc) leaves them as they were, and the
// song plays on for `frames` frames.
inline void sweep_allocations(const std::function<LoadedModule()>& song,
                              const std::function<std::string(const Korvane::CSoundFile&)>& slots,
                              const std::function<bool(Korvane::CSoundFile&)>& call, std::uint32_t frames) {
  LoadedModule whole = song();
  const std::string before = slots(*whole.sndFile);
  fail_nth_allocation(0);
  ASSERT_TRUE(call(*whole.sndFile));
  const std::size_t allocations = stop_counting_allocations();
  const std::string after = slots(*whole.sndFile);
  ASSERT_NE(before, after);
  int failures = 0;
  for (std::size_t n = 1; n <= allocations && failures < 5; n++) {
    LoadedModule failing = song();
    bool answered = false, threw = false;
    fail_nth_allocation(n);
    try {
      answered = call(*failing.sndFile);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    stop_counting_allocations();
    const std::string left = slots(*failing.sndFile);
    const bool clean = answered ? left == after : left == before;
    if (!clean)
      failures++;
    EXPECT_TRUE(clean) << "allocation " << n << " of " << allocations << " failing: "
                       << (answered ? "answered true"
                           : threw  ? "let out std::bad_alloc"
                                    : "answered false")
                       << " and left\n"
                       << left << "instead of\n"
                       << (answered ? after : before);
    render_frames(*failing.sndFile, frames);
  }
}

}  // namespace korvane_test
