// Builds small playable songs in memory for the engine tests: a module of a format with empty
// patterns, an order list, and a play state ready at the start of the song.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"

namespace korvane_test {

struct SongShape {
  Korvane::ModuleType type = Korvane::ModTypeS3m;
  std::uint16_t channels = 4;
  std::vector<std::uint32_t> patternRows{64};  // one empty pattern per entry
  std::vector<std::uint16_t> orders{0};        // order list (0xFFFE skip, 0xFFFF end)
  std::uint32_t mixRate = 48000;
};

// A module of the shape, with the format's defaults (speed 6, 125 BPM), positioned at its start.
inline std::unique_ptr<Korvane::CSoundFile> make_song(const SongShape& shape) {
  auto sndFile = std::make_unique<Korvane::CSoundFile>();
  sndFile->InitializeForLoad(shape.type);
  sndFile->m_nChannels = shape.channels;
  for (std::size_t p = 0; p < shape.patternRows.size(); p++)
    sndFile->m_Patterns.Insert(static_cast<std::uint16_t>(p), shape.patternRows[p]);
  for (std::uint16_t order : shape.orders)
    sndFile->Order().Append(order);
  Korvane::MixerSettings settings = sndFile->m_MixerSettings;
  settings.m_mixRate = shape.mixRate;
  sndFile->ApplyMixerSettings(settings);
  sndFile->ResetAllChannels();
  sndFile->UpdateSamplesPerTick();
  return sndFile;
}

// Writes a command into a cell of a pattern.
inline void put_effect(Korvane::CSoundFile& sndFile, std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                       Korvane::EffectType command, std::uint8_t param) {
  Korvane::PatternCell& cell = sndFile.m_Patterns[pattern].GetCell(row, channel);
  cell.command = command;
  cell.param = param;
}

}  // namespace korvane_test
