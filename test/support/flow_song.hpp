// Builds the same small song as a MOD, XM, S3M or IT file from one format-neutral description:
// patterns with flow commands (breaks, jumps, loops, delays, speed and tempo), notes of one looping
// sample and volume commands, each written in the format's own notation. The playback tests use it
// to compare every format's playback with its song length and seeks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

enum class FlowFormat { Mod, Xm, S3m, It };

const char* flow_format_name(FlowFormat format);

enum class Flow {
  Break,                  // to row `value` of the next order
  Jump,                   // to order `value`
  Loop,                   // pattern loop: 0 sets the start, n repeats n times
  PatternDelay,           // repeat the row `value` more times
  TickDelay,              // S3M/IT only: `value` more ticks on the row
  NoteDelay,              // the row's note starts on tick `value`
  Speed,                  // ticks per row (0 is written as is)
  Tempo,                  // BPM (0 is the S3M/IT tempo memory)
  TempoSlideDown,         // S3M/IT only: `value` BPM per tick after the first
  TempoSlideUp,           // S3M/IT only
  VolumeSlideDown,        // `value` (1..15) per tick after the first
  GlobalVolumeSlideDown,  // XM/S3M/IT: `value` (1..15) per tick after the first
};

struct FlowCommand {
  std::uint16_t pattern = 0;
  std::uint8_t row = 0;
  std::uint8_t channel = 0;
  Flow what = Flow::Break;
  std::uint8_t value = 0;
};

// Order-list entries that end a subsong or are passed over (S3M and IT only).
inline constexpr std::uint8_t kFlowEndMarker = 0xFF;
inline constexpr std::uint8_t kFlowSkipMarker = 0xFE;

struct FlowSong {
  std::vector<std::uint8_t> patternRows{64};  // MOD patterns always have 64 rows
  std::vector<std::uint8_t> orders{0};        // pattern numbers, kFlowEndMarker or kFlowSkipMarker
  std::vector<FlowCommand> commands;
  std::vector<std::array<std::uint8_t, 3>> notes;             // {pattern, row, channel}: sample 1 at its own pitch
  std::vector<std::array<std::uint8_t, 3>> instrumentsAlone;  // {pattern, row, channel}: 1 without note
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint16_t channels = 4;
};

std::vector<std::uint8_t> build_flow_song(FlowFormat format, const FlowSong& song);

// One pattern that three channels loop over almost whole, fifteen times each, one loop inside the
// other: hours of rows from a few hundred bytes, too long to measure.
FlowSong nested_loops_song();

}  // namespace korvane_test
