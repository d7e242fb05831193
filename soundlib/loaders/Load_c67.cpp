// The probe and reader of CDFM Composer 670 modules: 4 PCM channels and 9 FM channels, 32 PCM
// samples and 32 FM instruments, 128 patterns stored as event streams. The format has no magic,
// so the probe judges the header's plausibility. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Channels 0 to 3 are PCM and 4 to 12 are FM, so the pattern command bytes 0x00 to 0x0C and 0x20
// to 0x2C each address one of these 13 channels.
constexpr std::uint16_t kPcmChannels = 4;
constexpr std::uint16_t kChannels = kPcmChannels + 9;
constexpr std::uint16_t kInstrumentsPerKind = 32;
constexpr std::uint16_t kPatterns = 128;
// Every pattern is inserted with this many rows, and ReadC67Pattern stops decoding at this row.
constexpr std::uint32_t kRows = 64;
// The pattern data offsets count from the end of the header and the two pattern tables.
constexpr std::uint32_t kPatternDataStart = 1954 + 2 * 512;

// One 16-byte record per PCM sample; IsValid rejects a record whose first field is not 0.
struct C67SampleHeader {
  uint32le unused;  // always 0
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
};
static_assert(sizeof(C67SampleHeader) == 16);

// 2 + 416 + 512 + 416 + 352 + 256 bytes, which the static_assert below pins at 1954, read straight
// from the start of the file.
struct C67FileHeader {
  std::uint8_t speed;
  std::uint8_t restartPos;
  char sampleNames[kInstrumentsPerKind][13];
  C67SampleHeader samples[kInstrumentsPerKind];
  char fmInstrNames[kInstrumentsPerKind][13];
  std::uint8_t fmInstr[kInstrumentsPerKind][11];  // feedback/connection, modulator 5, carrier 5
  std::uint8_t orders[256];

  bool IsValid() const {
    if (speed < 1 || speed > 15)
      return false;
    // 0xFF is allowed as the end marker, which ImportC67 turns into kOrderEndOfSong.
    for (const std::uint8_t order : orders)
      if (order >= kPatterns && order != 0xFF)
        return false;
    bool anyNonEmpty = false;
    for (std::uint16_t i = 0; i < kInstrumentsPerKind; i++) {
      const C67SampleHeader& sample = samples[i];
      const std::uint8_t* fm = fmInstr[i];
      // Each 13-byte name must end in NUL, sample lengths stay within 0xFFFFF, and the first,
      // sixth and last FM bytes are held to 0..15, 0..3 and 0..3.
      if (sampleNames[i][12] != 0 || fmInstrNames[i][12] != 0 || sample.unused != 0 || sample.length > 0xFFFFF ||
          fm[0] > 15 || fm[5] > 3 || fm[10] > 3)
        return false;
      // A loopEnd above 0xFFFFE skips this check; otherwise, for length 1000, loopStart 200 with
      // loopEnd 1200 is rejected, while loopEnd 900 passes.
      if (sample.length != 0 && sample.loopEnd <= 0xFFFFE &&
          (sample.loopStart > sample.loopEnd || sample.loopEnd > sample.length))
        return false;
      if (sample.length != 0 || std::any_of(fm, fm + 11, [](std::uint8_t b) { return b != 0; }))
        anyNonEmpty = true;
    }
    // A header in which every sample has length 0 and every FM byte is 0 fails, which helps to
    // compensate for the lack of a magic.
    return anyNonEmpty;
  }
};
static_assert(sizeof(C67FileHeader) == 1954);

// Volume nibble to FM volume: the FM channels' levels are not linear in the nibble.
constexpr std::uint8_t kFmVolumes[16] = {8, 16, 24, 32, 40, 44, 48, 52, 54, 56, 58, 60, 61, 62, 63, 64};

