// The Epic MegaGames MASI readers, chunked and old form, on files built in code, on truncated copies
// and on the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/corpus_play.hpp"
#include "support/module_loading.hpp"
#include "support/psm_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_psm;
using korvane_test::build_psm16;
using korvane_test::load_module;
using korvane_test::Psm16Spec;
using korvane_test::PsmBytes;
using korvane_test::psm_chunk;
using korvane_test::psm_concat;
using korvane_test::psm_opcodes;
using korvane_test::psm_order;
using korvane_test::psm_pattern;
using korvane_test::psm_sample;
using korvane_test::psm_song;
using korvane_test::PsmSampleSpec;

// Every song built here opens with this opcode 12 sequence. DamagedSongsAreRefused shows that with
// 2 instead of 1 as its sixth byte, the load fails.
const PsmBytes kFixedOpcode{12, 0, 0xFF, 0, 0, 1, 0};

// Where find_command met its command first, with that cell's parameter.
struct FoundCommand {
  std::uint32_t row;
  std::uint16_t channel;
  std::uint8_t param;
};

// Scans rows in order and, within each row, channels 0 to channels - 1, returning the first match.
// Returns nullopt when the pattern holds none.
std::optional<FoundCommand> find_command(const Pattern& pattern, std::uint16_t channels, EffectType command) {
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      if (pattern.GetCell(row, chn).command == command)
        return FoundCommand{row, chn, pattern.GetCell(row, chn).param};
    }
  }
  return std::nullopt;
}

// The panning row 0 of a channel sets; a later command may have pushed it into the volume column.
std::string row0_panning(const Pattern& pattern, std::uint16_t channel) {
  const PatternCell& cell = pattern.GetCell(0, channel);
  // Parameter 0x91 of the S group counts as surround. A plain SetPanning parameter is reported as
  // it stands.
  if (cell.command == EffectType::ExtendedGroupS && cell.param == 0x91)
    return "surround";
  if (cell.command == EffectType::SetPanning)
    return "pan " + std::to_string(cell.param);
  // A volume-column pan is scaled by 4, so a value of 32 reads as "pan 128", as in the effect
  // column.
  if (cell.volcmd == VolumeEffectType::SetPanning)
    return "pan " + std::to_string(cell.vol * 4);
  return "none";
}

// ---- chunked form ---------------------------------------------------------------------------------

// A file of one 4-channel song playing pattern 0, with the given further chunks.
PsmBytes one_song_psm(const std::vector<PsmBytes>& chunks, std::uint8_t channels = 4) {
  // The song chunk always comes first, followed by the given chunks. Its order list is only
  // pattern "P0  ".
  std::vector<PsmBytes> all{psm_song("SONG", channels, {psm_opcodes(psm_concat({kFixedOpcode, psm_order("P0  ")}))})};
  all.insert(all.end(), chunks.begin(), chunks.end());
  return build_psm(all);
}

TEST(PSMLoader, Probe) {
  const PsmBytes valid = one_song_psm({});
  struct Case {
    const char* what;
    PsmBytes bytes;
    HeaderProbeResult expected;
  };
  // The 12-byte file header ("PSM ", a 32-bit size, "FILE", as DamagedSongsAreRefused builds it by
  // hand), followed by an 8-byte first chunk of zeros.
  PsmBytes zeroChunk(valid.begin(), valid.begin() + 12);
  zeroChunk.resize(20, 0);
  PsmBytes highId = valid;
  // Byte 13 is the second character of the first chunk's id, which starts at byte 12.
  highId[13] = 0x80;
  PsmBytes wrongMagic = valid;
  // Byte 8 is the first letter of the "FILE" magic.
  wrongMagic[8] = 'X';
  const Case cases[] = {
      {"a whole file", valid, ProbeMatch},
      {"header only", PsmBytes(valid.begin(), valid.begin() + 12), ProbeNeedMoreData},
      {"short header", PsmBytes(valid.begin(), valid.begin() + 11), ProbeNeedMoreData},
      {"first chunk all zero", zeroChunk, ProbeNoMatch},
      {"chunk id with a top bit", highId, ProbeNoMatch},
      {"no FILE magic", wrongMagic, ProbeNoMatch},
  };
  for (const Case& c : cases) {
    const std::uint64_t size = c.bytes.size();
    EXPECT_EQ(CSoundFile::ProbePSM(zrk::IO::MemoryReader(c.bytes), &size), c.expected) << c.what;
  }
}

