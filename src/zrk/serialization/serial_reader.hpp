// Reader of tagged binary records (see serial_writer.hpp): checks the header, reads the map once on
// the first lookup and finds entries by id in any order. Nothing throws; problems show in the status
// level and flags. Used by the tuning and tuning collection readers and by the own-format reader.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "zrk/serialization/serial_status.hpp"
#include "zrk/serialization/stream_io.hpp"

namespace Korvane {

struct SerialMapRecord {
  std::uint32_t idOffset = 0;              // where the id starts in the reader's id buffer
  std::uint64_t position = 0;              // of the entry's data, from the object's start; 0 = unknown
  std::uint32_t size = SerialUnknownSize;  // of the entry's data
  std::uint16_t idLength = 0;
};

class SerialReader {
public:
  explicit SerialReader(std::istream& in) : m_In(in) {}

  // Reads and checks the header; afterwards `CanRead` tells whether the object may be read.
  void Open(std::string_view expectedId, std::uint64_t highestVersion);
  // Reads the map on first use; when the entry exists and its position is known, puts the stream at
  // its data. Null when there is no such entry.
  const SerialMapRecord* SeekEntry(std::string_view id);
  // Counts an entry as read (a missing entry of a map with ids does not count).
  void NoteEntryRead(const SerialMapRecord* record);

  // The reading protocol of every entry: found entries are read with their size; in objects whose
  // map holds no ids the entries are stored in order and read from the current position with an
  // unknown size; otherwise a missing entry keeps the caller's default. `read` is called as
  // read(stream, entrySize). True when `read` was called.
  template <typename ReadFn>
  bool ReadEntry(std::string_view id, ReadFn&& read) {
    const SerialMapRecord* record = SeekEntry(id);
    bool called = false;
    if (record != nullptr) {
      read(m_In, record->size);
      called = true;
    } else if (!MapHasIds()) {
      read(m_In, SerialUnknownSize);
      called = true;
    }
    NoteEntryRead(record);
    return called;
  }

  // An integer entry of at most sizeof(T) bytes (fewer when the entry is smaller); a value that
  // cannot be read keeps the default.
  template <typename T>
  bool ReadIntEntry(std::string_view id, T& value) {
    bool ok = false;
    ReadEntry(id, [&](std::istream& in, std::uint32_t size) { ok = zrk::IO::read_le(in, value, size); });
    return ok;
  }

  // The map records in stored order, for readers that visit every entry: `MapRecordCount` reads the
  // map on first use; `SeekRecord` puts the stream at the record's data (when its position is
  // known) and returns it, or null for an index past the end.
  std::size_t MapRecordCount();
  const SerialMapRecord* SeekRecord(std::size_t index);
  std::string_view EntryId(const SerialMapRecord& record) const;

  // Reads 4 bytes little-endian; true when all 4 were read.
  static bool read_u32(std::istream& in, std::uint32_t& value) { return zrk::IO::read_le(in, value); }

  bool CanRead() const { return m_StatusLevel < SerialLevel::Failure; }
  std::uint8_t StatusLevel() const { return m_StatusLevel; }
  std::uint32_t StatusFlags() const { return m_StatusFlags; }
  std::uint64_t Version() const { return m_Version; }
  std::uint32_t EntryCount() const { return m_EntryCount; }
  bool MapHasIds() const { return m_EntryIdSize != 0; }
  std::istream& Stream() { return m_In; }

private:
  void Warn(std::uint32_t flag);
  void Fail(std::uint32_t flag);
  void ReadMap();
  bool ReadMapRecord(SerialMapRecord& record, std::uint64_t& previousEnd);
  bool HasMap() const { return m_EntryIdSize != 0 || m_HasPositions || m_HasSizes || m_HasDescriptions; }

  std::uint8_t m_StatusLevel = 0;
  std::uint32_t m_StatusFlags = 0;
  std::uint32_t m_FixedEntrySize = 0;
  std::streamoff m_ObjectStart = 0;
  std::uint16_t m_EntryIdSize = 0;
  std::uint32_t m_EntriesNoted = 0;
  bool m_HasPositions = false;
  bool m_HasSizes = false;
  bool m_HasDescriptions = false;
  bool m_WideDescriptions = false;
  bool m_HeaderRead = false;
  bool m_MapRead = false;
  std::istream& m_In;
  std::string m_IdBuffer = std::string(1, '\0');
  std::vector<SerialMapRecord> m_Records;
  std::uint64_t m_Version = 0;
  std::uint64_t m_MapOffset = 0;
  std::streamoff m_EndOfMap = 0;
  std::streamoff m_DataBase = 0;
  std::uint64_t m_DataStart = 0;
  std::uint32_t m_EntryCount = 0;
  std::uint32_t m_NextSearch = 0;
};

}  // namespace Korvane
