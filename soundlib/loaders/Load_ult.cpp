// The probe and reader of UltraTracker modules (format versions "1" to "4"). Cells carry two
// effects, which the reader fits into the effect and volume columns, and patterns are stored channel
// by channel with a run-length repeat marker. A last pass spells out UltraTracker's running tone
// portamento and its speed-0 command. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every pattern gets this many rows, and ReadULTTrack stops filling a channel once it reaches it.
constexpr std::uint32_t kRowsPerPattern = 64;
// The song message is stored as fixed-width lines of this many bytes, with the line count taken
// from the header.
constexpr std::uint32_t kMessageLineLength = 32;

// The header is read raw, so its 48 bytes (14 + 1 + 32 + 1) must match the file byte for byte.
struct ULTFileHeader {
  char magic[14];  // "MAS_UTrack_V00"
  char version;    // '1'..'4'
  char songName[32];
  std::uint8_t messageLines;

  // The version is a text digit, so only the characters '1' to '4' pass, and the magic must match
  // in all 14 bytes.
  bool IsValid() const {
    return std::string(magic, sizeof(magic)) == "MAS_UTrack_V00" && version >= '1' && version <= '4';
  }
  // 259 covers the fixed bytes ImportULT reads before the sample headers: the sample count, 256
  // order entries, the channel count and the pattern count. For example, 3 message lines give 3 *
  // 32 + 259 = 355.
  std::uint64_t BytesAfterHeader() const { return messageLines * std::uint64_t{kMessageLineLength} + 259; }
};
// Guards the raw read: padding inside the struct would shift every field after it.
static_assert(sizeof(ULTFileHeader) == 48);

// The full 66-byte record of version 4; older versions stop 2 bytes short (see ImportULT).
struct ULTSampleHeader {
  // Only these three bits of `flags` are used; the others are ignored.
  enum Flags : std::uint8_t { SixteenBit = 0x4, Loop = 0x8, PingPong = 0x10 };

  char name[32];
  char fileName[12];
  uint32le loopStart;
  uint32le loopEnd;
  uint32le sizeStart;
  uint32le sizeEnd;
  std::uint8_t volume;
  std::uint8_t flags;
  uint16le rate;  // version "4"; older versions keep the finetune here
  LittleEndianField<std::int16_t> finetune;

  // Converts the disk fields into the sample; loop points and length are still in stored bytes at
  // this point.
  void ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeNone);
    sample.SetCuePointsEvery64K();
    CopyFixedNameField(sample.m_fileName, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, fileName));
    // An empty or reversed size range leaves the sample as the reset left it, with no volume,
    // rate, loop or flags applied.
    if (sizeStart >= sizeEnd)
      return;
    sample.m_length = sizeEnd - sizeStart;
    // UltraTracker plays the loop only while the note is held.
    sample.m_sustainStart = loopStart;
    // Keeps the loop end from pointing past the sample's data.
    sample.m_sustainEnd = std::min<std::uint32_t>(loopEnd, sample.m_length);
    sample.m_volume = volume;
    sample.m_c5Rate = rate;
    // Zero needs no scaling; any other value shifts the rate in proportion to the finetune.
    if (finetune != 0)
      sample.ScaleRateByOctaves(finetune * 2.5431315104166665e-06);
    if (flags & Loop)
      sample.m_flags |= SampleFlagSustainLoop;
    if (flags & PingPong)
      sample.m_flags |= SampleFlagPingPongSustain;
    // The loop points are counted in bytes, so 16-bit samples halve them into frames: a loop start
    // of 1000 becomes 500.
    if (flags & SixteenBit) {
      sample.m_flags |= SampleFlag16Bit;
      sample.m_sustainStart /= 2;
      sample.m_sustainEnd /= 2;
    }
  }
};
// Guards the raw read of the 66-byte version 4 record.
static_assert(sizeof(ULTSampleHeader) == 66);

