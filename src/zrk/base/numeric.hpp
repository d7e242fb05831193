// Saturating narrowing conversions and the buffer growth rule. Every store of a wider or floating-point
// value into a narrower integer in the engine, the mixer and the loaders goes through these.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zrk {

inline std::int32_t saturate_cast_int64_to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

inline std::uint32_t saturate_cast_int64_to_uint32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, INT64_C(0xFFFFFFFF)));
}

inline std::uint32_t saturate_cast_uint64_to_uint32(std::uint64_t value) {
  return (value >> 32) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The rounding functions round half away from zero and test the bounds on the rounded value. A NaN
// (which a damaged file can produce) gives 0 rather than an undefined conversion.
inline std::uint32_t saturate_round_to_uint32(double value) {
  const double r = std::round(value);
  if (std::isnan(r) || r <= 0.0)
    return 0;
  if (r >= 4294967295.0)
    return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

inline std::uint8_t saturate_round_to_uint8(float value) {
  const float r = std::round(value);
  if (std::isnan(r) || r <= 0.0f)
    return 0;
  if (r >= 255.0f)
    return 255;
  return static_cast<std::uint8_t>(r);
}

inline std::int32_t saturate_round_to_int32(double value) {
  const double r = std::round(value);
  if (std::isnan(r))
    return 0;
  if (r >= 2147483647.0)
    return INT32_MAX;
  if (r <= -2147483648.0)
    return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// Drops the fraction of a value the caller has already rounded, saturating at the int32 range.
inline std::int32_t saturate_trunc_float_to_int32(float value) {
  if (std::isnan(value))
    return 0;
  if (value >= 2147483648.0f)
    return INT32_MAX;
  if (value <= -2147483648.0f)
    return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Grows a buffer capacity by half, never wrapping: 0 and 1 give 2.
template <typename Size>
Size exponential_grow(Size size) {
  static_assert(std::is_unsigned_v<Size>);
  if (size <= 1)
    return 2;
  return size + std::min<Size>(size / 2, std::numeric_limits<Size>::max() - size);
}

}  // namespace zrk

namespace Korvane {

inline std::int32_t RoundToInt32Saturated(float value) {
  const float r = std::round(value);
  if (std::isnan(r))
    return 0;
  if (r >= 2147483648.0f)
    return INT32_MAX;
  if (r <= -2147483648.0f)
    return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

inline std::int32_t RoundToInt32Saturated(double value) { return zrk::saturate_round_to_int32(value); }

inline std::int16_t SaturateToInt16(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

// Limits an already rounded value to the int16 range; a value that is not a number (a degenerate
// table parameter gives 0 / 0) becomes 0 instead of an undefined conversion.
inline std::int16_t ClampRoundedToInt16(double value) {
  if (std::isnan(value))
    return 0;
  return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
}

inline float ClampFloat(float value, float low, float high) { return std::min(std::max(value, low), high); }

}  // namespace Korvane
