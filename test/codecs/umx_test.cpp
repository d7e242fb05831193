// Unreal packages and the music-package container: compact indices, name, import and export tables
// across package versions, and the music objects that become unpacked items.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "soundlib/containers/UnrealPackage.hpp"
#include "support/allocation_probe.hpp"
#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"

namespace {

using namespace Korvane;
using korvane_test::UnrealExportSpec;
using korvane_test::UnrealPackageSpec;
using Bytes = std::vector<std::uint8_t>;

// Turns a possibly null name into its bytes, or an empty string when there is none, so items
// without a name still compare.
std::string Text(const std::shared_ptr<const zrk::ustring>& text) {
  return text != nullptr ? zrk::ustring_bytes(*text) : std::string();
}

// Reads the item's whole data through a local reader made from item.file, sized to that reader's
// full length.
Bytes ItemBytes(const UnpackedItem& item) {
  zrk::IO::FileReader reader = item.file;
  Bytes out(reader.length());
  reader.read_raw(out);
  return out;
}

// A header that fails to read fails the test without stopping it, and the default header is still
// returned.
UnrealPackageHeader HeaderOf(zrk::IO::FileReader& file) {
  UnrealPackageHeader header;
  EXPECT_TRUE(ReadUnrealPackageHeader(file, header));
  return header;
}

// Worked cases: in 0x40 0x01, bit 0x40 of the first byte says another byte follows and its low 6
// bits are 0; the next byte adds 1 << 6, giving 64. In 0x81, bit 0x80 is the sign and the low bits
// give 1, so -1. 0xC0 0x01 is -64 the same way.
TEST(UnrealPackage, CompactIndex) {
  struct Case {
    Bytes bytes;
    std::int32_t value;
  };
  const Case cases[] = {
      {{0x40, 0x01}, 64},
      {{0x81}, -1},
      {{0xC0, 0x01}, -64},
      {{0x3F}, 63},
      {{0x40}, 0},                           // the continuation byte is missing and counts as 0
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, -1},  // all 32 bits set, no sign: the bits as they are
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) {
    zrk::IO::FileReader file(c.bytes);
    EXPECT_EQ(ReadUnrealIndex(file), c.value);
    // Each case must consume exactly its bytes: the reader stops at the end even when a
    // continuation byte is missing.
    EXPECT_EQ(file.position(), c.bytes.size());
  }
  // Round trip through the test encoder, out to the largest positive value.
  for (std::int32_t value : {0, 5, -5, 1000, -123456, 0x7FFFFFFF}) {
    const Bytes bytes = korvane_test::unreal_index(value);
    zrk::IO::FileReader file(bytes);
    EXPECT_EQ(ReadUnrealIndex(file), value);
  }
}

TEST(UnrealPackage, NameEntries) {
  // Version 64 on: a length first; length 0 is an empty name with nothing more to read.
  const Bytes entries = {0x00, 0x03, 'A', 'b', 0, 1, 2, 3, 4};
  zrk::IO::FileReader file(entries);
  // A zero length consumes only its own byte: no text and no flags follow.
  EXPECT_EQ(ReadUnrealName(file, 64), "");
  EXPECT_EQ(file.position(), 1u);
  // Length 3 covers 'A', 'b' and the 0 byte, and the text comes back lowercased; then 4 flag
  // bytes, so the reader ends at 1 + 3 + 4 + 1 = 9.
  EXPECT_EQ(ReadUnrealName(file, 64), "ab");
  EXPECT_EQ(file.position(), entries.size());

  // A text without its 0 byte stops at the stored length, then come the flags.
  const Bytes overlong = {0x02, 'a', 'b', 'c', 'd', 0, 0, 0, 0};
  zrk::IO::FileReader overlongFile(overlong);
  // Length 2 keeps "ab", then the next 4 bytes are read as flags, so the reader ends at 1 + 2 + 4
  // = 7, not after the 0 byte.
  EXPECT_EQ(ReadUnrealName(overlongFile, 64), "ab");
  EXPECT_EQ(overlongFile.position(), 7u);

  // Before version 64 the text is just 0-terminated.
  const Bytes old = {'M', 'u', 's', 'i', 'c', 0, 1, 2, 3, 4};
  zrk::IO::FileReader oldFile(old);
  // "Music" is lowercased; the reader ends after its 6 bytes (0 included) and 4 flag bytes, at 10.
  EXPECT_EQ(ReadUnrealName(oldFile, 63), "music");
  EXPECT_EQ(oldFile.position(), old.size());
}

