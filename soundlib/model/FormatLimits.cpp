// The eight per-format limit records and their small queries.
#include "soundlib/model/FormatLimits.hpp"

#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

// One category per EffectType, matched by position alone: row n belongs to the type whose
// underlying value is n. A new row must go where its enumerator sits. GetEffectCategory checks the
// index against EffectTypeCount before reading.
constexpr EffectCategory effectCategories[EffectTypeCount] = {
    EffectCategory::Other,    // 0
    EffectCategory::Other,    // 1
    EffectCategory::Pitch,    // 2
    EffectCategory::Pitch,    // 3
    EffectCategory::Pitch,    // 4
    EffectCategory::Pitch,    // 5
    EffectCategory::Volume,   // 6
    EffectCategory::Volume,   // 7
    EffectCategory::Volume,   // 8
    EffectCategory::Panning,  // 9
    EffectCategory::Other,    // 10
    EffectCategory::Volume,   // 11
    EffectCategory::Global,   // 12
    EffectCategory::Volume,   // 13
    EffectCategory::Global,   // 14
    EffectCategory::Other,    // 15
    EffectCategory::Global,   // 16
    EffectCategory::Global,   // 17
    EffectCategory::Other,    // 18
    EffectCategory::Other,    // 19
    EffectCategory::Other,    // 20
    EffectCategory::Volume,   // 21
    EffectCategory::Volume,   // 22
    EffectCategory::Global,   // 23
    EffectCategory::Global,   // 24
    EffectCategory::Other,    // 25
    EffectCategory::Pitch,    // 26
    EffectCategory::Panning,  // 27
    EffectCategory::Pitch,    // 28
    EffectCategory::Panning,  // 29
    EffectCategory::Other,    // 30
    EffectCategory::Other,    // 31
    EffectCategory::Other,    // 32
    EffectCategory::Other,    // 33
    EffectCategory::Other,    // 34
    EffectCategory::Pitch,    // 35
    EffectCategory::Pitch,    // 36
    EffectCategory::Other,    // 37
    EffectCategory::Pitch,    // 38
    EffectCategory::Pitch,    // 39
    EffectCategory::Pitch,    // 40
    EffectCategory::Pitch,    // 41
    EffectCategory::Other,    // 42
    EffectCategory::Other,    // 43
    EffectCategory::Other,    // 44
    EffectCategory::Other,    // 45
};

// The same by-position table for VolumeEffectType, read only through GetVolumeEffectCategory.
// Categories are shared by every format, unlike the letters in each record below.
constexpr EffectCategory volumeEffectCategories[VolumeEffectTypeCount] = {
    EffectCategory::Other,    // 0
    EffectCategory::Volume,   // 1
    EffectCategory::Panning,  // 2
    EffectCategory::Volume,   // 3
    EffectCategory::Volume,   // 4
    EffectCategory::Volume,   // 5
    EffectCategory::Volume,   // 6
    EffectCategory::Pitch,    // 7
    EffectCategory::Pitch,    // 8
    EffectCategory::Panning,  // 9
    EffectCategory::Panning,  // 10
    EffectCategory::Pitch,    // 11
    EffectCategory::Pitch,    // 12
    EffectCategory::Pitch,    // 13
    EffectCategory::Other,    // 14
    EffectCategory::Other,    // 15
};

}  // namespace

// The own format's record, the widest of the eight. Only here do HasNote accept 251 and 252, and
// only here is the seventh capability set, so HasPatternSignatures is true for this record alone.
// Each letter string has one character per enumerator (46 effect letters, 16 volume letters),
// because the lookups index it directly after checking only the type counts.
const FormatLimits FormatSpecsZrkm = {
    .moduleType = ModTypeZrkm,
    .fileExtension = "zrkm",
    .noteMin = 1,
    .noteMax = 120,
    .patternsMax = 4000,
    .ordersMax = 4000,
    .sequencesMax = 50,
    .channelsMin = 1,
    .channelsMax = 127,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 1000,
    .speedMin = 1,
    .speedMax = 255,
    .patternRowsMin = 1,
    .patternRowsMax = 1024,
    .songNameLengthMax = 25,
    .sampleNameLengthMax = 25,
    .sampleFileNameLengthMax = 12,
    .instrumentNameLengthMax = 25,
    .instrumentFileNameLengthMax = 12,
    .messageLineLengthMax = 0,
    .samplesMax = 3999,
    .instrumentsMax = 255,
    .presetNumber = 3,
    .supportedSongFlags = 0x801C,
    .reservedByteA = 200,
    .envelopePointsMax = 240,
    .hasNoteCut = 1,
    .hasNoteOff = 1,
    .hasNoteFade = 1,
    .capabilities = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    .effectLetters = " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z\\:#+*?????????",
    .volumeLetters = " vpcdabuh??gfe?o",
};

