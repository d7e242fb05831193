// The IT and own-format reader, through the load path: header checks and fields, orders, the
// pattern packing with its note and volume conversions, samples (plain, compressed, skipped),
// instruments, the chunks between and after the IT structures, and truncated and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/samples/ITCompression.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/read_counting.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::append16;
using korvane_test::append32;
using korvane_test::append_text;
using korvane_test::build_it;
using korvane_test::ItEntrySpec;
using korvane_test::ItFileSpec;
using korvane_test::ItPatternSpec;
using korvane_test::ItSampleSpec;
using Bytes = std::vector<std::uint8_t>;

using Loaded = korvane_test::LoadedModule;
using korvane_test::load_module;

// Passes the buffer's full length as the known file size; the 191-byte probe below passes no size
// at all and expects ProbeNeedMoreData instead.
HeaderProbeResult probe(const Bytes& bytes) {
  const std::uint64_t size = bytes.size();
  return CSoundFile::ProbeIT(zrk::IO::MemoryReader(bytes), &size);
}

// One property of a song-property or instrument-property block.
void append_property(Bytes& out, const std::string& code, const Bytes& data) {
  append_text(out, code);
  append16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

TEST(ITLoader, EmptyHeaderLoadsWithOneChannelAndCountsAreChecked) {
  ItFileSpec spec;
  // With no orders, no samples, instruments or patterns, the file is the bare 192-byte header that
  // the next assertion checks.
  spec.orders.clear();
  const Bytes bytes = build_it(spec);
  ASSERT_EQ(bytes.size(), 192u);
  EXPECT_EQ(probe(bytes), ProbeMatch);
  const Loaded it = load_module(bytes);
  ASSERT_TRUE(it.ok);
  EXPECT_EQ(it.sndFile->GetType(), ModTypeIt);
  EXPECT_EQ(it.sndFile->GetNumChannels(), 1);
  // One sample slot is expected even though the file declares none.
  EXPECT_EQ(it.sndFile->GetNumSamples(), 1);
  EXPECT_EQ(it.sndFile->m_Patterns.Size(), 0);
  // Nothing is declared beyond the header, so nothing is missing.
  EXPECT_EQ(it.log->messages, std::vector<std::string>{});

  // Each bad variant changes one header field; the 20000 zero bytes added below keep the file long
  // enough that a rejection can only come from that field, not from shortness.
  ItFileSpec samples = spec;
  samples.storedSmpNum = 4000;
  ItFileSpec instruments = spec;
  instruments.storedInsNum = 256;
  ItFileSpec magic = spec;
  magic.magic = "IMPX";
  for (const ItFileSpec& bad : {samples, instruments, magic}) {
    Bytes file = build_it(bad);
    file.resize(file.size() + 20000, 0);
    EXPECT_EQ(probe(file), ProbeNoMatch);
    EXPECT_FALSE(load_module(file).ok);
  }
  // One byte short of the header, with no size given, the probe must ask for more data rather than
  // refuse the file.
  const Bytes head(bytes.begin(), bytes.begin() + 191);
  EXPECT_EQ(CSoundFile::ProbeIT(zrk::IO::MemoryReader(head), nullptr), ProbeNeedMoreData);
}

// A channel-name chunk too short for one name must not leave the module without channels.
TEST(ITLoader, ShortChannelNameChunkKeepsOneChannel) {
  ItFileSpec spec;
  // The chunk declares 10 bytes, fewer than one channel name, so no name can be read from it.
  append_text(spec.afterTables, "CNAM");
  append32(spec.afterTables, 10);
  spec.afterTables.resize(spec.afterTables.size() + 10, 'x');
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  EXPECT_EQ(it.sndFile->GetNumChannels(), 1);
}

TEST(ITLoader, HeaderFieldsChannelsAndOrders) {
  ItFileSpec spec;
  spec.title = "it title";
  spec.speed = 0;
  spec.tempo = 20;
  spec.globalVolume = 100;
  spec.mixVolume = 200;
  // 0x1039 sets the bits the test then expects as song flags; 0x04 is left clear, so the file is
  // not in instrument mode.
  spec.flags = 0x1039;  // stereo, linear slides, old effects, compatible Gxx, extended filter range
  spec.channelPan[0] = 0;
  // The 0x80 bit mutes the channel; the expected pan of 256 comes from the remaining value 64.
  spec.channelPan[1] = 64 | 0x80;
  spec.channelPan[2] = 100;
  // 0xFF is the last channel's pan byte; the test expects only three channels, the count set by
  // the cell in channel 2.
  spec.channelPan[3] = 0xFF;
  // A stored volume of 80 is expected to end as 64.
  spec.channelVolume[0] = 80;
  // 254 and 255 are widened to 0xFFFE and 0xFFFF in the order list.
  spec.orders = {1, 254, 0, 255, 0};
  spec.patterns.resize(2);
  spec.patterns[1].entries = {{0, 2, 60, 1, {}, {}}};
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  const CSoundFile& sndFile = *it.sndFile;
  EXPECT_EQ(sndFile.m_songName, "it title");
  // A stored speed of 0 is replaced by 6.
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  // 310000 is what the test expects for a stored tempo of 20.
  EXPECT_EQ(sndFile.m_nDefaultTempo, 310000u);
  // The global volume 100 is doubled to 200, while the mix volume 200 is expected as a preamp of
  // 128.
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 200u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 128u);
  EXPECT_EQ(sndFile.m_SongFlags & (SongLinearSlides | SongItOldEffects | SongItCompatibleGxx | SongExtendedFilterRange),
            std::uint32_t{SongLinearSlides | SongItOldEffects | SongItCompatibleGxx | SongExtendedFilterRange});
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_volume, 64);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_flags, std::uint32_t{ChnMute});
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_flags, std::uint32_t{ChnSurround});
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{1, 0xFFFE, 0, 0xFFFF, 0}));
  EXPECT_EQ(sndFile.GetNumChannels(), 3);  // the cell in channel 2
  EXPECT_EQ(sndFile.m_modFormat.type, "it");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Impulse Tracker 2.14");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Impulse Tracker 2.14");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::CP437));
}

