// Brings a module saved by an older version of our own editor up to the current playback rules:
// behaviour switches by the version that introduced them, rescaled instrument values, rewritten
// pattern cells and plug-in data. Called once by the load path when the file records that version.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

struct VersionRow {
  std::uint8_t behaviour;
  std::uint32_t version;
};

// IT-compatible files of the IT family.
constexpr VersionRow kItCompatibleRows[] = {
    {8, 0x01170302},  {9, 0x01170302},  {10, 0x01170302}, {11, 0x01170246}, {12, 0x01170249}, {13, 0x01170249},
    {14, 0x01170249}, {15, 0x01170249}, {16, 0x01170249}, {17, 0x01170249}, {18, 0x01170251}, {19, 0x01170251},
    {20, 0x01170252}, {21, 0x01170302}, {22, 0x01170302}, {23, 0x01170302}, {24, 0x01170302}, {25, 0x01170302},
    {26, 0x01170302}, {27, 0x01170302}, {28, 0x01180000}, {29, 0x01180000}, {30, 0x01180001}, {31, 0x01180100},
    {32, 0x01190001}, {33, 0x01190021}, {34, 0x01190030}, {35, 0x01200014}, {36, 0x01200035}, {37, 0x01200053},
    {38, 0x01200054}, {39, 0x01200056}, {88, 0x01200076}, {40, 0x01200206}, {41, 0x01210116}, {42, 0x01210125},
    {43, 0x01210125}, {44, 0x01220709}, {45, 0x01220719}, {46, 0x01230403}, {47, 0x01240106}, {48, 0x01240106},
    {49, 0x01250019},
};

// XM-compatible XM files.
constexpr VersionRow kXmCompatibleRows[] = {
    {8, 0x01170302},  {9, 0x01170302},  {10, 0x01170302}, {17, 0x01170302}, {51, 0x01170302}, {52, 0x01170302},
    {53, 0x01170302}, {54, 0x01170302}, {55, 0x01170302}, {56, 0x01170302}, {57, 0x01170302}, {58, 0x01180000},
    {59, 0x01180000}, {60, 0x01180000}, {61, 0x01180001}, {62, 0x01180100}, {63, 0x01180201}, {64, 0x01180201},
    {65, 0x01200036}, {66, 0x01200040}, {67, 0x01200062}, {68, 0x01200069}, {69, 0x01200069}, {70, 0x01200077},
    {71, 0x01200111}, {72, 0x01200202}, {73, 0x01220301}, {74, 0x01220302}, {75, 0x01220719}, {76, 0x01220719},
};

// Rows applied to every XM file whatever its compatibility flag: each row only clears its
// behaviour when the saved version is older than the row's version, and never sets one.
constexpr VersionRow kAllXmRows[] = {
    {86, 0x01270027}, {88, 0x01270037}, {89, 0x01270037}, {90, 0x01270037},
    {93, 0x01280009}, {98, 0x01280044}, {40, 0x01290034}, {112, 0x01300040},
};

// Rows applied to every S3M file in the same clear-only way as the XM rows.
constexpr VersionRow kAllS3mRows[] = {
    {77, 0x01180000}, {78, 0x01200000}, {88, 0x01200000},  {79, 0x01220000}, {80, 0x01260000},  {47, 0x01260000},
    {82, 0x01270000}, {96, 0x01280000}, {106, 0x01290000}, {57, 0x01290000}, {113, 0x01300045}, {118, 0x01310013},
};

// Rows applied to every IT-family file; unlike the XM and S3M rows, a file saved with the release
// of a row's version keeps the behaviour (see ReleaseOf).
constexpr VersionRow kAllItFamilyRows[] = {
    {50, 0x01260001},  {87, 0x01270027},  {100, 0x01280206}, {102, 0x01290022}, {103, 0x01290032},
    {104, 0x01290057}, {115, 0x01300053}, {119, 0x01300802}, {120, 0x01310025},
};

// A version with its two low bytes zeroed: the release a test build belongs to.
constexpr std::uint32_t ReleaseOf(std::uint32_t v) { return v & 0xFFFF0000u; }

