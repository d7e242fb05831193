// Conversion of the S3M/IT effect letters to the internal command set.
#include "soundlib/loaders/S3MEffects.hpp"

namespace Korvane {

void TranslateS3MEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param, bool fromIT) {
  cell.param = param;
  EffectType effect = EffectType::None;
  // Command numbers 1..26 and the letters' own ASCII codes select the same entry.
  switch (static_cast<std::uint8_t>(command | 0x40)) {
  case '@': effect = param ? EffectType::ParameterOnly : EffectType::None; break;
  case 'A': effect = EffectType::SetSpeed; break;
  case 'B': effect = EffectType::PositionJump; break;
  case 'C':
    effect = EffectType::PatternBreak;
    // Scream Tracker 3 stores the row number as two decimal digits; Impulse Tracker stores it plainly.
    if (!fromIT)
      cell.param = static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F));
    break;
  case 'D': effect = EffectType::VolumeSlide; break;
  case 'E': effect = EffectType::PitchSlideDown; break;
  case 'F': effect = EffectType::PitchSlideUp; break;
  case 'G': effect = EffectType::SlideToNote; break;
  case 'H': effect = EffectType::Vibrato; break;
  case 'I': effect = EffectType::Tremor; break;
  case 'J': effect = EffectType::Arpeggio; break;
  case 'K': effect = EffectType::VibratoAndVolumeSlide; break;
  case 'L': effect = EffectType::SlideToNoteAndVolumeSlide; break;
  case 'M': effect = EffectType::SetChannelVolume; break;
  case 'N': effect = EffectType::ChannelVolumeSlide; break;
  case 'O': effect = EffectType::SampleOffset; break;
  case 'P': effect = EffectType::PanningSlide; break;
  case 'Q': effect = EffectType::Retrigger; break;
  case 'R': effect = EffectType::Tremolo; break;
  case 'S': effect = EffectType::ExtendedGroupS; break;
  case 'T': effect = EffectType::SetTempo; break;
  case 'U': effect = EffectType::FineDepthVibrato; break;
  case 'V': effect = EffectType::SetGlobalVolume; break;
  case 'W': effect = EffectType::GlobalVolumeSlide; break;
  case 'X': effect = EffectType::SetPanning; break;
  case 'Y': effect = EffectType::PanOscillation; break;
  case 'Z': effect = EffectType::MacroTrigger; break;
  // The letters beyond Z exist only in the extended IT command set; "\" is a plain macro in S3M.
  case '[': effect = fromIT ? EffectType::ParameterExtend : EffectType::None; break;
  case '\\': effect = fromIT ? EffectType::MacroTriggerSmooth : EffectType::MacroTrigger; break;
  case ']': effect = fromIT ? EffectType::DelayThenCut : EffectType::None; break;
  case '^': effect = fromIT ? EffectType::DetuneSet : EffectType::None; break;
  case '_': effect = fromIT ? EffectType::DetuneGlide : EffectType::None; break;
  case 0x72: effect = fromIT ? EffectType::KeyRelease : EffectType::None; break;
  case 0x73: effect = fromIT ? EffectType::SetEnvelopePosition : EffectType::None; break;
  default: break;
  }
  cell.command = effect;
}

}  // namespace Korvane
