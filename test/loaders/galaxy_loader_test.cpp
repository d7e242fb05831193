// The Galaxy Sound System readers: the RIFF form in both layouts and the compressed container, built
// in code by the test writer, and the corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/corpus_play.hpp"
#include "support/galaxy_writer.hpp"
#include "support/module_loading.hpp"

namespace {

using namespace Korvane;
using korvane_test::GalaxyCell;
using korvane_test::GalaxyInstrument;
using korvane_test::GalaxyPattern;
using korvane_test::GalaxySample;
using korvane_test::GalaxySong;
using korvane_test::append_galaxy_cell;
using korvane_test::build_galaxy_muse;
using korvane_test::build_galaxy_riff;
using korvane_test::load_module;
using Bytes = std::vector<std::uint8_t>;

// Drives the Galaxy Sound System readers with files the test writer builds: RIFF songs in the new
// (AM) and old (AMFF) layouts, the same RIFF wrapped in the compressed container, and the corpus.
// BasicSong is the shared base. It has one order, one four-row pattern with a single note on
// channel 0, and one instrument holding a 64-byte looped sample whose volume is given in the
// chosen layout's scale, 32767 for the new and 64 for the old. Tests change the spec or patch
// bytes, then either call a probe directly or load through load_module. They compare header
// fields, pattern cells, instruments, samples and rendered audio with what the loader should
// produce.
GalaxySong BasicSong(bool newLayout) {
  GalaxySong song;
  song.newLayout = newLayout;
  song.orders = {0};
  GalaxyPattern pattern;
  pattern.rows = 4;
  append_galaxy_cell(pattern.packed, {.channel = 0, .instrument = 1, .note = 49});
  pattern.packed.push_back(0);
  song.patterns.push_back(pattern);
  GalaxyInstrument instrument;
  GalaxySample sample;
  sample.volume = newLayout ? 32767 : 64;
  sample.flags = 0x08;
  sample.loopEnd = 64;
  for (int i = 0; i < 64; i++)
    sample.data.push_back(static_cast<std::uint8_t>(i < 32 ? 0x50 : 0xB0));
  instrument.samples.push_back(sample);
  song.instruments.push_back(instrument);
  return song;
}

// No file size is passed, so only the bytes handed over decide the answer.
HeaderProbeResult ProbeAMBytes(const Bytes& bytes) {
  return CSoundFile::ProbeAM(zrk::IO::MemoryReader(bytes.data(), bytes.size()), nullptr);
}

// fileSize may be null; when it is given, the probe's answer also depends on it, as the right and
// wrong sizes below show.
HeaderProbeResult ProbeJ2BBytes(const Bytes& bytes, const std::uint64_t* fileSize) {
  return CSoundFile::ProbeJ2B(zrk::IO::MemoryReader(bytes.data(), bytes.size()), fileSize);
}

TEST(GalaxyProbe, RiffHeadAnswers) {
  const Bytes am = build_galaxy_riff(BasicSong(true));
  const Bytes amff = build_galaxy_riff(BasicSong(false));
  Bytes shortRiff = am;
  // Gives the RIFF length field at offset 4 the value 80, too short for a song, so 12 bytes are
  // already enough to refuse.
  korvane_test::put32le(shortRiff, 4, 80);
  Bytes wave = am;
  korvane_test::put_text_at(wave, 8, "WAVE", 4);
  // Seven and eight bytes both leave the probe waiting; with 12 the form type after the length is
  // readable, and both layouts match.
  EXPECT_EQ(ProbeAMBytes(Bytes(am.begin(), am.begin() + 7)), ProbeNeedMoreData);
  EXPECT_EQ(ProbeAMBytes(Bytes(shortRiff.begin(), shortRiff.begin() + 12)), ProbeNoMatch);
  EXPECT_EQ(ProbeAMBytes(Bytes(am.begin(), am.begin() + 8)), ProbeNeedMoreData);
  EXPECT_EQ(ProbeAMBytes(Bytes(am.begin(), am.begin() + 12)), ProbeMatch);
  EXPECT_EQ(ProbeAMBytes(Bytes(amff.begin(), amff.begin() + 12)), ProbeMatch);
  EXPECT_EQ(ProbeAMBytes(Bytes(wave.begin(), wave.begin() + 12)), ProbeNoMatch);
}

TEST(GalaxyProbe, ContainerHeadAnswers) {
  const Bytes muse = build_galaxy_muse(build_galaxy_riff(BasicSong(true)));
  // The wrong size is one byte more than the real one.
  const std::uint64_t rightSize = muse.size(), wrongSize = muse.size() + 1;
  // The container header takes 24 bytes, since the packed stream and its checksum start at offset
  // 24 in the tests below; one byte fewer makes the probe wait.
  EXPECT_EQ(ProbeJ2BBytes(Bytes(muse.begin(), muse.begin() + 23), nullptr), ProbeNeedMoreData);
  EXPECT_EQ(ProbeJ2BBytes(Bytes(muse.begin(), muse.begin() + 24), nullptr), ProbeMatch);
  EXPECT_EQ(ProbeJ2BBytes(muse, &rightSize), ProbeMatch);
  EXPECT_EQ(ProbeJ2BBytes(muse, &wrongSize), ProbeNoMatch);

  struct Damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Each damage writes one 32-bit field: the magic at 0, the id at 4, a file length one past the
  // real one at 8, and a packed length of zero at 16. The probe and the full load must both refuse
  // each of them.
  for (const Damage& damage :
       {Damage{"magic", 0, 0x4553554E}, Damage{"id", 4, 0xAFBEADDF},
        Damage{"file length", 8, static_cast<std::uint32_t>(muse.size() + 1)}, Damage{"packed length 0", 16, 0}}) {
    SCOPED_TRACE(damage.what);
    Bytes bad = muse;
    korvane_test::put32le(bad, damage.at, damage.value);
    EXPECT_EQ(ProbeJ2BBytes(bad, nullptr), ProbeNoMatch);
    EXPECT_FALSE(load_module(bad).ok);
  }
  Bytes babe = muse;
  // A second id value at offset 4 is accepted as well.
  korvane_test::put32le(babe, 4, 0xBEBAADDE);
  EXPECT_EQ(ProbeJ2BBytes(babe, nullptr), ProbeMatch);
}

// Song header, channel panning and the format's names, per layout.
TEST(GalaxyRiff, SongHeaderAndChannels) {
  struct Case {
    bool newLayout;
    Bytes panning;
    // Expected pan per channel; 0xFFFF marks a channel that must load muted.
    std::vector<std::uint16_t> pans;  // 0xFFFF = muted
    const char* typeLong;
  };
  // The raw pan bytes differ between the layouts but give the same results: new 32 and 128 and old
  // 16 and 100 become 64 and 256, while new 129 and old 128 mute the third channel.
  const Case cases[] = {
      {true, {32, 128, 129}, {64, 256, 0xFFFF}, "Galaxy Sound System (new version)"},
      {false, {16, 100, 128}, {64, 256, 0xFFFF}, "Galaxy Sound System (old version)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeLong);
    GalaxySong song = BasicSong(c.newLayout);
    song.title = "Jungle Rock";
    song.channels = 3;
    song.panning = c.panning;
    song.speed = 5;
    // Tempo 140 is kept as 1400000, and global volume 100 doubles to 200.
    song.tempo = 140;
    song.globalVolume = 100;
    song.flags = 0x01;
    const auto module = load_module(build_galaxy_riff(song));
    ASSERT_TRUE(module.ok);
    const CSoundFile& sndFile = *module.sndFile;
    EXPECT_EQ(sndFile.GetType(), ModTypeJ2b);
    EXPECT_EQ(sndFile.m_modFormat.type, "j2b");
    EXPECT_EQ(sndFile.m_modFormat.typeLong, c.typeLong);
    EXPECT_EQ(sndFile.m_songName, "Jungle Rock");
    EXPECT_EQ(sndFile.GetNumChannels(), 3);
    EXPECT_EQ(sndFile.m_nDefaultSpeed, 5u);
    EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
    EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 200u);
    EXPECT_EQ(sndFile.m_SongFlags & SongLinearSlides, 0u);  // Amiga slides asked for
    for (std::uint16_t chn = 0; chn < 3; chn++) {
      SCOPED_TRACE(chn);
      const ChannelSettings& settings = sndFile.m_ChannelSettings[chn];
      if (c.pans[chn] == 0xFFFF) {
        EXPECT_NE(settings.m_flags & ChnMute, 0u);
      } else {
        EXPECT_EQ(settings.m_flags & ChnMute, 0u);
        EXPECT_EQ(settings.m_pan, c.pans[chn]);
      }
    }
  }
  // BasicSong leaves the flags at their default, and then the slides load as linear.
  GalaxySong linear = BasicSong(true);
  const auto module = load_module(build_galaxy_riff(linear));
  ASSERT_TRUE(module.ok);
  EXPECT_NE(module.sndFile->m_SongFlags & SongLinearSlides, 0u);
}

TEST(GalaxyRiff, DamagedSongHeaderIsRefused) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "AM" : "AMFF");
    GalaxySong noChannels = BasicSong(newLayout);
    // The header must be refused for zero channels, for four channels with only three pan bytes,
    // and when its chunk id at offset 12 is overwritten.
    noChannels.channels = 0;
    EXPECT_FALSE(load_module(build_galaxy_riff(noChannels)).ok);

    GalaxySong fewPans = BasicSong(newLayout);
    fewPans.channels = 4;
    fewPans.panning = {0, 0, 0};
    EXPECT_FALSE(load_module(build_galaxy_riff(fewPans)).ok);

    Bytes noHeader = build_galaxy_riff(BasicSong(newLayout));
    korvane_test::put_text_at(noHeader, 12, "XXXX", 4);
    EXPECT_FALSE(load_module(noHeader).ok);
  }
}

