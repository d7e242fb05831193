// The SymMOD reader, through the load path: chunks and packed blocks, patterns rebuilt from
// positions and sequences, the conversion of slides, volumes, filter and echo events into row
// commands and macros, and the processing of instrument samples.
#include <gtest/gtest.h>

#include <algorithm>

#include "soundlib/model/MidiMacros.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/SymTools.hpp"
#include "support/model_fixture.hpp"
#include "support/module_loading.hpp"
#include "support/symmod_writer.hpp"

namespace {

using namespace Korvane;
using namespace korvane_test;

const PatternCell& Cell(const CSoundFile& sndFile, std::uint16_t pattern, std::uint32_t row, std::uint16_t channel) {
  return sndFile.m_Patterns[pattern].GetCell(row, channel);
}

// The event of a channel and row in the first source pattern of a two-channel song.
SymEventSpec& Event(SymFileSpec& spec, std::uint32_t row, std::uint32_t channel) {
  const std::size_t index = std::size_t{row} * spec.channels + channel;
  if (spec.events.size() <= index)
    spec.events.resize(std::size_t{spec.channels} * spec.trackLength);
  return spec.events[index];
}

TEST(SymModLoader, HeaderChunksAndFormatNames) {
  SymFileSpec spec;
  spec.tempo = 1000;  // limited to 800
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeZrkm);
  EXPECT_EQ(sndFile.m_modFormat.type, "symmod");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Symphonie");
  EXPECT_EQ(sndFile.m_nDefaultTempo, 9920000u);
  EXPECT_EQ(sndFile.GetNumChannels(), 2);
  EXPECT_EQ(sndFile.GetNumInstruments(), 1);
  EXPECT_EQ(sndFile.GetInstrumentName(1), "inst");
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);

  SymFileSpec notSym;
  notSym.firstChunk = 0;
  EXPECT_FALSE(load_module(build_symmod(notSym)).ok);
}

TEST(SymModLoader, PackedBlocksMustUnpackToTheirSize) {
  SymFileSpec spec;
  spec.packEvents = true;
  EXPECT_TRUE(load_module(build_symmod(spec)).ok);
  // One byte more declared than the commands produce: the event list is empty and the song refused.
  Bytes file = build_symmod(spec);
  const Bytes events = sym_events(spec);
  const Bytes packed = sym_packed(events, static_cast<std::uint32_t>(events.size()));
  const auto at = std::search(file.begin(), file.end(), packed.begin(), packed.end());
  ASSERT_NE(at, file.end());
  at[9] = static_cast<std::uint8_t>(at[9] + 1);
  EXPECT_FALSE(load_module(file).ok);
}

TEST(SymModLoader, PositionsShareOrRepeatPatterns) {
  SymFileSpec spec;
  spec.positions = {{3, 0, 0, 4, 6, 0}, {0, 0, 0, 4, 6, 0}};
  spec.sequences = {{0, 2, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 5}, {0, 1, -1, 0}, {1, 1, 0, 0}};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const auto& orders = sym.sndFile->Order().Entries();
  // Sequence 1: the first position three times, the second (the same key, repeat 0) once; then
  // separators before sequence 2 (shared pattern) and 3 (another transpose: a new pattern).
  const std::vector<std::uint16_t> expected = {0, 0, 0, 0, 0xFFFE, 0, 0, 0, 0xFFFE, 1, 1, 1};
  EXPECT_EQ(orders, expected);
  EXPECT_EQ(Cell(*sym.sndFile, 0, 0, 0).command, EffectType::SetSpeed);
}

TEST(SymModLoader, SlidesBecomeRowCommandsWithCarriedRemainders) {
  SymFileSpec spec;
  spec.trackLength = 8;
  spec.positions = {{1, 0, 0, 8, 6, 0}};
  Event(spec, 0, 0) = {1, -1, 30, 0};  // volume up 0.999 per tick
  Event(spec, 0, 1) = {0, 90, 0, 0};   // a note above 84: note-off
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(Cell(sndFile, 0, 0, 1).note, NoteKeyOff);
  // Row 0 carries the speed; the slide shows from row 1: 5.994 per row at speed 6 gives 1 x 5.
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).command, EffectType::ChannelVolumeSlide);
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).param, 0x10);
  bool reachedTwo = false;
  for (std::uint32_t row = 2; row < 8; row++)
    reachedTwo = reachedTwo || Cell(sndFile, 0, row, 0).param == 0x20;
  EXPECT_TRUE(reachedTwo);
}

TEST(SymModLoader, ChannelVolumeAndBalance) {
  SymFileSpec spec;
  Event(spec, 1, 0) = {19, 4, 80, 192};  // balance 192, volume 80 %
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).command, EffectType::SetChannelVolume);
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).param, 26);  // 64 x 40 %
  EXPECT_EQ(Cell(sndFile, 0, 1, 1).command, EffectType::SetChannelVolume);
  EXPECT_EQ(Cell(sndFile, 0, 1, 1).param, 51);  // 64 x 80 %
}

