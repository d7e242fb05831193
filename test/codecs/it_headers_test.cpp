// IT sample, instrument and envelope records: reading into the model, writing back, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/version/version_word.hpp"

namespace {

using namespace Korvane;

// Returns a record whose every byte, padding included, is zero, so a test only needs to set the
// fields it checks.
template <typename T>
T Zeroed() {
  T record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  return record;
}

// The fields hold distinct values, so each expectation in the reading tests can be traced to one
// field: bit 7 of defaultPan is set, the loop and ping-pong sustain flags are on, and vibratoDepth
// also carries bit 7.
ITSampleDiskHeader SampleHeader() {
  auto header = Zeroed<ITSampleDiskHeader>();
  SetMagic(header.id, "IMPS");
  std::memcpy(header.fileName, "KICK.WAV", 8);
  header.globalVolume = 48;
  header.volume = 32;
  header.defaultPan = 0x80 | 16;
  header.flags =
      ITSampleDiskHeader::SamplePresent | ITSampleDiskHeader::SampleLoop | ITSampleDiskHeader::SamplePingPongSustain;
  header.length = 1000;
  header.loopStart = 100;
  header.loopEnd = 900;
  header.sustainStart = 10;
  header.sustainEnd = 20;
  header.c5Speed = 22050;
  header.samplePointer = 0x1234;
  header.vibratoSpeed = 7;
  header.vibratoDepth = 0x80 | 5;
  header.vibratoRate = 9;
  header.vibratoType = 2;
  return header;
}

// Volume 32 and pan 16 are both scaled by 4, to 128 and 64. Pan bit 7 turns on SampleFlagPanning.
// vibratoDepth 0x80 | 5 is read as 5. The IT speed 7 lands in m_vibratoRate and the IT rate 9
// lands in m_vibratoSweep.
TEST(ITSampleHeader, ReadsAllFields) {
  const ITSampleDiskHeader header = SampleHeader();
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  // ToSample returns the data offset taken from samplePointer; a refused header returns 0 instead,
  // as the wrong-magic test shows.
  EXPECT_EQ(header.ToSample(sample), 0x1234u);
  EXPECT_STREQ(sample.m_fileName, "KICK.WAV");
  EXPECT_EQ(sample.m_volume, 128);
  EXPECT_EQ(sample.m_globalVolume, 48);
  EXPECT_EQ(sample.m_pan, 64);
  EXPECT_EQ(sample.m_flags, SampleFlagPanning | SampleFlagLoop | SampleFlagPingPongSustain);
  EXPECT_EQ(sample.m_length, 1000u);
  EXPECT_EQ(sample.m_loopStart, 100u);
  EXPECT_EQ(sample.m_loopEnd, 900u);
  EXPECT_EQ(sample.m_sustainStart, 10u);
  EXPECT_EQ(sample.m_sustainEnd, 20u);
  EXPECT_EQ(sample.m_c5Rate, 22050u);
  EXPECT_EQ(sample.m_vibratoType, 1);  // IT "square" is the model's 1
  EXPECT_EQ(sample.m_vibratoSweep, 9);
  EXPECT_EQ(sample.m_vibratoDepth, 5);
  EXPECT_EQ(sample.m_vibratoRate, 7);
  // Cue points come out 2048 apart: point 0 is 2048 and point 8 is 9 × 2048 = 18432.
  EXPECT_EQ(sample.m_cuePoints[0], 2048u);
  EXPECT_EQ(sample.m_cuePoints[8], 18432u);
}

// Each case pairs raw header bytes with the model values the reader must give. Volume is scaled by
// 4 and capped at 256, so 64 and 65 both give 256. Global volume is capped at 64, so 200 gives 64.
// Pan is scaled by 4 and capped at 256, so 0x7F = 127 → 508 → 256.
TEST(ITSampleHeader, LimitsOutOfRangeValues) {
  struct Case {
    std::uint32_t c5Speed, expectedRate;
    std::uint8_t volume, globalVolume, pan;
    std::uint16_t expectedVolume, expectedGlobal, expectedPan;
  };
  const Case cases[] = {
      {100, 256, 64, 64, 64, 256, 64, 256},  // rate raised to 256
      {0, 8363, 65, 200, 65, 256, 64, 256},  // rate 0 is middle C; volumes and pan above the range
      {256, 256, 0, 0, 0x7F, 0, 0, 256},
  };
  for (const Case& c : cases) {
    ITSampleDiskHeader header = SampleHeader();
    header.c5Speed = c.c5Speed;
    header.volume = c.volume;
    header.globalVolume = c.globalVolume;
    header.defaultPan = c.pan;
    SampleRecord sample{};
    sample.ResetForType(ModTypeNone);
    header.ToSample(sample);
    EXPECT_EQ(sample.m_c5Rate, c.expectedRate);
    EXPECT_EQ(sample.m_volume, c.expectedVolume);
    EXPECT_EQ(sample.m_globalVolume, c.expectedGlobal);
    EXPECT_EQ(sample.m_pan, c.expectedPan);
    // None of the pan bytes has bit 7 set, so SampleFlagPanning, which SampleHeader's 0x80 | 16
    // turns on, must be off here.
    EXPECT_FALSE(sample.m_flags & SampleFlagPanning);
  }
}

// The loop end 5000 lies past the 1000-frame length and is cut back to 1000. A sustain loop from
// 30 to 30 covers no frames, so both its points fall to 0 and both sustain flags are cleared,
// including the ping-pong one that SampleHeader set.
TEST(ITSampleHeader, LoopsBeyondTheEndAreLimitedAndEmptyLoopsDropped) {
  ITSampleDiskHeader header = SampleHeader();
  header.loopEnd = 5000;
  header.sustainStart = 30;
  header.sustainEnd = 30;
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  header.ToSample(sample);
  EXPECT_EQ(sample.m_loopEnd, 1000u);
  EXPECT_EQ(sample.m_sustainStart, 0u);
  EXPECT_EQ(sample.m_sustainEnd, 0u);
  EXPECT_FALSE(sample.m_flags & (SampleFlagSustainLoop | SampleFlagPingPongSustain));
}

// Besides its encoding bits, the convert byte carries two markers: 0x40 sets SampleFlagOpl and
// 0x80 sets SampleFlagOwnFormatOnly. Each is checked alone on top of the otherwise ordinary
// header.
TEST(ITSampleHeader, ConvertByteMarksFmAndOwnFormatSamples) {
  for (const auto& [cvt, flag] : {std::pair{0x40, SampleFlagOpl}, std::pair{0x80, SampleFlagOwnFormatOnly}}) {
    ITSampleDiskHeader header = SampleHeader();
    header.cvt = static_cast<std::uint8_t>(cvt);
    SampleRecord sample{};
    sample.ResetForType(ModTypeNone);
    header.ToSample(sample);
    EXPECT_TRUE(sample.m_flags & flag) << cvt;
  }
}

// IMPI is the instrument magic. A sample header carrying it is refused with offset 0, and the
// preset length 77 and volume 12 survive, so a refused header leaves no partly filled sample
// behind.
TEST(ITSampleHeader, WrongMagicLeavesTheSampleUntouched) {
  ITSampleDiskHeader header = SampleHeader();
  SetMagic(header.id, "IMPI");
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  sample.m_length = 77;
  sample.m_volume = 12;
  EXPECT_EQ(header.ToSample(sample), 0u);
  EXPECT_EQ(sample.m_length, 77u);
  EXPECT_EQ(sample.m_volume, 12);
}

// The header is read into a sample of a real module, given 16-bit data, and written back. The
// written flags gain Sample16Bit from the model flag and cvt is CvtSigned. Model vibrato type 1 is
// written as IT 2, and pan 64 with its panning flag returns as 0x80 | 16.
TEST(ITSampleHeader, RoundTripsThroughTheWriter) {
  auto module = korvane_test::make_module(ModTypeIt, 4);
  SampleRecord& sample = module->m_Samples[1];
  SampleHeader().ToSample(sample);
  sample.m_flags |= SampleFlag16Bit;
  // The writer marks SamplePresent only for a sample that has data, as the empty case in the next
  // test shows, so the frames must exist before writing.
  ASSERT_NE(sample.CreateData(), 0u);

  ITSampleDiskHeader written;
  written.FromSample(sample, ModTypeIt, false, false);
  EXPECT_EQ(written.flags, ITSampleDiskHeader::SamplePresent | ITSampleDiskHeader::Sample16Bit |
                               ITSampleDiskHeader::SampleLoop | ITSampleDiskHeader::SamplePingPongSustain);
  EXPECT_EQ(written.cvt, ITSampleDiskHeader::CvtSigned);
  EXPECT_EQ(written.vibratoType, 2);
  EXPECT_EQ(written.defaultPan, 0x80 | 16);

  // Reading the written header back must give the same model values, which checks the conversion
  // in both directions.
  SampleRecord reread{};
  reread.ResetForType(ModTypeNone);
  written.ToSample(reread);
  EXPECT_STREQ(reread.m_fileName, sample.m_fileName);
  EXPECT_EQ(reread.m_volume, sample.m_volume);
  EXPECT_EQ(reread.m_pan, sample.m_pan);
  EXPECT_EQ(reread.m_length, sample.m_length);
  EXPECT_EQ(reread.m_loopStart, sample.m_loopStart);
  EXPECT_EQ(reread.m_sustainEnd, sample.m_sustainEnd);
  EXPECT_EQ(reread.m_c5Rate, sample.m_c5Rate);
  EXPECT_EQ(reread.m_vibratoType, sample.m_vibratoType);
  EXPECT_EQ(reread.m_vibratoSweep, sample.m_vibratoSweep);

  // With both switches on, the header is marked compressed and cvt becomes 5. Together with the
  // compressed flag, GetDataFormat reads that as ItCompressed215.
  written.FromSample(sample, ModTypeIt, true, true);
  EXPECT_TRUE(written.flags & ITSampleDiskHeader::SampleCompressed);
  EXPECT_EQ(written.cvt, 5);
}

// An OPL sample is written as present with cvt 0x40 and a length of 12. A sample without data is
// written with flags 0 and with length and loop end 0, even though the model claims 500 frames.
TEST(ITSampleHeader, WriterHandlesFmEmptyAndXmSamples) {
  auto module = korvane_test::make_module(ModTypeXm, 4);
  SampleRecord& fm = module->m_Samples[1];
  fm.ResetForType(ModTypeXm);
  fm.SetOplInstrument(true, OplPatch{1, 2, 3});
  ITSampleDiskHeader header;
  header.FromSample(fm, ModTypeIt, false, false);
  EXPECT_EQ(header.length, 12u);
  EXPECT_EQ(header.flags, ITSampleDiskHeader::SamplePresent);
  EXPECT_EQ(header.cvt, 0x40);

  SampleRecord& empty = module->m_Samples[2];
  empty.ResetForType(ModTypeXm);
  empty.m_length = 500;
  empty.m_loopEnd = 400;
  empty.m_flags |= SampleFlagOwnFormatOnly;
  header.FromSample(empty, ModTypeIt, false, false);
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.length, 0u);
  EXPECT_EQ(header.loopEnd, 0u);

