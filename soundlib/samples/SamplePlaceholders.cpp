// The reader slots for sample and instrument formats that are not decoded here.
#include "soundlib/samples/SamplePlaceholders.hpp"

namespace Korvane {

bool ImportPlaceholderSampleFileA(CSoundFile&, std::uint16_t, zrk::IO::FileReader&) { return false; }

bool ImportPlaceholderSampleFileB(CSoundFile&, std::uint16_t, zrk::IO::FileReader&, bool) { return false; }

bool ImportPlaceholderSampleFileC(CSoundFile&, std::uint16_t, zrk::IO::FileReader& file) {
  file.seek(0);
  return false;
}

bool ImportPlaceholderInstrumentFile(CSoundFile&, std::uint16_t, zrk::IO::FileReader&) { return false; }

}  // namespace Korvane
