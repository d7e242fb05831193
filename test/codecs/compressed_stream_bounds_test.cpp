// Compressed sample streams built to decode to far more than their bytes: Vorbis streams of empty
// packets, of codebooks with millions of entries or value tables past int and of other channels than
// their sample, and MO3 samples that share one Vorbis header.
#include "support/allocation_probe.hpp"
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using korvane_test::Mo3SampleSpec;
using korvane_test::VorbisStreamShape;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t Mo3Vorbis16Bit = 0x3001;
constexpr std::uint16_t Mo3SharedVorbis16Bit = 0x7001;

// Packets of no bytes with both block sizes at the longest: 2,048 x 2 frames for each lacing byte.
VorbisStreamShape EmptyLongPackets(std::uint32_t packets) {
  VorbisStreamShape shape;
  shape.shortBlockExponent = 13;
  shape.longBlockExponent = 13;
  shape.emptyPackets = packets;
  return shape;
}

Mo3SampleSpec Mo3VorbisSample(const Bytes& data, std::uint32_t length) {
  Mo3SampleSpec sample;
  sample.flags = Mo3Vorbis16Bit;
  sample.length = length;
  sample.data = data;
  return sample;
}

struct ModuleCase {
  std::string name;
  Bytes file;
};

std::uint64_t SampleFrames(const CSoundFile& sndFile) {
  std::uint64_t frames = 0;
  for (const SampleRecord& sample : sndFile.m_Samples) {
    if (sample.HasSampleData())
      frames += sample.m_length;
  }
  return frames;
}

TEST(VorbisBounds, EmptyPacketsDecodeToFramesInProportionToTheBytes) {
  const Bytes stream = korvane_test::vorbis_stream(EmptyLongPackets(510)).Whole();
  // A thousand frames per byte is far above any encoder and far below these 3,000.
  const std::uint64_t most = 1000 * stream.size();
  {
    SCOPED_TRACE("sample file");
    zrk::IO::FileReader file(stream);
    VorbisAudio audio;
    ASSERT_TRUE(DecodeVorbisStream(file, audio));
    EXPECT_GT(audio.frames, 0u);
    EXPECT_LE(audio.frames, most);
  }
  const ModuleCase cases[] = {
      {"XM", korvane_test::xm_with_ogg_sample(stream, 0x7FFFFFFF, 0x10)},
      {"MO3", korvane_test::mo3_with_samples({Mo3VorbisSample(stream, 0x0FFFFFFF)})},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = korvane_test::load_module(c.file);
    ASSERT_TRUE(loaded.ok);
    EXPECT_GT(SampleFrames(*loaded.sndFile), 0u);
    EXPECT_LE(SampleFrames(*loaded.sndFile), most);
  }
}

// Digital silence is the sparsest stream an encoder writes: these 10 s at its lowest quality and
// highest rate hold about 350 frames per byte, and decode whole.
TEST(VorbisBounds, SilenceAtTheLowestQualityDecodesWhole) {
  if (!korvane_test::oggenc_available())
    GTEST_SKIP() << "oggenc is not installed";
  constexpr std::uint32_t frames = 192000 * 10;
  const Bytes stream = korvane_test::encode_silence_ogg(192000, 1, frames);
  ASSERT_FALSE(stream.empty());
  zrk::IO::FileReader file(stream);
  VorbisAudio audio;
  ASSERT_TRUE(DecodeVorbisStream(file, audio));
  EXPECT_EQ(audio.frames, frames);
}

TEST(VorbisBounds, CodebooksOfMillionsOfEntriesAreRefusedInLittleMemory) {
  VorbisStreamShape shape;
  shape.bigCodebooks = 2;  // 2^22 entries each, from 12 bytes each
  shape.emptyPackets = 4;
  const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
  korvane_test::AllocationProbe probe;
  zrk::IO::FileReader file(stream);
  VorbisAudio audio;
  EXPECT_FALSE(DecodeVorbisStream(file, audio));
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LE(probe.largest(), std::size_t{1} << 20);
  }

  // The same set-up without them opens and decodes.
  shape.bigCodebooks = 0;
  const Bytes plainStream = korvane_test::vorbis_stream(shape).Whole();
  zrk::IO::FileReader plain(plainStream);
  EXPECT_TRUE(DecodeVorbisStream(plain, audio));
}

