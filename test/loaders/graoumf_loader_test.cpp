// The Graoumf Tracker readers (GTK and GT2) on files built in code, their shared effect converter on
// single cells, and truncated or malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/GraoumfCommon.hpp"
#include "support/byte_writer.hpp"
#include "support/graoumf_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::Bytes;
using korvane_test::load_module;
using korvane_test::LoadedModule;

// --- GTK -------------------------------------------------------------------------------------------

korvane_test::GtkSpec PlayableGtk() {
  // Builds the smallest GTK spec that loads and plays: one looping 64-frame 8-bit sample and one
  // cell that triggers it. Other tests start from it and change single fields while the rest of
  // the file stays valid.
  korvane_test::GtkSpec spec;
  korvane_test::GtkSampleSpec sample;
  sample.name = "square";
  sample.length = 64;
  sample.loopLength = 64;
  // The first 32 frames are 0x60 and the rest 0xA0, a square wave, so the render check further
  // down has non-silent data to play.
  for (int i = 0; i < 64; i++)
    sample.data.push_back(i < 32 ? 0x60 : 0xA0);
  spec.samples.push_back(sample);
  // GTK notes are stored 13 below the module's note numbers, so 36 reads back as 49 in the
  // first-cell check below.
  spec.SetCell(0, 0, 0, {36, 1, 0, 0, 0});  // note 49 with sample 1
  return spec;
}

// Fills one GTK file with two samples, three orders, a comment and cells at both ends of the note
// range, then checks each field the loader derives from them.
TEST(GtkLoader, ReadsHeaderSamplesOrdersAndCells) {
  korvane_test::GtkSpec spec = PlayableGtk();
  // The two lines are split by a lone carriage return, and the song message is expected to keep it
  // unchanged.
  spec.comment = "line one\rline two";
  // The restart of 2 points at the last of the three orders, still inside the list, so it is kept
  // as given.
  spec.orders = {0, 1, 0};
  spec.restart = 2;
  korvane_test::GtkSampleSpec wide;
  wide.name = "wide";
  // Full-scale GTK panning 0xFFF becomes sample pan 256 and sets the panning flag. The square
  // sample, left at its spec's default panning, is expected without the flag.
  wide.panning = 0xFFF;
  wide.bytesPerSample = 2;
  wide.rate = 22050;
  wide.length = 8;  // bytes: four 16-bit frames
  // Loop start and length are in bytes like the length. With two bytes per frame, 2 and 4 become
  // frame 1 and a loop end of 1 + 2 = 3.
  wide.loopStart = 2;
  wide.loopLength = 4;
  wide.volume = 200;
  // The finetune is scaled by 16 (-2 becomes -32) and also folded into the rate, checked below as
  // 22050 x 2^(-2/96).
  wide.finetune = -2;
  // The frames are big-endian: 0x12 0x34 reads as 0x1234, 0x80 0x00 as -32768 and 0x00 0x01 as 1.
  wide.data = {0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01};
  spec.samples.push_back(wide);
  spec.SetCell(0, 1, 1, {83, 2, 0x0F, 0x05, 0x7F});  // highest note, speed 5, volume byte
  spec.SetCell(1, 3, 0, {23, 0, 0x20, 0x80, 0});     // note below the range, volume 0x80 / 4
  const LoadedModule m = load_module(korvane_test::build_gtk(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeZrkm);
  EXPECT_EQ(sndFile.m_modFormat.type, "gtk");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Graoumf Tracker v4");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Graoumf Tracker");
  EXPECT_EQ(sndFile.m_songName, "a gtk song");
  EXPECT_EQ(sndFile.m_songMessage, "line one\rline two");
  EXPECT_EQ(sndFile.GetNumChannels(), 2);
  // Channels take fixed left and right positions in the Amiga pattern: channel 0 at 64 and channel
  // 1 at 192.
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 64);  // Amiga panning
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 192);
  EXPECT_TRUE(sndFile.m_playBehaviour[CompatOffsetWithoutNote]);

  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], 1);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 2);

  ASSERT_EQ(sndFile.GetNumSamples(), 2);
  EXPECT_EQ(sndFile.GetSampleName(1), "square");
  const SampleRecord& square = sndFile.m_Samples[1];
  EXPECT_EQ(square.m_length, 64u);
  EXPECT_TRUE(square.m_flags & SampleFlagLoop);  // loop length 64
  EXPECT_FALSE(square.m_flags & SampleFlagPanning);
  const SampleRecord& sample = sndFile.m_Samples[2];
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
  // 8 bytes at two bytes per frame give 4 frames.
  EXPECT_EQ(sample.m_length, 4u);
  EXPECT_EQ(sample.m_loopStart, 1u);
  EXPECT_EQ(sample.m_loopEnd, 3u);
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);
  EXPECT_EQ(sample.m_pan, 256);
  EXPECT_EQ(sample.m_volume, 200);
  EXPECT_EQ(sample.m_finetune, -32);
  // The tolerance of 1 allows for the scaled rate being rounded to an integer.
  EXPECT_NEAR(sample.m_c5Rate, 22050 * std::exp2(-2 / 96.0), 1.0);
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.Frames<std::int16_t>()[0], 0x1234);
  EXPECT_EQ(sample.Frames<std::int16_t>()[1], -32768);
  EXPECT_EQ(sample.Frames<std::int16_t>()[3], 1);

  const PatternCell& first = sndFile.m_Patterns[0].GetCell(0, 0);
  EXPECT_EQ(first.note, 49);
  EXPECT_EQ(first.instr, 1);
  const PatternCell& high = sndFile.m_Patterns[0].GetCell(1, 1);
  // 83 + 13 = 96 is the top of the accepted range. Effect 0x0F with 5 becomes a speed command
  // rather than a tempo.
  EXPECT_EQ(high.note, 96);
  EXPECT_EQ(high.command, EffectType::SetSpeed);
  EXPECT_EQ(high.param, 5);
  EXPECT_EQ(high.volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(high.vol, 32);  // (0x7F + 1) / 4
  const PatternCell& low = sndFile.m_Patterns[1].GetCell(3, 0);
  // 23 + 13 = 36 falls below the accepted range, so the note is dropped. The volume byte 0x80 is
  // still converted, to 0x80 / 4 = 32.
  EXPECT_EQ(low.note, NoteNone);
  EXPECT_EQ(low.vol, 32);
  EXPECT_TRUE(korvane_test::renders_sound(*m.sndFile));
}

TEST(GtkLoader, VersionLayouts) {
  // Version 1: 32-byte names, no rate, 4-byte cells; 2: rate; 3: panning; 4: 5-byte cells.
  for (std::uint8_t version = 1; version <= 4; version++) {
    // Runs the same spec through every layout version, one at a time, tagging each failure with
    // the version number.
    korvane_test::GtkSpec spec = PlayableGtk();
    spec.version = version;
    // The name fills all 32 bytes. Version 1 keeps 31 characters of it and the later versions keep
    // 28, as the two expected strings show.
    spec.samples[0].name = "a name of thirty-two characters!";
    spec.samples[0].rate = 16000;
    // With panning 0 the panning flag is expected only from version 3 on, the first layout that
    // has the field.
    spec.samples[0].panning = 0;
    // Note 60 becomes 73 and effect 0x0D becomes a pattern break. The fifth byte 0x40 is a volume
    // that only the 5-byte cells of version 4 carry, so earlier versions show no volume command.
    spec.SetCell(0, 3, 1, {60, 1, 0x0D, 0x00, 0x40});
    const LoadedModule m = load_module(korvane_test::build_gtk(spec));
    ASSERT_TRUE(m.ok) << int{version};
    const CSoundFile& sndFile = *m.sndFile;
    EXPECT_EQ(sndFile.GetSampleName(1),
              version == 1 ? "a name of thirty-two characters" : "a name of thirty-two charact")
        << int{version};
    // Version 1 stores no rate, so the sample falls back to 8363 whatever the spec says.
    EXPECT_EQ(sndFile.m_Samples[1].m_c5Rate, version == 1 ? 8363u : 16000u) << int{version};
    EXPECT_EQ(bool(sndFile.m_Samples[1].m_flags & SampleFlagPanning), version >= 3) << int{version};
    const PatternCell& cell = sndFile.m_Patterns[0].GetCell(3, 1);
    EXPECT_EQ(cell.note, 73) << int{version};
    EXPECT_EQ(cell.command, EffectType::PatternBreak) << int{version};
    EXPECT_EQ(cell.volcmd, version == 4 ? VolumeEffectType::SetVolume : VolumeEffectType::None) << int{version};
    // Sample data must still be found after the header, whatever the header's layout.
    EXPECT_TRUE(sndFile.m_Samples[1].HasSampleData()) << int{version};
  }
}