// `version` has passed IsValid here, so the default case is reached only by '4'.
const char* VersionName(char version) {
  switch (version) {
  case '1': return "<1.4";
  case '2': return "1.4";
  case '3': return "1.5";
  default: return "1.6";
  }
}

// A converted effect and its parameter.
using ULTEffect = std::pair<EffectType, std::uint8_t>;

// `effect` is one 4-bit effect number from the cell's shared effect byte, and `param` is its own
// parameter byte; `v15` is true for format versions "3" and "4".
ULTEffect ConvertULTEffect(std::uint8_t effect, std::uint8_t param, char version) {
  const bool v15 = version >= '3';
  switch (effect & 0x0F) {
  // Effect 0 with a parameter is an arpeggio only from version "3" on; earlier, and with parameter
  // 0, it is nothing.
  case 0x0: return {param != 0 && v15 ? EffectType::Arpeggio : EffectType::None, param};
  case 0x1: return {EffectType::PitchSlideUp, param};
  case 0x2: return {EffectType::PitchSlideDown, param};
  case 0x3: return {EffectType::SlideToNote, param};
  case 0x4: return {EffectType::Vibrato, param};
  case 0x5:
    // A 2 in either nibble of the parameter selects one fixed extended command, whatever the other
    // nibble holds.
    if ((param & 0x0F) == 2 || (param & 0xF0) == 0x20)
      return {EffectType::ExtendedGroupS, 0x9F};
    // A C in either nibble means key release, but only from version "3" on; any other parameter of
    // effect 5 is dropped.
    if (((param & 0x0F) == 0xC || (param & 0xF0) == 0xC0) && v15)
      return {EffectType::KeyRelease, 0};
    return {EffectType::None, param};
  case 0x7: return {version == '4' ? EffectType::Tremolo : EffectType::None, param};
  case 0x9: return {EffectType::SampleOffset, param};
  // A slide up wins over a slide down: 0x35 becomes 0x30, while 0x05 stays a slide down.
  case 0xA: return {EffectType::VolumeSlide, param > 0x0F ? static_cast<std::uint8_t>(param & 0xF0) : param};
  // The 4-bit pan position is spread over the byte range: 0x08 becomes 0x88 and 0x0F becomes 0xFF.
  case 0xB: return {EffectType::SetPanning, static_cast<std::uint8_t>((param & 0x0F) * 0x11)};
  // The 0 to 255 volume is scaled to 0 to 63: 0xFF becomes 63.
  case 0xC: return {EffectType::SetVolume, static_cast<std::uint8_t>(param / 4)};
  // The row number is stored as two decimal digits: 0x25 becomes row 25.
  case 0xD: return {EffectType::PatternBreak, static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F))};
  case 0xE:
    switch (param >> 4) {
    // The fine slides keep their 4-bit amount in the low nibble under an F0 high nibble: E13
    // becomes a fine slide up of 3.
    case 0x1: return {EffectType::PitchSlideUp, static_cast<std::uint8_t>(0xF0 + (param & 0x0F))};
    case 0x2: return {EffectType::PitchSlideDown, static_cast<std::uint8_t>(0xF0 + (param & 0x0F))};
    case 0x8:
      // Only version "4" knows this sub-command; it becomes an extended command with the same low
      // nibble.
      if (version == '4')
        return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x60 + (param & 0x0F))};
      return {EffectType::None, param};
    case 0x9: return {EffectType::Retrigger, static_cast<std::uint8_t>(param & 0x0F)};
    // A fine volume slide up moves the amount into the high nibble with F below it: EA3 becomes
    // 0x3F.
    case 0xA: return {EffectType::VolumeSlide, static_cast<std::uint8_t>((param & 0x0F) * 16 + 0x0F)};
    case 0xB: return {EffectType::VolumeSlide, static_cast<std::uint8_t>(0xF0 + (param & 0x0F))};
    case 0xC:
    // These pass their parameter unchanged to the extended group.
    case 0xD: return {EffectType::ExtendedGroupS, param};
    default: return {EffectType::None, param};
    }
  // Values above 0x2F set the tempo and lower ones the speed: 0x30 gives tempo 48, 0x06 speed 6.
  case 0xF: return {param > 0x2F ? EffectType::SetTempo : EffectType::SetSpeed, param};
  default: return {EffectType::None, param};
  }
}

