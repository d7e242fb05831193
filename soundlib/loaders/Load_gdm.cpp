// The probe and reader of General Digital Music files: modules converted from another tracker's
// format by a DOS conversion tool. The module takes the type of the format it came from, and effects
// the resulting type cannot play are moved or rewritten. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every pattern is read as 64 rows, whatever its chunk holds.
constexpr std::uint32_t kRowsPerPattern = 64;
// The pan map has one entry per possible channel; the first 255 cuts the channel count there.
constexpr std::uint16_t kPanningChannels = 32;

// The fields are laid out byte for byte as on disk, so read_struct fills the struct directly.
struct GDMFileHeader {
  char magic[4];  // "GDM\xFE"
  char songTitle[32];
  char songArtist[32];
  std::uint8_t dosEOF[3];  // 13, 10, 26
  char magic2[4];          // "GMFS"
  std::uint8_t formatMajorVer;
  std::uint8_t formatMinorVer;
  uint16le trackerID;
  std::uint8_t trackerMajorVer;
  std::uint8_t trackerMinorVer;
  std::uint8_t panMap[32];  // 0..15 position, 16 surround, 255 unused
  std::uint8_t masterVol;
  std::uint8_t tempo;  // ticks per row
  std::uint8_t bpm;
  // One-based index into kSourceFormats. IsValid restricts it to 1..9, so the import's lookup
  // stays in bounds.
  uint16le originalFormat;  // 1..9
  // This and the other offsets are absolute and are passed straight to seek.
  uint32le orderOffset;
  // lastOrder, lastPattern and lastSample are last indices, so each count is one more.
  std::uint8_t lastOrder;
  uint32le patternOffset;
  std::uint8_t lastPattern;
  uint32le sampleHeaderOffset;
  uint32le sampleDataOffset;
  std::uint8_t lastSample;
  uint32le messageTextOffset;
  uint32le messageTextLength;
  std::uint8_t unusedOffsets[12];

  // Checks both signatures, the DOS line-end bytes, format version 1.0 and the source format
  // range.
  bool IsValid() const {
    return magic[0] == 'G' && magic[1] == 'D' && magic[2] == 'M' && static_cast<std::uint8_t>(magic[3]) == 0xFE &&
           dosEOF[0] == 13 && dosEOF[1] == 10 && dosEOF[2] == 26 && MagicEquals(magic2, "GMFS") &&
           formatMajorVer == 1 && formatMinorVer == 0 && originalFormat >= 1 && originalFormat <= 9;
  }
};
static_assert(sizeof(GDMFileHeader) == 157);

struct GDMSampleHeader {
  enum Flags : std::uint8_t { Loop = 0x01, SixteenBit = 0x02, VolumeUsed = 0x04, PanUsed = 0x08 };

  char name[32];
  char fileName[12];
  std::uint8_t emsHandle;  // not used
  uint32le length;         // bytes
  uint32le loopBegin;
  uint32le loopEnd;  // one past the last frame
  std::uint8_t flags;
  // Becomes the sample's c5 rate as it stands, and for some source types is also matched against
  // kFinetuneRates.
  uint16le c4Hertz;
  std::uint8_t volume;   // 255 = none
  std::uint8_t panning;  // 0..15, 16 surround
};
static_assert(sizeof(GDMSampleHeader) == 62);

// Ties an originalFormat value to the module type the import takes on and the type names it
// reports.
struct SourceFormat {
  ModuleType type;
  const char* originalType;
  const char* originalTypeLong;
};

// Ordered so that originalFormat n picks entry n - 1.
constexpr std::array<SourceFormat, 9> kSourceFormats = {{
    {ModTypeMod, "mod", "Generic MOD"},
    {ModTypeMtm, "mtm", "MultiTracker"},
    {ModTypeS3m, "s3m", "Scream Tracker 3"},
    {ModType669, "669", "Composer 669 / UNIS 669"},
    {ModTypeFar, "far", "Farandole Composer"},
    {ModTypeUlt, "ult", "UltraTracker"},
    {ModTypeStm, "stm", "Scream Tracker 2"},
    {ModTypeMed, "med", "OctaMED"},
    {ModTypePsm, "psm", "Epic Megagames MASI"},
}};

