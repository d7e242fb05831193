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

// Not built yet: nothing is mixed.
bool CSoundFile::PrepareChannelsForTick() {
  m_nMixChannels = 0;
  return true;
}
// Not built yet: volume unchanged.
void CSoundFile::ApplyTickVolumeChange(ChannelState&, std::int32_t&) {}
// Not built yet: pan unchanged.
void CSoundFile::ApplyTickPanningChange(ChannelState&) {}
// Not built yet: no envelope counts as active.
bool CSoundFile::IsEnvelopeActive(const ChannelState&, EnvelopeKind) const { return false; }
// Not built yet: volume unchanged.
void CSoundFile::ApplyVolumeEnvelope(ChannelState&, std::int32_t&) {}
// Not built yet: pan unchanged.
void CSoundFile::ApplyPanningEnvelope(ChannelState&) {}
// Not built yet: envelopes stay where they are.
void CSoundFile::AdvanceEnvelope(ChannelState&, EnvelopeKind) {}
// Not built yet: envelopes stay where they are.
void CSoundFile::AdvanceEnvelopes(ChannelState&) {}
// Not built yet: no fade-out.
void CSoundFile::ApplyFadeOut(ChannelState&, std::int32_t&) {}
// Not built yet: pan unchanged.
void CSoundFile::ApplyPitchPanSeparation(std::int32_t&, std::uint8_t, const InstrumentRecord&) {}
// Not built yet: the filter is left as it is.
std::int32_t CSoundFile::ApplyInstrumentFilter(ChannelState&) { return -1; }
// Not built yet: macros do nothing.
void CSoundFile::ProcessChannelMacro(std::uint32_t) {}
// Not built yet: no step.
CSoundFile::ChannelIncrement CSoundFile::ComputeChannelIncrement(const ChannelState&, std::int32_t, std::int32_t) const {
  return {};
}
// Not built yet: no ramp.
void CSoundFile::SetupVolumeRamp(ChannelState&) {}

// Not built yet: rows have no effect.
bool CSoundFile::ProcessTickEffects() { return true; }
// Not built yet: no jump is taken.
bool CSoundFile::ApplyRowJumps(PlaybackState&, const OrderSequence&, bool) { return false; }
// Not built yet: memories unchanged.
void CSoundFile::FillSharedEffectMemory(ChannelState&, std::uint8_t) {}
// Not built yet: flags unchanged.
void CSoundFile::ClearReversePlayback(PlaybackState&, std::uint32_t) {}
// Not built yet: samples unchanged.
void CSoundFile::InvertLoopStep(ChannelState&) {}

} // namespace Korvane
