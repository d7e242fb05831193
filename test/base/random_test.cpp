// Random-number chain: the CRC-64 used for clock seeds, the fallback device, the global RANLUX48
// generator and the module generator.
#include "zrk/random/crc64.hpp"
#include "zrk/random/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace {

std::uint64_t crc64_of(std::uint64_t state, std::string_view text) {
  zrk::crc64(state, std::as_bytes(std::span<const char>(text.data(), text.size())));
  return state;
}

TEST(Crc64, KnownValues) {
  EXPECT_EQ(crc64_of(0x1234, ""), 0x1234u);             // no bytes leave the state alone
  EXPECT_EQ(crc64_of(0, "\x80"), 0x95AC9329AC4BC9B5u);  // table entry 128 is the polynomial
  EXPECT_EQ(zrk::crc64_table_entry(128), zrk::crc64_polynomial);
  EXPECT_EQ(zrk::crc64_table_entry(0), 0u);
  EXPECT_EQ(crc64_of(0, "123456789"), 0xE9C6D914C4B8D9CAu);
}

TEST(SeedFromClock, ReadingsAreFoldedMostSignificantByteFirst) {
  EXPECT_EQ(zrk::seed_from_clock_readings(0, 0), 0xB98E8816BF632C01u);
  EXPECT_EQ(zrk::seed_from_clock_readings(0x0102030405060708u, 0x1122334455667788u), 0xC915E416969BF429u);
}

TEST(RandomDevice, MissingDeviceFallsBackToSeededGenerator) {
  zrk::random_device device("no such random source");
  EXPECT_FALSE(device.has_device());
  EXPECT_FALSE(device.device_is_good());
  std::set<std::uint32_t> values;
  for (int i = 0; i < 8; ++i) {
    values.insert(device());
  }
  EXPECT_GT(values.size(), 1u);
}

TEST(GlobalPrng, IsRanlux48) {
  // The standard's check value: the 10000th output of a default-seeded engine.
  zrk::global_prng_engine engine;
  engine.discard(9999);
  EXPECT_EQ(engine(), 249142670248501u);
  // The global one is a single lazily made instance producing 48-bit values.
  EXPECT_EQ(&zrk::global_prng(), &zrk::global_prng());
  EXPECT_LT(zrk::global_prng()(), std::uint64_t{1} << 48);
}

TEST(ModuleLcg, StepsFromZero) {
  std::uint32_t state = 0;
  EXPECT_EQ(Korvane::NextLcg214013(state), 0u);
  EXPECT_EQ(state, 2531011u);
  EXPECT_EQ(Korvane::NextLcg214013(state), 38u);
  EXPECT_EQ(state, 2531011u * 214013u + 2531011u);  // wraps modulo 2^32
  EXPECT_EQ(Korvane::Lcg214013StateFromSeed(0), 2531011u);
  EXPECT_EQ(Korvane::Lcg214013StateFromSeed(0xFFFFFFFFu), 2531011u - 214013u);
}

}  // namespace
