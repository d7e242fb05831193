// The CDFM Composer 670 reader: plausibility probe, PCM and FM instruments, the event streams of
// the patterns, the checks that refuse a file, and FM notes that sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/fm_module_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_c67;
using korvane_test::C67FileSpec;
using korvane_test::load_module;

// Every test starts from this spec: one FM instrument in slot 0 and every other field left at its
// default, which the probe accepts while a spec with nothing in any slot is refused.
C67FileSpec OneFmInstrument() {
  C67FileSpec spec;
  spec.fm[0].name = "organ";
  // feedback/connection, then modulator and carrier: characteristics, level, attack/decay,
  // sustain/release, waveform.
  spec.fm[0].bytes = {0x0E, 0x21, 0x3F, 0xF0, 0x0F, 0x00, 0x21, 0x00, 0xF0, 0x0F, 0x01};
  return spec;
}

// The byte count is passed as the file size, so a buffer cut short of the header gives
// ProbeNeedMoreData rather than ProbeNoMatch.
HeaderProbeResult Probe(const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t size = bytes.size();
  return CSoundFile::ProbeC67(zrk::IO::MemoryReader(bytes), &size);
}

TEST(C67Loader, ProbeJudgesPlausibility) {
  EXPECT_EQ(Probe(build_c67(OneFmInstrument())), ProbeMatch);
  // Nothing in any instrument slot: not recognised.
  EXPECT_EQ(Probe(build_c67(C67FileSpec{})), ProbeNoMatch);
  // Each variant changes one field of the accepted spec, so each ProbeNoMatch comes from that
  // field alone.
  C67FileSpec badSpeed = OneFmInstrument();
  badSpeed.speed = 16;
  EXPECT_EQ(Probe(build_c67(badSpeed)), ProbeNoMatch);
  C67FileSpec badWave = OneFmInstrument();
  // Index 10 is the carrier's waveform in the byte order of OneFmInstrument; the value 4 makes the
  // probe refuse the file.
  badWave.fm[0].bytes[10] = 4;
  EXPECT_EQ(Probe(build_c67(badWave)), ProbeNoMatch);
  C67FileSpec badLoop = OneFmInstrument();
  // A loop that starts at 50 and ends at 40 inside a 100-byte sample is refused by the probe,
  // while the loader below only drops a loop whose end lies past the length.
  badLoop.pcm[3].length = 100;
  badLoop.pcm[3].loopStart = 50;
  badLoop.pcm[3].loopEnd = 40;
  EXPECT_EQ(Probe(build_c67(badLoop)), ProbeNoMatch);
  const auto bytes = build_c67(OneFmInstrument());
  EXPECT_EQ(Probe(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1953)), ProbeNeedMoreData);
}

TEST(C67Loader, InstrumentsAndSong) {
  C67FileSpec spec = OneFmInstrument();
  spec.speed = 5;
  spec.restartPos = 1;
  spec.pcm[0] = {"drum", 8, 2, 6, {0x80, 0xFF, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80}};
  spec.pcm[1] = {"hat", 4, 0, 0xFFFFF, {0x90, 0x70, 0x80, 0x80}};
  spec.orders = {0, 1};
  const auto loaded = load_module(build_c67(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeS3m);
  EXPECT_EQ(sndFile.m_modFormat.type, "c67");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Composer 670");
  EXPECT_EQ(sndFile.m_nChannels, 13);
  // 64 sample slots: the FM instrument in slot 0 appears as sample 33 below, after the PCM slots.
  EXPECT_EQ(sndFile.GetNumSamples(), 64);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 5u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1430000u);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
  EXPECT_EQ(sndFile.Order()[1], 1);
  EXPECT_EQ(sndFile.Order()[2], kOrderEndOfSong);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 64);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 192);
  EXPECT_EQ(sndFile.m_ChannelSettings[4].m_pan, 128);

  const SampleRecord& drum = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "drum");
  ASSERT_TRUE(drum.HasSampleData());
  EXPECT_EQ(drum.m_length, 8u);
  EXPECT_EQ(drum.m_loopStart, 2u);
  EXPECT_EQ(drum.m_loopEnd, 6u);
  EXPECT_TRUE(drum.m_flags & SampleFlagLoop);
  EXPECT_EQ(drum.m_c5Rate, 8287u);
  // PCM bytes are unsigned: 0xFF becomes 127 here, and 0x90 becomes 0x10 for the hat.
  EXPECT_EQ(drum.Frames<std::int8_t>()[1], 127);  // unsigned 0xFF
  const SampleRecord& hat = sndFile.m_Samples[2];
  EXPECT_FALSE(hat.m_flags & SampleFlagLoop);  // loop end beyond the length: no loop
  ASSERT_TRUE(hat.HasSampleData());
  EXPECT_EQ(hat.Frames<std::int8_t>()[0], 0x10);  // the data follows the first sample's

  const SampleRecord& organ = sndFile.m_Samples[33];
  EXPECT_EQ(sndFile.GetSampleName(33), "organ");
  ASSERT_TRUE(organ.IsOpl());
  // Modulator and carrier interleaved per register, feedback/connection last.
  const OplPatch expected = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x01, 0x0E, 0x00};
  EXPECT_EQ(organ.GetOplPatch(), expected);
}