  // XM counts the sweep in ticks; IT as a step per tick.
  SampleRecord& vibrato = module->m_Samples[3];
  vibrato.ResetForType(ModTypeXm);
  vibrato.m_vibratoDepth = 10;
  vibrato.m_vibratoRate = 100;
  // For an XM target the sweep is converted. The expected rates agree with depth × 256 / sweep
  // capped at 255: 10 × 256 / 20 = 128, and 10 × 256 / 1 = 2560 → 255. Sweep 0 also gives 255, and
  // the rate of 100 is written as speed 64. For an IT target the sweep passes through unchanged.
  for (const auto& [sweep, expected] : {std::pair{0, 255}, std::pair{20, 128}, std::pair{1, 255}}) {
    vibrato.m_vibratoSweep = static_cast<std::uint8_t>(sweep);
    header.FromSample(vibrato, ModTypeXm, false, false);
    EXPECT_EQ(header.vibratoRate, expected) << sweep;
    EXPECT_EQ(header.vibratoSpeed, 64);
    EXPECT_EQ(header.vibratoDepth, 10);
    header.FromSample(vibrato, ModTypeIt, false, false);
    EXPECT_EQ(header.vibratoRate, sweep);
  }
}

// --- envelopes ---

TEST(ITEnvelope, ReadsValuesTicksAndLoops) {
  // The volume block has its loop end below its loop start and its sustain points beyond the last
  // node. It is read with offset 0 and 25 as the last argument.
  auto block = Zeroed<ITEnvelopeBlock>();
  block.flags = ITEnvelopeBlock::On | ITEnvelopeBlock::Loop | ITEnvelopeBlock::Carry;
  block.num = 4;
  block.loopStart = 2;
  block.loopEnd = 1;  // below the start: becomes the start
  block.sustainStart = 30;
  block.sustainEnd = 40;
  const std::int8_t values[4] = {64, static_cast<std::int8_t>(0xC8), 40, 0};
  const std::uint16_t ticks[4] = {0, 250, 4, 300};  // 4 is an 8-bit wrap of 260
  for (int i = 0; i < 4; ++i) {
    block.data[i].value = values[i];
    block.data[i].tick = ticks[i];
  }
  Envelope volume;
  // ReadITEnvelope returns how many nodes it read from the block, 4 here. The sustain points 30
  // and 40 both come out as 25, the value passed last, and loopEnd is raised to loopStart.
  EXPECT_EQ(ReadITEnvelope(block, volume, 0, 25), 4u);
  EXPECT_EQ(volume.m_flags, EnvelopeEnabled | EnvelopeLoop | EnvelopeCarry);
  ASSERT_EQ(volume.m_points.size(), 4u);
  EXPECT_EQ(volume.m_points[1].value, 0);  // negative byte
  EXPECT_EQ(volume.m_points[1].tick, 250);
  EXPECT_EQ(volume.m_points[2].tick, 260);
  EXPECT_EQ(volume.m_points[3].tick, 300);
  EXPECT_EQ(volume.m_loopStart, 2);
  EXPECT_EQ(volume.m_loopEnd, 2);
  EXPECT_EQ(volume.m_sustainStart, 25);
  EXPECT_EQ(volume.m_sustainEnd, 25);

  Envelope pan;
  // The third argument is added to each value and the sum is capped at 64: 0 + 32 gives 32, while
  // 64 + 32 and 40 + 32 both give 64.
  ReadITEnvelope(block, pan, 32, 25);
  EXPECT_EQ(pan.m_points[0].value, 64);  // 64 + 32 limited
  EXPECT_EQ(pan.m_points[2].value, 64);  // 40 + 32 limited
  EXPECT_EQ(pan.m_points[3].value, 32);
}

