// The DigiBooster Pro reader on files built in code, on truncated copies and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/model/MidiMacros.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/cell_checks.hpp"
#include "support/corpus_play.hpp"
#include "support/dbm_writer.hpp"
#include "support/module_loading.hpp"
#include "zrk/io_read/chunkreader.hpp"

namespace {

using namespace Korvane;
using korvane_test::DbmCell;
using korvane_test::DbmSpec;
using korvane_test::load_module;
using korvane_test::LoadedModule;

constexpr std::uint8_t kRowEnd = 0;

// Smallest module the tests start from: two instruments, each with its own sample, and one cell in
// pattern 0. ReadsHeaderInstrumentsSamplesAndCells shows how these fields come out: volume 48
// becomes 192 and 80 becomes 256 rather than 320, panning -128 becomes 0 and 64 becomes 192, and
// the bass loop of start 4 and length 8 ends at 12.
DbmSpec PlayableDbm() {
  DbmSpec spec;
  spec.instruments.push_back({"lead", 1, 48, 8363, 0, 0, -128, 0});
  spec.instruments.push_back({"bass", 2, 80, 16726, 4, 8, 64, 2});
  // Sample 1 holds 100 bytes of 0x40, read back as 8-bit frames.
  spec.samples.push_back({1, 100, std::vector<std::uint8_t>(100, 0x40)});
  // Sixteen pairs of 0x12, 0x34 make 32 bytes. The reader turns them into 16-bit frames of value
  // 0x1234, so reading them in the wrong byte order shows up in the first frame.
  std::vector<std::uint8_t> words;
  for (int i = 0; i < 16; i++) {
    words.push_back(0x12);
    words.push_back(0x34);
  }
  spec.samples.push_back({2, 16, words});
  // Channel 1, note 0x30, instrument 1. The cell lands in column 0, and note 0x30 (octave 3 in the
  // high nibble, semitone 0 in the low) is expected back as 3 * 12 + 13 = 49.
  korvane_test::append_dbm_cell(spec.patterns[0].packed, {1, 0x30, 1, {}, {}, {}, {}});
  // Rows only count up to the row ends the data holds, so without this byte pattern 0 would keep
  // no row.
  spec.patterns[0].packed.push_back(kRowEnd);
  return spec;
}

// The pattern holds one row: the cell of channel 2, with its two effects.
std::vector<std::uint8_t> OneCell(std::uint8_t c1, std::uint8_t p1, std::uint8_t c2, std::uint8_t p2) {
  std::vector<std::uint8_t> packed;
  // Channel 2 lands in column 1, which is why the effect tests read GetCell(0, 1). Note and
  // instrument stay empty so only the two effects decide the result.
  korvane_test::append_dbm_cell(packed, {2, {}, {}, c1, p1, c2, p2});
  packed.push_back(kRowEnd);
  return packed;
}

TEST(DbmLoader, ReadsHeaderInstrumentsSamplesAndCells) {
  DbmSpec spec = PlayableDbm();
  spec.patternNames = {"intro"};
  // Two rows are declared and, after the two cells below, two row ends are present, so no row is
  // dropped for lack of data.
  spec.patterns[0].rows = 2;
  // Channel 4 with note 0x1F turns column 3 of the second row into a key-off.
  korvane_test::append_dbm_cell(spec.patterns[0].packed, {4, 0x1F, {}, {}, {}, {}, {}});
  korvane_test::append_dbm_cell(spec.patterns[0].packed, {9, 0x20, 2, {}, {}, {}, {}});  // beyond the channels
  spec.patterns[0].packed.push_back(kRowEnd);
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeDbm);
  EXPECT_EQ(sndFile.m_modFormat.type, "dbm");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "DigiBooster Pro");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "DigiBooster Pro 3.1a");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1));
  EXPECT_EQ(sndFile.m_songName, "a dbm song");
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  EXPECT_EQ(sndFile.GetNumInstruments(), 2);
  // The first order list takes its name from the first song.
  EXPECT_EQ(zrk::ustring_bytes(sndFile.Order().GetName()), "song one");

  const InstrumentRecord& lead = *sndFile.m_Instruments[1];
  EXPECT_STREQ(lead.m_name, "lead");
  // Panning -128 shifted by 128 gives 0, and the reader marks the panning as set.
  EXPECT_EQ(lead.m_pan, 0u);
  EXPECT_TRUE(lead.m_flags & InstrumentSetPanning);
  EXPECT_EQ(lead.m_fadeOut, 0x7FFFu);  // no volume envelope
  // Panning 64 shifted by 128 gives 192.
  EXPECT_EQ(sndFile.m_Instruments[2]->m_pan, 192u);
  const SampleRecord& first = sndFile.m_Samples[1];
  // Volume 48 times 4.
  EXPECT_EQ(first.m_volume, 192);
  EXPECT_EQ(first.m_c5Rate, 8303u);
  EXPECT_FALSE(first.m_flags & SampleFlagLoop);
  EXPECT_EQ(std::string(sndFile.m_szNames[1].data()), "lead");
  ASSERT_TRUE(first.HasSampleData());
  EXPECT_EQ(first.m_length, 100u);
  EXPECT_EQ(first.Frames<std::int8_t>()[0], 0x40);
  const SampleRecord& second = sndFile.m_Samples[2];
  // Volume 80 times 4 would be 320; the reader stops at 256.
  EXPECT_EQ(second.m_volume, 256);
  EXPECT_EQ(second.m_c5Rate, 16606u);
  EXPECT_TRUE(second.m_flags & SampleFlagPingPongLoop);
  // Loop start 4 plus length 8 gives an end of 12, and instrument flags 2 make the loop ping-pong.
  EXPECT_EQ(second.m_loopStart, 4u);
  EXPECT_EQ(second.m_loopEnd, 12u);
  ASSERT_TRUE(second.HasSampleData());
  EXPECT_TRUE(second.m_flags & SampleFlag16Bit);
  EXPECT_EQ(second.Frames<std::int16_t>()[0], 0x1234);  // big-endian

  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetNumRows(), 2u);
  EXPECT_EQ(pattern.GetName(), "intro");
  // From the first row end: channel 1, note 0x30.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 3 * 12 + 13);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  // The second row's cell on channel 4.
  EXPECT_EQ(pattern.GetCell(1, 3).note, NoteKeyOff);
}

