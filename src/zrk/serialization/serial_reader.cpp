// Reader of tagged binary records. Every count, size and offset comes from the file: counts are
// bounded before anything is allocated, and map reading stops as soon as the stream fails.
#include "zrk/serialization/serial_reader.hpp"

#include <algorithm>
#include <array>

#include "zrk/base/check_platform.hpp"

namespace Korvane {

using namespace zrk::IO;

namespace {

// Offsets and sizes at or above 2^63 are refused, so they stay below the largest 64-bit stream
// offset.
constexpr std::uint64_t too_large = std::uint64_t{1} << 63;

// -1 for a failed stream, so callers can tell a usable position from none.
std::streamoff tell(std::istream& in) { return in ? static_cast<std::streamoff>(in.tellg()) : -1; }

}  // namespace

// Status only accumulates: a warning never clears an earlier failure, and flags from several
// problems are kept together.
void SerialReader::Warn(std::uint32_t flag) {
  m_StatusLevel |= SerialLevel::Warning;
  m_StatusFlags |= flag;
}

void SerialReader::Fail(std::uint32_t flag) {
  m_StatusLevel |= SerialLevel::Failure;
  m_StatusFlags |= flag;
}

// Resets all state, so one reader can open several objects in turn; each failure returns at once
// with the header left unread.
void SerialReader::Open(std::string_view expectedId, std::uint64_t highestVersion) {
  m_StatusLevel = 0;
  m_StatusFlags = 0;
  m_HeaderRead = false;
  m_MapRead = false;
  m_Records.clear();
  // The id buffer starts with one NUL, so the first real id lands at offset 1.
  m_IdBuffer.assign(1, '\0');
  m_EntriesNoted = 0;
  m_NextSearch = 0;

  // Every offset in the object is counted from this position.
  m_ObjectStart = tell(m_In);
  if (m_ObjectStart < 0) {
    Fail(SerialStatus::StreamUnusable);
    return;
  }
  std::array<char, 3> magic{};
  read_raw(m_In, magic);
  if (std::string_view(magic.data(), magic.size()) != "228") {
    Fail(SerialStatus::BadMagic);
    return;
  }
  std::uint8_t idLength = 0;
  read_byte(m_In, idLength);
  std::string id;
  if (!read_exact_string(m_In, id, idLength) || id != expectedId) {
    Fail(SerialStatus::IdMismatch);
    return;
  }

  std::uint8_t headerFlags = 0;
  read_byte(m_In, headerFlags);
  // The low two bits give the id size 0, 1 or 2, and 3 means 4: flags 0x07 give 4-byte ids with
  // positions.
  m_EntryIdSize = (headerFlags & 3) == 3 ? 4 : (headerFlags & 3);
  m_HasPositions = (headerFlags & 0x04) != 0;
  m_HasSizes = (headerFlags & 0x08) != 0;
  m_WideDescriptions = (headerFlags & 0x40) != 0;
  m_HasDescriptions = (headerFlags & 0x80) != 0;

  // When the first extension byte is 0, the next byte holds the extension flags and the remaining
  // size minus 2 is skipped; with size 5 that skips 3 bytes. A nonzero first byte means no flags,
  // and the remaining size minus 1 is skipped.
  const std::uint32_t extensionSize = get_adaptive_u32(m_In);
  std::uint8_t extensionFlags = 0;
  if (extensionSize >= 2) {
    std::uint8_t first = 0;
    read_byte(m_In, first);
    if (first == 0) {
      read_byte(m_In, extensionFlags);
      skip_bytes(m_In, extensionSize - 2);
    } else {
      skip_bytes(m_In, extensionSize - 1);
    }
  } else if (extensionSize == 1) {
    // No writer produces this; skipping the announced byte keeps the fields after it in place.
    skip_bytes(m_In, 1);
  }

  m_Version = 0;
  // A version newer than the caller supports only warns, so reading goes on.
  if (headerFlags & 0x10) {
    m_Version = get_adaptive_u64(m_In);
    if (m_Version > highestVersion) {
      Warn(SerialStatus::NewerVersion);
    }
  }
  if (headerFlags & 0x20) {
    std::uint8_t n = 0;
    read_byte(m_In, n);
    skip_bytes(m_In, n);
  }

  m_FixedEntrySize = 0;
  // An odd id-size byte marks ids of varying length; an even one is twice the size, so 8 means
  // 4-byte ids.
  if (extensionFlags & 0x01) {
    std::uint8_t idSizeByte = 0;
    read_byte(m_In, idSizeByte);
    if (idSizeByte & 1) {
      m_EntryIdSize = SerialVaryingIdSize;
    } else {
      m_EntryIdSize = idSizeByte / 2;
      if (m_EntryIdSize == 0) {
        Warn(SerialStatus::ZeroIdSize);
      }
    }
  }
  if (extensionFlags & 0x02) {
    m_FixedEntrySize = get_adaptive_u32(m_In);
  }
  // The block is skipped; its length counts two bytes per unit when descriptions are wide.
  if (extensionFlags & 0x04) {
    const std::uint64_t n = get_short_length(m_In);
    skip_bytes(m_In, m_WideDescriptions ? n * 2 : n);
  }
  if (extensionFlags & 0x08) {
    skip_bytes(m_In, 5);
  }

  // Bounded here, before ReadMap sizes its records from it.
  const std::uint64_t count = get_adaptive_u64(m_In);
  if (count > SerialMaxReadableEntries) {
    Fail(SerialStatus::TooManyEntries);
    return;
  }
  m_EntryCount = static_cast<std::uint32_t>(count);
  if (m_EntryCount == 0) {
    Warn(SerialStatus::NoEntries);
  }

  if (HasMap()) {
    m_MapOffset = get_adaptive_u64(m_In);
    if (m_MapOffset >= too_large) {
      Fail(SerialStatus::ValueTooLarge);
    }
  }
  // The data start is the header's length, measured from the object start.
  const std::streamoff here = tell(m_In);
  if (here < m_ObjectStart) {
    Fail(SerialStatus::DataBeforeStart);
    m_DataStart = 0;
  } else {
    m_DataStart = static_cast<std::uint64_t>(here - m_ObjectStart);
  }
  // Without a map of its own, the map starts where the header ends; because map offset then equals
  // data start, ReadMap puts the data base at the map's end.
  if (!HasMap()) {
    m_MapOffset = m_DataStart;
    m_EndOfMap = here;
  }
  m_HeaderRead = true;
}

// Returns false only for an oversized position or size; a stream that ran out is left for the
// caller to notice.
bool SerialReader::ReadMapRecord(SerialMapRecord& record, std::uint64_t& previousEnd) {
  std::uint64_t idLength = 0;
  if (m_EntryIdSize == SerialVaryingIdSize) {
    idLength = get_short_length(m_In);
  } else {
    idLength = m_EntryIdSize;
  }
  // Each id goes into the shared buffer, and the record keeps only its offset and length there.
  if (idLength > 0) {
    std::string id;
    read_exact_string(m_In, id, idLength);
    record.idOffset = static_cast<std::uint32_t>(m_IdBuffer.size());
    record.idLength = static_cast<std::uint16_t>(id.size());
    m_IdBuffer += id;
  }

  if (m_HasPositions) {
    const std::uint64_t position = get_adaptive_u64(m_In);
    if (position >= too_large) {
      Fail(SerialStatus::ValueTooLarge);
      return false;
    }
    record.position = position;
  }
  std::uint64_t size = SerialUnknownSize;
  bool sizeKnown = false;
  if (m_FixedEntrySize != 0) {
    size = m_FixedEntrySize;
    sizeKnown = true;
  } else if (m_HasSizes) {
    size = get_adaptive_u64(m_In);
    if (size >= too_large) {
      Fail(SerialStatus::ValueTooLarge);
      return false;
    }
    sizeKnown = true;
  }
  // A size that does not fit 32 bits is treated as unknown; readers bound by what they read.
  record.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, SerialUnknownSize));
  // Without stored positions, each entry starts where the one before ended: sizes 10 and 20 give
  // positions 0 and 10, which ReadMap later shifts by the data base.
  if (!m_HasPositions && sizeKnown) {
    record.position = previousEnd;
    previousEnd += size;
  }
  // Descriptions are skipped, never kept.
  if (m_HasDescriptions) {
    const std::uint64_t n = get_short_length(m_In);
    skip_bytes(m_In, m_WideDescriptions ? n * 2 : n);
  }
  return true;
}

