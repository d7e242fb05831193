// The probe and reader of MultiTracker modules: a pool of single-channel tracks from which a table
// builds each pattern, MOD-numbered effects, and unsigned 8- or 16-bit samples. Called through the
// format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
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

// Tracks are stored at this fixed stride of 64 rows of 3 bytes each, whatever rowsPerTrack says:
// both the size check and the pool offsets use 192 bytes per track.
constexpr std::uint32_t kTrackBytes = 192;
// Each pattern's table row always holds 32 little-endian track numbers, 64 bytes, even when
// channelCount is smaller.
constexpr std::uint32_t kTableColumns = 32;
constexpr std::uint32_t kCommentLineLength = 39;

struct MTMFileHeader {
  char magic[3];         // "MTM"
  std::uint8_t version;  // major in the high nibble
  char songName[20];
  uint16le trackCount;
  std::uint8_t lastPattern;
  std::uint8_t lastOrder;
  uint16le commentLength;
  std::uint8_t sampleCount;
  std::uint8_t attribute;
  std::uint8_t rowsPerTrack;  // 0 means 64
  std::uint8_t channelCount;
  std::uint8_t panPositions[32];

  bool IsValid() const {
    return magic[0] == 'M' && magic[1] == 'T' && magic[2] == 'M' && version <= 0x1F && lastOrder < 128 &&
           rowsPerTrack <= 64 && channelCount >= 1 && channelCount <= 32;
  }
  // Sums the sample headers, the 128-byte order table, the comment, the track pool and the pattern
  // table, in 64-bit so large counts cannot wrap; sample data is not included. Example: 2 samples,
  // no comment, 10 tracks, lastPattern 1 gives 74 + 128 + 0 + 1920 + 128 = 2250 bytes.
  std::uint64_t BytesAfterHeader() const {
    return sampleCount * 37ull + 128 + commentLength + trackCount * std::uint64_t{kTrackBytes} +
           (lastPattern + 1ull) * kTableColumns * 2;
  }
};
static_assert(sizeof(MTMFileHeader) == 66);

struct MTMSampleHeader {
  char name[22];
  uint32le length;  // bytes
  uint32le loopStart;
  uint32le loopEnd;
  std::int8_t finetune;  // eighths of a semitone
  std::uint8_t volume;
  std::uint8_t attribute;  // bit 0: 16-bit data

  void ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeNone);
    // A volume of 64 or more gives the maximum of 256, e.g. 16 becomes 64.
    sample.m_volume = static_cast<std::uint16_t>(std::min(volume * 4, 256));
    // Headers of 2 bytes or less leave an empty sample that keeps only the reset state and the
    // volume.
    if (length <= 2)
      return;
    sample.m_length = length;
    sample.m_loopStart = loopStart;
    if (loopEnd == 0) {
      sample.m_loopStart = 0;
    } else {
      // The stored loop end is inclusive.
      sample.m_loopEnd = std::min<std::uint32_t>(loopEnd - 1, sample.m_length);
      // The loop must be more than 4 bytes long, e.g. start 100 with end 105 is dropped and both
      // points are zeroed; this check is made on byte offsets, before a 16-bit sample is halved.
      if (sample.m_loopEnd > sample.m_loopStart + 4ull)
        sample.m_flags |= SampleFlagLoop;
      else
        sample.m_loopStart = sample.m_loopEnd = 0;
    }
    sample.m_finetune = finetune;
    // The rate depends only on finetune, scaled by 16 into the transpose's finer steps.
    sample.m_c5Rate = TransposeToRate(0, static_cast<std::int8_t>(finetune * 16));
    // Lengths were in bytes, so 16-bit data halves them to frames, e.g. 2000 bytes gives 1000
    // frames.
    if (attribute & 1) {
      sample.m_flags |= SampleFlag16Bit;
      sample.m_length /= 2;
      sample.m_loopStart /= 2;
      sample.m_loopEnd /= 2;
    }
  }
};
static_assert(sizeof(MTMSampleHeader) == 37);

// Commands for which this returns true leave the cell with no effect, while note and instrument
// stay. Command 0 with parameter 0 is the empty MOD effect.
bool IsDroppedMTMCommand(std::uint8_t command, std::uint8_t param) {
  if (command == 8 || (command == 0 && param == 0))
    return true;
  if (command == 0xE) {
    const std::uint8_t sub = param >> 4;
    return sub == 0 || sub == 3 || sub == 4 || sub == 6 || sub == 7 || sub == 0xF;
  }
  return false;
}

// Collected over every track of every pattern; PairSpeedAndTempo runs only when both flags end up
// set.
struct SpeedTempoUse {
  bool speed = false;
  bool tempo = false;
};

void ReadMTMTrack(zrk::IO::FileReader track, Pattern& pattern, std::uint16_t channel, SpeedTempoUse& use) {
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    std::array<std::uint8_t, 3> bytes{};
    track.read_struct(bytes);
    PatternCell& cell = pattern.GetCell(row, channel);
    // The top 6 bits hold the note, with 0 meaning none, e.g. 0x04 gives 1 + 37 = 38. The
    // instrument takes the low 2 bits of byte 0 and the high nibble of byte 1, so 0x05 0x2C gives
    // instrument 18 with command 0xC.
    if (bytes[0] > 3)
      cell.note = static_cast<std::uint8_t>((bytes[0] >> 2) + 37);
    cell.instr = static_cast<std::uint8_t>(((bytes[0] & 3) << 4) | (bytes[1] >> 4));
    const std::uint8_t command = bytes[1] & 0x0F;
    std::uint8_t param = bytes[2];
    // MultiTracker slides only up when both nibbles are set.
    if (command == 0xA && param > 0x0F)
      param &= 0xF0;
    // Skipping here also keeps dropped commands out of the speed and tempo tracking.
    if (IsDroppedMTMCommand(command, param))
      continue;
    TranslateMODEffect(cell, command, param);
    use.speed = use.speed || cell.command == EffectType::SetSpeed;
    use.tempo = use.tempo || cell.command == EffectType::SetTempo;
  }
}

