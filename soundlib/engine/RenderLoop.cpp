// The render loop: CSoundFile::Read turns ticks into audio chunk by chunk (voices, FM, reverb,
// plug-ins, downmix, global volume, stereo separation, quad layout) and hands each chunk to an
// audio target; it fades the song out at its end. Also the operations that apply new mixer and
// resampler settings, since they share the render buffers. The library interface calls these.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "soundlib/engine/RenderLoop.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/log/assertion.hpp"

namespace Korvane {

namespace {

// The input buffer holds four planes, each as long as the mix buffer.
constexpr std::uint32_t InputBufferFrames = MixBufferFrames;
// This caps a fade at 0x100000 frames.
constexpr std::uint32_t LongestFade = 0x100000;

// (value * factor) >> shift with the product rounded toward zero, saturated to 32 bits.
std::int32_t ScaleTowardZero(std::int32_t value, std::int64_t factor, int shift) {
  // An arithmetic right shift rounds toward minus infinity. Adding 2^shift − 1 to a negative
  // product first makes it round toward zero: −5 >> 2 gives −2, but (−5 + 3) >> 2 gives −1.
  std::int64_t product = static_cast<std::int64_t>(value) * factor;
  if (product < 0)
    product += (std::int64_t{1} << shift) - 1;
  return zrk::saturate_cast_int64_to_int32(product >> shift);
}

void ScaleBufferTowardZero(std::int32_t* buffer, std::uint32_t count, std::int64_t factor, int shift) {
  for (std::uint32_t i = 0; i < count; i++)
    buffer[i] = ScaleTowardZero(buffer[i], factor, shift);
}

}  // namespace

// --- audio endpoints --------------------------------------------------------------------------------

void AudioSourceNone::FillFixed(MixSpanPlanar buffers) {
  // At most four planes are silenced, matching the four input planes.
  for (std::uint32_t c = 0; c < buffers.channels && c < 4; c++)
    std::fill_n(buffers.buffers[c], buffers.frames, 0);
}

void AudioSourceNone::FillFloat(AudioSpanPlanar<float> buffers) {
  for (std::uint32_t c = 0; c < buffers.channels && c < 4; c++)
    std::fill_n(buffers.buffers[c], buffers.frames, 0.0f);
}

// Stereo separation of an interleaved stereo buffer: 128 leaves it, 0 makes it mono, 256 doubles
// the side signal.
void ApplyStereoSeparationToBuffer(std::int32_t* buffer, std::uint32_t frames, std::int32_t separation) {
  // At 128, a frame with L=100 and R=0 gives mid 50 and side (100·128)>>8 = 50, so it comes back
  // as 100 and 0. At 0 the side is 0, so both outputs are the mid.
  for (std::uint32_t i = 0; i < frames; i++) {
    const std::int64_t left = buffer[i * 2];
    const std::int64_t right = buffer[i * 2 + 1];
    const std::int64_t mid = (left + right) / 2;
    const std::int64_t side = ScaleTowardZero(zrk::saturate_cast_int64_to_int32(left - right), separation, 8);
    buffer[i * 2] = zrk::saturate_cast_int64_to_int32(mid + side);
    buffer[i * 2 + 1] = zrk::saturate_cast_int64_to_int32(mid - side);
  }
}

// --- the loop ----------------------------------------------------------------------------------------

samplecount_t CSoundFile::ReadToTarget(samplecount_t count, IAudioTarget& target) {
  // Renders with silent input for any input channels.
  AudioSourceNone silence;
  return Read(count, target, silence);
}

samplecount_t CSoundFile::Read(samplecount_t count, IAudioTarget& target, IAudioSource& source,
                               IMonitorOutput* outputMonitor, IMonitorInput* inputMonitor) {
  if (!m_MixerSettings.IsValid()) {
    // A rate of 0 would divide by zero and more than four channels overrun the buffers; nothing is
    // rendered with such settings.
    static constexpr SourceLocation location{"soundlib/Sndmix", "CSoundFile::Read", 220, 0};
    report_assertion_failure(location, "m_MixerSettings.IsValid()", nullptr);
    return 0;
  }

  PlaybackState& state = m_PlayState;
  const std::uint32_t outputChannels = m_MixerSettings.m_outputChannels;
  const std::uint32_t inputChannels = m_MixerSettings.m_inputChannels;
  samplecount_t total = 0;
  // Each pass renders one chunk that lies within a single tick. The loop ends when the request is
  // met or the song has ended.
  while ((m_SongFlags & SongEndReached) == 0 && count > 0) {
    if (state.framesLeftInTick == 0) {
      // A fade set up by FadeSong lasts one long tick. Once it has played out, the song ends.
      if ((m_SongFlags & SongFadingOut) != 0) {
        m_SongFlags |= SongEndReached;
      } else if (!NextTick()) {
        // A zero-length fade, possible only at very low mix rates, ends the song at once.
        if (!m_noFadeAtEnd && FadeSong(100))
          m_SongFlags |= SongFadingOut;
        else
          m_SongFlags |= SongEndReached;
      }
      if ((m_SongFlags & SongEndReached) != 0) {
        // A resumed song starts a new row at once.
        state.tickCount = state.TicksOnRow();
        break;
      }
    }

    // A chunk never crosses a tick boundary, never exceeds the mix buffer, and never exceeds the
    // request.
    const samplecount_t chunk = std::min({state.framesLeftInTick, MixBufferFrames, count});
    if (chunk == 0)
      break;  // a tick without frames would never end
    std::int32_t* inputBuffers[4] = {&m_MixInputBuffer[0], &m_MixInputBuffer[InputBufferFrames],
                                     &m_MixInputBuffer[InputBufferFrames * 2],
                                     &m_MixInputBuffer[InputBufferFrames * 3]};
    if (inputChannels != 0)
      FetchInputAudio(source, chunk);
    if (inputMonitor != nullptr)
      inputMonitor->Process(MixSpanPlanar{inputBuffers, inputChannels, chunk});

    // The order matters. Voices, FM, reverb and plug-ins fill the buffers first. Downmix comes
    // before global volume, which sizes its frames by the output channel count. Front and rear
    // stay separate until the quad merge at the end.
    MixChannels(chunk);
    if (m_opl != nullptr)
      m_opl->Render(m_MixBuffer.data(), chunk, m_nOplVolumeFactor * m_nSynthVolume / 48u);
    m_Reverb.Process(m_MixBuffer.data(), m_ReverbSendBuffer.data(), m_reverbSendLeftOffset, m_reverbSendRightOffset,
                     chunk);
    if (m_liveMixPlugins > 0)
      RunMixPlugins(chunk);
    if (outputChannels == 1)
      DownmixToMono(m_MixBuffer.data(), chunk);
    if (m_MixLevels.m_globalVolumeOnMaster)
      ApplyGlobalVolume(chunk);
    if (m_MixerSettings.m_stereoSeparation != 128)
      ApplyStereoSeparation(chunk);
    if (outputChannels == 4)
      MergeFrontRearToQuad(m_MixBuffer.data(), m_MixRearBuffer.data(), chunk);

    const MixSpanInterleaved output{m_MixBuffer.data(), outputChannels, chunk};
    if (outputMonitor != nullptr)
      outputMonitor->Process(output);
    target.ProcessFixed(output);

    total += chunk;
    count -= chunk;
    // `framesRendered` lets ApplyGlobalVolume recognize the first chunk after a reset.
    state.framesLeftInTick -= chunk;
    state.framesRendered += chunk;
  }
  return total;
}

bool CSoundFile::FadeSong(std::uint32_t milliseconds) {
  // At 44100 Hz, 100 ms gives 4410 frames.
  const std::int64_t exact = static_cast<std::int64_t>(m_MixerSettings.m_mixRate) * milliseconds / 1000;
  std::uint32_t frames = zrk::saturate_cast_int64_to_uint32(exact);
  if (frames == 0)
    return false;
  frames = std::min(frames, LongestFade);

  PlaybackState& state = m_PlayState;
  // The fade takes the place of the next tick, so Read renders it without calling NextTick.
  state.framesLeftInTick = frames;
  const std::uint32_t voices = std::min<std::uint32_t>(m_nMixChannels, MaxPlayingChannels);
  for (std::uint32_t i = 0; i < voices; i++) {
    // The modulo keeps a stray mix-list entry inside the voice array.
    ChannelState& chn = state.channels[state.mixList[i] % MaxPlayingChannels];
    chn.newLeftVol = chn.newRightVol = 0;
    chn.rampLength = static_cast<std::int32_t>(frames);
    // This ramp reaches zero over the fade in 1/4096 steps. Volume 4410 over 4410 frames falls by
    // 4096 per frame.
    chn.leftRamp = static_cast<std::int32_t>(static_cast<std::int64_t>(chn.leftVol) * -4096 / frames);
    chn.rightRamp = static_cast<std::int32_t>(static_cast<std::int64_t>(chn.rightVol) * -4096 / frames);
    chn.rampLeftVol = zrk::saturate_cast_int64_to_int32(static_cast<std::int64_t>(chn.leftVol) * 4096);
    chn.rampRightVol = zrk::saturate_cast_int64_to_int32(static_cast<std::int64_t>(chn.rightVol) * 4096);
    chn.flags |= ChnVolumeRamp;
  }
  return true;
}

void CSoundFile::FetchInputAudio(IAudioSource& source, samplecount_t frames) {
  frames = std::min(frames, InputBufferFrames);
  std::int32_t* buffers[4];
  for (std::uint32_t c = 0; c < 4; c++) {
    buffers[c] = &m_MixInputBuffer[c * InputBufferFrames];
    // All four planes are cleared, so planes the source does not fill stay silent.
    std::fill_n(buffers[c], frames, 0);
  }
  source.FillFixed(MixSpanPlanar{buffers, m_MixerSettings.m_inputChannels, frames});
}

void CSoundFile::ApplyGlobalVolume(samplecount_t frames) {
  PlaybackState& state = m_PlayState;
  // The cap keeps volume × 4096 inside 32 bits: 0x7FFFF × 4096 = 0x7FFFF000.
  const std::int32_t globalVolume = static_cast<std::int32_t>(std::min<std::uint32_t>(state.globalVolume, 0x7FFFF));
  // The first chunk after a reset jumps straight to the volume without a ramp.
  if (state.framesRendered == 0) {
    state.globalVolumeLastApplied = state.globalVolume;
    state.globalVolumeRampFrames = state.globalVolumeRampLength = 0;
  } else if (state.globalVolume != state.globalVolumeLastApplied) {
    const bool rose = state.globalVolume > state.globalVolumeLastApplied;
    state.globalVolumeLastApplied = state.globalVolume;
    state.globalVolumeRampLength = state.globalVolumeRampFrames =
        rose ? m_MixerSettings.RampUpFrames() : m_MixerSettings.RampDownFrames();
    // The step is fixed for the whole ramp: worked out again per chunk, its rounding would depend
    // on how the caller cuts its reads.
    state.globalVolumeRampStep = 0;
    if (state.globalVolumeRampFrames > 0) {
      const std::int64_t distance = static_cast<std::int64_t>(globalVolume) * 4096 - state.globalVolumeRampValue;
      state.globalVolumeRampStep = distance / state.globalVolumeRampFrames;
      if (m_MixLevels.m_type == MixLevelType::Preset2) {
        // This level preset spreads a large jump over several ramp lengths.
        const std::int64_t length = state.globalVolumeRampLength;
        // With a ramp length of 100, the limit is 99. A full drop from 256 × 4096 needs more than
        // 10485 frames, so the ramp grows to 10500 frames at a step of −99.
        const std::int64_t limit = std::max<std::int64_t>(50, 10000 / (length + 1));
        while (std::abs(state.globalVolumeRampStep) > limit && state.globalVolumeRampFrames <= INT32_MAX - length) {
          state.globalVolumeRampFrames += static_cast<std::int32_t>(length);
          state.globalVolumeRampStep = distance / state.globalVolumeRampFrames;
        }
      }
    }
  }

  const std::int64_t target = static_cast<std::int64_t>(globalVolume) * 4096;
  const std::int64_t step = state.globalVolumeRampFrames > 0 ? state.globalVolumeRampStep : 0;

  const std::uint32_t outputChannels = m_MixerSettings.m_outputChannels;
  // Mono frames are one word in the front buffer. Otherwise they are two words, and the quad rear
  // pair lives in its own buffer.
  const std::uint32_t frontWords = outputChannels == 1 ? 1 : 2;
  const bool quad = outputChannels == 4;
  std::uint32_t i = 0;
  for (; i < frames && state.globalVolumeRampFrames > 0; i++) {
    state.globalVolumeRampValue = zrk::saturate_cast_int64_to_int32(state.globalVolumeRampValue + step);
    // The factor is volume × 4096, so shifting by 20 (12 + 8) treats 256 × 4096 as unity.
    const std::int64_t factor = state.globalVolumeRampValue;
    std::int32_t* front = &m_MixBuffer[i * frontWords];
    for (std::uint32_t w = 0; w < frontWords; w++)
      front[w] = ScaleTowardZero(front[w], factor, 20);
    if (quad) {
      std::int32_t* rear = &m_MixRearBuffer[i * 2];
      rear[0] = ScaleTowardZero(rear[0], factor, 20);
      rear[1] = ScaleTowardZero(rear[1], factor, 20);
    }
    state.globalVolumeRampFrames--;
  }
  // A ramp that outlasts the chunk keeps its value and continues in the next chunk.
  if (i == frames)
    return;
  // The rest of the chunk at a steady volume; full volume leaves every sample as it is.
  state.globalVolumeRampValue = static_cast<std::int32_t>(target);
  if (globalVolume == 256)
    return;
  // Volume 128 halves each sample.
  ScaleBufferTowardZero(&m_MixBuffer[i * frontWords], (frames - i) * frontWords, globalVolume, 8);
  if (quad)
    ScaleBufferTowardZero(&m_MixRearBuffer[i * 2], (frames - i) * 2, globalVolume, 8);
}

void CSoundFile::ApplyStereoSeparation(samplecount_t frames) {
  const std::uint32_t separation = m_MixerSettings.m_stereoSeparation;
  if (separation == 128 || m_MixerSettings.m_outputChannels <= 1)
    return;
  const auto factor = static_cast<std::int32_t>(std::min<std::uint32_t>(separation, 0x7FFFFFFF));
  ApplyStereoSeparationToBuffer(m_MixBuffer.data(), frames, factor);
  // Only quad output has a rear pair to separate.
  if (m_MixerSettings.m_outputChannels > 3)
    ApplyStereoSeparationToBuffer(m_MixRearBuffer.data(), frames, factor);
}

// --- settings ----------------------------------------------------------------------------------------

void CSoundFile::ApplyMixerSettings(const MixerSettings& settings) {
  if (!settings.IsValid()) {
    // A rate of 0 or an unusable channel count would break every later render; keep what works.
    AddToLog(LogError, "invalid mixer settings ignored (mix rate 0 or an unsupported channel count)");
    return;
  }
  const bool rateChanged = settings.m_mixRate != m_MixerSettings.m_mixRate;
  // A change of rate, output channels or mixer flags resets the mixer state. Other changes keep
  // it.
  const bool reset = rateChanged || settings.m_outputChannels != m_MixerSettings.m_outputChannels ||
                     settings.m_mixerFlags != m_MixerSettings.m_mixerFlags;
  m_MixerSettings = settings;
  // The pre-amp is clamped to 1..512.
  m_MixerSettings.m_preAmp = std::clamp<std::uint32_t>(settings.m_preAmp, 1, 512);
  PrepareMixer(reset);
  // The plug-ins' work per frame grows with the rate; their work per second stays in the budget.
  if (rateChanged)
    ChargePluginWork();
}

void CSoundFile::PrepareMixer(bool reset) {
  if (reset) {
    m_mostVoicesMixed = 0;
    m_dryLeftOffset = m_dryRightOffset = 0;
    m_rearLeftOffset = m_rearRightOffset = 0;
    InitAmigaResampler();
  }
  // Resampler tables and reverb are rebuilt on every settings change, reset or not.
  m_Resampler.RebuildTables(false);
  m_Reverb.Setup(reset, m_reverbSendLeftOffset, m_reverbSendRightOffset, m_MixerSettings.m_mixRate);
  if (m_opl != nullptr)
    m_opl->Initialize(m_MixerSettings.m_mixRate);
}

void CSoundFile::ApplyResamplerSettings(const ResamplerSettings& settings) {
  m_Resampler.m_Settings = settings;
  m_Resampler.RebuildTables(false);
  InitAmigaResampler();
}

// This mixes the rest of the current tick with the voice limit at 0, then restores the limit.
// Frame counters advance, but nothing reaches a target. Returns the next tick's frames, or 0 at
// song end.
samplecount_t CSoundFile::SkipRestOfTick() {
  PlaybackState& state = m_PlayState;
  const std::uint32_t maxVoices = m_MixerSettings.m_maxMixChannels;
  m_MixerSettings.m_maxMixChannels = 0;
  while (state.framesLeftInTick > 0) {
    const std::uint32_t chunk = std::min(state.framesLeftInTick, MixBufferFrames);
    MixChannels(chunk);
    state.framesLeftInTick -= chunk;
    state.framesRendered += chunk;
  }
  m_MixerSettings.m_maxMixChannels = maxVoices;
  return NextTick() ? state.framesLeftInTick : 0;
}

void CSoundFile::StopAllVoices() {
  // Clearing the end and fade flags lets Read play again. A zero `framesLeftInTick` makes Read
  // start with a new tick.
  m_SongFlags &= ~static_cast<std::uint32_t>(SongFadingOut | SongEndReached);
  PlaybackState& state = m_PlayState;
  state.framesLeftInTick = 0;
  for (std::uint32_t i = 0; i < MaxPlayingChannels; i++) {
    ChannelState& chn = state.channels[i];
    chn.length = 0;
    chn.clickLeft = chn.clickRight = 0;
    if (m_opl != nullptr && (chn.flags & ChnOplVoice) != 0)
      m_opl->CutNote(static_cast<std::uint16_t>(i), true);
  }
}

}  // namespace Korvane
