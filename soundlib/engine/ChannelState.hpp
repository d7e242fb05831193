// One playing voice (`ChannelState`): what the mixer reads for every frame and what the engine keeps
// per channel. Records 0..126 follow the pattern channels, 127..255 hold notes moved to the
// background. The play state (soundlib/engine/PlaybackState.hpp) holds 256 of them; the engine, the mixer and
// the module object's services reset and read them.
#pragma once

#include <cstdint>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/PatternCell.hpp"
#include "soundlib/mixer/Paula.hpp"

namespace Korvane {

class CSoundFile;
struct SampleRecord;
struct InstrumentRecord;

// The channel flag word. Bits 0x1..0x200 come from the sample's flags when a note starts.
enum ChannelFlagBits : std::uint32_t {
  ChnSixteenBit = 0x1,
  ChnLoop = 0x2,
  ChnPingPongLoop = 0x4,
  ChnSustainLoop = 0x8,
  ChnPingPongSustain = 0x10,
  ChnPanning = 0x20,
  ChnStereo = 0x40,
  ChnBackwards = 0x80,
  ChnSurround = 0x100,
  ChnOplVoice = 0x200,
  ChnMute = 0x400,
  ChnKeyReleased = 0x800,
  ChnNoteFade = 0x1000,
  ChnLoopWrapped = 0x2000,
  ChnAmigaFilter = 0x4000,
  ChnFilter = 0x8000,
  ChnVolumeRamp = 0x10000,
  ChnVibrato = 0x20000,
  ChnTremolo = 0x40000,
  ChnPortamento = 0x80000,
  ChnGlissando = 0x100000,
  ChnFastVolumeRamp = 0x200000,
  ChnReverbOn = 0x800000,
  ChnReverbOff = 0x1000000,
  ChnPluginBypass = 0x4000000,
  ChnSettingsMute = 0x8000000,
};
// The flags a note takes over from its sample.
inline constexpr std::uint32_t ChnSampleFlags = 0x3FF;
// What a new sample clears of those: surround is also the channel's own setting (channel pan 100,
// S91), so a note adds a surround sample's flag but never takes the channel's away.
inline constexpr std::uint32_t ChnSampleReplacedFlags = ChnSampleFlags & ~static_cast<std::uint32_t>(ChnSurround);
// How the mixer reads the sample's frames: their width and channels (the sample's flags of the same
// values), and where it goes through them.
inline constexpr std::uint32_t ChnSampleFormatFlags = ChnSixteenBit | ChnStereo;
inline constexpr std::uint32_t ChnSampleWalkFlags =
    ChnLoop | ChnPingPongLoop | ChnSustainLoop | ChnPingPongSustain | ChnBackwards;

// Per-channel interpolation, chosen by the engine each tick and read by the mixer. In instruments and
// in the song any value above InterpolationFir means "use the mixer's setting".
enum InterpolationKind : std::uint8_t {
  InterpolationNearest = 0,
  InterpolationLinear = 1,
  InterpolationCubicSpline = 2,
  InterpolationPolyphaseSinc = 3,
  InterpolationWindowedFir = 4,
  InterpolationAmiga = 255,
};

// What ChannelState::Reset resets; callers combine them (ChannelResetAll starts a song).
enum ChannelResetMask : std::uint32_t {
  ChannelResetSettings = 0x1,  // flags, pan and channel volume from the channel's settings
  ChannelResetNote = 0x2,      // what the current note and its effects left behind
  ChannelResetMixing = 0x4,    // what the mixer plays
  ChannelResetAll = 0x7,
};

// Row-state bits of a channel.
enum ChannelRowState : std::uint8_t {
  RowStateFirstTick = 0x01,          // first tick of the note
  RowStateNoteStarted = 0x02,        // set by a note start, cleared at the end of every tick
  RowStateNoteHeld = 0x04,           // the note is still held (background voices take a detune)
  RowStatePaused = 0x08,             // the voice is silent this tick
  RowStatePortaReached = 0x10,       // tone portamento reached its target from above
  RowStateRecalcTuningFirst = 0x20,  // recompute the tuning frequency on the first tick
  RowStateRecalcTuningNow = 0x40,    // recompute it now
};

// Play state of one of a channel's three envelopes.
struct ChannelEnvelopeState {
  static constexpr std::uint8_t Enabled = 0x01;
  static constexpr std::uint8_t DrivesFilter = 0x10;  // the pitch envelope drives the filter
  static constexpr std::uint16_t NoReleaseValue = 0xFFFF;

  std::uint32_t position = 0;                   // ticks
  std::uint16_t releaseValue = NoReleaseValue;  // value held when released at a release node
  std::uint8_t flags = 0;

