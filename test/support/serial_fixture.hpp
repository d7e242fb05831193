// Builds tagged binary records entry by entry, for tests of the readers of stored records.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zrk/serialization/serial_writer.hpp"

namespace korvane_test {

// A record with the given id and version whose entries hold the given bytes, in order.
inline std::string serial_record(const std::string& id, std::uint64_t version,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
  std::ostringstream out;
  Korvane::SerialWriter writer(out);
  writer.Open(id, version);
  for (const auto& [entryId, data] : entries) {
    const std::streamoff start = out.tellp();
    out << data;
    writer.AddEntry(entryId, start);
  }
  writer.Close();
  return out.str();
}

}  // namespace korvane_test
