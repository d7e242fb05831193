// The work charge of the plug-in budget; see PluginBudget.hpp. The load path charges it once the
// plug-ins of a file are made, and the module again whenever the mix rate changes.
#include "soundlib/effect_plugins/PluginBudget.hpp"

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

std::size_t PluginBudget::ChargeWork(std::span<MixPluginSlot, MaxMixPlugins> slots, std::uint32_t mixRate) {
  m_workCharged = 0;
  std::size_t firstRefused = MaxMixPlugins;
  for (std::size_t index = 0; index < slots.size(); index++) {
    IMixPlugin* plugin = slots[index].m_plugin.get();
    if (plugin == nullptr)
      continue;
    const std::uint64_t work = std::uint64_t{plugin->ProcessingCost()} * mixRate;
    const bool fits = firstRefused == MaxMixPlugins && work <= m_workLimit && m_workCharged <= m_workLimit - work;
    if (fits)
      m_workCharged += work;
    else if (firstRefused == MaxMixPlugins)
      firstRefused = index;
    plugin->SetWorkRefused(!fits);
  }
  return firstRefused;
}

}  // namespace Korvane
