// Stand-in bodies for the song-length simulation until it is built; each does nothing and returns
// the neutral value.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

// not built yet
std::vector<SongLengthInfo> CSoundFile::SimulatePlayback(std::uint32_t, SimulationTarget) {
  return {SongLengthInfo{}};
}
// not built yet
double CSoundFile::GetPlaybackTimeAt(std::uint16_t, std::uint32_t, std::uint32_t) { return 0.0; }
// not built yet
std::vector<SongLengthInfo> CSoundFile::GetAllSubsongLengths() { return {}; }

} // namespace Korvane
