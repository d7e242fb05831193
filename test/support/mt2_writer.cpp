// MadTracker 2 files for the loader tests.
#include "support/mt2_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// Appends a field of exactly `size` zero bytes, then writes the text at its start through
// put_text_at, so the field's width does not depend on the text's length.
void append_padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size, 0);
  put_text_at(out, at, text, size);
}

// Serialises one instrument in file order: group count, the 96-entry group map, four vibrato
// bytes, fadeout, NNA, then the version-dependent features and envelope mask, the chosen
// envelopes, and the 32 extra bytes.
std::vector<std::uint8_t> instrument_data(const Mt2InstrumentSpec& ins, std::uint16_t version) {
  std::vector<std::uint8_t> out;
  append16(out, static_cast<std::uint16_t>(ins.groups.size()));
  out.insert(out.end(), ins.groupMap.begin(), ins.groupMap.end());
  out.insert(out.end(), {ins.vibType, ins.vibSweep, ins.vibDepth, ins.vibRate});
  append16(out, ins.fadeout);
  append16(out, ins.nna);
  // Versions up to 0x201 store no mask, so bits 0 and 1 are fixed here and exactly the first two
  // envelopes are written; for example, version 0x200 writes envelopes 0 and 1 and neither
  // features nor mask.
  std::uint32_t mask = 3;
  if (version > 0x200)
    append16(out, ins.features);
  if (version > 0x201) {
    mask = ins.envelopeMask;
    append32(out, mask);
  }
  // Each envelope written takes 72 bytes: 8 header bytes (flags, point count, sustain, loop start
  // and end, three zeros) plus 16 points of two 16-bit values.
  for (std::size_t env = 0; env < 4; env++) {
    if (!(mask & (1u << env)))
      continue;
    const Mt2EnvelopeSpec& e = ins.envelopes[env];
    out.insert(out.end(),
               {e.flags, static_cast<std::uint8_t>(e.points.size()), e.sustain, e.loopStart, e.loopEnd, 0, 0, 0});
    // Exactly 16 point slots are stored, and unused ones are zero; the count byte above holds
    // points.size() as given.
    for (std::size_t p = 0; p < 16; p++) {
      append16(out, p < e.points.size() ? e.points[p][0] : 0);
      append16(out, p < e.points.size() ? e.points[p][1] : 0);
    }
  }
  // This depends on features alone, not on the version, so a nonzero value adds the 32 bytes even
  // to versions that do not store the features word.
  if (ins.features != 0)
    out.insert(out.end(), ins.extra.begin(), ins.extra.end());
  return out;
}

}  // namespace

// Entries are 7 bytes each, in row-major order; for example, row 2, channel 1 of a 4-channel
// pattern starts at (2 * 4 + 1) * 7 = 63. A later placement at the same cell overwrites an earlier
// one.
std::vector<std::uint8_t> mt2_plain_data(std::uint16_t rows, std::uint16_t channels,
                                         const std::vector<Mt2PlacedEntry>& entries) {
  std::vector<std::uint8_t> data(std::size_t{rows} * channels * 7, 0);
  for (const Mt2PlacedEntry& placed : entries) {
    const std::size_t at = (std::size_t{placed.row} * channels + placed.channel) * 7;
    const Mt2Entry& e = placed.entry;
    std::copy_n(std::array<std::uint8_t, 7>{e.note, e.instr, e.vol, e.pan, e.fx, e.p1, e.p2}.begin(), 7,
                data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return data;
}

// Bit i of `info` selects field i in the order note, instrument, volume, pan, effect, p1, p2; for
// example, info 0x05 emits the note and then the volume. A negative repeat omits the 0xFF prefix.
std::vector<std::uint8_t> mt2_packed_item(const Mt2Entry& entry, std::uint8_t info, int repeat) {
  std::vector<std::uint8_t> out;
  if (repeat >= 0)
    out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(repeat)});
  out.push_back(info);
  const std::uint8_t fields[7] = {entry.note, entry.instr, entry.vol, entry.pan, entry.fx, entry.p1, entry.p2};
  for (int i = 0; i < 7; i++) {
    if (info & (1u << i))
      out.push_back(fields[i]);
  }
  return out;
}

// Each byte is the difference from the previous value, wrapping modulo 256, with the first taken
// against 0; for example, {10, 5} becomes 10 and 251.
std::vector<std::uint8_t> mt2_delta8(const std::vector<std::int8_t>& values) {
  std::vector<std::uint8_t> out;
  std::int8_t previous = 0;
  for (const std::int8_t value : values) {
    out.push_back(static_cast<std::uint8_t>(value - previous));
    previous = value;
  }
  return out;
}