TEST(DbmLoader, ChannelCountIsClamped) {
  // A stored count of 0 still loads with one channel, and anything above 127 is held at 127.
  for (const auto& [stored, expected] : {std::pair{0, 1}, std::pair{200, 127}, std::pair{127, 127}}) {
    DbmSpec spec = PlayableDbm();
    spec.channels = static_cast<std::uint16_t>(stored);
    const LoadedModule m = load_module(korvane_test::build_dbm(spec));
    ASSERT_TRUE(m.ok) << stored;
    EXPECT_EQ(m.sndFile->GetNumChannels(), expected) << stored;
  }
}

TEST(DbmLoader, SongsBecomeOrderLists) {
  DbmSpec spec = PlayableDbm();
  // Three songs, the first without orders; only two sequences result.
  spec.songs = {{"empty", {}}, {"second", {0, 0}}, {"third", {0}}};
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  // The first song has no orders: the second writes into the same list.
  ASSERT_EQ(sndFile.m_Sequences.GetNumSequences(), 2u);
  EXPECT_EQ(zrk::ustring_bytes(sndFile.m_Sequences(0).GetName()), "second");
  // The empty first song's list is taken over by "second", which gives it both its name and its
  // two orders.
  EXPECT_EQ(sndFile.m_Sequences(0).size(), 2u);
  EXPECT_EQ(zrk::ustring_bytes(sndFile.m_Sequences(1).GetName()), "third");
  // The first sequence stays the current one.
  EXPECT_EQ(sndFile.m_Sequences.GetCurrentSequenceIndex(), 0);
  // Song names do not replace the module title.
  EXPECT_EQ(sndFile.m_songName, "a dbm song");
}

// Each row: the two DBM effects of one cell and what the cell ends up with.
struct EffectCase {
  // Label handed to SCOPED_TRACE so a failing case names itself.
  const char* what;
  // Stored command and parameter of the cell's first and second effect.
  std::uint8_t c1, p1, c2, p2;
  // Expected volume column; None with 0 means it stays empty.
  VolumeEffectType volcmd;
  std::uint8_t vol;
  // Expected effect column.
  EffectType command;
  std::uint8_t param;
};

