// Instruments and their envelopes: the note and sample maps that pick what each key plays, the
// volume, panning and pitch/filter envelopes, and the instrument-level playback settings.
// Created by the module object, filled by format readers, read by the playback engine every tick.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "soundlib/model/ModuleType.hpp"
#include "soundlib/model/PatternCell.hpp"

namespace Korvane {

class Tuning;
struct ChannelState;

enum EnvelopeFlagBits : uint8_t {
  EnvelopeEnabled = 0x01,
  EnvelopeLoop = 0x02,
  EnvelopeSustain = 0x04,
  EnvelopeCarry = 0x08,   // the envelope position carries over to the next note
  EnvelopeFilter = 0x10,  // the pitch envelope drives the filter cutoff instead
};

inline constexpr uint8_t kEnvelopeNoReleaseNode = 0xFF;

struct EnvelopePoint {
  uint16_t tick;  // position in ticks
  uint8_t value;  // 0..64 (0..255 for an AMS pitch envelope)
};

struct Envelope {
  std::vector<EnvelopePoint> m_points;
  uint8_t m_flags = 0;  // EnvelopeFlagBits
  uint8_t m_loopStart = 0;
  uint8_t m_loopEnd = 0;
  uint8_t m_sustainStart = 0;
  uint8_t m_sustainEnd = 0;
  uint8_t m_releaseNode = kEnvelopeNoReleaseNode;

  bool IsEnabled() const { return (m_flags & EnvelopeEnabled) != 0; }

  // Makes ticks non-decreasing from 0, values at most maxValue and loop indices valid.
  void ClampPoints(uint8_t maxValue);
  // Value at a position, scaled from 0..valueRange to 0..outputRange with linear interpolation.
  int32_t Evaluate(int32_t position, int32_t outputRange, int32_t valueRange) const;
  void AdaptToType(ModuleType fromType, ModuleType toType);
};

// Instrument flag bits (m_flags).
enum InstrumentFlagBits : uint8_t {
  InstrumentSetPanning = 0x01,
  InstrumentMidiNoNotes = 0x02,  // the instrument sends no notes to its MIDI plug-in
};

// What becomes of the note still sounding on a channel when the instrument's next note starts there
// (m_newNoteAction; a channel keeps its own copy that the S7x command changes).
enum NewNoteActionKind : uint8_t {
  NnaCut = 0,
  NnaContinue = 1,
  NnaNoteOff = 2,
  NnaFade = 3,
};

// Which older notes of the channel a new note ends (m_duplicateCheckType).
enum DuplicateCheckKind : uint8_t {
  DuplicateCheckOff = 0,
  DuplicateCheckNote = 1,  // the same note of the same instrument
  DuplicateCheckSample = 2,
  DuplicateCheckInstrument = 3,
  DuplicateCheckPlugin = 4,  // an instrument on the same mix plug-in
};

// How a note found by the duplicate check ends (m_duplicateCheckAction).
enum DuplicateCheckActionKind : uint8_t {
  DuplicateActionCut = 0,
  DuplicateActionNoteOff = 1,
  DuplicateActionFade = 2,
};

inline constexpr int kInstrumentKeys = 128;
inline constexpr uint8_t kMidiChannelFollowPattern = 17;

struct InstrumentRecord {
  explicit InstrumentRecord(uint16_t sample = 0);

  uint32_t m_fadeOut = 256;
  uint32_t m_globalVolume = 64;                         // 0..64
  uint32_t m_pan = 128;                                 // 0..256, applies with InstrumentSetPanning
  uint16_t m_volumeRamp = 0;                            // 0 = the mixer's setting
  uint8_t m_resampling = 5;                             // InterpolationKind 0..4, 5 = the mixer's setting
  uint8_t m_flags = 0;                                  // InstrumentFlagBits
  uint8_t m_newNoteAction = NnaCut;                     // NewNoteActionKind
  uint8_t m_duplicateCheckType = DuplicateCheckOff;     // DuplicateCheckKind
  uint8_t m_duplicateCheckAction = DuplicateActionCut;  // DuplicateCheckActionKind
  uint8_t m_panSwing = 0;
  uint8_t m_volumeSwing = 0;      // percent
  uint8_t m_filterCutoff = 0;     // bit 7 = set by the instrument, bits 0-6 the value
  uint8_t m_filterResonance = 0;  // likewise
  uint8_t m_cutoffSwing = 0;
  uint8_t m_resonanceSwing = 0;
  uint8_t m_filterMode = 0xFF;  // 0xFF = leave the channel's mode
  int8_t m_pitchPanSeparation = 0;
  uint8_t m_pitchPanCentre = 60;
  uint16_t m_midiBank = 0;
  uint8_t m_midiProgram = 0;
  uint8_t m_midiChannel = 0;  // 0 none, 1..16, 17 = follow the pattern channel
  int8_t m_midiPitchWheelDepth = 2;
  uint8_t m_mixPlugin = 0;  // 1..250, 0 = none
  uint8_t m_pluginVelocityHandling = 0;
  uint8_t m_pluginVolumeHandling = 2;
  uint32_t m_pitchToTempoLock = 0;  // tempo x 10000, 0 = off
  Tuning* m_tuning = nullptr;       // owned by the module's tuning set
  Envelope m_volumeEnvelope;
  Envelope m_panningEnvelope;
  Envelope m_pitchEnvelope;
  uint8_t m_noteMap[kInstrumentKeys];     // note played for key k + 1
  uint16_t m_sampleMap[kInstrumentKeys];  // sample slot per key, 0 = none
  char m_name[32];
  char m_fileName[32];

  // Whether the instrument exists and plays through a tuning instead of the period tables.
  static bool UsesTuning(const InstrumentRecord* instrument) {
    return instrument != nullptr && instrument->m_tuning != nullptr;
  }

  void SetIdentityNoteMap();
  void ClampValues(ModuleType moduleType);
  void ShiftNoteMap(int delta);
  std::set<uint16_t> CollectSampleIndices() const;
  void MarkUsedSamples(std::vector<bool>& used) const;
  uint8_t ResolveMidiChannel(const ChannelState& channel, uint32_t patternChannel) const;
  // Per sample, the semitones its keys are shifted by; empty when a sample is played at two shifts.
  std::map<uint16_t, int8_t> BuildSampleTransposeMap() const;
  void AdaptToType(ModuleType fromType, ModuleType toType);
};

}  // namespace Korvane
