// The DirectX Media Object "Waves" reverb; see DMOWavesReverb.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMOWavesReverb.hpp"

#include <algorithm>
#include <cmath>

#include "zrk/base/numeric.hpp"

namespace Korvane::DMO {

namespace {

std::uint32_t RoundToU32(float value) { return zrk::saturate_round_to_uint32(value); }

constexpr float Golden = 0.618034f;  // the allpass feedback

}  // namespace

WavesReverb::WavesReverb(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot, {1.0f, 1.0f, 1.0f / 3.0f, 0.0f}),
      m_comb(CombMask + 1),
      m_allpass{std::vector<std::array<float, 2>>(AllpassMask + 1),
                std::vector<std::array<float, 2>>(AllpassMask + 1)} {}

// The time parameter maps 0 to 1 onto 0.001 to 3000 ms, so 10^(coef x frames) falls to -60 dB
// after exactly that many frames; the default 1/3 gives about 1000 ms, and at 44100 Hz coef is
// about -6.8e-5. The high-frequency ratio r runs from 0.001 to 0.999, and (1/r - 1) x coef is the
// extra decay for high frequencies: it is near zero at ratio 1 and 999 x coef at the default 0.
void WavesReverb::ComputeCoefficients() {
  const float rate = static_cast<float>(std::max<std::uint32_t>(GetModule().GetMixRate(), 1));
  // 10^(coef x n) is the gain of n frames for a 60 dB decay over the reverb time.
  const float coef = -3000.0f / ((0.001f + 2999.999f * m_param[ReverbTime]) * rate);
  const float coefHF = (1.0f / (0.001f + 0.998f * m_param[HighFreqRTRatio]) - 1.0f) * coef;
  for (int pair = 0; pair < 2; ++pair)
    m_allpassGain[pair] = std::pow(10.0f, static_cast<float>(m_allpassDelay[pair]) * coef);
  float sum = 0.0f;
  // Combs 0 and 1 feed allpass pair 0, and combs 2 and 3 feed pair 1. The factor l splits the loop
  // gain g between this frame's value (P) and the previous one (Q), so P + Q = g and h = 1 means
  // no damping. The poly is a truncated geometric series of the loop gain, and its squares are
  // summed so that the wet level can be normalised.
  for (int k = 0; k < 4; ++k) {
    const int pair = k / 2;
    const auto delay = static_cast<float>(m_combDelay[k]);
    const float g = std::pow(10.0f, delay * coef);
    const float h = std::pow(10.0f, (delay + static_cast<float>(m_allpassDelay[pair])) * coefHF);
    const float l = (1.0f - h) / 2.0f;
    m_combP[k] = (1.0f - l) * g;
    m_combQ[k] = g * l;
    const float x = g * m_allpassGain[pair];
    const float poly = x * x * x * x + x * x * x + x * x + x + 1.0f;
    sum += poly * poly;
  }
  // InGain 0 to 1 spans -96 to 0 dB as an amplitude. ReverbMix is a power ratio, so the sqrt(1 -
  // mix) dry gain and the sqrt(mix) wet gain keep the total power constant; at the default mix of
  // 1 the dry gain is 0.
  const float inputGain = std::pow(10.0f, 0.05f * (m_param[InGain] - 1.0f) * 96.0f);
  const float mix = std::pow(10.0f, 0.1f * (m_param[ReverbMix] - 1.0f) * 96.0f);
  m_dryGain = std::sqrt(std::max(0.0f, 1.0f - mix)) * inputGain;
  m_wetGain = (4.0f / std::sqrt(sum)) * std::sqrt(mix) * inputGain;
}

void WavesReverb::Resume() {
  m_resumed = true;
  const float rate = static_cast<float>(GetModule().GetMixRate());
  // Four comb lengths a quarter octave apart, each shortened by its allpass.
  const std::uint32_t d1 = RoundToU32(rate * 0.045f);
  const std::uint32_t d2 = RoundToU32(static_cast<float>(d1) * 1.1892071f);
  const std::uint32_t d3 = RoundToU32(static_cast<float>(d2) * 1.1892071f);
  const std::uint32_t d4 = RoundToU32(static_cast<float>(d3) * 1.1892071f);
  m_allpassDelay[0] = RoundToU32(static_cast<float>(d1 + d3) * 0.11546667f);
  m_allpassDelay[1] = RoundToU32(static_cast<float>(d2 + d4) * 0.11546667f);
  m_combDelay[0] = d1 - m_allpassDelay[0];
  m_combDelay[1] = d3 - m_allpassDelay[0];
  m_combDelay[2] = d2 - m_allpassDelay[1];
  m_combDelay[3] = d4 - m_allpassDelay[1];
  ComputeCoefficients();
  ResetEffectState();
}

void WavesReverb::ResetEffectState() {
  m_combPos = m_allpassPos = 0;
  std::fill(m_comb.begin(), m_comb.end(), std::array<float, 4>{});
  for (auto& line : m_allpass)
    std::fill(line.begin(), line.end(), std::array<float, 2>{});
}

void WavesReverb::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  // p is the comb write row and q the allpass write row; both move down one row per frame and wrap
  // through the power-of-two masks.
  std::uint32_t p = m_combPos, q = m_allpassPos;
  std::uint32_t r[4];
  float s[4];
  // Each read starts one row above p + delay, so the first decrement reads the value written delay
  // frames ago. s[k] picks up the previous frame's comb output, which the loop stored back at that
  // row.
  for (int k = 0; k < 4; ++k) {
    r[k] = (p + m_combDelay[k] + 1) & CombMask;
    s[k] = m_comb[r[k]][k];
  }
  std::uint32_t q1 = (q + m_allpassDelay[0]) & AllpassMask;
  std::uint32_t q2 = (q + m_allpassDelay[1]) & AllpassMask;
  const float gA1 = m_allpassGain[0], gA2 = m_allpassGain[1];
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The tiny offset keeps the decaying state out of the denormal range.
    const float xL = inL[i] + 1e-30f, xR = inR[i] + 1e-30f;
    float c[4];
    for (int k = 0; k < 4; ++k) {
      r[k] = (r[k] - 1) & CombMask;
      c[k] = m_comb[r[k]][k];
    }
    // Each allpass pair cross-couples its two combs: t0 takes c[1] and t1 takes c[0], each added
    // to the other's delayed allpass state through the Golden feedback.
    const float t0 = Golden * c[1] + gA1 * m_allpass[0][q1][0];
    const float t1 = gA1 * m_allpass[0][q1][1] - Golden * c[0];
    m_allpass[0][q] = {c[0] + Golden * t1, c[1] - Golden * t0};
    const float t2 = Golden * c[3] + gA2 * m_allpass[1][q2][0];
    const float t3 = gA2 * m_allpass[1][q2][1] - Golden * c[2];
    m_allpass[1][q] = {c[2] + Golden * t3, c[3] - Golden * t2};
    const float t[4] = {t0, t1, t2, t3};
    // Storing t at the read row lets the next chunk recover s from the table.
    for (int k = 0; k < 4; ++k)
      m_comb[r[k]][k] = t[k];

    // Left takes the first output of each pair and right the second.
    outL[i] = xL * m_dryGain + t0 + t2;
    outR[i] = xR * m_dryGain + t1 + t3;

    const float wL = xL * m_wetGain, wR = xR * m_wetGain;
    // Combs 0 and 3 take the left input and combs 1 and 2 the right; comb 2 takes it inverted.
    m_comb[p][0] = m_combP[0] * t0 + m_combQ[0] * s[0] + wL;
    m_comb[p][1] = m_combP[1] * t1 + m_combQ[1] * s[1] + wR;
    m_comb[p][2] = m_combP[2] * t2 + m_combQ[2] * s[2] - wR;
    m_comb[p][3] = m_combP[3] * t3 + m_combQ[3] * s[3] + wL;
    for (int k = 0; k < 4; ++k)
      s[k] = t[k];
    p = (p - 1) & CombMask;
    q = (q - 1) & AllpassMask;
    q1 = (q1 - 1) & AllpassMask;
    q2 = (q2 - 1) & AllpassMask;
  }
  // The positions are saved so that the next chunk continues the same lines.
  m_combPos = p;
  m_allpassPos = q;
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
