// The probe of ITP files ("pti." and a version word): project files that bundle an IT song with its
// instruments as separate files on disk. They are recognised, so that a caller learns what the file
// is, but never loaded, since the instruments they name are not inside them. Called through the
// format loader table.
#include <cstdint>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kItpMagic = 0x2E697470;  // "pti." read as a little-endian word

}  // namespace

HeaderProbeResult CSoundFile::ProbeITP(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  if (!file.can_read(8))
    return ProbeNeedMoreData;
  const std::uint32_t magic = file.read_int_le<std::uint32_t>();
  const std::uint32_t version = file.read_int_le<std::uint32_t>();
  if (magic != kItpMagic || version < 0x100 || version > 0x103)
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, version == 0x103 ? 76 : 80);
}

bool CSoundFile::ImportITP(zrk::IO::FileReader& /*file*/, LoadFlags /*loadFlags*/) { return false; }

}  // namespace Korvane