TEST(PSMLoader, SongSettingsOrdersAndPanning) {
  // Expected results: channel 0 pan is 0x40 ^ 0x80 = 0xC0, and channel 2 volume is 100 / 4 + 1 =
  // 26. The restart operand 9 points at opcode 9, the second order, so the restart position is 1.
  const PsmBytes opcodes = psm_concat({
      kFixedOpcode,       // opcode 0
      {7, 5},             // 1: speed
      {8, 140},           // 2: tempo
      {13, 0, 0x40, 0},   // 3: channel 0 pan 0x40 ^ 0x80
      {13, 1, 0x00, 2},   // 4: channel 1 surround
      {14, 2, 100},       // 5: channel 2 volume 100 / 4 + 1
      {13, 200, 0, 0},    // 6: channels beyond the module are ignored
      {14, 200, 0},       // 7
      psm_order("P0  "),  // 8: first order
      psm_order("P1  "),  // 9
      psm_order("P254"),  // 10: skip marker
      psm_order("P0  "),  // 11
      {4, 9, 0},          // restart at opcode 9 = order 1
  });
  // Two bytes per channel. Channel 2's pair (0, 0x7F) gives it pan 0xFF. Channel 3's pair (4, 0)
  // leaves it at 128.
  const PsmBytes pan = psm_chunk("PPAN", {0xFF, 0, 0xFF, 0, 0, 0x7F, 4, 0});  // types 255 change nothing
  // The title's trailing spaces are dropped to give "my title". The song chunk's name "SONG1"
  // becomes the order list's name.
  const auto bytes = build_psm({psm_chunk("TITL", {'m', 'y', ' ', 't', 'i', 't', 'l', 'e', ' ', ' '}),
                                psm_song("SONG1", 4, {psm_chunk("DATE", {'9', '4'}), psm_opcodes(opcodes), pan})});
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypePsm);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Epic MegaGames MASI (New Version)");
  EXPECT_EQ(sndFile.m_modFormat.type, "psm");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::CP437));
  EXPECT_EQ(sndFile.m_songName, "my title");
  EXPECT_EQ(sndFile.m_SongFlags & (SongItOldEffects | SongItCompatibleGxx), SongItOldEffects | SongItCompatibleGxx);
  EXPECT_EQ(sndFile.m_nChannels, 4);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 5u);
  // The tempo byte 140 is stored scaled by 10000, giving 1400000.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{0, 1, kOrderSkip, 0}));
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
  EXPECT_EQ(zrk::ustring_bytes(sndFile.Order().GetName()), "SONG1");

  const auto& channels = sndFile.m_ChannelSettings;
  EXPECT_EQ(channels[0].m_pan, 0xC0);
  EXPECT_EQ(channels[0].m_flags & ChnSurround, 0u);
  EXPECT_EQ(channels[1].m_pan, 128);
  EXPECT_NE(channels[1].m_flags & ChnSurround, 0u);
  EXPECT_EQ(channels[2].m_volume, 26);
  EXPECT_EQ(channels[2].m_pan, 0xFF);  // from the PPAN sub-chunk
  EXPECT_EQ(channels[3].m_pan, 128);
  // Channel 4 lies past the song's four channels. The channel-200 opcodes changed nothing, so it
  // keeps 64.
  EXPECT_EQ(channels[4].m_volume, 64);
}

TEST(PSMLoader, DamagedSongsAreRefused) {
  const auto song = [](const PsmBytes& opcodes) { return psm_song("S", 4, {psm_opcodes(opcodes)}); };
  // A file header built by hand, with the song placed directly behind it and no SDFT chunk.
  PsmBytes noSdft;
  korvane_test::append_text(noSdft, "PSM ");
  korvane_test::append32(noSdft, 0);
  korvane_test::append_text(noSdft, "FILE");
  const PsmBytes playable = song(psm_concat({kFixedOpcode, psm_order("P0  ")}));
  noSdft = psm_concat({noSdft, playable});
  PsmBytes wrongSdft = build_psm({playable});
  // build_psm puts SDFT right after the 12-byte file header. With its 8-byte chunk header, the
  // content starts at byte 20, so byte 27 is its eighth letter.
  wrongSdft[20 + 7] = 'X';  // "MAINSONX"
  // A song chunk with only 10 bytes of content, too short for the song header.
  PsmBytes shortSong = psm_chunk("SONG", {'S', 0, 0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    const char* what;
    PsmBytes bytes;
  };
  const Case cases[] = {
      {"no SDFT chunk", noSdft},
      {"SDFT without MAINSONG", wrongSdft},
      {"song header cut short", build_psm({shortSong, playable})},
      {"compression other than 1", build_psm({psm_song("S", 4, {psm_opcodes(psm_order("P0  "))}, 0)})},
      {"unknown opcode", build_psm({song(psm_concat({psm_order("P0  "), {9, 0, 0}}))})},
      {"malformed opcode 12", build_psm({song(psm_concat({{12, 0, 0xFF, 0, 0, 2, 0}, psm_order("P0  ")}))})},
      {"no song with orders", build_psm({song({7, 6, 8, 125})})},
  };
  for (const Case& c : cases) {
    const auto loaded = load_module(c.bytes);
    EXPECT_FALSE(loaded.ok) << c.what;
    // A refused file leaves the module without a type, not half loaded.
    EXPECT_EQ(loaded.sndFile->GetType(), ModTypeNone) << c.what;
  }
  // The header check needs only the chunks up to "SDFT".
  EXPECT_TRUE(load_module(build_psm({}), HeaderOnly).ok);
  EXPECT_FALSE(load_module(wrongSdft, HeaderOnly).ok);
}

// Sample numbers are stored one lower than their slot: 0 goes to slot 1, and 3998 to slot 3999,
// which sets the sample count. Number 3999 would go past that and is dropped. The 95-byte DSMP
// adds nothing.
TEST(PSMLoader, Samples) {
  PsmSampleSpec looped;
  looped.name = "kick";
  looped.number = 0;
  looped.flags = 0x80;
  looped.length = 4;
  looped.loopStart = 1;
  // Read back as a loop end of 3, so the end frame is included in the loop.
  looped.loopEnd = 2;  // inclusive
  // The volume becomes 63 × 2 + 2 = 128.
  looped.volume = 63;
  looped.rate = 16000;
  // The bytes are deltas: 1, then 1 + 1 = 2, then 3, then 3 + 0xFD wraps to 0.
  looped.data = {1, 1, 1, 0xFD};  // delta: 1, 2, 3, 0
  PsmSampleSpec loudUnlooped = looped;
  loudUnlooped.name = "loud";
  loudUnlooped.number = 3998;  // the last slot
  loudUnlooped.flags = 0;
  loudUnlooped.volume = 200;
  PsmSampleSpec outOfRange = looped;
  outOfRange.number = 3999;
  const auto loaded = load_module(one_song_psm(
      {psm_sample(looped), psm_sample(loudUnlooped), psm_sample(outOfRange), psm_chunk("DSMP", PsmBytes(95, 0))}));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.m_nSamples, 3999);
  const SampleRecord& kick = sndFile.m_Samples[1];
  EXPECT_EQ(std::string(sndFile.m_szNames[1].data()), "kick");
  EXPECT_EQ(std::string(kick.m_fileName), "FILENAME");
  EXPECT_EQ(kick.m_length, 4u);
  EXPECT_EQ(kick.m_loopStart, 1u);
  EXPECT_EQ(kick.m_loopEnd, 3u);
  EXPECT_NE(kick.m_flags & SampleFlagLoop, 0);
  EXPECT_EQ(kick.m_volume, 128);
  EXPECT_EQ(kick.m_c5Rate, 16000u);
  ASSERT_NE(kick.m_data, nullptr);
  EXPECT_EQ(kick.Frames<std::int8_t>()[2], 3);
  EXPECT_EQ(kick.Frames<std::int8_t>()[3], 0);
  const SampleRecord& loud = sndFile.m_Samples[3999];
  EXPECT_EQ(loud.m_flags & SampleFlagLoop, 0);
  EXPECT_EQ(loud.m_volume, 256);  // 200 x 2 + 2 kept within range
  EXPECT_EQ(std::string(sndFile.m_szNames[3999].data()), "loud");
}

