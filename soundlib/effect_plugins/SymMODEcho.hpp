// The global echo of SymMOD modules: a stereo delay of a whole number of song ticks with four
// feedback modes. Registry row "SymMOD Echo"; the SymMOD loader puts it into slot 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane {

class SymMODEcho final : public BuiltInEffect {
public:
  enum Parameter : std::uint32_t { Type, Delay, Feedback, ParameterTotal };
  enum EchoType : std::uint8_t { EchoNone, EchoNormal, EchoCross, EchoCrossComplementary, EchoCentre };
  static constexpr std::size_t ChunkBytes = 7;  // "Echo", type, delay in ticks, feedback
  static constexpr std::uint8_t MaxSetting = 127;  // the most delay (in ticks) or feedback

  SymMODEcho(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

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

  float FeedbackFactor() const { return m_feedback; }
  std::size_t HeldLineFloats() const { return m_line.size(); }

private:
  // Limits the stored values and recomputes the feedback factor.
  void CheckSettings();
  std::uint8_t Setting(Parameter p) const { return std::to_integer<std::uint8_t>(m_chunk[4 + p]); }
  // The floats the line needs for the type, delay and tick length in force.
  std::size_t LineFloats() const;

  CountedBuffer<float> m_line{StateBudget()};  // interleaved stereo frames
  std::uint32_t m_writePos = 0;
  float m_feedback = 0.5f;
  std::array<std::byte, ChunkBytes> m_chunk;
};

}  // namespace Korvane
