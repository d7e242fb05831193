// A tiny writer of Digital Symphony modules for the loader tests: raw (unpacked) blocks only, plus a
// helper that packs 9-bit LZW codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

// hasData false writes only the name, with no length, loop, volume or data.
struct DSymSample {
  std::string name;
  bool hasData = true;
  std::uint8_t packing = 2;  // 8-bit signed PCM
  std::uint32_t loopStartWords = 0, loopLengthWords = 0;
  std::uint8_t volume = 64;
  std::vector<std::uint8_t> data;  // stored bytes, after the packing byte
  std::uint32_t lengthWords = 0;
};

struct DSymRow {
  std::uint8_t note = 0, instrument = 0, command = 0;
  std::uint16_t param = 0;
};

struct DSymSpec {
  std::uint8_t channels = 4;
  std::uint16_t orders = 1;
  std::vector<std::uint16_t> sequence;       // orders x channels track numbers
  std::vector<std::vector<DSymRow>> tracks;  // up to 64 rows each
  std::vector<DSymSample> samples;           // the first ones of the 63
  std::uint8_t effectMask = 0xFF;
  std::string message;
};

// Little-endian; bits above 24 are dropped.
inline void append24(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
}

inline std::vector<std::uint8_t> build_dsym(const DSymSpec& spec) {
  std::vector<std::uint8_t> out = {0x02, 0x01, 0x13, 0x13, 0x14, 0x12, 0x01, 0x0B, 1, spec.channels};
  append16(out, spec.orders);
  append16(out, static_cast<std::uint16_t>(spec.tracks.size()));
  append24(out, static_cast<std::uint32_t>(spec.message.size()));
  // The header has 63 sample slots. A missing slot becomes 0x80 alone. Otherwise the byte holds
  // the name length, with 0x80 added when there is no data, and is followed by the 24-bit length
  // when there is data.
  for (std::size_t i = 0; i < 63; i++) {
    const DSymSample* s = i < spec.samples.size() ? &spec.samples[i] : nullptr;
    if (s == nullptr) {
      out.push_back(0x80);
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(s->name.size() | (s->hasData ? 0 : 0x80)));
    if (s->hasData)
      append24(out, s->lengthWords);
  }
  // The title is fixed: a length byte of 5, then "Title".
  out.push_back(5);
  append_text(out, "Title");
  for (int i = 0; i < 8; i++)
    out.push_back(spec.effectMask);
  // Writes a zero byte, then orders × channels 16-bit track numbers; positions past the end of
  // sequence are written as 0. Nothing is written when orders is 0.
  if (spec.orders != 0) {
    out.push_back(0);
    for (std::size_t i = 0; i < std::size_t{spec.orders} * spec.channels; i++)
      append16(out, i < spec.sequence.size() ? spec.sequence[i] : 0);
  }
  // Each track is always 64 rows of 4 bytes. Missing rows are zero. Note 1, instrument 5, command
  // 3 and param 0x123 pack to 41 C1 30 12.
  if (!spec.tracks.empty()) {
    out.push_back(0);
    for (const auto& track : spec.tracks) {
      for (std::size_t row = 0; row < 64; row++) {
        const DSymRow r = row < track.size() ? track[row] : DSymRow{};
        out.push_back(static_cast<std::uint8_t>((r.note & 0x3F) | ((r.instrument & 3) << 6)));
        out.push_back(static_cast<std::uint8_t>((r.instrument >> 2) | ((r.command & 3) << 6)));
        out.push_back(static_cast<std::uint8_t>((r.command >> 2) | ((r.param & 0x0F) << 4)));
        out.push_back(static_cast<std::uint8_t>(r.param >> 4));
      }
    }
  }
  // Only samples in the list get a tail record, and the name is written without a length, since
  // its length is in the header.
  for (const DSymSample& s : spec.samples) {
    append_text(out, s.name);
    if (!s.hasData)
      continue;
    append24(out, s.loopStartWords);
    append24(out, s.loopLengthWords);
    out.push_back(s.volume);
    out.push_back(0);
    // The packing byte and the data appear only when the header length is nonzero.
    if (s.lengthWords != 0) {
      out.push_back(s.packing);
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  // The message follows a zero byte; its length was already written in the header.
  if (!spec.message.empty()) {
    out.push_back(0);
    append_text(out, spec.message);
  }
  return out;
}

// 9-bit codes, least significant bit first, padded to a 32-bit word as the format stores them.
inline std::vector<std::uint8_t> pack_lzw_codes(const std::vector<std::uint16_t>& codes) {
  std::vector<std::uint8_t> out;
  // bit counts across all codes, so each code starts right after the previous one. A byte is added
  // when bit enters it, and code bits above the ninth are ignored.
  std::uint32_t bit = 0;
  for (std::uint16_t code : codes) {
    for (int i = 0; i < 9; i++, bit++) {
      if (bit / 8 >= out.size())
        out.push_back(0);
      if ((code >> i) & 1)
        out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  // Rounds up to a multiple of 4 bytes. For example, two codes take 18 bits, which is 3 bytes,
  // padded to 4.
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

}  // namespace korvane_test