TEST(UnrealPackage, NameSearchIsExact) {
  for (std::uint16_t version : {61, 63, 64, 68}) {
    SCOPED_TRACE(version);
    UnrealPackageSpec spec;
    spec.version = version;
    spec.exports.push_back({-1, 1, {1, 2, 3}, -1});
    Bytes bytes = korvane_test::build_unreal_package(spec);
    zrk::IO::FileReader file(bytes);
    const UnrealPackageHeader header = HeaderOf(file);
    EXPECT_TRUE(FindUnrealName(file, header, "music"));
    // After a match the reader stands at 36 for every version tried.
    EXPECT_EQ(file.position(), 36u);
    EXPECT_FALSE(FindUnrealName(file, header, "Music"));  // the given text must be lowercase
    EXPECT_FALSE(FindUnrealName(file, header, ""));
    EXPECT_FALSE(FindUnrealName(file, header, nullptr));

    // A name that only begins with "music" is no match, and without the name the probe rejects the
    // package.
    spec.names[0] = "MusicBox";
    bytes = korvane_test::build_unreal_package(spec);
    zrk::IO::FileReader longer(bytes);
    EXPECT_FALSE(FindUnrealName(longer, HeaderOf(longer), "music"));
    EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch);
  }
}

TEST(UnrealPackage, ImportsOutsideTheNameTableAreLeftOut) {
  UnrealPackageSpec spec;
  // With four names, 4 is one past the last index, so only 0 and 3 are kept.
  spec.importObjectNames = {0, 4, 3};  // 4 equals the name count
  spec.exports.push_back({-1, 1, {1}, -1});
  const Bytes bytes = korvane_test::build_unreal_package(spec);
  zrk::IO::FileReader file(bytes);
  const UnrealPackageHeader header = HeaderOf(file);
  const std::vector<std::string> names = ReadUnrealNameTable(file, header);
  EXPECT_EQ(names, (std::vector<std::string>{"music", "song", "core", "class"}));
  EXPECT_EQ(ReadUnrealImportTable(file, header, names), (std::vector<std::uint32_t>{0, 3}));
}

// Forged table counts must not size allocations: reservations are bounded by the bytes left,
// checked only where the probe can count allocations.
TEST(UnrealPackage, TableReservationsFollowTheBytesLeft) {
  UnrealPackageSpec spec;
  spec.exports.push_back({-1, 1, {1}, -1});
  const Bytes bytes = korvane_test::build_unreal_package(spec);
  zrk::IO::FileReader file(bytes);
  UnrealPackageHeader header = HeaderOf(file);
  header.nameCount = 0x33333333u;
  header.importCount = 0x3FFFFFFFu;
  const korvane_test::AllocationProbe probe;
  const std::vector<std::string> names = ReadUnrealNameTable(file, header);
  ReadUnrealImportTable(file, header, names);
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LT(probe.largest(), std::size_t{1} << 16);
  }
}