TEST(GtkLoader, HeaderChecksAndTruncation) {
  // The untouched reference file: the probe must accept it, and each broken case below starts from
  // a copy of it.
  const Bytes good = korvane_test::build_gtk(PlayableGtk());
  EXPECT_EQ(CSoundFile::ProbeGTK(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  // The first 205 bytes are too few for the probe to decide, so it asks for more data instead of
  // refusing.
  EXPECT_EQ(CSoundFile::ProbeGTK(zrk::IO::MemoryReader(good.data(), 205), nullptr), ProbeNeedMoreData);
  const std::uint64_t shortSize = 300;
  // The same leading bytes with a declared total size of 300 make the probe refuse, so the answer
  // depends on the size passed in.
  EXPECT_EQ(CSoundFile::ProbeGTK(zrk::IO::MemoryReader(good.data(), 300), &shortSize), ProbeNoMatch);

  // Each case names a header field, its byte offset and the bytes to write there. The two-byte
  // values at 196 to 204 are big-endian counts, as the labels show.
  struct Broken {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  for (const Broken& broken :
       {Broken{"magic", 2, {'X'}}, Broken{"version 0", 3, {0}}, Broken{"version 5", 3, {5}},
        Broken{"256 samples", 196, {1, 0}}, Broken{"no rows", 198, {0, 0}}, Broken{"257 rows", 198, {1, 1}},
        Broken{"no channels", 200, {0, 0}}, Broken{"33 channels", 200, {0, 33}}, Broken{"257 orders", 202, {1, 1}},
        Broken{"restart at the end", 204, {0, 1}}}) {
    // Only broken.bytes.size() bytes are replaced, so every other field stays valid and only the
    // named one is wrong.
    Bytes bytes = good;
    std::copy(broken.bytes.begin(), broken.bytes.end(), bytes.begin() + broken.offset);
    EXPECT_EQ(CSoundFile::ProbeGTK(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch) << broken.what;
    const LoadedModule m = load_module(bytes);
    // Another loader may still claim the bytes, so the check only requires that no module comes
    // out as type gtk.
    EXPECT_FALSE(m.ok && m.sndFile->m_modFormat.type == "gtk") << broken.what;
  }
  // The valid file is also passed to the shared truncation helper from the test support.
  korvane_test::expect_cut_copies_load_cleanly(good, 7);
}

// --- GT2 -------------------------------------------------------------------------------------------

korvane_test::Gt2Spec PlayableGt2() {
  // GT2 counterpart of PlayableGtk: PATS declares two tracks, SONG one order on pattern 0, SAMP
  // the same square wave, and PATD pattern 0 with 4 rows of 2 tracks.
  korvane_test::Gt2Spec spec;
  korvane_test::Gt2SampleSpec sample;
  sample.length = 64;
  sample.loopLength = 64;
  for (int i = 0; i < 64; i++)
    sample.data.push_back(i < 32 ? 0x60 : 0xA0);
  // Five bytes per cell for 4 rows and 2 tracks, all zero except the first cell. GT2 notes are one
  // below the module's numbers, not 13 as in GTK.
  Bytes cells(4 * 2 * 5, 0);
  cells[0] = 48;  // note 49
  cells[1] = 1;
  spec.chunks = {korvane_test::gt2_pats(2), korvane_test::gt2_song({0}), korvane_test::gt2_samp(sample),
                 korvane_test::gt2_patd(0, 4, 2, cells)};
  return spec;
}

// Version 5 files carry speed, tempo, master volume and channel pannings in the header, and this
// test reads all of them together with the optional song chunks.
TEST(Gt2Loader, ReadsOldHeaderAndSongChunks) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  spec.version = 5;
  // Day 0 and month 13 are out of range and come back clamped to day 1 and month 12.
  spec.day = 0;
  spec.month = 13;
  spec.speed = 4;
  // Tempo is kept in units of 1/10000, so 140 becomes 1400000.
  spec.tempo = 140;
  // 0x800 gives global volume 128 and leaves the pre-amp at 256.
  spec.masterVolume = 0x800;
  // Three pannings for two tracks; 0, 0xFFF and 0x800 become 0, 256 and 128, and the third still
  // lands in channel settings 2.
  spec.pannings = {0, 0xFFF, 0x800};
  // Orders 0, 2, 1 with restart position 1.
  spec.chunks[1] = korvane_test::gt2_song({0, 2, 1}, 1);
  // XCOM begins with the text length, here 5, followed by the text padded to that length. The CR
  // LF pair comes back as a single CR.
  Bytes comment = korvane_test::be16s({5});
  korvane_test::append_padded(comment, "x\r\nyz", 5);
  spec.chunks.push_back({"XCOM", comment});
  // TCN1 is 2652 bytes and only its last byte is set.
  Bytes tcn1(2652, 0);
  tcn1[2651] = 0x01;  // only the first track on
  spec.chunks.push_back({"TCN1", tcn1});
  // TVOL is a count of 3, then one level per track: 4096 gives full channel volume 64, 2048 gives
  // 32, and the third value has no channel to go to.
  spec.chunks.push_back({"TVOL", korvane_test::be16s({3, 4096, 2048, 5000})});
  // Each TNAM entry is a type word, a track number and a 32-byte name; this one, of type 0, names
  // track 0 "bass".
  Bytes names = korvane_test::be16s({2, 0, 0});
  korvane_test::append_padded(names, "bass", 32);
  Bytes second = korvane_test::be16s({1, 0});  // not a track name
  korvane_test::append_padded(second, "ignored", 32);
  names.insert(names.end(), second.begin(), second.end());
  spec.chunks.push_back({"TNAM", names});
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  EXPECT_EQ(sndFile.m_modFormat.type, "gt2");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Graoumf Tracker v5");
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Graoumf Tracker 2");
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::ISO8859_1_NoC1));
  EXPECT_EQ(sndFile.m_songName, "a gt2 song");
  ASSERT_EQ(sndFile.m_FileHistory.size(), 1u);
  EXPECT_EQ(sndFile.m_FileHistory[0].start.year, 2026);
  EXPECT_EQ(sndFile.m_FileHistory[0].start.month, 12);
  EXPECT_EQ(sndFile.m_FileHistory[0].start.day, 1);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 4u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 128u);
  EXPECT_EQ(sndFile.m_nSamplePreAmp, 256u);
  EXPECT_TRUE(sndFile.m_SongFlags & SongExtendedFilterRange);
  // Version 5 leaves CompatOffsetBeyondEndStops off, while the plain version-6 module in the next
  // test has it on.
  EXPECT_FALSE(sndFile.m_playBehaviour[CompatOffsetBeyondEndStops]);
  EXPECT_EQ(sndFile.GetNumChannels(), 2);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 0);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 256);
  // Settings 2 is checked although only two channels exist, because the third header panning is
  // still stored there.
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_pan, 128);
  ASSERT_EQ(sndFile.Order().size(), 3u);
  EXPECT_EQ(sndFile.Order()[1], 2);
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 1);
  EXPECT_EQ(sndFile.m_songMessage, "x\ryz");
  // Track 1 is muted because the only bit set in TCN1 belongs to track 0.
  EXPECT_FALSE(sndFile.m_ChannelSettings[0].m_flags & ChnMute);
  EXPECT_TRUE(sndFile.m_ChannelSettings[1].m_flags & ChnMute);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_volume, 64);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_volume, 32);
  EXPECT_STREQ(sndFile.m_ChannelSettings[0].m_name, "bass");
  // The second TNAM entry has type 1, so it is skipped and track 1 stays unnamed.
  EXPECT_STREQ(sndFile.m_ChannelSettings[1].m_name, "");
  EXPECT_TRUE(korvane_test::renders_sound(*m.sndFile));
}

