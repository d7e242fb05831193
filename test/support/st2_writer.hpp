// Builds Scream Tracker 2 files (STM) and their STX conversions in memory for loader tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct ST2SampleSpec {
  std::string fileName;  // 12 bytes in the file
  std::uint16_t length = 0;
  std::uint16_t loopStart = 0;
  std::uint16_t loopEnd = 0xFFFF;
  std::uint8_t volume = 64;
  std::uint16_t rate = 8363;
  std::vector<std::uint8_t> data;  // written as given
};

// Cells are stored as given: one byte (0xFB, 0xFC, 0xFD) or four (note, instrument/volume,
// volume/command, parameter). Unset cells are empty four-byte cells.
struct STMFileSpec {
  std::string title = "stm song";
  std::string trackerName = "!Scream!";
  std::uint8_t endOfFile = 0x1A;
  std::uint8_t minorVersion = 21;
  std::uint8_t tempoByte = 0x60;
  std::uint8_t globalVolume = 64;
  std::uint8_t patternCount = 1;
  std::vector<std::uint8_t> orders = {0};  // padded with 99
  std::array<ST2SampleSpec, 31> samples{};
  std::vector<std::vector<std::uint8_t>> cells;  // pattern x 64 rows x 4 channels

  std::vector<std::uint8_t>& Cell(std::uint32_t pattern, std::uint32_t row, std::uint32_t channel);
};
std::vector<std::uint8_t> build_stm(const STMFileSpec& spec);

// Packed rows as Scream Tracker 3 stores them: each row's entries without the closing 0 byte.
struct STXFileSpec {
  std::string title = "stx song";
  std::string trackerName = "!Scream!";
  bool sizeWords = false;  // patterns begin with a size word that the header repeats
  std::uint8_t tempoByte = 0x60;
  std::uint8_t globalVolume = 64;
  std::uint16_t orderCount = 0;  // 0: as many as `orders` holds
  std::vector<std::uint8_t> orders = {0};
  std::vector<ST2SampleSpec> samples;  // fileName goes to the DOS name field, `longName` to the other
  std::vector<std::string> longNames;
  std::vector<std::array<std::vector<std::uint8_t>, 64>> patterns;
};
std::vector<std::uint8_t> build_stx(const STXFileSpec& spec);

}  // namespace korvane_test