TEST(ITLoader, NoteBytesDifferBetweenItAndOwnFormat) {
  struct Case {
    std::uint8_t stored, it, own;
  };
  // Each case gives the stored byte, the note the IT reader must produce and the note the
  // own-format reader must produce; both add one up to 119, but from 120 on IT gives NoteFade
  // while the own format keeps adding one up to 127 (128) and leaves 200 and 253 unchanged.
  const Case cases[] = {{0, 1, 1},
                        {119, 120, 120},
                        {120, NoteFade, 121},
                        {127, NoteFade, 128},
                        {200, NoteFade, 200},
                        {253, NoteNone, 253},
                        {254, NoteCut, NoteCut},
                        {255, NoteKeyOff, NoteKeyOff}};
  ItFileSpec spec;
  spec.patterns.resize(1);
  for (std::uint16_t row = 0; row < std::size(cases); row++)
    spec.patterns[0].entries.push_back({row, 0, cases[row].stored, {}, {}, {}});
  ItFileSpec own = spec;
  // The own-format magic, version word and trailing "228" data are what make the same patterns
  // load as ModTypeZrkm.
  own.magic = "krz.";
  own.cwtv = 0x88E;
  own.ownData = {'2', '2', '8'};
  const Loaded it = load_module(build_it(spec));
  const Loaded zrkm = load_module(build_it(own));
  ASSERT_TRUE(it.ok);
  ASSERT_TRUE(zrkm.ok);
  EXPECT_EQ(zrkm.sndFile->GetType(), ModTypeZrkm);
  EXPECT_EQ(zrkm.sndFile->m_modFormat.typeLong, "Korvane ZRKM");
  for (std::uint16_t row = 0; row < std::size(cases); row++) {
    SCOPED_TRACE(int{cases[row].stored});
    EXPECT_EQ(it.sndFile->m_Patterns[0].GetCell(row, 0).note, cases[row].it);
    EXPECT_EQ(zrkm.sndFile->m_Patterns[0].GetCell(row, 0).note, cases[row].own);
  }
}

