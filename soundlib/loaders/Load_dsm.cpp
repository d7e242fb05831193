// The probe and reader of DSIK modules: a RIFF-style chunk file with up to 16 channels, 64-row
// patterns using MOD commands, and one chunk per sample. Called through the format loader table.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kRows = 64;
// A PATT chunk holds at least its header, the pattern's length and one end byte per row.
constexpr std::uint32_t kMinimumPatternChunk = 8 + 2 + kRows;

struct DSMChunkHeader {
  char id[4];
  uint32le length;
};
static_assert(sizeof(DSMChunkHeader) == 8);

struct DSMSongHeader {
  char songName[28];
  char unused1[6];
  uint16le restartPos;
  uint16le numOrders;
  char unused2[2];
  uint16le numPatterns;
  uint16le numChannels;
  std::uint8_t globalVolume;
  std::uint8_t masterVolume;  // bits 0-6; 0x80 automatic
  std::uint8_t speed;
  std::uint8_t tempo;
  std::uint8_t panPos[16];
  std::uint8_t orders[128];

  bool IsValid() const { return numOrders <= 128 && numChannels <= 16 && numPatterns <= 256 && restartPos <= 128; }
};
static_assert(sizeof(DSMSongHeader) == 192);

struct DSMSampleHeader {
  enum Flags : std::uint16_t { Loop = 0x01, Signed = 0x02, SixteenBit = 0x04, Delta = 0x40 };
  char fileName[13];
  uint16le flags;
  std::uint8_t volume;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  char unused[4];
  uint32le sampleRate;
  char name[28];
};
static_assert(sizeof(DSMSampleHeader) == 64);

// Checks the file start and positions the reader at the "SONG" chunk's data; the caller reads the
// chunk header that follows. Works on FileReader and MemoryReader.
template <typename Reader>
bool ReadDSMStart(Reader& file, DSMChunkHeader& songChunk) {
  std::array<char, 12> start{};
  if (!file.read_struct(start))
    return false;
  const auto is = [&start](std::size_t at, const char* magic) {
    return std::equal(magic, magic + 4, start.begin() + at);
  };
  if (is(0, "RIFF") && is(8, "DSMF")) {
    // the chunks follow at once
  } else if (is(0, "DSMF")) {
    file.skip_void(4);  // 16 bytes in all
  } else {
    return false;
  }
  return file.read_struct(songChunk) && MagicEquals(songChunk.id, "SONG");
}

void ConvertDSMCommand(PatternCell& cell, std::uint8_t command, std::uint8_t param) {
  if (command == 0x11 || command == 0x12) {
    command = command == 0x11 ? 1 : 2;
  } else if (command == 0x13) {
    // A fixed extra-fine command of its own, whatever the parameter.
    command = 0x21;
    param = 0x91;
  } else if (command >= 0x20 && command <= 0x2F) {
    command = 9;
  } else if (command > 0x10) {
    return;
  }
  TranslateMODEffect(cell, command, param);
}

void ReadDSMPattern(zrk::IO::FileReader& chunk, Pattern& pattern, std::uint16_t channels) {
  chunk.skip(2);  // the pattern's length
  std::uint32_t row = 0;
  while (row < kRows && chunk.can_read(1)) {
    const std::uint8_t flag = chunk.read_int_le<std::uint8_t>();
    if (flag == 0) {
      row++;
      continue;
    }
    const std::uint16_t chn = flag & 0x0F;
    PatternCell scratch;
    PatternCell& cell = chn < channels ? pattern.GetCell(row, chn) : scratch;
    if (flag & 0x80) {
      const std::uint8_t note = chunk.read_int_le<std::uint8_t>();
      if (note >= 1 && note <= 108)
        cell.note = static_cast<std::uint8_t>(note + 12);
      else if (note > 108)
        cell.note = note;
    }
    if (flag & 0x40)
      cell.instr = chunk.read_int_le<std::uint8_t>();
    if (flag & 0x20) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = std::min<std::uint8_t>(chunk.read_int_le<std::uint8_t>(), 64);
    }
    if (flag & 0x10) {
      std::array<std::uint8_t, 2> effect{};
      chunk.read_struct(effect);
      ConvertDSMCommand(cell, effect[0], effect[1]);
    }
  }
}

