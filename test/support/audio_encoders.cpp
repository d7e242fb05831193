// Runs the system's audio encoders on a generated tone for the codec and loader tests.
#include "support/audio_encoders.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/byte_writer.hpp"

namespace korvane_test {

namespace {

// Writes the tone, runs `command` with {in} and {out} replaced by the file names, reads the result.
std::vector<std::uint8_t> encode_tone(const std::string& command, std::uint32_t rate, std::uint16_t channels,
                                      std::uint32_t frames) {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korvane_enc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "tone.wav").string(), out = (dir / "tone.out").string();
  {
    const std::vector<std::uint8_t> wav = tone_wav(rate, channels, frames);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  std::string line = command;
  line.replace(line.find("{in}"), 4, "'" + in + "'");
  line.replace(line.find("{out}"), 5, "'" + out + "'");
  std::vector<std::uint8_t> encoded;
  if (std::system((line + " >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    encoded.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return encoded;
}

} // namespace

std::vector<std::uint8_t> tone_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  std::vector<std::uint8_t> wav;
  append_text(wav, "RIFF");
  append32(wav, 36 + frames * channels * 2);
  append_text(wav, "WAVEfmt ");
  append32(wav, 16);
  append16(wav, 1);
  append16(wav, channels);
  append32(wav, rate);
  append32(wav, rate * channels * 2);
  append16(wav, static_cast<std::uint16_t>(channels * 2));
  append16(wav, 16);
  append_text(wav, "data");
  append32(wav, frames * channels * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = 16384.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate);
    for (std::uint16_t c = 0; c < channels; ++c)
      append16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(c ? -value : value)));
  }
  return wav;
}

bool oggenc_available() { return std::system("command -v oggenc >/dev/null 2>&1") == 0; }

bool lame_available() { return std::system("command -v lame >/dev/null 2>&1") == 0; }

std::vector<std::uint8_t> encode_tone_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  return encode_tone("oggenc -Q -q 2 -o {out} {in}", rate, channels, frames);
}

std::vector<std::uint8_t> encode_tone_mp3(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                          bool infoFrame) {
  const std::string tag = infoFrame ? "" : " -t";
  return encode_tone("lame --quiet --cbr -b 64" + tag + " {in} {out}", rate, channels, frames);
}

} // namespace korvane_test
