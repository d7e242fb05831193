// Writes the bytes of an IT module from an ItFileSpec: header, orders, the three offset tables, the
// bytes that follow them, then message, instruments, sample headers, patterns, sample data, trailer.
#include "support/it_writer.hpp"

#include <algorithm>
#include <memory>
#include <sstream>

#include "soundlib/model/Tuning.hpp"
#include "soundlib/model/TuningSet.hpp"
#include "support/serial_fixture.hpp"

namespace korvane_test {

namespace {

// Returns `packed` unchanged when it is set. Otherwise it walks rows 0 to rows - 1 and, on each
// row, every entry for that row in list order, ending the row with a 0 byte; entries whose row is
// not below `rows` are dropped. An entry on row 0, channel 2 with only note 60 gives 0x83, 0x01,
// 60, then the row's 0.
std::vector<std::uint8_t> pack(const ItPatternSpec& pattern) {
  if (pattern.packed)
    return *pattern.packed;
  std::vector<std::uint8_t> out;
  for (std::uint16_t row = 0; row < pattern.rows; row++) {
    for (const ItEntrySpec& entry : pattern.entries) {
      if (entry.row != row)
        continue;
      // Bit 0x80 says a mask byte follows; the channel is stored 1-based.
      out.push_back(static_cast<std::uint8_t>((entry.channel + 1) | 0x80));
      out.push_back(static_cast<std::uint8_t>((entry.note ? 0x01 : 0) | (entry.instrument ? 0x02 : 0) |
                                              (entry.volume ? 0x04 : 0) | (entry.command ? 0x08 : 0)));
      if (entry.note)
        out.push_back(*entry.note);
      if (entry.instrument)
        out.push_back(*entry.instrument);
      if (entry.volume)
        out.push_back(*entry.volume);
      if (entry.command)
        out.insert(out.end(), entry.command->begin(), entry.command->end());
    }
    out.push_back(0);
  }
  return out;
}

}  // namespace

ItFileSpec::ItFileSpec() {
  channelPan.fill(32);
  channelVolume.fill(64);
}

std::vector<std::uint8_t> build_it(const ItFileSpec& spec) {
  std::vector<std::uint8_t> out(192, 0);
  put_text_at(out, 0, spec.magic, 4);
  put_text_at(out, 4, spec.title, 26);
  out[30] = spec.highlightMinor;
  out[31] = spec.highlightMajor;
  put16le(out, 32, static_cast<std::uint16_t>(spec.orders.size()));
  // When set, a stored count replaces the list size in the header, sets the size of its offset
  // table and limits the loop that writes those structures.
  const auto insNum = spec.storedInsNum.value_or(static_cast<std::uint16_t>(spec.instruments.size()));
  const auto smpNum = spec.storedSmpNum.value_or(static_cast<std::uint16_t>(spec.samples.size()));
  const auto patNum = spec.storedPatNum.value_or(static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(out, 34, insNum);
  put16le(out, 36, smpNum);
  put16le(out, 38, patNum);
  put16le(out, 40, spec.cwtv);
  put16le(out, 42, spec.cmwt);
  put16le(out, 44, spec.flags);
  const std::uint16_t embeddedMacros = spec.midiMacros.empty() ? 0 : 0x08;
  // The caller's special flags are kept; 0x08 is added when macros are embedded and 0x01 when a
  // message is stored.
  put16le(out, 46, static_cast<std::uint16_t>(spec.special | embeddedMacros | (spec.message.empty() ? 0 : 0x01)));
  out[48] = spec.globalVolume;
  out[49] = spec.mixVolume;
  out[50] = spec.speed;
  out[51] = spec.tempo;
  out[52] = spec.separation;
  out[53] = spec.pitchWheelDepth;
  put16le(out, 54, static_cast<std::uint16_t>(spec.message.size()));
  put32le(out, 60, spec.reserved);
  std::copy(spec.channelPan.begin(), spec.channelPan.end(), out.begin() + 64);
  std::copy(spec.channelVolume.begin(), spec.channelVolume.end(), out.begin() + 128);

  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  // The three offset tables follow the orders directly. With 2 orders and one instrument, one
  // sample and one pattern, they start at 194, 198 and 202 and end at 206.
  const std::size_t insTable = out.size();
  const std::size_t smpTable = insTable + 4 * std::size_t{insNum};
  const std::size_t patTable = smpTable + 4 * std::size_t{smpNum};
  // The tables start zero-filled; an entry stays 0 when its structure is absent or when a stored
  // count exceeds the list it counts.
  out.resize(patTable + 4 * std::size_t{patNum}, 0);
  if (!spec.midiMacros.empty()) {
    // 153 macro texts of 32 bytes each, 4896 bytes in all.
    constexpr std::size_t kMacroCount = 9 + 16 + 128, kMacroBytes = 32;
    const std::size_t at = out.size();
    out.resize(at + kMacroCount * kMacroBytes, 0);
    for (std::size_t i = 0; i < spec.midiMacros.size() && i < kMacroCount; i++)
      put_text_at(out, at + i * kMacroBytes, spec.midiMacros[i], kMacroBytes);
  }
  out.insert(out.end(), spec.afterTables.begin(), spec.afterTables.end());

  if (!spec.message.empty()) {
    // The message offset is patched into the header once the message's position is known.
    put32le(out, 56, static_cast<std::uint32_t>(out.size()));
    append_text(out, spec.message);
  }
  for (std::size_t i = 0; i < spec.instruments.size() && i < insNum; i++) {
    put32le(out, insTable + 4 * i, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), spec.instruments[i].begin(), spec.instruments[i].end());
  }
  // Header positions are kept so that the data offset at byte 72 of each header can be patched
  // once the data is written after the patterns.
  std::vector<std::size_t> headerAt;
  for (std::size_t i = 0; i < spec.samples.size() && i < smpNum; i++) {
    const ItSampleSpec& sample = spec.samples[i];
    put32le(out, smpTable + 4 * i, static_cast<std::uint32_t>(out.size()));
    const std::size_t at = out.size();
    headerAt.push_back(at);
    out.resize(at + 80, 0);
    put_text_at(out, at, "IMPS", 4);
    put_text_at(out, at + 4, sample.fileName, 12);
    out[at + 17] = sample.globalVolume;
    out[at + 18] = sample.flags;
    out[at + 19] = sample.volume;
    put_text_at(out, at + 20, sample.name, 25);
    out[at + 46] = sample.cvt;
    out[at + 47] = 32;
    put32le(out, at + 48, sample.length);
    put32le(out, at + 52, sample.loopStart);
    put32le(out, at + 56, sample.loopEnd);
    put32le(out, at + 60, sample.c5Speed);
  }
  for (std::size_t i = 0; i < spec.patterns.size() && i < patNum; i++) {
    const ItPatternSpec& pattern = spec.patterns[i];
    // Nothing is written for it, and its table entry keeps its 0.
    if (pattern.absent)
      continue;
    put32le(out, patTable + 4 * i, static_cast<std::uint32_t>(out.size()));
    const std::vector<std::uint8_t> packed = pack(pattern);
    // An 8-byte pattern header: packed length, rows and four zero bytes.
    append16(out, static_cast<std::uint16_t>(packed.size()));
    append16(out, pattern.rows);
    append32(out, 0);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  // Sample data follows the patterns in header order; headerAt[i] belongs to spec.samples[i]
  // because both loops start at the first sample.
  for (std::size_t i = 0; i < headerAt.size(); i++) {
    put32le(out, headerAt[i] + 72, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), spec.samples[i].data.begin(), spec.samples[i].data.end());
  }
  out.insert(out.end(), spec.trailer.begin(), spec.trailer.end());
  if (!spec.ownData.empty()) {
    const auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), spec.ownData.begin(), spec.ownData.end());
    // The start offset of ownData is written as the file's last 4 bytes.
    append32(out, at);
  }
  return out;
}