// SONG counts the patterns, and a pattern that plays sample n needs the first n INST chunks (samples
// are numbered by their order in the file): a file without them was cut before them.
void NoteMissingDSMChunks(const zrk::IO::FileReader& file, std::uint32_t declaredPatterns, std::uint32_t patternChunks,
                          const std::bitset<256>& samplesNamed, std::uint32_t sampleChunks) {
  std::uint32_t highestSample = 0;
  for (std::uint32_t smp = 0; smp < samplesNamed.size(); smp++) {
    if (samplesNamed[smp])
      highestSample = smp;
  }
  std::uint64_t absent = 0;
  if (declaredPatterns > patternChunks)
    absent += (declaredPatterns - patternChunks) * std::uint64_t{kMinimumPatternChunk};
  if (highestSample > sampleChunks)
    absent += (highestSample - sampleChunks) * std::uint64_t{sizeof(DSMChunkHeader) + sizeof(DSMSampleHeader)};
  file.note_absent_bytes(absent);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeDSM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  (void)fileSize;
  if (!file.can_read(12))
    return ProbeNeedMoreData;
  std::array<char, 4> head{};
  file.peek_raw(head);
  // The short form needs four more bytes before the chunk header.
  if (!file.can_read((std::equal(head.begin(), head.end(), "DSMF") ? 16 : 12) + sizeof(DSMChunkHeader)))
    return ProbeNeedMoreData;
  DSMChunkHeader songChunk;
  return ReadDSMStart(file, songChunk) ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportDSM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DSMChunkHeader songChunk;
  if (!ReadDSMStart(file, songChunk))
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  DSMSongHeader song;
  zrk::IO::FileReader songData = file.read_chunk(songChunk.length);
  songData.read_struct_partial(song);  // a shorter chunk keeps what it holds
  if (!song.IsValid())
    return false;

  InitializeForLoad(ModTypeDsm);
  m_modFormat.typeLong = "DSIK Format";
  m_modFormat.type = "dsm";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, song.songName);

  m_nChannels = std::max<std::uint16_t>(song.numChannels, 1);
  m_nDefaultSpeed = song.speed;
  m_nDefaultTempo = song.tempo * 10000u;
  m_nDefaultGlobalVolume = (song.globalVolume == 0 || song.globalVolume > 64) ? 256u : song.globalVolume * 4u;
  if (song.masterVolume == 0x80)
    m_nSamplePreAmp = std::min(256u / m_nChannels, 128u);
  else
    m_nSamplePreAmp = song.masterVolume & 0x7Fu;

  for (std::uint16_t chn = 0; chn < 16; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    if (song.panPos[chn] <= 128)
      m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>(song.panPos[chn] * 2);
  }

  OrderSequence& orders = Order();
  const std::uint16_t orderCount = std::min<std::uint16_t>(song.numOrders, 128);
  orders.Resize(orderCount);
  for (std::uint16_t i = 0; i < orderCount; i++)
    orders[i] = song.orders[i] == 0xFF ? kOrderEndOfSong : song.orders[i] == 0xFE ? 0xFFFE : song.orders[i];
  if (song.restartPos < orderCount)
    orders.SetRestartPosition(song.restartPos);

  std::uint16_t patternIndex = 0;
  std::uint32_t patternChunks = 0, sampleChunks = 0;
  DSMChunkHeader chunkHeader;
  // Fewer bytes than a chunk header end the chunks: a look for one more, not data the file lacks.
  while (file.can_read(sizeof(chunkHeader)) && file.read_struct(chunkHeader)) {
    zrk::IO::FileReader chunk = file.read_chunk(chunkHeader.length);
    if (MagicEquals(chunkHeader.id, "PATT"))
      patternChunks++;
    else if (MagicEquals(chunkHeader.id, "INST"))
      sampleChunks++;
    if (MagicEquals(chunkHeader.id, "PATT") && (loadFlags & LoadPatterns)) {
      if (!m_Patterns.Insert(patternIndex, kRows))
        continue;
      ReadDSMPattern(chunk, m_Patterns[patternIndex], m_nChannels);
      patternIndex++;
    } else if (MagicEquals(chunkHeader.id, "INST") && m_nSamples < MaxSamples) {
      const std::uint16_t smp = ++m_nSamples;
      DSMSampleHeader header;
      chunk.read_struct_partial(header);
      SampleRecord& sample = m_Samples[smp];
      sample.ResetForType(ModTypeDsm);
      CopyFixedNameField(sample.m_fileName,
                         zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.fileName));
      sample.m_c5Rate = header.sampleRate;
      if (header.flags & DSMSampleHeader::Loop)
        sample.m_flags |= SampleFlagLoop;
      sample.m_length = header.length;
      sample.m_loopStart = header.loopStart;
      sample.m_loopEnd = header.loopEnd;
      sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(header.volume, 64) * 4);
      CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                         zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.name));
      if (loadFlags & LoadSamples) {
        const std::uint16_t flags = header.flags;
        const SampleEncoding encoding = (flags & DSMSampleHeader::Delta)    ? SampleEncoding::DeltaPcm
                                        : (flags & DSMSampleHeader::Signed) ? SampleEncoding::SignedPcm
                                                                            : SampleEncoding::UnsignedPcm;
        const SampleDataFormat format((flags & DSMSampleHeader::SixteenBit) ? 16 : 8, SampleChannelLayout::Mono,
                                      SampleByteOrder::LittleEndian, encoding);
        format.DecodeInto(sample, chunk);
      }
    }
  }
  NoteMissingDSMChunks(file, song.numPatterns, patternChunks, m_Patterns.InstrumentsNamed(), sampleChunks);
  return true;
}

}  // namespace Korvane
