// Instruments and envelopes: construction, range clamping, envelope evaluation and the adaptation
// of an instrument to another module format.
#include "soundlib/model/ModInstrument.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Korvane {

namespace {

// This is fixed-point 1.0 for Evaluate: point values are scaled into 0..65536 before being mapped
// to the output range.
constexpr int64_t kEnvelopeUnity = 65536;

template <typename T>
void LimitTo(T& value, T maximum) {
  if (value > maximum)
    value = maximum;
}

}  // namespace

void Envelope::ClampPoints(uint8_t maxValue) {
  if (m_points.empty()) {
    m_loopStart = m_loopEnd = m_sustainStart = m_sustainEnd = 0;
    m_releaseNode = kEnvelopeNoReleaseNode;
    return;
  }
  m_points[0].tick = 0;
  for (size_t i = 0; i < m_points.size(); ++i) {
    if (i > 0)
      m_points[i].tick = std::max(m_points[i].tick, m_points[i - 1].tick);
    LimitTo(m_points[i].value, maxValue);
  }
  // Indices are bytes, so the last usable index is capped at 255. Ends are clamped before starts
  // so that each start ends up at or before its end.
  const auto last = static_cast<uint8_t>(std::min<size_t>(m_points.size() - 1, 0xFF));
  m_loopEnd = std::min(m_loopEnd, last);
  m_loopStart = std::min(m_loopStart, m_loopEnd);
  m_sustainEnd = std::min(m_sustainEnd, last);
  m_sustainStart = std::min(m_sustainStart, m_sustainEnd);
  if (m_releaseNode != kEnvelopeNoReleaseNode)
    m_releaseNode = std::min(m_releaseNode, last);
}

int32_t Envelope::Evaluate(int32_t position, int32_t outputRange, int32_t valueRange) const {
  if (m_points.empty() || valueRange == 0)
    return 0;
  const size_t last = m_points.size() - 1;
  size_t i = 0;
  // The scan stops at the first point whose tick is not before the position, or at the last point.
  while (i < last && m_points[i].tick < position)
    ++i;

  const auto scaled = [&](size_t index) { return int64_t{m_points[index].value} * kEnvelopeUnity / valueRange; };
  const auto interpolate = [&](int64_t a, int64_t fromTick, int64_t b, int64_t toTick) {
    const int64_t v = a + (b - a) * (position - fromTick) / (toTick - fromTick);
    return std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  };

  int64_t v;
  // This branch is reached on an exact tick match or past the last point, where the envelope holds
  // that point's value.
  if (position >= m_points[i].tick) {
    v = scaled(i);
  } else if (i == 0) {
    // Before the first point the envelope rises from (0, 0).
    v = position <= 0 ? 0 : interpolate(0, 0, scaled(0), m_points[0].tick);
  } else if (position <= m_points[i - 1].tick) {
    v = scaled(i - 1);
  } else {
    // The scan passed point i - 1, so its tick is below the position and point i's is above,
    // making the divisor positive. Example: points (0, 0) and (10, 64), valueRange 64, outputRange
    // 256 and position 5 give 32768, then (32768 × 256 + 32768) / 65536 = 128.
    v = interpolate(scaled(i - 1), m_points[i - 1].tick, scaled(i), m_points[i].tick);
  }
  v = std::clamp<int64_t>(v, 0, kEnvelopeUnity);
  return static_cast<int32_t>((v * outputRange + kEnvelopeUnity / 2) / kEnvelopeUnity);
}

