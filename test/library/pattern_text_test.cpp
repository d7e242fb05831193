// Pattern cell text and highlighting: field texts per format, whole cells fitted to a width, and
// addresses outside the module.
#include <gtest/gtest.h>

#include "libkorvane/pattern_text.hpp"
#include "soundlib/model/TuningSet.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;
using korvane::format_and_highlight_pattern_row_channel;
using korvane::format_and_highlight_pattern_row_channel_command;
using korvane_test::make_module;

namespace {

PatternCell make_cell(std::uint8_t note, std::uint8_t instr, VolumeEffectType volcmd, std::uint8_t vol,
                      EffectType command, std::uint8_t param) {
  PatternCell cell;
  cell.note = note;
  cell.instr = instr;
  cell.volcmd = volcmd;
  cell.vol = vol;
  cell.command = command;
  cell.param = param;
  return cell;
}

// A module of the given format with one 4-row pattern of 2 channels; the cell sits at row 1, channel 1.
std::unique_ptr<CSoundFile> module_with_cell(ModuleType type, const PatternCell& cell) {
  auto sndFile = make_module(type, 2);
  EXPECT_TRUE(sndFile->m_Patterns.Insert(0, 4));
  sndFile->m_Patterns[0].GetCell(1, 1) = cell;
  return sndFile;
}

constexpr auto VolNone = VolumeEffectType::None;
constexpr auto FxNone = EffectType::None;
// A parameter-control event whose command byte carries more than the 12 bits that count.
const PatternCell pcCell = make_cell(NotePc, 2, VolumeEffectType::SetPanning, 0x12, EffectType{0x13}, 0xE7);

}  // namespace

TEST(PatternText, WholeCellUsesTheFormatsLettersAndHighlightClasses) {
  struct Case {
    const char* what;
    ModuleType type;
    PatternCell cell;
    const char* text;
    const char* highlight;
  };
  const Case cases[] = {
      {"empty cell", ModTypeXm, PatternCell{}, "... .. .. ...", "... .. .. ..."},
      {"MOD volume slide", ModTypeMod, make_cell(61, 1, VolNone, 0, EffectType::VolumeSlide, 0x0F), "C-5 01 .. A0F",
       "nnn ii .. eff"},
      {"S3M volume slide", ModTypeS3m,
       make_cell(61, 1, VolumeEffectType::SetVolume, 0x40, EffectType::VolumeSlide, 0x0F), "C-5 01v40 D0F",
       "nnn iiuvv eff"},
      {"XM volume slide", ModTypeXm, make_cell(61, 1, VolumeEffectType::SetVolume, 0x40, EffectType::VolumeSlide, 0x0F),
       "C-5 01v40 A0F", "nnn iiuvv eff"},
      {"MOD has no volume letters", ModTypeMod, make_cell(61, 1, VolumeEffectType::SetVolume, 0x40, FxNone, 0),
       "C-5 01?40 ...", "nnn iiuvv ..."},
      {"XM speed, key off", ModTypeXm,
       make_cell(NoteKeyOff, 0, VolumeEffectType::VolumeSlideUp, 5, EffectType::SetSpeed, 6), "=== ..c05 F06",
       "mmm ..uvv eff"},
      {"IT speed, note cut", ModTypeIt, make_cell(NoteCut, 0, VolNone, 0x33, EffectType::SetSpeed, 6), "^^^ .. .. A06",
       "mmm .. .. eff"},
      {"sharp note, parameter without command", ModTypeIt, make_cell(50, 0x1A, VolNone, 0, FxNone, 0x77),
       "C#4 1A .. ...", "nnn ii .. ..."},
      {"parameter control", ModTypeZrkm, pcCell, "PC  02 12 3E7", "mmm ii vv eff"},
      {"smooth parameter control", ModTypeZrkm, make_cell(NotePcSmooth, 0, VolNone, 0, FxNone, 0), "PCs .. 00 000",
       "mmm .. vv eff"},
      {"note above B-9 is no note", ModTypeIt, make_cell(121, 0, VolNone, 0, FxNone, 0), "... .. .. ...",
       "... .. .. ..."},
  };
  for (const Case& c : cases) {
    auto sndFile = module_with_cell(c.type, c.cell);
    const auto [text, highlight] = format_and_highlight_pattern_row_channel(*sndFile, 0, 1, 1, 0, false);
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(highlight, c.highlight) << c.what;
    EXPECT_EQ(text.size(), highlight.size()) << c.what;
  }
}

