// Renders a loaded module until it makes a sound, for corpus tests that check a file plays.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"

namespace korvane_test {

// Whether any of the first `seconds` of the song (at the module's mix rate) is not silent.
inline bool renders_sound(Korvane::CSoundFile& sndFile, std::uint32_t seconds = 20) {
  class PeakTarget final : public Korvane::IAudioTarget {
  public:
    void ProcessFixed(Korvane::MixSpanInterleaved chunk) override {
      for (std::size_t i = 0; i < std::size_t{chunk.frames} * chunk.channels; i++)
        heard = heard || chunk.data[i] != 0;
    }
    bool heard = false;
  };
  PeakTarget target;
  const std::uint64_t total = std::uint64_t{sndFile.m_MixerSettings.m_mixRate} * seconds;
  std::uint64_t rendered = 0;
  while (!target.heard && rendered < total) {
    const auto frames = sndFile.ReadToTarget(4096, target);
    if (frames == 0)
      break;
    rendered += frames;
  }
  return target.heard;
}

} // namespace korvane_test
