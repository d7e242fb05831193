// Tiny writers of the two ".ams" formats for the loader tests: an Extreme's Tracker module and a
// Velvet Studio module, each laid out field by field from a few lines of test data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

// Writes one length byte and then the text itself; a text of 256 bytes or more still writes every
// byte, but its length byte keeps only the low 8 bits.
inline void append_counted(std::vector<std::uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  append_text(out, text);
}

// One sample's header fields and its stored bytes, shared by both writers; each writer lays the
// header fields out in its own order.
struct AmsSample {
  std::string name;
  std::uint32_t length = 0, loopStart = 0, loopEnd = 0;
  std::uint8_t panFinetune = 0;
  std::uint16_t rate = 4181;  // stored halved
  std::uint8_t volume = 127;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> data;  // as stored, with the packed prefix when packed
};

struct AmsPattern {
  std::string name;
  // Written as rows - 1 by build_ams_velvet, so the default 64 becomes 63, and 0 wraps to 255.
  std::uint8_t rows = 64;  // Velvet only
  std::vector<std::uint8_t> data;
};

struct ExtremeSpec {
  // Only the low five bits count channels: the default 3 gives 3 + 1 = 4 channel names.
  std::uint8_t channelConfig = 3;
  std::vector<AmsSample> samples;
  std::vector<AmsPattern> patterns;
  std::vector<std::uint16_t> orders = {0};
  std::vector<std::uint8_t> message;
};

