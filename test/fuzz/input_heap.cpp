// Counts the live heap of one fuzz input with the tests' allocation probe and stops an input that
// holds more than KORVANE_FUZZ_INPUT_HEAP_MB (see input_heap.hpp); linked into every fuzz target and
// replay tool.
#include "input_heap.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "support/allocation_probe.hpp"

// The sanitizer prints the stack of the allocation that crossed the limit.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace korvane_fuzz {
namespace {

std::size_t limit_bytes() {
  const char* text = std::getenv("KORVANE_FUZZ_INPUT_HEAP_MB");
  const long long megabytes = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
  return megabytes > 0 ? static_cast<std::size_t>(megabytes) << 20 : 0;
}

const std::size_t limit = limit_bytes();

void write_text(const char* text) {
  [[maybe_unused]] const auto ignored = write(STDERR_FILENO, text, std::strlen(text));
}

// Runs inside the allocation: no heap, and an abort that libFuzzer keeps as a crash artifact.
[[noreturn]] void stop_input(std::size_t held, std::size_t size) {
  char text[200];
  std::snprintf(text, sizeof(text),
                "==korvane fuzz== ERROR: the input's live heap went over %zu MB (%zu MB after an allocation of %zu "
                "bytes)\n",
                limit >> 20, held >> 20, size);
  write_text(text);
  if (__sanitizer_print_stack_trace != nullptr)
    __sanitizer_print_stack_trace();
  write_text("SUMMARY: korvane fuzz: input heap over the limit\n");
  std::abort();
}

std::optional<korvane_test::AllocationProbe> probe;
std::size_t lastPeak = 0;

}  // namespace

input_heap_scope::input_heap_scope() { probe.emplace(limit, limit > 0 ? &stop_input : nullptr); }

input_heap_scope::~input_heap_scope() {
  lastPeak = probe->peak();
  probe.reset();
}

std::size_t input_heap_scope::peak_bytes() { return probe ? probe->peak() : lastPeak; }

}  // namespace korvane_fuzz