// Every command of the chunked form in both variants: the Sinaria one plays the slides unscaled.
TEST(PSMLoader, EffectConversion) {
  // For each command the expected effect and parameter in both variants. In the standard one,
  // command 1 with 0x30 is halved to 0x18; moved into the high nibble that is 0x180, of which 8
  // bits leave 0x80, hence 0x8F. Unscaled, Sinaria's 0x300 leaves 0x0F.
  struct Case {
    std::uint8_t command, param;
    EffectType effect;
    std::uint8_t standard, sinaria;
  };
  const Case cases[] = {
      {1, 0x05, EffectType::VolumeSlide, 0x2F, 0x5F},
      {1, 0x30, EffectType::VolumeSlide, 0x8F, 0x0F},  // kept to 8 bits
      {2, 0x05, EffectType::VolumeSlide, 0x20, 0x50},
      {3, 0x06, EffectType::VolumeSlide, 0xF3, 0xF6},
      {4, 0x01, EffectType::VolumeSlide, 0xF1, 0x01},
      {4, 0x16, EffectType::VolumeSlide, 0x0B, 0x06},
      {11, 0x03, EffectType::PitchSlideUp, 0xF3, 0xF3},
      {11, 0x08, EffectType::PitchSlideUp, 0xF2, 0xF8},
      {12, 0x02, EffectType::PitchSlideUp, 0xF2, 0x02},
      {12, 0x20, EffectType::PitchSlideUp, 0x08, 0x20},
      {13, 0x08, EffectType::PitchSlideDown, 0xF2, 0xF8},
      {14, 0x20, EffectType::PitchSlideDown, 0x08, 0x20},
      {15, 0x20, EffectType::SlideToNote, 0x08, 0x20},
      {16, 0x35, EffectType::SlideToNoteAndVolumeSlide, 0x30, 0x30},
      {17, 0x03, EffectType::ExtendedGroupS, 0x11, 0x11},
      {18, 0x50, EffectType::SlideToNoteAndVolumeSlide, 0x05, 0x05},
      {19, 0x72, EffectType::ExtendedGroupS, 0x72, 0x72},
      {21, 0x44, EffectType::Vibrato, 0x44, 0x44},
      {22, 0x12, EffectType::ExtendedGroupS, 0x32, 0x32},
      {23, 0x03, EffectType::VibratoAndVolumeSlide, 0xF3, 0xF3},
      {24, 0x30, EffectType::VibratoAndVolumeSlide, 0x30, 0x30},
      {31, 0x21, EffectType::Tremolo, 0x21, 0x21},
      {32, 0x13, EffectType::ExtendedGroupS, 0x43, 0x43},
      {42, 0x04, EffectType::Retrigger, 0x04, 0x04},
      {43, 0x23, EffectType::ExtendedGroupS, 0xC3, 0xC3},
      {44, 0x24, EffectType::ExtendedGroupS, 0xD4, 0xD4},
      {52, 0x10, EffectType::PatternBreak, 0x00, 0x00},
      {53, 0x12, EffectType::ExtendedGroupS, 0xB2, 0xB2},
      {54, 0x13, EffectType::ExtendedGroupS, 0xE3, 0xE3},
      {61, 0x04, EffectType::SetSpeed, 0x04, 0x04},
      {62, 0x90, EffectType::SetTempo, 0x90, 0x90},
      {71, 0x37, EffectType::Arpeggio, 0x37, 0x37},
      {72, 0x15, EffectType::ExtendedGroupS, 0x25, 0x25},
      {73, 0x1C, EffectType::ExtendedGroupS, 0x8C, 0x8C},
      {99, 0x07, EffectType::None, 0x07, 0x07},
  };
  // Each case is one row: flag 0x10 (an effect) for channel 0, then the command and its parameter.
  // Row i of the pattern therefore holds case i.
  std::vector<PsmBytes> rows;
  for (const Case& c : cases)
    rows.push_back({0x10, 0, c.command, c.param});
  // The two commands that read further bytes, each followed by an entry that must still be found.
  rows.push_back({0x10, 0, 41, 0x99, 0x20, 0x77, 0x80, 1, 0x40});
  rows.push_back({0x10, 0, 51, 0x08, 0x55, 0x80, 1, 0x40});
  const auto rowCount = static_cast<std::uint16_t>(rows.size());
  for (const bool sinaria : {false, true}) {
    SCOPED_TRACE(sinaria ? "Sinaria" : "standard");
    const std::string name = sinaria ? "PATT0000" : "P0  ";
    const auto bytes = build_psm({psm_song("S", 2, {psm_opcodes(psm_concat({kFixedOpcode, psm_order(name)}))}),
                                  psm_pattern(name, rowCount, rows)});
    const auto loaded = load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    const Pattern& pattern = loaded.sndFile->m_Patterns[0];
    ASSERT_EQ(pattern.GetNumRows(), rowCount);
    for (std::size_t i = 0; i < std::size(cases); i++) {
      const Case& c = cases[i];
      const PatternCell& cell = pattern.GetCell(static_cast<std::uint32_t>(i), 0);
      EXPECT_EQ(cell.command, c.effect) << "command " << int(c.command) << " " << int(c.param);
      EXPECT_EQ(cell.param, sinaria ? c.sinaria : c.standard) << "command " << int(c.command) << " " << int(c.param);
    }
    // The two extra rows are the last two of the pattern.
    const std::uint32_t offsetRow = rowCount - 2u, jumpRow = rowCount - 1u;
    EXPECT_EQ(pattern.GetCell(offsetRow, 0).command, EffectType::SampleOffset);
    EXPECT_EQ(pattern.GetCell(offsetRow, 0).param, 0x20);
    // The note byte 0x40 gives 4 × 12 + 13 = 61 in the standard variant and 0x40 + 36 = 100 in
    // Sinaria.
    EXPECT_EQ(pattern.GetCell(offsetRow, 1).note, sinaria ? 0x40 + 36 : 4 * 12 + 13);
    EXPECT_EQ(pattern.GetCell(jumpRow, 0).command, EffectType::PositionJump);
    EXPECT_EQ(pattern.GetCell(jumpRow, 0).param, 4);
    // Both rows carry the same note byte, so after command 51 the note is read like the one after
    // command 41.
    EXPECT_EQ(pattern.GetCell(jumpRow, 1).note, pattern.GetCell(offsetRow, 1).note);
  }
}

