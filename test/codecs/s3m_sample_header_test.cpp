// The S3M sample header: reading into the model, the data offset, writing back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soundlib/samples/S3MTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"
#include "zrk/io_read/filereader.hpp"

namespace {

using namespace Korvane;

// Builds a looping 8363 Hz PCM header for the tests to adjust. The struct is zeroed first, so
// every field not set here, such as the data pointer and the pack byte, starts at 0. The 12-byte
// name field gets the 9 characters padded with NULs.
S3MSampleDiskHeader PcmHeader(std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd) {
  S3MSampleDiskHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof(header));
  header.sampleType = S3MSampleDiskHeader::TypePcm;
  std::memcpy(header.fileName, "SNARE.SMP\0\0\0", 12);
  header.length = length;
  header.loopStart = loopStart;
  header.loopEnd = loopEnd;
  header.flags = S3MSampleDiskHeader::FlagLoop;
  header.defaultVolume = 40;
  header.c5Speed = 8363;
  SetMagic(header.magic, "SCRS");
  return header;
}

// Converts into a record freshly reset for ModTypeNone, so each check sees only what ToSample
// wrote. limitRate is passed straight through and defaults to the limited reading.
SampleRecord Read(const S3MSampleDiskHeader& header, bool limitRate = true) {
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  header.ToSample(sample, limitRate);
  return sample;
}

TEST(S3MSampleHeader, ReadsPcmSample) {
  const SampleRecord sample = Read(PcmHeader(1000, 100, 900));
  EXPECT_STREQ(sample.m_fileName, "SNARE.SMP");
  EXPECT_EQ(sample.m_length, 1000u);
  EXPECT_EQ(sample.m_loopStart, 100u);
  EXPECT_EQ(sample.m_loopEnd, 900u);
  EXPECT_EQ(sample.m_flags, SampleFlagLoop);
  // The disk volume 40 reads as 160, four times the stored value; RateAndVolumeLimits shows where
  // that scaling stops.
  EXPECT_EQ(sample.m_volume, 160);
  EXPECT_EQ(sample.m_c5Rate, 8363u);
}

TEST(S3MSampleHeader, LoopPointsAreLimitedToTheSample) {
  struct Case {
    std::uint32_t start, end, expectedStart, expectedEnd;
    bool loop;
  };
  // An end beyond the length is cut to 1000, and a start beyond that becomes 999, so 2000..1500
  // gives 999..1000. A loop whose start equals its end, or whose end is below 2, is cleared to
  // 0..0 and loses its loop flag.
  const Case cases[] = {
      {990, 5000, 990, 1000, true},   // end beyond the sample
      {2000, 1500, 999, 1000, true},  // both beyond
      {999, 999, 0, 0, false},        // empty loop
      {0, 1, 0, 0, false},            // loop end below 2
  };
  for (const Case& c : cases) {
    const SampleRecord sample = Read(PcmHeader(1000, c.start, c.end));
    EXPECT_EQ(sample.m_loopStart, c.expectedStart) << c.start << ".." << c.end;
    EXPECT_EQ(sample.m_loopEnd, c.expectedEnd) << c.start << ".." << c.end;
    EXPECT_EQ(sample.m_flags, c.loop ? SampleFlagLoop : 0) << c.start << ".." << c.end;
  }
  // Length 0: nothing can loop.
  const SampleRecord empty = Read(PcmHeader(0, 0, 10));
  EXPECT_EQ(empty.m_loopEnd, 0u);
  EXPECT_EQ(empty.m_flags, 0);
}

TEST(S3MSampleHeader, RateAndVolumeLimits) {
  struct Case {
    std::uint32_t stored;
    bool limit;
    std::uint32_t expected;
  };
  // With the limit, a stored 0 means 8363, values below 1024 rise to 1024 and values above 65535
  // stop there. Without it, 1023 still rises to 1024 but 100000 is kept, so only the upper bound
  // depends on the flag.
  const Case cases[] = {{0, true, 8363},    {500, true, 1024},     {1023, false, 1024},
                        {1024, true, 1024}, {100000, true, 65535}, {100000, false, 100000}};
  for (const Case& c : cases) {
    S3MSampleDiskHeader header = PcmHeader(10, 0, 0);
    header.c5Speed = c.stored;
    EXPECT_EQ(Read(header, c.limit).m_c5Rate, c.expected) << c.stored << " " << c.limit;
  }
  S3MSampleDiskHeader loud = PcmHeader(10, 0, 0);
  loud.defaultVolume = 70;
  // Volume 70 would give 280 at four times, but the model's volume stops at 256.
  EXPECT_EQ(Read(loud).m_volume, 256);
}

