// The XM and XI header records: sample headers with their data formats, envelopes, instrument
// bodies with MIDI fields and sample maps, the XI file header, and the writers back to disk form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soundlib/samples/XMTools.hpp"
#include "support/file_data_fakes.hpp"

namespace {

using namespace Korvane;

// Default-initialises a T and then sets every byte to zero with memset, so a disk record built
// here starts with all fields and any padding at zero. The cast through void* lets memset take any
// record type.
template <typename T>
T Zeroed() {
  T value;
  std::memset(static_cast<void*>(&value), 0, sizeof(value));
  return value;
}

// Only the byte length, the loop start, the loop length and the flags are set. Volume, pan, pitch,
// name and the reserved byte stay zero unless a test assigns them.
XMSampleDiskHeader SampleHeader(std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopLength,
                                std::uint8_t flags) {
  auto header = Zeroed<XMSampleDiskHeader>();
  header.length = length;
  header.loopStart = loopStart;
  header.loopLength = loopLength;
  header.flags = flags;
  return header;
}

// A sample that frees its buffer.
struct Sample : SampleRecord {
  // The destructor releases whatever buffer the decoder allocated. Copying is deleted because two
  // copies would both release the same buffer.
  Sample() : SampleRecord{} { ResetForType(ModTypeNone); }
  ~Sample() { ReleaseData(); }
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
};

// The header gives sizes and loop points in bytes, and ToSample divides them by the bytes per
// frame. For example, 0x30 means 16-bit stereo, which is 4 bytes per frame, so 4000 bytes become
// 1000 frames, the loop start 400 becomes 100, and the loop end (400 + 800) / 4 becomes 300.
TEST(XMSampleHeader, ByteSizesBecomeFramesAndLoops) {
  struct Case {
    std::uint32_t length, loopStart, loopLength;
    std::uint8_t flags;
    std::uint32_t frames, start, end;
    std::uint16_t loopFlags;
  };
  // Columns are the stored length, loop start, loop length and flags, followed by the expected
  // frames, loop start, loop end and loop flags. The low two flag bits pick the loop type: 1 is
  // forward, and 2 or 3 is ping-pong.
  const Case cases[] = {
      {4000, 400, 800, 0x30 | 1, 1000, 100, 300, SampleFlagLoop},  // 16-bit stereo: quarter
      {4000, 400, 800, 0x10 | 3, 2000, 200, 600, SampleFlagLoop | SampleFlagPingPongLoop},
      {4000, 400, 800, 0x20 | 2, 2000, 200, 600, SampleFlagLoop | SampleFlagPingPongLoop},
      {100, 10, 0, 1, 100, 10, 10, 0},   // empty loop: none
      {100, 10, 20, 0, 100, 10, 30, 0},  // loop type 0: none
      // A hostile loop is summed without wrapping around.
      {8, 0xFFFFFFF0u, 0x100, 0x10 | 1, 4, 0x7FFFFFF8u, 0x80000078u, SampleFlagLoop},
      {8, 0xFFFFFFF0u, 0xFFFFFFF0u, 1, 8, 0xFFFFFFF0u, 0xFFFFFFFFu, SampleFlagLoop},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so that no flags from the previous case are left behind.
    Sample sample;
    SampleHeader(c.length, c.loopStart, c.loopLength, c.flags).ToSample(sample);
    const std::string what = std::to_string(c.length) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(sample.m_length, c.frames) << what;
    EXPECT_EQ(sample.m_loopStart, c.start) << what;
    EXPECT_EQ(sample.m_loopEnd, c.end) << what;
    // The data-format bits are the sample decoder's; only pan and loop bits are set here.
    EXPECT_EQ(sample.m_flags, SampleFlagPanning | c.loopFlags) << what;
  }
}

// Volume is multiplied by 4, so 33 gives 132, and 65 is limited to 256. The flags and the file
// name already on the sample are expected to be replaced, not merged.
TEST(XMSampleHeader, VolumePanAndPitch) {
  auto header = SampleHeader(10, 0, 0, 0);
  header.volume = 33;
  header.pan = 255;
  header.relativeNote = -12;
  header.finetune = -128;
  std::memcpy(header.name, "kick", 4);
  Sample sample;
  sample.m_flags = SampleFlag16Bit | SampleFlagStereo | SampleFlagSustainLoop;
  std::memcpy(sample.m_fileName, "old.wav", 7);
  header.ToSample(sample);
  EXPECT_EQ(sample.m_volume, 132);
  EXPECT_EQ(sample.m_pan, 255);
  EXPECT_EQ(sample.m_transpose, -12);
  EXPECT_EQ(sample.m_finetune, -128);
  EXPECT_EQ(sample.m_flags, SampleFlagPanning);
  EXPECT_STREQ(sample.m_fileName, "");
  header.volume = 65;
  header.ToSample(sample);
  EXPECT_EQ(sample.m_volume, 256);
}

// The flags byte chooses 16-bit (0x10) and split stereo (0x20), and its loop bits play no part.
// The 0xAD reserved marker turns on 4-bit ADPCM only for 8-bit mono data.
TEST(XMSampleHeader, DataFormatFromFlagsAndAdpcmMarker) {
  using L = SampleChannelLayout;
  using E = SampleEncoding;
  struct Case {
    std::uint8_t flags, reserved;
    SampleDataFormat expected;
  };
  const Case cases[] = {
      {0x00, 0x00, {8, L::Mono, SampleByteOrder::LittleEndian, E::DeltaPcm}},
      {0x00, 0xAD, {8, L::Mono, SampleByteOrder::LittleEndian, E::Adpcm4Bit}},
      {0x10, 0xAD, {16, L::Mono, SampleByteOrder::LittleEndian, E::DeltaPcm}},  // marker ignored
      {0x20, 0xAD, {8, L::StereoSplit, SampleByteOrder::LittleEndian, E::DeltaPcm}},
      {0x33, 0x00, {16, L::StereoSplit, SampleByteOrder::LittleEndian, E::DeltaPcm}},
  };
  for (const Case& c : cases) {
    auto header = SampleHeader(0, 0, 0, c.flags);
    header.reserved = c.reserved;
    EXPECT_EQ(header.GetDataFormat(), c.expected) << int{c.flags} << " " << int{c.reserved};
  }
}

// The header claims 8 bytes with flags 0x30, which is two 16-bit stereo frames. The data holds
// left deltas 100 and 200, then right deltas -5 and 10, then one extra byte. The decoded
// interleaved values are 100, -5, 300, 5. DecodeInto reports 8 bytes consumed, so the trailing
// 0x77 is left unread.
TEST(XMSampleHeader, StereoDeltaDataDecodesThroughTheSampleDecoder) {
  // Two 16-bit stereo frames: all left deltas, then all right deltas.
  const auto header = SampleHeader(8, 0, 0, 0x30);
  const std::vector<std::byte> data = korvane_test::bytes_of({100, 0, 200, 0, 0xFB, 0xFF, 10, 0, 0x77});
  Sample sample;
  header.ToSample(sample);
  zrk::IO::FileReader file(data);
  EXPECT_EQ(header.GetDataFormat().DecodeInto(sample, file), 8u);
  ASSERT_EQ(sample.m_length, 2u);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.m_flags & (SampleFlag16Bit | SampleFlagStereo), SampleFlag16Bit | SampleFlagStereo);
  const std::int16_t* values = sample.Frames<std::int16_t>();
  EXPECT_EQ(values[0], 100);
  EXPECT_EQ(values[1], -5);
  EXPECT_EQ(values[2], 300);
  EXPECT_EQ(values[3], 5);
}

