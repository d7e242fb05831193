// Writes STM and STX files from their specs.
#include "support/st2_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// Four bytes are written for every cell slot the spec leaves unset or empty, so each such slot
// takes four bytes whatever the neighbouring cells hold.
constexpr std::uint8_t kEmptyStmCell[] = {0xFF, 0x01, 0x80, 0x00};

// Pads with zeros up to the next multiple of 16, and a size already on a multiple stays as it is:
// 49 becomes 64 and 64 stays 64.
void align16(std::vector<std::uint8_t>& out) { out.resize((out.size() + 15) & ~std::size_t{15}, 0); }

// Converts a byte offset into 16-byte paragraph units, which is why callers align the output
// first: offset 0x40 gives 4.
std::uint16_t paragraph(std::size_t offset) { return static_cast<std::uint16_t>(offset / 16); }

}  // namespace

std::vector<std::uint8_t>& STMFileSpec::Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel) {
  // Pattern-major, then row, then channel, with 64 rows of 4 channels: pattern 1, row 2, channel 3
  // gives (64 + 2) * 4 + 3 = 267.
  const std::size_t index = (std::size_t{pattern} * 64 + row) * 4 + channel;
  // Grows on demand so a test can set any cell without sizing the vector first; the slots added on
  // the way stay empty and are written as empty cells.
  if (cells.size() <= index)
    cells.resize(index + 1);
  return cells[index];
}

std::vector<std::uint8_t> build_stm(const STMFileSpec& spec) {
  // Header fields the spec has no member for stay zero.
  std::vector<std::uint8_t> out(48, 0);
  put_text_at(out, 0, spec.title, 20);
  put_text_at(out, 20, spec.trackerName, 8);
  out[28] = spec.endOfFile;
  out[29] = 2;
  out[30] = 2;
  out[31] = spec.minorVersion;
  out[32] = spec.tempoByte;
  out[33] = spec.patternCount;
  out[34] = spec.globalVolume;

  // The 31 sample headers of 32 bytes each follow the header directly; they are reserved here and
  // filled in last, once the position of each sample's data is known.
  const std::size_t sampleHeaders = out.size();
  out.resize(sampleHeaders + 31 * 32, 0);
  // Minor version 0 gets a 64-entry order list, any other version 128; entries past the spec's
  // orders are 99.
  const std::size_t orderCount = spec.minorVersion == 0 ? 64 : 128;
  for (std::size_t i = 0; i < orderCount; i++)
    out.push_back(i < spec.orders.size() ? spec.orders[i] : 99);
  // Each pattern takes 256 slots (64 rows by 4 channels); a one-byte cell in the spec makes that
  // pattern shorter than 1024 bytes.
  for (std::size_t i = 0; i < std::size_t{spec.patternCount} * 256; i++) {
    if (i < spec.cells.size() && !spec.cells[i].empty())
      out.insert(out.end(), spec.cells[i].begin(), spec.cells[i].end());
    else
      out.insert(out.end(), std::begin(kEmptyStmCell), std::end(kEmptyStmCell));
  }

  for (std::size_t smp = 0; smp < 31; smp++) {
    const ST2SampleSpec& sample = spec.samples[smp];
    const std::size_t header = sampleHeaders + smp * 32;
    put_text_at(out, header, sample.fileName, 12);
    std::uint16_t pointer = 0;
    // A sample with no data keeps pointer 0 and adds no bytes; other samples start on a 16-byte
    // boundary so that their pointer fits in paragraphs.
    if (!sample.data.empty()) {
      align16(out);
      pointer = paragraph(out.size());
      out.insert(out.end(), sample.data.begin(), sample.data.end());
    }
    put16le(out, header + 14, pointer);
    // The length comes from the spec, not from data.size(), so the two can disagree.
    put16le(out, header + 16, sample.length);
    put16le(out, header + 18, sample.loopStart);
    put16le(out, header + 20, sample.loopEnd);
    out[header + 22] = sample.volume;
    put16le(out, header + 24, sample.rate);
  }
  return out;
}

