/*
 * Lays out an Imago Orpheus file in memory: a 576-byte header filled at fixed offsets, a 256-byte
 * order table, and each pattern with its 16-bit length and row count. Then comes each instrument
 * as a 384-byte record, directly followed by its 64-byte sample headers and their data. ImfSpec's
 * constructor sets the channel defaults that the header loop reads.
 */
#include "support/imf_writer.hpp"

#include "support/byte_writer.hpp"

namespace korvane_test {

ImfSpec::ImfSpec() {
  // Every channel starts disabled and centred, then the first four are switched on.
  status.fill(2);
  panning.fill(128);
  for (int chn = 0; chn < 4; chn++)
    status[chn] = 0;
}

std::vector<std::uint8_t> build_imf(const ImfSpec& spec) {
  // 64 bytes of song fields plus 32 channel records of 16 bytes.
  std::vector<std::uint8_t> out(576, 0);
  put_text_at(out, 0, spec.title, 31);
  put16le(out, 32, static_cast<std::uint16_t>(spec.orders.size()));
  put16le(out, 34, static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(out, 36, static_cast<std::uint16_t>(spec.instruments.size()));
  put16le(out, 38, spec.flags);
  out[48] = spec.speed;
  out[49] = spec.tempo;
  out[50] = spec.master;
  out[51] = spec.amp;
  put_text_at(out, 60, "IM10", 4);
  for (std::size_t chn = 0; chn < 32; chn++) {
    put_text_at(out, 64 + chn * 16, "ch" + std::to_string(chn + 1), 11);
    out[64 + chn * 16 + 14] = spec.panning[chn];
    out[64 + chn * 16 + 15] = spec.status[chn];
  }
  std::vector<std::uint8_t> orders(256, 0);
  std::copy(spec.orders.begin(), spec.orders.end(), orders.begin());
  out.insert(out.end(), orders.begin(), orders.end());

  for (const ImfSpec::PatternSpec& pattern : spec.patterns) {
    // The stored length counts its own 4-byte header, so 60 data bytes give 64.
    append16(out, static_cast<std::uint16_t>(pattern.data.size() + 4));
    append16(out, pattern.rows);
    out.insert(out.end(), pattern.data.begin(), pattern.data.end());
  }

  for (const ImfInstrumentSpec& instrument : spec.instruments) {
    std::vector<std::uint8_t> record(384, 0);
    put_text_at(record, 0, instrument.name, 31);
    std::copy(instrument.map.begin(), instrument.map.end(), record.begin() + 32);
    for (std::size_t e = 0; e < 3; e++) {
      const ImfEnvelopeSpec& envelope = instrument.envelopes[e];
      // An envelope's 64-byte area holds at most 16 nodes of 4 bytes; any further nodes are
      // dropped.
      for (std::size_t p = 0; p < envelope.nodes.size() && p < 16; p++) {
        put16le(record, 160 + e * 64 + p * 4, envelope.nodes[p].first);
        record[160 + e * 64 + p * 4 + 2] = envelope.nodes[p].second;
      }
      const std::size_t at = 352 + e * 8;
      record[at] = envelope.points;
      record[at + 1] = envelope.sustain;
      record[at + 2] = envelope.loopStart;
      record[at + 3] = envelope.loopEnd;
      record[at + 4] = envelope.flags;
    }
    put16le(record, 376, instrument.fadeout);
    put16le(record, 378, static_cast<std::uint16_t>(instrument.samples.size()));
    put_text_at(record, 380, "II10", 4);
    out.insert(out.end(), record.begin(), record.end());
    for (const ImfSampleSpec& sample : instrument.samples) {
      std::vector<std::uint8_t> header(64, 0);
      put_text_at(header, 0, sample.fileName, 12);
      // The length comes from data.size() even for an invalid sample, whose header is written
      // without "IS10" and without its data.
      put32le(header, 16, static_cast<std::uint32_t>(sample.data.size()));
      put32le(header, 20, sample.loopStart);
      put32le(header, 24, sample.loopEnd);
      put32le(header, 28, sample.rate);
      header[32] = sample.volume;
      header[33] = sample.pan;
      header[48] = sample.flags;
      if (sample.valid)
        put_text_at(header, 60, "IS10", 4);
      out.insert(out.end(), header.begin(), header.end());
      if (sample.valid)
        out.insert(out.end(), sample.data.begin(), sample.data.end());
    }
  }
  return out;
}

}  // namespace korvane_test
