// Largest-allocation probe over the sanitizer runtime's allocation hooks.
#include "support/allocation_probe.hpp"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace korvane_test {

namespace {

std::atomic<bool> g_active{false};
std::atomic<std::size_t> g_largest{0};

#if defined(__SANITIZE_ADDRESS__)
void OnMalloc(const volatile void*, std::size_t size) {
  if (g_active.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
}

void OnFree(const volatile void*) {}

bool InstallHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
#else
bool InstallHooks() { return false; }
#endif

}  // namespace

AllocationProbe::AllocationProbe() {
  InstallHooks();
  g_largest = 0;
  g_active = true;
}

AllocationProbe::~AllocationProbe() { g_active = false; }

bool AllocationProbe::available() { return InstallHooks(); }

std::size_t AllocationProbe::largest() const { return g_largest.load(); }

std::size_t AllocationProbe::held_now() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

}  // namespace korvane_test
