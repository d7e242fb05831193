// The MED reader (MMD0 to MMD3): instruments and multi-octave samples, extensions, play sequences
// and jumps, block cells and commands, tempo conversion, on files built in code, on the corpus and
// on corpus files cut at their block boundaries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/MEDBlocks.hpp"
#include "support/med_writer.hpp"
#include "support/module_loading.hpp"
#include "support/read_counting.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::MedFileSpec;

// Builds the spec most tests start from and then change: one 200-byte sample whose third byte 0xF0
// reads back as -16, a loop given in words (start 10, length 20), and one cell in block 0.
MedFileSpec OnePlainSample(char version = '0') {
  MedFileSpec spec;
  spec.version = version;
  korvane_test::MedSampleSpec sample;
  sample.data = {0x10, 0x20, 0xF0, 0x00};
  sample.data.resize(200, 0x11);
  sample.loopStartWords = 10;
  sample.loopLengthWords = 20;
  spec.samples.push_back(sample);
  spec.blocks[0].Cell(0, 0) = {0x8C, 0x13, 0x20, 0};  // MMD0: note 12, instrument 0x10 | 1, tone portamento
  return spec;
}

// Reads straight from m_Patterns with no check of the pattern index, so where the index comes from
// the order list the tests assert IsValidIndex first.
const PatternCell& CellOf(const LoadedModule& module, std::uint16_t pattern, std::uint32_t row, std::uint16_t channel) {
  return module.sndFile->m_Patterns[pattern].GetCell(row, channel);
}

TEST(MEDLoader, MMD0WithOnePlainSample) {
  MedFileSpec spec = OnePlainSample();
  // 0x53 has high nibble 5, which with the 0x10 from 0x8C's top bit makes instrument 21, and low
  // nibble 3, tone portamento; note 12 loads as 60.
  spec.blocks[0].Cell(1, 1) = {0x8C, 0x53, 0x20, 0};
  spec.songName = "plain";
  const LoadedModule med = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(med.ok);
  const CSoundFile& sndFile = *med.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMed);
  EXPECT_EQ(sndFile.m_modFormat.type, "med");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "OctaMED (MMD0)");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "MED v2 (MMD0)");
  EXPECT_EQ(sndFile.m_songName, "plain");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetNumInstruments(), 0);  // nothing needs instruments
  EXPECT_EQ(sndFile.GetNumSamples(), 1);
  const SampleRecord& sample = sndFile.m_Samples[1];
  EXPECT_EQ(sample.m_length, 200u);
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
  // Loop words become frames at two per word: start 10 words is frame 20, and the end (10 + 20) x
  // 2 is frame 60.
  EXPECT_EQ(sample.m_loopStart, 20u);
  EXPECT_EQ(sample.m_loopEnd, 60u);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.Frames<std::int8_t>()[2], -16);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);

  const PatternCell& cell = CellOf(med, 0, 1, 1);
  EXPECT_EQ(cell.note, 60);
  EXPECT_EQ(cell.instr, 21);
  EXPECT_EQ(cell.command, EffectType::SlideToNote);
  EXPECT_EQ(cell.param, 0x20);

  // Eight tracks with no cells change both the channel count and the tracker name reported for
  // MMD0.
  spec.blocks[0].tracks = 8;
  spec.blocks[0].cells.clear();
  const LoadedModule wide = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(wide.ok);
  EXPECT_EQ(wide.sndFile->m_modFormat.tracker, "OctaMED v2.10 (MMD0)");
  EXPECT_EQ(wide.sndFile->GetNumChannels(), 8);
}