TEST(ITLoader, VolumeBytesAndPackingMemory) {
  struct Case {
    std::uint8_t stored;
    VolumeEffectType command;
    std::uint8_t value;
  };
  // Values are counted from the start of each range: 84 gives FineVolumeDown 9, so that range
  // starts at 75, and 212 gives VibratoDepth 9, starting at 203; 213 and 125 fall outside every
  // range and give no volume command.
  const Case cases[] = {
      {64, VolumeEffectType::SetVolume, 64},
      {65, VolumeEffectType::FineVolumeUp, 0},
      {84, VolumeEffectType::FineVolumeDown, 9},
      {85, VolumeEffectType::VolumeSlideUp, 0},
      {104, VolumeEffectType::VolumeSlideDown, 9},
      {105, VolumeEffectType::PitchSlideDown, 0},
      {124, VolumeEffectType::PitchSlideUp, 9},
      {128, VolumeEffectType::SetPanning, 0},
      {192, VolumeEffectType::SetPanning, 64},
      {193, VolumeEffectType::SlideToNote, 0},
      {212, VolumeEffectType::VibratoDepth, 9},
      {223, VolumeEffectType::OffsetToCue, 0},
      {213, VolumeEffectType::None, 0},
      {125, VolumeEffectType::None, 0},
  };
  ItFileSpec spec;
  spec.patterns.resize(1);
  for (std::uint16_t row = 0; row < std::size(cases); row++)
    spec.patterns[0].entries.push_back({row, 0, {}, {}, cases[row].stored, {}});
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  for (std::uint16_t row = 0; row < std::size(cases); row++) {
    SCOPED_TRACE(int{cases[row].stored});
    EXPECT_EQ(it.sndFile->m_Patterns[0].GetCell(row, 0).volcmd, cases[row].command);
    EXPECT_EQ(it.sndFile->m_Patterns[0].GetCell(row, 0).vol, cases[row].value);
  }

  // Masks and last values are kept per channel: channel 1 reuses its mask, then the last values.
  ItFileSpec memory;
  ItPatternSpec pattern;
  pattern.rows = 4;
  // A channel byte with 0x80 is followed by a new mask; 0x82 addresses the second channel, which
  // is why two channels are expected. Mask bits 0x01 to 0x08 read note, instrument, volume and
  // effect, and bits 0x10 to 0x80 reuse the last ones.
  pattern.packed = Bytes{
      0x82, 0x0F, 61,   2,   30,  1, 5,  // channel 1: note, instrument, volume, A05
      0,    0x02, 62,   3,   213, 2, 1,  // same mask: new note, instrument, volume byte 213 (ignored), B01
      0,    0x82, 0xF0,                  // last note, instrument, volume (as row 1 left it) and effect
      0,    0x82, 0x44, 210,             // last volume, then 210 over it
      0,
  };
  // Row 0 gives note 61 + 1 = 62 and effect 1 with 5 (SetSpeed 5); row 1 has no 0x80, so it reuses
  // mask 0x0F and reads 63, instrument 3 and PositionJump 1, and its volume byte 213 yields no
  // command.
  memory.patterns = {pattern};
  const Loaded packed = load_module(build_it(memory));
  ASSERT_TRUE(packed.ok);
  const Pattern& cells = packed.sndFile->m_Patterns[0];
  EXPECT_EQ(packed.sndFile->GetNumChannels(), 2);
  EXPECT_EQ(cells.GetCell(0, 1), (PatternCell{62, 2, VolumeEffectType::SetVolume, EffectType::SetSpeed, 30, 5}));
  EXPECT_EQ(cells.GetCell(1, 1), (PatternCell{63, 3, VolumeEffectType::None, EffectType::PositionJump, 0, 1}));
  // Mask 0xF0 repeats every last value, so row 2 equals row 1, including the missing volume
  // command.
  EXPECT_EQ(cells.GetCell(2, 1), (PatternCell{63, 3, VolumeEffectType::None, EffectType::PositionJump, 0, 1}));
  EXPECT_EQ(cells.GetCell(3, 1).volcmd, VolumeEffectType::VibratoDepth);
  // Mask 0x44 first restores the last volume, then reads 210 over it, which gives VibratoDepth 210
  // − 203 = 7.
  EXPECT_EQ(cells.GetCell(3, 1).vol, 7);
}

TEST(ITLoader, PatternRowCountsAndNames) {
  ItFileSpec spec;
  spec.patterns.resize(5);
  spec.patterns[0].rows = 32;
  // Zero rows and 1025 rows are both rejected, while 1024 rows is still accepted and can hold a
  // cell in its last row.
  spec.patterns[1].rows = 0;
  spec.patterns[2].rows = 1025;
  // An absent pattern is expected as a valid, empty 64-row pattern.
  spec.patterns[3].absent = true;
  spec.patterns[4].rows = 1024;
  spec.patterns[4].entries = {{1023, 4, 1, {}, {}, {}}};
  append_text(spec.afterTables, "PNAM");
  // Two 32-byte names plus 10 bytes; the test expects pattern 4 to stay unnamed although those 10
  // bytes follow.
  append32(spec.afterTables, 64 + 10);
  spec.afterTables.resize(spec.afterTables.size() + 64 + 10, 0);
  std::memcpy(spec.afterTables.data() + 8, "intro", 5);
  std::memcpy(spec.afterTables.data() + 8 + 32, "empty", 5);
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  const PatternList& patterns = it.sndFile->m_Patterns;
  EXPECT_EQ(patterns[0].GetNumRows(), 32u);
  EXPECT_FALSE(patterns.IsValidIndex(1));
  EXPECT_FALSE(patterns.IsValidIndex(2));
  ASSERT_TRUE(patterns.IsValidIndex(3));
  EXPECT_EQ(patterns[3].GetNumRows(), 64u);
  EXPECT_EQ(patterns[4].GetNumRows(), 1024u);
  EXPECT_EQ(patterns[4].GetCell(1023, 4).note, 2);
  // The entry in channel 4 of the 1024-row pattern raises the channel count to 5.
  EXPECT_EQ(it.sndFile->GetNumChannels(), 5);
  EXPECT_EQ(patterns[0].GetName(), "intro");
  EXPECT_EQ(patterns[3].GetName(), "empty");
  EXPECT_EQ(patterns[4].GetName(), "");

  // Without patterns only the warning about the count remains.
  ItFileSpec many;
  many.storedPatNum = 300;
  // Patterns are not loaded here, so only the count warning with the 240-pattern limit is checked.
  const Loaded limited = load_module(build_it(many), LoadSamples);
  ASSERT_TRUE(limited.ok);
  EXPECT_EQ(limited.sndFile->m_Patterns.Size(), 0);
  ASSERT_FALSE(limited.log->messages.empty());
  EXPECT_EQ(limited.log->messages.front(),
            "2 The module contains 300 patterns but only 240 patterns can be loaded in this Korvane version.");
}

