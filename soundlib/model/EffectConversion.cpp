// Effect conversion between format families and command classification.
#include "soundlib/model/EffectConversion.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

using enum EffectType;

// Splits a parameter byte into its two nibbles: 0xA5 gives 0xA from HighNibble and 0x5 from
// LowNibble.
constexpr std::uint8_t HighNibble(std::uint8_t param) { return param >> 4; }
constexpr std::uint8_t LowNibble(std::uint8_t param) { return param & 0x0F; }
// Caps products such as v * 16 at 255 so they cannot wrap in the byte. For example, a volume value
// of 20 times 16 is 320, which becomes 255.
constexpr std::uint8_t Saturate8(unsigned value) { return static_cast<std::uint8_t>(std::min(value, 255u)); }

// Slide-to-note speeds that the volume column's values 0..9 stand for.
constexpr std::array<std::uint8_t, 10> volumeColumnPortaSpeeds = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

// Writes the command and its parameter together, so the effect column never keeps a stale
// parameter from an earlier command.
void SetEffect(PatternCell& cell, EffectType command, std::uint8_t param) {
  cell.command = command;
  cell.param = param;
}
void ClearEffect(PatternCell& cell) { SetEffect(cell, None, 0); }
void SetVolumeCommand(PatternCell& cell, VolumeEffectType command, std::uint8_t value) {
  cell.volcmd = command;
  cell.vol = value;
}
void ClearVolumeCommand(PatternCell& cell) { SetVolumeCommand(cell, VolumeEffectType::None, 0); }

bool IsItFamily(ModuleType type) { return IsModuleTypeIn(type, ModTypeItFamily); }
bool IsS3mOrItFamily(ModuleType type) { return type == ModTypeS3m || IsItFamily(type); }
bool IsModOrXm(ModuleType type) { return type == ModTypeMod || type == ModTypeXm; }

// A fine volume slide: xF with x not 0, or Fy with y not 0.
bool IsFineSlideParam(std::uint8_t param) {
  // True for 0x3F (xF with x = 3) and 0xF2 (Fy with y = 2), and also for 0xFF. False for 0x0F and
  // 0xF0, because their other nibble is zero.
  return (LowNibble(param) == 0x0F && HighNibble(param) != 0) || (HighNibble(param) == 0x0F && LowNibble(param) != 0);
}

// Own-format detune commands become the nearest fine or extra-fine pitch slide.
void ConvertDetuneToSlide(PatternCell& cell) {
  // Parameter 128 is the centre. The distance from it picks the direction and size of the slide.
  const std::uint8_t p = cell.param;
  // At the centre only the parameter becomes 0xFF. The detune command itself stays in the cell.
  if (p == 128) {
    cell.param = 0xFF;
    return;
  }
  const unsigned distance = p > 128 ? p - 128u : 128u - p;
  cell.command = p > 128 ? PitchSlideUp : PitchSlideDown;
  // Distances below 31 become extra-fine Ey steps, rounded up: p = 138 gives distance 10 and 0xE5
  // upward. Larger distances become fine Fy steps: p = 60 gives distance 68, (68 + 7) / 8 = 9, and
  // so 0xF9 downward. Distance 128 gives 16, which is capped at 0xFF.
  if (distance < 31)
    cell.param = static_cast<std::uint8_t>(0xE0 | ((distance + 1) / 2));
  else
    cell.param = static_cast<std::uint8_t>(0xF0 | std::min((distance + 7) / 8, 15u));
}

void ConvertFromOwnFormat(PatternCell& cell, const FormatLimits& target) {
  if (cell.IsPcNote()) {
    // A parameter-control note keeps a 16-bit value spread over the command and parameter bytes.
    // For example, command 1 with parameter 244 gives 500.
    const unsigned stored = ToUnderlying(cell.command) * 256u + cell.param;
    const EffectType preferred = cell.note == NotePcSmooth ? MacroTriggerSmooth : MacroTrigger;
    EffectType command = None;
    // Uses the smooth macro when the note asks for it and the target has it, then falls back to
    // the plain macro. If the target has neither, the command becomes None.
    if (target.HasEffect(preferred))
      command = preferred;
    else if (target.HasEffect(MacroTrigger))
      command = MacroTrigger;
    // Scales 0..999 down to 0..127: 500 gives 63, and anything above 999 gives 127.
    SetEffect(cell, command, static_cast<std::uint8_t>(std::min(stored, 999u) * 127u / 999u));
    // The cell now only carries the macro, so the note, the instrument and the volume column are
    // cleared.
    cell.note = NoteNone;
    cell.instr = 0;
    ClearVolumeCommand(cell);
  }
  switch (cell.command) {
  case ExtendedGroupS:
    if (cell.param >= 0x7D && cell.param <= 0x7F)
      cell.param = 0x7C;
    break;
  // Only the high nibble survives, as the delay of SDx. For example, 0x35 becomes SD3.
  case DelayThenCut: SetEffect(cell, ExtendedGroupS, static_cast<std::uint8_t>(0xD0 | HighNibble(cell.param))); break;
  case DetuneSet:
  case DetuneGlide: ConvertDetuneToSlide(cell); break;
  default: break;
  }
}