// The song header with two channels is 75 bytes long: the new layout pads it, the old does not.
TEST(GalaxyRiff, OddChunksArePaddedOnlyInTheNewLayout) {
  GalaxySong song = BasicSong(true);
  // Order bytes 0xFF and 0xFE become the end-of-song and skip markers, while the orders on either
  // side stay.
  song.orders = {0, 0xFF, 0xFE, 0};
  for (bool newLayout : {true, false}) {
    song.newLayout = newLayout;
    const auto module = load_module(build_galaxy_riff(song));
    ASSERT_TRUE(module.ok);
    const OrderSequence& orders = module.sndFile->Order();
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[1], kOrderEndOfSong);
    EXPECT_EQ(orders[2], kOrderSkip);
  }
  // The padded bytes read as the old layout lose the chunks after the pad.
  song.newLayout = true;
  Bytes asOld = build_galaxy_riff(song);
  // The form type and the header's chunk id are rewritten as the old layout's, while the bytes
  // keep the pad that only the new layout writes.
  korvane_test::put_text_at(asOld, 8, "AMFFMAIN", 8);
  const auto module = load_module(asOld);
  ASSERT_TRUE(module.ok);
  EXPECT_EQ(module.sndFile->Order().size(), 0u);
}

TEST(GalaxyRiff, OrderCountByteFFGivesNoOrders) {
  GalaxySong song = BasicSong(true);
  song.orders.assign(256, 0);  // count - 1 = 0xFF
  const auto module = load_module(build_galaxy_riff(song));
  ASSERT_TRUE(module.ok);
  // A count byte of 0xFF gives zero orders, not 256.
  EXPECT_EQ(module.sndFile->Order().size(), 0u);
}

