// The format families whose song-flow rules differ, and the play state that seeking and playing must
// agree on, written as text so that a difference reads plainly. The seek table and the random
// song-flow table share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"

namespace korvane_test {

struct FlowFamily {
  const char* name;
  Korvane::ModuleType type;
  bool sGroup;  // loops and delays are written as S commands (else as E commands)
  std::uint32_t songFlags = 0;
  int clearedBehaviour = -1;  // a default behaviour the family's files may lack
};

// Every format whose slide, tempo, delay or global-volume rules differ from the others'.
const std::vector<FlowFamily>& flow_families();

// A new module of the family's type, with its song flags and behaviours.
void apply_family(Korvane::CSoundFile& song, const FlowFamily& family);

// Position, speed, tempo, global volume and every channel's volume and slide memories; note volumes
// and pitches count only where a seek follows the notes (sample synchronisation). `frame`, when given, is the
// frame of the song at which the row was reached.
std::string describe_play_state(const Korvane::CSoundFile& song, std::uint16_t channels, bool noteVolumes,
                                std::int64_t frame = -1);

// Plays from the start a tick at a time up to the first tick of the row and describes the state
// there, with the frame at which the row was reached; "target not reached" when it is not.
std::string played_to(Korvane::CSoundFile& song, std::uint16_t order, std::uint32_t row, std::uint16_t channels,
                      bool noteVolumes);

// Seeks to the row (flags: SimulateApply or SimulateApplySyncSamples), plays its first tick and
// describes the state, with the frame at which the seek says the row is reached.
std::string seeked_to(Korvane::CSoundFile& song, std::uint16_t order, std::uint32_t row, std::uint16_t channels,
                      std::uint32_t flags);

}  // namespace korvane_test
