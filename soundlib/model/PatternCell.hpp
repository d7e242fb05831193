// One cell of a pattern: note, instrument, volume command and value, effect command and parameter,
// in six bytes. Readers fill cells, the engine reads them row by row.
#pragma once

#include <cstdint>

#include "soundlib/model/EffectTypes.hpp"

namespace Korvane {

// Note field values besides the regular notes 1..120 (C-0 to B-9).
inline constexpr std::uint8_t NoteNone = 0;
inline constexpr std::uint8_t NoteMin = 1;
inline constexpr std::uint8_t NoteMiddleC = 61;
inline constexpr std::uint8_t NoteMax = 120;
inline constexpr std::uint8_t NotePcSmooth = 251;  // own format: smooth plug-in parameter change
inline constexpr std::uint8_t NotePc = 252;        // own format: plug-in parameter change
inline constexpr std::uint8_t NoteFade = 253;
inline constexpr std::uint8_t NoteCut = 254;
inline constexpr std::uint8_t NoteKeyOff = 255;

// A note byte that names a real note, 1..120.
constexpr bool IsRegularNote(std::uint8_t note) { return static_cast<std::uint8_t>(note - 1) <= 119; }

struct PatternCell {
  std::uint8_t note = NoteNone;
  std::uint8_t instr = 0;
  VolumeEffectType volcmd = VolumeEffectType::None;
  EffectType command = EffectType::None;
  std::uint8_t vol = 0;    // argument of the volume command
  std::uint8_t param = 0;  // argument of the effect command

  bool IsNote() const { return IsRegularNote(note); }
  // A parameter-control event: volume value and parameter are its data.
  bool IsPcNote() const { return note == NotePcSmooth || note == NotePc; }
  bool IsSpecialNote() const { return note >= NoteFade; }
  // Nothing in the cell plays: note, instrument and both commands are 0 (values are ignored).
  bool IsEmpty() const {
    return note == NoteNone && instr == 0 && volcmd == VolumeEffectType::None && command == EffectType::None;
  }
  // Equality of all six bytes.
  friend bool operator==(const PatternCell&, const PatternCell&) = default;
};
static_assert(sizeof(PatternCell) == 6);

}  // namespace Korvane
