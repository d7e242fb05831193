// WAV and Wave64 sample files: the RIFF/WAVE parser with its metadata chunks, the WAV importer with
// its own IMA ADPCM decoder, and the Wave64 importer whose chunks are named by GUIDs. Called by the
// sample-file dispatcher and by readers that embed WAV files.
#include "soundlib/samples/RiffWaveParser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/string_utils.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;
using zrk::IO::magic_le;

// The text of a chunk up to its first NUL, at most `maxLength` bytes.
std::string ReadChunkText(FileReader chunk, std::size_t maxLength) {
  chunk.seek(0);
  const auto view = chunk.view_bytes(maxLength);
  std::string text(reinterpret_cast<const char*>(view.data()), view.size());
  return text.substr(0, text.find('\0'));
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Bits per stored value of integer PCM (and float) data by ((bits - 1) / 8); 33 to 56 bits stay 8.
std::uint8_t StoredBitDepth(std::uint32_t bits) {
  static constexpr std::uint8_t kDepths[8] = {8, 16, 24, 32, 8, 8, 8, 64};
  const std::uint32_t k = bits == 0 ? 0 : (bits - 1) / 8;
  return k < 8 ? kDepths[k] : 8;
}

SampleChannelLayout LayoutFor(std::uint32_t channels) {
  return channels == 2 ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono;
}

constexpr std::int16_t kImaSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
  int value = 0;
  int index = 0;

  std::int16_t Decode(std::uint8_t code) {
    const int step = kImaSteps[index];
    int diff = step >> 3;
    if (code & 1)
      diff += step >> 2;
    if (code & 2)
      diff += step >> 1;
    if (code & 4)
      diff += step;
    if (code & 8)
      diff = -diff;
    value = std::clamp(value + diff, -32768, 32767);
    index = std::clamp(index + kImaIndexSteps[code & 7], 0, 88);
    return static_cast<std::int16_t>(value);
  }
};

// An IMA ADPCM block holds a 4-byte header per channel, whose start value is the block's first
// frame, then rows of one 4-byte group (8 values) per channel. A short block holds its whole rows.
std::uint32_t ImaFramesInBlock(std::uint64_t blockBytes, std::uint32_t channels) {
  const std::uint64_t rowBytes = 4 * std::uint64_t{channels};
  return blockBytes < rowBytes ? 0 : static_cast<std::uint32_t>((blockBytes - rowBytes) / rowBytes * 8 + 1);
}

// The frames that `dataBytes` of IMA ADPCM blocks hold, the last block maybe short.
std::uint64_t ImaFramesInData(std::uint64_t dataBytes, std::uint32_t channels, std::uint32_t blockAlign) {
  if (channels == 0 || blockAlign < 4 * channels)
    return 0;
  return dataBytes / blockAlign * ImaFramesInBlock(blockAlign, channels) +
         ImaFramesInBlock(dataBytes % blockAlign, channels);
}

// Block-wise IMA ADPCM into the sample, which must have its 16-bit buffer; decodes up to the
// sample's length. Returns the frames decoded, in every channel.
std::uint32_t DecodeImaAdpcm(SampleRecord& sample, FileReader data, std::uint32_t channels, std::uint32_t blockAlign) {
  const std::uint32_t rowBytes = 4 * channels;
  if (blockAlign < rowBytes)
    return 0;
  auto* out = sample.Frames<std::int16_t>();
  const std::uint32_t length = sample.m_length;
  std::uint32_t frame = 0;  // the block's first
  while (frame < length && data.can_read(rowBytes)) {
    auto block = data.read_chunk(blockAlign);
    const auto bytes = block.view_bytes(blockAlign);
    const std::uint32_t frames = std::min(ImaFramesInBlock(bytes.size(), channels), length - frame);
    for (std::uint32_t c = 0; c < channels; c++) {
      const std::byte* head = bytes.data() + 4 * c;
      ImaChannel state;
      state.value = static_cast<std::int16_t>(std::to_integer<std::uint16_t>(head[0]) |
                                              (std::to_integer<std::uint16_t>(head[1]) << 8));
      state.index = std::min(std::to_integer<int>(head[2]), 88);
      std::int16_t* to = out + std::size_t{frame} * channels + c;
      *to = static_cast<std::int16_t>(state.value);
      // Value i after the header is nibble i % 2 (low first) of byte (i % 8) / 2 of this channel's
      // group in row i / 8.
      for (std::uint32_t i = 0; i + 1 < frames; i++) {
        const auto byte = std::to_integer<std::uint8_t>(bytes.data()[rowBytes * (1 + i / 8) + 4 * c + (i % 8) / 2]);
        to += channels;
        *to = state.Decode((i & 1) ? byte >> 4 : byte & 0x0F);
      }
    }
    frame += frames;
  }
  return frame;
}

