// Builds the bytes of the two FM-instrument formats, CDFM Composer 670 (C67) and FM Tracker (FMT),
// from a few lines of test data, for the loader tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

struct C67FileSpec {
  struct Pcm {
    std::string name;
    std::uint32_t length = 0, loopStart = 0, loopEnd = 0xFFFFF;
    std::vector<std::uint8_t> data;  // unsigned 8-bit, written after the patterns
  };
  struct Fm {
    std::string name;
    std::array<std::uint8_t, 11> bytes{};  // feedback/connection, modulator 5, carrier 5
  };
  std::uint8_t speed = 6;
  std::uint8_t restartPos = 0;
  std::array<Pcm, 32> pcm;
  std::array<Fm, 32> fm;
  std::vector<std::uint8_t> orders{0};  // the rest 0xFF
  // Event streams of patterns 0..; every other pattern is an empty stream (0x60 with padding).
  std::vector<std::vector<std::uint8_t>> patterns{{0x60, 0, 0}};
};

std::vector<std::uint8_t> build_c67(const C67FileSpec& spec);

struct FmtFileSpec {
  std::string tracker = "FM Tracker 1.0";
  std::string title;
  std::array<std::string, 8> names;
  std::array<std::array<std::uint8_t, 11>, 8> patches{};
  std::uint8_t lastRow = 63;
  std::vector<std::uint8_t> orders{0};
  std::vector<std::uint8_t> speeds{6};  // one per order
  std::vector<std::uint8_t> patternNumbers{0};
  // Per stored pattern, 8 channel streams (skip bytes with bit 7, 0 nothing, 1 cut, 2..97 notes).
  std::vector<std::array<std::vector<std::uint8_t>, 8>> patterns{{}};
};

std::vector<std::uint8_t> build_fmt(const FmtFileSpec& spec);

}  // namespace korvane_test
