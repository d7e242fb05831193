// Reading the plug-in chunks of IT-structured files: the chunk sequence between the header tables
// and the first instrument, sample or pattern that holds the plug-in slot records and the routing of
// pattern channels into plug-ins. The IT, ZRKM, XM and MO3 readers call these; no instance is
// created here, the slots only receive what the file stores.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/effect_plugins/PluginSlot.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

struct PluginChunkResult {
  // A channel routing chunk or any slot chunk was met, also one naming a slot beyond 249.
  bool hasPluginChunks = false;
  // A "MODU" chunk was met: BeRoTracker wrote the file, and the caller sets the module's
  // last-saved-with version to 0.
  bool writtenByBeRoTracker = false;
  // The mix plug-in number of pattern channels 0..126, when the chunks route them; the caller
  // stores these in the channel settings.
  std::optional<std::array<std::uint8_t, MaxPatternChannels>> channelPlugins;
};

// Walks the chunk sequence at the reader's position and fills the slots it names. The walk stops
// before an instrument, sample or extension block, and before a chunk that runs past the data, with
// the reader back at that chunk's id.
PluginChunkResult ReadPluginChunks(zrk::IO::FileReader& file, std::span<MixPluginSlot, MaxMixPlugins> slots);

// Reads one slot record: the stored description, the plug-in data and the modifier block (dry ratio
// and default program). The slot's instance is not touched.
void ReadPluginSlotChunk(zrk::IO::FileReader& chunk, MixPluginSlot& slot);

}  // namespace Korvane
