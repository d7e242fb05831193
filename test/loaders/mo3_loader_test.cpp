// The MO3 reader: the music-data unpacker's codes, track commands, the module types it rebuilds,
// each kind of sample data (raw, delta, delta prediction, MPEG, Vorbis, shared-header Vorbis, OPL),
// and damaged files that must fail without a large allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/MO3Unpack.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "support/allocation_probe.hpp"
#include "support/audio_encoders.hpp"
#include "support/mo3_writer.hpp"
#include "support/module_loading.hpp"
#include "support/mpeg_frames.hpp"
#include "support/render_check.hpp"

namespace {

using namespace Korvane;
using korvane_test::Mo3Cell;
using korvane_test::Mo3FileSpec;
using korvane_test::Mo3SampleSpec;
using Bytes = std::vector<std::uint8_t>;

bool Unpack(const Bytes& packed, std::uint32_t size, Bytes& out) {
  zrk::IO::FileReader file(packed);
  std::vector<std::byte> music;
  const bool ok = UnpackMO3Data(file, music, size);
  out.clear();
  for (std::byte b : music)
    out.push_back(static_cast<std::uint8_t>(b));
  return ok;
}

TEST(MO3Unpack, Codes) {
  Bytes out;
  // 1 (back reference), gamma 3 (bits 1, 0), offset byte 0: offset -1 with adjustment 1; then the
  // length bits 1, 1: length 3 + 1.
  EXPECT_TRUE(Unpack({0x41, 0xD8, 0x00}, 5, out));
  EXPECT_EQ(out, Bytes(5, 0x41));
  // Gamma 2 at the start reuses the previous offset, which is still 0.
  EXPECT_FALSE(Unpack({0x41, 0x80}, 5, out));
  // Literals: control bits 0.
  EXPECT_TRUE(Unpack({1, 0x00, 2, 3}, 3, out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  // The stream ends before the size is reached.
  EXPECT_FALSE(Unpack({1, 0x00, 2}, 3, out));
  // A back reference longer than what remains.
  EXPECT_FALSE(Unpack({0x41, 0xD8, 0x00}, 4, out));
  // A literal stream round trip through the test packer.
  Bytes music;
  for (int i = 0; i < 1000; i++)
    music.push_back(static_cast<std::uint8_t>(i * 7));
  EXPECT_TRUE(Unpack(korvane_test::pack_mo3_literals(music), 1000, out));
  EXPECT_EQ(out, music);
}

// A sine of `frames` frames, small steps so that every delta fits the codes' range.
std::vector<std::int16_t> Sine(std::uint32_t frames, std::uint8_t channels, double amplitude) {
  std::vector<std::int16_t> values;
  for (std::uint32_t i = 0; i < frames; i++) {
    for (std::uint8_t c = 0; c < channels; c++)
      values.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(i / 8.0 + c))));
  }
  return values;
}

// One IT-type song: instrument 1 plays sample 1 at C-5 on the first row.
Mo3FileSpec OneNoteSong(const Mo3SampleSpec& sample) {
  Mo3FileSpec spec;
  spec.patterns = {{64, {0, 1, 1, 1}}};
  spec.tracks = {{{1, {{1, 60}, {2, 0}}}, {63, {}}}, {{64, {}}}};
  spec.instruments = {{"ins", 0}};
  spec.samples = {sample};
  return spec;
}

korvane_test::LoadedModule LoadMO3(const Mo3FileSpec& spec, LoadFlags flags = LoadCompletely) {
  return korvane_test::load_module(korvane_test::build_mo3(spec), flags);
}

