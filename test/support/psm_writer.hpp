// Builds Epic MegaGames MASI module bytes for the loader tests: the chunked form from chunks, songs,
// opcodes, samples and patterns, and the old form from a header spec with its blocks appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

using PsmBytes = std::vector<std::uint8_t>;

// One chunk: id, 32-bit length, data.
inline PsmBytes psm_chunk(const std::string& id, const PsmBytes& data) {
  PsmBytes out;
  append_text(out, id);
  // The length counts only the data, not the 4-byte id or the length field itself.
  append32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline PsmBytes psm_concat(const std::vector<PsmBytes>& parts) {
  PsmBytes out;
  for (const PsmBytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The file: header, "SDFT" with "MAINSONG", then the given chunks.
inline PsmBytes build_psm(const std::vector<PsmBytes>& chunks) {
  PsmBytes out;
  append_text(out, "PSM ");
  // The size field after "PSM " is left 0 rather than set to the file length.
  append32(out, 0);
  append_text(out, "FILE");
  const PsmBytes sdft = psm_chunk("SDFT", {'M', 'A', 'I', 'N', 'S', 'O', 'N', 'G'});
  out.insert(out.end(), sdft.begin(), sdft.end());
  const PsmBytes rest = psm_concat(chunks);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A "SONG" chunk: the 11-byte header and the sub-chunks.
inline PsmBytes psm_song(const std::string& name, std::uint8_t channels, const std::vector<PsmBytes>& subChunks,
                         std::uint8_t compression = 1) {
  // Name in bytes 0..7, byte 8 left zero, compression at 9 and channel count at 10. The sub-chunks
  // follow directly.
  PsmBytes body(11, 0);
  put_text_at(body, 0, name, 8);
  body[9] = compression;
  body[10] = channels;
  const PsmBytes rest = psm_concat(subChunks);
  body.insert(body.end(), rest.begin(), rest.end());
  return psm_chunk("SONG", body);
}

// An "OPLH" sub-chunk from its opcode bytes (the two leading bytes are added).
inline PsmBytes psm_opcodes(const PsmBytes& opcodes) {
  // Two zero bytes precede the opcodes.
  PsmBytes body{0, 0};
  body.insert(body.end(), opcodes.begin(), opcodes.end());
  return psm_chunk("OPLH", body);
}

// Opcode 1 with a four-character pattern name ("P0  ", "PATT0003" for the Sinaria form).
inline PsmBytes psm_order(const std::string& name) {
  // The name is appended at whatever length it has, so "PATT0003" writes eight bytes after the
  // opcode.
  PsmBytes out{1};
  append_text(out, name);
  return out;
}

struct PsmSampleSpec {
  bool sinaria = false;
  std::uint8_t flags = 0;
  std::string name;
  std::uint16_t number = 0;
  std::uint32_t length = 0, loopStart = 0, loopEnd = 0, rate = 8363;
  std::uint8_t volume = 0;
  PsmBytes data;
};

// A 96-byte head whose field offsets depend on `sinaria`, followed by the data. The length field
// comes from the spec, not from the data's size, so a test can make the two disagree. In the
// Sinaria layout the rate is cut to 16 bits; in the other it is stored as 32 bits.
inline PsmBytes psm_sample(const PsmSampleSpec& spec) {
  PsmBytes body(96, 0);
  body[0] = spec.flags;
  put_text_at(body, 1, "FILENAME", 8);
  if (spec.sinaria) {
    put_text_at(body, 17, spec.name, 32);
    put16le(body, 56, spec.number);
    put32le(body, 58, spec.length);
    put32le(body, 62, spec.loopStart);
    put32le(body, 66, spec.loopEnd);
    body[73] = spec.volume;
    put16le(body, 78, static_cast<std::uint16_t>(spec.rate));
  } else {
    put_text_at(body, 13, spec.name, 32);
    put16le(body, 52, spec.number);
    put32le(body, 54, spec.length);
    put32le(body, 58, spec.loopStart);
    put32le(body, 62, spec.loopEnd);
    body[68] = spec.volume;
    put32le(body, 73, spec.rate);
  }
  body.insert(body.end(), spec.data.begin(), spec.data.end());
  return psm_chunk("DSMP", body);
}

// A "PBOD" chunk: stored length, pattern name, row count and each row's entries (sizes added).
inline PsmBytes psm_pattern(const std::string& name, std::uint16_t rowCount, const std::vector<PsmBytes>& rows) {
  // The first four bytes are filled at the end with the body size, those four bytes included. Each
  // row's size field counts itself: one pattern named "P0  " with one 3-byte row gives 4 + 4 + 2 +
  // 2 + 3 = 15.
  PsmBytes body(4, 0);
  append_text(body, name);
  append16(body, rowCount);
  for (const PsmBytes& row : rows) {
    append16(body, static_cast<std::uint16_t>(row.size() + 2));
    body.insert(body.end(), row.begin(), row.end());
  }
  put32le(body, 0, static_cast<std::uint32_t>(body.size()));
  return psm_chunk("PBOD", body);
}

// The old form.
struct Psm16SampleSpec {
  std::string name;
  std::uint16_t number = 1;
  std::uint8_t flags = 0;
  std::uint32_t length = 0, loopStart = 0, loopEnd = 0;
  std::uint8_t finetune = 0x70;  // neutral: (0x70 XOR 8) - 120 = 0
  std::uint8_t volume = 64;
  std::uint16_t rate = 8363;
  PsmBytes data;
};

struct Psm16PatternSpec {
  std::uint8_t rows = 64;
  PsmBytes data;
  // -1 stores the real size and pads the pattern; any other value is stored as is, with no
  // padding.
  std::int32_t sizeOverride = -1;  // a stored size other than the real one
};

struct Psm16Spec {
  std::string title;
  std::uint8_t songType = 0, formatVersion = 0x10, patternVersion = 0;
  std::uint8_t speed = 6, tempo = 125, masterVolume = 0xFF;
  std::uint16_t channelsPlayed = 4, channelsProcessed = 4;
  std::uint8_t endOfHeader = 0x1A;
  bool orderBlock = true, panBlock = true, sampleBlock = true, patternBlock = true;
  PsmBytes orders{0};
  PsmBytes pan = PsmBytes(32, 0);
  std::vector<Psm16SampleSpec> samples;
  std::vector<Psm16PatternSpec> patterns;
  std::string comment;
};

inline PsmBytes build_psm16(const Psm16Spec& spec) {
  // Fixed 146-byte header: "PSM" plus 0xFE, then a 59-byte title that is cut when longer and
  // padded with spaces when shorter.
  PsmBytes out(146, 0);
  out[0] = 'P';
  out[1] = 'S';
  out[2] = 'M';
  out[3] = 0xFE;
  for (std::size_t i = 0; i < 59; i++)
    out[4 + i] = i < spec.title.size() ? static_cast<std::uint8_t>(spec.title[i]) : ' ';
  out[63] = spec.endOfHeader;
  out[64] = spec.songType;
  out[65] = spec.formatVersion;
  out[66] = spec.patternVersion;
  out[67] = spec.speed;
  out[68] = spec.tempo;
  out[69] = spec.masterVolume;
  // The order, pattern and sample counts come from the vector sizes, cast to 16 bits.
  put16le(out, 72, static_cast<std::uint16_t>(spec.orders.size()));
  put16le(out, 74, static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(out, 76, static_cast<std::uint16_t>(spec.samples.size()));
  put16le(out, 78, spec.channelsPlayed);
  put16le(out, 80, spec.channelsProcessed);
  // The current end of the output as a 32-bit file offset.
  const auto here = [&out]() { return static_cast<std::uint32_t>(out.size()); };
  // Each block is optional. A block that is left out keeps its offset field at 0.
  if (spec.orderBlock) {
    append_text(out, "PORD");
    put32le(out, 82, here());  // the offset points past the magic
    out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  }
  if (spec.panBlock) {
    append_text(out, "PPAN");
    put32le(out, 86, here());  // the offset points past the magic
    out.insert(out.end(), spec.pan.begin(), spec.pan.end());
  }
  if (spec.patternBlock) {
    append_text(out, "PPAT");
    put32le(out, 90, here());  // the offset points past the magic
    for (const Psm16PatternSpec& pattern : spec.patterns) {
      const std::size_t start = out.size();
      // The size counts the 4-byte pattern head (size, rows, zero byte) plus the data.
      const auto size = static_cast<std::uint16_t>(pattern.data.size() + 4);
      append16(out, pattern.sizeOverride >= 0 ? static_cast<std::uint16_t>(pattern.sizeOverride) : size);
      out.push_back(pattern.rows);
      out.push_back(0);
      out.insert(out.end(), pattern.data.begin(), pattern.data.end());
      // Pads from the pattern's start up to a multiple of 16 bytes while the stored size stays
      // unpadded: 10 data bytes give a stored size of 14 and 16 bytes in the file.
      if (pattern.sizeOverride < 0)
        out.resize(start + ((out.size() - start + 15) & ~std::size_t{15}), 0);
    }
  }
  if (spec.sampleBlock) {
    append_text(out, "PSAH");
    put32le(out, 94, here());  // the offset points past the magic
    const std::size_t headers = out.size();
    // All 64-byte headers are reserved first, and each sample's data is appended after all of them
    // in spec order.
    out.resize(headers + 64 * spec.samples.size(), 0);
    for (std::size_t i = 0; i < spec.samples.size(); i++) {
      const Psm16SampleSpec& sample = spec.samples[i];
      const std::size_t at = headers + 64 * i;
      put_text_at(out, at, "file.smp", 12);
      put_text_at(out, at + 13, sample.name, 23);
      // Written just before this sample's data is appended, so it holds that data's offset. Sample
      // i's data therefore follows sample i-1's.
      put32le(out, at + 37, here());
      put16le(out, at + 45, sample.number);
      out[at + 47] = sample.flags;
      put32le(out, at + 48, sample.length);
      put32le(out, at + 52, sample.loopStart);
      put32le(out, at + 56, sample.loopEnd);
      out[at + 60] = sample.finetune;
      out[at + 61] = sample.volume;
      put16le(out, at + 62, sample.rate);
      out.insert(out.end(), sample.data.begin(), sample.data.end());
    }
  }
  // Only a non-empty comment is written. Its offset points at a 16-bit length followed by the
  // text, with no magic before it.
  if (!spec.comment.empty()) {
    put32le(out, 98, here());
    append16(out, static_cast<std::uint16_t>(spec.comment.size()));
    append_text(out, spec.comment);
  }
  return out;
}

}  // namespace korvane_test
