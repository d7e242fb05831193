// A stereo room reverb driven by the I3DL2 listener properties, with the 13 parameters of the
// DirectX Media Object I3DL2 reverb: an input damping filter, two multi-tap input lines for the
// early reflections and two cross-coupled chains of damped allpass stages for the late reverb. The
// two lower qualities run at half the mix rate. Registry row "I3DL2Reverb".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

// A delay line with a write and a read position that both move down one frame per step.
struct I3DL2DelayLine {
  static std::int32_t LengthFor(float milliseconds, std::int32_t extraFrames, std::int32_t rate);
  // False when the budget refused the line or memory ran out; the line is then empty.
  bool Allocate(float milliseconds, std::int32_t extraFrames, std::int32_t rate, std::int32_t readDelay);
  void SetReadDelay(std::int32_t delay);
  void Step();
  float Read() const { return m_buffer.empty() ? 0.0f : m_buffer[m_read]; }
  void Write(float value) {
    if (!m_buffer.empty())
      m_buffer[m_write] = value;
  }
  // The value written `offset` frames ago (0: the one just written).
  float ReadBack(std::int32_t offset) const;

  CountedBuffer<float> m_buffer;
  std::int32_t m_length = 0;
  std::int32_t m_write = 0;
  std::int32_t m_read = 0;
};

class I3DL2Reverb final : public ParameterListEffect<13> {
public:
  enum Parameter : std::uint32_t {
    Room,
    RoomHF,
    RoomRolloffFactor,
    DecayTime,
    DecayHFRatio,
    Reflections,
    ReflectionsDelay,
    Reverb,
    ReverbDelay,
    Diffusion,
    Density,
    HFReference,
    Quality,
    ParameterTotal
  };
  std::uint32_t ProcessingCost() const override;

  I3DL2Reverb(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xEF985E71; }
  std::int32_t CurrentProgram() override { return m_program; }
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  std::uint64_t ExpectedStateBytes() const override;

  float ProcessingRate() const { return m_rate; }
  std::int32_t DelayA0() const { return m_delayA[0]; }
  float InputFilter() const { return m_inputFilter; }

private:
  static constexpr int LineCount = 19;
  static constexpr int StageCount = 13;

  float QuantizeParameter(std::uint32_t index, float value) const override;
  // Applied at the start of the next chunk, so a series of changes costs one recomputation.
  void ParametersChanged() override { m_changePending = true; }
  void ApplyParameters();
  void ComputeDelays();
  float ComputeStageCoefficients(int stage);
  void ComputeOutputGains();
  bool AddsAllpasses() const { return (m_quality & 1) != 0; }
  bool HalfRate() const { return (m_quality & 2) == 0; }
  float RunStage(int stage, float input);
  // One frame at the processing rate.
  void ProcessFrame(float inL, float inR, float& outL, float& outR);

  std::int32_t m_program = 0;
  int m_quality = 2;
  float m_rate = 0;  // processing rate
  float m_diffusion = 0;
  float m_reflectionsGain = 0;
  float m_inputFilter = 0;
  std::int32_t m_delayA[6] = {}, m_delayB[6] = {}, m_delayC[6] = {}, m_delayD[6] = {};
  std::int32_t m_delayE = 0, m_delayF = 0, m_delayG = 0;
  float m_stageGain[StageCount] = {}, m_stageDamping[StageCount] = {};
  float m_gainLeft = 0, m_gainRight = 0;
  std::array<I3DL2DelayLine, LineCount> m_lines;

  float m_filterL = 0, m_filterR = 0;
  float m_stageMemory[12] = {};
  float m_linkL = 0, m_linkR = 0;
  float m_feedbackL = 0, m_feedbackR = 0;
  float m_prevL = 0, m_prevR = 0;
  bool m_frameHeld = false;
  bool m_ready = false;
  bool m_changePending = true;
};

}  // namespace Korvane::DMO
