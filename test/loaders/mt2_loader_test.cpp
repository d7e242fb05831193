// The MadTracker 2 reader on files built in code: header and patterns, the cell conversion, packed
// data, tempo, extra chunks, drums, instruments, samples, automation and damaged files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/cell_checks.hpp"
#include "support/module_loading.hpp"
#include "support/mt2_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_mt2;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::Mt2ChunkSpec;
using korvane_test::Mt2Entry;
using korvane_test::Mt2PatternSpec;
using korvane_test::Mt2Spec;

// Tempo values are kept scaled by 10000, so 125 BPM is 1250000 and 65535 BPM is this constant.
// Saturating tempo cases expect exactly this value.
constexpr std::uint32_t kMaxTempo = 655350000;  // 65535 BPM, where the load path stops

// Copies every byte of the string, including embedded NULs when the string was built with an
// explicit length, as several chunk bodies below are.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Concatenates the byte vectors in argument order. It assembles chunk bodies, packed pattern data
// and automation blocks from smaller parts.
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Little-endian 32-bit encoding: 0x12345678 becomes 78 56 34 12, the same byte order the probe
// cases use when they patch header fields by offset.
std::vector<std::uint8_t> Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Little-endian 16-bit encoding, e.g. 0x4000 becomes 00 40, the master volume word of the TRKS
// chunk.
std::vector<std::uint8_t> Le16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// Writes the double's IEEE bit pattern as eight little-endian bytes, low word first. The BPM+
// cases pass ordinary, tiny, infinite and NaN values through it.
std::vector<std::uint8_t> DoubleLe(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return Join({Le32(static_cast<std::uint32_t>(bits)), Le32(static_cast<std::uint32_t>(bits >> 32))});
}

// One plain pattern of `rows` rows holding the given entries.
Mt2PatternSpec PlainPattern(std::uint16_t rows, std::uint16_t channels,
                            const std::vector<korvane_test::Mt2PlacedEntry>& entries) {
  // Plain data holds 7 bytes per channel for each row, so a 4-row, 4-channel pattern is 112 bytes.
  // Unlisted entries stay zero and read back as empty cells.
  return {rows, korvane_test::mt2_plain_data(rows, channels, entries)};
}

// Default spec plus one empty 4-row pattern. Cases that only look at header fields, chunks,
// instruments or samples start from it.
Mt2Spec SmallSong() {
  Mt2Spec spec;
  spec.patterns.push_back(PlainPattern(4, spec.channels, {}));
  return spec;
}

// A sample with a header, the given flags and stored bytes.
korvane_test::Mt2SampleSpec Sample(const std::string& name, std::vector<std::uint8_t> data = {0, 0},
                                   std::uint8_t flags = 0) {
  korvane_test::Mt2SampleSpec sample;
  sample.name = name;
  sample.flags = flags;
  sample.data = std::move(data);
  return sample;
}

// Builds the file bytes from the spec and sends them through the normal module loading path. The
// result carries the ok flag, the loaded file and its log.
LoadedModule Load(const Mt2Spec& spec) { return load_module(build_mt2(spec)); }

TEST(Mt2Loader, ReadsHeaderOrdersAndPlainPatterns) {
  Mt2Spec spec;
  // The trailing 0xE9 byte is expected back as the UTF-8 pair C3 A9, so the tracker string is
  // converted from a single-byte charset.
  spec.tracker = "MadTracker 2.5 Caf\xE9";
  spec.orders = {0, 1, 0};
  spec.restart = 1;
  // Each placed entry is row, channel, then the seven cell bytes: note, instrument, volume,
  // panning, effect and its two parameters.
  spec.patterns.push_back(PlainPattern(4, spec.channels,
                                       {{0, 0, {1, 1, 0, 0, 0, 0, 0}},     // C-1
                                        {1, 1, {96, 0, 0, 0, 0, 0, 0}},    // B-8
                                        {2, 2, {97, 0, 0, 0, 0, 0, 0}},    // note off
                                        {3, 3, {0, 2, 0, 0, 0, 0, 0}}}));  // instrument alone
  spec.patterns.push_back(PlainPattern(8, spec.channels, {}));
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMt2);
  EXPECT_EQ(sndFile.m_modFormat.type, "mt2");
  // The version word's hex digits give the text, so 0x205 below reads as "2.05".
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "MadTracker 2.50");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "MadTracker 2.5 Caf\xC3\xA9");
  EXPECT_EQ(sndFile.m_modFormat.charset, 22u);
  EXPECT_EQ(sndFile.m_songName, "an mt2 song");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  // 1250000 is 125 BPM in the scaled tempo unit.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_nDefaultRowsPerBeat, 4u);
  // A measure is four beats: 4 rows per beat give 16, as in the clamping cases where 1 gives 4 and
  // 32 gives 128.
  EXPECT_EQ(sndFile.m_nDefaultRowsPerMeasure, 16u);
  EXPECT_EQ(sndFile.m_SongFlags & 0xFFFFu, 0x8018u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 96u);
  EXPECT_EQ(sndFile.m_nSynthVolume, 48u);
  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], 1);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);

  const Pattern& pattern = sndFile.m_Patterns[0];
  ASSERT_EQ(pattern.GetNumRows(), 4u);
  // Stored notes are shifted up by 12, so 1 becomes 13 and 96 becomes 108. Note 97 is a key-off,
  // and 0 leaves the note empty while the instrument byte still loads.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 13);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  EXPECT_EQ(pattern.GetCell(1, 1).note, 108);
  EXPECT_EQ(pattern.GetCell(2, 2).note, NoteKeyOff);
  EXPECT_EQ(pattern.GetCell(3, 3).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(3, 3).instr, 2);
  EXPECT_EQ(sndFile.m_Patterns[1].GetNumRows(), 8u);

  // Reuses the same spec, changing only the version, to check the version text.
  spec.version = 0x205;
  EXPECT_EQ(Load(spec).sndFile->m_modFormat.typeLong, "MadTracker 2.05");
}

// One table row: the stored 7-byte entry and the volume-column and effect-column commands it must
// produce.
struct CellCase {
  const char* what;
  Mt2Entry entry;
  VolumeEffectType volcmd;
  std::uint8_t vol;
  EffectType command;
  std::uint8_t param;
};

