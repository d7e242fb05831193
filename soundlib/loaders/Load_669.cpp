// The probe and reader of Composer 669 and UNIS 669 modules: eight channels, up to 64 unsigned 8-bit
// samples and up to 128 patterns, each with its own speed and break row. Effects in this format
// keep running on later rows until a new note or command, which the reader writes out row by row.
// Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kChannels = 8;
// Each pattern is 64 rows of 8 channels at 3 bytes per cell, so 1536 bytes. Both the reading path
// and the skipping path consume exactly this amount, which keeps the sample data that follows the
// patterns in place.
constexpr std::uint32_t kPatternBytes = kRowsPerPattern * kChannels * 3;
// A sample header whose length is above this value makes the whole import fail.
constexpr std::uint32_t kMaxSampleLength = 0x3FFFFFF;

// Mirrors the on-disk header byte for byte: 2 + 108 + 3 + 128 × 3 = 497 bytes. The three 128-entry
// tables are indexed together by order position.
struct Composer669FileHeader {
  char magic[2];  // "if" Composer 669, "JN" UNIS 669
  char songMessage[108];
  std::uint8_t sampleCount;
  std::uint8_t patternCount;
  std::uint8_t restartOrder;
  std::uint8_t orders[128];
  std::uint8_t speeds[128];
  std::uint8_t breakRows[128];

  bool IsComposer669() const { return magic[0] == 'i' && magic[1] == 'f'; }
  bool IsUnis669() const { return magic[0] == 'J' && magic[1] == 'N'; }
  // Rejects a header whose magic is unknown, that has more than 64 samples or 128 patterns, or
  // whose restart index lies outside the order table. Each order entry must be a pattern below
  // 0x80 or one of 0xFE and 0xFF. A used entry also needs a speed from 1 to 15, and every break
  // row must be at most 63.
  bool IsValid() const {
    if (!(IsComposer669() || IsUnis669()) || sampleCount > 64 || restartOrder >= 128 || patternCount > 128)
      return false;
    for (std::size_t i = 0; i < 128; i++) {
      if ((orders[i] >= 0x80 && orders[i] < 0xFE) || speeds[i] > 15 || (speeds[i] == 0 && orders[i] < 0x80) ||
          breakRows[i] > 63)
        return false;
    }
    return true;
  }
  // Gives the size of everything that must follow the header, computed in 64 bits. With 10 samples
  // and 5 patterns it is 10 × 25 + 5 × 1536 = 7930 bytes.
  std::uint64_t BytesAfterHeader() const { return sampleCount * 25ull + patternCount * std::uint64_t{kPatternBytes}; }
};
static_assert(sizeof(Composer669FileHeader) == 497);

struct Composer669SampleHeader {
  char name[13];
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
};
static_assert(sizeof(Composer669SampleHeader) == 25);

void ConvertSampleHeader(const Composer669SampleHeader& header, SampleRecord& sample) {
  sample.ResetForType(ModTypeNone);
  // Every 669 sample plays at the same fixed rate.
  sample.m_c5Rate = 8363;
  sample.m_length = header.length;
  sample.m_loopStart = header.loopStart;
  sample.m_loopEnd = header.loopEnd;
  // Composer 669 marks an unlooped sample with a loop end far beyond the sample.
  if (sample.m_loopEnd > sample.m_length && sample.m_loopStart == 0) {
    sample.m_loopEnd = 0;
  } else if (sample.m_loopEnd != 0) {
    sample.m_flags = SampleFlagLoop;
    sample.ClampLoopPoints();
  }
}

// The running effect of a channel as a cell command; the memory may be cleared by it.
void ApplyEffectMemory(PatternCell& cell, std::uint8_t& memory) {
  // 0xFF means the channel has no running effect.
  if (memory == 0xFF)
    return;
  const std::uint8_t param = memory & 0x0F;
  // The high nibble picks the command and the low nibble is its parameter.
  switch (memory >> 4) {
  case 0:
    cell.command = EffectType::PitchSlideUp;
    cell.param = param;
    break;
  case 1:
    cell.command = EffectType::PitchSlideDown;
    cell.param = param;
    break;
  case 2:
    cell.command = EffectType::SlideToNote;
    cell.param = param;
    break;
  case 3:
    // Frequency adjust plays for one row only.
    cell.command = EffectType::ExtendedGroupS;
    cell.param = static_cast<std::uint8_t>(0x20 + param);
    memory = 0xFF;
    break;
  case 4:
    cell.command = EffectType::Vibrato;
    // The one nibble becomes both vibrato speed and depth, so 3 gives 0x33.
    cell.param = static_cast<std::uint8_t>(param * 0x11);
    break;
  case 5:
    cell.command = EffectType::SetSpeed;
    cell.param = param;
    memory = 0xFF;
    break;
  // Only parameters 0 and 1 write a panning slide. Any other value leaves the cell alone, but the
  // memory keeps running.
  case 6:
    if (param == 0) {
      cell.command = EffectType::PanningSlide;
      cell.param = 0x4F;
    } else if (param == 1) {
      cell.command = EffectType::PanningSlide;
      cell.param = 0xF4;
    }
    break;
  case 7:
    cell.command = EffectType::Retrigger;
    cell.param = param;
    break;
  // Command nibbles 8 to 15 write nothing.
  default: break;
  }
}

