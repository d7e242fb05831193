// Builds DigiBooster Pro files for the loader tests: the header and a list of chunks, each built from
// a few lines of test data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test {

struct DbmInstrumentSpec {
  std::string name;
  std::uint16_t sample = 1;
  std::uint16_t volume = 64;
  std::uint32_t rate = 8363;
  std::uint32_t loopStart = 0, loopLength = 0;
  std::int16_t panning = 0;
  std::uint16_t flags = 0;  // 1 loop, 2 ping-pong
};

struct DbmEnvelopeSpec {
  std::uint16_t instrument = 1;
  std::uint8_t flags = 1;  // 1 enabled, 2 sustain, 4 loop
  std::uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> points;  // tick, value; the count is points - 1
};

struct DbmPatternSpec {
  std::uint16_t rows = 64;
  std::vector<std::uint8_t> packed;
};

struct DbmSampleSpec {
  std::uint32_t flags = 1;  // 1 8-bit, 2 16-bit, 4 32-bit
  std::uint32_t frames = 0;
  std::vector<std::uint8_t> data;
};

struct DbmSong {
  std::string name;
  std::vector<std::uint16_t> orders;
};

struct DbmSpec {
  std::uint8_t version = 3, revision = 0x1A;
  std::string name = "a dbm song";
  std::uint16_t channels = 4;
  std::optional<std::uint16_t> instrumentCount, sampleCount;  // else the sizes of the lists
  std::vector<DbmSong> songs = {{"song one", {0}}};
  std::vector<DbmInstrumentSpec> instruments;
  std::vector<DbmEnvelopeSpec> volumeEnvelopes, panningEnvelopes;
  std::vector<DbmPatternSpec> patterns = {{}};
  std::vector<std::string> patternNames;
  std::optional<std::vector<std::uint8_t>> dspe;  // the whole chunk after its mask length
  std::uint16_t dspeMaskLength = 0;
  std::vector<DbmSampleSpec> samples;
  std::size_t cutInstTail = 0, cutVenvTail = 0;  // bytes dropped from the end of those chunks
};

// One packed cell entry of channel `channel` (1-based): the mask follows from which fields are given.
struct DbmCell {
  std::uint8_t channel = 1;
  std::optional<std::uint8_t> note, instrument, command1, param1, command2, param2;
};
void append_dbm_cell(std::vector<std::uint8_t>& packed, const DbmCell& cell);

std::vector<std::uint8_t> build_dbm(const DbmSpec& spec);

}  // namespace korvane_test
