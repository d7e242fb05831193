// Per-format limit records: note ranges, command letters, categories and extension lookup.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "soundlib/model/CompatBehaviours.hpp"
#include "soundlib/model/FormatLimits.hpp"

using namespace Korvane;

TEST(FormatLimits, EveryRecordHasOneLetterPerCommand) {
  for (const FormatLimits* specs : FormatSpecsCollection) {
    // Labels any failure with the record's file extension, since the loop covers every record.
    SCOPED_TRACE(specs->fileExtension);
    // Letter strings are indexed by command type, so their length must match the number of types
    // exactly.
    EXPECT_EQ(std::strlen(specs->effectLetters), EffectTypeCount);
    EXPECT_EQ(std::strlen(specs->volumeLetters), VolumeEffectTypeCount);
    EXPECT_EQ(specs->GetEffectLetter(EffectType::None), ' ');
  }
}

TEST(FormatLimits, ModNotesAreThreeOctavesAroundMiddle) {
  const FormatLimits& mod = FormatSpecsMod;
  // Both ends of the range are checked: 25 and 108 are accepted, while 24 and 109 just outside are
  // rejected, as are 254 and 255.
  EXPECT_TRUE(mod.HasNote(0));
  EXPECT_TRUE(mod.HasNote(25));
  EXPECT_TRUE(mod.HasNote(108));
  EXPECT_FALSE(mod.HasNote(24));
  EXPECT_FALSE(mod.HasNote(109));
  EXPECT_FALSE(mod.HasNote(254));
  EXPECT_FALSE(mod.HasNote(255));
}

TEST(FormatLimits, SpecialNotesPerFormat) {
  struct Case {
    const FormatLimits* specs;
    std::uint8_t note;
    bool expected;
  };
  // Values above the ordinary note range are accepted per format. XM takes 255 but not 253 or 254,
  // and S3M takes 254 but not 255.
  const Case cases[] = {
      {&FormatSpecsZrkm, 251, true}, {&FormatSpecsZrkm, 252, true}, {&FormatSpecsItExtended, 251, false},
      {&FormatSpecsIt, 253, true},   {&FormatSpecsXm, 253, false},  {&FormatSpecsXm, 255, true},
      {&FormatSpecsXm, 254, false},  {&FormatSpecsS3m, 254, true},  {&FormatSpecsS3m, 255, false},
      {&FormatSpecsIt, 121, false},  {&FormatSpecsIt, 250, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.specs->HasNote(c.note), c.expected) << c.specs->fileExtension << " note " << int(c.note);
}

TEST(FormatLimits, CommandSupportFollowsLetters) {
  EXPECT_FALSE(FormatSpecsXm.HasEffect(EffectType::PanOscillation));
  EXPECT_TRUE(FormatSpecsXmExtended.HasEffect(EffectType::PanOscillation));
  // The parameter-only command has a blank letter in IT, which still counts as supported.
  EXPECT_TRUE(FormatSpecsIt.HasEffect(EffectType::ParameterOnly));
  EXPECT_FALSE(FormatSpecsZrkm.HasEffect(EffectType::ParameterOnly));
  // One command type can have different letters in different formats.
  EXPECT_EQ(FormatSpecsXm.GetEffectLetter(EffectType::ParameterOnly), 'W');
  EXPECT_EQ(FormatSpecsZrkm.GetEffectLetter(EffectType::MacroTriggerSmooth), '\\');
  EXPECT_EQ(FormatSpecsMod.GetEffectLetter(EffectType::SetVolume), 'C');
  EXPECT_FALSE(FormatSpecsMod.HasVolumeEffect(VolumeEffectType::SetVolume));
  EXPECT_TRUE(FormatSpecsZrkm.HasVolumeEffect(VolumeEffectType::OffsetToCue));
  EXPECT_FALSE(FormatSpecsItExtended.HasVolumeEffect(VolumeEffectType::OffsetToCue));
}

TEST(FormatLimits, ValuesBeyondTheCommandSetsAreUnsupported) {
  // Values past the last command type get the letter '?', count as unsupported and fall in the
  // Other category, instead of being read past the letter strings.
  for (const std::uint8_t value : {46, 255}) {
    const auto effect = static_cast<EffectType>(value);
    EXPECT_EQ(FormatSpecsZrkm.GetEffectLetter(effect), '?');
    EXPECT_FALSE(FormatSpecsZrkm.HasEffect(effect));
    EXPECT_EQ(GetEffectCategory(effect), EffectCategory::Other);
  }
  EXPECT_EQ(FormatSpecsZrkm.GetVolumeEffectLetter(static_cast<VolumeEffectType>(16)), '?');
  EXPECT_EQ(GetVolumeEffectCategory(static_cast<VolumeEffectType>(16)), EffectCategory::Other);
}

TEST(FormatLimits, Categories) {
  EXPECT_EQ(GetEffectCategory(EffectType::PositionJump), EffectCategory::Global);
  EXPECT_EQ(GetEffectCategory(EffectType::PanningSlide), EffectCategory::Panning);
  EXPECT_EQ(GetEffectCategory(EffectType::DetuneGlide), EffectCategory::Pitch);
  EXPECT_EQ(GetEffectCategory(EffectType::SetVolume), EffectCategory::Volume);
  EXPECT_EQ(GetVolumeEffectCategory(VolumeEffectType::PanSlideRight), EffectCategory::Panning);
  EXPECT_EQ(GetVolumeEffectCategory(VolumeEffectType::PitchSlideDown), EffectCategory::Pitch);
}

TEST(FormatLimits, ModuleTypeFromExtension) {
  struct Case {
    std::string text;
    ModuleType expected;
  };
  // A single leading dot and letter case are ignored. Two dots, a shortened name and empty text
  // give ModTypeNone.
  const Case cases[] = {{".S3M", ModTypeS3m}, {"zrkm", ModTypeZrkm},  {"It", ModTypeIt},   {"xm", ModTypeXm},
                        {"", ModTypeNone},    {"..mod", ModTypeNone}, {"mod", ModTypeMod}, {"mo", ModTypeNone}};
  for (auto c : cases) {
    // Copied before use so the failure message shows the text exactly as given.
    const std::string original = c.text;
    EXPECT_EQ(GetModuleTypeFromExtensionText(zrk::string_to_ustring(c.text)), c.expected) << original;
    // The ustring and std::string lookups must agree on every case.
    EXPECT_EQ(GetModuleTypeFromExtension(c.text), c.expected) << original;
  }
}

TEST(CompatBehaviourSet, NumberedBitsAndRange) {
  CompatBehaviourSet set;
  EXPECT_TRUE(set.none());
  // set returns the set itself, so calls chain; the two behaviours named here are bits 10 and 120.
  set.set(CompatPanClearsSurround).set(CompatResetNoteIsOne);
  EXPECT_TRUE(set[10]);
  EXPECT_TRUE(set.test(120));
  EXPECT_EQ(set.count(), 2u);
  CompatBehaviourSet copy = set;
  // Clearing a bit in the copy leaves the original as it was, so the two compare unequal.
  copy.reset(120);
  EXPECT_FALSE(copy == set);
  // 120 is the highest accepted index; set and reset both throw std::out_of_range at 121.
  EXPECT_THROW(set.set(121), std::out_of_range);
  EXPECT_THROW(set.reset(121), std::out_of_range);
}