// Both bounds are inclusive, so InRange(v, a, a) matches exactly one version.
constexpr bool InRange(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// Halves a signed value, rounding away from zero.
std::int8_t HalveAwayFromZero(std::int8_t s) {
  // Integer division truncates toward zero, so adding or subtracting one first pushes odd values
  // outward: 5 gives 3, -5 gives -3, 4 gives 2, and -128 gives -64, which still fits the result
  // type.
  const int value = s >= 0 ? (s + 1) / 2 : (s - 1) / 2;
  return static_cast<std::int8_t>(value);
}

// The commands whose parameter may carry both an up and a down nibble; FirstItFamilyCellStep and
// the Ad6 step send them to the Slide step.
bool IsSlideCommand(EffectType e) {
  return e == EffectType::VibratoAndVolumeSlide || e == EffectType::VolumeSlide ||
         e == EffectType::SlideToNoteAndVolumeSlide || e == EffectType::PanningSlide;
}

// Clears only the command; the parameter byte stays as it was.
void RemoveEffect(PatternCell& cell) { cell.command = EffectType::None; }

// Clears the volume command and its value together, so no stale value is left for a later step to
// read.
void RemoveVolumeCommand(PatternCell& cell) {
  cell.volcmd = VolumeEffectType::None;
  cell.vol = 0;
}

// Zero-fills first, then copies at most one byte less than the array, so the stored name always
// ends in a zero byte and longer text is cut off; the text itself need not be zero-terminated.
void WriteLibraryName(MixPluginSlotInfo& info, std::string_view text) {
  std::memset(info.m_libraryName, 0, sizeof(info.m_libraryName));
  std::memcpy(info.m_libraryName, text.data(), std::min(text.size(), sizeof(info.m_libraryName) - 1));
}

// The steps of the per-cell rewrite; each names where the rules of one old version range continue.
// They come in three groups, which the rewrite tells apart by their order: the steps every format
// ends with (up to Cue), the IT-family steps (up to Instrument) and the XM steps.
enum class CellStep {
  Old,
  Vd1,
  Vd,
  Vc,
  // Last step of the late group: UpgradeFixPatternCell sends every step up to and including this
  // one to LateCellStep, so a new late step must be placed at or before it.
  Cue,
  // Handled by ItFamilyCellStep by its position, although FirstCellStep also returns it for
  // formats outside the three handled families.
  DoneOld,
  Ad6,
  Ac1,
  B18,
  Slide,
  Tr,
  Tr0,
  Tr1,
  Tr2,
  Tr3,
  // Last step of the IT-family group; steps after it go to XmCellStep, so a new XM step must come
  // after it and before End.
  Instrument,
  XmOld,
  XmGlobal,
  XmSpeedZero,
  XmPorta,
  XmSpeed,
  XmLate,
  Vd2,
  Vd3,
  // Ends the rewrite loop; it has no handler case and the loop stops before dispatching it.
  End,
};

// What every step of the per-cell rewrite reads, and the cell it rewrites.
struct CellRewrite {
  const CSoundFile& sndFile;
  PatternCell& cell;
  std::uint32_t v;  // the version the file was last saved with
  ModuleType type;
  bool compatibleFlag;  // behaviour 0 when the upgrade began
  bool xmCompatible;
  // Position of the cell within its row; ClearRowLeft steps back this many cells to reach the
  // row's first cell.
  std::uint16_t channel;
  bool isTremor11;  // the cell held tremor 11 before any rewrite
  // The play behaviour as it stood during the pattern pass, which runs before ApplyVersionTables
  // can change it.
  bool tremorOffsetNibbles;
};

// Removes the given commands with the given high nibble from the cells left of this one in its row;
// the cells of a pattern are stored row by row.
void ClearRowLeft(const CellRewrite& r, EffectType first, EffectType second, std::uint8_t highNibble) {
  // Requires that the cell sits at index channel in a contiguous row; for channel 3 the row starts
  // three cells back and cells 0 to 2 are checked, while for channel 0 nothing is checked.
  PatternCell* const rowLeft = &r.cell - r.channel;
  for (std::uint16_t c = 0; c < r.channel; ++c) {
    PatternCell& other = rowLeft[c];
    // Only the high nibble is compared, so a matching command is removed whatever its low nibble
    // holds.
    if ((other.command == first || other.command == second) && (other.param & 0xF0) == highNibble)
      RemoveEffect(other);
  }
}

// Old IT versions stored S3M-style note cut and note delay with parameter 0, which did nothing there.
void FixOldItCommands(PatternCell& cell) {
  // Caps the value at 0x80; smaller values pass unchanged.
  if (cell.command == EffectType::SetGlobalVolume && cell.param > 0x80) {
    cell.param = 0x80;
  } else if (cell.command == EffectType::ExtendedGroupS && cell.param == 0xC0) {
    RemoveEffect(cell);
    // The cut moves to the note column and replaces any note the cell held.
    cell.note = NoteCut;
  } else if (cell.command == EffectType::ExtendedGroupS && cell.param == 0xD0) {
    // The delay with parameter 0 is dropped without a replacement.
    RemoveEffect(cell);
  }
}

// Picks the first IT-family step. The oldest versions clamp global volume and skip to B18, fix
// S-group commands, or send slides to Slide; a compatible file goes to Ac1 or Ad6 by version; a
// non-compatible one older than 0x01200000 gets FixOldItCommands, and newer ones start at the
// tremor rules.
CellStep FirstItFamilyCellStep(PatternCell& cell, std::uint32_t v, bool k) {
  if (v <= 0x01170301) {
    if (cell.command == EffectType::SetGlobalVolume) {
      // Same cap as FixOldItCommands, applied here because this branch returns before that
      // function could run for this command.
      cell.param = std::min<std::uint8_t>(cell.param, 0x80);
      return CellStep::B18;
    }
    if (cell.command == EffectType::ExtendedGroupS) {
      FixOldItCommands(cell);
      return CellStep::Ad6;
    }
    return IsSlideCommand(cell.command) ? CellStep::Slide : CellStep::B18;
  }
  if (k)
    return v >= 0x01180000 ? CellStep::Ac1 : CellStep::Ad6;
  if (v < 0x01200000) {
    FixOldItCommands(cell);
    return CellStep::Ad6;
  }
  return CellStep::Tr;
}

// Picks the first XM step. Versions above 0x01240201 go straight to the volume-column vibrato
// check Vd2; otherwise an over-range global volume is removed and the version and flag choose
// between the global-volume, speed-zero and old-rule steps. For example, v = 0x01210000 without
// the flag reaches the global-volume test.
CellStep FirstXmCellStep(PatternCell& cell, std::uint32_t v, bool k) {
  if (v < 0x01170302)
    return CellStep::XmOld;
  if (!k) {
    if (v < 0x01200000)
      return CellStep::XmOld;
    if (v > 0x01240201)
      return CellStep::Vd2;
    if (cell.command == EffectType::SetGlobalVolume) {
      // Values above 0x40 are out of range for this format and the whole command is dropped rather
      // than clamped.
      if (cell.param > 0x40)
        RemoveEffect(cell);
      return CellStep::XmGlobal;
    }
    return CellStep::XmSpeedZero;
  }
  if (v > 0x01240201)
    return CellStep::Vd2;
  if (cell.command == EffectType::SetGlobalVolume) {
    if (cell.param <= 0x40)
      return v >= 0x01190000 ? CellStep::XmGlobal : CellStep::XmOld;
    RemoveEffect(cell);
    // Once the command is removed, the oldest versions skip XmOld and go straight to the row
    // rules.
    return v >= 0x01190000 ? CellStep::XmGlobal : CellStep::Old;
  }
  return v >= 0x01190000 ? CellStep::XmSpeedZero : CellStep::XmOld;
}

// Where the rules for the cell's format and version begin.
CellStep FirstCellStep(PatternCell& cell, ModuleType type, std::uint32_t v, bool k) {
  if (type == ModTypeS3m) {
    // Older S3M files clamp global volume to 0x40 instead of removing it, as the XM path does.
    if (v < 0x01190000 && cell.command == EffectType::SetGlobalVolume && cell.param > 0x40)
      cell.param = 0x40;
    return v < 0x01200000 ? CellStep::Old : CellStep::Vd2;
  }
  if (IsModuleTypeIn(type, ModTypeItFamily))
    return FirstItFamilyCellStep(cell, v, k);
  if (type == ModTypeXm)
    return FirstXmCellStep(cell, v, k);
  // Other formats start at DoneOld, which ItFamilyCellStep turns into Old or Vd by version.
  return CellStep::DoneOld;
}

// The steps of the old IT-family rules: slides, tremor, invalid instruments.
CellStep ItFamilyCellStep(const CellRewrite& r, CellStep step) {
  PatternCell& cell = r.cell;
  const std::uint32_t v = r.v;
  const bool k = r.compatibleFlag;
  switch (step) {
  // Slides still get the two-way fix here; other commands continue to the version check.
  case CellStep::Ad6: step = IsSlideCommand(cell.command) ? CellStep::Slide : CellStep::Ac1; break;
  case CellStep::Ac1: step = v >= 0x01200000 ? CellStep::Tr : CellStep::B18; break;
  case CellStep::B18:
    step = (cell.command == EffectType::ChannelVolumeSlide || cell.command == EffectType::GlobalVolumeSlide)
               ? CellStep::Slide
               : CellStep::Instrument;
    break;
  case CellStep::Slide: {
    // Old versions let a slide with both nibbles set slide both ways; keep only the one that counts.
    const std::uint8_t p = cell.param;
    // A parameter counts as one-way when either nibble is 0 or either nibble is F (a fine slide);
    // the p < 0x10 test is already covered by the high nibble being 0.
    const bool keep = (p & 0x0F) == 0 || (p & 0x0F) == 0x0F || (p & 0xF0) == 0xF0 || p < 0x10;
    if (keep) {
      step = CellStep::Tr;
    } else if (cell.command == EffectType::GlobalVolumeSlide) {
      // A global volume slide keeps its up nibble and other slides keep the down nibble: 0x35
      // becomes 0x30 for a global volume slide and 0x05 for a volume slide.
      cell.param = p & 0xF0;
      step = v >= 0x01220104 ? CellStep::Vd : CellStep::Tr0;
    } else {
      cell.param = p & 0x0F;
      step = CellStep::Tr;
    }
    break;
  }
  case CellStep::Tr:
    // Versions older than 0x01220104 take the Tr0 path; newer ones send a tremor cell that read
    // 0x11 to Tr1 or, from 0x01291202 on, straight to Cue.
    if (v < 0x01220104)
      step = CellStep::Tr0;
    else if (r.isTremor11 && cell.command == EffectType::Tremor)
      step = v < 0x01291202 ? CellStep::Tr1 : CellStep::Cue;
    else
      step = CellStep::Vd;
    break;
  case CellStep::Tr0:
    // Only the exact version 0x01220000 goes on to the tremor test; every other version reaching
    // Tr0 goes to the instrument check.
    if (v != 0x01220000)
      step = CellStep::Instrument;
    else
      step = (r.isTremor11 && cell.command == EffectType::Tremor) ? CellStep::Tr1 : CellStep::Vd1;
    break;
  case CellStep::Tr1: step = r.tremorOffsetNibbles ? CellStep::Tr2 : CellStep::Vd; break;
  case CellStep::Tr2:
    // Without the old-effects song flag the tremor parameter is zeroed; with it the parameter is
    // kept.
    if ((r.sndFile.m_SongFlags & SongItOldEffects) == 0)
      cell.param = 0;
    step = CellStep::DoneOld;
    break;
  case CellStep::Instrument: {
    // Instrument numbers past the last instrument are silenced with volume 0, but only when the
    // module has instruments and the compatibility flag is off.
    const bool invalidInstrument =
        r.sndFile.GetNumInstruments() > 0 && cell.instr > r.sndFile.GetNumInstruments() && !k;
    if (invalidInstrument) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = 0;
    }
    // A tremor command goes to Tr3 even when the instrument was just marked invalid.
    if (cell.command == EffectType::Tremor)
      step = CellStep::Tr3;
    else if (invalidInstrument)
      step = v < 0x01200000 ? CellStep::Old : CellStep::Cue;
    else
      step = CellStep::DoneOld;
    break;
  }
  // Tr3 reads the parameter after any earlier rewrite, unlike isTremor11, which was read before
  // the step loop started.
  case CellStep::Tr3: step = (cell.param == 0x11 && r.tremorOffsetNibbles) ? CellStep::Tr2 : CellStep::DoneOld; break;
  // DoneOld sends pre-0x01200000 versions to the row rules and newer ones to the volume-column
  // vibrato check.
  case CellStep::DoneOld: step = v < 0x01200000 ? CellStep::Old : CellStep::Vd; break;
  default: break;
  }
  return step;
}

