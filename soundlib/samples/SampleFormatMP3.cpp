// MPEG audio frames and MP3 samples, decoded with libmpg123 in feed mode into a buffer sized once.
#include "soundlib/samples/SampleFormatMP3.hpp"

#include <mpg123.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// Bit rates in kbit/s: [MPEG 1, MPEG 2 and 2.5][layer I, II, III][index].
constexpr std::uint16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// [version bits: 2.5, reserved, 2, 1][index]
constexpr std::uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr std::uint16_t kSlotFactors[2][3] = {{12, 144, 144}, {12, 144, 72}};
constexpr std::uint16_t kSamplesPerFrame[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};
constexpr std::uint8_t kSideInfoSize[2][2] = {{32, 17}, {17, 9}};  // [group][mono]

// An ID3v2 tag's header after its "ID3": version, revision, flags, and the size of its body in four
// bytes of 7 bits.
struct ID3v2Header {
  std::uint8_t bytes[7] = {};
  std::size_t present = 0;  // how many of them the file holds

  bool SizeIsValid() const {
    return std::none_of(bytes + 3, bytes + 7, [](std::uint8_t b) { return (b & 0x80) != 0; });
  }
  // What follows the 10-byte header: the body, then the 10-byte footer that flag 0x10 announces.
  // ID3v2.4 defines the footer, and libmpg123 passes it over whatever the version; without it the
  // footer's "3DI" stands where the first frame should.
  std::uint64_t FollowingBytes() const {
    std::uint32_t size = 0;
    for (std::size_t i = 3; i < 7; i++)
      size = (size << 7) | (bytes[i] & 0x7F);
    return std::uint64_t{size} + ((bytes[2] & 0x10) != 0 ? 10 : 0);
  }
};

ID3v2Header ReadID3v2Header(zrk::IO::FileReader& file) {
  ID3v2Header header;
  header.present = file.read_raw(header.bytes).size();
  return header;
}

// Where the first MPEG frame header begins, past ID3v2 and APE tags and zero padding: a valid
// header, or the place from which fewer than 4 bytes are left. None when the stream is not MPEG audio.
std::optional<std::uint64_t> FindFirstMPEGFrame(zrk::IO::FileReader& file) {
  file.seek(0);
  while (file.can_read(4)) {
    std::uint8_t h[3];
    file.read_raw(h);
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
      const ID3v2Header tag = ReadID3v2Header(file);
      if (!tag.SizeIsValid())
        return std::nullopt;
      file.skip_void(tag.FollowingBytes());
    } else if (h[0] == 'A' && h[1] == 'P' && h[2] == 'E' && file.read_magic("TAGEX")) {
      file.skip_void(4);  // version
      const std::uint32_t size = file.read_int_le<std::uint32_t>();
      file.skip_void(std::uint64_t{size} + 16);
    } else if ((h[0] == 0x00 || h[0] == 0xFF) && h[1] == 0 && h[2] == 0) {
      continue;
    } else if (h[0] == 0x00) {
      file.seek(file.position() - 2);  // zero padding: move on one byte at a time
    } else if (IsValidMPEGFrameHeader(h)) {
      return file.position() - 3;
    } else {
      return std::nullopt;
    }
  }
  return file.position();
}

// Whether the stream that starts at position 0 looks like MPEG audio.
bool ScanForMPEGAudio(zrk::IO::FileReader& file) { return FindFirstMPEGFrame(file).has_value(); }

// The fields of a frame header that tell the frame's size.
struct MPEGHeaderFields {
  explicit MPEGHeaderFields(const std::uint8_t (&header)[4])
      : version((header[1] >> 3) & 3),
        group(version == 3 ? 0 : 1),
        layer(3 - ((header[1] >> 1) & 3)),
        bitRateIndex(header[2] >> 4),
        mono((header[3] >> 6) == 3) {}
  std::uint32_t SideInfoSize() const { return kSideInfoSize[group][mono ? 1 : 0]; }

  int version;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  int group;    // 0 MPEG 1, 1 MPEG 2 and 2.5
  int layer;    // 0 layer I, 1 layer II, 2 layer III
  int bitRateIndex;
  bool mono;
};

// The length and values of the frame that a valid header opens; a free-format frame (bit rate index
// 0) has the length of its padding, as its header states no more.
MPEGFrameInfo FrameInfoOfHeader(const std::uint8_t (&header)[4]) {
  MPEGFrameInfo info;
  const std::uint8_t first3[3] = {header[0], header[1], header[2]};
  if (!IsValidMPEGFrameHeader(first3))
    return info;
  const MPEGHeaderFields fields(header);
  const std::uint32_t bitRate = kBitRates[fields.group][fields.layer][fields.bitRateIndex];
  const std::uint32_t sampleRate = kSampleRates[fields.version][(header[2] >> 2) & 3];
  const std::uint32_t padding = (header[2] >> 1) & 1;
  info.valid = true;
  info.frameLength = static_cast<std::uint16_t>(
      (fields.layer == 0 ? 4 : 1) * (bitRate * kSlotFactors[fields.group][fields.layer] * 1000 / sampleRate + padding));
  info.sampleValues = static_cast<std::uint16_t>(kSamplesPerFrame[fields.group][fields.layer] * (fields.mono ? 1 : 2));
  return info;
}

// The length of the frame a header at the reader's position opens; 0 when there is no valid header
// there or its length is not stated (free format). The reader moves past the header.
std::uint32_t StatedFrameLength(zrk::IO::FileReader& file, std::uint8_t (&header)[4]) {
  if (file.read_raw(header).size() != sizeof(header))
    return 0;
  const MPEGFrameInfo info = FrameInfoOfHeader(header);
  return info.valid && MPEGHeaderFields(header).bitRateIndex != 0 ? info.frameLength : 0;
}

// The counts of the "Xing" or "Info" frame that encoders put first, read as libmpg123 reads them: a
// layer III frame whose side information is zero (but for the two bytes that may hold a CRC), then
// the magic, flags, and each count that its flag announces and the frame holds.
struct MPEGInfoFrame {
  bool present = false;
  std::optional<std::uint32_t> frames;  // of audio, the "Info" frame not counted
  std::optional<std::uint32_t> bytes;   // from the "Info" frame to the end of the stream
  std::uint32_t framesOfAudio = 0;      // each MPEG frame holds
};