TEST(MEDLoader, MultiOctaveAndExtendedInstruments) {
  MedFileSpec spec = OnePlainSample('1');
  spec.blocks[0].cells.clear();
  korvane_test::MedSampleSpec fiveOctaves;
  fiveOctaves.type = 1;
  // 31000 bytes is 1000 + 2000 + 4000 + 8000 + 16000: this type 1 sample is cut into five samples,
  // each twice as long as the one before, as the loop below checks.
  fiveOctaves.data.assign(31000, 0);
  korvane_test::MedSampleSpec extended;
  extended.type = 7;
  extended.data.assign(100, 0);
  spec.samples = {fiveOctaves, extended};
  const LoadedModule med = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(med.ok);
  const CSoundFile& sndFile = *med.sndFile;
  EXPECT_EQ(sndFile.m_modFormat.tracker, "OctaMED v4 (MMD1)");
  ASSERT_EQ(sndFile.GetNumInstruments(), 2);
  // Six samples are the five parts plus one for the 100-byte type 7 sample; both get an
  // instrument, whose maps send each note to its sample and transpose it.
  EXPECT_EQ(sndFile.GetNumSamples(), 6);
  for (std::uint16_t k = 0; k < 5; k++)
    EXPECT_EQ(sndFile.m_Samples[1 + k].m_length, 1000u << k) << k;
  const InstrumentRecord& five = *sndFile.m_Instruments[1];
  EXPECT_EQ(five.m_sampleMap[48], 5);      // notes 48-59 play the fifth octave sample ...
  EXPECT_EQ(five.m_noteMap[48], 49 + 12);  // ... one octave higher
  // From note 60 up the fourth part plays untransposed; the type 7 instrument plays note 60 on
  // sample 6 two octaves down.
  EXPECT_EQ(five.m_sampleMap[60], 4);
  EXPECT_EQ(five.m_noteMap[60], 61);
  const InstrumentRecord& seven = *sndFile.m_Instruments[2];
  EXPECT_EQ(seven.m_sampleMap[60], 6);
  EXPECT_EQ(seven.m_noteMap[60], 61 - 24);
}

// A stereo sample's data length counts one channel: the left channel comes first, then the right.
TEST(MEDLoader, StereoSamplesKeepBothHalves) {
  for (const bool sixteenBit : {false, true}) {
    SCOPED_TRACE(sixteenBit);
    MedFileSpec spec = OnePlainSample('3');
    spec.blocks[0].cells.clear();
    spec.playSeqs = {{"", {0}, {}}};
    spec.sections = {0};
    korvane_test::MedSampleSpec stereo;
    stereo.type = sixteenBit ? 0x30 : 0x20;
    const std::uint32_t bytesPerFrame = sixteenBit ? 2 : 1;
    // The length field covers one channel: 128 bytes for 8-bit and 256 for 16-bit, while the data
    // pushed below is twice that.
    stereo.lengthField = 128 * bytesPerFrame;
    for (std::uint32_t channel = 0; channel < 2; channel++) {
      for (std::uint32_t frame = 0; frame < 128; frame++) {
        // Each frame's value tells its channel and position: left 0..127, right -1..-128.
        const auto value = static_cast<std::uint8_t>(channel == 0 ? frame : 255 - frame);
        if (sixteenBit)
          stereo.data.push_back(value);  // big-endian: high byte first
        // For 16-bit data the low byte is always 0, so shifting the loaded value right by 8 gives
        // back the written byte as a signed value.
        stereo.data.push_back(sixteenBit ? 0 : value);
      }
    }
    stereo.loopStartWords = 0;
    stereo.loopLengthWords = 60;  // 120 frames
    spec.samples = {stereo};
    const LoadedModule med = load_module(korvane_test::build_med(spec));
    ASSERT_TRUE(med.ok);
    const SampleRecord& sample = med.sndFile->m_Samples[1];
    ASSERT_EQ(sample.m_length, 128u);
    ASSERT_TRUE(sample.m_flags & SampleFlagStereo);
    ASSERT_TRUE(sample.HasSampleData());
    EXPECT_EQ(sample.m_loopEnd, 120u);
    for (const std::uint32_t frame : {0u, 1u, 64u, 127u}) {
      // Loaded stereo data is interleaved, left then right for each frame. A right byte of 255 -
      // frame reads as -1 - frame: frame 64 writes 191, read back as -65.
      const int left =
          sixteenBit ? sample.Frames<std::int16_t>()[frame * 2] >> 8 : sample.Frames<std::int8_t>()[frame * 2];
      const int right =
          sixteenBit ? sample.Frames<std::int16_t>()[frame * 2 + 1] >> 8 : sample.Frames<std::int8_t>()[frame * 2 + 1];
      EXPECT_EQ(left, static_cast<int>(frame)) << frame;
      EXPECT_EQ(right, -1 - static_cast<int>(frame)) << frame;
    }
  }
}

// Simulates playback to the end in measure-only mode and returns the first measured length in
// seconds, or 0 when the simulation gives none.
double SongSeconds(CSoundFile& sndFile) {
  const auto lengths = sndFile.SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  return lengths.empty() ? 0.0 : lengths.front().duration;
}

