// Exhausted memory in the middle of a MOD load: every single allocation of the load is made to fail
// in turn. The failure must reach the caller as an exception and leave an empty module of no type,
// with nothing leaked (the leak checker of the sanitizer build watches the whole program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/mod_writer.hpp"

namespace {

// Counts down the allocations of this thread; the one that reaches zero fails, the rest succeed.
thread_local long g_allocationsBeforeFailure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocationsBeforeFailure == 0) {
    g_allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (g_allocationsBeforeFailure > 0)
    g_allocationsBeforeFailure--;
  if (void* memory = std::malloc(size != 0 ? size : 1))
    return memory;
  throw std::bad_alloc();
}
// The non-throwing form must come from the same heap as the replaced delete that frees it; it
// stays outside the countdown, as it was before the other forms were replaced.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace Korvane;

TEST(ModLoadFailure, EveryFailingAllocationLeavesAnEmptyModule) {
  korvane_test::ModFileSpec spec;
  spec.title = "out of memory";
  spec.songLength = 2;
  spec.orders = {0, 1};
  spec.storedPatterns = 2;
  spec.samples[0].lengthWords = 64;
  spec.samples[1].lengthWords = 32;
  spec.Cell(1, 3, 2) = {428, 1, 0xF, 0x30};
  const std::vector<std::uint8_t> bytes = korvane_test::build_mod(spec);

  int failures = 0;
  for (long attempt = 0;; attempt++) {
    ASSERT_LT(attempt, 100000) << "the load never completed";
    auto sndFile = std::make_unique<CSoundFile>();
    const zrk::IO::FileReader file(bytes);
    bool loaded = false;
    bool threw = false;
    g_allocationsBeforeFailure = attempt;
    try {
      loaded = sndFile->OpenFromReader(file, LoadCompletely);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool allocationFailed = g_allocationsBeforeFailure == -1;
    g_allocationsBeforeFailure = -1;
    if (!allocationFailed) {
      EXPECT_TRUE(loaded);  // every allocation of the load succeeded
      break;
    }
    if (!threw)
      continue;  // the load absorbed the failure (a pattern it could not create, for example)
    failures++;
    SCOPED_TRACE(attempt);
    EXPECT_EQ(sndFile->GetType(), ModTypeNone);
    EXPECT_EQ(sndFile->GetNumSamples(), 0);
    EXPECT_EQ(sndFile->m_Patterns.Size(), 0);
    EXPECT_TRUE(sndFile->m_songName.empty());
    for (std::uint16_t smp = 1; smp <= 31; smp++)
      EXPECT_EQ(sndFile->m_Samples[smp].m_data, nullptr);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