std::vector<std::uint8_t> build_stx(const STXFileSpec& spec) {
  const std::uint16_t patternCount = static_cast<std::uint16_t>(spec.patterns.size());
  const std::uint16_t sampleCount = static_cast<std::uint16_t>(spec.samples.size());
  // An explicit orderCount larger than orders.size() pads the list with 99; a smaller one cuts the
  // list.
  const std::uint16_t orderCount =
      spec.orderCount != 0 ? spec.orderCount : static_cast<std::uint16_t>(spec.orders.size());
  std::vector<std::uint8_t> out(64, 0);
  put_text_at(out, 0, spec.title, 20);
  put_text_at(out, 20, spec.trackerName, 8);
  out[42] = spec.globalVolume;
  out[43] = spec.tempoByte;
  put32le(out, 44, 1);
  put16le(out, 48, patternCount);
  put16le(out, 50, sampleCount);
  put16le(out, 52, orderCount);
  put_text_at(out, 60, "SCRM", 4);

  // The pattern table starts at 64, already on a paragraph boundary; its two-byte entries are
  // filled in as each pattern is written.
  const std::size_t patternTable = out.size();
  put16le(out, 32, paragraph(patternTable));
  out.resize(patternTable + patternCount * 2u, 0);
  align16(out);
  const std::size_t sampleTable = out.size();
  put16le(out, 34, paragraph(sampleTable));
  out.resize(sampleTable + sampleCount * 2u, 0);
  align16(out);
  // The pointer at offset 36 points at 32 zero bytes, and the order list follows them.
  put16le(out, 36, paragraph(out.size()));
  out.resize(out.size() + 32, 0);
  // Each order entry is its byte followed by four zero bytes, five bytes per entry.
  for (std::size_t i = 0; i < orderCount; i++) {
    out.push_back(i < spec.orders.size() ? spec.orders[i] : 99);
    out.insert(out.end(), 4, 0);
  }

  for (std::size_t smp = 0; smp < sampleCount; smp++) {
    const ST2SampleSpec& sample = spec.samples[smp];
    align16(out);
    const std::size_t header = out.size();
    put16le(out, sampleTable + smp * 2, paragraph(header));
    out.resize(header + 80, 0);
    out[header] = 1;
    put_text_at(out, header + 1, sample.fileName, 12);
    put32le(out, header + 16, sample.length);
    put32le(out, header + 20, sample.loopStart);
    // A loopEnd of 0xFFFF means no loop: the end is written as 0 and byte 31 as 0; any other value
    // is kept, and byte 31 becomes 1.
    put32le(out, header + 24, sample.loopEnd == 0xFFFF ? 0 : sample.loopEnd);
    out[header + 28] = sample.volume;
    out[header + 31] = sample.loopEnd != 0xFFFF ? 1 : 0;
    put32le(out, header + 32, sample.rate);
    if (smp < spec.longNames.size())
      put_text_at(out, header + 48, spec.longNames[smp], 28);
    put_text_at(out, header + 76, "SCRS", 4);
    align16(out);
    const std::size_t data = out.size();
    // The data offset is split across three bytes: bits 20 and up go into byte 13, and bits 4 to
    // 19 go into the word at 14. Data at 0x123450 gives 0x01 and 0x2345.
    out[header + 13] = static_cast<std::uint8_t>(data >> 20);
    put16le(out, header + 14, static_cast<std::uint16_t>(data >> 4));
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  }

  // Header offset 28 gets the first pattern's size word when sizeWords is set, and 0x1A otherwise.
  std::uint16_t firstSize = 0x1A;
  for (std::size_t pat = 0; pat < patternCount; pat++) {
    align16(out);
    put16le(out, patternTable + pat * 2, paragraph(out.size()));
    std::vector<std::uint8_t> packed;
    for (const auto& row : spec.patterns[pat]) {
      packed.insert(packed.end(), row.begin(), row.end());
      // Each row is closed by the 0 byte that the spec's rows leave out.
      packed.push_back(0);
    }
    if (spec.sizeWords) {
      // The size counts the packed rows plus the two-byte word itself and is never below 64: 10
      // packed bytes give 64, and 100 give 102.
      const std::uint16_t size = static_cast<std::uint16_t>(std::max<std::size_t>(packed.size() + 2, 64));
      if (pat == 0)
        firstSize = size;
      append16(out, size);
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  put16le(out, 28, firstSize);
  return out;
}

}  // namespace korvane_test
