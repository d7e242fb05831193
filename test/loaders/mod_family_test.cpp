// The readers around the MOD format: 15-sample Soundtracker files (layout, plausibility checks,
// version guess and the command conversions that follow from it), ProTracker 3.6 containers and
// Ice Tracker / SoundTracker 2.6 track tables, on files built in code and on the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/mod_writer.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_ice;
using korvane_test::build_m15;
using korvane_test::build_mod;
using korvane_test::IceFileSpec;
using korvane_test::load_module;
using korvane_test::LoadedModule;
using korvane_test::mod_period_of;
using korvane_test::ModFileSpec;

// A playable 15-sample file: one looped sample, one pattern, tempo byte 120 (125 BPM).
ModFileSpec SoundtrackerSpec() {
  ModFileSpec spec;
  spec.title = "soundtracker";
  // The 15-sample builder writes this field to the byte the loader reads as the tempo byte, so the
  // restart field carries the tempo here.
  spec.restart = 120;
  spec.samples[0].name = "st-01:bass";
  // 32 words are 64 bytes, which is the m_length that ReadsLayoutAndDefaults expects, and the
  // 32-word loop covers the whole sample.
  spec.samples[0].lengthWords = 32;
  spec.samples[0].loopLengthWords = 32;
  // As int8 the two halves are +80 (0x50) and -80 (0xB0), so the sample holds non-zero data of
  // both signs.
  for (int i = 0; i < 64; i++)
    spec.samples[0].data.push_back(static_cast<std::uint8_t>(i < 32 ? 0x50 : 0xB0));
  // The ReadsLayoutAndDefaults test expects this period to load back as note 49 with instrument 1.
  spec.Cell(0, 0, 0) = {mod_period_of(49), 1, 0, 0};
  return spec;
}

// Reads only pattern 0, the single pattern that every fixture in this file stores.
const PatternCell& CellOf(const LoadedModule& module, std::uint32_t row, std::uint16_t channel) {
  return module.sndFile->m_Patterns[0].GetCell(row, channel);
}

TEST(SoundtrackerLoader, ReadsLayoutAndDefaults) {
  const LoadedModule m15 = load_module(build_m15(SoundtrackerSpec()));
  ASSERT_TRUE(m15.ok);
  const CSoundFile& sndFile = *m15.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeMod);
  EXPECT_EQ(sndFile.m_modFormat.type, "stk");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Soundtracker");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Ultimate Soundtracker 1.0-1.21");
  EXPECT_EQ(sndFile.m_songName, "soundtracker");
  EXPECT_EQ(sndFile.GetNumSamples(), 15);
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetSampleName(1), "st-01:bass");
  // 32 words stored give 64 sample frames.
  EXPECT_EQ(sndFile.m_Samples[1].m_length, 64u);
  // Tempos are stored as BPM times 10000, so 1250000 is 125 BPM.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_nMinPeriod, 452u);
  EXPECT_EQ(sndFile.m_nMaxPeriod, 3424u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 64u);
  // A plain Soundtracker file gets ProTracker mode and ignores pan commands, but not the
  // loop-from-zero rule that the ProTracker 3.6 test expects.
  EXPECT_TRUE(sndFile.m_SongFlags & SongProTrackerMode);
  EXPECT_TRUE(sndFile.m_playBehaviour.test(CompatIgnorePanCommands));
  EXPECT_FALSE(sndFile.m_playBehaviour.test(CompatLoopFromZeroPlaysWhole));
  EXPECT_EQ(CellOf(m15, 0, 0).note, 49);
  EXPECT_EQ(CellOf(m15, 0, 0).instr, 1);
}