// num 200 overstates the block, and nodes read from the block never pass 25. With 25 as the last
// argument the envelope holds those 25 points. With 240 it is sized to the 200 declared points,
// index 24 keeping tick 24 × 3 = 72, while the return value still counts only the 25 read.
TEST(ITEnvelope, PointCountIsLimitedByTheFormat) {
  auto block = Zeroed<ITEnvelopeBlock>();
  block.num = 200;
  for (int i = 0; i < 25; ++i)
    block.data[i].tick = static_cast<std::uint16_t>(i * 3);
  Envelope it;
  EXPECT_EQ(ReadITEnvelope(block, it, 0, 25), 25u);
  EXPECT_EQ(it.m_points.size(), 25u);
  Envelope own;
  EXPECT_EQ(ReadITEnvelope(block, own, 0, 240), 25u);
  EXPECT_EQ(own.m_points.size(), 200u);  // the rest come from the extension properties
  EXPECT_EQ(own.m_points[24].tick, 72);
}

// An empty envelope is written as two nodes ten ticks apart. The values agree with the fourth
// argument minus the third: 32 − 32 = 0, then 64 − 0 = 64. Reading adds the third argument back,
// which is how an empty pan envelope returns at 32 in the round-trip test.
TEST(ITEnvelope, WritesEmptyEnvelopeAsFlatLine) {
  ITEnvelopeBlock block = Zeroed<ITEnvelopeBlock>();
  EXPECT_EQ(WriteITEnvelope(block, Envelope{}, 32, 32), 2u);
  EXPECT_EQ(block.num, 2);
  EXPECT_EQ(block.data[0].value, 0);
  EXPECT_EQ(block.data[1].tick, 10);
  WriteITEnvelope(block, Envelope{}, 0, 64);
  EXPECT_EQ(block.data[1].value, 64);
}

// --- instruments ---

ITInstrumentDiskHeader InstrumentHeader() {
  // The fields hold distinct values. Each key maps to its own note and to sample 1, and only the
  // volume envelope is enabled, with two nodes falling from 64 to 0 over 20 ticks. The pitch
  // envelope carries only its filter flag.
  auto header = Zeroed<ITInstrumentDiskHeader>();
  SetMagic(header.id, "IMPI");
  std::memcpy(header.name, "Lead synth      ", 16);
  std::memcpy(header.fileName, "LEAD.ITI", 8);
  header.fadeOut = 100;
  header.globalVolume = 128;
  header.defaultPan = 32;
  header.volumeSwing = 150;
  header.panSwing = 70;
  header.nna = 3;
  header.pps = -8;
  header.ppc = 48;
  header.filterCutoff = 0x80 | 100;
  header.trackerVersion = 0x200;
  header.midiChannel = 3;
  header.midiProgram = 9;
  header.midiBank[0] = 1;
  header.midiBank[1] = 2;
  for (int key = 0; key < 120; ++key) {
    header.keyboard[key * 2] = static_cast<std::uint8_t>(key);
    header.keyboard[key * 2 + 1] = 1;
  }
  header.volumeEnvelope.flags = ITEnvelopeBlock::On;
  header.volumeEnvelope.num = 2;
  header.volumeEnvelope.data[0].value = 64;
  header.volumeEnvelope.data[1].value = 0;
  header.volumeEnvelope.data[1].tick = 20;
  header.pitchEnvelope.flags = ITEnvelopeBlock::Filter;
  return header;
}

