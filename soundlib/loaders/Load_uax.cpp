// The probe and reader of Unreal sound packages (".uax"): each exported object of class "sound"
// holds a sample file, and each becomes a sample of a module with one empty pattern, so that the
// sounds can be listed and auditioned. Not in the format table: callers use the pair directly.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/containers/UnrealPackage.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

constexpr const char* kSoundClass = "sound";
// Fewer bytes than this cannot hold another export entry.
constexpr std::uint32_t kMinExportEntry = 8;
constexpr std::uint32_t kRows = 64;
constexpr std::uint16_t kChannels = 4;

// A slot that holds what `source` holds: its settings, its name and a copy of its data.
bool CopySampleSlot(CSoundFile& sndFile, std::uint16_t source, std::uint16_t slot) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  const SampleRecord& original = sndFile.m_Samples[source];
  sample.ReleaseData();
  sample = original;
  sample.m_data = nullptr;  // the buffer stays the original's
  if (original.HasSampleData() && !sample.CloneDataFrom(original)) {
    sample.m_data = nullptr;
    sample.m_length = 0;
    return false;
  }
  sndFile.m_szNames[slot] = sndFile.m_szNames[source];
  sndFile.m_nSamples = std::max(sndFile.m_nSamples, slot);
  return true;
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeUAX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeUnrealPackage(file, fileSize, kSoundClass);
}

bool CSoundFile::ImportUAX(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  UnrealPackageHeader header;
  if (!ReadUnrealPackageHeader(file, header) || !header.IsValid() || !FindUnrealName(file, header, kSoundClass))
    return false;
  if (!file.can_read(header.GetMinimumAdditionalSize()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const std::vector<std::string> names = ReadUnrealNameTable(file, header);
  const std::vector<std::uint32_t> imports = ReadUnrealImportTable(file, header, names);
  InitializeForLoad(ModTypeNone);
  m_modFormat.typeLong = "Unreal Package v" + std::to_string(header.packageVersion.get());
  m_modFormat.type = "uax";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Windows1252);

  if (file.seek(header.exportOffset)) {
    // Each sound file read so far, by where it lies and how long it is, with its slot (0 when it could
    // not be read): exports that name it again get a copy instead of a second decoding.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint16_t> readFiles;
    for (std::uint32_t i = 0; i < header.exportCount && file.can_read(kMinExportEntry); i++) {
      UnrealExportData exported = ReadUnrealExport(file, header, imports, names, kSoundClass);
      if (!exported.file.is_valid() || m_nSamples >= MaxSamples)
        continue;
      const auto slot = static_cast<std::uint16_t>(m_nSamples + 1);
      const auto [known, firstTime] = readFiles.try_emplace({exported.fileOffset, exported.file.length()}, 0);
      if (firstTime) {
        if (!ImportSampleFile(slot, exported.file, true, true))
          continue;
        known->second = slot;
      } else if (known->second == 0 || !CopySampleSlot(*this, known->second, slot)) {
        continue;
      }
      if (exported.objectName >= 1 && static_cast<std::uint32_t>(exported.objectName) < names.size())
        CopyFixedNameField(m_szNames[slot].data(), m_szNames[slot].size(),
                           names[static_cast<std::uint32_t>(exported.objectName)]);
    }
  }
  if (m_nSamples == 0) {
    AddToLog(LogError, "The package holds no sound that could be read.");
    return false;
  }

  InitAllChannels();
  SetModuleType(ModTypeZrkm);
  m_ContainerType = ContainerUax;
  m_nChannels = kChannels;
  if (!m_Patterns.Insert(0, kRows))
    return false;
  Order().FillWith(1, 0);
  return true;
}

}  // namespace Korvane
