// The vocabulary of the load path: what a load is to read (`LoadFlags`), what the probe pass looks
// at (`ProbeFlags`), the answer of a format probe (`HeaderProbeResult`) and the probe function type.
// The module object's load entries and every format reader's probe and import use these.
#pragma once

#include <cstdint>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// What a load reads. A full load is LoadCompletely; 0 only recognises the format.
using LoadFlags = std::uint32_t;
enum LoadFlagBits : std::uint32_t {
  HeaderOnly = 0x00,
  LoadPatterns = 0x01,
  LoadSamples = 0x02,
  LoadPluginData = 0x04,
  LoadPluginInstances = 0x08,
  LoadCompletely = 0x0F,
  SkipContainers = 0x10,
  SkipModuleFormats = 0x20,
};

// Which probes the probe pass runs.
using ProbeFlags = std::uint32_t;
enum ProbeFlagBits : std::uint32_t {
  ProbeModuleFormats = 0x1,
  ProbeContainers = 0x2,
};

enum HeaderProbeResult : int {
  ProbeNeedMoreData = -1,
  ProbeNoMatch = 0,
  ProbeMatch = 1,
};

// How many bytes of a file's head a probe should be given.
inline constexpr std::uint32_t ProbeRecommendedSize = 2048;

// A format or container probe: looks only at the head of a file (the reader's bytes) and the total
// file size when known (null otherwise). Never throws and never touches a module.
using ProbeFunction = HeaderProbeResult (*)(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);

}  // namespace Korvane