TEST(UnrealPackage, ExportChecks) {
  UnrealPackageSpec spec;
  spec.names = {"music", "song", "sound", "other"};
  spec.importObjectNames = {0, 2};
  spec.exports = {
      {0, 3, {9}, -1},      // class index 0: not an import
      {2, 3, {9}, -1},      // positive: not an import
      {-3, 3, {9}, -1},     // import 2 does not exist
      {-2, 3, {8}, -1},     // class "sound"
      {-1, 1, {7}, 36},     // serial data inside the header
      {-1, 1, {7}, 37},     // just behind it
      {-1, 3, {1, 2}, -1},  // good
  };
  const Bytes bytes = korvane_test::build_unreal_package(spec);
  zrk::IO::FileReader file(bytes);
  const UnrealPackageHeader header = HeaderOf(file);
  const std::vector<std::string> names = ReadUnrealNameTable(file, header);
  const std::vector<std::uint32_t> imports = ReadUnrealImportTable(file, header, names);
  ASSERT_TRUE(file.seek(header.exportOffset));
  std::vector<std::int32_t> accepted;
  // Each call consumes one export entry, even a rejected one, so the next call reads the next
  // entry; a rejected export reports object name 0.
  for (std::size_t i = 0; i < spec.exports.size(); i++)
    accepted.push_back(ReadUnrealExport(file, header, imports, names, "music").objectName);
  EXPECT_EQ(accepted, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 1, 3}));

  ASSERT_TRUE(file.seek(header.exportOffset));
  // Skips the three exports whose class is not an import.
  for (int i = 0; i < 3; i++)
    ReadUnrealExport(file, header, imports, names, nullptr);
  const UnrealExportData sound = ReadUnrealExport(file, header, imports, names, nullptr);
  // Class -2 is import 1, whose object name is "sound"; with no class name asked for, it is
  // accepted.
  EXPECT_EQ(sound.objectName, 3);  // without a class name every imported class is taken
  EXPECT_EQ(sound.file.length(), 1u);
}

TEST(UMX, EmbeddedFilesAcrossVersions) {
  for (std::uint16_t version : {39, 40, 59, 60, 61, 62, 99, 100, 119, 120}) {
    SCOPED_TRACE(version);
    UnrealPackageSpec spec;
    spec.version = version;
    // Object names 1 and 2 give items named "song" and "core"; the versions straddle the
    // boundaries where the table layouts change.
    spec.exports = {{-1, 1, {1, 2, 3}, -1}, {-1, 2, {4, 5}, -1}};
    const Bytes bytes = korvane_test::build_unreal_package(spec);
    EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(bytes), nullptr), ProbeMatch);
    std::vector<UnpackedItem> items;
    ASSERT_TRUE(UnpackContainerUMX(items, zrk::IO::FileReader(bytes), true));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Text(items[0].name), "song");
    EXPECT_EQ(ItemBytes(items[0]), (Bytes{1, 2, 3}));
    EXPECT_EQ(Text(items[1].name), "core");
    EXPECT_EQ(ItemBytes(items[1]), (Bytes{4, 5}));
  }
}

TEST(UMX, ProbeAndRecognition) {
  UnrealPackageSpec spec;
  spec.importObjectNames = {2};  // only a "core" class: nothing to unpack
  spec.exports = {{-1, 1, {1, 2, 3}, -1}};
  const Bytes bytes = korvane_test::build_unreal_package(spec);
  // 35 bytes are too few to decide, so the probe asks for more.
  EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(bytes.data(), 35), nullptr), ProbeNeedMoreData);
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
  std::vector<UnpackedItem> items;
  EXPECT_TRUE(UnpackContainerUMX(items, zrk::IO::FileReader(bytes), false));
  // The package unpacks with the last argument false but not with true, its only export's class
  // being "core".
  EXPECT_FALSE(UnpackContainerUMX(items, zrk::IO::FileReader(bytes), true));

  // The tables claim more than the file holds.
  Bytes claims = bytes;
  // Rewrites one table field so the tables claim more than the file holds: both the probe, given
  // the real size, and the unpacker reject it.
  korvane_test::put32le(claims, 20, 100000);
  const std::uint64_t claimsSize = claims.size();
  EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(claims), &claimsSize), ProbeNoMatch);
  EXPECT_FALSE(UnpackContainerUMX(items, zrk::IO::FileReader(claims), false));

  Bytes badMagic = bytes;
  // One changed byte of the magic alone makes the probe reject the package.
  badMagic[0] = 0xC2;
  EXPECT_EQ(ProbeContainerUMX(zrk::IO::MemoryReader(badMagic), nullptr), ProbeNoMatch);
}

}  // namespace
