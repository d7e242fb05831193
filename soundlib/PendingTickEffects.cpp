// Stand-ins for the channel modulators, MIDI macros, per-channel tick preparation and per-tick
// effects, so that the tick driver and the song-length simulation can be built against them.
// Each is replaced by its real body as it is written.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

// Not built yet: no modulation.
std::int32_t CSoundFile::GetWaveformValue(std::uint8_t, std::uint8_t) { return 0; }
// Not built yet: no modulation.
void CSoundFile::ApplyTremolo(ChannelState&, std::int32_t&) {}
// Not built yet: no modulation.
void CSoundFile::ApplyTremor(std::uint32_t, std::int32_t&) {}
// Not built yet: no modulation.
void CSoundFile::ApplyPanbrello(ChannelState&) {}
// Not built yet: no modulation.
void CSoundFile::ApplyVibrato(std::uint32_t, std::int32_t&, float&) {}
// Not built yet: no modulation.
void CSoundFile::ApplyAutoVibrato(ChannelState&, std::int32_t&, float&, std::int32_t&) {}
// Not built yet: no modulation.
void CSoundFile::ApplyArpeggio(std::uint32_t, std::int32_t&, std::int32_t&) {}
// Not built yet: no pitch envelope.
std::int32_t CSoundFile::ApplyPitchEnvelope(ChannelState&, std::int32_t&) { return -1; }
// Not built yet: nothing is sent.
void CSoundFile::SendNoteToPlugin(std::uint32_t) {}

} // namespace Korvane
