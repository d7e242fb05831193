// The MOD reader, through the load path: layout, tag variants, sample headers, pattern-count
// deduction, the guesses about the tracker that wrote a file, and real files of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/loaders/ModLoaderTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/mod_writer.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_mod;
using korvane_test::mod_period_of;
using korvane_test::ModFileSpec;

struct Loaded {
  std::unique_ptr<CSoundFile> sndFile = std::make_unique<CSoundFile>();
  bool ok = false;
};

Loaded load(const std::vector<std::uint8_t>& bytes, LoadFlags flags = LoadCompletely) {
  korvane_test::keep_as_fuzz_seed(bytes);
  Loaded result;
  result.ok = result.sndFile->OpenFromReader(zrk::IO::FileReader(bytes), flags);
  return result;
}

// One sample of `words` words with data, at full volume and without a loop.
void add_sample(ModFileSpec& spec, int slot, std::uint16_t words) {
  spec.samples[slot - 1].lengthWords = words;
  spec.samples[slot - 1].data.assign(words * 2u, 0x11);
}

TEST(ModLoader, FourChannelFileBuiltInCode) {
  ModFileSpec spec;
  spec.title = "korvane test song";
  spec.samples[0] = {"lead", 1000, 0x0F, 48, 100, 200, {}, false};
  spec.samples[0].data = {0x7F, 0x80, 0x01};
  add_sample(spec, 2, 3);
  spec.samples[30].name = "last\x01name";
  spec.songLength = 3;
  spec.orders = {0, 1, 0};
  spec.storedPatterns = 2;
  spec.Cell(0, 0, 0) = {428, 1, 0xC, 0x20};
  spec.Cell(0, 1, 1) = {427, 2, 0x0, 0x00};
  spec.Cell(0, 2, 2) = {416, 17, 0xF, 0x7D};
  spec.Cell(1, 63, 3) = {0, 0, 0xD, 0x12};
  const Loaded mod = load(build_mod(spec));
  ASSERT_TRUE(mod.ok);
  const CSoundFile& sndFile = *mod.sndFile;

  EXPECT_EQ(sndFile.GetType(), ModTypeMod);
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetNumSamples(), 31);
  EXPECT_EQ(sndFile.m_songName, "korvane test song");
  EXPECT_EQ(sndFile.GetSampleName(1), "lead");
  EXPECT_EQ(sndFile.GetSampleName(31), "last name");  // control characters become spaces
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "ProTracker MOD (M.K.)");
  EXPECT_EQ(sndFile.m_modFormat.type, "mod");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Generic ProTracker or compatible");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1));

  const SampleRecord& lead = sndFile.m_Samples[1];
  EXPECT_EQ(lead.m_length, 2000u);  // lengths are stored in words
  EXPECT_EQ(lead.m_volume, 48 * 4);
  EXPECT_EQ(lead.m_finetune, -16);
  EXPECT_EQ(lead.m_loopStart, 200u);
  EXPECT_EQ(lead.m_loopEnd, 600u);
  EXPECT_TRUE(lead.m_flags & SampleFlagLoop);
  ASSERT_TRUE(lead.HasSampleData());
  EXPECT_EQ(lead.Frames<std::int8_t>()[0], 127);
  EXPECT_EQ(lead.Frames<std::int8_t>()[1], -128);
  EXPECT_EQ(sndFile.m_Samples[2].m_length, 6u);
  EXPECT_FALSE(sndFile.m_Samples[2].m_flags & SampleFlagLoop);

  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], 1);
  EXPECT_EQ(sndFile.m_Patterns.Size(), 2);
  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 64u);
  EXPECT_EQ(pattern.GetCell(0, 0).note, 61);  // period 428 is C-5
  EXPECT_EQ(pattern.GetCell(0, 0).command, EffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(1, 1).note, 61);  // 427 is nearest to 428
  EXPECT_EQ(pattern.GetCell(1, 1).command, EffectType::None);
  EXPECT_EQ(pattern.GetCell(2, 2).note, 62);  // 416 lies half-way and goes to the higher note
  EXPECT_EQ(pattern.GetCell(2, 2).instr, 17);
  EXPECT_EQ(pattern.GetCell(2, 2).command, EffectType::SetTempo);
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(63, 3).command, EffectType::PatternBreak);
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(63, 3).param, 12);

  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_nMinPeriod, 56u);
  EXPECT_EQ(sndFile.m_nMaxPeriod, 13696u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 64u);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 64);  // Amiga left-right-right-left
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 192);
}