// The steps of the old XM rules: global volume, speed 0, slide-to-note speed, volume-column vibrato.
CellStep XmCellStep(const CellRewrite& r, CellStep step) {
  PatternCell& cell = r.cell;
  const std::uint32_t v = r.v;
  const bool k = r.compatibleFlag;
  switch (step) {
  // Without the flag, versions older than 0x01200000 go back to XmOld instead of the speed steps.
  case CellStep::XmGlobal: step = (v >= 0x01200000 || k) ? CellStep::XmSpeedZero : CellStep::XmOld; break;
  case CellStep::XmSpeedZero:
    // Only versions from 0x01200110 through 0x01220708 drop speed 0 in this step; older ones reach
    // it through XmSpeed, and newer ones skip it.
    if (v < 0x01200110) {
      step = CellStep::XmPorta;
    } else if (v > 0x01220708) {
      step = CellStep::Vd2;
    } else {
      if (cell.command == EffectType::SetSpeed && cell.param == 0)
        RemoveEffect(cell);
      step = CellStep::Vd3;
    }
    break;
  case CellStep::XmOld:
    // A sample offset paired with a volume-column slide-to-note loses the offset and skips
    // XmPorta; a plain sample offset skips to the row rules.
    if (cell.command == EffectType::SampleOffset && cell.volcmd == VolumeEffectType::SlideToNote) {
      RemoveEffect(cell);
      step = CellStep::XmSpeed;
    } else if (cell.command == EffectType::SampleOffset) {
      step = CellStep::Old;
    } else {
      step = CellStep::XmPorta;
    }
    break;
  case CellStep::XmPorta:
    // Old versions let a volume-column slide-to-note set the high digit of the effect's speed.
    if (cell.volcmd == VolumeEffectType::SlideToNote && cell.command == EffectType::SlideToNote) {
      // The merge needs a nonzero effect parameter, and a nonzero volume unless the compatibility
      // flag is set; otherwise the cell is left as it is.
      if ((cell.vol != 0 || k) && cell.param != 0) {
        // The volume value becomes the high digit: vol 3 with param 0x20 gives 0x30 + 0x20 = 0x50,
        // while vol 15 with param 0x20 gives 0x110, which is capped to 0xFF.
        const unsigned merged = std::min(cell.vol * 16u + cell.param, 0xFFu);
        // The volume column is cleared before the merged value is stored, so no volume-column
        // slide-to-note remains.
        RemoveVolumeCommand(cell);
        cell.param = static_cast<std::uint8_t>(merged);
        step = v >= 0x01200000 ? CellStep::Cue : CellStep::Old;
      } else {
        step = CellStep::XmLate;
      }
    } else {
      step = CellStep::XmSpeed;
    }
    break;
  case CellStep::XmSpeed:
    if (cell.command == EffectType::SetSpeed) {
      if (cell.param == 0)
        RemoveEffect(cell);
      // A speed command, kept or removed, skips XmLate, which only routes by version.
      step = v < 0x01200000 ? CellStep::Old : CellStep::Vd3;
    } else {
      step = CellStep::XmLate;
    }
    break;
  case CellStep::XmLate: step = v < 0x01200000 ? CellStep::Old : CellStep::Vd3; break;
  case CellStep::Vd2:
    // Version 0x01270000 ends the rewrite here, skipping the Vc and Cue steps.
    if (cell.volcmd == VolumeEffectType::VibratoDepth && v <= 0x01270036)
      step = v == 0x01270000 ? CellStep::End : CellStep::Vc;
    else
      step = CellStep::Cue;
    break;
  case CellStep::Vd3:
    // Same vibrato-depth test as Vd2, but with a strict version bound and no exception for
    // 0x01270000.
    step = (cell.volcmd == VolumeEffectType::VibratoDepth && v < 0x01270037) ? CellStep::Vc : CellStep::Cue;
    break;
  default: break;
  }
  return step;
}

