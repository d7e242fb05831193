// Module types, their save-format families and the behaviour sets the pre-load initialisation gives
// each family.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

// Builds the inclusive run of bit indices from first to last, so Range(7, 48) yields the 42
// indices 7, 8, …, 48. It yields an empty list when first is greater than last.
std::vector<std::size_t> Range(std::size_t first, std::size_t last) {
  std::vector<std::size_t> bits;
  for (std::size_t n = first; n <= last; ++n)
    bits.push_back(n);
  return bits;
}

// Concatenates the parts and sorts them ascending, so every expected list is in ascending order
// however its parts were written. Duplicates are kept rather than merged, so parts must not
// overlap.
std::vector<std::size_t> Join(std::initializer_list<std::vector<std::size_t>> parts) {
  std::vector<std::size_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

// The IT behaviour set is bit 0, the run 7 to 48 and ten single bits, which makes 53 indices. The
// ZRKM sets below are built on it.
const std::vector<std::size_t> kItSet = Join({{0}, Range(7, 48), {50, 87, 88, 100, 102, 103, 104, 115, 119, 120}});
// The XM set is seven single bits, the run 51 to 76 and seven more single bits, which makes 40
// indices.
const std::vector<std::size_t> kXmSet = Join({{0, 4, 8, 9, 10, 17, 40}, Range(51, 76), {86, 88, 89, 90, 93, 98, 112}});
const std::vector<std::size_t> kS3mSet = {0, 8, 10, 47, 57, 77, 78, 79, 80, 82, 88, 96, 106, 107, 111, 113, 118};
// The own format's default list is written out in full rather than derived from kItSet, because it
// also holds bits such as 99 and 105 that IT lacks. DefaultPerFamily checks that it has 31
// entries.
const std::vector<std::size_t> kOwnDefault = {7,  9,  10, 13, 15, 16, 17, 18, 20, 21, 24, 25,  26,  28,  30, 31,
                                              33, 34, 39, 41, 44, 45, 46, 47, 48, 50, 99, 102, 104, 105, 115};

// Takes the list by value and removes every occurrence of bit from that copy. A bit that is absent
// leaves the list unchanged.
std::vector<std::size_t> Without(std::vector<std::size_t> bits, std::size_t bit) {
  bits.erase(std::remove(bits.begin(), bits.end(), bit), bits.end());
  return bits;
}

// ZRKM supports the IT set plus 99, 105 and 111. MTM and ModTypeNone both get the same short set
// {0, 7, 8, 10}. Streaming the type in hex names the failing case when an expectation fails.
TEST(BehaviourSets, SupportedPerFamily) {
  struct Case {
    ModuleType type;
    std::vector<std::size_t> bits;
  };
  const Case cases[] = {
      {ModTypeMod, {5, 83, 84, 85, 88, 89, 91, 92}},
      {ModTypeS3m, kS3mSet},
      {ModTypeXm, kXmSet},
      {ModTypeIt, kItSet},
      {ModTypeZrkm, Join({kItSet, {99, 105, 111}})},
      {ModTypeMtm, {0, 7, 8, 10}},
      {ModTypeNone, {0, 7, 8, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvane_test::behaviour_bits(CSoundFile::SupportedCompatBehaviours(c.type)), c.bits)
        << std::hex << c.type;
}

// Defaults are a subset of what each family supports. MOD enables only 88, S3M enables everything
// but 107, XM everything but 4, and IT its whole set. ULT, which is not a family, gets {0, 7, 8,
// 10}.
TEST(BehaviourSets, DefaultPerFamily) {
  struct Case {
    ModuleType type;
    std::vector<std::size_t> bits;
  };
  const Case cases[] = {
      {ModTypeMod, {88}},  {ModTypeS3m, Without(kS3mSet, 107)}, {ModTypeXm, Without(kXmSet, 4)},
      {ModTypeIt, kItSet}, {ModTypeZrkm, kOwnDefault},          {ModTypeUlt, {0, 7, 8, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvane_test::behaviour_bits(CSoundFile::DefaultCompatBehaviours(c.type)), c.bits) << std::hex << c.type;
  // Pins the length of the hand-written list, so an entry lost or added while editing it shows up
  // here.
  EXPECT_EQ(kOwnDefault.size(), 31u);
}

// Bit 120 was set on an IT module, and afterwards only {0, 7, 8, 10} remains. So the call replaces
// the whole set, and it takes the set from the type it is given, not from the module's own type.
TEST(BehaviourSets, SetDefaultTakesTheTypeItself) {
  auto sndFile = korvane_test::make_module(ModTypeIt, 4);
  sndFile->m_playBehaviour.set(120);
  sndFile->SetDefaultCompatBehaviours(ModTypeMtm);  // not a family: the fallback set
  EXPECT_EQ(korvane_test::behaviour_bits(sndFile->m_playBehaviour), (std::vector<std::size_t>{0, 7, 8, 10}));
}

// Each module is built with four channels and nothing else. ModTypeNone and most foreign types
// save as IT, and ModTypeReserved saves as ZRKM. MED falls to MOD here only because the module has
// no instruments and no patterns.
TEST(ModuleFamilies, BestSaveFormat) {
  struct Case {
    ModuleType type;
    ModuleType family;
  };
  const Case cases[] = {
      {ModTypeNone, ModTypeIt},       {ModTypeMod, ModTypeMod},
      {ModTypeS3m, ModTypeS3m},       {ModTypeXm, ModTypeXm},
      {ModTypeIt, ModTypeIt},         {ModTypeZrkm, ModTypeZrkm},
      {ModTypeReserved, ModTypeZrkm}, {ModTypeMtm, ModTypeS3m},
      {ModType669, ModTypeS3m},       {ModTypeStm, ModTypeS3m},
      {ModTypeFar, ModTypeS3m},       {ModTypeAmf, ModTypeS3m},
      {ModTypeDsm, ModTypeS3m},       {ModTypeAmfAsylum, ModTypeMod},
      {ModTypeStp, ModTypeMod},       {ModTypeDigi, ModTypeMod},
      {ModTypeSfx, ModTypeMod},       {ModTypeUlt, ModTypeIt},
      {ModTypeDtm, ModTypeIt},        {ModTypeAms, ModTypeIt},
      {ModTypeMdl, ModTypeIt},        {ModTypeOkt, ModTypeIt},
      {ModTypeDmf, ModTypeIt},        {ModTypePtm, ModTypeIt},
      {ModTypeDbm, ModTypeIt},        {ModTypeMt2, ModTypeIt},
      {ModTypeJ2b, ModTypeIt},        {ModTypeImf, ModTypeIt},
      {ModTypePlm, ModTypeIt},        {ModTypeMed, ModTypeMod},  // no instruments, no patterns
  };
  for (const Case& c : cases) {
    auto sndFile = korvane_test::make_module(c.type, 4);
    EXPECT_EQ(sndFile->BestSaveFormat(), c.family) << std::hex << c.type;
  }
}

// Two 64-row patterns and no instruments still give MOD. One instrument switches the result to XM.
// With instruments back at zero, adding a 128-row pattern also gives XM, so row count matters as
// well as instruments.
TEST(ModuleFamilies, MedDependsOnPatternsAndInstruments) {
  auto sndFile = korvane_test::make_module(ModTypeMed, 4);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 64));
  ASSERT_TRUE(sndFile->m_Patterns.Insert(1, 64));
  EXPECT_EQ(sndFile->BestSaveFormat(), ModTypeMod);
  sndFile->m_nInstruments = 1;
  EXPECT_EQ(sndFile->BestSaveFormat(), ModTypeXm);
  sndFile->m_nInstruments = 0;
  ASSERT_TRUE(sndFile->m_Patterns.Insert(2, 128));
  EXPECT_EQ(sndFile->BestSaveFormat(), ModTypeXm);
}

// The type is stored as STM itself, while behaviours and specifications follow its family. The
// behaviours are S3M's defaults (the S3M set without 107), and the specs are the very object
// SpecsForType returns for S3M, compared by address.
TEST(ModuleFamilies, SetModuleTypeFollowsTheFamily) {
  auto sndFile = korvane_test::make_module(ModTypeIt, 4);
  sndFile->SetModuleType(ModTypeStm);
  EXPECT_EQ(sndFile->GetType(), ModTypeStm);
  EXPECT_EQ(korvane_test::behaviour_bits(sndFile->m_playBehaviour), Without(kS3mSet, 107));
  EXPECT_EQ(&sndFile->GetModSpecifications(), &CSoundFile::SpecsForType(ModTypeS3m));
}

}  // namespace
