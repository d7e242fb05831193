// Builds Imago Orpheus files for the loader tests from a few lines of test data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct ImfSampleSpec {
  std::string fileName;
  std::uint32_t loopStart = 0, loopEnd = 0, rate = 8363;
  std::uint8_t volume = 64, pan = 128, flags = 0;  // 1 loop, 2 ping-pong, 4 16-bit, 8 pan used
  std::vector<std::uint8_t> data;
  bool valid = true;  // false: no "IS10"
};

struct ImfEnvelopeSpec {
  std::uint8_t points = 0, sustain = 0, loopStart = 0, loopEnd = 0, flags = 0;  // 1 on, 2 sustain, 4 loop
  std::vector<std::pair<std::uint16_t, std::uint8_t>> nodes;
};

struct ImfInstrumentSpec {
  std::string name;
  std::array<std::uint8_t, 120> map{};       // relative sample per note from C-1
  std::array<ImfEnvelopeSpec, 3> envelopes;  // volume, panning, filter
  std::uint16_t fadeout = 0;
  std::vector<ImfSampleSpec> samples;
};

struct ImfSpec {
  std::string title = "an imf song";
  std::uint16_t flags = 1;
  std::uint8_t speed = 6, tempo = 125, master = 64, amp = 48;
  std::array<std::uint8_t, 32> status;  // 0 on, 1 muted, 2 disabled; the first four on by default
  std::array<std::uint8_t, 32> panning;
  std::vector<std::uint8_t> orders = {0};
  struct PatternSpec {
    std::uint16_t rows = 64;
    std::vector<std::uint8_t> data;
  };
  std::vector<PatternSpec> patterns = {{}};
  std::vector<ImfInstrumentSpec> instruments;

  ImfSpec();
};

std::vector<std::uint8_t> build_imf(const ImfSpec& spec);

}  // namespace korvane_test
