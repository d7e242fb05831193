// The DirectX Media Object I3DL2 reverb; see DMOI3DL2Reverb.hpp. The plug-in chain drives it.
#include "soundlib/effect_plugins/DMOI3DL2Reverb.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "zrk/base/numeric.hpp"

namespace Korvane::DMO {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Line lengths in milliseconds and extra frames, in line order (late stages 0..11, an unused line,
// the two early allpasses, the two input lines and the two links between the chain halves).
struct LineSize {
  float milliseconds;
  std::int32_t extra;
};
constexpr LineSize LineSizes[19] = {{67, 5}, {62, 5},  {53, 5},  {43, 5}, {32, 5}, {22, 5}, {75, 5},
                                    {69, 5}, {60, 5},  {48, 5},  {36, 5}, {25, 5}, {0, 0},  {3, 0},
                                    {3, 0},  {407, 1}, {400, 1}, {10, 0}, {10, 0}};
constexpr int LeftEarlyAllpass = 13, RightEarlyAllpass = 14, LeftInput = 15, RightInput = 16, LeftLink = 17,
              RightLink = 18, LinkStage = 12;

// Keeps the result in 0..length-1 for negative values too: -1 modulo 5 gives 4. The length must be
// positive.
std::int32_t PositiveModulo(std::int64_t value, std::int32_t length) {
  const std::int64_t m = value % length;
  return static_cast<std::int32_t>(m < 0 ? m + length : m);
}

float Power10(float x) { return std::pow(10.0f, x); }

}  // namespace

// Example: 67 ms at 44100 Hz gives 2954.7, truncated to 2954, plus 5 extra frames makes 2959. Both
// steps saturate to the int32 range.
std::int32_t I3DL2DelayLine::LengthFor(float milliseconds, std::int32_t extraFrames, std::int32_t rate) {
  const auto frames = static_cast<std::int64_t>(static_cast<double>(milliseconds) * rate / 1000.0);
  return zrk::saturate_cast_int64_to_int32(std::int64_t{zrk::saturate_cast_int64_to_int32(frames)} + extraFrames);
}

// Both positions restart at 0 and the read is placed relative to them. A negative length allocates
// nothing. The result tells whether the buffer got its storage.
bool I3DL2DelayLine::Allocate(float milliseconds, std::int32_t extraFrames, std::int32_t rate, std::int32_t readDelay) {
  m_length = LengthFor(milliseconds, extraFrames, rate);
  m_write = 0;
  m_read = 0;
  SetReadDelay(readDelay);
  return m_buffer.Assign(static_cast<std::size_t>(std::max(m_length, 0)));
}

// The read sits delay frames above the write. Because Step moves both down together, that frame
// was written delay steps ago. A delay of -1 puts the read one below the write.
void I3DL2DelayLine::SetReadDelay(std::int32_t delay) {
  if (m_length >= 1)
    m_read = PositiveModulo(std::int64_t{delay} + m_write + m_length, m_length);
}

void I3DL2DelayLine::Step() {
  if (m_length < 1)
    return;
  m_write = m_write > 0 ? m_write - 1 : m_length - 1;
  m_read = m_read > 0 ? m_read - 1 : m_length - 1;
}

// Reads offset frames above the write position regardless of m_read, so one line can serve several
// taps. An empty buffer reads as silence.
float I3DL2DelayLine::ReadBack(std::int32_t offset) const {
  if (m_buffer.empty())
    return 0.0f;
  return m_buffer[static_cast<std::size_t>(PositiveModulo(std::int64_t{m_write} + offset, m_length))];
}

// The quality takes four steps.
float I3DL2Reverb::QuantizeParameter(std::uint32_t index, float value) const {
  return index == Quality ? std::round(3.0f * value) * 0.33333334f : value;
}

void I3DL2Reverb::ApplyParameters() {
  const float q = std::round(3.0f * m_param[Quality]);
  m_quality = q <= 0.0f ? 0 : static_cast<int>(q);
  const std::uint32_t mixRate = GetModule().GetMixRate();
  // The processing rate is the mix rate, divided by 2 in integers when HalfRate holds, so 44100
  // becomes 22050.
  m_rate = static_cast<float>(mixRate / (HalfRate() ? 2u : 1u));
  m_diffusion = 0.618034f * m_param[Diffusion];
  // Room 1 with Reflections 1 gives 10^0.5, which is capped at 1. Room 0.9 with Reflections 0
  // gives 10^-5.5.
  m_reflectionsGain =
      std::min(1.0f,
               Power10(((m_param[Room] - 1.0f) * 10000.0f + 11000.0f * m_param[Reflections] - 10000.0f) * 0.0005f)) *
      0.761f;

  // RoomHF as a power ratio sets a one-pole low-pass on the input at the HF reference.
  const float g = Power10((m_param[RoomHF] - 1.0f) * 10.0f);
  // RoomHF at 1 gives g = 1, meaning no high cut, so a coefficient of 0 bypasses the filter. A
  // zero rate would divide by zero below.
  if (g == 1.0f || m_rate <= 0.0f) {
    m_inputFilter = 0.0f;
  } else {
    const float c = std::cos(2.0f * Pi * (19980.0f * m_param[HFReference] + 20.0f) / m_rate);
    const float root = std::sqrt(std::max(0.0f, 4.0f * g * g * c * c + 8.0f * g - 4.0f * g * g - 8.0f * g * c));
    // This is the smaller root of (1 - g)a² - 2(1 - gc)a + (1 - g) = 0. It gives the a of y = x +
    // a(y1 - x) whose squared gain at the reference frequency equals g.
    m_inputFilter = std::clamp((2.0f * (g * c - 1.0f) + root) / 2.0f / (g - 1.0f), 0.0f, 1.0f);
  }
  ComputeDelays();
  ComputeOutputGains();
  m_changePending = false;
}

void I3DL2Reverb::ComputeDelays() {
  const float rate = m_rate;
  const float reflections = 0.3f * m_param[ReflectionsDelay];
  const float reverb = std::max(0.1f * m_param[ReverbDelay], 0.005f);
  const auto frames = [&](float seconds) { return static_cast<std::int32_t>(seconds * rate); };
  constexpr float TapsA[6] = {0.0f, 0.0f, 0.1768f, 0.3953f, 0.6899f, 0.94f};
  constexpr float TapsB[6] = {1.0f, 0.1078f, 0.2727f, 0.5386f, 0.8306f, 0.98f};
  // The left late tap waits 7 ms longer than the right one, m_delayB[0]. With no reflections delay
  // and the 5 ms floor, that is 0.012 s, or 529 frames at 44100 Hz.
  m_delayA[0] = frames(0.007f + reflections + reverb);
  for (int n = 1; n < 6; ++n)
    m_delayA[n] = frames(TapsA[n] * reverb + reflections);
  for (int n = 0; n < 6; ++n)
    m_delayB[n] = frames(TapsB[n] * reverb + reflections);

  const float density = std::min(1.0f, (0.1f + m_param[Density]) * 0.9091f);
  constexpr int Steps[6] = {0, 1, 3, 6, 10, 15};
  for (int i = 0; i < 6; ++i) {
    const float f = std::pow(0.93f, static_cast<float>(Steps[i]));
    m_delayC[i] = static_cast<std::int32_t>(0.067f * density * rate * f);
    m_delayD[i] = static_cast<std::int32_t>(0.075f * density * rate * f);
  }
  m_delayE = frames(0.01f);
  m_delayF = frames(0.00325f);
  m_delayG = frames(0.00353f);
  for (int i = 0; i < 6; ++i) {
    // Only the read positions move, so a change while playing keeps the contents of the lines.
    m_lines[i].SetReadDelay(m_delayC[i]);
    m_lines[6 + i].SetReadDelay(m_delayD[i]);
  }
  m_lines[12].SetReadDelay(m_delayE);
  m_lines[LeftEarlyAllpass].SetReadDelay(m_delayF);
  m_lines[RightEarlyAllpass].SetReadDelay(m_delayG);
}

float I3DL2Reverb::ComputeStageCoefficients(int stage) {
  const float delay = static_cast<float>(stage < 6 ? m_delayC[stage] : stage < 12 ? m_delayD[stage - 6] : m_delayE);
  const float ratio = 0.1f + 1.9f * m_param[DecayHFRatio];
  const float decay = 0.1f + 19.9f * m_param[DecayTime];
  const float omega = ratio > 1.0f ? Pi : 2.0f * Pi * (19980.0f * m_param[HFReference] + 20.0f) / m_rate;
  // The gain of this stage's delay for a 60 dB decay over the decay time, and the same for the
  // high frequencies, which sets the damping.
  const float g = Power10(-3.0f * (delay / m_rate) / decay);
  // h is the inverse of the power the damping filter must pass at omega, (g^(1/ratio) / g)², so
  // high frequencies lose g^(1/ratio) per pass. A ratio of 1 gives h = 1, x = 0 and no damping.
  const float h = std::pow(g, 2.0f - 2.0f / ratio);
  const float denominator = 1.0f - std::cos(omega);
  const float x = denominator != 0.0f ? (h - 1.0f) / denominator : 0.0f;
  float c = 0.0f;
  if (x != 0.0f) {
    const float y = 2.0f + 2.0f * x;
    float d = (2.0f * x + 2.0f) * (2.0f * x + 2.0f) - 4.0f * x * x;
    if (!(d > 0.0f))
      d = 0.0f;
    // c solves x c² - 2(1 + x)c + x = 0, which makes (1 - c)² / (1 - 2c cos omega + c²) equal 1/h.
    // The other root is taken when this one lies outside -1..1.
    c = (y + std::sqrt(d)) / (2.0f * x);
    if (std::abs(c) > 1.0f)
      c = (y - std::sqrt(d)) / (2.0f * x);
  }
  // For a 2954-frame stage at 44100 Hz and a 1 s decay, g = 10^-0.201, about 0.63.
  m_stageGain[stage] = g;
  m_stageDamping[stage] = c;
  const float dd = m_diffusion * m_diffusion;
  // Returns the energy of the stage's impulse response: dd from the direct path plus the decaying
  // recirculation. With g = 1 it sums to exactly 1.
  return dd + (1.0f - dd) * (1.0f - dd) * g * g / (1.0f - g * g * dd);
}

void I3DL2Reverb::ComputeOutputGains() {
  float e[StageCount];
  for (int k = 0; k < StageCount; ++k)
    e[k] = ComputeStageCoefficients(k);
  float p = e[5] * e[4], q = e[11] * e[10];
  // p and q carry the running energy product along each chain. Each tap adds its coefficient
  // squared times that product, using the taps of ProcessFrame: 0.0225 = 0.15², 0.04 = 0.2²,
  // 0.1225 = 0.35² and 0.1444 = 0.38².
  float sumL = 0.0225f * e[5] + 0.04f * p;
  float sumR = 0.0225f * e[11] + 0.04f * q;
  // Stages 3, 2, 9 and 8 count only when they run, as in ProcessFrame.
  if (AddsAllpasses()) {
    p *= e[3];
    q *= e[9];
    sumL += 0.1225f * p;
    sumR += 0.1225f * q;
    p *= e[2];
    q *= e[8];
    sumL += 0.1444f * p;
    sumR += 0.1444f * q;
  }
  const float u = m_stageGain[LinkStage] * m_stageGain[LinkStage];
  p = e[1] * p * u;
  q = e[7] * q * u;
  // The taps cross between the chains, as in the processing.
  sumL += 0.1444f * q;
  sumR += 0.1444f * p;
  p = e[0] * p;
  q = e[6] * q;
  const float reverbGain =
      std::min(1.0f, Power10(((m_param[Room] - 1.0f) * 10000.0f + 12000.0f * m_param[Reverb] - 10000.0f) * 0.0005f));
  // One minus the mean energy that returns through the two feedback paths, floored at 0.
  const float n = std::max(0.0f, 1.0f - (p + q) / 2.0f);
  // The added 0.1444 p term is the -0.38 tap on the output of the chain's last stage.
  m_gainLeft = reverbGain * std::sqrt(n / (sumL + 0.1444f * p));
  m_gainRight = reverbGain * std::sqrt(n / (sumR + 0.1444f * q));
}

// ApplyParameters must come first, because ResetEffectState sizes the lines at m_rate and sets
// their read delays from the computed delays.
void I3DL2Reverb::Resume() {
  ApplyParameters();
  ResetEffectState();
  m_resumed = true;
}

void I3DL2Reverb::ResetEffectState() {
  m_filterL = m_filterR = 0;
  std::fill(std::begin(m_stageMemory), std::end(m_stageMemory), 0.0f);
  m_linkL = m_linkR = 0;
  m_feedbackL = m_feedbackR = 0;
  m_prevL = m_prevR = 0;
  m_frameHeld = false;
  const auto rate = static_cast<std::int32_t>(m_rate);
  // One read delay per line, in LineSizes order. The input lines are read through ReadBack taps
  // instead, and the links get -1.
  const std::int32_t readDelays[LineCount] = {m_delayC[0], m_delayC[1], m_delayC[2], m_delayC[3], m_delayC[4],
                                              m_delayC[5], m_delayD[0], m_delayD[1], m_delayD[2], m_delayD[3],
                                              m_delayD[4], m_delayD[5], m_delayE,    m_delayF,    m_delayG,
                                              0,           0,           -1,          -1};
  // Without its lines the reverb stays silent until a later reset succeeds.
  m_ready = true;
  for (int i = 0; i < LineCount && m_ready; ++i) {
    const LineSize& size = LineSizes[i];
    // The link stage gets a rate of 0, so its length is 0.
    m_ready = m_lines[i].Allocate(size.milliseconds, size.extra, i == LinkStage ? 0 : rate, readDelays[i]);
  }
  if (!m_ready) {
    for (I3DL2DelayLine& line : m_lines)
      line.m_buffer.Clear();
  }
  m_stateRefused = !m_ready;
}

// The top quality, whose late stages with the added allpasses run a third longer than without them
// (11 units, 4.4 ms a second of audio at 44.1 kHz in row "I3DL2Reverb" of
// bench/effect_plugins_bench.cpp) and at the full rate (the lower qualities at half of it): a macro
// can raise the quality at any moment.
std::uint32_t I3DL2Reverb::ProcessingCost() const { return 14; }

// The lines follow the processing rate alone, at the lengths the longest delays of the parameters
// need; the full rate of the upper qualities, which a macro can switch to at any moment.
std::uint64_t I3DL2Reverb::ExpectedStateBytes() const {
  const auto rate = static_cast<std::int32_t>(GetModule().GetMixRate());
  std::uint64_t frames = 0;
  for (int i = 0; i < LineCount; ++i) {
    frames += static_cast<std::uint64_t>(std::max(
        I3DL2DelayLine::LengthFor(LineSizes[i].milliseconds, LineSizes[i].extra, i == LinkStage ? 0 : rate), 0));
  }
  return frames * sizeof(float);
}

I3DL2Reverb::I3DL2Reverb(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : ParameterListEffect(library, module, slot,
                          {0.9f, 0.99f, 0.0f, 0.07f, 0.3842105f, 0.6725454f, 0.2333333f, 0.85f, 0.11f, 1.0f, 1.0f,
                           0.2492492f, 0.6666667f}) {
  for (I3DL2DelayLine& line : m_lines)
    line.m_buffer.Bind(StateBudget());
}

// One damped allpass stage. The delayed value is low-passed with the stage's damping, scaled by
// its gain and mixed with the input by the diffusion. The line stores the input minus diffusion
// times the output.
float I3DL2Reverb::RunStage(int stage, float input) {
  I3DL2DelayLine& line = m_lines[stage];
  const float v = line.Read();
  m_stageMemory[stage] = FlushDenormal(v + m_stageDamping[stage] * (m_stageMemory[stage] - v));
  const float y = m_stageGain[stage] * m_stageMemory[stage] + m_diffusion * input;
  line.Write(FlushDenormal(input - m_diffusion * y));
  return y;
}

void I3DL2Reverb::ProcessFrame(float inL, float inR, float& outL, float& outR) {
  I3DL2DelayLine& leftIn = m_lines[LeftInput];
  I3DL2DelayLine& rightIn = m_lines[RightInput];
  m_filterL = FlushDenormal(inL + m_inputFilter * (m_filterL - inL));
  leftIn.Write(m_filterL);
  m_filterR = FlushDenormal(inR + m_inputFilter * (m_filterR - inR));
  rightIn.Write(m_filterR);

  const auto earlyAllpass = [&](I3DL2DelayLine& line, float early) {
    const float y = 0.618034f * early + line.Read();
    line.Write(FlushDenormal(early - 0.618034f * y));
    return y;
  };

  // The early reflections take five taps of the filtered left input. The right side below uses
  // m_delayB with its own weights.
  float earlyL = 0.68f * leftIn.ReadBack(m_delayA[1]) - 0.5f * leftIn.ReadBack(m_delayA[2]) -
                 0.62f * leftIn.ReadBack(m_delayA[3]) - 0.5f * leftIn.ReadBack(m_delayA[4]) -
                 0.62f * leftIn.ReadBack(m_delayA[5]);
  if (AddsAllpasses())
    earlyL = earlyAllpass(m_lines[LeftEarlyAllpass], earlyL);

  // Each late input adds the last frame's output of its chain's final stage, which closes the
  // feedback loop.
  const float uL = leftIn.ReadBack(m_delayA[0]) + m_feedbackL;
  const float uR = rightIn.ReadBack(m_delayB[0]) + m_feedbackR;
  const float in1 = 0.707f * uR - 0.707f * uL;
  const float in2 = -0.707f * uL - 0.707f * uR;

  // Left chain.
  float y = RunStage(5, in1);
  float accL = -0.15f * y;
  y = RunStage(4, y);
  accL -= 0.2f * y;
  if (AddsAllpasses()) {
    y = RunStage(3, y);
    accL += 0.35f * y;
    y = RunStage(2, y);
    accL -= 0.38f * y;
  }
  // The link line is written before it is read. The stage-12 gain and damping are applied to what
  // comes out.
  m_lines[LeftLink].Write(y);
  float v = m_stageGain[LinkStage] * m_lines[LeftLink].Read();
  m_linkL = FlushDenormal(v + m_stageDamping[LinkStage] * (m_linkL - v));
  const float y1 = RunStage(1, m_linkL);
  const float y0 = RunStage(0, y1);
  accL -= 0.38f * y0;
  m_feedbackL = y0;

  float earlyR = 0.707f * rightIn.ReadBack(m_delayB[1]) - 0.6f * rightIn.ReadBack(m_delayB[2]) -
                 0.5f * rightIn.ReadBack(m_delayB[3]) - 0.6f * rightIn.ReadBack(m_delayB[4]) -
                 0.5f * rightIn.ReadBack(m_delayB[5]);
  if (AddsAllpasses())
    earlyR = earlyAllpass(m_lines[RightEarlyAllpass], earlyR);

  // Right chain.
  y = RunStage(11, in2);
  // The right sum starts with the left chain's y1 tap, so the outputs of the two chains cross.
  float accR = 0.38f * y1 - 0.15f * y;
  y = RunStage(10, y);
  accR -= 0.2f * y;
  if (AddsAllpasses()) {
    y = RunStage(9, y);
    accR += 0.35f * y;
    y = RunStage(8, y);
    accR -= 0.38f * y;
  }
  m_lines[RightLink].Write(y);
  v = m_stageGain[LinkStage] * m_lines[RightLink].Read();
  m_linkR = FlushDenormal(v + m_stageDamping[LinkStage] * (m_linkR - v));
  const float y7 = RunStage(7, m_linkR);
  const float y6 = RunStage(6, y7);
  accR -= 0.38f * y6;
  m_feedbackR = y6;

  outL = m_reflectionsGain * earlyL + m_gainLeft * (accL + 0.38f * y7);
  outR = m_reflectionsGain * earlyR + m_gainRight * accR;
  for (I3DL2DelayLine& line : m_lines)
    line.Step();
}

void I3DL2Reverb::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  // A pending change is applied at the start of a block. The lines are rebuilt only when the
  // processing rate changed, since their lengths depend on it.
  if (m_changePending) {
    const float rate = m_rate;
    ApplyParameters();
    if (rate != m_rate)
      ResetEffectState();
  }
  if (!m_ready || !BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  std::uint32_t pos = 0;
  // When the previous block ended on an interpolated frame, the frame it held opens this block.
  if (HalfRate() && m_frameHeld && frames > 0) {
    outL[0] = m_prevL;
    outR[0] = m_prevR;
    pos = 1;
    m_frameHeld = false;
  }
  while (pos < frames) {
    float l, r;
    ProcessFrame(inL[pos], inR[pos], l, r);
    if (!HalfRate()) {
      outL[pos] = l;
      outR[pos] = r;
      pos++;
    } else {
      // At half rate every other input frame is dropped and the output is interpolated back.
      outL[pos] = (m_prevL + l) * 0.5f;
      outR[pos] = (m_prevR + r) * 0.5f;
      // When the block ends after the interpolated frame, the computed frame is held for the next
      // block. For 5 frames the loop computes 3 and holds the last one.
      if (pos + 1 < frames) {
        outL[pos + 1] = l;
        outR[pos + 1] = r;
      } else {
        m_frameHeld = true;
      }
      m_prevL = l;
      m_prevR = r;
      pos += 2;
    }
  }
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
