// The live-instance list of a plug-in library; see PluginLibrary.hpp.
#include "soundlib/effect_plugins/PluginLibrary.hpp"

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

// Links the instance in front of the current head in constant time; the new head has no
// predecessor, so its back link is cleared.
void MixPluginLibrary::AddInstance(IMixPlugin& plugin) {
  plugin.m_next = m_instanceListHead;
  plugin.m_prev = nullptr;
  if (m_instanceListHead != nullptr)
    m_instanceListHead->m_prev = &plugin;
  m_instanceListHead = &plugin;
}

// Works alike for the head, a middle and a tail instance; with its links cleared afterwards, a
// repeated call on a non-head instance changes nothing.
void MixPluginLibrary::RemoveInstance(IMixPlugin& plugin) {
  if (m_instanceListHead == &plugin)
    m_instanceListHead = plugin.m_next;
  if (plugin.m_next != nullptr)
    plugin.m_next->m_prev = plugin.m_prev;
  if (plugin.m_prev != nullptr)
    plugin.m_prev->m_next = plugin.m_next;
  plugin.m_prev = nullptr;
  plugin.m_next = nullptr;
}

}  // namespace Korvane
