// A plug-in library: one kind of plug-in the registry knows (its name, ids and factory), and the list
// of live instances it keeps, so that all instances can be destroyed with the module even after their
// slots let go of them. The instances carry the links; slots unlink their instance through this
// before releasing it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Korvane {

class IMixPlugin;
class IMixPluginHost;
class MixPluginLibrary;
struct MixPluginSlot;

// Makes a new instance for a slot, or returns null when it cannot.
using MixPluginFactory = IMixPlugin* (*)(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot);

class MixPluginLibrary {
public:
  MixPluginLibrary() = default;
  MixPluginLibrary(MixPluginFactory factory, std::string name, std::string libraryId, std::uint32_t pluginId1,
                   std::uint32_t pluginId2)
      : m_factory(factory),
        m_name(std::move(name)),
        m_libraryId(std::move(libraryId)),
        m_pluginId1(pluginId1),
        m_pluginId2(pluginId2) {}
  MixPluginLibrary(const MixPluginLibrary&) = delete;
  MixPluginLibrary& operator=(const MixPluginLibrary&) = delete;

  IMixPlugin* FirstInstance() const { return m_instanceListHead; }
  // Puts the instance at the head of the list.
  void AddInstance(IMixPlugin& plugin);
  // Takes the instance out of the list and clears its links.
  void RemoveInstance(IMixPlugin& plugin);

  MixPluginFactory m_factory = nullptr;  // null while the kind cannot be instantiated
  std::string m_name;                    // UTF-8
  std::string m_libraryId;               // a class id in braces, or empty
  std::uint32_t m_pluginId1 = 0;
  std::uint32_t m_pluginId2 = 0;

private:
  IMixPlugin* m_instanceListHead = nullptr;
};

}  // namespace Korvane