// The decoder sizes a codebook's value table in int: a lattice table (lookup type 1) from a power of
// the dimensions converted from floating point, a table of one value per entry and dimension (type 2)
// from their product. Past int both are undefined, so such a header never reaches it; every path that
// opens a Vorbis stream leaves the sample empty with the unsupported-codec warning.
TEST(VorbisBounds, CodebooksWhoseValueTableIsPastIntAreRefusedOnEveryPath) {
  struct Case {
    const char* what;
    std::uint8_t lookupType;
    std::uint8_t lengthBits;  // 2^lengthBits entries
    std::uint16_t dimensions;
    bool opens;
  };
  const Case cases[] = {
      {"lattice of 2 entries in 31 dimensions (2^31)", 1, 1, 31, false},
      {"lattice of 2 entries in 65535 dimensions (2^65535)", 1, 1, 65535, false},
      {"lattice of 2 entries in 30 dimensions (2^30)", 1, 1, 30, true},
      {"lattice of 16 entries in 4 dimensions", 1, 4, 4, true},
      {"values of 2^16 entries in 32768 dimensions (2^31)", 2, 16, 32768, false},
      {"values of 16 entries in 4 dimensions", 2, 4, 4, true},
  };
  const std::string warning = "unsupported codec";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VorbisStreamShape shape = EmptyLongPackets(4);
    shape.lookupType = c.lookupType;
    shape.lookupLengthBits = c.lengthBits;
    shape.lookupDimensions = c.dimensions;
    const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
    {
      SCOPED_TRACE("sample file");
      CSoundFile module;
      zrk::IO::FileReader file(stream);
      EXPECT_EQ(ImportVorbisSampleFile(module, 1, file), c.opens);
      EXPECT_EQ(module.m_Samples[1].HasSampleData(), c.opens);
    }
    const ModuleCase modules[] = {
        {"XM", korvane_test::xm_with_ogg_sample(stream, 20000, 0x10)},
        {"MO3", korvane_test::mo3_with_samples({Mo3VorbisSample(stream, 10000)})},
    };
    for (const ModuleCase& m : modules) {
      SCOPED_TRACE(m.name);
      const auto loaded = korvane_test::load_module(m.file);
      ASSERT_TRUE(loaded.ok);
      EXPECT_EQ(loaded.sndFile->m_Samples[1].HasSampleData(), c.opens);
      const auto& messages = loaded.log->messages;
      EXPECT_EQ(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& message) { return message.find(warning) != std::string::npos; }),
                !c.opens);
    }
  }
}

TEST(VorbisBounds, StreamWithOtherChannelsThanTheSampleIsLeftUndecodedWithAMessage) {
  VorbisStreamShape shape = EmptyLongPackets(4);
  shape.channels = 2;
  const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
  const ModuleCase cases[] = {
      {"XM", korvane_test::xm_with_ogg_sample(stream, 20000, 0x10)},
      {"MO3", korvane_test::mo3_with_samples({Mo3VorbisSample(stream, 10000)})},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = korvane_test::load_module(c.file);
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.sndFile->m_Samples[1].HasSampleData());
    ASSERT_EQ(loaded.log->messages.size(), 1u);
    EXPECT_NE(loaded.log->messages[0].find("Sample 1 is mono, but its Vorbis stream has 2 channels"), std::string::npos)
        << loaded.log->messages[0];
  }
  VorbisStreamShape many;
  many.channels = 3;
  many.emptyPackets = 4;
  const Bytes threeChannels = korvane_test::vorbis_stream(many).Whole();
  zrk::IO::FileReader file(threeChannels);
  VorbisAudio audio;
  EXPECT_FALSE(DecodeVorbisStream(file, audio));
}

TEST(VorbisBounds, SamplesSharingAHeaderDecodeAsWithTheirOwn) {
  if (!korvane_test::oggenc_available())
    GTEST_SKIP() << "oggenc is not installed";
  const Bytes toneA = korvane_test::encode_tone_ogg(8000, 1, 6000);
  const Bytes toneB = korvane_test::encode_tone_ogg(22050, 1, 9000);
  ASSERT_FALSE(toneA.empty());
  ASSERT_FALSE(toneB.empty());
  // The headers are the pages before the first one with a granule position.
  const auto headerSize = [](const Bytes& ogg) {
    std::size_t pos = 0;
    while (pos + 27 <= ogg.size() &&
           std::all_of(ogg.begin() + static_cast<std::ptrdiff_t>(pos + 6),
                       ogg.begin() + static_cast<std::ptrdiff_t>(pos + 14), [](std::uint8_t b) { return b == 0; })) {
      std::size_t size = 27 + ogg[pos + 26];
      for (std::uint8_t s = 0; s < ogg[pos + 26]; s++)
        size += ogg[pos + 27 + s];
      pos += size;
    }
    return pos;
  };
  const auto sharing = [&](const Bytes& ogg, std::int16_t offset) {
    const std::size_t headers = headerSize(ogg);
    Mo3SampleSpec sample = Mo3VorbisSample(Bytes(ogg.begin() + static_cast<std::ptrdiff_t>(headers), ogg.end()), 20000);
    sample.flags = Mo3SharedVorbis16Bit;
    sample.encoderDelay = static_cast<std::uint16_t>(headers);
    sample.sharedHeader = offset;
    return sample;
  };
  // Samples 3 to 5 take their headers from samples 1, 2 and 1, in turns.
  const auto loaded = korvane_test::load_module(
      korvane_test::mo3_with_samples({Mo3VorbisSample(toneA, 20000), Mo3VorbisSample(toneB, 20000), sharing(toneA, -2),
                                      sharing(toneB, -2), sharing(toneA, -4)}));
  ASSERT_TRUE(loaded.ok);
  EXPECT_TRUE(loaded.log->messages.empty());
  const auto values = [&](int slot) {
    const SampleRecord& sample = loaded.sndFile->m_Samples[slot];
    return std::vector<std::int16_t>(sample.Frames<std::int16_t>(), sample.Frames<std::int16_t>() + sample.m_length);
  };
  ASSERT_GT(values(1).size(), 5000u);
  ASSERT_GT(values(2).size(), 8000u);
  EXPECT_EQ(values(3), values(1));
  EXPECT_EQ(values(4), values(2));
  EXPECT_EQ(values(5), values(1));
}

}  // namespace