void ConvertModXmToS3mIt(PatternCell& cell, ModuleType to) {
  switch (cell.command) {
  case ExtendedGroupE: ExtendedModToS3M(cell); break;
  case Arpeggio:
    if (cell.param == 0)
      ClearEffect(cell);
    break;
  case PitchSlideUp:
  // Capping at 0xDF keeps a regular slide from becoming an Ex or Fx value, which the S3M/IT family
  // reads as extra-fine or fine.
  case PitchSlideDown: cell.param = std::min<std::uint8_t>(cell.param, 0xDF); break;
  case SetVolume:
    // The volume moves to the volume column only when that column is empty or already holds a
    // volume. Any other volume command leaves the effect in place.
    if (cell.volcmd == VolumeEffectType::None || cell.volcmd == VolumeEffectType::SetVolume) {
      SetVolumeCommand(cell, VolumeEffectType::SetVolume, std::min<std::uint8_t>(cell.param, 64));
      ClearEffect(cell);
    } else if (cell.volcmd == VolumeEffectType::SetPanning) {
      // The panning moves to the effect column as S8x. A full-right panning of 64 would overflow the
      // nibble into S90 (surround off), so it stays at the rightmost S8F.
      const auto pan = static_cast<std::uint8_t>(std::min(cell.vol / 4, 15));
      // The volume takes the volume column's place, and the panning that was there moves to the
      // effect column.
      SetVolumeCommand(cell, VolumeEffectType::SetVolume, std::min<std::uint8_t>(cell.param, 64));
      SetEffect(cell, ExtendedGroupS, static_cast<std::uint8_t>(0x80 | pan));
    }
    break;
  case PanningSlide:
    // Only the high nibble counts and becomes 0xFx: 0x45 gives 0xF4. A low-nibble value becomes x
    // F: 0x03 gives 0x3F. The cap at 14 keeps the result from reaching 0xFF, which has F in both
    // nibbles.
    if (cell.param >= 0x10)
      cell.param = static_cast<std::uint8_t>(0xF0 | std::min<std::uint8_t>(HighNibble(cell.param), 14));
    else
      cell.param = static_cast<std::uint8_t>(std::min<std::uint8_t>(cell.param, 14) * 16 + 0x0F);
    break;
  case KeyRelease:
    // A key release on an empty note row becomes a cut note (S3M) or key-off (IT), delayed by SDx:
    // K03 becomes key-off with SD3. When a note is present, the command is left as it is.
    if (cell.note == NoteNone) {
      cell.note = to == ModTypeS3m ? NoteCut : NoteKeyOff;
      if (cell.param == 0)
        cell.instr = 0;
      SetEffect(cell, ExtendedGroupS, static_cast<std::uint8_t>(0xD0 | LowNibble(cell.param)));
    }
    break;
  case ExtendedGroupX:
    switch (HighNibble(cell.param)) {
    // X1y and X2y become extra-fine slides E y, keeping their low nibble.
    case 0x1: SetEffect(cell, PitchSlideUp, static_cast<std::uint8_t>(0xE0 | LowNibble(cell.param))); break;
    case 0x2: SetEffect(cell, PitchSlideDown, static_cast<std::uint8_t>(0xE0 | LowNibble(cell.param))); break;
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x9:
    case 0xA:
      // These are S sub-commands that XM keeps in the X group, so only the command letter changes.
      // S3M has no S91, so that one becomes the 0xA4 panning that S3M uses for surround.
      if (to == ModTypeS3m && cell.param == 0x91)
        SetEffect(cell, SetPanning, 0xA4);
      else
        cell.command = ExtendedGroupS;
      break;
    default: break;
    }
    break;
  case ParameterOnly: ClearEffect(cell); break;
  default: break;
  }
}

void ConvertItToS3m(PatternCell& cell) {
  // S3M has only the cut, so fade and key-off notes become cuts.
  if (cell.note == NoteFade || cell.note == NoteKeyOff)
    cell.note = NoteCut;
  if (cell.command == ExtendedGroupS) {
    // S7x is cleared. S90 and S91 become set-panning commands, with S91 mapped to 0xA4, the S3M
    // surround value.
    if (HighNibble(cell.param) == 0x7)
      ClearEffect(cell);
    else if (cell.param == 0x90)
      SetEffect(cell, SetPanning, 0x40);
    else if (cell.param == 0x91)
      SetEffect(cell, SetPanning, 0xA4);
  } else if (cell.command == SetGlobalVolume) {
    // Halves IT's 0..128 global volume, rounding up: 127 gives 64, 1 gives 1, and 200 is clamped
    // to 128, giving 64.
    cell.param = static_cast<std::uint8_t>((std::min<unsigned>(cell.param, 128) + 1) / 2);
  }
}

