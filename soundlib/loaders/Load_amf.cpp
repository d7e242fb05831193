// The probes and readers of the two unrelated "amf" formats: the ASYLUM Music Format (an 8-channel
// MOD-like format) and the DSMI Advanced Music Format (patterns built per order from per-channel
// tracks of 3-byte events). Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// --- ASYLUM ---------------------------------------------------------------------------------------

constexpr std::uint16_t kAsylumMaxSamples = 64;
// Each pattern holds 64 rows of 8 channels at 4 bytes per cell, so it takes 2048 bytes. The
// importer skips or reads exactly this much per pattern.
constexpr std::uint32_t kAsylumPatternBytes = 64 * 8 * 4;

// The header is read straight from offset 0 into this struct, so the field order and sizes must
// match the disk layout byte for byte.
struct AsylumFileHeader {
  char signature[32];
  std::uint8_t defaultSpeed;
  std::uint8_t defaultTempo;
  std::uint8_t numSamples;
  std::uint8_t numPatterns;
  std::uint8_t numOrders;
  std::uint8_t restartPos;

  bool IsValid() const {
    static constexpr char kSignature[25] = "ASYLUM Music Format V1.0";
    // The 25-byte literal includes its terminating NUL, so byte 24 of the signature must also be
    // zero. The sample count is capped at 64 because the file always reserves 64 sample header
    // slots.
    return std::equal(std::begin(kSignature), std::end(kSignature), signature) && numSamples <= kAsylumMaxSamples;
  }
  // The orders and all 64 sample headers, then the patterns.
  std::uint64_t AdditionalBytes() const { return std::uint64_t{numPatterns} * kAsylumPatternBytes + 256 + 64 * 37; }
};
// 32 signature bytes plus 6 single-byte fields give 38 bytes; any padding would shift every later
// read.
static_assert(sizeof(AsylumFileHeader) == 38);

// One of the 64 fixed sample header slots: 22 + 3 + 12 bytes = 37. Unused slots after numSamples
// are still present in the file and are skipped.
struct AsylumSampleHeader {
  char name[22];
  std::uint8_t finetune;
  std::uint8_t defaultVolume;
  std::int8_t transpose;
  uint32le length;
  uint32le loopStart;
  uint32le loopLength;
};
static_assert(sizeof(AsylumSampleHeader) == 37);

// --- DSMI -----------------------------------------------------------------------------------------

struct DSMIFileHeader {
  char amf[3];
  std::uint8_t version;
  char title[32];
  std::uint8_t numSamples;
  std::uint8_t numOrders;
  uint16le numTracks;
  std::uint8_t numChannels;  // from version 9; before that the first byte of what follows

  // Version 1 and versions 8 to 14 are accepted. The channel byte is checked only from version 9,
  // since older files put other data there. For example, version 9 with 0 channels is rejected.
  bool IsValid() const {
    if (amf[0] != 'A' || amf[1] != 'M' || amf[2] != 'F')
      return false;
    if (version != 1 && (version < 8 || version > 14))
      return false;
    return version < 9 || (numChannels >= 1 && numChannels <= 32);
  }
};
// 3 + 1 + 32 + 1 + 1 + 2 + 1 = 41 bytes. The importer steps back one byte for versions below 9,
// which relies on numChannels being the last byte.
static_assert(sizeof(DSMIFileHeader) == 41);

// The 65-byte sample header of version 10 and later. The truncated-header path copies raw bytes
// into it, so its packed layout matters.
struct DSMISampleHeaderLong {
  std::uint8_t type;
  char name[32];
  char fileName[13];
  uint32le index;
  uint32le length;
  uint16le sampleRate;
  std::uint8_t volume;
  uint32le loopStart;
  uint32le loopEnd;

  // Used only to detect version 10 files that use the shorter layout. A sample index above the
  // sample count, a length above 0x100000, a volume above 64 or a loop point past the length marks
  // the header as implausible.
  bool IsPlausible(std::uint8_t numSamples) const {
    return type <= 1 && index <= numSamples && length <= 0x100000 && volume <= 64 && loopStart <= length &&
           loopEnd <= length;
  }
};
static_assert(sizeof(DSMISampleHeaderLong) == 65);

// The 59-byte form used below version 10. It has 16-bit length and loop fields that are widened
// into the long layout when read.
struct DSMISampleHeaderShort {
  std::uint8_t type;
  char name[32];
  char fileName[13];
  uint32le index;
  uint16le length;
  uint16le sampleRate;
  std::uint8_t volume;
  uint16le loopStart;
  uint16le loopEnd;
};
static_assert(sizeof(DSMISampleHeaderShort) == 59);

