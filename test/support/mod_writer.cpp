// Writes the bytes of a 31-sample Amiga module from a ModFileSpec.
#include "support/mod_writer.hpp"

#include <algorithm>

#include "soundlib/model/ModPeriodTable.hpp"

namespace korvane_test {

namespace {

// Appends in big-endian order.
void put_word_be(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Appends exactly `size` bytes, cutting longer text and zero-padding shorter.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

}  // namespace

// Rows are fixed at 64 per pattern. With 4 channels, pattern 1 row 2 channel 3 is (64 + 2) * 4 + 3
// = 267.
ModCellSpec& ModFileSpec::Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel) {
  const std::size_t index = (std::size_t{pattern} * 64 + row) * channels + channel;
  if (cells.size() <= index)
    cells.resize(index + 1);
  return cells[index];
}

std::uint16_t mod_period_of(std::uint8_t note) {
  // at() throws for notes outside the table. A note below the first one wraps to a huge index and
  // throws too.
  return Korvane::MODPeriodTable.at(static_cast<std::size_t>(note - Korvane::MODPeriodTableFirstNote));
}

// The generator starts from 1 on every call, so a given count always yields the same bytes. The
// values -2..2 are stored as bytes, so -1 becomes 0xFF.
std::vector<std::uint8_t> near_silent_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count, 0);
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < count; i++) {
    state = state * 1103515245u + 12345u;
    if (i % 4 != 0)
      bytes[i] = static_cast<std::uint8_t>(static_cast<int>(state >> 16) % 5 - 2);
  }
  return bytes;
}

namespace {

// Appends a 20-byte title and then 30-byte headers. With 31 samples that is 950 bytes.
void put_sample_headers(std::vector<std::uint8_t>& out, const ModFileSpec& spec, std::size_t count) {
  put_text(out, spec.title, 20);
  for (std::size_t i = 0; i < count; i++) {
    const ModSampleSpec& sample = spec.samples[i];
    put_text(out, sample.name, 22);
    put_word_be(out, sample.lengthWords);
    out.push_back(sample.finetune);
    out.push_back(sample.volume);
    put_word_be(out, sample.loopStartWords);
    put_word_be(out, sample.loopLengthWords);
  }
}

void put_cells(std::vector<std::uint8_t>& out, const ModFileSpec& spec, std::size_t cellCount) {
  for (std::size_t i = 0; i < cellCount; i++) {
    const ModCellSpec cell = i < spec.cells.size() ? spec.cells[i] : ModCellSpec{};
    // The instrument's high bit shares the first byte with the period's top nibble. Period 428
    // with instrument 17, effect 0xC and parameter 0x40 gives 11 AC 1C 40.
    out.push_back(static_cast<std::uint8_t>((cell.instrument & 0x10) | ((cell.period >> 8) & 0x0F)));
    out.push_back(static_cast<std::uint8_t>(cell.period & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((cell.instrument & 0x0F) << 4) | (cell.effect & 0x0F)));
    out.push_back(cell.param);
  }
}

void put_sample_data(std::vector<std::uint8_t>& out, const ModFileSpec& spec, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    const ModSampleSpec& sample = spec.samples[i];
    if (sample.rawData) {
      out.insert(out.end(), sample.data.begin(), sample.data.end());
      continue;
    }
    // Exactly two bytes per word: data is cut or zero-padded to fit the length field.
    const std::size_t length = sample.lengthWords * std::size_t{2};
    for (std::size_t i = 0; i < length; i++)
      out.push_back(i < sample.data.size() ? sample.data[i] : 0);
  }
}

}  // namespace

std::vector<std::uint8_t> build_mod(const ModFileSpec& spec) {
  std::vector<std::uint8_t> out;
  put_sample_headers(out, spec, 31);
  out.push_back(spec.songLength);
  out.push_back(spec.restart);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  put_text(out, spec.tag, 4);
  // Title, headers, song length, restart, 128 orders and tag end at 1084. An offset of 1088 adds
  // four zero bytes, and a smaller one cuts the end off.
  out.resize(spec.patternDataOffset, 0);
  put_cells(out, spec, std::size_t{spec.storedPatterns} * 64 * spec.channels);
  put_sample_data(out, spec, 31);
  return out;
}

// The 470 header bytes plus 2 and 128 order bytes put the patterns at 600. There is no tag or
// padding.
std::vector<std::uint8_t> build_m15(const ModFileSpec& spec) {
  std::vector<std::uint8_t> out;
  put_sample_headers(out, spec, 15);
  out.push_back(spec.songLength);
  out.push_back(spec.restart);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  put_cells(out, spec, std::size_t{spec.storedPatterns} * 64 * spec.channels);
  put_sample_data(out, spec, 15);
  return out;
}

std::vector<std::uint8_t> build_ice(const IceFileSpec& spec) {
  std::vector<std::uint8_t> out;
  put_sample_headers(out, spec.mod, 31);
  // The track table's size is the order count, which wraps at 256. Orders beyond the table get
  // track 0, and entries past 128 are ignored.
  out.push_back(static_cast<std::uint8_t>(spec.trackTable.size()));
  out.push_back(spec.trackCount);
  for (std::size_t order = 0; order < 128; order++) {
    for (std::size_t chn = 0; chn < 4; chn++)
      out.push_back(order < spec.trackTable.size() ? spec.trackTable[order][chn] : 0);
  }
  put_text(out, spec.tag, 4);
  // Cells are read in storage order, so with mod.channels 1 track t's row r is cell t * 64 + r.
  put_cells(out, spec.mod, std::size_t{spec.trackCount} * 64);
  put_sample_data(out, spec.mod, 31);
  return out;
}

}  // namespace korvane_test