// A file that names one pattern or one sample header from many offsets: each is decoded once and the
// others are copies, each with a buffer of its own. Read from a source that counts its reads, the
// file costs no more than one naming of it plus a few reads per further offset.
TEST(ITLoader, DataNamedByManyOffsetsIsDecodedOnce) {
  // 64 sample and 64 pattern offsets are declared, but only the first of each has data.
  constexpr std::size_t kNames = 64;
  ItPatternSpec pattern;
  pattern.rows = 1024;
  for (std::uint16_t row = 0; row < 1024; row++)
    pattern.entries.push_back({row, 3, static_cast<std::uint8_t>(row % 96), 1, {}, {}});
  std::vector<std::int16_t> values(20000);
  for (std::size_t i = 0; i < values.size(); i++)
    values[i] = static_cast<std::int16_t>((i * 53) % 3000 - 1500);
  std::vector<std::byte> stream;
  // The compressor fills the stream in its constructor; the object is not used afterwards.
  ITSampleCompressor compressor(ITSampleBuffer{values.data(), static_cast<std::uint32_t>(values.size()), 1, true},
                                false, &stream);
  ItSampleSpec sample;
  // These are the same flag bits as in the compressed 16-bit case of the test below.
  sample.flags = 0x01 | 0x02 | 0x08;
  sample.length = static_cast<std::uint32_t>(values.size());
  for (const std::byte b : stream)
    sample.data.push_back(static_cast<std::uint8_t>(b));

  ItFileSpec spec;
  spec.samples = {sample};
  spec.patterns = {pattern};
  spec.storedSmpNum = kNames;
  spec.storedPatNum = kNames;
  // The same structures named once, the other offsets left at 0.
  const Bytes once = build_it(spec);
  Bytes shared = once;
  // Every sample and pattern offset is pointed at the first structure.
  korvane_test::name_first_everywhere(shared, korvane_test::ItOffsetTable::Samples);
  korvane_test::name_first_everywhere(shared, korvane_test::ItOffsetTable::Patterns);
  korvane_test::keep_as_fuzz_seed(shared);

  // Both files go through the same import with read counting, so the difference in reads is the
  // cost of the 63 extra offsets.
  const auto single = korvane_test::import_counting_reads(&CSoundFile::ImportIT, once);
  const auto many = korvane_test::import_counting_reads(&CSoundFile::ImportIT, shared);
  ASSERT_TRUE(single.ok);
  ASSERT_TRUE(many.ok);
  // The shared file may cost at most 4 × 64 = 256 reads more than the single one.
  EXPECT_LT(many.reads, single.reads + static_cast<int>(4 * kNames)) << "once: " << single.reads;

  const CSoundFile& sndFile = *many.sndFile;
  EXPECT_EQ(sndFile.GetNumChannels(), 4);
  ASSERT_EQ(sndFile.GetNumSamples(), kNames);
  const SampleRecord& first = sndFile.m_Samples[1];
  ASSERT_TRUE(first.HasSampleData());
  ASSERT_EQ(first.m_length, values.size());
  EXPECT_EQ(std::memcmp(first.Frames<std::int16_t>(), values.data(), values.size() * 2), 0);
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(0));
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(1000, 3).note, 1000 % 96 + 1);
  for (std::uint16_t n = 1; n < kNames; n++) {
    SCOPED_TRACE(n);
    const SampleRecord& copy = sndFile.m_Samples[n + 1];
    ASSERT_TRUE(copy.HasSampleData());
    // A different data pointer shows that each copy owns its buffer, even though the bytes compare
    // equal.
    EXPECT_NE(copy.m_data, first.m_data);
    EXPECT_EQ(copy.m_length, first.m_length);
    EXPECT_EQ(copy.m_flags, first.m_flags);
    EXPECT_EQ(std::memcmp(copy.m_data, first.m_data, first.DataSizeBytes()), 0);
    ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(n));
    // Every pattern index is expected to hold a pattern equal to the decoded first one.
    EXPECT_TRUE(sndFile.m_Patterns[n] == sndFile.m_Patterns[0]);
  }
}