// Walks each pattern row by row and channel by channel. `portaRunning` and `tempoPending` start
// fresh in every pattern, so nothing carries over from one pattern to the next.
void FixUpULTPatterns(PatternList& patterns, std::uint16_t channels) {
  for (Pattern& pattern : patterns) {
    // Patterns that were never given cells are skipped.
    if (!pattern.HasCells())
      continue;
    std::array<bool, MaxPatternChannels> portaRunning{};
    // One flag for all channels: a speed-0 command in any channel makes the next empty effect
    // slot, in any channel, take tempo 125.
    bool tempoPending = false;
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      for (std::uint16_t chn = 0; chn < channels; chn++) {
        PatternCell& cell = pattern.GetCell(row, chn);
        // A slide to note with speed 0 is dropped here, and it ends the running slide of its
        // channel.
        if (cell.command == EffectType::SlideToNote && cell.param == 0) {
          cell.command = EffectType::None;
          portaRunning[chn] = false;
        }
        if (cell.volcmd == VolumeEffectType::SlideToNote && cell.vol == 0) {
          cell.volcmd = VolumeEffectType::None;
          portaRunning[chn] = false;
        }
        const bool volumePorta = cell.volcmd == VolumeEffectType::SlideToNote;
        // With no new note the running slide continues: it goes into the empty effect column, or
        // into the empty volume column when the effect column is taken by something else.
        if (cell.note == NoteNone && portaRunning[chn]) {
          // UltraTracker keeps sliding towards the last target until a new note comes.
          if (cell.command == EffectType::None) {
            // A slide already in the volume column needs no second one in the effect column.
            if (!volumePorta) {
              cell.command = EffectType::SlideToNote;
              cell.param = 0;
            }
          } else if (cell.volcmd == VolumeEffectType::None && cell.command != EffectType::SlideToNote) {
            cell.volcmd = VolumeEffectType::SlideToNote;
            cell.vol = 0;
          }
        } else {
          // A new note, or a channel with no running slide, starts running only when this cell
          // itself holds a slide to note in either column.
          portaRunning[chn] = cell.command == EffectType::SlideToNote || volumePorta;
        }
        // This runs before the speed check below, so the speed-0 cell itself never receives the
        // tempo. For example, if channel 0 holds speed 0 and channel 1 of the same row is empty,
        // channel 1 gets tempo 125, and the next check clears the flag.
        if (tempoPending && cell.command == EffectType::None) {
          cell.command = EffectType::SetTempo;
          cell.param = 125;
        }
        // Speed 0 resets both speed and tempo in UltraTracker.
        if (cell.command == EffectType::SetSpeed && cell.param == 0) {
          // The speed becomes 6, and tempo 125 is added in the next free slot.
          cell.param = 6;
          tempoPending = true;
        } else if (cell.command == EffectType::SetTempo) {
          tempoPending = false;
        }
      }
    }
  }
}