// The steps every format ends with: the row's loops and delays, volume-column vibrato, offset cues.
CellStep LateCellStep(const CellRewrite& r, CellStep step) {
  PatternCell& cell = r.cell;
  const std::uint32_t v = r.v;
  switch (step) {
  case CellStep::Old: {
    // Early versions let only the rightmost pattern loop or pattern delay of a row count.
    const std::uint8_t high = cell.param & 0xF0;
    if (cell.command == EffectType::ExtendedGroupS && high == 0x60) {
      // A pattern loop clears loops of both S and X groups to its left, while a pattern delay
      // below clears only S-group delays.
      ClearRowLeft(r, EffectType::ExtendedGroupS, EffectType::ExtendedGroupX, 0x60);
      step = CellStep::Vd1;
    } else if (cell.command == EffectType::ExtendedGroupS && high == 0xE0) {
      ClearRowLeft(r, EffectType::ExtendedGroupS, EffectType::ExtendedGroupS, 0xE0);
      step = CellStep::Vd;
    } else if (cell.command == EffectType::ExtendedGroupX && high == 0x60) {
      // XM-compatible files from 0x01180000 on keep every X-group loop in the row and go straight
      // to Cue, skipping the vibrato check.
      if (r.xmCompatible && v >= 0x01180000) {
        step = CellStep::Cue;
      } else {
        ClearRowLeft(r, EffectType::ExtendedGroupS, EffectType::ExtendedGroupX, 0x60);
        step = CellStep::Vd1;
      }
    } else {
      step = CellStep::Vd1;
    }
    break;
  }
  // Vd1 has no version bound, unlike Vd and Vd2.
  case CellStep::Vd1: step = cell.volcmd == VolumeEffectType::VibratoDepth ? CellStep::Vc : CellStep::Cue; break;
  case CellStep::Vd:
    step = (cell.volcmd == VolumeEffectType::VibratoDepth && v < 0x01270037 && v != 0x01270000) ? CellStep::Vc
                                                                                                : CellStep::Cue;
    break;
  case CellStep::Vc:
    // Vibrato depth in the volume column used to be ignored beside these effects.
    if (cell.command == EffectType::VibratoAndVolumeSlide) {
      if (cell.vol == 0) {
        RemoveVolumeCommand(cell);
        step = CellStep::End;
      } else {
        cell.command = EffectType::VolumeSlide;
        step = CellStep::Cue;
      }
    } else if (cell.command == EffectType::Vibrato || cell.command == EffectType::FineDepthVibrato) {
      // The depth is taken from the volume column only when the effect has none: param 0x40 with
      // vol 5 gives 0x45, while 0x43 stays 0x43. Either way the volume column is cleared.
      if ((cell.param & 0x0F) == 0) {
        cell.command = EffectType::Vibrato;
        cell.param = static_cast<std::uint8_t>((cell.param & 0xF0) | (cell.vol & 0x0F));
      }
      RemoveVolumeCommand(cell);
      step = CellStep::End;
    } else {
      step = CellStep::Cue;
    }
    break;
  case CellStep::Cue:
    // Only this format up to 0x01300013, and only a sample offset paired with an offset-to-cue
    // volume command.
    if (r.type == ModTypeZrkm && cell.volcmd == VolumeEffectType::OffsetToCue &&
        cell.command == EffectType::SampleOffset && v <= 0x01300013) {
      // Offset 0 with a nonzero cue keeps the cue and drops the offset; every other case keeps the
      // offset and drops the cue.
      if (cell.param == 0 && cell.vol != 0)
        RemoveEffect(cell);
      else
        RemoveVolumeCommand(cell);
    }
    step = CellStep::End;
    break;
  default: break;
  }
  return step;
}

