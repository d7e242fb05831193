// Reading an Unreal sound package as a module: its sounds become named samples of a module with
// one empty pattern; packages without sounds, or whose sounds cannot be read, are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/container_writers.hpp"
#include "support/module_loading.hpp"
#include "support/sample_file_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::Bytes;
using korvane_test::UnrealPackageSpec;

using ImportedUax = korvane_test::LoadedModule;

ImportedUax import_uax(const Bytes& bytes, LoadFlags flags = LoadCompletely) {
  return korvane_test::import_with(&CSoundFile::ImportUAX, bytes, flags);
}

Bytes sound(std::uint32_t frames) {
  return korvane_test::wav_file(korvane_test::wav_format(1, 1, 11025, 1, 8), Bytes(frames, 0x90));
}

// Names: 0 the class, 1 and 4 the sounds.
UnrealPackageSpec sound_package(std::vector<korvane_test::UnrealExportSpec> exports) {
  UnrealPackageSpec spec;
  spec.names = {"sound", "doorbell", "core", "class", "thunder"};
  spec.exports = std::move(exports);
  return spec;
}

TEST(UAXReader, SoundsBecomeNamedSamples) {
  const Bytes package = korvane_test::build_unreal_package(
      sound_package({{-1, 1, sound(10), -1}, {-1, 0, sound(20), -1}, {-1, 4, sound(30), -1}}));
  const std::uint64_t size = package.size();
  EXPECT_EQ(CSoundFile::ProbeUAX(zrk::IO::MemoryReader(package), &size), ProbeMatch);

  const auto loaded = import_uax(package);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeZrkm);
  EXPECT_EQ(sndFile.m_ContainerType, ContainerUax);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Unreal Package v68");
  EXPECT_EQ(sndFile.m_modFormat.type, "uax");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::Windows1252));
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  ASSERT_EQ(sndFile.GetNumSamples(), 3);
  EXPECT_EQ(sndFile.m_Samples[1].m_length, 10u);
  EXPECT_EQ(sndFile.m_Samples[2].m_length, 20u);
  EXPECT_EQ(sndFile.m_Samples[3].m_length, 30u);
  EXPECT_EQ(sndFile.GetSampleName(1), "doorbell");
  EXPECT_EQ(sndFile.GetSampleName(2), "");  // object name index 0
  EXPECT_EQ(sndFile.GetSampleName(3), "thunder");
  ASSERT_EQ(sndFile.Order().GetOrderCount(), 1);
  EXPECT_EQ(sndFile.Order()[0], 0);
  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 64u);
  EXPECT_TRUE(sndFile.m_Patterns.IsPatternEmpty(0));
}

TEST(UAXReader, RefusedPackages) {
  // A music package: no "sound" in its name table, refused before the module changes.
  UnrealPackageSpec music;
  music.exports = {{-1, 1, sound(10), -1}};
  const Bytes musicPackage = korvane_test::build_unreal_package(music);
  const std::uint64_t size = musicPackage.size();
  EXPECT_EQ(CSoundFile::ProbeUAX(zrk::IO::MemoryReader(musicPackage), &size), ProbeNoMatch);
  const auto noSound = import_uax(musicPackage);
  EXPECT_FALSE(noSound.ok);
  EXPECT_EQ(noSound.sndFile->GetType(), ModTypeNone);
  EXPECT_TRUE(noSound.log->messages.empty());

  // Sound objects that hold nothing readable.
  const auto unreadable =
      import_uax(korvane_test::build_unreal_package(sound_package({{-1, 1, Bytes(40, 0), -1}, {-1, 4, {}, -1}})));
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.sndFile->GetNumSamples(), 0);
  EXPECT_FALSE(unreadable.log->messages.empty());

  // Recognising only does not fill the module.
  const auto header =
      import_uax(korvane_test::build_unreal_package(sound_package({{-1, 1, sound(10), -1}})), HeaderOnly);
  EXPECT_TRUE(header.ok);
  EXPECT_EQ(header.sndFile->GetNumSamples(), 0);
}

TEST(UAXReader, TruncatedPackagesFailCleanlyOrLoadWhatIsThere) {
  const Bytes package =
      korvane_test::build_unreal_package(sound_package({{-1, 1, sound(24), -1}, {-1, 4, sound(24), -1}}));
  for(std::size_t size = 0; size < package.size(); size++) {
    SCOPED_TRACE(size);
    const auto loaded = import_uax(Bytes(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(size)));
    if(loaded.ok) {
      EXPECT_GE(loaded.sndFile->GetNumSamples(), 1);
    }
  }
}

} // namespace