TEST(ModLoader, HeaderOnlyRecognisesWithoutReading) {
  ModFileSpec spec;
  spec.title = "title";
  add_sample(spec, 1, 10);
  const Loaded mod = load(build_mod(spec), HeaderOnly);
  ASSERT_TRUE(mod.ok);
  EXPECT_EQ(mod.sndFile->GetType(), ModTypeMod);
  EXPECT_EQ(mod.sndFile->GetNumSamples(), 0);
  EXPECT_TRUE(mod.sndFile->m_songName.empty());
}

TEST(ModLoader, SkippedPatternsAndSamplesStayEmpty) {
  ModFileSpec spec;
  add_sample(spec, 1, 10);
  spec.Cell(0, 0, 0) = {428, 1, 0, 0};
  const Loaded mod = load(build_mod(spec), LoadCompletely & ~(LoadPatterns | LoadSamples));
  ASSERT_TRUE(mod.ok);
  EXPECT_FALSE(mod.sndFile->m_Patterns.IsValidIndex(0));
  EXPECT_EQ(mod.sndFile->m_Samples[1].m_data, nullptr);
  EXPECT_EQ(mod.sndFile->m_Samples[1].m_length, 0u);  // a sample without data keeps no length
}

TEST(ModLoader, TruncatedFileDoesNotTakePatternBytesForSamples) {
  ModFileSpec spec;
  add_sample(spec, 1, 100);
  for (std::uint32_t row = 0; row < 64; row++)
    spec.Cell(0, row, 0) = {428, 1, 0xC, 0x30};
  std::vector<std::uint8_t> bytes = build_mod(spec);
  bytes.resize(1084 + 512);  // the file ends inside the pattern data
  for (const LoadFlags flags : {LoadFlags{LoadSamples}, LoadFlags{LoadCompletely}}) {
    SCOPED_TRACE(flags);
    const Loaded mod = load(bytes, flags);
    ASSERT_TRUE(mod.ok);
    EXPECT_FALSE(mod.sndFile->m_Samples[1].HasSampleData());
  }
}