MPEGInfoFrame ReadMPEGInfoFrame(zrk::IO::FileReader file, std::uint64_t at) {
  MPEGInfoFrame info;
  std::uint8_t header[4] = {};
  file.seek(at);
  const std::uint32_t length = StatedFrameLength(file, header);
  const MPEGHeaderFields fields(header);
  const std::uint32_t sideInfo = fields.SideInfoSize();
  if (length == 0 || fields.layer != 2 || length - 4 < sideInfo + 8)
    return info;
  // A frame the file cuts short still shows what it is by its magic, and its counts as far as it holds
  // them.
  std::uint8_t body[32 + 16] = {};
  const std::size_t bodyBytes = file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(body),
                                                                 std::min<std::size_t>(length - 4, sideInfo + 16)))
                                    .size();
  if (bodyBytes < sideInfo + 4 || !std::all_of(body + 2, body + sideInfo, [](std::uint8_t b) { return b == 0; }) ||
      (std::memcmp(body + sideInfo, "Xing", 4) != 0 && std::memcmp(body + sideInfo, "Info", 4) != 0))
    return info;
  info.present = true;
  info.framesOfAudio = kSamplesPerFrame[fields.group][fields.layer];
  const auto field = [&](std::size_t offset) {
    return std::uint32_t{body[offset]} << 24 | std::uint32_t{body[offset + 1]} << 16 |
           std::uint32_t{body[offset + 2]} << 8 | body[offset + 3];
  };
  const std::uint32_t flags = field(sideInfo + 4);
  std::size_t next = sideInfo + 8;
  for (const std::uint32_t flag : {1u, 2u}) {
    if ((flags & flag) == 0)
      continue;
    if (next + 4 > bodyBytes)
      break;
    (flag == 1 ? info.frames : info.bytes) = field(next);
    next += 4;
  }
  return info;
}

// Where the bytes at the reader's position, fewer than a frame header, could begin one: the rest of
// the smallest valid header stands in for what the file lacks.
bool CouldBeginFrameHeader(const zrk::IO::FileReader& file) {
  std::uint8_t header[3] = {};
  const std::size_t present = file.peek_raw(header).size();
  constexpr std::uint8_t kSmallestHeader[3] = {0xFF, 0xE2, 0x00};
  std::copy(kSmallestHeader + present, std::end(kSmallestHeader), header + present);
  return IsValidMPEGFrameHeader(header);
}

// How an MPEG file begins, read from its tags and its first frame's header without decoding.
struct MPEGFileStart {
  std::uint64_t firstFrame = 0;
  bool tagged = false;  // it begins with an ID3v2 tag, whose signature tells the file
  // It ends inside its tags or its first frame (zero padding passed over).
  bool endsBeforeFirstFrameEnds = false;
  // Its first frame is whole, and less than the header after it follows: libmpg123 confirms the
  // first frame of a stream by the header after it, and decodes nothing of such a file.
  bool endsAfterFirstFrame = false;
  MPEGInfoFrame info;  // of the first frame, as far as the file holds it
};

MPEGFileStart ReadMPEGFileStart(zrk::IO::FileReader file) {
  MPEGFileStart start;
  file.seek(0);
  start.tagged = file.read_magic("ID3");
  if (start.tagged) {
    // The scan does not look at a file shorter than a frame header.
    const ID3v2Header tag = ReadID3v2Header(file);
    if (tag.SizeIsValid() && (tag.present < sizeof(tag.bytes) || !file.can_read(tag.FollowingBytes()))) {
      start.endsBeforeFirstFrameEnds = true;
      return start;
    }
  }
  const std::optional<std::uint64_t> first = FindFirstMPEGFrame(file);
  if (!first)
    return start;
  start.firstFrame = *first;
  file.seek(*first);
  if (!file.can_read(4)) {
    start.endsBeforeFirstFrameEnds = CouldBeginFrameHeader(file);
    return start;
  }
  std::uint8_t header[4] = {};
  const std::uint64_t length = StatedFrameLength(file, header);
  const std::uint64_t left = file.length() - *first;
  start.endsBeforeFirstFrameEnds = length > left;
  start.info = ReadMPEGInfoFrame(file, *first);
  if (length == 0 || length > left)
    return start;
  start.endsAfterFirstFrame = left - length < 4;
  return start;
}

// Whether the chain of frames from `at` on ends inside a frame: one whose header states more bytes
// than the file holds, or a header the file ends inside. ID3v2 tags between frames are passed over,
// as libmpg123 passes them. Bytes that are no frame (an ID3v1 or APE tag at the end, junk) and a
// free-format frame, whose header does not state its length, end the chain without a verdict.
bool EndsInsideMPEGFrame(zrk::IO::FileReader file, std::uint64_t at) {
  const std::uint64_t end = file.length();
  while (at < end) {
    file.seek(at);
    if (!file.can_read(4))
      return CouldBeginFrameHeader(file);
    if (file.read_magic("ID3")) {
      const ID3v2Header tag = ReadID3v2Header(file);
      if (!tag.SizeIsValid() || tag.present < sizeof(tag.bytes) || !file.can_read(tag.FollowingBytes()))
        return false;
      at = file.position() + tag.FollowingBytes();
      continue;
    }
    std::uint8_t header[4] = {};
    const std::uint32_t length = StatedFrameLength(file, header);
    if (length == 0)
      return false;
    if (length > end - at)
      return true;
    at += length;
  }
  return false;
}

// What a stream holds up to the end of the MPEG frame that reaches `limit` frames (at least one
// frame), read from the frame headers without decoding the audio.
struct MPEGStreamExtent {
  std::uint32_t sampleRate = 0;
  std::uint8_t channels = 0;
  std::uint64_t frames = 0;
  bool more = false;  // frames follow that
};

MPEGStreamExtent MeasureMPEGStream(const zrk::IO::FileReader::byte_view& view, std::uint64_t limit) {
  MPEGStreamExtent extent;
  MP3FrameDecoder decoder(view.data(), view.size());
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  while ((extent.frames == 0 || extent.frames < limit) && decoder.SkipFrame(*frame)) {
    extent.sampleRate = frame->sampleRate;
    extent.channels = frame->channels;
    extent.frames += frame->values / frame->channels;
  }
  extent.more = extent.frames >= limit && decoder.SkipFrame(*frame);
  return extent;
}

