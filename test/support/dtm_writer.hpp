// Builds Digital Tracker DTM bytes: the big-endian head with its title, then chunks given as id and
// data, for the loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/sample_file_writer.hpp"

namespace korvane_test {

// Chunks are written after the title, verbatim and in list order.
struct DtmFileSpec {
  std::string title = "dtm song";
  std::uint8_t stereoMode = 0xFF;
  std::uint16_t speed = 6, tempo = 125;
  std::uint32_t forcedRate = 0;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
};

inline std::vector<std::uint8_t> build_dtm(const DtmFileSpec& spec) {
  std::vector<std::uint8_t> out{'D', '.', 'T', '.'};
  // The 14 bytes are the fields from the following zero word through forcedRate (2+1+1+2+2+2+4);
  // the title follows them.
  append32be(out, static_cast<std::uint32_t>(14 + spec.title.size()));
  append16be(out, 0);
  out.push_back(spec.stereoMode);
  out.push_back(8);
  append16be(out, 0);
  append16be(out, spec.speed);
  append16be(out, spec.tempo);
  append32be(out, spec.forcedRate);
  out.insert(out.end(), spec.title.begin(), spec.title.end());
  for (const auto& [id, data] : spec.chunks) {
    // Ids are copied as given, not padded to four bytes.
    out.insert(out.end(), id.begin(), id.end());
    append32be(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// A PATT chunk body: channels, pattern count and the format ("" for ProTracker cells).
inline std::vector<std::uint8_t> dtm_patt(std::uint16_t channels, std::uint16_t patterns, const std::string& format) {
  std::vector<std::uint8_t> body;
  append16be(body, channels);
  append16be(body, patterns);
  // An empty format writes four zero bytes in place of the format id.
  if (format.empty())
    append32be(body, 0);
  else
    body.insert(body.end(), format.begin(), format.end());
  return body;
}

// A 50-byte sample record.
inline std::vector<std::uint8_t> dtm_sample(std::uint32_t length, std::uint8_t finetune, std::uint8_t volume,
                                            std::uint32_t loopStart, std::uint32_t loopLength, const std::string& name,
                                            std::uint8_t stereo, std::uint8_t bits, std::uint16_t midiNote,
                                            std::uint32_t rate) {
  // 4 zero bytes, length, finetune and volume, loop start and length, a 22-byte name, then 12
  // bytes of fields: 50 in total.
  std::vector<std::uint8_t> r;
  append32be(r, 0);
  append32be(r, length);
  r.push_back(finetune);
  r.push_back(volume);
  append32be(r, loopStart);
  append32be(r, loopLength);
  // The name is cut or zero-filled to exactly 22 bytes.
  std::string padded = name;
  padded.resize(22, '\0');
  r.insert(r.end(), padded.begin(), padded.end());
  r.push_back(stereo);
  r.push_back(bits);
  append16be(r, midiNote);
  append16be(r, 0);
  append32be(r, rate);
  return r;
}

}  // namespace korvane_test