TEST(Mt2Loader, ConvertsVolumeEffectAndPanningBytes) {
  using V = VolumeEffectType;
  using E = EffectType;
  // Worked values: volume bytes map by (byte - 0x10) / 2, so 0x10 gives 0, 0x90 gives 64 and 0x91
  // falls outside. Slide bytes keep their low nibble (0xA5 gives 5). Set volume and macro halve p2
  // (0x80 to 0x40, 0x40 to 0x20), while channel volume quarters it (0x80 to 0x20). Portamento
  // 0x80,0x03 puts p2 in the high nibble and the top of p1 in the low one, giving 0x38.
  const std::vector<CellCase> cases = {
      {"volume 0x10 is silence", {0, 0, 0x10, 0, 0, 0, 0}, V::SetVolume, 0, E::None, 0},
      {"volume 0x90 is full", {0, 0, 0x90, 0, 0, 0, 0}, V::SetVolume, 64, E::None, 0},
      {"volume 0x91 is nothing", {0, 0, 0x91, 0, 0, 0, 0}, V::None, 0, E::None, 0},
      {"slide down", {0, 0, 0xA5, 0, 0, 0, 0}, V::VolumeSlideDown, 5, E::None, 0},
      {"slide up", {0, 0, 0xB3, 0, 0, 0, 0}, V::VolumeSlideUp, 3, E::None, 0},
      {"fine down", {0, 0, 0xC2, 0, 0, 0, 0}, V::FineVolumeDown, 2, E::None, 0},
      {"fine up", {0, 0, 0xDF, 0, 0, 0, 0}, V::FineVolumeUp, 15, E::None, 0},
      {"MOD-numbered speed", {0, 0, 0, 0, 0x00, 0x05, 0x0F}, V::None, 0, E::SetSpeed, 5},
      {"MOD-numbered volume slide", {0, 0, 0, 0, 0x00, 0x12, 0x0A}, V::None, 0, E::VolumeSlide, 0x12},
      {"portamento up takes p2 and the top of p1", {0, 0, 0, 0, 0x01, 0x80, 0x03}, V::None, 0, E::PitchSlideUp, 0x38},
      {"tone portamento is capped", {0, 0, 0, 0, 0x03, 0x00, 0x20}, V::None, 0, E::SlideToNote, 0xFF},
      {"vibrato", {0, 0, 0, 0, 0x04, 0x40, 0x35}, V::None, 0, E::Vibrato, 0x34},
      {"set panning", {0, 0, 0, 0, 0x08, 0x80, 0}, V::None, 0, E::SetPanning, 0x80},
      {"surround", {0, 0, 0, 0, 0x08, 0, 2}, V::None, 0, E::ExtendedGroupS, 0x91},
      {"panning 0 with another p2 is nothing", {0, 0, 0, 0, 0x08, 0, 3}, V::None, 0, E::None, 0},
      {"set volume halves", {0, 0, 0, 0, 0x0C, 0, 0x80}, V::None, 0, E::SetVolume, 0x40},
      {"speed keeps the low nibble", {0, 0, 0, 0, 0x0F, 0x13, 0}, V::None, 0, E::SetSpeed, 3},
      {"tempo", {0, 0, 0, 0, 0x0F, 0, 140}, V::None, 0, E::SetTempo, 140},
      {"S3M letter D", {0, 0, 0, 0, 0x10, 0x0F, 'D'}, V::None, 0, E::VolumeSlide, 0x0F},
      {"tremor", {0, 0, 0, 0, 0x1D, 0x21, 0}, V::None, 0, E::Tremor, 0x21},
      {"macro", {0, 0, 0, 0, 0x20, 0, 0x40}, V::None, 0, E::MacroTrigger, 0x20},
      {"masked macro", {0, 0, 0, 0, 0x22, 0, 0xFF}, V::None, 0, E::MacroTrigger, 0x78},
      {"reverse", {0, 0, 0, 0, 0x24, 0, 0}, V::None, 0, E::ExtendedGroupS, 0x9F},
      {"channel volume", {0, 0, 0, 0, 0x80, 0, 0x80}, V::None, 0, E::SetChannelVolume, 0x20},
      {"offset with delay", {0, 0, 0x20, 0, 0x9D, 20, 0x40}, V::OffsetToCue, 8, E::ExtendedGroupS, 0xDF},
      {"unknown effect", {0, 0, 0, 0, 0x05, 1, 1}, V::None, 0, E::None, 0},
      {"pan byte fills a free effect column", {0, 0, 0, 0x40, 0, 0, 0}, V::None, 0, E::SetPanning, 0x40},
      {"pan byte falls back to the volume column",
       {0, 0, 0, 0x80, 0x0C, 0, 0x10},
       V::SetPanning,
       0x20,
       E::SetVolume,
       8},
      {"pan byte is dropped when both are taken", {0, 0, 0x20, 0x80, 0x0C, 0, 0x10}, V::SetVolume, 8, E::SetVolume, 8},
  };
  // Each case builds its own one-row song and places the entry in channel 1, so no other entry can
  // share the checked cell.
  for (const CellCase& test : cases) {
    SCOPED_TRACE(test.what);
    Mt2Spec spec;
    spec.patterns.push_back(PlainPattern(1, spec.channels, {{0, 1, test.entry}}));
    const LoadedModule m = Load(spec);
    ASSERT_TRUE(m.ok);
    // GetCell takes the row first, then the channel.
    const PatternCell& cell = m.sndFile->m_Patterns[0].GetCell(0, 1);
    korvane_test::expect_cell_commands(cell, test.volcmd, test.vol, test.command, test.param);
  }
}

TEST(Mt2Loader, PackedRepeatsStopAtThePatternEndAndMoveOn) {
  using korvane_test::mt2_packed_item;
  Mt2Spec spec;
  // Flag bit 0 selects packed pattern data. The same pattern with the flag cleared is read as
  // plain 7-byte entries.
  spec.flags = 0x01;
  // Channel 0: skip rows 0..61; on row 62 a note repeated 3 times, which leaves only row 63 to copy
  // into; the count runs on into channel 1 at row 2.
  spec.patterns.push_back({64, Join({mt2_packed_item({}, 0x00, 61), mt2_packed_item({1, 1, 0, 0, 0, 0, 0}, 0x03, 3),
                                     mt2_packed_item({2, 0, 0x50, 0, 0, 0, 0}, 0x05), mt2_packed_item({}, 0x00, 255),
                                     mt2_packed_item({}, 0x00, 255), mt2_packed_item({3, 0, 0, 0, 0, 0, 0}, 0x01)})});
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const Pattern& pattern = m.sndFile->m_Patterns[0];
  EXPECT_EQ(pattern.GetCell(61, 0).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(62, 0).note, 13);
  EXPECT_EQ(pattern.GetCell(62, 0).instr, 1);
  EXPECT_EQ(pattern.GetCell(63, 0).note, 13);
  EXPECT_EQ(pattern.GetCell(1, 1).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(2, 1).note, 14);
  // The volume byte 0x50 gives (0x50 - 0x10) / 2 = 32.
  EXPECT_EQ(pattern.GetCell(2, 1).vol, 32);
  EXPECT_EQ(pattern.GetCell(3, 1).note, NoteNone);
  // A skip of 256 rows from row 3 of channel 1 runs past the last channel: nothing more is read.
  for (std::uint16_t chn = 2; chn < 4; chn++) {
    for (std::uint32_t row = 0; row < 64; row++)
      EXPECT_EQ(pattern.GetCell(row, chn).note, NoteNone);
  }
}