// fadeOut 100 × 32 = 3200, global volume 128 / 2 = 64, and pan 32 × 4 = 128 with bit 7 clear,
// which means panning on. The swings are capped at 100 and 64. Tracker version 0x200 makes the
// MIDI numbers 0-based, so program 9 becomes 10 and bank bytes 1 and 2 give 1 + 2 × 128 + 1 = 258.
// Keyboard note k becomes note-map value k + 1.
TEST(ITInstrumentHeader, ReadsAllFields) {
  const ITInstrumentDiskHeader header = InstrumentHeader();
  InstrumentRecord instrument;
  // ToInstrument returns 554 for the plain record; the extended record returns 674 and a refused
  // one returns 0.
  EXPECT_EQ(header.ToInstrument(instrument, ModTypeIt), 554u);
  EXPECT_STREQ(instrument.m_name, "Lead synth");
  EXPECT_STREQ(instrument.m_fileName, "LEAD.ITI");
  EXPECT_EQ(instrument.m_fadeOut, 3200u);
  EXPECT_EQ(instrument.m_globalVolume, 64u);
  EXPECT_EQ(instrument.m_pan, 128u);
  EXPECT_TRUE(instrument.m_flags & InstrumentSetPanning);
  EXPECT_EQ(instrument.m_volumeSwing, 100);
  EXPECT_EQ(instrument.m_panSwing, 64);
  EXPECT_EQ(instrument.m_newNoteAction, NnaFade);
  EXPECT_EQ(instrument.m_pitchPanSeparation, -8);
  EXPECT_EQ(instrument.m_pitchPanCentre, 48);
  EXPECT_EQ(instrument.m_filterCutoff, 0x80 | 100);
  EXPECT_EQ(instrument.m_midiChannel, 3);
  EXPECT_EQ(instrument.m_midiProgram, 10);
  EXPECT_EQ(instrument.m_midiBank, 2 + 2 * 128);
  EXPECT_EQ(instrument.m_noteMap[0], 1);
  EXPECT_EQ(instrument.m_noteMap[119], 120);
  EXPECT_EQ(instrument.m_sampleMap[60], 1);
  ASSERT_EQ(instrument.m_volumeEnvelope.m_points.size(), 2u);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points[1].tick, 20);
  EXPECT_TRUE(instrument.m_volumeEnvelope.IsEnabled());
  EXPECT_TRUE(instrument.m_pitchEnvelope.m_flags & EnvelopeFilter);
  EXPECT_FALSE(instrument.m_pitchEnvelope.IsEnabled());
}

// Global volume is halved and capped at 64: 127 → 63, 129 → 64, and 200 → 100 → 64. For
// instruments, bit 7 of the pan byte turns panning off, the opposite of samples, and the 32 below
// it still reads as 128. Pan 65, past the range, gives 128 rather than a capped 256.
TEST(ITInstrumentHeader, LimitsAndSpecialValues) {
  struct Case {
    std::uint8_t globalVolume, pan;
    std::uint32_t expectedGlobal, expectedPan;
    bool panEnabled;
  };
  const Case cases[] = {
      {128, 64, 64, 256, true}, {200, 0x80 | 32, 64, 128, false}, {127, 65, 63, 128, true}, {129, 0, 64, 0, true}};
  for (const Case& c : cases) {
    ITInstrumentDiskHeader header = InstrumentHeader();
    header.globalVolume = c.globalVolume;
    header.defaultPan = c.pan;
    InstrumentRecord instrument;
    header.ToInstrument(instrument, ModTypeIt);
    EXPECT_EQ(instrument.m_globalVolume, c.expectedGlobal) << int(c.globalVolume);
    EXPECT_EQ(instrument.m_pan, c.expectedPan) << int(c.pan);
    EXPECT_EQ((instrument.m_flags & InstrumentSetPanning) != 0, c.panEnabled);
  }
}

// Keyboard notes outside the range are replaced by the key's own note: 0xFF on key 5 gives 6, and
// 120 on key 6 gives 7. Note 0 on key 7 is in range and simply gives 1.
TEST(ITInstrumentHeader, KeyboardNotesOutOfRangeMapToTheKeyItself) {
  ITInstrumentDiskHeader header = InstrumentHeader();
  header.keyboard[5 * 2] = 0xFF;
  header.keyboard[6 * 2] = 120;
  header.keyboard[7 * 2] = 0;
  InstrumentRecord instrument;
  header.ToInstrument(instrument, ModTypeIt);
  EXPECT_EQ(instrument.m_noteMap[5], 6);
  EXPECT_EQ(instrument.m_noteMap[6], 7);
  EXPECT_EQ(instrument.m_noteMap[7], 1);
}

