// The bounded stb_vorbis push-data decoder of the Vorbis sample readers: the header walk that sizes
// its memory, the comment-header check, and the state kept to decode several streams with one set-up.
#include "soundlib/samples/VorbisDecoder.hpp"

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/Sndfile.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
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
  std::vector<std::uint8_t> setup;    // the third packet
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
      if (packetIndex >= 1) {
        std::vector<std::uint8_t>& packet = packetIndex == 1 ? headers.comment : headers.setup;
        const std::size_t start = packet.size();
        packet.resize(start + size);
        if (file.read_raw(std::span(packet).subspan(start)).size() != size)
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

// The fields of a header packet, packed from the least significant bit of each byte up. A field that
// the packet's end cuts, and every one after it, reads as zero, as the decoder reads them.
class PacketBits {
public:
  explicit PacketBits(const std::vector<std::uint8_t>& packet) : m_packet(packet) {}

  std::uint32_t Read(unsigned bits) {
    if (m_position + bits > BitCount()) {
      m_position = BitCount();
      return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; i++, m_position++) {
      if ((m_packet[m_position / 8] >> (m_position % 8)) & 1)
        value |= std::uint32_t{1} << i;
    }
    return value;
  }
  void Skip(std::uint64_t bits) { m_position = std::min(m_position + bits, BitCount()); }
  bool Exhausted() const { return m_position >= BitCount(); }

private:
  std::uint64_t BitCount() const { return std::uint64_t{m_packet.size()} * 8; }

  const std::vector<std::uint8_t>& m_packet;
  std::uint64_t m_position = 0;
};

// `base` to the power `exponent`, or `cap` + 1 when that is more than `cap`.
std::uint64_t PowerUpTo(std::uint64_t base, std::uint32_t exponent, std::uint64_t cap) {
  if (base <= 1)
    return exponent == 0 ? 1 : base;
  std::uint64_t power = 1;
  for (std::uint32_t i = 0; i < exponent; i++) {
    if (power > cap / base)
      return cap + 1;
    power *= base;
  }
  return std::min(power, cap + 1);
}

// The largest r whose `dimensions`-th power is at most `entries` (1 and more dimensions).
std::uint32_t LatticeSide(std::uint32_t entries, std::uint32_t dimensions) {
  std::uint32_t low = 0;
  std::uint32_t high = entries;
  while (low < high) {
    const std::uint32_t middle = low + (high - low + 1) / 2;
    if (PowerUpTo(middle, dimensions, entries) <= entries)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// Whether the decoder can size the value table of a codebook. A lattice table (lookup type 1) has r
// values for the largest r with r^dimensions <= entries: the decoder estimates r in single precision
// and converts (r + 1)^dimensions and r^dimensions to int, so any of those past int is undefined, and
// its estimate lands one above r when the entries fall just short of (r + 1)^dimensions. A table of
// one value per entry and dimension (type 2) is counted in int.
bool LookupTableFits(std::uint32_t lookupType, std::uint32_t entries, std::uint32_t dimensions) {
  constexpr std::uint64_t intMax = std::numeric_limits<int>::max();
  if (lookupType == 2)
    return std::uint64_t{entries} * dimensions <= intMax;
  if (lookupType != 1 || dimensions == 0)
    return true;
  const std::uint64_t side = LatticeSide(entries, dimensions);
  const std::uint64_t above = PowerUpTo(side + 1, dimensions, intMax);
  if (above > intMax)
    return false;
  // Within a thousandth, well beyond the error of a single-precision root.
  const bool estimateMayOvershoot = above - entries <= above / 1024;
  return !estimateMayOvershoot || PowerUpTo(side + 2, dimensions, intMax) <= intMax;
}

// Whether every codebook of the set-up header has a value table the decoder can size. Reading stops
// where the decoder would refuse the header itself (a broken sync pattern, a length of 32 bits or
// more, a run past the entries, an unknown lookup type) or where the packet ends (after which the
// decoder reads zeros, no lookup type among them): such a header is left to the decoder.
bool SetupCodebooksFit(const std::vector<std::uint8_t>& packet) {
  constexpr std::uint32_t codebookSync = 0x564342;
  constexpr std::uint32_t longestCodeword = 31;
  PacketBits bits(packet);
  if (bits.Read(8) != 5)
    return true;
  bits.Skip(6 * 8);  // "vorbis"
  const std::uint32_t codebooks = bits.Read(8) + 1;
  for (std::uint32_t book = 0; book < codebooks; book++) {
    if (bits.Read(24) != codebookSync)
      return true;
    const std::uint32_t dimensions = bits.Read(16);
    const std::uint32_t entries = bits.Read(24);
    if (bits.Read(1)) {
      // Ordered: runs of entries of one codeword length each, every run one bit longer.
      std::uint32_t entry = 0;
      for (std::uint32_t length = bits.Read(5) + 1; entry < entries; length++) {
        if (length > longestCodeword || bits.Exhausted())
          return true;
        entry += bits.Read(static_cast<unsigned>(std::bit_width(entries - entry)));
        if (entry > entries)
          return true;
      }
    } else if (bits.Read(1)) {
      // Sparse: a flag for each entry, and a length for those present.
      for (std::uint32_t entry = 0; entry < entries && !bits.Exhausted(); entry++) {
        if (bits.Read(1))
          bits.Skip(5);
      }
    } else {
      bits.Skip(std::uint64_t{entries} * 5);
    }
    if (bits.Exhausted())
      return true;
    const std::uint32_t lookupType = bits.Read(4);
    if (lookupType > 2)
      return true;
    if (!LookupTableFits(lookupType, entries, dimensions))
      return false;
    if (lookupType != 0) {
      bits.Skip(32 + 32);  // minimum and step
      const std::uint32_t valueBits = bits.Read(4) + 1;
      bits.Skip(1);  // sequence flag
      const std::uint64_t values =
          lookupType == 1 ? LatticeSide(entries, dimensions) : std::uint64_t{entries} * dimensions;
      bits.Skip(values * valueBits);
    }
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
  if (headers.bytes == 0 || !CommentHeaderFits(headers.comment) || !SetupCodebooksFit(headers.setup))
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