void ConvertS3mItToModXm(PatternCell& cell, ModuleType to) {
  // A cut note becomes volume 0. It goes in the effect column when that column is empty or the
  // target is MOD, which has no volume column. In MOD an existing effect is overwritten.
  if (cell.note == NoteCut) {
    cell.note = NoteNone;
    if (cell.command == None || to == ModTypeMod)
      SetEffect(cell, SetVolume, 0);
    else
      SetVolumeCommand(cell, VolumeEffectType::SetVolume, 0);
  } else if (cell.note == NoteFade) {
    cell.note = NoteKeyOff;
  }

  // The nibbles come from the original parameter. The fallthrough from the combined slides still
  // reads them correctly, because that path changes only the command.
  const std::uint8_t x = HighNibble(cell.param), y = LowNibble(cell.param);
  switch (cell.command) {
  case PitchSlideUp:
  case PitchSlideDown: {
    // 0x10 and 0x20 are the slide-up and slide-down sub-command numbers of both the E and X
    // groups.
    const std::uint8_t subCommand = cell.command == PitchSlideUp ? 0x10 : 0x20;
    // Fine FFy becomes E1y or E2y. Extra-fine EEy becomes X1y or X2y in XM. In MOD, extra-fine
    // becomes a quarter, rounded up: EE5 gives (5 + 3) / 4 = 2, so E12. Regular slides pass
    // unchanged.
    if (x == 0x0F)
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(subCommand | y));
    else if (x == 0x0E && to == ModTypeXm)
      SetEffect(cell, ExtendedGroupX, static_cast<std::uint8_t>(subCommand | y));
    else if (x == 0x0E)
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(subCommand | ((y + 3) / 4)));
    break;
  }
  case SlideToNoteAndVolumeSlide:
  case VibratoAndVolumeSlide:
    // A fine slide cannot be combined in these formats: the slide-to-note or vibrato goes to the
    // volume column and the fine slide stays in the effect column.
    if (cell.volcmd == VolumeEffectType::None && IsFineSlideParam(cell.param)) {
      SetVolumeCommand(
          cell,
          cell.command == SlideToNoteAndVolumeSlide ? VolumeEffectType::SlideToNote : VolumeEffectType::VibratoDepth,
          0);
      cell.command = VolumeSlide;
    } else {
      break;
    }
    [[fallthrough]];
  case VolumeSlide:
    // A fine slide xF becomes EAx and Fy becomes EBy: 0x3F gives EA3. Regular slides keep their
    // parameter.
    if (y == 0x0F && x != 0)
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(0xA0 | x));
    else if (x == 0x0F && y != 0)
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(0xB0 | y));
    break;
  case Retrigger:
    // A parameter with a zero high nibble gets high nibble 8: 0x05 becomes 0x85. A zero parameter
    // is left as it is.
    if (cell.param > 0 && cell.param < 0x10)
      cell.param |= 0x80;
    break;
  case SetTempo:
    // Tempo values below 0x20 are slides in the source (IsEffectContinuous treats them so), and
    // they are dropped.
    if (cell.param < 0x20)
      ClearEffect(cell);
    break;
  // Keeps speeds below 0x20, the first tempo value.
  case SetSpeed: cell.param = std::min<std::uint8_t>(cell.param, 0x1F); break;
  case ExtendedGroupS: ExtendedS3MToMod(cell); break;
  case PanningSlide:
    // Fine slides become regular slides of the same size with the nibbles swapped: 0x3F becomes
    // 0x03, and 0xF3 becomes 0x30. Regular slides become full speed: 0x04 gives 0xF0, and 0x40
    // gives 0x0F. 0xFF matches the xF case and gives 0x0F.
    if (cell.param == 0x0F)
      cell.param = 0xF0;
    else if (y == 0x0F)
      cell.param = x;
    else if (cell.param == 0xF0)
      cell.param = 0x0F;
    else if (x == 0x0F)
      cell.param = static_cast<std::uint8_t>(y * 16);
    else if (y != 0)
      cell.param = 0xF0;
    else if (x != 0)
      cell.param = 0x0F;
    break;
  default: break;
  }
}

void ConvertBetweenXmAndIt(PatternCell& cell, ModuleType from, ModuleType to) {
  // Only XM to IT-family and the reverse are handled. Every other pair returns with the cell
  // untouched.
  const bool toXm = IsItFamily(from) && to == ModTypeXm;
  const bool toIt = from == ModTypeXm && IsItFamily(to);
  if (!toXm && !toIt)
    return;
  if (cell.command == Vibrato) {
    const unsigned depth = LowNibble(cell.param);
    // Vibrato depth is halved, rounding up, for XM (5 gives 3), and doubled with a cap of 15 for
    // IT (9 gives 15). The speed nibble is kept.
    const unsigned newDepth = toXm ? (depth + 1) / 2 : std::min(depth * 2, 15u);
    cell.param = static_cast<std::uint8_t>((cell.param & 0xF0) | newDepth);
  } else if (cell.command == SetGlobalVolume) {
    // Converts between the 0..128 and 0..64 global-volume ranges: IT 127 gives XM 64, and XM 40
    // gives IT 80.
    cell.param = toXm ? static_cast<std::uint8_t>((std::min<unsigned>(cell.param, 128) + 1) / 2)
                      : static_cast<std::uint8_t>(std::min<unsigned>(cell.param, 64) * 2);
  }
}

void CleanUpModSource(PatternCell& cell) {
  switch (cell.command) {
  case PitchSlideUp:
  case PitchSlideDown:
  case VolumeSlide:
    // In MOD a zero-parameter slide does nothing (IsEffectContinuous returns false for it), so it
    // is removed rather than letting the target reuse slide memory.
    if (cell.param == 0)
      ClearEffect(cell);
    break;
  case SlideToNoteAndVolumeSlide:
    // With no slide amount, the combined command becomes the plain slide-to-note or vibrato, which
    // continues on its own.
    if (cell.param == 0)
      cell.command = SlideToNote;
    break;
  case VibratoAndVolumeSlide:
    if (cell.param == 0)
      cell.command = Vibrato;
    break;
  case ExtendedGroupE:
    // Empty fine slides E10, E20, EA0 and EB0 are removed, as is every EFx.
    if (cell.param == 0x10 || cell.param == 0x20 || cell.param == 0xA0 || cell.param == 0xB0 ||
        HighNibble(cell.param) == 0x0F)
      ClearEffect(cell);
    break;
  case ExtendedGroupS:
    if (HighNibble(cell.param) == 0x0F)
      ClearEffect(cell);
    break;
  default: break;
  }
}

