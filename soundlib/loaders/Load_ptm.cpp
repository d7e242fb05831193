// The probe and reader of PolyTracker modules: a 608-byte header, 80-byte sample headers, packed
// patterns placed by a table of paragraph offsets, and delta-coded sample data. Commands 0..15 are
// MOD commands; 16..23 are PolyTracker's own. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Patterns are always created with 64 rows. In the packed data a zero byte only ends a row, so the
// row count comes from here and not from the file.
constexpr std::uint32_t kRowsPerPattern = 64;

// The 608-byte header is read at file offset 0, and its uint16le fields are little-endian. One
// 80-byte sample header per sample follows it directly.
struct PTMFileHeader {
  char songName[28];
  std::uint8_t endOfText;  // 0x1A
  std::uint8_t versionLow;
  std::uint8_t versionHigh;
  std::uint8_t reserved1;
  uint16le orderCount;
  uint16le sampleCount;
  uint16le patternCount;
  uint16le channelCount;
  uint16le flags;
  uint16le reserved2;
  char magic[4];  // "PTMF"
  std::uint8_t reserved3[16];
  std::uint8_t panPositions[32];
  std::uint8_t orders[256];
  uint16le patternOffsets[128];  // paragraphs

  bool IsValid() const {
    return MagicEquals(magic, "PTMF") && endOfText == 0x1A && versionHigh <= 2 && flags == 0 && channelCount >= 1 &&
           channelCount <= 32 && orderCount >= 1 && orderCount <= 256 && sampleCount >= 1 && sampleCount <= 255 &&
           patternCount >= 1 && patternCount <= 128;
  }
  // This is the size of the sample header block, for example 3 samples give 240 bytes. The import
  // rejects the file unless all of it can be read.
  std::uint64_t BytesAfterHeader() const { return sampleCount * 80ull; }
};
static_assert(sizeof(PTMFileHeader) == 608);

struct PTMSampleHeader {
  enum Flags : std::uint8_t { TypeMask = 0x03, TypeSampled = 1, Loop = 0x04, PingPong = 0x08, SixteenBit = 0x10 };

  std::uint8_t flags;
  char fileName[12];
  std::uint8_t volume;
  uint16le c4Speed;
  uint16le segment;
  uint32le dataOffset;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;  // exclusive
  std::uint8_t playerData[14];
  char name[28];
  char magic[4];

  // Sets the sample from the header and returns how its data is stored.
  SampleDataFormat ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeS3m);
    // The volume is clamped to 0..64 and then scaled by four, so 40 becomes 160 and 90 becomes
    // 256.
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint32_t>(volume, 64) * 4);
    sample.m_c5Rate = c4Speed * 2u;
    CopyFixedNameField(sample.m_fileName, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, fileName));
    SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::DeltaPcm);
    // For any type other than sampled, length and loop are not taken from the header, and the
    // 8-bit delta format is returned unchanged.
    if ((flags & TypeMask) != TypeSampled)
      return format;
    sample.m_length = length;
    sample.m_loopStart = loopStart;
    // A non-empty loop has its stored end lowered by one, for example start 0 and end 100 give 99.
    // An empty or reversed loop is kept as stored.
    sample.m_loopEnd = loopStart < loopEnd ? loopEnd - 1 : loopEnd;
    if (flags & Loop)
      sample.m_flags |= SampleFlagLoop;
    if (flags & PingPong)
      sample.m_flags |= SampleFlagPingPongLoop;
    if (flags & SixteenBit) {
      format =
          SampleDataFormat(16, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::PtmDelta16);
      // For 16-bit data the header counts bytes, so halving gives frames, for example 2000 bytes
      // give 1000 frames.
      sample.m_length /= 2;
      sample.m_loopStart /= 2;
      sample.m_loopEnd /= 2;
    }
    return format;
  }
};
static_assert(sizeof(PTMSampleHeader) == 80);

// PolyTracker's own commands 16..23.
constexpr std::array<EffectType, 8> kPolyTrackerEffects = {
    EffectType::SetGlobalVolume,           EffectType::Retrigger,
    EffectType::FineDepthVibrato,          EffectType::SemitoneStepUp,
    EffectType::SemitoneStepDown,          EffectType::SemitoneStepUpRetrigger,
    EffectType::SemitoneStepDownRetrigger, EffectType::OffsetBackwardsFromEnd,
};

