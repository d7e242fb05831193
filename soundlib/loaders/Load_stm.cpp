// The probe and reader of Scream Tracker 2 songs (.stm): a 48-byte header without a magic, 31
// sample headers, the order list, patterns of four channels and the sample data. The header is
// checked field by field, since that is all that tells the format apart. Called through the format
// loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/loaders/ST2Commands.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every pattern has 64 rows of 4 channels, and the file always holds 31 sample headers.
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kChannels = 4;
constexpr std::uint16_t kSampleCount = 31;

// There is no magic, so IsValid has to tell the format apart from its field values alone.
struct STMFileHeader {
  char songName[20];
  char trackerName[8];
  std::uint8_t endOfFile;  // 0x1A, or 2 in some files
  std::uint8_t fileType;   // 2 for a song
  std::uint8_t majorVersion;
  std::uint8_t minorVersion;
  std::uint8_t tempoByte;  // speed in the high nibble
  std::uint8_t patternCount;
  std::uint8_t globalVolume;
  std::uint8_t reserved[13];

  // Each field must hold one of a few allowed values; the tracker name must pass is_printable_id8.
  bool IsValid() const {
    return (endOfFile == 0x1A || endOfFile == 2) && fileType == 2 && majorVersion == 2 &&
           (minorVersion == 0 || minorVersion == 10 || minorVersion == 20 || minorVersion == 21) &&
           patternCount <= 64 && (globalVolume <= 64 || globalVolume == 0x58) && is_printable_id8(trackerName);
  }
  // Version 2.00 has 64 orders and the others 128. BytesAfterHeader counts 31 × 32 = 992 bytes of
  // sample headers plus 128 orders, and 256 bytes per pattern (one byte per cell at least). E.g.
  // 10 patterns give 3680 bytes, or 3616 for 2.00.
  std::uint32_t OrderCount() const { return minorVersion == 0 ? 64 : 128; }
  // Sample headers, order list and patterns.
  std::uint64_t BytesAfterHeader() const { return patternCount * 256ull + 1120 - (minorVersion == 0 ? 64 : 0); }
};
static_assert(sizeof(STMFileHeader) == 48);

// Lengths and loop points are counted in bytes, which are frames for 8-bit samples.
struct STMSampleHeader {
  char fileName[12];
  std::uint8_t zero;  // 0 or '.'
  std::uint8_t disk;
  uint16le parapointer;
  uint16le length;
  uint16le loopStart;
  uint16le loopEnd;  // 0xFFFF: no loop
  std::uint8_t volume;
  std::uint8_t reserved1;
  uint16le sampleRate;
  std::uint8_t reserved2[6];

  // A length below 2 gives an empty sample. A loop is only set when start is below end, end is not
  // 0xFFFF and start is inside the sample; the end is then clamped to the length. E.g. length 1000
  // with a loop of 200 to 1200 loops 200 to 1000.
  void ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeNone);
    sample.m_c5Rate = sampleRate;
    // Capped at 64 and stored times 4.
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint32_t>(volume, 64) * 4);
    sample.m_loopStart = loopStart;
    sample.m_loopEnd = loopEnd;
    if (length < 2) {
      sample.m_length = 0;
      return;
    }
    sample.m_length = length;
    if (loopStart < loopEnd && loopEnd != 0xFFFF && loopStart < length) {
      sample.m_flags = SampleFlagLoop;
      sample.m_loopEnd = std::min<std::uint32_t>(loopEnd, length);
    }
  }
};
static_assert(sizeof(STMSampleHeader) == 32);

// Skips the packed data of a pattern that is not kept.
void SkipSTMPattern(zrk::IO::FileReader& file) {
  for (std::uint32_t cell = 0; cell < kRowsPerPattern * kChannels; cell++) {
    const std::uint8_t first = file.read_int_le<std::uint8_t>();
    if (first < 0xFB || first > 0xFD)
      file.skip(3);
  }
}

void ReadSTMPattern(zrk::IO::FileReader& file, Pattern& pattern, std::uint8_t minorVersion) {
  ST2PatternJumps jumps;
  for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
    for (std::uint16_t chn = 0; chn < kChannels; chn++) {
      PatternCell& cell = pattern.GetCell(row, chn);
      const std::uint8_t first = file.read_int_le<std::uint8_t>();
      // 0xFC leaves the cell empty, with nothing after it.
      if (first == 0xFC)
        continue;
      if (first == 0xFD) {
        cell.note = NoteCut;
        continue;
      }
      // 0xFB stands for a cell of four zero bytes.
      std::array<std::uint8_t, 3> rest{};
      if (first != 0xFB)
        file.read_struct(rest);
      // The high nibble is the octave and the low nibble the semitone, e.g. 0x23 gives 2 × 12 + 3
      // + 37 = 64. Bytes above 0x5F other than 0xFE leave no note.
      const std::uint8_t note = first == 0xFB ? 0 : first;
      const auto [instrument, volumeAndCommand, param] = rest;
      if (note == 0xFE)
        cell.note = NoteCut;
      else if (note <= 0x5F)
        cell.note = static_cast<std::uint8_t>((note >> 4) * 12 + (note & 0x0F) + 37);
      // The instrument is in the top 5 bits. The volume takes the low 3 bits of that byte plus
      // bits 4 to 7 of the next one shifted down one place. E.g. 0x0D and 0x50 give instrument 1
      // and volume 40 + 5 = 45. Volumes above 64 are left out.
      cell.instr = instrument >> 3;
      const std::uint8_t volume = static_cast<std::uint8_t>((instrument & 0x07) | ((volumeAndCommand >> 1) & 0x78));
      if (volume <= 64) {
        cell.volcmd = VolumeEffectType::SetVolume;
        cell.vol = volume;
      }
      cell.param = param;
      // The low nibble of the second byte is the command. Jump information is collected over the
      // rows and placed after the last one.
      ConvertSTMEffect(cell, volumeAndCommand & 0x0F, row, minorVersion, jumps);
    }
  }
  PlacePendingST2Jump(pattern, jumps);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeSTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<STMFileHeader>(file, fileSize);
}

