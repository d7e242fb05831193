// The module's tuning collection and its stored forms: the tagged record and the older layout.
#include "soundlib/model/TuningSet.hpp"

#include <algorithm>
#include <array>

#include "zrk/base/check_platform.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/serialization/serial_writer.hpp"

namespace Korvane {

using namespace zrk::IO;

namespace {

// Serialize and DeserializeTagged share this id and version; an old-layout collection may list at
// most 50 tunings.
constexpr std::string_view record_id = "TC";
constexpr std::uint64_t record_version = 3;
constexpr std::uint32_t max_old_tunings = 50;

// Compares 4 bytes with `magic`; a short read fails the size test.
bool ReadMagic(std::istream& in, std::string_view magic) {
  std::array<char, 4> bytes{};
  return read_raw(in, bytes).size() == bytes.size() && std::string_view(bytes.data(), bytes.size()) == magic;
}

}  // namespace

Tuning* TuningSet::AddTuning(std::unique_ptr<Tuning>&& tuning) {
  // The tuning is refused before it is moved, so a rejected tuning stays with the caller.
  if (!tuning || m_Tunings.size() >= MaxTunings) {
    return nullptr;
  }
  m_Tunings.push_back(std::move(tuning));
  return m_Tunings.back().get();
}

Tuning* TuningSet::FindByName(const zrk::ustring& name) const {
  const auto found = std::find_if(m_Tunings.begin(), m_Tunings.end(), [&](const auto& t) { return t->Name() == name; });
  return found != m_Tunings.end() ? found->get() : nullptr;
}

bool TuningSet::RemoveAt(std::size_t index) {
  if (index >= m_Tunings.size()) {
    return false;
  }
  m_Tunings.erase(m_Tunings.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool TuningSet::Remove(const Tuning* tuning) {
  const auto found = std::find_if(m_Tunings.begin(), m_Tunings.end(), [&](const auto& t) { return t.get() == tuning; });
  // AddTuning never stores null, so a null pointer cannot match, and it is refused either way.
  if (tuning == nullptr || found == m_Tunings.end()) {
    return false;
  }
  m_Tunings.erase(found);
  return true;
}

int TuningSet::Serialize(std::ostream& out, const zrk::ustring& name) const {
  SerialWriter writer(out);
  writer.Open(record_id, record_version);
  std::streamoff start = out.tellp();
  // The set's record holds the UTF8 flag 1, the name in entry 0, entry 1 holding 1, and then one
  // entry 2 per tuning, each a complete tuning record.
  write_le(out, std::uint8_t{1});
  writer.AddEntry("UTF8", start);
  start = out.tellp();
  put_adaptive_u64(out, name.size());
  stream_write_bytes(out, std::string_view(name.data(), name.size()));
  writer.AddEntry("0", start);
  start = out.tellp();
  write_le(out, std::uint8_t{1});
  writer.AddEntry("1", start);
  bool ok = true;
  for (const auto& tuning : m_Tunings) {
    start = out.tellp();
    // A failing tuning still gets its entry and the remaining tunings are still written; only the
    // result becomes -1.
    ok = tuning->Serialize(out) == 1 && ok;
    writer.AddEntry("2", start);
  }
  writer.Close();
  return (ok && writer.StatusLevel() < SerialLevel::Failure && out.good()) ? 1 : -1;
}

Tuning* TuningSet::ReadTuningEntry(std::istream& in, CharEncoding defaultEncoding) {
  if (m_Tunings.size() >= MaxTunings || !in.good()) {
    return nullptr;
  }
  auto tuning = std::make_unique<Tuning>();
  // The old form is tried first and rewinds the stream when its start marker is absent. A fresh
  // tuning is used for the tagged attempt, so nothing from the first attempt carries over.
  if (tuning->DeserializeOld(in, defaultEncoding) != 1) {
    tuning = std::make_unique<Tuning>();
    if (tuning->Deserialize(in, defaultEncoding) != 1) {
      return nullptr;
    }
  }
  return AddTuning(std::move(tuning));
}

int TuningSet::Deserialize(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding) {
  const std::streampos start = in.tellg();
  // DeserializeOld returns 0 only when the old magic is absent. 1 and -1 are final; on 0 the
  // stream is cleared, returned to its start and read as a tagged record.
  const int result = DeserializeOld(in, name, defaultEncoding);
  if (result != 0) {
    return result;
  }
  in.clear();
  in.seekg(start);
  return DeserializeTagged(in, name, defaultEncoding);
}

int TuningSet::DeserializeOld(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding) {
  if (!ReadMagic(in, "HSCT")) {
    return 0;
  }
  std::uint32_t version = 0;
  if (!read_le(in, version) || (version != 1 && version != 2)) {
    return -1;
  }
  std::string nameBytes;
  // Version 1 stores a 32-bit name length of up to 256; version 2 stores an 8-bit length.
  const bool nameRead =
      version == 1 ? read_u32_counted_string(in, nameBytes, 256) : read_u8_counted_string(in, nameBytes, 255);
  if (!nameRead) {
    return -1;
  }
  name = to_ustring(defaultEncoding, nameBytes);
  std::uint16_t ignored = 0;
  std::uint32_t count = 0;
  // The tuning count is checked against the 50-tuning limit before any tuning is read.
  if (!read_le(in, ignored) || !read_le(in, count) || count > max_old_tunings) {
    return -1;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ReadTuningEntry(in, defaultEncoding) == nullptr) {
      return -1;
    }
  }
  return ReadMagic(in, "FSCT") ? 1 : -1;
}

int TuningSet::DeserializeTagged(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding) {
  SerialReader reader(in);
  reader.Open(record_id, record_version);
  if (!reader.CanRead()) {
    return -1;
  }
  std::uint8_t utf8 = 0;
  reader.ReadIntEntry("UTF8", utf8);
  // Entries are visited in map order. Only entry 0 (the name) and entry 2 (a tuning) are handled;
  // other ids are skipped.
  const std::size_t count = reader.MapRecordCount();
  for (std::size_t i = 0; i < count; ++i) {
    const SerialMapRecord* record = reader.SeekRecord(i);
    const std::string_view id = reader.EntryId(*record);
    if (id == "0") {
      std::uint64_t length = get_adaptive_u64(in);
      std::string bytes;
      // The name cannot be longer than its entry.
      if (record->size != SerialUnknownSize && length > record->size) {
        return -1;
      }
      read_exact_string(in, bytes, length);
      // The name is decoded according to the UTF8 entry read at the start of the record.
      name = utf8 != 0 ? zrk::string_to_ustring(bytes) : to_ustring(defaultEncoding, bytes);
    } else if (id == "2") {
      ReadTuningEntry(in, defaultEncoding);
    }
  }
  return reader.CanRead() ? 1 : -1;
}

}  // namespace Korvane
