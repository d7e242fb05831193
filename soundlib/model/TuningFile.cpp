// Reading and writing tunings: the tagged record of the own format and the older marker-delimited
// form. Every count and length in a stored tuning comes from the file; each is bounded by the bytes
// its entry holds and by the tuning's limits before anything is allocated, and reading stops as
// soon as the stream fails.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "soundlib/model/Tuning.hpp"
#include "zrk/base/check_platform.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/serialization/serial_writer.hpp"

namespace Korvane {

using namespace zrk::IO;

namespace {

// Deserialize opens this record id with readable_version, while Serialize writes it with
// written_version.
constexpr std::string_view record_id = "CTB244RTI";
constexpr std::uint64_t written_version = 0x4000004;
constexpr std::uint64_t readable_version = 0x5000004;
// First-note bounds: tagged records accept -300..300 and the old form -200..200. A value outside
// its range fails the read.
constexpr std::int16_t max_stored_first_note = 300;
constexpr std::int16_t max_old_first_note = 200;

// Text marked UTF-8 is converted directly; any other text is decoded from the caller's default
// encoding.
zrk::ustring DecodeText(const std::string& bytes, bool isUtf8, CharEncoding encoding) {
  return isUtf8 ? zrk::string_to_ustring(bytes) : to_ustring(encoding, bytes);
}

// A view of the text's own bytes, valid only while `text` lives unchanged; names are written
// through it without a copy.
std::string_view Bytes(const zrk::ustring& text) { return std::string_view(text.data(), text.size()); }

// Accepts exactly the three enumerators 0, 1 and 3. Any other stored value, such as 2, makes both
// readers fail before the value is cast to TuningType.
bool ValidType(std::uint16_t type) {
  return type == static_cast<std::uint16_t>(TuningType::General) ||
         type == static_cast<std::uint16_t>(TuningType::GroupGeometric) ||
         type == static_cast<std::uint16_t>(TuningType::Geometric);
}

// Tracks how many bytes of an entry are left so that counts read inside it can be bounded; an
// entry of unknown size is bounded by the stream alone.
struct EntryBudget {
  // Bytes of the entry not yet accounted for. For an unknown size it starts at the largest uint64,
  // so Take never refuses and only the stream limits reading.
  std::uint64_t left;
  explicit EntryBudget(std::uint32_t size)
      : left(size == SerialUnknownSize ? std::numeric_limits<std::uint64_t>::max() : size) {}
  // A request larger than what is left is refused without changing `left`, so one oversized count
  // fails the whole entry.
  bool Take(std::uint64_t bytes) {
    if (bytes > left) {
      return false;
    }
    left -= bytes;
    return true;
  }
};

// Returns how many bytes the adaptive integer used, measured by the stream position. When tellg
// cannot report a position, 8 bytes are charged instead.
std::uint64_t AdaptiveWidth(std::istream& in, std::uint64_t& value) {
  const std::streamoff before = in.tellg();
  value = get_adaptive_u64(in);
  const std::streamoff after = in.tellg();
  return (before >= 0 && after >= before) ? static_cast<std::uint64_t>(after - before) : 8;
}

// A length-counted text of an entry: the length is refused when the entry cannot hold it.
bool ReadCountedText(std::istream& in, std::uint32_t entrySize, std::string& text) {
  EntryBudget budget(entrySize);
  std::uint64_t length = 0;
  // Both the length prefix and the text are charged. In a 10-byte entry with a 1-byte prefix, a
  // length of 9 passes and 10 fails before anything is allocated.
  if (!budget.Take(AdaptiveWidth(in, length)) || !budget.Take(length)) {
    return false;
  }
  return read_exact_string(in, text, length);
}

// Ratios of an entry: a count, then that many floats. Fewer than 32768, and no more than the
// entry's bytes can hold.
bool ReadRatioTable(std::istream& in, std::uint32_t entrySize, std::vector<float>& ratios) {
  EntryBudget budget(entrySize);
  std::uint64_t count = 0;
  // The cap is tested before multiplying, so count * 4 cannot overflow. With entry size 13 and a
  // 1-byte prefix, 3 floats (12 bytes) pass and 4 (16 bytes) fail.
  if (!budget.Take(AdaptiveWidth(in, count)) || count > Tuning::MaxRatioCount || !budget.Take(count * 4)) {
    return false;
  }
  ratios.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    float ratio = 0.0f;
    if (!read_float_le(in, ratio)) {
      return false;
    }
    ratios.push_back(ClampTuningRatio(ratio));
  }
  return true;
}

// A note name is kept as raw bytes until the record's UTF-8 flag is known, because decoding is
// deferred until every entry has been read.
struct StoredNoteName {
  std::int16_t note;
  std::string bytes;
};

bool ReadNoteNames(std::istream& in, std::uint32_t entrySize, std::vector<StoredNoteName>& names) {
  EntryBudget budget(entrySize);
  std::uint64_t count = 0;
  // Each name takes at least a note and a length byte.
  if (!budget.Take(AdaptiveWidth(in, count)) || count > budget.left / 3) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    StoredNoteName name{};
    // Each name is charged its 2-byte note, its length byte and its text, so the names together
    // can never claim more than the entry holds.
    if (!read_le(in, name.note) || !read_u8_counted_string(in, name.bytes, 255) ||
        !budget.Take(3 + name.bytes.size())) {
      return false;
    }
    names.push_back(std::move(name));
  }
  return true;
}