// What every step of the module upgrade reads.
struct ModuleUpgrade {
  CSoundFile& sndFile;
  std::uint32_t v;  // the version the file was last saved with
  ModuleType type;
  // Set by UpgradeModule from the module type before any step runs.
  bool itFamily;
  // The sample count capped below MaxSampleSlots, so the sample loops stay inside the sample
  // array.
  std::uint16_t lastSample;
  CompatBehaviourSet& behaviours;
  // Both flags are filled in by UpgradeModule after behaviour 0 may have been reset, and before
  // any step reads them.
  bool itCompatible = false;
  bool xmCompatible = false;

  // Collects the instruments that exist, from slot 1 up to the instrument count but below
  // MaxInstrumentSlots, skipping slot 0 and empty slots; each call builds a new list.
  std::vector<InstrumentRecord*> Instruments() const {
    std::vector<InstrumentRecord*> list;
    for (std::uint16_t i = 1; i <= sndFile.m_nInstruments && i < MaxInstrumentSlots; ++i) {
      if (sndFile.m_Instruments[i])
        list.push_back(sndFile.m_Instruments[i].get());
    }
    return list;
  }
};

// Random variation, pitch-pan separation and envelopes were stored on other scales.
void UpgradeOldScales(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  // All rules below apply only to versions before 0x01200000.
  if (v >= 0x01200000)
    return;
  bool swingDetected = false;
  for (InstrumentRecord* ins : u.Instruments()) {
    // Rescales by 100/64 and caps at 100: 32 becomes 3200 >> 6 = 50, 64 becomes 100, and anything
    // whose product passes 6463 becomes 100.
    const unsigned swing = ins->m_volumeSwing * 100u;
    ins->m_volumeSwing = static_cast<std::uint8_t>(swing <= 6463 ? swing >> 6 : 100);
    // Halved unless the file is IT-compatible and at least 0x01180000.
    if (!(u.itCompatible && v >= 0x01180000))
      ins->m_pitchPanSeparation = HalveAwayFromZero(ins->m_pitchPanSeparation);
    if (!(u.itCompatible && v > 0x01170301))
      ins->m_pitchEnvelope.AdaptToType(ModTypeXm, u.type);
    if (InRange(v, 0x01170000, 0x0117024F) && ins->m_mixPlugin != 0 && ins->m_midiChannel >= 1 &&
        ins->m_midiChannel <= 17)
      u.behaviours.set(2);
    // Set at most once; the first instrument with any swing decides, and later instruments are not
    // tested.
    if (!swingDetected && v <= 0x0117024F &&
        (ins->m_volumeSwing || ins->m_panSwing || ins->m_cutoffSwing || ins->m_resonanceSwing)) {
      u.behaviours.set(CompatSwingAsOffset);
      swingDetected = true;
    }
  }
  // IT-family samples with vibrato depth or rate but no sweep get sweep 255; compatible files
  // newer than 0x01170301 keep their sweep.
  if (u.itFamily && (v <= 0x01170301 || !u.itCompatible)) {
    for (std::uint16_t s = 1; s <= u.lastSample; ++s) {
      SampleRecord& sample = u.sndFile.m_Samples[s];
      if (sample.m_vibratoSweep == 0 && (sample.m_vibratoDepth || sample.m_vibratoRate))
        sample.m_vibratoSweep = 255;
    }
  }
  // Runs for every version that reaches this point, whether or not the module uses MIDI.
  u.sndFile.m_MidiCfg.ConvertOldNotation();
}