// Volume-slide style parameters: negative values slide down by their magnitude.
std::uint8_t SlideParam(std::int8_t v) { return static_cast<std::uint8_t>(v < 0 ? (-v) & 0x0F : (v & 0x0F) << 4); }

// The effect number arrives with bit 7 already masked off. Effects not listed here, such as 0x05,
// 0x0E and anything above 0x17, leave the cell unchanged.
void ConvertDSMIEffect(PatternCell& cell, std::uint8_t effect, std::uint8_t value) {
  // The signed view gives the direction for slides and panning. For example, value 0xFB becomes v
  // = -5.
  const auto v = static_cast<std::int8_t>(value);
  const auto set = [&cell](EffectType command, int param) {
    cell.command = command;
    cell.param = static_cast<std::uint8_t>(param);
  };
  switch (effect) {
  case 0x01: set(EffectType::SetSpeed, value); break;
  // v = -3 becomes 0x03 (slide down 3), and v = 5 becomes 0x50 (slide up 5).
  case 0x02: set(EffectType::VolumeSlide, SlideParam(v)); break;
  case 0x03: {
    // The volume is clamped to 64. It goes to the volume column unless that column already holds a
    // different volume command; in that case it replaces whatever is in the effect column.
    const std::uint8_t volume = std::min<std::uint8_t>(value, 64);
    if (cell.volcmd == VolumeEffectType::None || cell.volcmd == VolumeEffectType::SetVolume) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = volume;
    } else {
      set(EffectType::SetVolume, volume);
    }
    break;
  }
  // Positive values slide the pitch down and negative values slide it up by their magnitude. For
  // example, value 0x90 gives v = -112, which becomes PitchSlideUp 0x70.
  case 0x04:
    if (v >= 0)
      set(EffectType::PitchSlideDown, v);
    else
      set(EffectType::PitchSlideUp, (-v) & 0x7F);
    break;
  case 0x06: set(EffectType::SlideToNote, value); break;
  case 0x07: set(EffectType::Tremor, value); break;
  case 0x08: set(EffectType::Arpeggio, value); break;
  case 0x09: set(EffectType::Vibrato, value); break;
  case 0x0A: set(EffectType::SlideToNoteAndVolumeSlide, SlideParam(v)); break;
  case 0x0B: set(EffectType::VibratoAndVolumeSlide, SlideParam(v)); break;
  case 0x0C: set(EffectType::PatternBreak, value); break;
  case 0x0D: set(EffectType::PositionJump, value); break;
  case 0x0F: set(EffectType::Retrigger, value); break;
  case 0x10: set(EffectType::SampleOffset, value); break;
  // A fine volume slide. v = -3 gives 0xF3 (fine down 3) and v = 2 gives 0x2F (fine up 2). Zero
  // writes nothing.
  case 0x11:
    if (v != 0)
      set(EffectType::VolumeSlide, v < 0 ? 0xF0 + ((-v) & 0x0F) : ((v & 0x0F) << 4) + 0x0F);
    break;
  // Fine pitch slides use the 0xF0 prefix; for example, v = 4 gives PitchSlideDown 0xF4. Zero
  // writes nothing.
  case 0x12:
  case 0x16:
    if (v < 0)
      set(EffectType::PitchSlideUp, 0xF0 + ((-v) & 0x0F));
    else if (v > 0)
      set(EffectType::PitchSlideDown, 0xF0 + (v & 0x0F));
    break;
  // Both 0x13 and 0x14 become S-group commands, with sub-command D and C respectively, and the low
  // nibble of the value as the argument.
  case 0x13: set(EffectType::ExtendedGroupS, 0xD0 + (v & 0x0F)); break;
  case 0x14: set(EffectType::ExtendedGroupS, 0xC0 + (v & 0x0F)); break;
  case 0x15: set(EffectType::SetTempo, value); break;
  // If the effect column is free, the pan goes there as v + 64 clamped to 0..128; for example, v =
  // 32 gives 96. If the effect column is busy, the value is halved into a free or panning volume
  // column (96 becomes 48). If both columns are busy, the pan is dropped. Surround (100) is
  // written only to a free effect column.
  case 0x17:
    if (v == 100) {
      if (cell.command == EffectType::None)
        set(EffectType::SetPanning, 0xA4);  // surround
    } else {
      const int pan = std::clamp(v + 64, 0, 128);
      if (cell.command == EffectType::None) {
        set(EffectType::SetPanning, pan);
      } else if (cell.volcmd == VolumeEffectType::None || cell.volcmd == VolumeEffectType::SetPanning) {
        cell.volcmd = VolumeEffectType::SetPanning;
        cell.vol = static_cast<std::uint8_t>(pan / 2);
      }
    }
    break;
  default: break;
  }
}

