// The stb_vorbis push-data decoder as the Vorbis sample readers use it: every table it builds lives
// in one buffer sized from the bytes of the stream's headers, and the state the headers leave can be
// restored to decode further streams with the same set-up. The Vorbis sample import, the XM reader
// (Ogg-packed samples) and the MO3 reader (Vorbis samples, also with a shared header) use it.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct stb_vorbis;

namespace Korvane {

class CSoundFile;

// Sound takes real encoders at least a byte for every 100 frames or so, but digital silence packs
// far tighter: a minute of it at their lowest quality is 420 frames per byte at 44.1 kHz and 750 at
// 192 kHz, five minutes 770 and 920. Only such silence comes near this bound, and what it cuts is
// silent; empty packets of the longest block size would otherwise give 4,096 frames per byte.
inline constexpr std::uint64_t MaxVorbisFramesPerByte = 600;

// The most frames a Vorbis stream of `streamBytes` bytes is decoded to (never above the model's limit).
std::uint64_t MaxVorbisFrames(std::uint64_t streamBytes);

class VorbisDecoder {
public:
  VorbisDecoder();
  ~VorbisDecoder();
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  // Opens on the three header packets at the start of `stream` (a view of at most 0x7FFFFFFF bytes
  // of it). False when they are incomplete or damaged, when the lengths inside the comment header
  // do not fit it, or when the set-up needs more memory than its bytes allow.
  bool Open(zrk::IO::FileReader stream);
  bool IsOpen() const { return m_decoder != nullptr; }
  stb_vorbis* Get() const { return m_decoder; }
  // The bytes the headers took at the start of the stream.
  int HeaderBytes() const { return m_headerBytes; }
  int Channels() const;
  std::uint32_t SampleRate() const;
  // Back to the state right after the headers, to decode another stream that shares them.
  void Rewind();

private:
  std::unique_ptr<std::byte[]> m_memory;
  std::size_t m_memorySize = 0;
  std::vector<std::byte> m_afterHeaders;  // the used part of the memory as the headers left it
  stb_vorbis* m_decoder = nullptr;
  int m_headerBytes = 0;
};

// Whether the open stream has the sample's channel count; when not, says so on the module's log. Such
// a stream is not decoded: every channel would be decoded only to be thrown away.
bool VorbisStreamFitsSample(const VorbisDecoder& decoder, const CSoundFile& sndFile, std::uint16_t slot,
                            int sampleChannels);

}  // namespace Korvane
