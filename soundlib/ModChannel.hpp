// One playing voice (`ChannelState`): what the mixer reads for every frame and what the engine keeps
// per channel. Records 0..126 follow the pattern channels, 127..255 hold notes moved to the
// background. Only the members that the module model uses so far are declared here; the engine's
// members follow with the playback state.
#pragma once

#include <cstdint>

#include "soundlib/PatternCell.hpp"

namespace Korvane {

struct SampleRecord;
struct InstrumentRecord;

// The channel flag word. Bits 0x1..0x200 come from the sample's flags when a note starts.
enum ChannelFlagBits : std::uint32_t {
  ChnSixteenBit = 0x1,
  ChnLoop = 0x2,
  ChnPingPongLoop = 0x4,
  ChnSustainLoop = 0x8,
  ChnPingPongSustain = 0x10,
  ChnPanning = 0x20,
  ChnStereo = 0x40,
  ChnBackwards = 0x80,
  ChnSurround = 0x100,
  ChnOplVoice = 0x200,
  ChnMute = 0x400,
  ChnKeyReleased = 0x800,
  ChnNoteFade = 0x1000,
  ChnLoopWrapped = 0x2000,
  ChnAmigaFilter = 0x4000,
  ChnFilter = 0x8000,
  ChnVolumeRamp = 0x10000,
  ChnVibrato = 0x20000,
  ChnTremolo = 0x40000,
  ChnPortamento = 0x80000,
  ChnGlissando = 0x100000,
  ChnFastVolumeRamp = 0x200000,
  ChnReverbOn = 0x800000,
  ChnReverbOff = 0x1000000,
  ChnPluginBypass = 0x4000000,
  ChnSettingsMute = 0x8000000,
};
// The flags a note takes over from its sample.
inline constexpr std::uint32_t ChnSampleFlags = 0x3FF;

struct ChannelState {
  // --- read and written by the mixer ---
  std::uint64_t position = 0;          // 32.32 sample frame and fraction
  std::int64_t increment = 0;          // 32.32 frames per output frame; negative backwards
  const void* currentData = nullptr;   // sample data being played; null = nothing to mix
  std::uint32_t length = 0;            // frames of the playing region; 0 = not playing
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t flags = 0;             // ChannelFlagBits
  const SampleRecord* sample = nullptr;

  // --- the engine's ---
  const InstrumentRecord* instrument = nullptr;
  std::uint16_t masterChannel = 0;     // background voice: pattern channel it came from + 1
  PatternCell rowCell;                 // this row's cell
};

} // namespace Korvane
