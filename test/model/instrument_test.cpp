// Instruments and envelopes: evaluation, point repair, value clamping and format adaptation.
#include "soundlib/model/ModInstrument.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "soundlib/engine/ChannelState.hpp"

using namespace Korvane;

namespace {

// Only the points are set; flags, loop, sustain and release node keep their defaults.
Envelope MakeEnvelope(std::vector<EnvelopePoint> points) {
  Envelope envelope;
  envelope.m_points = std::move(points);
  return envelope;
}

// Tick list alone, for comparing point order after repairs and format changes.
std::vector<int> Ticks(const Envelope& envelope) {
  std::vector<int> ticks;
  for (const EnvelopePoint& point : envelope.m_points)
    ticks.push_back(point.tick);
  return ticks;
}

}  // namespace

TEST(Envelope, EvaluateInterpolatesBetweenPoints) {
  const Envelope ramp = MakeEnvelope({{0, 0}, {10, 64}});
  const Envelope late = MakeEnvelope({{4, 32}, {8, 0}});
  struct Case {
    const Envelope& envelope;
    int32_t position;
    int32_t expected;
  };
  // The call maps envelope values 0 to 64 onto 0 to 256. At position 1 the ramp is at 6.4 of 64, a
  // tenth of 256 is 25.6, and rounding gives 26. Past the last point the last value holds, and
  // before position 0 the result is 0.
  const Case cases[] = {
      {ramp, 5, 128},  // (32768 x 256 + 32768) / 65536
      {ramp, 10, 256}, {ramp, 99, 256}, {ramp, -3, 0},
      {ramp, 0, 0},    {ramp, 1, 26},   {late, 2, 64},  // before the first point the envelope rises from (0, 0)
      {late, 6, 64},   {late, 8, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.envelope.Evaluate(c.position, 256, 64), c.expected) << "position " << c.position;
  // An envelope without points evaluates to 0.
  EXPECT_EQ(Envelope{}.Evaluate(5, 256, 64), 0);
  // Values above the value range saturate at the output range.
  EXPECT_EQ(MakeEnvelope({{0, 255}}).Evaluate(0, 256, 64), 256);
}

TEST(Envelope, ClampPointsRepairsOrderValuesAndIndices) {
  Envelope envelope = MakeEnvelope({{5, 10}, {7, 80}, {4, 200}});
  envelope.m_loopStart = 9;
  envelope.m_loopEnd = 5;
  envelope.m_sustainStart = 1;
  envelope.m_sustainEnd = 0;
  envelope.m_releaseNode = 7;
  envelope.ClampPoints(64);
  // The first tick is forced to 0, and each later tick is raised to at least the one before it: 4
  // after 7 becomes 7.
  EXPECT_EQ(Ticks(envelope), (std::vector<int>{0, 7, 7}));
  EXPECT_EQ(envelope.m_points[1].value, 64);
  EXPECT_EQ(envelope.m_points[2].value, 64);
  // With three points the last index is 2. The loop end comes down to it, and loop start 9 is then
  // held at the loop end.
  EXPECT_EQ(envelope.m_loopEnd, 2);
  EXPECT_EQ(envelope.m_loopStart, 2);
  // Sustain start 1 lies above sustain end 0 and is brought down to 0.
  EXPECT_EQ(envelope.m_sustainStart, 0);
  // Release node 7 clamps to the last index, 2.
  EXPECT_EQ(envelope.m_releaseNode, 2);

  Envelope empty;
  empty.m_loopEnd = 4;
  empty.m_releaseNode = 3;
  empty.ClampPoints(64);
  // With no points, the loop end becomes 0 and the release node is removed.
  EXPECT_EQ(empty.m_loopEnd, 0);
  EXPECT_EQ(empty.m_releaseNode, kEnvelopeNoReleaseNode);
}

TEST(Envelope, LoopEndMovesBetweenXmAndIt) {
  // IT to XM: XM holds the loop end one tick longer, so the points from the loop end on move later.
  Envelope envelope = MakeEnvelope({{0, 64}, {10, 32}, {20, 0}});
  envelope.m_flags = EnvelopeEnabled | EnvelopeLoop | EnvelopeCarry;
  envelope.m_loopStart = 1;
  envelope.m_loopEnd = 2;
  envelope.m_sustainStart = 0;
  envelope.m_sustainEnd = 1;
  envelope.m_releaseNode = 1;
  envelope.AdaptToType(ModTypeIt, ModTypeXm);
  // Only the point at the loop end (index 2, tick 20) and those after it move one tick later, to
  // 21.
  EXPECT_EQ(Ticks(envelope), (std::vector<int>{0, 10, 21}));
  // Sustain start takes the sustain end's index 1, and Carry and the release node are dropped.
  EXPECT_EQ(envelope.m_sustainStart, 1);
  EXPECT_FALSE(envelope.m_flags & EnvelopeCarry);
  EXPECT_EQ(envelope.m_releaseNode, kEnvelopeNoReleaseNode);

  // XM to IT: a point is inserted one tick before the loop end and becomes the loop end.
  envelope.AdaptToType(ModTypeXm, ModTypeIt);
  EXPECT_EQ(Ticks(envelope), (std::vector<int>{0, 10, 20, 21}));
  EXPECT_EQ(envelope.m_points[2].value, 3);  // 32 - 32 x 10 / 11, rounded
  // The inserted point at tick 20 now has index 2 and becomes the loop end; the old loop end point
  // moves to index 3.
  EXPECT_EQ(envelope.m_loopEnd, 2);

  // Without room for a point the loop end steps back instead.
  Envelope tight = MakeEnvelope({{0, 64}, {1, 0}, {2, 0}});
  tight.m_flags = EnvelopeLoop;
  tight.m_loopStart = 0;
  tight.m_loopEnd = 2;
  // Tick 1, one before the loop end's tick 2, is already taken by a point, so nothing is inserted
  // and the loop end moves to index 1.
  tight.AdaptToType(ModTypeXm, ModTypeZrkm);
  EXPECT_EQ(tight.m_points.size(), 3u);
  EXPECT_EQ(tight.m_loopEnd, 1);
}

TEST(Instrument, ConstructionAndNoteMapRepair) {
  InstrumentRecord instrument(7);
  EXPECT_EQ(instrument.m_sampleMap[0], 7);
  // The constructor's argument fills every sample map entry, and the note map maps each key i to
  // note i + 1, so 0 gives 1 and 127 gives 128.
  EXPECT_EQ(instrument.m_sampleMap[127], 7);
  EXPECT_EQ(instrument.m_noteMap[0], 1);
  EXPECT_EQ(instrument.m_noteMap[127], 128);
  EXPECT_EQ(instrument.m_midiPitchWheelDepth, 2);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_releaseNode, kEnvelopeNoReleaseNode);

  instrument.m_noteMap[3] = 0;
  instrument.m_noteMap[4] = 200;
  instrument.m_noteMap[5] = 50;
  instrument.m_fadeOut = 100000;
  instrument.m_pitchPanSeparation = -100;
  instrument.m_newNoteAction = 4;
  instrument.m_resampling = 9;
  instrument.m_mixPlugin = 251;
  instrument.m_pitchEnvelope = MakeEnvelope({{0, 200}});
  instrument.ClampValues(ModTypeAms);
  // Out-of-range mapped notes go back to the key's own number: key 3 gets 4 and key 4 gets 5,
  // while a valid 50 is kept.
  EXPECT_EQ(instrument.m_noteMap[3], 4);
  EXPECT_EQ(instrument.m_noteMap[4], 5);
  EXPECT_EQ(instrument.m_noteMap[5], 50);
  EXPECT_EQ(instrument.m_noteMap[127], 128);  // keys above 120 are repaired to their own number
  // Fade-out 100000 clamps to 65536, and pitch/pan separation -100 to -32. New note action 4 and
  // mix plugin 251 are reset to 0, and resampling 9 becomes 5.
  EXPECT_EQ(instrument.m_fadeOut, 65536u);
  EXPECT_EQ(instrument.m_pitchPanSeparation, -32);
  EXPECT_EQ(instrument.m_newNoteAction, 0);
  EXPECT_EQ(instrument.m_resampling, 5);
  EXPECT_EQ(instrument.m_mixPlugin, 0);
  EXPECT_EQ(instrument.m_pitchEnvelope.m_points[0].value, 200);  // AMS pitch envelopes reach 255

  instrument.ClampValues(ModTypeIt);
  // The same point is clamped to 64 once the target is IT.
  EXPECT_EQ(instrument.m_pitchEnvelope.m_points[0].value, 64);

  instrument.ShiftNoteMap(200);
  // Shifting clamps at both ends: 1 + 200 stops at 120, and 120 - 128 stops at 1.
  EXPECT_EQ(instrument.m_noteMap[0], 120);
  instrument.ShiftNoteMap(-128);
  EXPECT_EQ(instrument.m_noteMap[0], 1);
}