// The pitch wheel range of MIDI instruments used to be fixed, and pan swing was ignored while a
// panning envelope ran.
void UpgradeMidiBendAndPanSwing(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  // Every instrument that has a MIDI channel gets wheel depth 13, and the behaviour is set only if
  // at least one does.
  if (v <= 0x0120020F && v != 0x01200000 && (u.itFamily || u.type == ModTypeXm)) {
    bool any = false;
    for (InstrumentRecord* ins : u.Instruments()) {
      if (ins->m_midiChannel != 0) {
        ins->m_midiPitchWheelDepth = 13;
        any = true;
      }
    }
    if (any)
      u.behaviours.set(CompatPluginPitchSlideAllTicks);
  }

  // Behaviour 0 may already have been reset by UpgradeModule for old versions, so only the swing
  // behaviour can enable this step for them.
  if (v < 0x01220312 && v != 0x01220000 && u.itFamily && (u.behaviours[0] || u.behaviours[CompatSwingAsOffset])) {
    for (InstrumentRecord* ins : u.Instruments()) {
      // Only instruments with both pan swing and an enabled panning envelope lose their swing.
      if (ins->m_panSwing != 0 && ins->m_panningEnvelope.IsEnabled())
        ins->m_panSwing = 0;
    }
  }
}

// Plug-in library names were stored in the Windows code page.
void UpgradeLibraryNames(const ModuleUpgrade& u) {
  // Newer versions already store names in the current encoding.
  if (u.v >= 0x01220701)
    return;
  for (MixPluginSlot& slot : u.sndFile.m_MixPlugins) {
    const char* name = slot.m_info.m_libraryName;
    // strnlen is bounded by the array, so a name with no zero byte is read only up to the array's
    // end.
    const std::string_view stored(name, strnlen(name, sizeof(slot.m_info.m_libraryName)));
    // The re-encoded text can be longer than the stored bytes; WriteLibraryName cuts it to fit the
    // array.
    WriteLibraryName(slot.m_info, convert_encoding(CharEncoding::UTF8, CharEncoding::Windows1252, stored));
  }
}

// Volume swing did not apply to instruments that only play MIDI; pitch-pan separation and pan swing
// had other scales.
void UpgradeSwingScales(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  if (v < 0x01250007 && v != 0x01250000) {
    for (InstrumentRecord* ins : u.Instruments()) {
      // An instrument counts as MIDI-only when every entry of its sample map is 0.
      const bool noSamples =
          std::all_of(std::begin(ins->m_sampleMap), std::end(ins->m_sampleMap), [](std::uint16_t s) { return s == 0; });
      if (ins->m_volumeSwing != 0 && ins->m_midiChannel != 0 && noSamples)
        ins->m_volumeSwing = 0;
    }
  }

  if (v < 0x01260000) {
    for (InstrumentRecord* ins : u.Instruments()) {
      // Halved again for every version before 0x01260000, in addition to any halving in
      // UpgradeOldScales.
      ins->m_pitchPanSeparation = HalveAwayFromZero(ins->m_pitchPanSeparation);
      if (!u.itCompatible || v < 0x01180000)
        ins->m_panSwing = static_cast<std::uint8_t>((ins->m_panSwing + 3) >> 2);
    }
  }
}

// Behaviours whose old form only matters when the module uses the feature.
void FlagOldFeatureBehaviours(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  // Each scan sets its behaviour once, at the first match, and stops.
  if (v < 0x01280012) {
    for (InstrumentRecord* ins : u.Instruments()) {
      if (ins->m_volumeEnvelope.m_releaseNode != kEnvelopeNoReleaseNode) {
        u.behaviours.set(94);
        break;
      }
    }
  }
  if (v < 0x01280304) {
    for (InstrumentRecord* ins : u.Instruments()) {
      if (ins->m_pluginVolumeHandling < 2) {
        u.behaviours.set(101);
        break;
      }
    }
  }
  if (v < 0x01300054) {
    for (std::uint16_t s = 1; s <= u.lastSample; ++s) {
      const SampleRecord& sample = u.sndFile.m_Samples[s];
      // Only samples with data and a ping-pong loop or sustain loop count.
      if (sample.HasSampleData() && (sample.m_flags & (SampleFlagPingPongLoop | SampleFlagPingPongSustain))) {
        u.behaviours.set(116);
        break;
      }
    }
  }
}

