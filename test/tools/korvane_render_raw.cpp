// Developer tool: loads a module file and renders it to raw PCM (signed 16-bit little-endian,
// interleaved stereo, 44100 Hz) so that a person can listen to what the engine makes of it, e.g.
//   korvane_render_raw song.mod song.raw && aplay -f S16_LE -c 2 -r 44100 song.raw
// Usage: korvane_render_raw <module> <output file or -> [seconds]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/AudioInterfaces.hpp"
#include "soundlib/Sndfile.hpp"

namespace {

constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kChannels = 2;
// Shifting right by 27 − 15 = 12 brings mix values into the 16-bit range.
constexpr int kMixFractionBits = 27;

// Turns the engine's fixed-point chunks (27 fraction bits) into 16-bit samples, rounded and clipped.
class Int16RawTarget final : public Korvane::IAudioTarget {
public:
  // The stream is not owned here; main flushes it and closes it unless it is stdout.
  explicit Int16RawTarget(std::FILE* out) : m_out(out) {}

  // Each value becomes two bytes, low first, and the whole chunk is written with one fwrite. The
  // buffer is reused from chunk to chunk.
  void ProcessFixed(Korvane::MixSpanInterleaved chunk) override {
    constexpr int shift = kMixFractionBits - 15;
    const std::size_t count = std::size_t{chunk.frames} * chunk.channels;
    m_buffer.resize(count * 2);
    for (std::size_t i = 0; i < count; i++) {
      // Adding half a step (2048) before the shift rounds to nearest: 6144 gives 2 and 6143 gives
      // 1. The 64-bit sum cannot overflow.
      const std::int64_t rounded = (std::int64_t{chunk.data[i]} + (1 << (shift - 1))) >> shift;
      // Out-of-range results are clipped, so 40000 becomes 32767.
      const auto value = static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -32768, 32767));
      const auto bits = static_cast<std::uint16_t>(value);
      m_buffer[i * 2] = static_cast<unsigned char>(bits & 0xFF);
      m_buffer[i * 2 + 1] = static_cast<unsigned char>(bits >> 8);
    }
    // A short write only sets the flag, and main stops after the current ReadToTarget call.
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size())
      m_failed = true;
  }

  bool Failed() const { return m_failed; }

private:
  std::FILE* m_out;
  std::vector<unsigned char> m_buffer;
  bool m_failed = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: korvane_render_raw <module> <output file or -> [seconds]\n"
              << "writes signed 16-bit little-endian stereo PCM at 44100 Hz\n";
    return 2;
  }
  const std::string inputName = argv[1];
  const std::string outputName = argv[2];
  double seconds = 600.0;  // an endlessly looping song still ends
  if (argc == 4) {
    char* end = nullptr;
    seconds = std::strtod(argv[3], &end);
    // Rejects empty text, trailing characters, zero, negatives, NaN (which fails the !(seconds >
    // 0.0) test) and anything over one day.
    if (end == argv[3] || *end != '\0' || !(seconds > 0.0) || seconds > 86400.0) {
      std::cerr << "korvane_render_raw: invalid number of seconds: " << argv[3] << "\n";
      return 2;
    }
  }

  std::ifstream in(inputName, std::ios::binary);
  if (!in) {
    std::cerr << "korvane_render_raw: cannot open " << inputName << "\n";
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto sndFile = std::make_unique<Korvane::CSoundFile>();
  bool loaded = false;
  try {
    // A thrown error and a false return get separate messages.
    loaded = sndFile->OpenFromReader(zrk::IO::FileReader(bytes, inputName), Korvane::LoadCompletely);
  } catch (const std::exception& error) {
    std::cerr << "korvane_render_raw: " << inputName << ": error loading file: " << error.what() << "\n";
    return 1;
  }
  if (!loaded) {
    std::cerr << "korvane_render_raw: " << inputName << ": not a module this library reads\n";
    return 1;
  }

  // Starts from the file's current settings and changes only the rate and channel count.
  Korvane::MixerSettings settings = sndFile->m_MixerSettings;
  settings.m_mixRate = kSampleRate;
  settings.m_outputChannels = kChannels;
  sndFile->ApplyMixerSettings(settings);
  sndFile->m_noFadeAtEnd = false;

  // "-" sends the PCM to stdout.
  std::FILE* out = outputName == "-" ? stdout : std::fopen(outputName.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "korvane_render_raw: cannot create " << outputName << "\n";
    return 1;
  }
  Int16RawTarget target(out);
  // The limit is in frames; 10 seconds gives 441000.
  const auto limit = static_cast<std::uint64_t>(seconds * kSampleRate);
  std::uint64_t rendered = 0;
  while (rendered < limit) {
    // Asks for at most 4096 frames per call. With a limit of 441000, the last call after 107 full
    // ones asks for 2728.
    const auto want = static_cast<Korvane::samplecount_t>(std::min<std::uint64_t>(4096, limit - rendered));
    const Korvane::samplecount_t got = sndFile->ReadToTarget(want, target);
    rendered += got;
    // Fewer frames than requested means the song has ended.
    if (got < want || target.Failed())
      break;
  }
  // Flushing is checked so that buffered write errors surface, stdout included.
  const bool writeFailed = target.Failed() || std::fflush(out) != 0;
  if (out != stdout)
    std::fclose(out);
  if (writeFailed) {
    std::cerr << "korvane_render_raw: error writing " << outputName << "\n";
    return 1;
  }
  // The summary goes to stderr so that stdout can carry the PCM when the output is "-".
  std::cerr << inputName << ": " << sndFile->m_modFormat.typeLong << ", " << rendered << " frames ("
            << static_cast<double>(rendered) / kSampleRate << " s)\n";
  return 0;
}