// Writes the adaptive length and then the bytes, the layout that ReadCountedText expects.
void WriteCounted(std::ostream& out, std::string_view bytes) {
  put_adaptive_u64(out, bytes.size());
  stream_write_bytes(out, bytes);
}

void WriteRatios(std::ostream& out, const std::vector<float>& ratios, std::size_t count) {
  // Never writes past the table. A General tuning writes at most 16383 ratios; a group-geometric
  // one writes only its group.
  count = std::min(count, ratios.size());
  put_adaptive_u64(out, count);
  for (std::size_t i = 0; i < count; ++i) {
    write_float_le(out, ratios[i]);
  }
}

// Old form: a fixed 8-byte marker.
bool ReadMarker(std::istream& in, std::string_view marker) {
  // read_raw returns fewer bytes on a short stream, so a truncated marker fails the size test.
  std::array<char, 8> bytes{};
  return read_raw(in, bytes).size() == bytes.size() && std::string_view(bytes.data(), bytes.size()) == marker;
}

// Old form: a table of floats with a 32-bit or 16-bit count, refused above `maxCount` before
// anything is read. Only `values` that are wanted are kept.
bool ReadOldFloats(std::istream& in, bool wideCount, std::uint32_t maxCount, std::vector<float>* values,
                   std::uint32_t& count) {
  if (wideCount) {
    if (!read_le(in, count)) {
      return false;
    }
  } else {
    std::uint16_t narrow = 0;
    if (!read_le(in, narrow)) {
      return false;
    }
    count = narrow;
  }
  // The limit is checked before the loop, nothing is reserved in advance, and reading stops at the
  // first float the stream cannot supply.
  if (count > maxCount) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    float value = 0.0f;
    if (!read_float_le(in, value)) {
      return false;
    }
    // With null `values` the floats are still consumed, which keeps the stream aligned; only
    // `count` is kept.
    if (values != nullptr) {
      values->push_back(ClampTuningRatio(value));
    }
  }
  return true;
}

bool ReadOldText(std::istream& in, bool wideLength, std::string& bytes) {
  // Wide texts use a 32-bit length of up to 65535; narrow ones use an 8-bit length of up to 255.
  return wideLength ? read_u32_counted_string(in, bytes, 65535) : read_u8_counted_string(in, bytes, 255);
}

}  // namespace

