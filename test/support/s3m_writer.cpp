// Writes the bytes of a Scream Tracker 3 module from an S3mFileSpec: header, orders, parapointers,
// panning table, then sample headers, packed patterns and sample data, each on a 16-byte boundary.
#include "support/s3m_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// Pads to the next paragraph and returns its number.
std::uint16_t next_paragraph(std::vector<std::uint8_t>& out) {
  // Zero-fills up to a multiple of 16 and returns the 16-byte index. For example, size 100 becomes
  // 112 and returns 7.
  out.resize((out.size() + 15) / 16 * 16, 0);
  return static_cast<std::uint16_t>(out.size() / 16);
}

}  // namespace

S3mFileSpec::S3mFileSpec() {
  channels.fill(0xFF);
  // Channels 0..15 get their own index; the other 16 stay 0xFF.
  for (std::uint8_t i = 0; i < 16; i++)
    channels[i] = i;
}

void S3mFileSpec::UseChannels(int count) {
  channels.fill(0xFF);
  for (int i = 0; i < count; i++)
    channels[i] = static_cast<std::uint8_t>((i & 1) ? 8 + i / 2 : i / 2);
}

std::vector<std::uint8_t> build_s3m(const S3mFileSpec& spec) {
  std::vector<std::uint8_t> out(96, 0);
  put_text_at(out, 0, spec.title, 27);
  out[28] = 0x1A;
  out[29] = spec.fileType;
  put16le(out, 32, static_cast<std::uint16_t>(spec.orders.size()));
  put16le(out, 34, static_cast<std::uint16_t>(spec.samples.size()));
  put16le(out, 36, static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(out, 38, spec.flags);
  put16le(out, 40, spec.cwtv);
  put16le(out, 42, spec.formatVersion);
  put_text_at(out, 44, spec.magic, 4);
  out[48] = spec.globalVolume;
  out[49] = spec.speed;
  out[50] = spec.tempo;
  out[51] = spec.masterVolume;
  out[52] = spec.ultraClicks;
  // 0xFC at offset 53 tells the reader a panning table follows the pointers.
  out[53] = spec.panningTable ? 0xFC : 0;
  put16le(out, 54, spec.reservedWord);
  put32le(out, 56, spec.reservedStamp);
  put16le(out, 62, spec.special);
  std::copy(spec.channels.begin(), spec.channels.end(), out.begin() + 64);

  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  const std::size_t samplePointers = out.size();
  const std::size_t patternPointers = samplePointers + 2 * spec.samples.size();
  // Both pointer tables are reserved as zeros here and filled as each block is placed, so their
  // offsets depend on the order count.
  out.resize(patternPointers + 2 * spec.patterns.size(), 0);
  if (spec.panningTable)
    out.insert(out.end(), spec.panningTable->begin(), spec.panningTable->end());

  std::vector<std::size_t> headerAt;
  for (std::size_t i = 0; i < spec.samples.size(); i++) {
    put16le(out, samplePointers + 2 * i, next_paragraph(out));
    headerAt.push_back(out.size());
    // Headers get 80 zeroed bytes now and are filled in the last loop, once each sample's data
    // position is known.
    out.resize(out.size() + 80, 0);
  }
  for (std::size_t i = 0; i < spec.patterns.size(); i++) {
    put16le(out, patternPointers + 2 * i, next_paragraph(out));
    const std::size_t start = out.size();
    // A two-byte length placeholder, set after packing to the packed size without these two bytes.
    out.resize(start + 2, 0);
    // Each of the 64 rows scans every entry, so entries may come in any order. Each row ends with
    // a 0 byte, and entries with a row of 64 or more are never written.
    for (std::uint8_t row = 0; row < 64; row++) {
      for (const S3mEntrySpec& entry : spec.patterns[i]) {
        if (entry.row != row)
          continue;
        // Bits 0x20, 0x40 and 0x80 mark which parts follow; the channel keeps only its low 5 bits.
        out.push_back(static_cast<std::uint8_t>((entry.channel & 0x1F) | (entry.noteInstrument ? 0x20 : 0) |
                                                (entry.volume ? 0x40 : 0) | (entry.command ? 0x80 : 0)));
        if (entry.noteInstrument)
          out.insert(out.end(), entry.noteInstrument->begin(), entry.noteInstrument->end());
        if (entry.volume)
          out.push_back(*entry.volume);
        if (entry.command)
          out.insert(out.end(), entry.command->begin(), entry.command->end());
      }
      out.push_back(0);
    }
    put16le(out, start, static_cast<std::uint16_t>(out.size() - start - 2));
  }
  for (std::size_t i = 0; i < spec.samples.size(); i++) {
    const S3mSampleSpec& sample = spec.samples[i];
    // Empty data takes no padding and keeps a data paragraph of 0.
    const std::uint32_t dataParagraph = sample.data.empty() ? 0 : next_paragraph(out);
    out.insert(out.end(), sample.data.begin(), sample.data.end());
    const std::size_t at = headerAt[i];
    out[at] = sample.type;
    // The paragraph is split into a high byte at offset 13 and a low word at offset 14.
    out[at + 13] = static_cast<std::uint8_t>(dataParagraph >> 16);
    put16le(out, at + 14, static_cast<std::uint16_t>(dataParagraph));
    put32le(out, at + 16, sample.length);
    put32le(out, at + 20, sample.loopStart);
    put32le(out, at + 24, sample.loopEnd);
    if (sample.opl)
      std::copy(sample.opl->begin(), sample.opl->end(), out.begin() + static_cast<std::ptrdiff_t>(at + 16));
    out[at + 28] = sample.volume;
    out[at + 30] = sample.pack;
    out[at + 31] = sample.flags;
    put32le(out, at + 32, sample.c5Speed);
    put16le(out, at + 40, sample.gusAddress);
    put_text_at(out, at + 48, sample.name, 27);
    // Type 2 gets "SCRI"; every other type gets "SCRS".
    put_text_at(out, at + 76, sample.type == 2 ? "SCRI" : "SCRS", 4);
  }
  return out;
}

}  // namespace korvane_test
