// The probe and reader of Epic MegaGames MASI modules in their old form: a fixed header whose offsets
// address the order, panning, sample and pattern blocks and the comment. Called through the format
// loader table.
#include <algorithm>
#include <cstdint>

#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint16_t kPsm16PanChannels = 32;

// Fixed layout of the 146-byte file header, read in one piece; the offsets point just past each
// block's four-byte magic, which SeekPsm16Block checks before reading.
struct PSM16FileHeader {
  char magic[4];  // "PSM\xFE"
  char songName[59];
  std::uint8_t endOfHeader;     // 0x1A
  std::uint8_t songType;        // bits 0..1 must be clear
  std::uint8_t formatVersion;   // 1 or 0x10
  std::uint8_t patternVersion;  // 0
  std::uint8_t speed;
  std::uint8_t tempo;
  std::uint8_t masterVolume;  // 0xFF: the default
  uint16le songLength;
  uint16le numOrders;
  uint16le numPatterns;
  uint16le numSamples;
  uint16le channelsPlayed;
  uint16le channelsProcessed;
  uint32le orderOffset;
  uint32le panOffset;
  uint32le patternOffset;
  uint32le sampleOffset;
  uint32le commentOffset;
  uint32le patternBytes;
  std::uint8_t unused[40];

  // Accepts the header only if both channel counts fit a pattern and at least one is nonzero, so
  // m_nChannels later comes out between 1 and MaxPatternChannels.
  bool IsValid() const {
    return MagicEquals(magic, "PSM\xFE") && endOfHeader == 0x1A && (formatVersion == 0x01 || formatVersion == 0x10) &&
           patternVersion == 0 && (songType & 0x03) == 0 && channelsPlayed <= MaxPatternChannels &&
           channelsProcessed <= MaxPatternChannels && (channelsPlayed != 0 || channelsProcessed != 0);
  }
};
// 4 + 59 + 7 single bytes + 6 × 2 + 6 × 4 + 40 = 146; the struct must have no padding for
// read_struct to match the disk layout.
static_assert(sizeof(PSM16FileHeader) == 146);

struct PSM16SampleHeader {
  enum Flags : std::uint8_t {
    SixteenBit = 0x04,
    Unsigned = 0x08,
    Delta = 0x10,
    PingPong = 0x20,
    Loop = 0x80,
  };

  char fileName[13];    // NUL-terminated
  char name[24];        // NUL-terminated
  uint32le dataOffset;  // from the start of the file
  uint32le memoryLocation;
  uint16le sampleNumber;  // 1..3999
  std::uint8_t flags;
  uint32le length;  // bytes
  uint32le loopStart;
  uint32le loopEnd;
  std::uint8_t finetune;
  std::uint8_t volume;
  uint16le sampleRate;
};
// 13 + 24 + 4 + 4 + 2 + 1 + 4 + 4 + 4 + 1 + 1 + 2 = 64 bytes per sample record.
static_assert(sizeof(PSM16SampleHeader) == 64);

struct PSM16PatternHeader {
  uint16le size;  // with this header, before the padding to 16 bytes
  std::uint8_t numRows;
  std::uint8_t numChannels;  // not used
};
static_assert(sizeof(PSM16PatternHeader) == 4);

// Moves to a block's data; the offset points past the block's magic, which must precede it.
// False when the block is not there. The header points at the block, so a file that ends before
// its magic was cut.
bool SeekPsm16Block(zrk::IO::FileReader& file, std::uint32_t offset, const char (&magic)[5]) {
  // The offset > 4 test keeps offset - 4 from wrapping around for offsets 0 to 4. On success the
  // reader sits at the first byte of block data.
  return offset > 4 && file.seek(offset - 4u) && file.can_read_declared(4) && file.read_magic(magic);
}