// Wave64 GUIDs, as stored.
using Guid = std::array<std::uint8_t, 16>;
constexpr Guid MakeGuid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::array<std::uint8_t, 8> d) {
  return Guid{static_cast<std::uint8_t>(a),
              static_cast<std::uint8_t>(a >> 8),
              static_cast<std::uint8_t>(a >> 16),
              static_cast<std::uint8_t>(a >> 24),
              static_cast<std::uint8_t>(b),
              static_cast<std::uint8_t>(b >> 8),
              static_cast<std::uint8_t>(c),
              static_cast<std::uint8_t>(c >> 8),
              d[0],
              d[1],
              d[2],
              d[3],
              d[4],
              d[5],
              d[6],
              d[7]};
}
constexpr std::array<std::uint8_t, 8> kWaveGuidTail = {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<std::uint8_t, 8> kRiffGuidTail = {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr Guid kW64Riff = MakeGuid(0x66666972, 0x912E, 0x11CF, kRiffGuidTail);
constexpr Guid kW64Wave = MakeGuid(0x65766177, 0xACF3, 0x11D3, kWaveGuidTail);
constexpr Guid kW64Fmt = MakeGuid(0x20746D66, 0xACF3, 0x11D3, kWaveGuidTail);
constexpr Guid kW64Data = MakeGuid(0x61746164, 0xACF3, 0x11D3, kWaveGuidTail);
constexpr Guid kW64CodePage = MakeGuid(magic_le("CSET"), 0xACF3, 0x11D3, kWaveGuidTail);
constexpr Guid kW64List = MakeGuid(0x7473696C, 0x912F, 0x11CF, kRiffGuidTail);

// An INFO text with CR LF and lone CR made LF, decoded from the code page.
zrk::ustring ReadInfoTextIntoTag(const RiffWaveParser::ChunkList& info, const char (&id)[5], std::uint16_t codePage) {
  const FileReader chunk = info.get_chunk(id);
  if (!chunk.is_valid())
    return {};
  std::string text = ReadChunkText(chunk, chunk.length());
  text = zrk::string_replace_all(text, std::string_view("\r\n"), std::string_view("\n"));
  std::replace(text.begin(), text.end(), '\r', '\n');
  return to_ustring_from_codepage(codePage, CharEncoding::Windows1252, text);
}

}  // namespace

void RiffLoopRecord::ApplyTo(std::uint32_t& loopStart, std::uint32_t& loopEnd, std::uint32_t sampleLength,
                             std::uint16_t& flags, std::uint16_t enableFlag, std::uint16_t pingPongFlag,
                             bool writtenByTrellic) const {
  if (end == 0)
    return;
  loopStart = std::min<std::uint32_t>(start, sampleLength);
  loopEnd = end < loopStart ? loopStart : std::min<std::uint32_t>(end, sampleLength);
  if (!writtenByTrellic && loopEnd < sampleLength)
    loopEnd++;
  flags |= enableFlag;
  if (type == 1)
    flags |= pingPongFlag;
}

RiffWaveParser::RiffWaveParser(const FileReader& file) : m_file(file) {
  m_file.seek(0);
  const std::uint32_t id = m_file.read_int_le<std::uint32_t>();
  const std::uint32_t riffSize = m_file.read_int_le<std::uint32_t>();
  const std::uint32_t type = m_file.read_int_le<std::uint32_t>();
  if (m_file.position() != 12 || (id != magic_le("RIFF") && id != magic_le("LIST")) ||
      (type != magic_le("WAVE") && type != magic_le("wave")))
    return;
  m_listWrapped = id == magic_le("LIST");

  ChunkList chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(m_file, 2);
  // Some writers leave out the pad byte after an odd-sized data chunk; the chunks after it then
  // appear as a zero-sized chunk with a zero id.
  if (chunks.size() >= 4 && chunks[1].header.id() == magic_le("data") && (chunks[1].header.length() & 1) &&
      chunks[2].header.length() == 0 && chunks[3].header.id() == 0) {
    m_file.seek(12);
    chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(m_file, 1);
  }
  const bool cut = std::uint64_t{riffSize} + 8 > m_file.length() || chunks.ends_inside_last_chunk();
  m_endsBeforeData = cut && !chunks.get_chunk("data").is_valid() && !chunks.get_chunk("pcm ").is_valid();

  FileReader formatChunk = chunks.get_chunk("fmt ");
  if (!formatChunk.read_struct(m_format)) {
    m_format = RiffFormatRecord{};
    return;
  }
  if (m_format.formatTag == RiffFormatRecord::Pcm && formatChunk.bytes_left() == 4) {
    const std::uint16_t a = formatChunk.read_int_le<std::uint16_t>();
    const std::uint16_t b = formatChunk.read_int_le<std::uint16_t>();
    m_int16InFloat = a == 2 && b == 1;
  }
  if (m_format.formatTag == RiffFormatRecord::Extensible) {
    RiffFormatExtension extension;
    if (!formatChunk.read_struct(extension))
      return;
    m_subFormat = static_cast<std::uint16_t>(extension.subFormat.get());
  }

  std::uint32_t dataId = magic_le("data");
  m_data = chunks.get_chunk(dataId);
  if (!m_data.is_valid()) {
    dataId = magic_le("pcm ");
    m_data = chunks.get_chunk(dataId);
  }
  // The size in the chunk's header, which the file may end before. Writers that cannot seek back
  // (to a pipe) leave a size that means "up to the end of the file": 0xFFFFFFFF, or the 0x7FFFF000
  // that sox writes and reads back so; such a chunk describes the bytes that are there.
  std::uint32_t declaredDataLength = m_data.length();
  bool sizeToTheEnd = false;
  for (const auto& chunk : chunks) {
    if (chunk.header.id() == dataId) {
      const std::uint32_t stated = chunk.header.length();
      sizeToTheEnd = (stated == 0xFFFFFFFF || stated == 0x7FFFF000) && stated > m_data.length();
      if (!sizeToTheEnd)
        declaredDataLength = std::max<std::uint32_t>(stated, declaredDataLength);
      break;
    }
  }
  m_dataCut = declaredDataLength > m_data.length();

  // Only IMA ADPCM counts its frames in "fact"; without the chunk its blocks tell. With a size up to
  // the end of the file, the count was made from that placeholder, so it counts no more than the
  // blocks present hold.
  FileReader fact = chunks.get_chunk("fact");
  m_factFrames = fact.read_int_le<std::uint32_t>();
  m_sampleLength = m_declaredSampleLength = m_factFrames;
  if (GetSampleFormatTag() != RiffFormatRecord::ImaAdpcm || m_sampleLength == 0) {
    m_sampleLength = FramesInDataBytes(m_data.length());
    m_declaredSampleLength = FramesInDataBytes(declaredDataLength);
  } else if (sizeToTheEnd) {
    m_sampleLength = m_declaredSampleLength = std::min(m_sampleLength, FramesInDataBytes(m_data.length()));
  }

  m_codePage = GetCodePage(chunks);
  LocateMetadataChunks(chunks);
  m_wsmp = chunks.get_chunk("wsmp");
}

std::uint32_t RiffWaveParser::FramesInDataBytes(std::uint32_t dataBytes) const {
  if (GetSampleFormatTag() == RiffFormatRecord::ImaAdpcm)
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(ImaFramesInData(dataBytes, m_format.channels, m_format.blockAlign), UINT32_MAX));
  const auto frameBytes =
      static_cast<std::uint16_t>((std::uint32_t{m_format.channels} * m_format.bitsPerSample + 7) / 8);
  if (frameBytes == 0)
    return m_sampleLength;
  if (m_format.blockAlign == 0 || m_format.blockAlign / std::max<std::uint16_t>(m_format.channels, 1) >= 2 * frameBytes)
    return dataBytes / frameBytes;
  return dataBytes / m_format.blockAlign;
}