// The writer turns frames back into bytes: 1000 16-bit stereo frames become 4000 bytes. Flags 0x32
// combine 16-bit, stereo and ping-pong. Volume 260 is limited to 64 and pan 256 to 255.
TEST(XMSampleHeader, WriterStoresBytesAndPitch) {
  Sample sample;
  sample.m_length = 1000;
  sample.m_loopStart = 100;
  sample.m_loopEnd = 300;
  sample.m_flags = SampleFlag16Bit | SampleFlagStereo | SampleFlagLoop | SampleFlagPingPongLoop;
  sample.m_volume = 260;
  sample.m_pan = 256;
  sample.m_transpose = 3;
  sample.m_finetune = -20;
  auto header = Zeroed<XMSampleDiskHeader>();
  header.FromSample(sample, ModTypeXm, false);
  EXPECT_EQ(header.length, 4000u);
  EXPECT_EQ(header.loopStart, 400u);
  EXPECT_EQ(header.loopLength, 800u);
  EXPECT_EQ(header.flags, 0x32);
  EXPECT_EQ(header.volume, 64);
  EXPECT_EQ(header.pan, 255);
  EXPECT_EQ(header.relativeNote, 3);
  EXPECT_EQ(header.finetune, -20);

  // Compatibility export keeps stereo out; other formats store the pitch as a rate.
  sample.m_flags = SampleFlag16Bit | SampleFlagStereo | SampleFlagLoop;
  sample.m_c5Rate = 16726;
  // With the compatibility flag, stereo is dropped, so 1000 frames of 16-bit mono give 2000 bytes
  // and flags 0x11. For an S3M source, the rate 16726 replaces the stored transpose and finetune
  // with relative note 12 and finetune 0.
  header.FromSample(sample, ModTypeS3m, true);
  EXPECT_EQ(header.length, 2000u);
  EXPECT_EQ(header.flags, 0x11);
  EXPECT_EQ(header.relativeNote, 12);
  EXPECT_EQ(header.finetune, 0);

  // Back to the model gives the same frames.
  header.FromSample(sample, ModTypeXm, false);
  Sample reread;
  header.ToSample(reread);
  EXPECT_EQ(reread.m_length, 1000u);
  EXPECT_EQ(reread.m_loopStart, 100u);
  EXPECT_EQ(reread.m_loopEnd, 300u);
}

