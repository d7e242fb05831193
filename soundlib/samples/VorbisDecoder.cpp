// The bounded stb_vorbis push-data decoder of the Vorbis sample readers: the header walk that sizes
// its memory, the comment-header check, and the state kept to decode several streams with one set-up.
#include "soundlib/samples/VorbisDecoder.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/Sndfile.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <string>

// The implementation is compiled once, in StbVorbisBuild.cpp.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace Korvane {

namespace {

// The decoder counts bytes in int.
constexpr std::uint64_t MaxVorbisInput = 0x7FFFFFFF;
// Every table of one decoder lives in one buffer of this many bytes per header byte on top of a fixed
// part: real set-ups take up to about 60 bytes per header byte, and the fixed part holds the window,
// transform and channel buffers of a stereo stream with the longest blocks (about 180 KB). A few
// bytes of ordered codebooks could otherwise ask for gigabytes, each table below any single cap.
constexpr std::size_t VorbisMemoryFixed = 256u << 10;
constexpr std::size_t VorbisMemoryPerHeaderByte = 512;
constexpr std::size_t MaxVorbisDecoderMemory = 4u << 20;

struct HeaderPackets {
  std::vector<std::uint8_t> comment;  // the second packet
  std::uint64_t bytes = 0;            // up to the end of the page where the third packet ends; 0 when it does not
};

// The header packets as the page layout puts them together. Checksums are not checked, as the
// push-data decoder does not check them either.
HeaderPackets ReadHeaderPackets(zrk::IO::FileReader file) {
  file.seek(0);
  HeaderPackets headers;
  int packetIndex = 0;
  while (packetIndex < 3) {
    std::array<std::uint8_t, 27> header{};
    if (file.read_raw(header).size() != header.size() || std::memcmp(header.data(), "OggS", 4) != 0)
      return {};
    std::array<std::uint8_t, 255> lacing{};
    const auto segments = std::span(lacing).first(header[26]);
    if (file.read_raw(segments).size() != segments.size())
      return {};
    for (const std::uint8_t size : segments) {
      if (packetIndex == 1) {
        const std::size_t start = headers.comment.size();
        headers.comment.resize(start + size);
        if (file.read_raw(std::span(headers.comment).subspan(start)).size() != size)
          return {};
      } else if (!file.skip(size)) {
        return {};
      }
      if (size < 255)
        packetIndex++;
    }
  }
  headers.bytes = file.position();
  return headers;
}

// The decoder trusts the vendor length, the comment count and each comment length of the comment
// header: it allocates what they say and, when an allocation fails, frees list entries it never
// set. Only a header whose lengths fit inside the packet is given to it.
bool CommentHeaderFits(const std::vector<std::uint8_t>& packet) {
  zrk::IO::FileReader comments(packet);
  if (!comments.read_magic("\x03vorbis"))
    return false;
  const std::uint32_t vendorLength = comments.read_int_le<std::uint32_t>();
  if (!comments.skip(vendorLength) || !comments.can_read(4))
    return false;
  const std::uint32_t count = comments.read_int_le<std::uint32_t>();
  if (count > comments.bytes_left() / 4)
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!comments.can_read(4) || !comments.skip(comments.read_int_le<std::uint32_t>()))
      return false;
  }
  return true;
}

}  // namespace

std::uint64_t MaxVorbisFrames(std::uint64_t streamBytes) {
  return std::min<std::uint64_t>(std::min<std::uint64_t>(streamBytes, MaxVorbisInput) * MaxVorbisFramesPerByte,
                                 MaxSampleFrames);
}

VorbisDecoder::VorbisDecoder() = default;

// Everything the decoder holds lives in the buffer: there is nothing to close.
VorbisDecoder::~VorbisDecoder() = default;

bool VorbisDecoder::Open(zrk::IO::FileReader stream) {
  m_decoder = nullptr;
  m_headerBytes = 0;
  m_afterHeaders.clear();
  const HeaderPackets headers = ReadHeaderPackets(stream);
  if (headers.bytes == 0 || !CommentHeaderFits(headers.comment))
    return false;

  stream.seek(0);
  const auto view = stream.view_bytes(std::min<std::uint64_t>(stream.length(), MaxVorbisInput));
  const auto* data = reinterpret_cast<const unsigned char*>(view.data());
  if (data == nullptr || view.empty())
    return false;
  m_memorySize = static_cast<std::size_t>(
      std::min<std::uint64_t>(MaxVorbisDecoderMemory, VorbisMemoryFixed + VorbisMemoryPerHeaderByte * headers.bytes));
  m_memory.reset(new (std::nothrow) std::byte[m_memorySize]);
  if (!m_memory)
    return false;
  const stb_vorbis_alloc memory{reinterpret_cast<char*>(m_memory.get()), static_cast<int>(m_memorySize)};
  int used = 0;
  int error = 0;
  m_decoder = stb_vorbis_open_pushdata(data, static_cast<int>(view.size()), &used, &error, &memory);
  if (m_decoder == nullptr)
    return false;
  m_headerBytes = used;
  const std::size_t setup = std::min<std::size_t>(stb_vorbis_get_info(m_decoder).setup_memory_required, m_memorySize);
  m_afterHeaders.assign(m_memory.get(), m_memory.get() + setup);
  return true;
}

int VorbisDecoder::Channels() const { return m_decoder ? stb_vorbis_get_info(m_decoder).channels : 0; }

std::uint32_t VorbisDecoder::SampleRate() const { return m_decoder ? stb_vorbis_get_info(m_decoder).sample_rate : 0; }

void VorbisDecoder::Rewind() {
  // The decoder keeps its whole state, the decoder object included, in the used part of the buffer.
  if (m_decoder)
    std::memcpy(m_memory.get(), m_afterHeaders.data(), m_afterHeaders.size());
}

bool VorbisStreamFitsSample(const VorbisDecoder& decoder, const CSoundFile& sndFile, std::uint16_t slot,
                            int sampleChannels) {
  if (decoder.Channels() == sampleChannels)
    return true;
  sndFile.AddToLog(LogWarning,
                   zrk::string_to_ustring("Sample " + std::to_string(slot) + " is " +
                                          (sampleChannels == 2 ? "stereo" : "mono") + ", but its Vorbis stream has " +
                                          std::to_string(decoder.Channels()) + " channels; the sample is left empty."));
  return false;
}

}  // namespace Korvane