TEST(SymModLoader, FilterAndEchoEventsBecomeMacrosAndThePlugin) {
  SymFileSpec spec;
  Event(spec, 1, 0) = {23, 3, 10, 0};    // filter type 3: off
  Event(spec, 2, 0) = {23, 3, 10, 0};    // the same event again
  Event(spec, 3, 1) = {24, 2, 200, 50};  // echo
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).command, EffectType::MacroTrigger);
  EXPECT_EQ(Cell(sndFile, 0, 1, 0).param, 0x80);
  EXPECT_EQ(Cell(sndFile, 0, 2, 0).param, 0x80);
  EXPECT_EQ(Cell(sndFile, 0, 3, 1).param, 0x81);
  EXPECT_EQ(MacroTextView(sndFile.m_MidiCfg.Fixed()[0]), "F0F0007F F0F00100");
  EXPECT_EQ(MacroTextView(sndFile.m_MidiCfg.Fixed()[1]), "F0F08002 F0F0817F F0F08232");
  EXPECT_STREQ(sndFile.m_MixPlugins[0].m_info.m_libraryName, "SymMOD Echo");
  EXPECT_STREQ(sndFile.m_MixPlugins[1].m_info.m_name, "No Echo");
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_mixPlugin, 1);

  SymFileSpec plain;
  const LoadedModule noEcho = load_module(build_symmod(plain));
  ASSERT_TRUE(noEcho.ok);
  EXPECT_EQ(noEcho.sndFile->m_ChannelSettings[0].m_mixPlugin, 0);
  EXPECT_FALSE(noEcho.sndFile->m_MixPlugins[0].m_info.HasPluginId());
}

TEST(SymModLoader, InstrumentVolumesAndSampleProcessing) {
  SymFileSpec spec;
  spec.instruments = {sym_instrument("half", 50), sym_instrument("quiet", 49)};
  spec.samples = {Bytes{10, 20, 246, 30}, Bytes{1, 2, 3}};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(sndFile.m_Instruments[1]->m_globalVolume, 64u);
  EXPECT_EQ(sndFile.m_Samples[1].m_globalVolume, 32);
  EXPECT_EQ(sndFile.m_Instruments[2]->m_globalVolume, 62u);
  EXPECT_EQ(sndFile.m_Samples[2].m_globalVolume, 32);
  // Neither fade nor filter: the sample stays 8-bit and is normalised to a peak of 127.
  const SampleRecord& sample = sndFile.m_Samples[1];
  ASSERT_FALSE(sample.m_flags & SampleFlag16Bit);
  EXPECT_EQ(sample.Frames<std::int8_t>()[3], 127);
  EXPECT_EQ(sample.Frames<std::int8_t>()[0], 42);
  EXPECT_EQ(sample.m_c5Rate, 40460u);
}

// The tracker's resonant filter runs away at the highest cutoff and resonance; a file may ask for that,
// and the load must still end with a sample (the filter state overflowed 64 bits before).
TEST(SymModLoader, RunawayResonantFilterStaysBounded) {
  SymFileSpec spec;
  std::vector<std::uint8_t> record = sym_instrument("runaway");
  record[160] = 1;    // resonant filter, low pass
  record[162] = 255;  // cutoff
  record[163] = 255;  // resonance
  spec.instruments = {record};
  spec.samples = {Bytes(4000, 100)};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const SampleRecord& sample = sym.sndFile->m_Samples[1];
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.m_length, 4000u);
}

// A "ViRT" record: kind 0 (Virtual, parts of 4 bytes) or 1 (Transwave, two source descriptors).
std::vector<std::uint8_t> VirtualRecord(std::uint16_t kind, std::uint16_t count) {
  std::vector<std::uint8_t> record(256, 0);
  put_text_at(record, 0, "ViRT", 4);
  record[7] = static_cast<std::uint8_t>(kind);
  record[15] = static_cast<std::uint8_t>(count);
  record[17] = 20;
  record[19] = kind == 0 ? 4 : 10;
  return record;
}