void Envelope::AdaptToType(ModuleType fromType, ModuleType toType) {
  const bool hasLoop = (m_flags & EnvelopeLoop) != 0;
  if (fromType != ModTypeXm && toType == ModTypeXm) {
    // XM has a single sustain point, no carry, and its loop end point is played one tick
    // longer than IT's.
    m_sustainStart = m_sustainEnd;
    m_flags &= ~EnvelopeCarry;
    if (hasLoop && m_loopStart < m_loopEnd) {
      // Every point from the loop end onward moves one tick later, so the loop grows by one tick.
      for (size_t i = m_loopEnd; i < m_points.size(); ++i)
        m_points[i].tick++;
    }
  } else if (fromType == ModTypeXm && toType != ModTypeXm) {
    // A loop that ends before the sustain starts drops the sustain flag.
    if (hasLoop && m_loopEnd < m_sustainStart)
      m_flags &= ~EnvelopeSustain;
    if (hasLoop && m_loopStart < m_loopEnd && m_loopEnd < m_points.size()) {
      // Keep the loop the same length by ending it one tick earlier.
      const int32_t tick = m_points[m_loopEnd].tick - 1;
      if (tick > m_points[m_loopEnd - 1].tick) {
        // The new point takes the envelope's own value at that tick, with ranges 64 and 64 keeping
        // it in point units. It is inserted at the loop-end index, so it becomes the loop end.
        const auto value = static_cast<uint8_t>(Evaluate(tick, 64, 64));
        m_points.insert(m_points.begin() + m_loopEnd, EnvelopePoint{static_cast<uint16_t>(tick), value});
      } else {
        // No tick is free between the previous point and the loop end, so the loop ends one point
        // earlier instead.
        m_loopEnd--;
      }
    }
  }
  // Only the Zrkm type keeps a release node.
  if (toType != ModTypeZrkm)
    m_releaseNode = kEnvelopeNoReleaseNode;
}

InstrumentRecord::InstrumentRecord(uint16_t sample) {
  // Every key starts on the given sample and plays its own note.
  std::fill(std::begin(m_sampleMap), std::end(m_sampleMap), sample);
  SetIdentityNoteMap();
  std::memset(m_name, 0, sizeof(m_name));
  std::memset(m_fileName, 0, sizeof(m_fileName));
}

void InstrumentRecord::SetIdentityNoteMap() {
  for (int k = 0; k < kInstrumentKeys; ++k)
    m_noteMap[k] = static_cast<uint8_t>(k + 1);
}

void InstrumentRecord::ClampValues(ModuleType moduleType) {
  LimitTo(m_fadeOut, 65536u);
  LimitTo(m_globalVolume, 64u);
  LimitTo(m_pan, 256u);
  // Out-of-range enumeration values fall back to cut and off rather than being capped.
  if (m_newNoteAction > NnaFade)
    m_newNoteAction = NnaCut;
  if (m_duplicateCheckType > DuplicateCheckPlugin)
    m_duplicateCheckType = DuplicateCheckOff;
  if (m_duplicateCheckAction > DuplicateActionFade)
    m_duplicateCheckAction = DuplicateActionCut;
  LimitTo<uint8_t>(m_panSwing, 64);
  LimitTo<uint8_t>(m_volumeSwing, 100);
  LimitTo<uint8_t>(m_cutoffSwing, 64);
  LimitTo<uint8_t>(m_resonanceSwing, 64);
  m_pitchPanSeparation = std::clamp<int8_t>(m_pitchPanSeparation, -32, 32);
  LimitTo<uint16_t>(m_midiBank, 16384);
  LimitTo<uint8_t>(m_midiProgram, 128);
  LimitTo<uint8_t>(m_midiChannel, 17);

  m_volumeEnvelope.ClampPoints(64);
  m_panningEnvelope.ClampPoints(64);
  // AMS pitch envelopes keep the full 0..255 value range; all other envelopes are limited to 64.
  m_pitchEnvelope.ClampPoints(moduleType == ModTypeAms ? 255 : 64);

  for (int k = 0; k < kInstrumentKeys; ++k) {
    // Only the invalid entries are reset, each to its own key's note.
    if (m_noteMap[k] < NoteMin || m_noteMap[k] > NoteMax)
      m_noteMap[k] = static_cast<uint8_t>(k + 1);
  }
  // Any value above 4 becomes 5, the mixer's setting.
  if (m_resampling > 4)
    m_resampling = 5;
  // Slot numbers above 250 become 0, meaning no plug-in.
  if (m_mixPlugin > 250)
    m_mixPlugin = 0;
}

void InstrumentRecord::ShiftNoteMap(int delta) {
  for (uint8_t& note : m_noteMap)
    note = static_cast<uint8_t>(std::clamp(note + delta, int{NoteMin}, int{NoteMax}));
}