TEST(Mt2Loader, ClampsSpeedRowsAndPatternLengths) {
  struct Case {
    std::uint8_t ticks, linesPerBeat;
    std::uint32_t speed, rowsPerBeat, rowsPerMeasure;
  };
  // Each case is ticks, lines per beat, then the expected speed, rows per beat and rows per
  // measure. A 0 is raised to 1. A 40 is lowered to 31 ticks and 32 rows. The third case shows 31
  // and 32 pass unchanged.
  for (const Case& test : {Case{0, 0, 1, 1, 4}, Case{40, 40, 31, 32, 128}, Case{31, 32, 31, 32, 128}}) {
    Mt2Spec spec = SmallSong();
    spec.ticksPerLine = test.ticks;
    spec.linesPerBeat = test.linesPerBeat;
    const LoadedModule m = Load(spec);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->m_nDefaultSpeed, test.speed) << int(test.ticks);
    EXPECT_EQ(m.sndFile->m_nDefaultRowsPerBeat, test.rowsPerBeat) << int(test.linesPerBeat);
    EXPECT_EQ(m.sndFile->m_nDefaultRowsPerMeasure, test.rowsPerMeasure) << int(test.linesPerBeat);
  }

  // 2000 rows load as 1024; a pattern of 0 rows is not made but its (odd-sized) data is skipped.
  Mt2Spec spec;
  spec.channels = 1;
  spec.orders = {0, 1, 2};
  // Row 1500 lies beyond the 1024 rows kept, so this note goes with the cut rows.
  spec.patterns.push_back(PlainPattern(2000, 1, {{1500, 0, {5, 0, 0, 0, 0, 0, 0}}}));
  // Nine filler bytes for a 0-row pattern. Pattern 2's expected note 19 (stored 7 plus 12) only
  // appears if these bytes are stepped over.
  spec.patterns.push_back({0, std::vector<std::uint8_t>(9, 0x33)});
  spec.patterns.push_back(PlainPattern(1, 1, {{0, 0, {7, 0, 0, 0, 0, 0, 0}}}));
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetNumRows(), 1024u);
  EXPECT_FALSE(m.sndFile->m_Patterns.IsValidIndex(1));
  ASSERT_TRUE(m.sndFile->m_Patterns.IsValidIndex(2));
  EXPECT_EQ(m.sndFile->m_Patterns[2].GetCell(0, 0).note, 19);
}

// A plain row takes 7 bytes per channel: a pattern keeps the rows its data reaches, a part row
// included, and one without data is not made. Packed data has no such bound.
TEST(Mt2Loader, PlainPatternsKeepOnlyTheRowsTheirDataHolds) {
  Mt2Spec spec;
  spec.channels = 2;
  spec.orders = {0, 1};
  spec.patterns.push_back(PlainPattern(64, 2, {{2, 1, {5, 0, 0, 0, 0, 0, 0}}}));
  // Two channels of 7 bytes make 14 bytes per row, so 36 bytes cover rows 0 and 1 plus 8 bytes of
  // row 2. That part row still counts, giving 3 rows.
  spec.patterns.back().data.resize(2 * 14 + 8);  // two rows and the first entry of the third
  // 1024 declared rows but no data bytes at all.
  spec.patterns.push_back({1024, {}});
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetNumRows(), 3u);
  EXPECT_FALSE(m.sndFile->m_Patterns.IsValidIndex(1));
  // A single log message covers both short patterns and names the first of them.
  EXPECT_EQ(m.log->messages,
            std::vector<std::string>{
                "2 2 patterns are truncated, the first is pattern 0: only the rows their data holds were kept."});

  // With packed data the same empty body keeps all 1024 declared rows and logs nothing.
  spec.flags = 1;
  const LoadedModule packed = Load(spec);
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(packed.sndFile->m_Patterns[1].GetNumRows(), 1024u);
  EXPECT_TRUE(packed.log->messages.empty());
}

TEST(Mt2Loader, TempoFromSamplesPerTickAndTheBpmChunk) {
  struct Case {
    const char* what;
    std::uint16_t samplesPerTick;
    std::uint8_t ticks, linesPerBeat;
    bool tempoEffect;
    std::vector<std::uint8_t> bpmChunk;  // empty: no "BPM+" chunk
    std::uint32_t tempo;
    TickLengthRule rule;
  };
  // The expected modern values fit BPM = 44100 * 60 / (samples per tick * ticks * lines per beat):
  // 4999 * 6 * 4 = 119976 gives 22.0544 BPM (220544), and 882 gives exactly 125. With a tempo
  // command, 44100 * 2.5 / 1000 = 110.25 BPM (1102500). Two samples with 1 tick and 1 line give
  // 1323000 BPM, above 65535, so it saturates.
  const std::vector<Case> cases = {
      {"4999 samples per tick set the tempo", 4999, 6, 4, false, {}, 220544, TickRuleModern},
      {"5000 leave tempo 125", 5000, 6, 4, false, {}, 1250000, TickRuleClassic},
      {"1 leaves tempo 125", 1, 6, 4, false, {}, 1250000, TickRuleClassic},
      {"tempo commands use the classic formula", 1000, 6, 4, true, {}, 1102500, TickRuleClassic},
      {"a tempo beyond any integer saturates", 2, 1, 1, false, {}, kMaxTempo, TickRuleModern},
      {"the exact samples per tick", 0, 6, 4, false, DoubleLe(882.0), 1250000, TickRuleModern},
      {"a tiny tick length saturates", 0, 6, 4, false, DoubleLe(1e-6), kMaxTempo, TickRuleModern},
      {"an infinite tick length gives no tempo", 0, 6, 4, false, DoubleLe(std::numeric_limits<double>::infinity()),
       1250000, TickRuleModern},
      {"a near-zero tick length is ignored", 0, 6, 4, false, DoubleLe(1e-9), 1250000, TickRuleModern},
      {"not a number is ignored", 0, 6, 4, false, DoubleLe(std::nan("")), 1250000, TickRuleModern},
      {"tempo commands ignore the chunk", 1000, 6, 4, true, DoubleLe(882.0), 1102500, TickRuleClassic},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Mt2Spec spec;
    spec.samplesPerTick = test.samplesPerTick;
    spec.ticksPerLine = test.ticks;
    spec.linesPerBeat = test.linesPerBeat;
    // Effect 0x0F with p2 140 is the tempo command from the cell table. It is placed at row 1,
    // channel 3.
    const Mt2Entry entry = test.tempoEffect ? Mt2Entry{0, 0, 0, 0, 0x0F, 0, 140} : Mt2Entry{};
    spec.patterns.push_back(PlainPattern(2, spec.channels, {{1, 3, entry}}));
    // An empty vector means no chunk. The BPM+ cases set samplesPerTick to 0, so their tempo comes
    // from the double alone.
    if (!test.bpmChunk.empty())
      spec.chunks.push_back({"BPM+", test.bpmChunk});
    const LoadedModule m = Load(spec);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->m_nDefaultTempo, test.tempo);
    EXPECT_EQ(m.sndFile->m_nTempoMode, test.rule);
  }
}