// Sections follow in a fixed order: header, 256 orders, drums, extra chunks, patterns, drum
// patterns, automation, 255 instrument records, 256 sample records, group data, then sample bytes.
std::vector<std::uint8_t> build_mt2(const Mt2Spec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "MT20");
  append32(out, 0);
  append16(out, spec.version);
  append_padded(out, spec.tracker, 32);
  append_padded(out, spec.title, 64);
  append16(out, static_cast<std::uint16_t>(spec.orders.size()));
  append16(out, spec.restart);
  append16(out, static_cast<std::uint16_t>(spec.patterns.size()));
  append16(out, spec.channels);
  append16(out, spec.samplesPerTick);
  out.push_back(spec.ticksPerLine);
  out.push_back(spec.linesPerBeat);
  append32(out, spec.flags);
  // Both counts can be overridden so that the header disagrees with the records actually written.
  append16(out, spec.numInstruments.value_or(static_cast<std::uint16_t>(spec.instruments.size())));
  append16(out, spec.numSamples.value_or(static_cast<std::uint16_t>(spec.samples.size())));

  // The order list is stored as exactly 256 bytes: shorter lists are padded with zeros, longer
  // ones are cut.
  std::vector<std::uint8_t> orders = spec.orders;
  orders.resize(256, 0);
  out.insert(out.end(), orders.begin(), orders.end());

  append16(out, spec.drums ? 1 : 0);
  if (spec.drums) {
    append16(out, static_cast<std::uint16_t>(spec.drums->patterns.size()));
    for (const std::uint16_t sample : spec.drums->samples)
      append16(out, sample);
    out.insert(out.end(), spec.drums->patternOrder.begin(), spec.drums->patternOrder.end());
  }

  // The chunks are assembled first so that their total length can precede them in the file.
  std::vector<std::uint8_t> extra;
  for (const Mt2ChunkSpec& chunk : spec.chunks) {
    append_padded(extra, chunk.id, 4);
    append32(extra, static_cast<std::uint32_t>(chunk.data.size()));
    extra.insert(extra.end(), chunk.data.begin(), chunk.data.end());
  }
  append32(out, static_cast<std::uint32_t>(extra.size()));
  out.insert(out.end(), extra.begin(), extra.end());

  for (const Mt2PatternSpec& pattern : spec.patterns) {
    append16(out, pattern.rows);
    append32(out, static_cast<std::uint32_t>(pattern.data.size()));
    out.insert(out.end(), pattern.data.begin(), pattern.data.end());
    // An odd-sized block gets a pad byte that is not counted in the stored length.
    if (pattern.data.size() % 2 != 0)
      out.push_back(0);
  }

  if (spec.drums) {
    for (const auto& rows : spec.drums->patterns) {
      append16(out, static_cast<std::uint16_t>(rows.size()));
      for (const auto& row : rows)
        out.insert(out.end(), row.begin(), row.end());
    }
  }
  out.insert(out.end(), spec.automation.begin(), spec.automation.end());

  // There are always 255 records; a missing instrument, or one without data, is just its name and
  // a zero length.
  for (std::size_t i = 0; i < 255; i++) {
    const Mt2InstrumentSpec* ins = i < spec.instruments.size() ? &spec.instruments[i] : nullptr;
    append_padded(out, ins != nullptr ? ins->name : "", 32);
    if (ins == nullptr || !ins->hasData) {
      append32(out, 0);
      continue;
    }
    std::vector<std::uint8_t> data = instrument_data(*ins, spec.version);
    // cutTail is clamped to the data size, so it empties the data at most.
    data.resize(data.size() - std::min(ins->cutTail, data.size()));
    // Later versions store a length 4 short of the data.
    append32(out, static_cast<std::uint32_t>(data.size() - (spec.version > 0x201 ? 4 : 0)));
    out.insert(out.end(), data.begin(), data.end());
  }

  for (std::size_t i = 0; i < 256; i++) {
    const Mt2SampleSpec* smp = i < spec.samples.size() ? &spec.samples[i] : nullptr;
    append_padded(out, smp != nullptr ? smp->name : "", 32);
    if (smp == nullptr || !smp->hasHeader) {
      append32(out, 0);
      continue;
    }
    std::vector<std::uint8_t> header;
    // A nonzero storedLength replaces the real size, letting the header claim more or fewer bytes
    // than follow.
    append32(header, smp->storedLength != 0 ? smp->storedLength : static_cast<std::uint32_t>(smp->data.size()));
    append32(header, smp->rate);
    header.insert(header.end(), {smp->bytesPerSample, smp->channels, smp->flags, smp->loopType});
    append32(header, smp->loopStart);
    append32(header, smp->loopEnd);
    append16(header, smp->volume);
    header.insert(header.end(), {static_cast<std::uint8_t>(smp->panning), smp->baseNote, 0, 0});
    // The full header is 26 bytes (4+4+4+4+4+2+4); headerBytes can only shorten it, never lengthen
    // it.
    header.resize(std::min<std::size_t>(smp->headerBytes, header.size()));
    append32(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
  }

  // Group records, 8 bytes each, come after all sample headers, in instrument order, and only for
  // instruments with data.
  for (const Mt2InstrumentSpec& ins : spec.instruments) {
    if (!ins.hasData)
      continue;
    for (const Mt2GroupSpec& group : ins.groups)
      out.insert(out.end(), {group.sample, group.volume, static_cast<std::uint8_t>(group.pitch), 0, 0, 0, 0, 0});
  }

  // Sample bytes come last, in list order, and only for samples that have a header.
  for (const Mt2SampleSpec& smp : spec.samples) {
    if (smp.hasHeader)
      out.insert(out.end(), smp.data.begin(), smp.data.end());
  }
  return out;
}

}  // namespace korvane_test
