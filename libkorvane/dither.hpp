// The dither state of one opened module: four kinds of noise that 16-bit output can be dithered
// with (none, simple error feedback, trellic noise, and a second slot of the simple kind), and the
// conversion of one fixed-point mix sample (27 fractional bits) to int16 through each of them. The
// output targets of the read calls convert through it; the `dither` ctl switches the kind.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <variant>
#include <vector>

namespace korvane {

// Fixed-point mix samples carry 27 fractional bits: 1.0 is 2^27.
inline constexpr int MixFractionalBits = 27;

namespace dither_detail {
inline constexpr int FixedToInt16Shift = MixFractionalBits + 1 - 16;  // 12
inline constexpr std::int64_t HalfStep = std::int64_t(1) << (FixedToInt16Shift - 1);

// Every sum is formed in 64 bits, so a sample near either end of the int32 range clips like any
// other sample beyond full scale.
inline std::int16_t ClipShifted(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v >> FixedToInt16Shift, INT16_MIN, INT16_MAX));
}
}  // namespace dither_detail

// The fixed-point conversions are defined here so that the output targets' per-sample loops can
// inline them.

// No dither: round to nearest (halves up) and clip.
class Dither_None {
public:
  explicit Dither_None(std::size_t /*channels*/) {}
  // (x + 0x800) >> 12 formed as ((x >> 1) + 0x400) >> 11, which gives the same value without
  // leaving 32 bits, so that a block of conversions vectorises.
  std::int16_t ConvertFixed(std::int32_t x, std::size_t /*channel*/) {
    const std::int32_t v =
        ((x >> 1) + std::int32_t(dither_detail::HalfStep >> 1)) >> (dither_detail::FixedToInt16Shift - 1);
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
  }
  std::int16_t ConvertFloat(float x, std::size_t channel);
};

// Rectangular noise of 12 random bits with half of each channel's quantisation error fed back
// into its next sample.
class Dither_SimpleImpl {
public:
  Dither_SimpleImpl(std::size_t channels, std::uint32_t seed);
  std::int16_t ConvertFixed(std::int32_t x, std::size_t channel) {
    return dither_detail::ClipShifted(Quantise(x, channel));
  }
  std::int16_t ConvertFloat(float x, std::size_t channel);
  void ResetErrors();

  // `bits` random bits (at most 32), 15 at a time from the congruential generator.
  std::uint32_t NoiseBits(int bits) {
    const int wanted = std::min(bits, 32);
    std::uint32_t r = 0;
    for (int produced = 0; produced < wanted; produced += 15) {
      r = (r << 15) ^ ((m_state >> 16) & 0x7FFFu);
      m_state = m_state * 214013u + 2531011u;
    }
    if (wanted < 32)
      r &= (std::uint32_t(1) << wanted) - 1u;
    return r;
  }

  const std::vector<std::int32_t>& Errors() const { return m_error; }
  std::uint32_t NoiseState() const { return m_state; }

private:
  // The sample with noise added, cut to the 16-bit grid (low 12 bits clear); updates the error.
  std::int64_t Quantise(std::int64_t x, std::size_t channel) {
    using dither_detail::FixedToInt16Shift;
    std::int32_t& error = m_error[channel];
    const std::int64_t s = x + (error >> 1);
    const std::int64_t r = NoiseBits(FixedToInt16Shift);
    const std::int64_t q = (s + r) & ~((std::int64_t(1) << FixedToInt16Shift) - 1);
    error = static_cast<std::int32_t>(s - q);
    return q;
  }

  std::vector<std::int32_t> m_error;
  std::uint32_t m_state;
};

// One noise generator for all channels, stepped once per sample, giving noise of -1024..1023.
class Dither_Trellic {
public:
  explicit Dither_Trellic(std::size_t /*channels*/) {}
  std::int16_t ConvertFixed(std::int32_t x, std::size_t /*channel*/) {
    const std::int64_t d = static_cast<std::int32_t>(NextNoise()) >> 21;
    return dither_detail::ClipShifted(std::int64_t(x) + d + dither_detail::HalfStep);
  }
  std::int16_t ConvertFloat(float x, std::size_t channel);
  std::uint32_t NextNoise() {
    m_a = std::rotl(m_a, 1) ^ 0x10204080u;
    m_a += 4u * m_b + 0x78649E7Du;
    m_b = std::rotl(m_a, 16) * 5u + m_b;
    return m_b;
  }

private:
  std::uint32_t m_a = 0;
  std::uint32_t m_b = 0;
};

class Dithers {
public:
  using Engine = std::ranlux48;
  using Kind = std::variant<Dither_None, Dither_SimpleImpl, Dither_Trellic, Dither_SimpleImpl>;

  static constexpr std::uint32_t ModeCount = 4;
  static constexpr std::uint32_t DefaultMode = 1;
  static constexpr std::uint32_t NoDitherMode = 0;

  // Seeds its own engine from 12 draws of the given one.
  template <typename ParentEngine>
  Dithers(ParentEngine& parent, std::uint32_t mode, std::size_t channels) : m_kind(std::in_place_index<0>, channels) {
    std::vector<std::uint32_t> seeds(12);
    for (auto& value : seeds)
      value = DrawUniform32(parent);
    Seed(seeds, mode, channels);
  }

  // Switches to another kind; selecting the current kind again only clears the error feedback.
  void SetMode(std::uint32_t mode);
  void SetModeAndChannels(std::uint32_t mode, std::size_t channels);
  std::uint32_t GetMode() const { return static_cast<std::uint32_t>(m_kind.index()); }
  std::size_t GetChannels() const { return m_channels; }

  Kind& Variant() { return m_kind; }
  const Kind& Variant() const { return m_kind; }

  // A value uniformly distributed over 0..0xFFFFFFFF from a 48-bit engine, by rejection.
  template <typename ParentEngine>
  static std::uint32_t DrawUniform32(ParentEngine& engine) {
    constexpr std::uint64_t scaling = ((std::uint64_t(1) << 48) - 1) >> 32;  // 65535
    constexpr std::uint64_t past = scaling << 32;
    for (;;) {
      const std::uint64_t v = static_cast<std::uint64_t>(engine() - ParentEngine::min());
      if (v < past)
        return static_cast<std::uint32_t>(v / scaling);
    }
  }

private:
  void Seed(const std::vector<std::uint32_t>& seeds, std::uint32_t mode, std::size_t channels);
  Dither_SimpleImpl MakeSimple(std::size_t channels);

  Engine m_engine;
  Kind m_kind;
  std::size_t m_channels = 0;
};

}  // namespace korvane
