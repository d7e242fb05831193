// Creating the live instance of a mix plug-in slot. The load path calls it for every slot that
// names a plug-in once a module is loaded.
#pragma once

namespace Korvane {

class CSoundFile;
struct MixPluginSlot;

// Instantiates the slot's plug-in when the library knows its identifier pair; otherwise the slot
// stays without an instance. True when the slot holds an instance afterwards.
bool CreateMixPluginInstance(MixPluginSlot& slot, CSoundFile& sndFile);

}  // namespace Korvane