  bool IsEnabled() const { return (flags & Enabled) != 0; }
};

struct ChannelState {
  // --- read by the mixer for every frame; it writes position, ramps, filter history and clicks ---
  std::uint64_t position = 0;         // 32.32 sample frame and fraction
  std::int64_t increment = 0;         // 32.32 frames per output frame; negative backwards
  const void* currentData = nullptr;  // sample data being played; null = nothing to mix
  std::int32_t leftVol = 0;           // mixing volumes, at most 0x7FFFF (4096 = unity)
  std::int32_t rightVol = 0;
  std::int32_t leftRamp = 0;  // per-frame change of the ramp values
  std::int32_t rightRamp = 0;
  std::int32_t rampLeftVol = 0;  // the ramping volumes x 4096
  std::int32_t rampRightVol = 0;
  std::int32_t filterLeftY1 = 0;  // previous two outputs of the left and the right filter
  std::int32_t filterLeftY2 = 0;
  std::int32_t filterRightY1 = 0;
  std::int32_t filterRightY2 = 0;
  std::int32_t filterA0 = 0;  // coefficients, 2^24 = 1.0
  std::int32_t filterB0 = 0;
  std::int32_t filterB1 = 0;
  std::uint32_t filterHighPassMask = 0;  // 0 low-pass, all ones high-pass
  std::uint32_t length = 0;              // frames of the playing region; 0 = not playing
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t flags = 0;     // ChannelFlagBits
  std::int32_t clickLeft = 0;  // signal left over when the voice stopped, faded out by the mixer
  std::int32_t clickRight = 0;
  std::int32_t rampLength = 0;  // frames the volume ramp lasts
  const SampleRecord* sample = nullptr;
  PaulaState paula{48000};  // Amiga output emulation of this voice

  // --- the engine's ---
  const InstrumentRecord* instrument = nullptr;
  std::uint32_t startOffset = 0;  // sample offset at which the next note starts
  std::uint32_t offsetMemory = 0;
  std::uint32_t prevFlags = 0;  // the flags at the end of the previous tick
  std::int32_t newLeftVol = 0;  // target volumes of this tick, at most 0x7FFFF
  std::int32_t newRightVol = 0;
  std::int32_t realVolume = 0;             // 0..16384 after every stage; orders voices when there are too many
  std::int32_t realPan = 0;                // 0..256 after envelopes, panbrello and separation
  std::int32_t volume = 0;                 // note volume 0..256
  std::int32_t pan = 0;                    // 0..256
  std::int32_t fadeOutVolume = 0;          // 0..65536
  std::int32_t period = 0;                 // Amiga period, or a frequency (x 16 for tuning instruments)
  std::uint32_t sampleRate = 0;            // rate at middle C
  std::int32_t portamentoTarget = 0;       // 0 = none
  std::int32_t portamentoTuningSteps = 0;  // tuning instruments: fine steps the slide still has to go
  std::uint16_t portamentoSpeed = 0;       // tone-portamento speed in use
  std::int32_t glissandoPeriod = 0;        // the last period rounded to a semitone ...
  std::int32_t glissandoRounded = 0;       // ... and the rounded period
  std::int32_t calculatedVolume = 0;       // 0..16384 after envelopes and fade-out
  ChannelEnvelopeState volumeEnvelope;
  ChannelEnvelopeState panningEnvelope;
  ChannelEnvelopeState pitchEnvelope;
  std::int32_t channelVolume = 0;     // 0..64
  std::int32_t instrumentVolume = 0;  // 0..64: sample global volume x instrument global volume / 64
  std::int32_t autoVibratoDepth = 0;
  std::uint32_t invertLoopPosition = 0;
  std::uint32_t patternLoopStart = 0;  // row where this channel's pattern loop starts
  std::int16_t transpose = 0;          // the playing note minus the pattern note
  std::int16_t finetune = 0;
  std::int16_t detune = 0;
  // Random variations chosen at note start from the instrument's swing settings. The filter set-up
  // calls the cutoff and resonance ones modifiers.
  std::int16_t volumeSwing = 0;
  std::int16_t panSwing = 0;
  std::int16_t cutoffModifier = 0;
  std::int16_t resonanceModifier = 0;
  std::uint16_t savedPan = 0;        // 0 = none; else pan + 1, bit 15 = surround was on
  std::uint16_t masterChannel = 0;   // background voice: pattern channel it came from + 1
  std::uint8_t lastMidiNote = 0;     // last note a MIDI plug-in started for this channel
  std::uint8_t swapSampleIndex = 0;  // sample the mixer switches to at the loop or sample end; 0 = none
  PatternCell rowCell;               // this row's cell
  std::uint8_t interpolation = InterpolationNearest;  // InterpolationKind
  std::uint8_t savedResonance = 0;                    // resonance + 1, 0 = none
  std::uint8_t savedCutoff = 0;                       // cutoff + 1, 0 = none
  std::uint8_t note = 0;                              // note that sounds, 1..120; 0 = none
  std::uint8_t newNoteAction = NnaCut;                // NewNoteActionKind
  std::uint8_t lastNote = 0;
  std::uint8_t arpeggioNote = 0;
  std::uint8_t pluginArpeggioBase = 0;
  std::uint8_t newNote = 0;  // note of the row waiting to be triggered
  std::uint8_t pendingInstrument = 0;
  std::uint8_t lastInstrument = 0;
  std::uint8_t activePerTickCommand = 0;  // EffectType::Arpeggio or EffectType::Tremor while running