// The length of a song whose blocks have these line counts, played in this order.
double ReferenceSeconds(const MedFileSpec& like, const std::vector<std::uint16_t>& rows,
                        const std::vector<std::uint8_t>& order) {
  // Keeps every other setting of like but replaces all blocks with empty ones of the given row
  // counts, so only rows and order decide the length; a failed load gives 0.
  MedFileSpec spec = like;
  spec.blocks.clear();
  for (const std::uint16_t count : rows) {
    korvane_test::MedBlockSpec block;
    block.rows = count;
    spec.blocks.push_back(block);
  }
  spec.playSequence = order;
  const LoadedModule reference = load_module(korvane_test::build_med(spec));
  return reference.ok ? SongSeconds(*reference.sndFile) : 0.0;
}

// An OctaMED block longer than a pattern plays on through continuation patterns wherever the order
// list names it; a break in an early part still leaves the whole block.
TEST(MEDLoader, LongBlocksContinueInFurtherPatterns) {
  MedFileSpec spec = OnePlainSample('1');
  spec.blocks.resize(2);
  // 3200 lines fill patterns of 1024, 1024, 1024 and 128 rows, so the sequence 0, 1, 0 turns into
  // nine orders: four parts, block 1, the four parts again.
  spec.blocks[0].rows = 3200;
  spec.blocks[0].cells.clear();
  for (const std::uint32_t row : {0u, 1023u, 1024u, 2048u, 3199u})
    spec.blocks[0].Cell(row, 1) = {25, 1, 0, 0};
  spec.playSequence = {0, 1, 0};
  const LoadedModule med = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(med.ok);
  const CSoundFile& sndFile = *med.sndFile;
  const OrderSequence& orders = sndFile.Order();
  ASSERT_EQ(orders.size(), 9u);
  const std::vector<std::uint16_t> parts = {orders[0], orders[1], orders[2], orders[3]};
  EXPECT_EQ(parts[0], 0);
  EXPECT_EQ(orders[4], 1);
  for (std::size_t k = 0; k < parts.size(); k++) {
    EXPECT_EQ(orders[5 + k], parts[k]) << k;
    ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(parts[k]));
    EXPECT_EQ(sndFile.m_Patterns[parts[k]].GetNumRows(), k < 3 ? 1024u : 128u) << k;
  }
  // Block row 1023 is the first part's row 1023, 1024 the second's row 0, 2048 the third's row 0
  // and 3199 the last's row 127; note 25 loads as 73.
  EXPECT_EQ(CellOf(med, parts[0], 1023, 1).note, 73);
  EXPECT_EQ(CellOf(med, parts[1], 0, 1).note, 73);
  EXPECT_EQ(CellOf(med, parts[2], 0, 1).note, 73);
  EXPECT_EQ(CellOf(med, parts[3], 127, 1).note, 73);
  // Every line plays: as long as blocks of 1000, 1000, 1000 and 200 lines around the short block.
  EXPECT_NEAR(SongSeconds(*med.sndFile),
              ReferenceSeconds(spec, {1000, 1000, 1000, 200, 64}, {0, 1, 2, 3, 4, 0, 1, 2, 3}), 0.001);

  // Row 1500 breaks to row 5 of the next block: 1501 rows of the long block, then 59.
  spec.blocks[0].Cell(1500, 2) = {0, 0, 0x1D, 5};
  spec.playSequence = {0, 1};
  const LoadedModule broken = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(broken.ok);
  // Row 1500 falls in the second part, at its row 476; the third and fourth parts then do not
  // play, and the 59 are block 1's rows 5 to 63.
  EXPECT_NEAR(SongSeconds(*broken.sndFile), ReferenceSeconds(spec, {1000, 501, 59}, {0, 1, 2}), 0.001);
}

