// The Digital Tracker reader: head and chunks, panning in degrees, samples and their rates, the
// three pattern encodings, instruments with envelopes, and the corpus files.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/corpus_playback.hpp"
#include "support/dtm_writer.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::append16be;
using korvane_test::append32be;
using korvane_test::build_dtm;
using korvane_test::dtm_patt;
using korvane_test::dtm_sample;
using korvane_test::DtmFileSpec;
using korvane_test::load_module;

// Builds a DAPT chunk body: four zero bytes, then the index and the row count as big-endian 16-bit
// values, then the cell data as given.
std::vector<std::uint8_t> Dapt(std::uint16_t index, std::uint16_t rows, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body(4, 0);
  append16be(body, index);
  append16be(body, rows);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

TEST(DTMLoader, HeadPanningAndVolumes) {
  DtmFileSpec spec;
  std::vector<std::uint8_t> sv19(2, 0);
  append32be(sv19, 0x80000000u);  // half a BPM more
  // Seven pan values in degrees, one per channel of the PATT chunk below.
  for (const std::uint16_t degrees : {0, 45, 89, 90, 135, 180, 200})
    append16be(sv19, degrees);
  // Padding places the global volume at offset 2 + 4 + 64 + 16 = 86.
  sv19.resize(2 + 4 + 64 + 16, 0);
  append16be(sv19, 300);  // global volume, at most 256
  // After 128 more zero bytes come 32 channel volumes, 200 for channel 0 and 64 for each of the
  // others.
  sv19.resize(sv19.size() + 128, 0);
  for (int c = 0; c < 32; c++)
    append16be(sv19, c == 0 ? 200 : 64);
  // The S.Q. bytes give order count 2 and restart position 1 as big-endian words, then four zero
  // bytes, then the orders 3 and 4.
  spec.chunks = {{"S.Q.", {0, 2, 0, 1, 0, 0, 0, 0, 3, 4}}, {"PATT", dtm_patt(7, 0, "")}, {"SV19", sv19}};
  const auto bytes = build_dtm(spec);
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(CSoundFile::ProbeDTM(zrk::IO::MemoryReader(bytes), &size), ProbeMatch);
  // A reader cut to 21 bytes must report that more data is needed.
  EXPECT_EQ(CSoundFile::ProbeDTM(zrk::IO::MemoryReader(bytes.data(), 21), &size), ProbeNeedMoreData);
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeDtm);
  EXPECT_EQ(sndFile.m_songName, "dtm song");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Digital Tracker");
  EXPECT_EQ(sndFile.m_nChannels, 7);
  // The default tempo includes the fraction from the 0x80000000 word.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1255000u);
  // The stored global volume of 300 is limited to 256.
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 256u);
  // Degrees map so that 0 gives 1, 90 gives the centre 128, and 180 gives 256. Values of 89 and
  // 200 round or clamp to their neighbours' results.
  const std::uint16_t expectedPan[] = {1, 65, 128, 128, 192, 256, 256};
  for (std::uint16_t c = 0; c < 7; c++)
    EXPECT_EQ(sndFile.m_ChannelSettings[c].m_pan, expectedPan[c]) << c;
  // Channel volume 200 is limited to 64, and 64 halves to 32.
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_volume, 64);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_volume, 32);
  EXPECT_EQ(sndFile.Order().GetOrderCount(), 2);
  EXPECT_EQ(sndFile.Order()[1], 4);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
}

