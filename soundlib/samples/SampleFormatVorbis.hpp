// Ogg Vorbis samples: decoding a whole Ogg Vorbis stream into 16-bit PCM, and importing it into a
// sample slot. The sample-file import calls these; tests compare what they decode with the
// reference decoder's tool.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <cstdint>
#include <vector>

namespace Korvane {

class CSoundFile;

// What a Vorbis stream decoded to: 16-bit values, interleaved when there are two channels.
struct VorbisAudio {
  std::uint32_t sampleRate = 0;
  std::uint8_t channels = 0;  // 1 or 2
  std::uint64_t frames = 0;
  std::vector<std::int16_t> samples;
  bool truncated = false;  // the stream had more frames than its size or the model allows
};

// Decodes the stream that starts at position 0 of the file, up to `MaxVorbisFrames` of its size.
// False when it cannot be opened, has no usable rate, more than two channels, or decodes to nothing;
// a damaged or truncated stream keeps what decoded before the damage.
bool DecodeVorbisStream(zrk::IO::FileReader& file, VorbisAudio& audio);

// Replaces sample slot `sample` (1..3999) with the decoded stream; the slot stays untouched when the
// stream does not decode.
bool ImportVorbisSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file);

}  // namespace Korvane
