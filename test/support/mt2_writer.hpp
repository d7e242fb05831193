// Builds MadTracker 2 files for the loader tests from a few lines of test data: header, orders,
// optional drums, tagged extra chunks, patterns (raw bytes, see the helpers), instruments with
// envelopes and sample groups, sample headers and stored sample bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane_test {

// One stored pattern entry: note, instrument, volume, panning, effect, parameter 1, parameter 2.
struct Mt2Entry {
  std::uint8_t note = 0, instr = 0, vol = 0, pan = 0, fx = 0, p1 = 0, p2 = 0;
};

struct Mt2PatternSpec {
  std::uint16_t rows = 64;
  std::vector<std::uint8_t> data;  // as stored; the writer pads it to an even size
};

struct Mt2EnvelopeSpec {
  std::uint8_t flags = 0;  // 1 enabled, 2 sustain, 4 loop
  std::uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::array<std::uint16_t, 2>> points;  // tick, value
};

struct Mt2GroupSpec {
  std::uint8_t sample = 0;  // 0-based
  std::uint8_t volume = 32;
  std::int8_t pitch = 0;
};

struct Mt2InstrumentSpec {
  std::string name;
  bool hasData = true;
  std::vector<Mt2GroupSpec> groups;
  std::array<std::uint8_t, 96> groupMap{};  // group per note C-1..B-8
  std::uint8_t vibType = 0, vibSweep = 0, vibDepth = 0, vibRate = 0;
  std::uint16_t fadeout = 0;
  std::uint16_t nna = 0;
  std::uint16_t features = 0;      // stored for versions above 0x200
  std::uint32_t envelopeMask = 0;  // stored for versions above 0x201 (older files always hold two)
  std::array<Mt2EnvelopeSpec, 4> envelopes;
  std::array<std::uint8_t, 32> extra{};  // written when features != 0
  std::size_t cutTail = 0;               // bytes dropped from the end of the data and its stored length
};

struct Mt2SampleSpec {
  std::string name;
  bool hasHeader = true;
  std::uint32_t storedLength = 0;  // bytes; 0 = the size of `data`
  std::uint32_t rate = 44100;
  std::uint8_t bytesPerSample = 1, channels = 1, flags = 0, loopType = 0;
  std::uint32_t loopStart = 0, loopEnd = 0;
  std::uint16_t volume = 0x4000;
  std::int8_t panning = 0;
  std::uint8_t baseNote = 49;
  std::vector<std::uint8_t> data;  // stored bytes (delta-coded); an external sample's name record
  std::uint32_t headerBytes = 26;  // fewer cut the stored header short
};

struct Mt2DrumSpec {
  std::array<std::uint16_t, 8> samples{};
  std::array<std::uint8_t, 256> patternOrder{};
  std::vector<std::vector<std::array<std::uint8_t, 32>>> patterns;  // rows of 8 drums x 4 bytes
};

struct Mt2ChunkSpec {
  std::string id;  // four bytes, NULs included
  std::vector<std::uint8_t> data;
};

struct Mt2Spec {
  std::uint16_t version = 0x250;
  std::string tracker = "MadTracker 2.5.0";
  std::string title = "an mt2 song";
  std::vector<std::uint8_t> orders = {0};
  std::uint16_t restart = 0;
  std::uint16_t channels = 4;
  std::uint16_t samplesPerTick = 0;  // 0: the tempo stays 125
  std::uint8_t ticksPerLine = 6, linesPerBeat = 4;
  std::uint32_t flags = 0;  // 1 packed patterns, 2 automation, 8 drum automation, 16 master automation
  std::optional<std::uint16_t> numInstruments, numSamples;  // default: the sizes of the lists
  std::vector<Mt2PatternSpec> patterns;
  std::optional<Mt2DrumSpec> drums;
  std::vector<Mt2ChunkSpec> chunks;
  std::vector<std::uint8_t> automation;  // as stored, after the drum patterns
  std::vector<Mt2InstrumentSpec> instruments;
  std::vector<Mt2SampleSpec> samples;
};

// Plain pattern data: rows x channels entries, all empty except the given (row, channel, entry).
struct Mt2PlacedEntry {
  std::uint32_t row;
  std::uint16_t channel;
  Mt2Entry entry;
};
std::vector<std::uint8_t> mt2_plain_data(std::uint16_t rows, std::uint16_t channels,
                                         const std::vector<Mt2PlacedEntry>& entries);
// One packed item: [0xFF, repeat,] info byte and the fields the info byte announces.
std::vector<std::uint8_t> mt2_packed_item(const Mt2Entry& entry, std::uint8_t info, int repeat = -1);
// Delta-coded bytes of 8-bit values.
std::vector<std::uint8_t> mt2_delta8(const std::vector<std::int8_t>& values);

std::vector<std::uint8_t> build_mt2(const Mt2Spec& spec);

}  // namespace korvane_test
