// Writes C67 and FMT module bytes from their specs: fixed headers, then the tables and streams in
// file order.
#include "support/fm_module_writer.hpp"

#include "support/byte_writer.hpp"

namespace korvane_test {

// Fills a fixed 1954-byte header. It holds speed and restart position, then 32 PCM names of 13
// bytes from offset 2, then 32 PCM records of 16 bytes from 418 whose first four bytes stay zero.
// Next come FM names from 930 and 11-byte FM patches from 1346, then 256 orders from 1698 padded
// with 0xFF. The pattern table, the pattern data and the PCM data follow.
std::vector<std::uint8_t> build_c67(const C67FileSpec& spec) {
  std::vector<std::uint8_t> out(1954, 0);
  out[0] = spec.speed;
  out[1] = spec.restartPos;
  for (std::size_t i = 0; i < 32; i++) {
    put_text_at(out, 2 + i * 13, spec.pcm[i].name, 12);
    put32le(out, 418 + i * 16 + 4, spec.pcm[i].length);
    put32le(out, 418 + i * 16 + 8, spec.pcm[i].loopStart);
    put32le(out, 418 + i * 16 + 12, spec.pcm[i].loopEnd);
    put_text_at(out, 930 + i * 13, spec.fm[i].name, 12);
    for (std::size_t b = 0; b < 11; b++)
      out[1346 + i * 11 + b] = spec.fm[i].bytes[b];
  }
  for (std::size_t i = 0; i < 256; i++)
    out[1698 + i] = i < spec.orders.size() ? spec.orders[i] : 0xFF;

  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> offsets, lengths;
  // Exactly 128 patterns are always written. Offsets count from the start of the pattern data, so
  // pattern 1 starts at pattern 0's length.
  for (std::size_t p = 0; p < 128; p++) {
    const std::vector<std::uint8_t> stream =
        p < spec.patterns.size() ? spec.patterns[p] : std::vector<std::uint8_t>{0x60, 0, 0};
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    lengths.push_back(static_cast<std::uint32_t>(stream.size()));
    data.insert(data.end(), stream.begin(), stream.end());
  }
  for (const std::uint32_t offset : offsets)
    append32(out, offset);
  for (const std::uint32_t length : lengths)
    append32(out, length);
  out.insert(out.end(), data.begin(), data.end());
  // PCM data goes in slot order, and empty slots add nothing.
  for (const auto& pcm : spec.pcm)
    out.insert(out.end(), pcm.data.begin(), pcm.data.end());
  return out;
}

std::vector<std::uint8_t> build_fmt(const FmtFileSpec& spec) {
  // The 218-byte header runs as an 11-byte signature, 20 bytes of tracker name and 32 of title.
  // Eight 19-byte channel records from 63 hold an 8-byte name and an 11-byte patch each. Last row,
  // order count minus one and pattern count minus one follow at 215..217.
  std::vector<std::uint8_t> out(218, 0);
  put_text_at(out, 0, "FMTracker\x01\x01", 11);
  put_text_at(out, 11, spec.tracker, 20);
  put_text_at(out, 31, spec.title, 32);
  for (std::size_t c = 0; c < 8; c++) {
    put_text_at(out, 63 + c * 19, spec.names[c], 8);
    for (std::size_t b = 0; b < 11; b++)
      out[63 + c * 19 + 8 + b] = spec.patches[c][b];
  }
  out[215] = spec.lastRow;
  // The counts are stored minus one, so both lists are expected to hold at least one entry.
  out[216] = static_cast<std::uint8_t>(spec.orders.size() - 1);
  out[217] = static_cast<std::uint8_t>(spec.patternNumbers.size() - 1);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  out.insert(out.end(), spec.speeds.begin(), spec.speeds.end());
  out.insert(out.end(), spec.patternNumbers.begin(), spec.patternNumbers.end());
  for (const auto& pattern : spec.patterns) {
    for (const auto& channel : pattern) {
      // A channel without data skips all its rows.
      if (channel.empty())
        out.push_back(static_cast<std::uint8_t>(0x80 | spec.lastRow));
      out.insert(out.end(), channel.begin(), channel.end());
    }
  }
  return out;
}

}  // namespace korvane_test
