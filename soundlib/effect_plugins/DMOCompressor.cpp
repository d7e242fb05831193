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
  m_predelay = PredelayFor(m_param[Predelay], msFrames);
}

void Compressor::Resume() {
  m_resumed = true;
  ResetEffectState();
  RecalculateParams();
}

// The output reads the frame written LookAhead frames ago from a nominal line of 0.2 s, so only
// that many frames need keeping: the ring holds the look-ahead of the longest pre-delay.
std::uint32_t Compressor::NominalLineFrames(std::uint32_t mixRate) {
  return static_cast<std::uint32_t>(std::uint64_t{mixRate} * 200 / 1000);
}

// The pre-delay value enters in 1/4096 frame, not multiplied by 4096 (see Process).
std::uint32_t Compressor::LookAhead(std::int32_t predelay) const {
  return static_cast<std::uint32_t>((std::int64_t{predelay} + m_lineLength - 1) / 4096 % m_lineLength);
}

std::uint32_t Compressor::RingFramesAt(std::uint32_t mixRate) {
  const std::uint32_t nominal = NominalLineFrames(mixRate);
  const auto longestPredelay = PredelayFor(1.0f, mixRate * 0.001f);
  const std::int64_t reach = (std::int64_t{longestPredelay} + nominal - 1) / 4096;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(reach + 1, nominal));
}

std::int32_t Compressor::PredelayFor(float parameter, float msFrames) {
  return static_cast<std::int32_t>(4.0f * parameter * msFrames + 2.0f);
}

std::uint64_t Compressor::ExpectedStateBytes() const {
  return std::uint64_t{RingFramesAt(GetModule().GetMixRate())} * 2 * sizeof(float);
}

void Compressor::ResetEffectState() {
  const std::uint32_t mixRate = GetModule().GetMixRate();
  m_lineLength = NominalLineFrames(mixRate);
  m_ringFrames = m_lineLength != 0 ? RingFramesAt(mixRate) : 0;
  m_stateRefused = !m_line.Assign(std::size_t(m_ringFrames) * 2);
  if (m_stateRefused)
    m_lineLength = m_ringFrames = 0;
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
  const std::uint32_t lookAhead = LookAhead(m_predelay);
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

    // The write position moves down, so the frame written lookAhead frames ago lies above it.
    const std::size_t readPos = (std::size_t{m_writePos} + lookAhead) % m_ringFrames;
    outL[i] = m_line[readPos * 2] * gain;
    outR[i] = m_line[readPos * 2 + 1] * gain;
    m_writePos = (m_writePos ? m_writePos : m_ringFrames) - 1;
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace DMO
}  // namespace Korvane
