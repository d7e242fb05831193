// The load path of the module object: unwraps an outer container, offers the file to the rows of the
// format loader table until one reader accepts it, then repairs what readers may leave out of range,
// upgrades files from older editor versions and leaves the song at its start. Beside it stands the
// probe pass, which tells from a file's head whether it is a module. The library interface is the
// caller of both.
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "soundlib/FormatLoaderTable.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kMinTempo = 10000;      // 1 BPM
constexpr std::uint32_t kMaxTempo = 655350000;  // 65535 BPM
constexpr std::uint32_t kMaxRowsPerBeat = 0x10000;

// The unpackers in the order the load path tries them, with the kind each one stands for.
struct ContainerUnpacker {
  bool (*unpack)(std::vector<UnpackedItem>&, const zrk::IO::FileReader&, bool);
  ContainerKind kind;
};
constexpr ContainerUnpacker kContainerUnpackers[] = {
    {&UnpackContainerXPK, ContainerXpk},
    {&UnpackContainerPP20, ContainerPp20},
    {&UnpackContainerMMCMP, ContainerMmcmp},
    {&UnpackContainerUMX, ContainerUmx},
};

constexpr ProbeFunction kContainerProbes[] = {
    &ProbeContainerMMCMP,
    &ProbeContainerPP20,
    &ProbeContainerXPK,
    &ProbeContainerUMX,
};

// Channel settings, samples and instruments brought back into the model's ranges.
void ClampChannelsSamplesInstruments(CSoundFile& sndFile) {
  for (std::uint32_t chn = 0; chn < MaxPatternChannels; chn++) {
    ChannelSettings& settings = sndFile.m_ChannelSettings[chn];
    if (settings.m_volume > ChannelSettings::kMaxVolume)
      settings.m_volume = ChannelSettings::kMaxVolume;
    // An impossible pan is more likely garbage than "hard right", so it goes to the centre.
    if (settings.m_pan > ChannelSettings::kMaxPan)
      settings.m_pan = 128;
    if (settings.m_mixPlugin > MaxMixPlugins)
      settings.m_mixPlugin = 0;
    sndFile.m_PlayState.channels[chn].Reset(ChannelResetAll, sndFile, chn, CSoundFile::GetMuteFlagForChannels());
  }

  const std::uint16_t sampleCount = std::min<std::uint16_t>(sndFile.m_nSamples, MaxSampleSlots - 1);
  for (std::uint16_t smp = 1; smp <= sampleCount; smp++) {
    SampleRecord& sample = sndFile.m_Samples[smp];
    if (sample.m_data != nullptr) {
      sample.BuildLoopLookahead(sndFile, false);
    } else if (!(sample.m_flags & SampleFlagOwnFormatOnly)) {
      sample.m_length = 0;
      sample.m_loopStart = sample.m_loopEnd = 0;
      sample.m_sustainStart = sample.m_sustainEnd = 0;
      sample.m_flags &= static_cast<std::uint16_t>(
          ~(SampleFlagLoop | SampleFlagPingPongLoop | SampleFlagSustainLoop | SampleFlagPingPongSustain));
    }
    if (sample.m_globalVolume > 64)
      sample.m_globalVolume = 64;
    if (sample.IsOpl() && !sndFile.m_opl)
      sndFile.EnsureOplChip();
  }

  std::uint16_t lastInstrument = 0;
  const std::uint16_t instrumentCount = std::min<std::uint16_t>(sndFile.m_nInstruments, MaxInstrumentSlots - 1);
  for (std::uint16_t ins = 0; ins <= instrumentCount; ins++) {
    if (sndFile.m_Instruments[ins]) {
      sndFile.m_Instruments[ins]->ClampValues(sndFile.GetType());
      lastInstrument = ins;
    }
  }
  sndFile.m_nInstruments = lastInstrument;
}

