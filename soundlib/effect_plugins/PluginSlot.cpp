// Slot operations: destroying the slot's instance and changing gain and bypass through it.
#include "soundlib/effect_plugins/PluginSlot.hpp"

#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginLibrary.hpp"

namespace Korvane {

void MixPluginReleaser::operator()(IMixPlugin* plugin) const { plugin->Release(); }

MixPluginSlot::~MixPluginSlot() { DestroyPlugin(); }

void MixPluginSlot::DestroyPlugin() {
  if (m_plugin) {
    // Unlinked first, so that the library never holds an instance that is gone.
    if (MixPluginLibrary* library = m_plugin->GetLibrary())
      library->RemoveInstance(*m_plugin);
    m_plugin.reset();
  }
  std::vector<std::byte>().swap(m_pluginData);
}

void MixPluginSlot::SetGain(std::uint8_t gain) {
  m_info.m_gain = gain;
  if (m_plugin)
    m_plugin->UpdateOutputGain();
}

void MixPluginSlot::SetBypass(bool bypass) {
  if (m_plugin) {
    m_plugin->SetBypass(bypass);
  } else if (bypass) {
    m_info.m_routingFlags |= PluginBypass;
  } else {
    m_info.m_routingFlags &= static_cast<std::uint8_t>(~PluginBypass);
  }
}

}  // namespace Korvane
