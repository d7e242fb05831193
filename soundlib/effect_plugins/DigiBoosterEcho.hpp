// The global echo of DigiBooster Pro modules: a stereo delay with feedback and cross-feedback
// between the channels, set by four byte-sized values that the file stores. Registry row
// "DigiBooster Pro Echo"; the DBM loader puts it into slot 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane {

class DigiBoosterEcho final : public BuiltInEffect {
public:
  enum Parameter : std::uint32_t { Delay, Feedback, Mix, Cross, ParameterTotal };
  static constexpr std::size_t ChunkBytes = 8;  // "Echo" and the four values
  // Measured with bench/effect_plugins_bench.cpp, row "Echo Pro": about 0.2 ms a second of audio at 44.1 kHz where
  // the I3DL2 reverb at its default quality (11 units) took 4.4 ms.
  std::uint32_t ProcessingCost() const override { return 2; }

  DigiBoosterEcho(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0x6F686345; }  // "Echo"
  std::uint32_t ParameterCount() const override { return ParameterTotal; }
  void SetParameter(std::uint32_t index, float value) override;
  float GetParameter(std::uint32_t index) override;
  void StoreParameters() override { StoreStateChunk(); }
  void LoadParameters(std::int32_t program) override;
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  bool StoresStateAsChunk() const override { return true; }
  std::span<const std::byte> GetStateChunk() override { return m_chunk; }
  void SetStateChunk(std::span<const std::byte> chunk) override;
  std::uint64_t ExpectedStateBytes() const override;

  std::uint32_t DelayFrames() const { return m_delay; }
  std::uint32_t LineFrames() const { return m_lineLength; }

private:
  void RecalculateEchoParams();
  static std::uint32_t LineFramesAt(std::uint32_t mixRate);

  CountedBuffer<float> m_line{StateBudget()};  // interleaved stereo frames
  std::uint32_t m_lineLength = 0;
  std::uint32_t m_writePos = 0;
  std::uint32_t m_delay = 0;
  std::uint32_t m_mixRate;
  float m_wet = 0, m_dry = 0;
  float m_crossFeedback = 0, m_directFeedback = 0, m_crossInput = 0, m_directInput = 0;
  std::array<std::byte, ChunkBytes> m_chunk;
};

}  // namespace Korvane
