// Counts the live heap of one fuzz input through the address sanitizer's allocation hooks (see
// input_heap.hpp); linked into every fuzz target and replay tool.
#include "input_heap.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_FUZZ_ASAN 1
#endif

#ifdef KORVANE_FUZZ_ASAN
// The sanitizer's allocator interface (g++ ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
void __sanitizer_print_stack_trace();
}
#endif

namespace korvane_fuzz {
namespace {

std::atomic<bool> counting{false};
// Bytes allocated minus bytes freed since the input started: memory the input freed that was
// allocated before it makes this negative, never the peak larger than what the input held.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

#ifdef KORVANE_FUZZ_ASAN
std::int64_t limit = 0;  // bytes; 0 for no limit
std::atomic<bool> reported{false};

void write_text(const char* text) {
  [[maybe_unused]] const auto ignored = write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void report_over_limit(std::size_t size) {
  char text[200];
  std::snprintf(text, sizeof(text),
                "==korvane fuzz== ERROR: the input's live heap went over %lld MB (%lld MB after an "
                "allocation of %zu bytes)\n",
                static_cast<long long>(limit >> 20), static_cast<long long>(live.load() >> 20), size);
  write_text(text);
  __sanitizer_print_stack_trace();
  write_text("SUMMARY: korvane fuzz: input heap over the limit\n");
  // libFuzzer keeps the input as a crash artifact; the replay tool stops on it.
  std::abort();
}

void on_malloc(const volatile void*, std::size_t size) {
  if (!counting.load(std::memory_order_relaxed))
    return;
  const std::int64_t now =
      live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
  std::int64_t before = peak.load(std::memory_order_relaxed);
  while (now > before && !peak.compare_exchange_weak(before, now, std::memory_order_relaxed)) {
  }
  if (limit > 0 && now > limit && !reported.exchange(true))
    report_over_limit(size);
}

void on_free(const volatile void* pointer) {
  // A pointer the allocator does not own is the sanitizer's to report (a bad or double free).
  if (!counting.load(std::memory_order_relaxed) || pointer == nullptr || !__sanitizer_get_ownership(pointer))
    return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

bool install_hooks() {
  const char* text = std::getenv("KORVANE_FUZZ_INPUT_HEAP_MB");
  limit = text != nullptr ? std::strtoll(text, nullptr, 10) << 20 : 0;
  return __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
}
#else
bool install_hooks() { return false; }
#endif

}  // namespace

input_heap_scope::input_heap_scope() {
  static const bool installed = install_hooks();
  (void)installed;
  live.store(0);
  peak.store(0);
  counting.store(true);
}

input_heap_scope::~input_heap_scope() { counting.store(false); }

std::size_t input_heap_scope::peak_bytes() { return static_cast<std::size_t>(peak.load()); }

}  // namespace korvane_fuzz