// Source command and param, the effect and param expected from them, and what the volume column
// should hold.
struct EffectCase {
  int command, param;
  EffectType effect;
  std::uint8_t effectParam;
  VolumeEffectType volcmd = VolumeEffectType::None;
  std::uint8_t vol = 0;
};

TEST(GalaxyRiff, EffectsConvertToInternalCommands) {
  const std::vector<EffectCase> cases = {
      {0, 0x00, EffectType::None, 0x00},  // arpeggio without notes plays nothing
      {0, 0x37, EffectType::Arpeggio, 0x37},
      {10, 0x34, EffectType::VolumeSlide, 0x30},  // both directions: the up part wins
      {10, 0x0F, EffectType::VolumeSlide, 0x0F},
      {22, 0x21, EffectType::PanningSlide, 0x20},
      {8, 0x80, EffectType::SetPanning, 0xFF},
      {8, 0x40, EffectType::SetPanning, 0x80},
      {8, 0xA4, EffectType::ExtendedGroupS, 0x91},  // surround
      {8, 0x90, EffectType::SetPanning, 0x90},
      {12, 0x50, EffectType::None, 0x00, VolumeEffectType::SetVolume, 64},
      {13, 0x12, EffectType::PatternBreak, 12},      // decimal digits
      {14, 0x62, EffectType::ExtendedGroupS, 0xB2},  // pattern loop
      {15, 0x1F, EffectType::SetSpeed, 0x1F},
      {15, 0x20, EffectType::SetTempo, 0x20},
      {23, 0x03, EffectType::Retrigger, 0x03},
      {25, 0x13, EffectType::PitchSlideUp, 0xE3},  // extra-fine slides
      {25, 0x25, EffectType::PitchSlideDown, 0xE5},
      {26, 0x11, EffectType::None, 0x00},  // unknown command
  };
  GalaxySong song = BasicSong(true);
  GalaxyPattern pattern;
  // One row per case, each holding a single cell on channel 0 and closed by a zero byte.
  pattern.rows = static_cast<std::uint8_t>(cases.size());
  for (const EffectCase& c : cases) {
    append_galaxy_cell(pattern.packed, {.channel = 0, .command = c.command, .param = c.param});
    pattern.packed.push_back(0);
  }
  song.patterns = {pattern};
  const auto module = load_module(build_galaxy_riff(song));
  ASSERT_TRUE(module.ok);
  const Pattern& loaded = module.sndFile->m_Patterns[0];
  ASSERT_EQ(loaded.GetNumRows(), cases.size());
  for (std::size_t row = 0; row < cases.size(); row++) {
    SCOPED_TRACE(testing::Message() << "command " << cases[row].command << " param " << cases[row].param);
    const PatternCell& cell = loaded.GetCell(static_cast<std::uint32_t>(row), 0);
    EXPECT_EQ(cell.command, cases[row].effect);
    // The param is compared only when an effect is expected, because a dropped command's param is
    // not checked.
    if (cases[row].effect != EffectType::None) {
      EXPECT_EQ(cell.param, cases[row].effectParam);
    }
    EXPECT_EQ(cell.volcmd, cases[row].volcmd);
    EXPECT_EQ(cell.vol, cases[row].vol);
  }
}

