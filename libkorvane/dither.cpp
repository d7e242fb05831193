// The dither kinds and their conversion of mix samples to int16, and the dither state that switches
// between them. Called per sample by the output targets of the read calls.
#include "libkorvane/dither.hpp"

#include <algorithm>
#include <cmath>

#include "zrk/base/numeric.hpp"

namespace korvane {

namespace {

std::int32_t FloatToFixed(float x) {
  return Korvane::RoundToInt32Saturated(x * static_cast<float>(1 << MixFractionalBits));
}

// Multiplies by the reciprocal of 2^27 rather than dividing, so 67108864 gives back 0.5.
float FixedToFloat(std::int64_t x) {
  return static_cast<float>(x) * (1.0f / static_cast<float>(1 << MixFractionalBits));
}

// The first clamp caps full scale at 1.0, which scales to 32768, one past int16; the second clamp
// turns that into 32767, while -1.0 stays -32768.
std::int16_t FloatToInt16(float x) {
  const float scaled = std::round(std::clamp(x, -1.0f, 1.0f) * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

std::int16_t Dither_None::ConvertFloat(float x, std::size_t) { return FloatToInt16(x); }

Dither_SimpleImpl::Dither_SimpleImpl(std::size_t channels, std::uint32_t seed) : m_error(channels, 0), m_state(seed) {}

void Dither_SimpleImpl::ResetErrors() { std::fill(m_error.begin(), m_error.end(), 0); }

std::int16_t Dither_SimpleImpl::ConvertFloat(float x, std::size_t channel) {
  // The float path goes through the same Quantise as ConvertFixed, so both paths share the
  // channel's error feedback and noise state.
  return FloatToInt16(FixedToFloat(Quantise(FloatToFixed(x), channel)));
}

std::int16_t Dither_Trellic::ConvertFloat(float x, std::size_t) {
  // An arithmetic shift of the signed 32-bit noise by 21 keeps its top 11 bits, giving
  // -1024..1023.
  const std::int64_t d = static_cast<std::int32_t>(NextNoise()) >> 21;
  return FloatToInt16(FixedToFloat(std::int64_t(FloatToFixed(x)) + d));
}

void Dithers::Seed(const std::vector<std::uint32_t>& seeds, std::uint32_t mode, std::size_t channels) {
  std::seed_seq sequence(seeds.begin(), seeds.end());
  m_engine.seed(sequence);
  m_channels = channels;
  // Slot 1 is built first whatever the mode, and it takes one engine draw, so a later slot-3 kind
  // gets the engine's second draw.
  m_kind.emplace<1>(MakeSimple(channels));
  // Mode 1 keeps that kind and only clears its errors; any other mode replaces it, and an unknown
  // mode falls back to slot 1 again.
  if (mode == 1)
    std::get<1>(m_kind).ResetErrors();
  else
    SetModeAndChannels(mode, channels);
}

Dither_SimpleImpl Dithers::MakeSimple(std::size_t channels) {
  const auto draw = static_cast<std::uint32_t>(m_engine());
  // One congruential step turns the engine draw into the noise seed.
  return Dither_SimpleImpl(channels, draw * 214013u + 2531011u);
}

void Dithers::SetMode(std::uint32_t mode) {
  // The variant index is the mode, so a mode of 4 or more never matches and ends in the default
  // branch.
  if (mode == GetMode()) {
    if (mode == 1 || mode == 3)
      std::visit(
          [](auto& kind) {
            // The check is made at compile time because only the simple kind has ResetErrors;
            // slots 1 and 3 share that type.
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, Dither_SimpleImpl>)
              kind.ResetErrors();
          },
          m_kind);
    return;
  }
  SetModeAndChannels(mode, m_channels);
}

void Dithers::SetModeAndChannels(std::uint32_t mode, std::size_t channels) {
  m_channels = channels;
  switch (mode) {
  case 0: m_kind.emplace<0>(channels); break;
  case 2: m_kind.emplace<2>(channels); break;
  case 3: m_kind.emplace<3>(MakeSimple(channels)); break;
  default: m_kind.emplace<1>(MakeSimple(channels)); break;
  }
}

}  // namespace korvane