// --- envelopes -------------------------------------------------------------------------------------

struct EnvelopeCase {
  const char* what;
  // These are the raw disk bytes given to ReadXMEnvelope. The flag bits are 0x01 enabled, 0x02
  // sustain and 0x04 loop.
  std::uint8_t points, flags, sustain, loopStart, loopEnd;
  std::size_t expectedPoints;
  std::uint8_t expectedFlags;
};

// The point count is limited to 12, and an envelope with no points is not enabled. A sustain index
// not below the point count, a loop whose start is after its end, and a loop end past the last
// point each lose their flag. The loop flag is never set without 0x01.
TEST(XMEnvelope, PointCountFlagsSustainAndLoop) {
  const EnvelopeCase cases[] = {
      {"all on", 4, 0x07, 1, 0, 3, 4, EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop},
      {"15 points keep 12", 15, 0x01, 0, 0, 0, 12, EnvelopeEnabled},
      {"no points stay off", 0, 0x01, 0, 0, 0, 0, 0},
      {"sustain 12 ignored", 4, 0x03, 12, 0, 0, 4, EnvelopeEnabled},
      {"loop 5..3 ignored", 6, 0x05, 0, 5, 3, 6, EnvelopeEnabled},
      {"loop end 12 ignored", 6, 0x04, 0, 1, 12, 6, 0},
  };
  for (const EnvelopeCase& c : cases) {
    auto body = Zeroed<XMInstrumentBody>();
    Envelope envelope;
    ReadXMEnvelope(body, envelope, XMEnvelopeKind::Volume, c.points, c.flags, c.sustain, c.loopStart, c.loopEnd);
    EXPECT_EQ(envelope.m_points.size(), c.expectedPoints) << c.what;
    EXPECT_EQ(envelope.m_flags, c.expectedFlags) << c.what;
  }
  auto body = Zeroed<XMInstrumentBody>();
  Envelope envelope;
  // A single sustain index from the disk becomes both the sustain start and the sustain end.
  ReadXMEnvelope(body, envelope, XMEnvelopeKind::Pan, 6, 0x06, 4, 2, 5);
  EXPECT_EQ(envelope.m_sustainStart, 4);
  EXPECT_EQ(envelope.m_sustainEnd, 4);
  EXPECT_EQ(envelope.m_loopStart, 2);
  EXPECT_EQ(envelope.m_loopEnd, 5);
}

