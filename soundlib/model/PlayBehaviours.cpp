// Module types and their playback behaviours: the save-format family of each module type, and the
// behaviour sets each family supports and starts with. The pre-load initialisation and the readers
// that change their mind about the type call these; the post-load upgrade reads the sets.
#include <algorithm>
#include <initializer_list>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

CompatBehaviourSet MakeSet(std::initializer_list<std::size_t> bits) {
  CompatBehaviourSet set;
  for (const std::size_t bit : bits)
    set.set(bit);
  return set;
}

CompatBehaviourSet& SetRange(CompatBehaviourSet& set, std::size_t first, std::size_t last) {
  for (std::size_t bit = first; bit <= last; ++bit)
    set.set(bit);
  return set;
}

CompatBehaviourSet ItSupported() {
  CompatBehaviourSet set = MakeSet({0, 50, 87, 88, 100, 102, 103, 104, 115, 119, 120});
  return SetRange(set, 7, 48);
}

}  // namespace

CompatBehaviourSet CSoundFile::SupportedCompatBehaviours(ModuleType type) {
  switch (type) {
  case ModTypeMod: return MakeSet({5, 83, 84, 85, 88, 89, 91, 92});
  case ModTypeS3m: return MakeSet({0, 8, 10, 47, 57, 77, 78, 79, 80, 82, 88, 96, 106, 107, 111, 113, 118});
  case ModTypeXm: {
    CompatBehaviourSet set = MakeSet({0, 4, 8, 9, 10, 17, 40, 86, 88, 89, 90, 93, 98, 112});
    return SetRange(set, 51, 76);
  }
  case ModTypeIt: return ItSupported();
  case ModTypeZrkm: {
    CompatBehaviourSet set = ItSupported();
    return set.set(99).set(105).set(111);
  }
  default: return MakeSet({0, 7, 8, 10});
  }
}

CompatBehaviourSet CSoundFile::DefaultCompatBehaviours(ModuleType type) {
  switch (type) {
  case ModTypeMod: return MakeSet({CompatDelayRepeatsWithRow});
  case ModTypeS3m: return SupportedCompatBehaviours(type).reset(CompatInstrumentOnlySwitches);
  case ModTypeXm: return SupportedCompatBehaviours(type).reset(CompatXmFixedRamp);
  case ModTypeZrkm:
    return MakeSet({7,  9,  10, 13, 15, 16, 17, 18, 20, 21, 24, 25,  26,  28,  30, 31,
                    33, 34, 39, 41, 44, 45, 46, 47, 48, 50, 99, 102, 104, 105, 115});
  default: return SupportedCompatBehaviours(type);
  }
}

void CSoundFile::SetDefaultCompatBehaviours(ModuleType type) { m_playBehaviour = DefaultCompatBehaviours(type); }

ModuleType CSoundFile::BestSaveFormat() const {
  switch (m_nType) {
  case ModTypeNone: return ModTypeIt;
  case ModTypeMod:
  case ModTypeS3m:
  case ModTypeXm:
  case ModTypeIt:
  case ModTypeZrkm: return m_nType;
  case ModTypeReserved: return ModTypeZrkm;
  case ModTypeMtm:
  case ModType669:
  case ModTypeStm:
  case ModTypeFar:
  case ModTypeAmf:
  case ModTypeDsm: return ModTypeS3m;
  case ModTypeMed: return MedNeedsXmFamily() ? ModTypeXm : ModTypeMod;
  case ModTypePsm: return PsmFitsS3mFamily() ? ModTypeS3m : ModTypeIt;
  case ModTypeAmfAsylum:
  case ModTypeStp:
  case ModTypeDigi:
  case ModTypeSfx: return ModTypeMod;
  default: return ModTypeIt;
  }
}

// MED songs use instruments and free pattern lengths that only the XM family can keep.
bool CSoundFile::MedNeedsXmFamily() const {
  if (m_nInstruments != 0)
    return true;
  for (const Pattern& pattern : m_Patterns) {
    if (pattern.HasCells() && pattern.GetNumRows() != 64)
      return true;
  }
  return false;
}

// The S3M family has 16 channels at most and no per-channel volume or surround.
bool CSoundFile::PsmFitsS3mFamily() const {
  if (m_nChannels > 16)
    return false;
  return std::none_of(
      m_ChannelSettings.begin(), m_ChannelSettings.begin() + m_nChannels,
      [](const ChannelSettings& settings) { return (settings.m_flags & ChnSurround) != 0 || settings.m_volume != 64; });
}

void CSoundFile::SetModuleType(ModuleType type) {
  m_nType = type;
  const ModuleType family = BestSaveFormat();
  m_playBehaviour = DefaultCompatBehaviours(family);
  m_pModSpecs = &SpecsForType(family);
}

}  // namespace Korvane
