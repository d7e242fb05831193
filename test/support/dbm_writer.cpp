/*
 * Builds DigiBooster Pro images from a DbmSpec: "DBM0", an 8-byte header, then chunks that each
 * carry a four-character id, a big-endian 32-bit length and the data. NAME, INFO, SONG, PATT and
 * SMPL are always written. INST, VENV, PENV, PNAM and DSPE are written only when their spec fields
 * are set. The cut fields shorten a chunk's data before append_chunk measures it, so the written
 * length always matches the shortened data. append_dbm_cell builds single cell entries that tests
 * can put into a DbmPatternSpec's packed bytes.
 */
#include "support/dbm_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// High byte first, so 0x1234 is written as 12 34.
void append16be(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Built from two 16-bit halves, so 0x01020304 is written as 01 02 03 04.
void append32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  append16be(out, static_cast<std::uint16_t>(value >> 16));
  append16be(out, static_cast<std::uint16_t>(value));
}

// Always writes exactly `size` bytes. Longer text is cut, and shorter text is filled with zeros,
// so a name that fills the field has no terminator.
void append_padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

void append_chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data) {
  append_text(out, id);
  // The length counts only the data, not the 8 bytes of id and length.
  append32be(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Writes a 16-bit count, then a 136-byte record per envelope: 8 bytes of fields (including one
// zero byte), then 32 points of 4 bytes each.
std::vector<std::uint8_t> envelope_chunk(const std::vector<DbmEnvelopeSpec>& envelopes) {
  std::vector<std::uint8_t> data;
  append16be(data, static_cast<std::uint16_t>(envelopes.size()));
  for (const DbmEnvelopeSpec& envelope : envelopes) {
    append16be(data, envelope.instrument);
    data.push_back(envelope.flags);
    // Stores the point count minus one, so 3 points give 2; an empty list also gives 0, the same
    // as one point.
    data.push_back(static_cast<std::uint8_t>(envelope.points.empty() ? 0 : envelope.points.size() - 1));
    data.push_back(envelope.sustain);
    data.push_back(envelope.loopStart);
    data.push_back(envelope.loopEnd);
    data.push_back(0);
    // Always 32 slots; unused slots become zero pairs, and points past the 32nd are not written.
    for (std::size_t p = 0; p < 32; p++) {
      append16be(data, p < envelope.points.size() ? envelope.points[p].first : 0);
      append16be(data, p < envelope.points.size() ? envelope.points[p].second : 0);
    }
  }
  return data;
}

}  // namespace

// Bit i of the mask is set when the i-th field, in the order listed, has a value. For example,
// note and param2 alone give mask 0x21, followed by just those two bytes in list order. No row
// separator is written.
void append_dbm_cell(std::vector<std::uint8_t>& packed, const DbmCell& cell) {
  const std::optional<std::uint8_t>* fields[] = {&cell.note,   &cell.instrument, &cell.command1,
                                                 &cell.param1, &cell.command2,   &cell.param2};
  std::uint8_t mask = 0;
  for (int i = 0; i < 6; i++)
    mask = static_cast<std::uint8_t>(mask | (fields[i]->has_value() ? 1 << i : 0));
  packed.push_back(cell.channel);
  packed.push_back(mask);
  for (const auto* field : fields) {
    if (field->has_value())
      packed.push_back(**field);
  }
}

std::vector<std::uint8_t> build_dbm(const DbmSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "DBM0");
  out.push_back(spec.version);
  out.push_back(spec.revision);
  out.push_back(0);
  out.push_back(0);

  std::vector<std::uint8_t> info;
  // The count overrides let a test write counts that disagree with the lists.
  append16be(info, spec.instrumentCount.value_or(static_cast<std::uint16_t>(spec.instruments.size())));
  append16be(info, spec.sampleCount.value_or(static_cast<std::uint16_t>(spec.samples.size())));
  append16be(info, static_cast<std::uint16_t>(spec.songs.size()));
  append16be(info, static_cast<std::uint16_t>(spec.patterns.size()));
  append16be(info, spec.channels);
  // The name is written at its own length, with no padding.
  append_chunk(out, "NAME", std::vector<std::uint8_t>(spec.name.begin(), spec.name.end()));
  append_chunk(out, "INFO", info);

  std::vector<std::uint8_t> songs;
  for (const DbmSong& song : spec.songs) {
    append_padded(songs, song.name, 44);
    append16be(songs, static_cast<std::uint16_t>(song.orders.size()));
    for (const std::uint16_t order : song.orders)
      append16be(songs, order);
  }
  append_chunk(out, "SONG", songs);

  if (!spec.instruments.empty()) {
    std::vector<std::uint8_t> inst;
    // Each instrument record is 50 bytes: a 30-byte name, then 20 bytes of fields.
    for (const DbmInstrumentSpec& instrument : spec.instruments) {
      append_padded(inst, instrument.name, 30);
      append16be(inst, instrument.sample);
      append16be(inst, instrument.volume);
      append32be(inst, instrument.rate);
      append32be(inst, instrument.loopStart);
      append32be(inst, instrument.loopLength);
      append16be(inst, static_cast<std::uint16_t>(instrument.panning));
      append16be(inst, instrument.flags);
    }
    // The cut is clamped by min, so a cut larger than the data leaves an empty chunk instead of
    // wrapping. For example, one instrument with cutInstTail 4 gives a 46-byte chunk.
    inst.resize(inst.size() - std::min(spec.cutInstTail, inst.size()));
    append_chunk(out, "INST", inst);
  }
  if (!spec.volumeEnvelopes.empty()) {
    std::vector<std::uint8_t> venv = envelope_chunk(spec.volumeEnvelopes);
    venv.resize(venv.size() - std::min(spec.cutVenvTail, venv.size()));
    append_chunk(out, "VENV", venv);
  }
  // Unlike VENV, PENV has no tail cut.
  if (!spec.panningEnvelopes.empty())
    append_chunk(out, "PENV", envelope_chunk(spec.panningEnvelopes));

  std::vector<std::uint8_t> patterns;
  for (const DbmPatternSpec& pattern : spec.patterns) {
    // Per pattern: the row count, the 32-bit size of the packed data, then the packed bytes as
    // given.
    append16be(patterns, pattern.rows);
    append32be(patterns, static_cast<std::uint32_t>(pattern.packed.size()));
    patterns.insert(patterns.end(), pattern.packed.begin(), pattern.packed.end());
  }
  append_chunk(out, "PATT", patterns);
  if (!spec.patternNames.empty()) {
    // PNAM starts with one zero byte; each name follows with a one-byte length prefix, which is
    // truncated to 8 bits.
    std::vector<std::uint8_t> names{0};
    for (const std::string& name : spec.patternNames) {
      names.push_back(static_cast<std::uint8_t>(name.size()));
      append_text(names, name);
    }
    append_chunk(out, "PNAM", names);
  }
  // DSPE is written whenever dspe is set, even when it is empty.
  if (spec.dspe) {
    std::vector<std::uint8_t> dspe;
    append16be(dspe, spec.dspeMaskLength);
    dspe.insert(dspe.end(), spec.dspe->begin(), spec.dspe->end());
    append_chunk(out, "DSPE", dspe);
  }

  std::vector<std::uint8_t> samples;
  for (const DbmSampleSpec& sample : spec.samples) {
    // Frames and data are written independently, so they need not agree.
    append32be(samples, sample.flags);
    append32be(samples, sample.frames);
    samples.insert(samples.end(), sample.data.begin(), sample.data.end());
  }
  append_chunk(out, "SMPL", samples);
  return out;
}

}  // namespace korvane_test
