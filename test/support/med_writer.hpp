// Builds one-song MMD0 to MMD3 files in memory for MED loader tests: blocks, instruments with their
// data, the play sequence (or play sequences and sections), instrument extensions and names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct MedBlockSpec {
  std::uint16_t rows = 64;
  std::uint16_t tracks = 4;
  std::vector<std::array<std::uint8_t, 4>> cells;  // row by row, track by track; MMD0 uses three bytes

  std::array<std::uint8_t, 4>& Cell(std::uint32_t row, std::uint32_t track);
};

struct MedSampleSpec {
  std::int16_t type = 0;
  std::vector<std::uint8_t> data;          // written after the 6-byte header; its size is the length field
  std::uint32_t lengthField = 0xFFFFFFFF;  // the stored length when not the data size
  std::uint16_t loopStartWords = 0;
  std::uint16_t loopLengthWords = 0;
  std::uint8_t volume = 64;
  std::int8_t transpose = 0;
  std::uint8_t midiChannel = 0;
};

struct MedPlaySeqSpec {
  std::string name;
  std::vector<std::uint16_t> entries;
  std::vector<std::vector<std::uint8_t>> commands;  // each: offset (2 bytes), command, extra count, extra bytes
};

struct MedFileSpec {
  char version = '0';
  std::vector<MedBlockSpec> blocks = {MedBlockSpec{}};
  std::vector<MedSampleSpec> samples;
  std::vector<std::uint8_t> playSequence = {0};  // MMD0/MMD1
  std::vector<MedPlaySeqSpec> playSeqs;          // MMD2/MMD3
  std::vector<std::uint16_t> sections;
  std::uint16_t defaultTempo = 6;
  std::uint8_t secondaryTempo = 6;
  std::uint8_t flags = 0;
  std::uint8_t flags2 = 0;
  std::int8_t playTranspose = 0;
  std::vector<std::int8_t> trackPans;  // MMD2/MMD3, one per track when given
  std::string songName;
  std::vector<std::vector<std::uint8_t>> extensions;  // instrument extension entries, all of extensionSize
  std::uint16_t extensionSize = 0;
  std::vector<std::string> instrumentNames;
};

std::vector<std::uint8_t> build_med(const MedFileSpec& spec);

// Points the block array entries from `first` on at the first block, as a file that names one block
// from many places (the blocks written for those entries stay in the file, unused).
void name_first_block_from(std::vector<std::uint8_t>& file, std::size_t first);

}  // namespace korvane_test
