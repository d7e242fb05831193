// Builds DSIK DSM module bytes: the file start (long RIFF form or short form), the SONG chunk and
// further chunks given as id and data, for the loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

struct DsmFileSpec {
  bool riffForm = true;
  std::string title;
  std::uint16_t restartPos = 0, channels = 4, patterns = 1;
  std::uint8_t globalVolume = 64, masterVolume = 0x80, speed = 6, tempo = 125;
  std::vector<std::uint8_t> pan = std::vector<std::uint8_t>(16, 0x40);
  std::vector<std::uint8_t> orders{0};
  std::size_t songChunkSize = 192;                                        // shorter cuts the SONG record
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;  // after SONG
};

// A PATT chunk body from the row stream (the 2-byte length is added).
inline std::vector<std::uint8_t> dsm_pattern(const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> body;
  append16(body, static_cast<std::uint16_t>(rows.size() + 2));
  body.insert(body.end(), rows.begin(), rows.end());
  return body;
}

// An INST chunk body: the 64-byte header and the data.
inline std::vector<std::uint8_t> dsm_sample(const std::string& name, std::uint16_t flags, std::uint8_t volume,
                                            std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                                            std::uint32_t rate, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body(64, 0);
  put_text_at(body, 0, name + ".raw", 12);
  put16le(body, 13, flags);
  body[15] = volume;
  put32le(body, 16, length);
  put32le(body, 20, loopStart);
  put32le(body, 24, loopEnd);
  put32le(body, 32, rate);
  put_text_at(body, 36, name, 28);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

inline std::vector<std::uint8_t> build_dsm(const DsmFileSpec& spec) {
  std::vector<std::uint8_t> out;
  if (spec.riffForm) {
    append_text(out, "RIFF");
    append32(out, 0);
    append_text(out, "DSMF");
  } else {
    append_text(out, "DSMF");
    out.resize(16, 0);
  }
  std::vector<std::uint8_t> song(192, 0);
  put_text_at(song, 0, spec.title, 28);
  put16le(song, 34, spec.restartPos);
  put16le(song, 36, static_cast<std::uint16_t>(spec.orders.size()));
  put16le(song, 40, spec.patterns);
  put16le(song, 42, spec.channels);
  song[44] = spec.globalVolume;
  song[45] = spec.masterVolume;
  song[46] = spec.speed;
  song[47] = spec.tempo;
  for (std::size_t i = 0; i < 16 && i < spec.pan.size(); i++)
    song[48 + i] = spec.pan[i];
  for (std::size_t i = 0; i < spec.orders.size() && i < 128; i++)
    song[64 + i] = spec.orders[i];
  const auto appendChunk = [&out](const std::string& id, const std::vector<std::uint8_t>& data) {
    append_text(out, id);
    append32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  };
  song.resize(spec.songChunkSize, 0);
  appendChunk("SONG", song);
  for (const auto& [id, data] : spec.chunks)
    appendChunk(id, data);
  return out;
}

}  // namespace korvane_test
