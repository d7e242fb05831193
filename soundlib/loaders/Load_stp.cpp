// The probe and reader of Soundtracker Pro II modules ("STP3", versions 0 to 2): 8-bit samples that
// may hold several loops, patterns of 4-byte events with automatic effects that repeat on every row
// until changed, and a tempo given as an Amiga timer value. Several loops per sample become separate
// sample slots and cue points, since the model plays one loop per sample. Called through the format
// loader table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/loaders/LoaderText.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;

// Big-endian, e.g. bytes 0x01 0x2C give 300.
std::uint16_t ReadBE16(const std::uint8_t (&bytes)[2]) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Every multi-byte field is big-endian and is read through ReadBE16.
struct STPFileHeader {
  char magic[4];  // "STP3"
  std::uint8_t version[2];
  std::uint8_t numOrders;
  std::uint8_t patternLength;  // rows per pattern in version 0
  std::uint8_t orderList[128];
  std::uint8_t speed[2];
  std::uint8_t speedFraction[2];  // AND 3: the row-delay mode
  std::uint8_t timerCount[2];
  std::uint8_t unknown1[6];
  std::uint8_t midiCount[2];  // always 50
  std::uint8_t unknown2[50];
  std::uint8_t numSamples[2];
  std::uint8_t sampleStructSize[2];

  std::uint16_t Version() const { return ReadBE16(version); }
  std::uint16_t Timer() const { return ReadBE16(timerCount); }
  std::uint16_t SampleCount() const { return ReadBE16(numSamples); }

  // Checks the magic, version below 3, at most 128 orders, fewer than 4000 sample records, a
  // nonzero timer and a field that must equal 50.
  bool IsValid() const {
    return std::memcmp(magic, "STP3", 4) == 0 && Version() < 3 && numOrders <= 128 && SampleCount() < 4000 &&
           Timer() != 0 && ReadBE16(midiCount) == 50;
  }
};
static_assert(sizeof(STPFileHeader) == 204);

struct STPSampleHeader {
  std::uint8_t length[4];
  std::uint8_t volume;
  std::uint8_t reserved1;
  std::uint8_t loopStart[4];
  std::uint8_t loopLength[4];
  std::uint8_t defaultCommand[2];
  std::uint8_t defaultParam[2];
  std::uint8_t finetune;  // version 2
  std::uint8_t reserved2;

  // Big-endian, e.g. 00 00 01 00 gives 256.
  static std::uint32_t BE32(const std::uint8_t (&b)[4]) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
};
static_assert(sizeof(STPSampleHeader) == 20);

// One loop of a sample, with the slots of its copies once the patterns ask for them.
struct STPLoopRecord {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t loopedSlot = 0;
  std::uint16_t unloopedSlot = 0;
};

struct STPLoopList {
  std::vector<STPLoopRecord> loops;
  // Slot of an unlooped copy of the whole sample, asked for by command 0x18.
  std::uint16_t wholeUnloopedSlot = 0;
};

// Memory of one channel's automatic effects; cleared by every note.
struct STPChannelMemory {
  // fineSlide holds a ready extended parameter: 0x10 or 0x20 plus the amount.
  std::uint8_t fineSlide = 0;       // [0]
  std::uint8_t portaUp = 0;         // [1]
  std::uint8_t portaDown = 0;       // [2]
  // Stored with its nibbles swapped.
  std::uint8_t volumeSlide = 0;     // [3]
  std::uint8_t vibrato = 0;         // [4]
  std::uint8_t tremolo = 0;         // [6]
  std::uint8_t tonePortamento = 0;  // [7]
};

// Shared by all patterns in file order: channels holds each channel's memory, loopLists is indexed
// by sample slot, and the global volume slide and row-delay mode apply to the whole song.
struct STPConversion {
  std::vector<STPChannelMemory> channels;
  std::vector<STPLoopList>& loopLists;  // by sample slot
  std::uint8_t globalVolumeSlide = 0;
  std::uint8_t rowDelayMode = 0;
};

