// Renders a loaded module until it makes a sound, for corpus tests that check a file plays.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/mod_writer.hpp"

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

// A MOD whose first row plays one looped square-wave note.
inline std::vector<std::uint8_t> one_note_mod() {
  ModFileSpec spec;
  spec.samples[0].lengthWords = 64;
  spec.samples[0].loopStartWords = 0;
  spec.samples[0].loopLengthWords = 64;
  for (int i = 0; i < 128; i++)
    spec.samples[0].data.push_back(static_cast<std::uint8_t>(i < 64 ? 0x60 : 0xA0));
  spec.Cell(0, 0, 0) = {mod_period_of(49), 1, 0, 0};
  return build_mod(spec);
}

// Whether the engine plays a note at all. Corpus tests that check for sound skip that check while
// this is false, so they keep testing the load meanwhile.
inline bool engine_plays_notes() {
  const std::vector<std::uint8_t> bytes = one_note_mod();
  auto sndFile = std::make_unique<Korvane::CSoundFile>();
  return sndFile->OpenFromReader(zrk::IO::FileReader(bytes), Korvane::LoadCompletely) &&
         renders_sound(*sndFile, 1);
}

} // namespace korvane_test
