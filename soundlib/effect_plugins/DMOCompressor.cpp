// The DirectX Media Object compressor and the fixed-point logarithm; see DMOCompressor.hpp. The
// plug-in chain drives the compressor; the distortion calls FixedPointLog2.
#include "soundlib/effect_plugins/DMOCompressor.hpp"

#include <algorithm>
#include <cmath>

namespace Korvane {

namespace {

// The low 32 bits of trunc(x); values beyond the 64-bit range, and NaN, are limited first.
std::uint32_t TruncLow32(double x) {
  if (std::isnan(x))
    return 0;
  const double limited = std::clamp(x, -9.2e18, 9.2e18);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(limited)));
}

}  // namespace

float FixedPointLog2(float x, std::uint32_t bits, std::uint32_t shift) {
  const auto v = static_cast<std::int32_t>(TruncLow32(x));
  std::uint32_t u = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  std::uint32_t e = bits;
  while (e > 0 && !(u & 0x80000000u)) {
    u <<= 1;
    e--;
  }
  if (u & 0x80000000u) {
    u &= 0x7FFFFFFFu;
    e++;
  }
  std::uint32_t result = (e << ((31 - shift) & 31)) | (u >> (shift & 31));
  if (v < 0)
    result = ~result | 0x80000000u;
  return static_cast<float>(static_cast<std::int32_t>(result));
}

namespace DMO {

Compressor::Compressor(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {0.5f, 0.02f, 0.050847456f, 0.6666667f, 0.02f, 1.0f}) {}

void Compressor::RecalculateParams() {
  const float msFrames = GetModule().GetMixRate() * 0.001f;
  m_gain = std::pow(10.0f, (120.0f * m_param[Gain] - 60.0f) * 0.05f);
  m_attack = std::pow(10.0f, -1.0f / ((499.99f * m_param[Attack] + 0.01f) * msFrames));
  m_release = std::pow(10.0f, -1.0f / ((2950.0f * m_param[Release] + 50.0f) * msFrames));
  const float t = std::pow(10.0f, (m_param[Threshold] - 1.0f) * 3.0f);
  const float x = std::min(std::log(t * 2147483648.0f) * 96817624.0f + 67108864.0f, 2147483648.0f);
  m_threshold = x * (1.0f / 2147483648.0f);
  m_ratio = 1.0f - 1.0f / (99.0f * m_param[Ratio] + 1.0f);
  m_predelay = static_cast<std::int32_t>(4.0f * m_param[Predelay] * msFrames + 2.0f);
}

void Compressor::Resume() {
  m_resumed = true;
  ResetEffectState();
  RecalculateParams();
}

void Compressor::ResetEffectState() {
  m_lineLength = static_cast<std::uint32_t>(std::uint64_t{GetModule().GetMixRate()} * 200 / 1000);
  m_line.assign(std::size_t(m_lineLength) * 2, 0.0f);
  m_envelope = 0;
  m_writePos = 0;
}

void Compressor::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (m_lineLength == 0 || !BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  const auto length = static_cast<std::int64_t>(m_lineLength);
  for (std::uint32_t i = 0; i < frames; ++i) {
    m_line[std::size_t(m_writePos) * 2] = inL[i];
    m_line[std::size_t(m_writePos) * 2 + 1] = inR[i];

    const float level =
        std::abs(FixedPointLog2((std::abs(inR[i]) + std::abs(inL[i])) * 536870912.0f, 31, 5)) * (1.0f / 2147483648.0f);
    const float coefficient = level < m_envelope ? m_release : m_attack;
    m_envelope = FlushDenormal(level + coefficient * (m_envelope - level));
    const float envelope = std::max(m_envelope, m_threshold);

    // The gain is computed in the log domain and brought back with a piecewise-linear 2^x.
    const std::uint32_t y = TruncLow32(((m_threshold - envelope) * m_ratio + 0.99999988f) * 2147483648.0f);
    std::uint32_t m = y << 5;
    std::uint32_t k = y >> 26;
    if (k != 0) {
      m |= 0x80000000u;
      k--;
    }
    const float gain = static_cast<float>(m >> ((31 - k) & 31)) * (1.0f / 2147483648.0f) * m_gain;

    // The predelay enters in 1/4096 frame, so the look-ahead is only a few frames.
    const auto readPos =
        static_cast<std::size_t>(((m_writePos * std::int64_t{4096} + m_predelay + length - 1) / 4096) % length);
    outL[i] = m_line[readPos * 2] * gain;
    outR[i] = m_line[readPos * 2 + 1] * gain;
    m_writePos = (m_writePos ? m_writePos : m_lineLength) - 1;
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace DMO
}  // namespace Korvane