// E.g. 0x3A becomes 0xA3.
std::uint8_t SwapNibbles(std::uint8_t value) { return static_cast<std::uint8_t>((value >> 4) | (value << 4)); }

// Mode 1 delays rows 0, 4, 8 and so on; mode 2 every even row; mode 3 every row but 3, 7, 11 and
// so on; mode 0 none.
bool RowDelayOnRow(std::uint8_t mode, std::uint32_t row) {
  switch (mode & 3) {
  case 1: return row % 4 == 0;
  case 2: return row % 2 == 0;
  case 3: return row % 4 != 3;
  default: return false;
  }
}

}  // namespace

std::uint32_t STPTimerToTempo(std::uint16_t timer) {
  // A timer of 0 gives tempo 0 rather than a division by zero.
  return timer == 0 ? 0 : zrk::saturate_round_to_uint32(4432500000.0 / timer);
}

// Copies a range of an 8-bit sample into another slot, looping the whole copy or not. Nothing
// happens when the source has no data, is not one byte per frame, the range runs past its end, or
// the length is 0.
void CSoundFile::CopySTPSampleSlice(std::uint16_t source, std::uint16_t target, std::uint32_t start,
                                    std::uint32_t length, bool looped) {
  const SampleRecord& from = m_Samples[source];
  if (!from.HasSampleData() || from.GetBytesPerFrame() != 1 || std::uint64_t{start} + length > from.m_length ||
      length == 0)
    return;
  DiscardSampleById(target);
  SampleRecord& to = m_Samples[target];
  to = from;
  // Cleared so that CreateData makes a new buffer for the target.
  to.m_data = nullptr;
  to.m_length = length;
  // Cue points are kept only when the whole sample is copied, since their offsets would not fit a
  // slice.
  if (length != from.m_length)
    to.ClearCuePoints();
  if (to.CreateData() == 0) {
    // When no buffer can be made, the target stays an empty sample.
    to.m_length = 0;
    return;
  }
  std::memcpy(to.m_data, from.Frames<std::int8_t>() + start, length);
  // All loop kinds are cleared, then only the plain loop is set again if asked for.
  to.m_flags &= static_cast<std::uint16_t>(
      ~(SampleFlagLoop | SampleFlagPingPongLoop | SampleFlagSustainLoop | SampleFlagPingPongSustain));
  to.m_sustainStart = to.m_sustainEnd = 0;
  to.m_loopStart = 0;
  to.m_loopEnd = looped ? length : 0;
  if (looped)
    to.m_flags |= SampleFlagLoop;
  to.BuildLoopLookahead(*this, false);
}

