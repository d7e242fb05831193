// The module object's load path: refusals, the repairs after every load and the probe pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "soundlib/FormatLoaderTable.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;

TEST(LoadPath, InputWithoutDataFailsWithTypeNone) {
  auto sndFile = std::make_unique<CSoundFile>();
  EXPECT_FALSE(sndFile->OpenFromReader(zrk::IO::FileReader(), LoadCompletely));
  EXPECT_EQ(sndFile->GetType(), ModTypeNone);
  // Even a refused file leaves a playable song start behind.
  EXPECT_EQ(sndFile->m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile->m_dwCreatedWithVersion, VersionWord::Current());

  const std::vector<std::uint8_t> nothing;
  EXPECT_FALSE(sndFile->OpenFromReader(zrk::IO::FileReader(nothing), LoadCompletely));
  EXPECT_EQ(sndFile->GetType(), ModTypeNone);
}

TEST(LoadPath, RefusedFileStillGetsItsValuesRepaired) {
  auto sndFile = std::make_unique<CSoundFile>();
  sndFile->m_nDefaultTempo = 0;
  sndFile->m_nDefaultSpeed = 0;
  sndFile->m_nDefaultGlobalVolume = 300;
  sndFile->m_ChannelSettings[100].m_pan = 300;
  sndFile->m_ChannelSettings[100].m_volume = 200;
  sndFile->m_ChannelSettings[100].m_mixPlugin = 251;
  sndFile->m_ChannelSettings[101].m_pan = 256;
  sndFile->m_ChannelSettings[101].m_mixPlugin = 250;

  const std::vector<std::uint8_t> junk(3000, 0x5A);
  EXPECT_FALSE(sndFile->OpenFromReader(zrk::IO::FileReader(junk), LoadCompletely));
  EXPECT_EQ(sndFile->GetType(), ModTypeNone);
  EXPECT_EQ(sndFile->m_ContainerType, ContainerNone);

  EXPECT_EQ(sndFile->m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile->m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile->m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(sndFile->m_ChannelSettings[100].m_pan, 128);  // the centre, not hard right
  EXPECT_EQ(sndFile->m_ChannelSettings[100].m_volume, 64);
  EXPECT_EQ(sndFile->m_ChannelSettings[100].m_mixPlugin, 0);
  EXPECT_EQ(sndFile->m_ChannelSettings[101].m_pan, 256);
  EXPECT_EQ(sndFile->m_ChannelSettings[101].m_mixPlugin, 250);
  // The playing records follow the repaired settings, and the song waits at its start.
  EXPECT_EQ(sndFile->m_PlayState.channels[100].pan, 128);
  EXPECT_EQ(sndFile->m_PlayState.speed, 6u);
  EXPECT_EQ(sndFile->m_PlayState.tempo, 1250000u);
  EXPECT_EQ(sndFile->m_PlayState.globalVolume, 256u);
  EXPECT_EQ(sndFile->m_PlayState.tickCount, 0xFFFFFFFEu);
  EXPECT_EQ(sndFile->m_PlayState.jumpOrder, 0xFFFF);
}

TEST(LoadPath, SkippingModuleFormatsRefusesEveryFile) {
  auto sndFile = std::make_unique<CSoundFile>();
  const std::vector<std::uint8_t> junk(3000, 0);
  EXPECT_FALSE(sndFile->OpenFromReader(zrk::IO::FileReader(junk), LoadCompletely | SkipModuleFormats));
}

TEST(LoadPath, TableHasOneRowPerFormatWithBothFunctionsOrNone) {
  const FormatLoaderTable& table = GetFormatLoaderTable();
  ASSERT_EQ(table.size(), 45u);
  for (const FormatLoaderEntry& row : table)
    EXPECT_EQ(row.probe == nullptr, row.import == nullptr);
}

TEST(ProbeData, RejectsBadArguments) {
  const std::vector<std::uint8_t> head(100, 0);
  const std::uint64_t smaller = 99;
  EXPECT_THROW(CSoundFile::ProbeData(ProbeModuleFormats, head.data(), head.size(), &smaller), std::out_of_range);
  EXPECT_THROW(CSoundFile::ProbeData(ProbeModuleFormats, nullptr, 0, nullptr), std::invalid_argument);
}

TEST(ProbeRequireBytes, AnswersFromViewAndFileSize) {
  const std::vector<std::uint8_t> bytes(100, 0);
  zrk::IO::MemoryReader view(bytes);
  view.seek(10);
  struct Case {
    std::uint64_t fileSize;  // 0 = unknown
    std::uint64_t need;
    HeaderProbeResult expected;
  };
  const Case cases[] = {
      {0, 1000000, ProbeMatch},       // no size known: the probe has to trust the head
      {1000, 90, ProbeMatch},         // part of the head given, the bytes are in the view
      {1000, 91, ProbeNeedMoreData},  // part of the head given, the bytes lie beyond the view
      {100, 90, ProbeMatch},          // the whole file given
      {100, 91, ProbeNoMatch},        // the whole file given and it is too short
  };
  for (const Case& c : cases) {
    const std::uint64_t size = c.fileSize;
    EXPECT_EQ(CSoundFile::ProbeRequireBytes(view, c.fileSize ? &size : nullptr, c.need), c.expected)
        << "file size " << c.fileSize << ", need " << c.need;
  }
}

} // namespace
