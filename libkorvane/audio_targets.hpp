// Output of the read calls: views of the caller's buffers (one interleaved buffer, or one buffer per
// channel) and the target that writes each rendered chunk into them with the output gain and, for
// 16-bit output, dither. One target lives on the stack of each read.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "libkorvane/dither.hpp"
#include "soundlib/AudioInterfaces.hpp"
#include "zrk/base/numeric.hpp"

namespace korvane {

template <typename T>
struct audio_span_interleaved {
  using sample_type = T;
  T* data = nullptr;
  std::size_t channels = 0;
  std::size_t frames = 0;

  std::size_t size_channels() const { return channels; }
  std::size_t size_frames() const { return frames; }
  T& operator()(std::size_t channel, std::size_t frame) const { return data[frame * channels + channel]; }
};

template <typename T>
struct audio_span_planar {
  using sample_type = T;
  T* const* buffers = nullptr;
  std::size_t channels = 0;
  std::size_t frames = 0;

  std::size_t size_channels() const { return channels; }
  std::size_t size_frames() const { return frames; }
  T& operator()(std::size_t channel, std::size_t frame) const { return buffers[channel][frame]; }
};

// A target asked to write past the caller's buffer is a programming error in the library: it says so
// on the standard error stream and stops the program before a byte lands outside the buffer. This
// stays compiled into release builds; it runs once per chunk, not per sample.
[[noreturn]] inline void FailBufferCheck(const char* condition) {
  std::fprintf(stderr, "libkorvane: output buffer check failed: %s\n", condition);
  std::fflush(stderr);
  std::abort();
}

// The gain factor in 16.16 fixed point that 16-bit output applies to the mix.
inline std::int32_t GainToFixed16(float gain) {
  return zrk::saturate_trunc_float_to_int32(std::round(gain * 65536.0f));
}

// Writes the chunks that the render loop delivers, one after the other, into the caller's buffer.
template <typename View>
class AudioTargetBufferWithGain final : public Korvane::IAudioTarget {
public:
  using sample_type = typename View::sample_type;
  static_assert(std::is_same_v<sample_type, std::int16_t> || std::is_same_v<sample_type, float>);

  AudioTargetBufferWithGain(View output, Dithers& dithers, float gain)
      : m_dithers(&dithers), m_output(output), m_gain(gain) {}

  std::size_t GetRenderedCount() const { return m_framesWritten; }

  void ProcessFixed(Korvane::MixSpanInterleaved chunk) override {
    WriteFixed(chunk.data, chunk.channels, chunk.frames);
  }
  void ProcessFloat(Korvane::AudioSpanInterleaved<float> chunk) override {
    WriteFloat(chunk.data, chunk.channels, chunk.frames);
  }

  // An interleaved block of fixed-point samples with 27 fractional bits.
  void WriteFixed(std::int32_t* mix, std::size_t channels, std::size_t frames) {
    CheckRoom(channels, frames);
    if constexpr (std::is_same_v<sample_type, std::int16_t>) {
      const std::int32_t gain = GainToFixed16(m_gain);
      std::visit(
          [&](auto& kind) {
            if (gain == 65536)
              WriteInt16Fixed<false>(kind, mix, channels, frames, gain);
            else
              WriteInt16Fixed<true>(kind, mix, channels, frames, gain);
          },
          m_dithers->Variant());
    } else {
      // Float output is never dithered and not clipped.
      constexpr float scale = 1.0f / static_cast<float>(1 << MixFractionalBits);
      const bool gained = m_gain != 1.0f;
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
          float out = static_cast<float>(mix[f * channels + c]) * scale;
          if (gained)
            out *= m_gain;
          m_output(c, m_framesWritten + f) = out;
        }
      }
    }
    m_framesWritten += frames;
  }

  // An interleaved block of float samples (1.0 full scale).
  void WriteFloat(float* mix, std::size_t channels, std::size_t frames) {
    CheckRoom(channels, frames);
    if (m_gain != 1.0f) {
      for (std::size_t i = 0; i < channels * frames; ++i)
        mix[i] *= m_gain;
    }
    if constexpr (std::is_same_v<sample_type, std::int16_t>) {
      std::visit([&](auto& kind) { WriteInt16(kind, mix, channels, frames, &Kind<decltype(kind)>::ConvertFloat); },
                 m_dithers->Variant());
    } else {
      const bool dithered = m_dithers->GetMode() != Dithers::NoDitherMode;
      constexpr float toFixed = static_cast<float>(1 << MixFractionalBits);
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
          float x = mix[f * channels + c];
          if (dithered)
            x = static_cast<float>(Korvane::RoundToInt32Saturated(x * toFixed)) * (1.0f / toFixed);
          m_output(c, m_framesWritten + f) = x;
        }
      }
    }
    m_framesWritten += frames;
  }

private:
  template <typename K>
  using Kind = std::remove_reference_t<K>;

  void CheckRoom(std::size_t channels, std::size_t count) const {
    const std::size_t offsetFrames = m_framesWritten;
    const View& outBuf = m_output;
    if (!(offsetFrames <= outBuf.size_frames()))
      FailBufferCheck("offsetFrames <= buf.size_frames()");
    if (!(outBuf.size_channels() >= channels))
      FailBufferCheck("outBuf.size_channels() >= channels");
    if (!(outBuf.size_frames() - offsetFrames >= count))
      FailBufferCheck("outBuf.size_frames() >= count");
  }

  template <typename K, typename Sample, typename Convert>
  void WriteInt16(K& kind, const Sample* mix, std::size_t channels, std::size_t frames, Convert convert) {
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c)
        m_output(c, m_framesWritten + f) = (kind.*convert)(mix[f * channels + c], c);
    }
  }

  // The gain (16.16, applied in 64 bits and saturated) and the conversion in one pass over the mix.
  template <bool Gained, typename K>
  void WriteInt16Fixed(K& kind, const std::int32_t* mix, std::size_t channels, std::size_t frames, std::int32_t gain) {
    auto scaled = [gain](std::int32_t x) {
      if constexpr (Gained)
        return zrk::saturate_cast_int64_to_int32(std::int64_t(x) * gain / 65536);
      else
        return x;
    };
    if constexpr (IsInterleaved && std::is_same_v<K, Dither_None>) {
      // Without dither every sample converts alike: one flat loop the compiler can vectorise.
      if (m_output.channels == channels) {
        std::int16_t* out = m_output.data + m_framesWritten * channels;
        const std::size_t count = frames * channels;
        for (std::size_t i = 0; i < count; ++i)
          out[i] = kind.ConvertFixed(scaled(mix[i]), 0);
        return;
      }
    }
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c)
        m_output(c, m_framesWritten + f) = kind.ConvertFixed(scaled(mix[f * channels + c]), c);
    }
  }

  static constexpr bool IsInterleaved = std::is_same_v<View, audio_span_interleaved<sample_type>>;

  std::size_t m_framesWritten = 0;
  Dithers* m_dithers;
  View m_output;
  float m_gain;
};

}  // namespace korvane