HeaderProbeResult CSoundFile::ProbeSTP(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  STPFileHeader header;
  // A short read may only mean the header has not all arrived yet.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

namespace {

// The slot for a copy of a loop or of the whole sample, taken the first time a pattern asks.
std::uint16_t TakeCopySlot(CSoundFile& sndFile, std::uint16_t& slot) {
  // The first request takes the next sample number and later requests reuse it. With no free slot
  // it stays 0.
  if (slot == 0 && sndFile.m_nSamples < MaxSamples)
    slot = ++sndFile.m_nSamples;
  return slot;
}

// The loop commands: a cue point per loop, or a copy of one loop (or of the whole sample) to play.
void ConvertSTPLoopCommand(CSoundFile& sndFile, PatternCell& cell, std::uint8_t command, std::uint8_t param,
                           std::vector<STPLoopList>& loopLists) {
  // Cells without an instrument, or with one that has no loop list, are left unchanged.
  if (cell.instr == 0 || cell.instr >= loopLists.size())
    return;
  STPLoopList& list = loopLists[cell.instr];
  // A parameter of 0 names no loop at all; 0x18 still plays the whole sample unlooped.
  const int k = int{param} - 1;
  // The parameter counts loops from 1, so parameter 1 names loop 0.
  cell.param = static_cast<std::uint8_t>(k);
  const std::size_t loops = list.loops.size();
  const bool namesLoop = k >= 0;
  // Commands 0x16 and 0x18 jump to the loop's cue point. Only the first 9 loops can be reached
  // this way.
  if ((command == 0x16 || command == 0x18) && namesLoop &&
      static_cast<std::size_t>(k) < std::min<std::size_t>(loops, 9)) {
    cell.volcmd = VolumeEffectType::OffsetToCue;
    cell.vol = static_cast<std::uint8_t>(k);
  }
  if (command == 0x18) {
    const std::uint16_t slot = TakeCopySlot(sndFile, list.wholeUnloopedSlot);
    // An instrument byte cannot name a slot above 255, so such a copy is played as instrument 0.
    cell.instr = static_cast<std::uint8_t>(slot <= 255 ? slot : 0);
  } else if ((command == 0x17 || command == 0x19) && namesLoop && static_cast<std::size_t>(k) < loops) {
    // 0x17 plays a looped copy of one loop, and 0x19 an unlooped one.
    STPLoopRecord& loop = list.loops[static_cast<std::size_t>(k)];
    const std::uint16_t slot = TakeCopySlot(sndFile, command == 0x17 ? loop.loopedSlot : loop.unloopedSlot);
    cell.instr = static_cast<std::uint8_t>(slot <= 255 ? slot : 0);
  }
}

// The caller has already put the event's parameter into the cell, so many cases only set the
// command. Others change the channel's automatic-effect memory or the song-wide state.
void ConvertSTPCommand(CSoundFile& sndFile, PatternCell& cell, STPChannelMemory& m, STPConversion& conversion,
                       std::uint8_t command, std::uint8_t param) {
  if (command >= 0xF0) {
    // Commands 0xF0 and up hold a 12-bit timer, e.g. 0xF7 0x00 gives 1792, tempo 2473493, then
    // round(247.35) = 247. Results above 255 are capped.
    const std::uint16_t timer = static_cast<std::uint16_t>((command & 0x0F) * 256 + param);
    if (timer != 0) {
      cell.command = EffectType::SetTempo;
      cell.param = static_cast<std::uint8_t>(std::min<double>(std::round(STPTimerToTempo(timer) * 0.0001), 255));
    }
    return;
  }
  const std::uint8_t p = param;
  switch (command) {
  case 0x00:
    // A zero parameter leaves no command, since arpeggio 0 does nothing.
    if (p != 0)
      cell.command = EffectType::Arpeggio;
    break;
  case 0x01: cell.command = EffectType::PitchSlideUp; break;
  case 0x02: cell.command = EffectType::PitchSlideDown; break;
  case 0x03:
  case 0x04:
    // Only one pitch effect can repeat at a time, so setting one clears the others; the amount is
    // capped at 15.
    m.fineSlide = static_cast<std::uint8_t>((command == 0x03 ? 0x10 : 0x20) + std::min<std::uint8_t>(p, 15));
    m.portaUp = m.portaDown = m.tonePortamento = 0;
    break;
  case 0x05:
    m.portaUp = p;
    m.fineSlide = m.portaDown = m.tonePortamento = 0;
    break;
  case 0x06:
    m.portaDown = p;
    m.fineSlide = m.portaUp = m.tonePortamento = 0;
    break;
  case 0x07:
    cell.command = EffectType::SetGlobalVolume;
    // An explicit global volume stops any repeating global slide.
    conversion.globalVolumeSlide = 0;
    break;
  case 0x08: conversion.globalVolumeSlide = SwapNibbles(p); break;
  case 0x09:
  case 0x0A:
    cell.command = EffectType::ExtendedGroupE;
    cell.param = static_cast<std::uint8_t>((command == 0x09 ? 0x10 : 0x20) + std::min<std::uint8_t>(p, 15));
    break;
  case 0x0B: m.volumeSlide = SwapNibbles(p); break;
  // A set volume stops the channel's repeating volume slide.
  case 0x0C:
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = p;
    m.volumeSlide = 0;
    break;
  case 0x0D:
    // A one-off slide in the volume column: above 15 slides down by the high nibble, e.g. 0x40
    // slides down by 4.
    if (p > 15) {
      cell.volcmd = VolumeEffectType::VolumeSlideDown;
      cell.vol = p / 16;
    } else if (p != 0) {
      cell.volcmd = VolumeEffectType::VolumeSlideUp;
      cell.vol = p;
    }
    m.volumeSlide = 0;
    break;
  case 0x0E:
    cell.command = EffectType::ExtendedGroupE;
    // The parameter is inverted: 0 gives 1 and anything else gives 0.
    cell.param = p == 0 ? 1 : 0;
    break;
  case 0x0F:
    cell.command = EffectType::SetSpeed;
    // The high nibble is the speed and the low nibble the new row-delay mode, e.g. 0x62 gives
    // speed 6 with every even row delayed.
    cell.param = p / 16;
    conversion.rowDelayMode = p & 0x0F;
    break;
  case 0x10: m.vibrato = p; break;
  // Kept only when the low nibble is nonzero.
  case 0x11: m.tremolo = (p & 0x0F) ? p : 0; break;
  case 0x12: cell.command = EffectType::PatternBreak; break;
  case 0x13:
    m.tonePortamento = p;
    m.fineSlide = m.portaUp = m.portaDown = 0;
    break;
  case 0x14: cell.command = EffectType::PositionJump; break;
  case 0x16:
  case 0x17:
  case 0x18:
  case 0x19: ConvertSTPLoopCommand(sndFile, cell, command, p, conversion.loopLists); break;
  case 0x1D:
    cell.command = EffectType::VolumeSlide;
    // E.g. 0x30 gives 0xF3 and 0x05 gives 0x5F; when both nibbles are set, the high nibble is
    // dropped, so 0x35 also gives 0x5F.
    cell.param = p == 0 ? 0
                        : ((p & 0x0F) == 0 ? static_cast<std::uint8_t>(0xF0 + p / 16)
                                           : static_cast<std::uint8_t>((p & 0x0F) * 16 + 15));
    break;
  case 0x20:
    // Above 15, the high nibble becomes a repeating slide; 0 to 15 gives extended parameter 0xC0
    // plus the value.
    if (p > 15) {
      m.volumeSlide = p / 16;
    } else {
      cell.command = EffectType::ExtendedGroupE;
      cell.param = static_cast<std::uint8_t>(0xC0 + p);
    }
    break;
  case 0x21:
  case 0x22:
    cell.command = EffectType::ExtendedGroupE;
    // 0x21 maps to 0xD0 and 0x22 to 0x90, plus the parameter capped at 15.
    cell.param = static_cast<std::uint8_t>((command == 0x21 ? 0xD0 : 0x90) + std::min<std::uint8_t>(p, 15));
    break;
  case 0x49: cell.command = EffectType::SampleOffset; break;
  case 0x4E:
    // Only parameters whose bits 4 to 6 are 0x60 are kept.
    if ((p & 0x70) == 0x60)
      cell.command = EffectType::ExtendedGroupE;
    break;
  case 0x4F:
    // Above 31 it sets the tempo; otherwise it sets the speed and ends the row delay.
    if (p > 31) {
      cell.command = EffectType::SetTempo;
    } else {
      cell.command = EffectType::SetSpeed;
      conversion.rowDelayMode = 0;
    }
    break;
  default: break;
  }
}

// The channel's automatic effects fill a cell that has no command of its own.
void ApplySTPAutomaticEffects(PatternCell& cell, const STPChannelMemory& m, STPConversion& conversion, bool& rowDelay,
                              bool& globalSlideWritten) {
  // Both the volume column and the effect column take the automatic effects, and only when the
  // cell left them empty. rowDelay and globalSlideWritten belong to the row, so each of those is
  // written into just one channel per row.
  bool volumeSlideDone = false;
  if (m.volumeSlide != 0 && cell.volcmd == VolumeEffectType::None) {
    // Since the slide is stored nibble-swapped, above 15 means a fine slide up by the high nibble.
    // E.g. 0x0B with parameter 0x03 is stored as 0x30 and gives fine up 3.
    cell.volcmd = m.volumeSlide > 15 ? VolumeEffectType::FineVolumeUp : VolumeEffectType::FineVolumeDown;
    cell.vol = m.volumeSlide > 15 ? m.volumeSlide / 16 : m.volumeSlide;
    volumeSlideDone = true;
  }
  if (cell.command != EffectType::None)
    return;
  auto set = [&](EffectType command, std::uint8_t param) {
    cell.command = command;
    cell.param = param;
  };
  // Only one effect fits, so the first nonzero memory in this order wins.
  if (m.portaUp != 0) {
    set(EffectType::PitchSlideUp, m.portaUp);
  } else if (m.portaDown != 0) {
    set(EffectType::PitchSlideDown, m.portaDown);
  } else if (m.fineSlide != 0) {
    set(EffectType::ExtendedGroupE, m.fineSlide);
  } else if (m.tonePortamento != 0) {
    set(EffectType::SlideToNote, m.tonePortamento);
  } else if (m.vibrato != 0) {
    set(EffectType::Vibrato, m.vibrato);
  } else if (m.volumeSlide != 0 && !volumeSlideDone) {
    set(EffectType::VolumeSlide, (m.volumeSlide & 0x0F) ? static_cast<std::uint8_t>(0xF0 + (m.volumeSlide & 0x0F))
                                                        : static_cast<std::uint8_t>(m.volumeSlide + 0x0F));
  } else if (m.tremolo != 0) {
    set(EffectType::Tremolo, m.tremolo);
  } else if (rowDelay) {
    // Soundtracker Pro II stretches rows by a tick in a repeating pattern.
    set(EffectType::ExtendedGroupS, 0x61);
    // Cleared so that later channels on the same row do not repeat the delay.
    rowDelay = false;
  } else if (conversion.globalVolumeSlide != 0 && !globalSlideWritten) {
    const std::uint8_t g = conversion.globalVolumeSlide;
    set(EffectType::GlobalVolumeSlide,
        (g & 0x0F) ? static_cast<std::uint8_t>(0xF0 + (g & 0x0F)) : static_cast<std::uint8_t>(g + 0x0F));
    // The global slide is written at most once per row, into the first free channel.
    globalSlideWritten = true;
  }
}

// One pattern's events at the reader's position.
void ConvertSTPPattern(CSoundFile& sndFile, Pattern& pattern, FileReader& data, std::uint32_t rows,
                       std::uint16_t channels, STPConversion& conversion) {
  // The row-delay mode is read at each row, since a 0x0F or 0x4F command on an earlier row may
  // have changed it.
  for (std::uint32_t row = 0; row < rows; row++) {
    bool rowDelay = RowDelayOnRow(conversion.rowDelayMode, row);
    bool globalSlideWritten = false;
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      std::array<std::uint8_t, 4> event{};
      // The event starts zeroed, so missing bytes read as an empty event.
      data.read(event);
      PatternCell& cell = pattern.GetCell(row, chn);
      STPChannelMemory& memory = conversion.channels[chn];
      cell.instr = event[0];
      if (event[1] != 0) {
        // A note is shifted up by 25 and capped at NoteMax. It also wipes the channel's automatic
        // effects.
        cell.note = static_cast<std::uint8_t>(std::min(event[1] + 25, int{NoteMax}));
        memory = STPChannelMemory{};
      }
      cell.param = event[3];
      ConvertSTPCommand(sndFile, cell, memory, conversion, event[2], event[3]);
      ApplySTPAutomaticEffects(cell, memory, conversion, rowDelay, globalSlideWritten);
    }
  }
}

// Several loops become one sample that plays them back to back, each loop's start a cue point;
// then the copies that the patterns asked for are filled.
void ResolveSTPLoops(CSoundFile& sndFile, std::uint16_t slot, STPLoopList& list) {
  // Only 8-bit samples with decoded data are handled, since the joining and copying work one byte
  // per frame.
  SampleRecord& sample = sndFile.m_Samples[slot];
  if (!sample.HasSampleData() || sample.GetBytesPerFrame() != 1)
    return;
  if (list.loops.size() > 1) {
    std::vector<std::size_t> taken;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < list.loops.size(); i++) {
      const STPLoopRecord& loop = list.loops[i];
      // Joining stops at the first loop outside the sample or one that would push the total past
      // MaxSampleFrames.
      if (loop.start >= sample.m_length || std::uint64_t{loop.start} + loop.length > sample.m_length ||
          total + loop.length > MaxSampleFrames)
        break;
      taken.push_back(i);
      total += loop.length;
    }
    if (total != 0) {
      auto* joined = static_cast<std::int8_t*>(AllocateSampleBuffer(static_cast<std::uint32_t>(total), 1));
      // If no buffer can be made, the sample keeps its data and its single loop.
      if (joined != nullptr) {
        std::uint32_t offset = 0;
        for (std::size_t n = 0; n < taken.size(); n++) {
          STPLoopRecord& loop = list.loops[taken[n]];
          std::memcpy(joined + offset, sample.Frames<std::int8_t>() + loop.start, loop.length);
          // Rewritten to the loop's offset in the joined data, so the copies made below take their
          // frames from there.
          loop.start = offset;
          // Loop 0 starts at 0, and each later loop gets the cue point one below its index. E.g.
          // loops of 100, 50 and 80 frames start at 0, 100 and 150, the cue points are 100 and
          // 150, and the whole 230 frames loop.
          if (n >= 1 && n <= kCuePointCount)
            sample.m_cuePoints[n - 1] = offset;
          offset += loop.length;
        }
        sample.ReplaceData(joined, offset, sndFile);
        sample.m_length = offset;
        sample.m_loopStart = 0;
        sample.m_loopEnd = offset;
        sample.m_flags |= SampleFlagLoop;
      }
    }
  }
  // Runs after any joining and before the copies, which copy from this sample.
  sample.BuildLoopLookahead(sndFile, false);
  // Copies are only made for slots that the patterns asked for through TakeCopySlot.
  if (list.wholeUnloopedSlot != 0)
    sndFile.CopySTPSampleSlice(slot, list.wholeUnloopedSlot, 0, sample.m_length, false);
  for (const STPLoopRecord& loop : list.loops) {
    if (loop.loopedSlot != 0)
      sndFile.CopySTPSampleSlice(slot, loop.loopedSlot, loop.start, loop.length, true);
    if (loop.unloopedSlot != 0)
      sndFile.CopySTPSampleSlice(slot, loop.unloopedSlot, loop.start, loop.length, false);
  }
}

}  // namespace

