// Largest-allocation probe over the sanitizer runtime's allocation hooks.
#include "support/allocation_probe.hpp"

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace korvane_test {

namespace {

std::atomic<bool> g_active{false};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_count{0};
// Bytes allocated minus bytes freed since the probe started (frees of older blocks may make it
// negative), and its highest value.
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};

void RaiseTo(auto& atomic, auto value) {
  auto seen = atomic.load(std::memory_order_relaxed);
  while (value > seen && !atomic.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

#if defined(__SANITIZE_ADDRESS__)
void OnMalloc(const volatile void*, std::size_t size) {
  if (g_active.load(std::memory_order_relaxed)) {
    RaiseTo(g_largest, size);
    g_count.fetch_add(1, std::memory_order_relaxed);
    const auto held =
        g_held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
    RaiseTo(g_peak, held);
  }
}

void OnFree(const volatile void* pointer) {
  if (g_active.load(std::memory_order_relaxed) && pointer != nullptr)
    g_held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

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
  g_count = 0;
  g_held = 0;
  g_peak = 0;
  g_active = true;
}

AllocationProbe::~AllocationProbe() { g_active = false; }

bool AllocationProbe::available() { return InstallHooks(); }

std::size_t AllocationProbe::largest() const { return g_largest.load(); }

std::size_t AllocationProbe::count() const { return g_count.load(); }

std::size_t AllocationProbe::peak() const { return static_cast<std::size_t>(g_peak.load()); }

std::size_t AllocationProbe::held_now() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

}  // namespace korvane_test
