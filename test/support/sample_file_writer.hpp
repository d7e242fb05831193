// Tiny builders of sample and instrument files for the import tests: RIFF and IFF chunks, WAV, W64,
// AIFF, 8SVX, AU, CAF, ITS, S3I, SBI, XI and GF1 patch files with just the fields a test sets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

using Bytes = std::vector<std::uint8_t>;

inline void append16be(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
inline void append32be(Bytes& out, std::uint32_t value) {
  append16be(out, static_cast<std::uint16_t>(value >> 16));
  append16be(out, static_cast<std::uint16_t>(value));
}
inline void append64be(Bytes& out, std::uint64_t value) {
  append32be(out, static_cast<std::uint32_t>(value >> 32));
  append32be(out, static_cast<std::uint32_t>(value));
}
inline void append_bytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A RIFF chunk (little-endian size), padded to an even length unless `pad` is false.
inline Bytes riff_chunk(const std::string& id, const Bytes& data, bool pad = true) {
  Bytes out;
  append_text(out, id);
  append32(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, data);
  if (pad && data.size() % 2)
    out.push_back(0);
  return out;
}

// An IFF/AIFF chunk (big-endian size), padded to an even length.
inline Bytes iff_chunk(const std::string& id, const Bytes& data) {
  Bytes out;
  append_text(out, id);
  append32be(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, data);
  if (data.size() % 2)
    out.push_back(0);
  return out;
}

inline Bytes form_file(const std::string& outer, const std::string& type, const Bytes& chunks) {
  Bytes out;
  append_text(out, outer);
  const bool littleEndian = outer == "RIFF" || outer == "LIST";
  if (littleEndian)
    append32(out, static_cast<std::uint32_t>(chunks.size() + 4));
  else
    append32be(out, static_cast<std::uint32_t>(chunks.size() + 4));
  append_text(out, type);
  append_bytes(out, chunks);
  return out;
}

inline Bytes wav_format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                        std::uint16_t bits) {
  Bytes fmt;
  append16(fmt, tag);
  append16(fmt, channels);
  append32(fmt, rate);
  append32(fmt, rate * blockAlign);
  append16(fmt, blockAlign);
  append16(fmt, bits);
  return fmt;
}

// A WAV file: "fmt ", "data", then further chunks.
inline Bytes wav_file(const Bytes& fmt, const Bytes& data, const Bytes& extraChunks = {}) {
  Bytes chunks = riff_chunk("fmt ", fmt);
  append_bytes(chunks, riff_chunk("data", data));
  append_bytes(chunks, extraChunks);
  return form_file("RIFF", "WAVE", chunks);
}

// The "smpl" chunk with the given loops (start, end inclusive).
inline Bytes wav_smpl(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops, std::uint32_t unity = 60) {
  Bytes data;
  for (std::uint32_t field : {0u, 0u, 0u, unity, 0u, 0u, 0u, static_cast<std::uint32_t>(loops.size()), 0u})
    append32(data, field);
  for (const auto& [start, end] : loops) {
    for (std::uint32_t field : {0u, 0u, start, end, 0u, 0u})
      append32(data, field);
  }
  return riff_chunk("smpl", data);
}

inline Bytes wav_info(const std::vector<std::pair<std::string, std::string>>& entries) {
  Bytes data;
  append_text(data, "INFO");
  for (const auto& [id, text] : entries) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    append_bytes(data, riff_chunk(id, value));
  }
  return riff_chunk("LIST", data);
}

// A big-endian 80-bit extended number of an integer rate.
inline Bytes extended_rate(std::uint32_t rate) {
  Bytes out;
  int exponent = 31;
  std::uint64_t mantissa = rate;
  while (!(mantissa & 0x80000000u)) {
    mantissa <<= 1;
    exponent--;
  }
  append16be(out, static_cast<std::uint16_t>(0x3FFF + exponent));
  append64be(out, mantissa << 32);
  return out;
}

inline Bytes aiff_comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate,
                       const std::string& compression = {}) {
  Bytes comm;
  append16be(comm, channels);
  append32be(comm, frames);
  append16be(comm, bits);
  append_bytes(comm, extended_rate(rate));
  append_text(comm, compression);
  return iff_chunk("COMM", comm);
}

inline Bytes aiff_ssnd(const Bytes& frames) {
  Bytes ssnd(8, 0);
  append_bytes(ssnd, frames);
  return iff_chunk("SSND", ssnd);
}

