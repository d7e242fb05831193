// Digital Symphony: tracks combined per channel, the effect conversion, sample descriptors, the LZW
// blocks, the corpus files, and damaged files refused.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/DSymPacking.hpp"
#include "support/dsym_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::DSymRow;
using korvane_test::DSymSpec;

DSymSpec EightChannels() {
  DSymSpec spec;
  spec.channels = 8;
  spec.orders = 1;
  spec.sequence = {0, 1, 99, 99, 99, 99, 99, 99};  // 99: no such track
  spec.tracks = {{DSymRow{1, 1, 0x2F, 0x3FC}, DSymRow{0, 0, 0x2F, 3}, DSymRow{0, 0, 0x30, 0x002}},
                 {DSymRow{13, 2, 0x0F, 0x120}, DSymRow{0, 0, 0x2B, 5}}};
  spec.samples = {{"sine", true, 2, 4, 8, 48, std::vector<std::uint8_t>(32, 0x30), 16},
                  {"empty", false, 0, 0, 0, 0, {}, 0}};
  return spec;
}

TEST(DSymLoader, TracksChannelsAndSamples) {
  const auto loaded = korvane_test::load_module(korvane_test::build_dsym(EightChannels()));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  EXPECT_EQ(sf.m_modFormat.type, "dsym");
  EXPECT_EQ(sf.m_modFormat.typeLong, "Digital Symphony v1");
  EXPECT_EQ(sf.m_songName, "Title");
  ASSERT_EQ(sf.GetNumChannels(), 8);
  EXPECT_EQ(sf.m_ChannelSettings[4].m_pan, 192);
  EXPECT_EQ(sf.m_ChannelSettings[1].m_pan, 64);
  EXPECT_EQ(sf.m_ChannelSettings[2].m_pan, 64);
  EXPECT_EQ(sf.GetNumSamples(), 63);

  const Pattern& pattern = sf.m_Patterns[0];
  const PatternCell& first = pattern.GetCell(0, 0);
  EXPECT_EQ(first.note, 49);
  EXPECT_EQ(first.instr, 1);
  EXPECT_EQ(first.command, EffectType::SetTempo);
  EXPECT_EQ(first.param, 128);
  EXPECT_EQ(pattern.GetCell(1, 0).param, 1);  // tempo 3 rounds to 0, raised to 1
  EXPECT_EQ(pattern.GetCell(2, 0).command, EffectType::SetPanning);
  EXPECT_EQ(pattern.GetCell(2, 0).param, 43);
  EXPECT_EQ(pattern.GetCell(0, 1).command, EffectType::SetSpeed);
  EXPECT_EQ(pattern.GetCell(0, 1).param, 255);  // 0x120, limited
  // The line jump breaks to row 5 of the current order. With no empty channel left of it, the break
  // moves right, and its own channel jumps to the current order first.
  EXPECT_EQ(pattern.GetCell(1, 0).command, EffectType::SetTempo);
  EXPECT_EQ(pattern.GetCell(1, 1).command, EffectType::PositionJump);
  EXPECT_EQ(pattern.GetCell(1, 1).param, 0);
  EXPECT_EQ(pattern.GetCell(1, 2).command, EffectType::PatternBreak);
  EXPECT_EQ(pattern.GetCell(1, 2).param, 5);
  EXPECT_EQ(pattern.GetCell(1, 3).command, EffectType::None);
  // Track 99 does not exist: its channels stay empty.
  EXPECT_EQ(pattern.GetCell(0, 2).note, 0);

  const SampleRecord& sine = sf.m_Samples[1];
  EXPECT_EQ(sf.GetSampleName(1), "sine");
  EXPECT_EQ(sine.m_length, 32u);
  EXPECT_EQ(sine.m_volume, 192);
  EXPECT_TRUE(sine.m_flags & SampleFlagSustainLoop);
  EXPECT_EQ(sine.m_sustainStart, 8u);
  EXPECT_EQ(sine.m_sustainEnd, 24u);
  ASSERT_NE(sine.m_data, nullptr);
  EXPECT_EQ(sine.Frames<std::int8_t>()[5], 0x30);
  EXPECT_EQ(sf.GetSampleName(2), "empty");
  EXPECT_EQ(sf.m_Samples[2].m_length, 0u);
}