// Decodes the first `frames` frames of the stream into `out`; returns the frames written.
std::uint64_t DecodeMPEGStream(const zrk::IO::FileReader::byte_view& view, std::int16_t* out, std::uint64_t frames,
                               std::uint8_t channels) {
  MP3FrameDecoder decoder(view.data(), view.size());
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  std::uint64_t written = 0;
  while (written < frames && decoder.DecodeFrame(*frame)) {
    if (frame->channels != channels)
      break;
    const std::uint64_t count = std::min<std::uint64_t>(frame->values / channels, frames - written);
    std::memcpy(out + written * channels, frame->pcm.data(), static_cast<std::size_t>(count * channels) * 2);
    written += count;
  }
  return written;
}

}  // namespace

bool IsValidMPEGFrameHeader(const std::uint8_t (&header)[3]) {
  return header[0] == 0xFF && header[1] >= 0xE0 && (header[1] & 0x18) != 0x08 && (header[1] & 0x06) != 0 &&
         header[2] < 0xF0 && (header[2] & 0x0C) != 0x0C;
}

MPEGFrameInfo ReadMPEGFrameInfo(zrk::IO::FileReader& file) {
  std::uint8_t header[4] = {};
  if (!file.read(header))
    std::memset(header, 0, sizeof(header));
  MPEGFrameInfo info = FrameInfoOfHeader(header);
  const std::uint32_t sideInfo = MPEGHeaderFields(header).SideInfoSize();
  if (!info.valid || info.frameLength < sideInfo + 8)
    return info;

  std::uint8_t block[36] = {};
  const std::uint32_t blockSize = sideInfo + 4;
  file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(block), blockSize));
  const bool silentSideInfo = std::all_of(block + 2, block + sideInfo, [](std::uint8_t b) { return b == 0; });
  info.isTag = silentSideInfo &&
               (std::memcmp(block + sideInfo, "Xing", 4) == 0 || std::memcmp(block + sideInfo, "Info", 4) == 0);
  return info;
}

// One libmpg123 decoder in feed mode, fed the data from `start` on.
struct MP3FrameDecoder::Stream {
  mpg123_handle* decoder = nullptr;
  std::size_t start = 0;
  std::size_t fed = 0;   // the data fed to it so far ends here
  std::size_t lead = 0;  // made-up bytes fed to it before the data

  ~Stream() {
    if (decoder != nullptr)
      mpg123_delete(decoder);
  }
  // Where the frame it read last begins in the data.
  std::size_t FrameOffset() const {
    const std::size_t position = static_cast<std::size_t>(std::max<off_t>(mpg123_framepos(decoder), 0));
    return start + (position > lead ? position - lead : 0);
  }
};

// What one decoder that reads the whole stream carries from frame to frame in libmpg123, followed from
// the frame headers and side information. libmpg123 reads each frame 512 bytes into the one of its two
// buffers it did not read the frame before into, and then copies main_data_begin bytes (no more than
// its reservoir count) from the end of the other buffer to just before the new frame's main data.
// For every byte of the buffers the state holds the frame the byte came from: a fresh decoder holds
// the same bytes where these came from frames it decoded.
class MP3FrameDecoder::CarriedState {
public:
  CarriedState() {
    for (std::vector<std::uint64_t>& buffer : m_origins)
      buffer.assign(kBufferBytes, kNoFrame);
  }

  FrameMark Add(std::size_t offset, std::uint64_t index, unsigned long header, const unsigned char* body,
                std::size_t bytes, bool decoded, bool resynced) {
    FrameMark mark;
    mark.offset = offset;
    mark.index = index;
    mark.reads = index;
    mark.layer = static_cast<std::uint8_t>(4 - ((header >> 17) & 3));
    mark.mpeg1 = ((header >> 19) & 3) == 3;
    mark.freeFormat = ((header >> 12) & 0x0F) == 0;
    mark.resynced = resynced;
    mark.slots = static_cast<std::uint8_t>(mark.layer == 1 ? 12 : (mark.layer == 3 && !mark.mpeg1) ? 18 : 36);
    mark.window = m_window;  // moved on by the slots the frame gives once it has decoded
    mark.previousLayerIII = m_lastLayerIII;
    if (mark.layer == 3)
      m_lastLayerIII = index;
    if (resynced)
      m_reservoir = 0;
    mark.reservoir = static_cast<std::uint16_t>(m_reservoir);

    bytes = std::min(bytes, kMaxFrameBody);
    const std::size_t lastBytes = m_frameBytes;
    const std::size_t last = m_current;
    m_current = m_next;
    m_next ^= 1;
    m_frameBytes = bytes;
    std::vector<std::uint64_t>& buffer = m_origins[m_current];
    std::fill_n(buffer.begin() + kBufferLead, bytes, index);

    const bool mono = ((header >> 6) & 3) == 3;
    const bool crc = ((header >> 16) & 1) == 0;
    const std::size_t sideInfo = kSideInfoSize[mark.mpeg1 ? 0 : 1][mono ? 1 : 0] + (crc ? 2u : 0u);
    if (mark.layer != 3 || !decoded || body == nullptr || bytes < sideInfo)
      return mark;
    // main_data_begin: 9 bits in MPEG 1, 8 in MPEG 2 and 2.5, after the CRC.
    const unsigned char* side = body + (crc ? 2 : 0);
    const std::uint32_t pointer = mark.mpeg1 ? (std::uint32_t{side[0]} << 1) | (side[1] >> 7) : side[0];
    const std::uint32_t begin = std::min(pointer, m_reservoir);
    // libmpg123 clears the side information of a frame that points past its reservoir; side
    // information it refuses has its main data counted, and no reservoir bytes copied.
    const SideInformation read =
        pointer <= m_reservoir ? ReadSideInformation(side, mark.mpeg1, mono) : SideInformation{false, 0};
    const bool refused = read.refused;
    mark.refused = refused;
    mark.granulesWithMainData = read.granulesWithMainData;
    mark.mainData = static_cast<std::uint16_t>(bytes - sideInfo);
    m_reservoir = std::min<std::uint32_t>(m_reservoir + mark.mainData, ReservoirLimit(mark));
    if (refused)
      return mark;
    const std::uint64_t* from = m_origins[last].data() + kBufferLead + lastBytes - begin;
    std::uint64_t* to = buffer.data() + kBufferLead + sideInfo - begin;
    for (std::uint32_t i = 0; i < begin; i++) {
      to[i] = from[i];
      mark.reads = std::min(mark.reads, from[i]);
    }
    return mark;
  }

