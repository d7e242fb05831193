// The plug-in registry: which library a slot's ids and library name choose, what happens when no
// library fits or its factory makes nothing, and that the manager releases what it created.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"
#include "soundlib/effect_plugins/PluginManager.hpp"
#include "support/plugin_host_fake.hpp"

using namespace Korvane;

namespace {

// Reports unique id 7 whichever library made it. It is used by every row's factory in
// InstantiableTable, so any library match yields an instance.
class RegistryEffect final : public korvane_test::StubEffect {
public:
  using StubEffect::StubEffect;
  std::uint32_t GetUniqueId() const override { return 7; }
};

// Factory used for every row; it returns a newly allocated instance, and the test then finds it
// through slot.m_plugin.
IMixPlugin* MakeRegistryEffect(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot) {
  return new RegistryEffect(&library, module, &slot);
}

// The built-in rows, each able to make an instance.
std::vector<BuiltInPluginEntry> InstantiableTable() {
  // Copies the built-in rows in order, keeping their ids and names, and replaces only the
  // factories.
  std::vector<BuiltInPluginEntry> table(BuiltInPluginTable.begin(), BuiltInPluginTable.end());
  for (BuiltInPluginEntry& entry : table)
    entry.factory = MakeRegistryEffect;
  return table;
}

void Describe(MixPluginSlot& slot, std::uint32_t id1, std::uint32_t id2, const char* libraryName) {
  slot.m_info.m_pluginId1 = id1;
  slot.m_info.m_pluginId2 = id2;
  // strncpy writes at most the field size minus one, so this helper never writes the field's last
  // byte. The long-name test fills that byte itself.
  std::strncpy(slot.m_info.m_libraryName, libraryName, sizeof(slot.m_info.m_libraryName) - 1);
}

constexpr std::uint32_t kMediaObject = 0x44584D4F;  // "OMXD"

}  // namespace

TEST(PluginRegistry, SlotChoosesByIdsAndName) {
  struct Case {
    const char* what;
    std::uint32_t id1, id2;
    const char* libraryName;
    const char* chosen;  // nullptr: no library fits
  };
  const Case cases[] = {
      {"ids and name of the legacy row", kMediaObject, 0xEFCA3D92, "Flanger (Legacy)", "Flanger (Legacy)"},
      {"ids alone: the first row with them", kMediaObject, 0xEFCA3D92, "Something else", "Flanger"},
      {"name alone, in any letter case", 1, 2, "cHORUS", "Chorus"},
      {"a four-character-code row", 0x304D4244, 0x6F686345, "", "DigiBooster Pro Echo"},  // "DBM0", "Echo"
      {"nothing fits", 1, 2, "Unknown", nullptr},
      {"undecodable bytes match no name", 1, 2, "Ch\xF0rus", nullptr},
  };
  const std::vector<BuiltInPluginEntry> table = InstantiableTable();
  for (const Case& c : cases) {
    // The trace labels any failure with the case name.
    SCOPED_TRACE(c.what);
    // A fresh module and manager per case means the live-instance count starts at 0 each time.
    auto sndFile = std::make_unique<CSoundFile>();
    MixPluginManager manager(table);
    MixPluginSlot& slot = sndFile->m_MixPlugins[2];
    Describe(slot, c.id1, c.id2, c.libraryName);
    // CreatePlugin returns whether an instance was made. It must fail exactly when no library
    // fits.
    EXPECT_EQ(manager.CreatePlugin(slot, *sndFile), c.chosen != nullptr);
    if (c.chosen == nullptr) {
      EXPECT_EQ(slot.m_plugin, nullptr);
      continue;
    }
    ASSERT_NE(slot.m_plugin, nullptr);
    EXPECT_EQ(slot.m_plugin->GetLibrary()->m_name, c.chosen);
    // The new instance is linked at the head of its library's instance list.
    EXPECT_EQ(slot.m_plugin->GetLibrary()->FirstInstance(), slot.m_plugin.get());
    EXPECT_EQ(sndFile->m_liveMixPlugins, 1);
    // The instance is destroyed before the manager goes out of scope at the end of the iteration.
    slot.DestroyPlugin();
  }
}