  // Effect parameter memories.
  std::uint8_t arpeggioMemory = 0;
  std::uint8_t retriggerMemory = 0;
  std::uint8_t retriggerCount = 0;
  std::uint8_t volumeSlideMemory = 0;
  std::uint8_t fineVolumeSlideMemory = 0;
  std::uint8_t pitchSlideUpMemory = 0;
  std::uint8_t pitchSlideDownMemory = 0;
  std::uint8_t finePortamentoMemory = 0;
  std::uint8_t extraFinePortamentoMemory = 0;
  std::uint8_t panSlideMemory = 0;
  std::uint8_t channelVolumeSlideMemory = 0;
  std::uint8_t globalVolumeSlideMemory = 0;
  std::uint8_t extendedMemory = 0;  // S / E group
  std::uint8_t volumeColumnMemory = 0;
  std::uint8_t tempoMemory = 0;

  std::uint8_t autoVibratoPosition = 0;
  std::uint8_t vibratoPosition = 0;
  std::uint8_t tremoloPosition = 0;
  std::uint8_t panbrelloPosition = 0;
  std::uint8_t vibratoType = 0;
  std::uint8_t vibratoSpeed = 0;
  std::uint8_t vibratoDepth = 0;
  std::uint8_t tremoloType = 0;
  std::uint8_t tremoloSpeed = 0;
  std::uint8_t tremoloDepth = 0;
  std::uint8_t panbrelloType = 0;
  std::uint8_t panbrelloSpeed = 0;
  std::uint8_t panbrelloDepth = 0;
  std::uint8_t panbrelloOffset = 0;
  std::uint8_t panbrelloHold = 0;
  std::uint8_t highOffset = 0;
  std::uint8_t cutoff = 0;  // resonant filter, 0..127
  std::uint8_t resonance = 0;
  std::uint8_t tremorState = 0;
  std::uint8_t tremorParameter = 0;
  std::uint8_t patternLoopCount = 0;  // repetitions left; 0 = no loop running
  std::uint8_t vuLeft = 0;            // 0..127; bit 7: take the next value as it is
  std::uint8_t vuRight = 0;
  std::uint8_t activeMacro = 0;
  // Last value a smooth macro glided to; 0x80 and above = none, so a fresh note's first smooth
  // macro jumps to its value instead of gliding from 0.
  std::uint8_t lastSmoothMacroValue = 0xFF;
  std::uint8_t filterMode = 0;
  std::uint8_t invertLoopSpeed = 0;
  std::uint8_t invertLoopAccumulator = 0;
  std::uint8_t noteSlideMemory = 0;
  std::uint8_t noteSlideCounter = 0;
  std::uint8_t rowState = 0;      // ChannelRowState
  std::int32_t tuningSteps = 0;   // fine steps added to the note of a tuning instrument
  float paramControlStep = 0.0f;  // smooth parameter-control glide
  float paramControlTarget = 0.0f;
  std::uint16_t paramControlParameter = 0;
  std::uint8_t paramControlPlugin = 0;

  // Resets the groups of `mask` (ChannelResetMask). `index` is the record's number; pattern channels
  // take their settings from the module, and a channel muted there gets `muteFlag` in place of ChnMute.
  void Reset(std::uint32_t mask, const CSoundFile& sndFile, std::uint32_t index, std::uint32_t muteFlag);
  // Silences the voice at once: pitch, position, meters, volume and data.
  void Stop();
  // The voice's sample is being replaced: it stops and forgets the format, loops and direction it
  // took from the old data, keeping the sample it points at.
  void DropSampleData();
  // The voice plays all of its sample, read in the sample's format.
  void TakeWholeSample(const SampleRecord& smp);
  void UpdateInstrumentVolume(const SampleRecord* smp, const InstrumentRecord* ins);
  // The note to send to a MIDI plug-in, 0..255.
  std::uint8_t GetPluginNote(bool applyNoteMap, bool ignoreArpeggio = false) const;
  void SetInitialPan(std::int32_t newPan, const CSoundFile& sndFile);
  void RestoreSavedPanAndFilter();
  // Tuning instruments only: stores the frequency (x 16) of the note as the period and returns it;
  // 0 and nothing changed for other channels.
  std::uint32_t RecalcTuningFrequency(float factor, std::int32_t noteOffset, const CSoundFile& sndFile);
  // The S7x-style instrument controls: new-note action, envelopes on and off.
  void ApplyInstrumentControl(std::uint8_t param, const CSoundFile& sndFile);

  bool IsSurround() const { return (flags & ChnSurround) != 0; }
};

// A cell that runs tone portamento in its effect or volume column.
constexpr bool IsTonePortamentoCell(VolumeEffectType volcmd, EffectType command) {
  return command == EffectType::SlideToNote || command == EffectType::SlideToNoteAndVolumeSlide ||
         volcmd == VolumeEffectType::SlideToNote;
}

inline void ClampToRange(std::int32_t& value, std::int32_t low, std::int32_t high) {
  value = value < low ? low : (value > high ? high : value);
}

}  // namespace Korvane