// Compressed sample data of both integration kinds and widths decodes to exactly what was stored.
TEST(ITLoader, CompressedSamplesDecodeExactly) {
  // Four combinations run: 8 and 16 bits, each with single and double integration.
  for (const bool sixteenBit : {false, true}) {
    for (const bool doubleIntegration : {false, true}) {
      SCOPED_TRACE(testing::Message() << sixteenBit << doubleIntegration);
      constexpr std::uint32_t frames = 3000;
      std::vector<std::int16_t> wide(frames);
      std::vector<std::int8_t> narrow(frames);
      for (std::uint32_t i = 0; i < frames; i++) {
        wide[i] = static_cast<std::int16_t>((i * 37) % 4000 - 2000 + (i % 7) * 300);
        // The wide values lie between −2000 and 3799, so dividing by 64 gives −31 to 59, which
        // fits in eight bits.
        narrow[i] = static_cast<std::int8_t>(wide[i] / 64);
      }
      std::vector<std::byte> stream;
      void* data = sixteenBit ? static_cast<void*>(wide.data()) : static_cast<void*>(narrow.data());
      ITSampleCompressor compressor(ITSampleBuffer{data, frames, 1, sixteenBit}, doubleIntegration, &stream);
      ItFileSpec spec;
      ItSampleSpec sample;
      sample.flags = static_cast<std::uint8_t>(0x01 | 0x08 | (sixteenBit ? 0x02 : 0));
      // The cvt byte gets 0x04 only for double integration, so the reader decodes with the same
      // kind the compressor used.
      sample.cvt = static_cast<std::uint8_t>(0x01 | (doubleIntegration ? 0x04 : 0));
      sample.length = frames;
      for (const std::byte b : stream)
        sample.data.push_back(static_cast<std::uint8_t>(b));
      spec.samples = {sample};
      const Loaded it = load_module(build_it(spec));
      ASSERT_TRUE(it.ok);
      const SampleRecord& decoded = it.sndFile->m_Samples[1];
      ASSERT_TRUE(decoded.HasSampleData());
      ASSERT_EQ(decoded.m_length, frames);
      // Exact equality is required: any decoding error in a block would show up as a mismatch.
      if (sixteenBit)
        EXPECT_EQ(std::memcmp(decoded.Frames<std::int16_t>(), wide.data(), frames * 2), 0);
      else
        EXPECT_EQ(std::memcmp(decoded.Frames<std::int8_t>(), narrow.data(), frames), 0);
    }
  }
}

// The block starts with its own four-character tag, followed by properties each tagged, sized with
// 16 bits and filled with data.
Bytes song_properties_setting_tempo() {
  Bytes block;
  append_text(block, "SKRZ");
  // The expected tempo of 1255000 combines this 125 with the 5000 of DTFR.
  append_property(block, "..TD", {125, 0, 0, 0});
  append_property(block, "DTFR", {0x88, 0x13, 0, 0});  // 5000
  // The little-endian word 0x8001 sets play behaviour bits 0 and 15, which is why exactly two bits
  // are expected.
  append_property(block, ".FSM", {0x01, 0x80});
  // A stored 9 is expected as resampling mode 5.
  append_property(block, "RSMP", {9});
  append_property(block, ".APS", {77, 0, 0, 0});
  return block;
}

TEST(ITLoader, SongPropertiesAfterTheLastStructure) {
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.length = 4;
  sample.data = {1, 2, 3, 4};
  spec.samples = {sample};
  // The properties come after the last sample data, so they are only found if the reader follows
  // the structures to the end.
  spec.trailer = song_properties_setting_tempo();
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  const CSoundFile& sndFile = *it.sndFile;
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1255000u);
  EXPECT_TRUE(sndFile.m_playBehaviour.test(0));
  EXPECT_TRUE(sndFile.m_playBehaviour.test(15));
  EXPECT_EQ(sndFile.m_playBehaviour.count(), 2u);
  EXPECT_EQ(sndFile.m_nResampling, 5);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 77u);
}

// Without loading samples, the reader must still find the blocks behind the sample data: it skips
// plain data by its size and walks compressed data block by block.
TEST(ITLoader, SkippedSampleDataStillFindsSongProperties) {
  // Both skipping paths run: plain data skipped by its byte size and compressed data walked block
  // by block.
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    ItFileSpec spec;
    ItSampleSpec sample;
    sample.length = 1000;
    if (compressed) {
      std::vector<std::int8_t> pcm(1000, 3);
      std::vector<std::byte> stream;
      ITSampleCompressor compressor(ITSampleBuffer{pcm.data(), 1000, 1, false}, false, &stream);
      sample.flags |= 0x08;
      for (const std::byte b : stream)
        sample.data.push_back(static_cast<std::uint8_t>(b));
    } else {
      sample.data.assign(1000, 0x53);  // "S", which a careless scan would take for a block
    }
    spec.samples = {sample};
    spec.trailer = song_properties_setting_tempo();
    // LoadPatterns alone leaves the samples unloaded, so the sample data is only skipped.
    const Loaded it = load_module(build_it(spec), LoadPatterns);
    ASSERT_TRUE(it.ok);
    EXPECT_EQ(it.sndFile->m_nDefaultTempo, 1255000u);
  }
}