TEST(DbmLoader, ConvertsAndPlacesEffects) {
  // Worked cases: command 13 reads its parameter as two decimal digits, so 0x12 gives 12. Command
  // 16 doubles, so 0x20 gives 0x40, and anything above 0x40 gives 128. Command 15 is speed up to
  // 0x1F and tempo from 0x20. A slide with both nibbles set, 0x23, keeps only the up part, 0x20.
  // With command 12 as the second effect, its 0x30 moves to the volume column and the first effect
  // keeps the effect column.
  const std::vector<EffectCase> cases = {
      {"set volume in effect 2 goes first, to the volume column", 10, 0x20, 12, 0x30, VolumeEffectType::SetVolume, 0x30,
       EffectType::VolumeSlide, 0x20},
      {"speed up to 31", 15, 0x1F, 0, 0, VolumeEffectType::None, 0, EffectType::SetSpeed, 0x1F},
      {"tempo from 32", 0, 0, 15, 0x20, VolumeEffectType::None, 0, EffectType::SetTempo, 0x20},
      {"pattern break in decimal", 13, 0x12, 0, 0, VolumeEffectType::None, 0, EffectType::PatternBreak, 12},
      {"global volume doubled", 16, 0x20, 0, 0, VolumeEffectType::None, 0, EffectType::SetGlobalVolume, 0x40},
      {"global volume above 64 is full", 16, 0x41, 0, 0, VolumeEffectType::None, 0, EffectType::SetGlobalVolume, 128},
      {"a two-way volume slide slides up", 10, 0x23, 0, 0, VolumeEffectType::None, 0, EffectType::VolumeSlide, 0x20},
      {"E3x is a S3M extended 9F", 14, 0x31, 0, 0, VolumeEffectType::None, 0, EffectType::ExtendedGroupS, 0x9F},
      {"E50 silences the channel", 14, 0x50, 0, 0, VolumeEffectType::None, 0, EffectType::SetChannelVolume, 0},
      {"E51 restores the channel", 14, 0x51, 0, 0, VolumeEffectType::None, 0, EffectType::SetChannelVolume, 64},
      {"E73 is S3M extended A3", 14, 0x73, 0, 0, VolumeEffectType::None, 0, EffectType::ExtendedGroupS, 0xA3},
      {"other E commands stay", 14, 0xC2, 0, 0, VolumeEffectType::None, 0, EffectType::ExtendedGroupE, 0xC2},
      {"arpeggio 0 is nothing", 0, 0, 0, 0, VolumeEffectType::None, 0, EffectType::None, 0},
      {"MIDI macro from command 33", 33, 0x10, 0, 0, VolumeEffectType::None, 0, EffectType::MacroTrigger, 0xA2},
      {"unknown commands play nothing", 40, 0x10, 0, 0, VolumeEffectType::None, 0, EffectType::None, 0},
  };
  // Each case loads a fresh module from its own spec.
  for (const EffectCase& test : cases) {
    SCOPED_TRACE(test.what);
    DbmSpec spec = PlayableDbm();
    spec.patterns[0].packed = OneCell(test.c1, test.p1, test.c2, test.p2);
    const LoadedModule m = load_module(korvane_test::build_dbm(spec));
    ASSERT_TRUE(m.ok);
    const PatternCell& cell = m.sndFile->m_Patterns[0].GetCell(0, 1);
    korvane_test::expect_cell_commands(cell, test.volcmd, test.vol, test.command, test.param);
  }
}

TEST(DbmLoader, LostGlobalEffectMovesToAnotherChannel) {
  DbmSpec spec = PlayableDbm();
  // Speed and a tone portamento cannot share a cell without a volume-column form for either.
  spec.patterns[0].packed = OneCell(15, 0x05, 11, 0x02);
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  int speeds = 0, jumps = 0;
  // Counts over every channel of row 0: the test only pins that each command appears once, not
  // which channel takes the speed.
  for (const PatternCell& cell : m.sndFile->m_Patterns[0].GetRow(0)) {
    speeds += cell.command == EffectType::SetSpeed && cell.param == 5;
    jumps += cell.command == EffectType::PositionJump && cell.param == 2;
  }
  EXPECT_EQ(speeds, 1);
  EXPECT_EQ(jumps, 1);
}