void ConvertToMod(PatternCell& cell) {
  // Notes at or above NotePcSmooth are removed. If the effect column is empty, volume 0 takes
  // their place. A delay EDx becomes ECx, which cuts after the same number of ticks.
  if (cell.note >= NotePcSmooth) {
    cell.note = NoteNone;
    if (cell.command == None)
      SetEffect(cell, SetVolume, 0);
    else if (cell.command == ExtendedGroupE && HighNibble(cell.param) == 0xD)
      cell.param = static_cast<std::uint8_t>(0xC0 | LowNibble(cell.param));
  }
  // Retrigger keeps only its low nibble, as E9y, so any volume-change nibble is lost.
  if (cell.command == Retrigger)
    SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(0x90 | LowNibble(cell.param)));
  else if (cell.command == ExtendedGroupE && HighNibble(cell.param) == 0x0F)
    ClearEffect(cell);

  // MOD has no volume column, so its contents move to the effect column, but only when that column
  // is free.
  if (cell.command == None) {
    const unsigned v = cell.vol;
    const auto nibble = static_cast<std::uint8_t>(std::min(v, 15u));
    switch (cell.volcmd) {
    case VolumeEffectType::SetVolume: SetEffect(cell, SetVolume, cell.vol); break;
    // Scales panning 0..64 to 0..255: 32 gives 128, and 64 gives 255.
    case VolumeEffectType::SetPanning: SetEffect(cell, SetPanning, v >= 64 ? 255 : Saturate8(v * 4)); break;
    // A slide-up amount goes to the high nibble (3 becomes 0x30), while a slide-down amount stays
    // in the low nibble.
    case VolumeEffectType::VolumeSlideUp: SetEffect(cell, VolumeSlide, Saturate8(v * 16)); break;
    case VolumeEffectType::VolumeSlideDown: SetEffect(cell, VolumeSlide, cell.vol); break;
    case VolumeEffectType::FineVolumeUp:
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(0xA0 | nibble));
      break;
    case VolumeEffectType::FineVolumeDown:
      SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(0xB0 | nibble));
      break;
    case VolumeEffectType::VibratoSpeed: SetEffect(cell, Vibrato, Saturate8(v * 16)); break;
    case VolumeEffectType::VibratoDepth: SetEffect(cell, Vibrato, cell.vol); break;
    // Volume-column slide values are multiplied by 4 for the effect column: 5 gives 0x14.
    case VolumeEffectType::SlideToNote: SetEffect(cell, SlideToNote, Saturate8(v * 4)); break;
    case VolumeEffectType::PitchSlideUp: SetEffect(cell, PitchSlideUp, Saturate8(v * 4)); break;
    case VolumeEffectType::PitchSlideDown: SetEffect(cell, PitchSlideDown, Saturate8(v * 4)); break;
    default: break;
    }
  }
  // The volume column is always cleared. When the effect column was occupied, its contents are
  // lost.
  ClearVolumeCommand(cell);
}

void ConvertToXm(PatternCell& cell) {
  const bool noteDelay = cell.command == ExtendedGroupE && HighNibble(cell.param) == 0xD;
  // A note delay with no note to delay is removed.
  if (noteDelay && cell.note == NoteNone) {
    ClearEffect(cell);
  } else if (cell.note >= NotePcSmooth) {
    // Special notes carry no instrument in XM. A delayed one becomes Kx with the same tick count:
    // a key-off with ED3 becomes K03.
    cell.instr = 0;
    if (noteDelay) {
      // A delayed key-off becomes a key release after that many ticks.
      SetEffect(cell, KeyRelease, LowNibble(cell.param));
      cell.note = NoteNone;
    }
  }
  // Only the volume column's pitch slides and slide-to-note are moved, and only into an empty
  // effect column. Every other volume command returns early and stays.
  if (cell.command == None) {
    const unsigned v = cell.vol;
    switch (cell.volcmd) {
    case VolumeEffectType::PitchSlideUp: SetEffect(cell, PitchSlideUp, Saturate8(v * 4)); break;
    case VolumeEffectType::PitchSlideDown: SetEffect(cell, PitchSlideDown, Saturate8(v * 4)); break;
    case VolumeEffectType::SlideToNote:
      // Looks up the real speed for the column's index, clamped to 9: value 3 gives 8.
      SetEffect(cell, SlideToNote, volumeColumnPortaSpeeds[std::min<std::size_t>(v, 9)]);
      break;
    default: return;
    }
    ClearVolumeCommand(cell);
  }
}

void ConvertToS3m(PatternCell& cell) {
  // When the effect column is taken, nothing moves here, and DropUnsupported later removes volume
  // commands S3M lacks.
  if (cell.command != None)
    return;
  const unsigned v = cell.vol;
  const auto nibble = static_cast<std::uint8_t>(std::min(v, 15u));
  switch (cell.volcmd) {
  // Volume-column slides rebuild the Dxy layout: slide up 3 gives D30, fine up 3 gives D3F, and
  // fine down 2 gives DF2.
  case VolumeEffectType::VolumeSlideUp: SetEffect(cell, VolumeSlide, static_cast<std::uint8_t>(nibble << 4)); break;
  case VolumeEffectType::VolumeSlideDown: SetEffect(cell, VolumeSlide, nibble); break;
  case VolumeEffectType::FineVolumeUp:
    SetEffect(cell, VolumeSlide, static_cast<std::uint8_t>((nibble << 4) | 0x0F));
    break;
  case VolumeEffectType::FineVolumeDown: SetEffect(cell, VolumeSlide, static_cast<std::uint8_t>(0xF0 | nibble)); break;
  case VolumeEffectType::VibratoSpeed: SetEffect(cell, Vibrato, static_cast<std::uint8_t>(nibble << 4)); break;
  case VolumeEffectType::VibratoDepth: SetEffect(cell, Vibrato, nibble); break;
  case VolumeEffectType::PanSlideLeft: SetEffect(cell, PanningSlide, static_cast<std::uint8_t>(nibble << 4)); break;
  case VolumeEffectType::PanSlideRight: SetEffect(cell, PanningSlide, nibble); break;
  case VolumeEffectType::SlideToNote: SetEffect(cell, SlideToNote, Saturate8(v * 4)); break;
  case VolumeEffectType::PitchSlideUp: SetEffect(cell, PitchSlideUp, Saturate8(v * 4)); break;
  case VolumeEffectType::PitchSlideDown: SetEffect(cell, PitchSlideDown, Saturate8(v * 4)); break;
  default: return;
  }
  ClearVolumeCommand(cell);
}