// A stored length whose byte size does not fit in 32 bits must not wrap around to a small skip that
// lands in the middle of the sample data.
TEST(ITLoader, HugeSkippedSampleDoesNotWrap) {
  ItFileSpec spec;
  ItSampleSpec sample;
  // Two bytes per value times two channels makes 4 × 0x40000000 = 0x100000000 bytes.
  sample.flags = 0x01 | 0x02 | 0x04;  // 16-bit stereo
  sample.length = 0x40000000;         // 4 GiB of data, 0 in 32-bit arithmetic
  // The properties are placed inside the sample data; a skip that wrapped to 0 bytes would land on
  // them and set 1255000.
  sample.data = song_properties_setting_tempo();
  spec.cmwt = 0x214;
  spec.samples = {sample};
  const Loaded it = load_module(build_it(spec), LoadPatterns);
  ASSERT_TRUE(it.ok);
  // 1250000 shows that the properties inside the sample data were not read.
  EXPECT_EQ(it.sndFile->m_nDefaultTempo, 1250000u);
}

TEST(ITLoader, PluginChunksFillSlotsAndRouting) {
  ItFileSpec spec;
  // Each slot chunk is 128 bytes, with the name at offset 32, then a 32-bit data size of 2, the
  // data "ab" and a trailing 32-bit zero.
  const auto slotChunk = [&](const std::string& id, const std::string& name) {
    append_text(spec.afterTables, id);
    Bytes chunk(128, 0);
    std::memcpy(chunk.data() + 32, name.data(), name.size());
    append32(chunk, 2);
    append_text(chunk, "ab");
    append32(chunk, 0);
    append32(spec.afterTables, static_cast<std::uint32_t>(chunk.size()));
    spec.afterTables.insert(spec.afterTables.end(), chunk.begin(), chunk.end());
  };
  slotChunk("FX99", "ninety-nine");
  // The test expects no slot other than 99 to get a name, so this chunk must not fill any.
  slotChunk("F250", "ignored");
  append_text(spec.afterTables, "CHFX");
  // Eight bytes hold two 32-bit entries, one for each of the first two channels.
  append32(spec.afterTables, 8);
  append32(spec.afterTables, 3);
  append32(spec.afterTables, 0x105);
  ItSampleSpec sample;
  spec.samples = {sample};
  const Loaded it = load_module(build_it(spec), LoadPatterns | LoadSamples);
  ASSERT_TRUE(it.ok);
  const CSoundFile& sndFile = *it.sndFile;
  EXPECT_STREQ(sndFile.m_MixPlugins[99].m_info.m_name, "ninety-nine");
  EXPECT_EQ(sndFile.m_MixPlugins[99].m_pluginData.size(), 2u);
  for (std::size_t slot = 0; slot < sndFile.m_MixPlugins.size(); slot++) {
    if (slot != 99) {
      EXPECT_EQ(sndFile.m_MixPlugins[slot].m_info.m_name[0], 0) << slot;
    }
  }
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_mixPlugin, 3);
  // 0x105 is expected as plugin 5 on the second channel, and the third channel, with no entry,
  // stays at 0.
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_mixPlugin, 5);
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_mixPlugin, 0);
}

