// The probe and reader of SoundFX modules: the 15-sample form of versions 1.x ("SONG") and the
// 31-sample form of SoundFX 2.0 / MultiMedia Sound ("SO31"). Four channels of MOD-style cells with
// SoundFX's own commands (pitch bends, step portamentos, relative volume changes), a table of sample
// sizes in front and a tempo given as an Amiga timer value. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <string>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/loaders/ModLoaderTools.hpp"
#include "soundlib/model/ModPeriodTable.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/control_characters.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Upper bound on each entry of the sample size table; the probe and the reader both refuse the
// file if any size in the table exceeds it.
constexpr std::uint32_t kMaxSampleSize = 0x20000;
// Patterns are always 64 rows of 4 cells of 4 bytes, so each pattern takes 1024 bytes; the reader
// relies on this to skip patterns it does not keep.
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kChannels = 4;

// Sits right after the table of big-endian sample sizes (4 bytes per sample), so it starts at byte
// 60 for 15 samples and at byte 124 for 31.
struct SFXSongHeader {
  char magic[4];  // "SONG" (15 samples) or "SO31" (31 samples)
  std::uint8_t timer[2];
  std::uint8_t reserved[14];

  // Big-endian, e.g. bytes 0x37 0x1B give 0x371B = 14107.
  std::uint16_t Timer() const { return static_cast<std::uint16_t>((timer[0] << 8) | timer[1]); }
};
static_assert(sizeof(SFXSongHeader) == 20);

// The reader takes the loop end as LoopStart() plus twice LoopLength(), then clamps it to the
// sample length.
struct SFXSampleHeader {
  char name[22];
  std::uint8_t reserved[2];
  std::uint8_t finetune;
  std::uint8_t volume;
  std::uint8_t loopStart[2];   // bytes
  std::uint8_t loopLength[2];  // words

  std::uint16_t LoopStart() const { return static_cast<std::uint16_t>((loopStart[0] << 8) | loopStart[1]); }
  std::uint16_t LoopLength() const { return static_cast<std::uint16_t>((loopLength[0] << 8) | loopLength[1]); }
};
static_assert(sizeof(SFXSampleHeader) == 30);

// Both the probe and the reader refuse a count above 128; the reader keeps the restart position
// only when it is below the count.
struct SFXOrderBlock {
  std::uint8_t count;
  std::uint8_t restart;
  std::uint8_t orders[128];
};
static_assert(sizeof(SFXOrderBlock) == 130);

// Offset of the song header for 15 or 31 samples.
constexpr std::uint32_t SongHeaderOffset(std::uint32_t samples) { return samples * 4; }

// Per-channel step portamento state: lastNote is the note last played or stepped to, a nonzero
// stepSpeed means a step is pending, and stepTarget is the note still to be written, cleared once
// StepContinuation places it.
struct SFXChannelState {
  std::uint8_t lastNote = 0;
  std::uint8_t stepSpeed = 0;
  std::uint8_t stepTarget = 0;
};

// What the cell conversion carries across cells.
struct SFXCellContext {
  // Indexed by channel number; the state carries across patterns in the order they are stored in
  // the file.
  std::array<SFXChannelState, kChannels> channels;
  // Ends up as the digit in "SoundFX 1.x"; only 8 (via RaiseVersion) or 9 (set directly for a
  // pattern break) is ever written.
  std::uint8_t versionDigit = 0;
  // True when sample 1 has one of two particular names; it changes what the 0xFC cell code means.
  bool specialNames = false;
};

// Keeps the larger digit, so once a break has set 9, a later low note asking for 8 cannot lower
// it.
void RaiseVersion(SFXCellContext& context, std::uint8_t digit) {
  context.versionDigit = std::max(context.versionDigit, digit);
}

// The bytes are copied into a local struct so the caller's pointer needs no alignment. "SONG" is
// only accepted for 15 samples and "SO31" only for 31; any other count fails, and the timer must
// be above 177.
bool IsValidSFXSongHeader(const void* headerBytes, std::uint32_t samples) {
  SFXSongHeader header;
  std::memcpy(&header, headerBytes, sizeof(header));
  const bool magicFits = samples == 15 ? std::memcmp(header.magic, "SONG", 4) == 0
                                       : (samples == 31 && std::memcmp(header.magic, "SO31", 4) == 0);
  return magicFits && header.Timer() > 177;
}