TEST(ModTags, TableGivesChannelsAndLayout) {
  struct Case {
    std::string tag;
    std::uint16_t channels;  // 0: not a module tag
    const char* tracker;
    std::uint16_t patternOffset;
  };
  const Case cases[] = {
      {"M.K.", 4, "Generic ProTracker or compatible", 1084},
      {"LARD", 4, "Generic ProTracker or compatible", 1084},
      {"N.T.", 4, "NoiseTracker", 1084},
      {"OCTA", 8, "Oktalyzer", 1084},
      {"CD61", 6, "Octalyser (Atari)", 1084},
      {std::string("8\0\0\0", 4), 8, "Inconexia demo (delta samples)", 1084},
      {std::string("M\0\0\0", 4), 4, "Inconexia demo (delta samples)", 1084},
      {"FA08", 8, "Digital Tracker", 1088},
      {"FA03", 0, nullptr, 0},
      {"FLT8", 8, "Startrekker", 1084},
      {"FLT9", 9, "Startrekker", 1084},
      {"EXO9", 9, "Startrekker", 1084},
      {"6CHN", 6, "Generic MOD-compatible Tracker", 1084},
      {"0CHN", 0, nullptr, 0},
      {"10CH", 10, "Generic MOD-compatible Tracker", 1084},
      {"99CN", 99, "Generic MOD-compatible Tracker", 1084},
      {"TDZ4", 4, "TakeTracker", 1084},
      {"TDZ0", 0, nullptr, 0},
      {"SCRM", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    ModTagMatch match;
    const std::array<char, 4> tag = {c.tag[0], c.tag[1], c.tag[2], c.tag[3]};
    ASSERT_EQ(IdentifyModTag(tag, match), c.channels != 0);
    if (c.channels == 0)
      continue;
    EXPECT_EQ(match.channels, c.channels);
    EXPECT_STREQ(match.trackerName, c.tracker);
    EXPECT_EQ(match.patternDataOffset, c.patternOffset);
    EXPECT_EQ(match.invalidByteThreshold, c.tag[1] == 0 ? 1u : 40u);
  }
}

TEST(ModTags, LayoutOfTaggedFilesThroughTheLoader) {
  {
    // Digital Tracker's pattern data starts four bytes later.
    ModFileSpec spec;
    spec.tag = "FA08";
    spec.channels = 8;
    spec.patternDataOffset = 1088;
    spec.Cell(0, 0, 7) = {428, 1, 0, 0};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->GetNumChannels(), 8);
    EXPECT_EQ(mod.sndFile->m_Patterns[0].GetCell(0, 7).note, 61);
  }
  {
    // Startrekker stores an eight-channel pattern as two four-channel halves; orders name the halves.
    ModFileSpec spec;
    spec.tag = "FLT8";
    spec.songLength = 2;
    spec.orders = {2, 0};
    spec.storedPatterns = 4;
    spec.Cell(0, 0, 0) = {428, 1, 0, 0};
    spec.Cell(1, 0, 0) = {404, 1, 0xE, 0x01};  // Startrekker has no E commands
    spec.Cell(2, 5, 3) = {381, 1, 0xF, 0x40};  // nor tempo commands: F40 becomes speed 31
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    const CSoundFile& sndFile = *mod.sndFile;
    EXPECT_EQ(sndFile.GetNumChannels(), 8);
    EXPECT_EQ(sndFile.Order()[0], 1);
    EXPECT_EQ(sndFile.Order()[1], 0);
    EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 61);
    EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 4).note, 62);
    EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 4).command, EffectType::None);
    EXPECT_EQ(sndFile.m_Patterns[1].GetCell(5, 3).command, EffectType::SetSpeed);
    EXPECT_EQ(sndFile.m_Patterns[1].GetCell(5, 3).param, 0x1F);
    EXPECT_TRUE(sndFile.m_playBehaviour[CompatTempoCommandAsSpeed]);  // VBlank timing
  }
}

TEST(ModSampleHeaders, ConvertLengthsAndLoops) {
  struct Case {
    const char* what;
    std::uint16_t lengthWords, loopStartWords, loopLengthWords;
    bool fourChannels;
    std::uint32_t length, loopStart, loopEnd;
    bool loops;
  };
  const Case cases[] = {
      {"one word is empty", 1, 0, 0, true, 0, 0, 0, false},
      {"loop in words", 1000, 100, 200, true, 2000, 200, 600, true},
      {"loop start only fits as bytes", 1000, 1000, 100, true, 2000, 1000, 1200, true},
      {"tiny loop at the start of a four-channel sample", 50, 0, 2, true, 100, 0, 0, false},
      {"the same loop with more channels", 50, 0, 2, false, 100, 0, 4, true},
      {"loop of one word", 50, 10, 1, true, 100, 0, 0, false},
      {"loop end past the sample stays", 50, 45, 28, true, 100, 90, 146, true},
      {"loop start past the sample moves to its last byte", 50, 60, 28, true, 100, 99, 176, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes(30, 0);
    bytes[22] = static_cast<std::uint8_t>(c.lengthWords >> 8);
    bytes[23] = static_cast<std::uint8_t>(c.lengthWords);
    bytes[25] = 64;
    bytes[26] = static_cast<std::uint8_t>(c.loopStartWords >> 8);
    bytes[27] = static_cast<std::uint8_t>(c.loopStartWords);
    bytes[28] = static_cast<std::uint8_t>(c.loopLengthWords >> 8);
    bytes[29] = static_cast<std::uint8_t>(c.loopLengthWords);
    zrk::IO::FileReader file(bytes);
    AmigaSampleDiskHeader header;
    SampleRecord sample{};
    std::array<char, 32> name;
    ConvertAmigaSampleHeader(file, header, sample, name, c.fourChannels);
    EXPECT_EQ(sample.m_length, c.length);
    EXPECT_EQ(sample.m_loopStart, c.loopStart);
    EXPECT_EQ(sample.m_loopEnd, c.loopEnd);
    EXPECT_EQ((sample.m_flags & SampleFlagLoop) != 0, c.loops);
  }
}

TEST(ModLoader, SongLengthAndRestartPosition) {
  struct Case {
    std::uint8_t songLengthByte, restartByte;
    std::uint16_t channels;
    std::uint16_t songLength, restart;
  };
  const Case cases[] = {
      {0, 0, 4, 3, 0},                               // no length stored: up to the last non-zero order
      {128, 120, 4, 128, 0},                         // 120 means "none" in four-channel files
      {128, 120, 8, 128, 120}, {10, 127, 4, 10, 0},  // beyond the song
      {10, 9, 4, 10, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.songLengthByte} << "/" << int{c.restartByte} << "/" << c.channels);
    ModFileSpec spec;
    spec.tag = c.channels == 4 ? "M.K." : "8CHN";
    spec.channels = c.channels;
    spec.songLength = c.songLengthByte;
    spec.restart = c.restartByte;
    spec.orders[1] = 1;
    spec.orders[2] = 2;
    spec.storedPatterns = 3;
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->Order().size(), c.songLength);
    EXPECT_EQ(mod.sndFile->Order().GetRestartPosition(), c.restart);
  }
}