inline Bytes svx_vhdr(std::uint32_t oneShot, std::uint32_t repeat, std::uint32_t highCycle, std::uint16_t rate,
                      std::uint32_t volume) {
  Bytes vhdr;
  append32be(vhdr, oneShot);
  append32be(vhdr, repeat);
  append32be(vhdr, highCycle);
  append16be(vhdr, rate);
  vhdr.push_back(1);
  vhdr.push_back(0);
  append32be(vhdr, volume);
  return iff_chunk("VHDR", vhdr);
}

// A MAUD file: one channel of `bits`-bit data at 8000 Hz (clock 16000 / 2) with the given
// compression (0 none, 2 A-law, 3 mu-law).
inline Bytes maud_file(std::uint32_t frames, std::uint16_t bits, std::uint16_t compression, const Bytes& data) {
  Bytes header;
  append32be(header, frames);
  append16be(header, bits);
  append16be(header, 16);
  append32be(header, 16000);
  append16be(header, 2);
  append16be(header, 0);
  append16be(header, 1);
  append16be(header, compression);
  header.resize(32, 0);
  Bytes chunks = iff_chunk("MHDR", header);
  append_bytes(chunks, iff_chunk("MDAT", data));
  return form_file("FORM", "MAUD", chunks);
}

// A big-endian AU file with the annotation padded to a multiple of 8.
inline Bytes au_file(std::uint32_t encoding, std::uint32_t rate, std::uint32_t channels, const std::string& annotation,
                     const Bytes& data, std::uint32_t dataSize = 0xFFFFFFFF) {
  Bytes text(annotation.begin(), annotation.end());
  text.resize((text.size() / 8 + 1) * 8, 0);
  Bytes out;
  append_text(out, ".snd");
  append32be(out, static_cast<std::uint32_t>(24 + text.size()));
  append32be(out, dataSize);
  append32be(out, encoding);
  append32be(out, rate);
  append32be(out, channels);
  append_bytes(out, text);
  append_bytes(out, data);
  return out;
}

inline Bytes caf_chunk(const std::string& id, const Bytes& data, std::int64_t size) {
  Bytes out;
  append_text(out, id);
  append64be(out, static_cast<std::uint64_t>(size));
  append_bytes(out, data);
  return out;
}

// A CAF file of 16-bit big-endian PCM with a "desc", an optional "info" and a "data" chunk.
inline Bytes caf_file(std::uint32_t rate, std::uint32_t channels, const Bytes& frames, std::int64_t dataSize,
                      const std::vector<std::pair<std::string, std::string>>& info = {}) {
  Bytes out;
  append_text(out, "caff");
  append16be(out, 1);
  append16be(out, 0);
  Bytes desc;
  double rateValue = rate;
  std::uint64_t rateBits;
  static_assert(sizeof(rateBits) == sizeof(rateValue));
  std::memcpy(&rateBits, &rateValue, sizeof(rateBits));
  append64be(desc, rateBits);
  append_text(desc, "lpcm");
  append32be(desc, 0);
  append32be(desc, 2 * channels);
  append32be(desc, 1);
  append32be(desc, channels);
  append32be(desc, 16);
  append_bytes(out, caf_chunk("desc", desc, 32));
  if (!info.empty()) {
    Bytes entries;
    append32be(entries, static_cast<std::uint32_t>(info.size()));
    for (const auto& [key, value] : info) {
      append_text(entries, key);
      entries.push_back(0);
      append_text(entries, value);
      entries.push_back(0);
    }
    append_bytes(out, caf_chunk("info", entries, static_cast<std::int64_t>(entries.size())));
  }
  Bytes data(4, 0);
  append_bytes(data, frames);
  append_bytes(out, caf_chunk("data", data, dataSize));
  return out;
}

// An 80-byte "IMPS" header; the data follows at offset 80 unless `pointer` says otherwise.
inline Bytes its_header(std::uint32_t length, std::uint8_t flags, std::uint8_t cvt, const std::string& name,
                        std::uint32_t pointer = 80) {
  Bytes out(80, 0);
  put_text_at(out, 0, "IMPS", 4);
  out[17] = 64;     // global volume
  out[18] = flags;  // 0x01 sample present, 0x02 16-bit, 0x10 loop
  out[19] = 64;     // volume
  put_text_at(out, 20, name, 25);
  out[46] = cvt;
  put32le(out, 48, length);
  put32le(out, 60, 8363);
  put32le(out, 72, pointer);
  return out;
}