// A line jump goes on at its row, wherever the jump stands among the channels: in the current order,
// or in the order an explicit position jump on the same row names. The song length counts the rows from
// there on.
TEST(DSymLoader, LineJumpContinuesAtItsRow) {
  class DiscardingTarget final : public IAudioTarget {
  public:
    void ProcessFixed(MixSpanInterleaved) override {}
  };
  struct Case {
    const char* what;
    std::uint16_t lineJumpChannel;
    std::uint16_t positionJumpChannel;  // kNoJump: none
    std::uint16_t continuesInOrder;     // at row 16, after rows 0..4 of order 0
    std::uint32_t rowsInSong;
  };
  constexpr std::uint16_t kNoJump = 0xFFFF;
  const Case cases[] = {
      {"line jump right of an empty channel", 1, kNoJump, 0, 5 + 48 + 64},
      {"line jump in the first channel", 0, kNoJump, 0, 5 + 48 + 64},
      {"position jump left of the line jump", 2, 0, 1, 5 + 48},
      {"position jump right of the line jump", 1, 3, 1, 5 + 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DSymSpec spec;
    spec.channels = 4;
    spec.orders = 2;
    std::vector<std::vector<DSymRow>> tracks(5, std::vector<DSymRow>(5));
    tracks[0][0] = DSymRow{13, 1, 0, 0};
    tracks[c.lineJumpChannel][4] = DSymRow{0, 0, 0x2B, 16};  // row 4: on at row 16
    if (c.positionJumpChannel != kNoJump)
      tracks[c.positionJumpChannel][4] = DSymRow{0, 0, 0x0B, 1};  // row 4: on to order 1
    spec.tracks = tracks;
    spec.sequence = {0, 1, 2, 3, 4, 4, 4, 4};  // order 1 plays the empty track 4 everywhere
    spec.samples = {{"loop", true, 2, 0, 8, 64, std::vector<std::uint8_t>(16, 0x30), 8}};
    const auto loaded = korvane_test::load_module(korvane_test::build_dsym(spec));
    ASSERT_TRUE(loaded.ok);
    CSoundFile& sf = *loaded.sndFile;
    EXPECT_NEAR(sf.GetSongLength(), c.rowsInSong * 0.12, 1e-9);

    DiscardingTarget target;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> orderRows;
    while (orderRows.size() < 7) {
      const std::uint32_t left = sf.m_PlayState.framesLeftInTick;
      if (sf.ReadToTarget(left != 0 ? left : 1, target) == 0)
        break;
      if (left == 0 && sf.m_PlayState.tickCount == 0)
        orderRows.emplace_back(sf.m_PlayState.order, sf.m_PlayState.row);
    }
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> expected = {
        {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {c.continuesInOrder, 16}, {c.continuesInOrder, 17}};
    EXPECT_EQ(orderRows, expected);
  }
}

TEST(DSymLoader, EffectsOutsideTheMaskAreIgnored) {
  DSymSpec spec = EightChannels();
  spec.effectMask = 0;
  const auto loaded = korvane_test::load_module(korvane_test::build_dsym(spec));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->m_Patterns[0].GetCell(0, 0).command, EffectType::None);
  EXPECT_EQ(loaded.sndFile->m_Patterns[0].GetCell(0, 0).note, 49);
}

TEST(DSymLoader, SigmaDeltaSamples) {
  DSymSpec spec = EightChannels();
  korvane_test::DSymSample& sample = spec.samples[0];
  sample.packing = 4;
  sample.lengthWords = 2;
  // Longest run 1; first byte 16; +3 in 8 bits, -1 in 7 bits, +2 in 6 bits (the width shrinks after
  // each value whose top bit is clear), padded to a 32-bit word.
  sample.data = {1, 0x10, 0x06, 0x03, 0x02};
  const auto loaded = korvane_test::load_module(korvane_test::build_dsym(spec));
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& decoded = loaded.sndFile->m_Samples[1];
  ASSERT_EQ(decoded.m_length, 4u);
  ASSERT_NE(decoded.m_data, nullptr);
  const std::int8_t* frames = decoded.Frames<std::int8_t>();
  EXPECT_EQ(std::vector<int>(frames, frames + 4), (std::vector<int>{16 - 128, 19 - 128, 18 - 128, 20 - 128}));
}

TEST(DSymLzw, CodesAndTheirLimits) {
  // A, B, then the entry AB, then the entry being defined (ABA), then the end code.
  std::vector<std::uint8_t> bytes = {1};
  const auto packed = korvane_test::pack_lzw_codes({'A', 'B', 0x102, 0x104, 0x101});
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  bytes.push_back(0x77);  // what follows the block
  {
    zrk::IO::FileReader file(bytes);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(ReadDSymPackedBlock(file, out, 7));
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABABABA");
    EXPECT_EQ(file.read_int_le<std::uint8_t>(), 0x77);
  }
  {
    zrk::IO::FileReader file(bytes);
    file.skip(1);
    std::vector<std::uint8_t> out;
    DecompressDSymLZW(file, out, 3);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABA");
  }
  {
    // An end code first yields nothing, and a block that comes out short fails.
    std::vector<std::uint8_t> ended = {1};
    const auto end = korvane_test::pack_lzw_codes({0x101});
    ended.insert(ended.end(), end.begin(), end.end());
    zrk::IO::FileReader file(ended);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(ReadDSymPackedBlock(file, out, 4));
    EXPECT_TRUE(out.empty());
  }
}

TEST(DSymLoader, DamagedFilesAreRefused) {
  const std::vector<std::uint8_t> good = korvane_test::build_dsym(EightChannels());
  DSymSpec spec = EightChannels();
  spec.samples[0].packing = 7;
  const std::vector<std::uint8_t> unknownPacking = korvane_test::build_dsym(spec);
  std::vector<std::uint8_t> badSequenceBlock = good;
  // The sequence block's packing byte follows 17 + descriptors (63 + 3) + title (6) + mask (8).
  badSequenceBlock[17 + 66 + 6 + 8] = 2;
  const std::vector<std::uint8_t> shortHead(good.begin(), good.begin() + 60);
  for (const std::vector<std::uint8_t>* bytes :
       std::initializer_list<const std::vector<std::uint8_t>*>{&unknownPacking, &badSequenceBlock, &shortHead})
    EXPECT_FALSE(korvane_test::load_module(*bytes).ok);
  // A file cut inside its sample data still loads what it holds.
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 10);
  EXPECT_TRUE(korvane_test::load_module(cut).ok);
}

TEST(DSymLoader, CorpusFilesPlay) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  const auto files = korvane_test::corpus_files("music", ".dsym");
  ASSERT_FALSE(files.empty());
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto loaded = korvane_test::load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.sndFile->m_modFormat.type, "dsym");
    EXPECT_GT(loaded.sndFile->Order().size(), 0u);
    EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile));
  }
}

}  // namespace