std::uint32_t RiffWaveParser::GetSampleFormatTag() const {
  return m_format.formatTag == RiffFormatRecord::Extensible ? m_subFormat : m_format.formatTag;
}

void RiffWaveParser::LocateMetadataChunks(const ChunkList& chunks) {
  m_smpl = chunks.get_chunk("smpl");
  m_inst = chunks.get_chunk("inst");
  m_cue = chunks.get_chunk("cue ");
  m_xtra = chunks.get_chunk("xtra");
  FileReader list = chunks.get_chunk("LIST");
  if (list.read_magic("INFO"))
    m_info = zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(list, 2);
}

std::uint16_t RiffWaveParser::GetCodePage(const ChunkList& chunks) {
  if (chunks.chunk_exists("CSET")) {
    FileReader cset = chunks.get_chunk("CSET");
    return cset.can_read(2) ? cset.read_int_le<std::uint16_t>() : std::uint16_t{28591};
  }
  ChunkList info;
  FileReader list = chunks.get_chunk("LIST");
  if (list.read_magic("INFO"))
    info = zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(list, 2);
  const FileReader software = info.get_chunk("ISFT");
  const std::string text = software.is_valid() ? ReadChunkText(software, software.length()) : std::string();
  if (!StartsWith(text, "Korvane"))
    return 28591;
  // Our own older versions wrote names in Windows-1252 without saying so.
  const std::string versionText = zrk::trim(text.substr(7), std::string_view(" \n\r\t"));
  const VersionWord version = VersionWord::Parse(to_ustring(CharEncoding::ISO8859_1, versionText));
  return (version.GetRaw() >= 1 && version.GetRaw() <= 0x01280001) ? 1252 : 28591;
}

