// The fixed, ordered table through which the load path and the probe pass reach the format readers:
// one row per format, each a probe and an import function. The order decides which reader sees an
// ambiguous file first, so weak signatures come last.
#pragma once

#include <array>
#include <cstddef>

#include "soundlib/LoadPath.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

// A format reader: false (module untouched) when the file is not its format; otherwise it starts
// with CSoundFile::InitializeForLoad, fills the module and returns true.
using ImportFunction = bool (CSoundFile::*)(zrk::IO::FileReader& file, LoadFlags loadFlags);

// A row without functions is skipped by the load path and the probe pass.
struct FormatLoaderEntry {
  ProbeFunction probe = nullptr;
  ImportFunction import = nullptr;
};

inline constexpr std::size_t FormatLoaderCount = 45;
using FormatLoaderTable = std::array<FormatLoaderEntry, FormatLoaderCount>;

const FormatLoaderTable& GetFormatLoaderTable();

}  // namespace Korvane
