// Stand-ins for services of the load path that are not built yet: the container probes and
// unpackers. Their own files will define these functions and this file goes away. Every container
// hook answers "not this container", so files reach the format readers unchanged.
#include "soundlib/Containers.hpp"

namespace Korvane {

// Not built yet: no file is recognised as an MMCMP container.
HeaderProbeResult ProbeContainerMMCMP(zrk::IO::MemoryReader, const std::uint64_t*) { return ProbeNoMatch; }
// Not built yet: no file is recognised as a PP20 container.
HeaderProbeResult ProbeContainerPP20(zrk::IO::MemoryReader, const std::uint64_t*) { return ProbeNoMatch; }
// Not built yet: no file is recognised as an XPK container.
HeaderProbeResult ProbeContainerXPK(zrk::IO::MemoryReader, const std::uint64_t*) { return ProbeNoMatch; }
// Not built yet: no file is recognised as an Unreal package.
HeaderProbeResult ProbeContainerUMX(zrk::IO::MemoryReader, const std::uint64_t*) { return ProbeNoMatch; }

// Not built yet: never an XPK container.
bool UnpackContainerXPK(std::vector<UnpackedItem>&, const zrk::IO::FileReader&, bool) { return false; }
// Not built yet: never a PP20 container.
bool UnpackContainerPP20(std::vector<UnpackedItem>&, const zrk::IO::FileReader&, bool) { return false; }
// Not built yet: never an MMCMP container.
bool UnpackContainerMMCMP(std::vector<UnpackedItem>&, const zrk::IO::FileReader&, bool) { return false; }
// Not built yet: never an Unreal package.
bool UnpackContainerUMX(std::vector<UnpackedItem>&, const zrk::IO::FileReader&, bool) { return false; }

} // namespace Korvane