void ConvertToItFromOtherFamily(PatternCell& cell) {
  // Pan slides, vibrato speed and slide-to-note move into an empty effect column. Slide-to-note is
  // multiplied by 16, so 2 gives 0x20.
  if (cell.command == None) {
    const unsigned v = cell.vol;
    bool moved = true;
    switch (cell.volcmd) {
    case VolumeEffectType::PanSlideRight: SetEffect(cell, PanningSlide, cell.vol); break;
    case VolumeEffectType::PanSlideLeft: SetEffect(cell, PanningSlide, Saturate8(v * 16)); break;
    case VolumeEffectType::VibratoSpeed: SetEffect(cell, Vibrato, Saturate8(v * 16)); break;
    case VolumeEffectType::SlideToNote: SetEffect(cell, SlideToNote, Saturate8(v * 16)); break;
    default: moved = false; break;
    }
    if (moved)
      ClearVolumeCommand(cell);
  }
  // Volume commands of these kinds that stay in the volume column are capped at 9, the largest
  // index of volumeColumnPortaSpeeds.
  switch (cell.volcmd) {
  case VolumeEffectType::VolumeSlideUp:
  case VolumeEffectType::VolumeSlideDown:
  case VolumeEffectType::FineVolumeUp:
  case VolumeEffectType::FineVolumeDown:
  case VolumeEffectType::VibratoDepth:
  case VolumeEffectType::SlideToNote:
  case VolumeEffectType::PitchSlideUp:
  case VolumeEffectType::PitchSlideDown:
  case VolumeEffectType::OffsetToCue: cell.vol = std::min<std::uint8_t>(cell.vol, 9); break;
  default: break;
  }
}

// Length and cue points of the sample that an offset-to-cue command of this cell would play.
struct CueSample {
  // Length in frames; 0 when no sample is found.
  std::uint32_t length = 0;
  std::array<std::uint32_t, kCuePointCount> cuePoints{};
};

std::optional<CueSample> FindCueSample(const PatternCell& cell, const CSoundFile& sndFile) {
  std::uint32_t slot = cell.instr;
  if (sndFile.GetNumInstruments() != 0) {
    if (!cell.IsNote() || cell.instr > sndFile.GetNumInstruments() || !sndFile.m_Instruments[cell.instr])
      return std::nullopt;
    // The instrument's sample map is indexed by note minus one, so note 1 reads entry 0.
    slot = sndFile.m_Instruments[cell.instr]->m_sampleMap[cell.note - 1];
  }
  // Slot 0, or a slot above the sample count, means no sample. This covers an unmapped note and a
  // cell without an instrument.
  if (slot == 0 || slot > sndFile.GetNumSamples())
    return std::nullopt;
  const SampleRecord& sample = sndFile.m_Samples[slot];
  CueSample result;
  result.length = sample.m_length;
  // The cue points are copied so the caller works from a value rather than from the sample record.
  std::copy(std::begin(sample.m_cuePoints), std::end(sample.m_cuePoints), result.cuePoints.begin());
  return result;
}

// An offset-to-cue command that the target lacks becomes the nearest sample offset.
void ConvertOffsetToCue(PatternCell& cell, const FormatLimits& target, const CSoundFile& sndFile) {
  // Acts only when the cell holds an offset-to-cue that the target cannot show.
  if (cell.volcmd != VolumeEffectType::OffsetToCue || target.HasVolumeEffect(cell.volcmd))
    return;
  // An effect column that holds another command the target supports has no room for the offset, so
  // the cue is left for DropUnsupported.
  if (cell.command != None && cell.command != SampleOffset && target.HasEffect(cell.command))
    return;
  const std::uint64_t oldOffset = cell.command == SampleOffset ? cell.param : 0;
  const unsigned cue = cell.vol;
  const std::optional<CueSample> sample = FindCueSample(cell, sndFile);
  // Without a sample, the cue number times 8 is used: cue 3 gives 24.
  std::uint64_t param = cue * 8;
  // Cue 0 scales the existing offset by the sample length: offset 64 with length 100000 gives
  // (6400000 + 32768) / 65536 = 98. Cues 1..9 add the cue point in units of 256 frames: cue point
  // 5000 with no old offset gives (5000 + 128) / 256 = 20.
  if (sample && cue == 0)
    param = (oldOffset * sample->length + 32768) / 65536;
  else if (sample && cue <= 9)
    param = (oldOffset * 256 + sample->cuePoints[cue - 1] + 128) / 256;
  // Any result above 255 is clamped.
  SetEffect(cell, SampleOffset, static_cast<std::uint8_t>(std::min<std::uint64_t>(param, 255)));
  ClearVolumeCommand(cell);
}

// Commands and notes the target cannot show are turned into what it can or dropped.
void DropUnsupported(PatternCell& cell, const FormatLimits& target) {
  // Backward and fractional offsets fall back to a plain offset first, so the effect check below
  // keeps the offset instead of dropping it.
  if ((cell.command == OffsetBackwardsFromEnd || cell.command == OffsetFraction) && !target.HasEffect(cell.command))
    cell.command = SampleOffset;
  if (!target.HasNote(cell.note))
    cell.note = NoteNone;
  if (!target.HasEffect(cell.command))
    ClearEffect(cell);
  if (!target.HasVolumeEffect(cell.volcmd))
    ClearVolumeCommand(cell);
}

}  // namespace

