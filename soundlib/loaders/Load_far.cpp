// The probe and reader of Farandole Composer modules: 16 channels, a song message, 256 pattern slots
// of varying length and up to 64 samples. The format's one-nibble commands go through a fixed table;
// the module plays with frequencies and linear slides. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Each row holds this many four-byte cells, 64 bytes in all, which is why the import divides a
// pattern's byte length by 64.
constexpr std::uint16_t kChannels = 16;
// Size of the fixed header. The probe asks for headerLength minus this many further bytes before
// it reports a match.
constexpr std::uint32_t kHeaderSize = 98;
// The song message is cut into lines of this many bytes.
constexpr std::uint32_t kMessageLineLength = 132;

// The fields are laid out byte for byte as on disk, so read_struct fills the struct directly, and
// the static_assert pins its size.
struct FARFileHeader {
  char magic[4];  // "FAR" and 0xFE
  char songName[40];
  char eof[3];            // 0x0D 0x0A 0x1A
  uint16le headerLength;  // where the pattern data starts
  std::uint8_t version;
  // A zero entry makes the import mute that channel.
  std::uint8_t channelOn[16];
  std::uint8_t editorState[9];
  std::uint8_t defaultSpeed;
  // Only the low nibble is used, as a position from 0 to 15.
  std::uint8_t channelPan[16];
  std::uint8_t unused[4];
  // Length in bytes of the song message, which follows the header directly.
  uint16le messageLength;

  // Requiring headerLength to be at least the struct size keeps headerLength - kHeaderSize in the
  // probe and the import from wrapping as unsigned.
  bool IsValid() const {
    return magic[0] == 'F' && magic[1] == 'A' && magic[2] == 'R' && static_cast<std::uint8_t>(magic[3]) == 0xFE &&
           eof[0] == 0x0D && eof[1] == 0x0A && eof[2] == 0x1A && headerLength >= kHeaderSize;
  }
};
static_assert(sizeof(FARFileHeader) == kHeaderSize);

// Read right after the song message. Only the first songLength entries of orders are used.
struct FAROrderBlock {
  std::uint8_t orders[256];
  std::uint8_t unused;
  std::uint8_t songLength;
  std::uint8_t restartPosition;
  // Byte length of each of the 256 slots, with zero for an empty slot. The slots are stored back
  // to back from headerLength in slot order.
  uint16le patternLengths[256];
};
static_assert(sizeof(FAROrderBlock) == 771);

struct FARSampleHeader {
  char name[32];
  uint32le length;  // bytes
  std::uint8_t finetune;
  std::uint8_t volume;  // 0..15
  uint32le loopStart;
  uint32le loopEnd;
  std::uint8_t type;      // bit 0: 16-bit
  std::uint8_t loopMode;  // bit 3: loop on
};
static_assert(sizeof(FARSampleHeader) == 48);

// The effect nibble and its parameter x as model commands.
void ConvertFAREffect(PatternCell& cell, std::uint8_t effect) {
  // param defaults to the nibble, so cases that set only a command (5, 8, 9, F) pass x through.
  // Nibbles 0, D and E leave the command untouched.
  const std::uint8_t x = effect & 0x0F;
  cell.param = x;
  switch (effect >> 4) {
  case 0x1:
    cell.command = EffectType::PitchSlideUp;
    // Adding 0xF0 makes a fine slide: x = 3 gives 0xF3.
    cell.param = static_cast<std::uint8_t>(0xF0 + x);
    break;
  case 0x2:
    cell.command = EffectType::PitchSlideDown;
    cell.param = static_cast<std::uint8_t>(0xF0 + x);
    break;
  case 0x3:
    cell.command = EffectType::SlideToNote;
    // x = 5 gives 20.
    cell.param = static_cast<std::uint8_t>(x * 4);
    break;
  case 0x4:
    cell.command = EffectType::Retrigger;
    // Turns x into a tick count from 1 to 7: x = 0 gives 6/1+1 = 7, x = 2 gives 6/3+1 = 3, x from
    // 3 to 5 gives 2, and x of 6 or more gives 1.
    cell.param = static_cast<std::uint8_t>(6 / (x + 1) + 1);
    break;
  case 0x5:
  case 0x9: cell.command = EffectType::Vibrato; break;
  case 0x6:
    cell.command = EffectType::Vibrato;
    // x = 15 gives 120.
    cell.param = static_cast<std::uint8_t>(x * 8);
    break;
  case 0x7:
    cell.command = EffectType::VolumeSlide;
    // Same scaling as vibrato depth: x = 2 gives 16.
    cell.param = static_cast<std::uint8_t>(x * 8);
    break;
  case 0x8: cell.command = EffectType::VolumeSlide; break;
  case 0xA:
    cell.volcmd = VolumeEffectType::SetVolume;
    // Goes to the volume column and replaces any volume read from the cell. x = 0 gives 4 and x =
    // 15 gives 64.
    cell.vol = static_cast<std::uint8_t>(x * 4 + 4);
    break;
  case 0xB:
    cell.command = EffectType::ExtendedGroupS;
    // x = 7 gives 0x87.
    cell.param = static_cast<std::uint8_t>(0x80 + x);
    break;
  case 0xC:
    cell.command = EffectType::ExtendedGroupS;
    // Same tick formula as retrigger, put into the low nibble after 0xD0: x = 0 gives 0xD7 and x
    // of 6 or more gives 0xD1.
    cell.param = static_cast<std::uint8_t>(0xD0 + 6 / (x + 1) + 1);
    break;
  case 0xF: cell.command = EffectType::SetSpeed; break;
  default: break;
  }
}