TEST(ModLoader, OrdersPastTheSongDoNotInventPatterns) {
  // The song plays pattern 0 only; an order beyond its length names pattern 5, which was never saved.
  ModFileSpec spec;
  spec.songLength = 1;
  spec.orders[10] = 5;
  spec.storedPatterns = 1;
  add_sample(spec, 1, 600);  // sample bytes that do not look like pattern data
  std::fill(spec.samples[0].data.begin(), spec.samples[0].data.end(), 0xFF);
  const Loaded mod = load(build_mod(spec));
  ASSERT_TRUE(mod.ok);
  EXPECT_EQ(mod.sndFile->m_Patterns.Size(), 1);
  ASSERT_TRUE(mod.sndFile->m_Samples[1].HasSampleData());
  EXPECT_EQ(mod.sndFile->m_Samples[1].Frames<std::int8_t>()[0], -1);  // the sample data starts where it should
}

// Mod's Grave: restart 0, finetunes 0, every sample at full volume, and eight-channel patterns.
ModFileSpec ModsGraveSpec() {
  ModFileSpec spec;
  spec.channels = 8;
  spec.songLength = 2;
  spec.orders = {0, 1};
  spec.storedPatterns = 2;
  add_sample(spec, 1, 100);
  std::fill(spec.samples[0].data.begin(), spec.samples[0].data.end(), 0xF0);
  spec.Cell(1, 10, 6) = {428, 1, 0, 0};
  return spec;
}

TEST(ModLoader, ModsGraveEightChannelsUnderFourChannelTag) {
  const Loaded mod = load(build_mod(ModsGraveSpec()));
  ASSERT_TRUE(mod.ok);
  EXPECT_EQ(mod.sndFile->GetNumChannels(), 8);
  EXPECT_EQ(mod.sndFile->m_modFormat.tracker, "Mod's Grave");
  EXPECT_EQ(mod.sndFile->m_Patterns[1].GetCell(10, 6).note, 61);
  EXPECT_EQ(mod.sndFile->m_Samples[1].Frames<std::int8_t>()[0], -16);
}