void ExtendedModToS3M(PatternCell& cell) {
  if (cell.command != ExtendedGroupE)
    return;
  const std::uint8_t x = HighNibble(cell.param), y = LowNibble(cell.param);
  auto toS = [&cell](unsigned param) { SetEffect(cell, ExtendedGroupS, static_cast<std::uint8_t>(param)); };
  switch (x) {
  // E0x is cleared. E1y and E2y become fine slides FFy and FEy.
  case 0x0: ClearEffect(cell); break;
  case 0x1: SetEffect(cell, PitchSlideUp, static_cast<std::uint8_t>(0xF0 | y)); break;
  case 0x2: SetEffect(cell, PitchSlideDown, static_cast<std::uint8_t>(0xF0 | y)); break;
  case 0x3: toS(0x10 | y); break;
  // E4y and E7y keep only the two low bits of y in S3x and S4x.
  case 0x4: toS(0x30 | (y & 3)); break;
  // The nibble is flipped at bit 3: E58 gives S20, and E50 gives S28.
  case 0x5: toS(0x20 | (y ^ 8)); break;
  case 0x6: toS(0xB0 | y); break;
  case 0x7: toS(0x40 | (y & 3)); break;
  case 0x8: toS(0x80 | y); break;
  case 0x9: SetEffect(cell, Retrigger, y); break;
  case 0xA:
    if (y == 0)
      ClearEffect(cell);
    else
      SetEffect(cell, VolumeSlide, static_cast<std::uint8_t>(y * 16 + 0x0F));
    break;
  case 0xB:
    if (y == 0)
      ClearEffect(cell);
    else
      SetEffect(cell, VolumeSlide, static_cast<std::uint8_t>(0xF0 | std::min<std::uint8_t>(y, 14)));
    break;
  case 0xC:
    // EC0 becomes a cut note with no effect. Any other ECy becomes SCy.
    if (y == 0) {
      ClearEffect(cell);
      cell.note = NoteCut;
    } else {
      toS(0xC0 | y);
    }
    break;
  case 0xD:
    // ED0 is cleared. EDy becomes SDy.
    if (y == 0)
      ClearEffect(cell);
    else
      toS(0xD0 | y);
    break;
  default: toS(cell.param); break;  // EEy, EFy
  }
}

void ExtendedS3MToMod(PatternCell& cell) {
  if (cell.command != ExtendedGroupS)
    return;
  const std::uint8_t x = HighNibble(cell.param), y = LowNibble(cell.param);
  auto toE = [&cell](unsigned param) { SetEffect(cell, ExtendedGroupE, static_cast<std::uint8_t>(param)); };
  switch (x) {
  // Each S sub-command maps to its E counterpart with y unchanged, except S2y, which flips bit 3
  // like E5y.
  case 0x0: toE(y); break;
  case 0x1: toE(0x30 | y); break;
  case 0x2: toE(0x50 | (y ^ 8)); break;
  case 0x3: toE(0x40 | y); break;
  case 0x4: toE(0x70 | y); break;
  case 0x5:
  case 0x6:
  case 0x9:
  // These keep their parameter and move to the X group, where ExtendedGroupX holds them for XM.
  case 0xA: cell.command = ExtendedGroupX; break;
  case 0x7: ClearEffect(cell); break;
  // Scales the panning nibble to 0..255: 8 gives 136, and F gives 255.
  case 0x8: SetEffect(cell, SetPanning, static_cast<std::uint8_t>(y * 17)); break;
  case 0xB: toE(0x60 | y); break;
  default: toE(cell.param); break;  // SCy..SFy
  }
}

void ConvertEffectForFormat(PatternCell& cell, ModuleType from, ModuleType to, const CSoundFile& sndFile) {
  if (from == to)
    return;
  // The target's limits drive each check below, ending with DropUnsupported.
  const FormatLimits& target = CSoundFile::SpecsForType(to);

  if (from == ModTypeMtm) {
    // E90 is dropped and vibrato depth is halved into three bits. The cell is then treated as MOD
    // for every later step.
    if (cell.command == ExtendedGroupE && cell.param == 0x90)
      ClearEffect(cell);
    else if (cell.command == Vibrato)
      cell.param = static_cast<std::uint8_t>((cell.param & 0xF0) | ((LowNibble(cell.param) >> 1) & 7));
    from = ModTypeMod;
  }

  // Play-backwards-from-end becomes S9F for every target but DIGI.
  if (cell.command == PlayBackwardsFromEnd && to != ModTypeDigi)
    SetEffect(cell, ExtendedGroupS, 0x9F);

  if (cell.command == SetPanning) {
    if (to == ModTypeS3m) {
      // Halves 0..255 panning for S3M, rounding up: 255 gives 128.
      cell.param = static_cast<std::uint8_t>((cell.param + 1) / 2);
    } else if (from == ModTypeS3m) {
      // S3M's surround panning has its own command elsewhere.
      if (cell.param == 0xA4)
        SetEffect(cell, IsItFamily(to) ? ExtendedGroupS : ExtendedGroupX, 0x91);
      else
        cell.param = Saturate8(cell.param * 2u);
    }
  } else if (cell.command == MacroTriggerSmooth && !target.HasEffect(MacroTriggerSmooth) &&
             target.HasEffect(MacroTrigger)) {
    cell.command = MacroTrigger;
  }

  // Source-family steps run first. The target steps that follow then see commands from the
  // target's family.
  if (from == ModTypeZrkm)
    ConvertFromOwnFormat(cell, target);
  if (IsModOrXm(from) && IsS3mOrItFamily(to))
    ConvertModXmToS3mIt(cell, to);
  if (IsItFamily(from) && to == ModTypeS3m)
    ConvertItToS3m(cell);
  if (IsS3mOrItFamily(from) && IsModOrXm(to))
    ConvertS3mItToModXm(cell, to);
  ConvertBetweenXmAndIt(cell, from, to);

  if (from == ModTypeMod)
    CleanUpModSource(cell);
  if (to == ModTypeMod)
    ConvertToMod(cell);
  else if (to == ModTypeXm)
    ConvertToXm(cell);
  else if (to == ModTypeS3m)
    ConvertToS3m(cell);
  else if (IsItFamily(to) && !IsItFamily(from))
    ConvertToItFromOtherFamily(cell);

  ConvertOffsetToCue(cell, target, sndFile);
  // Runs last, so anything the earlier steps left unsupported is removed.
  DropUnsupported(cell, target);
}