// The parameter is always kept. Commands 0..15 go through the MOD translation, 16..23 index the
// table above, and anything higher clears the command. Panning and global volume then get their
// parameters adjusted.
void ConvertPTMCommand(PatternCell& cell, std::uint8_t command, std::uint8_t param) {
  cell.param = param;
  if (command < 16) {
    TranslateMODEffect(cell, command, param);
  } else if (command < 24) {
    cell.command = kPolyTrackerEffects[command - 16];
  } else {
    cell.command = EffectType::None;
    return;
  }
  if (cell.command == EffectType::SetPanning) {
    cell.command = EffectType::ExtendedGroupS;
    // The 0..255 pan becomes an S8x nibble. 0x40 gives 8, then 7, so 0x87. 0 is raised to 1 and
    // gives 0x80. 0xFF gives 31, then 30, masked to 14, so 0x8E.
    cell.param = static_cast<std::uint8_t>(0x80 | ((std::max(param >> 3, 1) - 1) & 15));
  } else if (cell.command == EffectType::SetGlobalVolume) {
    // The value is clamped to 64 and then doubled, so both 64 and 100 give 128.
    cell.param = static_cast<std::uint8_t>(std::min<std::uint8_t>(param, 64) * 2);
  }
}

// Reading starts at the file's current position and stops after 64 row ends or when the data runs
// out. In a non-zero byte, the low 5 bits select the channel, and bits 0x20, 0x40 and 0x80
// announce note and instrument, command, and volume.
void ReadPTMPattern(zrk::IO::FileReader& file, Pattern& pattern, std::uint16_t channels) {
  std::uint32_t row = 0;
  while (row < kRowsPerPattern && file.can_read(1)) {
    const std::uint8_t b = file.read_int_le<std::uint8_t>();
    if (b == 0) {
      row++;
      continue;
    }
    const std::uint16_t chn = b & 31;
    PatternCell scratch;
    // Cells for channels beyond the song's count are still parsed, into a scratch cell, so the
    // following bytes stay in step.
    PatternCell& cell = chn < channels ? pattern.GetCell(row, chn) : scratch;
    if (b & 0x20) {
      std::array<std::uint8_t, 2> bytes{};
      file.read_struct(bytes);
      // Bytes that are neither a regular note nor a note cut are stored as no note.
      cell.note = (IsRegularNote(bytes[0]) || bytes[0] == NoteCut) ? bytes[0] : NoteNone;
      cell.instr = bytes[1];
    }
    if (b & 0x40) {
      std::array<std::uint8_t, 2> bytes{};
      file.read_struct(bytes);
      ConvertPTMCommand(cell, bytes[0], bytes[1]);
    }
    if (b & 0x80) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = file.read_int_le<std::uint8_t>();
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbePTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<PTMFileHeader>(file, fileSize);
}

bool CSoundFile::ImportPTM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  PTMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  // A header-only load returns before any song state is changed.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypePtm);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);
  m_modFormat.typeLong = "PolyTracker";
  m_modFormat.type = "ptm";
  char version[8];
  // The low byte is printed as two hex digits, so versionHigh 2 with versionLow 0x03 gives
  // "PolyTracker 2.03".
  std::snprintf(version, sizeof(version), "%02x", header.versionLow);
  m_modFormat.tracker = "PolyTracker " + std::to_string(header.versionHigh) + "." + version;
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  m_nChannels = header.channelCount;
  m_nSamples = header.sampleCount;

  OrderSequence& orders = Order();
  orders.Resize(header.orderCount);
  for (std::size_t i = 0; i < orders.size(); i++)
    orders[i] = header.orders[i] == 255 ? kOrderEndOfSong : header.orders[i] == 254 ? kOrderSkip : header.orders[i];

  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    // The pan nibble 0..15 maps to 4..244, for example 8 gives 132.
    m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>((header.panPositions[chn] & 15) * 16 + 4);
  }

  // The sample headers come from a separate sub-reader, so seeking to sample data on file does not
  // move the header reading. Samples are numbered from 1.
  zrk::IO::FileReader sampleHeaders = file.read_chunk(header.BytesAfterHeader());
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    PTMSampleHeader sampleHeader;
    sampleHeaders.read_struct(sampleHeader);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
    SampleRecord& sample = m_Samples[smp];
    const SampleDataFormat format = sampleHeader.ToSample(sample);
    // Sample data sits at the absolute dataOffset. It is decoded only when samples are requested,
    // the length is non-zero and the seek succeeds.
    if ((loadFlags & LoadSamples) && sample.m_length != 0 && file.seek(sampleHeader.dataOffset))
      format.DecodeInto(sample, file);
  }

  // Without LoadPatterns the song keeps its orders and samples but has no patterns.
  if (!(loadFlags & LoadPatterns))
    return true;
  m_Patterns.SetCount(header.patternCount);
  for (std::uint16_t pat = 0; pat < header.patternCount; pat++) {
    if (!m_Patterns.Insert(pat, kRowsPerPattern))
      continue;
    const std::uint16_t offset = header.patternOffsets[pat];
    // Offsets count 16-byte paragraphs, so 0x40 means byte 1024. An offset of 0, or a failed seek,
    // leaves the inserted pattern empty.
    if (offset == 0 || !file.seek(offset * 16u))
      continue;
    ReadPTMPattern(file, m_Patterns[pat], m_nChannels);
  }
  return true;
}

}  // namespace Korvane