// Flag 0x80 is a note, 0x40 an instrument, 0x20 a volume and 0x10 an effect. The note 0x35 gives 3
// × 12 + 5 + 13 = 54, instrument 4 becomes 5, and volume 127 becomes (127 + 1) / 2 = 64. On
// channel 9, volume 20 becomes 10.
TEST(PSMLoader, PatternCells) {
  const auto bytes = one_song_psm({
      psm_pattern("P0  ", 3,
                  {
                      {0xE0, 0, 0x35, 4, 127,  // note 3 * 12 + 5 + 13, instrument 5, volume 64
                       0x80, 1, 0xFF,          // note cut
                       0xA0, 9, 0x81, 20,      // channel 9 folds into the last; note 0x81 as read
                       0x80},                  // fewer than 3 bytes left: ignored
                      {},
                      {0x20, 2, 0},  // volume 0 -> (0 + 1) / 2
                  }),
      psm_pattern("P1  ", 2, {{0x80, 0, 0x10}}),
  });
  PsmBytes wrongLength = psm_pattern("P2  ", 1, {{0x80, 0, 0x10}});
  // Pattern P2 must then be rejected. P3, with 2000 rows, exceeds what a pattern may hold and is
  // not made either.
  wrongLength[8] ^= 1;  // the stored length no longer matches the chunk
  PsmBytes full = psm_concat({bytes, wrongLength, psm_pattern("P3  ", 2000, {})});
  const auto loaded = load_module(full);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetCell(0, 0).note, 54);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 5);
  EXPECT_EQ(pattern.GetCell(0, 0).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(0, 0).vol, 64);
  EXPECT_EQ(pattern.GetCell(0, 1).note, NoteCut);
  EXPECT_EQ(pattern.GetCell(0, 3).note, 0x81);
  EXPECT_EQ(pattern.GetCell(0, 3).vol, 10);
  EXPECT_EQ(pattern.GetCell(2, 2).vol, 0);
  EXPECT_EQ(pattern.GetCell(2, 2).volcmd, VolumeEffectType::SetVolume);
  EXPECT_TRUE(sndFile.m_Patterns.IsValidIndex(1));
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(2));
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(3));  // more rows than a pattern may hold
}

TEST(PSMLoader, SinariaVariant) {
  PsmSampleSpec sample;
  sample.sinaria = true;
  sample.name = "sinaria";
  sample.number = 1;
  sample.flags = 0x80;
  sample.length = 3;
  sample.loopStart = 0;
  sample.loopEnd = 3;  // exclusive in this variant
  sample.volume = 10;
  sample.rate = 22050;
  sample.data = {5, 0, 0};
  const auto bytes =
      build_psm({psm_song("SINARIA", 2, {psm_opcodes(psm_concat({kFixedOpcode, psm_order("PATT0003")}))}),
                 psm_sample(sample), psm_pattern("PATT0003", 1, {{0x80, 0, 0x10, 0x80, 1, 0x60}})});
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Epic MegaGames MASI (New Version / Sinaria)");
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{3}));
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(3));
  EXPECT_EQ(sndFile.m_Patterns[3].GetCell(0, 0).note, 0x10 + 36);
  EXPECT_EQ(sndFile.m_Patterns[3].GetCell(0, 1).note, 0x60);  // as read
  const SampleRecord& smp = sndFile.m_Samples[2];
  EXPECT_EQ(std::string(sndFile.m_szNames[2].data()), "sinaria");
  EXPECT_EQ(smp.m_loopEnd, 3u);
  EXPECT_EQ(smp.m_c5Rate, 22050u);
  EXPECT_EQ(smp.m_volume, 22);
  ASSERT_NE(smp.m_data, nullptr);
  EXPECT_EQ(smp.Frames<std::int8_t>()[2], 5);
}