  static std::uint32_t ReservoirLimit(const FrameMark& mark) { return mark.mpeg1 ? 511 : 255; }

  // What libmpg123 makes of a frame's side information: whether a granule switches windows with
  // block type 0, which it refuses (the frame then decodes to silence), and which granules carry main
  // data (part2_3_length above 0 in a channel): a granule without cannot fail to decode.
  struct SideInformation {
    bool refused = false;
    std::uint8_t granulesWithMainData = 0;
  };

  static SideInformation ReadSideInformation(const unsigned char* side, bool mpeg1, bool mono) {
    SideInformation read;
    std::size_t bit = 0;
    const auto get = [&](unsigned count) {
      std::uint32_t value = 0;
      for (unsigned i = 0; i < count; i++, bit++)
        value = (value << 1) | ((side[bit / 8] >> (7 - bit % 8)) & 1u);
      return value;
    };
    const unsigned channels = mono ? 1 : 2;
    // main_data_begin, the private bits and MPEG 1's scfsi
    bit = mpeg1 ? 9 + (mono ? 5 : 3) + 4 * channels : 8 + (mono ? 1 : 2);
    for (unsigned granule = 0; granule < (mpeg1 ? 2u : 1u); granule++) {
      for (unsigned channel = 0; channel < channels; channel++) {
        if (get(12) != 0)  // part2_3_length
          read.granulesWithMainData = static_cast<std::uint8_t>(read.granulesWithMainData | 1u << granule);
        bit += 9 + 8 + (mpeg1 ? 4 : 9);  // big_values, global_gain, scalefac_compress
        if (get(1) == 0) {
          bit += 22;  // the regions' fields
        } else if (get(2) == 0) {
          read.refused = true;
          return read;
        } else {
          bit += 20;  // the rest of the window's fields
        }
        bit += mpeg1 ? 3 : 2;  // preflag in MPEG 1, scalefac_scale, count1table_select
      }
    }
    return read;
  }

  // The synthesis window moves one place for each slot the filter is given.
  void Synthesized(unsigned slots) { m_window = static_cast<std::uint8_t>((m_window + slots) % kWindowPhases); }

  // The earliest frame whose bytes frames to come may still read. A frame reads up to `limit` bytes
  // back from the end of the frame before, which where frames are short reaches that far below
  // where frames begin in either buffer, into bytes older frames left there.
  std::uint64_t OldestReachable(std::uint32_t limit) const {
    std::uint64_t oldest = kNoFrame;
    for (std::size_t buffer = 0; buffer < m_origins.size(); buffer++) {
      const std::size_t end = kBufferLead + (buffer == m_current ? m_frameBytes : 0);
      for (std::size_t i = kBufferLead - std::min<std::size_t>(limit, kBufferLead); i < end; i++)
        oldest = std::min(oldest, m_origins[buffer][i]);
    }
    return oldest;
  }

  // The synthesis window moves by one of its 16 places a slot.
  static constexpr std::uint8_t kWindowPhases = 16;

private:
  static constexpr std::size_t kBufferLead = 512;
  static constexpr std::size_t kMaxFrameBody = 3456;  // libmpg123 takes no longer frame
  static constexpr std::size_t kBufferBytes = kBufferLead + kMaxFrameBody;

  std::array<std::vector<std::uint64_t>, 2> m_origins;  // kNoFrame: a byte no frame wrote (zero)
  std::size_t m_next = 0;                               // the buffer the next frame goes into
  std::size_t m_current = 1;
  std::size_t m_frameBytes = 0;
  std::uint32_t m_reservoir = 0;
  std::uint8_t m_window = 0;
  std::uint64_t m_lastLayerIII = kNoFrame;
};

namespace {
thread_local std::uint32_t threadFramesPerDecoder = MP3FrameDecoder::kNever;
thread_local std::uint32_t threadShortFrameCost = MP3FrameDecoder::kShortFrameCost;
}  // namespace

MP3FrameDecoder::RestartScope::RestartScope(std::uint32_t framesPerDecoder, std::uint32_t shortFrameCost)
    : m_previousInterval(threadFramesPerDecoder), m_previousCost(threadShortFrameCost) {
  threadFramesPerDecoder = std::max<std::uint32_t>(framesPerDecoder, 1);
  threadShortFrameCost = std::max<std::uint32_t>(shortFrameCost, 1);
}

MP3FrameDecoder::RestartScope::~RestartScope() {
  threadFramesPerDecoder = m_previousInterval;
  threadShortFrameCost = m_previousCost;
}

MP3FrameDecoder::MP3FrameDecoder(const std::byte* data, std::size_t size, std::uint32_t framesPerDecoder,
                                 std::uint32_t shortFrameCost)
    : m_data(data),
      m_size(data != nullptr ? size : 0),
      m_carried(std::make_unique<CarriedState>()),
      m_marks(kMaxPrimingFrames + 1),
      m_framesPerDecoder(framesPerDecoder == kThreadSetting ? threadFramesPerDecoder : framesPerDecoder),
      m_shortFrameCost(shortFrameCost == kThreadSetting ? threadShortFrameCost : shortFrameCost) {
  if (data != nullptr)
    m_stream = Open(0, true);
}

MP3FrameDecoder::~MP3FrameDecoder() = default;

std::unique_ptr<MP3FrameDecoder::Stream> MP3FrameDecoder::Open(std::size_t offset, bool readAhead) const {
  int error = MPG123_OK;
  auto stream = std::make_unique<Stream>();
  stream->decoder = mpg123_new(nullptr, &error);
  if (stream->decoder == nullptr)
    return nullptr;
  // Quiet, no gapless trimming (the MO3 loader trims by the encoder delay it stores), and the
  // "Xing"/"Info" frame is not audio. A fresh decoder takes the frame it starts on without looking for
  // a like frame behind it (libmpg123 would pass over the last frame before one of another layer);
  // a free-format frame's length is found from the frame behind.
  long flags = MPG123_QUIET | MPG123_IGNORE_INFOFRAME;
  if (!readAhead)
    flags |= MPG123_NO_READAHEAD;
  mpg123_param(stream->decoder, MPG123_FLAGS, flags, 0.0);
  mpg123_format_none(stream->decoder);
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; i++)
    mpg123_format(stream->decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(stream->decoder) != MPG123_OK)
    return nullptr;
  stream->start = stream->fed = offset;
  return stream;
}