void RiffWaveParser::ApplySampleSettings(SampleRecord& sample, CharEncoding target, char (&nameField)[32]) const {
  const FileReader nameChunk = m_info.get_chunk("INAM");
  if (nameChunk.is_valid()) {
    const std::string raw = ReadChunkText(nameChunk, nameChunk.length() == 0 ? 0 : nameChunk.length() - 1);
    const zrk::ustring name = to_ustring_from_codepage(m_codePage, CharEncoding::Windows1252, raw);
    CopyFixedNameField(nameField, from_ustring(target, name));
  }
  if (m_listWrapped)
    CopyFixedNameField(sample.m_fileName, std::string_view(nameField, strnlen(nameField, sizeof(nameField))));

  const FileReader software = m_info.get_chunk("ISFT");
  const bool trellic = software.is_valid() && StartsWith(ReadChunkText(software, software.length()), "Trellic Tracker");

  bool rootNoteSet = false;
  FileReader smpl = m_smpl;
  smpl.seek(0);
  std::array<uint32le, 9> sampler;
  if (smpl.read_struct(sampler)) {
    const std::uint32_t loopCount = sampler[7];
    RiffLoopRecord loop;
    if (loopCount > 1 && smpl.read_struct(loop))
      loop.ApplyTo(sample.m_sustainStart, sample.m_sustainEnd, sample.m_length, sample.m_flags, SampleFlagSustainLoop,
                   SampleFlagPingPongSustain, trellic);
    if (smpl.read_struct(loop))
      loop.ApplyTo(sample.m_loopStart, sample.m_loopEnd, sample.m_length, sample.m_flags, SampleFlagLoop,
                   SampleFlagPingPongLoop, trellic);
    const auto unity = static_cast<std::int8_t>(sampler[3].get() & 0xFF);
    sample.m_rootNote = unity >= 0 ? static_cast<std::uint8_t>(unity + 1) : 0;
    rootNoteSet = sample.m_rootNote != 0;
    sample.ClampLoopPoints();
  }

  FileReader inst = m_inst;
  inst.seek(0);
  if (!rootNoteSet && inst.length() >= 7) {
    const std::uint8_t note = inst.read_int_le<std::uint8_t>();
    sample.m_rootNote = note < 128 ? static_cast<std::uint8_t>(note + 1) : 0;
  }

  FileReader cue = m_cue;
  cue.seek(0);
  if (cue.is_valid()) {
    const std::uint32_t count = std::min<std::uint32_t>(cue.read_int_le<std::uint32_t>(), kCuePointCount);
    for (std::uint32_t i = 0; i < kCuePointCount; i++) {
      if (i >= count) {
        sample.m_cuePoints[i] = kCuePointUnset;
        continue;
      }
      std::array<uint32le, 6> point;
      cue.read_struct(point);
      sample.m_cuePoints[i] = point[1];
    }
  }

  FileReader xtra = m_xtra;
  xtra.seek(0);
  struct {
    uint32le flags;
    uint16le pan, volume, globalVolume, reserved;
    std::uint8_t vibratoType, vibratoSweep, vibratoDepth, vibratoRate;
  } extra;
  static_assert(sizeof(extra) == 16);
  if (!xtra.read_struct(extra))
    return;
  if (extra.flags & 0x20)
    sample.m_flags |= SampleFlagPanning;
  sample.m_pan = std::min<std::uint16_t>(extra.pan, 256);
  sample.m_volume = std::min<std::uint16_t>(extra.volume, 256);
  sample.m_globalVolume = std::min<std::uint16_t>(extra.globalVolume, 64);
  sample.m_vibratoType = extra.vibratoType;
  sample.m_vibratoSweep = extra.vibratoSweep;
  sample.m_vibratoDepth = extra.vibratoDepth;
  sample.m_vibratoRate = extra.vibratoRate;
  if (xtra.can_read(32)) {
    char name[32];
    xtra.read(name);
    CopyFixedNameField(nameField, std::string_view(name, strnlen(name, 31)));
    const std::string fileName = ReadChunkText(xtra.get_chunk(xtra.bytes_left()), 21);
    CopyFixedNameField(sample.m_fileName, fileName);
  }
}