// The same file cut short fits neither reading: it stays an eight-channel file and says what it lacks.
// A four-channel file of the same traits that fits exactly stays four-channel, even where its sample
// data starts like a pattern.
TEST(ModLoader, ModsGraveFileCutShortKeepsItsChannels) {
  const ModFileSpec spec = ModsGraveSpec();
  const std::vector<std::uint8_t> whole = build_mod(spec);
  ASSERT_EQ(whole.size(), 1084u + 2 * 2048 + 200);
  for (const std::size_t missing : {std::size_t{80}, std::size_t{880}}) {  // in the sample data; in pattern 1
    SCOPED_TRACE(missing);
    const korvane_test::LoadedModule mod = korvane_test::load_module(
        std::vector<std::uint8_t>(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(missing)));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->GetNumChannels(), 8);
    EXPECT_EQ(mod.sndFile->m_modFormat.tracker, "Mod's Grave");
    EXPECT_EQ(mod.log->messages,
              std::vector<std::string>{"2 the file ends " + std::to_string(missing) +
                                       " bytes before the data it describes; what is missing is silent"});
  }

  ModFileSpec four = spec;
  four.channels = 4;
  four.storedPatterns = 1;
  four.songLength = 1;
  four.orders = {0};
  four.cells.clear();
  add_sample(four, 1, 600);
  four.samples[0].data.assign(1200, 0);
  four.samples[0].data[1] = 0xAC;  // the first "cell" holds a period
  const korvane_test::LoadedModule mod = korvane_test::load_module(build_mod(four));
  ASSERT_TRUE(mod.ok);
  EXPECT_EQ(mod.sndFile->GetNumChannels(), 4);
  EXPECT_EQ(mod.log->messages, std::vector<std::string>{});
}

// A four-channel file of the same traits whose first sample starts near silent: the small values pass
// for sparse cells, but their periods are off the note table. Exact, with stray bytes past its end,
// or cut a little or a lot, it stays four-channel; a cut copy says what it lacks.
TEST(ModLoader, FourChannelFileStartingNearSilentKeepsItsChannels) {
  ModFileSpec spec;
  spec.songLength = 2;
  spec.orders = {0, 1};
  spec.storedPatterns = 2;
  spec.Cell(0, 0, 0) = {428, 1, 0, 0};
  spec.Cell(1, 8, 2) = {214, 2, 0xC, 0x20};
  add_sample(spec, 1, 1200);
  add_sample(spec, 2, 600);  // long enough that every cut below ends inside it
  const std::vector<std::uint8_t> quiet = korvane_test::near_silent_bytes(1024);
  std::copy(quiet.begin(), quiet.end(), spec.samples[0].data.begin());
  const std::vector<std::uint8_t> exact = build_mod(spec);
  struct Case {
    std::ptrdiff_t change;  // bytes added past the end (positive) or cut from it (negative)
    const char* why;
  };
  const Case cases[] = {
      {0, "exact"},
      {2, "two stray bytes"},
      {-2, "two bytes short"},
      {9, "as many stray bytes as the corpus shows"},
      {-600, "cut well beyond the slack: the sample data tells"},
      {600, "trailing bytes well beyond the slack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::uint8_t> bytes = exact;
    bytes.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(exact.size()) + c.change), 0x5A);
    const korvane_test::LoadedModule mod = korvane_test::load_module(bytes);
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->GetNumChannels(), 4);
    EXPECT_EQ(mod.sndFile->m_modFormat.tracker, "Generic ProTracker or compatible");
    EXPECT_EQ(mod.sndFile->m_Patterns.Size(), 2);
    EXPECT_EQ(mod.sndFile->m_Patterns[1].GetCell(8, 2).note, 73);
    std::vector<std::string> expected;
    if (c.change < 0)
      expected.push_back("2 the file ends " + std::to_string(-c.change) +
                         " bytes before the data it describes; what is missing is silent");
    EXPECT_EQ(mod.log->messages, expected);
  }
}