TEST(SymModLoader, VirtualInstrumentsRenderTheirParts) {
  SymFileSpec spec;
  std::vector<std::uint8_t> oneVoice = VirtualRecord(0, 1);
  oneVoice[21] = 0;  // part 0: note 0 from source 0
  std::vector<std::uint8_t> noParts = VirtualRecord(0, 0);
  std::vector<std::uint8_t> tooMany = VirtualRecord(0, 21);
  spec.instruments = {sym_instrument("base"), oneVoice, noParts, tooMany};
  spec.samples = {Bytes{10, 20, 246, 30}};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  const SampleRecord& rendered = sndFile.m_Samples[2];
  EXPECT_EQ(sndFile.GetSampleName(2), "Virtual");
  ASSERT_TRUE(rendered.m_flags & SampleFlag16Bit);
  ASSERT_EQ(rendered.m_length, 4u);
  EXPECT_EQ(rendered.Frames<std::int16_t>()[3], 32767);  // normalised like every sample
  EXPECT_LT(rendered.Frames<std::int16_t>()[2], 0);
  EXPECT_EQ(sndFile.m_Instruments[3]->m_sampleMap[60], 1);  // no parts: the base part's sample
  EXPECT_EQ(sndFile.m_Instruments[4]->m_sampleMap[60], 4);  // 21 parts: not rendered, its own slot
}

// Part 0 gives the reference rate even when its negative note leaves it out of the rendering.
TEST(SymModLoader, VirtualInstrumentsTakeTheReferenceRateFromPartZero) {
  auto sndFile = make_module(ModTypeZrkm, 4);
  sndFile->m_nSamples = 3;
  for (const std::uint16_t slot : {1, 2}) {
    SampleRecord& source = sndFile->m_Samples[slot];
    source.ResetForType(ModTypeNone);
    source.m_length = 100;
    source.m_c5Rate = slot == 1 ? 16000 : 8000;
    ASSERT_NE(source.CreateData(), 0u);
  }
  std::vector<std::uint8_t> bytes = VirtualRecord(0, 2);
  bytes[21] = 0xFF;  // part 0: note -1 (unused), source 0
  bytes[23] = 0;
  bytes[25] = 0;  // part 1: note 0, source 1
  bytes[27] = 1;
  SymInstrument record{};
  ASSERT_TRUE(zrk::IO::FileReader(bytes).read_struct(record));
  ASSERT_TRUE(RenderSymVirtualInstrument(record, *sndFile, true, 3, 0));
  // Part 1 only, one semitone above the reference at half its rate: 2^(-1/12) x 100 x 8000 / 16000.
  EXPECT_EQ(sndFile->m_Samples[3].m_length, 47u);
}

TEST(SymModLoader, TranswaveWithoutASecondSourceFadesToSilence) {
  SymFileSpec spec;
  std::vector<std::uint8_t> transwave = VirtualRecord(1, 2);
  transwave[29] = 0x64;  // source A: start 0, length 100 % (0x640000)
  transwave[36] = 0;
  transwave[37] = 9;  // source B: out of range
  spec.instruments = {sym_instrument("wave"), transwave};
  spec.samples = {Bytes{100, 100, 100, 100}};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const SampleRecord& fade = sym.sndFile->m_Samples[2];
  EXPECT_EQ(sym.sndFile->GetSampleName(2), "Transwave");
  ASSERT_EQ(fade.m_length, 4u * 320);
  EXPECT_GT(fade.Frames<std::int16_t>()[0], 30000);
  EXPECT_LT(std::abs(fade.Frames<std::int16_t>()[fade.m_length - 1]), 200);
}

// A virtual instrument that cannot be rendered plays the sample of its first part, which its own
// instrument has processed already: reversed and its loop written once more, not reversed back and
// repeated again.
TEST(SymModLoader, FallbackToAProcessedSampleLeavesItAsProcessed) {
  auto reverseAndRepeatOnce = [](std::vector<std::uint8_t>& record) {
    record[128] = static_cast<std::uint8_t>(SymInstrument::TypeLoopRepeated);
    record[130] = 100;  // loop length 100 %
    record[131] = 1;    // one repeat
    record[140] |= SymInstrument::FlagReverse | SymInstrument::FlagLoopFractions;
  };
  std::vector<std::uint8_t> base = sym_instrument("base");
  std::vector<std::uint8_t> fallback = VirtualRecord(0, 0);  // no parts: part 0's source 0
  reverseAndRepeatOnce(base);
  reverseAndRepeatOnce(fallback);
  SymFileSpec spec;
  spec.instruments = {base, fallback};
  spec.samples = {Bytes{1, 2, 3, 4}};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;
  EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60], 1);
  const SampleRecord& sample = sndFile.m_Samples[1];
  ASSERT_EQ(sample.m_length, 8u);
  const std::int8_t* frames = sample.Frames<std::int8_t>();
  // Reversed, normalised to 127 and the loop written once more.
  EXPECT_EQ(std::vector<std::int8_t>(frames, frames + 8), (std::vector<std::int8_t>{127, 95, 63, 31, 127, 95, 63, 31}));
}