TEST(MO3Loader, ITSongWithRawSample) {
  Mo3SampleSpec sample;
  sample.name = "raw";
  sample.length = 64;
  sample.flags = 0x01;  // 16-bit raw
  for (std::int16_t v : Sine(64, 1, 12000)) {
    sample.data.push_back(static_cast<std::uint8_t>(v));
    sample.data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  sample.loopEnd = 64;
  sample.flags |= 0x10;
  Mo3FileSpec spec = OneNoteSong(sample);
  spec.chunks = {'V', 'E', 'R', 'S', 4, 0, 0, 0, 0x14, 0x02, 0x14, 0x02};

  EXPECT_EQ(CSoundFile::ProbeData(ProbeModuleFormats, korvane_test::build_mo3(spec).data(), 8, nullptr), ProbeMatch);
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  CSoundFile& module = *loaded.sndFile;
  EXPECT_EQ(module.GetType(), ModTypeIt);
  EXPECT_EQ(module.m_songName, "mo3 song");
  EXPECT_EQ(module.GetNumChannels(), 4);
  EXPECT_EQ(module.GetNumInstruments(), 1);
  EXPECT_EQ(module.m_modFormat.type, "mo3");
  EXPECT_EQ(module.m_modFormat.typeLong, "Un4seen MO3 v5");
  EXPECT_EQ(module.m_modFormat.tracker, "MO3 v5");
  EXPECT_EQ(module.m_modFormat.originalType, "it");
  EXPECT_EQ(module.m_modFormat.originalTypeLong, "Impulse Tracker 2.14");
  EXPECT_TRUE(module.m_SongFlags & SongLinearSlides);
  const PatternCell& cell = module.m_Patterns[0].GetCell(0, 0);
  EXPECT_EQ(cell.note, 61);
  EXPECT_EQ(cell.instr, 1);
  EXPECT_EQ(module.m_Instruments[1]->m_sampleMap[60], 1);
  EXPECT_EQ(module.m_Samples[1].m_length, 64u);
  EXPECT_TRUE(module.m_Samples[1].m_flags & SampleFlagLoop);
  EXPECT_EQ(module.m_Samples[1].Frames<std::int16_t>()[5], Sine(64, 1, 12000)[5]);
  EXPECT_TRUE(korvane_test::renders_sound(module, 1));
}

TEST(MO3Loader, DeltaPackedSamples) {
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::uint8_t channels;
    bool sixteenBit, prediction;
    double amplitude;
  };
  const Case cases[] = {
      {"delta 8-bit", 0x2000, 1, false, false, 100},
      {"delta 16-bit", 0x2001, 1, true, false, 20000},
      {"delta 16-bit stereo", 0x2401, 2, true, false, 20000},
      {"prediction 8-bit", 0x4000, 1, false, true, 100},
      {"prediction 16-bit stereo", 0x4401, 2, true, true, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t frames = 300;
    const std::vector<std::int16_t> values = Sine(frames, c.channels, c.amplitude);
    Mo3SampleSpec sample;
    sample.length = frames;
    sample.flags = c.flags;
    sample.data = korvane_test::encode_mo3_delta(values, c.channels, c.sixteenBit, c.prediction);
    korvane_test::LoadedModule loaded = LoadMO3(OneNoteSong(sample));
    ASSERT_TRUE(loaded.ok);
    const SampleRecord& record = loaded.sndFile->m_Samples[1];
    ASSERT_EQ(record.m_length, frames);
    ASSERT_NE(record.m_data, nullptr);
    for (std::size_t i = 0; i < values.size(); i++) {
      const std::int32_t got = c.sixteenBit ? record.Frames<std::int16_t>()[i] : record.Frames<std::int8_t>()[i];
      ASSERT_EQ(got, values[i]) << "value " << i;
    }
  }
}

TEST(MO3Loader, OplInstrumentAndUnsupportedCodecs) {
  Mo3SampleSpec opl;
  opl.flags = 0x8000;
  opl.length = 4;
  opl.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Mo3SampleSpec unknown;
  unknown.flags = 0x5000;
  unknown.length = 100;
  unknown.data = Bytes(20, 0x11);
  Mo3FileSpec spec = OneNoteSong(opl);
  spec.samples.push_back(unknown);
  spec.samples.push_back(unknown);
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& fm = loaded.sndFile->m_Samples[1];
  // The FM instrument is loaded into the model; it sounds once the FM synthesiser is there.
  EXPECT_TRUE(fm.IsOpl());
  EXPECT_EQ(fm.m_length, 4u);
  EXPECT_EQ(fm.GetOplPatch(), (OplPatch{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(loaded.sndFile->m_Samples[2].m_data, nullptr);
  EXPECT_EQ(
      loaded.log->messages,
      std::vector<std::string>{"2 Some compressed samples could not be loaded because they use an unsupported codec."});
}

TEST(MO3Loader, ClonedSampleData) {
  Mo3SampleSpec raw;
  raw.length = 16;
  raw.data = Bytes(16, 0x20);
  Mo3SampleSpec clone;
  clone.length = 16;
  clone.flags = 0x2000;
  clone.compressedSize = -1;  // the data of the sample before
  Mo3FileSpec spec = OneNoteSong(raw);
  spec.samples.push_back(clone);
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  ASSERT_NE(loaded.sndFile->m_Samples[2].m_data, nullptr);
  EXPECT_EQ(loaded.sndFile->m_Samples[2].Frames<std::int8_t>()[3], 0x20);

  // A chain of samples each naming the one before: every one holds a copy in a buffer of its own,
  // made through the sample allocation that the load counts, none decoded again.
  spec.samples.insert(spec.samples.end(), 3, clone);
  korvane_test::LoadedModule chain = LoadMO3(spec);
  ASSERT_TRUE(chain.ok);
  for (std::uint16_t smp = 2; smp <= 5; smp++) {
    SCOPED_TRACE(smp);
    const SampleRecord& copy = chain.sndFile->m_Samples[smp];
    ASSERT_TRUE(copy.HasSampleData());
    EXPECT_NE(copy.m_data, chain.sndFile->m_Samples[smp - 1].m_data);
    EXPECT_EQ(copy.m_length, 16u);
    EXPECT_EQ(copy.Frames<std::int8_t>()[15], 0x20);
  }
}

TEST(MO3Loader, TrackCommands) {
  Mo3FileSpec spec = OneNoteSong({});
  spec.tracks[0] = {
      {1, {{6, 0x20}}},              // IT: a volume-column speed (index 5)
      {1, {{6, 0x21}}},              // not one of them: the effect
      {1, {{18, 32}}},               // tempo
      {1, {{18, 31}}},               // speed
      {1, {{1, 255}}},               // note off
      {1, {{1, 130}}},               // other high values: note fade
      {1, {{7, 0x34}, {34, 0x12}}},  // volume slide after vibrato: combined
      {1, {{16, 0x12}}},             // pattern break stays as it is for IT
  };
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  const Pattern& pattern = loaded.sndFile->m_Patterns[0];
  EXPECT_EQ(pattern.GetCell(0, 0).volcmd, VolumeEffectType::SlideToNote);
  EXPECT_EQ(pattern.GetCell(0, 0).vol, 5);
  EXPECT_EQ(pattern.GetCell(1, 0).command, EffectType::SlideToNote);
  EXPECT_EQ(pattern.GetCell(1, 0).param, 0x21);
  EXPECT_EQ(pattern.GetCell(2, 0).command, EffectType::SetTempo);
  EXPECT_EQ(pattern.GetCell(3, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(pattern.GetCell(4, 0).note, NoteKeyOff);
  EXPECT_EQ(pattern.GetCell(5, 0).note, NoteFade);
  EXPECT_EQ(pattern.GetCell(6, 0).command, EffectType::VibratoAndVolumeSlide);
  EXPECT_EQ(pattern.GetCell(7, 0).param, 0x12);
}

TEST(MO3Loader, ModuleTypesAndAmigaRange) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint8_t noteValue;
    ModuleType type;
    bool amiga;
  };
  const Case cases[] = {
      {"MOD, notes 49..84", 0x80, 36, ModTypeMod, true},
      {"MOD, note 48", 0x80, 35, ModTypeMod, false},
      {"S3M", 0x02, 36, ModTypeS3m, false},
      {"XM", 0x00, 36, ModTypeXm, false},
      {"MTM", 0x08, 36, ModTypeMtm, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mo3FileSpec spec = OneNoteSong({});
    spec.flags = c.flags;
    spec.tracks[0] = {{1, {{1, c.noteValue}}}};
    korvane_test::LoadedModule loaded = LoadMO3(spec);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.sndFile->GetType(), c.type);
    EXPECT_EQ((loaded.sndFile->m_SongFlags & 0x810000u) == 0x810000u, c.amiga);
  }
}

TEST(MO3Loader, TracksAreReadOnlyToThePatternEnd) {
  // A one-row pattern: the second cell of the track lies beyond it and is not decoded, so its
  // note 48 does not count against the Amiga note range.
  Mo3FileSpec spec = OneNoteSong({});
  spec.flags = 0x80;
  spec.patterns = {{1, {0, 0, 0, 0}}};
  spec.tracks = {{{1, {{1, 36}}}, {1, {{1, 35}}}}};
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->m_Patterns[0].GetCell(0, 3).note, 49);
  EXPECT_EQ(loaded.sndFile->m_SongFlags & 0x810000u, 0x810000u);
}

TEST(MO3Loader, EmptyPatternPassesItsTracksOn) {
  Mo3FileSpec spec = OneNoteSong({});
  spec.orders = {0, 1};
  spec.patterns = {{0, {0, 0, 0, 0}}, {32, {1, 1, 1, 1}}};
  spec.tracks = {{{1, {{1, 60}}}}, {{1, {{1, 40}}}}};
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  EXPECT_FALSE(loaded.sndFile->m_Patterns.IsValidIndex(0));
  ASSERT_TRUE(loaded.sndFile->m_Patterns.IsValidIndex(1));
  // Pattern 1 read pattern 0's track numbers.
  EXPECT_EQ(loaded.sndFile->m_Patterns[1].GetCell(0, 0).note, 61);
}

// An MO3 made from an own-format song is read as IT until its extension chunk says otherwise:
// patterns above IT's limit were dropped before the type was known.
TEST(MO3Loader, OwnFormatSongKeepsPatternsAboveTheITLimit) {
  Mo3FileSpec spec = OneNoteSong({});
  spec.patterns.assign(300, {1, {1, 1, 1, 1}});
  spec.patterns[299].tracks = {0, 1, 1, 1};
  // "VERS": created with 0x88A, which makes the "OZRK" chunk turn the song into the own format.
  spec.chunks = {'V', 'E', 'R', 'S', 4, 0, 0, 0, 0x8A, 0x08, 0x8A, 0x08, 'O', 'Z', 'R', 'K', 0, 0, 0, 0};
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.sndFile->GetType(), ModTypeZrkm);
  ASSERT_TRUE(loaded.sndFile->m_Patterns.IsValidIndex(299));
  EXPECT_EQ(loaded.sndFile->m_Patterns[299].GetCell(0, 0).note, 61);
}

// Packed song data can declare hundreds of 1,024-row patterns of 127 channels in a few bytes (each
// pattern small, their sum hundreds of megabytes): the cells made stay in proportion to the file.
TEST(MO3Loader, PatternCellsStayInProportionToTheFile) {
  Mo3FileSpec spec = OneNoteSong({});
  spec.channels = 127;
  spec.patterns.assign(240, {1024, {}});
  const Bytes bytes = korvane_test::build_mo3(spec);
  const korvane_test::LoadedModule loaded = korvane_test::load_module(bytes);
  ASSERT_TRUE(loaded.ok);
  const CSoundFile& sf = *loaded.sndFile;
  std::uint64_t cells = 0;
  for (std::uint16_t pat = 0; pat < sf.m_Patterns.Size(); pat++) {
    if (sf.m_Patterns.IsValidIndex(pat))
      cells += std::uint64_t{sf.m_Patterns[pat].GetNumRows()} * sf.GetNumChannels();
  }
  EXPECT_TRUE(sf.m_Patterns.IsValidIndex(0));
  EXPECT_LE(cells, std::max<std::uint64_t>(std::uint64_t{1} << 22, 64 * bytes.size()));
  EXPECT_FALSE(loaded.log->messages.empty());
}

TEST(MO3Loader, SamplePreAmplificationIsClamped) {
  Mo3FileSpec spec = OneNoteSong({});
  spec.sampleVolume = 127;
  EXPECT_EQ(LoadMO3(spec).sndFile->m_nSamplePreAmp, 512u);
  spec.sampleVolume = -60;
  EXPECT_EQ(LoadMO3(spec).sndFile->m_nSamplePreAmp, 1u);
  spec.sampleVolume = 0;
  EXPECT_EQ(LoadMO3(spec).sndFile->m_nSamplePreAmp, 52u);
}

TEST(MO3Loader, DamagedFilesFailWithoutLargeAllocations) {
  const Bytes good = korvane_test::build_mo3(OneNoteSong({}));
  const korvane_test::AllocationProbe probe;
  for (std::size_t cut : {good.size() - 1, good.size() / 2, std::size_t{20}, std::size_t{9}}) {
    SCOPED_TRACE(cut);
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(korvane_test::load_module(truncated).ok);
  }
  // The header claims almost 2 GiB of song data.
  Bytes inflated = good;
  inflated[4] = 0xFE, inflated[5] = 0xFF, inflated[6] = 0xFF, inflated[7] = 0x7F;
  EXPECT_FALSE(korvane_test::load_module(inflated).ok);

  // Sample lengths far beyond what their data can fill.
  Mo3SampleSpec delta;
  delta.flags = 0x2001;
  delta.length = 0x0FFFFFFF;
  delta.data = Bytes(100, 0x55);
  Mo3SampleSpec raw;
  raw.flags = 0x01;
  raw.length = 0x0FFFFFFF;
  raw.data = Bytes(100, 0x55);
  Mo3FileSpec spec = OneNoteSong(delta);
  spec.samples.push_back(raw);
  EXPECT_TRUE(LoadMO3(spec).ok);
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LT(probe.largest(), std::size_t{16} << 20);
  }
}

class MO3CompressedAudio : public testing::Test {};

TEST_F(MO3CompressedAudio, MP3Sample) {
  if (!korvane_test::lame_available())
    GTEST_SKIP() << "lame is not installed";
  const Bytes mp3 = korvane_test::encode_tone_mp3(22050, 1, 8000, true);
  ASSERT_FALSE(mp3.empty());
  Mo3SampleSpec sample;
  sample.flags = 0x1001;
  sample.frequency = 22050;
  sample.length = 8000;
  sample.encoderDelay = 2 * 1152 + 100;  // the Info frame's silence and a little more
  sample.data = mp3;
  korvane_test::LoadedModule loaded = LoadMO3(OneNoteSong(sample));
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& record = loaded.sndFile->m_Samples[1];
  EXPECT_EQ(record.m_length, 8000u);
  EXPECT_EQ(record.m_c5Rate, 22050u);  // the record's rate, not the stream's
  EXPECT_TRUE(loaded.log->messages.empty());
  EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile, 1));
}