TEST(ModLoader, GuessesAboutTheTracker) {
  {
    // NoiseTracker ignores the row of a pattern break.
    ModFileSpec spec;
    spec.tag = "N.T.";
    spec.Cell(0, 0, 0) = {0, 0, 0xD, 0x05};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->m_Patterns[0].GetCell(0, 0).param, 0);
  }
  {
    // A file whose 8xx stays within 00..80 uses that as the full panning range.
    ModFileSpec spec;
    spec.Cell(0, 0, 0) = {0, 0, 0x8, 0x40};
    spec.Cell(0, 1, 0) = {0, 0, 0x8, 0x80};
    spec.Cell(0, 2, 0) = {0, 0, 0x8, 0xA4};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    const Pattern& pattern = mod.sndFile->m_Patterns[0];
    EXPECT_EQ(pattern.GetCell(0, 0).param, 0x80);
    EXPECT_EQ(pattern.GetCell(1, 0).param, 0xFF);
    EXPECT_EQ(pattern.GetCell(2, 0).command, EffectType::ExtendedGroupS);
    EXPECT_EQ(pattern.GetCell(2, 0).param, 0x91);
    EXPECT_FALSE(mod.sndFile->m_playBehaviour[CompatIgnorePanCommands]);
  }
  {
    // Amiga notes only and loops everywhere: a ProTracker file, played with ProTracker's rules.
    ModFileSpec spec;
    spec.samples[0] = {"", 100, 0, 64, 0, 100, {}, false};
    spec.Cell(0, 0, 0) = {mod_period_of(61), 1, 0, 0};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    const CSoundFile& sndFile = *mod.sndFile;
    EXPECT_EQ(sndFile.m_SongFlags, SongAmigaLimits | SongProTrackerMode | SongAmigaPlayback);
    for (auto bit : {CompatStoppedChannelRestart, CompatUnplayedDelayedNoteSetsPeriod, CompatRowStartTempoAtSpeedOne,
                     CompatIgnorePanCommands, CompatLoopFromZeroPlaysWhole, CompatXmTremoloRampFromVibrato,
                     CompatDelayRepeatsWithRow})
      EXPECT_TRUE(sndFile.m_playBehaviour[bit]) << bit;
  }
  {
    // A note outside the Amiga range: no ProTracker rules, no Amiga output; restart 127 means Scream Tracker.
    ModFileSpec spec;
    spec.restart = 0x7F;
    spec.Cell(0, 0, 0) = {mod_period_of(30), 0, 0, 0};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->m_SongFlags, 0u);
    EXPECT_FALSE(mod.sndFile->m_playBehaviour[CompatStoppedChannelRestart]);
    EXPECT_EQ(mod.sndFile->m_modFormat.tracker, "Scream Tracker");
  }
}

TEST(ModLoader, SlowTempoCommandsMayMeanVBlankTiming) {
  struct Case {
    const char* what;
    std::uint8_t speedCommand;  // 0: none
    std::uint8_t orders;
    bool vblank;
  };
  const Case cases[] = {
      // F1F then F20: 2.4 s per row and 10 minutes at CIA timing, less than 3 minutes as speeds.
      {"shorter as speeds", 0x1F, 4, true},
      // F20 alone: 8.5 minutes at CIA timing, but longer still as speed 32, so CIA it is.
      {"longer as speeds", 0, 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFileSpec spec;
    spec.songLength = c.orders;
    if (c.speedCommand != 0)
      spec.Cell(0, 0, 0) = {0, 0, 0xF, c.speedCommand};
    spec.Cell(0, 1, 0) = {0, 0, 0xF, 0x20};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->m_playBehaviour[CompatTempoCommandAsSpeed], c.vblank);
    EXPECT_EQ(mod.sndFile->m_modFormat.tracker, c.vblank ? "ProTracker (VBlank)" : "Generic ProTracker or compatible");
  }
}