// Each case adds a TCN2 chunk and checks tempo, speed and the beat grid, including clamping at
// both ends of the ranges.
TEST(Gt2Loader, NewVersionDefaultsTimingAndMixer) {
  struct Case {
    std::uint16_t tempo, fraction, speed, divisor, factor;
    std::uint32_t expectedTempo, expectedSpeed, rowsPerBeat, rowsPerMeasure;
  };
  // The fraction 0xFFFF rounds to a whole 10000, which the modulo drops.
  for (const Case& c : {Case{1000, 0, 0, 4, 4, 9990000, 1, 4, 16}, Case{10, 0x8000, 300, 0, 20, 325000, 255, 16, 256},
                        Case{125, 0xFFFF, 6, 16, 1, 1250000, 6, 1, 1}}) {
    // Case one clamps tempo 1000 to 999.0 and speed 0 to 1, with divisor 4 and factor 4 giving 4
    // rows per beat and 16 per measure. Case two pushes speed 300 down to 255.
    korvane_test::Gt2Spec spec = PlayableGt2();
    // Seven big-endian words: a leading 1, then tempo, fraction, speed, divisor and factor, and a
    // final 1 for the period mode.
    spec.chunks.push_back({"TCN2", korvane_test::be16s({1, c.tempo, c.fraction, c.speed, c.divisor, c.factor, 1})});
    const LoadedModule m = load_module(korvane_test::build_gt2(spec));
    ASSERT_TRUE(m.ok) << c.tempo;
    const CSoundFile& sndFile = *m.sndFile;
    EXPECT_EQ(sndFile.m_nDefaultTempo, c.expectedTempo) << c.tempo;
    EXPECT_EQ(sndFile.m_nDefaultSpeed, c.expectedSpeed) << c.tempo;
    EXPECT_EQ(sndFile.m_nDefaultRowsPerBeat, c.rowsPerBeat) << c.tempo;
    EXPECT_EQ(sndFile.m_nDefaultRowsPerMeasure, c.rowsPerMeasure) << c.tempo;
    EXPECT_FALSE(sndFile.m_SongFlags & SongLinearSlides) << c.tempo;  // period mode 1
  }

  // Without TCN2 or MIXP, the spec shows the version-6 defaults for the format name, global volume
  // and offset behaviour.
  korvane_test::Gt2Spec spec = PlayableGt2();
  const LoadedModule plain = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.sndFile->m_modFormat.typeLong, "Graoumf Tracker 2 v6");
  EXPECT_EQ(plain.sndFile->m_nDefaultGlobalVolume, 10u);  // 384 / (32 + 3)
  EXPECT_TRUE(plain.sndFile->m_playBehaviour[CompatOffsetBeyondEndStops]);

  // MIXP is a 56-byte block of big-endian words written through put, followed by 8-byte entries of
  // four words each.
  Bytes mixer(56, 0);
  const auto put = [&](std::size_t at, std::uint16_t value) {
    mixer[at] = static_cast<std::uint8_t>(value >> 8);
    mixer[at + 1] = static_cast<std::uint8_t>(value);
  };
  put(34, 4);
  put(38, 3);
  put(40, 0x8000);  // limited to 0x4000
  put(48, 0x0101);
  // Three entries: a type-0 entry for track 1, an entry of type 0x0100 that must not be applied,
  // and a type-0 entry for track 7, which has no channel.
  for (const Bytes& entry : {korvane_test::be16s({0x0000, 1, 0x800, 0}), korvane_test::be16s({0x0100, 0, 0, 0}),
                             korvane_test::be16s({0x0000, 7, 0, 0})})
    mixer.insert(mixer.end(), entry.begin(), entry.end());
  spec.chunks.push_back({"MIXP", mixer});
  const LoadedModule mixed = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(mixed.ok);
  // The master level, held to 0x4000, gives global volume 256.
  EXPECT_EQ(mixed.sndFile->m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(mixed.sndFile->m_ChannelSettings[1].m_pan, 0);
  EXPECT_EQ(mixed.sndFile->m_ChannelSettings[1].m_volume, 32);
  EXPECT_EQ(mixed.sndFile->m_ChannelSettings[0].m_volume, 64);  // entry of another type
}

// Mixes SAM2 chunks with an old SAMP chunk: a stereo sample, an external one and three that must
// be skipped. Then it checks which slots hold what.
TEST(Gt2Loader, Samples) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  korvane_test::Gt2Sample2Spec stereo;
  stereo.number = 3;
  stereo.name = "stereo";
  stereo.bits = 16;
  stereo.byteOrder = 1;  // little-endian
  stereo.channels = 2;
  stereo.panning = 0x7FF;
  stereo.volume = 128;
  stereo.finetune = 96;  // an octave up
  stereo.loopMode = 2;
  stereo.fileName = "stereo.wav";
  // 11025 is doubled to 22050, and the octave-up finetune doubles it again to the 44100 checked
  // below.
  stereo.halfRate = 11025;
  // Here the length is in frames: two stereo frames are four 16-bit values, the eight data bytes
  // below.
  stereo.length = 2;
  stereo.loopLength = 2;
  // Little-endian and interleaved, these read as 0x1234, -1, -32768 and 1.
  stereo.data = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x00};
  spec.chunks.push_back(korvane_test::gt2_sam2(stereo));
  korvane_test::Gt2Sample2Spec external;
  external.number = 4;
  // Storage 1 marks a sample held in a separate file. The loader logs one failure for it and
  // leaves slot 4 without data.
  external.storage = 1;
  external.fileName = "drum.raw";
  external.length = 100;
  spec.chunks.push_back(korvane_test::gt2_sam2(external));
  for (const auto& [number, storage, checked] :
       {std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>{4000, 0, 0}, {5, 2, 0}, {6, 0, 2}}) {
    // Sample number 4000 is out of range, storage 2 is not a known kind and checked 2 is refused.
    // None of the three adds a sample or a log line.
    korvane_test::Gt2Sample2Spec skipped;
    skipped.number = number;
    skipped.storage = storage;
    skipped.checked = checked;
    spec.chunks.push_back(korvane_test::gt2_sam2(skipped));
  }
  korvane_test::Gt2SampleSpec old;
  old.number = 2;
  old.bits = 16;
  old.flags = 0x02;  // ping-pong
  // Old SAMP lengths and loop values are in bytes. At 16 bits, 8, 4 and 2 become 4 frames, loop
  // start 2 and loop end 2 + 1 = 3.
  old.length = 8;
  old.loopStart = 4;
  old.loopLength = 2;
  // -1 is scaled by 16 to -16.
  old.finetune = -1;
  old.data = {0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01, 0x00, 0x02};
  spec.chunks.push_back(korvane_test::gt2_samp(old));
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  // Numbers 5, 6 and 4000 make no slot, so the highest sample, and the count, is 4.
  EXPECT_EQ(sndFile.GetNumSamples(), 4);

  const SampleRecord& s3 = sndFile.m_Samples[3];
  EXPECT_EQ(sndFile.GetSampleName(3), "stereo");
  EXPECT_STREQ(s3.m_fileName, "stereo.wav");
  // Volume 128 becomes sample global volume 32.
  EXPECT_EQ(s3.m_globalVolume, 32);
  EXPECT_TRUE(s3.m_flags & SampleFlagPanning);
  // 0x7FF, halfway across the 0xFFF range, becomes 128.
  EXPECT_EQ(s3.m_pan, 128);
  EXPECT_EQ(s3.m_c5Rate, 44100u);
  EXPECT_EQ(s3.m_finetune, 0);  // low byte of 96 x 16
  EXPECT_TRUE(s3.m_flags & SampleFlagLoop);
  EXPECT_TRUE(s3.m_flags & SampleFlagPingPongLoop);
  EXPECT_TRUE(s3.m_flags & SampleFlagStereo);
  ASSERT_TRUE(s3.HasSampleData());
  EXPECT_EQ(s3.Frames<std::int16_t>()[0], 0x1234);
  EXPECT_EQ(s3.Frames<std::int16_t>()[1], -1);
  EXPECT_EQ(s3.Frames<std::int16_t>()[2], -32768);

  EXPECT_FALSE(sndFile.m_Samples[4].HasSampleData());
  // The only log line is the one for the external sample; the skipped chunks leave no trace.
  ASSERT_EQ(m.log->messages.size(), 1u);
  EXPECT_EQ(m.log->messages[0], "2 Loading external sample 4 ('drum.raw') failed: External samples are not supported.");

  const SampleRecord& s2 = sndFile.m_Samples[2];
  EXPECT_EQ(s2.m_length, 4u);
  EXPECT_EQ(s2.m_loopStart, 2u);
  EXPECT_EQ(s2.m_loopEnd, 3u);
  EXPECT_EQ(s2.m_finetune, -16);
  EXPECT_TRUE(s2.m_flags & SampleFlagPingPongLoop);
  ASSERT_TRUE(s2.HasSampleData());
  EXPECT_EQ(s2.Frames<std::int16_t>()[0], 0x7FFF);
  EXPECT_EQ(s2.Frames<std::int16_t>()[3], 2);
}