// The tempo byte is a CIA timer value; 0 and 120 mean 125 BPM, and so does one demo's title.
TEST(SoundtrackerLoader, TempoByteAndDuration) {
  struct Case {
    std::uint8_t tempoByte;
    const char* title;
    std::uint32_t tempo;
  };
  // 1135661 is about 113.57 BPM and 3634114 is about 363.41 BPM. Byte 100 with the title "jjk55"
  // still yields 125 BPM.
  for (const Case& c : {Case{0x78, "song", 1250000}, Case{0, "song", 1250000}, Case{0x70, "song", 1135661},
                        Case{200, "song", 3634114}, Case{100, "jjk55", 1250000}}) {
    SCOPED_TRACE(static_cast<int>(c.tempoByte));
    ModFileSpec spec = SoundtrackerSpec();
    spec.restart = c.tempoByte;
    spec.title = c.title;
    const LoadedModule m15 = load_module(build_m15(spec));
    ASSERT_TRUE(m15.ok);
    EXPECT_EQ(m15.sndFile->m_nDefaultTempo, c.tempo);
    // One pattern of 64 rows at speed 6, each tick 2.5 s / BPM long.
    const auto lengths = m15.sndFile->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
    ASSERT_FALSE(lengths.empty());
    // The expected length is 64 rows times 6 ticks times 2.5 s divided by BPM. At 125 BPM that is
    // 960 / 125 = 7.68 s, and for byte 200 it is 960 / 363.4114, about 2.64 s.
    EXPECT_NEAR(lengths.front().duration, 64 * 6 * 2.5 / (c.tempo / 10000.0), 0.01);
  }
}

