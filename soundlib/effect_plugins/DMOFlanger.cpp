// The DirectX Media Object flanger; see DMOFlanger.hpp. The plug-in chain drives it through the
// chorus's processing.
#include "soundlib/effect_plugins/DMOFlanger.hpp"

#include <cmath>

namespace Korvane::DMO {

Flanger::Flanger(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot, bool legacy)
    : Chorus(library, module, slot, !legacy, {0.5f, 1.0f, 0.025f, 1.0f, 0.5f, 0.2474747f, 0.5f}) {}

void Flanger::SetParameter(std::uint32_t index, float value) {
  StoreParameter(index, value, FlangerWaveShape, FlangerPhase);
}

int Flanger::Phase() const { return static_cast<int>(std::round(m_param[FlangerPhase] * 4.0f)); }

IMixPlugin* CreateFlanger(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot) {
  return new Flanger(&library, module, &slot, false);
}

IMixPlugin* CreateLegacyFlanger(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot) {
  return new Flanger(&library, module, &slot, true);
}

}  // namespace Korvane::DMO
