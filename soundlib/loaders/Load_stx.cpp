// The probe and reader of STX files: Scream Tracker 2 songs converted into a Scream Tracker 3-like
// container (parapointer tables, 80-byte S3M sample headers, packed patterns of four channels) that
// keeps Scream Tracker 2's effects. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/S3MTools.hpp"
#include "soundlib/loaders/S3MPacking.hpp"
#include "soundlib/loaders/ST2Commands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every STX pattern has 64 rows; the same count sizes each inserted pattern and bounds the
// packed-row reader.
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kChannels = 4;
// 0x840 is 2112 bytes. It is the upper bound for the header's size field and for every per-pattern
// size word.
constexpr std::uint16_t kMaxPatternSize = 0x840;
// When the header's size field holds this value, the patterns are read as having no leading size
// word.
constexpr std::uint16_t kNoSizeWords = 0x1A;

// Read from the file with read_struct, so the field order and widths are the on-disk layout; the
// static_assert below holds it at 64 bytes.
struct STXFileHeader {
  char songName[20];
  char trackerName[8];
  uint16le firstPatternSize;  // 0x1A: the patterns carry no size word
  uint16le reserved1;
  uint16le patternTable;  // parapointers
  uint16le sampleTable;
  uint16le channelTable;
  uint32le reserved2;
  std::uint8_t globalVolume;
  std::uint8_t tempoByte;  // speed in the high nibble
  uint32le reserved3;
  uint16le patternCount;
  uint16le sampleCount;
  uint16le orderCount;
  char reserved4[6];
  char magic[4];  // "SCRM"

  // All these conditions must hold. The order count is accepted up to 0x81 or exactly 0x101, and
  // the global volume up to 64 or exactly 0x58. The size field is either 0x1A or a size from 64 to
  // 0x840.
  bool IsValid() const {
    return MagicEquals(magic, "SCRM") &&
           (firstPatternSize == kNoSizeWords || (firstPatternSize >= 64 && firstPatternSize <= kMaxPatternSize)) &&
           reserved1 == 0 && reserved2 == 0 && reserved3 == 1 && patternCount <= 64 && sampleCount <= 96 &&
           (orderCount <= 0x81 || orderCount == 0x101) && (globalVolume <= 64 || globalVolume == 0x58) &&
           is_printable_id8(trackerName);
  }
  // The end of the furthest of the three tables.
  std::uint64_t TablesEnd() const {
    // Table offsets are stored in 16-byte units and computed in 64 bits. Example: channelTable 4
    // with 10 orders ends at 64 + 10*5 + 32 = 146.
    return std::max({patternTable * 16ull + patternCount * 2ull, sampleTable * 16ull + sampleCount * 2ull,
                     channelTable * 16ull + orderCount * 5ull + 32});
  }
};
// The struct must have no padding, or read_struct would misplace the magic and counts.
static_assert(sizeof(STXFileHeader) == 64);

// Jumps that the effect conversion collects across the whole pattern are placed only after every
// row is read.
void UnpackSTXPattern(zrk::IO::FileReader& file, Pattern& pattern) {
  ST2PatternJumps jumps;
  // The info byte selects the fields that follow, in file order: bit 0x20 for note and instrument,
  // 0x40 for volume, 0x80 for command and parameter.
  const auto readCell = [&](std::uint8_t info, PatternCell& cell, std::uint32_t row) {
    if (info & 0x20) {
      const std::uint8_t note = file.read_int_le<std::uint8_t>();
      cell.instr = file.read_int_le<std::uint8_t>();
      SetS3MPackedNote(cell, note, NoteMin + 36);  // Scream Tracker 2 counts octaves from our octave 3
    }
    if (info & 0x40) {
      cell.volcmd = VolumeEffectType::SetVolume;
      // Volumes above 64 are clamped, so a stored 80 becomes 64.
      cell.vol = std::min<std::uint8_t>(file.read_int_le<std::uint8_t>(), 64);
    }
    if (info & 0x80) {
      const std::uint8_t command = file.read_int_le<std::uint8_t>();
      cell.param = file.read_int_le<std::uint8_t>();
      // Only the low nibble selects the Scream Tracker 2 effect; the high nibble is ignored.
      ConvertSTMEffect(cell, command & 0x0F, row, ST2MinorVersionStx, jumps);
    }
  };
  ReadS3MPackedRows(file, pattern, kRowsPerPattern, kChannels, readCell);
  PlacePendingST2Jump(pattern, jumps);
}

}  // namespace

// A header too short to read asks for more data. A valid header then requires the file to reach
// the end of its furthest table.
HeaderProbeResult CSoundFile::ProbeSTX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  STXFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  // TablesEnd counts from the start of the file, and the reader is rewound before that requirement
  // is checked.
  file.seek(0);
  return ProbeRequireBytes(file, fileSize, header.TablesEnd());
}