// A block that several block array entries name is read once; the other entries get copies of its
// patterns, continuations included, played in their own place. Read from a source that counts its
// reads, the shared block costs no more than the tiny blocks the entries named before.
TEST(MEDLoader, BlockNamedByManyEntriesIsReadOnce) {
  constexpr std::size_t kNames = 8;
  MedFileSpec spec = OnePlainSample('1');
  spec.blocks.resize(kNames);
  spec.blocks[0].rows = 2100;
  spec.blocks[0].cells.clear();
  for (const std::uint32_t row : {0u, 1023u, 1024u, 2099u})
    spec.blocks[0].Cell(row, 1) = {25, 1, 0, 0};
  for (std::size_t b = 1; b < kNames; b++)
    spec.blocks[b].rows = 1;
  spec.playSequence = {0, 5};
  const std::vector<std::uint8_t> separate = korvane_test::build_med(spec);
  std::vector<std::uint8_t> shared = separate;
  // In shared, the entry for block 5 yields patterns copied from block 0; the checks below find
  // the first copied part at pattern number 5.
  korvane_test::name_first_block_from(shared, 1);
  korvane_test::keep_as_fuzz_seed(shared);

  const auto single = korvane_test::import_counting_reads(&CSoundFile::ImportMED, separate);
  const auto many = korvane_test::import_counting_reads(&CSoundFile::ImportMED, shared);
  ASSERT_TRUE(single.ok);
  ASSERT_TRUE(many.ok);
  // The bound allows fewer than 16 reads per entry beyond the separate file's count, 128 for eight
  // entries, and prints that count on failure.
  EXPECT_LT(many.reads, single.reads + static_cast<int>(16 * kNames)) << "separate: " << single.reads;

  const CSoundFile& sndFile = *many.sndFile;
  const OrderSequence& orders = sndFile.Order();
  // Each of the two orders for block 0 becomes three parts of 1024, 1024 and 2100 - 2048 = 52
  // rows, six orders in all.
  ASSERT_EQ(orders.size(), 6u);
  std::set<std::uint16_t> distinct;
  for (std::size_t k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    const std::uint16_t original = orders[k], copy = orders[3 + k];
    distinct.insert({original, copy});
    ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(original));
    ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(copy));
    EXPECT_EQ(sndFile.m_Patterns[original].GetNumRows(), k < 2 ? 1024u : 52u);
    EXPECT_TRUE(sndFile.m_Patterns[copy] == sndFile.m_Patterns[original]);
  }
  // Six distinct numbers: every copy is a pattern of its own equal to its original, never the same
  // pattern named twice.
  EXPECT_EQ(distinct.size(), 6u);
  EXPECT_EQ(orders[3], 5);
  // Block row 2099 lands on row 51 of the copy's last part.
  EXPECT_EQ(sndFile.m_Patterns[orders[5]].GetCell(51, 1).note, 73);
}

TEST(MEDLoader, InstrumentExtensions) {
  struct Case {
    std::uint8_t hold, decay;
    std::vector<EnvelopePoint> points;
    std::uint32_t fadeOut;
  };
  // Hold 1 with decay 4 falls from 64 at tick 0 to 0 at tick 17 with fade-out 2048; hold 3 with no
  // decay keeps 64 to tick 2, drops at tick 3, fade-out 0x7FFF.
  for (const Case& c : {Case{1, 4, {{0, 64}, {17, 0}}, 2048}, Case{3, 0, {{0, 64}, {2, 64}, {3, 0}}, 0x7FFF}}) {
    SCOPED_TRACE(static_cast<int>(c.hold));
    MedFileSpec spec = OnePlainSample('1');
    spec.blocks[0].cells.clear();
    spec.extensionSize = 18;
    std::vector<std::uint8_t> entry(18, 0);
    entry[0] = c.hold;
    entry[1] = c.decay;
    entry[3] = 2;     // finetune
    entry[5] = 0x01;  // loop on
    entry[13] = 40;   // long loop start
    entry[17] = 100;  // long loop length
    spec.extensions = {entry};
    spec.instrumentNames = {"lead sound"};
    const LoadedModule med = load_module(korvane_test::build_med(spec));
    ASSERT_TRUE(med.ok);
    ASSERT_EQ(med.sndFile->GetNumInstruments(), 1);  // the hold envelope needs the instrument
    const InstrumentRecord& instrument = *med.sndFile->m_Instruments[1];
    ASSERT_EQ(instrument.m_volumeEnvelope.m_points.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); i++) {
      EXPECT_EQ(instrument.m_volumeEnvelope.m_points[i].tick, c.points[i].tick) << i;
      EXPECT_EQ(instrument.m_volumeEnvelope.m_points[i].value, c.points[i].value) << i;
    }
    EXPECT_TRUE(instrument.m_volumeEnvelope.IsEnabled());
    EXPECT_EQ(instrument.m_fadeOut, c.fadeOut);
    EXPECT_EQ(instrument.m_globalVolume, 64u);  // an 18-byte entry has no volume byte
    EXPECT_EQ(std::string(instrument.m_name), "lead sound");
    EXPECT_EQ(med.sndFile->GetSampleName(1), "lead sound");
    const SampleRecord& sample = med.sndFile->m_Samples[1];
    // Finetune 2 loads as 32. The long loop start 40 and length 100 are taken as frames in place
    // of the header's word loop: end 40 + 100 = 140, not 60.
    EXPECT_EQ(sample.m_finetune, 32);
    EXPECT_EQ(sample.m_loopStart, 40u);
    EXPECT_EQ(sample.m_loopEnd, 140u);
  }
}

