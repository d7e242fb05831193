// The random-number chain; see random.hpp.
#include "zrk/random/random.hpp"

#include <array>
#include <chrono>
#include <vector>

#include "zrk/random/crc64.hpp"

namespace zrk {
namespace {

// Most significant byte first: i = 0 takes bits 56 to 63, so 0x0102030405060708 is fed as 01, 02,
// ..., 08.
void crc64_big_endian(std::uint64_t& state, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  }
  crc64(state, std::span<const std::uint8_t>(bytes));
}

// System clock time since the epoch, counted in nanoseconds.
std::uint64_t clock_unix_nanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace

// Order matters: the state left by the first reading is the start for the second, so swapping the
// two readings usually gives another seed.
std::uint64_t seed_from_clock_readings(std::uint64_t first, std::uint64_t second) {
  std::uint64_t state = ~std::uint64_t{0};
  crc64_big_endian(state, first);
  crc64_big_endian(state, second);
  return state;
}

// Two back-to-back readings; both go into the seed.
std::uint64_t seed_from_clock() {
  const std::uint64_t first = clock_unix_nanoseconds();
  const std::uint64_t second = clock_unix_nanoseconds();
  return seed_from_clock_readings(first, second);
}

// An empty token asks for the default device; a token the library rejects throws, which leaves no
// device and sends every draw to the fallback.
random_device::random_device(std::string token) : m_token(std::move(token)) {
  try {
    m_device = m_token.empty() ? std::make_unique<std::random_device>() : std::make_unique<std::random_device>(m_token);
    // A device that reports no entropy is a pseudo-random generator in disguise.
    m_good = m_device->entropy() > 0.0;
  } catch (...) {
    m_device.reset();
    m_good = false;
  }
}

random_device::~random_device() = default;

// A throwing device is dropped for good; while the device exists and reports entropy its value is
// returned as is, otherwise that value (0 when there is no device) is XOR-ed with a fallback draw.
random_device::result_type random_device::operator()() {
  result_type value = 0;
  if (m_device) {
    try {
      value = static_cast<result_type>((*m_device)());
    } catch (...) {
      m_device.reset();
      m_good = false;
    }
  }
  if (m_device && m_good) {
    return value;
  }
  return draw_fallback(value);
}

// The fallback is built once, on first need: the seed's high and low 32-bit halves, then one word
// per token character as an unsigned byte, so token "ab" gives four words.
random_device::result_type random_device::draw_fallback(result_type device_value) {
  if (!m_fallback) {
    const std::uint64_t seed = seed_from_clock();
    std::vector<std::uint32_t> words{static_cast<std::uint32_t>(seed >> 32), static_cast<std::uint32_t>(seed)};
    for (const char c : m_token) {
      words.push_back(static_cast<unsigned char>(c));
    }
    std::seed_seq sequence(words.begin(), words.end());
    m_fallback = std::make_unique<std::mt19937>(sequence);
  }
  return device_value ^ static_cast<result_type>((*m_fallback)());
}

// One instance per process, built on the first call.
random_device& global_random_device() {
  static random_device device;
  return device;
}

// The 12 device draws are mixed by the seed sequence into the RANLUX48 state; later calls return
// the same engine.
global_prng_engine& global_prng() {
  static global_prng_engine engine = [] {
    random_device& device = global_random_device();
    std::array<std::uint32_t, 12> values{};
    for (std::uint32_t& value : values) {
      value = device();
    }
    std::seed_seq sequence(values.begin(), values.end());
    return global_prng_engine(sequence);
  }();
  return engine;
}

}  // namespace zrk

namespace Korvane {

// Only the low 32 bits of the 48-bit draw are kept, then advanced once by the module generator's
// step.
std::uint32_t NewModuleRandomState() {
  return Lcg214013StateFromSeed(static_cast<std::uint32_t>(zrk::global_prng()()));
}

}  // namespace Korvane
