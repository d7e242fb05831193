// Allocation of a plug-in's float channel buffers; see PluginMixBuffer.hpp.
#include "soundlib/effect_plugins/PluginMixBuffer.hpp"

namespace Korvane {

// Matching counts return at once, so the blocks and the pointer arrays handed out earlier stay
// valid; any other count rebuilds both kinds and drops the old content.
bool PluginMixBuffer::Initialize(std::uint32_t inputs, std::uint32_t outputs) {
  if (m_inputs.size() == inputs && m_outputs.size() == outputs)
    return true;
  m_inputs.clear();
  m_outputs.clear();
  m_inputPointers.clear();
  m_outputPointers.clear();
  // Block{} is zero-filled, so fresh channels start silent.
  m_inputs.assign(inputs, Block{});
  m_outputs.assign(outputs, Block{});
  // The pointers are taken only after both assigns, as these may move the blocks.
  for (Block& block : m_inputs)
    m_inputPointers.push_back(block.data());
  for (Block& block : m_outputs)
    m_outputPointers.push_back(block.data());
  return true;
}

float* PluginMixBuffer::GetInputBuffer(std::uint32_t channel) {
  return channel < m_inputs.size() ? m_inputs[channel].data() : nullptr;
}

float* PluginMixBuffer::GetOutputBuffer(std::uint32_t channel) {
  return channel < m_outputs.size() ? m_outputs[channel].data() : nullptr;
}

}  // namespace Korvane
