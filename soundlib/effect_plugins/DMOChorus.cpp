// The DirectX Media Object chorus, which the flanger shares; see DMOChorus.hpp. The plug-in chain
// drives it.
#include "soundlib/effect_plugins/DMOChorus.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zrk/base/numeric.hpp"

namespace Korvane::DMO {

namespace {
constexpr std::int64_t FrameOne = 4096;  // one frame in 20.12 fixed point
}

Chorus::Chorus(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : Chorus(library, module, slot, false, {0.5f, 0.1f, 0.11f, 1.0f, 0.75f, 0.6262626f, 0.8f}) {}

Chorus::Chorus(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot, bool channelMode,
               const std::array<float, ParameterTotal>& defaults)
    : ParameterListEffect(library, module, slot, defaults), m_channelMode(channelMode) {}

// The stored phase is a quarter step from 0 to 1, so scaling by 4 and rounding gives a step 0 to
// 4; a stored 0.5 gives 2.
int Chorus::Phase() const { return static_cast<int>(std::round(m_param[PhaseParam] * 4.0f)); }

// The wave and phase indices are passed in so a class with another parameter order can reuse the
// same quantising.
void Chorus::SetParameter(std::uint32_t index, float value) {
  StoreParameter(index, value, WaveShapeParam, PhaseParam);
}

void Chorus::StoreParameter(std::uint32_t index, float value, std::uint32_t waveIndex, std::uint32_t phaseIndex) {
  if (index >= ParameterTotal)
    return;
  value = ClampParameter(value);
  if (index == waveIndex) {
    // The waveform takes only 0 or 1. On a change, B restarts at 0.5 for 0 and at 1 for 1,
    // matching what Resume chooses for triangle and sine.
    value = std::round(value);
    // A new waveform restarts the oscillator.
    if (value != m_param[index]) {
      m_lfoA = 0.0f;
      m_lfoB = (1.0f + value) * 0.5f;
    }
  } else if (index == phaseIndex) {
    // Quarter steps: 0.6 becomes round(2.4) * 0.25 = 0.5.
    value = std::round(value * 4.0f) * 0.25f;
  }
  m_param[index] = value;
  ParametersChanged();
}

void Chorus::RecalculateChorusParams() {
  // A mix rate of 0 is raised to 1 so the divisions below stay finite.
  const float rate = static_cast<float>(std::max<std::uint32_t>(GetModule().GetMixRate(), 1));
  const float delayFrames = rate * 0.001f * Delay();
  // The sweep is in 20.12 units: 2048 is half a frame, so at full depth the taps swing by half the
  // delay either way.
  m_depthAmount = Depth() * 2048.0f * delayFrames;
  // At 48000 Hz and 16 ms, 768 frames give (768 + 2) * 4096 = 3153920.
  m_delayOffset = RoundToInt32Saturated((delayFrames + 2.0f) * 4096.0f);
  m_frequency = FrequencyInHertz();
  // A triangle ramp covers 2 per period. The sine uses the coefficient of a coupled-form
  // oscillator.
  m_lfoIncrement =
      IsTriangle() ? 2.0f * (m_frequency / rate) : 2.0f * std::sin(std::numbers::pi_v<float> * m_frequency / rate);
}

// The taps reach at most the delay plus half of it for the sweep, plus the frame the interpolation
// reads beyond it; twice the longest delay the parameter can set, and a few frames, hold all of
// them, so the line never has to grow when the delay or depth changes.
std::uint32_t Chorus::LineFramesFor(std::uint32_t mixRate) const {
  // Rounded up: a 20 ms limit at 44100 Hz gives 882 frames and a line of 1768.
  const std::uint64_t longestDelay = (std::uint64_t{mixRate} * MaxDelayMilliseconds() + 999) / 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * longestDelay + 4, INT32_MAX));
}

std::uint64_t Chorus::ExpectedStateBytes() const {
  return std::uint64_t{LineFramesFor(GetModule().GetMixRate())} * sizeof(float) * (m_channelMode ? 2 : 1);
}

void Chorus::ResetEffectState() {
  m_length = LineFramesFor(GetModule().GetMixRate());
  // If either line cannot be had, both are freed and the length of 0 makes Process a no-op.
  // m_stateRefused records the refusal.
  const bool made = m_lineLeft.Assign(m_length) && (!m_channelMode || m_lineRight.Assign(m_length));
  if (!made) {
    m_lineLeft.Clear();
    m_lineRight.Clear();
    m_length = 0;
  }
  m_stateRefused = !made;
  m_historyLeft = {};
  m_historyRight = {};
}

void Chorus::Resume() {
  // The delays below are set from m_delayOffset, so RecalculateChorusParams must run before them.
  ResetEffectState();
  RecalculateChorusParams();
  m_resumed = true;
  m_lfoA = 0.0f;
  m_lfoB = IsTriangle() ? 0.5f : 1.0f;
  m_delayLeft = m_delayRight = m_delayOffset;
  m_writePos = 0;
  m_historyIndex = 0;
}