// Envelopes given as small programs in VENV, PENV and TENV chunks are run into point lists, with
// sustain, loop and release taken from the opcodes.
TEST(Gt2Loader, InstrumentsWithProgramEnvelopes) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  korvane_test::Gt2InstrumentSpec instrument;
  // Instrument number 2 with no instrument 1 still yields two instrument slots.
  instrument.number = 2;
  instrument.name = "lead";
  instrument.panning = 0xFFF;
  instrument.volume = 180;
  // Transposing by -5 maps note slot 60 to 56. For slot 0 the result, 1 - 5 = -4, falls below 1
  // and is clamped to 1.
  instrument.transpose = -5;
  instrument.volumeEnvelope = 7;
  instrument.panningEnvelope = 1;
  instrument.toneEnvelope = 1;
  spec.chunks.push_back(korvane_test::gt2_inst(instrument));
  // Volume: down to half over 4 ticks, sustain on that point, release to silence.
  spec.chunks.push_back(korvane_test::gt2_envelope("VENV", 3, {2, 0, 1, 0x40, 0}));  // another number
  spec.chunks.push_back(korvane_test::gt2_envelope("VENV", 7, {2, 0, 4, 0x20, 0x00, 0}, {0x00, 0x00}));
  // Panning: a point, then a jump back before the loop counter, which makes a loop; no release part.
  spec.chunks.push_back(korvane_test::gt2_envelope("PENV", 1, {2, 0, 1, 0x0F, 0xFF, 3, 5, 4, 0, 0}));
  // Tone: the unchanged pitch, then an octave up; opcode 5 leaves the sustain out.
  spec.chunks.push_back(
      korvane_test::gt2_envelope("TENV", 1, {0x80, 0x10, 0x00, 2, 0, 1, 0x08, 0x00, 5}, {0x10, 0x00}));
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  ASSERT_EQ(sndFile.GetNumInstruments(), 2);
  const InstrumentRecord& lead = *sndFile.m_Instruments[2];
  EXPECT_STREQ(lead.m_name, "lead");
  EXPECT_TRUE(lead.m_flags & InstrumentSetPanning);
  EXPECT_EQ(lead.m_pan, 256);
  // Slot 0 maps to sample 1, the spec's only sample of the old kind.
  EXPECT_EQ(lead.m_sampleMap[0], 1);
  EXPECT_EQ(lead.m_noteMap[0], 1);  // clamped
  EXPECT_EQ(lead.m_noteMap[60], 56);
  EXPECT_EQ(lead.m_fadeOut, 0u);
  // With no filter in the instrument spec, the cutoff and resonance are expected as 0xFF and 0x80.
  EXPECT_EQ(lead.m_filterCutoff, 0xFF);
  EXPECT_EQ(lead.m_filterResonance, 0x80);
  // The instrument volume of 180 is copied to the sample it maps, sample 1.
  EXPECT_EQ(sndFile.m_Samples[1].m_volume, 180);

  const Envelope& volume = lead.m_volumeEnvelope;
  EXPECT_TRUE(volume.IsEnabled());
  ASSERT_EQ(volume.m_points.size(), 4u);
  // The volume program starts at the full level of 64.
  EXPECT_EQ(volume.m_points[0].value, 64);
  EXPECT_EQ(volume.m_points[1].tick, 3);
  EXPECT_EQ(volume.m_points[1].value, 32);  // 0x2000 -> (0x2000 x 64 + 0x2000) >> 14
  EXPECT_EQ(volume.m_points[2].tick, 4);
  // Sustain starts and ends on point 2, the point where the slide stops.
  EXPECT_TRUE(volume.m_flags & EnvelopeSustain);
  EXPECT_EQ(volume.m_sustainStart, 2);
  EXPECT_EQ(volume.m_sustainEnd, 2);
  EXPECT_EQ(volume.m_points[3].tick, 5);
  EXPECT_EQ(volume.m_points[3].value, 0);
  // The release part starts at point 3, which falls to 0 one tick after the sustain point.
  EXPECT_EQ(volume.m_releaseNode, 3);

  const Envelope& panning = lead.m_panningEnvelope;
  EXPECT_TRUE(panning.IsEnabled());
  ASSERT_EQ(panning.m_points.size(), 2u);
  // 0x0FFF, the panning program's level, reads as 64.
  EXPECT_EQ(panning.m_points[1].value, 64);
  EXPECT_TRUE(panning.m_flags & EnvelopeLoop);
  EXPECT_EQ(panning.m_loopStart, 0);
  // The backward jump turns points 0 to 1 into a loop.
  EXPECT_EQ(panning.m_loopEnd, 1);
  EXPECT_FALSE(panning.m_flags & EnvelopeSustain);

  const Envelope& tone = lead.m_pitchEnvelope;
  EXPECT_TRUE(tone.IsEnabled());
  ASSERT_EQ(tone.m_points.size(), 3u);
  EXPECT_EQ(tone.m_points[0].value, 32);  // 0x1000: the unchanged pitch
  EXPECT_EQ(tone.m_points[1].value, 56);  // 0x0800: an octave up
  // The third point returns to the unchanged pitch, 32.
  EXPECT_EQ(tone.m_points[2].value, 32);
  EXPECT_FALSE(tone.m_flags & EnvelopeSustain);
  EXPECT_FALSE(tone.m_flags & EnvelopeFilter);
}

