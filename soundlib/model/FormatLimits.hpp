// Per-format specifications: the limits, special notes and command letters of each of the five save
// formats (MOD, S3M, XM, IT, own format), with "extended" records for what the library accepts when
// reading S3M, XM and IT files. The module object points at the record of its format; readers,
// the pattern container and the effect conversion consult it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "soundlib/model/EffectTypes.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

struct FormatLimits {
  ModuleType moduleType;
  const char* fileExtension;
  std::uint8_t noteMin;  // lowest and highest regular note, 1..120
  std::uint8_t noteMax;
  std::uint16_t patternsMax;
  std::uint16_t ordersMax;
  std::uint16_t sequencesMax;
  std::uint16_t channelsMin;
  std::uint16_t channelsMax;
  std::uint32_t tempoMinBpm;
  std::uint32_t tempoMaxBpm;
  std::uint32_t speedMin;
  std::uint32_t speedMax;
  std::uint32_t patternRowsMin;
  std::uint32_t patternRowsMax;
  std::uint16_t songNameLengthMax;
  std::uint16_t sampleNameLengthMax;
  std::uint16_t sampleFileNameLengthMax;
  std::uint16_t instrumentNameLengthMax;
  std::uint16_t instrumentFileNameLengthMax;
  std::uint16_t messageLineLengthMax;
  std::uint16_t samplesMax;
  std::uint16_t instrumentsMax;
  std::uint32_t presetNumber;
  std::uint32_t supportedSongFlags;
  std::uint8_t reservedByteA;
  std::uint8_t envelopePointsMax;
  std::uint8_t hasNoteCut;
  std::uint8_t hasNoteOff;
  std::uint8_t hasNoteFade;
  // Eleven 0/1 capability flags; only the seventh (per-pattern time signatures) is consulted.
  std::uint8_t capabilities[11];
  const char* effectLetters;  // one letter per `EffectType`, '?' = not expressible
  const char* volumeLetters;  // one letter per `VolumeEffectType`

  bool HasNote(std::uint8_t note) const;
  bool HasEffect(EffectType command) const;
  bool HasVolumeEffect(VolumeEffectType command) const;
  char GetEffectLetter(EffectType command) const;
  char GetVolumeEffectLetter(VolumeEffectType command) const;
  bool HasPatternSignatures() const { return capabilities[6] != 0; }
};

extern const FormatLimits FormatSpecsZrkm;
extern const FormatLimits FormatSpecsItExtended;
extern const FormatLimits FormatSpecsIt;
extern const FormatLimits FormatSpecsXmExtended;
extern const FormatLimits FormatSpecsXm;
extern const FormatLimits FormatSpecsS3mExtended;
extern const FormatLimits FormatSpecsS3m;
extern const FormatLimits FormatSpecsMod;

// All eight records in the order IT extended, IT, XM extended, XM, S3M extended, S3M, MOD, own format.
inline constexpr std::size_t FormatSpecsCount = 8;
extern const FormatLimits* const FormatSpecsCollection[FormatSpecsCount];

// Module type whose file extension is `extension` (one leading '.' and case ignored; the text is
// changed in place), or `ModTypeNone`.
ModuleType GetModuleTypeFromExtension(std::string& extension);
ModuleType GetModuleTypeFromExtensionText(const zrk::ustring& extension);

}  // namespace Korvane
