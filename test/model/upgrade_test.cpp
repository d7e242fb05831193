// The post-load upgrade of modules saved by older editor versions: behaviour switches by version,
// rescaled instrument values and rewritten pattern cells, on modules built in code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::make_module;

// Builds make_module(type, 4), marks it as last saved by the given version and sets the listed
// behaviour bits; the tests below pass an empty list and set the bits themselves.
std::unique_ptr<CSoundFile> MakeSaved(ModuleType type, std::uint32_t version,
                                      std::initializer_list<std::size_t> behaviours) {
  auto sndFile = make_module(type, 4);
  sndFile->m_dwLastSavedWithVersion = VersionWord(version);
  for (std::size_t n : behaviours)
    sndFile->m_playBehaviour.set(n);
  return sndFile;
}

// One expectation row: the bits in before are set first, then after UpgradeModule each bit in
// setAfter must be on and each in clearAfter off; bits listed in neither are not checked.
struct BehaviourCase {
  const char* name;
  ModuleType type;
  std::uint32_t version;
  std::vector<std::size_t> before;
  std::vector<std::size_t> setAfter;
  std::vector<std::size_t> clearAfter;
};

TEST(PostLoadUpgrade, BehavioursFollowTheVersionThatIntroducedThem) {
  // Bits 8..46 are expected on a compatible IT test build; the release of the same line also gets
  // 47 and 48.
  std::vector<std::size_t> itEarly;
  for (std::size_t n = 8; n <= 46; ++n)
    itEarly.push_back(n);
  std::vector<std::size_t> itRelease = itEarly;
  itRelease.push_back(47);
  itRelease.push_back(48);

  // The first two rows differ only in the low part of the version, which is enough to decide
  // whether 47 and 48 are set.
  const std::vector<BehaviourCase> cases = {
      // A test build after a release lacks what came later in that release's line...
      {"IT-compatible test build", ModTypeIt, 0x01240005, {0}, itEarly, {47, 48, 49}},
      // ...while the release itself counts as having everything of its own line.
      {"IT-compatible release", ModTypeIt, 0x01240000, {0}, itRelease, {49}},
      {"IT release keeps its line", ModTypeIt, 0x01290000, {104}, {104}, {}},
      {"IT test build loses later", ModTypeIt, 0x01290010, {104}, {}, {104}},
      {"XM 1.28", ModTypeXm, 0x01280000, {86, 88, 89, 90, 93, 98, 40, 112}, {86, 88, 89, 90}, {93, 98, 40, 112}},
      // These versions stored 86..90 as 77..81; the move happens after the XM table.
      {"XM renumbered",
       ModTypeXm,
       0x01270030,
       {77, 79, 86, 87, 88, 89, 90},
       {86, 88},
       {77, 78, 79, 80, 81, 87, 89, 90}},
      {"very old file", ModTypeXm, 0x01160000, {}, {8, 98}, {0}},
      {"S3M before the table", ModTypeS3m, 0x01270000, {96, 106, 57, 82}, {82}, {96, 106, 57}},
  };
  // Each row starts from a fresh module, so no bit carries over from one case to the next.
  for (const BehaviourCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto sndFile = MakeSaved(c.type, c.version, {});
    for (std::size_t n : c.before)
      sndFile->m_playBehaviour.set(n);
    sndFile->UpgradeModule();
    for (std::size_t n : c.setAfter)
      EXPECT_TRUE(sndFile->m_playBehaviour[n]) << "behaviour " << n;
    for (std::size_t n : c.clearAfter)
      EXPECT_FALSE(sndFile->m_playBehaviour[n]) << "behaviour " << n;
  }
}

