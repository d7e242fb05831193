// Reading an Unreal sound package as a module: its sounds become named samples of a module with
// one empty pattern; packages without sounds, or whose sounds cannot be read, are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/amplification_cases.hpp"
#include "support/container_writers.hpp"
#include "support/module_loading.hpp"
#include "support/read_counting.hpp"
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

// Exports that all name the first export's sound: it is read once and every further export gets a
// copy with a buffer of its own and its own name. Read from a source that counts its reads, the
// package costs no more than one with the same exports passed over, plus a few reads each.
TEST(UAXReader, SoundNamedByManyExportsIsReadOnce) {
  constexpr int kNames = 32;
  Bytes frames(8000);
  for (std::size_t i = 0; i < frames.size(); i++)
    frames[i] = static_cast<std::uint8_t>(i * 7);
  // Chunks the WAV reader walks past: each further reading of the file would cost their reads again.
  Bytes junk;
  for (int i = 0; i < 16; i++)
    korvane_test::append_bytes(junk, korvane_test::riff_chunk("junk", Bytes(4, 0)));
  const Bytes wav = korvane_test::wav_file(korvane_test::wav_format(1, 1, 22050, 2, 16), frames, junk);
  const auto [serialOffset, serialSize] = korvane_test::unreal_first_serial(sound_package({{-1, 1, wav, -1}}));

  auto withFurtherExports = [&](std::int32_t classIndex) {
    std::vector<korvane_test::UnrealExportSpec> exports = {{-1, 1, wav, -1}};
    for (int n = 1; n < kNames; n++)
      exports.push_back({classIndex, n % 2 == 0 ? 1 : 4, {}, serialOffset, serialSize});
    return korvane_test::build_unreal_package(sound_package(exports));
  };
  // Class index 5 names no import, so those exports are passed over.
  const auto single = korvane_test::import_counting_reads(&CSoundFile::ImportUAX, withFurtherExports(5));
  const Bytes shared = withFurtherExports(-1);
  korvane_test::keep_as_fuzz_seed(shared);
  const auto many = korvane_test::import_counting_reads(&CSoundFile::ImportUAX, shared);
  ASSERT_TRUE(single.ok);
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(single.sndFile->GetNumSamples(), 1);
  EXPECT_LT(many.reads, single.reads + 6 * kNames) << "once: " << single.reads;

  const CSoundFile& sndFile = *many.sndFile;
  ASSERT_EQ(sndFile.GetNumSamples(), kNames);
  const SampleRecord& original = sndFile.m_Samples[1];
  ASSERT_TRUE(original.HasSampleData());
  EXPECT_EQ(original.m_length, 4000u);
  for (int n = 1; n < kNames; n++) {
    SCOPED_TRACE(n);
    const SampleRecord& copy = sndFile.m_Samples[n + 1];
    ASSERT_TRUE(copy.HasSampleData());
    EXPECT_NE(copy.m_data, original.m_data);
    EXPECT_EQ(copy.m_length, original.m_length);
    EXPECT_EQ(copy.m_c5Rate, original.m_c5Rate);
    EXPECT_EQ(std::memcmp(copy.m_data, original.m_data, original.DataSizeBytes()), 0);
    EXPECT_EQ(sndFile.GetSampleName(static_cast<std::uint16_t>(n + 1)), n % 2 == 0 ? "doorbell" : "thunder");
  }
}

TEST(UAXReader, TruncatedPackagesFailCleanlyOrLoadWhatIsThere) {
  const Bytes package =
      korvane_test::build_unreal_package(sound_package({{-1, 1, sound(24), -1}, {-1, 4, sound(24), -1}}));
  for (std::size_t size = 0; size < package.size(); size++) {
    SCOPED_TRACE(size);
    const auto loaded = import_uax(Bytes(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(size)));
    if (loaded.ok) {
      EXPECT_GE(loaded.sndFile->GetNumSamples(), 1);
    }
  }
}

// Sounds the package gives one long name keep it in their name fields: the name table is read once
// and nothing of it is kept per export.
TEST(UAXReader, ExportsSharingALongNameCostTheNameOnce) {
  UnrealPackageSpec spec = sound_package({{-1, 1, sound(10), -1}});
  spec.names[1] = std::string(std::size_t{1} << 16, '\x80');
  const Bytes package = korvane_test::build_unreal_package_naming_first(spec, 200);
  const korvane_test::AllocationProbe probe;
  const auto loaded = import_uax(package);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->GetNumSamples(), 200);
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LE(probe.peak(), korvane_test::kSmallModuleHeap + 16 * package.size());
  }
}

}  // namespace
