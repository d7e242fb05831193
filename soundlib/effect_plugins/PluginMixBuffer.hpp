// The planar float buffers of a mix plug-in: input channels that the plug-in chain fills from the
// integer mix, and output channels into which an effect renders its wet signal. Each channel holds
// one render chunk; the channels of one kind lie back to back, so the left block's start plus
// `PluginMixBuffer::BufferFrames` floats addresses the right channel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Korvane {

class PluginMixBuffer {
public:
  static constexpr std::uint32_t BufferFrames = 512;  // one render chunk

  // Makes the given numbers of channels unless both already match; true. Running out of memory
  // throws std::bad_alloc: a plug-in without buffers would be skipped by the chain without a word.
  bool Initialize(std::uint32_t inputs, std::uint32_t outputs);
  // Ready when there is at least one channel to work on.
  bool Ok() const { return !m_inputs.empty() || !m_outputs.empty(); }

  std::uint32_t InputCount() const { return static_cast<std::uint32_t>(m_inputs.size()); }
  std::uint32_t OutputCount() const { return static_cast<std::uint32_t>(m_outputs.size()); }
  // Null for a channel that does not exist.
  float* GetInputBuffer(std::uint32_t channel);
  float* GetOutputBuffer(std::uint32_t channel);
  float* const* GetInputBufferArray() { return m_inputPointers.data(); }
  float* const* GetOutputBufferArray() { return m_outputPointers.data(); }

private:
  using Block = std::array<float, BufferFrames>;
  std::vector<Block> m_inputs;
  std::vector<Block> m_outputs;
  std::vector<float*> m_inputPointers;
  std::vector<float*> m_outputPointers;
};

}  // namespace Korvane