TEST(MEDLoader, MMD1CellsAndCommands) {
  MedFileSpec spec = OnePlainSample('1');
  // The transpose of 10 adds to the offset of 48 seen in the first test, so a note n loads as n +
  // 58: note 1 becomes 59.
  spec.playTranspose = 10;
  auto& block = spec.blocks[0];
  block.cells.clear();
  block.Cell(0, 0) = {0x80, 1, 0x0C, 0x45};  // note cut; decimal volume 45
  block.Cell(1, 0) = {0x7F, 1, 0x0C, 0x99};  // 127 + 58 is no note; volume 0x99 is none
  block.Cell(2, 0) = {0x01, 1, 0x0F, 0xF1};
  block.Cell(3, 0) = {0x00, 0, 0x0F, 0x00};
  block.Cell(4, 0) = {0x00, 0, 0x1F, 0x35};
  block.Cell(5, 0) = {0x00, 0, 0x1F, 0x05};
  block.Cell(6, 0) = {0x00, 0, 0x2E, 0x08};
  block.Cell(7, 0) = {0x00, 0, 0x2E, 0x20};
  block.Cell(8, 0) = {0x00, 0, 0x04, 0x8B};  // vibrato: speed 15, depth min(11 x 2, 15)
  block.Cell(9, 0) = {0x00, 0, 0x09, 0x15};  // speed 21 is beyond MED's range
  const LoadedModule med = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(med.ok);
  EXPECT_EQ(CellOf(med, 0, 0, 0).note, NoteCut);
  EXPECT_EQ(CellOf(med, 0, 0, 0).command, EffectType::SetVolume);
  EXPECT_EQ(CellOf(med, 0, 0, 0).param, 45);
  EXPECT_EQ(CellOf(med, 0, 1, 0).note, NoteNone);
  EXPECT_EQ(CellOf(med, 0, 1, 0).command, EffectType::None);
  EXPECT_EQ(CellOf(med, 0, 2, 0).note, 1 + 58);
  EXPECT_EQ(CellOf(med, 0, 2, 0).command, EffectType::None);
  EXPECT_EQ(CellOf(med, 0, 3, 0).command, EffectType::PatternBreak);
  EXPECT_EQ(CellOf(med, 0, 4, 0).command, EffectType::ExtendedGroupE);
  EXPECT_EQ(CellOf(med, 0, 4, 0).param, 0xD3);
  EXPECT_EQ(CellOf(med, 0, 5, 0).param, 0x95);
  EXPECT_EQ(CellOf(med, 0, 6, 0).command, EffectType::SetPanning);
  EXPECT_EQ(CellOf(med, 0, 6, 0).param, 192);
  EXPECT_EQ(CellOf(med, 0, 7, 0).command, EffectType::None);
  EXPECT_EQ(CellOf(med, 0, 8, 0).param, 0xFF);
  EXPECT_EQ(CellOf(med, 0, 9, 0).command, EffectType::None);

  spec.flags = 0x10;  // hexadecimal volumes
  block.Cell(0, 0) = {0x00, 0, 0x0C, 0x40};
  const LoadedModule hex = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(hex.ok);
  EXPECT_EQ(CellOf(hex, 0, 0, 0).param, 32);
}

