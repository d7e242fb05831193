// The Oktalyzer reader: channel pairs and pans, sample modes, the pair-aware volume commands, chunk
// limits, on files built in code, on truncated copies and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/chunk_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::append_be16;
using korvane_test::append_be32;
using korvane_test::BigEndianChunk;
using korvane_test::load_module;
using korvane_test::LoadedModule;

struct OktSample {
  std::string name;
  std::uint32_t length;
  std::uint16_t loopStartWords, loopLengthWords, volume, mode;
};

std::vector<std::uint8_t> SampChunk(const std::vector<OktSample>& samples) {
  std::vector<std::uint8_t> data;
  for (const OktSample& s : samples) {
    for (std::size_t i = 0; i < 20; i++)
      data.push_back(i < s.name.size() ? static_cast<std::uint8_t>(s.name[i]) : 0);
    append_be32(data, s.length);
    append_be16(data, s.loopStartWords);
    append_be16(data, s.loopLengthWords);
    append_be16(data, s.volume);
    append_be16(data, s.mode);
  }
  return data;
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
  std::vector<std::uint8_t> data;
  for (const std::uint16_t w : words)
    append_be16(data, w);
  return data;
}

// A pattern body: row count, then one 4-byte cell per channel and row; `cells` are set at (row, channel).
std::vector<std::uint8_t> PatternBody(
    std::uint16_t rows, std::uint16_t channels,
    const std::vector<std::pair<std::pair<int, int>, std::array<std::uint8_t, 4>>>& cells) {
  std::vector<std::uint8_t> data = Words({rows});
  data.resize(2 + std::size_t{rows} * channels * 4, 0);
  for (const auto& [at, cell] : cells)
    std::copy(cell.begin(), cell.end(), data.begin() + 2 + (at.first * channels + at.second) * 4);
  return data;
}

// Voices 0 and 3 split: six channels.
std::vector<BigEndianChunk> SplitSong(const std::vector<std::uint8_t>& pattern) {
  return {{"CMOD", Words({1, 0, 0, 1})},
          {"SAMP",
           SampChunk({{"split only", 100, 0, 0, 32, 0}, {"whole", 200, 10, 40, 64, 1}, {"both", 100, 0, 0, 64, 2}})},
          {"SPEE", Words({0})},
          {"SLEN", Words({1})},
          {"PLEN", Words({1})},
          {"PATT", {0, 0, 0, 0}},
          {"PBOD", pattern},
          {"SBOD", std::vector<std::uint8_t>(100, 0x11)},
          {"SBOD", std::vector<std::uint8_t>(150, 0x22)}};
}

TEST(OKTLoader, ChannelPairsSamplesAndCells) {
  const std::vector<std::uint8_t> pattern =
      PatternBody(64, 6,
                  {{{0, 0}, {13, 0, 31, 0x20}},   // split channel: channel volume in both channels of the pair
                   {{0, 1}, {0, 0, 1, 0x05}},     // its partner's portamento moves aside
                   {{0, 2}, {13, 0, 31, 0x65}},   // unsplit: fine volume slide down; a mode-0 sample, silent here
                   {{1, 2}, {1, 2, 31, 0x7F}},    // fine slide up, limited to 14
                   {{2, 2}, {1, 1, 31, 0x30}},    // volume column
                   {{3, 0}, {1, 1, 0, 0}},        // a whole-channel sample in a split channel
                   {{4, 3}, {1, 2, 27, 0}},       // note off
                   {{5, 3}, {0, 0, 28, 0x20}}});  // speed above 0x1F: dropped
  const LoadedModule okt = load_module(korvane_test::build_be_chunks("OKTASONG", SplitSong(pattern)));
  ASSERT_TRUE(okt.ok);
  const CSoundFile& sndFile = *okt.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeOkt);
  EXPECT_EQ(sndFile.m_modFormat.type, "okt");
  ASSERT_EQ(sndFile.GetNumChannels(), 6);
  const std::uint16_t pans[] = {64, 64, 192, 192, 64, 64};
  for (std::uint16_t chn = 0; chn < 6; chn++)
    EXPECT_EQ(sndFile.m_ChannelSettings[chn].m_pan, pans[chn]) << chn;
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 1u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 48u);

  EXPECT_EQ(sndFile.GetNumSamples(), 3);
  EXPECT_EQ(sndFile.m_Samples[1].m_volume, 128);
  EXPECT_EQ(sndFile.m_Samples[1].m_c5Rate, 8287u);
  const SampleRecord& whole = sndFile.m_Samples[2];
  EXPECT_EQ(whole.m_length, 150u);  // cut to its body
  EXPECT_TRUE(whole.m_flags & SampleFlagSustainLoop);
  EXPECT_EQ(whole.m_sustainStart, 20u);
  EXPECT_EQ(whole.m_sustainEnd, 100u);
  ASSERT_TRUE(whole.HasSampleData());
  EXPECT_EQ(whole.Frames<std::int8_t>()[0], 0x22);
  EXPECT_FALSE(sndFile.m_Samples[3].HasSampleData());  // no body left

  const Pattern& p = sndFile.m_Patterns[0];
  EXPECT_EQ(p.GetCell(0, 0).note, 61);
  EXPECT_EQ(p.GetCell(0, 0).instr, 1);
  EXPECT_EQ(p.GetCell(0, 0).volcmd, VolumeEffectType::SetVolume);  // sample volume below 64
  EXPECT_EQ(p.GetCell(0, 0).command, EffectType::SetChannelVolume);
  EXPECT_EQ(p.GetCell(0, 0).param, 0x20);
  EXPECT_EQ(p.GetCell(0, 1).command, EffectType::SetChannelVolume);
  EXPECT_EQ(p.GetCell(0, 1).param, 0x20);
  EXPECT_EQ(p.GetCell(0, 1).volcmd, VolumeEffectType::PitchSlideUp);
  EXPECT_EQ(p.GetCell(0, 2).instr, 101);
  EXPECT_EQ(p.GetCell(0, 2).command, EffectType::VolumeSlide);
  EXPECT_EQ(p.GetCell(0, 2).param, 0xF5);
  EXPECT_EQ(p.GetCell(1, 2).param, 0xEF);
  EXPECT_EQ(p.GetCell(1, 2).instr, 3);
  EXPECT_EQ(p.GetCell(2, 2).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(p.GetCell(2, 2).vol, 0x30);
  EXPECT_EQ(p.GetCell(2, 2).command, EffectType::None);
  EXPECT_EQ(p.GetCell(3, 0).instr, 102);
  EXPECT_EQ(p.GetCell(4, 3).note, NoteKeyOff);
  EXPECT_EQ(p.GetCell(4, 3).instr, 0);
  EXPECT_EQ(p.GetCell(5, 3).command, EffectType::None);
}

