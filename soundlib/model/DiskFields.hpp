// Little-endian integer fields for the fixed on-disk records of module and sample files. A record
// built from these fields has the exact size and byte layout of the file, whatever the host byte
// order, so readers copy it whole from a FileReader and writers hand its bytes out unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Korvane {

template <typename T>
struct LittleEndianField {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
  std::uint8_t bytes[sizeof(T)];

  T get() const {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value = static_cast<std::make_unsigned_t<T>>(value | (static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i)));
    return static_cast<T>(value);
  }
  void set(T value) {
    const auto raw = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  }
  operator T() const { return get(); }
  LittleEndianField& operator=(T value) {
    set(value);
    return *this;
  }
};

using uint16le = LittleEndianField<std::uint16_t>;
using uint32le = LittleEndianField<std::uint32_t>;
using int16le = LittleEndianField<std::int16_t>;
using int32le = LittleEndianField<std::int32_t>;
static_assert(sizeof(uint16le) == 2 && alignof(uint16le) == 1);
static_assert(sizeof(uint32le) == 4 && alignof(uint32le) == 1);

// The same for the big-endian records of Amiga formats.
template <typename T>
struct BigEndianField {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
  std::uint8_t bytes[sizeof(T)];

  T get() const {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    return static_cast<T>(value);
  }
  operator T() const { return get(); }
};

using uint16be = BigEndianField<std::uint16_t>;
using uint32be = BigEndianField<std::uint32_t>;
using int16be = BigEndianField<std::int16_t>;
static_assert(sizeof(uint16be) == 2 && alignof(uint16be) == 1);
static_assert(sizeof(uint32be) == 4 && alignof(uint32be) == 1);

// Whether a four-byte field holds the given characters.
inline bool MagicEquals(const char (&field)[4], const char (&magic)[5]) {
  return field[0] == magic[0] && field[1] == magic[1] && field[2] == magic[2] && field[3] == magic[3];
}
inline void SetMagic(char (&field)[4], const char (&magic)[5]) {
  for (int i = 0; i < 4; ++i)
    field[i] = magic[i];
}

}  // namespace Korvane