TEST(MEDLoader, TempoConversion) {
  // Results carry four decimal places: 1250000 is tempo 125.0000, and with these mode flags 125
  // passes through unchanged.
  EXPECT_EQ(ConvertMEDTempo(125, MEDTempoMode{false, true, 4}), 1250000u);
  EXPECT_EQ(ConvertMEDTempo(3, MEDTempoMode{true, false, 4}), 1520000u);
  EXPECT_EQ(ConvertMEDTempo(0, MEDTempoMode{true, false, 4}), 0u);
  // With the default mode the value is converted: 33 gives 125.0000 and 6 gives 122.3067.
  EXPECT_EQ(ConvertMEDTempo(33, MEDTempoMode{}), 1250000u);
  EXPECT_EQ(ConvertMEDTempo(6, MEDTempoMode{}), 1223067u);

  // 150 in BPM mode at 8 rows per beat is 300 BPM: the low byte goes into the next row.
  MedFileSpec spec = OnePlainSample('1');
  // The 7 in the low bits gives the 8 rows per beat checked below.
  spec.flags2 = 0x20 | 7;
  spec.defaultTempo = 125;
  auto& block = spec.blocks[0];
  block.cells.clear();
  block.Cell(10, 2) = {0, 0, 0x0F, 150};
  block.Cell(63, 3) = {0, 0, 0x0F, 150};
  block.Cell(20, 1) = {0, 0, 0x0F, 150};
  block.Cell(21, 1) = {0, 0, 0x0D, 0x01};  // a command of its own in the extension's cell
  const LoadedModule med = load_module(korvane_test::build_med(spec));
  ASSERT_TRUE(med.ok);
  // The default tempo of 125 becomes 250.0000 at 8 rows per beat, double its value.
  EXPECT_EQ(med.sndFile->m_nDefaultTempo, 2500000u);
  EXPECT_EQ(med.sndFile->m_nDefaultRowsPerBeat, 8u);
  EXPECT_EQ(CellOf(med, 0, 10, 2).command, EffectType::SetTempo);
  // 300 is 0x12C: SetTempo keeps the high byte 0x01 and the following row holds 0x2C as a
  // ParameterExtend.
  EXPECT_EQ(CellOf(med, 0, 10, 2).param, 1);
  EXPECT_EQ(CellOf(med, 0, 11, 2).command, EffectType::ParameterExtend);
  EXPECT_EQ(CellOf(med, 0, 11, 2).param, 0x2C);
  // At row 63, and above row 21's own command, there is no cell for the extension, and the tempo
  // loads as 0xFF instead.
  EXPECT_EQ(CellOf(med, 0, 63, 3).param, 0xFF);
  EXPECT_EQ(CellOf(med, 0, 20, 1).param, 0xFF);
  EXPECT_EQ(CellOf(med, 0, 21, 1).command, EffectType::VolumeSlide);
}

// Builds an MMD3 spec of five empty blocks in two play sequences, blocks 0 to 2 and 3 to 4, the
// second carrying the given command bytes if any; both are sections.
MedFileSpec TwoPlaySequences(std::vector<std::uint8_t> command) {
  MedFileSpec spec = OnePlainSample('3');
  spec.blocks.resize(5);
  for (auto& block : spec.blocks)
    block.cells.clear();
  spec.playSeqs = {{"first", {0, 1, 2}, {}}, {"second", {3, 4}, {}}};
  if (!command.empty())
    spec.playSeqs[1].commands = {command};
  spec.sections = {0, 1};
  // Track pans 16 and -16 load as channel pans 256 and 0.
  spec.trackPans = {16, -16, 0, 0};
  return spec;
}

TEST(MEDLoader, PlaySequencesSectionsAndJumps) {
  const LoadedModule plain = load_module(korvane_test::build_med(TwoPlaySequences({})));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.sndFile->m_modFormat.tracker, "OctaMED Soundstudio (MMD3)");
  // The two sections are joined with a skip marker between them, so the second sequence starts at
  // order 4.
  EXPECT_EQ(plain.sndFile->Order().Entries(), (std::vector<std::uint16_t>{0, 1, 2, kOrderSkip, 3, 4}));
  EXPECT_EQ(plain.sndFile->m_ChannelSettings[0].m_pan, 256);
  EXPECT_EQ(plain.sndFile->m_ChannelSettings[1].m_pan, 0);

  // Jump to order 0 from entry 5: the jump goes on the last row of entry 4's pattern, made unique.
  const LoadedModule late = load_module(korvane_test::build_med(TwoPlaySequences({0, 1, 2, 2, 0, 0})));
  ASSERT_TRUE(late.ok);
  const OrderSequence& orders = late.sndFile->Order();
  ASSERT_EQ(orders.size(), 6u);
  // The list keeps six entries: order 5 is a skip marker and order 4 names the pattern that
  // carries the jump.
  EXPECT_EQ(orders[5], kOrderSkip);
  const std::uint16_t jumpPattern = orders[4];
  bool jumped = false;
  // The jump may sit on any channel of row 63; a PositionJump with parameter 0 is the one that
  // targets order 0.
  for (const PatternCell& cell : late.sndFile->m_Patterns[jumpPattern].GetRow(63))
    jumped = jumped || (cell.command == EffectType::PositionJump && cell.param == 0);
  EXPECT_TRUE(jumped);

  // From entry 4 the order before is a skip marker: a one-row pattern of its own holds the jump.
  const LoadedModule early = load_module(korvane_test::build_med(TwoPlaySequences({0, 0, 2, 2, 0, 0})));
  ASSERT_TRUE(early.ok);
  const std::uint16_t own = early.sndFile->Order()[4];
  ASSERT_TRUE(early.sndFile->m_Patterns.IsValidIndex(own));
  EXPECT_EQ(early.sndFile->m_Patterns[own].GetNumRows(), 1u);
  EXPECT_EQ(early.sndFile->m_Patterns[own].GetCell(0, 0).command, EffectType::PositionJump);
}

