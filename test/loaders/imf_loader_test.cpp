// The Imago Orpheus reader on files built in code, on truncated copies and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/corpus_play.hpp"
#include "support/imf_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::ImfSpec;
using korvane_test::load_module;
using korvane_test::LoadedModule;

korvane_test::ImfInstrumentSpec InstrumentWithSamples(std::size_t count) {
  korvane_test::ImfInstrumentSpec instrument;
  instrument.name = "inst";
  for (std::size_t i = 0; i < count; i++) {
    korvane_test::ImfSampleSpec sample;
    sample.fileName = "smp" + std::to_string(i);
    sample.data = std::vector<std::uint8_t>(64, 0x30);
    instrument.samples.push_back(sample);
  }
  return instrument;
}

ImfSpec PlayableImf() {
  ImfSpec spec;
  spec.instruments.push_back(InstrumentWithSamples(1));
  spec.patterns[0].data = {0x20, 0x40, 1, 0};  // C-5, instrument 1
  return spec;
}

// Row 0 fills channels 0 to 2 and sets a volume on channel 1. Row 1 sets speed and a slide in
// channel 0. Row 2 puts a jump in the disabled channel 3. Channel 4 and later keep their default
// status.
TEST(ImfLoader, ReadsHeaderChannelsAndCells) {
  ImfSpec spec = PlayableImf();
  spec.orders = {0, 0xFF, 0};
  spec.panning[1] = 255;
  spec.status[2] = 1;
  spec.status[3] = 2;
  // As the bytes show, each cell starts with a byte whose low bits name the channel: 0x20 adds a
  // note and instrument pair, 0x40 one effect pair, 0xC0 two effect pairs. A 0 byte ends the row.
  spec.patterns[0].data = {
      0x20,     0x40, 1,                 // row 0, channel 0: C-5
      0x21,     0xA0, 0,                 // channel 1: note off
      0x22,     0x9B, 2,                 // channel 2: 132 is no note
      0x40 | 1, 0x0C, 0x30, 0,           // channel 1: set volume, then the row ends
      0xC0 | 0, 0x01, 0x03, 0x12, 0x05,  // row 1: speed 3 and portamento up 5
      0x40 | 3, 0x1D, 0x02, 0,           // row 2: position jump in the disabled channel 3 is dropped
  };
  const LoadedModule m = load_module(korvane_test::build_imf(spec));
  // The assertion stops the test before the null module would be dereferenced.
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeImf);
  EXPECT_EQ(sndFile.m_modFormat.type, "imf");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Imago Orpheus");
  EXPECT_EQ(sndFile.m_songName, "an imf song");
  EXPECT_TRUE(sndFile.m_SongFlags & SongLinearSlides);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1250000u);
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 48u);
  EXPECT_EQ(sndFile.GetNumChannels(), 3);  // channel 4 is disabled, the rest too
  // The stored top pan value 255 reads as 256.
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 128);
  EXPECT_STREQ(sndFile.m_ChannelSettings[0].m_name, "ch1");
  EXPECT_TRUE(sndFile.m_ChannelSettings[2].m_flags & ChnMute);
  // Channel 3 is disabled rather than muted, and its settings still carry the mute flag.
  EXPECT_TRUE(sndFile.m_ChannelSettings[3].m_flags & ChnMute);
  ASSERT_GE(sndFile.Order().size(), 3u);
  // Order byte 0xFF becomes the skip marker, while the orders around it stay pattern 0.
  EXPECT_EQ(sndFile.Order()[1], kOrderSkip);

  const Pattern& pattern = sndFile.m_Patterns[0];
  // Note byte 0x40 holds octave 4 in the high nibble and semitone 0 in the low one, so the
  // expected note is 4 * 12 + 0 + 13 = 61.
  EXPECT_EQ(pattern.GetCell(0, 0).note, 4 * 12 + 13);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 1);
  EXPECT_EQ(pattern.GetCell(0, 1).note, NoteKeyOff);
  EXPECT_EQ(pattern.GetCell(0, 1).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(0, 1).vol, 0x30);
  // Byte 0x9B gives 9 * 12 + 11 + 13 = 132, so the note is dropped, while the instrument byte of
  // the same cell is kept.
  EXPECT_EQ(pattern.GetCell(0, 2).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(0, 2).instr, 2);
  // The two effects of row 1 may land in either the effect or the volume column, so each is
  // counted wherever it appears rather than tied to one column.
  int speeds = 0, slides = 0;
  for (const PatternCell& cell : pattern.GetRow(1)) {
    speeds += cell.command == EffectType::SetSpeed && cell.param == 3;
    slides +=
        (cell.command == EffectType::PitchSlideUp && cell.param == 5) || cell.volcmd == VolumeEffectType::PitchSlideUp;
  }
  EXPECT_EQ(speeds, 1);
  EXPECT_EQ(slides, 1);
}

