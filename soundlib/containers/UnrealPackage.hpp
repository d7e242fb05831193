// Reading Unreal engine packages: the header, the compact index, the name, import and export
// tables and the file embedded in an exported object. The music-package container and the
// sound-package reader find their objects through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/LoadPath.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

struct UnrealPackageHeader {
  std::uint8_t magic[4];  // C1 83 2A 9E
  uint16le packageVersion;
  uint16le licenseeVersion;
  uint32le packageFlags;
  uint32le nameCount;
  uint32le nameOffset;
  uint32le exportCount;
  uint32le exportOffset;
  uint32le importCount;
  uint32le importOffset;

  bool IsValid() const;
  // The bytes that must follow the header for the smallest possible tables.
  std::uint32_t GetMinimumAdditionalSize() const;
};
static_assert(sizeof(UnrealPackageHeader) == 36);

// The file embedded in one exported object, where it starts in the package, and the object's name
// index (an empty reader and 0 when the export was passed over). Several exports may name one file.
struct UnrealExportData {
  zrk::IO::FileReader file;
  std::int32_t objectName = 0;
  std::uint64_t fileOffset = 0;
};

bool ReadUnrealPackageHeader(zrk::IO::FileReader& file, UnrealPackageHeader& header);
std::int32_t ReadUnrealIndex(zrk::IO::FileReader& file);
// One name-table entry as stored, A to Z lowered.
std::string ReadUnrealName(zrk::IO::FileReader& file, std::uint16_t packageVersion);
std::vector<std::string> ReadUnrealNameTable(zrk::IO::FileReader& file, const UnrealPackageHeader& header);
std::int32_t ReadUnrealImportEntry(zrk::IO::FileReader& file, std::uint16_t packageVersion);
// The object-name index of every import whose index names an entry of `names`.
std::vector<std::uint32_t> ReadUnrealImportTable(zrk::IO::FileReader& file, const UnrealPackageHeader& header,
                                                 const std::vector<std::string>& names);
// Whether the name table holds `name` (which must be lowercase); the reader's position is kept.
bool FindUnrealName(zrk::IO::FileReader& file, const UnrealPackageHeader& header, const char* name);
bool FindUnrealNameInMemory(zrk::IO::MemoryReader file, const UnrealPackageHeader& header, const char* name);
// Reads the export entry at the reader's position; with a class name, exports of other classes are
// passed over.
UnrealExportData ReadUnrealExport(zrk::IO::FileReader& file, const UnrealPackageHeader& header,
                                  const std::vector<std::uint32_t>& imports, const std::vector<std::string>& names,
                                  const char* className);
HeaderProbeResult ProbeUnrealPackage(zrk::IO::MemoryReader file, const std::uint64_t* fileSize, const char* className);

}  // namespace Korvane
