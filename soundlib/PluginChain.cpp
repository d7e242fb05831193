// The plug-in chain of the render loop, in its plainest form: every live plug-in gets the channels
// routed to it, processes into the master signal and the result replaces the main mix. Routing
// between slots, master effects, bypass and automatic suspension are not there yet. The render loop
// calls RunMixPlugins once per chunk while any plug-in instance lives.
#include "soundlib/Sndfile.hpp"

#include <algorithm>

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

void CSoundFile::RunMixPlugins(std::uint32_t frames) {
  frames = std::min(frames, MixBufferFrames);
  const float toFloat = m_MixLevels.m_intToFloat;
  for(MixPluginSlot& slot : m_MixPlugins) {
    IMixPlugin* plugin = slot.m_plugin.get();
    if(plugin == nullptr || plugin->m_mixBuffer == nullptr || !plugin->GetBuffers().Ok())
      continue;
    if(!plugin->IsPlaying()) {
      plugin->SetPlaying(true);
      plugin->Resume();
    }
    float* inLeft = plugin->GetBuffers().GetInputBuffer(0);
    float* inRight = plugin->GetBuffers().GetInputBuffer(1);
    if(inLeft != nullptr && inRight != nullptr) {
      bool haveInput = (plugin->m_stateFlags & PluginInputStarted) != 0;
      if(!haveInput && (plugin->m_clickOffsetLeft != 0 || plugin->m_clickOffsetRight != 0)) {
        FillWithDecayingOffsets(plugin->m_mixBuffer, frames, plugin->m_clickOffsetLeft, plugin->m_clickOffsetRight);
        haveInput = true;
      }
      if(haveInput) {
        MixBufferToFloat(plugin->m_mixBuffer, inLeft, inRight, frames, toFloat);
      } else {
        std::fill_n(inLeft, frames, 0.0f);
        std::fill_n(inRight, frames, 0.0f);
      }
    }
    plugin->m_stateFlags &= ~PluginInputStarted;
  }

  MixBufferToFloat(m_MixBuffer.data(), m_MixFloatLeft.data(), m_MixFloatRight.data(), frames, toFloat);
  const bool reset = m_PlayState.pluginResetPending;
  m_PlayState.pluginResetPending = false;

  for(MixPluginSlot& slot : m_MixPlugins) {
    IMixPlugin* plugin = slot.m_plugin.get();
    if(plugin == nullptr || plugin->m_mixBuffer == nullptr || !plugin->GetBuffers().Ok())
      continue;
    if(reset)
      plugin->ResetEffectState();
    plugin->Process(m_MixFloatLeft.data(), m_MixFloatRight.data(), frames);
    plugin->m_stateFlags &= ~PluginHasInput;
  }
  FloatToMixBuffer(m_MixFloatLeft.data(), m_MixFloatRight.data(), m_MixBuffer.data(), frames, m_MixLevels.m_floatToInt);
}

} // namespace Korvane