TEST(Mt2Loader, ReadsExtraChunks) {
  Mt2Spec spec = SmallSong();
  spec.patterns.push_back(PlainPattern(2, spec.channels, {}));
  // TRKS begins with a 16-bit master volume. 0x4000 is expected to give pre-amp 64 and synth
  // volume 32, a 0 gives 48 and 24, and the header case without TRKS sees 96 and 48.
  std::vector<std::uint8_t> tracks = Le16(0x4000);
  // Each track record is 1030 bytes led by a 16-bit volume. 32 << 10 gives channel volume 32, and
  // 0xFC00 gives 0xFC00 >> 10 = 63.
  for (const std::uint16_t volume : {32 << 10, 0xFC00}) {
    std::vector<std::uint8_t> record(1030, 0);
    record[0] = static_cast<std::uint8_t>(volume);
    record[1] = static_cast<std::uint8_t>(volume >> 8);
    tracks.insert(tracks.end(), record.begin(), record.end());
  }
  // The short third record is not applied, so channel 2 keeps volume 64.
  tracks.resize(tracks.size() + 1029, 0xFF);  // the third record is one byte short
  // VST2 with a count of 0, so no plug-in data follows. The SUM body has 6 bytes before a
  // NUL-terminated artist name, and the MSG body has one byte before its text.
  spec.chunks = {
      {"VST2", Le32(0)},
      {std::string("SUM\0", 4), Join({std::vector<std::uint8_t>(6, 0), Bytes(std::string("Caf\xE9 Ann\0", 9))})},
      {std::string("MSG\0", 4), Join({{0}, Bytes("line one\r\nline two")})},
      {"PATN", Bytes(std::string("first\0second\0third\0", 19))},
      {"TRKS", tracks},
      {"TRKL", Bytes(std::string("Bass\0Lead with a very long name\0   \0", 36))},
      {"XXXX", Bytes("unknown chunks are passed over")},
  };
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.m_songArtist, "Caf\xC3\xA9 Ann");
  EXPECT_NE(sndFile.m_songMessage.find("line two"), std::string::npos);
  EXPECT_EQ(sndFile.m_songMessage.find('\n'), std::string::npos);  // CRLF became the model's line ends
  EXPECT_EQ(sndFile.m_Patterns[0].GetName(), "first");
  EXPECT_EQ(sndFile.m_Patterns[1].GetName(), "second");
  EXPECT_EQ(sndFile.m_Patterns.Size(), 2);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 64u);
  EXPECT_EQ(sndFile.m_nSynthVolume, 32u);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_volume, 32);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_volume, 63);
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_volume, 64);
  EXPECT_STREQ(sndFile.m_ChannelSettings[0].m_name, "Bass");
  EXPECT_STREQ(sndFile.m_ChannelSettings[1].m_name, "Lead with a very lo");
  EXPECT_STREQ(sndFile.m_ChannelSettings[2].m_name, "");

  // The tracker's placeholder is no artist; a longer name that starts with it is one.
  for (const auto& [user, artist] :
       {std::pair<std::string, std::string>{"Unregistered", ""}, {"Unregistered user", "Unregistered user"}}) {
    // Swaps in a SUM chunk with just a NUL-terminated user name and a TRKS chunk holding only a
    // master volume of 0, with no track records.
    spec.chunks = {{std::string("SUM\0", 4), Join({std::vector<std::uint8_t>(6, 0), Bytes(user), {0}})},
                   {"TRKS", Le16(0)}};
    const LoadedModule named = Load(spec);
    ASSERT_TRUE(named.ok);
    EXPECT_EQ(named.sndFile->m_songArtist, artist);
    EXPECT_EQ(named.sndFile->m_nSamplePreAmp, 48u);  // master volume 0
    EXPECT_EQ(named.sndFile->m_nSynthVolume, 24u);
  }
}

// Builds one 32-byte drum row in which each of the 8 drums owns 4 bytes. The two given bytes go
// first, so drum 7 fills bytes 28 and 29.
std::array<std::uint8_t, 32> DrumRow(std::initializer_list<std::pair<int, std::array<std::uint8_t, 2>>> hits) {
  std::array<std::uint8_t, 32> row{};
  for (const auto& [drum, bytes] : hits) {
    row[drum * 4] = bytes[0];
    row[drum * 4 + 1] = bytes[1];
  }
  return row;
}

TEST(Mt2Loader, DrumsBecomeChannelsInstrumentsAndPatternCopies) {
  Mt2Spec spec;
  spec.channels = 2;
  spec.orders = {0, 0, 1};
  spec.patterns.push_back(PlainPattern(4, 2, {{0, 0, {1, 0, 0, 0, 0, 0, 0}}}));
  spec.patterns.push_back(PlainPattern(4, 2, {}));
  spec.instruments.push_back({});
  spec.instruments[0].name = "own";
  spec.instruments[0].hasData = false;
  // Sample flag 0x08 marks play without interpolation. Drum 1 points at this sample.
  spec.samples = {Sample("no interpolation", {0, 0}, 0x08), Sample("plain")};
  korvane_test::Mt2DrumSpec drums;
  // Zero-based sample per drum. Drum d's instrument maps note 60 to samples[d] + 1, so drum 1 uses
  // sample 1 and the rest use sample 2.
  drums.samples = {1, 0, 1, 1, 1, 1, 1, 1};
  // The drum order runs beside the song order. Order 0 pairs pattern 0 with drum pattern 0, order
  // 1 pairs pattern 0 with drum pattern 1, and order 2 pairs pattern 1 with drum pattern 0.
  drums.patternOrder[0] = 0;
  drums.patternOrder[1] = 1;
  drums.patternOrder[2] = 0;
  drums.patterns = {
      {DrumRow({{0, {0x80, 0x7F}}}), DrumRow({{1, {0x83, 0xFF}}, {2, {0x92, 0x10}}, {3, {0x05, 0x40}}})},
      {DrumRow({{7, {0x80, 0x40}}})},
  };
  spec.drums = drums;
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  // Two song channels plus one channel per drum, eight in all.
  EXPECT_EQ(sndFile.GetNumChannels(), 10);
  // One own instrument, followed by the eight drum instruments at indices 2 to 9.
  EXPECT_EQ(sndFile.GetNumInstruments(), 9);
  for (std::uint16_t d = 0; d < 8; d++) {
    const InstrumentRecord* drum = sndFile.m_Instruments[2 + d].get();
    ASSERT_NE(drum, nullptr);
    EXPECT_EQ(std::string(drum->m_name), "Drum #" + std::to_string(d + 1));
    EXPECT_EQ(drum->m_sampleMap[60], drums.samples[d] + 1);
    // Only the drum on the sample marked "no interpolation" plays without it.
    EXPECT_EQ(drum->m_resampling, d == 1 ? 0 : 5) << d;
  }

  // The first order keeps pattern 0 with drum pattern 0.
  const Pattern& first = sndFile.m_Patterns[0];
  // Drum 0 plays in channel 2 with instrument 2, drum 0's instrument.
  const PatternCell& kick = first.GetCell(0, 2);
  EXPECT_EQ(kick.note, NoteMiddleC);
  EXPECT_EQ(kick.instr, 2);
  EXPECT_EQ(kick.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(kick.vol, 32);
  EXPECT_EQ(kick.command, EffectType::None);
  const PatternCell& delayed = first.GetCell(1, 3);
  EXPECT_EQ(delayed.vol, 64);
  EXPECT_EQ(delayed.command, EffectType::ExtendedGroupS);
  EXPECT_EQ(delayed.param, 0xD3);
  EXPECT_EQ(first.GetCell(1, 4).param, 0xDF);  // bit 4 of the delay means 15
  EXPECT_EQ(first.GetCell(1, 4).vol, 4);
  EXPECT_TRUE(first.GetCell(1, 5).IsEmpty());  // no note-on bit
  EXPECT_TRUE(first.GetCell(2, 2).IsEmpty());  // beyond the drum pattern's rows

  // The second order plays pattern 0 under drum pattern 1: it gets a copy of its own.
  ASSERT_EQ(sndFile.Order()[1], 2);
  const Pattern& copy = sndFile.m_Patterns[2];
  EXPECT_EQ(copy.GetCell(0, 0).note, 13);
  EXPECT_TRUE(copy.GetCell(0, 2).IsEmpty());
  // Drum 7 lands in channel 9 with instrument 9, and volume byte 0x40 gives 16.
  EXPECT_EQ(copy.GetCell(0, 9).note, NoteMiddleC);
  EXPECT_EQ(copy.GetCell(0, 9).instr, 9);
  EXPECT_EQ(copy.GetCell(0, 9).vol, 16);
  EXPECT_TRUE(first.GetCell(0, 9).IsEmpty());

  // Order 2 keeps pattern 1, since pattern 1 is only paired with drum pattern 0.
  EXPECT_EQ(sndFile.Order()[2], 1);
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(0, 2).note, NoteMiddleC);
}