// Writes one track's events into a channel of the pattern; a row past the pattern ends the track.
void ReadDSMITrack(zrk::IO::FileReader track, Pattern& pattern, std::uint16_t channel) {
  // Events are 3 bytes each (row, command, value). A trailing partial event is ignored.
  while (track.can_read(3)) {
    const std::uint8_t row = track.read_int_le<std::uint8_t>();
    const std::uint8_t command = track.read_int_le<std::uint8_t>();
    const std::uint8_t value = track.read_int_le<std::uint8_t>();
    // The first row outside the pattern ends the track, so any events after it are dropped as
    // well.
    if (row >= pattern.GetNumRows())
      break;
    PatternCell& cell = pattern.GetCell(row, channel);
    // Commands below 0x7F are notes. For example, command 47 with value 32 gives note 48 at volume
    // 32. Value 0xFF means no volume, and command 0 with value 0 is a note cut. Command 0x7F
    // matches no branch and is ignored.
    if (command < 0x7F) {
      if (command == 0 && value == 0) {
        cell.note = NoteCut;
      } else {
        cell.note = static_cast<std::uint8_t>(command + 1);
        if (value != 0xFF) {
          cell.volcmd = VolumeEffectType::SetVolume;
          cell.vol = value;
        }
      }
    } else if (command == 0x80) {
      // Instrument numbers are stored zero-based. Value 0 becomes instrument 1, and 0xFF wraps to
      // 0 in the 8-bit cast.
      cell.instr = static_cast<std::uint8_t>(value + 1);
    } else if (command > 0x80) {
      ConvertDSMIEffect(cell, command & 0x7F, value);
    }
  }
}

}  // namespace

// --- ASYLUM reader ---------------------------------------------------------------------------------

HeaderProbeResult CSoundFile::ProbeAMFAsylum(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  AsylumFileHeader header;
  // A header that is too short asks for more data, because the file may still be arriving.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  // The header must be followed by numPatterns × 2048 + 256 + 2368 bytes. For example, 10 patterns
  // require 23104 more bytes. Sample data is not counted.
  return ProbeRequireBytes(file, fileSize, header.AdditionalBytes());
}