// For versions 0x200 and 0x202 the stored program and bank are taken as 0-based and raised by 1:
// program 0 → 1, bank 5 → 6, and bank bytes 3 and 1 → 3 + 128 + 1. For 0x214 they are kept as
// stored. Program 0x80 with bank bytes 0xFF means none and gives 0 for both.
TEST(ITInstrumentHeader, MidiProgramAndBankByTrackerVersion) {
  struct Case {
    std::uint16_t version;
    std::uint8_t program, bankLow, bankHigh;
    std::uint8_t expectedProgram;
    std::uint16_t expectedBank;
  };
  const Case cases[] = {
      {0x214, 0, 5, 0, 0, 5},           // editors that stored plain numbers
      {0x200, 0, 5, 0, 1, 6},           // 0-based numbers
      {0x200, 0x80, 0xFF, 0xFF, 0, 0},  // "none"
      {0x214, 200, 0, 1, 0, 0},         // program above 128 and bank 256 are ignored
      {0x202, 255, 3, 1, 0, 4 + 128},   // program 255 takes the 0-based bank
  };
  for (const Case& c : cases) {
    ITInstrumentDiskHeader header = InstrumentHeader();
    header.trackerVersion = c.version;
    header.midiProgram = c.program;
    header.midiBank[0] = c.bankLow;
    header.midiBank[1] = c.bankHigh;
    InstrumentRecord instrument;
    header.ToInstrument(instrument, ModTypeIt);
    EXPECT_EQ(instrument.m_midiProgram, c.expectedProgram) << std::hex << c.version << " " << int(c.program);
    EXPECT_EQ(instrument.m_midiBank, c.expectedBank) << std::hex << c.version << " " << int(c.program);
  }
}

// A channel byte above 127 names plug-in 135 − 128 = 7 and leaves the MIDI channel at 0. The
// writer test encodes plug-in 5 back the same way, as 133.
TEST(ITInstrumentHeader, MidiChannelAbove127NamesAPlugin) {
  ITInstrumentDiskHeader header = InstrumentHeader();
  header.midiChannel = 128 + 7;
  InstrumentRecord instrument;
  header.ToInstrument(instrument, ModTypeIt);
  EXPECT_EQ(instrument.m_midiChannel, 0);
  EXPECT_EQ(instrument.m_mixPlugin, 7);
}

// A key's sample is the keyboard low byte plus 256 times the keyboardHigh byte: 44 + 256 × 1 =
// 300. The high bytes count only when the extension marker is present, in either byte order.
// Without it the size stays 554 and key 0 keeps sample 1.
TEST(ITInstrumentHeader, ExtensionAddsHighSampleBytes) {
  for (const char* marker : {"ZRKX", "XKRZ"}) {
    auto header = Zeroed<ITInstrumentDiskHeaderEx>();
    header.base = InstrumentHeader();
    header.base.keyboard[1] = 44;
    header.keyboardHigh[0] = 1;
    std::memcpy(header.base.extensionMarker, marker, 4);
    InstrumentRecord instrument;
    EXPECT_EQ(header.ToInstrument(instrument, ModTypeIt), 674u);
    EXPECT_EQ(instrument.m_sampleMap[0], 300);
  }
  auto plain = Zeroed<ITInstrumentDiskHeaderEx>();
  plain.base = InstrumentHeader();
  plain.keyboardHigh[0] = 1;
  InstrumentRecord instrument;
  EXPECT_EQ(plain.ToInstrument(instrument, ModTypeIt), 554u);
  EXPECT_EQ(instrument.m_sampleMap[0], 1);
}

// Neither reader touches a record with the wrong magic. The current header carries the sample
// magic and returns 0. The old header is all zeros and has no magic at all. In both cases fadeOut
// keeps 99.
TEST(ITInstrumentHeader, WrongMagicLeavesTheInstrumentUntouched) {
  ITInstrumentDiskHeader header = InstrumentHeader();
  SetMagic(header.id, "IMPS");
  InstrumentRecord instrument;
  instrument.m_fadeOut = 99;
  EXPECT_EQ(header.ToInstrument(instrument, ModTypeIt), 0u);
  EXPECT_EQ(instrument.m_fadeOut, 99u);
  auto old = Zeroed<ITOldInstrumentDiskHeader>();
  old.fadeOut = 5;
  old.ToInstrument(instrument);
  EXPECT_EQ(instrument.m_fadeOut, 99u);
}

// The instrument uses samples 1, 2 and 300, so the extended header counts 3. The compatibility
// header counts 2: there a key's sample is a single byte, and key 11, which plays sample 300, is
// written as 0.
TEST(ITInstrumentHeader, RoundTripsThroughTheWriter) {
  auto module = korvane_test::make_module(ModTypeIt, 4);
  module->m_nSamples = 400;
  InstrumentRecord instrument;
  InstrumentHeader().ToInstrument(instrument, ModTypeIt);
  instrument.m_sampleMap[10] = 2;
  instrument.m_sampleMap[11] = 300;
  instrument.m_noteMap[12] = NoteCut;
  instrument.m_mixPlugin = 5;
  instrument.m_midiChannel = 0;

  ITInstrumentDiskHeaderEx written;
  EXPECT_EQ(written.FromInstrument(instrument, false, *module), 674u);
  // The tracker version is 0x5000 combined with the high 16 bits of the running version word.
  EXPECT_EQ(written.base.trackerVersion, 0x5000 | (VersionWord::Current().GetRaw() >> 16));
  EXPECT_EQ(written.base.numSamples, 3);
  EXPECT_EQ(written.base.midiChannel, 128 + 5);
  EXPECT_EQ(written.base.keyboard[12 * 2], 12);  // special notes are written as the key itself

  InstrumentRecord reread;
  EXPECT_EQ(written.ToInstrument(reread, ModTypeIt), 674u);
  EXPECT_STREQ(reread.m_name, instrument.m_name);
  EXPECT_STREQ(reread.m_fileName, instrument.m_fileName);
  EXPECT_EQ(reread.m_fadeOut, instrument.m_fadeOut);
  EXPECT_EQ(reread.m_globalVolume, instrument.m_globalVolume);
  EXPECT_EQ(reread.m_pan, instrument.m_pan);
  EXPECT_EQ(reread.m_midiProgram, instrument.m_midiProgram);
  EXPECT_EQ(reread.m_midiBank, instrument.m_midiBank);
  EXPECT_EQ(reread.m_mixPlugin, 5);
  EXPECT_EQ(reread.m_sampleMap[10], 2);
  EXPECT_EQ(reread.m_sampleMap[11], 300);
  // The NoteCut on key 12 was written as key 12 itself, so it reads back as the plain note 13.
  EXPECT_EQ(reread.m_noteMap[12], 13);
  EXPECT_EQ(reread.m_volumeEnvelope.m_points.size(), 2u);
  EXPECT_TRUE(reread.m_pitchEnvelope.m_flags & EnvelopeFilter);
  // Empty pan and pitch envelopes come back as flat lines at the centre.
  ASSERT_EQ(reread.m_panningEnvelope.m_points.size(), 2u);
  // 32 is the written 0 plus the pan offset the reader adds.
  EXPECT_EQ(reread.m_panningEnvelope.m_points[1].value, 32);

  // Compatibility export: no plug-in routing, no extension.
  ITInstrumentDiskHeaderEx compat;
  EXPECT_EQ(compat.FromInstrument(instrument, true, *module), 554u);
  EXPECT_EQ(compat.base.midiChannel, 0);
  EXPECT_EQ(compat.base.keyboard[11 * 2 + 1], 0);
  EXPECT_EQ(compat.base.numSamples, 2);
}