// Reads one pattern from its own chunk: a break byte, one skipped byte, then rows of 16 four-byte
// cells. The caller has already created the pattern with the right row count.
void ReadFARPattern(zrk::IO::FileReader data, Pattern& pattern) {
  // The caller sized the pattern as (length - 2) / 64, so the cells fill the chunk apart from the
  // two lead bytes and any remainder.
  const std::uint32_t rows = pattern.GetNumRows();
  std::uint32_t breakRow = 0;
  if (data.can_read(1)) {
    const std::uint8_t b = data.read_int_le<std::uint8_t>();
    // A stored b puts a break on row b + 1, and zero means no break. A break that would land on
    // the last row or later is dropped: with 64 rows, b = 10 breaks on row 11, while b = 62 gives
    // no break.
    if (b != 0 && b + 2u < rows)
      breakRow = b + 1u;
  }
  // Skips the second lead byte, which this reader does not use.
  data.skip(1);
  for (std::uint32_t row = 0; row < rows; row++) {
    for (std::uint16_t chn = 0; chn < kChannels; chn++) {
      std::array<std::uint8_t, 4> bytes{};
      data.read_struct(bytes);
      const auto [note, sample, volume, effect] = bytes;
      PatternCell& cell = pattern.GetCell(row, chn);
      // Notes 1..72 become 37..108. The instrument is set only together with a note, and the
      // zero-based sample byte is shifted, so 0 becomes instrument 1.
      if (note >= 1 && note <= 72) {
        cell.note = static_cast<std::uint8_t>(note + 36);
        cell.instr = static_cast<std::uint8_t>(sample + 1);
      }
      if (volume >= 1 && volume <= 16) {
        cell.volcmd = VolumeEffectType::SetVolume;
        // Volumes 1..16 scale to 0..64: 1 gives 0, 9 gives 512/15 = 34, and 16 gives 64. A zero
        // byte leaves the volume column empty.
        cell.vol = static_cast<std::uint8_t>((volume - 1u) * 64 / 15);
      }
      // Runs after the volume step, so an effect nibble of A overwrites the volume just set.
      ConvertFAREffect(cell, effect);
    }
  }
  if (breakRow != 0) {
    // Placed after all cells are filled. If the break row's effect slot is taken, a later row or
    // another column may be used.
    EffectPlacement request = EffectPlacement::Effect(EffectType::PatternBreak, 0)
                                  .Row(breakRow)
                                  .Retry(EffectPlacement::RetryNextRow)
                                  .AllowColumnMove();
    pattern.PlaceEffect(request);
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeFAR(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  FARFileHeader header;
  // A short read means the buffer is smaller than the header, so the probe asks for more data
  // rather than rejecting the file.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, header.headerLength - kHeaderSize);
}

bool CSoundFile::ImportFAR(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  // Starts from the beginning whatever position the caller left the reader at.
  file.seek(0);
  FARFileHeader header;
  // Repeats the probe's checks so that the import stands alone.
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.headerLength - kHeaderSize))
    return false;
  // A header-only load ends after validation, before any module state is changed.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeFar);
  m_nSamplePreAmp = 32;
  m_nChannels = kChannels;
  m_playBehaviour.set(CompatPeriodIsFrequency);
  m_nDefaultTempo = 800000;
  m_nDefaultSpeed = header.defaultSpeed;
  m_nDefaultGlobalVolume = 256;
  // Plain assignment, so any song flag set earlier is dropped.
  m_SongFlags = SongLinearSlides;
  m_modFormat.typeLong = "Farandole Composer";
  m_modFormat.type = "far";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);

  for (std::uint16_t chn = 0; chn < kChannels; chn++) {
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    if (header.channelOn[chn] == 0)
      settings.m_flags = ChnMute;
    // Low nibble 0..15 becomes 8..248 in steps of 16: 0 gives 8 and 15 gives 248.
    settings.m_pan = static_cast<std::uint16_t>((header.channelPan[chn] & 0x0F) * 16 + 8);
  }

  // The message sits between the header and the order block, so it is read first. With a zero
  // length nothing is read and the order block starts right after the header.
  if (header.messageLength != 0)
    m_songMessage.LoadFixedWidthLinesFromFile(file, header.messageLength, kMessageLineLength, 0);

  FAROrderBlock orderBlock;
  if (!file.read_struct(orderBlock))
    return false;
  OrderSequence& orders = Order();
  // A song length of zero leaves no orders.
  orders.Resize(orderBlock.songLength);
  for (std::size_t i = 0; i < orders.size(); i++) {
    const std::uint8_t entry = orderBlock.orders[i];
    // 0xFF ends the song and 0xFE is a skip marker; other values are pattern numbers.
    orders[i] = entry == 0xFF ? kOrderEndOfSong : entry == 0xFE ? kOrderSkip : entry;
  }
  orders.SetRestartPosition(orderBlock.restartPosition);

  // Pattern data starts at headerLength, wherever reading the message and order block ended.
  file.seek(header.headerLength);
  for (std::uint16_t pat = 0; pat < 256; pat++) {
    const std::uint16_t length = orderBlock.patternLengths[pat];
    if (length == 0)
      continue;
    // The chunk is taken before the load check, so the position still moves past this slot when
    // patterns are not loaded and later slots and samples are found.
    const zrk::IO::FileReader data = file.read_chunk(length);
    if (!(loadFlags & LoadPatterns))
      continue;
    // Two lead bytes, then 64 bytes per row: a length of 1026 gives 16 rows, and lengths from 2 to
    // 65 give zero rows, which skips the slot.
    const std::uint32_t rows = (length - 2u) / 64;
    if (rows == 0 || !m_Patterns.Insert(pat, rows))
      continue;
    ReadFARPattern(data, m_Patterns[pat]);
  }

  if (loadFlags & LoadSamples) {
    std::array<std::uint8_t, 8> present{};
    // One presence bit per sample slot, low bit first. Bit 3 of byte 1 is slot 11, loaded as
    // sample 12.
    file.read_struct(present);
    for (std::uint16_t index = 0; index < 64; index++) {
      if (!(present[index / 8] & (1u << (index % 8))))
        continue;
      FARSampleHeader sampleHeader;
      // Each present slot's header is followed by its data, so a header that cannot be read ends
      // the sample list.
      if (!file.read_struct(sampleHeader))
        break;
      const std::uint16_t smp = static_cast<std::uint16_t>(index + 1);
      // Raised for each loaded slot, so it ends as the highest present slot number.
      m_nSamples = smp;
      CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                         zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, sampleHeader.name));
      SampleRecord& sample = m_Samples[smp];
      sample.ResetForType(ModTypeNone);
      // The volume byte runs to 15; a larger one would leave the model's range.
      sample.m_volume = static_cast<std::uint16_t>(std::min(sampleHeader.volume * 16u, 256u));
      sample.m_length = sampleHeader.length;
      sample.m_loopStart = sampleHeader.loopStart;
      sample.m_loopEnd = sampleHeader.loopEnd;
      sample.m_c5Rate = 16726;
      const bool sixteenBit = (sampleHeader.type & 1) != 0;
      if (sixteenBit) {
        // The header counts bytes, so 16-bit lengths and loop points are halved to frames: 2000
        // bytes become 1000 frames.
        sample.m_length /= 2;
        sample.m_loopStart /= 2;
        sample.m_loopEnd /= 2;
      }
      // Looping needs bit 3 and a loop start before the loop end.
      if ((sampleHeader.loopMode & 8) && sample.m_loopStart < sample.m_loopEnd)
        sample.m_flags |= SampleFlagLoop;
      // The data follows its header and is read as signed little-endian PCM.
      SampleDataFormat(sixteenBit ? 16 : 8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                       SampleEncoding::SignedPcm)
          .DecodeInto(sample, file);
    }
  }
  return true;
}

}  // namespace Korvane