TEST(GalaxyRiff, NotesVolumesAndChannels) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "AM" : "AMFF");
    GalaxySong song = BasicSong(newLayout);
    GalaxyPattern pattern;
    // Number 2 is the only pattern stored, so patterns 0 and 1 have to be made by the loader.
    pattern.number = 2;
    pattern.rows = 3;
    append_galaxy_cell(pattern.packed, {.channel = 0, .instrument = 1, .note = 0x30, .volume = 127});
    // The test expects this entry in channel 1 of row 0, as a key-off with instrument 2; note 0x81
    // on the next row becomes a fade.
    append_galaxy_cell(pattern.packed, {.channel = 9, .instrument = 2, .note = 0x80});  // past the last channel
    pattern.packed.push_back(0);
    append_galaxy_cell(pattern.packed, {.channel = 1, .instrument = 0, .note = 0x81});
    pattern.packed.push_back(0);
    song.patterns = {pattern};
    const auto module = load_module(build_galaxy_riff(song));
    ASSERT_TRUE(module.ok);
    const PatternList& patterns = module.sndFile->m_Patterns;
    ASSERT_TRUE(patterns.IsValidIndex(2));
    const Pattern& loaded = patterns[2];
    EXPECT_EQ(loaded.GetCell(0, 0).note, 0x30);
    EXPECT_EQ(loaded.GetCell(0, 0).instr, 1);
    EXPECT_EQ(loaded.GetCell(0, 0).volcmd, VolumeEffectType::SetVolume);
    // Volume 127 loads as 64 from the new layout and stays 127 in the old.
    EXPECT_EQ(loaded.GetCell(0, 0).vol, newLayout ? 64 : 127);
    EXPECT_EQ(loaded.GetCell(0, 1).note, NoteKeyOff);
    EXPECT_EQ(loaded.GetCell(0, 1).instr, 2);
    EXPECT_EQ(loaded.GetCell(1, 1).note, NoteFade);
    // Patterns below the highest number read exist, 64 rows long.
    for (std::uint16_t pat : {0, 1}) {
      ASSERT_TRUE(patterns.IsValidIndex(pat));
      EXPECT_EQ(patterns[pat].GetNumRows(), 64u);
    }
  }
}

// Notes past the last octave and instruments that do not exist are stored as they are and play
// without harm.
TEST(GalaxyRiff, OutOfRangeCellsPlaySafely) {
  GalaxySong song = BasicSong(true);
  GalaxyPattern& pattern = song.patterns[0];
  pattern.packed.clear();
  append_galaxy_cell(pattern.packed, {.channel = 0, .instrument = 1, .note = 0x7F});
  append_galaxy_cell(pattern.packed, {.channel = 1, .instrument = 0xFF, .note = 49});
  pattern.packed.push_back(0);
  const auto module = load_module(build_galaxy_riff(song));
  ASSERT_TRUE(module.ok);
  EXPECT_EQ(module.sndFile->m_Patterns[0].GetCell(0, 0).note, 0x7F);
  // The render's result is not checked: the test only needs playback to run through the odd note
  // and the missing instrument.
  korvane_test::renders_sound(*module.sndFile, 1);
}

// Two bytes, low byte first.
Bytes U16(std::uint16_t value) { return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}; }

