// Builds General Digital Music files for the loader tests from a few lines of test data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test {

struct GdmSampleSpec {
  std::string name;
  std::uint16_t rate = 8363;
  std::uint8_t flags = 0;  // 1 loop, 2 16-bit, 4 volume used, 8 pan used
  std::uint8_t volume = 64;
  std::uint8_t pan = 0;
  std::uint32_t loopStart = 0, loopEnd = 0;
  std::vector<std::uint8_t> data;  // stored bytes, unsigned
};

struct GdmSpec {
  std::string title = "a gdm song";
  std::string artist = "someone";
  std::uint16_t sourceFormat = 1;
  std::vector<std::uint8_t> panning = {0, 15, 15, 0};  // the rest of the 32 entries are 255
  std::uint8_t masterVolume = 64, speed = 6, tempo = 125;
  std::vector<std::uint8_t> orders = {0};
  std::vector<GdmSampleSpec> samples;
  std::vector<std::vector<std::uint8_t>> patterns = {{}};  // packed rows, each ended by 0; the rest empty
  std::string message;
};

// One packed channel entry: note byte and instrument when note or instrument is set, then effects
// as (effect, parameter) pairs; the row's end byte is not included.
std::vector<std::uint8_t> gdm_channel(std::uint8_t channel, std::uint8_t noteByte, std::uint8_t instrument,
                                      const std::vector<std::pair<std::uint8_t, std::uint8_t>>& effects = {});
// The GDM note byte of octave and semitone.
constexpr std::uint8_t gdm_note(int octave, int semitone) {
  return static_cast<std::uint8_t>(octave * 16 + semitone + 1);
}

std::vector<std::uint8_t> build_gdm(const GdmSpec& spec);

}  // namespace korvane_test
