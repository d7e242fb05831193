// Reading Unreal engine packages: header checks, compact indices, the name, import and export
// tables, and the file embedded in an exported object's serialised data.
#include "soundlib/containers/UnrealPackage.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(UnrealPackageHeader);
// The smallest table entries: a name is a length or text byte plus 4 flag bytes; an import is four
// one-byte indices.
constexpr std::uint32_t kMinNameEntry = 5;
constexpr std::uint32_t kMinImportEntry = 4;

// The compact index, read through either cursor: sign in bit 7 of the first byte, six magnitude bits,
// then up to four bytes of seven more bits each while the continuation flag is set.
template <typename Reader>
std::int32_t ReadIndex(Reader& file) {
  const std::uint8_t first = file.template read_int_le<std::uint8_t>();
  std::uint32_t magnitude = first & 0x3Fu;
  if (first & 0x40) {
    for (std::uint32_t shift = 6; shift <= 27; shift += 7) {
      const std::uint8_t next = file.template read_int_le<std::uint8_t>();
      magnitude |= static_cast<std::uint32_t>(next & 0x7Fu) << shift;
      if (!(next & 0x80))
        break;
    }
  }
  const bool negative = (first & 0x80) != 0;
  if (magnitude <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return negative ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
  return negative ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(magnitude);
}

// One name entry. `store` receives the lowered text; nullptr only walks past the entry.
template <typename Reader>
void ReadName(Reader& file, std::uint16_t packageVersion, std::string* store) {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (packageVersion >= 64) {
    const std::int32_t length = ReadIndex(file);
    if (length < 1)
      return;
    // The text ends at its 0 byte, and never runs past its stored length into the next entry.
    limit = static_cast<std::uint64_t>(length);
  }
  for (std::uint64_t i = 0; i < limit; i++) {
    const std::uint8_t c = file.template read_int_le<std::uint8_t>();
    if (c == 0)
      break;
    if (store != nullptr)
      store->push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c));
  }
  file.skip_void(4);  // object flags
}

template <typename Reader>
bool FindName(Reader& file, const UnrealPackageHeader& header, const char* name) {
  if (name == nullptr || *name == '\0')
    return false;
  const auto start = file.position();
  bool found = false;
  if (file.seek(header.nameOffset)) {
    std::string entry;
    for (std::uint32_t i = 0; i < header.nameCount && file.can_read(kMinNameEntry); i++) {
      entry.clear();
      ReadName(file, header.packageVersion, &entry);
      if (entry == name) {
        found = true;
        break;
      }
    }
  }
  file.seek(start);
  return found;
}

// Capacity for a table's entries, no more than the bytes left could hold.
std::size_t TableReservation(const zrk::IO::FileReader& file, std::uint32_t count, std::uint32_t minEntrySize) {
  return std::min<std::size_t>(count, file.bytes_left() / minEntrySize);
}

}  // namespace

bool UnrealPackageHeader::IsValid() const {
  static constexpr std::uint8_t kMagic[4] = {0xC1, 0x83, 0x2A, 0x9E};
  if (std::memcmp(magic, kMagic, 4) != 0)
    return false;
  if (nameOffset < kHeaderSize || exportOffset < kHeaderSize || importOffset < kHeaderSize)
    return false;
  if (nameCount < 1 || nameCount > 0x33333333u || exportCount < 1 || exportCount > 0x1FFFFFFFu || importCount < 1 ||
      importCount > 0x3FFFFFFFu)
    return false;
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  return std::uint64_t{nameOffset} + 5 * std::uint64_t{nameCount} <= kMax32 &&
         std::uint64_t{exportOffset} + 8 * std::uint64_t{exportCount} <= kMax32 &&
         std::uint64_t{importOffset} + 4 * std::uint64_t{importCount} <= kMax32;
}

std::uint32_t UnrealPackageHeader::GetMinimumAdditionalSize() const {
  const std::uint32_t largest = std::max(
      {nameOffset + 5 * nameCount.get(), exportOffset + 8 * exportCount.get(), importOffset + 4 * importCount.get()});
  return largest - kHeaderSize;
}

bool ReadUnrealPackageHeader(zrk::IO::FileReader& file, UnrealPackageHeader& header) { return file.read(header); }

std::int32_t ReadUnrealIndex(zrk::IO::FileReader& file) { return ReadIndex(file); }

std::string ReadUnrealName(zrk::IO::FileReader& file, std::uint16_t packageVersion) {
  std::string name;
  ReadName(file, packageVersion, &name);
  return name;
}

