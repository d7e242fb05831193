// Everything that changes while a module plays (`PlaybackState`): position, tick clock, tempo, global
// volume, the mix list and the 256 voices. The module object owns one; the tick driver and the render
// loop advance it, and the song-length simulation copies it whole, walks the copy and may copy it back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/model/ModLimits.hpp"

namespace Korvane {

// Key of a recorded plug-in parameter: plug-in slot first, then parameter number.
struct PluginParameterKey {
  std::uint32_t plugin = 0;
  std::uint32_t parameter = 0;
};
struct PluginParameterKeyLess {
  bool operator()(const PluginParameterKey& a, const PluginParameterKey& b) const {
    return a.plugin != b.plugin ? a.plugin < b.plugin : a.parameter < b.parameter;
  }
};

// Plug-in changes that a seek met on its way. While a simulation walks the song it records them here
// instead of sending them; the seek then applies the last value of each.
struct PluginStateRecord {
  std::map<PluginParameterKey, float, PluginParameterKeyLess> parameters;  // plug-in slot 0..249
  std::map<std::uint32_t, float> dryRatios;                                // plug-in slot 0..249
};

struct PlaybackState {
  std::uint32_t framesRendered = 0;  // since the last reset; 0 marks the first chunk
  std::uint32_t framesLeftInTick = 0;
  double swingRemainder = 0.0;     // fraction of a frame carried between ticks (modern tick rule)
  std::uint32_t tickCount = 0;     // ticks played in the current row
  std::uint32_t patternDelay = 0;  // times the row is played; 0 and 1 both mean once
  std::uint32_t tickDelay = 0;     // extra ticks added to the row
  std::uint32_t samplesPerTick = 0;
  std::uint32_t rowsPerBeat = 0;
  std::uint32_t rowsPerMeasure = 0;
  std::uint32_t speed = 0;  // ticks per row
  std::uint32_t tempo = 0;  // BPM x 10000
  std::uint32_t row = 0;
  std::uint32_t nextRow = 0;
  std::uint32_t carriedLoopRow = 0;  // pattern-loop start row carried into the next pattern
  std::int32_t breakRow = 0;         // pattern break found on this tick, -1 = none
  std::int32_t loopRow = 0;          // pattern loop found on this tick, -1 = none
  std::uint16_t jumpOrder = 0;       // position jump found on this tick, 0xFFFF = none
  std::uint16_t pattern = 0;
  std::uint16_t order = 0;
  std::uint16_t nextOrder = 0;
  std::uint16_t songStartOrder = 0;  // order the song (or the subsong playing) started at
  bool nextRowByJump = false;        // a break, a jump (not forward in its pattern) or the wrap leads to the next row
  std::uint32_t globalVolume = 256;  // 256 = unity
  std::int32_t globalVolumeRampFrames = 0;
  std::int32_t globalVolumeRampLength = 0;
  std::uint32_t globalVolumeLastApplied = 0;
  std::int32_t globalVolumeRampValue = 0;  // ramped global volume x 4096
  std::int64_t globalVolumeRampStep = 0;   // per frame, fixed when the ramp starts
  bool pluginResetPending = true;          // the plug-in chain resets every plug-in before it next runs
  std::array<std::uint16_t, MaxPlayingChannels> mixList{};  // voices to mix this tick, loudest first
  std::array<ChannelState, MaxPlayingChannels> channels{};
  std::vector<std::uint8_t> macroBuffer;               // evaluated bytes of the MIDI macro in progress
  std::optional<PluginStateRecord> pluginStateRecord;  // engaged only while a simulation records

  // Engages an empty plug-in state record.
  void StartPluginStateRecord() { pluginStateRecord.emplace(); }

  // Ticks the current row lasts: (tick delay + speed) x the pattern-delay repetitions.
  std::uint32_t TicksOnRow() const { return (tickDelay + speed) * (patternDelay > 1 ? patternDelay : 1); }

  // One step of a glide that reaches `target` on the row's last tick.
  float GlideValue(float current, float target) const {
    const std::int64_t ticksLeft = static_cast<std::int64_t>(TicksOnRow()) - static_cast<std::int64_t>(tickCount);
    if (ticksLeft <= 1)
      return target;
    return current + (target - current) / static_cast<float>(ticksLeft);
  }
};

}  // namespace Korvane