bool CSoundFile::ImportAMFAsylum(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  AsylumFileHeader header;
  // This repeats the probe's checks, so the orders, headers and patterns read below can be read
  // without further bounds checks.
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.AdditionalBytes()))
    return false;
  // A header-only load stops before any song state is changed.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeAmfAsylum);
  InitAllChannels();
  ApplyAmigaPanning(true);
  m_nDefaultSpeed = header.defaultSpeed;
  // The tempo is stored multiplied by 10000, the same scaling the DSMI reader applies to its
  // default of 125.
  m_nDefaultTempo = header.defaultTempo * 10000u;
  m_nChannels = 8;
  m_nSamples = header.numSamples;
  // A restart position outside the order list is ignored and the default is kept.
  if (header.restartPos < header.numOrders)
    Order().SetRestartPosition(header.restartPos);
  m_modFormat.typeLong = "ASYLUM Music Format";
  m_modFormat.type = "amf";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  // The order table always takes 256 bytes; only the first numOrders entries are used.
  std::array<std::uint8_t, 256> orders{};
  file.read_struct(orders);
  Order().Resize(header.numOrders);
  for (std::uint16_t i = 0; i < header.numOrders; i++)
    Order()[i] = orders[i];

  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    AsylumSampleHeader sampleHeader;
    file.read_struct(sampleHeader);
    SampleRecord& sample = m_Samples[smp];
    sample.ResetForType(ModTypeAmfAsylum);
    // The finetune nibble is moved into the high nibble and read as signed. For example, 0x0F
    // becomes 0xF0 (-16) and 0x07 becomes 0x70 (112). Bits above the low nibble are lost.
    sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(sampleHeader.finetune << 4));
    // Volume 0..64 is stored as 0..256, so 40 becomes 160.
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(sampleHeader.defaultVolume, 64) * 4);
    sample.m_transpose = sampleHeader.transpose;
    sample.m_length = sampleHeader.length;
    // The sum is computed in 64 bits so it cannot wrap. For example, loop start 1000 with loop
    // length 500 on a 1400-frame sample ends at 1500, so no loop is set.
    const std::uint64_t loopEnd = std::uint64_t{sampleHeader.loopStart} + sampleHeader.loopLength;
    if (sampleHeader.loopLength > 2 && loopEnd <= sample.m_length) {
      sample.m_loopStart = sampleHeader.loopStart;
      sample.m_loopEnd = static_cast<std::uint32_t>(loopEnd);
      sample.m_flags |= SampleFlagLoop;
    }
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
  }
  // This skips the unused header slots, (64 − numSamples) × 37 bytes, so the file lands on the
  // first pattern.
  file.skip(static_cast<std::uint64_t>(kAsylumMaxSamples - m_nSamples) * sizeof(AsylumSampleHeader));

  // The pattern count is set even when patterns are not loaded. Skipped patterns still consume
  // 2048 bytes each, which keeps the position aligned with the sample data that follows.
  m_Patterns.SetCount(header.numPatterns);
  for (std::uint16_t pat = 0; pat < header.numPatterns; pat++) {
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, 64)) {
      file.skip(kAsylumPatternBytes);
      continue;
    }
    for (PatternCell& cell : m_Patterns[pat].GetCells()) {
      std::array<std::uint8_t, 4> bytes{};
      file.read_struct(bytes);
      // Note bytes 1..107 become notes 14..120. 0 and anything above 107 leave the note empty.
      if (bytes[0] >= 1 && bytes[0] <= 107)
        cell.note = static_cast<std::uint8_t>(bytes[0] + 13);
      cell.instr = bytes[1];
      // Bytes 2 and 3 are a MOD-style effect and parameter.
      TranslateMODEffect(cell, bytes[2], bytes[3]);
    }
  }

  if (loadFlags & LoadSamples) {
    // Sample data is 8-bit signed mono, stored one sample after another in header order after the
    // last pattern.
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::SignedPcm);
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++)
      format.DecodeInto(m_Samples[smp], file);
  }
  return true;
}

// --- DSMI reader -----------------------------------------------------------------------------------

