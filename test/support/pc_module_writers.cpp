// Writes 669, MTM, PTM, ULT and FAR files from their specs.
#include "support/pc_module_writers.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// Writes exactly `size` bytes, cutting long text and padding short text with NULs.
void append_text_field(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Sample bytes are appended back to back in list order, after all other sections.
void append_samples_data(std::vector<std::uint8_t>& out, const std::vector<PcSampleSpec>& samples) {
  for (const PcSampleSpec& sample : samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
}

}  // namespace

// Only the first order entry plays pattern 0; every other entry is 0xFF. Every pattern gets speed
// 4 and break row 63.
Composer669Spec::Composer669Spec() {
  orders.fill(0xFF);
  orders[0] = 0;
  speeds.fill(4);
  breaks.fill(63);
}

// Creates patterns on demand, each holding 64 rows x 8 channels of the empty cell {0xFF, 0x00,
// 0xFF}; for example, row 1, channel 2 is index 10. The returned reference lets a test set the
// cell.
std::array<std::uint8_t, 3>& Composer669Spec::Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel) {
  if (patterns.size() <= pattern)
    patterns.resize(pattern + 1);
  auto& cells = patterns[pattern];
  if (cells.empty())
    cells.assign(64 * 8, {0xFF, 0x00, 0xFF});
  return cells[row * 8 + channel];
}

