// Channel mixing: the render loop's `CSoundFile::MixChannels` turns the voices of the mix list into
// one chunk of 32-bit stereo audio. Each voice is cut into runs that never cross a loop end, the
// sample end, a loop look-ahead boundary or the end of a volume ramp, so the mixing routines
// (MixRoutines.hpp) need no boundary tests; voices that stop fade their last value out through the
// click-removal offsets instead of clicking.
#include <algorithm>
#include <cstdlib>

#include "soundlib/mixer/MixRoutines.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

const std::array<MixRoutine, MixRoutineRows * MixRoutineColumns> MixRoutineTable =
  mix_detail::MakeTable(std::make_integer_sequence<std::uint32_t, MixRoutineRows * MixRoutineColumns>{});

void DecayEndOffsets(ChannelState& chn, std::int32_t* buffer, std::uint32_t frames) {
  std::int32_t left = chn.clickLeft, right = chn.clickRight;
  if(left == 0 && right == 0)
    return;
  for(std::uint32_t i = 0; i < frames; i++) {
    left -= DecayStep(left);
    right -= DecayStep(right);
    buffer[i * 2] = WrappingAdd(buffer[i * 2], left);
    buffer[i * 2 + 1] = WrappingAdd(buffer[i * 2 + 1], right);
  }
  chn.clickLeft = left;
  chn.clickRight = right;
}

namespace {

constexpr std::uint64_t kOneFrame = std::uint64_t{1} << 32;
constexpr std::uint32_t DspReverbSend = 0x20;  // DSP flag: channels send to the built-in reverb

// Where a voice's run reads its frames: the sample data, or near a loop end the copy of the loop
// as it sounds across its end that the sample keeps behind its data.
struct MixLoopWindow {
  const std::byte* data = nullptr;       // the sample's first frame
  const std::byte* lookahead = nullptr;  // indexed with absolute frame numbers near the loop end
  std::uint32_t windowStart = 0;         // first frame read through the look-ahead copy
};

MixLoopWindow BuildLoopWindow(const ChannelState& chn) {
  MixLoopWindow window;
  window.data = static_cast<const std::byte*>(chn.currentData);
  const SampleRecord* sample = chn.sample;
  if((chn.flags & ChnLoop) && sample != nullptr && window.data != nullptr) {
    const std::int64_t bytesPerFrame = ((chn.flags & ChnSixteenBit) ? 2 : 1) * ((chn.flags & ChnStereo) ? 2 : 1);
    const std::int64_t tail = std::int64_t{sample->m_length} - chn.loopEnd;
    // The copies lie 16 frames behind the data (normal loop) and 64 frames after that (sustain loop);
    // index 0 of a copy is frame loop end - 32.
    if(!(chn.flags & ChnKeyReleased) && (sample->m_flags & SampleFlagSustainLoop) &&
       chn.loopStart == sample->m_sustainStart && chn.loopEnd == sample->m_sustainEnd)
      window.lookahead = window.data + (tail + 112) * bytesPerFrame;
    else if(chn.loopEnd == sample->m_loopEnd)
      window.lookahead = window.data + (tail + 48) * bytesPerFrame;
  }
  if(chn.loopEnd < 16)
    window.windowStart = chn.loopStart;
  else
    window.windowStart = std::max(chn.loopEnd - 16, chn.loopStart);
  return window;
}

// The voice goes on with another sample from that sample's loop start, keeping the fraction.
void SwitchToSample(ChannelState& chn, const SampleRecord& sample) {
  const bool loops = (sample.m_flags & SampleFlagLoop) != 0;
  chn.sample = &sample;
  chn.currentData = sample.m_data;
  // Only the bits a note takes from its sample: the sample's higher bits (muted, normalised, ...)
  // share their positions with channel state such as the filter switch.
  chn.flags = (chn.flags & ~std::uint32_t{0x2FF}) | (sample.m_flags & ChnSampleFlags);
  chn.length = loops ? sample.m_loopEnd : 0;
  chn.loopStart = sample.m_loopStart;
  chn.loopEnd = sample.m_loopEnd;
  chn.position = (std::uint64_t{sample.m_loopStart} << 32) | (chn.position & 0xFFFFFFFF);
}

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Frames of |increment| needed to cover a 32.32 distance (reach or pass the point); 0 when the
// point lies behind.
std::uint32_t FramesToCover(std::int64_t distance, std::uint64_t speed) {
  if(distance <= 0)
    return 0;
  const std::uint64_t frames = (static_cast<std::uint64_t>(distance) - 1) / speed + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
}

}  // namespace

