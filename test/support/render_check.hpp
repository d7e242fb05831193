// Renders a loaded module: until it makes a sound, for corpus tests that check a file plays; for a
// number of frames that the sanitizers watch; or for a stretch whose loudest value a test measures.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/mod_writer.hpp"
#include "support/module_loading.hpp"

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

// Renders `frames` frames into `target`, fewer when the song ends.
inline void render_frames_into(Korvane::CSoundFile& sndFile, std::uint32_t frames, Korvane::IAudioTarget& target) {
  while (frames > 0) {
    const auto done = sndFile.ReadToTarget(std::min<std::uint32_t>(frames, 1024), target);
    if (done == 0)
      break;
    frames -= static_cast<std::uint32_t>(done);
  }
}

// Renders `frames` frames, fewer when the song ends, and drops them.
inline void render_frames(Korvane::CSoundFile& sndFile, std::uint32_t frames) {
  class Discard final : public Korvane::IAudioTarget {
  public:
    void ProcessFixed(Korvane::MixSpanInterleaved) override {}
  };
  Discard target;
  render_frames_into(sndFile, frames, target);
}

// The loudest value of the next `frames` frames, fewer when the song ends.
inline std::int32_t peak_of_frames(Korvane::CSoundFile& sndFile, std::uint32_t frames) {
  class PeakTarget final : public Korvane::IAudioTarget {
  public:
    void ProcessFixed(Korvane::MixSpanInterleaved chunk) override {
      for (std::size_t i = 0; i < std::size_t{chunk.frames} * chunk.channels; i++)
        peak = std::max(peak, chunk.data[i] == INT32_MIN ? INT32_MAX : std::abs(chunk.data[i]));
    }
    std::int32_t peak = 0;
  };
  PeakTarget target;
  render_frames_into(sndFile, frames, target);
  return target.peak;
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

namespace detail {

// Loads and renders every corpus music file with one of the extensions; each must load as `type`,
// or, without one, as the format the extension names. Returns how many files there were.
inline int play_corpus_files(std::initializer_list<const char*> extensions, const std::string* type) {
  int files = 0;
  for (const char* extension : extensions) {
    for (const auto& [name, bytes] : corpus_files("music", extension)) {
      SCOPED_TRACE(name);
      const LoadedModule module = load_module(bytes);
      EXPECT_TRUE(module.ok);
      if (type != nullptr)
        EXPECT_EQ(module.sndFile->m_modFormat.type, *type);
      else
        EXPECT_EQ("." + module.sndFile->m_modFormat.type, extension);
      if (module.ok) {
        EXPECT_TRUE(renders_sound(*module.sndFile));
      }
      files++;
    }
  }
  return files;
}

}  // namespace detail

// Every file of the corpus music folder with one of the extensions loads as the format that the
// extension names (".stm" as type "stm") and makes a sound. Returns how many files there were.
inline int expect_corpus_files_load_and_play(std::initializer_list<const char*> extensions) {
  return detail::play_corpus_files(extensions, nullptr);
}

}  // namespace korvane_test
