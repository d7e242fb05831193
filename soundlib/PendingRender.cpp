// Stand-in bodies for the tick driver, the render loop and the song-length simulation until they
// are built; each does nothing and returns the neutral value.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

// not built yet
void AudioSourceNone::FillFixed(MixSpanPlanar) {}
// not built yet
void AudioSourceNone::FillFloat(AudioSpanPlanar<float>) {}

// not built yet
samplecount_t CSoundFile::Read(samplecount_t, IAudioTarget&, IAudioSource&, IMonitorOutput*, IMonitorInput*) {
  return 0;
}
// not built yet
samplecount_t CSoundFile::ReadToTarget(samplecount_t, IAudioTarget&) { return 0; }
// not built yet
bool CSoundFile::FadeSong(std::uint32_t) { return false; }
// not built yet
void CSoundFile::FetchInputAudio(IAudioSource&, samplecount_t) {}
// not built yet
void CSoundFile::ApplyGlobalVolume(samplecount_t) {}
// not built yet
void CSoundFile::ApplyStereoSeparation(samplecount_t) {}
// not built yet
void CSoundFile::ApplyMixerSettings(const MixerSettings& settings) { m_MixerSettings = settings; }
// not built yet
void CSoundFile::ApplyResamplerSettings(const ResamplerSettings& settings) { m_Resampler.m_Settings = settings; }
// not built yet
void CSoundFile::PrepareMixer(bool) {}
// not built yet
samplecount_t CSoundFile::SkipRestOfTick() { return 0; }
// not built yet
bool CSoundFile::NextTick() { return false; }
// not built yet
bool CSoundFile::AdvanceRowAndTick() { return false; }
// not built yet
CSoundFile::RowStartFlags CSoundFile::StartNewRow(PlaybackState&, bool) const { return {}; }
// not built yet
void CSoundFile::SetNextRow(PlaybackState&, bool) const {}
// not built yet
std::uint32_t CSoundFile::ComputeTickDuration(PlaybackState&) const { return 1; }
// not built yet
void CSoundFile::UpdateSamplesPerTick() {}
// not built yet
std::vector<SongLengthInfo> CSoundFile::SimulatePlayback(std::uint32_t, SimulationTarget) {
  return {SongLengthInfo{}};
}
// not built yet
double CSoundFile::GetPlaybackTimeAt(std::uint16_t, std::uint32_t, std::uint32_t) { return 0.0; }
// not built yet
std::vector<SongLengthInfo> CSoundFile::GetAllSubsongLengths() { return {}; }
// not built yet
void CSoundFile::StopAllVoices() {}

} // namespace Korvane