// The limits used when reading IT files. Next to the plain IT record below, it raises the pattern,
// channel, tempo, row, sample and instrument limits, and it gives letters to several effects that
// the plain record marks '?'.
const FormatLimits FormatSpecsItExtended = {
    .moduleType = ModTypeIt,
    .fileExtension = "it",
    .noteMin = 1,
    .noteMax = 120,
    .patternsMax = 240,
    .ordersMax = 256,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 127,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 512,
    .speedMin = 1,
    .speedMax = 255,
    .patternRowsMin = 1,
    .patternRowsMax = 1024,
    .songNameLengthMax = 25,
    .sampleNameLengthMax = 25,
    .sampleFileNameLengthMax = 12,
    .instrumentNameLengthMax = 25,
    .instrumentFileNameLengthMax = 12,
    .messageLineLengthMax = 75,
    .samplesMax = 3999,
    .instrumentsMax = 255,
    .presetNumber = 4,
    .supportedSongFlags = 0x801C,
    .reservedByteA = 200,
    .envelopePointsMax = 25,
    .hasNoteCut = 1,
    .hasNoteOff = 1,
    .hasNoteFade = 1,
    .capabilities = {0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0},
    .effectLetters = " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z\\?#?? ????????",
    .volumeLetters = " vpcdab?h??gfe??",
};

// The plain IT record allows 64 channels, 200 patterns and rows, and 99 samples and instruments.
// In each IT, XM and S3M pair both records share the module type and extension, so the extension
// lookup cannot tell them apart.
const FormatLimits FormatSpecsIt = {
    .moduleType = ModTypeIt,
    .fileExtension = "it",
    .noteMin = 1,
    .noteMax = 120,
    .patternsMax = 200,
    .ordersMax = 256,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 64,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 255,
    .speedMin = 1,
    .speedMax = 255,
    .patternRowsMin = 1,
    .patternRowsMax = 200,
    .songNameLengthMax = 25,
    .sampleNameLengthMax = 25,
    .sampleFileNameLengthMax = 12,
    .instrumentNameLengthMax = 25,
    .instrumentFileNameLengthMax = 12,
    .messageLineLengthMax = 75,
    .samplesMax = 99,
    .instrumentsMax = 99,
    .presetNumber = 4,
    .supportedSongFlags = 0x1C,
    .reservedByteA = 0,
    .envelopePointsMax = 25,
    .hasNoteCut = 1,
    .hasNoteOff = 1,
    .hasNoteFade = 1,
    .capabilities = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    .effectLetters = " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z????? ????????",
    .volumeLetters = " vpcdab?h??gfe??",
};

// The XM records allow notes 13 to 108 and have no note cut or fade. So HasNote(254) and
// HasNote(253) are false while note-off (255) passes. The extended record lifts channels to 127
// and rows to 1024.
const FormatLimits FormatSpecsXmExtended = {
    .moduleType = ModTypeXm,
    .fileExtension = "xm",
    .noteMin = 13,
    .noteMax = 108,
    .patternsMax = 256,
    .ordersMax = 255,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 127,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 1000,
    .speedMin = 1,
    .speedMax = 31,
    .patternRowsMin = 1,
    .patternRowsMax = 1024,
    .songNameLengthMax = 20,
    .sampleNameLengthMax = 22,
    .sampleFileNameLengthMax = 0,
    .instrumentNameLengthMax = 22,
    .instrumentFileNameLengthMax = 0,
    .messageLineLengthMax = 0,
    .samplesMax = 3999,
    .instrumentsMax = 255,
    .presetNumber = 5,
    .supportedSongFlags = 0x8010,
    .reservedByteA = 200,
    .envelopePointsMax = 12,
    .hasNoteCut = 0,
    .hasNoteOff = 1,
    .hasNoteFade = 0,
    .capabilities = {0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0},
    .effectLetters = " 0123456789ABCDRFFTE???GHK?YXPLZ\\?#??W????????",
    .volumeLetters = " vpcdabuhlrg????",
};