// The loader must stop a VENV program whose jump resets its own counter, instead of running it
// without end.
TEST(Gt2Loader, EnvelopeProgramsThatLoopForeverEnd) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  korvane_test::Gt2InstrumentSpec instrument;
  instrument.volumeEnvelope = 1;
  spec.chunks.push_back(korvane_test::gt2_inst(instrument));
  // A counter that is reset by the jump itself: the program would never end.
  spec.chunks.push_back(korvane_test::gt2_envelope("VENV", 1, {3, 2, 2, 0, 1, 0x40, 0x00, 4, 0, 0}));
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const Envelope& volume = m.sndFile->m_Instruments[1]->m_volumeEnvelope;
  EXPECT_TRUE(volume.IsEnabled());
  // The point list is held at the format's maximum however long the program would run.
  EXPECT_LE(volume.m_points.size(), m.sndFile->GetModSpecifications().envelopePointsMax);
}

// Builds one 282-byte point-envelope record: six big-endian header words, flags at byte 13, loop
// and sustain bytes from 15 on, then 4-byte duration/value pairs from byte 26. That leaves room
// for (282 - 26) / 4 = 64 pairs.
Bytes PointEnvelope(std::uint8_t flags, const std::vector<std::pair<std::uint16_t, std::int16_t>>& points,
                    std::uint16_t vibratoDepth = 0, std::uint16_t fadeout = 0) {
  // The point count comes from points.size(), vibratoDepth and fadeout are passed in, and the
  // words 4, 0 and 3 are fixed.
  Bytes data = korvane_test::be16s({static_cast<std::uint16_t>(points.size()), vibratoDepth, 4, 0, 3, fadeout});
  data.resize(26, 0);
  data[13] = flags;
  data[15] = 1;  // loop start
  data[17] = 2;  // loop end
  data[21] = 1;  // sustain
  data[23] = 1;
  for (const auto& [duration, value] : points) {
    korvane_test::append_be16(data, duration);
    // Negative values are written as their 16-bit two's complement pattern.
    korvane_test::append_be16(data, static_cast<std::uint16_t>(value));
  }
  // Padding to 282 gives every record the same size, whatever its point count.
  data.resize(282, 0);
  return data;
}

// An instrument with extension 0x0200 carries a 102-byte block of filter settings, followed by
// point-based envelopes used in place of the programs.
TEST(Gt2Loader, InstrumentExtensionWithPointEnvelopes) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  korvane_test::Gt2InstrumentSpec instrument;
  instrument.volumeEnvelope = 1;
  instrument.toneEnvelope = 0;  // slot 1 unused: the filter envelope may take the pitch envelope
  instrument.panningEnvelope = 1;
  instrument.filterEnvelope = 1;
  instrument.extension = 0x0200;
  // Flags at byte 1, cutoff text at 2, resonance text at 50 and the envelope count at 101.
  Bytes extension(102, 0);
  extension[1] = 0x01 | 0x02 | 0x04 | 0x08;  // filter on, high-pass, cutoff and resonance given
  // Numbers are written as 24-byte text fields: a cutoff of 1000.5 and a resonance of 12.
  korvane_test::put_text_at(extension, 2, "1000.5", 24);
  korvane_test::put_text_at(extension, 50, "12", 24);
  extension[101] = 5;  // one more than is used
  // Five records in order. The first, with fadeout 0x8123, is the one expected to feed m_fadeOut,
  // and the fourth, with vibrato depth 100, the sample vibrato.
  for (const Bytes& envelope : {PointEnvelope(0x01 | 0x10, {{0, 0}, {3, 4096}, {2, 2048}}, 0, 0x8123),
                                PointEnvelope(0x02, {{1, 1616}}), PointEnvelope(0x20, {{1, -128}, {1, 127}}),
                                PointEnvelope(0x02, {{1, -1616}, {1, 1616}}, 100), PointEnvelope(0, {{1, 0}})})
    extension.insert(extension.end(), envelope.begin(), envelope.end());
  instrument.extensionData = extension;
  spec.chunks.push_back(korvane_test::gt2_inst(instrument));
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  const InstrumentRecord& ins = *sndFile.m_Instruments[1];
  EXPECT_EQ(ins.m_filterMode, 1);
  // The cutoff is converted from the frequency, held to 127 and marked with 0x80.
  EXPECT_EQ(ins.m_filterCutoff, std::min<int>(sndFile.CutoffFromFrequency(1000.5), 127) | 0x80);
  EXPECT_EQ(ins.m_filterResonance, 64 | 0x80);  // 12 x 5.2916667 = 63.5
  // The top bit of 0x8123 does not reach the fadeout.
  EXPECT_EQ(ins.m_fadeOut, 0x0123u);

  const Envelope& volume = ins.m_volumeEnvelope;
  ASSERT_EQ(volume.m_points.size(), 3u);
  EXPECT_EQ(volume.m_points[1].tick, 1);  // a duration of 0 counts as 1
  // 4096 maps to 64 and 2048 to 32.
  EXPECT_EQ(volume.m_points[1].value, 64);
  EXPECT_EQ(volume.m_points[2].tick, 4);
  EXPECT_EQ(volume.m_points[2].value, 32);
  // Flag 0x01 sets the loop, read from bytes 15 and 17 as points 1 and 2.
  EXPECT_TRUE(volume.m_flags & EnvelopeLoop);
  EXPECT_EQ(volume.m_loopStart, 1);
  EXPECT_EQ(volume.m_loopEnd, 2);

  const Envelope& panning = ins.m_panningEnvelope;
  ASSERT_EQ(panning.m_points.size(), 2u);
  EXPECT_EQ(panning.m_points[0].value, 0);
  EXPECT_EQ(panning.m_points[1].value, 64);
  EXPECT_TRUE(panning.m_flags & EnvelopeSustain);

  const Envelope& filter = ins.m_pitchEnvelope;
  // The record with flag 0x20 lands in the pitch slot, marked as a filter envelope, because the
  // instrument's tone slot is 0.
  EXPECT_TRUE(filter.m_flags & EnvelopeFilter);
  ASSERT_EQ(filter.m_points.size(), 2u);
  // 127, the top of the -128 to 127 range, maps to 64.
  EXPECT_EQ(filter.m_points[1].value, 64);
  const SampleRecord& sample = sndFile.m_Samples[1];
  EXPECT_EQ(sample.m_vibratoDepth, 64);  // (100 x 64 + 50) / 100
  EXPECT_EQ(sample.m_vibratoRate, 64);   // 256 / 4
  EXPECT_EQ(sample.m_vibratoSweep, 255);
}