// Positions are 20.12 fixed point; 64 bits keep them in range at every mix rate.
std::int64_t Chorus::Wrap(std::int64_t position) const {
  const std::int64_t length = m_length;
  // Expects m_length > 0. A negative position gains one whole line: with length 100, -4096 gives
  // frame 99.
  return ((position < 0 ? position + length * FrameOne : position) / FrameOne) % length;
}

void Chorus::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (m_length == 0 || !BuffersReady())
    return;
  const float* inL = InputLeft();
  const float* inR = InputRight();
  float* outL = OutputLeft();
  float* outR = OutputRight();
  const bool triangle = IsTriangle();
  const float feedback = Feedback() * 0.01f;
  const float mix = WetDryMix();
  const int phase = Phase();
  CountedBuffer<float>& left = m_lineLeft;
  // Without channel mode, both taps read the one shared line.
  CountedBuffer<float>& right = m_channelMode ? m_lineRight : m_lineLeft;

  for (std::uint32_t i = 0; i < frames; ++i) {
    const float xL = inL[i], xR = inR[i];
    // The write position moves down each frame, so adding the offset reaches the sample written
    // that many frames earlier.
    const auto readPos = static_cast<std::size_t>(Wrap(m_writePos + m_delayOffset));
    const auto writePos = static_cast<std::size_t>(Wrap(m_writePos));
    if (m_channelMode) {
      m_historyLeft[m_historyIndex] = xL;
      m_historyRight[m_historyIndex] = xR;
      left[writePos] = FlushDenormal(feedback * left[readPos] + xL);
      right[writePos] = FlushDenormal(feedback * right[readPos] + xR);
    } else {
      left[writePos] = FlushDenormal((xL + xR) * 0.5f + feedback * left[readPos]);
    }

    float lfoA, lfoB;
    if (triangle) {
      m_lfoA += m_lfoIncrement;
      m_lfoB += m_lfoIncrement;
      if (m_lfoA > 1.0f)
        m_lfoA -= 2.0f;
      if (m_lfoB > 1.0f)
        m_lfoB -= 2.0f;
      lfoA = 2.0f * std::abs(m_lfoA) - 1.0f;
      lfoB = 2.0f * std::abs(m_lfoB) - 1.0f;
    } else {
      // B is updated from the new A, which keeps the amplitude of this sine and cosine pair from
      // drifting.
      m_lfoA = m_lfoA + m_lfoIncrement * m_lfoB;
      m_lfoB = m_lfoB - m_lfoIncrement * m_lfoA;
      lfoA = m_lfoA;
      lfoB = m_lfoB;
    }

    float dryL = xL, dryR = xR;
    if (m_channelMode) {
      // The index moves down each frame, so slot (index + 2) % 3 holds the input from two frames
      // back. That is the dry signal in channel mode.
      dryL = m_historyLeft[(m_historyIndex + 2) % 3];
      dryR = m_historyRight[(m_historyIndex + 2) % 3];
    }
    const auto tap = [&](const CountedBuffer<float>& line, std::int32_t delay) {
      const float a = line[static_cast<std::size_t>(Wrap(m_writePos + delay))];
      const float b = line[static_cast<std::size_t>(Wrap(m_writePos + delay + FrameOne))];
      // Linear interpolation between the frame at the delay and the next one, using the low 12
      // fraction bits.
      return a + static_cast<float>(delay & 0xFFF) / 4096.0f * (b - a);
    };
    outL[i] = (tap(left, m_delayLeft) - dryL) * mix + dryL;
    outR[i] = (tap(right, m_delayRight) - dryR) * mix + dryR;

    if (m_historyIndex < 1)
      m_historyIndex += 3;
    m_historyIndex--;

    // These delays take effect from the next frame. Phases 0 and 1 invert the right sweep, odd
    // phases use the quadrature output B, and phase 4 inverts the left sweep instead.
    const auto sweep = static_cast<std::int32_t>(lfoA * m_depthAmount);
    if (phase < 4) {
      const std::int32_t sign = phase < 2 ? -1 : 1;
      m_delayLeft = m_delayOffset + sweep;
      m_delayRight = m_delayOffset + sign * static_cast<std::int32_t>(m_depthAmount * (phase % 2 ? lfoB : lfoA));
    } else {
      m_delayLeft = m_delayOffset - sweep;
      m_delayRight = m_delayOffset + static_cast<std::int32_t>(m_depthAmount * lfoA);
    }

    // The line is wrapped before the step so the position never goes below 0.
    if (m_writePos < 1)
      m_writePos += std::int64_t{m_length} * FrameOne;
    m_writePos -= FrameOne;
  }
  // The wet output is added to the caller's buffers by the slot's mix mode.
  MixOwnOutput(outLeft, outRight, frames);
}

}  // namespace Korvane::DMO
