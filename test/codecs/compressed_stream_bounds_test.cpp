// Compressed sample streams built to decode to far more than their bytes or to reach the corners of
// the Vorbis decoder: streams of one-byte packets, of floors that make every frame expensive, of
// codebooks with millions of entries or tables of gigabytes, set-ups that stress residues and empty
// codebooks, streams of other channels than their sample, and MO3 samples that share one header.
// Every shape goes through the three paths that open Vorbis data: an imported Ogg file, an XM's
// Ogg-packed sample and an MO3's Vorbis sample.
#include "support/allocation_probe.hpp"
#include "support/audio_encoders.hpp"
#include "support/byte_writer.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"
#include "soundlib/model/LoadBudget.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/samples/VorbisSetup.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using korvane_test::Mo3SampleSpec;
using korvane_test::VorbisSetupHazard;
using korvane_test::VorbisStreamShape;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t Mo3Vorbis16Bit = 0x3001;
constexpr std::uint16_t Mo3SharedVorbis16Bit = 0x7001;
constexpr std::uint16_t Mo3Stereo = 0x0400;
constexpr std::uint8_t XmSixteenBit = 0x10;
constexpr std::uint8_t XmStereo = 0x20;
const std::string UnsupportedCodec =
    "Some compressed samples could not be loaded because they use an unsupported codec.";

// Packets of one byte with both block sizes at the longest: 2,048 x 2 frames for each.
VorbisStreamShape SilentLongPackets(std::uint32_t packets) {
  VorbisStreamShape shape;
  shape.shortBlockExponent = 13;
  shape.longBlockExponent = 13;
  shape.silentPackets = packets;
  return shape;
}

Mo3SampleSpec Mo3VorbisSample(const Bytes& data, std::uint32_t length, bool stereo = false) {
  Mo3SampleSpec sample;
  sample.flags = static_cast<std::uint16_t>(Mo3Vorbis16Bit | (stereo ? Mo3Stereo : 0));
  sample.length = length;
  sample.data = data;
  return sample;
}

