// Writer of tagged binary records.
#include "zrk/serialization/serial_writer.hpp"

#include <algorithm>
#include <sstream>

#include "zrk/base/check_platform.hpp"

namespace Korvane {

using namespace zrk::IO;

// Failure is sticky: each call adds its flag to those already set, so `StatusFlags` reports every
// problem met since `Open`.
void SerialWriter::Fail(std::uint32_t flag) {
  m_StatusLevel |= SerialLevel::Failure;
  m_StatusFlags |= flag;
}

bool SerialWriter::HasMap() const {
  return m_EntryIdSize != 0 || PositionsWritten() || SizesWritten() || m_WriteDescriptions;
}

void SerialWriter::Open(std::string_view id, std::uint64_t version) {
  m_StatusLevel = 0;
  m_StatusFlags = 0;
  m_EntriesWritten = 0;
  m_Closed = false;
  m_MapBuffer.clear();
  // `tellp` gives -1 on a stream that cannot report its position. Without positions there is no
  // count, map offset or entry offset, so the object is refused, and later `AddEntry` and `Close`
  // return at once.
  const std::streamoff start = m_Out ? static_cast<std::streamoff>(m_Out.tellp()) : -1;
  if (!m_Out || start < 0) {
    Fail(SerialStatus::StreamUnusable);
    return;
  }
  m_ObjectStart = start;
  stream_write_bytes(m_Out, "228");

  // The id's length is stored in one byte, so a longer id is cut to its first 255 bytes.
  const std::size_t idLength = std::min<std::size_t>(id.size(), 255);
  write_le(m_Out, static_cast<std::uint8_t>(idLength));
  stream_write_bytes(m_Out, id.substr(0, idLength));

  const bool varyingIds = m_EntryIdSize == SerialVaryingIdSize;
  // Id size 4 and varying sizes share code 3. Other sizes keep only their low two bits here, and
  // sizes 3 and above 4 also get an extension byte below: 8 gives code 0 and byte 16, while
  // varying sizes give byte 1.
  const std::uint8_t idSizeCode = (varyingIds || m_EntryIdSize == 4) ? 3 : (m_EntryIdSize & 3);
  std::uint8_t headerFlags = idSizeCode;
  if (PositionsWritten())
    headerFlags |= 0x04;
  if (SizesWritten())
    headerFlags |= 0x08;
  if (m_WriteVersion)
    headerFlags |= 0x10;
  if (m_WriteDescriptions)
    headerFlags |= 0x80;
  write_le(m_Out, headerFlags);

  std::uint8_t extensionFlags = 0;
  if (m_EntryIdSize == 3 || m_EntryIdSize > 4)
    extensionFlags |= 0x01;
  if (m_FixedEntrySize != 0)
    extensionFlags |= 0x02;
  if (extensionFlags != 0) {
    put_adaptive_u32(m_Out, 2);
    write_le(m_Out, std::uint8_t{0});
    write_le(m_Out, extensionFlags);
  } else {
    put_adaptive_u32(m_Out, 0);
  }

  if (m_WriteVersion) {
    put_adaptive_u64(m_Out, version);
  }
  if (extensionFlags & 0x01) {
    write_le(m_Out, static_cast<std::uint8_t>(varyingIds ? 1 : m_EntryIdSize * 2));
  }
  if (extensionFlags & 0x02) {
    put_adaptive_u32(m_Out, m_FixedEntrySize);
  }

  // The count and map offset are known only at `Close`. Zeroed placeholders of 2 and 8 bytes are
  // reserved, and their positions are kept so that `Close` can overwrite them in place.
  m_CountPosition = m_Out.tellp();
  stream_write_bytes(m_Out, std::string_view("\0\0", 2));
  if (HasMap()) {
    m_MapOffsetPosition = m_Out.tellp();
    stream_write_bytes(m_Out, std::string_view("\0\0\0\0\0\0\0\0", 8));
  }
}

void SerialWriter::AddEntry(std::string_view id, std::streamoff start) {
  if (m_Closed || (m_StatusFlags & SerialStatus::StreamUnusable)) {
    return;
  }
  const std::streamoff size = static_cast<std::streamoff>(m_Out.tellp()) - start;
  if (size < 0 || start < m_ObjectStart) {
    Fail(SerialStatus::PositionWentBack);
    return;
  }
  if (m_FixedEntrySize != 0) {
    if (size > static_cast<std::streamoff>(m_FixedEntrySize)) {
      Fail(SerialStatus::EntryTooLarge);
      return;
    }
    // Pads a short entry with NULs up to the fixed size. For example, 10 bytes with a fixed size
    // of 16 get 6 NULs.
    m_Out << std::string(static_cast<std::size_t>(m_FixedEntrySize - size), '\0');
  }

  if (HasMap()) {
    std::ostringstream record;
    bool recordIt = true;
    if (m_EntryIdSize == SerialVaryingIdSize) {
      put_short_length(record, id.size());
      stream_write_bytes(record, id);
    } else if (m_EntryIdSize == 0) {
      // Entries without ids are found by their order alone.
    } else if (id.size() == m_EntryIdSize) {
      stream_write_bytes(record, id);
    } else {
      Fail(SerialStatus::IdSizeMismatch);
      recordIt = false;
    }
    if (recordIt) {
      if (PositionsWritten())
        put_adaptive_u64(record, static_cast<std::uint64_t>(start - m_ObjectStart));
      if (SizesWritten())
        put_adaptive_u64(record, static_cast<std::uint64_t>(size));
      if (m_WriteDescriptions)
        put_short_length(record, 0);
      m_MapBuffer += record.str();
    }
  }

  ++m_EntriesWritten;
  // The count is written as a 2-byte adaptive value, which holds at most 16383. Closing at that
  // count keeps it in range, and after the close any further `AddEntry` returns at once.
  if (m_EntriesWritten >= SerialMaxWrittenEntries) {
    Close();
    Fail(SerialStatus::EntryLimitReached);
  }
}

void SerialWriter::Close() {
  if (m_Closed || (m_StatusFlags & SerialStatus::StreamUnusable)) {
    return;
  }
  m_Closed = true;
  const std::streamoff mapStart = m_Out.tellp();
  if (HasMap()) {
    stream_write_bytes(m_Out, m_MapBuffer);
  }
  const std::streamoff end = m_Out.tellp();
  m_Out.seekp(m_CountPosition);
  // The fixed widths make each value exactly fill its placeholder reserved in `Open`.
  put_adaptive_u64(m_Out, m_EntriesWritten, 2);
  if (HasMap()) {
    m_Out.seekp(m_MapOffsetPosition);
    put_adaptive_u64(m_Out, static_cast<std::uint64_t>(mapStart - m_ObjectStart), 8);
  }
  // Leaves the stream just after the map, so the caller's next writes follow the object.
  m_Out.seekp(std::max(end, mapStart));
}

}  // namespace Korvane