TEST(GalaxyRiff, OldLayoutInstrumentsAndSamples) {
  GalaxySong song = BasicSong(false);
  GalaxyInstrument first;
  first.index = 0;
  first.name = "lead";
  GalaxySample a;
  a.name = "eight";
  a.pan = 16;
  a.volume = 48;
  // Loop and panning flags: the sample must load with a loop and its own pan, but not as 16-bit.
  a.flags = 0x08 | 0x20;
  a.loopStart = 2;
  a.loopEnd = 4;
  a.sampleRate = 22050;
  a.data = {0x10, 0x20, 0x30, 0x40};
  GalaxySample b;
  b.name = "sixteen";
  // 16-bit data with a ping-pong loop: four bytes make two frames.
  b.flags = 0x04 | 0x10 | 0x08;
  b.loopEnd = 2;
  b.data = {0x34, 0x12, 0xCC, 0xED};
  first.samples = {a, b};
  // Map entries count from 0 within the instrument: entry 0 gives sample 1, and the 1 at note 60
  // gives sample 2.
  Bytes map(120, 0);
  map[60] = 1;
  first.patches = {
      {31, map},
      {151, {2, 10}},  // vibrato type and sweep
      {154, U16(32)},
      {156, U16(64)},        // depth, rate
      {158, {0x07 | 0x10}},  // volume: on, sustain, loop; panning: on
      {159, {0x23}},         // 3 volume points, 2 panning points
      {160, {0x01}},
      {161, {0x00}},
      {162, {0x02}},
      {163, {0x20, 0x00, 50, 0x40, 0x00, 99, 0x10, 0x00, 10}},
      {193, {0x00, 0x00, 20, 0x20, 0x00, 40}},
      {223, U16(100)},
  };
  GalaxyInstrument second;
  second.index = 4;
  GalaxySample c;
  c.data = {1, 2};
  second.samples = {c};
  GalaxyInstrument none;
  // With index 0xFF the instrument is skipped along with its sample, which leaves three samples in
  // all.
  none.index = 0xFF;
  none.samples = {c};
  song.instruments = {first, none, second};
  const auto module = load_module(build_galaxy_riff(song));
  ASSERT_TRUE(module.ok);
  const CSoundFile& sndFile = *module.sndFile;
  ASSERT_EQ(sndFile.GetNumSamples(), 3);
  // Instrument numbers are index + 1, so the second instrument, with index 4, brings the count to
  // five.
  ASSERT_EQ(sndFile.GetNumInstruments(), 5);

  const InstrumentRecord& lead = *sndFile.m_Instruments[1];
  EXPECT_STREQ(lead.m_name, "lead");
  EXPECT_EQ(lead.m_sampleMap[0], 1);
  EXPECT_EQ(lead.m_sampleMap[60], 2);
  // Fade 100 from the patch at offset 223 becomes 3200.
  EXPECT_EQ(lead.m_fadeOut, 3200u);
  const Envelope& vol = lead.m_volumeEnvelope;
  ASSERT_EQ(vol.m_points.size(), 3u);
  EXPECT_EQ(vol.m_points[0].tick, 0);  // the first point sits at 0
  EXPECT_EQ(vol.m_points[1].tick, 4);  // 0x40 / 16
  EXPECT_EQ(vol.m_points[2].tick, 5);  // 1 would go back: one past the previous
  EXPECT_EQ(vol.m_points[0].value, 50);
  EXPECT_EQ(vol.m_points[1].value, 64);  // limited
  EXPECT_EQ(vol.m_flags, EnvelopeEnabled | EnvelopeSustain | EnvelopeLoop);
  EXPECT_EQ(vol.m_sustainStart, 1);
  EXPECT_EQ(vol.m_loopEnd, 2);
  const Envelope& pan = lead.m_panningEnvelope;
  ASSERT_EQ(pan.m_points.size(), 2u);
  EXPECT_EQ(pan.m_flags, EnvelopeEnabled);
  EXPECT_EQ(pan.m_points[1].tick, 2);
  EXPECT_EQ(pan.m_points[1].value, 40);

  const SampleRecord& eight = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "eight");
  EXPECT_EQ(eight.m_pan, 64);
  // Pan 16 and volume 48 from the old layout are both multiplied by four, giving 64 and 192.
  EXPECT_EQ(eight.m_volume, 192);
  EXPECT_EQ(eight.m_c5Rate, 22050u);
  EXPECT_EQ(eight.m_length, 4u);
  EXPECT_EQ(eight.m_loopStart, 2u);
  EXPECT_EQ(eight.m_loopEnd, 4u);
  EXPECT_EQ(eight.m_flags & (SampleFlag16Bit | SampleFlagLoop | SampleFlagPanning), SampleFlagLoop | SampleFlagPanning);
  EXPECT_EQ(eight.m_vibratoType, 2);
  // Depth 32 and rate 64 from the patches become 8 and 4, and sweep 10 becomes 245.
  EXPECT_EQ(eight.m_vibratoDepth, 8);
  EXPECT_EQ(eight.m_vibratoRate, 4);
  EXPECT_EQ(eight.m_vibratoSweep, 245);
  ASSERT_NE(eight.m_data, nullptr);
  EXPECT_EQ(static_cast<const std::int8_t*>(eight.m_data)[3], 0x40);

  const SampleRecord& sixteen = sndFile.m_Samples[2];
  EXPECT_EQ(sixteen.m_length, 2u);
  EXPECT_NE(sixteen.m_flags & SampleFlag16Bit, 0);
  EXPECT_NE(sixteen.m_flags & SampleFlagPingPongLoop, 0);
  ASSERT_NE(sixteen.m_data, nullptr);
  // Bytes 0x34 0x12 read low byte first as 0x1234, and 0xCC 0xED as 0xEDCC, which is -0x1234.
  EXPECT_EQ(static_cast<const std::int16_t*>(sixteen.m_data)[0], 0x1234);
  EXPECT_EQ(static_cast<const std::int16_t*>(sixteen.m_data)[1], -0x1234);

  // The second instrument's map counts from after the first one's samples.
  ASSERT_NE(sndFile.m_Instruments[5], nullptr);
  EXPECT_EQ(sndFile.m_Instruments[5]->m_sampleMap[0], 3);
  EXPECT_EQ(static_cast<const std::int8_t*>(sndFile.m_Samples[3].m_data)[1], 2);
}