// Writes the header, the sample headers, the names, the message, the orders, the size-prefixed
// patterns and then the sample data, in that order; the sample data follows the sample headers'
// order with no sizes of its own. Sample count goes in one byte and pattern and order counts in 16
// bits, so larger lists are cut to those widths.
inline std::vector<std::uint8_t> build_ams_extreme(const ExtremeSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "Extreme");
  out.push_back(30);  // minor version
  out.push_back(1);
  out.push_back(spec.channelConfig);
  out.push_back(static_cast<std::uint8_t>(spec.samples.size()));
  append16(out, static_cast<std::uint16_t>(spec.patterns.size()));
  append16(out, static_cast<std::uint16_t>(spec.orders.size()));
  out.push_back(0);
  // The 2 matches the two extra bytes pushed next.
  append16(out, 2);
  out.push_back(0xEE), out.push_back(0xEE);  // extra data
  for (const AmsSample& s : spec.samples) {
    append32(out, s.length), append32(out, s.loopStart), append32(out, s.loopEnd);
    out.push_back(s.panFinetune);
    append16(out, s.rate);
    out.push_back(s.volume);
    out.push_back(s.flags);
  }
  append_counted(out, "Extreme Song");
  for (const AmsSample& s : spec.samples)
    append_counted(out, s.name);
  // One name for each channel that channelConfig's low five bits give.
  for (int chn = 0; chn < (spec.channelConfig & 0x1F) + 1; chn++)
    append_counted(out, "Ch");
  for (const AmsPattern& p : spec.patterns)
    append_counted(out, p.name);
  append16(out, static_cast<std::uint16_t>(spec.message.size()));
  out.insert(out.end(), spec.message.begin(), spec.message.end());
  for (std::uint16_t order : spec.orders)
    append16(out, order);
  for (const AmsPattern& p : spec.patterns) {
    append32(out, static_cast<std::uint32_t>(p.data.size()));
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  // Sample bytes follow the patterns in the order of the sample headers.
  for (const AmsSample& s : spec.samples)
    out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

struct VelvetEnvelope {
  std::uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  // Each point is written as a 16-bit delta, low byte first, and then its value; the count goes in
  // one byte.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> points;  // tick delta, value
};

struct VelvetInstrument {
  std::string name;
  std::vector<AmsSample> samples;
  VelvetEnvelope volume, panning, pitch;
  // Written as one byte after the three envelopes.
  std::uint8_t shared = 0;
  std::uint16_t fadeOutAndShift = 0;
  std::uint16_t envelopeFlags = 0;
};

struct VelvetSpec {
  std::uint16_t tempo = 0x1000;
  std::uint16_t flags = 0x40;
  std::vector<VelvetInstrument> instruments;
  std::vector<AmsPattern> patterns;
  std::vector<std::uint16_t> orders = {0};
  std::vector<std::uint8_t> packedMessage;
};

// Each instrument writes its name and sample count; only instruments that have samples go on to
// write the 120 zeroed bytes, the envelopes, the instrument fields and the sample headers, so an
// empty sample list writes just those two fields.
inline std::vector<std::uint8_t> build_ams_velvet(const VelvetSpec& spec) {
  std::vector<std::uint8_t> out;
  append_text(out, "AMShdr\x1A");
  append_counted(out, "Velvet Song");
  out.push_back(2);  // minor version
  out.push_back(2);
  out.push_back(static_cast<std::uint8_t>(spec.instruments.size()));
  append16(out, static_cast<std::uint16_t>(spec.patterns.size()));
  append16(out, static_cast<std::uint16_t>(spec.orders.size()));
  append16(out, spec.tempo);
  out.push_back(0);  // speed 0 becomes 1
  out.insert(out.end(), 3, 0);
  append16(out, spec.flags);
  for (const VelvetInstrument& ins : spec.instruments) {
    append_counted(out, ins.name);
    out.push_back(static_cast<std::uint8_t>(ins.samples.size()));
    if (ins.samples.empty())
      continue;
    out.insert(out.end(), 120, 0);
    // Each envelope is written as a zero byte, sustain, loop start, loop end, the point count and
    // then the points.
    for (const VelvetEnvelope* env : {&ins.volume, &ins.panning, &ins.pitch}) {
      out.push_back(0);
      out.push_back(env->sustain), out.push_back(env->loopStart), out.push_back(env->loopEnd);
      out.push_back(static_cast<std::uint8_t>(env->points.size()));
      for (const auto& [delta, value] : env->points) {
        out.push_back(static_cast<std::uint8_t>(delta));
        out.push_back(static_cast<std::uint8_t>(delta >> 8));
        out.push_back(value);
      }
    }
    out.push_back(ins.shared);
    append16(out, ins.fadeOutAndShift);
    append16(out, ins.envelopeFlags);
    for (const AmsSample& s : ins.samples) {
      append_counted(out, s.name);
      append32(out, s.length), append32(out, s.loopStart), append32(out, s.loopEnd);
      out.push_back(0), out.push_back(0);
      out.push_back(s.panFinetune);
      append16(out, s.rate);
      out.push_back(0);  // relative note
      out.push_back(s.volume);
      out.push_back(s.flags);
    }
  }
  append_counted(out, "Composer");
  // Thirty-two empty names, each a single zero length byte.
  for (int chn = 0; chn < 32; chn++)
    append_counted(out, "");
  // The 11 covers this 4-byte length, the 4-byte zero and the 3 zero bytes; an empty message gives
  // 11.
  append32(out, static_cast<std::uint32_t>(11 + spec.packedMessage.size()));
  append32(out, 0);
  out.insert(out.end(), 3, 0);
  out.insert(out.end(), spec.packedMessage.begin(), spec.packedMessage.end());
  for (std::uint16_t order : spec.orders)
    append16(out, order);
  for (const AmsPattern& p : spec.patterns) {
    // Each pattern body is rows - 1, a zero byte, the counted name and then the cells; the 32-bit
    // size before the body counts all of it.
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(p.rows - 1), 0};
    append_counted(body, p.name);
    body.insert(body.end(), p.data.begin(), p.data.end());
    append32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  // Sample data goes instrument by instrument, in the same order as the sample headers written
  // above.
  for (const VelvetInstrument& ins : spec.instruments) {
    for (const AmsSample& s : ins.samples)
      out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

}  // namespace korvane_test