// A tick smaller than the one before is rebuilt as a later tick. In the expected values, 10 after
// 200 becomes 266 (0x100 + 10), and 0x20 after 0x1F0 becomes 0x220. A rebuilt tick past 16 bits
// saturates at 0xFFFF.
TEST(XMEnvelope, WrappedEightBitTicksAreRebuilt) {
  auto body = Zeroed<XMInstrumentBody>();
  const std::uint16_t ticks[] = {0, 200, 10, 0x1F0, 0x20, 0xFFF0, 0x05};
  for (int i = 0; i < 7; ++i) {
    body.panEnvelope[i].tick = ticks[i];
    body.panEnvelope[i].value = static_cast<std::uint16_t>(0x100 + i);  // only the low byte counts
  }
  Envelope envelope;
  ReadXMEnvelope(body, envelope, XMEnvelopeKind::Pan, 7, 1, 0, 0, 0);
  const std::uint16_t expected[] = {0, 200, 266, 0x1F0, 0x220, 0xFFF0, 0xFFFF};  // the last one saturates
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(envelope.m_points[i].tick, expected[i]) << i;
    EXPECT_EQ(envelope.m_points[i].value, i) << i;
  }
}

// Fourteen points are written as 12. The sustain index 20 and the loop end 13 both come out as 12,
// and the sustain bit stays off because the sustain flag is not set. A value of 70 is limited to
// 64 for volume and to 63 for pan.
TEST(XMEnvelope, WriterLimitsValuesAndIndices) {
  Envelope envelope;
  for (int i = 0; i < 14; ++i)
    envelope.m_points.push_back(EnvelopePoint{static_cast<std::uint16_t>(i * 10), 70});
  envelope.m_flags = EnvelopeEnabled | EnvelopeLoop;
  envelope.m_sustainStart = 20;
  envelope.m_loopStart = 2;
  envelope.m_loopEnd = 13;
  auto body = Zeroed<XMInstrumentBody>();
  std::uint8_t points = 0, flags = 0, sustain = 0, loopStart = 0, loopEnd = 0;
  WriteXMEnvelope(envelope, body, XMEnvelopeKind::Volume, points, flags, sustain, loopStart, loopEnd);
  EXPECT_EQ(points, 12);
  EXPECT_EQ(flags, 0x05);
  EXPECT_EQ(sustain, 12);
  EXPECT_EQ(loopStart, 2);
  EXPECT_EQ(loopEnd, 12);
  EXPECT_EQ(body.volumeEnvelope[11].tick, 110);
  EXPECT_EQ(body.volumeEnvelope[11].value, 64);
  WriteXMEnvelope(envelope, body, XMEnvelopeKind::Pan, points, flags, sustain, loopStart, loopEnd);
  EXPECT_EQ(body.panEnvelope[0].value, 63);
}

// --- instruments -----------------------------------------------------------------------------------

XMInstrumentDiskHeader InstrumentHeader(std::uint16_t numSamples) {
  // The header has a space-padded name, 40-byte sample headers, a two-point volume envelope that
  // is enabled, and vibrato fields 1 to 4, which the tests check again after reading.
  auto header = Zeroed<XMInstrumentDiskHeader>();
  header.size = XMInstrumentDiskHeader::kSize;
  std::memcpy(header.name, "Lead                  ", 22);
  header.numSamples = numSamples;
  header.sampleHeaderSize = 40;
  header.body.fadeOut = 0x1234;
  header.body.volumePoints = 2;
  header.body.volumeFlags = 1;
  header.body.volumeEnvelope[1].tick = 20;
  header.body.volumeEnvelope[1].value = 64;
  header.body.vibratoType = 1;
  header.body.vibratoSweep = 2;
  header.body.vibratoDepth = 3;
  header.body.vibratoRate = 4;
  return header;
}