void SerialReader::ReadMap() {
  // Marked as read before any check, so a failed or unopened read is not tried again by the lazy
  // callers.
  m_MapRead = true;
  if (!m_HeaderRead) {
    return;
  }
  if (HasMap() || m_FixedEntrySize != 0) {
    m_In.seekg(m_ObjectStart + static_cast<std::streamoff>(m_MapOffset));
    if (!m_In) {
      Fail(SerialStatus::MapUnreachable);
    }
  }
  // The count is at most 16000, so the records themselves are cheap; their ids grow only with the
  // bytes the stream delivers.
  m_Records.assign(m_EntryCount, SerialMapRecord{});
  std::uint64_t previousEnd = 0;
  std::size_t recordsRead = 0;
  // The stream is checked before and after each record, so a record cut short by the end of the
  // stream is dropped and only whole records stay.
  for (auto& record : m_Records) {
    if (!m_In) {
      Fail(SerialStatus::MapReadFailed);
      break;
    }
    if (!ReadMapRecord(record, previousEnd)) {
      break;
    }
    if (!m_In) {
      // The record ran past the end of the stream: its fields are not what was written.
      Fail(SerialStatus::MapReadFailed);
      break;
    }
    ++recordsRead;
  }
  m_Records.resize(recordsRead);

  // Taken before the clear, so a failed stream records -1.
  m_EndOfMap = tell(m_In);
  // Cleared so the seeks after the map can still work.
  m_In.clear();
  // When the map directly follows the header, data follows the map; otherwise data begins right
  // after the header.
  if (m_MapOffset == m_DataStart) {
    m_DataBase = m_EndOfMap;
  } else {
    m_DataBase = m_ObjectStart + static_cast<std::streamoff>(m_DataStart);
  }
  if (m_DataBase >= 0) {
    m_In.seekg(m_DataBase);
  }
  // Derived positions become offsets from the object start: with the data base 40 bytes in,
  // position 10 becomes 50.
  if (!m_HasPositions && (m_HasSizes || m_FixedEntrySize != 0) && m_DataBase >= m_ObjectStart) {
    const auto shift = static_cast<std::uint64_t>(m_DataBase - m_ObjectStart);
    for (auto& record : m_Records) {
      record.position += shift;
    }
  }
}

