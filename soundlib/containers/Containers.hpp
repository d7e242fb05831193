// The outer containers a module file can come in (XPK, PowerPacker PP20, MMCMP and Unreal packages):
// their probes, their unpackers and the unpacked item they produce. The load path unwraps a container
// before it offers the file to the format readers, and the probe pass asks these probes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/LoadPath.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

// One file taken out of a container. `file` reads `data`, so the item must stay alive (and its buffer
// in place) for as long as the reader is used; moving the item keeps the buffer where it is. Items
// whose container names them alike share one name (a package may give thousands of entries one name
// of a megabyte); null for no name.
struct UnpackedItem {
  std::shared_ptr<const zrk::ustring> name;
  zrk::IO::FileReader file;
  std::vector<std::byte> data;
};

HeaderProbeResult ProbeContainerMMCMP(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
HeaderProbeResult ProbeContainerPP20(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
HeaderProbeResult ProbeContainerXPK(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
HeaderProbeResult ProbeContainerUMX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);

// Each first empties `items`. Without `unpack` they only recognise the container (true) and add
// nothing; with it they append the unpacked file(s) and return false for damaged data or for an
// output that cannot be allocated (a partly built item may then remain; callers ignore it).
bool UnpackContainerXPK(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& file, bool unpack);
bool UnpackContainerPP20(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& file, bool unpack);
bool UnpackContainerMMCMP(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& file, bool unpack);
bool UnpackContainerUMX(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& file, bool unpack);

// Frees every item and its buffer.
inline void DestroyContainerItems(std::vector<UnpackedItem>& items) {
  items.clear();
  items.shrink_to_fit();
}

}  // namespace Korvane