bool MP3FrameDecoder::Parse(Stream& stream) {
  for (;;) {
    const int result = mpg123_framebyframe_next(stream.decoder);
    if (result == MPG123_NEED_MORE) {
      const std::size_t piece = std::min(kFeedBytes, m_size - stream.fed);
      if (piece == 0 ||
          mpg123_feed(stream.decoder, reinterpret_cast<const unsigned char*>(m_data + stream.fed), piece) != MPG123_OK)
        return false;
      stream.fed += piece;
      continue;
    }
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(stream.decoder, &rate, &channels, &encoding);
      if ((m_formatKnown && (rate != m_sampleRate || channels != m_channels)) || rate < 1 || channels < 1 ||
          channels > 2 || encoding != MPG123_ENC_SIGNED_16)
        return false;
      m_formatKnown = true;
      m_sampleRate = static_cast<std::uint32_t>(rate);
      m_channels = static_cast<std::uint8_t>(channels);
      return true;
    }
    return result == MPG123_OK && m_formatKnown;
  }
}

MP3FrameDecoder::FrameMark& MP3FrameDecoder::Mark(const Stream& stream, std::uint64_t index, bool decode) {
  FrameMark& mark = m_marks[index % m_marks.size()];
  if (index != m_marked)
    return mark;  // read again by a fresh decoder
  unsigned long header = 0;
  unsigned char* body = nullptr;
  std::size_t bytes = 0;
  mpg123_framedata(stream.decoder, &header, &body, &bytes);
  const std::size_t offset = stream.FrameOffset();
  // libmpg123 empties its reservoir when it searches for the next frame past bytes that are not a tag.
  bool resynced = false;
  if (index != 0 && offset != m_lastFrameEnd) {
    const auto at = [&](std::size_t i) {
      return m_lastFrameEnd + i < m_size ? static_cast<char>(m_data[m_lastFrameEnd + i]) : '\0';
    };
    resynced = !(at(0) == 'T' && at(1) == 'A' && at(2) == 'G') && !(at(0) == 'I' && at(1) == 'D' && at(2) == '3') &&
               !(at(0) == 'A' && at(1) == 'P' && at(2) == 'E' && at(3) == 'T');
  }
  m_lastFrameEnd = offset + 4 + bytes;
  mark = m_carried->Add(offset, index, header, body, bytes, decode, resynced);
  m_marked++;
  return mark;
}

bool MP3FrameDecoder::DecodeFrame(Frame& frame) { return NextFrame(frame, true); }

bool MP3FrameDecoder::SkipFrame(Frame& frame) { return NextFrame(frame, false); }

bool MP3FrameDecoder::NextFrame(Frame& frame, bool decode) {
  while (m_stream != nullptr && Parse(*m_stream)) {
    const std::uint64_t index = m_nextIndex++;
    FrameMark& mark = Mark(*m_stream, index, decode);
    std::size_t values = 0;
    if (decode) {
      if (Known(index))
        RestartIfDue(mark);
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      if (mpg123_framebyframe_decode(m_stream->decoder, &number, &audio, &bytes) != MPG123_OK)
        break;
      m_framesInDecoder++;
      m_primingCredit = std::min(m_primingCredit + 1, kMaxPrimingFrames);
      if (audio == nullptr)
        continue;
      values = std::min(bytes / sizeof(std::int16_t), kMaxFrameValues);
      std::memcpy(frame.pcm.data(), audio, values * sizeof(std::int16_t));
      m_framesRead = static_cast<std::uint64_t>(std::max<off_t>(number, 0)) + 1;
      if (Decoded(mark, frame.pcm.data(), values))
        m_shortCost += m_framesRead;
    } else {
      m_carried->Synthesized(mark.slots);
      values =
          std::min(static_cast<std::size_t>(std::max(mpg123_spf(m_stream->decoder), 0)) * m_channels, kMaxFrameValues);
    }
    if (values == 0)
      continue;
    frame.sampleRate = m_sampleRate;
    frame.channels = m_channels;
    frame.values = values;
    return true;
  }
  // Stopped: later calls stay stopped.
  m_stream.reset();
  return false;
}

bool MP3FrameDecoder::Decoded(FrameMark& frame, const std::int16_t* values, std::size_t count) {
  // libmpg123 fills what a frame did not decode with zeros, whole slots (layer I and II) or granules
  // (layer III) at its end, and then pays its loop over the frames it has read. Whether it did, the
  // values tell only where the filters carried sound: a granule that decodes then gives sound too.
  const std::uint8_t sounding = SoundingGranules(frame, values, count);
  if (sounding != 0)
    m_firstSounding = std::min(m_firstSounding, frame.index);
  if (frame.layer != 3) {
    // A frame whose last slot is silent may have decoded short; its window phase is counted as if it
    // gave every slot.
    const bool mayBeShort = !LastSlotSounds(values, values + count);
    m_carried->Synthesized(frame.slots);
    frame.decoded = sounding;
    if (sounding != 0)
      frame.slots = SlotsSurelyGiven(frame, values, count, m_channels);
    m_filtersSound = !mayBeShort;
    return mayBeShort;
  }
  frame.decoded = 0;
  if (frame.refused)
    return true;
  // A granule fails only where it carries main data, and then it and the granules after it give
  // zeros. Such a granule may have decoded short; it did where the filters carried sound.
  const unsigned granules = frame.mpeg1 ? 2 : 1;
  bool mayBeShort = false;
  for (unsigned g = 0; g < granules; g++) {
    const std::int16_t* begin = values + g * count / granules;
    const std::int16_t* end = values + (g + 1) * count / granules;
    if ((sounding >> g) == 0 && (frame.granulesWithMainData >> g & 1) != 0) {
      mayBeShort = true;
      if (m_filtersSound)
        break;
    }
    frame.decoded = static_cast<std::uint8_t>(frame.decoded | 1u << g);
    m_filtersSound = LastSlotSounds(begin, end);
  }
  m_carried->Synthesized(static_cast<unsigned>(std::popcount(frame.decoded)) * frame.slots / granules);
  return mayBeShort;
}