int Tuning::Serialize(std::ostream& out) const {
  SerialWriter writer(out);
  writer.Open(record_id, written_version);
  // Takes the stream offset before the body is written and registers the entry with it afterwards,
  // so AddEntry knows where the entry starts.
  auto entry = [&](std::string_view id, auto&& write) {
    const std::streamoff start = out.tellp();
    write();
    writer.AddEntry(id, start);
  };
  entry("UTF8", [&] { write_le(out, std::uint8_t{1}); });
  if (!m_Name.empty()) {
    entry("0", [&] { WriteCounted(out, Bytes(m_Name)); });
  }
  // Entry 1 always holds 0xFFFF; Deserialize reads it into a discarded variable.
  serialize_write_u16_entry(writer, 0xFFFF, "1");
  serialize_write_u16_entry(writer, static_cast<std::uint16_t>(m_Type), "2");
  if (!m_NoteNames.empty()) {
    entry("3", [&] {
      put_adaptive_u64(out, m_NoteNames.size());
      for (const auto& [note, name] : m_NoteNames) {
        // Names longer than 255 bytes are cut so their length fits the single length byte that
        // ReadNoteNames reads.
        const std::string_view bytes = Bytes(name).substr(0, 255);
        write_le(out, note);
        write_le(out, static_cast<std::uint8_t>(bytes.size()));
        stream_write_bytes(out, bytes);
      }
    });
  }
  if (m_FineStepCount != 0) {
    entry("4", [&] { write_le(out, m_FineStepCount); });
  }
  if (m_GroupRatio > 0.0f) {
    entry("RTI3", [&] { write_float_le(out, m_GroupRatio); });
  }
  // Only a General tuning stores a full table. A group-geometric tuning stores just its first
  // GroupSize ratios, and a geometric one stores no ratios but puts its group size in RTI2.
  if (m_Type == TuningType::General) {
    entry("RTI0", [&] { WriteRatios(out, m_Ratios, 16383); });
  } else if (m_Type == TuningType::GroupGeometric) {
    entry("RTI0", [&] { WriteRatios(out, m_Ratios, m_GroupSize); });
  }
  if (m_Type == TuningType::Geometric) {
    serialize_write_u16_entry(writer, m_GroupSize, "RTI2");
  }
  // Both derived types store their table length in RTI4, which Deserialize needs to rebuild the
  // table from firstNote.
  if (m_Type == TuningType::GroupGeometric || m_Type == TuningType::Geometric) {
    serialize_write_u16_entry(writer, static_cast<std::uint16_t>(std::min<std::size_t>(m_Ratios.size(), 0xFFFF)),
                              "RTI4");
  }
  entry("RTI1", [&] { write_le(out, m_FirstNote); });
  writer.Close();
  return (writer.StatusLevel() < SerialLevel::Failure && out.good()) ? 1 : -1;
}

