// Builds 31-sample Amiga module files in memory for loader tests: a few lines of test data give the
// bytes of a complete file (title, sample headers, order list, tag, pattern cells, sample data).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct ModSampleSpec {
  std::string name;
  std::uint16_t lengthWords = 0;
  std::uint8_t finetune = 0;
  std::uint8_t volume = 64;
  std::uint16_t loopStartWords = 0;
  std::uint16_t loopLengthWords = 1;
  std::vector<std::uint8_t> data;  // written as stored (lengthWords x 2 bytes, zero-padded); see rawData
  bool rawData = false;            // write `data` exactly as given, whatever the length field says
};

// A cell as a tracker shows it: period (0 = none), instrument 0..31, effect digit 0..15, parameter.
struct ModCellSpec {
  std::uint16_t period = 0;
  std::uint8_t instrument = 0;
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

struct ModFileSpec {
  std::string title;
  std::string tag = "M.K.";    // four bytes; shorter tags are padded with zero bytes
  std::uint16_t channels = 4;  // cells per row as stored
  std::uint8_t songLength = 1;
  std::uint8_t restart = 0;
  std::array<std::uint8_t, 128> orders{};
  std::uint32_t storedPatterns = 1;
  std::uint32_t patternDataOffset = 1084;  // 1088 for the "FA0x" tags
  std::array<ModSampleSpec, 31> samples{};
  std::vector<ModCellSpec> cells;  // storedPatterns x 64 rows x channels, filled on demand

  ModCellSpec& Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel);
};

// Period of a model note in the MOD range (note 25 = C-2 .. note 108 = B-8).
std::uint16_t mod_period_of(std::uint8_t note);

std::vector<std::uint8_t> build_mod(const ModFileSpec& spec);

// `count` sample bytes of near silence: a dither of -2..2 with every fourth byte 0. Read as pattern
// cells they have no stray bits and periods near 0 and 256, as a sample that starts quietly gives.
std::vector<std::uint8_t> near_silent_bytes(std::size_t count);

// A 15-sample Soundtracker file from samples 1..15 of the file description: no tag, the byte after the song length
// is `restart` (there the tempo byte), patterns from offset 600.
std::vector<std::uint8_t> build_m15(const ModFileSpec& spec);

// An Ice Tracker or SoundTracker 2.6 file ("IT10" or "MTN"): 31 sample headers, a track table that
// names four tracks per order, the tracks (64 cells each, from `cells` read as one track per 64 rows
// of channel 0) and the sample data.
struct IceFileSpec {
  ModFileSpec mod;  // title, samples, and the tracks in mod.Cell(track, row, 0); mod.channels must be 1
  std::string tag = "IT10";
  std::uint8_t trackCount = 0;
  std::vector<std::array<std::uint8_t, 4>> trackTable;  // per order, the track of each channel
};
std::vector<std::uint8_t> build_ice(const IceFileSpec& spec);

}  // namespace korvane_test