// MultiTracker resets the tempo on a speed command and the speed on a tempo command, unless the
// module always gives both together.
void PairSpeedAndTempo(PatternList& patterns) {
  for (const Pattern& pattern : patterns) {
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      // Any single row that holds both commands counts as the module giving them together, and
      // nothing is changed.
      bool speed = false, tempo = false;
      for (const PatternCell& cell : pattern.GetRow(row)) {
        speed = speed || cell.command == EffectType::SetSpeed;
        tempo = tempo || cell.command == EffectType::SetTempo;
      }
      if (speed && tempo)
        return;
    }
  }
  for (Pattern& pattern : patterns) {
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      for (const PatternCell& cell : pattern.GetRow(row)) {
        if (cell.command != EffectType::SetSpeed && cell.command != EffectType::SetTempo)
          continue;
        // A speed gains tempo 125 and a tempo gains speed 6 on the same row, moved to another
        // column if needed.
        EffectPlacement request = cell.command == EffectType::SetSpeed
                                      ? EffectPlacement::Effect(EffectType::SetTempo, 125)
                                      : EffectPlacement::Effect(EffectType::SetSpeed, 6);
        request.Row(row).AllowColumnMove();
        pattern.PlaceEffect(request);
        // Only the first speed or tempo command of a row gets a companion, so each row gains at
        // most one effect.
        break;
      }
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeMTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<MTMFileHeader>(file, fileSize);
}

bool CSoundFile::ImportMTM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  MTMFileHeader header;
  // The whole layout up to the sample data must be readable before any song state is touched.
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeMtm);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);
  m_nSamples = header.sampleCount;
  m_nChannels = header.channelCount;
  m_modFormat.typeLong = "MultiTracker";
  m_modFormat.type = "mtm";
  // e.g. version 0x10 gives "MultiTracker 1.0".
  m_modFormat.tracker =
      "MultiTracker " + std::to_string(header.version >> 4) + "." + std::to_string(header.version & 0x0F);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  // Sample headers follow the 66-byte header directly, and sample slots count from 1.
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    MTMSampleHeader sampleHeader;
    file.read_struct(sampleHeader);
    sampleHeader.ToSample(m_Samples[smp]);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
  }

  // All 32 channels are reset, also those past channelCount. The pan nibble maps to 8..248, e.g. 7
  // gives 120.
  for (std::uint16_t chn = 0; chn < kTableColumns; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>((header.panPositions[chn] & 0x0F) * 16 + 8);
  }

  // The order table always takes 128 bytes. IsValid keeps lastOrder below 128, so the first
  // lastOrder + 1 entries stay in range.
  std::array<std::uint8_t, 128> orderBytes{};
  file.read_struct(orderBytes);
  OrderSequence& orders = Order();
  orders.Resize(header.lastOrder + 1u);
  for (std::size_t i = 0; i < orders.size(); i++)
    orders[i] = orderBytes[i] == 0xFF ? kOrderEndOfSong : orderBytes[i] == 0xFE ? kOrderSkip : orderBytes[i];

  const std::uint32_t rows = header.rowsPerTrack == 0 ? 64 : header.rowsPerTrack;
  // Reading the pool as one chunk moves the file to the pattern table that follows it.
  const zrk::IO::FileReader trackPool = file.read_chunk(header.trackCount * std::uint64_t{kTrackBytes});

  SpeedTempoUse use;
  const std::uint16_t patternCount = static_cast<std::uint16_t>(header.lastPattern + 1u);
  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(patternCount);
  for (std::uint16_t pat = 0; pat < patternCount; pat++) {
    // The table bytes are still consumed when patterns are not loaded, so the comment and the
    // samples are read from their right offsets.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, rows)) {
      file.skip(kTableColumns * 2);
      continue;
    }
    for (std::uint16_t column = 0; column < kTableColumns; column++) {
      const std::uint16_t track = file.read_int_le<std::uint16_t>();
      // Track numbers count from 1, with 0 for an empty column, so track 3 starts at byte 384 of
      // the pool. Columns past channelCount are read but ignored.
      if (track == 0 || track > header.trackCount || column >= m_nChannels)
        continue;
      ReadMTMTrack(trackPool.get_chunk_at((track - 1u) * std::uint64_t{kTrackBytes}, kTrackBytes), m_Patterns[pat],
                   column, use);
    }
  }
  if (use.speed && use.tempo)
    PairSpeedAndTempo(m_Patterns);

  // The comment lies between the pattern table and the sample data, so it must be read before the
  // samples.
  if (header.commentLength != 0) {
    // Lines of 39 characters, each followed by one byte that is not part of the text.
    m_songMessage.LoadFixedWidthLinesFromFile(file, header.commentLength, kCommentLineLength, 1);
  }

  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      SampleRecord& sample = m_Samples[smp];
      // Sample data follows in header order as unsigned PCM, with lengths already converted to
      // frames by ToSample.
      const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                    SampleByteOrder::LittleEndian, SampleEncoding::UnsignedPcm);
      format.DecodeInto(sample, file);
    }
  }
  m_nMinPeriod = 64;
  m_nMaxPeriod = 32767;
  return true;
}

}  // namespace Korvane