// Turns the distance between two notes into a slide speed: the difference of their MODPeriodTable
// entries divided by 5, capped at limit. E.g. periods 40 apart give 8, and a limit of 3 caps that
// to 3. Gives 0 when either note is outside the table or lower is not below higher.
std::uint8_t SFXStepPortamentoSpeed(std::uint8_t limit, std::uint8_t lower, std::uint8_t higher) {
  // Highest note the period table covers.
  constexpr std::uint8_t last = MODPeriodTableFirstNote + MODPeriodTable.size() - 1;
  if (lower < MODPeriodTableFirstNote || lower > last || lower >= higher || higher > last)
    return 0;
  const int difference =
      MODPeriodTable[lower - MODPeriodTableFirstNote] - MODPeriodTable[higher - MODPeriodTableFirstNote];
  return static_cast<std::uint8_t>(std::min(difference / 5, int{limit}));
}

// The sample count whose song header is valid: 15 is tried first.
std::uint32_t DetectSFXSampleCount(const std::uint8_t* head, std::size_t size) {
  // Each header is only tested when the bytes reach its end: 60 + 20 = 80 bytes for 15 samples,
  // 124 + 20 = 144 for 31.
  if (size >= SongHeaderOffset(15) + sizeof(SFXSongHeader) && IsValidSFXSongHeader(head + SongHeaderOffset(15), 15))
    return 15;
  if (size >= SongHeaderOffset(31) + sizeof(SFXSongHeader) && IsValidSFXSongHeader(head + SongHeaderOffset(31), 31))
    return 31;
  return 0;
}

// While a step is pending, the cell becomes a SlideToNote. The first such cell also gets the
// target note and step speed, moves lastNote to the target and clears stepTarget. Later cells only
// keep the slide going, with their own parameter left unchanged.
void StepContinuation(PatternCell& cell, SFXChannelState& state) {
  if (state.stepSpeed == 0)
    return;
  cell.command = EffectType::SlideToNote;
  if (state.stepTarget != 0) {
    // A step past the note range keeps no note: such a byte could read as a note-off or cut.
    cell.note = IsRegularNote(state.stepTarget) ? state.stepTarget : NoteNone;
    cell.param = state.stepSpeed;
    state.lastNote = state.stepTarget;
    state.stepTarget = 0;
  }
}

// SoundFX volume commands change the volume relative to the sample's own.
void RelativeVolume(PatternCell& cell, SFXChannelState& state, std::uint8_t volume) {
  if (state.stepSpeed != 0) {
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = volume;
    StepContinuation(cell, state);
  } else {
    cell.command = EffectType::SetVolume;
    cell.param = volume;
  }
}