// Each song keeps its own order list; since the module has one set of defaults, the first pattern
// of each song carries its speed, tempo and (when the songs differ there) channel panning.
TEST(PSMLoader, SeveralSongs) {
  // Each song has two channels, and its opcodes are kFixedOpcode, speed, tempo, an optional
  // panning opcode and the orders.
  const auto song = [](const char* name, std::uint8_t speed, std::uint8_t tempo, const PsmBytes& panning,
                       const PsmBytes& orders) {
    return psm_song(name, 2, {psm_opcodes(psm_concat({kFixedOpcode, {7, speed, 8, tempo}, panning, orders}))});
  };
  const auto bytes = build_psm({
      song("FIRST", 3, 100, {13, 1, 0, 2}, psm_order("P0  ")),                                       // ch1 surround
      song("EMPTY", 9, 99, {}, {}),                                                                  // not kept
      song("SECOND", 4, 150, {13, 0, 0x40, 0}, psm_concat({psm_order("P0  "), psm_order("P1  ")})),  // ch0 pan 192
      psm_pattern("P0  ", 4, {{}, {}, {}, {}}),
      psm_pattern("P1  ", 4, {{}, {}, {}, {}}),
  });
  const auto loaded = load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  // "EMPTY" has no orders, so only two sequences are kept. The defaults come from the first song:
  // speed 3 and tempo 100 × 10000.
  ASSERT_EQ(sndFile.m_Sequences.GetNumSequences(), 2u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 3u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1000000u);
  EXPECT_EQ(zrk::ustring_bytes(sndFile.m_Sequences(1).GetName()), "SECOND");

  // The shared pattern was copied for the first song.
  const std::uint16_t firstPattern = sndFile.m_Sequences(0)[0];
  EXPECT_NE(firstPattern, 0);
  EXPECT_EQ(sndFile.m_Sequences(1).Entries(), (std::vector<std::uint16_t>{0, 1}));
  struct Expected {
    std::uint16_t pattern;
    std::uint8_t speed, tempo;
    const char* channel0;
    const char* channel1;
  };
  const Expected songs[] = {
      {firstPattern, 3, 100, "pan 128", "surround"},
      {0, 4, 150, "pan 192", "pan 128"},
  };
  for (const Expected& e : songs) {
    SCOPED_TRACE(e.pattern);
    const Pattern& pattern = sndFile.m_Patterns[e.pattern];
    EXPECT_EQ(row0_panning(pattern, 0), e.channel0);
    EXPECT_EQ(row0_panning(pattern, 1), e.channel1);
    const auto speed = find_command(pattern, 2, EffectType::SetSpeed);
    const auto tempo = find_command(pattern, 2, EffectType::SetTempo);
    ASSERT_TRUE(speed && tempo);
    EXPECT_EQ(speed->param, e.speed);
    EXPECT_EQ(tempo->param, e.tempo);
  }
  // The second song's other pattern is untouched.
  EXPECT_FALSE(find_command(sndFile.m_Patterns[1], 2, EffectType::SetSpeed));
}

// A song that declares no channels must still give the module a channel to play its notes in.
TEST(PSMLoader, SongWithoutChannelsGetsOne) {
  // A channel count of 0. The note on channel 2 folds into the one channel, and its byte 0x40
  // gives 4 × 12 + 13 = 61.
  const auto loaded = load_module(one_song_psm({psm_pattern("P0  ", 1, {{0x80, 2, 0x40}})}, 0));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->m_nChannels, 1);
  ASSERT_TRUE(loaded.sndFile->m_Patterns.IsValidIndex(0));
  EXPECT_EQ(loaded.sndFile->m_Patterns[0].GetCell(0, 0).note, 4 * 12 + 13);
}

TEST(PSMLoader, TruncatedCopiesLoadCleanly) {
  PsmSampleSpec sample;
  sample.length = 8;
  sample.data = PsmBytes(8, 3);
  // The pattern row holds commands 41 and 51, whose extra bytes let some cuts land inside a
  // command. The two songs differ in panning, so the pattern-copy path runs as well.
  const auto bytes = build_psm(
      {psm_song("S", 2, {psm_opcodes(psm_concat({kFixedOpcode, {13, 0, 0, 0}, psm_order("P0  ")}))}),
       psm_song("T", 2, {psm_opcodes(psm_concat({kFixedOpcode, {13, 0, 0x40, 0}, psm_order("P0  ")}))}),
       psm_sample(sample), psm_pattern("P0  ", 2, {{0xF0, 0, 0x30, 0, 64, 41, 1, 2, 3}, {0x10, 1, 51, 2, 0}})});
  korvane_test::expect_cut_copies_load_cleanly(bytes, 3);
}

// Every row starts with its 2-byte size: a pattern keeps no more rows than half its remaining bytes,
// and one without rows is not made.
TEST(PSMLoader, PatternsKeepOnlyTheRowsTheirDataHolds) {
  // P0's single row is 3 bytes plus its 2-byte size, 5 bytes, so 5 / 2 keeps 2 rows. Its note 0x10
  // gives 1 × 12 + 13 = 25. P1 has no bytes and is not made. P2's two empty rows fit exactly. The
  // log counts P0 and P1.
  const auto loaded = load_module(one_song_psm(
      {psm_pattern("P0  ", 64, {{0x80, 0, 0x10}}), psm_pattern("P1  ", 1024, {}), psm_pattern("P2  ", 2, {{}, {}})}));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 2u);  // 5 bytes
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 1 * 12 + 13);
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(1));
  EXPECT_EQ(sndFile.m_Patterns[2].GetNumRows(), 2u);
  EXPECT_EQ(loaded.log->messages,
            std::vector<std::string>{
                "2 2 patterns are truncated, the first is pattern 0: only the rows their data holds were kept."});
}