TEST(PatternText, SingleFieldsOfACell) {
  struct Case {
    const char* what;
    ModuleType type;
    PatternCell cell;
    // note, instrument, volume command, effect command, volume value, parameter
    const char* text[6];
    const char* highlight[6];
  };
  const Case cases[] = {
      {"empty", ModTypeIt, PatternCell{}, {"...", "..", " ", ".", "..", ".."}, {"...", "..", " ", ".", "..", ".."}},
      {"XM vibrato",
       ModTypeXm,
       make_cell(50, 0x1A, VolumeEffectType::SetVolume, 0x20, EffectType::Vibrato, 0x48),
       {"C#4", "1A", "v", "4", "20", "48"},
       {"nnn", "ii", "u", "e", "vv", "ff"}},
      {"IT vibrato",
       ModTypeIt,
       make_cell(50, 0x1A, VolumeEffectType::SetVolume, 0x20, EffectType::Vibrato, 0x48),
       {"C#4", "1A", "v", "H", "20", "48"},
       {"nnn", "ii", "u", "e", "vv", "ff"}},
      // Values without a command are not shown.
      {"bare values",
       ModTypeIt,
       make_cell(0, 0, VolNone, 0x20, FxNone, 0x48),
       {"...", "..", " ", ".", "..", ".."},
       {"...", "..", " ", ".", "..", ".."}},
      // The 12-bit value: its top digit in the effect field, the low byte as the parameter.
      {"parameter control",
       ModTypeZrkm,
       pcCell,
       {"PC ", "02", " ", "3", "12", "E7"},
       {"mmm", "ii", " ", "e", "vv", "ff"}},
  };
  for (const Case& c : cases) {
    auto sndFile = module_with_cell(c.type, c.cell);
    for (int field = 0; field < 6; field++) {
      const auto [text, highlight] = format_and_highlight_pattern_row_channel_command(*sndFile, 0, 1, 1, field);
      EXPECT_EQ(text, c.text[field]) << c.what << " field " << field;
      EXPECT_EQ(highlight, c.highlight[field]) << c.what << " field " << field;
    }
  }
}

TEST(PatternText, WholeCellIsFittedToTheWidth) {
  struct Case {
    std::size_t width;
    bool pad;
    const char* text;
    const char* highlight;
  };
  const Case cases[] = {
      {0, true, "C-5 01v40 A0F", "nnn iiuvv eff"},  // 0: every column, never padded
      {13, false, "C-5 01v40 A0F", "nnn iiuvv eff"},
      {16, true, "C-5 01v40 A0F   ", "nnn iiuvv eff   "},
      {16, false, "C-5 01v40 A0F", "nnn iiuvv eff"},
      {12, true, "C-5 01v40   ", "nnn iiuvv   "},  // no room for the effect column
      {9, false, "C-5 01v40", "nnn iiuvv"},
      {8, true, "C-5 01  ", "nnn ii  "},
      {5, true, "C-5  ", "nnn  "},
      {5, false, "C-5", "nnn"},
      {2, true, "C-", "nn"},  // the note itself is cut
  };
  auto sndFile =
      module_with_cell(ModTypeXm, make_cell(61, 1, VolumeEffectType::SetVolume, 0x40, EffectType::VolumeSlide, 0x0F));
  for (const Case& c : cases) {
    const auto [text, highlight] = format_and_highlight_pattern_row_channel(*sndFile, 0, 1, 1, c.width, c.pad);
    EXPECT_EQ(text, c.text) << "width " << c.width << " pad " << c.pad;
    EXPECT_EQ(highlight, c.highlight) << "width " << c.width << " pad " << c.pad;
  }
}