const SerialMapRecord* SerialReader::SeekEntry(std::string_view id) {
  m_In.clear();
  if (!m_MapRead) {
    ReadMap();
  }
  // Fixed-size entries with no stored position or size are found by count: with size 16 and 3
  // entries noted, the stream goes to the data base plus 48.
  if (m_FixedEntrySize != 0 && !m_HasPositions && !m_HasSizes && m_DataBase >= 0) {
    m_In.seekg(m_DataBase + static_cast<std::streamoff>(m_FixedEntrySize) * m_EntriesNoted);
  }
  // Without ids in the map, no entry can be looked up by name.
  if (!MapHasIds() || m_Records.empty()) {
    return nullptr;
  }
  const std::size_t count = m_Records.size();
  // The search starts just after the last match and wraps round, so repeated ids are returned one
  // after another in map order.
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (m_NextSearch + step) % count;
    const SerialMapRecord& record = m_Records[index];
    if (record.idLength != id.size() || EntryId(record) != id) {
      continue;
    }
    m_NextSearch = static_cast<std::uint32_t>((index + 1) % count);
    // Position 0 is treated as unknown, and the stream then stays where it is.
    if (record.position != 0) {
      m_In.seekg(m_ObjectStart + static_cast<std::streamoff>(record.position));
    }
    return &record;
  }
  return nullptr;
}

// The bounds are checked without addition, so a large offset cannot wrap round.
std::string_view SerialReader::EntryId(const SerialMapRecord& record) const {
  // An id outside the buffer (never made by this reader) matches nothing.
  if (record.idOffset > m_IdBuffer.size() || m_IdBuffer.size() - record.idOffset < record.idLength) {
    return {};
  }
  return std::string_view(m_IdBuffer).substr(record.idOffset, record.idLength);
}

// Reads the map on first use.
std::size_t SerialReader::MapRecordCount() {
  if (!m_MapRead) {
    ReadMap();
  }
  return m_Records.size();
}

// A null return means the index lies past the records read; the stream state is cleared either
// way.
const SerialMapRecord* SerialReader::SeekRecord(std::size_t index) {
  m_In.clear();
  if (index >= MapRecordCount()) {
    return nullptr;
  }
  const SerialMapRecord& record = m_Records[index];
  if (record.position != 0) {
    m_In.seekg(m_ObjectStart + static_cast<std::streamoff>(record.position));
  }
  return &record;
}

// A null record counts only when the map has no ids; this count sets the fixed-size offset that
// SeekEntry computes.
void SerialReader::NoteEntryRead(const SerialMapRecord* record) {
  if (record == nullptr && MapHasIds()) {
    return;
  }
  ++m_EntriesNoted;
}

}  // namespace Korvane