// Fade-out 0x2020 / 32 = 257 is capped at 256. Pan 260 / 4 = 65 is capped at 64, with bit 7 set,
// which the reader takes as panning off. Program and bank 0 mean none and are written as 0xFF. A
// bank of 300 is stored 0-based as 299 and split into a low 7-bit byte, 43, and a high byte, 2.
TEST(ITInstrumentHeader, WriterLimitsFadeOutPanAndBank) {
  auto module = korvane_test::make_module(ModTypeIt, 4);
  InstrumentRecord instrument;
  instrument.m_fadeOut = 0x2020;
  instrument.m_pan = 260;
  instrument.m_midiBank = 0;
  instrument.m_midiProgram = 0;
  ITInstrumentDiskHeader header;
  header.FromInstrument(instrument, false, *module);
  EXPECT_EQ(header.fadeOut, 256);
  EXPECT_EQ(header.defaultPan, 0x80 | 64);
  EXPECT_EQ(header.midiBank[0], 0xFF);
  EXPECT_EQ(header.midiBank[1], 0xFF);
  EXPECT_EQ(header.midiProgram, 0xFF);
  instrument.m_midiBank = 300;
  header.FromInstrument(instrument, false, *module);
  EXPECT_EQ(header.midiBank[0], 299 & 0x7F);
  EXPECT_EQ(header.midiBank[1], 299 >> 7);
}

// Fade-out 10 × 64 = 640, nna 2 gives note-off, and dnc 1 gives a duplicate check by note. The
// nodes are (tick, value) byte pairs ending at 0xFF, which gives three points. Of the flags, the
// envelope and loop stay on, but the sustain end 3 names a fourth node, so the sustain is dropped.
// Key 3's note 200 is out of range and maps to the key's own note, 4.
TEST(ITOldInstrumentHeader, ReadsEnvelopeNodesAndDropsInvalidLoops) {
  auto header = Zeroed<ITOldInstrumentDiskHeader>();
  SetMagic(header.id, "IMPI");
  std::memcpy(header.name, "Old", 3);
  header.fadeOut = 10;
  header.nna = 2;
  header.dnc = 1;
  header.flags = 0x07;
  header.loopStart = 0;
  header.loopEnd = 1;
  header.sustainStart = 2;
  header.sustainEnd = 3;  // beyond the three nodes: sustain dropped
  const std::uint8_t nodes[] = {0, 64, 10, 32, 20, 0, 0xFF};
  std::memcpy(header.nodes, nodes, sizeof(nodes));
  header.keyboard[3 * 2] = 200;
  InstrumentRecord instrument;
  header.ToInstrument(instrument);
  EXPECT_STREQ(instrument.m_name, "Old");
  EXPECT_EQ(instrument.m_fadeOut, 640u);
  EXPECT_EQ(instrument.m_newNoteAction, NnaNoteOff);
  EXPECT_EQ(instrument.m_duplicateCheckType, DuplicateCheckNote);
  EXPECT_EQ(instrument.m_noteMap[3], 4);
  const Envelope& envelope = instrument.m_volumeEnvelope;
  ASSERT_EQ(envelope.m_points.size(), 3u);
  EXPECT_EQ(envelope.m_points[1].tick, 10);
  EXPECT_EQ(envelope.m_points[1].value, 32);
  EXPECT_EQ(envelope.m_flags, EnvelopeEnabled | EnvelopeLoop);
}

// Twenty-five nodes with ticks 0 to 24 and no 0xFF end marker: reading stops at 25 points.
TEST(ITOldInstrumentHeader, ReadsAtMost25Nodes) {
  auto header = Zeroed<ITOldInstrumentDiskHeader>();
  SetMagic(header.id, "IMPI");
  for (int i = 0; i < 25; ++i)
    header.nodes[i * 2] = static_cast<std::uint8_t>(i);
  InstrumentRecord instrument;
  header.ToInstrument(instrument);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points.size(), 25u);
}

TEST(ITRecords, ReadFromFileBytesInFileOrder) {
  // The records are read whole from the file; a field's bytes are little-endian wherever it lies.
  std::uint8_t bytes[80] = {'I', 'M', 'P', 'S'};
  bytes[48] = 0x10;  // length 0x00020010
  bytes[50] = 0x02;
  bytes[72] = 0x78;  // sample data at 0x12345678
  bytes[73] = 0x56;
  bytes[74] = 0x34;
  bytes[75] = 0x12;
  zrk::IO::FileReader file(bytes);
  ITSampleDiskHeader header;
  // read_struct fills the header straight from the first 80 bytes, so field offsets in the struct
  // are the file's offsets.
  ASSERT_TRUE(file.read_struct(header));
  EXPECT_EQ(header.length, 0x20010u);
  EXPECT_EQ(header.samplePointer, 0x12345678u);
}