// The header, its values and the minimum data size are all checked before the module is touched.
bool CSoundFile::ImportSTM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  STMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeStm);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);
  m_modFormat.typeLong = "Scream Tracker 2";
  m_modFormat.type = "stm";
  // Minor versions below 10 get a leading zero, e.g. 2 and 0 give "Scream Tracker 2.00" and 2 and
  // 21 give "2.21".
  m_modFormat.tracker = "Scream Tracker " + std::to_string(header.majorVersion) + "." +
                        (header.minorVersion < 10 ? "0" : "") + std::to_string(header.minorVersion);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_playBehaviour.set(CompatInstrumentOnlySwitches);
  m_nChannels = kChannels;
  m_nSamples = kSampleCount;
  m_nMinPeriod = 64;
  m_nMaxPeriod = 0x7FFF;

  std::uint8_t tempo = header.tempoByte;
  // Versions up to 2.20 stored the speed as a decimal number.
  if (header.minorVersion <= 20)
    tempo = static_cast<std::uint8_t>((tempo / 10) * 16 + tempo % 10);
  if (tempo == 0)
    tempo = 0x60;
  m_nDefaultTempo = ConvertST2Tempo(tempo);
  m_nDefaultSpeed = tempo >> 4;
  // The global volume byte is only used after version 2.10. Values above 64, such as the 0x58 that
  // IsValid allows, are capped at 64 and stored times 4.
  if (header.minorVersion > 10)
    m_nDefaultGlobalVolume = std::min<std::uint32_t>(header.globalVolume, 64) * 4;

  constexpr std::array<std::uint16_t, kChannels> kPans = {192, 64, 192, 64};
  for (std::uint16_t chn = 0; chn < kChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    m_ChannelSettings[chn].m_pan = kPans[chn];
  }

  // Indexed by slot number; entry 0 is unused.
  std::array<std::uint16_t, kSampleCount + 1> parapointers{};
  for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
    STMSampleHeader sampleHeader{};
    // If fewer than 32 bytes remain, the zero-filled header stays, giving an empty sample.
    if (file.can_read(sizeof(sampleHeader)))
      file.read_struct(sampleHeader);
    // Any other value in this byte marks the file as not a song and ends the load.
    if (sampleHeader.zero != 0 && sampleHeader.zero != '.')
      return false;
    sampleHeader.ToSample(m_Samples[smp]);
    const std::string fileName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.fileName);
    CopyFixedNameField(m_Samples[smp].m_fileName, fileName);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(), fileName);
    parapointers[smp] = sampleHeader.parapointer;
  }

  const std::uint32_t orderCount = header.OrderCount();
  // The order list is only read when it is fully present; ValidateSTMOrders then decides whether
  // the file is kept.
  if (file.can_read(orderCount)) {
    OrderSequence& orders = Order();
    orders.Resize(orderCount);
    for (std::uint32_t i = 0; i < orderCount; i++)
      orders[i] = file.read_int_le<std::uint8_t>();
  }
  if (!ValidateSTMOrders(Order()))
    return false;

  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(header.patternCount);
  for (std::uint16_t pat = 0; pat < header.patternCount; pat++) {
    // Patterns that are not kept are still read past, so the sample data behind them can be
    // reached.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, kRowsPerPattern))
      SkipSTMPattern(file);
    else
      ReadSTMPattern(file, m_Patterns[pat], header.minorVersion);
  }

  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
      SampleRecord& sample = m_Samples[smp];
      // Scream Tracker 2 does not load a sample with volume 0.
      if (sample.m_length == 0 || sample.m_volume == 0 || parapointers[smp] <= 3)
        continue;
      // A parapointer counts 16-byte units, e.g. 0x40 is byte 1024. A seek that fails leaves the
      // sample without data.
      if (!file.seek(std::uint32_t{parapointers[smp]} * 16))
        continue;
      SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm)
          .DecodeInto(sample, file);
    }
  }
  return true;
}

}  // namespace Korvane