// ---- old form -------------------------------------------------------------------------------------

TEST(PSM16Loader, Probe) {
  struct Case {
    const char* what;
    void (*change)(Psm16Spec&);
    HeaderProbeResult expected;
  };
  // Each case changes one header field. The load below must succeed exactly when the probe
  // matches.
  const Case cases[] = {
      {"valid", [](Psm16Spec&) {}, ProbeMatch},
      {"format version 1", [](Psm16Spec& s) { s.formatVersion = 1; }, ProbeMatch},
      {"format version 2", [](Psm16Spec& s) { s.formatVersion = 2; }, ProbeNoMatch},
      {"pattern version 1", [](Psm16Spec& s) { s.patternVersion = 1; }, ProbeNoMatch},
      {"song type 1", [](Psm16Spec& s) { s.songType = 1; }, ProbeNoMatch},
      {"song type 4", [](Psm16Spec& s) { s.songType = 4; }, ProbeMatch},
      {"no 0x1A", [](Psm16Spec& s) { s.endOfHeader = 0; }, ProbeNoMatch},
      {"128 channels", [](Psm16Spec& s) { s.channelsProcessed = 128; }, ProbeNoMatch},
      {"no channels", [](Psm16Spec& s) { s.channelsPlayed = s.channelsProcessed = 0; }, ProbeNoMatch},
      {"channels processed only", [](Psm16Spec& s) { s.channelsPlayed = 0; }, ProbeMatch},
  };
  for (const Case& c : cases) {
    Psm16Spec spec;
    c.change(spec);
    const auto bytes = build_psm16(spec);
    const std::uint64_t size = bytes.size();
    EXPECT_EQ(CSoundFile::ProbePSM16(zrk::IO::MemoryReader(bytes), &size), c.expected) << c.what;
    EXPECT_EQ(load_module(bytes).ok, c.expected == ProbeMatch) << c.what;
  }
  const auto bytes = build_psm16({});
  // With only 145 bytes and no file size, the probe asks for more data.
  EXPECT_EQ(CSoundFile::ProbePSM16(zrk::IO::MemoryReader(bytes.data(), 145), nullptr), ProbeNeedMoreData);
}

TEST(PSM16Loader, HeaderOrdersPanningAndComment) {
  Psm16Spec spec;
  spec.title = "old song";
  spec.channelsPlayed = 3;
  spec.channelsProcessed = 5;
  spec.masterVolume = 40;
  spec.speed = 5;
  spec.tempo = 130;
  spec.orders = {0, 2, 1};
  spec.pan = PsmBytes(32, 7);
  spec.pan[0] = 0;
  // The pan byte 0xFF counts as 15 and gives 0. A value n gives ((15 - n) × 256 + 8) / 15: 0 gives
  // 256 and 7 gives 137.
  spec.pan[1] = 0xFF;  // only the low nibble counts
  spec.comment = "line one\r\nline two";
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypePsm);
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Epic MegaGames MASI (Old Version)");
  EXPECT_EQ(sndFile.m_modFormat.type, "psm");
  EXPECT_EQ(sndFile.m_songName, "old song");
  // The channel count comes from the processed channels (5), not the played ones (3).
  EXPECT_EQ(sndFile.m_nChannels, 5);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 40u);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 5u);
  // A tempo of 130 is stored scaled by 10000.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1300000u);
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{0, 2, 1}));
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 256);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[31].m_pan, 137);  // (8 x 256 + 8) / 15
  // Each "\r\n" line break of the comment is kept as a single "\r".
  EXPECT_EQ(static_cast<const std::string&>(sndFile.m_songMessage), "line one\rline two");

  spec.masterVolume = 0xFF;
  // A master volume of 0xFF does not pass through as the preamp; it gives 48.
  EXPECT_EQ(load_module(build_psm16(spec)).sndFile->m_nSamplePreAmp, 48u);
}

TEST(PSM16Loader, MissingBlocksAreSkipped) {
  Psm16Spec spec;
  // With no order, pan, sample or pattern blocks, the reader must still find the comment behind
  // them.
  spec.orderBlock = spec.panBlock = spec.sampleBlock = spec.patternBlock = false;
  spec.comment = "still read";
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(static_cast<const std::string&>(loaded.sndFile->m_songMessage), "still read");
  // Without patterns the comment is not read either.
  EXPECT_TRUE(load_module(build_psm16(spec), LoadSamples).sndFile->m_songMessage.empty());
}