// Fits the two effects of a cell into its effect and volume columns.
void PlaceULTEffects(PatternCell& cell, ULTEffect a, ULTEffect b) {
  // `a` comes from the low nibble of the effect byte and `b` from the high nibble (see
  // ReadULTTrack).
  const bool offsetA = a.first == EffectType::SampleOffset, offsetB = b.first == EffectType::SampleOffset;
  if (offsetA && offsetB) {
    // Two offsets form one 16-bit value, `b` high and `a` low, in 64-byte units. For a=0x00 and
    // b=0x40: 0x4000 / 64 = 0x100, which gives param 0x00 and a volume-column cue of 1.
    const std::uint32_t offset = (b.second * 256u + a.second) / 64;
    cell.command = EffectType::SampleOffset;
    cell.param = static_cast<std::uint8_t>(offset & 0xFF);
    if (offset > 0xFF) {
      cell.volcmd = VolumeEffectType::OffsetToCue;
      cell.vol = static_cast<std::uint8_t>(offset >> 8);
    }
    return;
  }
  if (offsetA || offsetB) {
    ULTEffect& offset = offsetA ? a : b;
    const ULTEffect& other = offsetA ? b : a;
    // A single offset is in 1024-byte units, four times the usual 256: 0x50 becomes 0x140.
    const std::uint32_t value = offset.second * 4u;
    if (value > 0xFF) {
      // An offset too large for one byte takes both columns only when the other effect weighs
      // less; otherwise the offset is clamped to 0xFF and the other effect stays.
      if (GetEffectWeight(other.first) < GetEffectWeight(EffectType::SampleOffset)) {
        cell.command = EffectType::SampleOffset;
        cell.param = static_cast<std::uint8_t>(value & 0xFF);
        cell.volcmd = VolumeEffectType::OffsetToCue;
        cell.vol = static_cast<std::uint8_t>(value >> 8);
        return;
      }
      offset.second = 0xFF;
    } else {
      offset.second = static_cast<std::uint8_t>(value);
    }
  } else if (a.first == b.first) {
    // Two effects of the same type keep only the first.
    b = {EffectType::None, 0};
  }
  // After the swap, `a` holds the set-volume effect or the empty effect, whichever there is, and
  // `b` holds the other; any other pair keeps its order.
  if (b.first == EffectType::SetVolume || (b.first == EffectType::None && a.first != EffectType::SetVolume))
    std::swap(a, b);
  CombineEffects(b.first, b.second, a.first, a.second);
  PlaceTwoEffects(cell, a.first, a.second, b.first, b.second);
}

// One channel's rows of one pattern; false when the data ran out.
bool ReadULTTrack(zrk::IO::FileReader& file, Pattern& pattern, std::uint16_t channel, char version) {
  // `row` advances only through repeats, so a run can fill several rows at once.
  std::uint32_t row = 0;
  while (row < kRowsPerPattern) {
    // A plain record is 5 bytes: note, instrument and three effect bytes; a 0xFC marker puts a
    // repeat count and the real note first.
    if (!file.can_read(5))
      return false;
    std::uint8_t note = file.read_int_le<std::uint8_t>();
    std::uint32_t repeat = 1;
    if (note == 0xFC) {
      repeat = file.read_int_le<std::uint8_t>();
      note = file.read_int_le<std::uint8_t>();
    }
    PatternCell cell;
    // Notes 1 to 60 move up three octaves, so note 1 becomes 37; 0 and values above 60 leave the
    // note empty.
    if (note >= 1 && note <= 60)
      cell.note = static_cast<std::uint8_t>(note + 36);
    cell.instr = file.read_int_le<std::uint8_t>();
    std::array<std::uint8_t, 3> effects{};
    file.read_struct(effects);
    // The shared first byte holds both effect numbers: its low nibble goes with the second byte
    // and its high nibble with the third.
    PlaceULTEffects(cell, ConvertULTEffect(effects[0] & 0x0F, effects[1], version),
                    ConvertULTEffect(effects[0] >> 4, effects[2], version));
    // A repeat count of 0 ends the track; the rows not yet filled stay empty, and reading goes on
    // at the next track.
    if (repeat == 0)
      break;
    // Runs stop at the pattern's last row, so a long repeat count cannot spill into the next
    // pattern.
    for (std::uint32_t i = 0; i < repeat && row < kRowsPerPattern; i++, row++)
      pattern.GetCell(row, channel) = cell;
  }
  return true;
}

}  // namespace

// The header record alone decides the match, through its IsValid.
HeaderProbeResult CSoundFile::ProbeULT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<ULTFileHeader>(file, fileSize);
}

