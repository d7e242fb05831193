// The module object: one song in memory. Format readers fill it, the playback engine renders from
// it and the library interface creates one per opened module. It owns all song data.
//
// The members are grouped by the parts of the model that use them; each group keeps to its own
// block so that additions stay apart.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "soundlib/CompatBehaviours.hpp"
#include "soundlib/EffectTypes.hpp"
#include "soundlib/FormatLimits.hpp"
#include "soundlib/ModChannel.hpp"
#include "soundlib/ModInstrument.hpp"
#include "soundlib/ModLimits.hpp"
#include "soundlib/ModSample.hpp"
#include "soundlib/ModSequence.hpp"
#include "soundlib/ModuleType.hpp"
#include "soundlib/PatternList.hpp"
#include "soundlib/RowSwing.hpp"
#include "soundlib/SongMessage.hpp"
#include "zrk/log/log.hpp"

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

  // --- pre-load initialisation, format families and behaviour sets --------------------------------
  // Every format reader calls this once it has recognised its format, before it fills the module.
  void InitializeForLoad(ModuleType type);
  // The closest of MOD, S3M, XM, IT and the own format; it decides specification and behaviours.
  ModuleType BestSaveFormat() const;
  // For readers that change their mind about the type after the pre-load initialisation.
  void SetModuleType(ModuleType type);
  void SetDefaultCompatBehaviours(ModuleType type);
  static CompatBehaviourSet SupportedCompatBehaviours(ModuleType type);
  static CompatBehaviourSet DefaultCompatBehaviours(ModuleType type);

private:
  bool MedNeedsXmFamily() const;
  bool PsmFitsS3mFamily() const;

public:

  // --- channels and patterns ---------------------------------------------------------------------
  std::uint16_t GetNumChannels() const { return m_nChannels; }

  std::uint16_t m_nChannels = 0;  // pattern channels in use, 0..127
  PatternList m_Patterns{*this};

  // --- samples, instruments, order lists and song message -----------------------------------------
  std::uint16_t GetNumSamples() const { return m_nSamples; }
  std::uint16_t GetNumInstruments() const { return m_nInstruments; }
  OrderSequence& Order() { return m_Sequences(); }
  const OrderSequence& Order() const { return m_Sequences(); }

  std::uint16_t m_nSamples = 0;      // highest sample slot in use, 0..3999
  std::uint16_t m_nInstruments = 0;  // highest instrument slot in use, 0..255
  SequenceList m_Sequences{*this};
  SampleSlots m_Samples;
  std::array<std::unique_ptr<InstrumentRecord>, MaxInstrumentSlots> m_Instruments;  // slot 0 stays null
  SongMessageText m_songMessage;

  // --- messages for the user -----------------------------------------------------------------------
  // To the installed log, else to the global logger (facility "soundlib").
  void AddToLog(LogLevel level, const zrk::ustring& text) const;
  void SetCustomLog(ILog* log) { m_pCustomLog = log; }

  ILog* m_pCustomLog = nullptr;  // not owned
};

} // namespace Korvane