// The header check comes before the module is touched. Sample records are then read, then
// patterns, then other records that are skipped, then the sample data.
bool CSoundFile::ImportSTP(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  STPFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const std::uint16_t version = header.Version();
  InitializeForLoad(ModTypeStp);
  m_modFormat.typeLong = zrk::format_message(std::string_view("Soundtracker Pro II v{}"), version);
  m_modFormat.type = "stp";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
  m_nChannels = 4;
  m_nSamples = 0;
  // The speed is big-endian, like every header field.
  m_nDefaultSpeed = ReadBE16(header.speed);
  m_nDefaultTempo = STPTimerToTempo(header.Timer());
  m_nMinPeriod = 14 * 4;
  m_nMaxPeriod = 3424 * 4;
  Order().Resize(0);
  // numOrders was already checked to be at most 128, so the cap only guards the array bounds.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(header.numOrders, 128); i++)
    Order().Append(header.orderList[i]);

  // Sample records.
  std::vector<STPLoopList> loopLists(1);
  // Records may name their slots out of order or leave gaps; the highest index becomes the sample
  // count. loopLists starts with one entry so that it can be indexed by slot.
  std::uint16_t highestIndex = 0;
  for (std::uint32_t record = 0; record < header.SampleCount(); record++) {
    const std::uint16_t index = file.read_int_be<std::uint16_t>();
    // A slot of 0 or above MaxSamples ends the load.
    if (index == 0 || index > MaxSamples)
      return false;
    highestIndex = std::max(highestIndex, index);
    m_nSamples = highestIndex;
    std::uint32_t size = ReadBE16(header.sampleStructSize);
    // Version 2 stores its own size per record, 2 more than the bytes that follow, e.g. 40 means
    // 38.
    if (version == 2) {
      const std::uint32_t stored = file.read_int_be<std::uint32_t>();
      size = stored >= 2 ? stored - 2 : 0;
    }
    // Reads are confined to the record's chunk, so the next record always starts size bytes later,
    // however much of this one is parsed.
    FileReader chunk = file.read_chunk(size);
    std::string fileName, name;
    // Versions 0 and 1 use fixed fields of 31 and 30 bytes with a pad byte between them. Version 2
    // uses NUL-terminated text and pads to an even position.
    if (version < 2) {
      char fileField[31], nameField[30];
      chunk.read_struct(fileField);
      chunk.skip(1);
      chunk.read_struct(nameField);
      fileName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, fileField);
      name = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, nameField);
    } else {
      fileName = ReadNulTerminatedText(chunk, 257);
      chunk.skip(1);
      name = ReadNulTerminatedText(chunk, 31);
      if (chunk.position() % 2)
        chunk.skip(1);
    }
    STPSampleHeader sampleHeader;
    chunk.read_struct(sampleHeader);

    SampleRecord& sample = m_Samples[index];
    // A slot named again by a later record replaces the earlier one.
    DiscardSampleById(index);
    sample.ResetForType(ModTypeMod);
    CopyFixedNameField(sample.m_fileName, fileName);
    CopyFixedNameField(m_szNames[index].data(), m_szNames[index].size(), name);
    sample.m_length = STPSampleHeader::BE32(sampleHeader.length);
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(sampleHeader.volume, 64) * 4);
    const std::uint32_t loopStart = STPSampleHeader::BE32(sampleHeader.loopStart);
    const std::uint32_t loopLength = STPSampleHeader::BE32(sampleHeader.loopLength);
    // E.g. length 1000, loop start 200 and loop length 300 give a loop of 200 to 500, and cue
    // point 0 at 200.
    sample.m_loopStart = loopStart < sample.m_length ? loopStart : sample.m_length - 1;
    sample.m_loopEnd =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{loopStart} + loopLength, sample.m_length));
    if (sample.m_loopEnd < sample.m_loopStart) {
      sample.m_loopStart = sample.m_loopEnd = 0;
    } else if (sample.m_loopEnd > sample.m_loopStart) {
      sample.m_flags |= SampleFlagLoop;
      sample.m_cuePoints[0] = sample.m_loopStart;
    }
    if (version == 2)
      sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(sampleHeader.finetune * 8));

    if (loopLists.size() <= index)
      loopLists.resize(std::size_t{index} + 1);
    STPLoopList& list = loopLists[index];
    // Reset so that a slot named twice keeps only its last loop list.
    list = STPLoopList{};
    if (version >= 1) {
      const std::uint16_t count = chunk.read_int_be<std::uint16_t>();
      // Each loop record is 8 bytes; a list that does not fit in the chunk ends the load.
      if (!chunk.can_read(std::uint64_t{count} * 8))
        return false;
      for (std::uint16_t i = 0; i < count; i++) {
        STPLoopRecord loop;
        loop.start = chunk.read_int_be<std::uint32_t>();
        loop.length = chunk.read_int_be<std::uint32_t>();
        list.loops.push_back(loop);
      }
      // With no loop records, the header's single loop becomes the only entry, so loop commands
      // can still find it.
      if (list.loops.empty() && (sample.m_flags & SampleFlagLoop))
        list.loops.push_back({sample.m_loopStart, sample.m_loopEnd - sample.m_loopStart});
    }
  }

  // Patterns.
  STPConversion conversion{{}, loopLists};
  // Only the low two bits of speedFraction give the mode at the start of the song.
  conversion.rowDelayMode = static_cast<std::uint8_t>(ReadBE16(header.speedFraction) & 3);
  // Version 0 gives a pattern count, then patterns of patternLength rows × 4 channels × 4 bytes,
  // e.g. 64 rows take 1024 bytes. A pattern that does not fully fit ends the list.
  if (version == 0) {
    const std::uint16_t patterns = file.read_int_be<std::uint16_t>();
    const std::uint32_t rows = header.patternLength;
    conversion.channels.resize(4);
    for (std::uint16_t pat = 0; pat < patterns; pat++) {
      const std::uint64_t bytes = std::uint64_t{rows} * 4 * 4;
      if (!file.can_read(bytes))
        break;
      FileReader data = file.read_chunk(bytes);
      if ((loadFlags & LoadPatterns) && m_Patterns.Insert(pat, rows))
        ConvertSTPPattern(*this, m_Patterns[pat], data, rows, 4, conversion);
    }
  } else {
    // Two passes over the pattern list: the first finds the widest pattern, since channel memories
    // must be sized before any pattern is converted, and the second converts. Each pass stops at
    // index 0xFFFF or after 128 entries.
    const std::uint64_t listStart = file.position();
    std::uint16_t channels = 4;
    for (std::uint32_t n = 0; n < 128; n++) {
      // The pattern index is not needed in this first pass.
      if (file.read_int_be<std::uint16_t>() == 0xFFFF || !file.can_read(4))
        break;
      const std::uint16_t rows = file.read_int_be<std::uint16_t>();
      const std::uint16_t patternChannels = file.read_int_be<std::uint16_t>();
      // A pattern wider than MaxPatternChannels ends the load.
      if (patternChannels > MaxPatternChannels)
        return false;
      channels = std::max(channels, patternChannels);
      if (!file.skip(std::uint64_t{rows} * patternChannels * 4))
        break;
    }
    m_nChannels = channels;
    conversion.channels.resize(channels);
    file.seek(listStart);
    for (std::uint32_t n = 0; n < 128; n++) {
      const std::uint16_t index = file.read_int_be<std::uint16_t>();
      if (index == 0xFFFF || !file.can_read(4))
        break;
      const std::uint16_t rows = file.read_int_be<std::uint16_t>();
      const std::uint16_t patternChannels = file.read_int_be<std::uint16_t>();
      const std::uint64_t bytes = std::uint64_t{rows} * patternChannels * 4;
      if (!file.can_read(bytes))
        break;
      FileReader data = file.read_chunk(bytes);
      if ((loadFlags & LoadPatterns) && m_Patterns.Insert(index, rows))
        ConvertSTPPattern(*this, m_Patterns[index], data, rows, patternChannels, conversion);
    }
  }

  // The preamp shrinks as channels are added, e.g. 4 channels give 64 and 8 give 32.
  m_nSamplePreAmp = 256 / m_nChannels;
  ApplyAmigaPanning(true);
  if (version >= 1) {
    // Records the reader does not interpret, then 34 further bytes.
    while (file.can_read(2)) {
      if (file.read_int_be<std::uint16_t>() == 0xFFFF)
        break;
      file.skip(2);
      file.skip(file.read_int_be<std::uint32_t>());
    }
    file.skip(34);
  }

  if (loadFlags & LoadSamples) {
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::SignedPcm);
    // Copy slots were numbered above highestIndex by TakeCopySlot, so only stored samples are read
    // from the file. Loops are resolved right after each decode, so the copies take the decoded
    // frames.
    for (std::uint16_t slot = 1; slot <= highestIndex; slot++) {
      if (m_Samples[slot].m_length == 0)
        continue;
      format.DecodeInto(m_Samples[slot], file);
      ResolveSTPLoops(*this, slot, loopLists[slot]);
    }
  }
  return true;
}

}  // namespace Korvane
