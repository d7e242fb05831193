// The plug-in registry: the fixed table of plug-in kinds the library knows, and the module's
// `MixPluginManager`, which turns the table into libraries, picks the library that best matches a
// slot's ids and library name, and destroys every live instance with the module. The load path
// reaches it through CreateMixPluginInstance (PluginFactory.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "soundlib/effect_plugins/PluginLibrary.hpp"

namespace Korvane {

class CSoundFile;

// One row of the table of plug-in kinds.
struct BuiltInPluginEntry {
  MixPluginFactory factory;  // null while the kind has no implementation in this library
  const char* libraryId;     // a class id in braces, or empty
  const char* name;
  std::uint32_t pluginId1;
  std::uint32_t pluginId2;
  std::uint32_t flags;  // low byte: category; nothing here reads it
};

// The kinds in their fixed order; the slot's ids and library name choose among them.
extern const std::array<BuiltInPluginEntry, 13> BuiltInPluginTable;

class MixPluginManager {
public:
  MixPluginManager() : MixPluginManager(BuiltInPluginTable) {}
  explicit MixPluginManager(std::span<const BuiltInPluginEntry> table);
  MixPluginManager(const MixPluginManager&) = delete;
  MixPluginManager& operator=(const MixPluginManager&) = delete;
  // Releases every instance still alive in any library.
  ~MixPluginManager();

  // Instantiates the slot's plug-in from the best-matching library: both ids and the name (the last
  // such library), else the ids alone (the first), else the name alone (the first). False, with the
  // slot untouched, when nothing matches; false with an empty slot when the factory makes nothing.
  bool CreatePlugin(MixPluginSlot& slot, CSoundFile& module);

  std::span<const std::unique_ptr<MixPluginLibrary>> GetLibraries() const { return m_libraries; }

private:
  std::vector<std::unique_ptr<MixPluginLibrary>> m_libraries;
};

}  // namespace Korvane