// Maps one stored command number and its parameter onto an internal effect. Codes with no match
// clear the command but leave the raw parameter in the cell.
void ConvertPsm16Effect(PatternCell& cell, std::uint8_t command, std::uint8_t p, zrk::IO::FileReader& data) {
  const auto set = [&cell](EffectType effect, unsigned param) {
    cell.command = effect;
    cell.param = static_cast<std::uint8_t>(param);
  };
  cell.param = p;
  switch (command) {
  // The parameter moves into the upper nibble and the lower nibble becomes F, so p = 3 gives 0x3F;
  // the cast in set keeps only the low byte when p is above 15.
  case 1: set(EffectType::VolumeSlide, (p * 16u) | 0x0Fu); break;
  case 2: set(EffectType::VolumeSlide, p * 16u); break;
  case 3: set(EffectType::VolumeSlide, p | 0xF0u); break;
  case 4: set(EffectType::VolumeSlide, p & 0x0Fu); break;
  case 10: set(EffectType::PitchSlideUp, p | 0xF0u); break;
  case 11: set(EffectType::PitchSlideUp, p); break;
  case 12: set(EffectType::PitchSlideDown, p | 0xF0u); break;
  case 13: set(EffectType::PitchSlideDown, p); break;
  case 14: set(EffectType::SlideToNote, p); break;
  case 15: set(EffectType::ExtendedGroupS, p | 0x10u); break;
  case 16: set(EffectType::SlideToNoteAndVolumeSlide, p * 16u); break;
  case 17: set(EffectType::SlideToNoteAndVolumeSlide, p & 0x0Fu); break;
  case 20: set(EffectType::Vibrato, p); break;
  case 21: set(EffectType::ExtendedGroupS, p | 0x30u); break;
  case 22: set(EffectType::VibratoAndVolumeSlide, p * 16u); break;
  case 23: set(EffectType::VibratoAndVolumeSlide, p & 0x0Fu); break;
  case 30: set(EffectType::Tremolo, p); break;
  case 31: set(EffectType::ExtendedGroupS, p | 0x40u); break;
  // The sample offset ignores p and takes the next byte of the pattern stream, then skips one more
  // byte, so this effect uses four bytes in total.
  case 40:
    set(EffectType::SampleOffset, data.read_int_le<std::uint8_t>());
    data.skip(1);
    break;
  case 41: set(EffectType::Retrigger, p & 0x0Fu); break;
  case 42: set(EffectType::ExtendedGroupS, p | 0xC0u); break;
  case 43: set(EffectType::ExtendedGroupS, p | 0xD0u); break;
  case 50: set(EffectType::PositionJump, p); break;
  case 51: set(EffectType::PatternBreak, p); break;
  case 52: set(EffectType::ExtendedGroupS, p | 0xB0u); break;
  case 53: set(EffectType::ExtendedGroupS, p | 0xE0u); break;
  case 60: set(EffectType::SetSpeed, p); break;
  case 61: set(EffectType::SetTempo, p); break;
  case 70: set(EffectType::Arpeggio, p); break;
  case 71: set(EffectType::ExtendedGroupS, 0x20u | (p & 0x0Fu)); break;
  case 72: set(EffectType::ExtendedGroupS, 0x80u | (p & 0x0Fu)); break;
  default: cell.command = EffectType::None; break;
  }
}

