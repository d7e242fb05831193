// Writer of tagged binary records: a header naming the object and its version, the entries one
// after another, and a map giving each entry's id, position and size. Used by the tuning and tuning
// collection writers and by the writers of order lists and pattern extras.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "zrk/serialization/serial_status.hpp"
#include "zrk/serialization/stream_io.hpp"

namespace Korvane {

class SerialWriter {
public:
  explicit SerialWriter(std::ostream& out) : m_Out(out) {}

  // Options; set them before `Open`.
  void SetFixedEntrySize(std::uint32_t size) { m_FixedEntrySize = size; }
  void SetEntryIdSize(std::uint16_t size) { m_EntryIdSize = size; }
  void SetWritePositions(bool on) { m_WritePositions = on; }
  void SetWriteSizes(bool on) { m_WriteSizes = on; }
  void SetWriteDescriptions(bool on) { m_WriteDescriptions = on; }
  void SetWriteVersion(bool on) { m_WriteVersion = on; }

  // Begins an object at the stream's position.
  void Open(std::string_view id, std::uint64_t version);
  // Records the entry whose data were written from `start` up to the current position.
  void AddEntry(std::string_view id, std::streamoff start);
  // Writes the map, fills in the count and the map offset and leaves the stream after the object.
  void Close();

  std::ostream& Stream() { return m_Out; }
  std::uint8_t StatusLevel() const { return m_StatusLevel; }
  std::uint32_t StatusFlags() const { return m_StatusFlags; }
  std::uint32_t EntriesWritten() const { return m_EntriesWritten; }

private:
  void Fail(std::uint32_t flag);
  bool HasMap() const;
  bool PositionsWritten() const { return m_WritePositions && m_FixedEntrySize == 0; }
  bool SizesWritten() const { return m_WriteSizes && m_FixedEntrySize == 0; }

  std::uint8_t m_StatusLevel = 0;
  std::uint32_t m_StatusFlags = 0;
  std::uint32_t m_FixedEntrySize = 0;
  std::streamoff m_ObjectStart = 0;
  std::uint16_t m_EntryIdSize = SerialVaryingIdSize;
  std::uint32_t m_EntriesWritten = 0;
  bool m_WritePositions = true;
  bool m_WriteSizes = true;
  bool m_WriteDescriptions = false;
  bool m_WriteVersion = true;
  bool m_Closed = false;
  std::ostream& m_Out;
  std::streamoff m_CountPosition = 0;
  std::streamoff m_MapOffsetPosition = 0;
  std::string m_MapBuffer;
};

// Notes the position, lets `write` fill the entry's data and records the entry.
template <typename T, typename WriteFn>
void serialize_write_entry(SerialWriter& writer, const T& value, std::string_view id, WriteFn&& write) {
  const std::streamoff start = writer.Stream().tellp();
  write(writer.Stream(), value);
  writer.AddEntry(id, start);
}

// An entry holding a 2-byte little-endian value.
inline void serialize_write_u16_entry(SerialWriter& writer, std::uint16_t value, std::string_view id) {
  serialize_write_entry(writer, value, id, [](std::ostream& out, std::uint16_t v) { zrk::IO::write_le(out, v); });
}

// An entry holding a value that knows how to write itself (`value.Serialize(stream)`), such as a
// nested tuning record.
template <typename T>
void serialize_write_entry_with(SerialWriter& writer, const T& value, std::string_view id) {
  serialize_write_entry(writer, value, id, [](std::ostream& out, const T& v) { v.Serialize(out); });
}

}  // namespace Korvane
