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

const std::array<MixRoutine, MixRoutineRows* MixRoutineColumns> MixRoutineTable =
    mix_detail::MakeTable(std::make_integer_sequence<std::uint32_t, MixRoutineRows * MixRoutineColumns>{});

void DecayEndOffsets(ChannelState& chn, std::int32_t* buffer, std::uint32_t frames) {
  std::int32_t left = chn.clickLeft, right = chn.clickRight;
  if (left == 0 && right == 0)
    return;
  for (std::uint32_t i = 0; i < frames; i++) {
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
  if ((chn.flags & ChnLoop) && sample != nullptr && window.data != nullptr) {
    const std::int64_t bytesPerFrame = ((chn.flags & ChnSixteenBit) ? 2 : 1) * ((chn.flags & ChnStereo) ? 2 : 1);
    const std::int64_t tail = std::int64_t{sample->m_length} - chn.loopEnd;
    // The copies lie 16 frames behind the data (normal loop) and 64 frames after that (sustain loop);
    // index 0 of a copy is frame loop end - 32.
    if (!(chn.flags & ChnKeyReleased) && (sample->m_flags & SampleFlagSustainLoop) &&
        chn.loopStart == sample->m_sustainStart && chn.loopEnd == sample->m_sustainEnd)
      window.lookahead = window.data + (tail + 112) * bytesPerFrame;
    else if (chn.loopEnd == sample->m_loopEnd)
      window.lookahead = window.data + (tail + 48) * bytesPerFrame;
  }
  if (chn.loopEnd < 16)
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
  if (distance <= 0)
    return 0;
  const std::uint64_t frames = (static_cast<std::uint64_t>(distance) - 1) / speed + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
}

// The table index of a voice's mixing routine, without the ramp column: interpolation, sample
// width, sample channels and filter.
std::uint32_t RoutineBase(const ChannelState& chn) {
  std::uint32_t column = 0;
  if (chn.flags & ChnSixteenBit)
    column |= MixColumn16Bit;
  if (chn.flags & ChnStereo)
    column |= MixColumnStereo;
  if (chn.flags & ChnFilter)
    column |= MixColumnFilter;
  return MixRoutineRow(chn.interpolation) * MixRoutineColumns | column;
}

// Where a voice's chunk goes and which click-removal offsets it leaves its end values in.
struct MixDestination {
  std::int32_t* buffer = nullptr;
  std::int32_t* offsetLeft = nullptr;
  std::int32_t* offsetRight = nullptr;
  IMixPlugin* plugin = nullptr;  // the plug-in whose input is the buffer, if any
};

// Later choices override earlier ones: the dry mix, the reverb send, the rear buffer for surround
// voices, the input of the voice's plug-in.
MixDestination ChooseDestination(CSoundFile& sndFile, const ChannelState& chn, std::uint32_t channelIndex,
                                 std::uint32_t frames, bool useRear) {
  MixDestination destination{sndFile.m_MixBuffer.data(), &sndFile.m_dryLeftOffset, &sndFile.m_dryRightOffset};
  if (((sndFile.m_MixerSettings.m_dspFlags & DspReverbSend) && !(chn.flags & ChnReverbOff)) ||
      (chn.flags & ChnReverbOn)) {
    sndFile.m_Reverb.PrepareSendBuffer(sndFile.m_ReverbSendBuffer.data(), sndFile.m_reverbSendLeftOffset,
                                       sndFile.m_reverbSendRightOffset, frames);
    destination = {sndFile.m_ReverbSendBuffer.data(), &sndFile.m_reverbSendLeftOffset,
                   &sndFile.m_reverbSendRightOffset};
  }
  if ((chn.flags & ChnSurround) && useRear)
    destination = {sndFile.m_MixRearBuffer.data(), &sndFile.m_rearLeftOffset, &sndFile.m_rearRightOffset};
  const std::uint32_t slot =
      sndFile.GetChannelPlugin(sndFile.m_PlayState, channelIndex, CSoundFile::ChannelPluginPreferInstrument, true);
  if (slot < 1 || slot > MaxMixPlugins)
    return destination;
  IMixPlugin* plugin = sndFile.m_MixPlugins[slot - 1].m_plugin.get();
  if (plugin == nullptr || plugin->m_mixBuffer == nullptr)
    return destination;
  if (!(plugin->m_stateFlags & PluginInputStarted)) {
    FillWithDecayingOffsets(plugin->m_mixBuffer, frames, plugin->m_clickOffsetLeft, plugin->m_clickOffsetRight);
    plugin->m_stateFlags |= PluginInputStarted;
  }
  return {plugin->m_mixBuffer, &plugin->m_clickOffsetLeft, &plugin->m_clickOffsetRight, plugin};
}

// The part of the sample a run plays in: the loop, or the sample from its start up to the voice's
// length.
struct PlayRegion {
  explicit PlayRegion(const ChannelState& chn)
      : looping((chn.flags & ChnLoop) != 0),
        length(chn.length),
        loopBase(looping ? chn.loopStart : 0),
        start32(std::int64_t{loopBase} << 32),
        length32(std::int64_t{length} << 32) {}
  const bool looping;
  const std::uint32_t length;
  const std::uint32_t loopBase;
  const std::int64_t start32;
  const std::int64_t length32;
};

// One voice's share of a chunk: run by run, each run first brought back into the region it plays
// in, then cut at the next boundary, mixed (or only advanced), and followed by the loop and sample
// end events. A voice that runs out fades its last value out through the click-removal offsets.
class VoiceMix {
public:
  VoiceMix(const CSoundFile& sndFile, ChannelState& chn, const MixDestination& destination, std::uint32_t frames,
           bool withinVoiceLimit)
      : m_sndFile(sndFile),
        m_chn(chn),
        m_destination(destination),
        m_routineBase(RoutineBase(chn)),
        m_withinVoiceLimit(withinVoiceLimit),
        m_out(destination.buffer),
        m_framesLeft(frames) {
    if (chn.currentData != nullptr) {
      m_window = BuildLoopWindow(chn);
      m_longestRun =
          std::max<std::uint32_t>(2, static_cast<std::uint32_t>(16384 / ((Magnitude(chn.increment) >> 32) + 1)));
    }
  }

  // True when the voice's last run was mixed rather than only advanced.
  bool Run();

private:
  bool PlaceInRegion(const PlayRegion& region, std::int64_t& position);
  bool TurnAtRegionStart(const PlayRegion& region, std::int64_t& position);
  bool WrapAtRegionEnd(const PlayRegion& region, std::int64_t& position);
  bool ReflectAtLoopEnd(const PlayRegion& region, std::int64_t& position);
  std::uint32_t ChooseRun(const PlayRegion& region, std::int64_t position, std::uint32_t runLimit);
  void MixRun(std::uint32_t run);
  void AdvanceRamp(std::uint32_t run, std::uint32_t rampLeftBefore);
  bool FollowLoopOrSampleEnd();
  void Stop();

  const CSoundFile& m_sndFile;
  ChannelState& m_chn;
  const MixDestination m_destination;
  const std::uint32_t m_routineBase;
  const bool m_withinVoiceLimit;
  MixLoopWindow m_window;
  std::uint32_t m_longestRun = 0;
  std::int32_t* m_out;
  std::uint32_t m_framesLeft;
  bool m_lastRunMixed = false;
};

bool VoiceMix::Run() {
  ChannelState& chn = m_chn;
  while (m_framesLeft > 0) {
    std::uint32_t runLimit = m_framesLeft;
    if (chn.rampLength > 0)
      runLimit = std::min(runLimit, static_cast<std::uint32_t>(chn.rampLength));
    if (chn.increment == 0 || chn.length == 0 || m_window.data == nullptr) {
      Stop();
      break;
    }
    chn.currentData = m_window.data;

    const PlayRegion region(chn);
    std::int64_t position = static_cast<std::int64_t>(chn.position);
    if (!PlaceInRegion(region, position)) {
      Stop();
      break;
    }
    MixRun(ChooseRun(region, position, runLimit));
    if (!FollowLoopOrSampleEnd()) {
      Stop();
      break;
    }
  }

  chn.currentData = m_window.data;
  if (m_destination.plugin != nullptr && m_lastRunMixed)
    m_destination.plugin->WakeFromSilence();
  return m_lastRunMixed;
}

// Brings the position back into the playable region, turning or wrapping loops; false when the
// voice has nothing left to play.
bool VoiceMix::PlaceInRegion(const PlayRegion& region, std::int64_t& position) {
  ChannelState& chn = m_chn;
  if (chn.increment < 0 && position < region.start32) {
    if (!TurnAtRegionStart(region, position))
      return false;
  } else if (chn.increment > 0 && position < 0) {
    position &= 0xFFFFFFFF;
  }
  if (static_cast<std::uint32_t>(position >> 32) >= region.length && !WrapAtRegionEnd(region, position))
    return false;
  const std::int64_t frame = position >> 32;
  const bool backwards = chn.increment < 0;
  chn.position = static_cast<std::uint64_t>(position);
  return !((backwards && frame < region.loopBase) || frame < 0 || frame > region.length ||
           (frame == region.length && !backwards));
}

// A voice playing backwards past the region's start: a ping-pong loop turns forwards, any other
// loop continues from its end.
bool VoiceMix::TurnAtRegionStart(const PlayRegion& region, std::int64_t& position) {
  ChannelState& chn = m_chn;
  position = 2 * region.start32 - position;
  const std::int64_t frame = position >> 32;
  if (frame < region.loopBase || static_cast<std::uint32_t>(frame) >=
                                     static_cast<std::uint32_t>((std::uint64_t{region.loopBase} + region.length) / 2))
    position = region.start32;
  if (chn.flags & ChnPingPongLoop) {
    chn.increment = -chn.increment;
    chn.flags &= ~ChnBackwards;
  } else {
    position = (std::int64_t{region.length} - 1) * static_cast<std::int64_t>(kOneFrame) + (position & 0xFFFFFFFF);
  }
  if (!(region.looping && (position >> 32) < region.length)) {
    chn.position = static_cast<std::uint64_t>(region.length32);
    return false;
  }
  return true;
}

// A voice at or past the region's end: a ping-pong loop turns backwards, any other loop wraps to
// its start, and a voice without a loop ends.
bool VoiceMix::WrapAtRegionEnd(const PlayRegion& region, std::int64_t& position) {
  ChannelState& chn = m_chn;
  if (!region.looping)
    return false;
  if (chn.flags & ChnPingPongLoop)
    return ReflectAtLoopEnd(region, position);
  chn.increment = static_cast<std::int64_t>(Magnitude(chn.increment));
  position -= std::int64_t{region.length - region.loopBase} << 32;
  chn.flags |= ChnLoopWrapped;
  return true;
}

// The overshoot past a ping-pong loop's end, mirrored back into the loop.
bool VoiceMix::ReflectAtLoopEnd(const PlayRegion& region, std::int64_t& position) {
  ChannelState& chn = m_chn;
  chn.increment = -static_cast<std::int64_t>(Magnitude(chn.increment));
  chn.flags |= ChnBackwards;
  const std::int64_t endFrame = m_sndFile.m_playBehaviour[CompatPingPongSkipsEndFrame] ? 1 : 0;
  if (m_sndFile.m_playBehaviour[CompatPingPongReflectsAtLastFrame]) {
    position = ((2 * std::int64_t{region.length} - 1) << 32) - position;
    const std::int64_t frame = position >> 32;
    if (frame <= region.loopBase || frame >= region.length)
      position = ((std::int64_t{region.length} - std::min<std::int64_t>(region.length, endFrame + 1)) << 32) |
                 (position & 0xFFFFFFFF);
    return true;
  }
  const std::int64_t overshoot = position - region.length32;
  if (static_cast<std::uint32_t>(overshoot >> 32) <
      static_cast<std::uint32_t>(chn.loopEnd - static_cast<std::uint32_t>(endFrame) - region.loopBase))
    position = ((std::int64_t{region.length} - endFrame) << 32) - overshoot;
  else
    position = region.start32;
  return !(position < region.start32 || position > region.length32);
}

// Run length up to the next boundary: the region's end, or the start or end of the stretch read
// through the loop's look-ahead copy (which the run then reads from).
std::uint32_t VoiceMix::ChooseRun(const PlayRegion& region, std::int64_t position, std::uint32_t runLimit) {
  ChannelState& chn = m_chn;
  const std::int64_t frame = position >> 32;
  const bool backwards = chn.increment < 0;
  const std::uint64_t speed = Magnitude(chn.increment);
  std::uint32_t run = std::min(runLimit, m_longestRun);
  const std::int64_t end = (position + static_cast<std::int64_t>(run - 1) * chn.increment) >> 32;
  if (!(frame >= chn.loopStart && frame < std::int64_t{chn.loopStart} + 16))
    chn.flags &= ~ChnLoopWrapped;
  auto plainBoundaries = [&]() {
    if (backwards && end < region.loopBase)
      run = FramesToCover(position - region.start32 + 1, speed);
    else if (!backwards && end >= region.length)
      run = FramesToCover(region.length32 - position, speed);
  };
  const std::int64_t windowStart32 = std::int64_t{m_window.windowStart} << 32;
  if (m_window.lookahead == nullptr) {
    plainBoundaries();
  } else if (frame >= m_window.windowStart) {
    run = backwards ? FramesToCover(position - windowStart32 + 1, speed)
                    : FramesToCover((std::int64_t{chn.loopEnd} << 32) - position, speed);
    chn.currentData = m_window.lookahead;
  } else if ((chn.flags & ChnLoopWrapped) && frame >= chn.loopStart && frame < std::int64_t{chn.loopStart} + 16) {
    run = FramesToCover(((std::int64_t{chn.loopStart} + 16) << 32) - position, speed);
    const std::int64_t bytesPerFrame = ((chn.flags & ChnSixteenBit) ? 2 : 1) * ((chn.flags & ChnStereo) ? 2 : 1);
    chn.currentData = m_window.lookahead + std::int64_t{chn.loopEnd - chn.loopStart} * bytesPerFrame;
  } else if (!backwards && end >= m_window.windowStart && runLimit > 1) {
    run = FramesToCover(windowStart32 - position, speed);
  } else {
    plainBoundaries();
  }
  return std::min({std::max<std::uint32_t>(run, 1), runLimit, m_longestRun});
}

// Mixes the run, or only advances a voice that is silent or beyond the voice limit.
void VoiceMix::MixRun(std::uint32_t run) {
  ChannelState& chn = m_chn;
  const std::uint32_t rampLeftBefore = chn.rampLength > 0 ? static_cast<std::uint32_t>(chn.rampLength) : 0;
  if (m_withinVoiceLimit && (rampLeftBefore != 0 || chn.leftVol != 0 || chn.rightVol != 0)) {
    std::int32_t* last = m_out + (run - 1) * 2;
    // The end offsets become exactly what this voice adds to the run's last frame.
    const std::uint32_t beforeLeft = static_cast<std::uint32_t>(last[0]);
    const std::uint32_t beforeRight = static_cast<std::uint32_t>(last[1]);
    const std::uint32_t index = m_routineBase | (rampLeftBefore != 0 ? std::uint32_t{MixColumnRamp} : 0u);
    MixRoutineTable[index](chn, m_sndFile.m_Resampler, m_out, run);
    chn.clickLeft = static_cast<std::int32_t>(static_cast<std::uint32_t>(last[0]) - beforeLeft);
    chn.clickRight = static_cast<std::int32_t>(static_cast<std::uint32_t>(last[1]) - beforeRight);
    m_lastRunMixed = true;
  } else {
    chn.position += static_cast<std::uint64_t>(static_cast<std::int64_t>(run) * chn.increment);
    chn.clickLeft = chn.clickRight = 0;
    m_lastRunMixed = false;
  }
  m_out += run * 2;
  m_framesLeft -= run;
  if (rampLeftBefore != 0)
    AdvanceRamp(run, rampLeftBefore);
}

// A ramp that ends in the run leaves the voice at its target volume; a fade that ramped down to
// silence ends the voice.
void VoiceMix::AdvanceRamp(std::uint32_t run, std::uint32_t rampLeftBefore) {
  ChannelState& chn = m_chn;
  if (run < rampLeftBefore) {
    chn.rampLength = static_cast<std::int32_t>(rampLeftBefore - run);
    return;
  }
  chn.leftVol = chn.newLeftVol;
  chn.rightVol = chn.newRightVol;
  chn.rampLength = 0;
  chn.leftRamp = chn.rightRamp = 0;
  chn.flags &= ~ChnVolumeRamp;
  if ((chn.flags & ChnNoteFade) && chn.fadeOutVolume == 0) {
    chn.length = 0;
    chn.currentData = nullptr;
    m_window.data = nullptr;
  }
}

// Events at the new position: at a loop or sample end a pending sample swap takes over, and a loop
// from frame 0 may open out to the whole sample. False when the voice has nothing left to play.
bool VoiceMix::FollowLoopOrSampleEnd() {
  ChannelState& chn = m_chn;
  const CSoundFile& sndFile = m_sndFile;
  const std::int64_t newFrame = static_cast<std::int64_t>(chn.position) >> 32;
  const bool loopEndReached = (chn.flags & ChnLoop) && newFrame >= chn.loopEnd;
  const bool sampleEnded =
      newFrame >= chn.length && !(chn.flags & ChnLoop) && chn.length != 0 && chn.masterChannel == 0;
  if (!loopEndReached && !sampleEnded)
    return true;
  const SampleRecord* swapTo = nullptr;
  if (sndFile.m_playBehaviour[CompatStoppedChannelRestart] && chn.swapSampleIndex != 0 &&
      chn.swapSampleIndex <= sndFile.GetNumSamples())
    swapTo = &sndFile.m_Samples[chn.swapSampleIndex];
  if (swapTo != nullptr && swapTo != chn.sample) {
    // ProTracker swaps a new instrument in only when the playing one reaches its loop or end.
    SwitchToSample(chn, *swapTo);
    m_window = BuildLoopWindow(chn);
    // Nothing to play: fade the last value out rather than cut it off mid-chunk.
    return m_window.data != nullptr;
  }
  if (sndFile.m_playBehaviour[CompatLoopFromZeroPlaysWhole] && loopEndReached && chn.loopStart == 0 &&
      chn.sample != nullptr) {
    chn.position &= 0xFFFFFFFF;
    chn.length = chn.loopEnd = chn.sample->m_loopEnd;
  }
  return true;
}

// The voice ends here: what it left behind fades out over the rest of the chunk and carries on in
// the destination's offsets.
void VoiceMix::Stop() {
  ChannelState& chn = m_chn;
  chn.currentData = nullptr;
  chn.length = 0;
  chn.position = 0;
  chn.rampLength = 0;
  DecayEndOffsets(chn, m_out, m_framesLeft);
  *m_destination.offsetLeft = WrappingAdd(*m_destination.offsetLeft, chn.clickLeft);
  *m_destination.offsetRight = WrappingAdd(*m_destination.offsetRight, chn.clickRight);
  chn.flags &= ~ChnBackwards;
  chn.clickLeft = chn.clickRight = 0;
  m_window.data = nullptr;
}

}  // namespace