// Compatible files get exactly the behaviours their version already had; every file loses the
// behaviours introduced after its version.
void ApplyVersionTables(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  CompatBehaviourSet& behaviours = u.behaviours;
  // Compatible files get every listed behaviour set or cleared, overriding what was stored. A file
  // saved exactly at a row's release also counts: for row 0x01170302, v = 0x01170000 equals
  // ReleaseOf(0x01170302), so the behaviour is set.
  if (u.itCompatible && v < 0x01260000) {
    for (const VersionRow& row : kItCompatibleRows)
      behaviours.set(row.behaviour, v >= row.version || v == ReleaseOf(row.version));
  } else if (u.xmCompatible && v < 0x01260000) {
    // XM rows have no release exception, so v must reach the row's version itself.
    for (const VersionRow& row : kXmCompatibleRows)
      behaviours.set(row.behaviour, v >= row.version);
  }

  if (u.type == ModTypeXm) {
    for (const VersionRow& row : kAllXmRows) {
      if (v < row.version)
        behaviours.reset(row.behaviour);
    }
  } else if (u.type == ModTypeS3m) {
    for (const VersionRow& row : kAllS3mRows) {
      if (v < row.version)
        behaviours.reset(row.behaviour);
    }
  } else if (u.itFamily) {
    for (const VersionRow& row : kAllItFamilyRows) {
      if (!(v >= row.version || v == ReleaseOf(row.version)))
        behaviours.reset(row.behaviour);
    }
  }
  // Runs after the XM rows cleared behaviour 98 for versions before 0x01280044, so the oldest XM
  // files end up with it set.
  if (u.type == ModTypeXm && v < 0x01190000)
    behaviours.set(98);
}

// Renumbered behaviours, tempo and slide rules of early versions, and frequency-based periods.
void UpgradeSlideBehaviours(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  CompatBehaviourSet& behaviours = u.behaviours;
  // These versions stored five behaviours under other numbers.
  if (InRange(v, 0x01270027, 0x01270048)) {
    // Moves behaviours 77 to 81 up to 86 to 90 and clears the originals; the two ranges do not
    // overlap, so the loop order does not matter.
    for (std::size_t n = 77; n <= 81; ++n) {
      behaviours.set(n + 9, behaviours[n]);
      behaviours.reset(n);
    }
  }

  // Versions before 0x01170000 get only the tempo-slide behaviour; later ones up to 0x01200103,
  // except 0x01200000 itself, get the first-tick slide behaviour.
  if (v < 0x01170000)
    behaviours.set(CompatTempoSlideMax255);
  else if (v != 0x01200000 && v <= 0x01200103)
    behaviours.set(CompatSlideOnFirstTickAtSpeedOne);

  // With linear slides, versions older than 0x01240000 lose the frequency behaviour and IT-family
  // files older than 0x01260000 gain it; without linear slides it is cleared up to 0x01300035,
  // except for 0x01300000.
  if (u.sndFile.m_SongFlags & SongLinearSlides) {
    if (v < 0x01240000)
      behaviours.reset(CompatPeriodIsFrequency);
    else if (v < 0x01260000 && u.itFamily)
      behaviours.set(CompatPeriodIsFrequency);
  } else if (v <= 0x01300035 && v != 0x01300000) {
    behaviours.reset(CompatPeriodIsFrequency);
  }

  if (behaviours[CompatEnvelopeAdvanceFirst] && InRange(v, 0x01230102, 0x01280042)) {
    for (InstrumentRecord* ins : u.Instruments()) {
      const Envelope& env = ins->m_volumeEnvelope;
      // Behaviour 97 is set only if some volume envelope has sustain on and its sustain end lies
      // before the release node.
      if (env.m_releaseNode != kEnvelopeNoReleaseNode && (env.m_flags & EnvelopeSustain) &&
          env.m_sustainEnd < env.m_releaseNode) {
        behaviours.set(97);
        break;
      }
    }
  }
}

// FM instruments.
void UpgradeOplBehaviours(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  // Only IT-family and S3M files are checked.
  if (!u.itFamily && u.type != ModTypeS3m)
    return;
  bool hasOpl = false;
  // The scan stops at the first FM sample; a module without one is left unchanged.
  for (std::uint16_t s = 1; s <= u.lastSample && !hasOpl; ++s)
    hasOpl = u.sndFile.m_Samples[s].IsOpl();
  if (!hasOpl)
    return;
  if (u.type == ModTypeZrkm && u.sndFile.m_nInstruments > 0 && InRange(v, 0x01280020, 0x01290055))
    u.behaviours.set(109);
  // For these versions behaviour 111 is cleared; S3M files before 0x01290000 gain behaviour 108,
  // while S3M files from 0x01290000 keep their stored 108 and all other files lose it.
  if (v <= 0x01300034 && v != 0x01300000) {
    u.behaviours.reset(111);
    if (u.type == ModTypeS3m) {
      if (v < 0x01290000)
        u.behaviours.set(108);
    } else {
      u.behaviours.reset(108);
    }
  } else if (u.itFamily) {
    u.behaviours.reset(108);
  }
}

