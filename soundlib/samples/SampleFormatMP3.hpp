// MPEG audio: the frame-header check, the frame reader with which the MO3 loader walks frames, and
// the import of a whole MPEG audio stream as a 16-bit sample. The sample-file import, the WAV
// reader and the MO3 loader call these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;
struct SampleRecord;

struct MPEGFrameInfo {
  std::uint16_t frameLength = 0;   // bytes
  std::uint16_t sampleValues = 0;  // samples per frame x channels
  bool valid = false;
  bool isTag = false;  // a "Xing" or "Info" frame
};

bool IsValidMPEGFrameHeader(const std::uint8_t (&header)[3]);

// Reads the frame header at the reader's position and, for frames long enough to carry one, the side
// information behind it to tell a "Xing" or "Info" tag frame.
MPEGFrameInfo ReadMPEGFrameInfo(zrk::IO::FileReader& file);

// Decodes MPEG audio one frame at a time into signed 16-bit values. The whole stream is handed over
// up front; decoding stops at the first error, at the end of the data, or when the stream changes its
// rate or channel count.
class MP3FrameDecoder {
public:
  static constexpr std::size_t kMaxFrameValues = 2304;

  struct Frame {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::size_t values = 0;  // frames x channels
    std::array<std::int16_t, kMaxFrameValues> pcm{};
  };

  MP3FrameDecoder(const std::byte* data, std::size_t size);
  ~MP3FrameDecoder();
  MP3FrameDecoder(const MP3FrameDecoder&) = delete;
  MP3FrameDecoder& operator=(const MP3FrameDecoder&) = delete;

  // The next frame with audio; false once decoding has stopped.
  bool DecodeFrame(Frame& frame);

private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
  bool m_formatKnown = false;
  std::uint32_t m_sampleRate = 0;
  std::uint8_t m_channels = 0;
};

// The most frames of audio a byte of MPEG audio decodes to: free-format layer II frames of 5 bytes
// (the shortest the decoder takes) hold 1,152 frames each, 230 a byte; the lowest standard bit rate,
// 8 kbit/s, holds 16 a byte.
inline constexpr std::uint64_t kMaxMPEGFramesPerByte = 256;
// A frame limit that decodes the whole stream.
inline constexpr std::uint32_t kWholeMPEGStream = std::numeric_limits<std::uint32_t>::max();

// Decodes an MPEG audio stream into `record`: its length, 16-bit and stereo flags and a new data
// buffer, which the record then owns (an old buffer is the caller's to free or hand over first). The
// stream's rate goes to `sampleRate`. False, with the record untouched, when the stream is not MPEG
// audio or decodes to nothing. With `maxFrames` decoding stops at the end of the MPEG frame that
// reaches that many frames (at least one frame is decoded).
bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames = kWholeMPEGStream);

// Replaces sample slot `sample` (1..3999) with the decoded stream, or with its first `maxFrames`
// frames as above. With `keepSettings` the caller keeps the sample's name, rate and type conversion;
// otherwise they are set from the stream. The slot stays untouched when the stream is not MPEG audio
// or decodes to nothing.
bool ImportMP3SampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file, bool keepSettings,
                         std::uint32_t maxFrames = kWholeMPEGStream);

}  // namespace Korvane
