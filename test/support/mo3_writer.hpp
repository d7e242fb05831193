// Builds MO3 files in memory for the MO3 reader's tests: the song structure written as plain music
// data and packed with literal codes, tracks of cells, instruments, sample records and the sample
// data behind them, with encoders for the delta and delta-prediction sample codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test {

struct Mo3Cell {
  std::uint8_t rows = 1;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> commands;  // command byte, value
};

struct Mo3Pattern {
  std::uint16_t rows = 64;
  std::vector<std::uint16_t> tracks;  // one per channel
};

struct Mo3InstrumentSpec {
  std::string name;
  std::uint16_t sample = 0;  // 0-based sample of every key
  std::uint8_t midiChannel = 0;
  std::uint8_t vibrato[4] = {};
  std::uint8_t volumeEnvelopeNodes = 0;
};

struct Mo3SampleSpec {
  std::string name;
  std::uint32_t frequency = 8363;  // C5 rate (S3M, IT) or finetune (other types)
  std::uint8_t volume = 64;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0, loopEnd = 0;
  std::uint16_t flags = 0;          // record flags with the compression in the top four bits
  std::int32_t compressedSize = 0;  // for data: written as data.size() when 0 and the kind is packed
  std::uint16_t encoderDelay = 0;
  std::int16_t sharedHeader = 0;   // version 5 and compression 0x7000 only
  std::vector<std::uint8_t> data;  // the bytes behind the music data
};

struct Mo3FileSpec {
  std::uint8_t version = 5;
  std::string title = "mo3 song";
  std::string message;
  std::uint32_t flags = 0x100 | 0x200 | 0x01;  // IT, instrument mode, linear slides
  std::int8_t channels = 4;
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint8_t globalVolume = 128;
  std::int8_t sampleVolume = 0;
  std::vector<std::uint8_t> orders = {0};
  std::vector<Mo3Pattern> patterns;
  std::vector<std::vector<Mo3Cell>> tracks;
  std::vector<Mo3InstrumentSpec> instruments;
  std::vector<Mo3SampleSpec> samples;
  std::vector<std::uint8_t> chunks;  // raw chunk bytes after the music
};

// The unpacked music data of a file.
std::vector<std::uint8_t> build_mo3_music(const Mo3FileSpec& spec);
// Packs music data as a first byte and then literal codes only.
std::vector<std::uint8_t> pack_mo3_literals(const std::vector<std::uint8_t>& music);
std::vector<std::uint8_t> build_mo3(const Mo3FileSpec& spec);

// Delta (or, with prediction, delta-prediction) codes of 8- or 16-bit values (interleaved frames of
// `channels` values are coded one channel after the other).
std::vector<std::uint8_t> encode_mo3_delta(const std::vector<std::int16_t>& values, std::uint8_t channels,
                                           bool sixteenBit, bool prediction);

}  // namespace korvane_test
