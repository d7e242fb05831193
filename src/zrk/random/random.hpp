// The random-number chain: a process-wide random device (with a clock-seeded fallback), the
// process-wide RANLUX48 generator seeded from it, and the small per-module generator that the
// engine's random effects draw from. Module objects, dither and plug-ins call these.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace zrk {

// Folds two clock readings (nanoseconds since 1970) into a seed: CRC-64 from all ones over the
// eight bytes of each reading, most significant byte first, without final inversion.
std::uint64_t seed_from_clock_readings(std::uint64_t first, std::uint64_t second);

// The same over two readings of the system clock.
std::uint64_t seed_from_clock();

// The platform's random device when it exists, with a Mersenne Twister fallback seeded from the
// clock for platforms whose device is missing, broken or merely a pseudo-random generator.
class random_device {
public:
  using result_type = std::uint32_t;

  explicit random_device(std::string token = {});
  ~random_device();
  random_device(const random_device&) = delete;
  random_device& operator=(const random_device&) = delete;

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }

  result_type operator()();

  bool has_device() const { return m_device != nullptr; }
  bool device_is_good() const { return m_good; }

private:
  result_type draw_fallback(result_type device_value);

  std::string m_token;
  std::unique_ptr<std::random_device> m_device;
  bool m_good = false;
  std::unique_ptr<std::mt19937> m_fallback;
};

// Created on first use, destroyed at process exit; not locked (the library runs on one thread).
random_device& global_random_device();

// RANLUX48: 48-bit subtract-with-carry (lags 5 and 12) using 11 of every 389 values.
using global_prng_engine = std::ranlux48;

// Created on first use from 12 values of the global random device mixed by a seed sequence;
// never reseeded.
global_prng_engine& global_prng();

}  // namespace zrk

namespace Korvane {

// The module generator's step: returns the high half of the state, then advances the state as
// x * 214013 + 2531011 (modulo 2^32).
inline std::uint32_t NextLcg214013(std::uint32_t& state) {
  const std::uint32_t value = state >> 16;
  state = state * 214013u + 2531011u;
  return value;
}

// The state a new module object starts from, given one 32-bit draw g: g * 214013 + 2531011.
inline std::uint32_t Lcg214013StateFromSeed(std::uint32_t g) { return g * 214013u + 2531011u; }

// A fresh module state from one draw of the process-wide generator, so that two modules in one
// process start differently.
std::uint32_t NewModuleRandomState();

}  // namespace Korvane