TEST(Instrument, SampleMapQueries) {
  InstrumentRecord instrument(0);
  instrument.m_sampleMap[60] = 3;
  instrument.m_sampleMap[61] = 3;
  instrument.m_sampleMap[10] = 9;
  // Sample 0, which fills the rest of the map, is not collected.
  EXPECT_EQ(instrument.CollectSampleIndices(), (std::set<uint16_t>{3, 9}));
  std::vector<bool> used(5);
  // Only sample 3 is marked. Sample 9 lies past the vector's five entries, which stay five, and
  // sample 0 is never marked.
  instrument.MarkUsedSamples(used);
  EXPECT_EQ(used, (std::vector<bool>{false, false, false, true, false}));

  instrument.m_noteMap[60] = 63;
  instrument.m_noteMap[61] = 64;
  // Keys 60 and 61 normally map to 61 and 62; here they map to 63 and 64, so sample 3 is shifted
  // by 2. Sample 9 is unshifted and not listed.
  EXPECT_EQ(instrument.BuildSampleTransposeMap(), (std::map<uint16_t, int8_t>{{3, 2}}));
  instrument.m_noteMap[61] = 62;  // sample 3 played at two different shifts
  // Sample 3 now has shifts 2 and 0. It drops out, and with sample 9's zero shift unlisted the map
  // ends empty.
  EXPECT_TRUE(instrument.BuildSampleTransposeMap().empty());
}