TEST(DbmLoader, Envelopes) {
  DbmSpec spec = PlayableDbm();
  // Instrument 1 with flags 0x07: enabled, sustain and loop, with sustain on point 1 and the loop
  // ending on point 2. The middle point's 90 lies above the volume range.
  spec.volumeEnvelopes.push_back({1, 0x07, 1, 0, 2, {{0, 64}, {10, 90}, {20, 0}}});
  spec.volumeEnvelopes.push_back({9, 0x01, 0, 0, 0, {{0, 10}, {5, 20}}});  // no such instrument
  // Worked panning: (0 + 128) / 4 = 32, (128 + 128) / 4 = 64, and (200 + 128) / 4 = 82, which is
  // held at 64.
  spec.panningEnvelopes.push_back({2, 0x01, 0, 0, 0, {{0, 0}, {4, 128}, {8, 200}}});
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  const InstrumentRecord& lead = *m.sndFile->m_Instruments[1];
  const Envelope& volume = lead.m_volumeEnvelope;
  EXPECT_EQ(volume.m_flags & (EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop),
            EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop);
  ASSERT_EQ(volume.m_points.size(), 3u);
  EXPECT_EQ(volume.m_points[1].tick, 10);
  EXPECT_EQ(volume.m_points[1].value, 64);  // capped
  EXPECT_EQ(volume.m_sustainStart, 1);
  EXPECT_EQ(volume.m_sustainEnd, 1);
  EXPECT_EQ(volume.m_loopEnd, 2);
  EXPECT_EQ(lead.m_fadeOut, 0u);  // the volume envelope is on
  // Version 3 panning: (value + 128) / 4, then at most 64.
  const Envelope& pan = m.sndFile->m_Instruments[2]->m_panningEnvelope;
  ASSERT_EQ(pan.m_points.size(), 3u);
  EXPECT_EQ(pan.m_points[0].value, 32);
  EXPECT_EQ(pan.m_points[1].value, 64);
  EXPECT_EQ(pan.m_points[2].value, 64);
  // Instrument 2 has only a panning envelope, so its fade-out stays at the no-volume-envelope
  // value.
  EXPECT_EQ(m.sndFile->m_Instruments[2]->m_fadeOut, 0x7FFFu);
}

// Instrument and envelope records cut short by the end of their chunk keep the fields they hold.
TEST(DbmLoader, ShortRecordsKeepWhatTheyHold) {
  DbmSpec spec = PlayableDbm();
  spec.cutInstTail = 4;  // the second instrument loses its panning and flags
  // Volume envelope for instrument 2, so the shortened record belongs to an instrument that
  // exists.
  spec.volumeEnvelopes.push_back({2, 0x01, 0, 0, 0, {{0, 64}, {10, 32}, {20, 0}}});
  spec.cutVenvTail = 136 - 8 - 3 * 4;  // only the header and the three points remain
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m.sndFile->GetNumInstruments(), 2);
  const InstrumentRecord& bass = *m.sndFile->m_Instruments[2];
  EXPECT_EQ(std::string(bass.m_name), "bass");
  // The sample field lies ahead of the cut part and still maps note 60 to sample 2.
  EXPECT_EQ(bass.m_sampleMap[60], 2);
  EXPECT_EQ(bass.m_pan, 128);  // a zero panning field
  const Envelope& volume = bass.m_volumeEnvelope;
  EXPECT_TRUE(volume.m_flags & EnvelopeEnabled);
  ASSERT_EQ(volume.m_points.size(), 3u);
  EXPECT_EQ(volume.m_points[1].tick, 10);
  // Points inside the kept bytes are read in full.
  EXPECT_EQ(volume.m_points[1].value, 32);
}

// The echo plug-in is looked for in mix slot 0.
const MixPluginSlot& EchoSlot(const LoadedModule& m) { return m.sndFile->m_MixPlugins[0]; }