TEST(ModLoader, SampleEncodings) {
  {
    ModFileSpec spec;
    add_sample(spec, 1, 2);
    spec.samples[0].rawData = true;
    spec.samples[0].data = {'A', 'D', 'P', 'C', 'M'};
    for (int i = 0; i < 16; i++)
      spec.samples[0].data.push_back(static_cast<std::uint8_t>(i));
    spec.samples[0].data.insert(spec.samples[0].data.end(), {0x21, 0x43});  // indices 1, 2, 3, 4
    add_sample(spec, 2, 2);
    spec.samples[1].data = {9, 8, 7, 6};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    EXPECT_EQ(mod.sndFile->m_modFormat.tracker, "Generic ProTracker or compatible (ADPCM packed)");
    const auto* adpcm = mod.sndFile->m_Samples[1].Frames<std::int8_t>();
    EXPECT_EQ(std::vector<int>(adpcm, adpcm + 4), (std::vector<int>{1, 3, 6, 10}));
    EXPECT_EQ(mod.sndFile->m_Samples[2].Frames<std::int8_t>()[0], 9);  // the next sample follows the packed bytes
  }
  {
    // The Inconexia demo stores deltas.
    ModFileSpec spec;
    spec.tag = std::string("M\0\0\0", 4);
    add_sample(spec, 1, 2);
    spec.samples[0].data = {1, 1, 1, 1};
    const Loaded mod = load(build_mod(spec));
    ASSERT_TRUE(mod.ok);
    const auto* delta = mod.sndFile->m_Samples[1].Frames<std::int8_t>();
    EXPECT_EQ(std::vector<int>(delta, delta + 4), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST(ModProbe, AnswersFromTheHead) {
  ModFileSpec spec;
  const std::vector<std::uint8_t> bytes = build_mod(spec);
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(CSoundFile::ProbeMOD(zrk::IO::MemoryReader(bytes.data(), 1083), &size), ProbeNeedMoreData);
  EXPECT_EQ(CSoundFile::ProbeMOD(zrk::IO::MemoryReader(bytes.data(), 1084), &size), ProbeMatch);

  std::vector<std::uint8_t> suspicious = bytes;
  for (int smp = 0; smp < 31; smp++) {
    suspicious[20 + smp * 30 + 24] = 0x10;  // finetune and volume out of range in every header
    suspicious[20 + smp * 30 + 25] = 65;
  }
  EXPECT_EQ(CSoundFile::ProbeMOD(zrk::IO::MemoryReader(suspicious), &size), ProbeNoMatch);
  EXPECT_FALSE(load(suspicious).ok);

  const std::vector<std::uint8_t> headerOnly(bytes.begin(), bytes.begin() + 1083);
  const std::uint64_t shortSize = headerOnly.size();
  EXPECT_EQ(CSoundFile::ProbeMOD(zrk::IO::MemoryReader(headerOnly), &shortSize), ProbeNeedMoreData);
}

TEST(ModProbe, ProbePassOverTheTable) {
  ModFileSpec spec;
  std::vector<std::uint8_t> junk(1000, 0x5A);
  const std::uint64_t junkSize = junk.size();
  // The MOD probe needs 1084 bytes: 100 bytes of a 1000-byte file are not enough to tell ...
  EXPECT_EQ(CSoundFile::ProbeData(ProbeModuleFormats | ProbeContainers, junk.data(), 100, &junkSize),
            ProbeNeedMoreData);
  // ... but the whole file is, and it is not a module.
  EXPECT_EQ(CSoundFile::ProbeData(ProbeModuleFormats | ProbeContainers, junk.data(), junk.size(), &junkSize),
            ProbeNoMatch);
  const std::vector<std::uint8_t> mod = build_mod(spec);
  EXPECT_EQ(CSoundFile::ProbeData(ProbeModuleFormats, mod.data(), 2048, nullptr), ProbeMatch);
  EXPECT_EQ(CSoundFile::ProbeData(ProbeContainers, mod.data(), 2048, nullptr), ProbeNoMatch);
}

// Every tagged module of the corpus loads as a MOD with its tag's channel count; every other file
// named like a module is refused by the MOD reader without harm.
TEST(ModCorpus, RealFiles) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int tagged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(korvane_test::corpus_dir() / "music")) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ModTagMatch match;
    const bool hasTag =
        bytes.size() >= 1084 &&
        IdentifyModTag(std::array<char, 4>{static_cast<char>(bytes[1080]), static_cast<char>(bytes[1081]),
                                           static_cast<char>(bytes[1082]), static_cast<char>(bytes[1083])},
                       match);
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool namedMod = name.ends_with(".mod") || name.starts_with("mod.");
    if (!hasTag && !namedMod)
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto sndFile = std::make_unique<CSoundFile>();
    const bool loaded = sndFile->OpenFromReader(zrk::IO::FileReader(bytes), LoadCompletely);
    if (hasTag) {
      tagged++;
      EXPECT_TRUE(loaded);
      EXPECT_EQ(sndFile->GetType(), ModTypeMod);
      EXPECT_GE(sndFile->GetNumChannels(), match.channels);
      EXPECT_GT(sndFile->m_Patterns.CountInUse(), 0);
    } else {
      // Untagged files are not the MOD reader's; the 15-sample and Ice Tracker readers take theirs.
      EXPECT_NE(sndFile->m_modFormat.type, "mod");
    }
  }
  EXPECT_GT(tagged, 10);
}

}  // namespace
