// The render loop's audio endpoints: where finished chunks go (`IAudioTarget`), where input audio
// comes from (`IAudioSource`), the optional monitors of both, and the source that gives silence.
// The render loop (CSoundFile::Read) calls them; the library interface supplies the real targets.
// Every buffer holds signed 32-bit fixed-point samples with 27 fraction bits (full scale +-2^27).
#pragma once

#include <cstdint>

namespace Korvane {

// Frame counts of the render loop.
using samplecount_t = std::uint32_t;

// Interleaved audio: frame i, channel c is data[i * channels + c].
template <typename Sample>
struct AudioSpanInterleaved {
  Sample* data = nullptr;
  std::uint32_t channels = 0;
  samplecount_t frames = 0;
};

// Planar audio: channel c, frame i is buffers[c][i]; there are always four buffer pointers.
template <typename Sample>
struct AudioSpanPlanar {
  Sample* const* buffers = nullptr;
  std::uint32_t channels = 0;
  samplecount_t frames = 0;
};

using MixSpanInterleaved = AudioSpanInterleaved<std::int32_t>;
using MixSpanPlanar = AudioSpanPlanar<std::int32_t>;

class IAudioTarget {
public:
  virtual ~IAudioTarget() = default;
  // One finished chunk of the fixed-point mix (the output channel count, the chunk's frames).
  virtual void ProcessFixed(MixSpanInterleaved chunk) = 0;
  // The same for a float mix; this engine never produces one.
  virtual void ProcessFloat(AudioSpanInterleaved<float> chunk) { (void)chunk; }
};

class IAudioSource {
public:
  virtual ~IAudioSource() = default;
  // Fills the input buffers of one chunk.
  virtual void FillFixed(MixSpanPlanar buffers) = 0;
  virtual void FillFloat(AudioSpanPlanar<float> buffers) = 0;
};

class IMonitorOutput {
public:
  virtual ~IMonitorOutput() = default;
  // Sees each finished output chunk just before the target does.
  virtual void Process(MixSpanInterleaved chunk) = 0;
};

class IMonitorInput {
public:
  virtual ~IMonitorInput() = default;
  // Sees each chunk of input audio (all four input buffers, the input channel count).
  virtual void Process(MixSpanPlanar chunk) = 0;
};

// Input that is always silent: zeros in every buffer of the span.
class AudioSourceNone final : public IAudioSource {
public:
  void FillFixed(MixSpanPlanar buffers) override;
  void FillFloat(AudioSpanPlanar<float> buffers) override;
};

}  // namespace Korvane
