// Writes the bytes of an XM file from an XmFileSpec.
#include "support/xm_writer.hpp"

#include <algorithm>

namespace korvane_test {

// Low byte first: 0x1234 is written as 0x34, 0x12.
void put_u16le(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Built from two 16-bit halves, so 0x12345678 is written as 78 56 34 12.
void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16le(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16le(out, static_cast<std::uint16_t>(value >> 16));
}

// Always writes exactly `size` bytes, cutting longer text and padding shorter text with `pad`. For
// example, "abc" at size 5 with '\0' gives a b c 0 0.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size, char pad) {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : pad));
}

namespace {

// Each pattern is written as a 32-bit header length, a zero byte, the row count, the 16-bit packed
// size, then the packed bytes. Version 0x0102 stores one byte holding rows − 1 (64 rows are
// written as 63) under an 8-byte header. Every other version stores a 16-bit count under a 9-byte
// header.
void put_patterns(std::vector<std::uint8_t>& out, const XmFileSpec& spec) {
  for (const XmFileSpec::Pattern& pattern : spec.patterns) {
    const bool byteRows = spec.version == 0x0102;
    put_u32le(out, byteRows ? 8 : 9);
    out.push_back(0);
    if (byteRows)
      out.push_back(static_cast<std::uint8_t>(pattern.rows - 1));
    else
      put_u16le(out, pattern.rows);
    put_u16le(out, static_cast<std::uint16_t>(pattern.packed.size()));
    out.insert(out.end(), pattern.packed.begin(), pattern.packed.end());
  }
}

// The header is assembled apart from `out` so it can be cut or padded to headerSize. 33 bytes of
// fields plus the 96-byte map are first zero-filled to 263 bytes. A headerSize of 29 then keeps
// only the size, name, type and sample count, while 300 appends 37 more zero bytes.
void put_instrument_header(std::vector<std::uint8_t>& out, const XmInstrumentSpec& instrument) {
  std::vector<std::uint8_t> image;
  put_u32le(image, instrument.headerSize);
  put_text(image, instrument.name, 22, '\0');
  image.push_back(instrument.type);
  put_u16le(image, static_cast<std::uint16_t>(instrument.samples.size()));
  // The sample-header size field is 40 when there are samples and 0 when there are none.
  put_u32le(image, instrument.samples.empty() ? 0 : 40);
  image.insert(image.end(), instrument.sampleMap.begin(), instrument.sampleMap.end());
  image.resize(263, 0);  // envelopes, vibrato, fade-out and MIDI fields stay zero
  image.resize(instrument.headerSize, 0);
  out.insert(out.end(), image.begin(), image.end());
}

// Each header takes 40 bytes: three 32-bit fields, six single bytes and a 22-byte space-padded
// name. Signed finetune and relativeNote are stored as their two's-complement bytes.
void put_sample_headers(std::vector<std::uint8_t>& out, const XmInstrumentSpec& instrument) {
  for (const XmSampleSpec& sample : instrument.samples) {
    put_u32le(out, sample.lengthBytes);
    put_u32le(out, sample.loopStartBytes);
    put_u32le(out, sample.loopLengthBytes);
    out.push_back(sample.volume);
    out.push_back(static_cast<std::uint8_t>(sample.finetune));
    out.push_back(sample.flags);
    out.push_back(sample.pan);
    out.push_back(static_cast<std::uint8_t>(sample.relativeNote));
    out.push_back(sample.reserved);
    put_text(out, sample.name, 22);
  }
}

void put_sample_data(std::vector<std::uint8_t>& out, const XmInstrumentSpec& instrument) {
  for (const XmSampleSpec& sample : instrument.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
}

}  // namespace

// The fixed part before the header-size field is 17 + 20 + 1 + 20 + 2 = 60 bytes, and headerSize
// counts from that field. The default of 276 therefore ends the header at byte 336, which is 80
// bytes of fields plus a 256-entry order table. Orders longer than the header are kept whole.
std::vector<std::uint8_t> build_xm(const XmFileSpec& spec) {
  std::vector<std::uint8_t> out;
  put_text(out, "Extended Module: ", 17);
  put_text(out, spec.songName, 20);
  out.push_back(0x1A);
  put_text(out, spec.trackerName, 20);
  put_u16le(out, spec.version);
  put_u32le(out, spec.headerSize);
  put_u16le(out, static_cast<std::uint16_t>(spec.orders.size()));
  put_u16le(out, spec.restartPosition);
  put_u16le(out, spec.channels);
  put_u16le(out, static_cast<std::uint16_t>(spec.patterns.size()));
  put_u16le(out, static_cast<std::uint16_t>(spec.instruments.size()));
  put_u16le(out, spec.flags);
  put_u16le(out, spec.speed);
  put_u16le(out, spec.tempo);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());
  // The order table is padded to the header size, as FastTracker 2 writes 256 entries.
  if (out.size() < 60 + std::size_t{spec.headerSize})
    out.resize(60 + std::size_t{spec.headerSize}, 0);

  // Above 0x0103, every pattern comes first, then each instrument with its sample data right after
  // its headers. Older versions write all instrument and sample headers, then the patterns, then
  // all sample data.
  if (spec.version > 0x0103) {
    put_patterns(out, spec);
    for (const XmInstrumentSpec& instrument : spec.instruments) {
      put_instrument_header(out, instrument);
      put_sample_headers(out, instrument);
      put_sample_data(out, instrument);
    }
  } else {
    for (const XmInstrumentSpec& instrument : spec.instruments) {
      put_instrument_header(out, instrument);
      put_sample_headers(out, instrument);
    }
    put_patterns(out, spec);
    for (const XmInstrumentSpec& instrument : spec.instruments)
      put_sample_data(out, instrument);
  }
  // The trailer always comes last, after the final sample data.
  out.insert(out.end(), spec.trailer.begin(), spec.trailer.end());
  return out;
}

}  // namespace korvane_test
