// The dither kinds and their conversion of mix samples to int16, and the dither state that switches
// between them. Called per sample by the output targets of the read calls.
#include "libkorvane/dither.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zrk/base/numeric.hpp"

namespace korvane {

namespace {

constexpr std::int64_t FixedToInt16Shift = MixFractionalBits + 1 - 16;  // 12
constexpr std::int64_t HalfStep = std::int64_t(1) << (FixedToInt16Shift - 1);

// Every sum is formed in 64 bits, so a sample near either end of the int32 range clips like any
// other sample beyond full scale.
std::int16_t ClipShifted(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v >> FixedToInt16Shift, INT16_MIN, INT16_MAX));
}

std::int32_t FloatToFixed(float x) {
  return Korvane::RoundToInt32Saturated(x * static_cast<float>(1 << MixFractionalBits));
}

float FixedToFloat(std::int64_t x) {
  return static_cast<float>(x) * (1.0f / static_cast<float>(1 << MixFractionalBits));
}

std::int16_t FloatToInt16(float x) {
  const float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

std::int16_t Dither_None::ConvertFixed(std::int32_t x, std::size_t) {
  return ClipShifted(std::int64_t(x) + HalfStep);
}

std::int16_t Dither_None::ConvertFloat(float x, std::size_t) {
  return FloatToInt16(x);
}

Dither_SimpleImpl::Dither_SimpleImpl(std::size_t channels, std::uint32_t seed)
    : m_error(channels, 0), m_state(seed) {}

void Dither_SimpleImpl::ResetErrors() {
  std::fill(m_error.begin(), m_error.end(), 0);
}

std::uint32_t Dither_SimpleImpl::NoiseBits(int bits) {
  const int wanted = std::min(bits, 32);
  std::uint32_t r = 0;
  for(int produced = 0; produced < wanted; produced += 15) {
    r = (r << 15) ^ ((m_state >> 16) & 0x7FFFu);
    m_state = m_state * 214013u + 2531011u;
  }
  if(wanted < 32)
    r &= (std::uint32_t(1) << wanted) - 1u;
  return r;
}

std::int64_t Dither_SimpleImpl::Quantise(std::int64_t x, std::size_t channel) {
  std::int32_t& error = m_error[channel];
  const std::int64_t s = x + (error >> 1);
  const std::int64_t r = NoiseBits(static_cast<int>(FixedToInt16Shift));
  const std::int64_t q = (s + r) & ~((std::int64_t(1) << FixedToInt16Shift) - 1);
  error = static_cast<std::int32_t>(s - q);
  return q;
}

std::int16_t Dither_SimpleImpl::ConvertFixed(std::int32_t x, std::size_t channel) {
  return ClipShifted(Quantise(x, channel));
}

std::int16_t Dither_SimpleImpl::ConvertFloat(float x, std::size_t channel) {
  return FloatToInt16(FixedToFloat(Quantise(FloatToFixed(x), channel)));
}

std::uint32_t Dither_Trellic::NextNoise() {
  m_a = std::rotl(m_a, 1) ^ 0x10204080u;
  m_a += 4u * m_b + 0x78649E7Du;
  m_b = std::rotl(m_a, 16) * 5u + m_b;
  return m_b;
}

std::int16_t Dither_Trellic::ConvertFixed(std::int32_t x, std::size_t) {
  const std::int64_t d = static_cast<std::int32_t>(NextNoise()) >> 21;
  return ClipShifted(std::int64_t(x) + d + HalfStep);
}

std::int16_t Dither_Trellic::ConvertFloat(float x, std::size_t) {
  const std::int64_t d = static_cast<std::int32_t>(NextNoise()) >> 21;
  return FloatToInt16(FixedToFloat(std::int64_t(FloatToFixed(x)) + d));
}

void Dithers::Seed(const std::vector<std::uint32_t>& seeds, std::uint32_t mode, std::size_t channels) {
  std::seed_seq sequence(seeds.begin(), seeds.end());
  m_engine.seed(sequence);
  m_channels = channels;
  m_kind.emplace<1>(MakeSimple(channels));
  if(mode == 1)
    std::get<1>(m_kind).ResetErrors();
  else
    SetModeAndChannels(mode, channels);
}

Dither_SimpleImpl Dithers::MakeSimple(std::size_t channels) {
  const auto draw = static_cast<std::uint32_t>(m_engine());
  return Dither_SimpleImpl(channels, draw * 214013u + 2531011u);
}

void Dithers::SetMode(std::uint32_t mode) {
  if(mode == GetMode()) {
    if(mode == 1 || mode == 3)
      std::visit(
          [](auto& kind) {
            if constexpr(std::is_same_v<std::decay_t<decltype(kind)>, Dither_SimpleImpl>)
              kind.ResetErrors();
          },
          m_kind);
    return;
  }
  SetModeAndChannels(mode, m_channels);
}

void Dithers::SetModeAndChannels(std::uint32_t mode, std::size_t channels) {
  m_channels = channels;
  switch(mode) {
  case 0: m_kind.emplace<0>(channels); break;
  case 2: m_kind.emplace<2>(channels); break;
  case 3: m_kind.emplace<3>(MakeSimple(channels)); break;
  default: m_kind.emplace<1>(MakeSimple(channels)); break;
  }
}

} // namespace korvane
