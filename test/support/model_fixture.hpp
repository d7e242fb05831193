// Builds empty module objects of a given format and channel count for model and engine tests.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"

namespace korvane_test {

// The module object is large; it lives on the heap as it does in the library.
inline std::unique_ptr<Korvane::CSoundFile> make_module(Korvane::ModuleType type, std::uint16_t channels) {
  auto sndFile = std::make_unique<Korvane::CSoundFile>();
  sndFile->m_nType = type;
  sndFile->m_pModSpecs = &Korvane::CSoundFile::SpecsForType(type);
  sndFile->m_nChannels = channels;
  return sndFile;
}

// The numbers of the behaviours that are switched on, in order.
inline std::vector<std::size_t> behaviour_bits(const Korvane::CompatBehaviourSet& set) {
  std::vector<std::size_t> bits;
  for (std::size_t n = 0; n < Korvane::CompatBehaviourCount; ++n) {
    if (set[n])
      bits.push_back(n);
  }
  return bits;
}

}  // namespace korvane_test