TEST(Mt2Loader, ReadsInstrumentsEnvelopesAndSampleGroups) {
  Mt2Spec spec = SmallSong();
  korvane_test::Mt2InstrumentSpec lead;
  lead.name = "lead";
  // Groups are sample index, volume and pitch. Group 0 plays sample 1, its volume 20 becomes
  // sample global volume 40, and its pitch is in 1/128 semitones. Group 1 plays sample 2.
  lead.groups = {{0, 20, -16}, {1, 64, 5}};
  // Group map index k covers note k + 12. Indices 48 to 95 set notes 60 to 107 to group 1, and the
  // default group 0 gives notes 12 to 59 sample 1, while note 11 maps to no sample.
  for (std::size_t k = 48; k < 96; k++)
    lead.groupMap[k] = 1;
  // Index 95 is note 107, which therefore maps to no sample.
  lead.groupMap[95] = 7;  // no such group
  lead.vibType = 6;
  lead.vibSweep = 10;
  lead.vibDepth = 20;
  lead.vibRate = 30;
  lead.fadeout = 1000;
  // The new-note word 0x2102 is expected to give a note-off NNA, a note duplicate check and a
  // note-off duplicate action.
  lead.nna = 0x2102;
  // Mask bits 0 and 3 enable envelopes 0 and 3. Envelope 3 becomes the pitch envelope, flagged as
  // a filter envelope.
  lead.envelopeMask = 0x09;
  // Flags 0x07 turn on the envelope, its sustain and its loop. Sustain point 1 gives sustain start
  // and end 1, loop end is 2, and the point value 100 is expected back as 64.
  lead.envelopes[0] = {0x07, 1, 0, 2, {{0, 64}, {10, 100}, {20, 0}}};
  lead.envelopes[3] = {0x01, 0, 0, 0, {{0, 32}, {5, 40}}};
  // Feature bit 0x02 reads a filter from the extra record: extra[1] mode 1, extra[2..3] 0x03E8 =
  // 1000 Hz little-endian, and extra[4] resonance 200, expected as 0xFF.
  lead.features = 0x02;
  lead.extra[1] = 1;
  lead.extra[2] = 0xE8;  // 1000 Hz
  lead.extra[3] = 0x03;
  lead.extra[4] = 200;

  korvane_test::Mt2InstrumentSpec plugin;
  plugin.name = "plugin";
  plugin.groups = {{0, 32, 0}};
  // Feature bit 0x04 makes this a plug-in instrument. extra[7] 2 gives MIDI channel 3, extra[8]
  // 130 gives plug-in 131, extra[12] is a transpose of -3, and extra[15] 9 gives program 10.
  plugin.features = 0x04;
  plugin.extra[7] = 2;
  plugin.extra[8] = 130;
  // The -3 transpose moves note 60 to 57. Note 1 cannot go lower and stays 1, and note 128 is held
  // at 120.
  plugin.extra[12] = static_cast<std::uint8_t>(-3);
  plugin.extra[15] = 9;

  korvane_test::Mt2InstrumentSpec third;
  third.name = "third, after the plug-in's groups";
  third.groups = {{1, 10, 0}};
  // New-note value 3 is expected to act as note fade, so the stored fade-out of 500 is kept.
  third.nna = 3;
  third.fadeout = 500;
  spec.instruments = {lead, plugin, third};

  // Sample flag 0x02 marks fixed pitch, so every note mapped to sample 2 plays middle C.
  spec.samples = {Sample("no interpolation", {0, 0}, 0x08), Sample("fixed pitch", {0, 0}, 0x02)};
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  ASSERT_EQ(sndFile.GetNumInstruments(), 3);

  const InstrumentRecord& ins = *sndFile.m_Instruments[1];
  EXPECT_STREQ(ins.m_name, "lead");
  EXPECT_EQ(ins.m_fadeOut, 1000u);
  EXPECT_EQ(ins.m_newNoteAction, NnaNoteOff);
  EXPECT_EQ(ins.m_duplicateCheckType, DuplicateCheckNote);
  EXPECT_EQ(ins.m_duplicateCheckAction, DuplicateActionNoteOff);
  EXPECT_EQ(ins.m_globalVolume, 32u);
  EXPECT_EQ(ins.m_volumeEnvelope.m_flags, EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop);
  ASSERT_EQ(ins.m_volumeEnvelope.m_points.size(), 3u);
  EXPECT_EQ(ins.m_volumeEnvelope.m_points[1].tick, 10);
  EXPECT_EQ(ins.m_volumeEnvelope.m_points[1].value, 64);
  EXPECT_EQ(ins.m_volumeEnvelope.m_sustainStart, 1);
  EXPECT_EQ(ins.m_volumeEnvelope.m_sustainEnd, 1);
  EXPECT_EQ(ins.m_volumeEnvelope.m_loopEnd, 2);
  EXPECT_EQ(ins.m_pitchEnvelope.m_flags, EnvelopeEnabled | EnvelopeFilter);
  EXPECT_EQ(ins.m_pitchEnvelope.m_points.size(), 2u);
  EXPECT_FALSE(ins.m_panningEnvelope.IsEnabled());
  // Expected cutoff: CutoffFromFrequency(1000) capped at 127, with bit 7 set.
  EXPECT_EQ(ins.m_filterCutoff, (std::min<std::uint8_t>(sndFile.CutoffFromFrequency(1000), 127) | 0x80));
  EXPECT_EQ(ins.m_filterResonance, 0xFF);
  EXPECT_EQ(ins.m_filterMode, 1);
  EXPECT_EQ(ins.m_resampling, 0);  // one of its samples plays without interpolation
  EXPECT_EQ(ins.m_sampleMap[11], 0);
  EXPECT_EQ(ins.m_sampleMap[12], 1);
  EXPECT_EQ(ins.m_sampleMap[59], 1);
  EXPECT_EQ(ins.m_sampleMap[60], 2);
  EXPECT_EQ(ins.m_sampleMap[106], 2);
  EXPECT_EQ(ins.m_sampleMap[107], 0);
  EXPECT_EQ(ins.m_noteMap[59], 60);
  EXPECT_EQ(ins.m_noteMap[60], NoteMiddleC);  // the fixed-pitch sample always plays C-5
  EXPECT_EQ(ins.m_noteMap[100], NoteMiddleC);

  const SampleRecord& first = sndFile.m_Samples[1];
  EXPECT_EQ(first.m_vibratoType, 2);
  EXPECT_EQ(first.m_vibratoSweep, 10);
  EXPECT_EQ(first.m_vibratoDepth, 20);
  EXPECT_EQ(first.m_vibratoRate, 30);
  EXPECT_EQ(first.m_globalVolume, 40);
  // The group pitch of -16/128 semitone is folded into the rate.
  EXPECT_EQ(first.m_c5Rate, static_cast<std::uint32_t>(std::round(44100.0 * std::pow(2.0, -16.0 / 128.0 / 12.0))));
  EXPECT_EQ(first.m_finetune, 0);
  EXPECT_EQ(sndFile.m_Samples[2].m_globalVolume, 20);  // the third instrument's group came last

  const InstrumentRecord& plug = *sndFile.m_Instruments[2];
  EXPECT_EQ(plug.m_midiChannel, 3);
  EXPECT_EQ(plug.m_mixPlugin, 131);
  EXPECT_EQ(plug.m_midiProgram, 10);
  EXPECT_EQ(plug.m_noteMap[0], 1);
  EXPECT_EQ(plug.m_noteMap[59], 57);
  EXPECT_EQ(plug.m_noteMap[127], 120);
  EXPECT_EQ(plug.m_globalVolume, 64u);  // groups do not apply to plug-in instruments
  for (const std::uint16_t smp : plug.m_sampleMap)
    EXPECT_EQ(smp, 0);
  EXPECT_EQ(plug.m_fadeOut, 32767u);  // no volume envelope and no note fade
  EXPECT_EQ(plug.m_filterCutoff, 0xFF);
  EXPECT_EQ(plug.m_filterResonance, 0x80);

  const InstrumentRecord& last = *sndFile.m_Instruments[3];
  EXPECT_STREQ(last.m_name, "third, after the plug-in's grou");  // 31 characters kept
  EXPECT_EQ(last.m_fadeOut, 500u);                               // note fade keeps the stored fade-out
  EXPECT_EQ(last.m_sampleMap[12], 2);
  EXPECT_EQ(last.m_sampleMap[107], 2);
}