// An envelope record of the new layout: flags, count - 1, sustain, loop start and end, points.
Bytes AMEnvelopeBytes(std::uint8_t flags, std::uint8_t countMinusOne,
                      std::vector<std::pair<std::uint16_t, std::int16_t>> points) {
  Bytes out = {flags, 0, countMinusOne, 0, 0, 1};
  for (const auto& [tick, value] : points) {
    korvane_test::append16(out, tick);
    korvane_test::append16(out, static_cast<std::uint16_t>(value));
  }
  return out;
}

TEST(GalaxyRiff, NewLayoutInstrumentsAndSamples) {
  GalaxySong song = BasicSong(true);
  GalaxyInstrument instrument;
  instrument.index = 2;
  instrument.name = "bass";
  GalaxySample sample;
  sample.name = "wide";
  sample.pan = 16384;
  // Pan 16384 loads as 128, and with flag 0x04 the six data bytes make three 16-bit frames.
  sample.volume = 40000;  // above the range: full volume
  sample.flags = 0x04;
  sample.data = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00};
  // Two copies of the same sample; the map picks the second one at note 10.
  instrument.samples = {sample, sample};
  Bytes map(128, 0);
  map[10] = 1;
  // The new layout puts the 128-entry map at offset 38 and each envelope in a record of its own.
  // Volume flags 0x05 load as enabled with a loop, and a count of 0xFF leaves the panning envelope
  // empty.
  instrument.patches = {
      {38, map},
      {180, AMEnvelopeBytes(0x05, 1, {{0, 0}, {0x80, 32767}})},
      {226, U16(10)},
      {228, AMEnvelopeBytes(0x01, 2, {{0, 0}, {0x10, -4096}, {0x20, 4096}})},
      {276, AMEnvelopeBytes(0x01, 0xFF, {{0, 0}})},  // no envelope
  };
  song.instruments = {instrument};
  const auto module = load_module(build_galaxy_riff(song));
  ASSERT_TRUE(module.ok);
  const CSoundFile& sndFile = *module.sndFile;
  ASSERT_EQ(sndFile.GetNumSamples(), 2);
  ASSERT_NE(sndFile.m_Instruments[3], nullptr);
  const InstrumentRecord& bass = *sndFile.m_Instruments[3];
  EXPECT_STREQ(bass.m_name, "bass");
  EXPECT_EQ(bass.m_sampleMap[0], 1);
  EXPECT_EQ(bass.m_sampleMap[10], 2);
  // Fade 10 from offset 226 becomes 320.
  EXPECT_EQ(bass.m_fadeOut, 320u);

  const Envelope& vol = bass.m_volumeEnvelope;
  ASSERT_EQ(vol.m_points.size(), 2u);
  // Tick 0x80 becomes 8, and value 32767 scales to 64.
  EXPECT_EQ(vol.m_points[1].tick, 8);
  EXPECT_EQ(vol.m_points[0].value, 0);
  EXPECT_EQ(vol.m_points[1].value, 64);
  EXPECT_EQ(vol.m_flags, EnvelopeEnabled | EnvelopeLoop);
  const Envelope& pitch = bass.m_pitchEnvelope;
  ASSERT_EQ(pitch.m_points.size(), 3u);
  EXPECT_EQ(pitch.m_points[0].value, 32);  // centre
  EXPECT_EQ(pitch.m_points[1].value, 0);
  // Pitch values -4096 and 4096 land on 0 and 64 around the centre of 32.
  EXPECT_EQ(pitch.m_points[2].value, 64);
  EXPECT_TRUE(bass.m_panningEnvelope.m_points.empty());

  const SampleRecord& wide = sndFile.m_Samples[1];
  EXPECT_EQ(sndFile.GetSampleName(1), "wide");
  EXPECT_EQ(wide.m_pan, 128);
  EXPECT_EQ(wide.m_volume, 256);
  EXPECT_EQ(wide.m_length, 3u);
  ASSERT_NE(wide.m_data, nullptr);
  const auto* frames = static_cast<const std::int16_t*>(wide.m_data);
  EXPECT_EQ(frames[0], -32768);
  EXPECT_EQ(frames[1], 32767);
  EXPECT_EQ(frames[2], 1);
  EXPECT_NE(sndFile.m_Samples[2].m_data, nullptr);
}

