// Placeholder bodies of the channel-level engine operations that are still being built; callers
// compile against them now. Each does nothing or returns the neutral value.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

// Not built yet.
void CSoundFile::SwitchInstrument(ChannelState&, std::uint32_t, bool, bool, bool) {}
// Not built yet.
void CSoundFile::TriggerNote(ChannelState&, std::uint32_t, bool, bool, bool, std::uint16_t) {}
// Not built yet.
void CSoundFile::SendMidiNote(std::uint16_t, std::uint16_t, std::uint16_t) {}
// Not built yet.
void CSoundFile::ApplyDefaultPan(ChannelState&, const InstrumentRecord*, const SampleRecord*) const {}
// Not built yet.
void CSoundFile::ProcessModExtendedCommand(std::uint16_t, std::uint8_t) {}
// Not built yet.
void CSoundFile::ProcessS3MExtendedCommand(std::uint16_t, std::uint8_t) {}
// Not built yet.
void CSoundFile::SoundControl(ChannelState&, std::uint8_t) {}
// Not built yet.
std::uint16_t CSoundFile::ProcessNewNoteAction(std::uint16_t, std::uint32_t, std::uint32_t, bool) { return 0xFFFF; }
// Not built yet.
std::uint16_t CSoundFile::FindBackgroundChannel(std::uint32_t) const { return 0xFFFF; }
// Not built yet.
void CSoundFile::RetriggerNote(std::uint16_t, std::uint32_t, std::uint32_t) {}

} // namespace Korvane
