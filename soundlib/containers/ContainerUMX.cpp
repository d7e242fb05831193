// The Unreal music package (UMX) container: a game resource file whose objects of class "music"
// each hold a tracker module. The load path calls the probe and the unpacker before it offers a
// file to the format readers; the items are windows onto the package, nothing is copied.
#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "soundlib/containers/UnrealPackage.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

constexpr const char* kMusicClass = "music";
// Fewer bytes than this cannot hold another export entry.
constexpr std::uint32_t kMinExportEntry = 8;

}  // namespace

HeaderProbeResult ProbeContainerUMX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeUnrealPackage(file, fileSize, kMusicClass);
}

bool UnpackContainerUMX(std::vector<UnpackedItem>& items, const zrk::IO::FileReader& source, bool loadData) {
  zrk::IO::FileReader file = source;
  file.seek(0);
  DestroyContainerItems(items);
  UnrealPackageHeader header;
  if (!ReadUnrealPackageHeader(file, header) || !header.IsValid() || !FindUnrealName(file, header, kMusicClass))
    return false;
  if (!file.can_read(header.GetMinimumAdditionalSize()))
    return false;
  if (!loadData)
    return true;

  const std::vector<std::string> names = ReadUnrealNameTable(file, header);
  const std::vector<std::uint32_t> imports = ReadUnrealImportTable(file, header, names);
  if (!file.seek(header.exportOffset))
    return false;
  // Each name is decoded once, by the first export that names it; later ones share that text.
  std::vector<std::shared_ptr<const zrk::ustring>> decoded(names.size());
  for (std::uint32_t i = 0; i < header.exportCount && file.can_read(kMinExportEntry); i++) {
    UnrealExportData exported = ReadUnrealExport(file, header, imports, names, kMusicClass);
    if (!exported.file.is_valid())
      continue;
    UnpackedItem item;
    if (exported.objectName >= 0 && static_cast<std::uint32_t>(exported.objectName) < names.size()) {
      auto& name = decoded[static_cast<std::uint32_t>(exported.objectName)];
      if (name == nullptr)
        name = std::make_shared<const zrk::ustring>(
            to_ustring(CharEncoding::Windows1252, names[static_cast<std::uint32_t>(exported.objectName)]));
      item.name = name;
    }
    item.file = std::move(exported.file);
    items.push_back(std::move(item));
  }
  return !items.empty();
}

}  // namespace Korvane