TEST(PSM16Loader, Samples) {
  Psm16Spec spec;
  auto& s = spec.samples;
  s.resize(6);
  // The deltas 1, 1, 1 give frames 1, 2, 3.
  s[0] = {"delta", 1, 0x00, 3, 0, 0, 0x70, 80, 8363, {1, 1, 1}};
  // Four bytes of 16-bit data make 2 frames: 0x00 0x10 is 0x1000, and 0xFF 0xFF is -1.
  s[1] = {"sixteen", 2, 0x04 | 0x20 | 0x80, 4, 0, 2, 0x78, 64, 8363, {0x00, 0x10, 0xFF, 0xFF}};
  s[2] = {"unsigned", 3, 0x08 | 0x10, 2, 0, 0, 0x70, 64, 8363, {0x80, 0x81}};
  s[3] = {"signed", 4, 0x01, 1, 0, 0, 0x70, 64, 8363, {0xFB}};
  s[4] = {"again", 1, 0x00, 1, 0, 0, 0x70, 64, 8363, {9}};  // slot 1 already has data
  // Slot 1 is already taken and number 0 names no slot, so only 4 samples are made.
  s[5] = {"nowhere", 0, 0x00, 1, 0, 0, 0x70, 64, 8363, {9}};
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  EXPECT_EQ(sndFile.m_nSamples, 4);
  const auto& smp = sndFile.m_Samples;
  EXPECT_EQ(std::string(sndFile.m_szNames[1].data()), "delta");
  EXPECT_EQ(std::string(smp[1].m_fileName), "file.smp");
  EXPECT_EQ(smp[1].m_volume, 256);
  EXPECT_EQ(smp[1].m_c5Rate, 8363u);
  EXPECT_EQ(smp[1].Frames<std::int8_t>()[2], 3);

  EXPECT_EQ(smp[2].m_length, 2u);
  EXPECT_NE(smp[2].m_flags & SampleFlag16Bit, 0);
  EXPECT_NE(smp[2].m_flags & SampleFlagLoop, 0);
  EXPECT_NE(smp[2].m_flags & SampleFlagPingPongLoop, 0);
  EXPECT_EQ(smp[2].Frames<std::int16_t>()[0], 0x1000);
  EXPECT_EQ(smp[2].Frames<std::int16_t>()[1], -1);
  EXPECT_NEAR(smp[2].m_c5Rate, 8363 * std::pow(2.0, -8.0 / 192.0), 1.0);  // finetune 0x78

  // 0x81 read as unsigned becomes 1, with no delta decoding applied.
  EXPECT_EQ(smp[3].Frames<std::int8_t>()[1], 1);   // unsigned wins over delta
  EXPECT_EQ(smp[4].Frames<std::int8_t>()[0], -5);  // a flag of its own: signed

  // Without sample data nothing holds the slot, so the later header replaces the earlier one.
  const auto headersOnly = load_module(build_psm16(spec), LoadPatterns);
  ASSERT_TRUE(headersOnly.ok);
  EXPECT_EQ(std::string(headersOnly.sndFile->m_szNames[1].data()), "again");
}

TEST(PSM16Loader, Patterns) {
  Psm16Spec spec;
  spec.channelsPlayed = spec.channelsProcessed = 4;
  spec.patterns.resize(3);
  spec.patterns[0].rows = 32;
  // Flags 0x80 (note and instrument), 0x40 (volume) and 0x20 (effect) combine with a channel in
  // the low 5 bits. The note 12 gives 12 + 36 = 48, and volume 70 becomes 64. Command 40 reads
  // three bytes and keeps the middle one, 0x33.
  spec.patterns[0].data = {
      0x80 | 0x40 | 0x20 | 1,
      12,
      2,
      70,
      40,
      0x99,
      0x33,
      0x44,  // note, instrument, volume, offset 0x33
      0x80 | 31,
      1,
      1,  // channel 31 folds into the last channel
      0,
      0x20,
      1,
      3,  // volume slide
      0x20 | 2,
      99,
      5,
      0,
  };
  // The tracker stores every row, the empty ones as their end byte alone.
  spec.patterns[0].data.insert(spec.patterns[0].data.end(), 30, 0);
  // A size of 3 leaves the pattern without data, so pattern 1 is not made.
  spec.patterns[1].sizeOverride = 3;  // nothing to cut: the next header follows at once
  spec.patterns[2].rows = 64;
  spec.patterns[2].data = {0x80, 1, 1, 0};
  spec.patterns[2].data.insert(spec.patterns[2].data.end(), 63, 0);
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  const Pattern& first = sndFile.m_Patterns[0];
  ASSERT_EQ(first.GetNumRows(), 32u);
  const PatternCell& cell = first.GetCell(0, 1);
  EXPECT_EQ(cell.note, 48);
  EXPECT_EQ(cell.instr, 2);
  EXPECT_EQ(cell.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(cell.vol, 64);
  EXPECT_EQ(cell.command, EffectType::SampleOffset);
  EXPECT_EQ(cell.param, 0x33);
  EXPECT_EQ(first.GetCell(0, 3).note, 37);
  EXPECT_EQ(first.GetCell(1, 0).command, EffectType::VolumeSlide);
  EXPECT_EQ(first.GetCell(1, 0).param, 0x3F);
  EXPECT_EQ(first.GetCell(1, 2).command, EffectType::None);
  EXPECT_EQ(first.GetCell(1, 2).param, 5);
  // The 32-row pattern gets a break to row 0 on its last row. The 64-row pattern 2 gets none.
  const auto patternBreak = find_command(first, 4, EffectType::PatternBreak);
  ASSERT_TRUE(patternBreak);
  EXPECT_EQ(patternBreak->row, 31u);
  EXPECT_EQ(patternBreak->param, 0);

  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(1));
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(2));
  EXPECT_EQ(sndFile.m_Patterns[2].GetCell(0, 0).note, 37);
  EXPECT_FALSE(find_command(sndFile.m_Patterns[2], 4, EffectType::PatternBreak));
}