std::vector<std::string> ReadUnrealNameTable(zrk::IO::FileReader& file, const UnrealPackageHeader& header) {
  std::vector<std::string> names;
  if (!file.seek(header.nameOffset))
    return names;
  names.reserve(TableReservation(file, header.nameCount, kMinNameEntry));
  for (std::uint32_t i = 0; i < header.nameCount && file.can_read(kMinNameEntry); i++)
    names.push_back(ReadUnrealName(file, header.packageVersion));
  return names;
}

std::int32_t ReadUnrealImportEntry(zrk::IO::FileReader& file, std::uint16_t packageVersion) {
  ReadIndex(file);  // class package
  ReadIndex(file);  // class name
  if (packageVersion >= 60)
    file.skip_void(4);  // package
  else
    ReadIndex(file);
  return ReadIndex(file);  // object name
}

std::vector<std::uint32_t> ReadUnrealImportTable(zrk::IO::FileReader& file, const UnrealPackageHeader& header,
                                                 const std::vector<std::string>& names) {
  std::vector<std::uint32_t> imports;
  if (!file.seek(header.importOffset))
    return imports;
  imports.reserve(TableReservation(file, header.importCount, kMinImportEntry));
  for (std::uint32_t i = 0; i < header.importCount && file.can_read(kMinImportEntry); i++) {
    const auto objectName = static_cast<std::uint32_t>(ReadUnrealImportEntry(file, header.packageVersion));
    if (objectName < names.size())
      imports.push_back(objectName);
  }
  return imports;
}

bool FindUnrealName(zrk::IO::FileReader& file, const UnrealPackageHeader& header, const char* name) {
  return FindName(file, header, name);
}

bool FindUnrealNameInMemory(zrk::IO::MemoryReader file, const UnrealPackageHeader& header, const char* name) {
  return FindName(file, header, name);
}

UnrealExportData ReadUnrealExport(zrk::IO::FileReader& file, const UnrealPackageHeader& header,
                                  const std::vector<std::uint32_t>& imports, const std::vector<std::string>& names,
                                  const char* className) {
  const std::uint16_t version = header.packageVersion;
  const std::int64_t classIndex = ReadIndex(file);
  ReadIndex(file);  // super class
  if (version >= 60)
    file.skip_void(4);  // group
  const std::int32_t objectName = ReadIndex(file);
  file.skip_void(4);  // object flags
  const std::int32_t serialSize = ReadIndex(file);
  const std::int32_t serialOffset = ReadIndex(file);

  // The class must be an imported one: -k stands for import k - 1.
  const std::int64_t import = -classIndex - 1;
  if (classIndex >= 0 || import >= static_cast<std::int64_t>(imports.size()) || serialSize < 1 ||
      serialOffset <= static_cast<std::int32_t>(kHeaderSize))
    return {};
  if (className != nullptr && names[imports[static_cast<std::size_t>(import)]] != className)
    return {};

  zrk::IO::FileReader data =
      file.get_chunk_at(static_cast<std::uint32_t>(serialOffset), static_cast<std::uint32_t>(serialSize));
  if (!data.is_valid() || data.length() == 0)
    return {};
  if (version <= 39)
    data.skip_void(8);
  if (version <= 59)
    data.skip_void(16);
  ReadIndex(data);
  if (version >= 120) {
    ReadIndex(data);
    data.skip_void(8);
  } else if (version >= 100) {
    data.skip_void(4);
    ReadIndex(data);
    data.skip_void(4);
  } else if (version >= 62) {
    ReadIndex(data);
    data.skip_void(4);
  } else {
    ReadIndex(data);
  }
  // A negative size, taken as unsigned, reaches to the end of the serialised data.
  const auto dataSize = static_cast<std::uint32_t>(ReadIndex(data));
  const std::uint64_t fileOffset = std::uint64_t{static_cast<std::uint32_t>(serialOffset)} + data.position();
  return {data.read_chunk(dataSize), objectName, fileOffset};
}

HeaderProbeResult ProbeUnrealPackage(zrk::IO::MemoryReader file, const std::uint64_t* fileSize, const char* className) {
  UnrealPackageHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  if (className != nullptr && !FindUnrealNameInMemory(file, header, className))
    return ProbeNoMatch;
  return CSoundFile::ProbeRequireBytes(file, fileSize, header.GetMinimumAdditionalSize());
}

}  // namespace Korvane
