// A tiny four-channel "M.K." module built in code for the library tests: one square-wave sample
// and patterns given row by row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct ModNote {
  std::uint8_t row = 0;
  std::uint8_t channel = 0;
  std::uint16_t period = 0;  // 428 is C-2
  std::uint8_t sample = 0;
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

// Patterns are 64 rows long; `orders` lists pattern numbers, `notes[p]` the cells of pattern p.
inline std::vector<std::uint8_t> build_mod(const std::vector<std::uint8_t>& orders,
                                           const std::vector<std::vector<ModNote>>& notes,
                                           const std::string& title = "tiny") {
  std::vector<std::uint8_t> file(20, 0);
  for (std::size_t i = 0; i < title.size() && i < 20; ++i)
    file[i] = static_cast<std::uint8_t>(title[i]);
  const std::uint16_t sampleWords = 500;
  for (int s = 0; s < 31; ++s) {
    std::array<std::uint8_t, 30> header{};
    if (s == 0) {
      const std::string name = "square";
      std::copy(name.begin(), name.end(), header.begin());
      header[22] = static_cast<std::uint8_t>(sampleWords >> 8);
      header[23] = static_cast<std::uint8_t>(sampleWords & 0xFF);
      header[25] = 64;  // volume
    }
    header[29] = 1;  // loop length of one word: no loop
    file.insert(file.end(), header.begin(), header.end());
  }
  file.push_back(static_cast<std::uint8_t>(orders.size()));
  file.push_back(127);
  std::array<std::uint8_t, 128> orderTable{};
  std::copy(orders.begin(), orders.end(), orderTable.begin());
  file.insert(file.end(), orderTable.begin(), orderTable.end());
  for (char c : std::string("M.K."))
    file.push_back(static_cast<std::uint8_t>(c));
  for (const auto& pattern : notes) {
    std::vector<std::uint8_t> cells(64 * 4 * 4, 0);
    for (const ModNote& n : pattern) {
      std::uint8_t* cell = &cells[(n.row * 4u + n.channel) * 4u];
      cell[0] = static_cast<std::uint8_t>((n.sample & 0xF0) | (n.period >> 8));
      cell[1] = static_cast<std::uint8_t>(n.period & 0xFF);
      cell[2] = static_cast<std::uint8_t>(((n.sample & 0x0F) << 4) | n.effect);
      cell[3] = n.param;
    }
    file.insert(file.end(), cells.begin(), cells.end());
  }
  for (int i = 0; i < sampleWords * 2; ++i)
    file.push_back(static_cast<std::uint8_t>((i / 16) % 2 ? 0x40 : 0xC0));
  return file;
}

// One order, one pattern: a note on row 0 together with a pattern break, so the song lasts one
// row (6 ticks at 125 BPM: 0.12 seconds).
inline std::vector<std::uint8_t> one_row_mod() { return build_mod({0}, {{{0, 0, 428, 1, 0xD, 0x00}}}); }

}  // namespace korvane_test
