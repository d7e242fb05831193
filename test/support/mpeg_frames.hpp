// MPEG audio frames written by hand in the shape no encoder writes: free-format frames (bit rate
// index 0, so a frame ends where the next header begins) of nothing but silence, as short as the
// decoder takes them. A stream of them holds the most decoded frames per byte that MPEG audio allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane_test {

enum class MpegLayer : std::uint8_t { I = 3, II = 2, III = 1 };  // the header's layer bits

// `count` MPEG 1 frames at 44100 Hz of `frameBytes` bytes each (the 4-byte header and zeros). The
// shortest the decoder takes: 5 bytes for layer II (1,152 frames of audio each), 21 for layer III
// mono and 36 for layer III stereo (the side information).
inline std::vector<std::uint8_t> silent_free_format_mpeg(MpegLayer layer, bool stereo, std::size_t frameBytes,
                                                         std::size_t count) {
  std::vector<std::uint8_t> stream;
  stream.reserve(frameBytes * count);
  for (std::size_t i = 0; i < count; i++) {
    // Sync, MPEG 1, the layer, no CRC; bit rate index 0, 44100 Hz, no padding; the channel mode.
    const std::uint8_t header[4] = {0xFF, static_cast<std::uint8_t>(0xF9 | (static_cast<std::uint8_t>(layer) << 1)),
                                    0x00, static_cast<std::uint8_t>(stereo ? 0x00 : 0xC0)};
    stream.insert(stream.end(), header, header + 4);
    stream.resize(stream.size() + frameBytes - 4, 0);
  }
  return stream;
}

}  // namespace korvane_test