// Cut short by its record, a sample holds the stream's frames from the encoder delay on, as the whole
// stream decoded gives them, though decoding ended long before the stream's end.
TEST_F(MO3CompressedAudio, MP3SampleCutShortHoldsTheStreamsFramesAfterTheDelay) {
  if (!korvane_test::lame_available())
    GTEST_SKIP() << "lame is not installed";
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const Bytes mp3 = korvane_test::encode_tone_mp3(22050, channels, 12000);
    ASSERT_FALSE(mp3.empty());
    CSoundFile whole;
    zrk::IO::FileReader file(mp3);
    ASSERT_TRUE(ImportMP3SampleFile(whole, 1, file, true));
    const SampleRecord& stream = whole.m_Samples[1];

    Mo3SampleSpec sample;
    sample.flags = channels == 2 ? 0x1401 : 0x1001;
    sample.length = 3000;
    sample.encoderDelay = 1000;  // bytes of decoded output
    sample.data = mp3;
    korvane_test::LoadedModule loaded = LoadMO3(OneNoteSong(sample));
    ASSERT_TRUE(loaded.ok);
    const SampleRecord& record = loaded.sndFile->m_Samples[1];
    ASSERT_EQ(record.m_length, 3000u);
    ASSERT_EQ(record.GetChannelCount(), channels);
    const std::int16_t* expected = stream.Frames<std::int16_t>() + 1000 / 2;
    EXPECT_TRUE(std::equal(expected, expected + 3000 * channels, record.Frames<std::int16_t>()));
  }
}

