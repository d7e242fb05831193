/*
 * Lays out an MDL file in memory: "DMDL" and the version byte, then chunks, each a two-letter id,
 * a 32-bit size and the data. The chunks come in a fixed order: IN, ME when there is a message,
 * IS, SA, VE when there are volume envelopes, II, TR, PA, and PN when there are pattern names. The
 * version picks the width of the sample rate and the layout of the pattern records. The cut fields
 * remove bytes from the ends of IN and PA to make short chunks.
 */
#include "support/mdl_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

void append_space_padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; i++)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
}

// The stored size counts only the data, not the id or the size field.
void append_chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data) {
  append_text(out, id);
  append32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

MdlSpec::MdlSpec() {
  // Every channel byte starts at 0x80, then the first four are set to 0, 0x7F, 0x7F and 0.
  channels.fill(0x80);
  channels[0] = 0;
  channels[1] = 0x7F;
  channels[2] = 0x7F;
  channels[3] = 0;
}

std::vector<std::uint8_t> build_mdl(const MdlSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "DMDL");
  out.push_back(spec.version);

  std::vector<std::uint8_t> info;
  append_space_padded(info, spec.title, 32);
  append_space_padded(info, spec.composer, 20);
  append16(info, static_cast<std::uint16_t>(spec.orders.size()));
  append16(info, spec.restart);
  info.push_back(spec.globalVolume);
  info.push_back(spec.speed);
  info.push_back(spec.tempo);
  info.insert(info.end(), spec.channels.begin(), spec.channels.end());
  info.insert(info.end(), spec.orders.begin(), spec.orders.end());
  for (int chn = 0; chn < 32; chn++)
    append_space_padded(info, "chn" + std::to_string(chn + 1), 8);
  // Removes cutInfoTail bytes from the end, never more than the chunk holds, so a large value
  // leaves IN empty.
  info.resize(info.size() - std::min(spec.cutInfoTail, info.size()));
  append_chunk(out, "IN", info);
  if (!spec.message.empty())
    append_chunk(out, "ME", std::vector<std::uint8_t>(spec.message.begin(), spec.message.end()));

  // Each list starts with its count byte; each sample's data is gathered in the same order for the
  // SA chunk.
  std::vector<std::uint8_t> headers{static_cast<std::uint8_t>(spec.samples.size())}, data;
  for (const MdlSampleSpec& sample : spec.samples) {
    headers.push_back(sample.number);
    append_space_padded(headers, sample.name, 32);
    append_space_padded(headers, "", 8);
    // Before version 0x10 the rate is cut to 16 bits.
    if (spec.version < 0x10)
      append16(headers, static_cast<std::uint16_t>(sample.rate));
    else
      append32(headers, sample.rate);
    // The stored length is the size of the data; the spec has no separate length field.
    append32(headers, static_cast<std::uint32_t>(sample.data.size()));
    append32(headers, sample.loopStart);
    append32(headers, sample.loopLength);
    headers.push_back(sample.volume);
    headers.push_back(sample.flags);
    data.insert(data.end(), sample.data.begin(), sample.data.end());
  }
  append_chunk(out, "IS", headers);
  append_chunk(out, "SA", data);

  if (!spec.volumeEnvelopes.empty()) {
    std::vector<std::uint8_t> envelopes{static_cast<std::uint8_t>(spec.volumeEnvelopes.size())};
    for (const auto& envelope : spec.volumeEnvelopes)
      envelopes.insert(envelopes.end(), envelope.begin(), envelope.end());
    append_chunk(out, "VE", envelopes);
  }
  std::vector<std::uint8_t> instruments{static_cast<std::uint8_t>(spec.instruments.size())};
  for (const MdlInstrumentSpec& instrument : spec.instruments) {
    instruments.push_back(instrument.number);
    instruments.push_back(static_cast<std::uint8_t>(instrument.entries.size()));
    append_space_padded(instruments, instrument.name, 32);
    for (const MdlSampleEntry& e : instrument.entries) {
      // Each entry is 14 bytes: six single bytes, the 16-bit fadeout, four vibrato bytes, a zero
      // byte and the pitch envelope.
      instruments.insert(instruments.end(), {e.sample, e.lastNote, e.volume, e.volumeEnvelope, e.pan, e.panEnvelope});
      append16(instruments, e.fadeout);
      instruments.insert(instruments.end(),
                         {e.vibratoRate, e.vibratoDepth, e.vibratoSweep, e.vibratoType, 0, e.pitchEnvelope});
    }
  }
  append_chunk(out, "II", instruments);

  std::vector<std::uint8_t> tracks;
  // A 16-bit track count, then each track as its 16-bit length followed by its bytes.
  append16(tracks, static_cast<std::uint16_t>(spec.tracks.size()));
  for (const auto& track : spec.tracks) {
    append16(tracks, static_cast<std::uint16_t>(track.size()));
    tracks.insert(tracks.end(), track.begin(), track.end());
  }
  append_chunk(out, "TR", tracks);

  std::vector<std::uint8_t> patterns{static_cast<std::uint8_t>(spec.patterns.size())};
  for (const MdlPatternSpec& pattern : spec.patterns) {
    // From version 0x10 a pattern record starts with its channel count, last row and 16-byte name,
    // and holds one track number per channel. Older records always hold 32 track numbers, with 0
    // wherever no track is given.
    if (spec.version >= 0x10) {
      patterns.push_back(pattern.channels);
      patterns.push_back(pattern.lastRow);
      append_space_padded(patterns, pattern.name, 16);
    }
    const std::size_t channels = spec.version >= 0x10 ? pattern.channels : 32;
    for (std::size_t c = 0; c < channels; c++)
      append16(patterns, c < pattern.tracks.size() ? pattern.tracks[c] : 0);
  }
  // Cut the same way as IN: at most the whole chunk.
  patterns.resize(patterns.size() - std::min(spec.cutPatternTail, patterns.size()));
  append_chunk(out, "PA", patterns);
  if (!spec.patternNames.empty()) {
    std::vector<std::uint8_t> names;
    for (const std::string& name : spec.patternNames)
      append_space_padded(names, name, 16);
    append_chunk(out, "PN", names);
  }
  return out;
}

}  // namespace korvane_test