// Only the low nibble counts, since callers pass the byte whose high nibble is the instrument; a
// PCM nibble n gives 4n+4 (0 to 4, 15 to 64), an FM one indexes kFmVolumes.
std::uint8_t TranslateVolume(std::uint8_t value, std::uint16_t channel) {
  return channel < kPcmChannels ? static_cast<std::uint8_t>((value & 0x0F) * 4 + 4) : kFmVolumes[value & 0x0F];
}

// Decodes one pattern's event stream; false for a command byte the format does not have.
bool ReadC67Pattern(zrk::IO::FileReader& data, Pattern& pattern) {
  std::uint32_t row = 0;
  // The loop ends at row 64, at the end of the data, or when a 0x40 skip pushes the row past 63.
  while (row < kRows && data.can_read(1)) {
    const std::uint8_t command = data.read_int_le<std::uint8_t>();
    if (command <= 0x0C) {
      std::array<std::uint8_t, 2> bytes{};
      data.read_struct(bytes);
      const std::uint16_t channel = command;
      const bool fm = channel >= kPcmChannels;
      PatternCell& cell = pattern.GetCell(row, channel);
      // bytes[0] holds the instrument's high bit (bit 7), the octave (bits 4 to 6) and the
      // semitone; for example PCM 0x25 gives 37 + 24 + 5 = 66.
      const std::uint8_t octave = (bytes[0] >> 4) & 7, semitone = bytes[0] & 0x0F;
      cell.note = static_cast<std::uint8_t>((fm ? 13 : 37) + octave * 12 + semitone);
      // FM instruments occupy slots 33..64, as ImportC67 fills them; for example FM bytes 0x80,
      // 0x3A give 33 + 16 + 3 = 52 and volume nibble A gives kFmVolumes[10] = 58.
      cell.instr = static_cast<std::uint8_t>((fm ? 33 : 1) + ((bytes[0] & 0x80) ? 16 : 0) + (bytes[1] >> 4));
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = TranslateVolume(bytes[1], channel);
    } else if (command >= 0x20 && command <= 0x2C) {
      const std::uint8_t value = data.read_int_le<std::uint8_t>();
      const std::uint16_t channel = command - 0x20;
      PatternCell& cell = pattern.GetCell(row, channel);
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = TranslateVolume(value, channel);
    } else if (command == 0x40) {
      // Skips the given number of rows; cells in between stay empty.
      row += data.read_int_le<std::uint8_t>();
    } else if (command == 0x60) {
      // The pattern ends here: the row before this one breaks to the next order.
      if (row > 0) {
        // Channel 0 of the previous row takes the break, replacing any command there; a 0x60 at
        // row 0 places nothing.
        PatternCell& cell = pattern.GetCell(row - 1, 0);
        cell.command = EffectType::PatternBreak;
        cell.param = 0;
      }
      break;
    } else {
      // Any other byte makes ImportC67 fail as a whole.
      return false;
    }
  }
  // Running out of data before row 64 or before 0x60 still counts as success.
  return true;
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeC67(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  C67FileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  // The 1024 bytes are the two pattern tables that follow the header.
  return ProbeRequireBytes(file, fileSize, 1024);
}

bool CSoundFile::ImportC67(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  C67FileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  // The offset and length tables, 128 entries each.
  if (!file.can_read(1024))
    return false;
  std::array<std::uint32_t, kPatterns> offsets{}, lengths{};
  for (auto& offset : offsets)
    offset = file.read_int_le<std::uint32_t>();
  for (auto& length : lengths)
    length = file.read_int_le<std::uint32_t>();
  for (std::uint16_t pat = 0; pat < kPatterns; pat++) {
    // Each pattern's data must lie inside the file, counted from kPatternDataStart; for example
    // offset 100 and length 50 need a file of at least 2978 + 150 = 3128 bytes.
    if (offsets[pat] > 0xFFFFFF || lengths[pat] < 3 || lengths[pat] > 4096 ||
        !file.length_is_at_least(std::uint64_t{offsets[pat]} + lengths[pat] + kPatternDataStart))
      return false;
  }

  InitializeForLoad(ModTypeS3m);
  InitAllChannels();
  m_modFormat.typeLong = "CDFM";
  m_modFormat.type = "c67";
  m_modFormat.tracker = "Composer 670";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  m_nDefaultTempo = 143 * 10000;
  // IsValid holds the speed to 1..15.
  m_nDefaultSpeed = header.speed;
  Order().SetRestartPosition(header.restartPos);
  m_nChannels = kChannels;
  // Slots 1..32 hold the PCM samples and 33..64 the FM instruments, matching the instrument
  // numbers the pattern decoder writes.
  m_nSamples = kInstrumentsPerKind * 2;
  // PCM channels alternate between 64 and 192; the FM channels keep their initial panning.
  for (std::uint16_t chn = 0; chn < kPcmChannels; chn++)
    m_ChannelSettings[chn].m_pan = (chn & 1) ? 192 : 64;
  // The player detunes FM channels slightly against each other.
  m_playBehaviour.set(CompatOplBeating);
  m_SongFlags |= SongStoredFlag;

  for (std::uint16_t smp = 0; smp < kInstrumentsPerKind; smp++) {
    SampleRecord& pcm = m_Samples[smp + 1];
    pcm.ResetForType(ModTypeS3m);
    CopyFixedNameField(m_szNames[smp + 1].data(), m_szNames[smp + 1].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.sampleNames[smp]));
    const C67SampleHeader& sampleHeader = header.samples[smp];
    pcm.m_length = sampleHeader.length;
    // The loop flag is set only when loopEnd lies within the sample.
    if (sampleHeader.loopEnd <= sampleHeader.length) {
      pcm.m_loopStart = sampleHeader.loopStart;
      pcm.m_loopEnd = sampleHeader.loopEnd;
      pcm.m_flags |= SampleFlagLoop;
    }
    // Every PCM sample gets the same fixed rate.
    pcm.m_c5Rate = 8287;

    SampleRecord& fm = m_Samples[smp + 1 + kInstrumentsPerKind];
    fm.ResetForType(ModTypeS3m);
    CopyFixedNameField(m_szNames[smp + 1 + kInstrumentsPerKind].data(), m_szNames[smp + 1 + kInstrumentsPerKind].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.fmInstrNames[smp]));
    const std::uint8_t* b = header.fmInstr[smp];
    // Modulator and carrier interleaved register by register, then feedback/connection.
    const OplPatch patch = {b[1], b[6], b[2], b[7], b[3], b[8], b[4], b[9], b[5], b[10], b[0], 0};
    fm.SetOplInstrument(true, patch);
  }

  OrderSequence& orders = Order();
  // All 256 header entries are kept, with 0xFF becoming the end marker.
  orders.Resize(256);
  for (std::uint16_t i = 0; i < 256; i++)
    orders[i] = header.orders[i] == 0xFF ? kOrderEndOfSong : header.orders[i];

  m_Patterns.SetCount(kPatterns);
  for (std::uint16_t pat = 0; pat < kPatterns; pat++) {
    // Each chunk is read even for patterns that are not decoded, because the reader ends up after
    // pattern 127's data, where sample decoding begins.
    file.seek(std::uint64_t{offsets[pat]} + kPatternDataStart);
    zrk::IO::FileReader data = file.read_chunk(lengths[pat]);
    // With patterns not requested, or a failed insert, the pattern stays empty but the read
    // position still advances.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, kRows))
      continue;
    // A malformed event stream aborts the whole import.
    if (!ReadC67Pattern(data, m_Patterns[pat]))
      return false;
  }

  // The PCM sample data follows the last pattern's data.
  if (loadFlags & LoadSamples) {
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::UnsignedPcm);
    // The PCM samples are decoded in slot order, one after another, from the current position.
    for (std::uint16_t smp = 1; smp <= kInstrumentsPerKind; smp++)
      format.DecodeInto(m_Samples[smp], file);
  }
  return true;
}

}  // namespace Korvane