// Reads at most numSamples 64-byte records from the current position. The uint64 product cannot
// overflow for any 16-bit count.
void ReadPsm16Samples(CSoundFile& sndFile, zrk::IO::FileReader& file, const PSM16FileHeader& header,
                      LoadFlags loadFlags) {
  zrk::IO::FileReader headers = file.read_chunk(std::uint64_t{header.numSamples} * sizeof(PSM16SampleHeader));
  PSM16SampleHeader record;
  while (headers.read_struct(record)) {
    const std::uint16_t slot = record.sampleNumber;
    // Records are placed by their own sample number, not by file order. A number outside
    // 1..MaxSamples, or one whose slot already holds sample data, is ignored.
    if (slot < 1 || slot > MaxSamples || sndFile.m_Samples[slot].m_data != nullptr)
      continue;
    // The sample count grows to the highest slot seen, so gaps stay as empty samples.
    sndFile.m_nSamples = std::max(sndFile.m_nSamples, slot);
    SampleRecord& sample = sndFile.m_Samples[slot];
    sample.ResetForType(ModTypeNone);
    CopyFixedNameField(sample.m_fileName,
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, record.fileName));
    CopyFixedNameField(sndFile.m_szNames[slot].data(), sndFile.m_szNames[slot].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, record.name));
    sample.m_length = record.length;
    sample.m_loopStart = record.loopStart;
    sample.m_loopEnd = record.loopEnd;
    sample.m_c5Rate = record.sampleRate;
    // The XOR with 8 and the offset of 120 make 112 the neutral value: (112 ^ 8) - 120 = 0
    // octaves. Finetune 0 gives (8 - 120) / 192 ≈ -0.58 octave.
    sample.ScaleRateByOctaves(((record.finetune ^ 8) - 120) / 192.0);
    // The volume is capped at 64 and scaled by 4, so 64 or more gives 256.
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(record.volume, 64) * 4);
    const std::uint8_t flags = record.flags;
    sample.m_flags = 0;
    if (flags & PSM16SampleHeader::SixteenBit) {
      sample.m_flags |= SampleFlag16Bit;
      // The stored length counts bytes, so 16-bit samples hold half as many frames.
      sample.m_length /= 2;
    }
    if (flags & PSM16SampleHeader::PingPong)
      sample.m_flags |= SampleFlagPingPongLoop;
    if (flags & PSM16SampleHeader::Loop)
      sample.m_flags |= SampleFlagLoop;

    if (!(loadFlags & LoadSamples))
      continue;
    // The sample data is read through a copy of the reader, so seeking to dataOffset leaves file
    // where it was.
    zrk::IO::FileReader data = file;
    if (!data.seek(record.dataOffset))
      continue;
    // The Unsigned flag takes priority. A set Delta flag, or no flags in the low seven bits,
    // selects delta coding. For example, flags 0x80 (loop only) decodes as delta.
    const SampleEncoding encoding = (flags & PSM16SampleHeader::Unsigned) ? SampleEncoding::UnsignedPcm
                                    : ((flags & PSM16SampleHeader::Delta) || (flags & 0x7F) == 0)
                                        ? SampleEncoding::DeltaPcm
                                        : SampleEncoding::SignedPcm;
    const SampleDataFormat format((flags & PSM16SampleHeader::SixteenBit) ? 16 : 8, SampleChannelLayout::Mono,
                                  SampleByteOrder::LittleEndian, encoding);
    format.DecodeInto(sample, data);
  }
}

// Each event starts with a byte whose low five bits give the channel and whose top three bits say
// whether note and instrument, volume and effect bytes follow. A zero byte ends the row. Reading
// stops at the end of the chunk or at the pattern's last row.
void ReadPsm16PatternRows(zrk::IO::FileReader& data, Pattern& pattern, std::uint16_t channels) {
  std::uint32_t row = 0;
  while (data.can_read(1) && row < pattern.GetNumRows()) {
    const std::uint8_t what = data.read_int_le<std::uint8_t>();
    if (what == 0) {
      row++;
      continue;
    }
    // A channel number beyond the song's channels is folded into the last channel. Since channels
    // is at least 1, channels - 1 cannot wrap.
    const std::uint16_t chn = std::min<std::uint16_t>(what & 0x1F, channels - 1u);
    PatternCell& cell = pattern.GetCell(row, chn);
    if (what & 0x80) {
      // The stored note is moved up by 36 semitones.
      cell.note = static_cast<std::uint8_t>(data.read_int_le<std::uint8_t>() + 36);
      cell.instr = data.read_int_le<std::uint8_t>();
    }
    if (what & 0x40) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = std::min<std::uint8_t>(data.read_int_le<std::uint8_t>(), 64);
    }
    if (what & 0x20) {
      const std::uint8_t command = data.read_int_le<std::uint8_t>();
      const std::uint8_t param = data.read_int_le<std::uint8_t>();
      ConvertPsm16Effect(cell, command, param, data);
    }
  }
}