// Positions 16 and 17 both read 'F', so a letter does not lead back to a single effect type.
// HasEffect is unaffected because it only tests for '?'.
const FormatLimits FormatSpecsXm = {
    .moduleType = ModTypeXm,
    .fileExtension = "xm",
    .noteMin = 13,
    .noteMax = 108,
    .patternsMax = 256,
    .ordersMax = 255,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 32,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 1000,
    .speedMin = 1,
    .speedMax = 31,
    .patternRowsMin = 1,
    .patternRowsMax = 256,
    .songNameLengthMax = 20,
    .sampleNameLengthMax = 22,
    .sampleFileNameLengthMax = 0,
    .instrumentNameLengthMax = 22,
    .instrumentFileNameLengthMax = 0,
    .messageLineLengthMax = 0,
    .samplesMax = 2048,
    .instrumentsMax = 128,
    .presetNumber = 5,
    .supportedSongFlags = 0x10,
    .reservedByteA = 0,
    .envelopePointsMax = 12,
    .hasNoteCut = 0,
    .hasNoteOff = 1,
    .hasNoteFade = 0,
    .capabilities = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    .effectLetters = " 0123456789ABCDRFFTE???GHK??XPL??????W????????",
    .volumeLetters = " vpcdabuhlrg????",
};

// S3M patterns have exactly 64 rows, since the minimum and maximum are equal. There are no
// instruments or envelopes, and note cut is the only special note. This record differs from the
// plain one below only in its song-flag mask and in the letters it gives from position 27 on.
const FormatLimits FormatSpecsS3mExtended = {
    .moduleType = ModTypeS3m,
    .fileExtension = "s3m",
    .noteMin = 13,
    .noteMax = 108,
    .patternsMax = 100,
    .ordersMax = 255,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 32,
    .tempoMinBpm = 33,
    .tempoMaxBpm = 255,
    .speedMin = 1,
    .speedMax = 255,
    .patternRowsMin = 64,
    .patternRowsMax = 64,
    .songNameLengthMax = 27,
    .sampleNameLengthMax = 27,
    .sampleFileNameLengthMax = 12,
    .instrumentNameLengthMax = 0,
    .instrumentFileNameLengthMax = 0,
    .messageLineLengthMax = 0,
    .samplesMax = 99,
    .instrumentsMax = 0,
    .presetNumber = 4,
    .supportedSongFlags = 0x10002,
    .reservedByteA = 0,
    .envelopePointsMax = 0,
    .hasNoteCut = 1,
    .hasNoteOff = 0,
    .hasNoteFade = 0,
    .capabilities = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    .effectLetters = " JFEGHLKRXODB?CQATI?SMNVW?UY?P?Z????? ????????",
    .volumeLetters = " vp?????????????",
};

const FormatLimits FormatSpecsS3m = {
    .moduleType = ModTypeS3m,
    .fileExtension = "s3m",
    .noteMin = 13,
    .noteMax = 108,
    .patternsMax = 100,
    .ordersMax = 255,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 32,
    .tempoMinBpm = 33,
    .tempoMaxBpm = 255,
    .speedMin = 1,
    .speedMax = 255,
    .patternRowsMin = 64,
    .patternRowsMax = 64,
    .songNameLengthMax = 27,
    .sampleNameLengthMax = 27,
    .sampleFileNameLengthMax = 12,
    .instrumentNameLengthMax = 0,
    .instrumentFileNameLengthMax = 0,
    .messageLineLengthMax = 0,
    .samplesMax = 99,
    .instrumentsMax = 0,
    .presetNumber = 4,
    .supportedSongFlags = 0x30002,
    .reservedByteA = 0,
    .envelopePointsMax = 0,
    .hasNoteCut = 1,
    .hasNoteOff = 0,
    .hasNoteFade = 0,
    .capabilities = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    .effectLetters = " JFEGHLKRXODB?CQATI?SMNVW?U?????????? ????????",
    .volumeLetters = " vp?????????????",
};