TEST(S3MSampleHeader, ReadsFmInstrument) {
  S3MSampleDiskHeader header = PcmHeader(0, 0, 0);
  header.sampleType = S3MSampleDiskHeader::TypeOpl;
  SetMagic(header.magic, "SCRI");
  const OplPatch patch{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  header.SetOplRegisters(patch);
  header.c5Speed = 65536;  // wraps to 0 under the 16-bit limit, then middle C
  SampleRecord sample{};
  sample.ResetForType(ModTypeNone);
  header.ToSample(sample, true);
  EXPECT_TRUE(sample.IsOpl());
  EXPECT_EQ(sample.GetOplPatch(), patch);
  EXPECT_EQ(sample.m_c5Rate, 8363u);
  // The record is a plain local, not a wrapper that frees itself, so its data is released by hand
  // before it goes out of scope.
  sample.ReleaseData();
}

TEST(S3MSampleHeader, DataOffsetCountsParagraphs) {
  S3MSampleDiskHeader header = PcmHeader(10, 0, 0);
  header.dataPointer[0] = 1;  // bits 16-23
  header.dataPointer[1] = 2;  // bits 0-15, little-endian
  header.dataPointer[2] = 0;
  // Pointer bytes 1, 2, 0 form paragraph 0x010002 = 65538, so the offset is 65538 x 16 = 1048608
  // bytes.
  EXPECT_EQ(header.GetDataOffset(), (65536u + 2u) * 16u);
  header.dataPointer[0] = 0xFF;
  header.dataPointer[1] = 0xFF;
  header.dataPointer[2] = 0xFF;
  EXPECT_EQ(header.GetDataOffset(), 0xFFFFFFu * 16u);
}

TEST(S3MSampleHeader, RoundTripsThroughTheWriter) {
  auto module = korvane_test::make_module(ModTypeS3m, 4);
  SampleRecord& sample = module->m_Samples[1];
  // The Read result replaces the slot wholesale; the 16-bit flag is then added so the writer must
  // emit its own 16-bit flag, and CreateData gives the slot a buffer before writing.
  sample = Read(PcmHeader(1000, 100, 900));
  sample.m_flags |= SampleFlag16Bit;
  ASSERT_NE(sample.CreateData(), 0u);
  S3MSampleDiskHeader written;
  // FromSample returns 1000, the length, for this PCM slot, and 0 for the OPL and empty slots
  // below.
  EXPECT_EQ(written.FromSample(sample), 1000u);
  EXPECT_EQ(written.sampleType, S3MSampleDiskHeader::TypePcm);
  EXPECT_EQ(written.flags, S3MSampleDiskHeader::FlagLoop | S3MSampleDiskHeader::Flag16Bit);
  EXPECT_TRUE(MagicEquals(written.magic, "SCRS"));
  const SampleRecord reread = Read(written);
  EXPECT_STREQ(reread.m_fileName, "SNARE.SMP");
  EXPECT_EQ(reread.m_length, 1000u);
  EXPECT_EQ(reread.m_loopStart, 100u);
  EXPECT_EQ(reread.m_loopEnd, 900u);
  // 160 reads back unchanged, so the writer stored the disk volume 40 that reading multiplies by
  // four.
  EXPECT_EQ(reread.m_volume, 160);

  SampleRecord& fm = module->m_Samples[2];
  fm.ResetForType(ModTypeS3m);
  fm.SetOplInstrument(true, OplPatch{9, 8, 7});
  // 300 is above the model's 256, and the written disk volume is capped at 64.
  fm.m_volume = 300;
  EXPECT_EQ(written.FromSample(fm), 0u);
  EXPECT_EQ(written.sampleType, S3MSampleDiskHeader::TypeOpl);
  EXPECT_TRUE(MagicEquals(written.magic, "SCRI"));
  EXPECT_EQ(written.GetOplRegisters(), (OplPatch{9, 8, 7}));
  EXPECT_EQ(written.defaultVolume, 64);

  // An empty slot without a rate takes the rate of its transpose and finetune.
  SampleRecord& empty = module->m_Samples[3];
  empty.ResetForType(ModTypeS3m);
  empty.m_c5Rate = 0;
  empty.m_transpose = 12;
  EXPECT_EQ(written.FromSample(empty), 0u);
  EXPECT_EQ(written.sampleType, S3MSampleDiskHeader::TypeNone);
  // Rate 0 with a transpose of 12 semitones doubles middle C: 8363 x 2 = 16726.
  EXPECT_EQ(written.c5Speed, 16726u);
}

}  // namespace