// The work on samples is bounded by the file's size like their memory. 128 difference passes over a
// rendered sample of a million frames are more than a file of a few kilobytes may ask for: the sample
// stays as rendered. A second virtual instrument of 115 M frames is not rendered and plays the sample
// of its first part. One warning says what happened first.
TEST(SymModLoader, ProcessingBeyondTheFileSizeIsRefusedWithOneWarning) {
  std::vector<std::uint8_t> filtered = VirtualRecord(0, 2);
  filtered[21] = 127;  // part 0: note 127 from source 0
  filtered[25] = 31;   // part 1: eight octaves lower, 256 times as long
  filtered[140] = SymInstrument::FlagPartsOneAfterAnother;
  filtered[141] = 0x80;  // -128: difference passes
  std::vector<std::uint8_t> huge = VirtualRecord(0, 20);
  huge[21] = 127;  // parts 1..19: note 0, 1,500 times as long
  huge[140] = SymInstrument::FlagPartsOneAfterAnother;
  SymFileSpec spec;
  spec.instruments = {sym_instrument("base"), filtered, huge};
  spec.samples = {Bytes(4000, 100)};
  const LoadedModule sym = load_module(build_symmod(spec));
  ASSERT_TRUE(sym.ok);
  const CSoundFile& sndFile = *sym.sndFile;

  const SampleRecord& rendered = sndFile.m_Samples[2];
  EXPECT_EQ(sndFile.GetSampleName(2), "Virtual");
  ASSERT_EQ(rendered.m_length, 4000u + 256 * 4000);
  // A constant wave stays constant and below full scale: neither filtered towards 0 nor normalised.
  const std::int16_t level = rendered.Frames<std::int16_t>()[100];
  EXPECT_GT(level, 0);
  EXPECT_LT(level, 32767);
  EXPECT_EQ(rendered.Frames<std::int16_t>()[500000], level);

  EXPECT_EQ(sndFile.m_Instruments[3]->m_sampleMap[60], 1);
  EXPECT_NE(sndFile.GetSampleName(3), "Virtual");
  const auto& messages = sym.log->messages;
  ASSERT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("the file's size allows") != std::string::npos; }),
            1);
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [](const std::string& m) {
                           return m.find("Sample 2 is left unprocessed: its instrument asks for more work") !=
                                  std::string::npos;
                         }),
            messages.end());
}

// A sample chunk that holds a sample file cut before its data: the importer refuses it with a
// warning, and the slot stays empty, as the warning says, instead of playing the file's header bytes
// as raw sound. A whole embedded file imports as it is.
TEST(SymModLoader, EmbeddedSampleFileCutBeforeItsDataStaysEmpty) {
  Bytes chunks = svx_vhdr(0, 0, 0, 8000, 0x10000);
  append_bytes(chunks, iff_chunk("BODY", Bytes(200, 0x40)));
  const Bytes svx = form_file("FORM", "8SVX", chunks);
  const std::size_t bodyStart = 12 + 8 + 20;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    SymFileSpec spec;
    spec.samples = {cut ? Bytes(svx.begin(), svx.begin() + bodyStart) : svx};
    const LoadedModule sym = load_module(build_symmod(spec));
    ASSERT_TRUE(sym.ok);
    const SampleRecord& sample = sym.sndFile->m_Samples[1];
    const auto& messages = sym.log->messages;
    const bool refused = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find("Sample 1 not imported: the 8SVX file ends before its sample data") != std::string::npos;
    });
    EXPECT_EQ(refused, cut);
    EXPECT_EQ(sample.HasSampleData(), !cut);
    EXPECT_EQ(sample.m_length, cut ? 0u : 200u);
  }
}

TEST(SymModLoader, LoopPointsSearchOnlyInsideTheSample) {
  SymInstrument record{};
  record.type = SymInstrument::TypeLooped;
  record.loopStart = 50;
  record.loopLength = 50;
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  sample.m_length = 1000;
  ASSERT_NE(sample.CreateData(), 0u);
  // Every frame equal: the search keeps the longest length that stays inside the sample.
  const auto [start, length] = GetSymLoopPoints(record, sample);
  EXPECT_EQ(start, 448u);
  EXPECT_EQ(length, 448u);
  sample.ReleaseData();
  EXPECT_EQ(SymPercentToFrames(1000, 0x320000, 0x640000), (std::pair<std::uint32_t, std::uint32_t>{500, 500}));
}

TEST(SymModLoader, DamagedFilesAreRefusedOrLoadPartly) {
  SymFileSpec spec;
  spec.samples = {Bytes(50, 3)};
  Event(spec, 0, 0) = {0, 20, 50, 0};
  Event(spec, 1, 1) = {24, 1, 1, 1};
  const Bytes whole = build_symmod(spec);
  for (std::size_t cut = 0; cut < whole.size(); cut += 5)
    load_module(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
  SymFileSpec wide;
  wide.channels = 200;
  EXPECT_FALSE(load_module(build_symmod(wide)).ok);
}

}  // namespace
