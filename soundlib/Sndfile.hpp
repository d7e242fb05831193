// The module object: one song in memory. Format readers fill it, the playback engine renders from
// it and the library interface creates one per opened module. It owns all song data.
//
// The members are grouped by the parts of the model that use them; each group keeps to its own
// block so that additions stay apart.
#pragma once

#include <cstdint>

#include "soundlib/CompatBehaviours.hpp"
#include "soundlib/EffectTypes.hpp"
#include "soundlib/FormatLimits.hpp"
#include "soundlib/ModChannel.hpp"
#include "soundlib/ModLimits.hpp"
#include "soundlib/ModuleType.hpp"
#include "soundlib/PatternList.hpp"
#include "soundlib/RowSwing.hpp"

namespace Korvane {

class CSoundFile {
public:
  CSoundFile() = default;
  CSoundFile(const CSoundFile&) = delete;
  CSoundFile& operator=(const CSoundFile&) = delete;

  // --- format, specification and behaviours ----------------------------------------------------
  ModuleType GetType() const { return m_nType; }
  bool IsTypeIn(std::uint32_t mask) const { return IsModuleTypeIn(m_nType, mask); }
  const FormatLimits& GetModSpecifications() const { return *m_pModSpecs; }
  // The specification record that belongs to a module type's save format.
  static const FormatLimits& SpecsForType(ModuleType type);

  const FormatLimits* m_pModSpecs = &FormatSpecsItExtended;
  ModuleType m_nType = ModTypeNone;
  CompatBehaviourSet m_playBehaviour;

  // --- channels and patterns ---------------------------------------------------------------------
  std::uint16_t GetNumChannels() const { return m_nChannels; }

  std::uint16_t m_nChannels = 0;  // pattern channels in use, 0..127
  PatternList m_Patterns{*this};
};

} // namespace Korvane