HeaderProbeResult CSoundFile::ProbeAMFDSMI(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  (void)fileSize;
  DSMIFileHeader header;
  // Only the 41-byte header is needed to decide; no minimum file size is requested.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportAMFDSMI(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DSMIFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  // From here on the version controls the layout of each following block.
  const std::uint8_t version = header.version;
  if (version < 9) {
    // Older files have no channel count: the byte read as one belongs to what follows.
    file.seek(file.position() - 1);
    header.numChannels = 4;
  }

  InitializeForLoad(ModTypeAmf);
  InitAllChannels();
  // Only versions below 9 use Amiga panning. Versions 9 and later read their own channel panning
  // table, although version 13 skips that table.
  if (version < 9)
    ApplyAmigaPanning(true);
  // For example, version 12 gives "DSMI v12".
  m_modFormat.typeLong = zrk::ustring_bytes(zrk::format_message("DSMI v{}", version));
  m_modFormat.type = "amf";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_nChannels = header.numChannels;
  m_nSamples = header.numSamples;
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.title);

  // Versions 9 and 10 store 16 bytes, and bit 0 selects 64 or 192. For example, 0x01 gives 64.
  // Entries beyond the channel count are set too.
  if (version == 9 || version == 10) {
    std::array<std::uint8_t, 16> pan{};
    file.read_struct(pan);
    for (std::uint16_t chn = 0; chn < 16; chn++)
      m_ChannelSettings[chn].m_pan = (pan[chn] & 1) ? 64 : 192;
  } else if (version >= 11) {
    std::array<std::int8_t, 32> pan{};
    // Version 11 stores 16 signed bytes and version 12 and later store 32.
    const std::uint16_t count = version >= 12 ? 32 : 16;
    for (std::uint16_t chn = 0; chn < count; chn++)
      pan[chn] = file.read_int_le<std::int8_t>();
    for (std::uint16_t chn = 0; chn < count; chn++) {
      if (pan[chn] == 100) {
        m_ChannelSettings[chn].m_pan = 128;
        m_ChannelSettings[chn].m_flags |= ChnSurround;
      } else {
        // Panning becomes (v + 64) × 2, clamped to 0..256. For example, -64 gives 0, 0 gives 128
        // and 64 gives 256. The value 100 means surround at centre instead.
        m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>(std::clamp((pan[chn] + 64) * 2, 0, 256));
      }
    }
  }

  if (version >= 13) {
    std::array<std::uint8_t, 2> tempoSpeed{};
    file.read_struct(tempoSpeed);
    // A stored tempo below 32 falls back to 125. The speed byte is used as read.
    m_nDefaultTempo = (tempoSpeed[0] < 32 ? 125u : tempoSpeed[0]) * 10000u;
    m_nDefaultSpeed = tempoSpeed[1];
  } else {
    m_nDefaultTempo = 125 * 10000;
    m_nDefaultSpeed = 6;
  }

  // Pattern o plays order o; the track numbers are read again when the patterns are built.
  Order().Resize(header.numOrders);
  // Rows default to 64. From version 14, each order record starts with a 16-bit row count.
  std::vector<std::uint16_t> patternRows(header.numOrders, 64);
  // The track lists can only be resolved once the track table is read, so this remembers where the
  // order records start. The patterns section seeks back here.
  const std::uint32_t firstOrderRecord = file.position();
  // Each order record stores one 16-bit track number per channel.
  const std::uint64_t trackListBytes = std::uint64_t{m_nChannels} * 2;
  for (std::uint16_t ord = 0; ord < header.numOrders; ord++) {
    Order()[ord] = ord;
    if (version >= 14)
      patternRows[ord] = file.read_int_le<std::uint16_t>();
    file.skip(trackListBytes);
  }

  // Version 10 files may carry a short form of the long sample header.
  bool truncatedHeaders = false;
  // Every header is first tried in the long form. The first implausible one switches all headers
  // to the 59-byte form, and the position is restored afterwards so the real read starts at the
  // first header.
  if (version == 10) {
    const std::uint32_t firstHeader = file.position();
    for (std::uint16_t smp = 0; smp < m_nSamples && !truncatedHeaders; smp++) {
      DSMISampleHeaderLong sampleHeader;
      file.read_struct_partial(sampleHeader);
      truncatedHeaders = !sampleHeader.IsPlausible(header.numSamples);
    }
    file.seek(firstHeader);
  }

  // dataIndex[smp] holds the header's data index for each sample; slot 0 is unused.
  std::vector<std::uint32_t> dataIndex(m_nSamples + 1u, 0);
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    SampleRecord& sample = m_Samples[smp];
    sample.ResetForType(ModTypeAmf);
    DSMISampleHeaderLong sampleHeader{};
    bool noLoopPoints = false;
    if (version < 10) {
      DSMISampleHeaderShort shortHeader;
      file.read_struct_partial(shortHeader);
      std::copy(std::begin(shortHeader.name), std::end(shortHeader.name), sampleHeader.name);
      std::copy(std::begin(shortHeader.fileName), std::end(shortHeader.fileName), sampleHeader.fileName);
      sampleHeader.type = shortHeader.type;
      sampleHeader.index = shortHeader.index;
      sampleHeader.length = shortHeader.length;
      sampleHeader.sampleRate = shortHeader.sampleRate;
      sampleHeader.volume = shortHeader.volume;
      sampleHeader.loopStart = shortHeader.loopStart;
      sampleHeader.loopEnd = shortHeader.loopEnd;
      // A short-header loop end of 0xFFFF means there are no loop points, so the reset loop values
      // are kept.
      noLoopPoints = shortHeader.loopEnd == 0xFFFF;
    } else if (truncatedHeaders) {
      // The first 59 bytes of the long layout: the loop start is cut to 16 bits, no loop end.
      std::array<std::uint8_t, 59> bytes;
      file.read_struct_partial(bytes);
      // The first 57 bytes (type through volume) line up with the long layout. Bytes 57 and 58 are
      // a 16-bit loop start, and a nonzero start loops to the end of the sample. For example,
      // start 0x1000 with length 0x4000 loops 0x1000..0x4000.
      std::copy(bytes.begin(), bytes.begin() + 57, reinterpret_cast<std::uint8_t*>(&sampleHeader));
      sampleHeader.loopStart = static_cast<std::uint32_t>(bytes[57] | (bytes[58] << 8));
      sampleHeader.loopEnd = sampleHeader.loopStart != 0 ? static_cast<std::uint32_t>(sampleHeader.length) : 0u;
    } else {
      file.read_struct_partial(sampleHeader);
    }
    CopyFixedNameField(sample.m_fileName,
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, sampleHeader.fileName));
    sample.m_length = sampleHeader.length;
    sample.m_c5Rate = sampleHeader.sampleRate;
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(sampleHeader.volume, 64) * 4);
    if (!noLoopPoints) {
      sample.m_loopStart = sampleHeader.loopStart;
      sample.m_loopEnd = sampleHeader.loopEnd;
      // A loop needs a nonzero type, more than 2 frames between start and end, and an end within
      // the sample. The 64-bit sum keeps a start near 2^32 from wrapping.
      if (sampleHeader.type != 0 && std::uint64_t{sample.m_loopStart} + 2 < sample.m_loopEnd &&
          sample.m_loopEnd <= sample.m_length)
        sample.m_flags |= SampleFlagLoop;
    }
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
    dataIndex[smp] = sampleHeader.index;
  }

  // The track table maps track numbers to stored tracks (1-based).
  const std::uint16_t numTracks = header.numTracks;
  // The track table holds one 16-bit entry per track number.
  if (!file.can_read(std::uint64_t{numTracks} * 2))
    return false;
  std::vector<std::uint16_t> trackMap(numTracks);
  std::uint16_t storedTracks = 0;
  for (std::uint16_t& entry : trackMap) {
    entry = file.read_int_le<std::uint16_t>();
    // The largest entry gives the number of stored track bodies that follow the table.
    storedTracks = std::max(storedTracks, entry);
  }
  std::vector<zrk::IO::FileReader> tracks(storedTracks);
  for (zrk::IO::FileReader& track : tracks) {
    // Each stored body is a 16-bit event count, one skipped byte and then 3 bytes per event.
    // Version 1 adds one extra event; for example, 10 events take 33 bytes.
    const std::uint16_t events = file.read_int_le<std::uint16_t>();
    file.skip(1);
    track = file.read_chunk((std::uint64_t{events} + (version == 1 ? 1 : 0)) * 3);
  }

  if (loadFlags & LoadSamples) {
    // Samples that share a data index share the data.
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::UnsignedPcm);
    std::uint32_t index = 1;
    // Data blocks are stored in data-index order 1, 2, and so on. Every sample with the current
    // index decodes from the same start, and the file then moves past the longest decode. Samples
    // whose index is 0 or above the sample count get no data.
    for (; index <= m_nSamples && file.can_read(1); index++) {
      const std::uint32_t start = file.position();
      std::uint32_t end = start;
      for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
        if (dataIndex[smp] != index)
          continue;
        file.seek(start);
        format.DecodeInto(m_Samples[smp], file);
        end = std::max(end, file.position());
      }
      file.seek(end);
    }
    // The data of the samples the headers give a length, which a whole file holds after the tracks.
    std::uint64_t absent = 0;
    // For data indices the file ran out before reaching, the longest header length per index is
    // totalled. For example, lengths 1000 and 2000 report 3000 missing bytes.
    for (; index <= m_nSamples; index++) {
      std::uint32_t length = 0;
      for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
        if (dataIndex[smp] == index)
          length = std::max(length, m_Samples[smp].m_length);
      }
      absent += length;
    }
    file.note_absent_bytes(absent);
  }

  if (loadFlags & LoadPatterns) {
    m_Patterns.SetCount(header.numOrders);
    // Each order record is 2 bytes per channel, plus 2 from version 14. For example, 4 channels in
    // version 14 give 10-byte records.
    const std::uint64_t recordBytes = 2 * (std::uint64_t{m_nChannels} + (version >= 14 ? 1 : 0));
    for (std::uint16_t pat = 0; pat < header.numOrders; pat++) {
      // Pattern pat is built from order pat's record, using the row count read earlier.
      if (!m_Patterns.Insert(pat, patternRows[pat]))
        continue;
      // For example, in version 14 with 4 channels, order 3's track list starts at
      // firstOrderRecord + 2 + 30.
      if (!file.seek(firstOrderRecord + (version >= 14 ? 2 : 0) + pat * recordBytes) || !file.can_read(trackListBytes))
        continue;
      Pattern& pattern = m_Patterns[pat];
      for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
        const std::uint16_t trackNumber = file.read_int_le<std::uint16_t>();
        // Track number 0 leaves the channel empty. Numbers are 1-based into trackMap, whose
        // entries are in turn 1-based into tracks.
        if (trackNumber == 0 || trackNumber > numTracks)
          continue;
        const std::uint16_t stored = trackMap[trackNumber - 1];
        if (stored == 0 || stored > tracks.size())
          continue;
        // The same stored track can fill channels in many patterns.
        ReadDSMITrack(tracks[stored - 1], pattern, chn);
      }
    }
  }
  return true;
}

}  // namespace Korvane