namespace {

using namespace Korvane;

TEST(S3MSampleHeader, DataFormatFromFlagsAndPack) {
  struct Case {
    std::uint8_t flags, pack;
    bool signedSamples;
    SampleDataFormat expected;
  };
  // Flag 0x02 selects split stereo and 0x04 selects 16-bit values, and signedSamples picks signed
  // or unsigned PCM. Pack 4 yields 4-bit ADPCM only when neither of those two flags is set.
  const Case cases[] = {
      {0, 0, false, {8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::UnsignedPcm}},
      {0, 0, true, {8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm}},
      {0x06,
       0,
       false,
       {16, SampleChannelLayout::StereoSplit, SampleByteOrder::LittleEndian, SampleEncoding::UnsignedPcm}},
      {0x01, 4, false, {8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::Adpcm4Bit}},
      // ADPCM exists only for 8-bit mono samples; otherwise the pack byte is ignored.
      {0x04, 4, false, {16, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::UnsignedPcm}},
      {0x02, 4, true, {8, SampleChannelLayout::StereoSplit, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm}},
  };
  for (const Case& c : cases) {
    S3MSampleDiskHeader header = PcmHeader(10, 0, 0);
    header.flags = c.flags;
    header.pack = c.pack;
    EXPECT_EQ(header.GetDataFormat(c.signedSamples), c.expected) << int(c.flags) << " " << int(c.pack);
  }
}

TEST(S3MSampleHeader, SampleDataIsDecodedFromTheParagraphItPointsTo) {
  // Header at 0, data in paragraph 6 (offset 96): four unsigned bytes.
  std::vector<std::uint8_t> file(96 + 4, 0);
  S3MSampleDiskHeader header = PcmHeader(4, 0, 0);
  header.flags = 0;
  // Middle pointer byte 6 is the low byte of the low 16 bits, so the data lies in paragraph 6 at
  // offset 96, past the header copied to offset 0.
  header.dataPointer[1] = 6;
  std::memcpy(file.data(), &header, sizeof(header));
  const std::uint8_t data[4] = {0x80, 0xFF, 0x00, 0x90};
  std::memcpy(file.data() + 96, data, 4);

  zrk::IO::FileReader reader(file);
  S3MSampleDiskHeader read;
  // The header is read back from offset 0 as a loader would, and ToSample and the seek then use
  // what was read, not the header built above.
  ASSERT_TRUE(reader.read_struct(read));
  auto module = korvane_test::make_module(ModTypeS3m, 4);
  SampleRecord& sample = module->m_Samples[1];
  read.ToSample(sample, true);
  ASSERT_TRUE(reader.seek(read.GetDataOffset()));
  // Unsigned bytes shift by 128 into signed frames: 0x80 gives 0, 0xFF gives 127, 0x00 gives -128
  // and 0x90 gives 16.
  EXPECT_EQ(read.GetDataFormat(false).DecodeInto(sample, reader), 4u);
  ASSERT_TRUE(sample.HasSampleData());
  const std::int8_t* frames = sample.Frames<std::int8_t>();
  EXPECT_EQ(frames[0], 0);
  EXPECT_EQ(frames[1], 127);
  EXPECT_EQ(frames[2], -128);
  EXPECT_EQ(frames[3], 16);
}

}  // namespace

namespace {

using namespace Korvane;

TEST(S3MSampleHeader, ArbitraryBytesConvertWithinTheModelsRanges) {
  std::uint32_t seed = 777;
  // A linear congruential generator with a fixed seed, so every run sees the same bytes; each byte
  // is bits 16 to 23 of the state.
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  auto module = korvane_test::make_module(ModTypeS3m, 4);
  for (int round = 0; round < 64; ++round) {
    std::vector<std::uint8_t> bytes(80 + 40);
    for (auto& byte : bytes)
      byte = next();
    bytes[0] = static_cast<std::uint8_t>(round % 4);
    zrk::IO::FileReader file(bytes);
    S3MSampleDiskHeader header;
    ASSERT_TRUE(file.read_struct(header));
    // Rounds cycle through slots 1 to 3, so each conversion lands on a slot that an earlier round
    // may have left with PCM data, OPL data or nothing.
    SampleRecord& sample = module->m_Samples[1 + round % 3];
    // Even rounds convert with the rate limit and decode as signed data; odd rounds do neither.
    header.ToSample(sample, round % 2 == 0);
    // These bounds must hold whatever the header bytes say: volume at most 256, rate at least 1024
    // even without the limit, and for PCM a loop inside the sample.
    EXPECT_LE(sample.m_volume, 256);
    EXPECT_GE(sample.m_c5Rate, 1024u);
    if (!sample.IsOpl()) {
      EXPECT_LE(sample.m_loopEnd, sample.m_length);
      EXPECT_LE(sample.m_loopStart, sample.m_loopEnd);
    }
    // The pointer usually lies beyond the data: the seek fails and the decoder finds nothing to read.
    file.seek(header.GetDataOffset());
    if (!sample.IsOpl())
      header.GetDataFormat(round % 2 == 0).DecodeInto(sample, file);
  }
}

}  // namespace