// Returns {None, 0} when the effect does not fit. A forced call accepts a lossy mapping.
std::pair<VolumeEffectType, std::uint8_t> ConvertEffectToVolumeEffect(EffectType command, std::uint8_t param,
                                                                      bool force) {
  using V = VolumeEffectType;
  const std::uint8_t x = HighNibble(param), y = LowNibble(param);
  switch (command) {
  case PitchSlideUp:
  case PitchSlideDown:
    // Exact only for multiples of 4 up to 0xDF: 0x20 gives 8. Forced, 0x22 also gives 8.
    if (force || (param % 4 == 0 && param <= 0xDF))
      return {command == PitchSlideUp ? V::PitchSlideUp : V::PitchSlideDown, static_cast<std::uint8_t>(param / 4)};
    break;
  case SlideToNote:
    // Speeds above 0xEF map to index 9. Otherwise an exact table match is needed. Forced, the
    // first speed at or above the parameter is taken: 20 gives 32 at index 5.
    if (param > 0xEF)
      return {V::SlideToNote, 9};
    for (std::size_t i = 0; i < volumeColumnPortaSpeeds.size(); ++i) {
      if (force ? volumeColumnPortaSpeeds[i] >= param : volumeColumnPortaSpeeds[i] == param)
        return {V::SlideToNote, static_cast<std::uint8_t>(i)};
    }
    break;
  case Vibrato:
    // Forced vibrato drops the speed and caps the depth at 9. Unforced, the speed must be zero.
    if (force)
      return {V::VibratoDepth, std::min<std::uint8_t>(y, 9)};
    if (x == 0 && y <= 9)
      return {V::VibratoDepth, y};
    break;
  // Scales 0..255 to 0..64: 128 gives 32, and 255 gives 64.
  case SetPanning: return {V::SetPanning, static_cast<std::uint8_t>(param == 255 ? 64 : param / 4)};
  case VolumeSlide:
    // The order of the tests matters: 0xF0 gives up 15, 0x0F gives down 15, and 0xFF gives fine up
    // 15. A mixed value such as 0x35 fits nothing.
    if (param == 0)
      break;
    if (y == 0)
      return {V::VolumeSlideUp, x};
    if (x == 0)
      return {V::VolumeSlideDown, y};
    if (y == 0x0F)
      return {V::FineVolumeUp, x};
    if (x == 0x0F)
      return {V::FineVolumeDown, y};
    break;
  case SetVolume: return {V::SetVolume, std::min<std::uint8_t>(param, 64)};
  case ExtendedGroupE:
    if (x == 0xA)
      return {V::FineVolumeUp, y};
    if (x == 0xB)
      return {V::FineVolumeDown, y};
    // EAy and EBy are fine slides. Other E values fall through, so E8y is treated like S8y.
    [[fallthrough]];
  case ExtendedGroupS:
    if (x == 0x8)
      return {V::SetPanning, static_cast<std::uint8_t>(y * 4 + 2)};
    break;
  case FineDepthVibrato:
    if (force || param == 0)
      return {V::VibratoDepth, 0};
    break;
  default: break;
  }
  return {V::None, 0};
}

bool CombineEffects(EffectType& command1, std::uint8_t& param1, EffectType& command2, std::uint8_t& param2) {
  // The lambda's parameters are copies, so writing command1 and param1 here cannot change the
  // values it is testing. The merged result always lands in slot 1.
  auto combine = [&](EffectType slideCommand, std::uint8_t slideParam, EffectType other, std::uint8_t otherParam) {
    // The vibrato or slide-to-note must have a zero parameter, because the combined command has
    // room for only the slide's parameter.
    if (slideCommand == VolumeSlide && otherParam == 0 && (other == Vibrato || other == SlideToNote)) {
      command1 = other == Vibrato ? VibratoAndVolumeSlide : SlideToNoteAndVolumeSlide;
      param1 = slideParam;
      return true;
    }
    if (slideCommand == SampleOffset && other == ExtendedGroupS && otherParam == 0x9F) {
      command1 = OffsetBackwardsFromEnd;
      param1 = slideParam;
      return true;
    }
    return false;
  };
  // Tries both orders, so the volume slide or offset can sit in either slot. Slot 2 is emptied on
  // success.
  if (combine(command1, param1, command2, param2) || combine(command2, param2, command1, param1)) {
    command2 = None;
    param2 = 0;
    return true;
  }
  return false;
}

std::pair<EffectType, std::uint8_t> PlaceTwoEffects(PatternCell& cell, EffectType command1, std::uint8_t param1,
                                                    EffectType command2, std::uint8_t param2) {
  struct Attempt {
    bool first;
    bool force;
  };
  // Tries exact placements of each effect in the volume column before any forced, lossy one.
  for (const Attempt attempt :
       {Attempt{true, false}, Attempt{false, false}, Attempt{true, true}, Attempt{false, true}}) {
    const EffectType tried = attempt.first ? command1 : command2;
    const std::uint8_t triedParam = attempt.first ? param1 : param2;
    const auto [volcmd, vol] = ConvertEffectToVolumeEffect(tried, triedParam, attempt.force);
    // A None effect counts as placed: the volume column is cleared and the other effect fills the
    // effect column.
    if (tried == None || volcmd != VolumeEffectType::None) {
      SetVolumeCommand(cell, volcmd, vol);
      if (attempt.first)
        SetEffect(cell, command2, param2);
      else
        SetEffect(cell, command1, param1);
      return {None, 0};
    }
  }
  // When neither fits, the heavier effect stays in the cell and the lighter one is returned for
  // the caller to place. On a tie, command2 stays.
  ClearVolumeCommand(cell);
  if (GetEffectWeight(command1) > GetEffectWeight(command2)) {
    SetEffect(cell, command1, param1);
    return {command2, param2};
  }
  SetEffect(cell, command2, param2);
  return {command1, param1};
}