TEST(PostLoadUpgrade, InstrumentValuesAreRescaled) {
  // Each row holds three stored instrument values beside the exact results expected after the
  // upgrade; the third row shows a volume swing of 65 capped at 100.
  struct Case {
    std::uint8_t volumeSwing, expectedVolumeSwing;
    std::int8_t separation, expectedSeparation;
    std::uint8_t panSwing, expectedPanSwing;
  };
  // A 1.19 XM file: volume swing to percent, separation halved twice, pan swing to a quarter.
  const Case cases[] = {
      {64, 100, 8, 2, 4, 1},
      {32, 50, -3, -1, 9, 3},
      {65, 100, 1, 1, 0, 0},
  };
  // A fresh 1.19 XM module per row, so each instrument is upgraded only once.
  for (const Case& c : cases) {
    auto sndFile = MakeSaved(ModTypeXm, 0x01190000, {});
    // Slot 1 is taken and the count raised to 1 so the instrument counts as part of the module
    // during the upgrade.
    InstrumentRecord* ins = sndFile->TakeInstrumentSlot(1);
    ASSERT_NE(ins, nullptr);
    sndFile->m_nInstruments = 1;
    ins->m_volumeSwing = c.volumeSwing;
    ins->m_pitchPanSeparation = c.separation;
    ins->m_panSwing = c.panSwing;
    sndFile->UpgradeModule();
    EXPECT_EQ(ins->m_volumeSwing, c.expectedVolumeSwing);
    EXPECT_EQ(ins->m_pitchPanSeparation, c.expectedSeparation);
    EXPECT_EQ(ins->m_panSwing, c.expectedPanSwing);
  }
}

TEST(PostLoadUpgrade, OldAutoVibratoGetsFullSweepAndMidiInstrumentsAWideBend) {
  auto sndFile = MakeSaved(ModTypeIt, 0x01170300, {});
  // Sample 1 has vibrato depth but no sweep and gets the full sweep 255; sample 2 has no vibrato
  // and keeps 0.
  sndFile->m_nSamples = 2;
  sndFile->m_Samples[1].m_vibratoDepth = 4;
  sndFile->m_Samples[2].m_vibratoSweep = 0;  // no vibrato at all: stays
  InstrumentRecord* ins = sndFile->TakeInstrumentSlot(1);
  ASSERT_NE(ins, nullptr);
  sndFile->m_nInstruments = 1;
  // An instrument on MIDI channel 3 is expected to get a pitch-wheel depth of 13, and the module
  // the plugin pitch-slide behaviour.
  ins->m_midiChannel = 3;
  sndFile->UpgradeModule();
  EXPECT_EQ(sndFile->m_Samples[1].m_vibratoSweep, 255);
  EXPECT_EQ(sndFile->m_Samples[2].m_vibratoSweep, 0);
  EXPECT_EQ(ins->m_midiPitchWheelDepth, 13);
  EXPECT_TRUE(sndFile->m_playBehaviour[CompatPluginPitchSlideAllTicks]);
}

TEST(PostLoadUpgrade, OldPluginDataIsConverted) {
  auto sndFile = MakeSaved(ModTypeIt, 0x01280000, {});
  // Both slots carry the same first id but different second ids: one is expected to be renamed as
  // the legacy variant, the other to have its parameters rescaled in place.
  MixPluginSlot& legacy = sndFile->m_MixPlugins[0];
  legacy.m_info.m_pluginId1 = 0x44584D4F;
  legacy.m_info.m_pluginId2 = 0xEFCA3D92;
  legacy.m_pluginData.resize(32);
  MixPluginSlot& scaled = sndFile->m_MixPlugins[1];
  scaled.m_info.m_pluginId1 = 0x44584D4F;
  scaled.m_info.m_pluginId2 = 0xEF3E932C;
  scaled.m_pluginData.resize(24);
  const float stored[] = {0.5f, 0.0f};  // 0 would go below the range: clamped to 0
  std::memcpy(scaled.m_pluginData.data() + 12, stored, sizeof(stored));

  sndFile->UpgradeModule();
  EXPECT_STREQ(legacy.m_info.m_libraryName, "Flanger (Legacy)");
  float converted[2] = {};
  std::memcpy(converted, scaled.m_pluginData.data() + 12, sizeof(converted));
  // The stored 0.5 is expected to read 999/1999 after conversion; the 0 stays at 0.
  EXPECT_FLOAT_EQ(converted[0], 999.0f / 1999.0f);
  EXPECT_EQ(converted[1], 0.0f);
  EXPECT_TRUE(sndFile->m_playBehaviour[117]);
}