// The conversion tool writes a MOD finetune as one of these sample rates.
constexpr std::array<std::uint16_t, 16> kFinetuneRates = {8363, 8424, 8485, 8547, 8608, 8671, 8734, 8797,
                                                          7894, 7951, 8009, 8067, 8125, 8184, 8244, 8303};

// Indexed by the low five bits of an effect byte, so each of the 32 values has an entry; None
// drops the effect.
constexpr std::array<EffectType, 32> kGDMEffects = {
    EffectType::None,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::SlideToNote,
    EffectType::Vibrato,
    EffectType::SlideToNoteAndVolumeSlide,
    EffectType::VibratoAndVolumeSlide,
    EffectType::Tremolo,
    EffectType::Tremor,
    EffectType::SampleOffset,
    EffectType::VolumeSlide,
    EffectType::PositionJump,
    EffectType::SetVolume,
    EffectType::PatternBreak,
    EffectType::ExtendedGroupE,
    EffectType::SetSpeed,
    EffectType::Arpeggio,
    EffectType::None,
    EffectType::Retrigger,
    EffectType::SetGlobalVolume,
    EffectType::FineDepthVibrato,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::ExtendedGroupS,
    EffectType::SetTempo,
};

// 0..15 becomes 8..248: 0 gives 8 and 15 gives 248.
std::uint16_t PanFromNibble(std::uint8_t value) { return static_cast<std::uint16_t>(value * 16 + 8); }

// Fills one sample record from its header. The name, the data and the sample count are handled by
// the caller.
void ReadGDMSampleHeader(const GDMSampleHeader& header, ModuleType type, SampleRecord& sample) {
  sample.ResetForType(ModTypeNone);
  CopyFixedNameField(sample.m_fileName, sizeof(sample.m_fileName),
                     zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.fileName));
  sample.m_c5Rate = header.c4Hertz;
  // When the rate equals a table entry, its position n becomes n*16 cast to signed: position 1
  // gives 16, and position 8 gives 128, which reads as -128. Rates not in the table keep only the
  // plain rate.
  if (IsModuleTypeIn(type, ModTypeTransposeFinetune)) {
    const auto* rate = std::find(kFinetuneRates.begin(), kFinetuneRates.end(), header.c4Hertz);
    if (rate != kFinetuneRates.end())
      sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>((rate - kFinetuneRates.begin()) * 16));
  }
  sample.m_globalVolume = 64;
  sample.m_length = header.length;
  if (header.flags & GDMSampleHeader::SixteenBit) {
    sample.m_flags |= SampleFlag16Bit;
    // Lengths are stored in bytes: 4000 bytes of 16-bit data become 2000 frames.
    sample.m_length /= 2;
  }
  sample.m_loopStart = header.loopBegin;
  // loopEnd is one past the last frame, so 1 is taken off; a zero end stays zero instead of
  // wrapping.
  sample.m_loopEnd = header.loopEnd != 0 ? header.loopEnd - 1u : 0u;
  if (header.flags & GDMSampleHeader::Loop)
    sample.m_flags |= SampleFlagLoop;
  // Without the flag, or with 255, the sample has no default volume. Otherwise the value is capped
  // at 64 and scaled by 4, so 40 gives 160 and 100 gives 256.
  if (!(header.flags & GDMSampleHeader::VolumeUsed) || header.volume == 255)
    sample.m_flags |= SampleFlagNoDefaultVolume;
  else
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(header.volume, 64) * 4);
  // Centre pan unless a position is flagged. 16 keeps the centre and adds surround, while 17..255
  // set only the panning flag.
  sample.m_pan = 128;
  if (header.flags & GDMSampleHeader::PanUsed) {
    sample.m_flags |= SampleFlagPanning;
    if (header.panning <= 15)
      sample.m_pan = PanFromNibble(header.panning);
    else if (header.panning == 16)
      sample.m_flags |= SampleFlagSurround;
  }
}