bool CSoundFile::ImportULT(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  ULTFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  // A header-only load returns before the rest of the file is checked.
  if (loadFlags == HeaderOnly)
    return true;
  // The message and the 259 fixed bytes must be there; the sample headers and the patterns are not
  // counted.
  if (!file.can_read(header.BytesAfterHeader()))
    return false;

  InitializeForLoad(ModTypeUlt);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);
  m_modFormat.typeLong = "UltraTracker";
  m_modFormat.type = "ult";
  m_modFormat.tracker = std::string("UltraTracker ") + VersionName(header.version);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  // These flags make the effect handling fit UltraTracker's.
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  m_songMessage.LoadFixedWidthLinesFromFile(file, header.messageLines * std::size_t{kMessageLineLength},
                                            kMessageLineLength, 0);

  // One byte, so there are at most 255 samples.
  m_nSamples = file.read_int_le<std::uint8_t>();
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    ULTSampleHeader sampleHeader{};
    // Version "4" headers are 66 bytes long; older ones are 64 bytes, lacking the last two.
    if (header.version >= '4') {
      file.read_struct(sampleHeader);
    } else {
      // Older versions have no rate field; their finetune sits where the rate is now.
      file.read_raw(std::span(reinterpret_cast<std::byte*>(&sampleHeader), 64));
      // The 64 bytes are read into the struct, so the two bytes that landed in `rate` are really
      // the finetune; the rate is then set to 8363.
      sampleHeader.finetune = static_cast<std::int16_t>(sampleHeader.rate.get());
      sampleHeader.rate = 8363;
    }
    sampleHeader.ToSample(m_Samples[smp]);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
  }

  // The order table is read only when all 256 entries are present: 0xFF ends the song and 0xFE is
  // a skip marker.
  if (file.can_read(256)) {
    OrderSequence& orders = Order();
    orders.Resize(256);
    for (std::size_t i = 0; i < 256; i++) {
      const std::uint8_t entry = file.read_int_le<std::uint8_t>();
      orders[i] = entry == 0xFF ? kOrderEndOfSong : entry == 0xFE ? kOrderSkip : entry;
    }
  }

  // The stored count is one less than the real one, so 0 to 255 become 1 to 256 channels; counts
  // above MaxPatternChannels are rejected.
  const std::uint32_t channels = file.read_int_le<std::uint8_t>() + 1u;
  if (channels > MaxPatternChannels)
    return false;
  m_nChannels = static_cast<std::uint16_t>(channels);
  // The stored count is likewise one less, giving 1 to 256 patterns.
  const std::uint16_t patternCount = static_cast<std::uint16_t>(file.read_int_le<std::uint8_t>() + 1u);
  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    // From version "3" on, each channel has a pan byte whose low nibble maps to the middle of a
    // 16-step band: 0 becomes 8 and 15 becomes 248. Older versions alternate left and right.
    if (header.version >= '3')
      m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>((file.read_int_le<std::uint8_t>() & 0x0F) * 16 + 8);
    else
      m_ChannelSettings[chn].m_pan = (chn % 2 == 0) ? 64 : 192;
  }

  // All patterns exist before any track is read, because tracks are stored channel by channel
  // across patterns.
  m_Patterns.SetCount(patternCount);
  for (std::uint16_t pat = 0; pat < patternCount; pat++) {
    if (!m_Patterns.Insert(pat, kRowsPerPattern))
      return false;
  }
  // Channel-major order: every pattern's track for channel 0, then for channel 1, and so on. When
  // the data runs out, the rest of the current channel is skipped.
  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    for (std::uint16_t pat = 0; pat < patternCount; pat++) {
      if (!ReadULTTrack(file, m_Patterns[pat], chn, header.version))
        break;
    }
  }
  // The fix-up needs every channel of a row filled, so it runs only after all tracks are read.
  FixUpULTPatterns(m_Patterns, m_nChannels);

  // The sample data follows the patterns in sample order, signed and little-endian, 16-bit when
  // the header flag says so.
  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      SampleRecord& sample = m_Samples[smp];
      const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                    SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
      format.DecodeInto(sample, file);
    }
  }
  return true;
}

}  // namespace Korvane
