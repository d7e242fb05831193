// MO3 music-data unpacking and the delta sample codes.
#include "soundlib/loaders/MO3Unpack.hpp"

#include <algorithm>
#include <limits>

namespace Korvane {

// m_data keeps the current byte's unread bits above a marker 1, and each call shifts the next bit
// up to bit 8. When the low eight bits reach zero, only the marker is left, so a new byte is
// loaded: its top bit is returned, and its other seven follow with a fresh marker. For 0xA5 the
// first call returns 1 and leaves 0x4B; the next call returns 0. m_data starts at 0, so the first
// call always loads a byte.
bool MO3ControlBits::Read(std::uint32_t& bit) {
  m_data <<= 1;
  bit = (m_data >> 8) & 1;
  m_data &= 0xFF;
  if (m_data == 0) {
    if (!m_file.can_read(1))
      return false;
    const std::uint8_t next = m_file.read_int_le<std::uint8_t>();
    m_data = ((std::uint32_t{next} << 1) + 1) & 0xFF;
    bit = next >> 7;
  }
  return true;
}

namespace {

// v = 1, then one bit per step while the following bit is 1. A missing byte only ends the loop.
std::uint32_t ReadGamma(MO3ControlBits& bits) {
  // Each step reads a data bit, then a continue bit. The bits 0,1,1,0 give 1 → 2 → 5. If the very
  // first bit is missing, the result is 1.
  std::uint32_t value = 1, bit = 0, more = 0;
  do {
    if (!bits.Read(bit))
      break;
    value = (value << 1) + bit;
    if (!bits.Read(more))
      break;
  } while (more);
  return value;
}

}  // namespace

bool UnpackMO3Data(zrk::IO::FileReader& file, std::vector<std::byte>& output, std::uint32_t size) {
  output.clear();
  if (size == 0)
    return true;
  // The first byte is always a literal. After it, each control bit picks a literal byte (0) or a
  // copy from earlier output (1).
  output.push_back(static_cast<std::byte>(file.read_int_le<std::uint8_t>()));
  MO3ControlBits bits(file);
  std::int64_t previousOffset = 0;
  while (output.size() < size) {
    std::uint32_t bit = 0;
    if (!bits.Read(bit))
      return false;
    if (bit == 0) {
      if (!file.can_read(1))
        return false;
      output.push_back(static_cast<std::byte>(file.read_int_le<std::uint8_t>()));
      continue;
    }
    std::uint64_t n = ReadGamma(bits);
    std::int64_t offset;
    std::int64_t adjustment;
    // A distance code of 2 reuses the last copy's distance and adds nothing to the length.
    if (n == 2) {
      offset = previousOffset;
      adjustment = 0;
    } else {
      if (!file.can_read(1))
        return false;
      const std::uint8_t low = file.read_int_le<std::uint8_t>();
      // The distance is the complement of (n − 3) × 256 + next byte, a negative offset. For
      // example, n = 3 with byte 0 gives −1, the last byte written; n = 4 with byte 0x10 gives
      // −273.
      offset = ~static_cast<std::int64_t>(((n - 3) << 8) | low);
      previousOffset = offset;
      // Farther copies get one to three extra bytes of length.
      adjustment = offset >= -1280 ? 1 : offset >= -32000 ? 2 : 3;
    }
    // Two control bits give a length code of 1..3; a code of 0 means a gamma code plus 2 follows
    // instead.
    n = 0;
    for (int i = 0; i < 2; i++) {
      if (!bits.Read(bit))
        return false;
      n = 2 * n + bit;
    }
    if (n == 0)
      n = std::uint64_t{ReadGamma(bits)} + 2;
    const std::int64_t length = static_cast<std::int64_t>(n) + adjustment;
    if (length <= 0 || offset >= 0 || static_cast<std::uint64_t>(length) > size - output.size() ||
        static_cast<std::uint64_t>(-offset) > output.size())
      return false;
    // Byte by byte: a short distance repeats the bytes just written.
    std::size_t source = output.size() - static_cast<std::size_t>(-offset);
    for (std::int64_t i = 0; i < length; i++)
      output.push_back(output[source++]);
  }
  return true;
}

namespace {

// One packed value: a variable-length prefix, then `dh` more bits; the result is the delta, and
// `dh` adapts to the size of the values seen.
std::uint32_t ReadDelta(MO3ControlBits& bits, std::uint32_t& dh, bool sixteenBit) {
  const std::uint32_t mask = sixteenBit ? 0xFFFF : 0xFF;
  std::uint32_t value = 0, bit = 0, more = 0;
  const auto take = [&]() {
    if (!bits.Read(bit))
      return false;
    value = ((value << 1) + bit) & mask;
    return true;
  };
  bool ok = true;
  if (sixteenBit && dh < 5) {
    do {
      ok = take() && take() && bits.Read(more);
    } while (ok && more);
  } else {
    do {
      ok = take() && bits.Read(more);
    } while (ok && more);
  }
  for (std::uint32_t i = 0; ok && i < dh; i++)
    ok = take();
  // cl is the highest set bit of value (1 below 4), and dh moves halfway toward it, rounded down.
  // For 8-bit data, dh 4 with value 0x41 gives cl 6 and a new dh of 5.
  std::uint32_t cl = 1;
  if (value >= 4) {
    cl = sixteenBit ? 15 : 7;
    while (((1u << cl) & value) == 0 && cl > 1)
      cl--;
  }
  dh = (dh + cl) >> 1;
  // The lowest bit is the sign: 1 positive, 0 negative (the complement of the magnitude).
  const std::uint32_t magnitude = value >> 1;
  return ((value & 1) ? magnitude : ~magnitude) & mask;
}

// The stream stores every frame of channel 0 before channel 1, and they are written interleaved.
// dh, previous and predicted carry over from one channel to the next.
template <typename T>
void UnpackDelta(zrk::IO::FileReader& data, T* frames, std::uint32_t length, std::uint8_t channels, bool prediction) {
  using Unsigned = std::make_unsigned_t<T>;
  constexpr bool sixteenBit = sizeof(T) == 2;
  MO3ControlBits bits(data);
  std::uint32_t dh = sixteenBit ? 8 : 4;
  T previous = 0;
  std::int32_t predicted = 0;
  for (std::uint8_t chn = 0; chn < channels; chn++) {
    for (std::uint32_t i = 0; i < length; i++) {
      const auto delta = static_cast<Unsigned>(ReadDelta(bits, dh, sixteenBit));
      T sample;
      if (!prediction) {
        sample = static_cast<T>(static_cast<Unsigned>(delta + static_cast<Unsigned>(previous)));
      } else {
        sample = static_cast<T>(static_cast<Unsigned>(delta + static_cast<Unsigned>(predicted)));
        // The next prediction extrapolates linearly as 2 × sample − previous, adds half the signed
        // delta, then is clamped to T's range.
        predicted = 2 * std::int32_t{sample} + (static_cast<T>(delta) >> 1) - previous;
        predicted = std::clamp<std::int32_t>(predicted, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      }
      frames[std::size_t{i} * channels + chn] = sample;
      previous = sample;
    }
  }
}

}  // namespace

void UnpackMO3DeltaSample(zrk::IO::FileReader data, void* frames, std::uint32_t length, std::uint8_t channels,
                          bool sixteenBit, bool prediction) {
  if (sixteenBit)
    UnpackDelta(data, static_cast<std::int16_t*>(frames), length, channels, prediction);
  else
    UnpackDelta(data, static_cast<std::int8_t*>(frames), length, channels, prediction);
}

}  // namespace Korvane