struct CellCase {
  const char* name;
  ModuleType type;
  std::uint32_t version;
  std::vector<PatternCell> row;       // one row of four channels, before
  std::vector<PatternCell> expected;  // after
};

// Fills note, effect, parameter and volume column; the instrument keeps the PatternCell default.
PatternCell Cell(EffectType command, std::uint8_t param, VolumeEffectType volcmd = VolumeEffectType::None,
                 std::uint8_t vol = 0, std::uint8_t note = NoteNone) {
  PatternCell cell;
  cell.note = note;
  cell.command = command;
  cell.param = param;
  cell.volcmd = volcmd;
  cell.vol = vol;
  return cell;
}

// Compares note, instrument, both commands and both parameters.
bool SameCell(const PatternCell& a, const PatternCell& b) {
  return a.note == b.note && a.instr == b.instr && a.volcmd == b.volcmd && a.command == b.command && a.vol == b.vol &&
         a.param == b.param;
}

TEST(PostLoadUpgrade, PatternCellsAreRewritten) {
  using E = EffectType;
  using VE = VolumeEffectType;
  // A default cell for the channels a case leaves alone; it must come through the upgrade
  // unchanged.
  const PatternCell empty;
  const std::vector<CellCase> cases = {
      {"IT note cut with parameter 0",
       ModTypeIt,
       0x01170240,
       {Cell(E::ExtendedGroupS, 0xC0, VE::None, 0, 49), Cell(E::ExtendedGroupS, 0xD0), empty, empty},
       {Cell(E::None, 0xC0, VE::None, 0, NoteCut), Cell(E::None, 0xD0), empty, empty}},
      {"S3M pattern delays: rightmost wins",
       ModTypeS3m,
       0x01190000,
       {Cell(E::ExtendedGroupS, 0xE2), empty, Cell(E::ExtendedGroupS, 0xE3), empty},
       {Cell(E::None, 0xE2), empty, Cell(E::ExtendedGroupS, 0xE3), empty}},
      {"S3M global volume clamp",
       ModTypeS3m,
       0x01180000,
       {Cell(E::SetGlobalVolume, 0x50), empty, empty, empty},
       {Cell(E::SetGlobalVolume, 0x40), empty, empty, empty}},
      {"XM volume-column slide to note merges",
       ModTypeXm,
       0x01200000,
       {Cell(E::SlideToNote, 4, VE::SlideToNote, 3), empty, empty, empty},
       {Cell(E::SlideToNote, 0x34), empty, empty, empty}},
      {"IT slide with both nibbles keeps the low one",
       ModTypeIt,
       0x01190000,
       {Cell(E::VolumeSlide, 0x23), Cell(E::VolumeSlide, 0x2F), empty, empty},
       {Cell(E::VolumeSlide, 0x03), Cell(E::VolumeSlide, 0x2F), empty, empty}},
      {"XM vibrato depth beside vibrato",
       ModTypeXm,
       0x01250000,
       {Cell(E::Vibrato, 0x40, VE::VibratoDepth, 5), empty, empty, empty},
       {Cell(E::Vibrato, 0x45), empty, empty, empty}},
      {"current file untouched",
       ModTypeXm,
       0x01300000,
       {Cell(E::Vibrato, 0x40, VE::VibratoDepth, 5), empty, empty, empty},
       {Cell(E::Vibrato, 0x40, VE::VibratoDepth, 5), empty, empty, empty}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto sndFile = MakeSaved(c.type, c.version, {});
    // Pattern 0 is inserted and only row 1 is filled, one cell per channel.
    ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 2));
    Pattern& pattern = sndFile->m_Patterns[0];
    for (std::uint16_t ch = 0; ch < 4; ++ch)
      pattern.GetCell(1, ch) = c.row[ch];
    // Every channel of row 1 must match exactly, so a rewrite that spills into a neighbouring cell
    // or leaves a volume command behind fails.
    sndFile->UpgradeModule();
    for (std::uint16_t ch = 0; ch < 4; ++ch)
      EXPECT_TRUE(SameCell(pattern.GetCell(1, ch), c.expected[ch])) << "channel " << ch;
  }
}

}  // namespace