bool MP3FrameDecoder::LastSlotSounds(const std::int16_t* begin, const std::int16_t* end) const {
  const std::size_t slot =
      std::min(kSubbands * std::max<std::size_t>(m_channels, 1), static_cast<std::size_t>(end - begin));
  return std::any_of(end - slot, end, [](std::int16_t value) { return value != 0; });
}

std::uint8_t MP3FrameDecoder::SoundingGranules(const FrameMark& frame, const std::int16_t* values, std::size_t count) {
  const std::size_t granules = frame.layer == 3 && frame.mpeg1 ? 2 : 1;
  std::uint8_t sounding = 0;
  for (std::size_t g = 0; g < granules; g++) {
    int any = 0;
    for (std::size_t i = g * count / granules; i < (g + 1) * count / granules; i++)
      any |= values[i];
    if (any != 0)
      sounding = static_cast<std::uint8_t>(sounding | 1u << g);
  }
  return sounding;
}

std::uint8_t MP3FrameDecoder::SlotsSurelyGiven(const FrameMark& frame, const std::int16_t* values, std::size_t count,
                                               std::uint8_t channels) {
  // A layer I or II frame too short for its bit allocation gives the filter only the blocks its bits
  // cover (layer II: three slots a block) and zeros for the rest, which sound cannot tell from
  // silence: the slots up to the block of its last value other than 0 were surely given.
  std::size_t last = count;
  while (last > 0 && values[last - 1] == 0)
    last--;
  if (last == 0)
    return frame.slots;  // given whole or not at all, which the sounding granules tell
  const std::size_t block = frame.layer == 2 ? 3 : 1;
  const std::size_t slots = ((last - 1) / std::max<std::size_t>(channels, 1) / kSubbands / block + 1) * block;
  return static_cast<std::uint8_t>(std::min<std::size_t>(slots, frame.slots));
}

void MP3FrameDecoder::RestartIfDue(const FrameMark& frame) {
  // Where short frames cost the running decoder more than the bound for the frames it has read; and
  // at the seams tests force.
  if (m_dueSince == kNoFrame && (m_framesInDecoder >= m_framesPerDecoder ||
                                 (m_shortFrameCost != kNever && m_shortCost > m_shortFrameCost * m_framesRead)))
    m_dueSince = m_framesInDecoder;
  const bool due = m_dueSince != kNoFrame && m_framesInDecoder >= m_nextAttempt;
  const bool lacking = frame.reads < m_holdsFrom;
  if (!due && !lacking)
    return;
  // A due restart waits for a fresh decoder that holds all that later frames may read, and after its
  // longest wait takes one that holds what the seam's frames read. A restart for bytes the running
  // decoder lacks takes either, and spends the credit.
  const bool waited = due && m_framesInDecoder - m_dueSince >= kMaxPostponedFrames;
  RestartPlan plan;
  std::uint64_t primed = 0;
  for (const Reach reach : {Reach::LaterFrames, Reach::SeamFrames}) {
    if (reach == Reach::SeamFrames && due && !waited && !lacking)
      break;
    if (Plan(frame, reach, plan) && (due || frame.index - plan.start + primed <= m_primingCredit) &&
        Restart(frame, plan, false, primed)) {
      if (!due)
        m_primingCredit -= std::min(m_primingCredit, primed);
      return;
    }
  }
  if (waited && Plan(frame, Reach::AsNearAsItCan, plan) && Restart(frame, plan, true, primed))
    return;
  if (due)  // a fresh decoder that read other frames than the running one cost what it decoded
    m_nextAttempt = m_framesInDecoder + primed;
  if (lacking) {
    m_primingCredit -= std::min(m_primingCredit, primed);
    // Decoded as the running decoder decodes it, and not tried again for bytes as old.
    m_holdsFrom = frame.reads;
  }
}

