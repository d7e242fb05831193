// The read calls of an opened module: push the wanted rate and channel count into the mixer, run
// the render loop into an output target over the caller's buffers, and advance the position.
#include <array>

#include "libkorvane/audio_targets.hpp"
#include "libkorvane/module_impl.hpp"
#include "soundlib/Sndfile.hpp"

namespace korvane {

namespace {

// The render loop is asked for at most this many frames per call.
constexpr std::size_t MaxFramesPerRenderCall = 0x7FFFFFF;

// Throws on a null buffer; read_planar and read_interleaved call it before apply_mixer_settings,
// so a rejected read leaves the mixer settings and position untouched.
void check_buffer(const void* buffer) {
  if (!buffer)
    throw korvane::exception("null pointer");
}

// The mixer cannot run at a rate of 0 or below, and the position would divide by it.
void check_samplerate(std::int32_t samplerate) {
  if (samplerate <= 0)
    throw korvane::exception("invalid samplerate");
}

// Planar targets use the leading buffers that are given (1, 2 or 4).
template <typename T>
std::size_t leading_buffers(T* const* buffers) {
  // Counts buffers up to the first null, reading at most four entries, so the caller's array must
  // hold four; {left, right, nullptr, nullptr} gives 2, and {left, nullptr, rear_left, rear_right}
  // gives 1.
  std::size_t count = 0;
  while (count < 4 && buffers[count])
    ++count;
  return count;
}

}  // namespace

// Reapplies the mixer only when the rate or channel count differs from the current settings;
// otherwise it prepares the mixer once, on the first read. check_samplerate runs first, so the
// later division in advance_position never sees a rate of 0 or below.
void module_impl::apply_mixer_settings(std::int32_t samplerate, int channels) {
  check_samplerate(samplerate);
  Korvane::CSoundFile& sndFile = *m_sndFile;
  const auto rate = static_cast<std::uint32_t>(samplerate);
  const auto outputChannels = static_cast<std::uint32_t>(channels);
  // Taken before the settings change, because the plugin restart below depends on the old rate.
  const bool rateChanged = sndFile.m_MixerSettings.m_mixRate != rate;
  if (rateChanged || sndFile.m_MixerSettings.m_outputChannels != outputChannels) {
    Korvane::MixerSettings settings = sndFile.m_MixerSettings;
    settings.m_mixRate = rate;
    settings.m_outputChannels = outputChannels;
    sndFile.ApplyMixerSettings(settings);
    // Plugins are suspended and resumed only on a rate change; a change of channel count alone
    // does not restart them.
    if (rateChanged) {
      sndFile.SuspendAllPlugins();
      sndFile.ResumeAllPlugins();
    }
  } else if (!m_mixer_initialized) {
    sndFile.PrepareMixer(true);
  }
  m_mixer_initialized = true;
}

template <typename Target>
std::size_t module_impl::render_into(std::size_t count, Target& target) {
  Korvane::CSoundFile& sndFile = *m_sndFile;
  // The song fades out at its end only when the end action is FadeOut.
  sndFile.m_noFadeAtEnd = m_ctl_play_at_end != SongEndAction::FadeOut;
  sndFile.m_mostVoicesMixed = 0;  // the mixed-voice statistic, not the mix list
  std::size_t total = 0;
  while (count > 0) {
    // Splits large requests: count 0x10000000 asks for 0x7FFFFFF frames, then for the remaining
    // 0x8000001 in the following iterations.
    const std::size_t asked = std::min(count, MaxFramesPerRenderCall);
    const std::size_t rendered = sndFile.ReadToTarget(static_cast<Korvane::samplecount_t>(asked), target);
    // Zero rendered frames ends the loop, so a song that has ended returns a short count instead
    // of spinning.
    if (rendered == 0)
      break;
    count -= rendered;
    total += rendered;
  }
  // With the Continue action, a read that rendered nothing clears the song-end flag, so the next
  // read does not find it set.
  if (total == 0 && m_ctl_play_at_end == SongEndAction::Continue)
    sndFile.m_SongFlags &= ~std::uint32_t(Korvane::SongEndReached);
  return total;
}

void module_impl::advance_position(std::size_t frames, std::int32_t samplerate) {
  // Adds the rendered time: 22050 frames at 44100 Hz add 0.5 s. It uses the frames actually
  // rendered, which can be fewer than those asked for.
  m_currentPositionSeconds += static_cast<double>(frames) / static_cast<double>(samplerate);
}

template <typename Sample>
std::size_t module_impl::read_planar(std::int32_t samplerate, std::size_t count, Sample* const* buffers,
                                     std::size_t channels) {
  // Only the first channels entries are checked; for planar reads they must all be non-null before
  // the mixer is touched.
  for (std::size_t c = 0; c < channels; ++c)
    check_buffer(buffers[c]);
  apply_mixer_settings(samplerate, static_cast<int>(channels));
  // The target gets the count of leading non-null buffers, which equals channels for every caller
  // here because the unused entries are null.
  AudioTargetBufferWithGain<audio_span_planar<Sample>> target({buffers, leading_buffers(buffers), count}, *m_Dithers,
                                                              m_Gain);
  const std::size_t frames = render_into(count, target);
  advance_position(frames, samplerate);
  return frames;
}

template <typename Sample>
std::size_t module_impl::read_interleaved(std::int32_t samplerate, std::size_t count, Sample* buffer,
                                          std::size_t channels) {
  check_buffer(buffer);
  apply_mixer_settings(samplerate, static_cast<int>(channels));
  AudioTargetBufferWithGain<audio_span_interleaved<Sample>> target({buffer, channels, count}, *m_Dithers, m_Gain);
  const std::size_t frames = render_into(count, target);
  advance_position(frames, samplerate);
  return frames;
}

std::size_t module_impl::read_mono(std::int32_t samplerate, std::size_t count, std::int16_t* mono) {
  // Padded with nulls to four entries, because leading_buffers may read all four and stops at the
  // first null.
  const std::array<std::int16_t*, 4> buffers = {mono, nullptr, nullptr, nullptr};
  return read_planar(samplerate, count, buffers.data(), 1);
}

std::size_t module_impl::read_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* left,
                                     std::int16_t* right) {
  const std::array<std::int16_t*, 4> buffers = {left, right, nullptr, nullptr};
  return read_planar(samplerate, count, buffers.data(), 2);
}