// Rewrites the command just stored in the cell into what the module's format can play; `previous`
// is the cell's command before this effect entry, restored when the entry moves to the volume column.
void AdaptGDMEffect(PatternCell& cell, const PatternCell& previous, const FormatLimits& specs, ModuleType type) {
  // Used when the effect moves to the volume column, so the effect column keeps what an earlier
  // entry of this cell left there.
  const auto restorePrevious = [&] {
    cell.command = previous.command;
    cell.param = previous.param;
  };
  std::uint8_t& param = cell.param;
  switch (cell.command) {
  case EffectType::PitchSlideUp:
  case EffectType::PitchSlideDown:
    // Values above 0xDF become 0xDF except in MOD modules: 0xF4 becomes 0xDF.
    if (param > 0xDF && type != ModTypeMod)
      param = 0xDF;
    break;
  case EffectType::SlideToNoteAndVolumeSlide:
  case EffectType::VibratoAndVolumeSlide:
    // When the upper nibble is set, only it is kept: 0x35 becomes 0x30. A lone low nibble stays as
    // it is.
    if (param > 0x0F)
      param &= 0xF0;
    break;
  case EffectType::SetVolume:
    // Capped at 64. Where the format has a volume-column set-volume, the value moves there and the
    // effect column gets back its earlier content.
    param = std::min<std::uint8_t>(param, 64);
    if (specs.HasVolumeEffect(VolumeEffectType::SetVolume)) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = param;
      restorePrevious();
    }
    break;
  case EffectType::Retrigger:
    // With no retrigger but an E group, it becomes E9x with the low nibble kept: 0x23 becomes
    // 0x93.
    if (!specs.HasEffect(EffectType::Retrigger) && specs.HasEffect(EffectType::ExtendedGroupE)) {
      cell.command = EffectType::ExtendedGroupE;
      param = static_cast<std::uint8_t>(0x90 | (param & 0x0F));
    }
    break;
  case EffectType::ExtendedGroupE:
    // E8x becomes a slide up and E9x a slide down, with parameter 0xE0 | x, so E83 gives an up
    // slide of 0xE3. Other E commands are passed to ExtendedModToS3M when the format lacks the E
    // group.
    if ((param >> 4) == 8) {
      cell.command = EffectType::PitchSlideUp;
      param = static_cast<std::uint8_t>(0xE0 | (param & 0x0F));
    } else if ((param >> 4) == 9) {
      cell.command = EffectType::PitchSlideDown;
      param = static_cast<std::uint8_t>(0xE0 | (param & 0x0F));
    } else if (!specs.HasEffect(EffectType::ExtendedGroupE)) {
      ExtendedModToS3M(cell);
    }
    break;
  case EffectType::ExtendedGroupS:
    // S01 becomes 0x91 and S8x is kept (as E8x where the S group is missing); every other S
    // command is dropped.
    if (param == 0x01) {
      param = 0x91;  // surround
    } else if ((param >> 4) == 8) {
      if (!specs.HasEffect(EffectType::ExtendedGroupS))
        cell.command = EffectType::ExtendedGroupE;
    } else {
      cell.command = EffectType::None;
    }
    break;
  default: break;
  }

  // A fine panning position goes to a free volume column, keeping the effect column for the rest.
  if (cell.command == EffectType::ExtendedGroupS && (param >> 4) == 8 && cell.volcmd == VolumeEffectType::None) {
    cell.volcmd = VolumeEffectType::SetPanning;
    // Maps the nibble to 0..64: x = 0 gives 8/15 = 0, x = 8 gives 520/15 = 34, and x = 15 gives
    // 968/15 = 64.
    cell.vol = static_cast<std::uint8_t>(((param & 0x0F) * 64 + 8) / 15);
    restorePrevious();
  }
}

