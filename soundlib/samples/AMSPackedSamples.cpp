// The unpacker of AMS packed sample data, which the sample data decoder calls for both AMS trackers:
// a run-length stage, then the bytes spread over the sample bit plane by bit plane, then deltas.
#include <algorithm>
#include <vector>

#include "soundlib/samples/PackedSampleUnpackers.hpp"

namespace Korvane {

namespace {

// Returns how many bytes the runs produced into scratch.
uint32_t ExpandAmsRuns(const std::byte* packed, uint32_t packedSize, std::vector<uint8_t>& scratch,
                       int8_t packCharacter) {
  const auto pack = static_cast<uint8_t>(packCharacter);
  const uint32_t destSize = static_cast<uint32_t>(scratch.size());
  uint32_t in = 0, out = 0;
  while (in < packedSize && out < destSize) {
    const auto byte = static_cast<uint8_t>(packed[in++]);
    if (byte != pack || in >= packedSize) {
      scratch[out++] = byte;
      continue;
    }
    const auto count = static_cast<uint8_t>(packed[in++]);
    if (count == 0 || in >= packedSize) {
      // An escaped pack character, or one cut short by the end of the data.
      scratch[out++] = pack;
      continue;
    }
    const auto value = static_cast<uint8_t>(packed[in++]);
    const uint32_t run = std::min<uint32_t>(count, destSize - out);
    std::fill_n(scratch.begin() + out, run, value);
    out += run;
  }
  return out;
}

// Bit t of the produced stream (most significant bit of each byte first) lands in bit
// 7 - t / L of byte t % L. Each byte is rotated by the number of passes completed before it.
void SpreadAmsBitPlanes(const std::vector<uint8_t>& scratch, uint32_t produced, uint8_t* dest, uint32_t destSize) {
  std::fill_n(dest, destSize, uint8_t{0});
  for (uint32_t j = 0; j < produced; j++) {
    const unsigned rotation = static_cast<unsigned>(uint64_t{8} * j / destSize) & 7;
    const uint8_t b = scratch[j];
    const auto rotated = static_cast<uint8_t>((b << rotation) | (b >> ((8 - rotation) & 7)));
    for (unsigned k = 0; k < 8; k++) {
      if (!((rotated >> (7 - k)) & 1))
        continue;
      const uint64_t t = uint64_t{8} * j + k;
      dest[t % destSize] |= static_cast<uint8_t>(1u << (7 - t / destSize));
    }
  }
}

}  // namespace

void UnpackAmsPacked(const std::byte* packed, uint32_t packedSize, std::byte* dest, uint32_t destSize,
                     int8_t packCharacter) {
  if (destSize == 0 || packed == nullptr || dest == nullptr)
    return;
  std::vector<uint8_t> scratch(destSize, 0);
  const uint32_t produced = ExpandAmsRuns(packed, packedSize, scratch, packCharacter);
  auto* out = reinterpret_cast<uint8_t*>(dest);
  SpreadAmsBitPlanes(scratch, produced, out, destSize);

  // Sign-magnitude deltas, subtracted from a running sum.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < produced; i++) {
    const uint8_t v = out[i];
    int delta = v;
    if (v != 0x80 && (v & 0x80))
      delta = -(v & 0x7F);
    sum = static_cast<uint8_t>(sum - delta);
    out[i] = sum;
  }
}

}  // namespace Korvane
