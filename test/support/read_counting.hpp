// Loading through one reader from a source that is not held in memory and counts the reads it
// serves: how often a reader goes back to the same bytes shows whether it decodes them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/file_data_fakes.hpp"

namespace korvane_test {

struct CountedImport {
  std::unique_ptr<Korvane::CSoundFile> sndFile = std::make_unique<Korvane::CSoundFile>();
  bool ok = false;
  int reads = 0;
};

inline CountedImport import_counting_reads(bool (Korvane::CSoundFile::*reader)(zrk::IO::FileReader&,
                                                                               Korvane::LoadFlags),
                                           const std::vector<std::uint8_t>& bytes) {
  std::vector<std::byte> data(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i++)
    data[i] = static_cast<std::byte>(bytes[i]);
  const auto source = std::make_shared<CountingSource>(std::move(data), false);
  CountedImport result;
  zrk::IO::FileReader file(source);
  result.ok = ((*result.sndFile).*reader)(file, Korvane::LoadCompletely);
  result.reads = source->reads();
  return result;
}

}  // namespace korvane_test
