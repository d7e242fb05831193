// Playback-compatibility switches: 121 numbered behaviours, each making one detail of playback follow
// one tracker's quirk. The pre-load initialisation picks a format family's default set, the post-load
// upgrade adjusts it for old files, and the engine tests single bits where a rule differs.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace Korvane {

// The numbered behaviours. Four numbers have no name: the post-load upgrade uses them by number.
enum CompatBehaviour : std::uint8_t {
  // 0: no name; its meaning lies in the post-load upgrade
  CompatSwingAsOffset = 1,
  // 2: no name; its meaning lies in the post-load upgrade
  CompatPluginPitchSlideAllTicks = 3,
  CompatXmFixedRamp = 4,
  CompatTempoCommandAsSpeed = 5,
  CompatSlideOnFirstTickAtSpeedOne = 6,
  CompatPeriodIsFrequency = 7,
  CompatTempoSlideMax255 = 8,
  CompatPerChannelGlobalSlideMemory = 9,
  CompatPanClearsSurround = 10,
  CompatInstrumentOnlyRetriggers = 11,
  CompatVolumePitchSlideCoarse = 12,
  CompatArpeggioWithoutNote = 13,
  CompatDelayPastRowSkipsNote = 14,
  CompatSlideToNoteSharesMemory = 15,
  CompatLoopEndSkipsBack = 16,
  CompatIndependentPatternLoops = 17,
  CompatKeepBackwardsFlag = 18,
  CompatInstrumentResetsWhenStopped = 19,
  CompatSpecialNoteClearsNote = 20,
  CompatOscillatorStepTimesFour = 21,
  CompatTremorOffsetNibbles = 22,
  CompatRetriggerPlainParameter = 23,
  CompatNoteTakesSampleRate = 24,
  CompatSlideTargetCleared = 25,
  CompatJumpKeepsLoopCounters = 26,
  CompatOffsetBeyondEndPlaysEnd = 27,
  CompatVelocityIncludesSwing = 28,
  CompatNnaSetByNote = 29,
  CompatDelayCutStops = 30,
  CompatEnvelopeAdvanceFirst = 31,
  CompatPortaKeepsOldSample = 32,
  CompatPingPongSkipsEndFrame = 33,
  CompatLastNoteIsRawNote = 34,
  CompatHighOffsetOnlyStores = 35,
  CompatNoDefaultCutoff = 36,
  CompatSurroundCentresPan = 37,
  CompatRetriggerNeedsSound = 38,
  CompatPortaOnStoppedChannelTriggers = 39,
  CompatXmKeepsReleaseWithoutInstrument = 40,
  CompatVolumeColumnSlideMemory = 41,
  CompatSampleChangeRestartsPosition = 42,
  CompatInvalidInstrumentStops = 43,
  CompatNoteFirstTickFollowsDelay = 44,
  CompatPanbrelloRandomHold = 45,
  CompatSlideTargetKept = 46,
  CompatPanbrelloKeepsOffset = 47,
  CompatDefaultPanOnNote = 48,
  CompatJumpOverridesLoop = 49,
  CompatSpecialNoteSetsVolume = 50,
  CompatXmArpeggio = 51,
  CompatXmRetriggerCounter = 52,
  CompatVolumeColumnVibratoSpeedOnly = 53,
  CompatPortaOnStoppedChannelIgnored = 54,
  CompatXmKeyOffRules = 55,
  CompatXmPanSlideFine = 56,
  CompatOffsetBeyondEndStops = 57,
  CompatNoXmHighOffset = 58,
  CompatXmDelayedNoteRules = 59,
  CompatEnvelopePositionNeedsSustain = 60,
  CompatPortaIgnoresInstrument = 61,
  CompatXmVolumeColumn = 62,
  CompatCarryLoopRowToNextPattern = 63,
  CompatFadedVoiceKeepsPlaying = 64,
  CompatInstrumentSetsSamplePan = 65,
  CompatDelayCancelsSlideToNote = 66,
  CompatTransposedNoteRange = 67,
  CompatBreakOverridesLoop = 68,
  CompatKeepSlideTarget = 69,
  CompatReleaseLeavesSharedLoop = 70,
  CompatInstrumentResetsTremor = 71,
  CompatDelayBeyondSpeedIgnored = 72,
  CompatNoteFromPeriodOffset = 73,
  CompatDelayedKeyOffDropsPanning = 74,
  CompatVolumeColumnWaitsForDelay = 75,
  CompatFinetuneSteps = 76,
  CompatSkipMutedChannelCells = 77,
  CompatSharedEffectMemory = 78,
  CompatPortaKeepsPlayingSample = 79,
  CompatFineVibratoDepth = 80,
  CompatStopAtMinPeriod = 81,
  CompatPitchSlideEndsArpeggio = 82,
  CompatLoopFromZeroPlaysWhole = 83,
  CompatIgnorePanCommands = 84,
  CompatStoppedChannelRestart = 85,
  CompatKeyOffStartsFade = 86,
  CompatInstrumentOnlyRestartsStopped = 87,
  CompatDelayRepeatsWithRow = 88,
  CompatXmTremoloRampFromVibrato = 89,
  CompatSeparatePitchSlideMemory = 90,
  CompatUnplayedDelayedNoteSetsPeriod = 91,
  CompatRowStartTempoAtSpeedOne = 92,
  CompatInstrumentEnvelopeFlagsRule = 93,
  CompatReleaseNodeRelative = 94,
  CompatOplBeating = 95,
  CompatResumeSwappedSample = 96,
  CompatReleaseValueEndsSustain = 97,
  CompatXmDelayedNoteNoPan = 98,
  CompatOplFadeKeepsKey = 99,
  CompatInstrumentOnlyResetsEnvelopes = 100,
  // 101: no name; its meaning lies in the post-load upgrade
  CompatRestorableSetPan = 102,
  CompatLoopJumpOrderRules = 103,
  CompatDuplicateCheckRawNote = 104,
  CompatOplVoiceFollowsNote = 105,
  CompatNoRetriggerAfterFade = 106,
  CompatInstrumentOnlySwitches = 107,
  CompatOplRetriggerUsesNna = 108,
  CompatOplEndKeepsVoice = 109,
  CompatOplKeyOffSilences = 110,
  CompatOplNoteRestartsKey = 111,
  CompatSlideTargetLatch = 112,
  CompatClampMaxPeriod = 113,
  CompatOffsetWithoutNote = 114,
  CompatPitchPanOnNote = 115,
  CompatPingPongReflectsAtLastFrame =
      116,  // a ping-pong overshoot reflects around the last frame (files saved before 1.30.00.54)
  CompatNoPluginExtraFineSlide = 117,
  CompatOplSlideToNoteJumps = 118,
  CompatPortaMarksNewNote = 119,
  CompatResetNoteIsOne = 120,
};