// Reads the patterns; false when a note lies outside the three octaves an Amiga can play.
bool ReadGDMPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint32_t offset, std::uint16_t count,
                     LoadFlags loadFlags) {
  // Effects are fitted to the limits of the format BestSaveFormat picks, not to those of GDM
  // itself.
  const FormatLimits& specs = CSoundFile::SpecsForType(sndFile.BestSaveFormat());
  sndFile.m_Patterns.SetCount(count);
  bool amigaNotesOnly = true;
  // If the offset cannot be reached, no pattern is read and the result stays true.
  if (!file.seek(offset))
    return amigaNotesOnly;
  for (std::uint16_t pat = 0; pat < count; pat++) {
    // The 16-bit length counts itself, so 2 bytes are taken off; a length of 2 or less gives an
    // empty chunk.
    const std::uint16_t length = file.read_int_le<std::uint16_t>();
    // The chunk is taken before the load check, so the reader moves past this pattern even when it
    // is skipped.
    zrk::IO::FileReader chunk = file.read_chunk(length > 2 ? length - 2u : 0u);
    if (!(loadFlags & LoadPatterns) || !sndFile.m_Patterns.Insert(pat, kRowsPerPattern))
      continue;
    Pattern& pattern = sndFile.m_Patterns[pat];
    // A zero byte ends a row. When the chunk runs out, the remaining rows stay empty.
    for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
      while (chunk.can_read(1)) {
        const std::uint8_t channelByte = chunk.read_int_le<std::uint8_t>();
        if (channelByte == 0)
          break;
        // The low five bits give the channel; bit 5 flags a note and instrument, and bit 6 flags
        // an effect list.
        const std::uint16_t channel = channelByte & 0x1F;
        if (channel >= sndFile.m_nChannels)
          break;
        PatternCell& cell = pattern.GetCell(row, channel);
        if (channelByte & 0x20) {
          const std::uint8_t noteByte = chunk.read_int_le<std::uint8_t>();
          cell.instr = chunk.read_int_le<std::uint8_t>();
          const std::uint8_t n = noteByte & 0x7F;
          // A note byte without octave and semitone bits names no note.
          if (n != 0) {
            // The high nibble of n - 1 is the octave and the low nibble the semitone: n = 0x31
            // gives 3*12 + 0 + 13 = 49.
            cell.note = static_cast<std::uint8_t>(((n - 1) / 16) * 12 + ((n - 1) & 15) + 13);
            // A note outside 49..84 clears the flag that later allows Amiga limits.
            if (cell.note < 49 || cell.note > 84)
              amigaNotesOnly = false;
          }
        }
        if (channelByte & 0x40) {
          // The effect list starts from an empty volume and effect column, so the first entry's
          // previous state is empty.
          cell.volcmd = VolumeEffectType::None;
          cell.vol = 0;
          cell.command = EffectType::None;
          cell.param = 0;
          std::uint8_t effectByte = 0;
          // Bit 5 of an effect byte chains another entry. Each entry rewrites the effect column,
          // so the last one that stays there wins, while entries moved to the volume column
          // remain.
          do {
            effectByte = chunk.read_int_le<std::uint8_t>();
            // Copied before the new entry so that AdaptGDMEffect can restore the earlier effect.
            const PatternCell previous = cell;
            cell.param = chunk.read_int_le<std::uint8_t>();
            cell.command = kGDMEffects[effectByte & 0x1F];
            AdaptGDMEffect(cell, previous, specs, sndFile.GetType());
          } while ((effectByte & 0x20) && chunk.can_read(1));
        }
      }
    }
  }
  return amigaNotesOnly;
}

}  // namespace

