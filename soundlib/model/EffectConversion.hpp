// Rewriting pattern commands between format families (MOD/XM, S3M/IT, own format), moving commands
// between the effect and the volume column, and classifying commands. Used when a pattern is copied
// into a module of another type, by readers that import one family's commands into another, and by
// the song-length simulation.
#pragma once

#include <cstdint>
#include <utility>

#include "soundlib/model/EffectTypes.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "soundlib/model/PatternCell.hpp"

namespace Korvane {

class CSoundFile;

// Rewrites the cell from the conventions of module type `from` to those of `to`; `sndFile` is the
// module the cell belongs to after the conversion (its samples resolve offset-to-cue commands).
void ConvertEffectForFormat(PatternCell& cell, ModuleType from, ModuleType to, const CSoundFile& sndFile);

// E group (MOD/XM) to the S3M/IT equivalent, and back.
void ExtendedModToS3M(PatternCell& cell);
void ExtendedS3MToMod(PatternCell& cell);

// The volume-column form of an effect, or (None, 0) when there is none. `force` accepts lossy forms.
std::pair<VolumeEffectType, std::uint8_t> ConvertEffectToVolumeEffect(EffectType command, std::uint8_t param,
                                                                      bool force);

// Merges two commands into the first slot (volume slide with a bare vibrato or slide-to-note, sample
// offset with play-backwards); true when merged, the second slot then cleared.
bool CombineEffects(EffectType& command1, std::uint8_t& param1, EffectType& command2, std::uint8_t& param2);

// Fits two commands into one cell, one of them in the volume column if possible; returns the command
// that found no place, or (None, 0).
std::pair<EffectType, std::uint8_t> PlaceTwoEffects(PatternCell& cell, EffectType command1, std::uint8_t param1,
                                                    EffectType command2, std::uint8_t param2);

// Priority of a command when only one of two can be kept; higher wins, 0 when not ranked.
std::uint8_t GetEffectWeight(EffectType command);

// Commands that act on the whole song (speed, tempo, jumps, global volume, ...).
bool IsGlobalEffect(EffectType command, std::uint8_t param);
// The cell changes the pitch over time.
bool IsPitchSlideCell(const PatternCell& cell);
// The cell's effect does work on ticks after the first.
bool IsEffectContinuous(const PatternCell& cell, const CSoundFile& sndFile);
bool IsContinuousVolumeEffect(const PatternCell& cell);
bool IsSlideEffect(const PatternCell& cell);
bool IsEffectInSetA(EffectType command);

}  // namespace Korvane