// Song-wide defaults brought into range and the play state put at the song start.
void ClampSongDefaults(CSoundFile& sndFile) {
  if (sndFile.m_nDefaultTempo < kMinTempo)
    sndFile.m_nDefaultTempo = 1250000;
  else if (sndFile.m_nDefaultTempo > kMaxTempo)
    sndFile.m_nDefaultTempo = kMaxTempo;
  if (sndFile.m_nDefaultSpeed == 0)
    sndFile.m_nDefaultSpeed = 6;

  if (sndFile.m_nDefaultRowsPerBeat == 0 && sndFile.m_nTempoMode == TickRuleModern)
    sndFile.m_nDefaultRowsPerBeat = 1;
  if (sndFile.m_nDefaultRowsPerMeasure < sndFile.m_nDefaultRowsPerBeat)
    sndFile.m_nDefaultRowsPerMeasure = sndFile.m_nDefaultRowsPerBeat;
  sndFile.m_nDefaultRowsPerBeat = std::min(sndFile.m_nDefaultRowsPerBeat, kMaxRowsPerBeat);
  sndFile.m_nDefaultRowsPerMeasure = std::min(sndFile.m_nDefaultRowsPerMeasure, kMaxRowsPerBeat);

  if (sndFile.m_nDefaultGlobalVolume > 256)
    sndFile.m_nDefaultGlobalVolume = 256;
  if (!sndFile.m_tempoSwing.empty())
    sndFile.m_tempoSwing.Resize(sndFile.m_nDefaultRowsPerBeat);

  PlaybackState& state = sndFile.m_PlayState;
  state.speed = sndFile.m_nDefaultSpeed;
  state.tempo = sndFile.m_nDefaultTempo;
  state.rowsPerBeat = sndFile.m_nDefaultRowsPerBeat;
  state.rowsPerMeasure = sndFile.m_nDefaultRowsPerMeasure;
  state.globalVolume = sndFile.m_nDefaultGlobalVolume;
  state.globalVolumeLastApplied = sndFile.m_nDefaultGlobalVolume;
  state.globalVolumeRampValue = static_cast<std::int32_t>(sndFile.m_nDefaultGlobalVolume * 4096u);
  state.globalVolumeRampFrames = 0;
  state.framesLeftInTick = 0;
  state.swingRemainder = 0.0;
  state.patternDelay = 0;
  state.tickDelay = 0;
  state.row = state.nextRow = 0;
  state.carriedLoopRow = 0;
  state.pattern = 0;
  state.order = state.nextOrder = state.songStartOrder = 0;
  state.nextRowByJump = false;
  state.tickCount = 0xFFFFFFFE;  // the first tick starts a new row
  state.jumpOrder = 0xFFFF;

  // These formats express pitch through transpose and finetune, not through the sample rate; Digital
  // Tracker and Digitrakker notes are Amiga periods, which slide as periods.
  if (sndFile.IsTypeIn(ModTypeTransposeFinetune | ModTypeDtm | ModTypeMdl))
    sndFile.m_playBehaviour.reset(CompatPeriodIsFrequency);

  sndFile.UpdateSamplesPerTick();

  for (OrderSequence& sequence : sndFile.m_Sequences) {
    sequence.TrimTrailingEnd();
    if (sequence.GetRestartPosition() >= sequence.size())
      sequence.SetRestartPosition(0);
  }
}

// Instances for the slots that name a plug-in; one warning per plug-in the library does not know.
// What the instances will hold once resumed (at the mix rate and tick length in force now) must fit
// the module's plug-in budget; from the first that does not fit, no further plug-in is made and one
// warning names it. Their work is charged at the rate in force, now and whenever it changes.
void CreatePluginInstances(CSoundFile& sndFile) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> reported;
  PluginBudget& budget = sndFile.m_pluginBudget;
  budget.SetLimitsFor(sndFile.m_loadBudget.FileBytes());
  budget.StartPlan();
  bool refused = false;
  for (std::size_t index = 0; index < sndFile.m_MixPlugins.size(); index++) {
    MixPluginSlot& slot = sndFile.m_MixPlugins[index];
    if (!slot.m_info.HasPluginId() || refused)
      continue;
    CreateMixPluginInstance(slot, sndFile);
    if (slot.m_plugin) {
      slot.m_plugin->LoadParameters(slot.m_defaultProgram);
      if (budget.Plan(slot.m_plugin->FixedBytes() + slot.m_plugin->ExpectedStateBytes()))
        continue;
      slot.DestroyPlugin();
      refused = true;
      sndFile.AddToLog(LogWarning, zrk::format_message("Plugin {} not created, nor any after it: the file asks for "
                                                       "more effects than its size allows",
                                                       index + 1));
      continue;
    }
    if (!reported.insert({slot.m_info.m_pluginId1, slot.m_info.m_pluginId2}).second)
      continue;
    const char* libraryName = slot.m_info.m_libraryName;
    const std::size_t length = ::strnlen(libraryName, sizeof(slot.m_info.m_libraryName));
    sndFile.AddToLog(LogWarning,
                     "Plugin not found: " + to_ustring(static_cast<CharEncoding>(sndFile.m_modFormat.charset),
                                                       std::string_view(libraryName, length)));
  }
  sndFile.ChargePluginWork();
}