TEST(ITLoader, MessageHistoryMacrosAndInstruments) {
  ItFileSpec spec;
  spec.message = "line one\r\nline two";
  spec.special = 0x02 | 0x08;
  spec.pitchWheelDepth = 12;
  spec.flags |= 0x04;  // instrument mode
  // After the tables come a 16-bit history count of 1, the 8-byte entry and the 4896-byte macro
  // block, in that order.
  append16(spec.afterTables, 1);
  const Bytes history = {0x21, 0x52, 0x00, 0x60, 0x10, 0, 0, 0};  // 2021-01-01 12:00:00, 16 ticks
  spec.afterTables.insert(spec.afterTables.end(), history.begin(), history.end());
  Bytes macros(4896, 0);
  // "FF" at the start of the macro block is expected to be the first global macro.
  std::memcpy(macros.data(), "FF", 2);
  spec.afterTables.insert(spec.afterTables.end(), macros.begin(), macros.end());
  ITInstrumentDiskHeader instrument{};
  std::memcpy(instrument.id, "IMPI", 4);
  std::memcpy(instrument.name, "piano", 5);
  // The instrument header is zeroed except for its tag, name and volume, so every other field
  // takes its zero value.
  instrument.globalVolume = 128;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&instrument);
  spec.instruments = {Bytes(raw, raw + sizeof(instrument))};
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  const CSoundFile& sndFile = *it.sndFile;
  EXPECT_EQ(sndFile.m_songMessage, "line one\rline two");  // lines end in CR in the model
  ASSERT_EQ(sndFile.m_FileHistory.size(), 1u);
  EXPECT_EQ(sndFile.m_FileHistory[0].start.year, 2021);
  EXPECT_EQ(sndFile.m_FileHistory[0].openTicks, 16u);
  EXPECT_EQ(std::string(sndFile.m_MidiCfg.Global()[0].data(), 2), "FF");
  ASSERT_EQ(sndFile.GetNumInstruments(), 1);
  EXPECT_EQ(sndFile.GetInstrumentName(1), "piano");
  // The song's pitch wheel depth of 12 is expected on the instrument.
  EXPECT_EQ(sndFile.m_Instruments[1]->m_midiPitchWheelDepth, 12);
}

TEST(ITLoader, ExternalSampleIsReported) {
  ItFileSpec spec;
  ItSampleSpec sample;
  // 0x80 in cvt marks the sample as external; its data is a length byte of 5 and the file name.
  sample.cvt = 0x80;
  sample.length = 100;
  sample.data = {5, 'a', '.', 'w', 'a', 'v'};
  spec.samples = {sample};
  const Loaded it = load_module(build_it(spec));
  ASSERT_TRUE(it.ok);
  EXPECT_FALSE(it.sndFile->m_Samples[1].HasSampleData());
  ASSERT_FALSE(it.log->messages.empty());
  // The sample has no data, and the first log message names the file it would have needed.
  EXPECT_EQ(it.log->messages.front(),
            "2 Loading external sample 1 ('a.wav') failed: External samples are not supported.");

  // A name length of more than 32 bits takes what is left of the file.
  spec.samples[0].data = {0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 'b', '.', 'w', 'a', 'v'};
  const Loaded huge = load_module(build_it(spec));
  ASSERT_TRUE(huge.ok);
  ASSERT_FALSE(huge.log->messages.empty());
  EXPECT_EQ(huge.log->messages.front(),
            "2 Loading external sample 1 ('b.wav') failed: External samples are not supported.");
}

TEST(ITLoader, OwnFormatOrderListAndVersionChecks) {
  ItFileSpec spec;
  spec.magic = "krz.";
  spec.cwtv = 0x88C;
  spec.orders.clear();
  // The own-format order list is a 16-bit zero, a 32-bit count of 3 and three 32-bit entries.
  append16(spec.afterTables, 0);
  append32(spec.afterTables, 3);
  append32(spec.afterTables, 2);
  append32(spec.afterTables, 0xFFFE);
  append32(spec.afterTables, 1);
  spec.ownData = {'2', '2', '8'};
  const Loaded own = load_module(build_it(spec));
  ASSERT_TRUE(own.ok);
  EXPECT_EQ(own.sndFile->Order().Entries(), (std::vector<std::uint16_t>{2, 0xFFFE, 1}));

  // Changing only that first word makes the whole load fail.
  spec.afterTables[0] = 1;  // the word before the count must be 0
  EXPECT_FALSE(load_module(build_it(spec)).ok);

  // An IT header with a trailer pointing at own-format data is an own-format file.
  ItFileSpec trailer;
  trailer.cwtv = 0x892;
  // The 100 zero bytes push the own-format data past the first 256 bytes of the file.
  trailer.trailer.resize(100, 0);  // own-format data never starts within the first 256 bytes
  // The added 4 after "228" is followed by zeros up to 300 bytes; the load is expected to succeed
  // with a first log message at level "4 ".
  trailer.ownData = {'2', '2', '8', 4};
  trailer.ownData.resize(300, 0);
  const Loaded newer = load_module(build_it(trailer));
  ASSERT_TRUE(newer.ok);
  EXPECT_EQ(newer.sndFile->GetType(), ModTypeZrkm);
  ASSERT_FALSE(newer.log->messages.empty());
  EXPECT_EQ(newer.log->messages.front().substr(0, 2), "4 ");
}