TEST(MEDLoader, TruncatedFixturesAreSafe) {
  for (const MedFileSpec& spec : {OnePlainSample(), TwoPlaySequences({0, 1, 2, 2, 0, 0})}) {
    const std::vector<std::uint8_t> bytes = korvane_test::build_med(spec);
    korvane_test::expect_cut_copies_load_cleanly(bytes, 29);
  }
}

// Returns 0 when the four bytes would run past the end, which the boundary loop then skips. The
// first byte is widened before the shift by 24 so it cannot reach an int's sign bit.
std::uint32_t ReadBe32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (at + 4 > bytes.size())
    return 0;
  return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

// Accepts only buffers of at least four bytes starting with MMD and a digit 0 to 3; the size check
// comes first, so shorter buffers are never indexed.
bool IsMMD(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 'D' && bytes[3] >= '0' &&
         bytes[3] <= '3';
}

TEST(MEDCorpus, RealFilesLoadPlayAndSurviveCuts) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const char* extension : {".med", ".MED", ".mmd0", ".mmd1", ".mmd2", ".mmd3"}) {
    for (const auto& [name, bytes] : korvane_test::corpus_files("music", extension)) {
      if (!IsMMD(bytes))
        continue;  // the older MED formats are not MMD files
      SCOPED_TRACE(name);
      const LoadedModule module = load_module(bytes);
      ASSERT_TRUE(module.ok);
      EXPECT_EQ(module.sndFile->m_modFormat.type, "med");
      EXPECT_TRUE(korvane_test::renders_sound(*module.sndFile));
      files++;

      // Cut at the start of every block and every sample.
      std::set<std::uint32_t> boundaries;
      const std::uint32_t song = ReadBe32(bytes, 8), blockArray = ReadBe32(bytes, 16),
                          sampleArray = ReadBe32(bytes, 24);
      // Each count is read only when its bytes lie inside the file, else 0, so a short or damaged
      // song header adds no boundaries.
      const std::uint32_t blocks = song + 505 < bytes.size() ? (bytes[song + 504] << 8) | bytes[song + 505] : 0;
      const std::uint32_t samples = song + 787 < bytes.size() ? bytes[song + 787] : 0;
      // The 4ull multiply is done in 64 bits, so a large array offset cannot wrap; entries past
      // the end read as 0.
      for (std::uint32_t b = 0; b < blocks; b++)
        boundaries.insert(ReadBe32(bytes, blockArray + b * 4ull));
      for (std::uint32_t s = 0; s < samples && sampleArray != 0; s++)
        boundaries.insert(ReadBe32(bytes, sampleArray + s * 4ull));
      for (const std::uint32_t at : boundaries) {
        // Offset 0 and offsets at or past the end would give an empty file or the whole file, not
        // a cut at a block or sample.
        if (at == 0 || at >= bytes.size())
          continue;
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + at);
        const LoadedModule damaged = load_module(cut);
        // A cut file may load or fail; the check asks only that ok agree with whether a module
        // type was set.
        EXPECT_EQ(damaged.ok, damaged.sndFile->GetType() != ModTypeNone);
      }
    }
  }
  // With a corpus present but no MMD file in it, the test fails instead of passing on zero checks.
  EXPECT_GT(files, 0);
}

}  // namespace