void CSoundFile::MixChannels(std::uint32_t frames) {
  frames = std::min(frames, MixBufferFrames);
  if(frames == 0)
    return;
  const bool useRear = m_MixerSettings.m_outputChannels > 2;
  FillWithDecayingOffsets(m_MixBuffer.data(), frames, m_dryLeftOffset, m_dryRightOffset);
  if(useRear)
    FillWithDecayingOffsets(m_MixRearBuffer.data(), frames, m_rearLeftOffset, m_rearRightOffset);

  std::uint32_t mixedCount = 0;
  const std::uint32_t voiceCount = std::min<std::uint32_t>(m_nMixChannels, MaxPlayingChannels);
  for(std::uint32_t entry = 0; entry < voiceCount; entry++) {
    const std::uint32_t channelIndex = m_PlayState.mixList[entry];
    if(channelIndex >= MaxPlayingChannels)
      continue;
    ChannelState& chn = m_PlayState.channels[channelIndex];
    if(chn.currentData == nullptr && chn.clickLeft == 0 && chn.clickRight == 0)
      continue;

    std::uint32_t column = 0;
    if(chn.flags & ChnSixteenBit)
      column |= MixColumn16Bit;
    if(chn.flags & ChnStereo)
      column |= MixColumnStereo;
    if(chn.flags & ChnFilter)
      column |= MixColumnFilter;
    const std::uint32_t routineBase = MixRoutineRow(chn.interpolation) * MixRoutineColumns | column;

    // Destination: later choices override earlier ones.
    std::int32_t* dest = m_MixBuffer.data();
    std::int32_t* offsetLeft = &m_dryLeftOffset;
    std::int32_t* offsetRight = &m_dryRightOffset;
    if(((m_MixerSettings.m_dspFlags & DspReverbSend) && !(chn.flags & ChnReverbOff)) || (chn.flags & ChnReverbOn)) {
      m_Reverb.PrepareSendBuffer(m_ReverbSendBuffer.data(), m_reverbSendLeftOffset, m_reverbSendRightOffset, frames);
      dest = m_ReverbSendBuffer.data();
      offsetLeft = &m_reverbSendLeftOffset;
      offsetRight = &m_reverbSendRightOffset;
    }
    if((chn.flags & ChnSurround) && useRear) {
      dest = m_MixRearBuffer.data();
      offsetLeft = &m_rearLeftOffset;
      offsetRight = &m_rearRightOffset;
    }
    IMixPlugin* plugin = nullptr;
    if(const std::uint32_t slot = GetChannelPlugin(m_PlayState, channelIndex, ChannelPluginPreferInstrument, true);
       slot >= 1 && slot <= MaxMixPlugins) {
      plugin = m_MixPlugins[slot - 1].m_plugin.get();
      if(plugin != nullptr && plugin->m_mixBuffer != nullptr) {
        if(!(plugin->m_stateFlags & PluginInputStarted)) {
          FillWithDecayingOffsets(plugin->m_mixBuffer, frames, plugin->m_clickOffsetLeft, plugin->m_clickOffsetRight);
          plugin->m_stateFlags |= PluginInputStarted;
        }
        dest = plugin->m_mixBuffer;
        offsetLeft = &plugin->m_clickOffsetLeft;
        offsetRight = &plugin->m_clickOffsetRight;
      } else {
        plugin = nullptr;
      }
    }

    MixLoopWindow window;
    std::uint32_t longestRun = 0;
    if(chn.currentData != nullptr) {
      window = BuildLoopWindow(chn);
      longestRun = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(16384 / ((Magnitude(chn.increment) >> 32) + 1)));
    }

    std::int32_t* out = dest;
    std::uint32_t framesLeft = frames;
    bool lastRunMixed = false;
    auto stop = [&]() {
      chn.currentData = nullptr;
      chn.length = 0;
      chn.position = 0;
      chn.rampLength = 0;
      DecayEndOffsets(chn, out, framesLeft);
      *offsetLeft = WrappingAdd(*offsetLeft, chn.clickLeft);
      *offsetRight = WrappingAdd(*offsetRight, chn.clickRight);
      chn.flags &= ~ChnBackwards;
      chn.clickLeft = chn.clickRight = 0;
      window.data = nullptr;
    };

    while(framesLeft > 0) {
      std::uint32_t runLimit = framesLeft;
      if(chn.rampLength > 0)
        runLimit = std::min(runLimit, static_cast<std::uint32_t>(chn.rampLength));
      if(chn.increment == 0 || chn.length == 0 || window.data == nullptr) {
        stop();
        break;
      }
      chn.currentData = window.data;

      const bool looping = (chn.flags & ChnLoop) != 0;
      const std::uint32_t length = chn.length;
      const std::uint32_t loopBase = looping ? chn.loopStart : 0;
      const std::int64_t start32 = std::int64_t{loopBase} << 32;
      const std::int64_t length32 = std::int64_t{length} << 32;
      std::int64_t position = static_cast<std::int64_t>(chn.position);

      // Bring the position back into the playable region, turning or wrapping loops.
      if(chn.increment < 0 && position < start32) {
        position = 2 * start32 - position;
        const std::int64_t frame = position >> 32;
        if(frame < loopBase || static_cast<std::uint32_t>(frame) >= static_cast<std::uint32_t>((std::uint64_t{loopBase} + length) / 2))
          position = start32;
        if(chn.flags & ChnPingPongLoop) {
          chn.increment = -chn.increment;
          chn.flags &= ~ChnBackwards;
        } else {
          position = (std::int64_t{length} - 1) * static_cast<std::int64_t>(kOneFrame) + (position & 0xFFFFFFFF);
        }
        if(!(looping && (position >> 32) < length)) {
          chn.position = static_cast<std::uint64_t>(length32);
          stop();
          break;
        }
      } else if(chn.increment > 0 && position < 0) {
        position &= 0xFFFFFFFF;
      }
      if(static_cast<std::uint32_t>(position >> 32) >= length) {
        if(!looping) {
          stop();
          break;
        }
        if(chn.flags & ChnPingPongLoop) {
          chn.increment = -static_cast<std::int64_t>(Magnitude(chn.increment));
          chn.flags |= ChnBackwards;
          const std::int64_t endFrame = m_playBehaviour[CompatPingPongSkipsEndFrame] ? 1 : 0;
          if(!m_playBehaviour[CompatPingPongReflectsAtLastFrame]) {
            const std::int64_t overshoot = position - length32;
            if(static_cast<std::uint32_t>(overshoot >> 32) <
               static_cast<std::uint32_t>(chn.loopEnd - static_cast<std::uint32_t>(endFrame) - loopBase))
              position = ((std::int64_t{length} - endFrame) << 32) - overshoot;
            else
              position = start32;
            if(position < start32 || position > length32) {
              stop();
              break;
            }
          } else {
            position = ((2 * std::int64_t{length} - 1) << 32) - position;
            const std::int64_t frame = position >> 32;
            if(frame <= loopBase || frame >= length)
              position = ((std::int64_t{length} - std::min<std::int64_t>(length, endFrame + 1)) << 32) |
                         (position & 0xFFFFFFFF);
          }
        } else {
          chn.increment = static_cast<std::int64_t>(Magnitude(chn.increment));
          position -= std::int64_t{length - loopBase} << 32;
          chn.flags |= ChnLoopWrapped;
        }
      }
      const std::int64_t frame = position >> 32;
      const bool backwards = chn.increment < 0;
      if((backwards && frame < loopBase) || frame < 0 || frame > length || (frame == length && !backwards)) {
        chn.position = static_cast<std::uint64_t>(position);
        stop();
        break;
      }
      chn.position = static_cast<std::uint64_t>(position);

      // Run length: up to the next boundary.
      const std::uint64_t speed = Magnitude(chn.increment);
      std::uint32_t run = std::min(runLimit, longestRun);
      const std::int64_t end = (position + static_cast<std::int64_t>(run - 1) * chn.increment) >> 32;
      if(!(frame >= chn.loopStart && frame < std::int64_t{chn.loopStart} + 16))
        chn.flags &= ~ChnLoopWrapped;
      auto plainBoundaries = [&]() {
        if(backwards && end < loopBase)
          run = FramesToCover(position - start32 + 1, speed);
        else if(!backwards && end >= length)
          run = FramesToCover(length32 - position, speed);
      };
      const std::int64_t windowStart32 = std::int64_t{window.windowStart} << 32;
      if(window.lookahead == nullptr) {
        plainBoundaries();
      } else if(frame >= window.windowStart) {
        run = backwards ? FramesToCover(position - windowStart32 + 1, speed)
                        : FramesToCover((std::int64_t{chn.loopEnd} << 32) - position, speed);
        chn.currentData = window.lookahead;
      } else if((chn.flags & ChnLoopWrapped) && frame >= chn.loopStart && frame < std::int64_t{chn.loopStart} + 16) {
        run = FramesToCover(((std::int64_t{chn.loopStart} + 16) << 32) - position, speed);
        const std::int64_t bytesPerFrame = ((chn.flags & ChnSixteenBit) ? 2 : 1) * ((chn.flags & ChnStereo) ? 2 : 1);
        chn.currentData = window.lookahead + std::int64_t{chn.loopEnd - chn.loopStart} * bytesPerFrame;
      } else if(!backwards && end >= window.windowStart && runLimit > 1) {
        run = FramesToCover(windowStart32 - position, speed);
      } else {
        plainBoundaries();
      }
      run = std::min({std::max<std::uint32_t>(run, 1), runLimit, longestRun});

      // Mix the run, or only advance a voice that is silent or beyond the voice limit.
      const std::uint32_t rampLeftBefore = chn.rampLength > 0 ? static_cast<std::uint32_t>(chn.rampLength) : 0;
      if(mixedCount < m_MixerSettings.m_maxMixChannels && (rampLeftBefore != 0 || chn.leftVol != 0 || chn.rightVol != 0)) {
        std::int32_t* last = out + (run - 1) * 2;
        // The end offsets become exactly what this voice adds to the run's last frame.
        const std::uint32_t beforeLeft = static_cast<std::uint32_t>(last[0]);
        const std::uint32_t beforeRight = static_cast<std::uint32_t>(last[1]);
        const std::uint32_t index = routineBase | (rampLeftBefore != 0 ? std::uint32_t{MixColumnRamp} : 0u);
        MixRoutineTable[index](chn, m_Resampler, out, run);
        chn.clickLeft = static_cast<std::int32_t>(static_cast<std::uint32_t>(last[0]) - beforeLeft);
        chn.clickRight = static_cast<std::int32_t>(static_cast<std::uint32_t>(last[1]) - beforeRight);
        lastRunMixed = true;
      } else {
        chn.position += static_cast<std::uint64_t>(static_cast<std::int64_t>(run) * chn.increment);
        chn.clickLeft = chn.clickRight = 0;
        lastRunMixed = false;
      }
      out += run * 2;
      framesLeft -= run;

      if(rampLeftBefore != 0) {
        if(run >= rampLeftBefore) {
          chn.leftVol = chn.newLeftVol;
          chn.rightVol = chn.newRightVol;
          chn.rampLength = 0;
          chn.leftRamp = chn.rightRamp = 0;
          chn.flags &= ~ChnVolumeRamp;
          if((chn.flags & ChnNoteFade) && chn.fadeOutVolume == 0) {
            chn.length = 0;
            chn.currentData = nullptr;
            window.data = nullptr;
          }
        } else {
          chn.rampLength = static_cast<std::int32_t>(rampLeftBefore - run);
        }
      }

      // Events at the new position.
      const std::int64_t newFrame = static_cast<std::int64_t>(chn.position) >> 32;
      const bool loopEndReached = (chn.flags & ChnLoop) && newFrame >= chn.loopEnd;
      const bool sampleEnded = newFrame >= chn.length && !(chn.flags & ChnLoop) && chn.length != 0 && chn.masterChannel == 0;
      if(!loopEndReached && !sampleEnded)
        continue;
      const SampleRecord* swapTo = nullptr;
      if(m_playBehaviour[CompatStoppedChannelRestart] && chn.swapSampleIndex != 0 && chn.swapSampleIndex <= m_nSamples)
        swapTo = &m_Samples[chn.swapSampleIndex];
      if(swapTo != nullptr && swapTo != chn.sample) {
        // ProTracker swaps a new instrument in only when the playing one reaches its loop or end.
        SwitchToSample(chn, *swapTo);
        window = BuildLoopWindow(chn);
        if(window.data == nullptr) {
          // Nothing to play: fade the last value out rather than cut it off mid-chunk.
          stop();
          break;
        }
      } else if(m_playBehaviour[CompatLoopFromZeroPlaysWhole] && loopEndReached && chn.loopStart == 0 && chn.sample != nullptr) {
        chn.position &= 0xFFFFFFFF;
        chn.length = chn.loopEnd = chn.sample->m_loopEnd;
      }
    }

    if(lastRunMixed)
      mixedCount++;
    chn.currentData = window.data;
    if(plugin != nullptr && lastRunMixed)
      plugin->WakeFromSilence();
  }
  m_mostVoicesMixed = static_cast<std::uint16_t>(std::max<std::uint32_t>(m_mostVoicesMixed, mixedCount));
}

void CSoundFile::SetDspFlags(std::uint32_t flags) { m_MixerSettings.m_dspFlags = flags; }

} // namespace Korvane
