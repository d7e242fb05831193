// The own format's pattern extras: the per-pattern record "zrkP" (parameter-control cells, time
// signature, swing) and the container record "zrkPc" holding one of them per pattern. Written by the
// own-format writer, read by the own-format reader.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "soundlib/model/Pattern.hpp"
#include "soundlib/model/PatternList.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/serialization/serial_writer.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

namespace {

// Bits 0 to 5 each mark one of the six fields, in CellField order, whose byte follows the mask
// byte.
constexpr std::uint8_t MaskNote = 0x01;
constexpr std::uint8_t MaskInstrument = 0x02;
constexpr std::uint8_t MaskVolumeCommand = 0x04;
constexpr std::uint8_t MaskVolume = 0x08;
constexpr std::uint8_t MaskCommand = 0x10;
constexpr std::uint8_t MaskParam = 0x20;
constexpr std::uint8_t MaskSkip = 0x40;  // a count of bytes to skip follows the fields
// Set in the channel byte when a mask byte follows; the low seven bits hold channel + 1, and a
// whole 0 byte ends the row.
constexpr std::uint8_t ChannelHasMask = 0x80;

// The six fields of a cell in stream order, for reading and writing by mask bit.
std::uint8_t* CellField(PatternCell& cell, int index) {
  // Reading volcmd and command as single bytes relies on PatternCell's enums taking one byte each,
  // as its six-byte size check implies.
  switch (index) {
  case 0: return &cell.note;
  case 1: return &cell.instr;
  case 2: return reinterpret_cast<std::uint8_t*>(&cell.volcmd);
  case 3: return &cell.vol;
  case 4: return reinterpret_cast<std::uint8_t*>(&cell.command);
  default: return &cell.param;
  }
}

std::uint8_t ReadByte(std::istream& in) {
  std::uint8_t value = 0;
  zrk::IO::read_byte(in, value);
  return value;
}

// Only parameter-control cells are stored: the IT-based main pattern data cannot hold them.
void WritePatternCellData(std::ostream& out, const Pattern& pattern) {
  const std::uint16_t channels = pattern.GetNumChannels();
  // The last cell written per channel; a field only goes out when it differs from this cell.
  std::vector<PatternCell> lastCells(channels);
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    const auto cells = pattern.GetRow(row);
    for (std::uint16_t channel = 0; channel < channels; channel++) {
      // A copy, because CellField needs a mutable cell.
      PatternCell cell = cells[channel];
      if (!cell.IsPcNote())
        continue;
      PatternCell& last = lastCells[channel];
      const auto channelByte = static_cast<std::uint8_t>(channel + 1);
      // An unchanged cell costs one byte: the channel byte without the mask flag tells the reader
      // to repeat its last cell for that channel.
      if (cell == last) {
        out.put(static_cast<char>(channelByte));
        continue;
      }
      // Example: after a parameter-control cell with instrument 1 and value 5, a cell differing
      // only in value 6 gives mask 0x08 and the bytes channel+1 | 0x80, 0x08, 6.
      std::uint8_t mask = 0;
      for (int field = 0; field < 6; field++) {
        if (*CellField(cell, field) != *CellField(last, field))
          mask |= static_cast<std::uint8_t>(1u << field);
      }
      out.put(static_cast<char>(channelByte | ChannelHasMask));
      out.put(static_cast<char>(mask));
      for (int field = 0; field < 6; field++) {
        if (mask & (1u << field))
          out.put(static_cast<char>(*CellField(cell, field)));
      }
      last = cell;
    }
    // Every row, even one with nothing stored, ends with a 0 byte, which is how the reader counts
    // rows.
    out.put('\0');
  }
}

void ReadPatternCellData(std::istream& in, Pattern& pattern) {
  // Patterns without cells, such as ones added by SetCount, have nowhere to put cells and read no
  // data.
  if (!pattern.HasCells())
    return;
  const std::uint16_t channels = pattern.GetNumChannels();
  std::vector<PatternCell> lastCells(channels);
  std::uint32_t row = 0;
  while (row < pattern.GetNumRows() && in.good()) {
    const std::uint8_t b = ReadByte(in);
    if (b == 0) {
      row++;
      continue;
    }
    // A channel byte whose low seven bits are 0, such as 0x80, is taken as channel 0.
    const unsigned channel = (b & 0x7F) != 0 ? (b & 0x7Fu) - 1 : 0;
    const std::uint8_t mask = (b & ChannelHasMask) ? ReadByte(in) : 0;
    PatternCell scratch;
    // Cells for channels beyond the pattern's count are decoded into a scratch cell and dropped,
    // which keeps the byte stream in step.
    PatternCell& cell = channel < channels ? lastCells[channel] : scratch;
    for (int field = 0; field < 6; field++) {
      if (mask & (1u << field))
        *CellField(cell, field) = ReadByte(in);
    }
    // A skip field is a count byte followed by that many bytes, which are passed over.
    if (mask & MaskSkip)
      zrk::IO::skip_bytes(in, ReadByte(in));
    if (channel < channels)
      pattern.GetCell(row, static_cast<std::uint16_t>(channel)) = cell;
  }
}