// Collects every rendered sample value.
class CollectingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    // The chunk is interleaved, so frames times channels values are copied; frames is widened
    // before the multiply.
    for (std::size_t i = 0; i < std::size_t{chunk.frames} * chunk.channels; i++)
      samples.push_back(chunk.data[i]);
  }
  std::vector<std::int64_t> samples;
};

// Each block asks for 4096 frames, and every value mixed is kept in order for comparison.
std::vector<std::int64_t> Render(CSoundFile& sndFile, int blocks) {
  CollectingTarget target;
  for (int i = 0; i < blocks; i++)
    sndFile.ReadToTarget(4096, target);
  return target.samples;
}

TEST(GalaxyContainer, CompressedAndPlainRenderIdentically) {
  const Bytes plain = build_galaxy_riff(BasicSong(true));
  const auto plainModule = load_module(plain);
  const auto packedModule = load_module(build_galaxy_muse(plain));
  ASSERT_TRUE(plainModule.ok);
  ASSERT_TRUE(packedModule.ok);
  EXPECT_EQ(packedModule.sndFile->m_modFormat.typeLong, "Galaxy Sound System (new version)");
  const auto plainAudio = Render(*plainModule.sndFile, 8);
  const auto packedAudio = Render(*packedModule.sndFile, 8);
  ASSERT_FALSE(plainAudio.empty());
  // At least one non-zero value makes sure that the two renders cannot match just by both being
  // silent.
  EXPECT_TRUE(std::any_of(plainAudio.begin(), plainAudio.end(), [](std::int64_t v) { return v != 0; }));
  EXPECT_EQ(plainAudio, packedAudio);
}

TEST(GalaxyContainer, HeaderOnlyLoadAcceptsWithoutInflating) {
  Bytes muse = build_galaxy_muse(build_galaxy_riff(BasicSong(false)));
  korvane_test::put32le(muse, 12, 0);  // the checksum is only checked when inflating
  const auto sndFile = std::make_unique<CSoundFile>();
  zrk::IO::FileReader file(muse);
  // The header-only load succeeds, and the full load then fails on the zeroed checksum.
  EXPECT_TRUE(sndFile->ImportJ2B(file, HeaderOnly));
  EXPECT_FALSE(sndFile->ImportJ2B(file, LoadCompletely));
}

