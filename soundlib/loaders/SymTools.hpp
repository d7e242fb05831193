// The records of SymMOD songs and the steps the reader shares with its instrument conversion: the
// 256-byte instrument record and the processing that the tracker applied to sample data at load
// time. Used by the SymMOD reader only.
#pragma once

#include <cstdint>
#include <utility>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/SampleRecord.hpp"

namespace Korvane {

class CSoundFile;

// The head of a virtual instrument record, which stands where a plain record keeps its name.
struct SymVirtualHead {
  enum Kind : std::uint16_t { KindVirtual = 0, KindTranswave = 1 };

  char magic[4];  // "ViRT"
  std::uint8_t zero;
  std::uint8_t unused5;
  uint16be kind;
  std::uint8_t unused8[4];
  uint16be reserved12;  // 0
  uint16be count;       // parts of a Virtual (1..20); 2 for a Transwave
  uint16be reserved16;  // 20
  uint16be layout;      // 4 for a Virtual, 10 for a Transwave
};
static_assert(sizeof(SymVirtualHead) == 20);

// One part of a Virtual instrument; the parts follow the head.
struct SymVirtualPart {
  // Detune codes from the first to the last shift the part's pitch a little; other codes do not.
  static constexpr std::uint8_t kFirstDetuneCode = 242, kLastDetuneCode = 247;

  std::uint8_t unused;
  std::int8_t note;  // negative: the part is not used
  std::uint8_t detune;
  std::uint8_t source;  // 0-based instrument
};
static_assert(sizeof(SymVirtualPart) == 4);

// One transwave source descriptor; the two follow the head of a Transwave record.
struct SymTranswaveSource {
  uint16be source;  // 0-based instrument
  std::uint8_t unused2[2];
  uint32be start;   // percent of the source's length, 16.16 fixed point
  uint32be length;  // the same
  std::uint8_t unused12[4];
};
static_assert(sizeof(SymTranswaveSource) == 16);

// One instrument record as stored. Virtual records keep their head and parts where a plain record
// keeps its name.
struct SymInstrument {
  enum Type : std::int8_t { TypeLooped = 4, TypeLoopRepeated = 8 };  // others: no loop; negative: not loaded
  enum ChannelMode : std::uint8_t { ChannelModeDoubled = 1, ChannelModePartner = 2 };
  enum Flags : std::uint8_t {
    FlagReverse = 0x01,
    FlagPartsOneAfterAnother = 0x02,  // virtual instruments
    FlagInvert = 0x04,
    FlagLoopFractions = 0x10,
  };
  enum PlayFlags : std::uint8_t {
    PlayFlagNoTranspose = 0x01,  // positions do not transpose the notes
    PlayFlagNoEcho = 0x02,
    PlayFlagStereoCopy = 0x04,  // the cell is copied to the next channel
  };
  enum FadeMode : std::uint8_t { FadeModeFade = 2 };
  static constexpr std::uint8_t kFilterHighPass = 0x02;   // in resonantFilter
  static constexpr std::uint8_t kFilterSweepMinimum = 2;  // filterSweep from this value up sweeps

  char name[128];  // up to the first NUL; empty: not used
  std::int8_t type;
  std::uint8_t loopStart;   // percent
  std::uint8_t loopLength;  // percent
  std::uint8_t loopRepeats;
  std::uint8_t channelMode;
  std::uint8_t unused133;
  std::uint8_t volume;  // 1..100 scale, 101..199 amplification
  std::uint8_t unused135[3];
  std::int8_t finetune;   // 1/128 semitone
  std::int8_t transpose;  // semitones
  std::uint8_t flags;
  std::int8_t filterPasses;  // negative: difference filter, positive: smoothing filter
  std::uint8_t playFlags;
  std::uint8_t octaveShift;  // octaves down
  std::uint8_t unused144[6];
  uint16be loopStartFraction;   // 1/65536 percent, with FlagLoopFractions
  uint16be loopLengthFraction;  // the same
  std::uint8_t unused154[6];
  std::uint8_t resonantFilter;  // 0: off
  std::uint8_t filterSweep;
  std::uint8_t cutoffStart;
  std::uint8_t resonanceStart;
  std::uint8_t cutoffEnd;
  std::uint8_t resonanceEnd;
  std::uint8_t unused166[4];
  std::uint8_t fadeMode;
  std::uint8_t fadeStart;  // percent
  std::uint8_t fadeEnd;    // percent
  std::uint8_t unused173[83];

  bool IsUsed() const { return name[0] != 0 && type >= 0; }

  SymVirtualHead VirtualHead() const;
  SymVirtualPart VirtualPart(std::size_t index) const;          // index below 20
  SymTranswaveSource TranswaveSource(std::size_t index) const;  // 0 (A) or 1 (B)
};
static_assert(sizeof(SymInstrument) == 256);

bool IsSymVirtualInstrument(const SymInstrument& record);

// Loop start and length in frames (both 0 for instruments without a loop).
std::pair<std::uint32_t, std::uint32_t> GetSymLoopPoints(const SymInstrument& record, const SampleRecord& sample);
// Percentages in 16.16 fixed point (0x640000 = 100 %) of a length, as start and length in frames.
std::pair<std::uint32_t, std::uint32_t> SymPercentToFrames(std::uint32_t length, std::uint32_t startPercent,
                                                           std::uint32_t lengthPercent);

// Whether a sample still holds its data as loaded, or was processed for an instrument before: a
// virtual instrument that cannot be rendered plays the sample of its first part, which is processed
// only once.
enum class SymSampleData { AsLoaded, Processed };

// The instrument's settings and processing into its sample (the processing only for data as loaded);
// false only when a buffer is missing.
bool ConvertSymInstrument(SymInstrument& record, InstrumentRecord& instrument, std::uint16_t sampleSlot,
                          CSoundFile& sndFile, SymSampleData data);
// The parts of a Virtual instrument mixed into one 16-bit sample in the target slot.
bool RenderSymVirtualInstrument(const SymInstrument& record, CSoundFile& sndFile, bool oneAfterAnother,
                                std::uint16_t targetSlot, std::uint32_t mixLevel);
// A cross-fade from wave A to wave B, 80 cycles long, into the target slot.
bool RenderSymTranswave(const SymInstrument& record, const SampleRecord& sourceA, const SampleRecord& sourceB,
                        std::uint16_t targetSlot, CSoundFile& sndFile);

}  // namespace Korvane