// MOD allows notes 25 to 108 and no special notes, so only 0 and that range pass HasNote. Its
// volume string is '?' after the blank, so HasVolumeEffect is true only at position 0.
const FormatLimits FormatSpecsMod = {
    .moduleType = ModTypeMod,
    .fileExtension = "mod",
    .noteMin = 25,
    .noteMax = 108,
    .patternsMax = 128,
    .ordersMax = 128,
    .sequencesMax = 1,
    .channelsMin = 1,
    .channelsMax = 99,
    .tempoMinBpm = 32,
    .tempoMaxBpm = 255,
    .speedMin = 1,
    .speedMax = 31,
    .patternRowsMin = 64,
    .patternRowsMax = 64,
    .songNameLengthMax = 20,
    .sampleNameLengthMax = 22,
    .sampleFileNameLengthMax = 0,
    .instrumentNameLengthMax = 0,
    .instrumentFileNameLengthMax = 0,
    .messageLineLengthMax = 0,
    .samplesMax = 31,
    .instrumentsMax = 0,
    .presetNumber = 4,
    .supportedSongFlags = 0xA10000,
    .reservedByteA = 0,
    .envelopePointsMax = 0,
    .hasNoteCut = 0,
    .hasNoteOff = 0,
    .hasNoteFade = 0,
    .capabilities = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    .effectLetters = " 0123456789ABCD?FF?E??????????????????????????",
    .volumeLetters = " ???????????????",
};

// Keep this order in step with the header's listing. Records that share an extension also share a
// module type, so the backward scan returns the same type whichever of a pair it meets first.
const FormatLimits* const FormatSpecsCollection[FormatSpecsCount] = {
    &FormatSpecsItExtended,  &FormatSpecsIt,  &FormatSpecsXmExtended, &FormatSpecsXm,
    &FormatSpecsS3mExtended, &FormatSpecsS3m, &FormatSpecsMod,        &FormatSpecsZrkm,
};

// Note 0 passes for every record, and regular notes pass inside [noteMin, noteMax]. Outside that
// range, only 251 to 255 can pass, each through its flag or the format check. For the XM record,
// 12 and 109 fail, 255 passes (hasNoteOff 1) and 254 fails (hasNoteCut 0).
bool FormatLimits::HasNote(std::uint8_t note) const {
  if (note == 0 || (note >= noteMin && note <= noteMax))
    return true;
  switch (note) {
  case 254: return hasNoteCut != 0;
  case 255: return hasNoteOff != 0;
  case 253: return hasNoteFade != 0;
  case 251:
  case 252: return moduleType == ModTypeZrkm;
  default: return false;
  }
}

// The bound check turns an out-of-range command into '?' instead of reading past the string.
// HasEffect then reads that '?' as unsupported.
char FormatLimits::GetEffectLetter(EffectType command) const {
  const auto index = ToUnderlying(command);
  return index < EffectTypeCount ? effectLetters[index] : '?';
}

char FormatLimits::GetVolumeEffectLetter(VolumeEffectType command) const {
  const auto index = ToUnderlying(command);
  return index < VolumeEffectTypeCount ? volumeLetters[index] : '?';
}

// Any letter except '?' counts as present. That includes the blank at position 0 and the blank at
// position 37 in the IT and S3M strings.
bool FormatLimits::HasEffect(EffectType command) const { return GetEffectLetter(command) != '?'; }

bool FormatLimits::HasVolumeEffect(VolumeEffectType command) const { return GetVolumeEffectLetter(command) != '?'; }

// An index at or above EffectTypeCount falls back to Other.
EffectCategory GetEffectCategory(EffectType command) {
  const auto index = ToUnderlying(command);
  return index < EffectTypeCount ? effectCategories[index] : EffectCategory::Other;
}

EffectCategory GetVolumeEffectCategory(VolumeEffectType command) {
  const auto index = ToUnderlying(command);
  return index < VolumeEffectTypeCount ? volumeEffectCategories[index] : EffectCategory::Other;
}

// The caller's string is rewritten: one leading dot is removed and only ASCII capitals are
// lowered. So ".IT" becomes "it" and gives the IT type. "..it" keeps one dot and gives
// ModTypeNone, and so does an empty string, as no record has an empty extension.
ModuleType GetModuleTypeFromExtension(std::string& extension) {
  if (!extension.empty() && extension.front() == '.')
    extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  // Reverse collection order: own format, MOD, S3M, S3M extended, XM, ...
  for (std::size_t i = FormatSpecsCount; i-- > 0;) {
    // i-- > 0 tests before it decrements, so the body sees 7 down to 0 and the unsigned counter
    // never wraps into the loop.
    if (extension == FormatSpecsCollection[i]->fileExtension)
      return FormatSpecsCollection[i]->moduleType;
  }
  return ModTypeNone;
}

// Matching works on the UTF-8 bytes. A non-ASCII character is left alone by the ASCII-only case
// folding, so the match fails.
ModuleType GetModuleTypeFromExtensionText(const zrk::ustring& extension) {
  std::string bytes = from_ustring(CharEncoding::UTF8, extension);
  return GetModuleTypeFromExtension(bytes);
}

}  // namespace Korvane