int Tuning::Deserialize(std::istream& in, CharEncoding defaultEncoding) {
  SerialReader reader(in);
  reader.Open(record_id, readable_version);
  if (!reader.CanRead()) {
    return -1;
  }
  // Entry failures are collected in `ok`. Each read call comes before `&& ok`, so later entries
  // are still parsed after an earlier failure.
  bool ok = true;
  std::uint8_t utf8 = 0;
  reader.ReadIntEntry("UTF8", utf8);

  std::string name;
  bool haveName = false;
  reader.ReadEntry("0", [&](std::istream& s, std::uint32_t size) {
    haveName = true;
    ok = ReadCountedText(s, size, name) && ok;
  });
  std::uint16_t ignored = 0;
  reader.ReadIntEntry("1", ignored);
  std::uint16_t type = 0;
  reader.ReadIntEntry("2", type);
  std::vector<StoredNoteName> noteNames;
  reader.ReadEntry("3", [&](std::istream& s, std::uint32_t size) { ok = ReadNoteNames(s, size, noteNames) && ok; });
  std::uint32_t fineSteps = 0;
  reader.ReadIntEntry("4", fineSteps);
  float groupRatio = 0.0f;
  reader.ReadEntry("RTI3", [&](std::istream& s, std::uint32_t size) {
    // A group-ratio entry of any other size is skipped, leaving groupRatio at 0.
    if (size == 4 || size == SerialUnknownSize) {
      read_float_le(s, groupRatio);
    }
  });
  std::vector<float> ratios;
  bool haveRatios = false;
  reader.ReadEntry("RTI0", [&](std::istream& s, std::uint32_t size) {
    haveRatios = true;
    ok = ReadRatioTable(s, size, ratios) && ok;
  });
  std::uint16_t groupSize = 0;
  reader.ReadIntEntry("RTI2", groupSize);
  std::uint16_t tableSize = 0;
  reader.ReadIntEntry("RTI4", tableSize);
  // Without an RTI1 entry the first note stays the current one, which is -64 for a new tuning.
  std::int16_t firstNote = m_FirstNote;
  reader.ReadIntEntry("RTI1", firstNote);

  // All validation runs before any member is assigned, so a refusal here leaves the tuning
  // unchanged. A failure after this point can leave it partly filled.
  if (!ok || !reader.CanRead() || firstNote < -max_stored_first_note || firstNote > max_stored_first_note ||
      !ValidType(type) || groupSize > MaxRatioCount) {
    return -1;
  }
  const bool isUtf8 = utf8 != 0;
  if (haveName) {
    m_Name = DecodeText(name, isUtf8, defaultEncoding);
  }
  // Existing note names are replaced, not merged; a record without entry 3 leaves the tuning with
  // no names.
  m_NoteNames.clear();
  for (const auto& stored : noteNames) {
    m_NoteNames[stored.note] = DecodeText(stored.bytes, isUtf8, defaultEncoding);
  }
  m_Type = static_cast<TuningType>(type);
  m_FirstNote = firstNote;
  m_FineStepCount = std::min(fineSteps, MaxFineStepCount);
  // Without an RTI0 entry the previous ratio table is kept.
  if (haveRatios) {
    m_Ratios = std::move(ratios);
  }
  m_GroupRatio = ClampTuningRatio(groupRatio);
  m_GroupSize = groupSize;

  if (m_Type == TuningType::General) {
    UpdateFineStepTable();
    return 1;
  }
  // The table spans tableSize notes from firstNote: firstNote -64 with tableSize 128 gives last
  // note 63. The sum is formed in 32 bits, so 300 + 65535 - 1 is refused rather than wrapping.
  const std::int32_t lastNote = std::int32_t{firstNote} + tableSize - 1;
  if (tableSize == 0 || lastNote > std::numeric_limits<std::int16_t>::max()) {
    return -1;
  }
  const auto last = static_cast<std::int16_t>(lastNote);
  if (m_Type == TuningType::GroupGeometric) {
    // The stored group is passed as a copy so the argument does not alias m_Ratios.
    const std::vector<float> group = m_Ratios;
    return CreateGroupGeometric(group, m_GroupRatio, firstNote, last, firstNote) ? 1 : -1;
  }
  return CreateGeometric(m_GroupSize, m_GroupRatio, firstNote, last) ? 1 : -1;
}

