// MPEG audio: the frame-header check, the frame reader with which the MO3 loader walks frames, and
// the import of a whole MPEG audio stream as a 16-bit sample. The sample-file import, the WAV
// reader and the MO3 loader call these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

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

// Decodes MPEG audio one frame at a time into signed 16-bit values. The stream is fed to libmpg123
// in pieces as it asks for them; decoding stops at the first error, at the end of the data, or when
// the stream changes its rate or channel count.
//
// libmpg123 pays for each frame that decodes short (a frame too small for its bit allocation, a
// layer III granule longer than its frame) with a loop over every frame it has read since it was
// opened, so that a stream of such frames costs the square of its length: 200,000 free-format frames
// of 5 bytes took 40 s. A fresh decoder every `framesPerDecoder` frames keeps that loop short (8,192
// frames: a second at most at the bound per byte of a megabyte). It starts far enough before the
// seam to hold all that the frames after it lean on, and decodes those frames without output: the two
// frames before the seam (the synthesis filter holds 16 slots of subband samples, of which a layer I
// frame has 12; an MPEG 2 layer III frame's one granule holds the overlap of the granule before),
// layer III frames before these whose main data fills the bit reservoir (511 bytes in MPEG 1, 255 in
// MPEG 2 and 2.5, counted without headers, CRC and side information; twice that with CRC, as
// libmpg123 clears 2 bytes of main data in a frame whose reservoir it lacks: with 1 byte of main data
// a frame, as lame writes at 8 kbit/s with CRC, 510 frames), and the frames back to
// one whose number is a multiple of 8, where the synthesis window stands where it stood for the
// first decoder. Frames of no main data reach no further: priming stops at `kMaxPrimingFrames`,
// which frames of a byte or more stay within. A restart costs at most that many frames in 8,192,
// and for layers I and II at most 9. Values after a seam equal one decoder's, or in MPEG 2 and 2.5
// differ by 1 in a few. Streams of fewer than 8,192 frames (3 minutes at 24 kHz) have no seam.
class MP3FrameDecoder {
public:
  static constexpr std::size_t kMaxFrameValues = 2304;
  static constexpr std::uint32_t kFramesPerDecoder = 8192;
  // The interval of the thread (`kFramesPerDecoder` unless a scope below sets another).
  static constexpr std::uint32_t kThreadInterval = 0;

  // While it lives, decoders made on this thread with `kThreadInterval` start afresh every
  // `framesPerDecoder` frames: tests put many seams into short streams on every path that imports one.
  class IntervalScope {
  public:
    explicit IntervalScope(std::uint32_t framesPerDecoder);
    ~IntervalScope();
    IntervalScope(const IntervalScope&) = delete;
    IntervalScope& operator=(const IntervalScope&) = delete;

  private:
    std::uint32_t m_previous;
  };

  struct Frame {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::size_t values = 0;  // frames x channels
    std::array<std::int16_t, kMaxFrameValues> pcm{};
  };

  MP3FrameDecoder(const std::byte* data, std::size_t size, std::uint32_t framesPerDecoder = kThreadInterval);
  ~MP3FrameDecoder();
  MP3FrameDecoder(const MP3FrameDecoder&) = delete;
  MP3FrameDecoder& operator=(const MP3FrameDecoder&) = delete;

  // The next frame with audio; false once decoding has stopped.
  bool DecodeFrame(Frame& frame);
  // The next frame's rate, channels and number of values, without decoding its audio (`pcm` is left
  // as it was); the frames are those DecodeFrame gives.
  bool SkipFrame(Frame& frame);

private:
  // The synthesis window moves by 12, 18 or 36 of its 16 places a frame: after every 8 frames it
  // stands where it started.
  static constexpr std::uint64_t kWindowCycleFrames = 8;
  // The most frames a fresh decoder starts before a seam: two for the filter banks, 511 with a byte
  // of main data each for the reservoir (510 with CRC), and the rest of a window cycle.
  static constexpr std::size_t kMaxPrimingFrames = 2 + 511 + kWindowCycleFrames - 1;
  static constexpr std::size_t kFeedBytes = 16384;

