// Developer tool for scripts/fuzz.sh: sorts module files into the fuzzing groups by the reader that
// takes them, so that each group's fuzzer starts from files of its own formats. A file goes to the
// group of the first container probe or loader-table row whose probe accepts its head; files that no
// probe accepts are left out. The Vorbis decoder's inputs join the packed group (with MO3, whose
// samples are Vorbis streams too): Ogg files, which the fuzz target imports as samples, and XM files
// with Ogg-packed samples, which stay in their own group as well. Each sorted file becomes a symbolic
// link, so corpus files stay where they are.
// Usage: korvane_fuzz_seeds <seed folder> <file or folder>...
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/containers/Containers.hpp"
#include "soundlib/FormatLoaderTable.hpp"

namespace {

namespace fs = std::filesystem;

// The group of each loader-table row: classic PC trackers, Amiga and other home-computer trackers,
// the later PC trackers, the formats of sound drivers and FM players, and whole-file packed formats.
constexpr std::array<std::string_view, Korvane::FormatLoaderCount> kRowGroups = {
    "classic",  // 0 XM
    "classic",  // 1 IT and the own format
    "classic",  // 2 S3M
    "classic",  // 3 STM
    "amiga",    // 4 MED
    "classic",  // 5 MTM
    "pc",       // 6 MDL
    "amiga",    // 7 DBM
    "classic",  // 8 FAR
    "pc",       // 9 AMS (Extreme's Tracker)
    "pc",       // 10 AMS (Velvet Studio)
    "amiga",    // 11 OKT
    "classic",  // 12 PTM
    "classic",  // 13 ULT
    "pc",       // 14 DMF
    "drivers",  // 15 DSM
    "pc",       // 16 AMF (ASYLUM)
    "drivers",  // 17 AMF (DSMI)
    "drivers",  // 18 PSM
    "drivers",  // 19 PSM16
    "pc",       // 20 MT2
    "classic",  // 21 ITP
    "drivers",  // 22 GDM
    "pc",       // 23 IMF
    "amiga",    // 24 DIGI
    "amiga",    // 25 DTM
    "pc",       // 26 PLM
    "drivers",  // 27 AM
    "packed",   // 28 J2B
    "amiga",    // 29 GT2
    "amiga",    // 30 GTK
    "amiga",    // 31 PT36
    "amiga",    // 32 SymMOD
    "drivers",  // 33 MUS (Karl Morton)
    "drivers",  // 34 FMT
    "amiga",    // 35 SFX
    "amiga",    // 36 STP
    "amiga",    // 37 DSym
    "classic",  // 38 STX
    "amiga",    // 39 MOD
    "amiga",    // 40 ICE
    "classic",  // 41 669
    "drivers",  // 42 C67
    "packed",   // 43 MO3
    "amiga",    // 44 M15
};

constexpr Korvane::ProbeFunction kContainerProbes[] = {
    &Korvane::ProbeContainerMMCMP,
    &Korvane::ProbeContainerPP20,
    &Korvane::ProbeContainerXPK,
    &Korvane::ProbeContainerUMX,
};

constexpr std::size_t kNoProbe = ~std::size_t{0};

// The index of the first container probe that takes the file, else the container count plus the
// first loader-table row that does, else kNoProbe.
std::size_t ProbeOf(const std::vector<char>& bytes) {
  const std::uint64_t size = bytes.size();
  const zrk::IO::MemoryReader head(bytes.data(), std::min<std::size_t>(bytes.size(), Korvane::ProbeRecommendedSize));
  for (std::size_t i = 0; i < std::size(kContainerProbes); i++) {
    if (kContainerProbes[i](head, &size) == Korvane::ProbeMatch)
      return i;
  }
  const Korvane::FormatLoaderTable& table = Korvane::GetFormatLoaderTable();
  for (std::size_t row = 0; row < table.size(); row++) {
    if (table[row].probe != nullptr && table[row].probe(head, &size) == Korvane::ProbeMatch)
      return std::size(kContainerProbes) + row;
  }
  return kNoProbe;
}

bool StartsWith(const std::vector<char>& bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

// Whether the file holds the first page of an Ogg Vorbis stream.
bool HoldsVorbisStream(const std::vector<char>& bytes) {
  constexpr std::string_view identification = "\x01vorbis";
  return std::search(bytes.begin(), bytes.end(), identification.begin(), identification.end()) != bytes.end();
}

void CollectFiles(const fs::path& path, std::vector<fs::path>& files) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
      if (entry.is_regular_file())
        files.push_back(entry.path());
    }
  } else if (fs::is_regular_file(path, error)) {
    files.push_back(path);
  } else {
    std::cerr << "no such file or folder: " << path << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: korvane_fuzz_seeds <seed folder> <file or folder>...\n";
    return 2;
  }
  const fs::path seeds = argv[1];
  std::vector<fs::path> files;
  for (int i = 2; i < argc; i++)
    CollectFiles(argv[i], files);

  std::map<std::string_view, int> groupCounts;
  std::vector<int> probeCounts(std::size(kContainerProbes) + Korvane::FormatLoaderCount, 0);
  int unsorted = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t probe = ProbeOf(bytes);
    std::vector<std::string_view> groups;
    if (probe < std::size(kContainerProbes))
      groups.push_back("containers");
    else if (probe != kNoProbe)
      groups.push_back(kRowGroups[probe - std::size(kContainerProbes)]);
    const bool ogg = StartsWith(bytes, "OggS");
    const bool xm = probe == std::size(kContainerProbes);  // row 0
    if ((ogg || xm) && HoldsVorbisStream(bytes) && std::find(groups.begin(), groups.end(), "packed") == groups.end())
      groups.push_back("packed");
    if (groups.empty()) {
      unsorted++;
      continue;
    }
    if (probe != kNoProbe)
      probeCounts[probe]++;
    for (const std::string_view group : groups) {
      // The folder name in front keeps apart equal names from different folders.
      const fs::path link = seeds / group / (file.parent_path().filename().string() + "-" + file.filename().string());
      std::error_code error;
      fs::create_directories(link.parent_path(), error);
      fs::remove(link, error);
      fs::create_symlink(fs::absolute(file), link, error);
      if (error) {
        std::cerr << "cannot link " << link << ": " << error.message() << "\n";
        return 1;
      }
      groupCounts[group]++;
    }
  }
  for (const auto& [group, count] : groupCounts)
    std::cout << group << ": " << count << " seeds\n";
  for (std::size_t i = 0; i < probeCounts.size(); i++) {
    if (probeCounts[i] == 0 && (i < std::size(kContainerProbes) ||
                                Korvane::GetFormatLoaderTable()[i - std::size(kContainerProbes)].probe != nullptr)) {
      std::cout << "warning: no seed for " << (i < std::size(kContainerProbes) ? "container " : "loader-table row ")
                << (i < std::size(kContainerProbes) ? i : i - std::size(kContainerProbes)) << "\n";
    }
  }
  std::cout << "no reader takes " << unsorted << " files\n";
  return 0;
}