// The FM instrument of the FM tests: a sine carrier at full level with an instant attack and a held
// sustain under a silent modulator, so that a note sounds until it is cut.
inline constexpr std::array<std::uint8_t, 12> kHeldSinePatch = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0,
                                                                0x0F, 0x0F, 0,    0,    0,    0};

// An ITS file of an FM instrument: the header marks it, its 12 register bytes follow.
inline Bytes its_fm_file(const std::string& name, const std::array<std::uint8_t, 12>& patch = kHeldSinePatch) {
  Bytes out = its_header(0, 0x01, 0x40, name);
  out.insert(out.end(), patch.begin(), patch.end());
  return out;
}

inline Bytes s3i_file(std::uint8_t type, const std::string& name, const Bytes& data) {
  Bytes out(80, 0);
  out[0] = type;
  const std::uint32_t paragraphs = 5;  // data at offset 80
  out[14] = static_cast<std::uint8_t>(paragraphs);
  put32le(out, 16, static_cast<std::uint32_t>(data.size()));
  out[28] = 64;
  put32le(out, 32, 8363);
  put_text_at(out, 48, name, 27);
  put_text_at(out, 76, "SCRS", 4);
  append_bytes(out, data);
  return out;
}

// An SBI file of `size` bytes in all.
inline Bytes sbi_file(const std::string& name, std::size_t size = 52) {
  Bytes out;
  append_text(out, "SBI");
  out.push_back(0x1A);
  Bytes field(32, 0);
  put_text_at(field, 0, name, 31);
  append_bytes(out, field);
  for (std::uint8_t i = 0; out.size() < size; i++)
    out.push_back(static_cast<std::uint8_t>(0x10 + i));
  return out;
}

struct XiSample {
  std::vector<std::int8_t> data;
  std::string name;
  std::uint8_t pan = 128;
};

// An XI file whose note-to-sample map (96 entries from note 12) is given.
inline Bytes xi_file(const std::vector<XiSample>& samples, const std::vector<std::uint8_t>& noteMap) {
  Bytes out(298, 0);
  put_text_at(out, 0, "Extended Instrument: ", 21);
  put_text_at(out, 21, "Instrument", 22);
  out[43] = 0x1A;
  put16le(out, 64, 0x0102);
  for (std::size_t i = 0; i < noteMap.size() && i < 96; i++)
    out[66 + i] = noteMap[i];
  put16le(out, 296, static_cast<std::uint16_t>(samples.size()));
  for (const XiSample& sample : samples) {
    Bytes header(40, 0);
    put32le(header, 0, static_cast<std::uint32_t>(sample.data.size()));
    header[12] = 64;
    header[15] = sample.pan;
    put_text_at(header, 18, sample.name, 22);
    append_bytes(out, header);
  }
  for (const XiSample& sample : samples) {
    // XI data is delta coded
    std::int8_t previous = 0;
    for (const std::int8_t value : sample.data) {
      out.push_back(static_cast<std::uint8_t>(value - previous));
      previous = value;
    }
  }
  return out;
}

struct PatchSample {
  std::vector<std::uint8_t> data;  // stored bytes
  std::uint32_t loopStart = 0, loopEnd = 0;
  std::uint32_t low = 0, high = 0, root = 0;
  std::uint8_t modes = 0;
  std::uint16_t scaleFactor = 0;
  std::string name = "wave";
};

inline Bytes patch_file(const std::vector<PatchSample>& samples, const std::string& instrumentName = "Piano") {
  Bytes out(129, 0);
  put_text_at(out, 0, "GF1PATCH110", 11);
  put_text_at(out, 12, "ID#000002", 9);
  out[82] = 1;
  put16le(out, 85, 1);
  Bytes instrument(63, 0);
  put_text_at(instrument, 2, instrumentName, 16);
  instrument[22] = 1;
  append_bytes(out, instrument);
  Bytes layer(47, 0);
  layer[6] = static_cast<std::uint8_t>(samples.size());
  append_bytes(out, layer);
  for (const PatchSample& sample : samples) {
    Bytes header(96, 0);
    put_text_at(header, 0, sample.name, 7);
    put32le(header, 8, static_cast<std::uint32_t>(sample.data.size()));
    put32le(header, 12, sample.loopStart);
    put32le(header, 16, sample.loopEnd);
    put16le(header, 20, 44100);
    put32le(header, 22, sample.low);
    put32le(header, 26, sample.high);
    put32le(header, 30, sample.root);
    header[36] = 7;
    header[55] = sample.modes;
    put16le(header, 58, sample.scaleFactor);
    append_bytes(out, header);
    append_bytes(out, sample.data);
  }
  return out;
}