// The stamp passes through unchanged for version 0x207 and for 0x5207. For 0x214, Encode and
// Decode invert each other even at 0 and 0xFFFFFFFF, and decoding a plain 12345 gives something
// else, so the stored value there is not the run time itself.
TEST(ITVersionStamp, OldVersionsPassUnchangedNewOnesRoundTrip) {
  EXPECT_EQ(DecodeReservedVersionStamp(0x207, 0xDEADBEEF), 0xDEADBEEFu);
  EXPECT_EQ(DecodeReservedVersionStamp(0x5207, 12345), 12345u);
  for (const std::uint32_t runTime : {0u, 1u, 65535u, 0xFFFFFFFFu}) {
    const std::uint32_t stamp = EncodeReservedVersionStamp(0x214, runTime);
    EXPECT_EQ(DecodeReservedVersionStamp(0x214, stamp), runTime);
  }
  EXPECT_NE(DecodeReservedVersionStamp(0x214, 12345), 12345u);
}

// The field takes at most its size minus one characters and zeros the rest: "abcdefgh" leaves
// "abcde" and a final zero, and a later "ab" clears the leftover "cde".
TEST(FixedNameField, CopiesAndZeroFills) {
  char field[6];
  std::memset(field, 'x', sizeof(field));
  CopyFixedNameField(field, "abcdefgh");
  EXPECT_EQ(std::string(field, 6), std::string("abcde\0", 6));
  CopyFixedNameField(field, "ab");
  EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6));
}

}  // namespace

namespace {

using namespace Korvane;

// The rows show flag bit 0x02 selecting 16 bits, 0x04 stereo and 0x08 compression. In cvt, bit
// 0x01 means signed, 0x02 big-endian and 0x04 delta. With compression, cvt bit 0x04 chooses
// ItCompressed215 over ItCompressed214. cvt 0xFF is 4-bit ADPCM on 8-bit data.
TEST(ITSampleHeader, DataFormatFromFlagsAndConvertByte) {
  using L = SampleChannelLayout;
  using B = SampleByteOrder;
  using E = SampleEncoding;
  struct Case {
    std::uint8_t flags, cvt;
    std::uint16_t cmwt;
    SampleDataFormat expected;
  };
  const Case cases[] = {
      {0x01, 0x01, 0x214, {8, L::Mono, B::LittleEndian, E::SignedPcm}},
      {0x01, 0x00, 0x214, {8, L::Mono, B::LittleEndian, E::UnsignedPcm}},
      {0x03, 0x03, 0x214, {16, L::Mono, B::BigEndian, E::SignedPcm}},
      {0x01, 0x05, 0x214, {8, L::Mono, B::LittleEndian, E::DeltaPcm}},
      // Stereo is understood from compatible version 2.14 on.
      {0x05, 0x01, 0x213, {8, L::Mono, B::LittleEndian, E::SignedPcm}},
      {0x05, 0x01, 0x214, {8, L::StereoSplit, B::LittleEndian, E::SignedPcm}},
      {0x09, 0x01, 0x214, {8, L::Mono, B::LittleEndian, E::ItCompressed214}},
      {0x0B, 0x05, 0x214, {16, L::Mono, B::LittleEndian, E::ItCompressed215}},
      {0x01, 0xFF, 0x214, {8, L::Mono, B::LittleEndian, E::Adpcm4Bit}},
      // 0xFF on 16-bit data is not ADPCM but the byte-delta encoding (which ignores the byte order).
      {0x03, 0xFF, 0x214, {16, L::Mono, B::BigEndian, E::PtmDelta16}},
      {0x03, 0x09, 0x214, {16, L::Mono, B::LittleEndian, E::PtmDelta16}},
  };
  for (const Case& c : cases) {
    ITSampleDiskHeader header = SampleHeader();
    header.flags = c.flags;
    header.cvt = c.cvt;
    EXPECT_EQ(header.GetDataFormat(c.cmwt), c.expected) << int(c.flags) << " " << int(c.cvt);
  }
}

// ToSample gives the data offset 80, the reader seeks there, and the decoder takes 2 frames × 2
// channels × 2 bytes = 8 bytes. The file stores all left frames before all right ones, but the
// model holds them interleaved, so left 1 and right −1 become frames 0 and 1.
TEST(ITSampleHeader, SampleDataIsDecodedFromTheOffsetItNames) {
  // Header at 0, 16-bit split stereo data at 80: two frames.
  std::vector<std::uint8_t> file(80 + 8, 0);
  ITSampleDiskHeader header = SampleHeader();
  header.flags = ITSampleDiskHeader::SamplePresent | ITSampleDiskHeader::Sample16Bit | ITSampleDiskHeader::SampleStereo;
  header.cvt = ITSampleDiskHeader::CvtSigned;
  header.length = 2;
  header.samplePointer = 80;
  // The header's in-memory bytes are laid down as the file layout, the same bytes read_struct
  // takes back whole.
  std::memcpy(file.data(), &header, sizeof(header));
  const std::uint8_t data[8] = {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x80};  // left 1, 2; right -1, -32768
  std::memcpy(file.data() + 80, data, 8);

  zrk::IO::FileReader reader(file);
  ITSampleDiskHeader read;
  ASSERT_TRUE(reader.read_struct(read));
  auto module = korvane_test::make_module(ModTypeIt, 4);
  SampleRecord& sample = module->m_Samples[1];
  const std::uint32_t offset = read.ToSample(sample);
  ASSERT_TRUE(reader.seek(offset));
  EXPECT_EQ(read.GetDataFormat(0x214).DecodeInto(sample, reader), 8u);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.m_flags & (SampleFlag16Bit | SampleFlagStereo), SampleFlag16Bit | SampleFlagStereo);
  const std::int16_t* frames = sample.Frames<std::int16_t>();
  EXPECT_EQ(frames[0], 1);
  EXPECT_EQ(frames[1], -1);
  EXPECT_EQ(frames[2], 2);
  EXPECT_EQ(frames[3], -32768);
}

}  // namespace

