// Messages of the module object for the user: the library interface installs its own log; without
// one they go to the global logger.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

void CSoundFile::AddToLog(LogLevel level, const zrk::ustring& text) const {
  if (m_pCustomLog != nullptr) {
    m_pCustomLog->AddToLog(level, text);
    return;
  }
  if (level > GlobalLogLevel)
    return;
  static constexpr SourceLocation location{
      "soundlib/Sndfile",
      "void Korvane::CSoundFile::AddToLog(Korvane::LogLevel, const zrk::zrk_libkorvane::ustring&) const", 171, 4};
  GlobalLogger().Write(location, "soundlib", level, text);
}

}  // namespace Korvane