bool MP3FrameDecoder::Plan(const FrameMark& seam, Reach reach, RestartPlan& plan) const {
  const bool bestEffort = reach == Reach::AsNearAsItCan;
  const std::uint64_t oldest = m_marked > m_marks.size() ? m_marked - m_marks.size() : 0;
  const std::uint64_t lowest = std::max(seam.index - std::min(seam.index, kMaxPrimingFrames), oldest);
  // The seam's frame and the frames whose subband samples the synthesis filter holds decode as one
  // decoder decodes them, which takes the bytes they read. A granule that may not have decoded counts
  // for none; before the first frame that gave sound, one decoder holds nothing a fresh one lacks.
  const auto silentBefore = [&](std::uint64_t frame) { return m_firstSounding >= frame; };
  std::uint64_t target = std::min(seam.index, seam.reads);
  if (reach == Reach::LaterFrames)
    target = std::min(target, m_carried->OldestReachable(CarriedState::ReservoirLimit(seam)));
  std::uint64_t first = seam.index;
  unsigned slots = 0;
  while (slots < kSynthesisSlots && first > lowest && !silentBefore(first)) {
    const FrameMark& frame = MarkAt(--first);
    const unsigned granules = frame.layer == 3 && frame.mpeg1 ? 2 : 1;
    for (unsigned g = 0; g < granules; g++)
      slots += bestEffort || (frame.decoded >> g & 1) != 0 ? frame.slots / granules : 0;
    target = std::min({target, first, frame.reads});
  }
  if (slots < kSynthesisSlots && !silentBefore(first) && !bestEffort)
    return false;
  // So does the last layer III frame before them that decoded, whose last granule's overlap the next
  // one adds, and the frames on the way to it that may not have.
  for (std::uint64_t overlap = MarkAt(first).previousLayerIII; overlap != kNoFrame && !silentBefore(overlap + 1);) {
    if (overlap < lowest) {
      if (!bestEffort)
        return false;
      break;
    }
    const FrameMark& frame = MarkAt(overlap);
    target = std::min({target, overlap, frame.reads});
    overlap = bestEffort || frame.decoded != 0 ? kNoFrame : frame.previousLayerIII;
  }
  if (target < lowest) {
    if (!bestEffort)
      return false;
    target = lowest;
  }
  // From its start on, the fresh decoder counts the reservoir as one decoder counts it at the target.
  const FrameMark& counted = MarkAt(target);
  std::uint64_t start = target;
  for (std::uint32_t count = 0; std::min(count, CarriedState::ReservoirLimit(counted)) != counted.reservoir;) {
    if (start == lowest) {
      if (!bestEffort)
        return false;
      break;
    }
    count += MarkAt(--start).mainData;
  }
  // The fresh decoder holds the bytes one decoder holds from the frame at which their counts agree.
  const auto holdsFromOf = [&](std::uint64_t from) {
    std::uint64_t holds = from;
    for (std::uint32_t count = 0; holds <= seam.index; holds++) {
      const FrameMark& frame = MarkAt(holds);
      if (frame.resynced)
        count = 0;
      if (count == frame.reservoir)
        break;
      count = std::min(count + frame.mainData, CarriedState::ReservoirLimit(frame));
    }
    return holds;
  };
  // Before that, a layer III frame whose main data the fresh decoder lacks decodes whole in it (its
  // side information cleared) or as one decoder decodes it: the window moves alike where one decoder
  // decoded the frame whole.
  const auto movesWindowAlike = [&](std::uint64_t from, std::uint64_t holds) {
    for (std::uint64_t index = from; index < std::min(holds, seam.index); index++) {
      const FrameMark& frame = MarkAt(index);
      if (frame.layer == 3 && frame.decoded != (frame.mpeg1 ? 3 : 1))
        return false;
    }
    return true;
  };
  // Where the synthesis window stands where it stood for the first decoder, within reach. Frames
  // move it by a multiple of 4 slots, but for layer III granules of 18 slots alone (MPEG 2 and 2.5,
  // and MPEG 1 frames whose second granule failed to decode): after an odd number of these in MPEG 1
  // no later frame starts there. The start goes back past frames that would not move a fresh
  // decoder's window alike, trying a few starts, so that a restart costs no more than the frames it
  // primes; where none within reach starts at a fresh decoder's window, the nearest start that moves
  // it alike is taken, and made-up granules first move the fresh decoder's window there
  // (`WindowPreamble`).
  unsigned triedAtFreshWindow = 0;
  unsigned triedElsewhere = 0;
  std::optional<RestartPlan> nearest;
  const auto startingAt = [&](std::uint64_t back) -> std::optional<RestartPlan> {
    const std::uint64_t holds = holdsFromOf(back);
    return movesWindowAlike(back, holds) ? std::optional(RestartPlan{back, holds}) : std::nullopt;
  };
  for (std::uint64_t back = start;; back--) {
    const std::uint8_t window = MarkAt(back).window;
    if (window == 0) {
      if (const std::optional<RestartPlan> found = startingAt(back)) {
        nearest = found;
        break;
      }
      if (++triedAtFreshWindow == CarriedState::kWindowPhases)
        break;
    } else if (window % 2 == 0 && !nearest && triedElsewhere < CarriedState::kWindowPhases) {
      nearest = startingAt(back);
      triedElsewhere += nearest ? 0 : 1;
    }
    if (back == lowest)
      break;
  }
  if (!nearest)
    nearest = RestartPlan{start, holdsFromOf(start)};
  if (nearest->holdsFrom > target && !bestEffort)
    return false;
  plan = *nearest;
  return true;
}

std::vector<unsigned char> MP3FrameDecoder::WindowPreamble(const FrameMark& start) const {
  // Each made-up frame gives the filter one silent granule of 18 slots, which moves the window by 2 of
  // its places and leaves the filters as silent as a fresh decoder's: an MPEG 2 or 2.5 frame whose
  // granule carries no main data, or an MPEG 1 frame whose first granule carries none and whose second
  // claims more bits than the frame holds, so that it fails to decode. They have the start frame's
  // version, rate and channels, so the output format stays. A byte that opens no frame follows them:
  // libmpg123 searches past it for the start frame and empties its reservoir, as a fresh decoder's is.
  std::vector<unsigned char> preamble;
  const unsigned granules = start.window / 2;
  if (granules == 0 || start.offset + 4 > m_size)
    return preamble;
  const auto* at = reinterpret_cast<const unsigned char*>(m_data + start.offset);
  const bool mono = (at[3] >> 6) == 3;
  // Layer III at the lowest bit rate, no CRC, no padding.
  const std::uint8_t header[4] = {0xFF, static_cast<std::uint8_t>(0xE0 | (at[1] & 0x18) | 0x02 | 0x01),
                                  static_cast<std::uint8_t>(0x10 | (at[2] & 0x0C)),
                                  static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
  const MPEGFrameInfo info = FrameInfoOfHeader(header);
  if (!info.valid)
    return preamble;
  const bool mpeg1 = (at[1] & 0x18) == 0x18;
  std::vector<unsigned char> frame(info.frameLength, 0);
  std::copy(std::begin(header), std::end(header), frame.begin());
  if (mpeg1) {
    // part2_3_length of the second granule's first channel, past main_data_begin, the private bits,
    // scfsi and the first granule's 59 bits a channel.
    const unsigned channels = mono ? 1 : 2;
    const std::size_t first = 9 + (mono ? 5 : 3) + 4 * channels + 59 * channels;
    for (std::size_t bit = first; bit < first + 12; bit++)
      frame[4 + bit / 8] = static_cast<unsigned char>(frame[4 + bit / 8] | 0x80 >> (bit % 8));
  }
  for (unsigned i = 0; i < granules; i++)
    preamble.insert(preamble.end(), frame.begin(), frame.end());
  preamble.push_back(0);
  return preamble;
}

bool MP3FrameDecoder::Restart(const FrameMark& seam, const RestartPlan& plan, bool bestEffort, std::uint64_t& primed) {
  const FrameMark& first = MarkAt(plan.start);
  const std::vector<unsigned char> preamble = WindowPreamble(first);
  std::unique_ptr<Stream> fresh = Open(first.offset, first.freeFormat && preamble.empty());
  if (fresh == nullptr)
    return false;
  std::uint64_t framesRead = 0;
  if (!preamble.empty()) {
    if (mpg123_feed(fresh->decoder, preamble.data(), preamble.size()) != MPG123_OK)
      return false;
    fresh->lead = preamble.size();
    for (unsigned granule = 0; granule < first.window / 2; granule++) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      if (!Parse(*fresh) || mpg123_framepos(fresh->decoder) >= static_cast<off_t>(fresh->lead))
        return false;
      // The start frame, after the made-up ones, may be free format.
      mpg123_param(fresh->decoder, MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0.0);
      if (mpg123_framebyframe_decode(fresh->decoder, &number, &audio, &bytes) != MPG123_OK)
        return false;
    }
  }
  for (std::uint64_t index = plan.start;; index++) {
    if (!Parse(*fresh))
      return false;
    if (index == plan.start && !first.freeFormat)
      mpg123_param(fresh->decoder, MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0.0);
    const std::size_t offset = fresh->FrameOffset();
    // Started as near as it can, the fresh decoder gives what follows the last frame given; otherwise
    // it must read the frames the running one read.
    if (bestEffort ? offset >= seam.offset : index == seam.index) {
      if (!bestEffort && offset != seam.offset)
        return false;
      break;
    }
    if (!bestEffort && (!Known(index) || offset != MarkAt(index).offset))
      return false;
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    if (primed++ > 2 * kMaxPrimingFrames ||
        mpg123_framebyframe_decode(fresh->decoder, &number, &audio, &bytes) != MPG123_OK)
      return false;
    framesRead = static_cast<std::uint64_t>(std::max<off_t>(number, 0)) + 1;
  }
  m_stream = std::move(fresh);
  m_holdsFrom = plan.holdsFrom;
  m_framesInDecoder = 0;
  // The fresh decoder's loop counts from the frames it decoded before the seam on; what they cost is
  // the restart's, which would otherwise be due again at once where they decoded short.
  m_shortCost = 0;
  m_framesRead = framesRead;
  m_dueSince = kNoFrame;
  m_nextAttempt = 0;
  m_restarts++;
  return true;
}

bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames, bool* cut) {
  if (cut != nullptr)
    *cut = false;
  if (!ScanForMPEGAudio(file))
    return false;
  file.seek(0);
  const zrk::IO::FileReader::byte_view view = file.view_bytes(file.length());
  const std::uint64_t bytesBound = kMaxMPEGFramesPerByte * std::uint64_t{view.size()};
  const std::uint64_t limit = std::min<std::uint64_t>({maxFrames, bytesBound, std::uint64_t{MaxSampleFrames} + 1});
  MPEGStreamExtent extent = MeasureMPEGStream(view, limit);
  if (extent.channels == 0 || extent.sampleRate == 0 || extent.frames == 0)
    return false;
  // A stream longer than a sample holds is cut inside the MPEG frame that passes the bound.
  const bool pastSampleBound = extent.frames > MaxSampleFrames;
  extent.frames = std::min<std::uint64_t>(extent.frames, MaxSampleFrames);

  ScratchSample scratch(record);
  SampleRecord& decoded = scratch.record;
  decoded.m_length = static_cast<std::uint32_t>(extent.frames);
  decoded.m_flags = static_cast<std::uint16_t>((decoded.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                               (extent.channels == 2 ? SampleFlagStereo : 0));
  if (decoded.CreateData() == 0)
    return false;
  const std::uint64_t frames =
      DecodeMPEGStream(view, static_cast<std::int16_t*>(decoded.m_data), extent.frames, extent.channels);
  if (frames == 0)
    return false;
  record.m_flags = decoded.m_flags;
  record.m_data = scratch.TakeData();
  record.m_length = static_cast<std::uint32_t>(frames);
  sampleRate = extent.sampleRate;
  if (cut != nullptr)
    *cut = pastSampleBound || (extent.more && limit == bytesBound);
  return true;
}

bool RefuseMPEGFileCutBeforeAudio(CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& file) {
  const MPEGFileStart start = ReadMPEGFileStart(file);
  // An "Info" frame is no audio to the musician, though it decodes as a frame of silence.
  if ((start.tagged && start.endsBeforeFirstFrameEnds) ||
      (start.info.present && (start.endsBeforeFirstFrameEnds || start.endsAfterFirstFrame)))
    return sndFile.RefuseSampleFileCutBeforeData(slot, "MPEG audio");
  if (start.tagged && start.endsAfterFirstFrame)
    return sndFile.RefuseCutSampleFile(slot, "the MPEG audio file ends after its first frame");
  return false;
}

namespace {

// What the file shows of a cut after the import decoded the frames the sample holds: fewer frames than
// its "Xing" or "Info" frame counts (which libmpg123, as the decoder opens it, decodes as a frame of
// silence), or, without that count, an end inside a frame or short of the bytes that frame counts.
// Decoding that stopped for another reason before the counted frames is told the same way. A stream
// whose last frame is whole and that counts nothing shows no cut.
void NoteCutMPEGFile(ImportedSample& imported, const zrk::IO::FileReader& file) {
  const MPEGFileStart start = ReadMPEGFileStart(file);
  const MPEGInfoFrame& info = start.info;
  const std::uint32_t decoded = imported.sample.m_length;
  // A count of more frames than a sample holds is none to go by.
  const std::uint64_t described =
      info.frames ? (std::uint64_t{*info.frames} + 1) * info.framesOfAudio : std::uint64_t{0};
  const bool counted = described != 0 && described <= MaxSampleFrames;
  if (counted && described > decoded)
    imported.KeepDecodedFrames(static_cast<std::uint32_t>(described), decoded);
  else if (EndsInsideMPEGFrame(file, start.firstFrame) ||
           (!counted && info.bytes && *info.bytes > file.length() - start.firstFrame))
    imported.MarkCutWithoutCount();
}

}  // namespace

bool ImportMP3SampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file, bool keepSettings,
                         std::uint32_t maxFrames) {
  if (sample == 0 || sample > MaxSamples)
    return false;
  // Decoded beside the slot, so the channels playing the old sample are stopped before its data goes.
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  if (!keepSettings) {
    imported.name.fill('\0');
    record.ResetForType(ModTypeNone);
  }
  std::uint32_t sampleRate = 0;
  bool cut = false;
  if (!DecodeMP3Sample(record, file, sampleRate, maxFrames, &cut)) {
    if (!keepSettings)
      RefuseMPEGFileCutBeforeAudio(sndFile, sample, file);
    return false;
  }
  if (cut)
    sndFile.AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
  else if (!keepSettings && maxFrames == kWholeMPEGStream)
    NoteCutMPEGFile(imported, file);
  if (!keepSettings) {
    record.m_c5Rate = sampleRate;
    record.AdaptToType(ModTypeIt, sndFile.GetType());
  }
  return imported.CommitTo(sndFile, sample);
}

}  // namespace Korvane
