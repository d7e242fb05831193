// The small operations on the render loop's 32-bit mix buffers; see MixBuffer.hpp. The channel
// mixer starts its buffers here, the render loop downmixes and expands, the plug-in chain converts.
#include "soundlib/mixer/MixBuffer.hpp"

#include <algorithm>

namespace Korvane {

void FloatToMixBuffer(const float* left, const float* right, std::int32_t* out, std::uint32_t frames, float gain) {
  // Plug-ins may output anything, so the conversion saturates instead of overflowing.
  auto convert = [gain](float value) -> std::int32_t {
    const float scaled = value * gain;
    if (!(scaled == scaled))
      return 0;
    if (scaled >= 2147483647.0f)
      return 2147483647;
    if (scaled <= -2147483648.0f)
      return -2147483647 - 1;
    return static_cast<std::int32_t>(scaled);
  };
  for (std::uint32_t i = 0; i < frames; i++) {
    out[i * 2] = convert(left[i]);
    out[i * 2 + 1] = convert(right[i]);
  }
}

void MixBufferToFloat(const std::int32_t* in, float* left, float* right, std::uint32_t frames, float gain) {
  for (std::uint32_t i = 0; i < frames; i++) {
    left[i] = static_cast<float>(in[i * 2]) * gain;
    right[i] = static_cast<float>(in[i * 2 + 1]) * gain;
  }
}

void ClearInt32Buffer(std::int32_t* buffer, std::uint32_t count) { std::fill_n(buffer, count, 0); }

void MergeFrontRearToQuad(std::int32_t* front, const std::int32_t* rear, std::uint32_t frames) {
  // Backwards: quad frame i lies at 4i, over the stereo frames 2i and 2i + 1 not yet read.
  for (std::uint32_t i = frames; i-- > 0;) {
    const std::int32_t rearLeft = rear[i * 2], rearRight = rear[i * 2 + 1];
    const std::int32_t frontLeft = front[i * 2], frontRight = front[i * 2 + 1];
    front[i * 4] = frontLeft;
    front[i * 4 + 1] = frontRight;
    front[i * 4 + 2] = rearLeft;
    front[i * 4 + 3] = rearRight;
  }
}

void DownmixToMono(std::int32_t* buffer, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < frames; i++)
    buffer[i] = static_cast<std::int32_t>((std::int64_t{buffer[i * 2]} + buffer[i * 2 + 1]) / 2);
}

void FillWithDecayingOffsets(std::int32_t* buffer, std::uint32_t frames, std::int32_t& leftOffset,
                             std::int32_t& rightOffset) {
  if (leftOffset == 0 && rightOffset == 0) {
    ClearInt32Buffer(buffer, frames * 2);
    return;
  }
  std::int32_t left = leftOffset, right = rightOffset;
  for (std::uint32_t i = 0; i < frames; i++) {
    left -= DecayStep(left);
    right -= DecayStep(right);
    buffer[i * 2] = left;
    buffer[i * 2 + 1] = right;
  }
  leftOffset = left;
  rightOffset = right;
}

}  // namespace Korvane