TEST(SoundtrackerLoader, HeaderPlausibility) {
  struct Case {
    const char* what;
    void (*change)(ModFileSpec&);
    bool loads;
  };
  // The first two cases place the limit on title control characters between five and six.
  const Case cases[] = {
      {"five control characters in the title", [](ModFileSpec& s) { s.title = "\x01\x02\x03\x04\x05song"; }, true},
      {"six control characters in the title", [](ModFileSpec& s) { s.title = "\x01\x02\x03\x04\x05\x06song"; }, false},
      {"six high bytes in the title", [](ModFileSpec& s) { s.title = "\x80\x81\x82\x83\x84\x85"; }, false},
      {"a finetune", [](ModFileSpec& s) { s.samples[0].finetune = 1; }, false},
      {"a volume above 64", [](ModFileSpec& s) { s.samples[0].volume = 65; }, false},
      {"every volume 0",
       [](ModFileSpec& s) {
         // A single sample at volume 0 passes, but all fifteen at 0 are refused.
         for (auto& sample : s.samples)
           sample.volume = 0;
       },
       false},
      {"an order above 63", [](ModFileSpec& s) { s.orders[5] = 64; }, false},
      {"a tempo byte above 220", [](ModFileSpec& s) { s.restart = 221; }, false},
      {"song length, tempo and orders all 0",
       [](ModFileSpec& s) {
         // The orders are already all zero by default, so clearing length and tempo leaves an
         // entirely empty song description.
         s.songLength = 0;
         s.restart = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFileSpec spec = SoundtrackerSpec();
    c.change(spec);
    const LoadedModule m15 = load_module(build_m15(spec));
    // Loading under some other reader does not count as success; only the Soundtracker reader
    // claiming the file does.
    EXPECT_EQ(m15.ok && m15.sndFile->m_modFormat.type == "stk", c.loads);
  }
}

// Without a tag, only plausibility keeps other files from loading as Soundtracker modules.
TEST(SoundtrackerLoader, RefusesDataAndText) {
  // A fixed seed keeps the noise bytes, and so any failure, the same on every run.
  std::mt19937 random(1234);
  const std::string text = "The quick brown fox jumps over the lazy dog. 0123456789, said the README.\n";
  for (const std::size_t size : {600u, 1624u, 4000u, 10000u}) {
    SCOPED_TRACE(size);
    // Random bytes, repeated readable text and all zeros: three shapes of data that carry no tag.
    std::vector<std::uint8_t> noise(size), prose(size), zeros(size, 0);
    for (std::size_t i = 0; i < size; i++) {
      noise[i] = static_cast<std::uint8_t>(random());
      prose[i] = static_cast<std::uint8_t>(text[i % text.size()]);
    }
    for (const auto* bytes : {&noise, &prose, &zeros}) {
      // The probe may say no match or need more data, but never a match.
      EXPECT_NE(CSoundFile::ProbeM15(zrk::IO::MemoryReader(*bytes), nullptr), ProbeMatch);
      // A full load through every reader must also fail, not only the 15-sample probe.
      EXPECT_FALSE(load_module(*bytes).ok);
    }
  }
}

TEST(SoundtrackerLoader, LoopStartInBytesCutsTheSample) {
  ModFileSpec spec = SoundtrackerSpec();
  // 500 words give 1000 data bytes, the count pushed below.
  spec.samples[1].lengthWords = 500;
  spec.samples[1].loopStartWords = 100;  // read as bytes here
  spec.samples[1].loopLengthWords = 50;
  // The first 100 bytes differ from the rest, so the first frame shows where the kept sample
  // starts.
  for (int i = 0; i < 1000; i++)
    spec.samples[1].data.push_back(static_cast<std::uint8_t>(i < 100 ? 0x11 : 0x22));
  const LoadedModule m15 = load_module(build_m15(spec));
  ASSERT_TRUE(m15.ok);
  const SampleRecord& sample = m15.sndFile->m_Samples[2];
  // The loop start of 100 is taken as bytes, and the 100 bytes before it are dropped: 1000 - 100 =
  // 900 frames. The loop then runs from 0 for 50 words, which is 100 bytes.
  EXPECT_EQ(sample.m_length, 900u);
  EXPECT_EQ(sample.m_loopStart, 0u);
  EXPECT_EQ(sample.m_loopEnd, 100u);
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
  ASSERT_TRUE(sample.HasSampleData());
  // A first frame of 0x22 proves that the 0x11 lead-in was removed.
  EXPECT_EQ(sample.Frames<std::int8_t>()[0], 0x22);
}

TEST(SoundtrackerLoader, UltimateSoundtrackerPitchBend) {
  ModFileSpec spec = SoundtrackerSpec();
  // Command 2 with its high nibble set becomes a slide down by that nibble: 0x30 gives 3.
  spec.Cell(0, 1, 0) = {0, 0, 2, 0x30};
  // With only the low nibble set it becomes a slide up by that nibble: 0x05 gives 5.
  spec.Cell(0, 2, 0) = {0, 0, 2, 0x05};
  spec.Cell(0, 3, 0) = {0, 0, 1, 0x37};
  const LoadedModule m15 = load_module(build_m15(spec));
  ASSERT_TRUE(m15.ok);
  // 1 with 0x37 is Ultimate Soundtracker's arpeggio, and the sample names come from its disks.
  EXPECT_EQ(m15.sndFile->m_modFormat.tracker, "Ultimate Soundtracker 1.8-2.0");
  EXPECT_EQ(CellOf(m15, 1, 0).command, EffectType::PitchSlideDown);
  EXPECT_EQ(CellOf(m15, 1, 0).param, 3);
  EXPECT_EQ(CellOf(m15, 2, 0).command, EffectType::PitchSlideUp);
  EXPECT_EQ(CellOf(m15, 2, 0).param, 5);
  EXPECT_EQ(CellOf(m15, 3, 0).command, EffectType::Arpeggio);
  EXPECT_EQ(CellOf(m15, 3, 0).param, 0x37);
}

// In SoundTracker 2.0 E is a volume slide that keeps sliding on later cells with a parameter.
TEST(SoundtrackerLoader, AutoSlideContinuesInVolumeColumn) {
  ModFileSpec spec = SoundtrackerSpec();
  spec.Cell(0, 0, 1) = {0, 0, 0xC, 0x20};  // a C command: at least SoundTracker 2.0
  // E21 stays a volume slide with its parameter and starts the automatic slide.
  spec.Cell(0, 1, 0) = {0, 0, 0xE, 0x21};
  // On this row the slide continues in the volume column as slide up 2, the high nibble of 0x21,
  // while 3xx keeps the effect column.
  spec.Cell(0, 2, 0) = {0, 0, 0x3, 0x05};
  spec.Cell(0, 3, 0) = {0, 0, 0x4, 0x11};
  // The empty cell on row 4 stops the automatic slide, so row 5's 3xx gets no volume command.
  spec.Cell(0, 4, 0) = {0, 0, 0x0, 0x00};
  spec.Cell(0, 5, 0) = {0, 0, 0x3, 0x05};
  const LoadedModule m15 = load_module(build_m15(spec));
  ASSERT_TRUE(m15.ok);
  EXPECT_EQ(m15.sndFile->m_modFormat.tracker, "SoundTracker 2.0 / D.O.C. SoundTracker II");
  EXPECT_EQ(CellOf(m15, 1, 0).command, EffectType::VolumeSlide);
  EXPECT_EQ(CellOf(m15, 1, 0).param, 0x21);
  EXPECT_EQ(CellOf(m15, 2, 0).volcmd, VolumeEffectType::VolumeSlideUp);
  EXPECT_EQ(CellOf(m15, 2, 0).vol, 2);
  EXPECT_EQ(CellOf(m15, 2, 0).command, EffectType::SlideToNote);
  EXPECT_EQ(CellOf(m15, 3, 0).volcmd, VolumeEffectType::VolumeSlideUp);
  EXPECT_EQ(CellOf(m15, 5, 0).volcmd, VolumeEffectType::None);  // the empty cell ended the slide
}

TEST(SoundtrackerLoader, PositionJumpMeansSoundTracker22) {
  ModFileSpec spec = SoundtrackerSpec();
  // A B command on any row is what the version guess here turns on.
  spec.Cell(0, 10, 0) = {0, 0, 0xB, 0x00};
  // The D parameter of 0x10 is discarded.
  spec.Cell(0, 20, 1) = {0, 0, 0xD, 0x10};
  const LoadedModule m15 = load_module(build_m15(spec));
  ASSERT_TRUE(m15.ok);
  EXPECT_EQ(m15.sndFile->m_modFormat.tracker, "SoundTracker 2.0 / 2.1 / 2.2");
  EXPECT_EQ(CellOf(m15, 20, 1).command, EffectType::PatternBreak);
  EXPECT_EQ(CellOf(m15, 20, 1).param, 0);  // always to row 0
}

// A ProTracker 3.6 container around a MOD file built in code.
struct PT36Chunk {
  // A four-character chunk id, followed by the payload that BuildPT36 sizes and copies.
  std::string id;
  std::vector<std::uint8_t> data;
};

// Writes the high byte first, which is big-endian order.
void append_be16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::vector<std::uint8_t> BuildPT36(const std::vector<PT36Chunk>& chunks) {
  // The FORM size field is left as four zero bytes, and MODL follows it directly.
  std::vector<std::uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'M', 'O', 'D', 'L'};
  for (std::size_t i = 0; i < chunks.size(); i++) {
    out.insert(out.end(), chunks[i].id.begin(), chunks[i].id.end());
    // Each length counts the payload plus 8, and the first chunk's plus 12. For VERS with "3.61"
    // the payload is 4 + 2 + 4 = 10 bytes, which gives 22.
    const std::uint32_t length = static_cast<std::uint32_t>(chunks[i].data.size()) + (i == 0 ? 12 : 8);
    // The 32-bit length is written as two big-endian halves, high half first.
    append_be16(out, static_cast<std::uint16_t>(length >> 16));
    append_be16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  return out;
}

std::vector<std::uint8_t> InfoChunk(std::uint16_t flags, std::uint16_t tempo, std::uint16_t month) {
  // 64 bytes with the song name at the start; every later field is a big-endian 16-bit value at a
  // fixed offset.
  std::vector<std::uint8_t> info(64, 0);
  const std::string name = "pt36 song";
  std::copy(name.begin(), name.end(), info.begin());
  const auto put = [&info](std::size_t at, std::uint16_t value) {
    info[at] = static_cast<std::uint8_t>(value >> 8);
    info[at + 1] = static_cast<std::uint8_t>(value);
  };
  // The loader turns this value into m_nSamplePreAmp, which is 50 in AppliesContainerChunks.
  put(38, 50);  // volume
  // 140 is read as 140 BPM (1400000) only when flags are 0x100; with flags 0 the default of 125
  // BPM stays.
  put(40, tempo);
  // Flags 0x100 clear CompatTempoCommandAsSpeed, and flags 0 set it.
  put(42, flags);
  put(44, 24);  // day
  put(46, month);
  put(48, 95);  // 1995
  // Hour, minute and second, which end up as 13:14:15 in the file history.
  put(50, 13);
  put(52, 14);
  put(54, 15);
  return info;
}

std::vector<std::uint8_t> VersChunk(const std::string& text) {
  // Four zero bytes and "PT" come before the version text, and "3.61" makes the tracker
  // "ProTracker 3.61".
  std::vector<std::uint8_t> data = {0, 0, 0, 0, 'P', 'T'};
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

std::vector<std::uint8_t> CmntChunk(const std::string& author, const std::string& comment) {
  // The author takes a zero-padded 32-byte field, and the comment text follows it.
  std::vector<std::uint8_t> data(32, 0);
  std::copy(author.begin(), author.end(), data.begin());
  data.insert(data.end(), comment.begin(), comment.end());
  return data;
}

ModFileSpec PlainModSpec() {
  ModFileSpec spec;
  spec.title = "embedded";
  spec.samples[0].lengthWords = 16;
  spec.samples[0].data.assign(32, 0x40);
  // F20 on row 0 is the only command of the embedded module.
  spec.Cell(0, 0, 0) = {mod_period_of(49), 1, 0xF, 0x20};
  return spec;
}

TEST(ProTracker36Loader, AppliesContainerChunks) {
  const LoadedModule pt36 =
      load_module(BuildPT36({{"VERS", VersChunk("3.61")},
                             {"INFO", InfoChunk(0x100, 140, 6)},
                             {"CMNT", CmntChunk("UNNAMED AUTHOR and friends", std::string(40, 'a') + "second")},
                             {"PTDT", build_mod(PlainModSpec())}}));
  ASSERT_TRUE(pt36.ok);
  const CSoundFile& sndFile = *pt36.sndFile;
  EXPECT_EQ(sndFile.m_modFormat.tracker, "ProTracker 3.61");
  EXPECT_EQ(sndFile.m_modFormat.type, "mod");
  EXPECT_EQ(sndFile.m_songName, "pt36 song");
  EXPECT_EQ(sndFile.m_songArtist, "UNNAMED AUTHOR and friends");
  // The comment comes back broken into lines of 40 characters, joined by "\r".
  EXPECT_EQ(sndFile.m_songMessage.substr(0, 47), std::string(40, 'a') + "\rsecond");
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 50u);
  // Flags 0x100 here select CIA timing, so tempo commands stay tempos.
  EXPECT_FALSE(sndFile.m_playBehaviour.test(CompatTempoCommandAsSpeed));
  EXPECT_TRUE(sndFile.m_playBehaviour.test(CompatLoopFromZeroPlaysWhole));
  EXPECT_FALSE(sndFile.m_playBehaviour.test(CompatStoppedChannelRestart));
  ASSERT_EQ(sndFile.m_FileHistory.size(), 1u);
  // The year byte 95 becomes 1995, with month 6 and day 24 taken from INFO.
  EXPECT_EQ(sndFile.m_FileHistory[0].start, (zrk::date_time{1995, 6, 24, 13, 14, 15}));
}

TEST(ProTracker36Loader, DefaultsAndOddChunks) {
  // No version chunk, VBlank flags, an unnamed author and an impossible month.
  const LoadedModule pt36 = load_module(BuildPT36({{"INFO", InfoChunk(0, 140, 13)},
                                                   {"CMNT", CmntChunk("UNNAMED AUTHOR", "")},
                                                   {"PTDT", build_mod(PlainModSpec())}}));
  ASSERT_TRUE(pt36.ok);
  // Without a VERS chunk the tracker name falls back to the bare version "3.6".
  EXPECT_EQ(pt36.sndFile->m_modFormat.tracker, "ProTracker 3.6");
  EXPECT_TRUE(pt36.sndFile->m_playBehaviour.test(CompatTempoCommandAsSpeed));
  // The INFO tempo of 140 is ignored under VBlank flags.
  EXPECT_EQ(pt36.sndFile->m_nDefaultTempo, 1250000u);
  // An author of exactly "UNNAMED AUTHOR" yields no artist.
  EXPECT_TRUE(pt36.sndFile->m_songArtist.empty());
  // Month 13 is out of range, so no history entry is made.
  EXPECT_TRUE(pt36.sndFile->m_FileHistory.empty());

  // No module chunk at all.
  EXPECT_FALSE(load_module(BuildPT36({{"VERS", VersChunk("3.61")}})).ok);
  // Only the container header is looked at without loading.
  std::vector<std::uint8_t> broken = BuildPT36({{"PTDT", {1, 2, 3}}});
  // A three-byte PTDT passes when only the header is read, but fails a full load.
  EXPECT_TRUE(CSoundFile().OpenFromReader(zrk::IO::FileReader(broken), HeaderOnly));
  EXPECT_FALSE(load_module(broken).ok);
}

// Four tracks per order; speed commands with two digits alternate their speeds row by row.
TEST(IceTrackerLoader, TracksAndAlternatingSpeed) {
  IceFileSpec spec;
  // Each track is a one-channel pattern, and the track table combines four of them into one order.
  spec.mod.channels = 1;
  spec.mod.title = "ice";
  spec.mod.samples[0].lengthWords = 8;
  spec.mod.samples[0].data.assign(16, 0x30);
  // Each entry of the track table names the four tracks that play on one order.
  spec.trackCount = 2;
  spec.trackTable = {{0, 1, 2, 0}, {1, 1, 1, 1}};
  // F46 has two different digits, so the loader writes speed 4 and speed 6 on alternate rows,
  // starting with 4 on row 0.
  spec.mod.Cell(0, 0, 0) = {mod_period_of(49), 1, 0xF, 0x46};
  spec.mod.Cell(0, 4, 0) = {0, 0, 0xF, 0x44};
  spec.mod.Cell(0, 5, 0) = {0, 0, 0x7, 0x44};                  // tremolo is dropped
  spec.mod.Cell(1, 0, 0) = {mod_period_of(50), 1, 0x9, 0x10};  // and so is the offset
  // E01 passes through as an extended command, unlike the tremolo and offset commands.
  spec.mod.Cell(1, 1, 0) = {0, 0, 0xE, 0x01};
  const LoadedModule ice = load_module(build_ice(spec));
  ASSERT_TRUE(ice.ok);
  const CSoundFile& sndFile = *ice.sndFile;
  EXPECT_EQ(sndFile.m_modFormat.type, "ice");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Ice Tracker 1.0 / 1.1");
  // Each track table entry becomes one order, and order 1 plays pattern 1.
  ASSERT_EQ(sndFile.Order().size(), 2u);
  EXPECT_EQ(sndFile.Order()[1], 1);
  const Pattern& first = sndFile.m_Patterns[0];
  EXPECT_EQ(first.GetCell(0, 0).note, 49);
  EXPECT_EQ(first.GetCell(0, 1).note, 50);  // channel 2 plays track 1
  EXPECT_EQ(first.GetCell(0, 1).command, EffectType::None);
  EXPECT_EQ(first.GetCell(1, 1).command, EffectType::ExtendedGroupE);

  // Which speed each row of the first order sets, wherever the command was placed.
  const auto speedOf = [&first](std::uint32_t row) {
    // The whole row is scanned because the written speed command may sit in any of the four
    // channels.
    for (const PatternCell& cell : first.GetRow(row)) {
      if (cell.command == EffectType::SetSpeed)
        return static_cast<int>(cell.param);
    }
    return -1;
  };
  // Rows 1 to 3 hold no command in the source, so their speeds come only from the alternation.
  EXPECT_EQ(speedOf(0), 4);
  EXPECT_EQ(speedOf(1), 6);
  EXPECT_EQ(speedOf(2), 4);
  EXPECT_EQ(speedOf(3), 6);
  EXPECT_EQ(speedOf(4), 4);  // 0x44: plain speed 4
  // After F44 no further speed is written, so the alternation from F46 has ended.
  EXPECT_EQ(speedOf(5), -1);
  EXPECT_EQ(first.GetCell(5, 0).command, EffectType::None);
}

TEST(IceTrackerLoader, TagsAndRefusals) {
  IceFileSpec spec;
  spec.mod.channels = 1;
  // The four-byte tag includes a zero byte, which is why it is built with an explicit length.
  spec.tag = std::string("MTN\0", 4);
  spec.trackCount = 1;
  spec.trackTable = {{0, 0, 0, 0}};
  LoadedModule st26 = load_module(build_ice(spec));
  ASSERT_TRUE(st26.ok);
  // The MTN tag selects the SoundTracker 2.6 type and name in place of Ice Tracker.
  EXPECT_EQ(st26.sndFile->m_modFormat.type, "st26");
  EXPECT_EQ(st26.sndFile->m_modFormat.tracker, "SoundTracker 2.6");

  spec.trackTable.clear();  // song length 0: nothing to play, but a valid file
  LoadedModule empty = load_module(build_ice(spec));
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.sndFile->Order().size(), 0u);

  spec.trackTable = {{0, 2, 0, 0}};  // beyond the track count
  EXPECT_FALSE(load_module(build_ice(spec)).ok);
  spec.trackTable = {{0, 0, 0, 0}};
  // A tag that is neither Ice nor MTN is refused, with the same tracks and table.
  spec.tag = "IT11";
  EXPECT_FALSE(load_module(build_ice(spec)).ok);
}

// Truncated copies of the fixtures load partly or fail, and never read outside the data.
TEST(ModFamilyLoaders, TruncatedFilesAreSafe) {
  IceFileSpec ice;
  ice.mod.channels = 1;
  ice.mod.samples[0].lengthWords = 100;
  ice.trackCount = 3;
  ice.trackTable = {{0, 1, 2, 3}};
  ModFileSpec m15 = SoundtrackerSpec();
  m15.samples[1].lengthWords = 1000;
  // One fixture per reader: a 15-sample file, an Ice file, and a ProTracker 3.6 container with
  // INFO tempo 0 and month 1.
  for (const auto& bytes : {build_m15(m15), build_ice(ice),
                            BuildPT36({{"INFO", InfoChunk(0, 0, 1)}, {"PTDT", build_mod(PlainModSpec())}})}) {
    // The support helper loads shortened copies of each fixture and checks each one.
    korvane_test::expect_cut_copies_load_cleanly(bytes, 97);
  }
}

TEST(ModFamilyCorpus, RealFilesLoadAndPlay) {
  // The corpus tests skip rather than fail when no corpus is present.
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  struct Kind {
    const char* extension;
    const char* type;
  };
  int soundtrackerFiles = 0;
  // A null type means the .mod files are filtered by the detected type, while .pt36 and .st26
  // files must load with exactly the given type.
  for (const Kind kind : {Kind{".mod", nullptr}, Kind{".pt36", "mod"}, Kind{".st26", "st26"}}) {
    for (const auto& [name, bytes] : korvane_test::corpus_files("music", kind.extension)) {
      SCOPED_TRACE(name);
      const LoadedModule module = load_module(bytes);
      if (kind.type == nullptr) {
        // Among the .mod files, the 15-sample and Ice Tracker ones are ours.
        if (!module.ok || (module.sndFile->m_modFormat.type != "stk" && module.sndFile->m_modFormat.type != "ice"))
          continue;
        soundtrackerFiles++;
      } else {
        ASSERT_TRUE(module.ok);
        EXPECT_EQ(module.sndFile->m_modFormat.type, kind.type);
      }
      // Every file that is checked must also render audible output, not just load.
      EXPECT_TRUE(korvane_test::renders_sound(*module.sndFile));
    }
  }
  // At least one .mod file of the corpus has to be a 15-sample or Ice file, so the loop cannot
  // pass vacuously.
  EXPECT_GT(soundtrackerFiles, 0);
}

// Files of other formats never pass for tagless Soundtracker modules.
TEST(ModFamilyCorpus, NoSoundtrackerFalsePositives) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  // Extensions of other module formats, none of which should be taken by the tagless Soundtracker
  // reader.
  for (const char* extension : {".s3m", ".xm", ".it", ".stm", ".stx", ".669", ".mtm", ".ptm", ".ult", ".far", ".med",
                                ".dbm", ".amf", ".mdl", ".psm", ".gdm", ".dtm", ".imf"}) {
    for (const auto& [name, bytes] : korvane_test::corpus_files("music", extension)) {
      SCOPED_TRACE(name);
      const LoadedModule module = load_module(bytes);
      // Loading as its own format is allowed; only a load of type "stk" counts as a failure.
      EXPECT_FALSE(module.ok && module.sndFile->m_modFormat.type == "stk");
    }
  }
}

}  // namespace
