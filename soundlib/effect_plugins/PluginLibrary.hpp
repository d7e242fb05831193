// The list of live instances that each plug-in library keeps, so that all instances can be destroyed
// with the module even after their slots let go of them. The instances carry the links; slots unlink
// their instance through this before releasing it.
#pragma once

namespace Korvane {

class IMixPlugin;

class MixPluginLibrary {
public:
  MixPluginLibrary() = default;
  MixPluginLibrary(const MixPluginLibrary&) = delete;
  MixPluginLibrary& operator=(const MixPluginLibrary&) = delete;

  IMixPlugin* FirstInstance() const { return m_instanceListHead; }
  // Puts the instance at the head of the list.
  void AddInstance(IMixPlugin& plugin);
  // Takes the instance out of the list and clears its links.
  void RemoveInstance(IMixPlugin& plugin);

private:
  IMixPlugin* m_instanceListHead = nullptr;
};

} // namespace Korvane
