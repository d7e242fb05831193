// The module's mix plug-in slots: `MixPluginSlotInfo`, the 128-byte description of a slot exactly as
// IT-structured files store it, and `MixPluginSlot`, which adds the slot's live instance, its stored
// state and the settings that playback reads. Loaders fill the slots; the plug-in layer creates the
// instances and the plug-in chain runs them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/model/ModLimits.hpp"

namespace Korvane {

class IMixPlugin;

// Bits of `MixPluginSlotInfo::m_routingFlags`.
enum PluginRoutingFlagBits : std::uint8_t {
  PluginMasterEffect = 0x01,  // the plug-in processes the master mix
  PluginBypass = 0x02,        // the input passes to the output unprocessed
  PluginKeepDry = 0x04,       // the dry input is added once more (not for sound sources)
  PluginExpandMix = 0x08,     // dry and wet factors are rescaled to -1..1
  PluginAutoSuspend = 0x10,   // the chain stops processing the plug-in once it has fallen silent
};

// The mix modes of `MixPluginSlotInfo::m_mixMode`, the ways wet and dry signal are combined.
enum PluginMixMode : std::uint8_t {
  PluginMixNormal = 0,
  PluginMixWetSubtract = 1,
  PluginMixDrySubtract = 2,
  PluginMixMixSubtract = 3,
  PluginMixMiddleSubtract = 4,
  PluginMixLeftRightBalance = 5,
};

// Output slot index meaning "the master mix".
inline constexpr std::uint8_t PluginOutputToMaster = 0xFF;

// The stored record is copied byte for byte from and to files, so its fields sit in the file's
// little-endian order.
static_assert(std::endian::native == std::endian::little, "plug-in slot records are stored little-endian");

struct MixPluginSlotInfo {
  std::uint32_t m_pluginId1 = 0;    // a four-character code naming the plug-in kind
  std::uint32_t m_pluginId2 = 0;    // a four-character code or the start of a class-id GUID
  std::uint8_t m_routingFlags = 0;  // PluginRoutingFlagBits
  std::uint8_t m_mixMode = 0;       // PluginMixMode; other values mix nothing
  std::uint8_t m_gain = 0;          // output gain in tenths; 0 also means 1.0
  std::uint8_t m_reserved = 0;
  std::uint32_t m_outputRouting = 0;  // below 0x80 the master mix, 0x80 + n the input of slot n
  std::uint32_t m_reserved2[4] = {};
  char m_name[32] = {};         // NUL-terminated within the field
  char m_libraryName[64] = {};  // NUL-terminated within the field

  bool HasPluginId() const { return m_pluginId1 != 0 || m_pluginId2 != 0; }
  // The slot this one's output feeds, or PluginOutputToMaster. Callers still check that the index
  // lies after their own slot and below 250.
  std::uint8_t OutputSlot() const {
    return m_outputRouting >= 0x80 ? static_cast<std::uint8_t>(m_outputRouting - 0x80) : PluginOutputToMaster;
  }
};
static_assert(sizeof(MixPluginSlotInfo) == 128);
static_assert(offsetof(MixPluginSlotInfo, m_routingFlags) == 8);
static_assert(offsetof(MixPluginSlotInfo, m_outputRouting) == 12);
static_assert(offsetof(MixPluginSlotInfo, m_name) == 32);
static_assert(offsetof(MixPluginSlotInfo, m_libraryName) == 64);

// Destroys an instance the way every plug-in must be destroyed.
struct MixPluginReleaser {
  void operator()(IMixPlugin* plugin) const;
};

// One plug-in slot. An instance keeps a pointer to its slot, so slots stay where they are made.
struct MixPluginSlot {
  MixPluginSlot() = default;
  MixPluginSlot(const MixPluginSlot&) = delete;
  MixPluginSlot& operator=(const MixPluginSlot&) = delete;
  ~MixPluginSlot();

  std::unique_ptr<IMixPlugin, MixPluginReleaser> m_plugin;  // null when the slot holds no instance
  std::vector<std::byte> m_pluginData;                      // a parameter list or the class's own state chunk
  MixPluginSlotInfo m_info;
  float m_dryRatio = 0.0f;            // share of the unprocessed input, 0..1; 0 = wet only
  std::int32_t m_defaultProgram = 0;  // handed to the instance's LoadParameters after loading
  std::int32_t m_editorX = 0;         // never read by playback
  std::int32_t m_editorY = 0;

  // Unlinks the instance from its library's list and releases it, then frees the stored state.
  void DestroyPlugin();
  // Stores the gain and lets the instance recompute its output gain.
  void SetGain(std::uint8_t gain);
  void SetBypass(bool bypass);
  bool IsBypassed() const { return (m_info.m_routingFlags & PluginBypass) != 0; }
};

using MixPluginSlots = std::array<MixPluginSlot, MaxMixPlugins>;

}  // namespace Korvane
