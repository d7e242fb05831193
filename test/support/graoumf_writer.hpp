// Builds Graoumf Tracker files for the loader tests: GTK files from a header, sample headers and raw
// pattern cells, and GT2 files from a header and a list of chunks with helpers for the common ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/chunk_writer.hpp"

namespace korvane_test {

using Bytes = std::vector<std::uint8_t>;

// Writes exactly `size` bytes: the text cut to that length, or followed by `pad` up to it. So "ab"
// at size 4 gives 'a', 'b' and two pad bytes, and an empty text gives `size` pad bytes.
inline void append_padded(Bytes& out, const std::string& text, std::size_t size, char pad = ' ') {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : pad));
}

// --- GTK -------------------------------------------------------------------------------------------

struct GtkSampleSpec {
  std::string name;
  // Cast to 16 bits when written, so the default -1 is stored as 0xFFFF; build_gtk writes it only
  // from version 3 on.
  std::int16_t panning = -1;                                // versions 3 and 4
  // build_gtk writes both fields only from version 2 on.
  std::uint16_t bytesPerSample = 1, rate = 8363;            // versions 2 to 4
  // Written into the sample header as set; build_gtk never compares them with the size of `data`,
  // so a test can make them disagree.
  std::uint32_t length = 0, loopStart = 0, loopLength = 0;  // bytes
  std::uint16_t volume = 255;
  std::int16_t finetune = 0;
  // Appended after all patterns, sample by sample in list order.
  Bytes data;  // stored as given
};

// A whole GTK file as fields: SetCell fills the pattern list cell by cell, and build_gtk lays out
// every field in file order.
struct GtkSpec {
  // Selects the cell size (5 bytes only in version 4, else 4), a 32-byte sample name in version 1
  // against 28 in the others, and which sample header fields build_gtk writes.
  std::uint8_t version = 4;
  std::string title = "a gtk song", comment = "first line";
  std::uint16_t rows = 4, channels = 2, restart = 0;
  std::vector<std::uint16_t> orders = {0};
  std::vector<GtkSampleSpec> samples;
  std::vector<Bytes> patterns;  // rows x channels cells each, zero-filled when shorter

  std::size_t CellSize() const { return version == 4 ? 5 : 4; }
  // Writes the cell bytes (note, instrument, effect, parameter[, volume]) of one pattern cell.
  void SetCell(std::size_t pattern, std::size_t row, std::size_t channel, const Bytes& cell) {
    // Missing patterns up to `pattern` are added empty; build_gtk later zero-fills them to full
    // size.
    if (patterns.size() <= pattern)
      patterns.resize(pattern + 1);
    Bytes& data = patterns[pattern];
    // Resized on every call from the current rows, channels and version, so these must be set
    // before the first SetCell. With rows 4, channels 2 and version 4 a pattern holds 40 bytes,
    // and row 1, channel 1 starts at (1 * 2 + 1) * 5 = 15.
    data.resize(std::size_t{rows} * channels * CellSize());
    // Copies at most one cell; a shorter `cell` leaves the rest of that cell as it was, which is
    // zero in a fresh pattern.
    std::copy_n(cell.begin(), std::min(cell.size(), CellSize()),
                data.begin() + (row * channels + channel) * CellSize());
  }
};