// A Wave64 file: the RIFF and WAVE GUIDs, "fmt ", further chunks, then "data".
inline Bytes w64_guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::initializer_list<std::uint8_t> tail) {
  Bytes out;
  append32(out, a);
  append16(out, b);
  append16(out, c);
  out.insert(out.end(), tail);
  return out;
}
inline const std::initializer_list<std::uint8_t> kW64WaveTail = {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
inline const std::initializer_list<std::uint8_t> kW64RiffTail = {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

inline Bytes w64_chunk(const Bytes& guid, const Bytes& data) {
  Bytes out = guid;
  append32(out, static_cast<std::uint32_t>(data.size() + 24));
  append32(out, 0);
  append_bytes(out, data);
  out.resize((out.size() + 7) / 8 * 8, 0);
  return out;
}

inline Bytes w64_file(const Bytes& fmt, const Bytes& data, const Bytes& extra = {}) {
  Bytes out = w64_guid(0x66666972, 0x912E, 0x11CF, kW64RiffTail);
  append32(out, 0);
  append32(out, 0);
  append_bytes(out, w64_guid(0x65766177, 0xACF3, 0x11D3, kW64WaveTail));
  append_bytes(out, w64_chunk(w64_guid(0x20746D66, 0xACF3, 0x11D3, kW64WaveTail), fmt));
  append_bytes(out, extra);
  append_bytes(out, w64_chunk(w64_guid(0x61746164, 0xACF3, 0x11D3, kW64WaveTail), data));
  put32le(out, 16, static_cast<std::uint32_t>(out.size()));
  return out;
}

// The 554-byte head of an ITI file of `samples` samples, key k playing sample `sampleOfKey(k)`.
template <typename SampleOfKey>
inline Bytes iti_head(std::size_t samples, SampleOfKey sampleOfKey) {
  Bytes out(554, 0);
  put_text_at(out, 0, "IMPI", 4);
  put16le(out, 28, 0x214);
  out[30] = static_cast<std::uint8_t>(samples);
  for (int key = 0; key < 120; key++) {
    out[64 + 2 * key] = static_cast<std::uint8_t>(key);
    out[64 + 2 * key + 1] = static_cast<std::uint8_t>(sampleOfKey(key));
  }
  return out;
}

// An ITI file of three 8-bit samples of two frames (10, 20, 30 first); every key plays sample 1
// but middle C, which plays `middleCSample`.
inline Bytes iti_file(std::uint8_t middleCSample) {
  Bytes out = iti_head(3, [&](int key) { return key == 60 ? middleCSample : 1; });
  const std::uint32_t dataStart = 554 + 3 * 80;
  for (std::uint8_t s = 0; s < 3; s++)
    append_bytes(out, its_header(2, 0x01, 0x01, "sample " + std::to_string(s + 1), dataStart + 2u * s));
  for (std::uint8_t s = 0; s < 3; s++) {
    out.push_back(static_cast<std::uint8_t>(10 * (s + 1)));
    out.push_back(0);
  }
  return out;
}

// An ITI file of the given ITS files (each a header with its data after it, as its_header and
// its_fm_file give); the keys below middle C play the first sample, the others the last.
inline Bytes iti_file_of(const std::vector<Bytes>& samples) {
  Bytes out = iti_head(samples.size(), [&](int key) { return key < 60 ? 1 : samples.size(); });
  std::uint32_t dataAt = static_cast<std::uint32_t>(554 + 80 * samples.size());
  for (const Bytes& sample : samples) {
    Bytes header(sample.begin(), sample.begin() + 80);
    put32le(header, 72, dataAt);
    append_bytes(out, header);
    dataAt += static_cast<std::uint32_t>(sample.size() - 80);
  }
  for (const Bytes& sample : samples)
    out.insert(out.end(), sample.begin() + 80, sample.end());
  return out;
}

}  // namespace korvane_test
