// The pre-load initialisation: the family, behaviours and specification it picks for a module type,
// and the song defaults it sets before a reader fills the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

// The set is taken by value, so the shared IT set stays whole when one bit is cleared from the
// copy.
CompatBehaviourSet Without(CompatBehaviourSet set, std::size_t bit) { return set.reset(bit); }

// A type can borrow another family's rules and specification. MED is decided by its first
// pattern's row count (64 rows gives MOD, 128 gives XM), and PSM by its channel count (16 gives
// S3M, 17 gives IT).
TEST(InitializeForLoad, BehavioursOfEachFamily) {
  struct Case {
    const char* what;
    ModuleType type;
    std::uint16_t channels;
    std::uint32_t patternRows;  // 0: no pattern
    ModuleType family;
    CompatBehaviourSet behaviours;
  };
  // DefaultCompatBehaviours is called once here and reused for the IT, ULT and PSM cases.
  const CompatBehaviourSet it = CSoundFile::DefaultCompatBehaviours(ModTypeIt);
  const Case cases[] = {
      {"MOD", ModTypeMod, 4, 64, ModTypeMod, CompatBehaviourSet{}.set(CompatDelayRepeatsWithRow)},
      {"S3M", ModTypeS3m, 4, 0, ModTypeS3m, CSoundFile::DefaultCompatBehaviours(ModTypeS3m)},
      {"IT", ModTypeIt, 4, 0, ModTypeIt, it},
      {"ULT: IT rules without note 1", ModTypeUlt, 4, 0, ModTypeIt, Without(it, CompatResetNoteIsOne)},
      {"own format", ModTypeZrkm, 4, 0, ModTypeZrkm, CSoundFile::DefaultCompatBehaviours(ModTypeZrkm)},
      {"MED, 64 rows", ModTypeMed, 4, 64, ModTypeMod, CompatBehaviourSet{}.set(CompatDelayRepeatsWithRow)},
      {"MED, 128 rows", ModTypeMed, 4, 128, ModTypeXm, CSoundFile::DefaultCompatBehaviours(ModTypeXm)},
      {"PSM, 16 channels", ModTypePsm, 16, 0, ModTypeS3m, CSoundFile::DefaultCompatBehaviours(ModTypeS3m)},
      {"PSM, 17 channels", ModTypePsm, 17, 0, ModTypeIt, Without(it, CompatResetNoteIsOne)},
  };
  for (const Case& c : cases) {
    // The module starts untyped so that InitializeForLoad alone picks the family. The pattern is
    // inserted before the call because the MED cases depend on its rows, even though the call
    // later clears all patterns.
    auto sndFile = korvane_test::make_module(ModTypeNone, c.channels);
    if (c.patternRows != 0) {
      ASSERT_TRUE(sndFile->m_Patterns.Insert(0, c.patternRows));
    }
    sndFile->InitializeForLoad(c.type);
    EXPECT_EQ(sndFile->GetType(), c.type) << c.what;
    EXPECT_EQ(korvane_test::behaviour_bits(sndFile->m_playBehaviour), korvane_test::behaviour_bits(c.behaviours))
        << c.what;
    // Specifications are compared by address, since every family has one shared specification
    // object.
    EXPECT_EQ(&sndFile->GetModSpecifications(), &CSoundFile::SpecsForType(c.family)) << c.what;
  }
  // The own format's defaults are its fixed list of 31.
  EXPECT_EQ(CSoundFile::DefaultCompatBehaviours(ModTypeZrkm).count(), 31u);
}