TEST(ITLoader, TruncatedFilesLoadWhatIsThere) {
  ItFileSpec spec;
  spec.flags |= 0x04;
  ITInstrumentDiskHeader instrument{};
  std::memcpy(instrument.id, "IMPI", 4);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&instrument);
  spec.instruments = {Bytes(raw, raw + sizeof(instrument))};
  std::vector<std::int16_t> pcm(300, 1000);
  std::vector<std::byte> stream;
  ITSampleCompressor compressor(ITSampleBuffer{pcm.data(), 300, 1, true}, true, &stream);
  ItSampleSpec sample;
  sample.flags = 0x01 | 0x02 | 0x08;
  // 0x05 selects double integration, the same as the `true` passed to the compressor above.
  sample.cvt = 0x05;
  sample.length = 300;
  for (const std::byte b : stream)
    sample.data.push_back(static_cast<std::uint8_t>(b));
  spec.samples = {sample};
  spec.patterns.resize(1);
  spec.patterns[0].entries = {{0, 3, 60, 1, 64, std::array<std::uint8_t, 2>{1, 3}}};
  spec.trailer = song_properties_setting_tempo();
  const Bytes whole = build_it(spec);
  // The header, one byte per order and one 4-byte offset each for the instrument, the sample and
  // the pattern; every cut shorter than this must fail and every longer cut must load.
  const std::size_t tables = 192 + spec.orders.size() + 4 * 3;
  // Every prefix length is tried, so cuts inside the instrument, the compressed blocks, the
  // pattern and the properties are all covered.
  for (std::size_t size = 0; size < whole.size(); size++) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(load_module(cut).ok, size >= tables) << size;
  }
}

// A module's stereo sample whose right channel the file ends inside keeps its declared length, the
// left channel whole and the right channel's missing tail silent; only sample-file imports shorten.
TEST(ITLoader, CutStereoSamplesKeepTheirDeclaredLength) {
  constexpr std::uint32_t kFrames = 300;
  std::vector<std::int16_t> pcm(2 * kFrames);
  for (std::uint32_t i = 0; i < pcm.size(); i++)
    pcm[i] = static_cast<std::int16_t>((i % 2 ? -1 : 1) * static_cast<int>(100 + i % 97));
  struct Case {
    const char* what;
    std::uint8_t flags, cvt;
  };
  const Case cases[] = {
      {"compressed 214", 0x01 | 0x02 | 0x04 | 0x08, 0x01},
      {"compressed 215", 0x01 | 0x02 | 0x04 | 0x08, 0x05},
      {"plain, left then right", 0x01 | 0x02 | 0x04, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItSampleSpec sample;
    sample.flags = c.flags;
    sample.cvt = c.cvt;
    sample.length = kFrames;
    if (c.flags & 0x08) {
      std::vector<std::byte> stream;
      // A temporary compressor is enough, since it writes the stream when it is constructed.
      ITSampleCompressor(ITSampleBuffer{pcm.data(), kFrames, 2, true}, c.cvt == 0x05, &stream);
      for (const std::byte b : stream)
        sample.data.push_back(static_cast<std::uint8_t>(b));
    } else {
      // The plain case stores all left values first, then all right values, so the cut falls at
      // the end of the right channel.
      for (std::uint32_t channel = 0; channel < 2; channel++)
        for (std::uint32_t i = 0; i < kFrames; i++)
          append16(sample.data, static_cast<std::uint16_t>(pcm[2 * i + channel]));
    }
    ItFileSpec spec;
    spec.samples = {sample};
    Bytes file = build_it(spec);
    file.resize(file.size() - 10);  // inside the right channel's last block or values
    const Loaded it = load_module(file);
    ASSERT_TRUE(it.ok);
    const SampleRecord& loaded = it.sndFile->m_Samples[1];
    ASSERT_EQ(loaded.m_length, kFrames);
    ASSERT_NE(loaded.m_data, nullptr);
    const std::int16_t* values = loaded.Frames<std::int16_t>();
    for (std::uint32_t i = 0; i < kFrames; i++)
      ASSERT_EQ(values[2 * i], pcm[2 * i]) << "left frame " << i;
    EXPECT_EQ(values[1], pcm[1]);
    // The first right value is still present, while the last one, lost to the cut, reads as
    // silence.
    EXPECT_EQ(values[2 * kFrames - 1], 0);
  }
}

// Every IT file of the corpus loads as IT and makes a sound.
TEST(ITCorpus, RealFilesLoadAndPlay) {
  // Without the corpus the test is skipped rather than failed.
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& [name, bytes] : korvane_test::corpus_files("music", ".it")) {
    SCOPED_TRACE(name);
    const Loaded it = load_module(bytes);
    ASSERT_TRUE(it.ok);
    EXPECT_TRUE(it.sndFile->IsTypeIn(ModTypeItFamily));
    EXPECT_GT(it.sndFile->m_Patterns.CountInUse(), 0);
    EXPECT_TRUE(korvane_test::renders_sound(*it.sndFile));
    files++;
  }
  // The count makes sure at least one file was actually checked.
  EXPECT_GT(files, 0);
}

}  // namespace
