// CRC-64 with the reflected Jones polynomial; see crc64.hpp.
#include "zrk/random/crc64.hpp"

#include <array>

namespace zrk {
namespace {

// One step per bit of the reflected form: the low bit is shifted out and, if it was 1, the
// polynomial is XOR-ed in; after eight steps only the original low byte has been folded in.
constexpr std::uint64_t compute_entry(std::uint64_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool dropped = (value & 1) != 0;
    value >>= 1;
    if (dropped) {
      value ^= crc64_polynomial;
    }
  }
  return value;
}

constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < table.size(); ++i) {
    table[i] = compute_entry(i);
  }
  return table;
}

// Built at compile time, so lookups never see an uninitialised table.
constexpr std::array<std::uint64_t, 256> crc64_table = make_table();

}  // namespace

std::uint64_t crc64_table_entry(std::uint8_t index) { return crc64_table[index]; }

void crc64(std::uint64_t& state, std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) {
    // The low byte of the state, XOR-ed with the input byte, selects the entry, and the rest of
    // the state moves down one byte.
    state = crc64_table[(state ^ static_cast<std::uint64_t>(b)) & 0xFF] ^ (state >> 8);
  }
}

// Same bytes and result as the std::byte overload.
void crc64(std::uint64_t& state, std::span<const std::uint8_t> bytes) { crc64(state, std::as_bytes(bytes)); }

}  // namespace zrk
