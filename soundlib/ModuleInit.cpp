// The pre-load initialisation that every format reader runs once it has recognised its format:
// module type, behaviours and specification of the format's family, and the song-wide defaults
// that readers then overwrite with what their format stores.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

void CSoundFile::InitializeForLoad(ModuleType type) {
  m_nType = type;
  const ModuleType family = BestSaveFormat();
  m_playBehaviour = DefaultCompatBehaviours(family);
  // Only genuine IT files reset a channel's note to 1; converted formats keep note 0.
  if (family == ModTypeIt && type != ModTypeIt)
    m_playBehaviour.reset(CompatResetNoteIsOne);
  m_pModSpecs = &SpecsForType(family);

  for (std::uint16_t ins = 1; ins <= m_nInstruments && ins < MaxInstrumentSlots; ++ins)
    m_Instruments[ins].reset();

  m_SongFlags = 0;
  m_dwLastSavedWithVersion = VersionWord{};
  m_dwCreatedWithVersion = VersionWord{};
  m_ContainerType = ContainerNone;
  m_nChannels = 0;
  m_nSamples = 0;
  m_nInstruments = 0;

  m_nSamplePreAmp = 48;
  m_nSynthVolume = 48;
  m_nOplVolumeFactor = 0x10000;
  m_nDefaultSpeed = 6;
  m_nDefaultTempo = 1250000;  // 125 BPM
  m_nDefaultGlobalVolume = 256;
  m_nMinPeriod = 16;
  m_nMaxPeriod = 0x7FFF;
  m_nResampling = 5;  // the mixer's setting
  SelectMixLevelPreset(MixLevelType::Preset4);

  m_Patterns.ClearAll();
  m_Sequences.ResetToSingle();

  m_songName.clear();
  m_songArtist.clear();
  m_songMessage.clear();
  m_modFormat = ModuleFormatInfo{};
  m_FileHistory.clear();
  m_tempoSwing.clear();

  if (IsTypeIn(ModTypeAmigaFormats))
    m_SongFlags |= SongAmigaPlayback;
}

}  // namespace Korvane