std::size_t module_impl::read_quad(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right,
                                   std::int16_t* rear_left, std::int16_t* rear_right) {
  const std::array<std::int16_t*, 4> buffers = {left, right, rear_left, rear_right};
  return read_planar(samplerate, count, buffers.data(), 4);
}

std::size_t module_impl::read_float_mono(std::int32_t samplerate, std::size_t count, float* mono) {
  const std::array<float*, 4> buffers = {mono, nullptr, nullptr, nullptr};
  return read_planar(samplerate, count, buffers.data(), 1);
}

std::size_t module_impl::read_float_stereo(std::int32_t samplerate, std::size_t count, float* left, float* right) {
  const std::array<float*, 4> buffers = {left, right, nullptr, nullptr};
  return read_planar(samplerate, count, buffers.data(), 2);
}

std::size_t module_impl::read_float_quad(std::int32_t samplerate, std::size_t count, float* left, float* right,
                                         float* rear_left, float* rear_right) {
  const std::array<float*, 4> buffers = {left, right, rear_left, rear_right};
  return read_planar(samplerate, count, buffers.data(), 4);
}

std::size_t module_impl::read_interleaved_stereo(std::int32_t samplerate, std::size_t count,
                                                 std::int16_t* interleaved_stereo) {
  // Interleaved reads use a single buffer of count frames times the channel count samples, so the
  // channel number is passed explicitly.
  return read_interleaved(samplerate, count, interleaved_stereo, 2);
}

std::size_t module_impl::read_interleaved_quad(std::int32_t samplerate, std::size_t count,
                                               std::int16_t* interleaved_quad) {
  return read_interleaved(samplerate, count, interleaved_quad, 4);
}

std::size_t module_impl::read_interleaved_float_stereo(std::int32_t samplerate, std::size_t count,
                                                       float* interleaved_stereo) {
  return read_interleaved(samplerate, count, interleaved_stereo, 2);
}

std::size_t module_impl::read_interleaved_float_quad(std::int32_t samplerate, std::size_t count,
                                                     float* interleaved_quad) {
  return read_interleaved(samplerate, count, interleaved_quad, 4);
}

}  // namespace korvane