TEST(Instrument, MidiChannelResolution) {
  InstrumentRecord instrument;
  ChannelState channel{};
  instrument.m_midiChannel = kMidiChannelFollowPattern;
  // With master channel 0 the pattern channel 21 gives 5, consistent with 21 mod 16; with master
  // channel 3 the result is 2.
  EXPECT_EQ(instrument.ResolveMidiChannel(channel, 21), 5);
  channel.masterChannel = 3;
  EXPECT_EQ(instrument.ResolveMidiChannel(channel, 21), 2);
  instrument.m_midiChannel = 16;
  // A fixed channel 16 gives 15, and 0 gives 0.
  EXPECT_EQ(instrument.ResolveMidiChannel(channel, 21), 15);
  instrument.m_midiChannel = 0;
  EXPECT_EQ(instrument.ResolveMidiChannel(channel, 21), 0);
}

TEST(Instrument, AdaptToXmAndBack) {
  InstrumentRecord instrument(1);
  instrument.m_noteMap[10] = 50;
  instrument.m_midiChannel = kMidiChannelFollowPattern;
  instrument.m_midiPitchWheelDepth = -128;
  instrument.m_fadeOut = 0x9000;
  instrument.m_newNoteAction = NnaFade;
  instrument.m_filterCutoff = 0x85;
  instrument.AdaptToType(ModTypeIt, ModTypeXm);
  // The XM conversion puts key 10 back to its own note, 11. Follow-pattern MIDI becomes channel 1,
  // pitch wheel depth drops to 0 and fade-out is capped at 0x7FFF.
  EXPECT_EQ(instrument.m_noteMap[10], 11);
  EXPECT_EQ(instrument.m_midiChannel, 1);
  EXPECT_EQ(instrument.m_midiPitchWheelDepth, 0);
  EXPECT_EQ(instrument.m_fadeOut, 0x7FFFu);
  EXPECT_EQ(instrument.m_newNoteAction, NnaCut);
  // Fade becomes cut, and the cutoff loses its top bit: 0x85 becomes 0x05.
  EXPECT_EQ(instrument.m_filterCutoff, 0x05);

  // Without a volume envelope an XM note stops one tick after key release.
  instrument.AdaptToType(ModTypeXm, ModTypeIt);
  const Envelope& volume = instrument.m_volumeEnvelope;
  EXPECT_EQ(Ticks(volume), (std::vector<int>{0, 1}));
  EXPECT_EQ(volume.m_points[0].value, 64);
  EXPECT_EQ(volume.m_points[1].value, 0);
  EXPECT_EQ(volume.m_flags, EnvelopeEnabled | EnvelopeSustain);
  // Coming back to IT, the capped fade-out 0x7FFF becomes 0x2000.
  EXPECT_EQ(instrument.m_fadeOut, 0x2000u);
}
