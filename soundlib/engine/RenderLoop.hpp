// Free kernels of the render loop that tests and tools use on their own buffers.
#pragma once

#include <cstdint>

namespace Korvane {

// In place on interleaved stereo: mid = (L + R) / 2, side = (L - R) x separation / 256,
// L = mid + side, R = mid - side. 128 leaves the signal, 0 makes it mono.
void ApplyStereoSeparationToBuffer(std::int32_t* buffer, std::uint32_t frames, std::int32_t separation);

}  // namespace Korvane