// A stream of far more frames than its record declares decodes no further than the declared length
// after the delay (to the end of the MPEG frame that reaches it): nothing the load makes is larger
// than that or than what it makes for a stream of two frames (the module, the decoder's tables).
TEST_F(MO3CompressedAudio, MP3SampleDecodesNoFurtherThanItsLength) {
  struct Case {
    const char* what;
    bool stereo;
    std::size_t frameBytes;
    std::uint16_t encoderDelay;
  };
  const Case cases[] = {
      {"stereo", true, 36, 0},
      {"mono with a delay", false, 21, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mo3SampleSpec sample;
    sample.flags = c.stereo ? 0x1401 : 0x1001;
    sample.length = 1000;
    sample.encoderDelay = c.encoderDelay;
    const auto largestAllocation = [&](std::size_t mpegFrames) {
      sample.data =
          korvane_test::silent_free_format_mpeg(korvane_test::MpegLayer::III, c.stereo, c.frameBytes, mpegFrames);
      const Bytes file = korvane_test::build_mo3(OneNoteSong(sample));
      const korvane_test::AllocationProbe probe;
      korvane_test::LoadedModule loaded = korvane_test::load_module(file);
      EXPECT_TRUE(loaded.ok);
      EXPECT_TRUE(loaded.log->messages.empty());
      const SampleRecord& record = loaded.sndFile->m_Samples[1];
      EXPECT_EQ(record.m_length, std::min<std::size_t>(1000, mpegFrames * 1152 - c.encoderDelay / (c.stereo ? 4 : 2)));
      EXPECT_EQ(record.GetChannelCount(), c.stereo ? 2 : 1);
      return probe.largest();
    };
    const std::size_t twoFrames = largestAllocation(2);
    const std::size_t manyFrames = largestAllocation(2000);  // 2,304,000 frames of audio
    if (korvane_test::AllocationProbe::available()) {
      // The decoder's output, with one MPEG frame more than it keeps.
      const std::size_t decoded = (1000 + c.encoderDelay / 2 + 1152) * (c.stereo ? 4 : 2);
      EXPECT_LE(manyFrames, std::max(decoded, twoFrames));
    }
  }
}

// The bytes of the Ogg pages that hold the three Vorbis headers (granule position 0).
std::size_t VorbisHeaderSize(const Bytes& ogg) {
  std::size_t pos = 0;
  while (pos + 27 <= ogg.size()) {
    std::uint64_t granule = 0;
    for (int i = 0; i < 8; i++)
      granule |= std::uint64_t{ogg[pos + 6 + i]} << (8 * i);
    if (granule != 0)
      return pos;
    const std::uint8_t segments = ogg[pos + 26];
    std::size_t size = 27 + segments;
    for (std::uint8_t s = 0; s < segments; s++)
      size += ogg[pos + 27 + s];
    pos += size;
  }
  return 0;
}

TEST_F(MO3CompressedAudio, VorbisAndSharedHeaderVorbis) {
  if (!korvane_test::oggenc_available())
    GTEST_SKIP() << "oggenc is not installed";
  const Bytes ogg = korvane_test::encode_tone_ogg(22050, 2, 6000);
  ASSERT_FALSE(ogg.empty());
  const std::size_t headerSize = VorbisHeaderSize(ogg);
  ASSERT_GT(headerSize, 0u);

  Mo3SampleSpec whole;
  whole.flags = 0x3401;  // 16-bit stereo Vorbis
  whole.length = 6000;
  whole.data = ogg;
  Mo3SampleSpec shared;
  shared.flags = 0x7000;  // 8-bit mono, the header from sample 1
  shared.length = 5000;
  shared.encoderDelay = static_cast<std::uint16_t>(headerSize);
  shared.sharedHeader = -1;
  shared.data = Bytes(ogg.begin() + static_cast<std::ptrdiff_t>(headerSize), ogg.end());
  Mo3FileSpec spec = OneNoteSong(whole);
  spec.samples.push_back(shared);
  korvane_test::LoadedModule loaded = LoadMO3(spec);
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& first = loaded.sndFile->m_Samples[1];
  EXPECT_EQ(first.m_length, 6000u);
  EXPECT_TRUE(first.m_flags & SampleFlagStereo);
  std::int32_t peak = 0;
  for (std::uint32_t i = 0; i < first.m_length * 2; i++)
    peak = std::max(peak, std::abs(std::int32_t{first.Frames<std::int16_t>()[i]}));
  EXPECT_GT(peak, 8000);
  // The stereo stream does not fit the mono sample: it is not decoded, and the log says so.
  EXPECT_FALSE(loaded.sndFile->m_Samples[2].HasSampleData());
  ASSERT_EQ(loaded.log->messages.size(), 1u);
  EXPECT_NE(loaded.log->messages[0].find("Sample 2 is mono, but its Vorbis stream has 2 channels"), std::string::npos);
  EXPECT_TRUE(korvane_test::renders_sound(*loaded.sndFile, 1));
}

}  // namespace