// A stored sample byte of 0xFF wraps to instrument 0, which once read the sample record before the
// table; bytes naming no sample keep the instrument but take no volume or mode from a record.
TEST(OKTLoader, SampleBytesOutsideTheTable) {
  const std::uint8_t storedBytes[] = {0xFF, 3, 0xFE};  // instrument 0, sample count + 1, 255
  for (const std::uint8_t stored : storedBytes) {
    SCOPED_TRACE(static_cast<int>(stored));
    const LoadedModule okt = load_module(korvane_test::build_be_chunks(
        "OKTASONG", SplitSong(PatternBody(64, 6, {{{0, 0}, {13, stored, 0, 0}}, {{0, 2}, {13, stored, 0, 0}}}))));
    ASSERT_TRUE(okt.ok);
    const Pattern& p = okt.sndFile->m_Patterns[0];
    for (const int chn : {0, 2}) {
      EXPECT_EQ(p.GetCell(0, chn).note, 61);
      EXPECT_EQ(p.GetCell(0, chn).instr, static_cast<std::uint8_t>(stored + 1));
      EXPECT_EQ(p.GetCell(0, chn).volcmd, VolumeEffectType::None);
    }
  }
}

TEST(OKTLoader, ChunkLimitsAndRefusals) {
  std::vector<BigEndianChunk> chunks = SplitSong(PatternBody(2000, 6, {}));
  chunks.push_back({"CMOD", Words({0, 0, 0, 0})});  // a second one is ignored
  chunks.push_back({"SAMP", SampChunk({{"late", 10, 0, 0, 64, 2}})});
  const LoadedModule okt = load_module(korvane_test::build_be_chunks("OKTASONG", chunks));
  ASSERT_TRUE(okt.ok);
  EXPECT_EQ(okt.sndFile->GetNumChannels(), 6);
  EXPECT_EQ(okt.sndFile->GetNumSamples(), 3);
  EXPECT_EQ(okt.sndFile->m_Patterns[0].GetNumRows(), 1024u);

  std::vector<BigEndianChunk> noVoices = SplitSong(PatternBody(64, 6, {}));
  noVoices.erase(noVoices.begin());
  EXPECT_FALSE(load_module(korvane_test::build_be_chunks("OKTASONG", noVoices)).ok);
  std::vector<BigEndianChunk> badId = SplitSong(PatternBody(64, 6, {}));
  badId.push_back({"\xC1XYZ", {1}});
  EXPECT_FALSE(load_module(korvane_test::build_be_chunks("OKTASONG", badId)).ok);
}

TEST(OKTLoader, TruncatedFilesAreSafe) {
  const std::vector<std::uint8_t> bytes = korvane_test::build_be_chunks("OKTASONG", SplitSong(PatternBody(64, 6, {})));
  korvane_test::expect_cut_copies_load_cleanly(bytes, 23);
}

TEST(OKTCorpus, RealFilesLoadAndPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& [name, bytes] : korvane_test::corpus_files("music", ".Yes-PartII")) {
    SCOPED_TRACE(name);
    const LoadedModule module = load_module(bytes);
    ASSERT_TRUE(module.ok);
    EXPECT_EQ(module.sndFile->m_modFormat.type, "okt");
    EXPECT_TRUE(korvane_test::renders_sound(*module.sndFile));
    files++;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