// Copies the plug-in state into plain bytes so EXPECT_EQ can compare it with literal lists.
std::vector<std::uint8_t> PluginState(const MixPluginSlot& slot) {
  std::vector<std::uint8_t> bytes;
  for (const std::byte b : slot.m_pluginData)
    bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

TEST(DbmLoader, EchoBecomesAPlugin) {
  // State written when a file uses echo without settings: the tag "Echo", then four setting bytes.
  const std::vector<std::uint8_t> defaults = {'E', 'c', 'h', 'o', 80, 150, 80, 255};
  {
    SCOPED_TRACE("no echo command, no settings: no plug-in");
    const LoadedModule m = load_module(korvane_test::build_dbm(PlayableDbm()));
    ASSERT_TRUE(m.ok);
    EXPECT_FALSE(EchoSlot(m).m_info.HasPluginId());
  }
  {
    SCOPED_TRACE("an echo command without settings: default settings, every channel bypassed");
    DbmSpec spec = PlayableDbm();
    // Command 31 with parameter 1 is the echo command, and its cell becomes a plug-in bypass
    // command.
    spec.patterns[0].packed = OneCell(31, 1, 0, 0);
    const LoadedModule m = load_module(korvane_test::build_dbm(spec));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.sndFile->m_Patterns[0].GetCell(0, 1).command, EffectType::ChannelPluginBypass);
    const MixPluginSlot& slot = EchoSlot(m);
    EXPECT_EQ(slot.m_info.m_pluginId1, zrk::IO::magic_le("DBM0"));
    EXPECT_EQ(slot.m_info.m_pluginId2, zrk::IO::magic_le("Echo"));
    EXPECT_EQ(slot.m_info.m_routingFlags, 0x10);
    EXPECT_EQ(slot.m_info.m_gain, 10);
    EXPECT_STREQ(slot.m_info.m_name, "Echo");
    EXPECT_STREQ(slot.m_info.m_libraryName, "DigiBooster Pro Echo");
    EXPECT_EQ(PluginState(slot), defaults);
    // With no settings every channel is routed to plug-in 1, which is slot 0 (the next case shows
    // 0 meaning no plug-in), and starts bypassed.
    for (std::uint16_t chn = 0; chn < 4; chn++) {
      EXPECT_TRUE(m.sndFile->m_ChannelSettings[chn].m_flags & ChnPluginBypass);
      EXPECT_EQ(m.sndFile->m_ChannelSettings[chn].m_mixPlugin, 1);
    }
  }
  {
    SCOPED_TRACE("settings route channel 2 only");
    DbmSpec spec = PlayableDbm();
    spec.dspeMaskLength = 4;
    // The four mask bytes come first. Each of the four settings follows as two bytes, zero first,
    // and ends up as one state byte: 10, 20, 30, 40.
    spec.dspe = std::vector<std::uint8_t>{1, 0, 1, 1, 0, 10, 0, 20, 0, 30, 0, 40};
    const LoadedModule m = load_module(korvane_test::build_dbm(spec));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(PluginState(EchoSlot(m)), (std::vector<std::uint8_t>{'E', 'c', 'h', 'o', 10, 20, 30, 40}));
    // Channel index 0 stays unrouted; index 1 is routed and not bypassed.
    EXPECT_EQ(m.sndFile->m_ChannelSettings[0].m_mixPlugin, 0);
    EXPECT_EQ(m.sndFile->m_ChannelSettings[1].m_mixPlugin, 1);
    EXPECT_FALSE(m.sndFile->m_ChannelSettings[1].m_flags & ChnPluginBypass);
  }
  {
    SCOPED_TRACE("settings that end after the mask are all zero");
    DbmSpec spec = PlayableDbm();
    spec.dspeMaskLength = 2;
    // The data stops right after the two mask bytes, so the four state bytes read as zero rather
    // than the defaults.
    spec.dspe = std::vector<std::uint8_t>{1, 0};
    const LoadedModule m = load_module(korvane_test::build_dbm(spec));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(PluginState(EchoSlot(m)), (std::vector<std::uint8_t>{'E', 'c', 'h', 'o', 0, 0, 0, 0}));
  }
}

TEST(DbmLoader, MidiMacroCommandsFillTheFixedMacros) {
  DbmSpec spec = PlayableDbm();
  // Command 35 with 0xF8 becomes macro parameter 0xFF and fills the fixed macro table.
  spec.patterns[0].packed = OneCell(35, 0xF8, 0, 0);
  const LoadedModule m = load_module(korvane_test::build_dbm(spec));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetCell(0, 1).param, 0xFF);
  const auto fixed = m.sndFile->m_MidiCfg.Fixed();
  // Each fixed macro index splits into its top two bits, added to 0x80, and its low five bits,
  // scaled by 127 / 32 with the fraction dropped. Index 0x21 gives 0x81 and 1 * 127 / 32 = 3.
  // Index 0x7F gives 0x83 and 31 * 127 / 32 = 123, which is 0x7B. Index 0 gives 0x80 and 0.
  EXPECT_EQ(MacroTextView(fixed[0]), "F0F08000");
  EXPECT_EQ(MacroTextView(fixed[0x21]), "F0F08103");  // 1 x 127 / 32
  EXPECT_EQ(MacroTextView(fixed[0x7F]), "F0F0837B");  // 31 x 127 / 32
}