void ReadComposer669Pattern(zrk::IO::FileReader& file, Pattern& pattern) {
  // Effect memory starts empty for every pattern, so running effects never carry across a pattern
  // boundary.
  std::array<std::uint8_t, kChannels> memory;
  memory.fill(0xFF);
  for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
    for (std::uint16_t chn = 0; chn < kChannels; chn++) {
      std::array<std::uint8_t, 3> bytes{};
      file.read_struct(bytes);
      PatternCell& cell = pattern.GetCell(row, chn);
      // A first byte below 0xFE holds a note and an instrument. The note is byte0 >> 2 plus 37.
      // The instrument is built from the low 2 bits of byte0 and the high nibble of byte1, plus 1.
      // For bytes 0x25 0x3A this gives note 46 and instrument 20. A new note also stops the
      // running effect.
      if (bytes[0] < 0xFE) {
        cell.note = static_cast<std::uint8_t>((bytes[0] >> 2) + 37);
        cell.instr = static_cast<std::uint8_t>((((bytes[0] & 3) << 4) | (bytes[1] >> 4)) + 1);
        memory[chn] = 0xFF;
      }
      // 0xFE carries a volume without a note, and 0xFF is an empty cell. The volume 0..15 is
      // scaled with rounding to 0..64, so 15 gives 64 and 7 gives 30.
      if (bytes[0] != 0xFF) {
        cell.volcmd = VolumeEffectType::SetVolume;
        cell.vol = static_cast<std::uint8_t>(((bytes[1] & 0x0F) * 64 + 8) / 15);
      }
      // A command byte replaces the memory. A zero parameter clears the memory, except for 0x30,
      // which is kept. An 0xFF byte lets the previous effect continue.
      if (bytes[2] != 0xFF)
        memory[chn] = ((bytes[2] & 0x0F) == 0 && bytes[2] != 0x30) ? 0xFF : bytes[2];
      // Runs on every cell, so a running effect is written again on each row until something stops
      // it.
      ApplyEffectMemory(cell, memory[chn]);
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::Probe669(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<Composer669FileHeader>(file, fileSize);
}

bool CSoundFile::Import669(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  Composer669FileHeader header;
  // The header is fully validated before any module state is touched.
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  // All sample headers and pattern bytes must be present, so the reads below can go unchecked.
  if (!file.can_read(header.BytesAfterHeader()))
    return false;

  InitializeForLoad(ModType669);
  m_playBehaviour.set(CompatPeriodIsFrequency);
  m_nMinPeriod = 112;
  m_nMaxPeriod = 13696;
  m_nDefaultTempo = 780000;
  m_nDefaultSpeed = 4;
  m_nChannels = kChannels;
  m_modFormat.typeLong = "Composer 669";
  m_modFormat.type = "669";
  m_modFormat.tracker = header.IsComposer669() ? "Composer 669" : "UNIS 669";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  // Sample headers follow the file header directly. One overlong length aborts the load even after
  // earlier samples were set.
  m_nSamples = header.sampleCount;
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    Composer669SampleHeader sampleHeader;
    file.read_struct(sampleHeader);
    if (sampleHeader.length > kMaxSampleLength)
      return false;
    ConvertSampleHeader(sampleHeader, m_Samples[smp]);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
  }

  // The song name is the first 36 characters of the message. The 108-byte message is split into
  // three lines of 36.
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songMessage, 36);
  m_songMessage.LoadFixedWidthLines(header.songMessage, sizeof(header.songMessage), 36, 0);

  OrderSequence& orders = Order();
  orders.Resize(128);
  // 0xFF maps to end of song and 0xFE to a skip marker. The validation has already limited every
  // other entry to a value below 0x80.
  for (std::size_t i = 0; i < 128; i++)
    orders[i] = header.orders[i] == 0xFF ? kOrderEndOfSong : header.orders[i] == 0xFE ? kOrderSkip : header.orders[i];
  // The restart position is set only when its order entry names an existing pattern. An entry of
  // 0xFF or 0xFE never passes this check.
  if (header.orders[header.restartOrder] < header.patternCount)
    orders.SetRestartPosition(header.restartOrder);

  for (std::uint16_t chn = 0; chn < kChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    // Channels alternate between a left and a right pan position.
    m_ChannelSettings[chn].m_pan = (chn % 2 == 0) ? 48 : 208;
  }

  m_Patterns.SetCount(header.patternCount);
  for (std::uint16_t pat = 0; pat < header.patternCount; pat++) {
    // When patterns are not wanted or cannot be inserted, the 1536 bytes are still skipped so the
    // sample data stays aligned.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, kRowsPerPattern)) {
      file.skip(kPatternBytes);
      continue;
    }
    Pattern& pattern = m_Patterns[pat];
    ReadComposer669Pattern(file, pattern);
    // A break row of 63 is the last row and needs no break. Otherwise a break to row 0 goes on
    // that row, moving to a free column or a later row if the spot is taken.
    if (header.breakRows[pat] < 63) {
      EffectPlacement breakRequest = EffectPlacement::Effect(EffectType::PatternBreak, 0)
                                         .Row(header.breakRows[pat])
                                         .Retry(EffectPlacement::RetryNextRow)
                                         .AllowColumnMove();
      pattern.PlaceEffect(breakRequest);
    }
    // Each 669 pattern has its own speed, so a speed command is placed on its first row.
    EffectPlacement speedRequest = EffectPlacement::Effect(EffectType::SetSpeed, header.speeds[pat])
                                       .Row(0)
                                       .Retry(EffectPlacement::RetryNextRow)
                                       .AllowColumnMove();
    pattern.PlaceEffect(speedRequest);
  }

  // Sample data follows the patterns in sample order as unsigned 8-bit mono.
  if (loadFlags & LoadSamples) {
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::UnsignedPcm);
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++)
      format.DecodeInto(m_Samples[smp], file);
  }
  return true;
}

}  // namespace Korvane