// Writes the magic with the version, a 32-byte title, a 160-byte comment, five 16-bit counts, one
// header per sample, a 256-entry order table, the patterns, then all sample data. A sample header
// is 64 bytes in versions 3 and 4 and 48 in versions 1 and 2.
inline Bytes build_gtk(const GtkSpec& spec) {
  Bytes out = {'G', 'T', 'K', spec.version};
  append_padded(out, spec.title, 32);
  append_padded(out, spec.comment, 160);
  // Sample count, rows, channels, order count and restart, in that order; the two sizes are cut to
  // 16 bits.
  for (std::uint16_t value : {static_cast<std::uint16_t>(spec.samples.size()), spec.rows, spec.channels,
                              static_cast<std::uint16_t>(spec.orders.size()), spec.restart})
    append_be16(out, value);
  for (const GtkSampleSpec& sample : spec.samples) {
    append_padded(out, sample.name, spec.version == 1 ? 32 : 28);
    if (spec.version >= 3) {
      // Versions 3 and 4 put 14 zero bytes between the name and the panning.
      out.insert(out.end(), 14, 0);
      append_be16(out, static_cast<std::uint16_t>(sample.panning));
    }
    if (spec.version >= 2) {
      append_be16(out, sample.bytesPerSample);
      append_be16(out, sample.rate);
    }
    append_be32(out, sample.length);
    append_be32(out, sample.loopStart);
    append_be32(out, sample.loopLength);
    append_be16(out, sample.volume);
    append_be16(out, static_cast<std::uint16_t>(sample.finetune));
  }
  // The table always has 256 entries, with 0 after the given orders; orders past 256 are not
  // written, though the count above still includes them.
  for (std::size_t i = 0; i < 256; i++)
    append_be16(out, i < spec.orders.size() ? spec.orders[i] : 0);
  // Taken by value so that padding or cutting it to rows x channels x CellSize() leaves the spec
  // untouched.
  for (Bytes pattern : spec.patterns) {
    pattern.resize(std::size_t{spec.rows} * spec.channels * spec.CellSize());
    out.insert(out.end(), pattern.begin(), pattern.end());
  }
  for (const GtkSampleSpec& sample : spec.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  return out;
}

// --- GT2 -------------------------------------------------------------------------------------------

struct Gt2Spec {
  std::uint8_t version = 6;
  std::uint32_t headerSize = 0;  // 0: right after the header and the pan values
  std::string title = "a gt2 song", comment = "header comment", tracker = "Graoumf Tracker 2";
  std::uint8_t day = 12, month = 12;
  std::uint16_t year = 2026;
  std::uint16_t speed = 6, tempo = 125, masterVolume = 0xFFF;
  std::vector<std::uint16_t> pannings;
  std::vector<BigEndianChunk> chunks;  // written in this order, then "ENDC"
};

inline Bytes build_gt2(const Gt2Spec& spec) {
  Bytes out = {'G', 'T', '2', spec.version};
  // 236 is the size of everything written before the pan values: 4 magic, 4 size, 32 title, 160
  // comment, 4 date, 24 tracker and four 16-bit fields. With four pannings the default is 244, and
  // the chunks start right after the last pan value.
  const std::uint32_t headerSize =
      spec.headerSize != 0 ? spec.headerSize : static_cast<std::uint32_t>(236 + 2 * spec.pannings.size());
  append_be32(out, headerSize);
  append_padded(out, spec.title, 32);
  append_padded(out, spec.comment, 160);
  out.push_back(spec.day);
  out.push_back(spec.month);
  append_be16(out, spec.year);
  append_padded(out, spec.tracker, 24);
  for (std::uint16_t value :
       {spec.speed, spec.tempo, spec.masterVolume, static_cast<std::uint16_t>(spec.pannings.size())})
    append_be16(out, value);
  for (std::uint16_t pan : spec.pannings)
    append_be16(out, pan);
  // A larger headerSize adds zero bytes before the first chunk. A smaller one removes nothing, so
  // the chunks then start after the pan values while the stored size says otherwise.
  out.resize(std::max<std::size_t>(out.size(), headerSize));
  // Copied so that "ENDC" can close every file, after the test's own chunks, without changing the
  // spec; with no data it stores a length of 8.
  std::vector<BigEndianChunk> chunks = spec.chunks;
  chunks.push_back({"ENDC", {}});
  for (const auto& [id, data] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    append_be32(out, static_cast<std::uint32_t>(data.size() + 8));  // the length counts the chunk header
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// Appends each value with append_be16, so n values give 2n bytes.
inline Bytes be16s(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t value : values)
    append_be16(out, value);
  return out;
}

// A "PATS" chunk whose only content is the channel count.
inline BigEndianChunk gt2_pats(std::uint16_t channels) { return {"PATS", be16s({channels})}; }

// A "SONG" chunk: order count, restart position, then the orders, each 16 bits.
inline BigEndianChunk gt2_song(const std::vector<std::uint16_t>& orders, std::uint16_t restart = 0) {
  Bytes data = be16s({static_cast<std::uint16_t>(orders.size()), restart});
  for (std::uint16_t order : orders)
    append_be16(data, order);
  return {"SONG", data};
}

// Fields of a "SAM2" chunk, written by gt2_sam2 in declared order, except that the file name
// follows the numbers and the data comes last.
struct Gt2Sample2Spec {
  std::uint16_t number = 1;
  std::string name = "sam2";
  std::uint16_t storage = 0, bits = 8, byteOrder = 0, channels = 1;
  std::int16_t panning = 0;
  std::uint16_t volume = 256;
  std::int16_t finetune = 0;
  std::uint16_t loopMode = 0, checked = 0;
  std::string fileName;
  std::uint32_t halfRate = 22050, length = 0, loopStart = 0, loopLength = 0;
  Bytes data;
};

// The data follows the header and the file name.
inline BigEndianChunk gt2_sam2(const Gt2Sample2Spec& spec) {
  Bytes data = be16s({spec.number});
  append_padded(data, spec.name, 28);
  // The ninth and twelfth 16-bit values are always zero, and the eleventh is the file name's
  // length.
  for (std::uint16_t value :
       {spec.storage, spec.bits, spec.byteOrder, spec.channels, static_cast<std::uint16_t>(spec.panning), spec.volume,
        static_cast<std::uint16_t>(spec.finetune), spec.loopMode, std::uint16_t{0}, spec.checked,
        static_cast<std::uint16_t>(spec.fileName.size()), std::uint16_t{0}})
    append_be16(data, value);
  // The last value is where the sample data starts, counted from the chunk's id. It is 8 bytes of
  // chunk header plus 78 fixed bytes (number, 28-byte name, twelve 16-bit and six 32-bit values)
  // plus the file name, so a 5-character name gives 91.
  for (std::uint32_t value : {spec.halfRate, spec.length, spec.loopStart, spec.loopLength, 0u,
                              static_cast<std::uint32_t>(8 + 78 + spec.fileName.size())})
    append_be32(data, value);
  // Padded to its own length, so the name takes exactly fileName.size() bytes and no pad byte is
  // ever added.
  append_padded(data, spec.fileName, spec.fileName.size(), '\0');
  data.insert(data.end(), spec.data.begin(), spec.data.end());
  return {"SAM2", data};
}

struct Gt2SampleSpec {
  std::uint16_t number = 1;
  std::string name = "samp";
  std::uint16_t flags = 0;
  std::int16_t panning = 0;
  std::uint16_t bits = 8, halfRate = 4181;
  std::uint32_t length = 0, loopStart = 0, loopLength = 0;
  std::uint16_t volume = 256;
  std::int16_t finetune = 0;
  std::uint16_t checked = 0;
  Bytes data;
};

// The fixed part is 56 bytes: number, 28-byte name, four 16-bit values, three 32-bit values and
// three 16-bit values, followed by the data as given.
inline BigEndianChunk gt2_samp(const Gt2SampleSpec& spec) {
  Bytes data = be16s({spec.number});
  append_padded(data, spec.name, 28);
  for (std::uint16_t value : {spec.flags, static_cast<std::uint16_t>(spec.panning), spec.bits, spec.halfRate})
    append_be16(data, value);
  for (std::uint32_t value : {spec.length, spec.loopStart, spec.loopLength})
    append_be32(data, value);
  for (std::uint16_t value : {spec.volume, static_cast<std::uint16_t>(spec.finetune), spec.checked})
    append_be16(data, value);
  data.insert(data.end(), spec.data.begin(), spec.data.end());
  return {"SAMP", data};
}

// Fields of an "INST" chunk; gt2_inst repeats the single `sample` and `transpose` for all 128
// keys.
struct Gt2InstrumentSpec {
  std::uint16_t number = 1;
  std::string name = "inst";
  std::uint16_t type = 0, volume = 200;
  std::int16_t panning = 0;
  std::uint16_t volumeEnvelope = 0, toneEnvelope = 0, panningEnvelope = 0, filterEnvelope = 0;
  std::uint16_t extension = 0;
  std::uint8_t sample = 1;
  std::int8_t transpose = 0;
  Bytes extensionData;  // written after the record as given
};

// The record before `extensionData` is 308 bytes: number, 28-byte name, seven 16-bit values, 6
// zero bytes, the extension value and 128 two-byte key entries.
inline BigEndianChunk gt2_inst(const Gt2InstrumentSpec& spec) {
  Bytes data = be16s({spec.number});
  append_padded(data, spec.name, 28);
  for (std::uint16_t value : {spec.type, spec.volume, static_cast<std::uint16_t>(spec.panning), spec.volumeEnvelope,
                              spec.toneEnvelope, spec.panningEnvelope, spec.filterEnvelope})
    append_be16(data, value);
  data.insert(data.end(), 6, 0);
  append_be16(data, spec.extension);
  for (int key = 0; key < 128; key++) {
    data.push_back(spec.sample);
    data.push_back(static_cast<std::uint8_t>(spec.transpose));
  }
  data.insert(data.end(), spec.extensionData.begin(), spec.extensionData.end());
  return {"INST", data};
}

// An envelope program chunk ("VENV", "TENV" or "PENV"): number, fixed part, length, program, then
// whatever follows the program (its release part).
inline BigEndianChunk gt2_envelope(const std::string& id, std::uint16_t number, const Bytes& program,
                                   const Bytes& release = {}) {
  // The resize fills bytes 2 to 21 with zeros, so the program length sits at bytes 22 and 23 and
  // the program starts at 24; the release bytes are not counted in that length.
  Bytes data = be16s({number});
  data.resize(22, 0);
  append_be16(data, static_cast<std::uint16_t>(program.size()));
  data.insert(data.end(), program.begin(), program.end());
  data.insert(data.end(), release.begin(), release.end());
  return {id, data};
}

// A pattern chunk; `cells` holds rows x tracks cells of 5 bytes (zero-filled when shorter).
inline BigEndianChunk gt2_patd(std::uint16_t number, std::uint16_t rows, std::uint16_t tracks, Bytes cells,
                               std::uint16_t coding = 0, const std::string& name = "pattern") {
  // The fixed part is 24 bytes (number, 16-byte name, coding, rows, tracks). `cells` is a copy,
  // cut or zero-filled to rows x tracks x 5, so 4 rows of 2 tracks always give 40 cell bytes.
  Bytes data = be16s({number});
  append_padded(data, name, 16);
  for (std::uint16_t value : {coding, rows, tracks})
    append_be16(data, value);
  cells.resize(std::size_t{rows} * tracks * 5);
  data.insert(data.end(), cells.begin(), cells.end());
  return {"PATD", data};
}

}  // namespace korvane_test