TEST(DbmLoader, ProbeHeaderOnlyAndRefusals) {
  const std::vector<std::uint8_t> good = korvane_test::build_dbm(PlayableDbm());
  // The full file matches; 7 bytes are too few to decide.
  EXPECT_EQ(CSoundFile::ProbeDBM(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  EXPECT_EQ(CSoundFile::ProbeDBM(zrk::IO::MemoryReader(good.data(), 7), nullptr), ProbeNeedMoreData);
  std::vector<std::uint8_t> version4 = good;
  // With byte 4 set to 4, the probe refuses the file.
  version4[4] = 4;
  EXPECT_EQ(CSoundFile::ProbeDBM(zrk::IO::MemoryReader(version4), nullptr), ProbeNoMatch);

  CSoundFile sndFile;
  zrk::IO::FileReader reader(good);
  // A header-only import succeeds but sets no module type.
  EXPECT_TRUE(sndFile.ImportDBM(reader, HeaderOnly));
  EXPECT_EQ(sndFile.GetType(), ModTypeNone);

  // Without an INFO chunk there is nothing to read.
  std::vector<std::uint8_t> noInfo(good.begin(), good.begin() + 8);
  EXPECT_FALSE(load_module(noInfo).ok);
}

TEST(DbmLoader, TruncatedFilesAreSafe) {
  DbmSpec spec = PlayableDbm();
  spec.volumeEnvelopes.push_back({1, 0x07, 1, 0, 2, {{0, 64}, {10, 90}}});
  spec.patterns[0].packed = OneCell(15, 0x05, 11, 0x02);
  spec.dspeMaskLength = 4;
  spec.dspe = std::vector<std::uint8_t>{1, 0, 1, 1};
  const std::vector<std::uint8_t> bytes = korvane_test::build_dbm(spec);
  // Every fifth length from 0 up to just short of the full file, which cuts through the header,
  // envelope, pattern and echo data.
  for (std::size_t size = 0; size < bytes.size(); size += 5) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const LoadedModule module = load_module(cut);
    // Success has to agree with whether a type was set: a failed load leaves the type at none, and
    // a successful one always sets it. sndFile is dereferenced even when the load fails.
    EXPECT_EQ(module.ok, module.sndFile->GetType() != ModTypeNone);
  }
}

// Every row ends with a 0 byte: a pattern keeps no more rows than its packed size, one without data
// is not made but keeps its name, so the names after it stay with their patterns.
TEST(DbmLoader, PatternsKeepOnlyTheRowsTheirDataHolds) {
  DbmSpec spec;
  // Pattern 0 declares 64 rows but holds one cell and one row end. Pattern 1 declares 1024 rows
  // with no data. Pattern 2 has two rows and two row ends.
  spec.patterns = {{64, OneCell(0, 0, 0, 0)}, {1024, {}}, {2, {kRowEnd, kRowEnd}}};
  spec.patternNames = {"first", "second", "third"};
  const LoadedModule m = load_module(build_dbm(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.m_Patterns[0].GetNumRows(), 7u);  // the cell's 6 bytes and the row end
  EXPECT_EQ(sndFile.m_Patterns[0].GetName(), "first");
  // Pattern 1 is not created, yet pattern 2 keeps the name "third".
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(1));
  EXPECT_EQ(sndFile.m_Patterns[2].GetNumRows(), 2u);
  EXPECT_EQ(sndFile.m_Patterns[2].GetName(), "third");
  // One log message covers both shortened patterns and names the first.
  EXPECT_EQ(m.log->messages,
            std::vector<std::string>{
                "2 2 patterns are truncated, the first is pattern 0: only the rows their data holds were kept."});
}

// Every corpus file with the .dbm extension has to load and play.
TEST(DbmCorpus, RealFilesLoadAndPlay) { korvane_test::expect_corpus_files_load_and_play({".dbm"}, "dbm"); }

}  // namespace