void CSoundFile::MixChannels(std::uint32_t frames) {
  frames = std::min(frames, MixBufferFrames);
  if (frames == 0)
    return;
  const bool useRear = m_MixerSettings.m_outputChannels > 2;
  FillWithDecayingOffsets(m_MixBuffer.data(), frames, m_dryLeftOffset, m_dryRightOffset);
  if (useRear)
    FillWithDecayingOffsets(m_MixRearBuffer.data(), frames, m_rearLeftOffset, m_rearRightOffset);

  std::uint32_t mixedCount = 0;
  const std::uint32_t voiceCount = std::min<std::uint32_t>(m_nMixChannels, MaxPlayingChannels);
  for (std::uint32_t entry = 0; entry < voiceCount; entry++) {
    const std::uint32_t channelIndex = m_PlayState.mixList[entry];
    if (channelIndex >= MaxPlayingChannels)
      continue;
    ChannelState& chn = m_PlayState.channels[channelIndex];
    if (chn.currentData == nullptr && chn.clickLeft == 0 && chn.clickRight == 0)
      continue;
    const MixDestination destination = ChooseDestination(*this, chn, channelIndex, frames, useRear);
    if (VoiceMix(*this, chn, destination, frames, mixedCount < m_MixerSettings.m_maxMixChannels).Run())
      mixedCount++;
  }
  m_mostVoicesMixed = static_cast<std::uint16_t>(std::max<std::uint32_t>(m_mostVoicesMixed, mixedCount));
}

void CSoundFile::SetDspFlags(std::uint32_t flags) { m_MixerSettings.m_dspFlags = flags; }

}  // namespace Korvane