void ReadPsm16Patterns(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint16_t numPatterns) {
  sndFile.m_Patterns.SetCount(numPatterns);
  ShortenedPatterns shortened;
  // Patterns lie back to back, so a failed header read ends the loop, because no later pattern can
  // be found.
  for (std::uint16_t pat = 0; pat < numPatterns; pat++) {
    PSM16PatternHeader header;
    if (!file.read_struct(header))
      break;
    // A size of 3 or less is smaller than the 4-byte header, so it holds no rows; the pattern is
    // left out.
    if (header.size <= 3)
      continue;
    // The size counts the header; every pattern is padded to a multiple of 16 bytes.
    zrk::IO::FileReader data = file.read_chunk(((header.size + 15u) & ~15u) - sizeof(header));
    // Every row ends with a 0 byte within the stored size (the padding holds none): rows beyond it
    // are not made.
    const std::uint32_t rows = shortened.Keep(pat, header.numRows, header.size - sizeof(header));
    // If the pattern cannot be created, its bytes have already been read past, so the next pattern
    // still starts at the right place.
    if (!sndFile.m_Patterns.Insert(pat, rows))
      continue;
    Pattern& pattern = sndFile.m_Patterns[pat];
    ReadPsm16PatternRows(data, pattern, sndFile.m_nChannels);
    // Patterns play their full length unless they end early.
    if (rows != 64) {
      EffectPlacement request = EffectPlacement::Effect(EffectType::PatternBreak, 0);
      request.Row(rows - 1u).Retry(EffectPlacement::RetryNextRow).AllowColumnMove();
      pattern.PlaceEffect(request);
    }
  }
  shortened.Report(sndFile);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbePSM16(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  PSM16FileHeader header;
  // A buffer shorter than 146 bytes cannot be judged yet, so the probe asks for more data rather
  // than rejecting.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportPSM16(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  // Rewinds first, because the header is expected at offset 0 wherever the reader was left.
  file.seek(0);
  PSM16FileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypePsm);
  m_modFormat.typeLong = "Epic MegaGames MASI (Old Version)";
  m_modFormat.type = "psm";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_nChannels = std::max<std::uint16_t>(header.channelsPlayed, header.channelsProcessed);
  // A master volume of 0xFF is replaced by a pre-amp of 48; any other value is used as stored.
  m_nSamplePreAmp = header.masterVolume == 0xFF ? 48u : header.masterVolume;
  m_nDefaultSpeed = header.speed;
  m_nDefaultTempo = header.tempo * 10000u;
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songName);

  // The order list is read only if all numOrders bytes are present; otherwise the song has no
  // orders from this block.
  if (SeekPsm16Block(file, header.orderOffset, "PORD") && file.can_read(header.numOrders)) {
    OrderSequence& orders = Order();
    orders.Resize(header.numOrders);
    for (std::uint16_t i = 0; i < header.numOrders; i++)
      orders[i] = file.read_int_le<std::uint8_t>();
  }

  if (SeekPsm16Block(file, header.panOffset, "PPAN")) {
    // Exactly 32 pan bytes are read whatever the channel count, and each setting is reset to its
    // defaults first.
    for (std::uint16_t chn = 0; chn < kPsm16PanChannels; chn++) {
      ChannelSettings& settings = m_ChannelSettings[chn];
      settings = ChannelSettings{};
      const std::uint8_t pan = file.read_int_le<std::uint8_t>();
      // Only the low nibble counts, and it runs in reverse: 0 gives 256, 7 gives 137, 15 gives 0.
      settings.m_pan = static_cast<std::uint16_t>(((15 - (pan & 0x0F)) * 256 + 8) / 15);
    }
  }

  if (SeekPsm16Block(file, header.sampleOffset, "PSAH"))
    ReadPsm16Samples(*this, file, header, loadFlags);

  // Without LoadPatterns the load stops here, and the comment text is also skipped.
  if (!(loadFlags & LoadPatterns))
    return true;

  if (SeekPsm16Block(file, header.patternOffset, "PPAT"))
    ReadPsm16Patterns(*this, file, header.numPatterns);

  // An offset of 0 means the file has no comment. Otherwise a 16-bit length comes first and the
  // text follows it.
  if (header.commentOffset != 0 && file.seek(header.commentOffset)) {
    const std::uint16_t length = file.read_int_le<std::uint16_t>();
    m_songMessage.LoadTextFromFile(file, length, SongLineEnding::AutoDetect);
  }
  return true;
}

}  // namespace Korvane