int Tuning::DeserializeOld(std::istream& in, CharEncoding defaultEncoding) {
  // Only a missing start marker rewinds the stream, which lets the caller try the tagged form at
  // the same position. Later failures leave the stream where reading stopped.
  const std::streampos start = in.tellg();
  if (!ReadMarker(in, "CTRTI_B.")) {
    in.clear();
    in.seekg(start);
    return -1;
  }
  std::uint16_t versionA = 0;
  if (!read_le(in, versionA) || (versionA != 2 && versionA != 3)) {
    return -1;
  }
  std::uint16_t versionB = 0;
  if (!ReadMarker(in, "CT<sfs>B") || !read_le(in, versionB) || (versionB != 3 && versionB != 4)) {
    return -1;
  }
  // versionB 3 selects 32-bit text lengths and a 32-bit name count; versionB 4 selects 8-bit
  // lengths and a 16-bit count. versionA 2 selects 32-bit float-table counts.
  const bool wideTexts = versionB == 3;
  std::string name;
  std::uint16_t ignored = 0;
  std::uint16_t type = 0;
  if (!ReadOldText(in, wideTexts, name) || !read_le(in, ignored) || !read_le(in, type) || !ValidType(type)) {
    return -1;
  }
  std::uint32_t nameCount = 0;
  if (wideTexts) {
    if (!read_le(in, nameCount) || nameCount > 65535) {
      return -1;
    }
  } else {
    std::uint16_t narrow = 0;
    if (!read_le(in, narrow)) {
      return -1;
    }
    nameCount = narrow;
  }
  // Everything is read into locals and assigned to members only after the end marker, so a failed
  // read leaves the tuning unchanged.
  std::map<std::int16_t, zrk::ustring> noteNames;
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    std::int16_t note = 0;
    std::string bytes;
    if (!read_le(in, note) || !ReadOldText(in, wideTexts, bytes)) {
      return -1;
    }
    // Old texts carry no UTF-8 flag and are always decoded with the default encoding; when a note
    // repeats, its last name wins.
    noteNames[note] = DecodeText(bytes, false, defaultEncoding);
  }
  if (!ReadMarker(in, "CT<sfs>E")) {
    return -1;
  }

  std::vector<float> ratios;
  std::uint32_t ratioCount = 0;
  std::uint32_t fineTableSize = 0;
  if (!ReadOldFloats(in, versionA == 2, MaxRatioCount, &ratios, ratioCount) ||
      !ReadOldFloats(in, versionA == 2, MaxFineStepCount, nullptr, fineTableSize)) {
    return -1;
  }
  std::int16_t firstNote = 0;
  std::int16_t groupSize = 0;
  float groupRatio = 0.0f;
  if (!read_le(in, firstNote) || firstNote < -max_old_first_note || firstNote > max_old_first_note ||
      !read_le(in, groupSize) || groupSize < 0 || !read_float_le(in, groupRatio) || !ReadMarker(in, "CTRTI_E.")) {
    return -1;
  }
  groupRatio = ClampTuningRatio(groupRatio);

  // Derived types require a group: at least one note and a ratio that is positive after clamping.
  const bool grouped = groupSize >= 1 && groupRatio > 0.0f;
  if (!grouped && type != static_cast<std::uint16_t>(TuningType::General)) {
    return -1;
  }
  // A derived tuning must store at least one whole group; for example, groupSize 12 with 7 ratios
  // fails.
  if (grouped && type != static_cast<std::uint16_t>(TuningType::General) &&
      ratios.size() < static_cast<std::size_t>(groupSize)) {
    return -1;
  }
  m_Name = DecodeText(name, false, defaultEncoding);
  m_NoteNames = std::move(noteNames);
  m_Type = static_cast<TuningType>(type);
  m_Ratios = std::move(ratios);
  m_FirstNote = firstNote;
  m_GroupSize = static_cast<std::uint16_t>(groupSize);
  m_GroupRatio = groupRatio;
  // The stored table has one entry more than the step count: 5 entries give 4 fine steps, and an
  // empty table gives 0.
  m_FineStepCount = fineTableSize != 0 ? std::min(fineTableSize - 1, MaxFineStepCount) : 0;
  UpdateFineStepTable();
  // A geometric tuning is passed to RebuildGroupGeometric with its group size and ratio and group
  // start 0.
  if (m_Type == TuningType::Geometric && groupSize >= 1 && static_cast<std::size_t>(groupSize) <= m_Ratios.size()) {
    RebuildGroupGeometric(groupSize, m_GroupRatio, 0);
  }
  return 1;
}

}  // namespace Korvane