inline constexpr std::size_t CompatBehaviourCount = 121;

// The set is a value: copying a module's behaviours copies all bits. A number above 120 is a
// programming error and throws std::out_of_range, like any bitset access.
class CompatBehaviourSet {
public:
  constexpr CompatBehaviourSet() = default;

  bool test(std::size_t n) const { return m_Bits.test(n); }
  CompatBehaviourSet& set(std::size_t n, bool value = true) {
    m_Bits.set(n, value);
    return *this;
  }
  CompatBehaviourSet& reset(std::size_t n) {
    m_Bits.reset(n);
    return *this;
  }
  CompatBehaviourSet& reset() {
    m_Bits.reset();
    return *this;
  }
  bool operator[](std::size_t n) const { return test(n); }
  std::size_t count() const { return m_Bits.count(); }
  bool none() const { return m_Bits.none(); }

  CompatBehaviourSet& operator|=(const CompatBehaviourSet& other) {
    m_Bits |= other.m_Bits;
    return *this;
  }
  CompatBehaviourSet& operator&=(const CompatBehaviourSet& other) {
    m_Bits &= other.m_Bits;
    return *this;
  }
  friend bool operator==(const CompatBehaviourSet&, const CompatBehaviourSet&) = default;

private:
  std::bitset<CompatBehaviourCount> m_Bits;
};

}  // namespace Korvane
