// The built-in reverb's buffer handling. The room itself is not there yet: the send buffer is started
// and its offsets kept as the channel mixer expects, but Process adds nothing to the main mix, so
// channels sent to the reverb are not heard. The channel mixer, the mixer set-up and the render loop
// call these.
#include "soundlib/MixerReverb.hpp"

#include "soundlib/MixBuffer.hpp"

namespace Korvane {

void MixerReverb::PrepareSendBuffer(std::int32_t* sendBuffer, std::int32_t& leftOffset, std::int32_t& rightOffset,
                                    std::uint32_t frames) {
  if(!m_sendStarted)
    FillWithDecayingOffsets(sendBuffer, frames, leftOffset, rightOffset);
  m_sendStarted = true;
}

void MixerReverb::Setup(bool force, std::int32_t& leftOffset, std::int32_t& rightOffset, std::uint32_t mixRate) {
  (void)mixRate;
  if(m_preset >= PresetCount)
    m_preset = 0;
  if(force)
    ClearState(leftOffset, rightOffset);
}

void MixerReverb::ClearState(std::int32_t& leftOffset, std::int32_t& rightOffset) {
  m_sendStarted = false;
  leftOffset = 0;
  rightOffset = 0;
}

void MixerReverb::Process(std::int32_t* mainBuffer, std::int32_t* sendBuffer, std::int32_t& leftOffset,
                          std::int32_t& rightOffset, std::uint32_t frames) {
  (void)mainBuffer;
  (void)sendBuffer;
  (void)leftOffset;
  (void)rightOffset;
  (void)frames;
  m_sendStarted = false;
}

} // namespace Korvane