// Version 5 cell rules: an offset limited by the loop, offset 0, a track beyond the channels,
// remembered note and instrument, out-of-range notes, then coded, unknown and short patterns.
TEST(Gt2Loader, PatternCells) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  spec.version = 5;
  korvane_test::Gt2SampleSpec looped;
  looped.number = 2;
  looped.length = 1000;
  looped.loopStart = 100;
  looped.loopLength = 50;
  // Sample 2 has a loop, which limits how far the offset on row 0 may reach.
  spec.chunks.push_back(korvane_test::gt2_samp(looped));
  Bytes cells = {
      60,  2, 0x90, 0x08, 0x40,  // row 0 track 0: note 61, offset limited by the loop, volume 0x40 / 4
      0,   0, 0x90, 0x00, 0,     // row 0 track 1: offset 0 becomes 1
      0,   0, 0x90, 0x02, 0,     // row 0 track 2 (beyond the channels): decoded into nothing
      0,   0, 0x90, 0x02, 0,     // row 1 track 0: remembered note and instrument
      121, 1, 0x00, 0x00, 0,     // row 1 track 1: note out of range
  };
  // Pattern 0 is rebuilt with 2 rows of 3 tracks, one more track than PATS declares.
  spec.chunks[3] = korvane_test::gt2_patd(0, 2, 3, cells);
  // Pattern 1 uses coding 1 and the name "coded"; its single cell sets only the volume byte.
  spec.chunks.push_back(korvane_test::gt2_patd(1, 1, 2, {0, 0, 0, 0, 0x30}, 1, "coded"));
  spec.chunks.push_back(korvane_test::gt2_patd(2, 1, 2, {}, 2));  // unknown coding
  // 4 rows x 2 tracks x 5 bytes need 40 bytes, and the next line cuts them to 30, so pattern 3 is
  // not made.
  spec.chunks.push_back(korvane_test::gt2_patd(3, 4, 2, Bytes(40, 0)));
  spec.chunks.back().second.resize(30);  // cut short
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  const CSoundFile& sndFile = *m.sndFile;
  // The list has four slots even though only patterns 0 and 1 are made.
  EXPECT_EQ(sndFile.m_Patterns.Size(), 4);
  const Pattern& pattern = sndFile.m_Patterns[0];
  EXPECT_EQ(pattern.GetName(), "pattern");
  const PatternCell& first = pattern.GetCell(0, 0);
  EXPECT_EQ(first.note, 61);
  EXPECT_EQ(first.instr, 2);
  EXPECT_EQ(first.volcmd, VolumeEffectType::SetVolume);
  // 0x40 / 4 = 16.
  EXPECT_EQ(first.vol, 16);
  EXPECT_EQ(first.command, EffectType::SampleOffset);
  EXPECT_EQ(first.param, 0);  // 8 x 256 is past the end: min(999 / 256, 108 / 256)
  // Version 5 turns offset 0 into 1.
  EXPECT_EQ(pattern.GetCell(0, 1).param, 1);
  EXPECT_EQ(pattern.GetCell(1, 0).command, EffectType::SampleOffset);
  // With no note on row 1, the remembered note and instrument give the offset its sample, and 0x02
  // is kept.
  EXPECT_EQ(pattern.GetCell(1, 0).param, 2);
  EXPECT_EQ(pattern.GetCell(1, 1).note, NoteNone);
  // Instrument 1 stays although note 121 is dropped.
  EXPECT_EQ(pattern.GetCell(1, 1).instr, 1);
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(1));
  EXPECT_EQ(sndFile.m_Patterns[1].GetCell(0, 0).vol, 0x20);  // coding 1: 0x30 - 0x10
  // The unknown coding and the cut data leave patterns 2 and 3 unmade.
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(2));
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(3));
}

// A pattern without tracks stores no cells: it is not made, however many rows it declares.
TEST(Gt2Loader, PatternWithoutTracksIsNotMade) {
  korvane_test::Gt2Spec spec = PlayableGt2();
  // Pattern 1 declares 1024 rows and no tracks, with no cell data.
  spec.chunks.push_back(korvane_test::gt2_patd(1, 1024, 0, {}));
  const LoadedModule m = load_module(korvane_test::build_gt2(spec));
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(m.sndFile->m_Patterns.IsValidIndex(0));
  EXPECT_FALSE(m.sndFile->m_Patterns.IsValidIndex(1));
  // Exactly one log line: the truncation notice for pattern 1.
  EXPECT_EQ(m.log->messages,
            std::vector<std::string>{"2 Pattern 1 is truncated: only the rows its data holds were kept."});
}