TEST(DTMLoader, SamplesRatesAndInstruments) {
  DtmFileSpec spec;
  spec.forcedRate = 22050;
  std::vector<std::uint8_t> inst;
  append16be(inst, 0x8002);  // indexed
  append16be(inst, 9);
  // This record carries index 9, so it becomes sample 10, one above its index. The record with
  // index 0 below becomes sample 1.
  const auto first = dtm_sample(8, 0, 40, 2, 4, "stereo16", 1, 16, 48, 8363);
  inst.insert(inst.end(), first.begin(), first.end());
  append16be(inst, 0);
  const auto second = dtm_sample(4, 0, 64, 0, 0, "mono", 0, 8, 48, 8363);
  inst.insert(inst.end(), second.begin(), second.end());
  append16be(inst, 4);  // instrument records follow
  inst.insert(inst.end(), {0, 9, 0, 0, 1, 0x10, 0x00, 5, 6, 0, 0, 0, 0, 0, 0});
  // The IENV body holds a point count of 2 after two zero bytes, then the point bytes, padded to
  // 36 bytes.
  std::vector<std::uint8_t> ienv(2, 0);
  append16be(ienv, 2);
  ienv.insert(ienv.end(), {64, 0, 80, 10});
  ienv.resize(2 + 34, 0);
  std::vector<std::uint8_t> dait;
  append16be(dait, 9);
  // The first DAIT chunk starts with index 9 and fills sample 10. Its eight bytes are read as
  // big-endian 16-bit values.
  dait.insert(dait.end(), {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00});
  std::vector<std::uint8_t> monoData = {0, 0, 1, 2, 3, 4};  // index 0, then the data of "mono"
  spec.chunks = {{"PATT", dtm_patt(4, 0, "")}, {"INST", inst}, {"IENV", ienv}, {"DAIT", dait}, {"DAIT", monoData}};
  const auto loaded = load_module(build_dtm(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  ASSERT_EQ(sndFile.GetNumSamples(), 10);
  const SampleRecord& stereo = sndFile.m_Samples[10];
  EXPECT_EQ(sndFile.GetSampleName(10), "stereo16");
  EXPECT_EQ(stereo.m_c5Rate, 22050u);  // ProTracker cells: the forced rate
  EXPECT_TRUE(stereo.m_flags & SampleFlagStereo);
  EXPECT_TRUE(stereo.m_flags & SampleFlag16Bit);
  // Eight bytes of stereo 16-bit data make 8 / (2 × 2) = 2 frames.
  EXPECT_EQ(stereo.m_length, 2u);
  // The loop 2..6 in bytes is 0..1 in frames: too short, so no loop at all.
  EXPECT_EQ(stereo.m_loopEnd, 0u);
  EXPECT_FALSE(stereo.m_flags & SampleFlagLoop);
  ASSERT_TRUE(stereo.HasSampleData());
  // Bytes 0x04, 0x00 at frame index 3 read big-endian as 0x0400.
  EXPECT_EQ(stereo.Frames<std::int16_t>()[3], 0x0400);  // big-endian
  EXPECT_EQ(stereo.m_vibratoSweep, 0xFF);
  EXPECT_EQ(stereo.m_vibratoDepth, 6);
  EXPECT_EQ(sndFile.GetSampleName(1), "mono");
  // The instrument takes the number of sample 10, the record its index 9 points to.
  ASSERT_NE(sndFile.m_Instruments[10], nullptr);
  const InstrumentRecord& instrument = *sndFile.m_Instruments[10];
  EXPECT_EQ(instrument.m_fadeOut, 0xFFFu);
  ASSERT_EQ(instrument.m_volumeEnvelope.m_points.size(), 2u);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points[1].value, 64);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_points[1].tick, 10);
  EXPECT_TRUE(instrument.m_volumeEnvelope.m_flags & EnvelopeSustain);
  EXPECT_TRUE(instrument.m_volumeEnvelope.m_flags & EnvelopeLoop);
  EXPECT_EQ(instrument.m_volumeEnvelope.m_sustainStart, 1);
}