TEST(Mt2Loader, InstrumentLayoutFollowsTheVersion) {
  // Every version in 0x200 to 0x2FF must place the envelopes, the group and the next instrument
  // correctly. A misread would change the panning value 30, the name "next", or sample global
  // volume 32 (group volume 16 doubled).
  for (const std::uint16_t version : {0x200, 0x201, 0x202, 0x2FF}) {
    SCOPED_TRACE(version);
    Mt2Spec spec = SmallSong();
    spec.version = version;
    korvane_test::Mt2InstrumentSpec ins;
    ins.name = "enveloped";
    // Mask 0x03 enables envelopes 0 and 1, which become the volume and panning envelopes.
    ins.envelopeMask = 0x03;
    ins.envelopes[0] = {0x01, 0, 0, 0, {{0, 10}, {4, 20}}};
    ins.envelopes[1] = {0x01, 0, 0, 0, {{0, 30}}};
    ins.groups = {{0, 16, 0}};
    korvane_test::Mt2InstrumentSpec next;
    next.name = "next";
    next.hasData = false;
    spec.instruments = {ins, next};
    spec.samples = {Sample("sample")};
    const LoadedModule m = Load(spec);
    ASSERT_TRUE(m.ok);
    const InstrumentRecord& first = *m.sndFile->m_Instruments[1];
    EXPECT_TRUE(first.m_volumeEnvelope.IsEnabled());
    ASSERT_EQ(first.m_panningEnvelope.m_points.size(), 1u);
    EXPECT_EQ(first.m_panningEnvelope.m_points[0].value, 30);
    EXPECT_STREQ(m.sndFile->m_Instruments[2]->m_name, "next");
    EXPECT_EQ(m.sndFile->m_Samples[1].m_globalVolume, 32);
    EXPECT_STREQ(m.sndFile->m_szNames[1].data(), "sample");
  }
}

