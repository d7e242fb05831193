// Services of the module object.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

const FormatLimits& CSoundFile::SpecsForType(ModuleType type) {
  switch (type) {
  case ModTypeS3m: return FormatSpecsS3mExtended;
  case ModTypeXm: return FormatSpecsXmExtended;
  case ModTypeIt: return FormatSpecsItExtended;
  case ModTypeZrkm: return FormatSpecsZrkm;
  default: return FormatSpecsMod;
  }
}

} // namespace Korvane