// Disk map index 0 is key 12 and index 95 is key 107. An entry not below numSamples (5 here) reads
// as 0. The pitch wheel field 0x01FE is expected to give -2, which is its low byte 0xFE read as
// signed.
TEST(XMInstrumentHeader, ReadsBodyNameAndSampleMap) {
  XMInstrumentDiskHeader header = InstrumentHeader(5);
  header.body.sampleMap[0] = 4;
  header.body.sampleMap[1] = 5;  // not below the sample count
  header.body.sampleMap[95] = 2;
  header.body.pitchWheelRange = 0x01FE;
  InstrumentRecord instrument;
  header.ToInstrument(instrument);
  EXPECT_STREQ(instrument.m_name, "Lead");
  EXPECT_EQ(instrument.m_fadeOut, 0x1234u);
  EXPECT_EQ(instrument.m_sampleMap[11], 0);  // below the mapped range: unchanged
  EXPECT_EQ(instrument.m_sampleMap[12], 4);
  EXPECT_EQ(instrument.m_sampleMap[13], 0);
  EXPECT_EQ(instrument.m_sampleMap[107], 2);
  EXPECT_EQ(instrument.m_noteMap[50], 51);  // the note map is left as it was
  EXPECT_EQ(instrument.m_midiPitchWheelDepth, -2);
  ASSERT_EQ(instrument.m_volumeEnvelope.m_points.size(), 2u);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points[1].tick, 20);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points[1].value, 64);
  EXPECT_TRUE(instrument.m_volumeEnvelope.IsEnabled());
  EXPECT_FALSE(instrument.m_panningEnvelope.IsEnabled());

  Sample sample;
  // ApplyAutoVibrato copies the body's vibrato type, sweep, depth and rate onto the sample.
  header.body.ApplyAutoVibrato(sample);
  EXPECT_EQ(sample.m_vibratoType, 1);
  EXPECT_EQ(sample.m_vibratoSweep, 2);
  EXPECT_EQ(sample.m_vibratoDepth, 3);
  EXPECT_EQ(sample.m_vibratoRate, 4);
}

// With MIDI enabled, the disk channel and program are 0-based and become 1-based, limited to 16
// and 128. The row for 255 expects channel 1, and in that case the type byte is not used.
TEST(XMInstrumentHeader, MidiChannelAndProgram) {
  struct Case {
    std::uint8_t channel;
    std::uint16_t program;
    std::uint8_t expectedChannel, expectedProgram;
  };
  const Case cases[] = {{0, 0, 1, 1}, {15, 127, 16, 128}, {200, 200, 16, 128}, {255, 5, 1, 6}};
  for (const Case& c : cases) {
    XMInstrumentDiskHeader header = InstrumentHeader(1);
    header.body.midiEnabled = 1;
    header.body.midiChannel = c.channel;
    header.body.midiProgram = c.program;
    header.type = 99;
    InstrumentRecord instrument;
    header.ToInstrument(instrument);
    EXPECT_EQ(instrument.m_midiChannel, c.expectedChannel) << int{c.channel};
    EXPECT_EQ(instrument.m_midiProgram, c.expectedProgram) << c.program;
  }
  // Without MIDI the type byte is kept as the program.
  XMInstrumentDiskHeader header = InstrumentHeader(1);
  header.body.midiChannel = 3;
  header.type = 42;
  InstrumentRecord instrument;
  header.ToInstrument(instrument);
  EXPECT_EQ(instrument.m_midiChannel, 0);
  EXPECT_EQ(instrument.m_midiProgram, 42);
}