// A first byte of 0xFF marks a special code, which also ends any pending step. Other cells are
// packed into a word and decoded MOD-style. The returned command number then picks the mapping,
// and several mappings depend on the channel's step state.
void ConvertSFXCell(const std::array<std::uint8_t, 4>& bytes, PatternCell& cell, SFXChannelState& state,
                    SFXCellContext& context, const SampleSlots& samples) {
  if (bytes[0] == 0xFF) {
    state.lastNote = 0;
    state.stepSpeed = 0;
    switch (bytes[1]) {
    // 0xFD leaves the cell empty; only the step state was cleared.
    case 0xFD: return;
    case 0xFE:
      cell.command = EffectType::SetVolume;
      cell.param = 0;
      return;
    case 0xFC:
      // Two SoundFX 1.x songs use this code to silence a channel; elsewhere it breaks the pattern,
      // which only version 1.9 understood.
      if (context.specialNames) {
        cell.command = EffectType::SetVolume;
      } else {
        cell.command = EffectType::PatternBreak;
        // Set directly, not through RaiseVersion, because 9 is the highest digit any cell can ask
        // for.
        context.versionDigit = 9;
      }
      cell.param = 0;
      return;
    // Other 0xFF codes go on to the normal decoding below, with the step state already cleared.
    default: break;
    }
  }
  // bytes[0] becomes the lowest byte, e.g. {0x01, 0x02, 0x03, 0x04} gives 0x04030201.
  const std::uint32_t word = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                             (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  const auto [command, param] = DecodeMODCell(word, cell);
  cell.param = param;
  // A new note cancels any pending step and becomes the base for later step commands 7 and 8.
  if (cell.note != NoteNone) {
    state.stepSpeed = 0;
    state.lastNote = cell.note;
    if (cell.note < 49)
      RaiseVersion(context, 8);
  }
  // m_volume was stored times 4 when the sample headers were read, so dividing by 4 gives back
  // 0..64, e.g. header volume 40 becomes 160 and then 40 again. This needs the sample headers
  // loaded before the patterns, as ImportSFX does.
  const std::uint8_t sampleVolume =
      cell.instr != 0 ? static_cast<std::uint8_t>(std::min<std::uint32_t>(samples[cell.instr].m_volume / 4, 64)) : 0;
  switch (command) {
  case 1: cell.command = EffectType::Arpeggio; break;
  case 2:
    // A parameter above 15 slides down by its high nibble, e.g. 0x30 slides down by 3; 1 to 15
    // slides up; 0 only keeps a pending step going.
    if (param > 15) {
      cell.command = EffectType::PitchSlideDown;
      cell.param = param / 16;
    } else if (param != 0) {
      cell.command = EffectType::PitchSlideUp;
    } else {
      StepContinuation(cell, state);
    }
    break;
  case 3:
  case 4:
    if (state.stepSpeed != 0) {
      StepContinuation(cell, state);
    } else {
      cell.command = EffectType::ExtendedGroupE;
      // Without a pending step, command 3 maps to extended parameter 0 and command 4 to 1.
      cell.param = command == 3 ? 0 : 1;
    }
    break;
  case 5:
  case 6:
    // Without an instrument there is no sample volume to work from, so the cell only keeps a step
    // going. Otherwise 5 adds to the sample volume, capped at 63, and 6 subtracts, floored at 0.
    // E.g. with sample volume 40, 5 with parameter 30 gives 63 and 6 with parameter 50 gives 0.
    if (cell.instr == 0) {
      StepContinuation(cell, state);
    } else if (command == 5) {
      RelativeVolume(cell, state, static_cast<std::uint8_t>(std::min(param + sampleVolume, 63)));
    } else {
      RelativeVolume(cell, state, static_cast<std::uint8_t>(param > sampleVolume ? 0 : sampleVolume - param));
    }
    break;
  case 7:
    // Step down: the high nibble is the number of notes and the low nibble the speed. E.g. 0x32
    // from note 60 targets 57 at speed 2. A target that wraps below zero or leaves the table gives
    // slide speed 0 here and no note in StepContinuation.
    state.stepTarget = static_cast<std::uint8_t>(state.lastNote - param / 16);
    state.stepSpeed = param & 0x0F;
    cell.command = EffectType::PitchSlideDown;
    cell.param = SFXStepPortamentoSpeed(state.stepSpeed, state.stepTarget, state.lastNote);
    break;
  case 8:
    // Step up, mirroring command 7. The target is written by the next cell that reaches
    // StepContinuation.
    state.stepTarget = static_cast<std::uint8_t>(state.lastNote + param / 16);
    state.stepSpeed = param & 0x0F;
    cell.command = EffectType::PitchSlideUp;
    cell.param = SFXStepPortamentoSpeed(state.stepSpeed, state.lastNote, state.stepTarget);
    break;
  case 9:
    // Command 9 hints at version 1.8 and otherwise only keeps a step going.
    RaiseVersion(context, 8);
    StepContinuation(cell, state);
    break;
  default: StepContinuation(cell, state); break;
  }
}

// The cast keeps bytes above 127 from turning negative before the test.
bool IsNameControlCharacter(char c) { return zrk::is_c0_control(static_cast<unsigned char>(c)); }

// Names with many control characters are a sign of some other file that happens to match; the probe
// and every load refuse such a file alike. Reads through the loader's file or the probe's memory view.
template <typename Reader>
bool HasTooManyNameControlCharacters(Reader& file, std::uint32_t samples) {
  // The limit applies to all names together, e.g. 15 names give 330 name bytes, of which at most
  // 127 may be control characters.
  constexpr std::uint32_t kMaxControlCharacters = 127;
  const std::uint64_t headersOffset = SongHeaderOffset(samples) + sizeof(SFXSongHeader);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < samples; i++) {
    SFXSampleHeader header{};
    // Each header is found by an explicit seek, so the reader's earlier position does not matter.
    file.seek(headersOffset + i * std::uint64_t{sizeof(SFXSampleHeader)});
    file.read_struct(header);
    count += static_cast<std::uint32_t>(
        std::count_if(std::begin(header.name), std::end(header.name), IsNameControlCharacter));
  }
  return count > kMaxControlCharacters;
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeSFX(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  // Large enough for the song header of the 31-sample form: 124 + 20 = 144 bytes.
  std::array<std::uint8_t, SongHeaderOffset(31) + sizeof(SFXSongHeader)> head{};
  const auto got = file.peek_raw(head);
  // Fewer than 80 bytes cannot hold even the 15-sample song header, so no decision is possible
  // yet.
  if (got.size() < 80)
    return ProbeNeedMoreData;
  std::uint32_t samples = DetectSFXSampleCount(head.data(), got.size());
  if (samples == 0)
    return got.size() < head.size() ? ProbeNeedMoreData : ProbeNoMatch;
  for (std::uint32_t i = 0; i < samples; i++) {
    // Each sample size is a big-endian 32-bit value at the very start of the file, in slot order.
    const std::uint32_t size = (std::uint32_t{head[4 * i]} << 24) | (std::uint32_t{head[4 * i + 1]} << 16) |
                               (std::uint32_t{head[4 * i + 2]} << 8) | head[4 * i + 3];
    if (size > kMaxSampleSize)
      return ProbeNoMatch;
  }
  SFXOrderBlock orders;
  // The order block follows the sample headers: at 60 + 20 + 15 × 30 = 530 for 15 samples, or 124
  // + 20 + 31 × 30 = 1074 for 31.
  file.seek(SongHeaderOffset(samples) + sizeof(SFXSongHeader) + samples * sizeof(SFXSampleHeader));
  if (!file.read_struct(orders))
    return ProbeNeedMoreData;
  // Runs the same checks as ImportSFX, so a file the probe accepts is not refused later for its
  // order count or names.
  return orders.count > 128 || HasTooManyNameControlCharacters(file, samples) ? ProbeNoMatch : ProbeMatch;
}

bool CSoundFile::ImportSFX(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  std::array<std::uint8_t, SongHeaderOffset(31) + sizeof(SFXSongHeader)> head{};
  // The sizes below are read from offset 0, which relies on the peek leaving the position there.
  file.seek(0);
  const auto got = file.peek_raw(head);
  const std::uint32_t samples = DetectSFXSampleCount(head.data(), got.size());
  if (samples == 0)
    return false;
  SFXSongHeader songHeader;
  std::memcpy(&songHeader, head.data() + SongHeaderOffset(samples), sizeof(songHeader));

  std::array<std::uint32_t, 31> sizes{};
  for (std::uint32_t i = 0; i < samples; i++) {
    sizes[i] = file.read_int_be<std::uint32_t>();
    if (sizes[i] > kMaxSampleSize)
      return false;
  }
  // The order block is checked before the module is touched.
  SFXOrderBlock orderBlock;
  const std::uint64_t orderOffset =
      SongHeaderOffset(samples) + sizeof(SFXSongHeader) + samples * sizeof(SFXSampleHeader);
  if (!file.seek(orderOffset) || !file.read_struct(orderBlock) || orderBlock.count > 128)
    return false;
  if (HasTooManyNameControlCharacters(file, samples))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeSfx);
  m_nSamples = static_cast<std::uint16_t>(samples);
  m_nChannels = kChannels;
  m_nInstruments = 0;
  // Dividing by the timer means a larger timer gives a slower tempo. The result is rounded and
  // saturated into 32 bits.
  m_nDefaultTempo = zrk::saturate_round_to_uint32(17769300000.0 / songHeader.Timer());
  m_nDefaultSpeed = 6;
  // The period limits are kept in units four times finer than the Amiga period.
  m_nMinPeriod = 14 * 4;
  m_nMaxPeriod = 3424 * 4;
  m_nSamplePreAmp = 64;
  ApplyAmigaPanning(true);

  // Sample headers.
  file.seek(SongHeaderOffset(samples) + sizeof(SFXSongHeader));
  // Slots are 1-based while the size table is 0-based, hence sizes[smp - 1].
  for (std::uint16_t smp = 1; smp <= samples; smp++) {
    SFXSampleHeader header;
    file.read_struct(header);
    SampleRecord& sample = m_Samples[smp];
    sample.ResetForType(ModTypeMod);
    sample.m_length = sizes[smp - 1];
    // Multiplied by 16, wrapped to 8 bits and then read as signed, e.g. 9 becomes 144 and then
    // -112.
    sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(header.finetune * 16));
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(header.volume, 64) * 4);
    if (sample.m_length != 0) {
      // The start is clamped to the last frame and the end to the length. E.g. length 1000, start
      // 100 and loop length 200 give a loop from 100 to 500. A loop length of 1 gives a 2-byte
      // span and no loop.
      const std::uint32_t start = header.LoopStart() < sample.m_length ? header.LoopStart() : sample.m_length - 1;
      const std::uint32_t end = std::min<std::uint32_t>(header.LoopStart() + 2u * header.LoopLength(), sample.m_length);
      if (end < 4 || end < start || end - start < 4) {
        sample.m_loopStart = sample.m_loopEnd = 0;
      } else {
        sample.m_loopStart = start;
        sample.m_loopEnd = end;
        if (end > start)
          sample.m_flags |= SampleFlagLoop;
      }
    }
    // Control characters are blanked first, and the name is read as space-padded.
    zrk::blank_c0_controls(header.name);
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.name));
  }
  SFXCellContext context;
  const std::string firstName = GetSampleName(1);
  // Must run after the names are copied, since it reads sample 1's name.
  context.specialNames = firstName == "BASSE2.AMI" || firstName == "PRA1.AMI";

  // Orders.
  std::uint32_t patterns = 0;
  // Only the used orders count, e.g. orders {0, 3, 1} give 4 patterns.
  for (std::uint32_t i = 0; i < orderBlock.count; i++)
    patterns = std::max<std::uint32_t>(patterns, orderBlock.orders[i] + 1u);
  ReadOrderListFromBytes(Order(), std::span(orderBlock.orders), orderBlock.count, 0xFFFF, 0xFFFF);
  // A restart position at or past the order count falls back to 0.
  Order().SetRestartPosition(orderBlock.restart < orderBlock.count ? orderBlock.restart : 0);
  file.seek(orderOffset + sizeof(SFXOrderBlock));
  // The 31-sample form has 4 more bytes between the order block and the patterns.
  if (samples == 31)
    file.skip(4);

  // Patterns.
  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(static_cast<std::uint16_t>(patterns));
  for (std::uint32_t pat = 0; pat < patterns; pat++) {
    const auto pattern = static_cast<std::uint16_t>(pat);
    // Patterns that are not kept still have their 1024 bytes skipped, so later patterns and the
    // sample data stay in place.
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pattern, kRowsPerPattern)) {
      file.skip(kRowsPerPattern * kChannels * 4);
      continue;
    }
    for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
      for (std::uint16_t chn = 0; chn < kChannels; chn++) {
        std::array<std::uint8_t, 4> bytes{};
        // A short read turns the cell into four zero bytes.
        if (!file.read(bytes))
          bytes = {};
        ConvertSFXCell(bytes, m_Patterns[pattern].GetCell(row, chn), context.channels[chn], context, m_Samples);
      }
    }
  }

  // Sample data follows the patterns in slot order; zero-length samples have no bytes.
  if (loadFlags & LoadSamples) {
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::SignedPcm);
    for (std::uint16_t smp = 1; smp <= samples; smp++) {
      if (m_Samples[smp].m_length != 0)
        format.DecodeInto(m_Samples[smp], file);
    }
  }

  if (samples == 15) {
    // E.g. a digit of 8 gives "SoundFX 1.8"; with no hints the digit stays 0.
    m_modFormat.typeLong = zrk::format_message(std::string_view("SoundFX 1.{}"), context.versionDigit);
    m_modFormat.type = "sfx";
  } else {
    m_modFormat.typeLong = "SoundFX 2.0 / MultiMedia Sound";
    m_modFormat.type = "sfx2";
  }
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
  return true;
}

}  // namespace Korvane