// Instrument data and sample headers cut short by their stored length keep the fields they hold.
TEST(Mt2Loader, ShortRecordsKeepWhatTheyHold) {
  Mt2Spec spec = SmallSong();
  korvane_test::Mt2InstrumentSpec header;
  header.name = "header";
  header.groups = {{0, 20, 0}};  // every note maps to group 0
  header.vibDepth = 20;
  // cutTail drops that many bytes from the end of the instrument data.
  header.cutTail = 8;  // the new-note flags, feature flags and envelope mask are gone
  korvane_test::Mt2InstrumentSpec envelope;
  envelope.name = "envelope";
  envelope.envelopeMask = 0x01;
  envelope.envelopes[0] = {0x01, 0, 0, 0, {{0, 64}, {10, 32}, {20, 0}}};
  // 72 - 8 - 12 = 52 bytes are dropped. The envelope record is 72 bytes, an 8-byte head plus 4
  // bytes per point, so three points remain.
  envelope.cutTail = 72 - 8 - 3 * 4;  // only the envelope's head and its three points remain
  korvane_test::Mt2InstrumentSpec extra;
  extra.name = "extra";
  extra.features = 0x02;
  extra.extra[1] = 1;
  extra.extra[2] = 0xE8;  // 1000 Hz
  extra.extra[3] = 0x03;
  extra.extra[4] = 200;
  // Cutting 24 bytes leaves the first 8 bytes of the extra record, which still hold the filter
  // fields extra[1..4].
  extra.cutTail = 24;  // the extra record's first 8 bytes remain
  spec.instruments = {header, envelope, extra};
  korvane_test::Mt2SampleSpec sample = Sample("short header", {1, 1, 1, 1});
  sample.headerBytes = 12;  // length, rate, sizes, flags and loop type
  spec.samples = {sample};

  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  ASSERT_EQ(sndFile.GetNumInstruments(), 3);
  const InstrumentRecord& first = *sndFile.m_Instruments[1];
  // Group 0 still covers notes 12 to 107, and its volume 20 becomes 40.
  EXPECT_EQ(first.m_sampleMap[12], 1);
  EXPECT_EQ(first.m_sampleMap[107], 1);
  EXPECT_EQ(sndFile.m_Samples[1].m_vibratoDepth, 20);
  EXPECT_EQ(sndFile.m_Samples[1].m_globalVolume, 40);

  const Envelope& volume = sndFile.m_Instruments[2]->m_volumeEnvelope;
  EXPECT_TRUE(volume.IsEnabled());
  ASSERT_EQ(volume.m_points.size(), 3u);
  EXPECT_EQ(volume.m_points[1].tick, 10);
  EXPECT_EQ(volume.m_points[1].value, 32);

  const InstrumentRecord& third = *sndFile.m_Instruments[3];
  EXPECT_EQ(third.m_filterCutoff, (std::min<std::uint8_t>(sndFile.CutoffFromFrequency(1000), 127) | 0x80));
  EXPECT_EQ(third.m_filterResonance, 0xFF);
  EXPECT_EQ(third.m_filterMode, 1);

  ASSERT_EQ(sndFile.m_Samples[1].m_length, 4u);
  EXPECT_EQ(sndFile.m_Samples[1].Frames<std::int8_t>()[3], 4);  // delta-coded ones
}

TEST(Mt2Loader, ReadsSampleHeadersAndDeltaData) {
  Mt2Spec spec = SmallSong();
  korvane_test::Mt2SampleSpec mono = Sample("mono");
  mono.rate = 22050;
  mono.loopType = 1;
  mono.loopStart = 1;
  mono.loopEnd = 3;
  // Panning -64 is expected as 64 with the panning flag, while -128 on the stereo sample sets the
  // surround flag.
  mono.panning = -64;
  mono.data = korvane_test::mt2_delta8({0, 10, -20, 127});
  korvane_test::Mt2SampleSpec stereo = Sample("stereo");
  stereo.bytesPerSample = 2;
  stereo.channels = 2;
  stereo.loopType = 2;
  stereo.loopEnd = 2;
  // Volume 0xFFFF is expected as 511.
  stereo.volume = 0xFFFF;
  stereo.panning = -128;
  stereo.baseNote = 61;                                         // an octave up: the rate is halved
  // Left frames are 100 and 100 + 50 = 150. Right deltas 5 and 5 run to 5 and 10 and add to the
  // left, giving 105 and 160. The frames interleave as 100, 105, 150, 160.
  stereo.data = Join({Le16(100), Le16(50), Le16(5), Le16(5)});  // left deltas, then right minus left
  korvane_test::Mt2SampleSpec external = Sample("external");
  external.flags = 0x04;
  external.storedLength = 1000;
  // Flag 0x04 marks an external sample. Its body is a 32-bit name length (9, the bytes of the
  // name), 12 zero bytes and the name. The stored length of 1000 becomes the sample length, with
  // no data loaded.
  external.data = Join({Le32(9), std::vector<std::uint8_t>(12, 0), Bytes("drum\xE9.wav")});
  // A sample after the external one still loads, so the external body is passed over exactly.
  korvane_test::Mt2SampleSpec after = Sample("after");
  after.data = korvane_test::mt2_delta8({1, 2});
  spec.samples = {mono, stereo, external, after};
  const LoadedModule m = Load(spec);
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetNumSamples(), 4);
  EXPECT_STREQ(sndFile.m_szNames[2].data(), "stereo");

  const SampleRecord& s1 = sndFile.m_Samples[1];
  ASSERT_TRUE(s1.HasSampleData());
  EXPECT_EQ(s1.m_length, 4u);
  EXPECT_EQ(s1.m_c5Rate, 22050u);
  EXPECT_EQ(s1.Frames<std::int8_t>()[2], -20);
  EXPECT_EQ(s1.Frames<std::int8_t>()[3], 127);
  EXPECT_TRUE(s1.m_flags & SampleFlagLoop);
  EXPECT_FALSE(s1.m_flags & SampleFlagPingPongLoop);
  EXPECT_EQ(s1.m_loopStart, 1u);
  EXPECT_EQ(s1.m_loopEnd, 3u);
  EXPECT_EQ(s1.m_volume, 128);
  EXPECT_EQ(s1.m_pan, 64);
  EXPECT_TRUE(s1.m_flags & SampleFlagPanning);
  EXPECT_EQ(s1.m_transpose, 0);

  const SampleRecord& s2 = sndFile.m_Samples[2];
  ASSERT_TRUE(s2.HasSampleData());
  EXPECT_EQ(s2.m_length, 2u);
  EXPECT_TRUE(s2.m_flags & SampleFlag16Bit);
  EXPECT_TRUE(s2.m_flags & SampleFlagStereo);
  EXPECT_TRUE(s2.m_flags & SampleFlagPingPongLoop);
  EXPECT_TRUE(s2.m_flags & SampleFlagSurround);
  EXPECT_EQ(s2.m_volume, 511);
  EXPECT_EQ(s2.m_c5Rate, 22050u);
  const std::int16_t* frames = s2.Frames<std::int16_t>();
  EXPECT_EQ(frames[0], 100);
  EXPECT_EQ(frames[1], 105);
  EXPECT_EQ(frames[2], 150);
  EXPECT_EQ(frames[3], 160);

  const SampleRecord& s3 = sndFile.m_Samples[3];
  EXPECT_FALSE(s3.HasSampleData());
  EXPECT_EQ(s3.m_length, 1000u);
  EXPECT_TRUE(s3.m_flags & SampleFlagOwnFormatOnly);
  EXPECT_STREQ(s3.m_fileName, "drum\xE9.wav");
  ASSERT_EQ(m.log->messages.size(), 1u);
  EXPECT_EQ(m.log->messages[0],
            "2 Loading external sample 3 ('drum\xC3\xA9.wav') failed: External samples are not supported.");

  const SampleRecord& s4 = sndFile.m_Samples[4];
  ASSERT_TRUE(s4.HasSampleData());
  EXPECT_EQ(s4.Frames<std::int8_t>()[1], 2);
}