// The header alone decides, so no further bytes are asked for.
HeaderProbeResult CSoundFile::ProbeGDM(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  GDMFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportGDM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  GDMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  // IsValid keeps originalFormat in 1..9, so the index is 0..8.
  const SourceFormat& source = kSourceFormats[header.originalFormat - 1u];
  InitializeForLoad(source.type);
  m_SongFlags |= SongStoredFlag;
  m_modFormat.typeLong = "General Digital Music";
  m_modFormat.type = "gdm";
  m_modFormat.tracker =
      zrk::ustring_bytes(zrk::format_message("BWSB 2GDM {}.{}", header.trackerMajorVer, header.formatMinorVer));
  m_modFormat.originalType = source.originalType;
  m_modFormat.originalTypeLong = source.originalTypeLong;
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songTitle);
  const std::string artist = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songArtist);
  // An artist of "Unknown" is treated as none.
  if (artist != "Unknown")
    m_songArtist = zrk::ustring_bytes(to_ustring(CharEncoding::CP437, artist));

  m_nChannels = kPanningChannels;
  // 0..15 sets a position, 16 sets surround, and 255 ends the channel list at this index. A map
  // starting 4, 16, 255 gives two channels: pan 72 and surround.
  for (std::uint16_t chn = 0; chn < kPanningChannels; chn++) {
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    const std::uint8_t pan = header.panMap[chn];
    if (pan <= 15) {
      settings.m_pan = PanFromNibble(pan);
    } else if (pan == 16) {
      settings.m_flags |= ChnSurround;
    } else if (pan == 255) {
      m_nChannels = chn;
      break;
    }
  }
  // A map that starts with 255 leaves no channels and fails the import.
  if (m_nChannels == 0)
    return false;

  // Scaled by 4 and capped: 40 gives 160, while 64 and 70 both give 256.
  m_nDefaultGlobalVolume = std::min(header.masterVol * 4u, 256u);
  m_nDefaultSpeed = header.tempo;
  m_nDefaultTempo = header.bpm * 10000u;

  // The order list is read only when its offset and all its bytes can be reached.
  if (file.seek(header.orderOffset) && file.can_read(header.lastOrder + 1u)) {
    OrderSequence& orders = Order();
    orders.Resize(header.lastOrder + 1u);
    for (std::size_t i = 0; i < orders.size(); i++) {
      const std::uint8_t value = file.read_int_le<std::uint8_t>();
      // 0xFF ends the song and 0xFE is a skip marker.
      orders[i] = value == 0xFF ? kOrderEndOfSong : value == 0xFE ? kOrderSkip : value;
    }
  }

  if (!file.seek(header.sampleHeaderOffset))
    return false;
  m_nSamples = static_cast<std::uint16_t>(header.lastSample + 1u);
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    GDMSampleHeader sampleHeader;
    // A header that cannot be read stops the reading of further headers.
    if (!file.read_struct(sampleHeader))
      break;
    ReadGDMSampleHeader(sampleHeader, GetType(), m_Samples[smp]);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
  }

  // Sample data is one block in header order, stored as unsigned PCM; each sample's width comes
  // from the flag set by ReadGDMSampleHeader.
  if ((loadFlags & LoadSamples) && file.seek(header.sampleDataOffset)) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      SampleRecord& sample = m_Samples[smp];
      const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                    SampleByteOrder::LittleEndian, SampleEncoding::UnsignedPcm);
      format.DecodeInto(sample, file);
    }
  }

  // The result tells whether every note stayed within 49..84.
  const bool amigaNotesOnly = ReadGDMPatterns(*this, file, header.patternOffset, header.lastPattern + 1u, loadFlags);
  // Amiga limits apply only to 4-channel MOD sources whose notes all stayed in range; otherwise
  // both flags are cleared.
  if (GetType() == ModTypeMod && m_nChannels == 4 && amigaNotesOnly)
    m_SongFlags |= SongAmigaLimits | SongAmigaPlayback;
  else
    m_SongFlags &= ~(SongAmigaLimits | SongAmigaPlayback);

  if (header.messageTextLength != 0 && file.seek(header.messageTextOffset))
    m_songMessage.LoadTextFromFile(file, header.messageTextLength, SongLineEnding::AutoDetect);
  return true;
}

}  // namespace Korvane
