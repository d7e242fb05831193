// A modulated-delay chorus with the parameter set of the DirectX Media Object chorus: a delay line
// whose read position a sine or triangle sweeps, with feedback, wet/dry mix and a phase relation
// between the left and right sweeps. The flanger derives from it. Registry row "Chorus".
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane::DMO {

class Chorus : public ParameterListEffect<7> {
public:
  enum Parameter : std::uint32_t {
    WetDryMixParam,
    DepthParam,
    FrequencyParam,
    WaveShapeParam,
    PhaseParam,
    FeedbackParam,
    DelayParam,
    ParameterTotal
  };
  // Measured with bench/effect_plugins_bench.cpp, rows "Chorus" and "Flanger": about 1.0 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 5; }

  Chorus(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0xEFE6629C; }
  void SetParameter(std::uint32_t index, float value) override;
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  void BeginSetParameters(std::int32_t) override {}
  void EndSetParameters() override {}

  // The parameters as the effect uses them; the flanger reads them from its own indices.
  virtual float WetDryMix() const { return m_param[WetDryMixParam]; }
  virtual bool IsTriangle() const { return m_param[WaveShapeParam] < 1.0f; }
  virtual float Depth() const { return m_param[DepthParam]; }
  virtual float Feedback() const { return m_param[FeedbackParam] * 198.0f - 99.0f; }  // percent
  virtual float Delay() const { return m_param[DelayParam] * 20.0f; }                 // milliseconds
  virtual float FrequencyInHertz() const { return m_param[FrequencyParam] * 10.0f; }
  virtual int Phase() const;  // 0..4
  // The longest delay the delay parameter sets, which sizes the line.
  virtual std::uint32_t MaxDelayMilliseconds() const { return 20; }
  std::uint64_t ExpectedStateBytes() const override;

  std::uint32_t LineFrames() const { return m_length; }

protected:
  // With the channel mode each channel has its own line and the dry path is two frames late.
  Chorus(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot, bool channelMode,
         const std::array<float, ParameterTotal>& defaults);
  // Stores one parameter; the waveform and phase indices say which values are rounded.
  void StoreParameter(std::uint32_t index, float value, std::uint32_t waveIndex, std::uint32_t phaseIndex);
  void ParametersChanged() override { RecalculateChorusParams(); }

private:
  void RecalculateChorusParams();
  std::int64_t Wrap(std::int64_t position) const;
  std::uint32_t LineFramesFor(std::uint32_t mixRate) const;

  float m_lfoA = 0, m_lfoB = 0;  // oscillator state
  float m_lfoIncrement = 0;
  float m_depthAmount = 0;  // 1/4096 frame
  float m_frequency = 0;
  std::int32_t m_delayOffset = 0;  // 20.12 frames
  bool m_channelMode;
  CountedBuffer<float> m_lineLeft{StateBudget()}, m_lineRight{StateBudget()};
  std::array<float, 3> m_historyLeft{}, m_historyRight{};
  std::int64_t m_writePos = 0;                     // 20.12 frames
  std::uint32_t m_length = 0;                      // frames
  std::int32_t m_delayLeft = 0, m_delayRight = 0;  // 20.12 frames
  std::uint32_t m_historyIndex = 0;
};

}  // namespace Korvane::DMO