// Each row of the table is loaded on its own. Some conversions can be traced in the numbers:
// global volume 0x20 becomes 0x40, and 0x90 becomes 0xFF rather than 0x120.
TEST(ImfLoader, ConvertsEffects) {
  // IMF effect, parameter, command and parameter expected.
  const std::vector<std::tuple<std::uint8_t, std::uint8_t, EffectType, std::uint8_t>> cases = {
      {0x0E, 0x00, EffectType::VolumeSlide, 0x00},     {0x0E, 0xF0, EffectType::VolumeSlide, 0xEF},
      {0x0E, 0x0F, EffectType::VolumeSlide, 0xFE},     {0x0E, 0x03, EffectType::VolumeSlide, 0xF3},
      {0x0E, 0x30, EffectType::VolumeSlide, 0x3F},     {0x0F, 0x10, EffectType::DetuneSet, 0x90},
      {0x14, 0x30, EffectType::PitchSlideUp, 0xF3},    {0x15, 0x05, EffectType::PitchSlideDown, 0xE5},
      {0x16, 0x01, EffectType::MacroTrigger, 0x7F},    {0x17, 0x23, EffectType::MacroTrigger, 0x83},
      {0x1F, 0x90, EffectType::SetGlobalVolume, 0xFF}, {0x1F, 0x20, EffectType::SetGlobalVolume, 0x40},
      {0x21, 0x35, EffectType::ExtendedGroupS, 0x25},  {0x21, 0xE2, EffectType::ExtendedGroupS, 0x79},
      {0x21, 0xB3, EffectType::ExtendedGroupS, 0xE3},  {0x21, 0xF1, EffectType::None, 0},
      {0x10, 0x12, EffectType::SemitoneStepUp, 0x12},  {0x24, 0x12, EffectType::None, 0},
  };
  // Mask byte 0x41 puts one effect pair in channel 1, so the cell read back is (0, 1).
  for (const auto& [effect, param, command, expected] : cases) {
    SCOPED_TRACE(testing::Message() << "effect " << int(effect) << " parameter " << int(param));
    ImfSpec spec = PlayableImf();
    spec.patterns[0].data = {0x41, effect, param, 0};
    const LoadedModule m = load_module(korvane_test::build_imf(spec));
    ASSERT_TRUE(m.ok);
    const PatternCell& cell = m.sndFile->m_Patterns[0].GetCell(0, 1);
    EXPECT_EQ(cell.command, command);
    // Effects that are dropped must leave no command, and their parameter is not checked.
    if (command != EffectType::None) {
      EXPECT_EQ(cell.param, expected);
    }
  }
}