// Sample and pattern counts are single bytes. Each sample header is 25 bytes (13 for the name plus
// three 32-bit values).
std::vector<std::uint8_t> build_669(const Composer669Spec& spec) {
  std::vector<std::uint8_t> out;
  append_text_field(out, spec.magic, 2);
  append_text_field(out, spec.message, 108);
  out.push_back(static_cast<std::uint8_t>(spec.samples.size()));
  out.push_back(static_cast<std::uint8_t>(spec.patterns.size()));
  out.push_back(spec.restart);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  out.insert(out.end(), spec.speeds.begin(), spec.speeds.end());
  out.insert(out.end(), spec.breaks.begin(), spec.breaks.end());
  for (const PcSampleSpec& sample : spec.samples) {
    append_text_field(out, sample.name, 13);
    append32(out, sample.length);
    append32(out, sample.loopStart);
    append32(out, sample.loopEnd);
  }
  for (const auto& cells : spec.patterns) {
    // Each pattern is always written as 512 cells of 3 bytes (1536 bytes), with the empty cell
    // standing in where the stored list is shorter.
    for (std::size_t i = 0; i < 64 * 8; i++) {
      const std::array<std::uint8_t, 3> cell = i < cells.size() ? cells[i] : std::array<std::uint8_t, 3>{0xFF, 0, 0xFF};
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  append_samples_data(out, spec.samples);
  return out;
}

std::vector<std::uint8_t> build_mtm(const MTMSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "MTM");
  out.push_back(spec.version);
  append_text_field(out, "mtm song", 20);
  append16(out, static_cast<std::uint16_t>(spec.tracks.size()));
  // Both counts are stored minus one, so an empty list stores 255.
  out.push_back(static_cast<std::uint8_t>(spec.patterns.size() - 1));
  out.push_back(static_cast<std::uint8_t>(spec.orders.size() - 1));
  // 0xFFFF means the comment's own size; any other value is stored as given, and the comment is
  // padded or cut to that length at the end.
  const std::uint16_t commentLength =
      spec.commentLength == 0xFFFF ? static_cast<std::uint16_t>(spec.comment.size()) : spec.commentLength;
  append16(out, commentLength);
  out.push_back(static_cast<std::uint8_t>(spec.samples.size()));
  out.push_back(0);
  out.push_back(spec.rowsPerTrack);
  out.push_back(spec.channels);
  out.insert(out.end(), spec.pans.begin(), spec.pans.end());
  // Each sample header is 37 bytes. Finetunes come from a parallel list, with 0 used wherever that
  // list is shorter.
  for (std::size_t i = 0; i < spec.samples.size(); i++) {
    const PcSampleSpec& sample = spec.samples[i];
    append_text_field(out, sample.name, 22);
    append32(out, sample.length);
    append32(out, sample.loopStart);
    append32(out, sample.loopEnd);
    out.push_back(static_cast<std::uint8_t>(i < spec.finetunes.size() ? spec.finetunes[i] : 0));
    out.push_back(sample.volume);
    out.push_back(sample.flags);
  }
  for (std::size_t i = 0; i < 128; i++)
    out.push_back(i < spec.orders.size() ? spec.orders[i] : 0);
  for (const auto& track : spec.tracks) {
    for (const auto& cell : track)
      out.insert(out.end(), cell.begin(), cell.end());
  }
  for (const auto& pattern : spec.patterns) {
    // Each pattern is a list of 16-bit track numbers.
    for (const std::uint16_t track : pattern)
      append16(out, track);
  }
  append_text_field(out, spec.comment, commentLength);
  append_samples_data(out, spec.samples);
  return out;
}

std::vector<std::uint8_t> build_ptm(const PTMSpec& spec) {
  // The fixed block ends exactly where the pattern offset table ends: 128 16-bit entries starting
  // at 352 reach 608. The orders occupy 96 through 351, padded with 255.
  std::vector<std::uint8_t> out(608, 0);
  put_text_at(out, 0, "ptm song", 28);
  out[28] = 0x1A;
  out[29] = spec.versionLow;
  out[30] = spec.versionHigh;
  put16le(out, 32, static_cast<std::uint16_t>(spec.orders.size()));
  const std::uint16_t sampleCount =
      spec.sampleCountOverride != 0 ? spec.sampleCountOverride : static_cast<std::uint16_t>(spec.samples.size());
  put16le(out, 34, sampleCount);
  put16le(
      out, 36,
      spec.patternCountOverride != 0 ? spec.patternCountOverride : static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(out, 38, spec.channels);
  put16le(out, 40, spec.flags);
  put_text_at(out, 44, "PTMF", 4);
  for (std::size_t i = 0; i < 256; i++)
    out[96 + i] = i < spec.orders.size() ? spec.orders[i] : 255;

  const std::size_t headers = out.size();
  // Sample headers are reserved here but filled in only after the patterns, since each one records
  // the absolute offset of its data.
  out.resize(headers + sampleCount * 80u, 0);
  for (std::size_t pat = 0; pat < spec.patterns.size() && pat < 128; pat++) {
    if (spec.patterns[pat].empty())
      continue;
    // Each pattern starts on a 16-byte boundary, and its stored offset is in 16-byte units; with
    // one sample header, data begins at 688 and is stored as 43. Empty patterns, and patterns past
    // 128, keep offset 0.
    out.resize((out.size() + 15) & ~std::size_t{15}, 0);
    put16le(out, 352 + pat * 2, static_cast<std::uint16_t>(out.size() / 16));
    out.insert(out.end(), spec.patterns[pat].begin(), spec.patterns[pat].end());
  }
  // A count override below the list size drops the extra samples; one above it leaves zeroed
  // headers with no data.
  for (std::size_t smp = 0; smp < spec.samples.size() && smp < sampleCount; smp++) {
    const PcSampleSpec& sample = spec.samples[smp];
    const std::size_t header = headers + smp * 80;
    out[header] = sample.flags;
    put_text_at(out, header + 1, sample.name + ".smp", 12);
    out[header + 13] = sample.volume;
    put16le(out, header + 14, 8363);
    put32le(out, header + 18, static_cast<std::uint32_t>(out.size()));
    put32le(out, header + 22, sample.length);
    put32le(out, header + 26, sample.loopStart);
    put32le(out, header + 30, sample.loopEnd);
    put_text_at(out, header + 48, sample.name, 28);
    put_text_at(out, header + 76, "PTMS", 4);
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  }
  return out;
}

// The version is a character and the message is 32 bytes per line. Each sample header is 66 bytes
// for version '4' (rate and finetune) and 64 bytes otherwise. The rate and finetune come from the
// spec and are the same for every sample.
std::vector<std::uint8_t> build_ult(const ULTSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "MAS_UTrack_V00");
  out.push_back(static_cast<std::uint8_t>(spec.version));
  append_text_field(out, "ult song", 32);
  out.push_back(static_cast<std::uint8_t>(spec.messageLines.size()));
  for (const std::string& line : spec.messageLines)
    append_text_field(out, line, 32);
  out.push_back(static_cast<std::uint8_t>(spec.samples.size()));
  for (const PcSampleSpec& sample : spec.samples) {
    append_text_field(out, sample.name, 32);
    append_text_field(out, sample.name + ".wav", 12);
    append32(out, sample.loopStart);
    append32(out, sample.loopEnd);
    append32(out, 0);
    append32(out, sample.length);
    out.push_back(sample.volume);
    out.push_back(sample.flags);
    if (spec.version == '4') {
      append16(out, spec.rate);
      append16(out, static_cast<std::uint16_t>(spec.finetune));
    } else {
      append16(out, static_cast<std::uint16_t>(spec.finetune));
    }
  }
  for (std::size_t i = 0; i < 256; i++)
    out.push_back(i < spec.orders.size() ? spec.orders[i] : 0xFF);
  out.push_back(spec.channelByte);
  out.push_back(spec.patternByte);
  // From version '3' on, channelByte + 1 pan bytes follow, cycling through 0 to 15.
  if (spec.version >= '3') {
    for (int chn = 0; chn <= spec.channelByte; chn++)
      out.push_back(static_cast<std::uint8_t>(chn % 16));
  }
  // Track data is passed through unchanged, so a test controls its exact layout.
  out.insert(out.end(), spec.trackData.begin(), spec.trackData.end());
  append_samples_data(out, spec.samples);
  return out;
}

std::vector<std::uint8_t> build_far(const FARSpec& spec) {
  std::vector<std::uint8_t> out = {'F', 'A', 'R', 0xFE};
  append_text_field(out, "far song", 40);
  out.insert(out.end(), {0x0D, 0x0A, 0x1A});
  // 98 counts the bytes written before the message (4+40+3+2+1+16+9+1+16+4+2), and 771 counts 256
  // orders, three bytes, and 256 16-bit pattern sizes.
  const std::uint16_t headerLength =
      spec.headerLength != 0 ? spec.headerLength : static_cast<std::uint16_t>(98 + spec.message.size() + 771);
  append16(out, headerLength);
  out.push_back(0x10);
  out.insert(out.end(), 16, 1);  // every channel on
  out.insert(out.end(), 9, 0);
  out.push_back(spec.speed);
  for (int chn = 0; chn < 16; chn++)
    out.push_back(static_cast<std::uint8_t>(chn));
  out.insert(out.end(), 4, 0);
  append16(out, static_cast<std::uint16_t>(spec.message.size()));
  append_text(out, spec.message);
  for (std::size_t i = 0; i < 256; i++)
    out.push_back(i < spec.orders.size() ? spec.orders[i] : 0xFF);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(spec.orders.size()));
  out.push_back(spec.restart);
  for (std::size_t i = 0; i < 256; i++)
    append16(out, i < spec.patterns.size() ? static_cast<std::uint16_t>(spec.patterns[i].size()) : 0);
  // Pads up to headerLength, so the patterns start there; a smaller override does not cut anything
  // already written.
  out.resize(std::max<std::size_t>(out.size(), headerLength), 0);
  for (const auto& pattern : spec.patterns)
    out.insert(out.end(), pattern.begin(), pattern.end());

  // A 64-bit presence map: slot 10, for example, sets bit 2 of byte 1.
  std::array<std::uint8_t, 8> present{};
  for (const auto& [slot, sample] : spec.samples)
    present[slot / 8] = static_cast<std::uint8_t>(present[slot / 8] | (1u << (slot % 8)));
  out.insert(out.end(), present.begin(), present.end());
  // Records follow in slot order to match the map. Each record is 48 bytes followed by its data,
  // and its loop byte is 8 only when loopEnd exceeds loopStart.
  std::vector<std::pair<std::uint8_t, PcSampleSpec>> sorted = spec.samples;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [slot, sample] : sorted) {
    append_text_field(out, sample.name, 32);
    append32(out, sample.length);
    out.push_back(0);
    out.push_back(sample.volume);
    append32(out, sample.loopStart);
    append32(out, sample.loopEnd);
    out.push_back(sample.flags);
    out.push_back(sample.loopEnd > sample.loopStart ? 8 : 0);
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  }
  return out;
}

}  // namespace korvane_test
