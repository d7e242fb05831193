// The plug-in registry: the table of plug-in kinds and the module's plug-in manager; see
// PluginManager.hpp. The load path calls CreateMixPluginInstance after a module is loaded.
#include "soundlib/effect_plugins/PluginManager.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/DMOChorus.hpp"
#include "soundlib/effect_plugins/DMOCompressor.hpp"
#include "soundlib/effect_plugins/DMODistortion.hpp"
#include "soundlib/effect_plugins/DMOEcho.hpp"
#include "soundlib/effect_plugins/DMOFlanger.hpp"
#include "soundlib/effect_plugins/DMOGargle.hpp"
#include "soundlib/effect_plugins/DMOI3DL2Reverb.hpp"
#include "soundlib/effect_plugins/DMOParamEq.hpp"
#include "soundlib/effect_plugins/DMOWavesReverb.hpp"
#include "soundlib/effect_plugins/DigiBoosterEcho.hpp"
#include "soundlib/effect_plugins/LFOPlugin.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/effect_plugins/SymMODEcho.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/encoding.hpp"

namespace Korvane {

namespace {

// Plug-in ids are four-character codes read as little-endian words.
using zrk::IO::magic_le;

// The first id shared by the first ten rows of the table.
constexpr std::uint32_t MediaObjectId = magic_le("OMXD");

// Names are compared over at most this many characters, as the slot's field holds no more.
constexpr std::size_t NameCompareLength = 63;

}  // namespace

// Registry rows in the order CreatePlugin scans them, which settles ties between equally good
// matches. The two flanger rows carry the same class id and differ only in name and in their last
// number.
const std::array<BuiltInPluginEntry, 13> BuiltInPluginTable = {{
    {CreateBuiltInEffect<DMO::Chorus>, "{EFE6629C-81F7-4281-BD91-C9D604A95AF6}", "Chorus", MediaObjectId, 0xEFE6629C,
     0xC},
    {CreateBuiltInEffect<DMO::Compressor>, "{EF011F79-4000-406D-87AF-BFFB3FC39D57}", "Compressor", MediaObjectId,
     0xEF011F79, 0xC},
    {CreateBuiltInEffect<DMO::Distortion>, "{EF114C90-CD1D-484E-96E5-09CFAF912A21}", "Distortion", MediaObjectId,
     0xEF114C90, 0xC},
    {CreateBuiltInEffect<DMO::Echo>, "{EF3E932C-D40B-4F51-8CCF-3F98F1B29D5D}", "Echo", MediaObjectId, 0xEF3E932C, 0xC},
    {DMO::CreateFlanger, "{EFCA3D92-DFD8-4672-A603-7420894BAD98}", "Flanger", MediaObjectId, 0xEFCA3D92, 0xC},
    {CreateBuiltInEffect<DMO::Gargle>, "{DAFD8210-5711-4B91-9FE3-F75B7AE279BF}", "Gargle", MediaObjectId, 0xDAFD8210,
     0xC},
    {CreateBuiltInEffect<DMO::I3DL2Reverb>, "{EF985E71-D5C7-42D4-BA4D-2D073E2E96F4}", "I3DL2Reverb", MediaObjectId,
     0xEF985E71, 0xC},
    {CreateBuiltInEffect<DMO::ParamEq>, "{120CED89-3BF4-4173-A132-3CB406CF3231}", "ParamEq", MediaObjectId, 0x120CED89,
     0xC},
    {CreateBuiltInEffect<DMO::WavesReverb>, "{87FC0268-9A55-4360-95AA-004A1D9DE26C}", "WavesReverb", MediaObjectId,
     0x87FC0268, 0xC},
    {DMO::CreateLegacyFlanger, "{EFCA3D92-DFD8-4672-A603-7420894BAD98}", "Flanger (Legacy)", MediaObjectId, 0xEFCA3D92,
     0xD},
    {CreateBuiltInEffect<DigiBoosterEcho>, "", "DigiBooster Pro Echo", magic_le("DBM0"), magic_le("Echo"), 0x10006},
    {CreateBuiltInEffect<LFOPlugin>, "", "LFO", magic_le("OZRK"), magic_le("LFO "), 0x1000B},
    {CreateBuiltInEffect<SymMODEcho>, "", "SymMOD Echo", magic_le("SymM"), magic_le("Echo"), 0x10006},
}};

// Builds one library per row, in row order; reserving first means the vector does not reallocate
// while the libraries are pushed.
MixPluginManager::MixPluginManager(std::span<const BuiltInPluginEntry> table) {
  m_libraries.reserve(table.size());
  for (const BuiltInPluginEntry& entry : table) {
    // Out of memory leaves as std::bad_alloc: a kind dropped would pass for a plug-in not found.
    m_libraries.push_back(std::make_unique<MixPluginLibrary>(entry.factory, entry.name, entry.libraryId,
                                                             entry.pluginId1, entry.pluginId2));
  }
}

MixPluginManager::~MixPluginManager() {
  for (const std::unique_ptr<MixPluginLibrary>& library : m_libraries) {
    // Always takes the head: RemoveInstance moves the head to the next instance, so the loop ends
    // once the list is empty.
    while (IMixPlugin* plugin = library->FirstInstance()) {
      // Unlinks before Release, because Release destroys the object and its links with it.
      library->RemoveInstance(*plugin);
      plugin->Release();  // also clears the slot's pointer
    }
  }
}

// Picks a kind by the slot's stored ids and library name, makes an instance with that kind's
// factory, and puts it both in the slot and on the kind's live list. False when no kind matches or
// the factory gives nothing.
bool MixPluginManager::CreatePlugin(MixPluginSlot& slot, CSoundFile& module) {
  const char* field = slot.m_info.m_libraryName;
  // strnlen stops at 63 bytes, so a field with no terminator yields only its first 63 bytes.
  const std::string_view stored(field, ::strnlen(field, NameCompareLength));
  // Undecodable bytes become replacement characters, so they match no name.
  const std::string wanted = zrk::encode_utf8(zrk::decode_utf8(stored, zrk::replacement_code_point), '?');

  MixPluginLibrary* chosen = nullptr;
  // Scores: 3 for ids and name together, 2 for ids alone, 1 for name alone.
  int bestScore = 0;
  for (const std::unique_ptr<MixPluginLibrary>& library : m_libraries) {
    const bool idsMatch =
        library->m_pluginId1 == slot.m_info.m_pluginId1 && library->m_pluginId2 == slot.m_info.m_pluginId2;
    // Library names are cut to the same 63 characters, so two names that differ only beyond that
    // compare equal.
    const std::string_view name = std::string_view(library->m_name).substr(0, NameCompareLength);
    const bool nameMatch = name.size() == wanted.size() && zrk::compare_no_case_ascii(name, wanted) == 0;
    // A full match always takes over, so the last row matching both wins. An ids-only match keeps
    // the first such row unless a full match follows. A name-only match counts only while nothing
    // has matched yet. Example: if the ids fit row A and the name fits row B, A is chosen whatever
    // their order.
    if (idsMatch && nameMatch) {
      chosen = library.get();
      bestScore = 3;
    } else if (idsMatch && bestScore < 2) {
      chosen = library.get();
      bestScore = 2;
    } else if (nameMatch && bestScore == 0) {
      chosen = library.get();
      bestScore = 1;
    }
  }
  // No kind matched: the slot is left untouched, including any instance it already holds.
  if (chosen == nullptr)
    return false;

  // A matched kind with no factory is treated like a factory that failed.
  IMixPlugin* plugin =
      chosen->m_factory != nullptr ? chosen->m_factory(*chosen, module.GetPluginHost(), slot) : nullptr;
  // Set even when null, so a failed factory leaves the slot empty rather than holding an earlier
  // instance.
  slot.m_plugin.reset(plugin);
  if (plugin == nullptr)
    return false;
  // Registers the instance so that the manager's destructor can release it later.
  chosen->AddInstance(*plugin);
  return true;
}

bool CreateMixPluginInstance(MixPluginSlot& slot, CSoundFile& sndFile) {
  // The manager is made on first use and then shared by every later slot of the same module.
  if (sndFile.m_pluginManager == nullptr)
    sndFile.m_pluginManager = std::make_unique<MixPluginManager>();
  return sndFile.m_pluginManager->CreatePlugin(slot, sndFile);
}

}  // namespace Korvane
