// Stand-ins for services of the load path that are not built yet: the container probes and
// unpackers, and the plug-in factory. Their own files will define these functions and this file
// goes away. Every container hook answers "not this container", so files reach the format readers
// unchanged; no plug-in can be instantiated, so the load path reports each one as not found.
#include "soundlib/Containers.hpp"
#include "soundlib/effect_plugins/PluginFactory.hpp"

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

// Not built yet: the library knows no plug-in.
bool CreateMixPluginInstance(MixPluginSlot&, CSoundFile&) { return false; }

} // namespace Korvane