TEST(ImfLoader, InstrumentsCountTheirOwnSamples) {
  ImfSpec spec = PlayableImf();
  spec.instruments = {InstrumentWithSamples(3), InstrumentWithSamples(2)};
  // Samples are numbered across instruments: the first owns 1 to 3, the second 4 and 5. Mapping
  // key 0 to local sample 1 gives global sample 5, found at entry 12. Entry 13 keeps local sample
  // 0, which is sample 4.
  spec.instruments[1].map[0] = 1;
  spec.instruments[1].samples[1].flags = 0x04 | 0x01 | 0x08;  // 16-bit, looped, panned
  spec.instruments[1].samples[1].loopStart = 8;
  spec.instruments[1].samples[1].loopEnd = 40;
  spec.instruments[1].samples[1].volume = 32;
  spec.instruments[1].samples[1].pan = 200;
  auto& volume = spec.instruments[0].envelopes[0];
  volume = {3, 1, 0, 2, 0x07, {{0, 64}, {10, 100}, {20, 0}}};
  auto& filter = spec.instruments[0].envelopes[2];
  filter = {1, 0, 0, 0, 0x01, {{0, 255}, {0, 0}}};
  const LoadedModule m = load_module(korvane_test::build_imf(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  // Three samples come from the first instrument and two from the second.
  EXPECT_EQ(sndFile.GetNumSamples(), 5);
  EXPECT_EQ(sndFile.GetNumInstruments(), 2);
  const InstrumentRecord& first = *sndFile.m_Instruments[1];
  const InstrumentRecord& second = *sndFile.m_Instruments[2];
  EXPECT_EQ(first.m_sampleMap[12], 1);
  EXPECT_EQ(second.m_sampleMap[12], 5);
  EXPECT_EQ(second.m_sampleMap[13], 4);
  EXPECT_EQ(second.m_fadeOut, 32767u);  // no volume envelope, no fade-out
  EXPECT_EQ(second.m_midiPitchWheelDepth, 1);

  const SampleRecord& fifth = sndFile.m_Samples[5];
  EXPECT_EQ(std::string(sndFile.m_szNames[5].data()), "smp1");
  EXPECT_TRUE(fifth.m_flags & SampleFlag16Bit);
  EXPECT_TRUE(fifth.m_flags & SampleFlagLoop);
  EXPECT_TRUE(fifth.m_flags & SampleFlagPanning);
  // The 64 bytes of 16-bit data hold 32 frames. The loop bytes 8 and 40 become frames 4 and 20.
  // Volume 32 becomes 128.
  EXPECT_EQ(fifth.m_length, 32u);
  EXPECT_EQ(fifth.m_loopStart, 4u);
  EXPECT_EQ(fifth.m_loopEnd, 20u);
  EXPECT_EQ(fifth.m_volume, 128);
  EXPECT_EQ(fifth.m_pan, 200);
  EXPECT_TRUE(fifth.HasSampleData());

  // The loop ends at point 2, ten ticks after point 1: a point at tick 19 becomes the loop end.
  const Envelope& envelope = first.m_volumeEnvelope;
  ASSERT_EQ(envelope.m_points.size(), 4u);
  EXPECT_EQ(envelope.m_points[1].value, 64);
  EXPECT_EQ(envelope.m_points[2].tick, 19);
  EXPECT_EQ(envelope.m_loopEnd, 2);
  EXPECT_EQ(envelope.m_flags & (EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop),
            EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop);
  // Filter: at least two points, ticks rising, values inverted; it drives the filter.
  const Envelope& pitch = first.m_pitchEnvelope;
  // The second point at tick 0 is moved to tick 1 so ticks rise. The values 255 and 0 become 0 and
  // 63.
  ASSERT_EQ(pitch.m_points.size(), 2u);
  EXPECT_EQ(pitch.m_points[0].value, 0);
  EXPECT_EQ(pitch.m_points[1].tick, 1);
  EXPECT_EQ(pitch.m_points[1].value, 63);
  EXPECT_TRUE(pitch.m_flags & EnvelopeFilter);
}

TEST(ImfLoader, MutedChannelsOfANewModulePlay) {
  // Channel 0 is enabled, channels 1 to 15 are muted, and channels from 17 on are disabled. Only
  // channel 16 varies between the two runs.
  for (const bool seventeenMuted : {false, true}) {
    ImfSpec spec = PlayableImf();
    spec.status.fill(2);
    spec.status[0] = 0;
    for (int chn = 1; chn < 16; chn++)
      spec.status[chn] = 1;
    spec.status[16] = seventeenMuted ? 1 : 0;
    const LoadedModule m = load_module(korvane_test::build_imf(spec));
    ASSERT_TRUE(m.ok);
    // The mute status of channels 1 to 15 is dropped in both runs, while channel 16 keeps its own
    // status.
    EXPECT_FALSE(m.sndFile->m_ChannelSettings[1].m_flags & ChnMute);
    EXPECT_FALSE(m.sndFile->m_ChannelSettings[15].m_flags & ChnMute);
    EXPECT_EQ((m.sndFile->m_ChannelSettings[16].m_flags & ChnMute) != 0, seventeenMuted);
  }
}

TEST(ImfLoader, ProbeAndRefusals) {
  const std::vector<std::uint8_t> good = korvane_test::build_imf(PlayableImf());
  EXPECT_EQ(CSoundFile::ProbeIMF(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  // One byte short of the 576-byte header, the probe asks for more data instead of refusing.
  EXPECT_EQ(CSoundFile::ProbeIMF(zrk::IO::MemoryReader(good.data(), 575), nullptr), ProbeNeedMoreData);
  const std::uint64_t shortSize = 576;  // the patterns and instruments are missing
  // When the given file size equals the header size, nothing can follow, so the probe refuses.
  EXPECT_EQ(CSoundFile::ProbeIMF(zrk::IO::MemoryReader(good.data(), 576), &shortSize), ProbeNoMatch);

  ImfSpec spec = PlayableImf();
  spec.status.fill(2);
  const std::vector<std::uint8_t> allDisabled = korvane_test::build_imf(spec);
  // A file whose channels are all disabled fails both the probe and the full load.
  EXPECT_EQ(CSoundFile::ProbeIMF(zrk::IO::MemoryReader(allDisabled), nullptr), ProbeNoMatch);
  EXPECT_FALSE(load_module(allDisabled).ok);
  spec = PlayableImf();
  // Status 3 lies outside the values 0 to 2 used elsewhere, and the load is refused.
  spec.status[5] = 3;
  EXPECT_FALSE(load_module(korvane_test::build_imf(spec)).ok);
}

TEST(ImfLoader, TruncatedFilesAreSafe) {
  ImfSpec spec = PlayableImf();
  spec.instruments = {InstrumentWithSamples(2), InstrumentWithSamples(1)};
  // Mask 0xE0 carries a note, an instrument and two effects for channel 0. Then 0x41 0x0C starts
  // an effect that is cut before its parameter and before any row end.
  spec.patterns[0].data = {0xE0, 0x40, 1, 0x01, 0x03, 0x12, 0x05, 0x41, 0x0C};
  const std::vector<std::uint8_t> bytes = korvane_test::build_imf(spec);
  // Steps of 9 bytes place the cuts at many different points in the header, the pattern and the
  // instrument records.
  for (std::size_t size = 0; size < bytes.size(); size += 9) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const LoadedModule module = load_module(cut);
    // A cut file either loads fully or leaves the module type None, and no partial result counts
    // as success.
    EXPECT_EQ(module.ok, module.sndFile->GetType() != ModTypeNone);
  }
}

// Every row ends with a 0 byte: a pattern keeps no more rows than its data has bytes, one without
// data is not made, and one message reports both.
TEST(ImfLoader, PatternsKeepOnlyTheRowsTheirDataHolds) {
  ImfSpec spec = PlayableImf();  // 64 rows declared, 4 bytes of data
  // A pattern of 1024 declared rows with no data is not created.
  spec.patterns.push_back({1024, {}});
  spec.patterns.push_back({3, {0, 0, 0}});  // complete
  const LoadedModule m = load_module(build_imf(spec));
  ASSERT_TRUE(m.ok);
  // The first pattern has one row end in 4 bytes, so 4 rows are kept, and its first cell still
  // reads.
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetNumRows(), 4u);
  EXPECT_EQ(m.sndFile->m_Patterns[0].GetCell(0, 0).instr, 1);
  EXPECT_FALSE(m.sndFile->m_Patterns.IsValidIndex(1));
  EXPECT_EQ(m.sndFile->m_Patterns[2].GetNumRows(), 3u);
  // Both short patterns, 0 and 1, are counted in one message that names the first.
  EXPECT_EQ(m.log->messages,
            std::vector<std::string>{
                "2 2 patterns are truncated, the first is pattern 0: only the rows their data holds were kept."});
}

// Each corpus file ending in .imf must load as the imf type and play.
TEST(ImfCorpus, RealFilesLoadAndPlay) { korvane_test::expect_corpus_files_load_and_play({".imf"}, "imf"); }

}  // namespace