// Plug-in slots: a renamed built-in effect, and parameters stored on an older scale.
void UpgradePluginSlots(const ModuleUpgrade& u) {
  const std::uint32_t v = u.v;
  if (!u.itFamily && u.type != ModTypeXm)
    return;
  constexpr std::uint32_t kBuiltInId = 0x44584D4F;
  if (InRange(v, 0x01270042, 0x01300045)) {
    for (MixPluginSlot& slot : u.sndFile.m_MixPlugins) {
      // A slot is renamed only when both plug-in ids match and its data is exactly 32 bytes.
      if (slot.m_info.m_pluginId1 == kBuiltInId && slot.m_info.m_pluginId2 == 0xEFCA3D92 &&
          slot.m_pluginData.size() == 32)
        WriteLibraryName(slot.m_info, "Flanger (Legacy)");
    }
  }
  if (v < 0x01310009) {
    // Behaviour 117 is set once if any slot has a plug-in id.
    for (const MixPluginSlot& slot : u.sndFile.m_MixPlugins) {
      if (slot.m_info.HasPluginId()) {
        u.behaviours.set(117);
        break;
      }
    }
  }
  if (InRange(v, 0x01270000, 0x013005FF)) {
    // These versions stored two parameters on a 0..2000 scale offset by one.
    constexpr float kFactor = 1.0f / 1999.0f;
    for (MixPluginSlot& slot : u.sndFile.m_MixPlugins) {
      // Only slots with this id pair and exactly 24 bytes of data are rescaled, which keeps the
      // reads at offsets 12 and 16 inside the buffer.
      if (slot.m_info.m_pluginId1 != kBuiltInId || slot.m_info.m_pluginId2 != 0xEF3E932C ||
          slot.m_pluginData.size() != 24)
        continue;
      for (std::size_t offset : {std::size_t{12}, std::size_t{16}}) {
        float x = 0.0f;
        // memcpy reads the float from the byte buffer without relying on its alignment.
        std::memcpy(&x, slot.m_pluginData.data() + offset, sizeof(x));
        // Maps the old scale back to 0..1: a stored 0.5 gives (1000 - 1) / 1999, about 0.49975; 1
        // gives exactly 1; and 0 gives a small negative value that the clamp raises to 0.
        x = std::clamp((x * 2000.0f - 1.0f) * kFactor, 0.0f, 1.0f);
        std::memcpy(slot.m_pluginData.data() + offset, &x, sizeof(x));
      }
    }
  }
}

}  // namespace

// Rewrites one cell; the caller must pass the cells in storage order, with the context starting at
// channel 0, so that the channel count tracks each cell's column. The rewrite runs as a loop over
// steps: FirstCellStep picks the starting step, then each step is sent to one of three handlers by
// its position in CellStep, until End.
void UpgradeFixPatternCell(UpgradeCellContext& context, PatternCell& cell) {
  const CSoundFile& sndFile = context.sndFile;
  const std::uint32_t v = sndFile.m_dwLastSavedWithVersion;
  const ModuleType type = sndFile.GetType();
  const bool k = context.compatibleFlag;
  const std::uint16_t channel = context.channel;
  // Advanced before the early return, so skipped cells still move the column; the modulo wraps
  // back to 0 at the end of each row, and with no channels the count stays put.
  if (sndFile.GetNumChannels() > 0)
    context.channel = static_cast<std::uint16_t>((channel + 1) % sndFile.GetNumChannels());

  if (cell.IsPcNote())
    return;

  CellStep step = FirstCellStep(cell, type, v, k);
  // Read after FirstCellStep, which only changes global volume, S-group and speed commands, so a
  // tremor cell is still unchanged at this point.
  const bool isTremor11 = cell.command == EffectType::Tremor && cell.param == 0x11;
  const CellRewrite rewrite{sndFile, cell,       v,
                            type,    k,          k && type == ModTypeXm,
                            channel, isTremor11, sndFile.m_playBehaviour[CompatTremorOffsetNibbles]};
  // Every step other than End has a case in the handler its position selects, and each case moves
  // to another step; a new step without a case would keep this loop running.
  while (step != CellStep::End) {
    if (step <= CellStep::Cue)
      step = LateCellStep(rewrite, step);
    else if (step <= CellStep::Instrument)
      step = ItFamilyCellStep(rewrite, step);
    else
      step = XmCellStep(rewrite, step);
  }
}

// Runs the upgrade in a fixed order. The instrument and sample fixes read the stored behaviours;
// the pattern pass reads behaviour 0 after its reset and the tremor behaviour before the version
// tables run; then the tables and the later passes set the final behaviours.
void CSoundFile::UpgradeModule() {
  const std::uint32_t v = m_dwLastSavedWithVersion;
  ModuleUpgrade upgrade{*this,
                        v,
                        m_nType,
                        IsModuleTypeIn(m_nType, ModTypeItFamily),
                        std::min<std::uint16_t>(m_nSamples, MaxSampleSlots - 1),
                        m_playBehaviour};

  // Versions before this one did not store the compatibility flag reliably.
  if (v < 0x01170246 && v != 0x01170000)
    m_playBehaviour.reset(0);
  upgrade.itCompatible = m_playBehaviour[0] && upgrade.itFamily;
  upgrade.xmCompatible = m_playBehaviour[0] && m_nType == ModTypeXm;

  UpgradeOldScales(upgrade);
  UpgradeMidiBendAndPanSwing(upgrade);
  UpgradeLibraryNames(upgrade);
  // Switches mix level preset 4 to preset 5 only for XM files saved from 0x01220719 through
  // 0x01230103.
  if (m_nType == ModTypeXm && InRange(v, 0x01220719, 0x01230103) && GetMixLevelType() == MixLevelType::Preset4)
    SelectMixLevelPreset(MixLevelType::Preset5);
  UpgradeSwingScales(upgrade);
  FlagOldFeatureBehaviours(upgrade);

  for (Pattern& pattern : m_Patterns) {
    if (!pattern.HasCells())
      continue;
    // A fresh context for each pattern restarts the column count at channel 0 and takes the
    // compatibility flag after its reset.
    UpgradeCellContext context{*this, 0, m_playBehaviour[0]};
    for (PatternCell& cell : pattern.GetCells())
      UpgradeFixPatternCell(context, cell);
  }

  // Runs after the pattern pass, so changes made by the tables do not reach the cell rewrite.
  ApplyVersionTables(upgrade);
  UpgradeSlideBehaviours(upgrade);
  UpgradeOplBehaviours(upgrade);
  UpgradePluginSlots(upgrade);
}

}  // namespace Korvane
