// The internal command set to which every format reader converts: the effect-column commands, the
// volume-column commands and the category each belongs to (reported by the pattern-visualisation
// interface). The engine implements each command once, with per-format behaviour switches.
#pragma once

#include <cstdint>

namespace Korvane {

enum class EffectType : std::uint8_t {
  None = 0,
  Arpeggio = 1,
  PitchSlideUp = 2,
  PitchSlideDown = 3,
  SlideToNote = 4,
  Vibrato = 5,
  SlideToNoteAndVolumeSlide = 6,
  VibratoAndVolumeSlide = 7,
  Tremolo = 8,
  SetPanning = 9,
  SampleOffset = 10,
  VolumeSlide = 11,
  PositionJump = 12,
  SetVolume = 13,
  PatternBreak = 14,
  Retrigger = 15,
  SetSpeed = 16,
  SetTempo = 17,
  Tremor = 18,
  ExtendedGroupE = 19,
  ExtendedGroupS = 20,
  SetChannelVolume = 21,
  ChannelVolumeSlide = 22,
  SetGlobalVolume = 23,
  GlobalVolumeSlide = 24,
  KeyRelease = 25,
  FineDepthVibrato = 26,
  PanOscillation = 27,
  ExtendedGroupX = 28,
  PanningSlide = 29,
  SetEnvelopePosition = 30,
  MacroTrigger = 31,
  MacroTriggerSmooth = 32,
  DelayThenCut = 33,
  ParameterExtend = 34,
  DetuneSet = 35,
  DetuneGlide = 36,
  ParameterOnly = 37,
  SemitoneStepUp = 38,
  SemitoneStepDown = 39,
  SemitoneStepUpRetrigger = 40,
  SemitoneStepDownRetrigger = 41,
  OffsetBackwardsFromEnd = 42,
  ChannelPluginBypass = 43,
  OffsetFraction = 44,
  PlayBackwardsFromEnd = 45,
};
inline constexpr std::uint8_t EffectTypeCount = 46;

enum class VolumeEffectType : std::uint8_t {
  None = 0,
  SetVolume = 1,
  SetPanning = 2,
  VolumeSlideUp = 3,
  VolumeSlideDown = 4,
  FineVolumeUp = 5,
  FineVolumeDown = 6,
  VibratoSpeed = 7,
  VibratoDepth = 8,
  PanSlideLeft = 9,
  PanSlideRight = 10,
  SlideToNote = 11,
  PitchSlideUp = 12,
  PitchSlideDown = 13,
  PlaybackPause = 14,
  OffsetToCue = 15,
};
inline constexpr std::uint8_t VolumeEffectTypeCount = 16;

enum class EffectCategory : std::uint8_t {
  Other = 0,
  Global = 1,
  Volume = 2,
  Panning = 3,
  Pitch = 4,
};

// Category of a command; values beyond the command sets are `EffectCategory::Other`.
EffectCategory GetEffectCategory(EffectType command);
EffectCategory GetVolumeEffectCategory(VolumeEffectType command);

constexpr std::uint8_t ToUnderlying(EffectType command) { return static_cast<std::uint8_t>(command); }
constexpr std::uint8_t ToUnderlying(VolumeEffectType command) { return static_cast<std::uint8_t>(command); }

}  // namespace Korvane