// Samples are numbered in order of first use by key: key 12 (sample 7) gets 0, key 13 (sample 3)
// gets 1, key 14 reuses 0, and key 107 (sample 9) gets 2. Key 108 is past the 96 mapped keys, so
// numSamples is 3.
TEST(XMInstrumentHeader, WriterNumbersTheSamplesInKeyOrder) {
  InstrumentRecord instrument;
  std::memcpy(instrument.m_name, "Pad", 4);
  instrument.m_fadeOut = 0x9000;
  instrument.m_midiChannel = kMidiChannelFollowPattern;
  instrument.m_midiProgram = 10;
  instrument.m_midiPitchWheelDepth = 48;
  instrument.m_sampleMap[12] = 7;
  instrument.m_sampleMap[13] = 3;
  instrument.m_sampleMap[14] = 7;
  instrument.m_sampleMap[107] = 9;
  instrument.m_sampleMap[108] = 11;  // beyond what XM maps
  auto header = Zeroed<XMInstrumentDiskHeader>();
  header.FromInstrument(instrument, false);
  header.Finalize();
  EXPECT_EQ(header.numSamples, 3);
  EXPECT_EQ(header.body.sampleMap[0], 0);
  EXPECT_EQ(header.body.sampleMap[1], 1);
  EXPECT_EQ(header.body.sampleMap[2], 0);
  EXPECT_EQ(header.body.sampleMap[95], 2);
  // The fade-out is limited to 0x7FFF. The follow-pattern channel is written as MIDI enabled on
  // channel 0. Program 10 is stored 0-based as 9 and also kept in the type byte. A pitch wheel
  // depth of 48 is limited to 36.
  EXPECT_EQ(header.body.fadeOut, 0x7FFF);
  EXPECT_EQ(header.body.midiEnabled, 1);
  EXPECT_EQ(header.body.midiChannel, 0);
  EXPECT_EQ(header.body.midiProgram, 9);
  EXPECT_EQ(header.body.pitchWheelRange, 36);
  EXPECT_EQ(header.type, 10);
  EXPECT_EQ(std::string(header.name, 22), "Pad                   ");
  EXPECT_EQ(header.size, 263u);
  EXPECT_EQ(header.sampleHeaderSize, 40u);
}

// Ninety-six distinct samples are cut to 32 normally and to 16 when the second argument is true.
// An instrument with MIDI and no samples counts one sample only when that argument is true.
TEST(XMInstrumentHeader, CollectedSamplesAreLimited) {
  InstrumentRecord instrument;
  for (int key = 12; key < 108; ++key)
    instrument.m_sampleMap[key] = static_cast<std::uint16_t>(key);  // 96 distinct samples
  auto body = Zeroed<XMInstrumentBody>();
  EXPECT_EQ(body.CollectSamples(instrument, false).size(), 32u);
  EXPECT_EQ(body.CollectSamples(instrument, true).size(), 16u);

  InstrumentRecord midiOnly;
  midiOnly.m_midiChannel = 2;
  EXPECT_EQ(body.FromInstrument(midiOnly, true), 1u);  // one empty sample stands in
  EXPECT_EQ(body.FromInstrument(midiOnly, false), 0u);
}

// Finalize gives a full 263-byte header when there are samples or MIDI is enabled, and 33 bytes
// otherwise. The 40-byte sample header size is set only when there are samples.
TEST(XMInstrumentHeader, FinalizeSizesEmptyInstruments) {
  struct Case {
    std::uint16_t samples;
    std::uint8_t midi;
    std::uint32_t size, sampleHeaderSize;
  };
  const Case cases[] = {{0, 0, 33, 0}, {0, 1, 263, 0}, {2, 0, 263, 40}};
  for (const Case& c : cases) {
    auto header = Zeroed<XMInstrumentDiskHeader>();
    header.numSamples = c.samples;
    header.body.midiEnabled = c.midi;
    header.Finalize();
    EXPECT_EQ(header.size, c.size) << c.samples << " " << int{c.midi};
    EXPECT_EQ(header.sampleHeaderSize, c.sampleHeaderSize) << c.samples << " " << int{c.midi};
  }
}

// Writes a three-point pan envelope with sustain at point 1 and reads it back through the disk
// body. The points, flags and sustain index are expected to come back unchanged.
TEST(XMInstrumentHeader, EnvelopesSurviveTheWriter) {
  InstrumentRecord instrument;
  instrument.m_panningEnvelope.m_points = {{0, 10}, {300, 50}, {400, 20}};
  instrument.m_panningEnvelope.m_flags = EnvelopeEnabled | EnvelopeSustain;
  instrument.m_panningEnvelope.m_sustainStart = instrument.m_panningEnvelope.m_sustainEnd = 1;
  instrument.m_sampleMap[60] = 1;
  auto header = Zeroed<XMInstrumentDiskHeader>();
  header.FromInstrument(instrument, false);
  InstrumentRecord reread;
  header.ToInstrument(reread);
  const Envelope& envelope = reread.m_panningEnvelope;
  ASSERT_EQ(envelope.m_points.size(), 3u);
  EXPECT_EQ(envelope.m_points[1].tick, 300);
  EXPECT_EQ(envelope.m_points[1].value, 50);
  EXPECT_EQ(envelope.m_flags, EnvelopeEnabled | EnvelopeSustain);
  EXPECT_EQ(envelope.m_sustainStart, 1);
  EXPECT_EQ(reread.m_sampleMap[60], 0);  // the first sample of the instrument
}