TEST(PluginRegistry, ManagerReleasesItsInstancesAndClearsTheirSlots) {
  auto sndFile = std::make_unique<CSoundFile>();
  const std::vector<BuiltInPluginEntry> table = InstantiableTable();
  auto manager = std::make_unique<MixPluginManager>(table);
  // The manager builds one library per table row.
  EXPECT_EQ(manager->GetLibraries().size(), table.size());
  // All three slots carry the same ids and name, so they share one library.
  for (std::size_t i : {0u, 1u, 5u}) {
    Describe(sndFile->m_MixPlugins[i], kMediaObject, 0xEF3E932C, "Echo");
    ASSERT_TRUE(manager->CreatePlugin(sndFile->m_MixPlugins[i], *sndFile));
  }
  EXPECT_EQ(sndFile->m_liveMixPlugins, 3);
  // Destroying the manager releases each instance it made and empties their slots, bringing the
  // module's live count back to 0.
  manager.reset();
  EXPECT_EQ(sndFile->m_liveMixPlugins, 0);
  EXPECT_EQ(sndFile->m_MixPlugins[0].m_plugin, nullptr);
  EXPECT_EQ(sndFile->m_MixPlugins[5].m_plugin, nullptr);
}

TEST(PluginRegistry, ModuleMakesItsManagerAndInstanceOnFirstRequest) {
  auto sndFile = std::make_unique<CSoundFile>();
  MixPluginSlot& slot = sndFile->m_MixPlugins[0];
  // The ids name the echo row; they beat a library name that names another row.
  Describe(slot, kMediaObject, 0xEF3E932C, "Gargle");
  EXPECT_EQ(sndFile->m_pluginManager, nullptr);
  // The module has no manager until the first request, which builds one from the full built-in
  // table.
  ASSERT_TRUE(CreateMixPluginInstance(slot, *sndFile));
  ASSERT_NE(sndFile->m_pluginManager, nullptr);
  EXPECT_EQ(sndFile->m_pluginManager->GetLibraries().size(), BuiltInPluginTable.size());
  // The instance reports the id of the echo row that the slot's ids matched, not the Gargle row
  // its library name names.
  EXPECT_EQ(slot.m_plugin->GetUniqueId(), 0xEF3E932Cu);

  // A name alone, in another letter case, with ids that match nothing.
  MixPluginSlot& byName = sndFile->m_MixPlugins[1];
  Describe(byName, 1, 2, "gARGLE");
  ASSERT_TRUE(CreateMixPluginInstance(byName, *sndFile));
  // Ids 1 and 2 match no row, so the case-insensitive name decides.
  EXPECT_EQ(byName.m_plugin->GetUniqueId(), 0xDAFD8210u);

  // The name is compared on its first 63 characters, as many as the field holds.
  MixPluginSlot& longName = sndFile->m_MixPlugins[2];
  Describe(longName, 1, 2, "");
  std::memcpy(longName.m_info.m_libraryName, "Echo", 4);
  std::memset(longName.m_info.m_libraryName + 4, 'x', 60);  // 64 characters without a NUL
  // The first 63 characters are "Echo" followed by 59 'x's, which names no row. The call fails,
  // and the live count stays at the 2 made above.
  EXPECT_FALSE(CreateMixPluginInstance(longName, *sndFile));
  EXPECT_EQ(sndFile->m_liveMixPlugins, 2);
}

TEST(PluginRegistry, KindWithoutFactoryLeavesTheSlotEmpty) {
  auto sndFile = std::make_unique<CSoundFile>();
  std::vector<BuiltInPluginEntry> table(BuiltInPluginTable.begin(), BuiltInPluginTable.end());
  table[0].factory = nullptr;
  MixPluginManager manager(table);
  MixPluginSlot& slot = sndFile->m_MixPlugins[0];
  Describe(slot, kMediaObject, 0xEFE6629C, "Chorus");
  // The ids and name match row 0, but with no factory nothing is created: the call fails, the slot
  // stays empty and no instance is counted.
  EXPECT_FALSE(manager.CreatePlugin(slot, *sndFile));
  EXPECT_EQ(slot.m_plugin, nullptr);
  EXPECT_EQ(sndFile->m_liveMixPlugins, 0);
}