namespace {

using namespace Korvane;

// Dates are packed in FAT style. The date holds year − 1980 from bit 9, the month in bits 5–8 and
// the day in bits 0–4. The time holds hours from bit 11, minutes in bits 5–10 and halved seconds
// in bits 0–4. So 44 → 2024 and seconds 10 → 20. A zero date with a non-zero time reads as
// 1980-01-01. Fields past their range are capped: month 15 → 12, hour 0xC000 >> 11 = 24 → 23,
// minutes 63 → 59, and seconds 31 × 2 = 62 → 59.
TEST(ITEditHistory, DatesAreReadWithLimits) {
  struct Case {
    std::uint16_t date, time;
    zrk::date_time expected;
  };
  const Case cases[] = {
      {0x0000, 0x0000, {0, 0, 0, 0, 0, 0}},
      {0x0000, 0x0001, {1980, 1, 1, 0, 0, 2}},  // date 0 with a time is 1980-01-01
      {(44 << 9) | (7 << 5) | 9, (13 << 11) | (45 << 5) | 10, {2024, 7, 9, 13, 45, 20}},
      {(1 << 9) | (15 << 5) | 31, 0xC000 | (63 << 5) | 31, {1981, 12, 31, 23, 59, 59}},  // fields beyond their range
  };
  for (const Case& c : cases) {
    ITEditHistoryEntry entry;
    entry.fatDate = c.date;
    entry.fatTime = c.time;
    entry.runTime = 1234;
    EXPECT_EQ(entry.ToDateTime(), c.expected) << std::hex << c.date << " " << c.time;
  }
}

// Writing halves the seconds and drops the odd one, so 21 is stored as 10 and reads back as 20. An
// empty date_time writes both fields as 0 while still storing the run time.
TEST(ITEditHistory, RoundTripsThroughTheWriter) {
  ITEditHistoryEntry entry;
  entry.FromDateTime(zrk::date_time{2024, 7, 9, 13, 45, 21}, 99);
  EXPECT_EQ(entry.fatDate, (44 << 9) | (7 << 5) | 9);
  EXPECT_EQ(entry.fatTime, (13 << 11) | (45 << 5) | 10);
  EXPECT_EQ(entry.runTime, 99u);
  EXPECT_EQ(entry.ToDateTime(), (zrk::date_time{2024, 7, 9, 13, 45, 20}));
  entry.FromDateTime(zrk::date_time{}, 5);
  EXPECT_EQ(entry.fatDate, 0);
  EXPECT_EQ(entry.fatTime, 0);
  EXPECT_EQ(entry.runTime, 5u);
}

}  // namespace

namespace {

using namespace Korvane;

// Random header bytes must convert only into values within the model's limits. The checks are
// upper bounds, not exact values.
TEST(ITRecords, ArbitraryBytesConvertWithinTheModelsRanges) {
  // Hostile headers: every field at random values, the data cut short.
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator gives the same bytes on every run; bits 16–23 of
  // the state form each byte.
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  auto module = korvane_test::make_module(ModTypeIt, 4);
  for (int round = 0; round < 64; ++round) {
    // The buffer has room for the largest record plus 64 bytes of sample data.
    std::vector<std::uint8_t> bytes(ITInstrumentDiskHeaderEx::kSize + 64);
    for (auto& byte : bytes)
      byte = next();
    // Odd rounds carry the sample magic and even rounds the instrument magic, so the instrument
    // reader also meets headers it must refuse.
    std::memcpy(bytes.data(), round % 2 ? "IMPS" : "IMPI", 4);
    zrk::IO::FileReader file(bytes);

    ITSampleDiskHeader sampleHeader;
    ASSERT_TRUE(file.read_struct(sampleHeader));
    if (round % 2) {
      // Samples 1 to 3 take turns, so a later round converts over what an earlier round left in
      // the same record.
      SampleRecord& sample = module->m_Samples[1 + round % 3];
      sampleHeader.ToSample(sample);
      EXPECT_LE(sample.m_volume, 256);
      EXPECT_LE(sample.m_pan, 256);
      EXPECT_LE(sample.m_globalVolume, 64);
      EXPECT_LE(sample.m_loopEnd, sample.m_length);
      EXPECT_LE(sample.m_sustainEnd, sample.m_length);
      EXPECT_LE(sample.m_vibratoType, 4);
      // Data is decoded from byte 80 whatever the header's pointer says, and the file may end
      // before the length the header claims.
      file.seek(80);
      sampleHeader.GetDataFormat(0x214).DecodeInto(sample, file);
    }

    file.seek(0);
    ITInstrumentDiskHeaderEx instrumentHeader;
    ASSERT_TRUE(file.read_struct(instrumentHeader));
    InstrumentRecord instrument;
    // Every fourth round converts for ModTypeZrkm instead of IT, so the limits of the other target
    // format are checked too.
    instrumentHeader.ToInstrument(instrument, round % 4 == 0 ? ModTypeZrkm : ModTypeIt);
    for (const Envelope* envelope :
         {&instrument.m_volumeEnvelope, &instrument.m_panningEnvelope, &instrument.m_pitchEnvelope}) {
      EXPECT_LE(envelope->m_points.size(), 240u);
      EXPECT_LE(envelope->m_loopEnd, 240);
      for (const EnvelopePoint& point : envelope->m_points)
        EXPECT_LE(point.value, 64);
    }
    // Each of the 120 keys must map to a regular note, whatever the keyboard bytes held.
    for (int key = 0; key < 120; ++key)
      EXPECT_TRUE(IsRegularNote(instrument.m_noteMap[key]));
  }
}

}  // namespace