// When the source is IT, the sweep is recomputed from sweep and depth and limited to 255, and a
// sweep of 0 gives 255 as well. The value is left as it is when depth and rate are both zero, or
// when the source is XM. Type and depth are copied in every case.
TEST(XMInstrumentBody, AutoVibratoSweepFromOtherFormats) {
  struct Case {
    ModuleType type;
    std::uint8_t sweep, depth, rate, expectedSweep;
  };
  const Case cases[] = {
      {ModTypeIt, 32, 8, 0, 64},                               // (8 x 256 + 16) / 32
      {ModTypeIt, 0, 8, 4, 255}, {ModTypeIt, 1, 200, 4, 255},  // saturates
      {ModTypeIt, 7, 0, 0, 7},                                 // no vibrato: unchanged
      {ModTypeXm, 32, 8, 4, 32},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.m_vibratoType = 2;
    sample.m_vibratoSweep = c.sweep;
    sample.m_vibratoDepth = c.depth;
    sample.m_vibratoRate = c.rate;
    auto body = Zeroed<XMInstrumentBody>();
    body.TakeAutoVibrato(sample, c.type);
    EXPECT_EQ(body.vibratoSweep, c.expectedSweep) << int{c.sweep} << " " << int{c.depth};
    EXPECT_EQ(body.vibratoType, 2);
    EXPECT_EQ(body.vibratoDepth, c.depth);
  }
}

// The XI header's sample map uses indices within the instrument, so samples 4 and 6 become 0 and 1
// with numSamples 2. With numSamples lowered to 1, index 1 is no longer below the count and reads
// as 0.
TEST(XIInstrumentHeader, WritesAndReadsTheFileHeader) {
  InstrumentRecord instrument;
  std::memcpy(instrument.m_name, "Bass", 5);
  instrument.m_sampleMap[20] = 4;
  instrument.m_sampleMap[21] = 6;
  auto header = Zeroed<XIInstrumentDiskHeader>();
  header.FromInstrument(instrument, false);
  EXPECT_TRUE(header.IsValid());
  EXPECT_EQ(header.numSamples, 2);
  EXPECT_EQ(header.version, 0x0102);
  EXPECT_EQ(std::string(header.trackerName, 20), "Korvane 1.31.00.25  ");

  InstrumentRecord reread;
  header.numSamples = 1;  // the second sample is then missing from the file
  header.ToInstrument(reread);
  EXPECT_STREQ(reread.m_name, "Bass");
  EXPECT_EQ(reread.m_sampleMap[20], 0);
  EXPECT_EQ(reread.m_sampleMap[21], 0);
  header.numSamples = 2;
  header.ToInstrument(reread);
  EXPECT_EQ(reread.m_sampleMap[21], 1);

  // A zero end-of-file marker alone makes the XI header invalid.
  header.eofMarker = 0;
  EXPECT_FALSE(header.IsValid());
}

// The check needs the full 17-byte signature and a channel count from 1 to 127. Changing its last
// character to '!' fails even with 4 channels.
TEST(XMFileHeader, HeaderCheck) {
  auto header = Zeroed<XMFileHeader>();
  std::memcpy(header.signature, "Extended Module: ", 17);
  const struct {
    std::uint16_t channels;
    bool valid;
  } cases[] = {{0, false}, {1, true}, {127, true}, {128, false}};
  for (const auto& c : cases) {
    header.channels = c.channels;
    EXPECT_EQ(header.IsValid(), c.valid) << c.channels;
  }
  header.signature[16] = '!';
  header.channels = 4;
  EXPECT_FALSE(header.IsValid());
}

}  // namespace