bool CSoundFile::ImportWAVSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization,
                                     zrk::IO::FileReader* wsmpOut) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  const RiffWaveParser wav(file);
  const std::uint32_t tag = wav.GetSampleFormatTag();
  const std::uint32_t bits = wav.GetBitsPerSample();
  const std::uint32_t channels = wav.GetChannels();
  if (wav.EndsBeforeSampleData())
    return RefuseSampleFileCutBeforeData(slot, "WAV");
  if (!wav.IsValid() || (channels != 1 && channels != 2) || (bits == 0 && tag != RiffFormatRecord::MpegLayer3) ||
      (bits < 32 && tag == RiffFormatRecord::IeeeFloat) || bits > 64)
    return false;
  if (tag != RiffFormatRecord::Pcm && tag != RiffFormatRecord::IeeeFloat && tag != RiffFormatRecord::ImaAdpcm &&
      tag != RiffFormatRecord::ALaw && tag != RiffFormatRecord::MuLaw && tag != RiffFormatRecord::MpegLayer3)
    return false;

  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  imported.SetName({});
  sample.ResetForType(ModTypeNone);
  sample.m_length = wav.GetSampleLength();
  sample.m_c5Rate = wav.GetSampleRate();
  char name[32] = {};
  wav.ApplySampleSettings(sample, static_cast<CharEncoding>(m_modFormat.charset), name);
  imported.SetName(std::string_view(name, strnlen(name, sizeof(name))));

  FileReader data = wav.GetDataReader();
  if (tag == RiffFormatRecord::MpegLayer3) {
    // Decoded into the scratch record like the other encodings, so the channels playing the slot's
    // old sample are stopped before its data goes; the file's settings stay on top of the data.
    std::uint32_t streamRate = 0;
    bool cut = false;
    // A data chunk the file ends inside: the "fact" count, where there is one, says how many frames
    // the whole chunk held; MPEG frames themselves never tell.
    const std::uint32_t described = wav.IsDataCut() ? wav.GetFactFrames() : 0;
    if (!DecodeMP3Sample(sample, data, streamRate, kWholeMPEGStream, &cut)) {
      if (!wav.IsDataCut())
        return false;
      if (described == 0)
        return RefuseSampleFileCutBeforeData(slot, "WAV");
      imported.KeepDecodedFrames(described, 0);
      return imported.CommitTo(*this, slot);
    }
    if (cut)
      AddToLog(LogWarning, zrk::ustring("Sample has been truncated!"));
    if (described > sample.m_length)
      imported.KeepDecodedFrames(described, sample.m_length);
    else if (wav.IsDataCut() && !cut)
      imported.MarkCutWithoutCount();
  } else if (tag == RiffFormatRecord::ImaAdpcm) {
    // The count "fact" states is kept, but only the frames the blocks present hold are allocated.
    const std::uint32_t declared = wav.GetDeclaredSampleLength();
    const std::uint64_t framesInData = ImaFramesInData(data.length(), channels, wav.GetBlockAlign());
    sample.m_length = static_cast<std::uint32_t>(std::min<std::uint64_t>({declared, framesInData, MaxSampleFrames}));
    sample.m_flags = static_cast<std::uint16_t>((sample.m_flags & ~SampleFlagStereo) | SampleFlag16Bit |
                                                (channels == 2 ? SampleFlagStereo : 0));
    if (sample.CreateData() == 0 && sample.m_length != 0)
      return false;
    const std::uint32_t frames =
        sample.m_data != nullptr ? DecodeImaAdpcm(sample, data, channels, wav.GetBlockAlign()) : 0;
    imported.KeepDecodedFrames(declared, frames);
  } else {
    const bool plainTag = wav.GetFormatTag() == RiffFormatRecord::Pcm;
    const bool blockOfFour = wav.GetBlockAlign() == 4 * channels;
    SampleDataFormat format(8, LayoutFor(channels), SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
    if (plainTag && wav.HasInt16InFloat() && bits == 32 && blockOfFour) {
      format.bitDepth = 32;
      format.encoding = SampleEncoding::FloatInt16Scale;
    } else if (plainTag && bits == 24 && blockOfFour) {
      // 24-bit values written as 32-bit floats by some editors
      format.bitDepth = 32;
      format.encoding = SampleEncoding::FloatInt24Scale;
    } else if (tag == RiffFormatRecord::ALaw || tag == RiffFormatRecord::MuLaw) {
      format.bitDepth = 16;
      format.encoding = tag == RiffFormatRecord::ALaw ? SampleEncoding::ALaw : SampleEncoding::MuLaw;
    } else {
      format.bitDepth = StoredBitDepth(bits);
      if (bits <= 8)
        format.encoding = SampleEncoding::UnsignedPcm;
      if (tag == RiffFormatRecord::IeeeFloat)
        format.encoding = SampleEncoding::FloatPcm;
      if (allowNormalization)
        format = format.WithPeakNormalization();
    }
    // A data chunk that the file ends inside describes more frames than it holds.
    sample.m_length = wav.GetDeclaredSampleLength();
    imported.Decode(format, data);
  }
  if (wsmpOut != nullptr)
    *wsmpOut = wav.GetWsmpReader();
  sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportW64SampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  Guid riff, wave;
  std::uint64_t fileSize = 0;
  if (!file.read(riff))
    return false;
  fileSize = file.read_int_le<std::uint64_t>();
  // A file that ends before the size its header states was cut short: it is read as far as it goes.
  if (!file.read(wave) || riff != kW64Riff || wave != kW64Wave || fileSize < file.length())
    return false;
  const bool cut = fileSize > file.length();
  const auto refuseCut = [&] { return cut ? RefuseSampleFileCutBeforeData(slot, "Wave64") : false; };

  const auto chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::Wave64ChunkHeader>(file, 8);
  FileReader formatChunk = chunks.get_chunk(kW64Fmt);
  RiffFormatRecord format;
  if (!formatChunk.read_struct(format))
    return refuseCut();
  std::uint32_t tag = format.formatTag;
  if (tag == RiffFormatRecord::Extensible) {
    RiffFormatExtension extension;
    if (!formatChunk.read_struct(extension))
      return refuseCut();
    tag = static_cast<std::uint16_t>(extension.subFormat.get());
  }
  const std::uint32_t channels = format.channels, bits = format.bitsPerSample;
  if (format.sampleRate == 0 || (channels != 1 && channels != 2) ||
      (tag != RiffFormatRecord::Pcm && tag != RiffFormatRecord::IeeeFloat))
    return false;
  SampleDataFormat descriptor(8, LayoutFor(channels), SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
  if (tag == RiffFormatRecord::IeeeFloat) {
    if (bits != 32 && bits != 64)
      return false;
    descriptor.bitDepth = static_cast<std::uint8_t>(bits);
    descriptor.encoding = SampleEncoding::FloatPcm;
  } else {
    if (bits > 64)
      return false;
    descriptor.bitDepth = StoredBitDepth(bits);
    if (bits <= 8)
      descriptor.encoding = SampleEncoding::UnsignedPcm;
  }
  if (allowNormalization)
    descriptor = descriptor.WithPeakNormalization();

  SampleFileTags tags;
  FileReader codePageChunk = chunks.get_chunk(kW64CodePage);
  const std::uint16_t codePage = codePageChunk.can_read(2) ? codePageChunk.read_int_le<std::uint16_t>() : 28591;
  FileReader list = chunks.get_chunk(kW64List);
  if (list.read_magic("INFO")) {
    const auto info = zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(list, 2);
    tags.title = ReadInfoTextIntoTag(info, "INAM", codePage);
    tags.encoder = ReadInfoTextIntoTag(info, "ISFT", codePage);
    tags.artist = ReadInfoTextIntoTag(info, "IART", codePage);
    tags.album = ReadInfoTextIntoTag(info, "IPRD", codePage);
    tags.comments = ReadInfoTextIntoTag(info, "ICMT", codePage);
    tags.genre = ReadInfoTextIntoTag(info, "IGNR", codePage);
    tags.year = ReadInfoTextIntoTag(info, "YEAR", codePage);
    tags.trackNumber = ReadInfoTextIntoTag(info, "TRCK", codePage);
    tags.url = ReadInfoTextIntoTag(info, "TURL", codePage);
  }

  FileReader data = chunks.get_chunk(kW64Data);
  if (!data.is_valid())
    return refuseCut();
  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  // The frame size comes from the descriptor chosen above, never from a file field that may be 0.
  // The length is what the chunk's header states, so that a cut file warns.
  const std::uint32_t frameBytes = (descriptor.bitDepth / 8u) * channels;
  const std::uint64_t chunkSize = chunks.get_header(kW64Data)->length();
  sample.m_length = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((chunkSize >= 24 ? chunkSize - 24 : 0) / frameBytes, 0xFFFFFFFFu));
  sample.m_c5Rate = format.sampleRate;
  imported.Decode(descriptor, data);
  imported.SetName(from_ustring(static_cast<CharEncoding>(m_modFormat.charset), ComposeSampleNameFromTags(tags)));
  sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

}  // namespace Korvane
