// The module object's load path: refusals, the repairs after every load and the probe pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <stdexcept>
#include <vector>

#include "soundlib/FormatLoaderTable.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/mod_writer.hpp"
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
  for (std::uint16_t ins = 1; ins <= 4; ins++)
    sndFile->TakeInstrumentSlot(ins);
  sndFile->m_nInstruments = 10;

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
  EXPECT_EQ(sndFile->GetNumInstruments(), 4);  // the last slot that holds an instrument
  // The playing records follow the repaired settings, and the song waits at its start.
  EXPECT_EQ(sndFile->m_PlayState.channels[100].pan, 128);
  EXPECT_EQ(sndFile->m_PlayState.speed, 6u);
  EXPECT_EQ(sndFile->m_PlayState.tempo, 1250000u);
  EXPECT_EQ(sndFile->m_PlayState.globalVolume, 256u);
  EXPECT_EQ(sndFile->m_PlayState.tickCount, 0xFFFFFFFEu);
  EXPECT_EQ(sndFile->m_PlayState.jumpOrder, 0xFFFF);
}

struct CollectingLog final : ILog {
  std::vector<std::pair<LogLevel, std::string>> messages;
  void AddToLog(LogLevel level, const zrk::ustring& text) override {
    messages.emplace_back(level, std::string(text.data(), text.size()));
  }
};

TEST(LoadPath, EachUnknownPluginIsReportedOnce) {
  auto sndFile = std::make_unique<CSoundFile>();
  CollectingLog log;
  sndFile->SetCustomLog(&log);
  const auto name_slot = [&](int slot, std::uint32_t id, const char* library) {
    MixPluginSlotInfo& info = sndFile->m_MixPlugins[slot].m_info;
    info.m_pluginId1 = id;
    info.m_pluginId2 = 0x21212121;
    std::strncpy(info.m_libraryName, library, sizeof(info.m_libraryName));
  };
  name_slot(0, 0x58585858, "Nowhere Reverb");
  name_slot(3, 0x58585858, "Nowhere Reverb");
  name_slot(7, 0x59595959, "Nowhere Delay");

  const std::vector<std::uint8_t> mod = korvane_test::build_mod(korvane_test::ModFileSpec{});
  // The load entry clears the slots, so this goes through the load path itself.
  ASSERT_TRUE(sndFile->LoadFromFile(zrk::IO::FileReader(mod), LoadCompletely));
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogWarning, "Plugin not found: Nowhere Reverb"},
      {LogWarning, "Plugin not found: Nowhere Delay"},
  };
  EXPECT_EQ(log.messages, expected);
  // Without plug-in instances asked for, nothing is looked up.
  log.messages.clear();
  ASSERT_TRUE(sndFile->LoadFromFile(zrk::IO::FileReader(mod), LoadPatterns | LoadSamples | LoadPluginData));
  EXPECT_TRUE(log.messages.empty());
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

}  // namespace