bool CSoundFile::ImportSTX(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  STXFileHeader header;
  // These are the probe's checks again, plus a length check, so every parapointer table and the
  // order list lie inside the file.
  if (!file.read_struct(header) || !header.IsValid() || !file.length_is_at_least(header.TablesEnd()))
    return false;
  // A header-only load stops here, before any song state is touched.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeStm);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);
  m_nSamples = std::min<std::uint16_t>(header.sampleCount, MaxSamples);
  m_playBehaviour.set(CompatInstrumentOnlySwitches);
  m_nChannels = kChannels;
  m_nMinPeriod = 64;
  m_nMaxPeriod = 0x7FFF;

  // A zero tempo byte is read as 0x60. The speed is the high nibble, so 0x60 gives speed 6.
  const std::uint8_t tempo = header.tempoByte == 0 ? 0x60 : header.tempoByte;
  m_nDefaultTempo = ConvertST2Tempo(tempo);
  m_nDefaultSpeed = tempo >> 4;
  // Volume 0..64 is scaled by 4: 48 gives 192, and the accepted 0x58 clamps to 64, giving 256.
  m_nDefaultGlobalVolume = std::min<std::uint32_t>(header.globalVolume, 64) * 4;

  // The four channels alternate between the two sides, starting on the right.
  constexpr std::array<std::uint16_t, kChannels> kPans = {192, 64, 192, 64};
  for (std::uint16_t chn = 0; chn < kChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    m_ChannelSettings[chn].m_pan = kPans[chn];
  }

  const std::vector<std::uint16_t> patternPointers =
      ReadS3MParapointers(file, header.patternTable * 16u, header.patternCount);
  const std::vector<std::uint16_t> samplePointers =
      ReadS3MParapointers(file, header.sampleTable * 16u, header.sampleCount);

  // The channel table's 32 bytes precede the orders; each order entry is 5 bytes, the pattern first.
  file.seek(header.channelTable * 16u + 32u);
  OrderSequence& orders = Order();
  // The count can be 0x101, which IsValid accepts.
  orders.Resize(header.orderCount);
  for (std::uint16_t i = 0; i < header.orderCount; i++) {
    orders[i] = file.read_int_le<std::uint8_t>();
    // Skips the remaining four bytes of each five-byte order entry.
    file.skip(4);
  }
  if (!ValidateSTMOrders(orders))
    return false;

  // Sample slots are 1-based. m_nSamples never exceeds sampleCount, so smp - 1 always indexes
  // samplePointers.
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    if (!file.seek(samplePointers[smp - 1] * 16u))
      return false;
    S3MSampleDiskHeader sampleHeader;
    file.read_struct(sampleHeader);
    SampleRecord& sample = m_Samples[smp];
    sampleHeader.ToSample(sample, false);
    const std::string fileName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.fileName);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(), fileName);
    // The header is converted even when no data is read: the data is skipped when samples are not
    // wanted, when the length is zero, or when its offset cannot be reached.
    if ((loadFlags & LoadSamples) && sampleHeader.length != 0 && file.seek(sampleHeader.GetDataOffset()))
      sampleHeader.GetDataFormat(true).DecodeInto(sample, file);
  }

  // The first converter version wrote a size word before every pattern; the header's size field
  // then repeats the first pattern's.
  bool sizeWords = false;
  // Size words are assumed only when the first pattern's leading word equals the header's field.
  // Example: header 0x200 and first word 0x200 turn them on, and the tracker is named "STM2STX
  // 1.0".
  if (header.patternCount > 0 && header.firstPatternSize != kNoSizeWords) {
    if (!file.seek(patternPointers[0] * 16u))
      return false;
    sizeWords = file.read_int_le<std::uint16_t>() == header.firstPatternSize;
  }

  if (loadFlags & LoadPatterns) {
    m_Patterns.SetCount(header.patternCount);
    for (std::uint16_t pat = 0; pat < header.patternCount; pat++) {
      // A failed insert stops reading patterns, but the load still succeeds with those already
      // read.
      if (!m_Patterns.Insert(pat, kRowsPerPattern))
        break;
      if (!file.seek(patternPointers[pat] * 16u))
        return false;
      // Reading the size word also moves past it before unpacking. A word above 0x840 rejects the
      // whole file.
      if (sizeWords && file.read_int_le<std::uint16_t>() > kMaxPatternSize)
        return false;
      UnpackSTXPattern(file, m_Patterns[pat]);
    }
  }

  m_modFormat.typeLong = "Scream Tracker Music Interface Kit";
  m_modFormat.type = "stx";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_modFormat.tracker = sizeWords ? "STM2STX 1.0" : "STM2STX 1.1";
  return true;
}

}  // namespace Korvane
