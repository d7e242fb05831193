// The probe that many readers share: a fixed header record read from the head of the file, its own
// validity check, and the bytes it says must follow it. Used by the format readers' probes.
#pragma once

#include <cstdint>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

// `Header` has IsValid() and BytesAfterHeader().
template <typename Header>
HeaderProbeResult ProbeHeaderRecord(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  Header header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return CSoundFile::ProbeRequireBytes(file, fileSize, header.BytesAfterHeader());
}

}  // namespace Korvane