std::set<uint16_t> InstrumentRecord::CollectSampleIndices() const {
  std::set<uint16_t> samples;
  for (const uint16_t sample : m_sampleMap) {
    if (sample != 0)
      samples.insert(sample);
  }
  return samples;
}

void InstrumentRecord::MarkUsedSamples(std::vector<bool>& used) const {
  for (const uint16_t sample : m_sampleMap) {
    if (sample != 0 && sample < used.size())
      used[sample] = true;
  }
}

std::map<uint16_t, int8_t> InstrumentRecord::BuildSampleTransposeMap() const {
  std::map<uint16_t, int8_t> transpose;
  for (int k = 0; k < kInstrumentKeys; ++k) {
    const uint16_t sample = m_sampleMap[k];
    if (sample == 0 || m_noteMap[k] == 0)
      continue;
    // The shift is the mapped note minus the key's own note: key index 59 mapped to note 62 gives
    // +2.
    const auto shift = static_cast<int8_t>(m_noteMap[k] - (k + 1));
    const auto [it, inserted] = transpose.emplace(sample, shift);
    // The first shift seen for a sample is kept; a later key with a different shift ends the scan
    // with an empty map.
    if (!inserted && it->second != shift)
      return {};
  }
  // Samples played unshifted are left out.
  std::erase_if(transpose, [](const auto& entry) { return entry.second == 0; });
  return transpose;
}

void InstrumentRecord::AdaptToType(ModuleType fromType, ModuleType toType) {
  if (toType == ModTypeXm) {
    // XM instruments have no note map, filter, pitch envelope, new-note actions or random variation.
    SetIdentityNoteMap();
    m_pitchEnvelope.m_flags &= ~(EnvelopeEnabled | EnvelopeFilter);
    m_flags &= ~InstrumentSetPanning;
    // Clearing bit 7 keeps the value but marks it as not set by the instrument.
    m_filterCutoff &= 0x7F;
    m_filterResonance &= 0x7F;
    m_cutoffSwing = m_resonanceSwing = 0;
    m_pitchPanSeparation = 0;
    m_filterMode = 0xFF;
    m_pitchPanCentre = 60;
    m_newNoteAction = NnaCut;
    m_duplicateCheckType = DuplicateCheckOff;
    m_duplicateCheckAction = DuplicateActionCut;
    m_panSwing = m_volumeSwing = 0;
    if (m_midiChannel == kMidiChannelFollowPattern)
      m_midiChannel = 1;
    // A depth of -128 becomes 0; other depths keep their magnitude, capped at 36.
    const int depth = m_midiPitchWheelDepth == -128 ? 0 : std::abs(m_midiPitchWheelDepth);
    m_midiPitchWheelDepth = static_cast<int8_t>(std::min(depth, 36));
    m_globalVolume = 64;
    m_pan = 128;
    LimitTo(m_fadeOut, 0x7FFFu);
  }

  m_volumeEnvelope.AdaptToType(fromType, toType);
  m_panningEnvelope.AdaptToType(fromType, toType);
  m_pitchEnvelope.AdaptToType(fromType, toType);

  if (fromType == ModTypeXm && (toType & ModTypeItFamily) && !m_volumeEnvelope.IsEnabled()) {
    // An XM instrument without volume envelope sounds until key release and stops one tick after it.
    m_volumeEnvelope.m_points = {{0, 64}, {1, 0}};
    m_volumeEnvelope.m_sustainStart = m_volumeEnvelope.m_sustainEnd = 0;
    // The loop flag is dropped, since the two new points carry no loop, while enabled and sustain
    // are set.
    m_volumeEnvelope.m_flags =
        static_cast<uint8_t>((m_volumeEnvelope.m_flags & ~EnvelopeLoop) | EnvelopeEnabled | EnvelopeSustain);
  }

  if (toType == ModTypeIt)
    LimitTo(m_fadeOut, 0x2000u);

  if (toType != ModTypeZrkm) {
    m_cutoffSwing = 0;
    m_pitchToTempoLock = 0;
    // Clearing the tuning makes UsesTuning false, so the instrument plays through the period
    // tables.
    m_tuning = nullptr;
    m_resonanceSwing = 0;
    m_filterMode = 0xFF;
    m_volumeRamp = 0;
  }
}

}  // namespace Korvane