// One warning per load for what the load budget refused, naming the first sample left without data.
void ReportBudgetRefusals(CSoundFile& sndFile) {
  const LoadBudget& budget = sndFile.m_loadBudget;
  if (budget.RefusedPatterns())
    sndFile.AddToLog(LogWarning, "Patterns not loaded: the file describes more data than it holds");
  if (!budget.RefusedSamples())
    return;
  const std::uint16_t sampleCount = std::min<std::uint16_t>(sndFile.m_nSamples, MaxSampleSlots - 1);
  for (std::uint16_t smp = 1; smp <= sampleCount; smp++) {
    const SampleRecord& sample = sndFile.m_Samples[smp];
    if (sample.m_length != 0 && sample.m_data == nullptr && !(sample.m_flags & SampleFlagOwnFormatOnly)) {
      sndFile.AddToLog(LogWarning,
                       zrk::format_message("Sample {} not loaded: the file describes more data than it holds", smp));
      return;
    }
  }
  sndFile.AddToLog(LogWarning, "Samples not loaded: the file describes more data than it holds");
}

// How many bytes the file lacks of the data the reader wanted from it: 0 for a whole file.
std::uint64_t MissingBytes(const zrk::IO::FileReader& file) {
  const std::uint64_t wanted = file.source()->wanted_end();
  return wanted > file.length() ? wanted - file.length() : 0;
}

// One warning per load for a file cut short: readers load it as far as it goes and read zeros for
// the rest, which would otherwise play as silence without a word.
void ReportMissingData(CSoundFile& sndFile, std::uint64_t missingBytes) {
  if (missingBytes != 0)
    sndFile.AddToLog(LogWarning, zrk::format_message("the file ends {} bytes before the data it describes; "
                                                     "what is missing is silent",
                                                     missingBytes));
}

// The module's load budget in force while readers run, ended however they return.
class BudgetInForce {
public:
  BudgetInForce(LoadBudget& budget, std::uint64_t fileBytes) : m_budget(budget), m_scope(budget) {
    m_budget.Start(fileBytes);
  }
  ~BudgetInForce() { m_budget.Stop(); }
  BudgetInForce(const BudgetInForce&) = delete;
  BudgetInForce& operator=(const BudgetInForce&) = delete;

private:
  LoadBudget& m_budget;
  LoadBudget::Scope m_scope;
};

}  // namespace

bool CSoundFile::OpenFromReader(const zrk::IO::FileReader& file, LoadFlags loadFlags) {
  m_nMixChannels = 0;
  m_nTempoFactor = 0x10000;
  m_nPitchFactor = 0x10000;
  for (auto& name : m_szNames)
    name.fill('\0');
  for (MixPluginSlot& slot : m_MixPlugins) {
    slot.DestroyPlugin();
    slot.m_info = MixPluginSlotInfo{};
    slot.m_dryRatio = 0.0f;
    slot.m_defaultProgram = 0;
    slot.m_editorX = slot.m_editorY = 0;
  }
  return LoadFromFile(file, loadFlags);
}

bool CSoundFile::LoadFromFile(zrk::IO::FileReader file, LoadFlags loadFlags) {
  try {
    return LoadFromFileUnguarded(std::move(file), loadFlags);
  } catch (...) {
    // A reader gave up half-way (exhausted memory, corrupt compressed data): leave an empty module
    // of no type behind, so that nothing half-read is ever played, and let the caller report it.
    Destroy();
    m_nType = ModTypeNone;
    throw;
  }
}