std::string PatternEntryId(std::uint16_t pattern) {
  // A two-byte id, low byte first: pattern 258 gives the bytes 0x02, 0x01.
  return {static_cast<char>(pattern & 0xFF), static_cast<char>(pattern >> 8)};
}

}  // namespace

void WritePatternEntry(std::ostream& out, const Pattern& pattern) {
  SerialWriter writer(out);
  writer.Open("zrkP", VersionWord::Current());
  // Each entry's start offset is taken before its bytes are written and handed to AddEntry with
  // the entry's id.
  std::streamoff start = out.tellp();
  WritePatternCellData(out, pattern);
  writer.AddEntry("data", start);
  // Beat and measure are stored only when the pattern has its own signature.
  if (pattern.HasSignature()) {
    start = out.tellp();
    zrk::IO::write_le(out, pattern.GetRowsPerBeat());
    writer.AddEntry("RPB.", start);
    start = out.tellp();
    zrk::IO::write_le(out, pattern.GetRowsPerMeasure());
    writer.AddEntry("RPM.", start);
  }
  if (!pattern.GetSwing().empty()) {
    start = out.tellp();
    pattern.GetSwing().WriteTo(out);
    writer.AddEntry("SWNG", start);
  }
  writer.Close();
}

void ReadPatternEntry(std::istream& in, Pattern& pattern) {
  SerialReader reader(in);
  reader.Open("zrkP", VersionWord::Current());
  if (!reader.CanRead())
    return;
  reader.ReadEntry("data", [&pattern](std::istream& stream, std::uint32_t) { ReadPatternCellData(stream, pattern); });
  // Missing entries leave both values at 0, which goes to SetSignature like any stored pair.
  std::uint32_t rowsPerBeat = 0, rowsPerMeasure = 0;
  reader.ReadIntEntry("RPB.", rowsPerBeat);
  reader.ReadIntEntry("RPM.", rowsPerMeasure);
  pattern.SetSignature(rowsPerBeat, rowsPerMeasure);

  RowSwing swing;
  reader.ReadEntry("SWNG", [&swing](std::istream& stream, std::uint32_t) { swing.ReadFrom(stream); });
  // A stored swing table follows the pattern's own beat; without one it cannot apply.
  if (!swing.empty())
    swing.Resize(pattern.GetRowsPerBeat());
  // The read table replaces any earlier swing, so a record without SWNG leaves the pattern with
  // none.
  pattern.GetSwing() = std::move(swing);
  pattern.GetSwing().Normalize();
}

void WritePatternList(std::ostream& out, const PatternList& patterns) {
  SerialWriter writer(out);
  writer.Open("zrkPc", VersionWord::Current());
  // The stored count is the highest number with cells + 1: cells in patterns 0 and 5 give 6.
  std::uint16_t count = 0;
  for (std::uint16_t number = 0; number < patterns.Size(); number++) {
    if (!patterns[number].HasCells())
      continue;
    const std::streamoff start = out.tellp();
    WritePatternEntry(out, patterns[number]);
    writer.AddEntry(PatternEntryId(number), start);
    count = static_cast<std::uint16_t>(number + 1);
  }
  serialize_write_u16_entry(writer, count, "num");
  writer.Close();
}

void ReadPatternList(std::istream& in, PatternList& patterns) {
  SerialReader reader(in);
  reader.Open("zrkPc", VersionWord::Current());
  if (!reader.CanRead())
    return;
  std::uint16_t count = 0xFFFF;
  // A record with an id map but no num entry is read up to the container's current size.
  if (reader.SeekEntry("num") == nullptr && reader.MapHasIds())
    count = patterns.Size();
  else
    reader.ReadIntEntry("num", count);
  // The stored count is bounded by the own format's limit before the container grows.
  const std::uint16_t limit = std::min<std::uint16_t>(count, FormatSpecsZrkm.patternsMax);
  // The container only grows here; patterns at or beyond the limit are left as they are.
  if (patterns.Size() < limit)
    patterns.SetCount(limit);
  for (std::uint16_t number = 0; number < limit; number++) {
    // Each entry is read into the pattern of the same number.
    reader.ReadEntry(PatternEntryId(number),
                     [&](std::istream& stream, std::uint32_t) { ReadPatternEntry(stream, patterns[number]); });
  }
}

}  // namespace Korvane
