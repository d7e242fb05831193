// The probe and reader of DigiBooster 1.x modules: a MOD derivative with 1 to 8 channels, 31
// samples and 64-row patterns of ProTracker cells, optionally packed with a channel mask per row.
// Called through the format loader table.
#include <algorithm>
#include <cstdint>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every pattern has exactly this many rows; it sizes both the unpacked pattern block (channels ×
// 64 × 4 bytes) and the row-mask array of a packed one.
constexpr std::uint32_t kRows = 64;
// Header entry i fills sample slot i + 1, so slots 1 to 31 are used.
constexpr std::uint16_t kSamples = 31;

// Big-endian numbers, read through read_int_be.
struct DIGIFileHeader {
  char signature[20];  // "DIGI Booster module" and NUL
  char versionText[4];
  std::uint8_t version;  // high nibble major, low nibble minor
  std::uint8_t channels;
  std::uint8_t packEnable;
  char unused[19];
  std::uint8_t lastPattern;
  std::uint8_t lastOrder;
  std::uint8_t orders[128];
  std::uint8_t sampleLength[kSamples][4];
  std::uint8_t loopStart[kSamples][4];
  std::uint8_t loopLength[kSamples][4];
  std::uint8_t volume[kSamples];
  std::uint8_t finetune[kSamples];

  // The compare covers all 20 bytes of kSignature, including its trailing NUL. Allowing at most 8
  // channels keeps the packed mask bit 0x80 >> chn inside one byte.
  bool IsValid() const {
    static constexpr char kSignature[20] = "DIGI Booster module";
    return std::equal(std::begin(kSignature), std::end(kSignature), signature) && channels >= 1 && channels <= 8 &&
           lastOrder < 128;
  }
};
// All members are bytes, so there is no padding: 176 fixed bytes plus 3 × 31 × 4 plus 2 × 31 give
// 610, the amount read_struct must find.
static_assert(sizeof(DIGIFileHeader) == 610);

// The most significant byte comes first: bytes 00 01 02 00 give 0x00010200, which is 66048.
std::uint32_t BigEndian32(const std::uint8_t (&bytes)[4]) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

void ReadDIGICell(zrk::IO::FileReader& file, PatternCell& cell) {
  const auto [command, param] = ReadMODCell(file, cell);
  TranslateMODEffect(cell, command, param);
  if (cell.command == EffectType::ExtendedGroupE) {
    // DigiBooster's own extended commands: backwards play, a note cut, and the S3M-style
    // high offset.
    if ((cell.param & 0xF0) == 0x30) {
      cell.command = EffectType::PlayBackwardsFromEnd;
      cell.param &= 0x0F;
    } else if (cell.param == 0x40) {
      // E40 becomes a note cut in the note column, replacing any note there, and leaves no effect.
      cell.note = NoteCut;
      cell.command = EffectType::None;
      cell.param = 0;
    } else if ((cell.param & 0xF0) == 0x80) {
      cell.command = EffectType::ExtendedGroupS;
      // The low nibble carries over: E85 becomes SA5.
      cell.param = static_cast<std::uint8_t>(0xA0 | (cell.param & 0x0F));
    }
  } else if (cell.command == EffectType::SetPanning) {
    cell.command = EffectType::None;
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeDIGI(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  (void)fileSize;
  DIGIFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportDIGI(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DIGIFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeDigi);
  InitAllChannels();
  m_nChannels = header.channels;
  // IsValid guarantees at least one channel, so the division is defined: 4 channels give 64, and 8
  // give 32.
  m_nSamplePreAmp = 256 / m_nChannels;
  m_nSamples = kSamples;
  m_modFormat.typeLong = "DigiBooster";
  m_modFormat.type = "digi";
  m_modFormat.tracker =
      zrk::ustring_bytes(zrk::format_message("Digi Booster {}.{}", header.version >> 4, header.version & 0x0F));
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);

  OrderSequence& orders = Order();
  const std::uint32_t orderCount = std::min(header.lastOrder + 1u, 128u);
  orders.Resize(orderCount);
  for (std::uint32_t i = 0; i < orderCount; i++)
    orders[i] = header.orders[i];

  for (std::uint16_t smp = 0; smp < kSamples; smp++) {
    SampleRecord& sample = m_Samples[smp + 1];
    sample.ResetForType(ModTypeMod);
    sample.m_length = BigEndian32(header.sampleLength[smp]);
    sample.m_loopStart = BigEndian32(header.loopStart[smp]);
    const std::uint32_t loopLength = BigEndian32(header.loopLength[smp]);
    // The sum is done in 64 bits and capped, so a loop start near the top of the range plus a
    // length cannot wrap around to a small end.
    sample.m_loopEnd =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{sample.m_loopStart} + loopLength, 0xFFFFFFFF));
    if (loopLength != 0)
      sample.m_flags |= SampleFlagLoop;
    sample.ClampLoopPoints();
    // Header volumes 0 to 64 map to 0 to 256; anything above 64 counts as 64, so 80 also gives
    // 256.
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(header.volume[smp], 64) * 4);
    // The low nibble moves to the high nibble and is read as signed: 0x07 gives 112, 0x08 gives
    // -128, and 0x0F gives -16.
    sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>((header.finetune[smp] & 0x0F) << 4));
  }

  char title[32];
  file.read_struct(title);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, title);
  for (std::uint16_t smp = 1; smp <= kSamples; smp++) {
    char name[30];
    file.read_struct(name);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name));
  }

  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(header.lastPattern + 1u);
  // Every stored pattern is read or skipped even when patterns are not wanted, so the reader ends
  // at the sample data either way.
  for (std::uint32_t pat = 0; pat <= header.lastPattern; pat++) {
    zrk::IO::FileReader data;
    if (header.packEnable) {
      // A packed pattern starts with a big-endian byte count; with fewer than 2 bytes left, the
      // count is taken as 0.
      const std::uint16_t size = file.can_read(2) ? file.read_int_be<std::uint16_t>() : 0;
      data = file.read_chunk(size);
    } else {
      data = file.read_chunk(std::uint64_t{m_nChannels} * kRows * 4);
    }
    // The slice was taken before this check, so a pattern that is not loaded or not inserted still
    // advances the file.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(static_cast<std::uint16_t>(pat), kRows))
      continue;
    Pattern& pattern = m_Patterns[static_cast<std::uint16_t>(pat)];
    if (header.packEnable) {
      std::uint8_t masks[kRows];
      data.read_struct(masks);
      for (std::uint32_t row = 0; row < kRows; row++) {
        for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
          // Bit 7 is channel 0 and bit 0 is channel 7: mask 0xA0 reads channels 0 and 2 only, and
          // the other cells stay empty.
          if (masks[row] & (0x80 >> chn))
            ReadDIGICell(data, pattern.GetCell(row, chn));
        }
      }
    } else {
      // Unpacked data is stored channel by channel: all 64 rows of channel 0, then all of channel
      // 1, and so on.
      for (std::uint16_t chn = 0; chn < m_nChannels; chn++)
        for (std::uint32_t row = 0; row < kRows; row++)
          ReadDIGICell(data, pattern.GetCell(row, chn));
    }
  }

  if (loadFlags & LoadSamples) {
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::SignedPcm);
    for (std::uint16_t smp = 1; smp <= kSamples; smp++)
      format.DecodeInto(m_Samples[smp], file);
  }
  return true;
}

}  // namespace Korvane