// Probe answers, then refusals of header and chunk faults, which must come with an empty log, then
// truncated copies of a richer file.
TEST(Gt2Loader, RefusesBrokenFiles) {
  const Bytes good = korvane_test::build_gt2(PlayableGt2());
  EXPECT_EQ(CSoundFile::ProbeGT2(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  // The first 235 bytes are too few for the probe to decide.
  EXPECT_EQ(CSoundFile::ProbeGT2(zrk::IO::MemoryReader(good.data(), 235), nullptr), ProbeNeedMoreData);
  const std::uint64_t size = 250;
  // Declaring a total size of 250 for the same bytes makes the probe refuse.
  EXPECT_EQ(CSoundFile::ProbeGT2(zrk::IO::MemoryReader(good.data(), 250), &size), ProbeNoMatch);

  struct Case {
    const char* what;
    korvane_test::Gt2Spec spec;
  };
  std::vector<Case> cases;
  // add copies the playable spec, applies one change and files it under its label.
  const auto add = [&](const char* what, auto change) {
    korvane_test::Gt2Spec spec = PlayableGt2();
    change(spec);
    cases.push_back({what, spec});
  };
  add("version 10", [](auto& s) { s.version = 10; });
  // 1979 and 10000 lie outside the accepted years.
  add("year 1979", [](auto& s) { s.year = 1979; });
  add("year 10000", [](auto& s) { s.year = 10000; });
  add("old version with speed 0", [](auto& s) {
    s.version = 5;
    s.speed = 0;
  });
  add("old version with tempo 0", [](auto& s) {
    s.version = 5;
    s.tempo = 0;
  });
  add("old version with master volume 4096", [](auto& s) {
    s.version = 5;
    s.masterVolume = 4096;
  });
  add("old version with 100 pannings", [](auto& s) {
    s.version = 5;
    s.pannings.assign(100, 0);
  });
  // Erasing element 0 removes PATS; the "no SONG" case removes element 1.
  add("no PATS", [](auto& s) { s.chunks.erase(s.chunks.begin()); });
  add("no tracks", [](auto& s) { s.chunks[0] = korvane_test::gt2_pats(0); });
  add("128 tracks", [](auto& s) { s.chunks[0] = korvane_test::gt2_pats(128); });
  add("no SONG", [](auto& s) { s.chunks.erase(s.chunks.begin() + 1); });
  // An ENDC chunk placed before SONG ends the chunk list, so SONG is never read.
  add("SONG after ENDC", [](auto& s) { s.chunks.insert(s.chunks.begin() + 1, {"ENDC", {}}); });
  for (const Case& c : cases) {
    const LoadedModule m = load_module(korvane_test::build_gt2(c.spec));
    EXPECT_FALSE(m.ok && m.sndFile->m_modFormat.type == "gt2") << c.what;
    // These refusals are expected to leave no log line.
    EXPECT_TRUE(m.log->messages.empty()) << c.what;
  }
  Bytes farHeader = good;
  farHeader[5] = 0x01;  // header size 0x100EC, far past the end
  EXPECT_FALSE(load_module(farHeader).ok);
  // A version-6 file ignores the old header fields.
  korvane_test::Gt2Spec newer = PlayableGt2();
  // Speed and tempo 0 would be refused in version 5, but version 6 does not read them.
  newer.speed = newer.tempo = 0;
  EXPECT_TRUE(load_module(korvane_test::build_gt2(newer)).ok);

  // rich adds an instrument, a VENV program and TCN2, so the truncated copies also cut through
  // those chunks.
  korvane_test::Gt2Spec rich = PlayableGt2();
  korvane_test::Gt2InstrumentSpec instrument;
  instrument.volumeEnvelope = 1;
  rich.chunks.push_back(korvane_test::gt2_inst(instrument));
  rich.chunks.push_back(korvane_test::gt2_envelope("VENV", 1, {2, 0, 4, 0x20, 0x00, 0}, {0x00, 0x00}));
  rich.chunks.push_back({"TCN2", korvane_test::be16s({1, 125, 0, 6, 4, 4, 0})});
  korvane_test::expect_cut_copies_load_cleanly(korvane_test::build_gt2(rich), 5);
}

// --- the shared effect converter ---------------------------------------------------------------------

struct EffectModule {
  // A module prepared for loading with one sample of 44100 frames at 44100 Hz, one second of
  // sound, which the beat-synced effects measure.
  CSoundFile sndFile;
  EffectModule() {
    sndFile.InitializeForLoad(ModTypeZrkm);
    sndFile.m_nSamples = 1;
    SampleRecord& sample = sndFile.m_Samples[1];
    sample.ResetForType(ModTypeIt);
    sample.m_length = 44100;
    sample.m_c5Rate = 44100;
  }
  // Sample 1 is the sample that every Translate call refers to.
  SampleRecord& Sample() { return sndFile.m_Samples[1]; }
};

struct Translated {
  PatternCell cell;
  // The running tempo and speed as they stand after the conversion.
  std::uint32_t tempo, speed;
};

Translated Translate(CSoundFile& sndFile, std::uint8_t effect, std::uint8_t param, int version,
                     std::uint32_t tempo = 1250000, std::uint32_t speed = 6, PatternCell cell = {},
                     std::uint8_t note = 61) {
  // tempo and speed are locals returned after the call, so any update the converter makes to them
  // shows up in Translated. Instrument 1 is passed every time.
  TranslateGraoumfEffect(sndFile, cell, effect, param, version, note, 1, tempo, speed);
  return {cell, tempo, speed};
}

TEST(GraoumfEffects, PlainConversions) {
  struct Case {
    std::uint8_t effect, param;
    int version;
    EffectType command;
    std::uint8_t expectedParam;
    VolumeEffectType volcmd;
    std::uint8_t vol;
  };
  using E = EffectType;
  using V = VolumeEffectType;
  // Each case gets a fresh module, so instruments made by an earlier conversion do not carry over.
  // Version -4 runs the GTK rules, as the cases marked GTK show.
  for (const Case& c : {
           // Effect 0 sets no command but leaves the param in the cell.
           Case{0x00, 0x33, 6, E::None, 0x33, V::None, 0},
           Case{0x05, 0x10, 6, E::SlideToNote, 0x10, V::VibratoDepth, 0},
           Case{0x09, 0x20, 6, E::ExtendedGroupE, 0xDF, V::None, 0},
           Case{0x0C, 0x03, 6, E::None, 0x03, V::None, 0},
           Case{0x11, 0x20, 6, E::ExtendedGroupE, 0x1E, V::None, 0},
           Case{0x14, 0x05, 6, E::VolumeSlide, 0x50, V::None, 0},
           Case{0x21, 0x00, 6, E::None, 0x00, V::SetVolume, 64},
           Case{0x38, 0x00, 6, E::None, 0x00, V::SetVolume, 64},  // exponential: 0x800 is full volume
           Case{0x30, 0x00, 6, E::None, 0x00, V::SetVolume, 0},
           Case{0x48, 0x00, 6, E::SetPanning, 0x80, V::None, 0},
           Case{0x51, 0x00, 6, E::SetGlobalVolume, 8, V::None, 0},
           Case{0x75, 0x99, 6, E::Retrigger, 5, V::None, 0},
           Case{0x83, 0x09, -4, E::Retrigger, 3, V::SetVolume, 3},   // GTK: speed and volume
           Case{0x83, 0x09, 6, E::Retrigger, 9, V::SetPanning, 13},  // GT2: speed and panning
           Case{0x93, 0x12, 6, E::SampleOffset, 0x12, V::OffsetToCue, 3},
           Case{0x90, 0x00, 6, E::SampleOffset, 0x00, V::None, 0},
           Case{0x90, 0x00, 5, E::SampleOffset, 0x01, V::None, 0},  // older versions: offset 0 is 1
           Case{0xA0, 0x00, 6, E::None, 0x00, V::None, 0},
           Case{0xA0, 0x21, 6, E::GlobalVolumeSlide, 0x20, V::None, 0},
           Case{0xA7, 0x40, 6, E::GlobalVolumeSlide, 0xF2, V::None, 0},
           Case{0xAE, 0x09, 6, E::PanningSlide, 0x40, V::None, 0},
           Case{0xB0, 0x11, -4, E::None, 0x11, V::None, 0},  // GTK ignores the later commands
           Case{0xB0, 0x11, 6, E::Tremor, 0x11, V::None, 0},
           Case{0xB4, 0x00, 6, E::ExtendedGroupS, 0x7B, V::None, 0},
           Case{0xBA, 0x11, 6, E::SampleOffset, 2, V::None, 0},
           Case{0xC0, 0x20, 6, E::ExtendedGroupS, 0x9F, V::None, 0},
           Case{0xC0, 0x30, 6, E::None, 0x30, V::None, 0},
           Case{0xC2, 0x50, 6, E::SetChannelVolume, 0x40, V::None, 0},
           Case{0xC5, 0x80, 6, E::ChannelVolumeSlide, 1, V::None, 0},
           Case{0xC9, 0x20, 6, E::ChannelVolumeSlide, 0xFE, V::None, 0},
       }) {
    EffectModule module;
    const Translated result = Translate(module.sndFile, c.effect, c.param, c.version);
    const std::string trace =
        std::to_string(c.effect) + "/" + std::to_string(c.param) + " v" + std::to_string(c.version);
    EXPECT_EQ(result.cell.command, c.command) << trace;
    EXPECT_EQ(result.cell.param, c.expectedParam) << trace;
    EXPECT_EQ(result.cell.volcmd, c.volcmd) << trace;
    EXPECT_EQ(result.cell.vol, c.vol) << trace;
  }
}

TEST(GraoumfEffects, RunningTempoAndSpeed) {
  EffectModule module;
  // 0x0F with 0x90 (144) becomes a tempo command and sets the running tempo to 144 x 10000.
  Translated result = Translate(module.sndFile, 0x0F, 0x90, 6);
  EXPECT_EQ(result.cell.command, EffectType::SetTempo);
  EXPECT_EQ(result.tempo, 1440000u);
  // A small param such as 3 gives a speed command instead, and the running speed follows.
  result = Translate(module.sndFile, 0x0F, 0x03, 6);
  EXPECT_EQ(result.cell.command, EffectType::SetSpeed);
  EXPECT_EQ(result.speed, 3u);
  // 0xA8 with 0 is dropped and leaves the running speed at 6.
  result = Translate(module.sndFile, 0xA8, 0x00, 6);
  EXPECT_EQ(result.cell.command, EffectType::None);
  EXPECT_EQ(result.speed, 6u);
  result = Translate(module.sndFile, 0xA8, 0x07, 6);
  EXPECT_EQ(result.cell.command, EffectType::SetSpeed);
  EXPECT_EQ(result.speed, 7u);
}

TEST(GraoumfEffects, TempoNudgeIsGuarded) {
  struct Case {
    int version;
    std::uint32_t tempo;
    std::uint8_t param;
    EffectType command;
    std::uint8_t expected;
  };
  for (const Case& c :
       {Case{5, 1250000, 128, EffectType::SetTempo, 125}, Case{5, 1250000, 138, EffectType::SetTempo, 123},
        Case{-4, 1250000, 128, EffectType::SetTempo, 125},
        Case{6, 1250000, 128, EffectType::None, 128},    // newer versions: no effect
        Case{5, 9999, 128, EffectType::None, 128},       // running tempo below 1.0
        Case{5, 9990000, 0, EffectType::SetTempo, 255},  // the period reaches zero and below
        Case{5, 4801562, 0, EffectType::SetTempo, 255},
        Case{5, 4000000, 0, EffectType::SetTempo, 255},  // faster than a byte can say
        Case{5, 10000, 255, EffectType::SetTempo, 1}}) {
    // Effect 0xA9 nudges the running tempo. At 125, param 128 keeps 125 and 138 gives 123.
    // Versions 5 and GTK apply it and version 6 does not; results that do not fit a byte become
    // 255 or 1.
    EffectModule module;
    const Translated result = Translate(module.sndFile, 0xA9, c.param, c.version, c.tempo);
    EXPECT_EQ(result.cell.command, c.command) << c.tempo << "/" << int{c.param};
    EXPECT_EQ(result.cell.param, c.expected) << c.tempo << "/" << int{c.param};
  }
}

TEST(GraoumfEffects, BeatSyncedTempo) {
  {
    EffectModule module;  // one second of sound at its own rate, four rows of six ticks
    const Translated result = Translate(module.sndFile, 0xBE, 4, 6);
    EXPECT_EQ(result.cell.command, EffectType::SetTempo);
    // The converter emits tempo 30 and sets the running tempo to match, 300000.
    EXPECT_EQ(result.cell.param, 30);
    EXPECT_EQ(result.tempo, 300000u);
  }
  {
    EffectModule module;  // a one-frame sample asks for a tempo no byte can hold
    module.Sample().m_length = 1;
    // A one-frame sample at speed 255 asks for more than a byte; the param is held at 255 and the
    // running tempo follows.
    const Translated result = Translate(module.sndFile, 0xBE, 255, 6, 1250000, 255);
    EXPECT_EQ(result.cell.param, 255);
    EXPECT_EQ(result.tempo, 2550000u);
  }
  struct Guard {
    const char* what;
    void (*prepare)(SampleRecord&);
    std::uint32_t tempo, speed;
    std::uint8_t note;
    int version;
  };
  // Each guard sets up a sample or running state the conversion cannot use. Both 0xBE and 0xBF
  // must then leave the cell and the running tempo untouched.
  for (const Guard& g : {
           // A loop flag with start equal to end: the loop is empty.
           Guard{"empty loop, new version",
                 [](SampleRecord& s) {
                   s.m_flags |= SampleFlagLoop;
                   s.m_loopStart = s.m_loopEnd = 0;
                 },
                 1250000, 6, 61, 6},
           Guard{"empty loop, old version",
                 [](SampleRecord& s) {
                   s.m_flags |= SampleFlagLoop;
                   s.m_loopStart = s.m_loopEnd = 500;
                 },
                 1250000, 6, 61, 5},
           Guard{"rate 0", [](SampleRecord& s) { s.m_c5Rate = 0; }, 1250000, 6, 61, 6},
           Guard{"short unlooped sample, old version", [](SampleRecord& s) { s.m_length = 1023; }, 1250000, 6, 61, 5},
           Guard{"running tempo below 1.0", [](SampleRecord&) {}, 9999, 6, 61, 6},
           Guard{"running speed 0", [](SampleRecord&) {}, 1250000, 0, 61, 6},
           Guard{"no note yet", [](SampleRecord&) {}, 1250000, 6, 0, 6},
       }) {
    EffectModule module;
    g.prepare(module.Sample());
    // Note 0 stands for no note played on the channel yet.
    const Translated result = Translate(module.sndFile, 0xBE, 4, g.version, g.tempo, g.speed, {}, g.note);
    EXPECT_EQ(result.cell.command, EffectType::None) << g.what;
    EXPECT_EQ(result.tempo, g.tempo) << g.what;
    const Translated pitch = Translate(module.sndFile, 0xBF, 4, g.version, g.tempo, g.speed, {}, g.note);
    EXPECT_EQ(pitch.cell.command, EffectType::None) << g.what;
    EXPECT_EQ(pitch.cell.note, NoteNone) << g.what;
    EXPECT_EQ(pitch.cell.volcmd, VolumeEffectType::None) << g.what;
  }
}

TEST(GraoumfEffects, BeatSyncedPitch) {
  EffectModule module;  // rows of 0.1 seconds at 150 BPM and speed 6
  PatternCell withNote;
  withNote.note = 30;
  // At 150 BPM a tick lasts 2.5 / 150 s, so six ticks make 0.1 s and ten rows one second, the
  // sample's own length. The note 61 is kept, replacing the 30 in the cell.
  Translated result = Translate(module.sndFile, 0xBF, 10, 6, 1500000, 6, withNote);
  EXPECT_EQ(result.cell.note, 61);  // one second of sound in ten rows: its own pitch
  EXPECT_EQ(result.cell.command, EffectType::None);
  EXPECT_EQ(result.cell.volcmd, VolumeEffectType::None);

  result = Translate(module.sndFile, 0xBF, 5, 6, 1500000);
  EXPECT_EQ(result.cell.note, 73);  // in half the time: an octave up, reached by a glide
  EXPECT_EQ(result.cell.volcmd, VolumeEffectType::SlideToNote);
  // The glide sits in the volume column because that column was free.
  EXPECT_EQ(result.cell.vol, 9);

  PatternCell busy;
  busy.volcmd = VolumeEffectType::SetVolume;
  // With the volume column taken, the glide moves to the effect column as SlideToNote 0xFF.
  result = Translate(module.sndFile, 0xBF, 7, 6, 1500000, 6, busy);
  EXPECT_EQ(result.cell.note, 67);  // 12 x log2(10 / 7) = 6.17 semitones
  EXPECT_EQ(result.cell.command, EffectType::SlideToNote);
  EXPECT_EQ(result.cell.param, 0xFF);

  // With a note already in the cell, no glide is needed, and the fractional part goes into a
  // detune command.
  result = Translate(module.sndFile, 0xBF, 7, 6, 1500000, 6, withNote);
  EXPECT_EQ(result.cell.command, EffectType::DetuneSet);
  EXPECT_EQ(result.cell.param, 139);  // the remaining 0.17 semitone

  module.Sample().m_length = 1;  // far below the lowest note
  result = Translate(module.sndFile, 0xBF, 255, 6, 1500000, 255, withNote);
  EXPECT_EQ(result.cell.note, NoteMin);
  // A very long sample at rate 1 asks for a pitch far above the top note, which is held at
  // NoteMax.
  module.Sample().m_length = 0x0FFFFFFF;
  module.Sample().m_c5Rate = 1;
  result = Translate(module.sndFile, 0xBF, 1, 6, 9990000, 1, withNote);
  EXPECT_EQ(result.cell.note, NoteMax);
}

// The GTK finetune effect 0x08 needs a note. When it first gets one, it makes one instrument per
// sample, and it must not make them again.
TEST(GraoumfEffects, FinetuneCreatesInstrumentsOnce) {
  EffectModule module;
  module.sndFile.m_nSamples = 2;
  // Sample 2 gets a name, which the instrument made for it must copy.
  CopyFixedNameField(module.sndFile.m_szNames[2].data(), module.sndFile.m_szNames[2].size(), "second");
  Translated result = Translate(module.sndFile, 0x08, 0x21, -4);
  EXPECT_EQ(result.cell.command, EffectType::None);  // no note in the cell
  EXPECT_EQ(module.sndFile.GetNumInstruments(), 0);
  PatternCell withNote;
  withNote.note = 49;
  // With a note, the effect becomes DetuneSet 0x88, and instruments are made for both samples.
  result = Translate(module.sndFile, 0x08, 0x21, -4, 1250000, 6, withNote);
  EXPECT_EQ(result.cell.command, EffectType::DetuneSet);
  EXPECT_EQ(result.cell.param, 0x88);
  ASSERT_EQ(module.sndFile.GetNumInstruments(), 2);
  const InstrumentRecord& second = *module.sndFile.m_Instruments[2];
  EXPECT_STREQ(second.m_name, "second");
  // Note slot 48 of instrument 2 maps to sample 2.
  EXPECT_EQ(second.m_sampleMap[48], 2);
  EXPECT_EQ(second.m_filterCutoff, 0xFF);
  EXPECT_EQ(second.m_filterResonance, 0x80);
  // A marker value: if the next call rebuilt the instruments, this setting would be lost.
  module.sndFile.m_Instruments[2]->m_midiPitchWheelDepth = 5;
  Translate(module.sndFile, 0x08, 0x21, -4, 1250000, 6, withNote);
  EXPECT_EQ(module.sndFile.m_Instruments[2]->m_midiPitchWheelDepth, 5);  // not made again
}

}  // namespace
