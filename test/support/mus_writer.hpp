// A tiny writer of Karl Morton Music Format files for the loader tests: "SONG" chunks first (the
// format's probe expects one at the start), then "SMPL" chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

// One of a song's sample references: a name of up to 31 characters, plus a finetune byte and a
// volume byte.
struct MusSampleRef {
  std::string name;
  std::uint8_t finetune = 0;
  std::uint8_t volume = 64;
};

struct MusSong {
  std::string name = "song";
  std::vector<MusSampleRef> refs;  // reference numbers 1, 2, ...
  std::uint32_t channels = 4;
  std::uint32_t restartOffset = 0;
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> stream;
};

struct MusSample {
  std::string name;
  std::uint32_t loopStart = 0;
  std::vector<std::uint8_t> data;
};

// All SONG chunks come before any SMPL chunk, each in list order.
inline std::vector<std::uint8_t> build_mus(const std::vector<MusSong>& songs, const std::vector<MusSample>& samples) {
  std::vector<std::uint8_t> out;
  for (const MusSong& song : songs) {
    append_text(out, "SONG");
    // The declared size is 8 more than the 1100-byte header plus the stream that follow it.
    append32(out, static_cast<std::uint32_t>(1108 + song.stream.size()));
    const std::size_t header = out.size();
    out.resize(header + 1100, 0);
    put_text_at(out, header, song.name, 31);
    // At most 31 references fit, each 34 bytes (32 for the name, then finetune and volume); the
    // slots end at 32 + 34 * 31 = 1086, where the reserved word begins.
    for (std::size_t i = 0; i < song.refs.size() && i < 31; i++) {
      const std::size_t at = header + 32 + 34 * i;
      put_text_at(out, at, song.refs[i].name, 31);
      out[at + 32] = song.refs[i].finetune;
      out[at + 33] = song.refs[i].volume;
    }
    put16le(out, header + 1086, song.reserved);
    put32le(out, header + 1088, song.channels);
    put32le(out, header + 1092, song.restartOffset);
    put32le(out, header + 1096, static_cast<std::uint32_t>(song.stream.size()));
    out.insert(out.end(), song.stream.begin(), song.stream.end());
  }
  for (const MusSample& sample : samples) {
    append_text(out, "SMPL");
    // The declared size is 48 plus the data, 8 more than the 40 bytes of name, loop start and
    // length that precede the data.
    append32(out, static_cast<std::uint32_t>(48 + sample.data.size()));
    const std::size_t at = out.size();
    out.resize(at + 32, 0);
    put_text_at(out, at, sample.name, 31);
    append32(out, sample.loopStart);
    append32(out, static_cast<std::uint32_t>(sample.data.size()));
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  }
  return out;
}

}  // namespace korvane_test
