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
std::uint32_t CSoundFile::GetPeriodFromNote(std::uint32_t, std::int32_t, std::uint32_t) const { return 0; }
// Not built yet.
std::uint32_t CSoundFile::GetNoteFromPeriod(std::uint32_t, std::int32_t, std::uint32_t) const { return 0; }
// Not built yet.
std::uint32_t CSoundFile::GetFrequencyFromPeriod(std::uint32_t, std::uint32_t, std::int32_t) const { return 0; }
// Not built yet.
bool CSoundFile::PitchIsFrequency() const { return false; }
// Not built yet.
void CSoundFile::SlideFrequency(ChannelState&, std::int32_t&, std::int32_t, bool) {}
// Not built yet.
void CSoundFile::PortamentoUp(PlaybackState&, std::uint16_t, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::PortamentoDown(PlaybackState&, std::uint16_t, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::PortamentoUpCommand(std::uint16_t, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::PortamentoDownCommand(std::uint16_t, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::FinePortamentoUp(ChannelState&, std::uint8_t) {}
// Not built yet.
void CSoundFile::FinePortamentoDown(ChannelState&, std::uint8_t) {}
// Not built yet.
void CSoundFile::ExtraFinePortamentoUp(ChannelState&, std::uint8_t) {}
// Not built yet.
void CSoundFile::ExtraFinePortamentoDown(ChannelState&, std::uint8_t) {}
// Not built yet.
std::int32_t CSoundFile::TonePortamento(PlaybackState&, std::uint16_t, std::uint16_t) { return 0; }
// Not built yet.
void CSoundFile::TonePortamentoCommand(std::uint16_t, std::uint16_t) {}
// Not built yet.
CSoundFile::VolumeColumnPortaSpeed CSoundFile::GetVolumeColumnPortaSpeed(const PatternCell&, std::uint32_t) const {
  return {};
}
// Not built yet.
void CSoundFile::NoteSlide(ChannelState&, std::uint8_t, bool, bool) {}
// Not built yet.
void CSoundFile::SendPitchSlideToPlugin(std::uint16_t, std::int32_t, bool) {}
// Not built yet.
void CSoundFile::FineTuningSlide(PlaybackState&, std::uint16_t, std::int32_t) {}
// Not built yet.
void CSoundFile::ExtraFineTuningSlide(std::uint16_t, std::int32_t) {}
// Not built yet.
void CSoundFile::AddTuningSteps(std::uint16_t, std::int32_t) {}
// Not built yet.
void CSoundFile::VolumeSlide(ChannelState&, std::uint8_t) {}
// Not built yet.
void CSoundFile::FineVolumeSlideUp(ChannelState&, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::FineVolumeSlideDown(ChannelState&, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::ChannelVolumeSlide(ChannelState&, std::uint8_t) {}
// Not built yet.
void CSoundFile::GlobalVolumeSlide(std::uint8_t, std::uint8_t&) {}
// Not built yet.
void CSoundFile::SetPanning(ChannelState&, std::uint32_t, std::uint32_t) const {}
// Not built yet.
void CSoundFile::PanningSlide(ChannelState&, std::uint8_t, bool) {}
// Not built yet.
void CSoundFile::SetVibratoParams(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::SetFineVibratoParams(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::SetTremoloParams(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::SetPanbrelloParams(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::SampleOffsetCommand(ChannelState&, std::uint16_t, PlaybackState&) {}
// Not built yet.
void CSoundFile::SetSampleOffset(ChannelState&, std::uint32_t) {}
// Not built yet.
void CSoundFile::ReverseSampleOffset(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::PlaySampleBackwards(ChannelState&, std::uint8_t) const {}
// Not built yet.
void CSoundFile::NoteCut(std::uint16_t, std::uint32_t, bool) {}
// Not built yet.
void CSoundFile::KeyOff(ChannelState&) const {}
// Not built yet.
void CSoundFile::SetSpeed(PlaybackState&, std::uint32_t) const {}
// Not built yet.
std::uint32_t CSoundFile::ConvertST2Tempo(std::uint8_t) { return 0; }
// Not built yet.
void CSoundFile::SetTempo(std::uint32_t, bool) {}
// Not built yet.
void CSoundFile::RefreshRowsPerBeat() {}
// Not built yet.
std::uint32_t CSoundFile::GetExtendedParameter(std::uint16_t, std::uint32_t, std::uint16_t, std::uint32_t*) const {
  return 0;
}
// Not built yet.
void CSoundFile::PositionJump(PlaybackState&, std::uint16_t) const {}
// Not built yet.
std::int32_t CSoundFile::PatternBreak(PlaybackState&, std::uint16_t, std::uint8_t) const { return -1; }
// Not built yet.
void CSoundFile::PatternLoop(PlaybackState&, std::uint16_t, std::uint8_t) const {}
// Not built yet.
std::uint32_t CSoundFile::GetChannelPlugin(const PlaybackState&, std::uint32_t, ChannelPluginMode, bool) const {
  return 0;
}
// Not built yet.
std::uint32_t CSoundFile::GetChannelSettingPlugin(const PlaybackState&, std::uint32_t, bool) const { return 0; }
// Not built yet.
std::uint32_t CSoundFile::GetInstrumentPlugin(const ChannelState&, bool) const { return 0; }
// Not built yet.
IMixPlugin* CSoundFile::GetChannelMidiPlugin(const ChannelState&) const { return nullptr; }
// Not built yet.
void CSoundFile::SendPluginPitchValue(std::uint16_t, std::uint32_t, std::uint16_t, PlaybackState&, bool) {}
// Not built yet.
void CSoundFile::SendPluginPitchValueToVoices(std::uint16_t, std::uint32_t, std::uint16_t, PlaybackState&, bool) {}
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