// An own-format instrument's tuning names its notes with any text of the file: the cell is cut and
// filled by characters, never inside one, every character of the name gets the note class, and the
// bytes stay as stored (the player cleans what it prints).
TEST(PatternText, TuningNoteNamesAreCutByCharacters) {
  const std::string sun = "\xE6\x97\xA5";  // one CJK character of three bytes
  const std::string book = "\xE6\x9C\xAC";
  const std::string lone_csi = "\x9B";  // an 8-bit CSI byte, no UTF-8
  auto sndFile = make_module(ModTypeZrkm, 1);
  sndFile->m_pTunings = std::make_unique<TuningSet>();
  auto tuning = std::make_unique<Tuning>();
  ASSERT_TRUE(tuning->CreateGeometric(12, 2.0f, -64, 63));
  tuning->SetNoteName(0, zrk::string_to_ustring(sun + book));
  tuning->SetNoteName(1, zrk::string_to_ustring(lone_csi + "2J"));
  sndFile->m_Instruments[1] = std::make_unique<InstrumentRecord>(1);
  sndFile->m_Instruments[1]->m_tuning = sndFile->m_pTunings->AddTuning(std::move(tuning));
  sndFile->m_nInstruments = 1;
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 2));
  sndFile->m_Patterns[0].GetCell(0, 0) = make_cell(61, 1, VolNone, 0, FxNone, 0);
  sndFile->m_Patterns[0].GetCell(1, 0) = make_cell(62, 1, VolNone, 0, FxNone, 0);

  struct Case {
    std::int32_t row;
    std::size_t width;
    std::string text;
    const char* highlight;
  };
  const Case cases[] = {
      {0, 0, sun + book + "5 01 .. ...", "nnn ii .. ..."},
      {0, 1, sun, "n"},
      {0, 2, sun + book, "nn"},
      {0, 5, sun + book + "5  ", "nnn  "},
      {0, 6, sun + book + "5 01", "nnn ii"},
      {1, 2, lone_csi + "2", "nn"},
      {1, 5, lone_csi + "2J5 ", "nnnn "},
  };
  for (const Case& c : cases) {
    const auto [text, highlight] = format_and_highlight_pattern_row_channel(*sndFile, 0, c.row, 0, c.width, true);
    EXPECT_EQ(text, c.text) << "row " << c.row << " width " << c.width;
    EXPECT_EQ(highlight, c.highlight) << "row " << c.row << " width " << c.width;
  }
}

TEST(PatternText, AddressesOutsideTheModuleGiveEmptyOrBlankTexts) {
  struct Case {
    const char* what;
    std::int32_t pattern, row, channel;
  };
  const Case cases[] = {
      {"negative pattern", -1, 0, 0},     {"pattern 0x10000", 0x10000, 0, 0}, {"pattern without cells", 1, 0, 0},
      {"pattern past the list", 7, 0, 0}, {"negative row", 0, -1, 0},         {"row count", 0, 4, 0},
      {"negative channel", 0, 0, -1},     {"channel count", 0, 0, 2},
  };
  auto sndFile = module_with_cell(ModTypeIt, make_cell(61, 1, VolNone, 0, FxNone, 0));
  ASSERT_TRUE(sndFile->m_Patterns.Insert(2, 4));  // leaves pattern 1 without cells
  for (const Case& c : cases) {
    for (int field = 0; field < 6; field++)
      EXPECT_EQ(format_and_highlight_pattern_row_channel_command(*sndFile, c.pattern, c.row, c.channel, field),
                std::make_pair(std::string(), std::string()))
          << c.what;
    EXPECT_EQ(format_and_highlight_pattern_row_channel(*sndFile, c.pattern, c.row, c.channel, 8, true),
              std::make_pair(std::string(8, ' '), std::string(8, ' ')))
        << c.what;
    EXPECT_EQ(format_and_highlight_pattern_row_channel(*sndFile, c.pattern, c.row, c.channel, 8, false),
              std::make_pair(std::string(), std::string()))
        << c.what;
  }
  // A valid cell with a field number outside 0..5; the same cell answers field 0.
  for (int field : {-1, 6})
    EXPECT_EQ(format_and_highlight_pattern_row_channel_command(*sndFile, 0, 1, 1, field),
              std::make_pair(std::string(), std::string()))
        << field;
  EXPECT_EQ(format_and_highlight_pattern_row_channel_command(*sndFile, 0, 1, 1, 0).first, "C-5");
}

TEST(PatternText, ChannelCountRaisedAfterThePatternWasBuiltReadsNoFurther) {
  // Patterns hold rows x channels cells from when they were allocated; a larger count read later
  // must not reach past them.
  auto sndFile = module_with_cell(ModTypeIt, PatternCell{});
  sndFile->m_nChannels = 3;
  EXPECT_EQ(format_and_highlight_pattern_row_channel(*sndFile, 0, 3, 2, 0, false),
            std::make_pair(std::string(), std::string()));
}