TEST(Mt2Loader, SkipsAutomation) {
  struct Case {
    const char* what;
    std::uint16_t version;
    std::uint32_t flags;
    std::vector<std::uint8_t> automation;
  };
  // Each set mask bit is followed by one 260-byte envelope, so mask 3 carries two and 0x80000000
  // carries one.
  std::vector<std::uint8_t> envelope260(260, 0xEE);
  const std::vector<Case> cases = {
      // 2 channels + 1 plug-in + master: four 32-bit mask pairs.
      {"wide masks with plug-ins and master", 0x250, 0x02 | 0x10,
       Join({Le32(3), Le32(0), envelope260, envelope260, Le32(0), Le32(0), Le32(0x80000000), Le32(0), envelope260,
             Le32(0), Le32(0)})},
      // Before 0x250 plug-ins have no automation; 16-bit masks before 0x203.
      {"narrow masks", 0x202, 0x02, Join({Le16(1), Le16(0), envelope260, Le16(0), Le16(0)})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Mt2Spec spec;
    spec.version = test.version;
    spec.channels = 2;
    spec.flags = test.flags;
    spec.patterns.push_back(PlainPattern(1, 2, {}));
    // One plug-in. It only adds a mask pair from version 0x250 on.
    spec.chunks.push_back({"VST2", Le32(1)});
    spec.automation = test.automation;
    korvane_test::Mt2InstrumentSpec ins;
    ins.name = "after automation";
    ins.hasData = false;
    spec.instruments = {ins};
    const LoadedModule m = Load(spec);
    ASSERT_TRUE(m.ok);
    // The instrument after the block reads its name correctly only if exactly the automation bytes
    // were skipped.
    EXPECT_STREQ(m.sndFile->m_Instruments[1]->m_name, "after automation");
  }
}

TEST(Mt2Loader, ProbeAndRefusals) {
  const Mt2Spec good = SmallSong();
  const std::vector<std::uint8_t> bytes = build_mt2(good);
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bytes), nullptr), ProbeMatch);
  // 125 bytes cannot hold the whole header, so the probe asks for more.
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bytes.data(), 125), nullptr), ProbeNeedMoreData);
  // The order list after the header: unknown without a file size, missing from a 200-byte file.
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bytes.data(), 200), nullptr), ProbeMatch);
  // With a known file size the probe can decide about the order list: a 5000-byte file may still
  // hold it, a 200-byte one cannot.
  const std::uint64_t longSize = 5000, shortSize = 200;
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bytes.data(), 200), &longSize), ProbeNeedMoreData);
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bytes.data(), 200), &shortSize), ProbeNoMatch);
  // This minimal song needs its first 382 bytes, and one byte fewer is refused.
  EXPECT_FALSE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 381)).ok);
  EXPECT_TRUE(load_module(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 382)).ok);

  struct Patch {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  };
  // Patched 16-bit little-endian fields: version at offset 8, order count at 106, channel count at
  // 112, instrument count at 122 and sample count at 124. Each value here is refused by both the
  // probe and the loader.
  for (const Patch& patch : {Patch{"version 0x1FF", 8, 0x1FF}, Patch{"version 0x300", 8, 0x300},
                             Patch{"no channels", 112, 0}, Patch{"65 channels", 112, 65}, Patch{"257 orders", 106, 257},
                             Patch{"256 instruments", 122, 256}, Patch{"4000 samples", 124, 4000}}) {
    SCOPED_TRACE(patch.what);
    std::vector<std::uint8_t> bad = bytes;
    bad[patch.offset] = static_cast<std::uint8_t>(patch.value);
    bad[patch.offset + 1] = static_cast<std::uint8_t>(patch.value >> 8);
    EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(bad), nullptr), ProbeNoMatch);
    const LoadedModule m = load_module(bad);
    EXPECT_FALSE(m.ok);
    // A refused load leaves the module type at none.
    EXPECT_EQ(m.sndFile->GetType(), ModTypeNone);
  }
  // The upper limits themselves pass: 64 channels and 256 orders.
  std::vector<std::uint8_t> limits = bytes;
  limits[112] = 64;
  limits[106] = 0;
  limits[107] = 1;  // 256 orders
  EXPECT_EQ(CSoundFile::ProbeMT2(zrk::IO::MemoryReader(limits), nullptr), ProbeMatch);
}

// A file rich in every part, cut after every few bytes: each copy loads or is refused cleanly.
TEST(Mt2Loader, TruncatedFilesAreSafe) {
  Mt2Spec spec;
  // Packed data together with automation, a BPM+ chunk, drums, envelopes, plug-in features and an
  // external sample, so every reader is reached before some cut.
  spec.flags = 0x01 | 0x02;
  spec.samplesPerTick = 882;
  // Mask 0x7F with a count of 2 carries all seven cell fields.
  spec.patterns.push_back({4, Join({korvane_test::mt2_packed_item({1, 1, 0x50, 0x20, 0x0F, 0, 140}, 0x7F, 2),
                                    korvane_test::mt2_packed_item({}, 0, 20)})});
  spec.chunks = {{"BPM+", DoubleLe(900.0)}, {"PATN", Bytes("p")}, {"TRKL", Bytes("a")}};
  korvane_test::Mt2DrumSpec drums;
  drums.patterns = {{DrumRow({{0, {0x91, 0x40}}})}};
  spec.drums = drums;
  spec.automation = Join({Le32(1), Le32(0), std::vector<std::uint8_t>(260, 1)});
  korvane_test::Mt2InstrumentSpec ins;
  ins.name = "i";
  ins.groups = {{0, 32, 3}};
  ins.envelopeMask = 0x0F;
  ins.features = 0x06;
  spec.instruments = {ins};
  korvane_test::Mt2SampleSpec smp = Sample("s");
  smp.data = korvane_test::mt2_delta8({1, 2, 3, 4, 5, 6});
  korvane_test::Mt2SampleSpec ext = Sample("e");
  ext.flags = 0x01;
  ext.storedLength = 100;
  ext.data = Join({Le32(50), std::vector<std::uint8_t>(12, 0), Bytes("x.wav")});
  spec.samples = {smp, ext};
  korvane_test::expect_cut_copies_load_cleanly(build_mt2(spec), 31);
}

// Counts far beyond what the file holds cost neither time nor memory.
TEST(Mt2Loader, HugeCountsInATinyFile) {
  Mt2Spec spec;
  // Flags with drums and automation, plus a VST2 plug-in count of 0xFFFFFFFF that the file cannot
  // back.
  spec.flags = 0x02 | 0x08 | 0x10;
  spec.chunks = {{"VST2", Le32(0xFFFFFFFF)}};
  korvane_test::Mt2DrumSpec drums;
  spec.drums = drums;
  std::vector<std::uint8_t> bytes = build_mt2(spec);
  bytes[110] = bytes[111] = 0xFF;          // 65535 patterns
  bytes[384] = bytes[385] = 0xFF;          // 65535 drum patterns
  bytes.resize(bytes.size() + 600, 0xFF);  // automation masks with every bit set, then nothing
  const LoadedModule m = load_module(bytes);
  ASSERT_TRUE(m.ok);
  // The created patterns are bounded by one per 6 file bytes, far below the 65535 in the header.
  EXPECT_LE(m.sndFile->m_Patterns.Size(), bytes.size() / 6);
  // Four song channels plus eight drum channels.
  EXPECT_EQ(m.sndFile->GetNumChannels(), 12);
}

}  // namespace