  struct FrameMark {
    std::size_t offset = 0;       // where the frame begins in the data
    std::uint64_t index = 0;      // its number in the stream
    std::uint16_t mainData = 0;   // layer III: bytes it adds to the bit reservoir
    std::uint16_t reservoir = 0;  // layer III: the main data a fresh decoder must hold before it
  };

  bool NextFrame(Frame& frame, bool decode);
  bool Open(FrameMark start);
  void Restart();
  void Stop();
  FrameMark Mark(std::size_t offset) const;
  const FrameMark& Back(std::size_t back) const { return m_frameStarts[(m_frameCount - 1 - back) % kMaxPrimingFrames]; }

  struct Handle;
  std::unique_ptr<Handle> m_handle;
  const std::byte* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_start = 0;  // where the decoder's stream begins in the data
  std::size_t m_fed = 0;    // the data fed to it so far ends here
  std::uint32_t m_framesPerDecoder = kFramesPerDecoder;
  std::uint32_t m_framesInDecoder = 0;
  // The last frames read, newest last, each once: a fresh decoder reads again the frames it starts
  // with. Frames that begin at or before `m_primedTo` were given before a restart and only prime it.
  std::vector<FrameMark> m_frameStarts;
  std::size_t m_frameCount = 0;
  std::uint64_t m_nextIndex = 0;
  std::size_t m_primedTo = 0;
  bool m_priming = false;
  bool m_formatKnown = false;
  std::uint32_t m_sampleRate = 0;
  std::uint8_t m_channels = 0;
};

// The most frames of audio a byte of MPEG audio is decoded to. The densest streams lame writes hold
// 24 (MPEG 2 layer III at 8 kbit/s and 24 kHz, constant or VBR -V 9 silence; at 22.05 kHz 22); at its
// lowest rates MPEG 2.5 holds 12 (12 kHz) and 8 (8 kHz), MPEG 1 layer III at 32 kbit/s 12 (48 kHz)
// and 11 (44.1 kHz). By the frame sizes, layer II holds the same as layer III (24 at 8 kbit/s and
// 24 kHz, 12 at 32 kbit/s and 48 kHz) and layer I at most 12. Free-format frames written by hand reach
// 230 (layer II frames of 5 bytes); streams past the bound are cut there.
inline constexpr std::uint64_t kMaxMPEGFramesPerByte = 32;
// A frame limit that decodes the whole stream, up to the bound per byte.
inline constexpr std::uint32_t kWholeMPEGStream = std::numeric_limits<std::uint32_t>::max();

// Decodes an MPEG audio stream into `record`: its length, 16-bit and stereo flags and a new data
// buffer, which the record then owns (an old buffer is the caller's to free or hand over first). The
// buffer is sized once, from the frames the stream holds, before anything is decoded, and taken from
// the running load's sample budget. The stream's rate goes to `sampleRate`. False, with the record
// untouched, when the stream is not MPEG audio, decodes to nothing or its buffer cannot be had.
// Decoding stops at the end of the MPEG frame that reaches `maxFrames` frames, or
// `kMaxMPEGFramesPerByte` for each byte of the stream (at least one frame is decoded); `cut` tells
// whether the bound per byte cut the stream.
bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames = kWholeMPEGStream, bool* cut = nullptr);

// Replaces sample slot `sample` (1..3999) with the decoded stream, or with its first `maxFrames`
// frames as above; a stream cut by the bound per byte is logged. With `keepSettings` the caller keeps
// the sample's name, rate and type conversion; otherwise they are set from the stream. The slot stays
// untouched when the stream is not MPEG audio or decodes to nothing.
bool ImportMP3SampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file, bool keepSettings,
                         std::uint32_t maxFrames = kWholeMPEGStream);

}  // namespace Korvane