bool CSoundFile::LoadFromFileUnguarded(zrk::IO::FileReader file, LoadFlags loadFlags) {
  if (!file.is_valid()) {
    InitializeForLoad(ModTypeNone);
    m_visitedRows.Initialize(true);
    m_dwCreatedWithVersion = VersionWord::Current();
    m_modFormat.historyIsUtc = 0;
  } else {
    std::vector<UnpackedItem> items;
    ContainerKind container = ContainerNone;
    const std::uint64_t fileBytes = file.length();
    // A container cut short is measured in its own bytes, else the module in the unpacked ones.
    std::uint64_t containerMissing = 0;
    if (!(loadFlags & SkipContainers)) {
      for (const ContainerUnpacker& unpacker : kContainerUnpackers) {
        file.source()->forget_wanted_end();
        if (unpacker.unpack(items, file, loadFlags != HeaderOnly)) {
          containerMissing = MissingBytes(file);
          container = unpacker.kind;
          break;
        }
      }
      if (container != ContainerNone && loadFlags == HeaderOnly)
        return true;
      if (!items.empty())
        file = items.front().file;
    }
    if (loadFlags & SkipModuleFormats)
      return false;

    bool loaded = false;
    {
      // The budget follows the bytes the file holds, not what an unpacker made of them: zero-filled
      // gaps and back references would otherwise multiply it.
      const std::uint64_t budgetBytes = std::min<std::uint64_t>(fileBytes, file.length());
      BudgetInForce budget(m_loadBudget, budgetBytes);
      for (const FormatLoaderEntry& row : GetFormatLoaderTable()) {
        if (row.import == nullptr)
          continue;
        file.source()->forget_wanted_end();
        file.seek(0);
        // A reader that gave up does not spend the budget of the next.
        m_loadBudget.Start(budgetBytes);
        if ((this->*row.import)(file, loadFlags)) {
          loaded = true;
          break;
        }
      }
    }
    if (!loaded) {
      m_nType = ModTypeNone;
      m_ContainerType = ContainerNone;
    }
    if (loadFlags == HeaderOnly)
      return loaded;
    if (loaded) {
      ReportMissingData(*this, containerMissing != 0 ? containerMissing : MissingBytes(file));
      ReportBudgetRefusals(*this);
    }

    if (container != ContainerNone && m_ContainerType == ContainerNone)
      m_ContainerType = container;
    m_visitedRows.Initialize(true);
  }

  ClampChannelsSamplesInstruments(*this);
  ClampSongDefaults(*this);

  if (m_nType == ModTypeNone)
    return false;

  m_pModSpecs = &SpecsForType(BestSaveFormat());
  if (m_dwLastSavedWithVersion != VersionWord{})
    UpgradeModule();
  if ((loadFlags & (LoadPluginData | LoadPluginInstances)) == (LoadPluginData | LoadPluginInstances))
    CreatePluginInstances(*this);
  SelectMixLevelPreset(m_MixLevels.m_type);
  return true;
}

HeaderProbeResult CSoundFile::ProbeData(ProbeFlags flags, const void* data, std::size_t size,
                                        const std::uint64_t* fileSize) {
  if (fileSize != nullptr && *fileSize < size)
    throw std::out_of_range("");
  if (data == nullptr)
    throw std::invalid_argument("");

  bool needMoreData = false;
  const auto consider = [&needMoreData](HeaderProbeResult result) {
    if (result == ProbeNeedMoreData)
      needMoreData = true;
    return result == ProbeMatch;
  };
  if (flags & ProbeContainers) {
    for (ProbeFunction probe : kContainerProbes) {
      if (consider(probe(zrk::IO::MemoryReader(data, size), fileSize)))
        return ProbeMatch;
    }
  }
  if (flags & ProbeModuleFormats) {
    for (const FormatLoaderEntry& row : GetFormatLoaderTable()) {
      if (row.probe != nullptr && consider(row.probe(zrk::IO::MemoryReader(data, size), fileSize)))
        return ProbeMatch;
    }
  }

  if (!needMoreData)
    return ProbeNoMatch;
  if (fileSize != nullptr) {
    const std::uint64_t whole = std::min<std::uint64_t>(*fileSize, 0xFFFFFFFFu);
    return size < whole ? ProbeNeedMoreData : ProbeNoMatch;
  }
  // Without a size, a full recommended head that still leaves a probe undecided counts as a module.
  return size < ProbeRecommendedSize ? ProbeNeedMoreData : ProbeMatch;
}

HeaderProbeResult CSoundFile::ProbeRequireBytes(const zrk::IO::MemoryReader& file, const std::uint64_t* fileSize,
                                                std::uint64_t need) {
  if (fileSize == nullptr)
    return ProbeMatch;
  const std::uint64_t limit = std::min<std::uint64_t>(*fileSize, ProbeRecommendedSize);
  const std::uint64_t end = std::uint64_t{file.position()} + need;
  if (file.length() < limit)
    return end <= file.length() ? ProbeMatch : ProbeNeedMoreData;
  return end <= *fileSize ? ProbeMatch : ProbeNoMatch;
}

}  // namespace Korvane
