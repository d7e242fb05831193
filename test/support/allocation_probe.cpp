// Largest-allocation probe over the sanitizer runtime's allocation hooks.
#include "support/allocation_probe.hpp"

#include <atomic>
#include <cstdint>

// g++ names the address sanitizer with a macro, clang (which builds the fuzz targets) as a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_PROBE_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_PROBE_HOOKS 1
#endif

#ifdef KORVANE_PROBE_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" int __sanitizer_get_ownership(const volatile void* p);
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
std::int64_t g_limit = 0;  // 0: none
void (*g_overLimit)(std::size_t held, std::size_t size) = nullptr;
std::atomic<bool> g_overLimitCalled{false};

void RaiseTo(auto& atomic, auto value) {
  auto seen = atomic.load(std::memory_order_relaxed);
  while (value > seen && !atomic.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

#ifdef KORVANE_PROBE_HOOKS
void OnMalloc(const volatile void*, std::size_t size) {
  if (g_active.load(std::memory_order_relaxed)) {
    RaiseTo(g_largest, size);
    g_count.fetch_add(1, std::memory_order_relaxed);
    const auto held =
        g_held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
    RaiseTo(g_peak, held);
    if (g_limit > 0 && held > g_limit && !g_overLimitCalled.exchange(true))
      g_overLimit(static_cast<std::size_t>(held), size);
  }
}

void OnFree(const volatile void* pointer) {
  // A pointer the allocator does not own is the sanitizer's to report (a bad or double free).
  if (g_active.load(std::memory_order_relaxed) && pointer != nullptr && __sanitizer_get_ownership(pointer))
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

AllocationProbe::AllocationProbe() : AllocationProbe(0, nullptr) {}

AllocationProbe::AllocationProbe(std::size_t limit, void (*overLimit)(std::size_t held, std::size_t size)) {
  InstallHooks();
  g_largest = 0;
  g_count = 0;
  g_held = 0;
  g_peak = 0;
  g_limit = overLimit != nullptr ? static_cast<std::int64_t>(limit) : 0;
  g_overLimit = overLimit;
  g_overLimitCalled = false;
  g_active = true;
}

AllocationProbe::~AllocationProbe() { g_active = false; }

bool AllocationProbe::available() { return InstallHooks(); }

std::size_t AllocationProbe::largest() const { return g_largest.load(); }

std::size_t AllocationProbe::count() const { return g_count.load(); }

std::size_t AllocationProbe::peak() const { return static_cast<std::size_t>(g_peak.load()); }

std::size_t AllocationProbe::held_now() {
#ifdef KORVANE_PROBE_HOOKS
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

}  // namespace korvane_test