// The PATT format string picks the encoding: an empty string gives four-byte cells, "2.04" gives
// packed cells, and "2.06" gives a list of timed events.
TEST(DTMLoader, ThreePatternEncodings) {
  {
    DtmFileSpec spec;
    // The cell buffer holds 64 rows × 2 channels × 4 bytes.
    std::vector<std::uint8_t> cells(64 * 2 * 4, 0);
    cells[0] = 0x11;  // instrument 0x10 from the high bits, period 0x1AC
    cells[1] = 0xAC;
    cells[2] = 0x1A;  // + instrument 1, command A with parameter 0x23: only the high nibble stays
    cells[3] = 0x23;
    cells[4 + 2] = 0x01;  // channel 1: portamento up by 0: removed
    spec.chunks = {{"PATT", dtm_patt(2, 1, "")}, {"DAPT", Dapt(0, 64, cells)}};
    const auto loaded = load_module(build_dtm(spec));
    ASSERT_TRUE(loaded.ok);
    const PatternCell& cell = loaded.sndFile->m_Patterns[0].GetCell(0, 0);
    EXPECT_EQ(cell.instr, 0x11);
    EXPECT_EQ(cell.command, EffectType::VolumeSlide);
    EXPECT_EQ(cell.param, 0x20);
    EXPECT_EQ(loaded.sndFile->m_Patterns[0].GetCell(0, 1).command, EffectType::None);
  }
  {
    DtmFileSpec spec;
    // The cell buffer holds 16 rows × 1 channel × 4 bytes.
    std::vector<std::uint8_t> cells(16 * 4, 0);
    cells[0] = 0x25;           // note 2 x 12 + 12 + 5
    cells[1] = (33 << 2) | 1;  // volume 32, instrument high bits 1
    cells[2] = 0x3C;           // instrument low nibble 3, command C
    cells[3] = 0x10;
    spec.chunks = {{"PATT", dtm_patt(1, 1, "2.04")}, {"DAPT", Dapt(0, 16, cells)}};
    const auto loaded = load_module(build_dtm(spec));
    ASSERT_TRUE(loaded.ok);
    const PatternCell& cell = loaded.sndFile->m_Patterns[0].GetCell(0, 0);
    EXPECT_EQ(cell.note, 41);
    // The volume field 33 loads as 32. The instrument high bit 1 combines with the low nibble 3 to
    // give 0x13.
    EXPECT_EQ(cell.vol, 32);
    EXPECT_EQ(cell.instr, 0x13);
    EXPECT_EQ(cell.command, EffectType::SetVolume);
  }
  for (const std::uint16_t speed : {4, 0}) {
    SCOPED_TRACE(speed);
    DtmFileSpec spec;
    spec.speed = speed;  // 0: the module's default speed applies
    // With speed 4, tick 0x123 = 291 falls in row 72 at tick 3. With the default 6, it falls in
    // row 48 at tick 3.
    const std::uint32_t ticksPerRow = speed ? speed : 6;
    std::vector<std::uint8_t> events = {
        1,    0, 2, 0, 0, 0x81, 0x23,  // note 1 at tick 0, sample 2; the next event 0x123 ticks later
        0x80, 0, 0, 0, 0, 0,           // note cut at tick 0x123
    };
    std::vector<std::uint8_t> body(4, 0);
    append16be(body, static_cast<std::uint16_t>(events.size()));
    body.insert(body.end(), events.begin(), events.end());
    body.push_back(0);  // padding to an even size
    spec.chunks = {{"PATT", dtm_patt(1, 1, "2.06")},
                   {"DAPT", Dapt(0, static_cast<std::uint16_t>(ticksPerRow * 100), body)}};
    const auto loaded = load_module(build_dtm(spec));
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.sndFile->m_modFormat.tracker, "Digital Home Studio");
    const Pattern& pattern = loaded.sndFile->m_Patterns[0];
    ASSERT_EQ(pattern.GetNumRows(), 100u);
    // Event note 1 loads as pattern note 14.
    EXPECT_EQ(pattern.GetCell(0, 0).note, 14);
    EXPECT_EQ(pattern.GetCell(0, 0).instr, 2);
    const PatternCell& cut = pattern.GetCell(0x123 / ticksPerRow, 0);
    // A cut that lands between rows becomes a delayed note cut, ExtendedGroupE 0xC0 plus the tick.
    // A cut on a row start becomes a plain NoteCut.
    if (0x123 % ticksPerRow) {
      EXPECT_EQ(cut.command, EffectType::ExtendedGroupE);
      EXPECT_EQ(cut.param, 0xC0 | (0x123 % ticksPerRow));
    } else {
      EXPECT_EQ(cut.note, NoteCut);
    }
  }
}

TEST(DTMLoader, DamagedFiles) {
  // A file without a PATT chunk is refused. So is one with 33 channels, and one with format
  // "3.00".
  DtmFileSpec noPatt;
  EXPECT_FALSE(load_module(build_dtm(noPatt)).ok);
  DtmFileSpec badChannels;
  badChannels.chunks = {{"PATT", dtm_patt(33, 0, "")}};
  EXPECT_FALSE(load_module(build_dtm(badChannels)).ok);
  DtmFileSpec badFormat;
  badFormat.chunks = {{"PATT", dtm_patt(4, 0, "3.00")}};
  EXPECT_FALSE(load_module(build_dtm(badFormat)).ok);
  DtmFileSpec truncated;
  truncated.chunks = {{"PATT", dtm_patt(4, 1, "")}, {"DAPT", Dapt(0, 64, std::vector<std::uint8_t>(100, 0x11))}};
  auto bytes = build_dtm(truncated);
  // Cutting 60 bytes out of the DAPT data still loads, with the missing cells left as they are.
  bytes.resize(bytes.size() - 60);
  EXPECT_TRUE(load_module(bytes).ok);
}

TEST(DTMLoader, CorpusFilesPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  // The corpus check counts the DTM files it played, and zero of them skips the test instead of
  // failing it.
  if (korvane_test::expect_corpus_files_play(".dtm", ModTypeDtm) == 0)
    GTEST_SKIP() << "no DTM file in the corpus";
}

}  // namespace
