// The initial settings of one pattern channel: flags, pan, volume, plug-in and name. Format readers
// fill them from the file's channel headers; the playback state copies them into the channel's
// playing record whenever playback starts.
#pragma once

#include <cstdint>

namespace Korvane {

struct ChannelSettings {
  std::uint32_t m_flags = 0;     // ChannelFlagBits: readers set only surround and muted
  std::uint16_t m_pan = 128;     // 0 left .. 256 right
  std::uint16_t m_volume = 64;   // 0..64
  std::uint8_t m_mixPlugin = 0;  // slot 1..250, 0 = none
  char m_name[20] = {};          // NUL-padded

  static constexpr std::uint16_t kMaxVolume = 64;
  static constexpr std::uint16_t kMaxPan = 256;
};

}  // namespace Korvane