TEST(GalaxyContainer, DamagedStreamsAreRefused) {
  const Bytes plain = build_galaxy_riff(BasicSong(true));
  const Bytes muse = build_galaxy_muse(plain);
  ASSERT_TRUE(load_module(muse).ok);

  Bytes wrongCrc = muse;
  // Flips one bit of the checksum at offset 12.
  wrongCrc[12] ^= 0x01;
  EXPECT_FALSE(load_module(wrongCrc).ok);

  // Corrupt data with a checksum that matches it.
  Bytes corrupt = muse;
  corrupt[30] ^= 0xFF;
  korvane_test::put32le(
      corrupt, 12, static_cast<std::uint32_t>(crc32(0L, corrupt.data() + 24, static_cast<uInt>(corrupt.size() - 24))));
  EXPECT_FALSE(load_module(corrupt).ok);

  for (std::uint32_t stated :
       {static_cast<std::uint32_t>(plain.size() - 1), static_cast<std::uint32_t>(plain.size() + 1)}) {
    SCOPED_TRACE(stated);
    Bytes wrongLength = muse;
    // An unpacked length at offset 20 that is one byte short or one byte long must be refused.
    korvane_test::put32le(wrongLength, 20, stated);
    EXPECT_FALSE(load_module(wrongLength).ok);
  }
}

TEST(GalaxyContainer, ImpossibleUnpackedLengthIsRefusedBeforeAllocating) {
  Bytes muse = build_galaxy_muse(build_galaxy_riff(BasicSong(true)));
  const std::uint64_t packed = muse.size() - 24;
  // States an unpacked length of 1032 times the packed size plus one; the loader must refuse it
  // without allocating a buffer that large.
  korvane_test::put32le(muse, 20, static_cast<std::uint32_t>(packed * 1032 + 1));
  const auto sndFile = std::make_unique<CSoundFile>();
  const korvane_test::AllocationProbe probe;
  EXPECT_FALSE(sndFile->OpenFromReader(zrk::IO::FileReader(muse), LoadCompletely));
  // The largest allocation is checked only where the probe can count allocations.
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LT(probe.largest(), packed * 1032);
  }
}

// A stored stream of 1017 bytes is 1028 bytes packed: the data fills the output within the first
// KiB of input and the stream's checksum follows in the next one.
TEST(GalaxyContainer, StreamEndAfterFullOutputIsRead) {
  GalaxySong song = BasicSong(false);  // unpadded chunks, so that any length can be made
  const std::size_t base = build_galaxy_riff(song).size();
  ASSERT_LT(base + 8, 1017u);
  // A filler chunk, with 8 header bytes plus zeros, brings the RIFF to exactly 1017 bytes.
  song.extraChunks.push_back({"FILL", Bytes(1017 - base - 8, 0)});
  const Bytes plain = build_galaxy_riff(song);
  ASSERT_EQ(plain.size(), 1017u);
  // The second argument 0 makes the stored stream whose packed length the next line checks.
  const Bytes muse = build_galaxy_muse(plain, 0);
  ASSERT_EQ(muse.size() - 24, 1028u);
  EXPECT_TRUE(load_module(muse).ok);
}

TEST(GalaxyRobustness, CutFilesLoadOrFailCleanly) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "AM" : "AMFF");
    const Bytes plain = build_galaxy_riff(BasicSong(newLayout));
    korvane_test::expect_cut_copies_load_cleanly(plain, 3);
    // The plain RIFF and its container are both cut into shorter copies and loaded.
    korvane_test::expect_cut_copies_load_cleanly(build_galaxy_muse(plain), 5);
  }
}

// Counts and lengths pushed past the data: instrument sample counts, sample lengths, data offsets.
TEST(GalaxyRobustness, OversizedFieldsStayWithinTheData) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "AM" : "AMFF");
    GalaxySong song = BasicSong(newLayout);
    // Sets the instrument's sample count far past the samples present: 0xFFFF in the new layout,
    // 0xFF in the old.
    song.instruments[0].patches = newLayout ? std::vector<korvane_test::HeaderPatch>{{324, U16(0xFFFF)}}
                                            : std::vector<korvane_test::HeaderPatch>{{30, {0xFF}}};
    Bytes bytes = build_galaxy_riff(song);
    const auto module = load_module(bytes);
    ASSERT_TRUE(module.ok);
    EXPECT_LE(module.sndFile->GetNumSamples(), 255);
    // Every 32-bit field after the song header set to its largest value in turn.
    for (std::size_t at = 100; at + 4 <= bytes.size(); at += 7) {
      Bytes damaged = bytes;
      korvane_test::put32le(damaged, at, 0xFFFFFFFF);
      const auto loaded = load_module(damaged);
      // Success must match a set module type, because a failed load leaves the type at
      // ModTypeNone.
      EXPECT_EQ(loaded.ok, loaded.sndFile->GetType() != ModTypeNone);
    }
  }
}

TEST(GalaxyCorpus, CompressedSongLoadsAndPlays) { korvane_test::expect_corpus_files_load_and_play({".j2b"}, "j2b"); }

}  // namespace