std::uint8_t GetEffectWeight(EffectType command) {
  // Lowest priority first; 24 appears twice and 22 not at all, so the first position counts.
  static constexpr std::uint8_t order[] = {0,  37, 34, 30, 25, 8,  26, 5,  28, 35, 36, 27, 20, 19, 33, 31,
                                           32, 29, 9,  40, 38, 41, 39, 2,  3,  11, 7,  13, 45, 42, 44, 10,
                                           18, 15, 1,  4,  6,  43, 24, 21, 24, 23, 17, 16, 12, 14};
  // The weight is the position in the list. A command that is not listed gets 0, the same as None.
  for (std::uint8_t i = 0; i < std::size(order); ++i) {
    if (order[i] == ToUnderlying(command))
      return i;
  }
  return 0;
}

bool IsGlobalEffect(EffectType command, std::uint8_t param) {
  switch (command) {
  case PositionJump:
  case PatternBreak:
  case SetSpeed:
  case SetTempo:
  case SetGlobalVolume:
  case GlobalVolumeSlide:
  case MacroTrigger:
  case MacroTriggerSmooth:
  case ChannelPluginBypass: return true;
  case ExtendedGroupS:
  case ExtendedGroupX: {
    const std::uint8_t x = HighNibble(param);
    // Matches S6x, S9x, SBx and SEx, and the same sub-commands in the X group.
    return x == 0x6 || x == 0x9 || x == 0xB || x == 0xE;
  }
  // Matches E0x. The mask test matches both E6x and EEx.
  case ExtendedGroupE: return param < 0x10 || (param & 0x70) == 0x60;
  default: return false;
  }
}

bool IsPitchSlideCell(const PatternCell& cell) {
  switch (cell.command) {
  case PitchSlideUp:
  case PitchSlideDown:
  case SlideToNote:
  case SlideToNoteAndVolumeSlide:
  case SemitoneStepUp:
  case SemitoneStepDown:
  case SemitoneStepUpRetrigger:
  case SemitoneStepDownRetrigger: return true;
  case ExtendedGroupE:
  case ExtendedGroupX:
    // 0x10..0x2F are sub-commands 1 and 2, the fine or extra-fine slides up and down.
    if (cell.param >= 0x10 && cell.param <= 0x2F)
      return true;
    break;
  default: break;
  }
  // The volume column's slide-to-note and pitch slides also count.
  return cell.volcmd == VolumeEffectType::SlideToNote || cell.volcmd == VolumeEffectType::PitchSlideUp ||
         cell.volcmd == VolumeEffectType::PitchSlideDown;
}

bool IsEffectContinuous(const PatternCell& cell, const CSoundFile& sndFile) {
  const ModuleType type = sndFile.GetType();
  const std::uint8_t p = cell.param;
  switch (cell.command) {
  case PitchSlideUp:
  case PitchSlideDown:
    // A zero parameter reuses the previous slide, so it is continuous everywhere except MOD.
    if (p == 0)
      return type != ModTypeMod;
    // In these formats every nonzero pitch slide counts as continuous. Elsewhere, Fx is fine and
    // not continuous, and Ex counts only for DBM.
    if (IsModuleTypeIn(type, ModTypeMod | ModTypeXm | ModTypeMed | ModTypeDtm | ModTypeMt2 | ModTypeAmfAsylum |
                                 ModTypeDigi | ModTypeStp))
      return true;
    if (p >= 0xF0)
      return false;
    if (p >= 0xE0)
      return type == ModTypeDbm;
    return true;
  case SlideToNoteAndVolumeSlide:
  case VibratoAndVolumeSlide:
  case VolumeSlide:
  case ChannelVolumeSlide:
  case GlobalVolumeSlide:
  case PanningSlide:
    if (p == 0)
      return type != ModTypeMod;
    // In these formats every nonzero slide counts. Elsewhere, fine xF and Fy values act once.
    if (IsModuleTypeIn(type, ModTypeMod | ModTypeXm | ModTypeMed | ModTypeAmfAsylum | ModTypeDigi))
      return true;
    return !IsFineSlideParam(p);
  // Tempo values below 0x20 are slides.
  case SetTempo: return p < 0x20;
  case Arpeggio:
  case SlideToNote:
  case Vibrato:
  case Tremolo:
  case Retrigger:
  case Tremor:
  case FineDepthVibrato:
  case PanOscillation:
  case MacroTriggerSmooth:
  case SemitoneStepUp:
  case SemitoneStepDown:
  case SemitoneStepUpRetrigger:
  case SemitoneStepDownRetrigger: return true;
  default: return false;
  }
}

bool IsContinuousVolumeEffect(const PatternCell& cell) {
  const auto v = ToUnderlying(cell.volcmd);
  // Tests the underlying numbers of VolumeEffectType, so changing that enum's numbering changes
  // the result.
  return v == 3 || v == 4 || (v >= 7 && v <= 13);
}

bool IsSlideEffect(const PatternCell& cell) {
  // These six commands share the xy slide layout that IsFineSlideParam reads.
  switch (cell.command) {
  case SlideToNoteAndVolumeSlide:
  case VibratoAndVolumeSlide:
  case VolumeSlide:
  case ChannelVolumeSlide:
  case GlobalVolumeSlide:
  case PanningSlide: return true;
  default: return false;
  }
}

bool IsEffectInSetA(EffectType command) {
  // Membership is a fixed list. Any command not listed, including None, gives false.
  switch (command) {
  case Arpeggio:
  case Vibrato:
  case SlideToNoteAndVolumeSlide:
  case VibratoAndVolumeSlide:
  case Tremolo:
  case VolumeSlide:
  case Retrigger:
  case Tremor:
  case ExtendedGroupE:
  case ExtendedGroupS:
  case ChannelVolumeSlide:
  case GlobalVolumeSlide:
  case FineDepthVibrato:
  case PanOscillation:
  case ExtendedGroupX:
  case PanningSlide:
  case DelayThenCut:
  case SemitoneStepUp:
  case SemitoneStepDown:
  case SemitoneStepUpRetrigger:
  case SemitoneStepDownRetrigger: return true;
  default: return false;
  }
}

}  // namespace Korvane
