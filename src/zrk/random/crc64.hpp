// CRC-64 with the reflected Jones polynomial; the clock seed of the random-number chain folds the
// clock readings through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zrk {

inline constexpr std::uint64_t crc64_polynomial = 0x95AC9329AC4BC9B5ull;

// Entry i of the byte table: i shifted right eight times, the polynomial XOR-ed in after each
// shift that dropped a 1 bit.
std::uint64_t crc64_table_entry(std::uint8_t index);

// Updates the state with each byte in turn; no initial or final inversion.
void crc64(std::uint64_t& state, std::span<const std::byte> bytes);
void crc64(std::uint64_t& state, std::span<const std::uint8_t> bytes);

}  // namespace zrk