std::vector<std::uint8_t> it_instrument_record(const std::string& name) {
  // Byte 24 holds the global volume. The 120 note-sample pairs start at byte 64, and each key maps
  // to itself with sample 1.
  std::vector<std::uint8_t> out(554, 0);
  put_text_at(out, 0, "IMPI", 4);
  put_text_at(out, 32, name, 26);
  out[24] = 128;  // global volume
  for (std::size_t key = 0; key < 120; key++) {
    out[64 + key * 2] = static_cast<std::uint8_t>(key);
    out[64 + key * 2 + 1] = 1;
  }
  return out;
}

std::vector<std::uint8_t> zrkm_tuning_data(const std::map<std::int16_t, std::string>& noteNames,
                                           std::uint16_t instruments) {
  const std::string tuningName = "Hostile";
  Korvane::TuningSet tunings;
  auto tuning = std::make_unique<Korvane::Tuning>();
  tuning->CreateGeometric(12, 2.0f, -64, 63);
  tuning->SetName(zrk::string_to_ustring(tuningName));
  for (const auto& [note, name] : noteNames)
    tuning->SetNoteName(note, zrk::string_to_ustring(name));
  tunings.AddTuning(std::move(tuning));
  std::ostringstream collection;
  // The tuning collection is serialized into a string that becomes entry "0" of the record.
  tunings.Serialize(collection, zrk::ustring());

  // The instrument-to-tuning map: one name with its index, then the index of every instrument.
  std::vector<std::uint8_t> map;
  // With 2 instruments the map is 16 bytes: count 1, length byte 7, "Hostile", its index 1, then 1
  // twice.
  append16(map, 1);
  map.push_back(static_cast<std::uint8_t>(tuningName.size()));
  append_text(map, tuningName);
  append16(map, 1);
  for (std::uint16_t i = 0; i < instruments; i++)
    append16(map, 1);

  // Three entries: "UTF8Tuning" holding the single byte 1, "0" holding the tuning collection and
  // "1" holding the instrument map.
  const std::string record = serial_record(
      "zrkm", 1, {{"UTF8Tuning", "\x01"}, {"0", collection.str()}, {"1", std::string(map.begin(), map.end())}});
  return std::vector<std::uint8_t>(record.begin(), record.end());
}

// Reads the counts back from the header and recomputes the tables where build_it puts them,
// directly after the 192 header bytes and the orders. It then copies the chosen table's first
// 4-byte entry over every other entry; a table with 0 or 1 entries is left as it is.
void name_first_everywhere(std::vector<std::uint8_t>& file, ItOffsetTable table) {
  // Reads a little-endian 16-bit value.
  const auto read16 = [&file](std::size_t at) { return static_cast<std::size_t>(file[at] | (file[at + 1] << 8)); };
  const std::size_t insTable = 192 + read16(32);
  const std::size_t smpTable = insTable + 4 * read16(34);
  const std::size_t patTable = smpTable + 4 * read16(36);
  const std::size_t start = table == ItOffsetTable::Samples ? smpTable : patTable;
  const std::size_t count = table == ItOffsetTable::Samples ? read16(36) : read16(38);
  for (std::size_t i = 1; i < count; i++)
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start), 4,
                file.begin() + static_cast<std::ptrdiff_t>(start + 4 * i));
}

}  // namespace korvane_test