// Expected values trace the event bytes: FM note 13 + 3*12 + 5 = 54, while PCM notes start from
// 37. PCM instrument 2 plus 16 for its bit-4 flag, plus 1 because samples count from 1, gives 19.
// PCM volume 15 becomes 64, while FM nibbles 3 and 0 become 32 and 8.
TEST(C67Loader, PatternEvents) {
  C67FileSpec spec = OneFmInstrument();
  spec.patterns = {{
      0x05, 0x35, 0x03,  // FM channel 5: octave 3, semitone 5, instrument 0, volume nibble 3
      0x00, 0xB2, 0x2F,  // PCM channel 0: octave 3 with instrument bit 4, instrument 2, volume 15
      0x40, 0x02,        // two rows on
      0x25, 0x00,        // volume on FM channel 5: nibble 0
      0x40, 0x12,        // to row 20
      0x60,              // end: row 19 breaks
  }};
  const auto loaded = load_module(build_c67(spec));
  ASSERT_TRUE(loaded.ok);
  const Pattern& pattern = loaded.sndFile->m_Patterns[0];
  const PatternCell& fm = pattern.GetCell(0, 5);
  EXPECT_EQ(fm.note, 13 + 36 + 5);
  EXPECT_EQ(fm.instr, 33);
  EXPECT_EQ(fm.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(fm.vol, 32);
  const PatternCell& pcm = pattern.GetCell(0, 0);
  EXPECT_EQ(pcm.note, 37 + 36 + 2);
  EXPECT_EQ(pcm.instr, 1 + 16 + 2);
  EXPECT_EQ(pcm.vol, 15 * 4 + 4);
  EXPECT_EQ(pattern.GetCell(2, 5).vol, 8);
  // The end command puts a break on the row just before the current one: the jump to row 20 leaves
  // it on row 19, and row 20 is empty.
  EXPECT_EQ(pattern.GetCell(19, 0).command, EffectType::PatternBreak);
  EXPECT_EQ(pattern.GetCell(19, 0).param, 0);
  EXPECT_EQ(pattern.GetCell(20, 0).command, EffectType::None);
}

TEST(C67Loader, DamagedFilesAreRefused) {
  C67FileSpec invalidCommand = OneFmInstrument();
  // 0x41 is not a valid command byte, so the whole load fails instead of skipping the event.
  invalidCommand.patterns = {{0x41, 0x00, 0x60}};
  EXPECT_FALSE(load_module(build_c67(invalidCommand)).ok);

  C67FileSpec shortPattern = OneFmInstrument();
  shortPattern.patterns = {{0x60, 0x00}};  // a pattern length of 2
  EXPECT_FALSE(load_module(build_c67(shortPattern)).ok);

  const auto bytes = build_c67(OneFmInstrument());
  // Unlike the probe, a load refuses any cut, even a single missing last byte.
  for (const std::size_t cut : {std::size_t{1000}, std::size_t{1954 + 700}, bytes.size() - 1})
    EXPECT_FALSE(
        load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))).ok)
        << cut;
}

TEST(C67Loader, FmNoteSounds) {
  C67FileSpec spec = OneFmInstrument();
  spec.patterns = {{0x04, 0x40, 0x0F, 0x60, 0x00, 0x00}};  // channel 4: octave 4, instrument 1, full volume
  const auto loaded = load_module(build_c67(spec));
  ASSERT_TRUE(loaded.ok);
  // This goes past loading: the FM patch must reach the renderer and produce audible output.
  EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile, 1));
}

}  // namespace
