// Channel mixing is not built yet: the chunk only starts the main (and rear) buffer with the
// decaying click-removal offsets, so the render loop gets silence.
#include "soundlib/Sndfile.hpp"

namespace Korvane {

void CSoundFile::MixChannels(std::uint32_t frames) {
  frames = std::min(frames, MixBufferFrames);
  if(frames == 0)
    return;
  FillWithDecayingOffsets(m_MixBuffer.data(), frames, m_dryLeftOffset, m_dryRightOffset);
  if(m_MixerSettings.m_outputChannels > 2)
    FillWithDecayingOffsets(m_MixRearBuffer.data(), frames, m_rearLeftOffset, m_rearRightOffset);
}

void CSoundFile::SetDspFlags(std::uint32_t flags) { m_MixerSettings.m_dspFlags = flags; }

} // namespace Korvane