TEST(PSM16Loader, EffectConversion) {
  struct Case {
    std::uint8_t command, param;
    EffectType effect;
    std::uint8_t expected;
  };
  // The second column is the command as stored, the last the expected parameter. Command 5 is
  // unknown, so its parameter is kept with no effect.
  const Case cases[] = {
      {1, 0x03, EffectType::VolumeSlide, 0x3F},
      {2, 0x03, EffectType::VolumeSlide, 0x30},
      {3, 0x03, EffectType::VolumeSlide, 0xF3},
      {4, 0x13, EffectType::VolumeSlide, 0x03},
      {10, 0x02, EffectType::PitchSlideUp, 0xF2},
      {11, 0x12, EffectType::PitchSlideUp, 0x12},
      {12, 0x02, EffectType::PitchSlideDown, 0xF2},
      {13, 0x12, EffectType::PitchSlideDown, 0x12},
      {14, 0x20, EffectType::SlideToNote, 0x20},
      {15, 0x01, EffectType::ExtendedGroupS, 0x11},
      {16, 0x04, EffectType::SlideToNoteAndVolumeSlide, 0x40},
      {17, 0x14, EffectType::SlideToNoteAndVolumeSlide, 0x04},
      {20, 0x44, EffectType::Vibrato, 0x44},
      {21, 0x02, EffectType::ExtendedGroupS, 0x32},
      {22, 0x04, EffectType::VibratoAndVolumeSlide, 0x40},
      {23, 0x14, EffectType::VibratoAndVolumeSlide, 0x04},
      {30, 0x21, EffectType::Tremolo, 0x21},
      {31, 0x02, EffectType::ExtendedGroupS, 0x42},
      {41, 0x13, EffectType::Retrigger, 0x03},
      {42, 0x03, EffectType::ExtendedGroupS, 0xC3},
      {43, 0x03, EffectType::ExtendedGroupS, 0xD3},
      {50, 0x02, EffectType::PositionJump, 0x02},
      {51, 0x10, EffectType::PatternBreak, 0x10},
      {52, 0x02, EffectType::ExtendedGroupS, 0xB2},
      {53, 0x02, EffectType::ExtendedGroupS, 0xE2},
      {60, 0x04, EffectType::SetSpeed, 0x04},
      {61, 0x90, EffectType::SetTempo, 0x90},
      {70, 0x37, EffectType::Arpeggio, 0x37},
      {71, 0x15, EffectType::ExtendedGroupS, 0x25},
      {72, 0x1C, EffectType::ExtendedGroupS, 0x8C},
      {5, 0x07, EffectType::None, 0x07},
  };
  Psm16Spec spec;
  spec.patterns.resize(1);
  for (const Case& c : cases)
    spec.patterns[0].data.insert(spec.patterns[0].data.end(), {0x20, c.command, c.param, 0});
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  const Pattern& pattern = loaded.sndFile->m_Patterns[0];
  for (std::size_t i = 0; i < std::size(cases); i++) {
    const PatternCell& cell = pattern.GetCell(static_cast<std::uint32_t>(i), 0);
    EXPECT_EQ(cell.command, cases[i].effect) << "command " << int(cases[i].command);
    EXPECT_EQ(cell.param, cases[i].expected) << "command " << int(cases[i].command);
  }
}

TEST(PSM16Loader, TruncatedCopiesLoadCleanly) {
  Psm16Spec spec;
  spec.samples.push_back({"s", 1, 0x04, 8, 0, 4, 0x70, 64, 8363, PsmBytes(8, 1)});
  spec.patterns.resize(1);
  spec.patterns[0].rows = 8;
  // The row holds a note, instrument, volume and a three-byte offset command, followed by a
  // command 51 row, so the cuts land inside both.
  spec.patterns[0].data = {0xE1, 1, 1, 20, 40, 1, 2, 3, 0, 0x20, 51, 0, 0};
  spec.comment = "text";
  korvane_test::expect_cut_copies_load_cleanly(build_psm16(spec), 5);
}

// Every row ends with a 0 byte within the stored size, never in the padding: a pattern keeps no more
// rows than that, and one whose size holds no data is not made.
TEST(PSM16Loader, PatternsKeepOnlyTheRowsTheirDataHolds) {
  Psm16Spec spec;
  // A 64-row pattern with one stored row, and a 255-row pattern with no data. Only the first is
  // made, cut to the rows its data holds. The log counts both.
  spec.patterns = {{64, {0x80, 1, 1, 0}}, {255, {}}};
  const auto loaded = load_module(build_psm16(spec));
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sndFile = *loaded.sndFile;
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(0));
  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 4u);
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 37);
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(1));
  EXPECT_EQ(loaded.log->messages,
            std::vector<std::string>{
                "2 2 patterns are truncated, the first is pattern 0: only the rows their data holds were kept."});
}

// ---- corpus ---------------------------------------------------------------------------------------

// Both forms share the extension.
TEST(PsmCorpus, RealFilesLoadAndPlay) { korvane_test::expect_corpus_files_load_and_play({".psm"}, "psm"); }

// The corpus-wide load and seek tests run the damaged files under the sanitizers; this one makes sure
// they reach these readers and that what loads of them also plays.
TEST(PsmCorpus, DamagedFilesLoadAsPsmOrNotAtAll) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0, loadedFiles = 0;
  for (const auto& [name, bytes] : korvane_test::corpus_files("hostile", ".psm")) {
    SCOPED_TRACE(name);
    files++;
    const auto loaded = load_module(bytes);
    // A load must succeed exactly when the module received a type. A failed load must not leave a
    // typed module behind.
    EXPECT_EQ(loaded.ok, loaded.sndFile->GetType() != ModTypeNone);
    if (!loaded.ok)
      continue;
    loadedFiles++;
    EXPECT_EQ(loaded.sndFile->m_modFormat.type, "psm");
    korvane_test::renders_sound(*loaded.sndFile, 2);
  }
  // The hostile corpus must hold .psm files, and at least one must load, or the loop proved
  // nothing.
  EXPECT_GT(files, 0);
  EXPECT_GT(loadedFiles, 0);
}

}  // namespace
