// Builds SymMOD song files for the loader tests: the head and the chunks a test lists, with blocks
// stored plain or run-length packed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sample_file_writer.hpp"

namespace korvane_test {

// sym_events writes each event as four bytes: command, note, param, instrument. The default note
// -1 is stored as 0xFF.
struct SymEventSpec {
  std::uint8_t command = 0;
  std::int8_t note = -1;
  std::uint8_t param = 0;
  std::uint8_t instrument = 0;
};

struct SymPositionSpec {
  // The fields are written big-endian at offsets 4 to 17 of a 32-byte record; all other bytes stay
  // zero.
  std::uint16_t repeat = 1, pattern = 0, start = 0, rows = 4, speed = 6;
  std::int16_t transpose = 0;
};

struct SymSequenceSpec {
  // The fields go to offsets 0, 2, 6 and 8 of a 16-byte record, and the rest stays zero.
  std::uint16_t start = 0, length = 1;
  std::int16_t info = 0, transpose = 0;
};

// Writes high byte first into bytes that already exist, so out must already hold at + 2 bytes.
inline void put16be(Bytes& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

// One 256-byte instrument record; the name and the bytes a test sets.
inline std::vector<std::uint8_t> sym_instrument(const std::string& name, std::uint8_t volume = 100) {
  // The name takes up to 127 bytes from offset 0 and the volume sits at byte 134; every other byte
  // of the 256 is zero.
  std::vector<std::uint8_t> record(256, 0);
  put_text_at(record, 0, name, 127);
  record[134] = volume;
  return record;
}

// A chunk id followed by a 32-bit value.
inline void sym_value(Bytes& out, std::int32_t id, std::uint32_t value) {
  // A negative id is stored as two's complement, so -1 becomes FF FF FF FF.
  append32be(out, static_cast<std::uint32_t>(id));
  append32be(out, value);
}

// A block is its id, its byte length as 32-bit big-endian, then the bytes.
inline void sym_block(Bytes& out, std::int32_t id, const Bytes& data) {
  append32be(out, static_cast<std::uint32_t>(id));
  append32be(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, data);
}

// The data as a packed block: literal runs of at most 255 bytes, stated size `declared`.
inline Bytes sym_packed(const Bytes& data, std::uint32_t declared) {
  Bytes out;
  append_text(out, "PACK");
  out.push_back(0xFF);
  out.push_back(0xFF);
  // The declared size is written as given and need not match data.size().
  append32be(out, declared);
  // Each run is a 0 byte, the run length, then the bytes: 600 bytes give runs of 255, 255 and 90.
  // A single 0xFF after the last run ends the stream.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0xFF);
  return out;
}

struct SymFileSpec {
  std::uint32_t channels = 2;
  std::uint32_t trackLength = 4;
  std::uint32_t tempo = 100;
  std::vector<std::vector<std::uint8_t>> instruments{sym_instrument("inst")};
  std::vector<SymEventSpec> events;  // padded with empty events to whole source patterns
  std::vector<SymPositionSpec> positions{SymPositionSpec{}};
  std::vector<SymSequenceSpec> sequences{SymSequenceSpec{}};
  std::vector<Bytes> samples;  // -17 chunks of raw 8-bit data, stored delta-coded
  bool packEvents = false;
  std::int32_t firstChunk = -1;
};

inline Bytes sym_events(const SymFileSpec& spec) {
  Bytes out;
  const std::size_t perPattern = std::size_t{spec.channels} * spec.trackLength;
  // Rounds up to whole source patterns of channels times trackLength events, with at least one: 2
  // channels by 4 rows with 9 events gives 16, and with no events gives 8.
  const std::size_t count = std::max<std::size_t>(1, (spec.events.size() + perPattern - 1) / perPattern) * perPattern;
  for (std::size_t i = 0; i < count; i++) {
    const SymEventSpec e = i < spec.events.size() ? spec.events[i] : SymEventSpec{};
    out.push_back(e.command);
    out.push_back(static_cast<std::uint8_t>(e.note));
    out.push_back(e.param);
    out.push_back(e.instrument);
  }
  return out;
}

inline Bytes build_symmod(const SymFileSpec& spec) {
  Bytes out;
  append_text(out, "SymM");
  append32be(out, 1);
  // With firstChunk set, the file holds only the magic, the value 1 and that one chunk with value
  // 0.
  if (spec.firstChunk >= 0) {
    sym_value(out, spec.firstChunk, 0);
    return out;
  }
  sym_value(out, -1, spec.channels);
  sym_value(out, -2, spec.trackLength);
  sym_value(out, -5, 4);
  sym_value(out, -6, spec.tempo);
  Bytes instruments;
  for (const auto& record : spec.instruments)
    append_bytes(instruments, record);
  sym_block(out, -14, instruments);
  // Each sample becomes its own -17 block; each byte is stored minus the one before it, wrapping
  // mod 256, so 10 and 5 become 10 and 251.
  for (const Bytes& sample : spec.samples) {
    Bytes delta;
    std::uint8_t previous = 0;
    for (const std::uint8_t value : sample) {
      delta.push_back(static_cast<std::uint8_t>(value - previous));
      previous = value;
    }
    sym_block(out, -17, delta);
  }
  const Bytes events = sym_events(spec);
  // A packed block declares the unpacked size of the events.
  sym_block(out, -13, spec.packEvents ? sym_packed(events, static_cast<std::uint32_t>(events.size())) : events);
  Bytes positions;
  for (const SymPositionSpec& p : spec.positions) {
    Bytes record(32, 0);
    auto put = [&](std::size_t at, std::uint16_t v) { put16be(record, at, v); };
    put(4, p.repeat);
    put(8, p.pattern);
    put(10, p.start);
    put(12, p.rows);
    put(14, p.speed);
    // A negative transpose is stored as its two's complement word.
    put(16, static_cast<std::uint16_t>(p.transpose));
    append_bytes(positions, record);
  }
  sym_block(out, -10, positions);
  Bytes sequences;
  for (const SymSequenceSpec& s : spec.sequences) {
    Bytes record(16, 0);
    auto put = [&](std::size_t at, std::uint16_t v) { put16be(record, at, v); };
    put(0, s.start);
    put(2, s.length);
    put(6, static_cast<std::uint16_t>(s.info));
    put(8, static_cast<std::uint16_t>(s.transpose));
    append_bytes(sequences, record);
  }
  sym_block(out, -15, sequences);
  return out;
}

}  // namespace korvane_test