// In PSM, a channel with a volume other than 64 or with the surround flag moves the module to IT.
// A mute flag does not.
TEST(InitializeForLoad, PsmChannelSettingsDecideTheFamily) {
  struct Case {
    std::uint32_t flags;
    std::uint16_t volume;
    ModuleType family;
  };
  const Case cases[] = {
      {0, 64, ModTypeS3m},
      {0, 63, ModTypeIt},
      {ChnSurround, 64, ModTypeIt},
      {ChnMute, 64, ModTypeS3m},
  };
  // Only the last of the 16 channels is changed, which shows that the check reaches the end of the
  // channel count.
  for (const Case& c : cases) {
    auto sndFile = korvane_test::make_module(ModTypePsm, 16);
    sndFile->m_ChannelSettings[15].m_flags = c.flags;
    sndFile->m_ChannelSettings[15].m_volume = c.volume;
    EXPECT_EQ(sndFile->BestSaveFormat(), c.family) << c.flags << " " << c.volume;
  }
  // Channels past the channel count do not count.
  auto sndFile = korvane_test::make_module(ModTypePsm, 8);
  sndFile->m_ChannelSettings[8].m_volume = 10;
  EXPECT_EQ(sndFile->BestSaveFormat(), ModTypeS3m);
}

// The module is filled with state from an earlier IT song. The checks below show which parts a
// load resets and which it leaves for the reader.
TEST(InitializeForLoad, SongDefaultsAndWhatIsCleared) {
  auto sndFile = korvane_test::make_module(ModTypeIt, 8);
  ASSERT_NE(sndFile->TakeInstrumentSlot(2, 1), nullptr);
  sndFile->m_nSamples = 5;
  std::strcpy(sndFile->m_szNames[3].data(), "kick");
  sndFile->m_SongFlags = SongLinearSlides;
  sndFile->m_songName = "title";
  sndFile->m_songArtist = "artist";
  sndFile->m_songMessage = "message";
  sndFile->m_modFormat.type = "it";
  sndFile->m_FileHistory.resize(2);
  sndFile->m_tempoSwing.assign(4, 1u << 24);
  sndFile->m_dwLastSavedWithVersion = VersionWord{0x01020304};
  sndFile->m_ChannelSettings[3].m_pan = 10;
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 64));
  sndFile->Order().Append(0);

  sndFile->InitializeForLoad(ModTypeMod);

  // MOD replaces whatever flags were set with SongAmigaPlayback, and S3M starts with no song flags
  // at all.
  EXPECT_EQ(sndFile->m_SongFlags, SongAmigaPlayback);
  EXPECT_EQ(sndFile->m_Instruments[2], nullptr);
  EXPECT_EQ(sndFile->GetNumInstruments(), 0);
  EXPECT_EQ(sndFile->GetNumSamples(), 0);
  EXPECT_EQ(sndFile->GetNumChannels(), 0);
  EXPECT_EQ(sndFile->m_nSamplePreAmp, 48u);
  EXPECT_EQ(sndFile->m_nSynthVolume, 48u);
  EXPECT_EQ(sndFile->m_nOplVolumeFactor, 0x10000u);
  EXPECT_EQ(sndFile->m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile->m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile->m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(sndFile->m_nMinPeriod, 16u);
  EXPECT_EQ(sndFile->m_nMaxPeriod, 0x7FFFu);
  EXPECT_EQ(sndFile->m_nResampling, 5);
  EXPECT_EQ(sndFile->GetMixLevelType(), MixLevelType::Preset4);
  // Patterns and orders are emptied, but a single empty sequence remains.
  EXPECT_EQ(sndFile->m_Patterns.Size(), 0);
  EXPECT_EQ(sndFile->m_Sequences.GetNumSequences(), 1u);
  EXPECT_EQ(sndFile->Order().size(), 0u);
  EXPECT_TRUE(sndFile->m_songName.empty());
  EXPECT_TRUE(sndFile->m_songArtist.empty());
  EXPECT_TRUE(sndFile->m_songMessage.empty());
  EXPECT_TRUE(sndFile->m_modFormat.type.empty());
  EXPECT_TRUE(sndFile->m_FileHistory.empty());
  EXPECT_TRUE(sndFile->m_tempoSwing.empty());
  EXPECT_EQ(sndFile->m_dwLastSavedWithVersion, VersionWord{});
  // Sample names and channel settings are the reader's to set.
  EXPECT_STREQ(sndFile->m_szNames[3].data(), "kick");
  EXPECT_EQ(sndFile->m_ChannelSettings[3].m_pan, 10);

  sndFile->InitializeForLoad(ModTypeS3m);
  EXPECT_EQ(sndFile->m_SongFlags, 0u);
}

}  // namespace