bool Logged(const korvane_test::LoadedModule& loaded, const std::string& text) {
  const auto& messages = loaded.log->messages;
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

// The stream through each path: as an imported sample file (outside any load), as an XM's
// Ogg-packed sample and as an MO3's Vorbis sample, both declaring `frames` frames of 16 bits.
struct PathResult {
  std::string path;
  bool decoded = false;      // the sample holds data
  bool unsupported = false;  // the load warned of an unsupported codec (never for the import)
  bool damaged = false;      // the load warned that the stream's headers are damaged (never for the import)
  std::uint64_t frames = 0;  // the sample's length
};

std::vector<PathResult> ThroughEveryPath(const Bytes& stream, std::uint32_t frames, bool stereo = false) {
  korvane_test::keep_as_fuzz_seed(stream);
  std::vector<PathResult> results;
  {
    CSoundFile module;
    zrk::IO::FileReader file(stream);
    PathResult result{"sample file"};
    if (ImportVorbisSampleFile(module, 1, file)) {
      result.decoded = module.m_Samples[1].HasSampleData();
      result.frames = module.m_Samples[1].m_length;
    }
    results.push_back(result);
  }
  const std::uint8_t xmFlags = static_cast<std::uint8_t>(XmSixteenBit | (stereo ? XmStereo : 0));
  const std::pair<const char*, Bytes> modules[] = {
      {"XM", korvane_test::xm_with_ogg_sample(stream, frames * (stereo ? 4 : 2), xmFlags)},
      {"MO3", korvane_test::mo3_with_samples({Mo3VorbisSample(stream, frames, stereo)})},
  };
  for (const auto& [name, bytes] : modules) {
    const auto loaded = korvane_test::load_module(bytes);
    EXPECT_TRUE(loaded.ok) << name;
    const SampleRecord& sample = loaded.sndFile->m_Samples[1];
    results.push_back({name, sample.HasSampleData(), Logged(loaded, UnsupportedCodec),
                       Logged(loaded, "the headers of its Ogg Vorbis stream are damaged"),
                       sample.HasSampleData() ? sample.m_length : 0});
  }
  return results;
}

TEST(VorbisBounds, OneBytePacketsDecodeToFramesInProportionToTheBytes) {
  const Bytes stream = korvane_test::vorbis_stream(SilentLongPackets(1020)).Whole();
  // 4,096 frames for two bytes; no path gives more than the bound per byte of the stream.
  for (const PathResult& result : ThroughEveryPath(stream, 0x0FFFFFFF)) {
    SCOPED_TRACE(result.path);
    EXPECT_TRUE(result.decoded);
    EXPECT_GT(result.frames, 500 * stream.size());
    EXPECT_LE(result.frames, MaxVorbisFramesPerByte * stream.size());
  }
}

// Set-ups that make every frame dear even where a packet holds a byte: a floor of type 0 computes its
// curve in every channel, a coupling step goes through two channels, a residue through its partitions
// in every stage. Such a stream decodes to as many times fewer frames as a frame costs plain frames
// (a stereo stream's with floors of type 1), within a factor of two: the work of a frame is counted in
// whole plain frames, and what is under one is not counted.
TEST(VorbisBounds, CostlySetupsDecodeToFewerFrames) {
  struct Case {
    const char* what;
    VorbisStreamShape shape;
    double plainFrames;  // what a frame costs, measured in Release
  };
  const auto shaped = [](std::uint8_t channels, auto&& edit) {
    VorbisStreamShape shape = SilentLongPackets(0);
    shape.channels = channels;
    shape.residuePackets = 300;
    edit(shape);
    return shape;
  };
  const auto floor0 = [](VorbisStreamShape& s) { s.floor0Order = 255; };
  const auto coupling = [](VorbisStreamShape& s) {
    s.couplingSteps = 256;
    s.residuePackets = 0;
    s.silentPackets = 1020;
  };
  const auto stages = [](VorbisStreamShape& s) {
    s.hazard = VorbisSetupHazard::EmptyBookInResidue;
    s.residueEnd = 0xFFFFFF;
    s.residuePartitionSize = 1;
    s.residueStages = 0xFF;
    s.classBookDimensions = 4096;
  };
  const Case cases[] = {
      {"floor of type 0 of order 255, mono", shaped(1, floor0), 8},
      {"floor of type 0 of order 255, stereo", shaped(2, floor0), 17},
      {"256 coupling steps, one-byte packets", shaped(2, coupling), 16},
      {"residue of 8 stages of empty codebooks over partitions of one value, stereo", shaped(2, stages), 6},
      {"all of these",
       shaped(2,
              [&](VorbisStreamShape& s) {
                floor0(s);
                coupling(s);
                stages(s);
                s.residuePackets = 300;
                s.silentPackets = 0;
              }),
       46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = korvane_test::vorbis_stream(c.shape).Whole();
    const double plain = static_cast<double>(MaxVorbisFramesPerByte * stream.size());
    for (const PathResult& result : ThroughEveryPath(stream, 0x0FFFFFFF, c.shape.channels == 2)) {
      SCOPED_TRACE(result.path);
      EXPECT_TRUE(result.decoded);
      EXPECT_LE(static_cast<double>(result.frames), plain / c.plainFrames * 2);
      EXPECT_GE(static_cast<double>(result.frames), plain / c.plainFrames / 2);
    }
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

// Set-ups that crashed, overran or never ended a decoder of a few kilobytes: every path either
// decodes them or leaves the sample empty with the unsupported-codec warning.
TEST(VorbisBounds, HazardousSetupsDecodeOrAreRefusedOnEveryPath) {
  struct Case {
    const char* what;
    VorbisStreamShape shape;
    bool opens;
    // The decoder would refuse it too: its headers are damaged, not a set-up too dear to decode.
    bool damaged = false;
  };
  // Noise after silence, so that floors and residues decode; an empty class book leaves every floor
  // unused.
  const auto hazard = [](VorbisSetupHazard kind) {
    VorbisStreamShape shape;
    shape.hazard = kind;
    shape.channels = kind == VorbisSetupHazard::ResidueType2 ? 2 : 1;
    shape.silentPackets = 300;
    shape.noisePackets = kind == VorbisSetupHazard::EmptyClassBook ? 0 : 600;
    return shape;
  };
  // Residue packets of 4 bytes over partitions of one value: a classification codeword of 4,096
  // dimensions classifies the whole block, and 8 stages code every partition.
  const auto residue = [](std::uint8_t type, std::uint16_t stageDimensions, VorbisSetupHazard kind) {
    VorbisStreamShape shape = SilentLongPackets(0);
    shape.hazard = kind;
    shape.residueType = type;
    shape.residueEnd = 0xFFFFFF;
    shape.residuePartitionSize = 1;
    shape.residueStages = 0xFF;
    shape.stageBookDimensions = stageDimensions;
    shape.classBookDimensions = 4096;
    shape.residuePackets = 4;
    shape.residuePacketBytes = 4;
    return shape;
  };
  const Case cases[] = {
      {"sparse codebook of 49,981 entries x 42,966 dimensions with a value each",
       hazard(VorbisSetupHazard::HugeSparseValueTable), false, true},
      {"residue of type 2 over two channels", hazard(VorbisSetupHazard::ResidueType2), true},
      {"codebook of no entries and no dimensions in a type-0 residue", hazard(VorbisSetupHazard::EmptyBookInResidue),
       true},
      {"the same codebook as the residue's classification book", hazard(VorbisSetupHazard::EmptyClassBook), false,
       true},
      {"sparse codebook without entries read by the floor", hazard(VorbisSetupHazard::SparseFloorBookWithoutEntries),
       true},
      {"sparse codebook without entries read by the residue",
       hazard(VorbisSetupHazard::SparseResidueBookWithoutEntries), true},
      // The decoder reads no bit for such a partition and still steps through every dimension: a
      // second per packet of 4 bytes.
      {"type-0 residue whose stage codebook has 65,535 dimensions for partitions of one value",
       residue(0, 65535, VorbisSetupHazard::None), false},
      // Types 1 and 2 read a codeword for the partition and keep what fits.
      {"type-1 residue whose stage codebook has 65,535 dimensions", residue(1, 65535, VorbisSetupHazard::None), true},
      {"type-2 residue whose stage codebook has 65,535 dimensions", residue(2, 65535, VorbisSetupHazard::None), true},
      // A type-0 residue divides the partition by the dimensions: the decoder stops on a division by 0.
      {"type-0 residue whose stage codebook has entries and no dimensions",
       residue(0, 0, VorbisSetupHazard::StageBookWithoutDimensions), false},
      {"type-1 residue whose stage codebook has entries and no dimensions",
       residue(1, 0, VorbisSetupHazard::StageBookWithoutDimensions), true},
      // The decoder's search for the lattice's size never ends.
      {"codebook of entries and no dimensions with a lattice of values",
       hazard(VorbisSetupHazard::LatticeWithoutDimensions), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = korvane_test::vorbis_stream(c.shape).Whole();
    for (const PathResult& result : ThroughEveryPath(stream, 400000, c.shape.channels == 2)) {
      SCOPED_TRACE(result.path);
      EXPECT_EQ(result.decoded, c.opens);
      EXPECT_EQ(result.unsupported, !c.opens && !c.damaged && result.path != "sample file");
      EXPECT_EQ(result.damaged, c.damaged && result.path != "sample file");
      EXPECT_LE(result.frames, MaxVorbisFramesPerByte * stream.size());
    }
  }
}

// Random set-ups in the shapes above and between them, with a few audio packets of each kind: every
// path decodes them within the bound that the set-up's work gives, or refuses them, and the two
// loaders agree. CI runs the fixed seeds; KORVANE_VORBIS_SEEDS and KORVANE_VORBIS_FIRST_SEED run
// others.
TEST(VorbisBounds, RandomSetupsDecodeOrAreRefusedOnEveryPath) {
  korvane_test::for_each_seed("KORVANE_VORBIS", 1, 100, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const VorbisStreamShape shape = korvane_test::random_vorbis_shape(seed);
    const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
    OggPageMap pages{zrk::IO::FileReader(stream)};
    OggPageRange headers{&pages};
    VorbisDecoder decoder;
    const std::uint64_t work = decoder.Open(headers) ? decoder.FrameWork() : 1;
    const std::vector<PathResult> results = ThroughEveryPath(stream, 400000, shape.channels == 2);
    for (const PathResult& result : results) {
      SCOPED_TRACE(result.path);
      EXPECT_LE(result.frames * work, MaxVorbisFramesPerByte * stream.size());
      if (result.unsupported) {
        EXPECT_FALSE(result.decoded);
      }
    }
    EXPECT_EQ(results[1].unsupported, results[2].unsupported);
  });
}

// The decoder puts 12 bytes per used entry of a codebook on the stack while it builds its tables:
// codebooks of 2^17 and 2^22 entries (12 bytes of header each) are refused before it sees them.
TEST(VorbisBounds, CodebooksOfMoreEntriesThanTheStackAllowsAreRefused) {
  for (const std::uint8_t bits : {std::uint8_t{17}, std::uint8_t{22}}) {
    SCOPED_TRACE(bits);
    VorbisStreamShape shape = SilentLongPackets(4);
    shape.bigCodebooks = 2;
    shape.bigCodebookBits = bits;
    const korvane_test::AllocationProbe probe;
    for (const PathResult& result : ThroughEveryPath(korvane_test::vorbis_stream(shape).Whole(), 20000)) {
      SCOPED_TRACE(result.path);
      EXPECT_FALSE(result.decoded);
      EXPECT_EQ(result.unsupported, result.path != "sample file");
    }
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(probe.largest(), std::size_t{1} << 20);
    }
  }
  // The most entries a codebook may have opens.
  VorbisStreamShape shape = SilentLongPackets(4);
  shape.bigCodebooks = 2;
  shape.bigCodebookBits = 16;
  for (const PathResult& result : ThroughEveryPath(korvane_test::vorbis_stream(shape).Whole(), 20000)) {
    SCOPED_TRACE(result.path);
    EXPECT_TRUE(result.decoded);
  }
}

// What the set-up is charged is what the decoder allocates, measured over its real allocations: never
// less, and more only by the heap's own overhead (small blocks) and what any stream takes.
TEST(VorbisBounds, SetupMemoryIsWhatTheDecoderAllocates) {
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  struct Case {
    const char* what;
    VorbisStreamShape shape;
  };
  const auto shaped = [](auto&& edit) {
    VorbisStreamShape shape = SilentLongPackets(4);
    edit(shape);
    return shape;
  };
  const Case cases[] = {
      {"eight ordered codebooks of 65,536 entries", shaped([](auto& s) {
         s.bigCodebooks = 8;
         s.bigCodebookBits = 16;
       })},
      {"65,536 entries in 4 dimensions, a value each", shaped([](auto& s) {
         s.lookupType = 2;
         s.lookupLengthBits = 16;
         s.lookupDimensions = 4;
       })},
      {"65,536 entries in 127 dimensions on a lattice", shaped([](auto& s) {
         s.lookupType = 1;
         s.lookupLengthBits = 16;
         s.lookupDimensions = 127;
       })},
      {"sparse codebook of 2^18 entries, 2^15 present", shaped([](auto& s) {
         s.sparseLengthBits = 18;
         s.sparseUsed = 1u << 15;
       })},
      {"64 residues of 64 partitions in 2 dimensions", shaped([](auto& s) {
         s.lookupType = 1;
         s.lookupLengthBits = 12;
         s.lookupDimensions = 2;
         s.residues = 64;
         s.residuePartitions = 64;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = korvane_test::vorbis_stream(c.shape).Whole();
    OggPageMap pages{zrk::IO::FileReader(stream)};
    OggPageRange headers{&pages};
    VorbisDecoder decoder;
    std::size_t peak = 0;
    {
      const korvane_test::AllocationProbe probe;
      ASSERT_TRUE(decoder.Open(headers));
      peak = probe.peak();
    }
    EXPECT_GT(peak, std::size_t{512} << 10);
    // Beside the tables: the buffers of any stream (under 256 KB) and the pages and packets read.
    EXPECT_LE(peak, decoder.SetupMemory() + (256u << 10) + 2 * stream.size());
    EXPECT_LE(decoder.SetupMemory(), 3 * peak);
  }
}

// A set-up whose tables do not fit what the load may still take is refused with the unsupported-codec
// warning; the budget, refused once, refuses what follows and says so. An imported file is held to
// the load's budget when a load imports it, else to what a load of its size could take.
TEST(VorbisBounds, SetupsBeyondTheBudgetAreRefused) {
  // 160 codebooks of 65,536 entries: about 147 MB of tables from 2 KB of header.
  VorbisStreamShape big = SilentLongPackets(4);
  big.bigCodebooks = 160;
  big.bigCodebookBits = 16;
  const Bytes tables = korvane_test::vorbis_stream(big).Whole();
  const Bytes plain = korvane_test::vorbis_stream(SilentLongPackets(4)).Whole();
  const auto loaded = korvane_test::load_module(korvane_test::mo3_with_samples(
      {Mo3VorbisSample(tables, 20000), Mo3VorbisSample(tables, 20000), Mo3VorbisSample(plain, 20000)}));
  ASSERT_TRUE(loaded.ok);
  EXPECT_TRUE(loaded.sndFile->m_Samples[1].HasSampleData());
  EXPECT_FALSE(loaded.sndFile->m_Samples[2].HasSampleData());
  EXPECT_FALSE(loaded.sndFile->m_Samples[3].HasSampleData());
  EXPECT_TRUE(Logged(loaded, UnsupportedCodec));
  EXPECT_TRUE(Logged(loaded, "Sample 2 not loaded: the file describes more data than it holds"));

  LoadBudget budget;
  budget.Start(tables.size());
  ASSERT_TRUE(budget.TakeSampleBytes(LoadBudget::SampleByteLimit(tables.size()) - (100u << 20)));
  CSoundFile module;
  zrk::IO::FileReader plainFile(plain);
  {
    const LoadBudget::Scope scope(budget);
    zrk::IO::FileReader tablesFile(tables);
    EXPECT_FALSE(ImportVorbisSampleFile(module, 1, tablesFile));
  }
  EXPECT_TRUE(budget.RefusedSamples());
  EXPECT_TRUE(ImportVorbisSampleFile(module, 1, plainFile));
}

TEST(VorbisBounds, StreamWithOtherChannelsThanTheSampleIsLeftUndecodedWithAMessage) {
  VorbisStreamShape shape = SilentLongPackets(4);
  shape.channels = 2;
  const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
  const std::pair<const char*, Bytes> cases[] = {
      {"XM", korvane_test::xm_with_ogg_sample(stream, 20000, XmSixteenBit)},
      {"MO3", korvane_test::mo3_with_samples({Mo3VorbisSample(stream, 10000)})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto loaded = korvane_test::load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.sndFile->m_Samples[1].HasSampleData());
    ASSERT_EQ(loaded.log->messages.size(), 1u);
    EXPECT_NE(loaded.log->messages[0].find("Sample 1 is mono, but its Vorbis stream has 2 channels"), std::string::npos)
        << loaded.log->messages[0];
  }
  VorbisStreamShape many;
  many.channels = 3;
  many.silentPackets = 4;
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
  // The audio pages of another stream serial than the headers', as a writer that keeps one header
  // for many samples stores them.
  const auto sharing = [&](const Bytes& ogg, std::int16_t offset) {
    const std::size_t headers = headerSize(ogg);
    Bytes audio(ogg.begin() + static_cast<std::ptrdiff_t>(headers), ogg.end());
    for (std::size_t pos = 0; pos + 27 <= audio.size();) {
      audio[pos + 14] ^= 0x5A;
      std::size_t size = 27 + audio[pos + 26];
      for (std::uint8_t s = 0; s < audio[pos + 26]; s++)
        size += audio[pos + 27 + s];
      korvane_test::put32le(audio, pos + 22, 0);
      korvane_test::put32le(audio, pos + 22, ogg_crc32_update(0, std::span(audio).subspan(pos, size)));
      pos += size;
    }
    Mo3SampleSpec sample = Mo3VorbisSample(audio, 20000);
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
