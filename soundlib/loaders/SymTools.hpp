// The records of SymMOD songs and the steps the reader shares with its instrument conversion: the
// 256-byte instrument record and the processing that the tracker applied to sample data at load
// time. Used by the SymMOD reader only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
  std::uint8_t unused;
  std::int8_t note;  // negative: the part is not used
  std::uint8_t detune;
  std::uint8_t source;  // 0-based instrument
};
static_assert(sizeof(SymVirtualPart) == 4);

// One instrument record as stored; big-endian fields are read through the accessors.
struct SymInstrument {
  static constexpr std::size_t kPartsOffset = sizeof(SymVirtualHead);
  static constexpr std::size_t kTranswaveSourceSize = 16;

  std::array<std::uint8_t, 256> bytes{};

  std::uint16_t Word(std::size_t offset) const {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
  }
  std::int8_t Type() const { return static_cast<std::int8_t>(bytes[128]); }
  std::uint8_t ChannelMode() const { return bytes[132]; }
  std::uint8_t Volume() const { return bytes[134]; }
  std::uint8_t Flags() const { return bytes[140]; }
  std::uint8_t PlayFlags() const { return bytes[142]; }
  bool IsUsed() const { return bytes[0] != 0 && Type() >= 0; }
  std::uint8_t& Transpose() { return bytes[139]; }  // signed semitones
  std::uint8_t& OctaveShift() { return bytes[143]; }

  SymVirtualHead VirtualHead() const {
    SymVirtualHead head;
    std::memcpy(&head, bytes.data(), sizeof(head));
    return head;
  }
  SymVirtualPart VirtualPart(std::size_t index) const {
    SymVirtualPart part;
    std::memcpy(&part, bytes.data() + kPartsOffset + index * sizeof(part), sizeof(part));
    return part;
  }
  // Transwave source 0 (A) or 1 (B), 0-based.
  std::uint16_t TranswaveSource(std::size_t index) const { return Word(kPartsOffset + index * kTranswaveSourceSize); }
};
static_assert(sizeof(SymInstrument) == 256);

bool IsSymVirtualInstrument(const SymInstrument& record);

// Loop start and length in frames (both 0 for instruments without a loop).
std::pair<std::uint32_t, std::uint32_t> GetSymLoopPoints(const SymInstrument& record, const SampleRecord& sample);
// Percentages in 16.16 fixed point (0x640000 = 100 %) of a length, as start and length in frames.
std::pair<std::uint32_t, std::uint32_t> SymPercentToFrames(std::uint32_t length, std::uint32_t startPercent,
                                                           std::uint32_t lengthPercent);

// The instrument's settings and processing into its sample; false only when a buffer is missing.
bool ConvertSymInstrument(SymInstrument& record, InstrumentRecord& instrument, std::uint16_t sampleSlot,
                          CSoundFile& sndFile);
// The parts of a Virtual instrument mixed into one 16-bit sample in the target slot.
bool RenderSymVirtualInstrument(const SymInstrument& record, CSoundFile& sndFile, bool oneAfterAnother,
                                std::uint16_t targetSlot, std::uint32_t mixLevel);
// A cross-fade from wave A to wave B, 80 cycles long, into the target slot.
bool RenderSymTranswave(const SymInstrument& record, const SampleRecord& sourceA, const SampleRecord& sourceB,
                        std::uint16_t targetSlot, CSoundFile& sndFile);

}  // namespace Korvane
