// Importing single sample and instrument files: the dispatchers, each container's metadata (loops,
// rates, names, byte order), the instrument files and their sample maps, copying between modules,
// damaged files, and files written at test time by sox.
#include "support/audio_encoders.hpp"
#include "support/model_fixture.hpp"
#include "support/module_loading.hpp"
#include "support/mpeg_file_writer.hpp"
#include "support/sample_file_writer.hpp"
#include "support/temp_dir.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/RiffWaveParser.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvane;
using namespace korvane_test;
using zrk::IO::FileReader;

// A module of the given type with its log captured.
struct ImportTarget {
  explicit ImportTarget(ModuleType type = ModTypeIt) : sndFile(make_module(type, 4)) { sndFile->SetCustomLog(&log); }
  SampleRecord& sample(std::uint16_t slot) { return sndFile->m_Samples[slot]; }
  bool importSample(std::uint16_t slot, const Bytes& bytes, bool instrumentFormats = true) {
    keep_as_fuzz_seed(bytes);
    FileReader file(bytes);
    return sndFile->ImportSampleFile(slot, file, false, instrumentFormats);
  }
  std::unique_ptr<CSoundFile> sndFile;
  CapturingLog log;
};

Bytes Pcm16(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values)
    append16(out, static_cast<std::uint16_t>(v));
  return out;
}

std::int16_t Value16(const SampleRecord& sample, std::size_t index) { return sample.Frames<std::int16_t>()[index]; }
std::int8_t Value8(const SampleRecord& sample, std::size_t index) { return sample.Frames<std::int8_t>()[index]; }

// --- WAV ---------------------------------------------------------------------------------------------

TEST(WavImport, SmplLoopEndsAreInclusiveExceptForTrellic) {
  // With a block align of 2, these 2000 zero bytes give 1000 frames, so the "end past the sample"
  // case has a known length to be cut to.
  const Bytes data(2000, 0);  // 1000 frames of 16-bit mono
  // Each pair in loops is one smpl loop record of start and end; the expected fields show how
  // those ends become the sample's normal and sustain loops.
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;
    std::string software;
    std::uint32_t loopStart, loopEnd, sustainStart, sustainEnd;
    bool loop, sustain;
  };
  // Traced: {100,199} gives a loop of 100..200 because the stored end counts its last frame and
  // the sample's end does not. With Trellic Tracker in ISFT the end stays 199. 5000 is cut to the
  // length, 1000. With two records the first becomes the sustain loop (10..20) and the second the
  // normal loop. A record whose end is 0 leaves the normal loop off, while the sustain loop still
  // comes from the first record.
  const Case cases[] = {
      {"one loop", {{100, 199}}, "", 100, 200, 0, 0, true, false},
      {"Trellic writes exclusive ends", {{100, 199}}, "Trellic Tracker 1.0", 100, 199, 0, 0, true, false},
      {"end past the sample", {{100, 5000}}, "", 100, 1000, 0, 0, true, false},
      {"two loops: sustain first", {{10, 19}, {100, 199}}, "", 100, 200, 10, 20, true, true},
      {"end 0 ignores the record", {{10, 19}, {100, 0}}, "", 0, 0, 10, 20, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ISFT entry is appended after the smpl chunk in the file, and the Trellic case still
    // expects the exclusive end.
    Bytes extra = wav_smpl(c.loops);
    if (!c.software.empty())
      append_bytes(extra, wav_info({{"ISFT", c.software}}));
    ImportTarget target;
    // The format arguments are read here as tag, channels, rate, block align and bits: PCM, mono,
    // 22050 Hz, 2 bytes a frame, 16 bits.
    ASSERT_TRUE(target.importSample(1, wav_file(wav_format(1, 1, 22050, 2, 16), data, extra)));
    const SampleRecord& sample = target.sample(1);
    // Every case shares these three expectations, so the cases differ only in the loop fields that
    // follow.
    EXPECT_EQ(sample.m_length, 1000u);
    EXPECT_EQ(sample.m_c5Rate, 22050u);
    EXPECT_EQ(sample.m_rootNote, 61);
    EXPECT_EQ(sample.m_loopStart, c.loopStart);
    EXPECT_EQ(sample.m_loopEnd, c.loopEnd);
    EXPECT_EQ((sample.m_flags & SampleFlagLoop) != 0, c.loop);
    EXPECT_EQ(sample.m_sustainStart, c.sustainStart);
    EXPECT_EQ(sample.m_sustainEnd, c.sustainEnd);
    EXPECT_EQ((sample.m_flags & SampleFlagSustainLoop) != 0, c.sustain);
  }
}

TEST(WavImport, SampleFormatsByTagBitsAndBlockAlign) {
  // 24-bit values in 4-byte blocks are floats scaled by 2^-23; packed 24-bit data is integer.
  Bytes float24;
  // 4194304 is 2^22 and -8388608 is -2^23; scaled by 2^-23 they are 0.5 and -1.0, which land on
  // 16384 and -32768 in 16 bits.
  for (const float v : {4194304.0f, -8388608.0f}) {
    std::uint32_t bits;
    // memcpy copies the float's bit pattern into an integer, so append32 writes it like any other
    // 32-bit word.
    std::memcpy(&bits, &v, 4);
    append32(float24, bits);
  }
  Bytes float32;
  for (const float v : {0.5f, -1.0f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    append32(float32, bits);
  }
  // These are little-endian 24-bit words: 00 00 40 is 0x400000 (2^22) and 00 00 80 is 0x800000,
  // the lowest 24-bit value. Their top 16 bits are 0x4000 = 16384 and -32768, the same as the
  // float cases.
  const Bytes packed24 = {0x00, 0x00, 0x40, 0x00, 0x00, 0x80};
  // Eight-bit WAV data is unsigned around 0x80: 0xC0 - 0x80 = 0x40 and 0x40 - 0x80 = -0x40, which
  // is what Value8 reads back after import.
  const Bytes unsigned8 = {0xC0, 0x40};
  struct Case {
    const char* what;
    Bytes file;
    std::int16_t first, second;
  };
  // All three files must decode to the same two 16-bit values, so only the tag, the bit count or
  // the block align sets them apart.
  const Case cases[] = {
      {"24-bit in 32-bit floats", wav_file(wav_format(1, 1, 8000, 4, 24), float24), 16384, -32768},
      {"packed 24-bit integers", wav_file(wav_format(1, 1, 8000, 3, 24), packed24), 16384, -32768},
      {"IEEE float", wav_file(wav_format(3, 1, 8000, 4, 32), float32), 16384, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, c.file));
    const SampleRecord& sample = target.sample(1);
    ASSERT_EQ(sample.m_length, 2u);
    // This is ASSERT rather than EXPECT because Value16 below reads the buffer as 16-bit values,
    // which only holds if the import chose that width.
    ASSERT_TRUE(sample.m_flags & SampleFlag16Bit);
    // A tolerance of 1 lets rounding in the conversion to 16 bits pass.
    EXPECT_NEAR(Value16(sample, 0), c.first, 1);
    EXPECT_NEAR(Value16(sample, 1), c.second, 1);
  }
  ImportTarget target;
  // Eight bits with a block align of 1, so the sample stays 8-bit and is read with Value8.
  ASSERT_TRUE(target.importSample(1, wav_file(wav_format(1, 1, 8000, 1, 8), unsigned8)));
  EXPECT_EQ(Value8(target.sample(1), 0), 0x40);
  EXPECT_EQ(Value8(target.sample(1), 1), -0x40);
}

TEST(WavImport, ImaAdpcmBlockStartsWithItsHeaderValue) {
  // One mono block of 1024 bytes: a 4-byte header (start -100, step index 0), then 1020 code bytes
  // of two values each; without a "fact" chunk the sample is every frame of the block.
  Bytes block(1024, 0);
  // The header's start value is little-endian, so 0xFF9C read as signed 16 bits is -100. Byte 2,
  // the step index, stays 0.
  block[0] = 0x9C;  // -100
  block[1] = 0xFF;
  // The low nibble is decoded first, so this byte yields code 7 and then code 0; every later zero
  // byte adds two more zero codes.
  block[4] = 0x07;  // codes 7 then 0
  ImportTarget target;
  ASSERT_TRUE(target.importSample(1, wav_file(wav_format(0x11, 1, 22050, 1024, 4), block)));
  const SampleRecord& sample = target.sample(1);
  // One frame comes from the header plus two per code byte: 1 + 1020 * 2 = 2041.
  ASSERT_EQ(sample.m_length, 2041u);
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
  EXPECT_EQ(Value16(sample, 0), -100);
  // Code 7 at step 7: 7/8 + 7/4 + 7/2 + 7 -> 0 + 1 + 3 + 7 = 11; the index rises by 8.
  EXPECT_EQ(Value16(sample, 1), -89);
  // Code 0 at step index 8 (16): 16 >> 3 = 2.
  EXPECT_EQ(Value16(sample, 2), -87);
  // A block without a fact chunk is not cut, so nothing may be logged.
  EXPECT_TRUE(target.log.messages.empty());
}

TEST(WavImport, ImaAdpcmLengthIsWhatTheDataHoldsWhateverFactSays) {
  // One block of 1024 bytes holds 2041 frames in mono and 1017 in stereo; a "fact" count beyond
  // them allocates no more and says the file is cut.
  for (const std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    Bytes fact;
    // The fact count 0x0FFFFFFF is 268435455 frames, far more than one block can hold.
    append32(fact, 0x0FFFFFFF);
    ImportTarget target;
    ASSERT_TRUE(target.importSample(
        1, wav_file(wav_format(0x11, channels, 22050, 1024, 4), Bytes(1024, 0x07), riff_chunk("fact", fact))));
    // Mono gives 1 + 1020 * 2 = 2041. In stereo the headers take 4 bytes per channel, leaving 1016
    // bytes whose 2032 values split over two channels into 1016 frames, plus the header frame:
    // 1017.
    const std::uint32_t frames = channels == 1 ? 2041 : 1017;
    EXPECT_EQ(target.sample(1).m_length, frames);
    // The import still succeeds; only the log reports the cut, naming both the frames kept and the
    // count the fact chunk gave.
    EXPECT_EQ(target.log.messages,
              std::vector<std::string>{"2 Sample 1 is truncated: the file holds " + std::to_string(frames) +
                                       " of the 268435455 frames it describes"});
  }
}

TEST(WavImport, ImaAdpcmUnderTheExtensibleTagCountsItsBlocksAlike) {
  // Two whole 512-byte stereo blocks and a partial one of 100 bytes, so the rule for a short final
  // block is tested under both tags.
  Bytes blocks(2 * 512 + 100);
  // The first 8 bytes of each 512-byte block are its two channel headers, each with predictor 0
  // and step index 40 in its third byte. The partial block starts at 1024, also a multiple of 512,
  // so it gets headers too. Every other byte is i * 37 cut to 8 bits, so the codes vary.
  for (std::size_t i = 0; i < blocks.size(); i++)
    blocks[i] = static_cast<std::uint8_t>(i % 512 < 8 ? (i % 4 == 2 ? 40 : 0) : i * 37);
  Bytes extensible = wav_format(0xFFFE, 2, 22050, 512, 4);
  // The extension holds size 22, then 4 valid bits, channel mask 3, and a sub-format whose first
  // four bytes carry 0x11 followed by twelve zero bytes. The decode must match the plain 0x11 file
  // value for value.
  append16(extensible, 22);
  append16(extensible, 4);
  append32(extensible, 3);
  append32(extensible, 0x11);
  append_bytes(extensible, Bytes(12, 0));
  ImportTarget plain, extended;
  ASSERT_TRUE(plain.importSample(1, wav_file(wav_format(0x11, 2, 22050, 512, 4), blocks)));
  ASSERT_TRUE(extended.importSample(1, wav_file(extensible, blocks)));
  // A whole block gives 505 frames: its 504 data bytes hold 1008 values, split over two channels
  // into 504 frames, plus the header frame. The 100-byte block has 92 bytes past its headers.
  // Stereo codes come in 8-byte groups, so 92 / 8 = 11 groups hold 88 frames, plus 1. In all, 1010
  // + 89 = 1099.
  ASSERT_EQ(plain.sample(1).m_length, 2 * 505u + (100 - 8) / 8 * 8 + 1);
  ASSERT_EQ(extended.sample(1).m_length, plain.sample(1).m_length);
  // Stereo values are interleaved, so twice the length is compared; the streamed index shows where
  // the two decodes part.
  for (std::size_t i = 0; i < 2 * plain.sample(1).m_length; i++)
    ASSERT_EQ(Value16(extended.sample(1), i), Value16(plain.sample(1), i)) << i;
  EXPECT_TRUE(extended.log.messages.empty());
}

// The code page is read through RiffWaveParser directly, with no sample import.
TEST(WavImport, CodePageComesFromCsetOrOurOwnOlderVersions) {
  struct Case {
    const char* what;
    Bytes chunks;
    std::uint16_t codePage;
  };
  Bytes cset;
  append16(cset, 437);
  const Case cases[] = {
      {"old own version", wav_info({{"ISFT", "Korvane 1.28.00.01"}}), 1252},
      {"newer own version", wav_info({{"ISFT", "Korvane 1.29.00.00"}}), 28591},
      {"no software entry", {}, 28591},
      {"CSET wins",
       [&] {
         Bytes both = riff_chunk("CSET", cset);
         append_bytes(both, wav_info({{"ISFT", "Korvane 1.28.00.01"}}));
         return both;
       }(),
       437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four bytes of 0x80, 8-bit silence; the data only has to make the file valid for the parser.
    const Bytes file = wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(4, 0x80), c.chunks);
    const RiffWaveParser parser{FileReader(file)};
    // IsValid is asserted first, so a refused file never shows up as a wrong code page.
    ASSERT_TRUE(parser.IsValid());
    EXPECT_EQ(parser.GetCodePage(), c.codePage);
  }
}

TEST(WavImport, OddDataChunkWithoutPadByteStillFindsTheChunksAfterIt) {
  Bytes chunks = riff_chunk("fmt ", wav_format(1, 1, 8000, 1, 8));
  // A three-byte data chunk with no pad byte after it, so the smpl chunk starts at an odd offset
  // right after the data.
  append_bytes(chunks, riff_chunk("data", Bytes(3, 0x90), false));
  append_bytes(chunks, wav_smpl({{0, 1}}));
  const Bytes file = form_file("RIFF", "WAVE", chunks);
  ImportTarget target;
  ASSERT_TRUE(target.importSample(1, file));
  EXPECT_EQ(target.sample(1).m_length, 3u);
  EXPECT_TRUE(target.sample(1).m_flags & SampleFlagLoop);
  // The loop record {0, 1} has an inclusive end, so the sample's end is 1 + 1 = 2; this value
  // shows the smpl chunk was found at its odd offset.
  EXPECT_EQ(target.sample(1).m_loopEnd, 2u);
}

TEST(WavImport, InfoNameAndExtraSettings) {
  // The xtra chunk holds a 32-bit flags field, then pan, volume, global volume, one more 16-bit
  // field and four bytes.
  Bytes xtra;
  append32(xtra, 0x20);
  append16(xtra, 300);  // pan, limited to 256
  append16(xtra, 128);
  append16(xtra, 80);  // global volume, limited to 64
  append16(xtra, 0);
  // The expectations below take the first of these bytes as the vibrato type and the fourth as the
  // vibrato rate.
  for (std::uint8_t b : {1, 2, 3, 4})
    xtra.push_back(b);
  Bytes extra = wav_info({{"INAM", "Kick"}});
  append_bytes(extra, riff_chunk("xtra", xtra));
  ImportTarget target;
  ASSERT_TRUE(target.importSample(1, wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(4, 0x80), extra)));
  const SampleRecord& sample = target.sample(1);
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Kick");
  EXPECT_TRUE(sample.m_flags & SampleFlagPanning);
  // Pan 300 is clamped to 256 and global volume 80 to 64, while volume 128 passes unchanged.
  EXPECT_EQ(sample.m_pan, 256);
  EXPECT_EQ(sample.m_volume, 128);
  EXPECT_EQ(sample.m_globalVolume, 64);
  EXPECT_EQ(sample.m_vibratoType, 1);
  EXPECT_EQ(sample.m_vibratoRate, 4);
}

// --- Wave64 ------------------------------------------------------------------------------------------

TEST(W64Import, StereoFramesAndNameFromInfoTags) {
  // The LIST body inside a Wave64 chunk: the four-byte type "INFO", then RIFF-style INAM and IART
  // sub-chunks with zero-terminated text.
  Bytes info;
  append_text(info, "INFO");
  append_bytes(info, riff_chunk("INAM", Bytes{'B', 'a', 's', 's', 0}));
  append_bytes(info, riff_chunk("IART", Bytes{'X', 0}));
  // The list chunk is identified by a full GUID built from these words and kW64RiffTail, not by a
  // four-character code.
  const Bytes list = w64_chunk(w64_guid(0x7473696C, 0x912F, 0x11CF, kW64RiffTail), info);
  ImportTarget target;
  // 4000 bytes at a block align of 4 (two 16-bit channels) give 1000 frames.
  ASSERT_TRUE(target.importSample(1, w64_file(wav_format(1, 2, 48000, 4, 16), Bytes(4000, 0), list)));
  EXPECT_EQ(target.sample(1).m_length, 1000u);
  EXPECT_EQ(target.sample(1).GetChannelCount(), 2);
  EXPECT_EQ(target.sample(1).m_c5Rate, 48000u);
  // With both a title and an artist, the name is the title followed by " (by ", the artist and a
  // closing parenthesis.
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Bass (by X)");
}

TEST(W64Import, FrameSizeComesFromTheDecodedWidthNotTheHeader) {
  // A block align of 0 and an odd bit count: the length still follows the 24-bit descriptor.
  ImportTarget target;
  // Twenty bits are widened to 24, so each frame takes 3 bytes and 30 bytes give 10 frames, though
  // the block align says 0.
  ASSERT_TRUE(target.importSample(1, w64_file(wav_format(1, 1, 8000, 0, 20), Bytes(30, 0))));
  EXPECT_EQ(target.sample(1).m_length, 10u);
}

TEST(W64Import, StatedFileSizeTellsACutFileFromAForeignOne) {
  // Eight data bytes at 2 bytes a frame give 4 frames.
  const Bytes whole = w64_file(wav_format(1, 1, 8000, 2, 16), Bytes(8, 0));
  ImportTarget target;
  // Fewer bytes stated than the file has: not a Wave64 file as written.
  Bytes shorter = whole;
  // Offset 16 follows the 16-byte RIFF GUID and holds the stated file size; stating 8 bytes fewer
  // than the file holds makes the import refuse it.
  put32le(shorter, 16, static_cast<std::uint32_t>(whole.size() - 8));
  EXPECT_FALSE(target.importSample(1, shorter));
  // More: the file was cut after its data, which imports whole, without a word.
  Bytes longer = whole;
  // 12345 is far more than the file holds, as if the file had been cut after its data.
  put32le(longer, 16, 12345);
  ASSERT_TRUE(target.importSample(1, longer));
  EXPECT_EQ(target.sample(1).m_length, 4u);
  EXPECT_TRUE(target.log.messages.empty());
  // Cut before its data: refused, saying why.
  for (const std::size_t size : {std::size_t{40}, std::size_t{70}, whole.size() - 9}) {
    SCOPED_TRACE(size);
    // The target is reused, so the log is cleared for each attempt, and slot 2 takes every attempt
    // while slot 1 keeps its good import.
    target.log.messages.clear();
    EXPECT_FALSE(target.importSample(2, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))));
    ASSERT_EQ(target.log.messages.size(), 1u);
    EXPECT_EQ(target.log.messages[0], "2 Sample 2 not imported: the Wave64 file ends before its sample data");
  }
}

// --- files that end before their sample data --------------------------------------------------------

// The file with the size at `at` (of 4 bytes) grown by `more`, as if bytes it describes were cut off.
Bytes StatingMore(Bytes file, std::size_t at, bool bigEndian, std::uint32_t more) {
  // Worked example: little-endian bytes 10 00 00 00 give 16; adding 16 makes 32, written back as
  // 20 00 00 00.
  std::uint32_t size = 0;
  for (int i = 0; i < 4; i++)
    size |= std::uint32_t{file[at + i]} << (bigEndian ? 24 - 8 * i : 8 * i);
  size += more;
  for (int i = 0; i < 4; i++)
    file[at + i] = static_cast<std::uint8_t>(size >> (bigEndian ? 24 - 8 * i : 8 * i));
  return file;
}

// A file that lacks its data chunk says it was cut only when its own sizes show that it ends early;
// a whole one that simply has no data is refused without a word, as files of other formats are.
TEST(CutSampleFiles, OnlyAFileItsSizesShowCutSaysSo) {
  // The WAV, AIFF and 8SVX files are forms holding only their header chunk, with sizes that match
  // their bytes.
  const Bytes wav = form_file("RIFF", "WAVE", riff_chunk("fmt ", wav_format(1, 1, 8000, 2, 16)));
  const Bytes aiff = form_file("FORM", "AIFF", aiff_comm(1, 10, 16, 8000));
  const Bytes svx = form_file("FORM", "8SVX", svx_vhdr(0, 0, 0, 8000, 0x10000));
  const Bytes maudWhole = maud_file(10, 16, 0, Bytes(20, 1));
  // The MAUD file drops its first 12 bytes (the FORM header) and its last 28 (the MDAT chunk's
  // 8-byte header and 20 data bytes); form_file then wraps the rest again, so its sizes match.
  const Bytes maud = form_file("FORM", "MAUD", Bytes(maudWhole.begin() + 12, maudWhole.end() - 8 - 20));
  Bytes w64 = w64_file(wav_format(1, 1, 8000, 2, 16), Bytes(8, 1));
  // This removes the data chunk: a 24-byte header (a 16-byte GUID and an 8-byte size) and its 8
  // data bytes. The stated size at offset 16 is then set to the new length.
  w64.resize(w64.size() - 24 - 8);  // no data chunk
  put32le(w64, 16, static_cast<std::uint32_t>(w64.size()));
  const Bytes caf = caf_file(8000, 1, Bytes(8, 1), 12);
  Bytes au = au_file(3, 8000, 1, "title=a long title", Bytes(8, 1));
  // Cut to 30 bytes, which ends before the offset where the AU header says the data begins.
  au.resize(30);
  struct Case {
    const char* what;
    Bytes file;
    const char* format;  // as a cut file is named; none for a whole file
  };
  // The second group grows each size field with StatingMore, so the file claims bytes beyond its
  // end: 16 more at offset 4 for RIFF and FORM, and 32 more at offset 16 for Wave64.
  const Case cases[] = {
      {"wav without data", wav, nullptr},
      {"aiff without SSND", aiff, nullptr},
      {"8svx without BODY", svx, nullptr},
      {"maud without MDAT", maud, nullptr},
      {"w64 without data", w64, nullptr},
      {"wav ending before data", StatingMore(wav, 4, false, 16), "WAV"},
      {"aiff ending before SSND", StatingMore(aiff, 4, true, 16), "AIFF"},
      {"8svx ending before BODY", StatingMore(svx, 4, true, 16), "8SVX"},
      {"maud ending before MDAT", StatingMore(maud, 4, true, 16), "MAUD"},
      {"w64 ending before data", StatingMore(w64, 16, false, 32), "Wave64"},
      // Every file of these formats has its data after its header: without it, the file ended first.
      {"caf without data", Bytes(caf.begin(), caf.end() - 12 - 12), "CAF"},
      {"au shorter than its data offset", au, "AU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh target for each case, so its log holds only this import's messages.
    ImportTarget target;
    EXPECT_FALSE(target.importSample(1, c.file));
    if (c.format == nullptr) {
      // The streamed front() is evaluated only when the expectation fails, that is when the log is
      // not empty, so it never reads an empty vector.
      EXPECT_TRUE(target.log.messages.empty()) << target.log.messages.front();
    } else {
      // A cut file gets exactly one message, naming the format as in the case's format field.
      EXPECT_EQ(target.log.messages, std::vector<std::string>{"2 Sample 1 not imported: the " + std::string(c.format) +
                                                              " file ends before its sample data"});
    }
  }
}

// An instrument file cut before the data of several samples says so once, for the first of them.
TEST(CutSampleFiles, InstrumentFilesSayItOnce) {
  const Bytes iti = iti_file(1);  // three samples of two frames, their data from offset 794
  PatchSample wave;
  // Three patch samples, each with 40 data bytes.
  wave.data = Bytes(40, 1);
  const Bytes pat = patch_file({wave, wave, wave});
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> messages;
    std::uint16_t slotOfKey60;  // 0: none
    std::uint32_t frames = 0;   // of that slot
  };
  const std::string itiCut = "2 Sample 1 not imported: the ITI file ends before its sample data";
  // Offsets 554 + 40 and 554 + 120 stop in the first and second sample header, as the names say.
  // 796 is two bytes past the data start at 794: sample 1 keeps its two frames, and sample 2 logs
  // twice. The patch cut stops in the second sample's header; key 60 still plays sample 1 with all
  // 40 frames.
  const Case cases[] = {
      {"iti cut in its first sample's header", Bytes(iti.begin(), iti.begin() + 554 + 40), {itiCut}, 0},
      {"iti cut in its second sample's header", Bytes(iti.begin(), iti.begin() + 554 + 120), {itiCut}, 0},
      {"iti cut before the data of the last two",
       Bytes(iti.begin(), iti.begin() + 796),
       {"2 Sample 2 not imported: the file holds none of the 2 frames it describes",
        "2 Sample 2 not imported: the ITI file ends before its sample data"},
       1,
       2},
      {"pat cut in its second sample's header",
       Bytes(pat.begin(), pat.begin() + 239 + 96 + 40 + 50),
       {"2 Sample 2 not imported: the GF1 patch file ends before its sample data"},
       1,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportTarget target;
    FileReader reader(c.file);
    // The instrument import succeeds even when the file is cut; the log and the sample map show
    // what was lost.
    ASSERT_TRUE(target.sndFile->ImportInstrumentFile(1, reader, false));
    EXPECT_EQ(target.log.messages, c.messages);
    // Key 60 shows which slot, if any, holds the surviving sample; 0 means none was kept for it.
    EXPECT_EQ(target.sndFile->m_Instruments[1]->m_sampleMap[60], c.slotOfKey60);
    if (c.slotOfKey60 != 0) {
      EXPECT_EQ(target.sample(c.slotOfKey60).m_length, c.frames);
    }
  }
}

// --- AIFF and IFF ------------------------------------------------------------------------------------

TEST(AiffImport, CompressionIdChoosesTheByteOrder) {
  // Read big-endian, the bytes 12 34 are 0x1234; little-endian, they are 0x3412.
  const Bytes frames = {0x12, 0x34};
  struct Case {
    const char* type;
    const char* compression;
    std::int16_t value;
  };
  const Case cases[] = {
      {"AIFC", "sowt", 0x3412}, {"AIFC", "twos", 0x1234}, {"AIFC", "NONE", 0x1234}, {"AIFF", "", 0x1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    Bytes chunks = aiff_comm(1, 1, 16, 44100, c.compression);
    append_bytes(chunks, aiff_ssnd(frames));
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, form_file("FORM", c.type, chunks)));
    EXPECT_EQ(target.sample(1).m_c5Rate, 44100u);
    EXPECT_EQ(Value16(target.sample(1), 0), c.value);
  }
  // An AIFC file whose COMM chunk has no compression ID at all is refused outright.
  Bytes noCompressionId = aiff_comm(1, 1, 16, 44100);
  append_bytes(noCompressionId, aiff_ssnd(frames));
  ImportTarget target;
  EXPECT_FALSE(target.importSample(1, form_file("FORM", "AIFC", noCompressionId)));
}

TEST(AiffImport, SustainLoopFromInstrumentMarkers) {
  Bytes mark;
  // MARK holds a count of 2, then for each marker its id, a 32-bit position, and a name as length
  // byte 3 with the text "abc", which keeps each entry at an even size.
  append16be(mark, 2);
  for (const auto& [id, position] : {std::pair<std::uint16_t, std::uint32_t>{1, 100}, {2, 900}}) {
    append16be(mark, id);
    append32be(mark, position);
    mark.push_back(3);
    append_text(mark, "abc");
  }
  // INST has eight leading zero bytes, then the sustain loop as play mode 1 from marker 1 to
  // marker 2, then a release loop of mode 0 with markers 0 and 0.
  Bytes inst(8, 0);
  for (std::uint16_t field : {1, 1, 2, 0, 0, 0})
    append16be(inst, field);
  // 1000 8-bit frames, so both marker positions, 100 and 900, fall inside the sample.
  Bytes base = aiff_comm(1, 1000, 8, 8000);
  append_bytes(base, aiff_ssnd(Bytes(1000, 0)));
  append_bytes(base, iff_chunk("INST", inst));
  {
    Bytes chunks = base;
    append_bytes(chunks, iff_chunk("MARK", mark));
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, form_file("FORM", "AIFF", chunks)));
    const SampleRecord& sample = target.sample(1);
    EXPECT_TRUE(sample.m_flags & SampleFlagSustainLoop);
    // Play mode 1 gives a forward loop, so the ping-pong flag stays clear.
    EXPECT_FALSE(sample.m_flags & SampleFlagPingPongSustain);
    EXPECT_EQ(sample.m_sustainStart, 100u);
    EXPECT_EQ(sample.m_sustainEnd, 900u);
  }
  // Without MARK the INST markers point at nothing, so no sustain loop is set.
  ImportTarget target;
  ASSERT_TRUE(target.importSample(1, form_file("FORM", "AIFF", base)));
  EXPECT_FALSE(target.sample(1).m_flags & SampleFlagSustainLoop);
}

TEST(AiffImport, ExtendedRatesOfEveryShift) {
  struct Case {
    std::uint16_t exponent;
    std::uint32_t mantissa;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {0x400E, 44100u << 16, 44100},             // shift 16
      {0x401E, 1234567, 1234567},                // shift 0
      {0x3FFE, 0x80000000u, 1},                  // shift 32: only the rounding bit
      {0x3FFD, 0xFFFFFFFFu, 0},                  // shift 33 and more: 0
      {0x400D, (1000u << 17) | 0x10000u, 1001},  // rounds half up
  };
  // The rate is the top 32 mantissa bits shifted right by 0x401E minus the exponent; for example,
  // 0x401E - 0x400E = 16 and (44100 << 16) >> 16 = 44100. In the last case the shift is 17, and
  // the remainder 0x10000 is exactly half of 1 << 17, so 1000 rounds up to 1001.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exponent);
    // The COMM chunk holds 1 channel, 1 frame and 8 bits, then the 80-bit rate as a 16-bit sign
    // and exponent, the top 32 mantissa bits, and the low 32 bits left 0.
    Bytes comm;
    append16be(comm, 1);
    append32be(comm, 1);
    append16be(comm, 8);
    append16be(comm, c.exponent);
    append32be(comm, c.mantissa);
    append32be(comm, 0);
    Bytes chunks = iff_chunk("COMM", comm);
    // One data byte, the one frame COMM states, so the file is complete.
    append_bytes(chunks, aiff_ssnd({1}));
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, form_file("FORM", "AIFF", chunks)));
    EXPECT_EQ(target.sample(1).m_c5Rate, c.rate);
  }
}

TEST(IffImport, EightSvxLoopsRateAndVolume) {
  struct Case {
    std::uint32_t highCycle;
    std::uint16_t rate;
    std::uint32_t volume;
    std::uint32_t loopEnd, expectedRate;
    std::uint16_t expectedVolume;
  };
  const Case cases[] = {
      {32, 8000, 0x10000, 128, 8000, 256},  // a high cycle below 33 is ignored
      {64, 8000, 0x8000, 64, 8000, 128},    // 64 divides the repeat part
      {0, 0, 0, 128, 22050, 256},           // rate 0 plays at 22050
  };
  // Each case expects volume / 256: 0x10000 gives 256 and 0x8000 gives 128. Rate 0 comes out as
  // 22050.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highCycle);
    Bytes chunks = svx_vhdr(0, 128, c.highCycle, c.rate, c.volume);
    // The NAME chunk's zero terminator ends the name, giving "Snare".
    append_bytes(chunks, iff_chunk("NAME", {'S', 'n', 'a', 'r', 'e', 0}));
    // 128 bytes of data, the 128 frames the length check expects.
    append_bytes(chunks, iff_chunk("BODY", Bytes(128, 0x10)));
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, form_file("FORM", "8SVX", chunks)));
    const SampleRecord& sample = target.sample(1);
    EXPECT_EQ(sample.m_length, 128u);
    EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
    EXPECT_EQ(sample.m_loopStart, 0u);
    EXPECT_EQ(sample.m_loopEnd, c.loopEnd);
    EXPECT_EQ(sample.m_c5Rate, c.expectedRate);
    EXPECT_EQ(sample.m_volume, c.expectedVolume);
    EXPECT_EQ(target.sndFile->GetSampleName(1), "Snare");
  }
}

TEST(IffImport, SixteenBitByteOrderDetection) {
  // A smooth ramp stored little-endian in a big-endian container.
  Bytes body;
  for (int i = 0; i < 64; i++)
    append16(body, static_cast<std::uint16_t>(i * 300));
  Bytes chunks = svx_vhdr(0, 0, 0, 8000, 0x10000);
  append_bytes(chunks, iff_chunk("BODY", body));
  const Bytes file = form_file("FORM", "16SV", chunks);
  for (const bool detect : {true, false}) {
    SCOPED_TRACE(detect);
    ImportTarget target;
    FileReader reader(file);
    // The IFF importer is called directly, because its third argument turns byte-order detection
    // on or off.
    ASSERT_TRUE(target.sndFile->ImportIFFSampleFile(1, reader, detect));
    // With detection the value comes back as 300; without it, the same bytes read big-endian give
    // 0x2C01.
    const std::int16_t expected = detect ? 300 : static_cast<std::int16_t>(0x2C01);
    EXPECT_EQ(Value16(target.sample(1), 1), expected);
  }
}

TEST(IffImport, MaudMuLawBecomesSixteenBit) {
  ImportTarget target;
  // Four mu-law bytes: the import widens them to 16 bits, and 0xFF decodes to 0.
  ASSERT_TRUE(target.importSample(1, maud_file(4, 8, 3, {0xFF, 0x7F, 0x00, 0x80})));
  EXPECT_TRUE(target.sample(1).m_flags & SampleFlag16Bit);
  EXPECT_EQ(target.sample(1).m_length, 4u);
  EXPECT_EQ(target.sample(1).m_c5Rate, 8000u);
  EXPECT_EQ(Value16(target.sample(1), 0), 0);
}

// --- AU and CAF --------------------------------------------------------------------------------------

TEST(AuImport, AnnotationLinesBecomeTags) {
  // Keys like "title" and "a-b_1" pass even with nothing after '='; an empty key or a key with a
  // space fails.
  EXPECT_TRUE(IsAnnotationKeyLine("title=Bass"));
  EXPECT_TRUE(IsAnnotationKeyLine("a-b_1="));
  EXPECT_FALSE(IsAnnotationKeyLine("=x"));
  EXPECT_FALSE(IsAnnotationKeyLine("my title=x"));
  struct Case {
    const char* annotation;
    const char* name;
  };
  // Leading lines without a key are dropped. In the second case "more" has no key, so it joins the
  // title on a new line, and artist adds " (by X)". A plain remark gives no name.
  const Case cases[] = {
      {"hello\ntitle=Bass", "Bass"},
      {"hello\ntitle=Bass\nmore\nartist=X", "Bass\nmore (by X)"},
      {"just a remark\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annotation);
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, au_file(3, 11025, 1, c.annotation, Pcm16({0x102, 0x304}))));
    // The expected name is cut to its first 31 characters, as the module stores it.
    EXPECT_EQ(target.sndFile->GetSampleName(1), std::string(c.name).substr(0, 31));
    EXPECT_EQ(target.sample(1).m_c5Rate, 11025u);
    EXPECT_EQ(target.sample(1).m_length, 2u);
    // Pcm16 writes 0x102 as bytes 02 01, and the AU container is big-endian, so the value reads
    // 0x0201.
    EXPECT_EQ(Value16(target.sample(1), 0), 0x0201);  // big-endian
  }
}

TEST(AuImport, DataSizeLimitsTheLengthUnlessUnknown) {
  ImportTarget target;
  // A data size of 0xFFFFFFFF means unknown, so the length comes from the bytes present: 100 bytes
  // over two channels give 50 frames.
  ASSERT_TRUE(target.importSample(1, au_file(2, 8000, 2, "", Bytes(100, 1), 0xFFFFFFFF)));
  EXPECT_EQ(target.sample(1).m_length, 50u);
  // A stated size of 10 keeps only 10 of the 100 mono frames.
  ASSERT_TRUE(target.importSample(2, au_file(2, 8000, 1, "", Bytes(100, 1), 10)));
  EXPECT_EQ(target.sample(2).m_length, 10u);
  Bytes shortFile = au_file(2, 8000, 1, "text", {});
  // Cut to 26 bytes, before the offset its header gives for the data, so the file is refused.
  shortFile.resize(26);
  EXPECT_FALSE(target.importSample(3, shortFile));
}

TEST(CafImport, DataChunkOfSizeMinusOneRunsToTheEnd) {
  ImportTarget target;
  // Size -1 lets the data chunk run to the end of the file, which holds three 16-bit values, three
  // frames. The title and artist entries become "Loop (by Y)".
  ASSERT_TRUE(target.importSample(
      1, caf_file(32000, 1, Pcm16({0x100, 0x200, 0x300}), -1, {{"title", "Loop"}, {"artist", "Y"}})));
  EXPECT_EQ(target.sample(1).m_length, 3u);
  EXPECT_EQ(target.sample(1).m_c5Rate, 32000u);
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Loop (by Y)");
  Bytes noData = caf_file(32000, 1, {}, 4);
  noData.resize(noData.size() - 16);  // cut the data chunk away
  // With the data chunk cut away, the file is refused.
  EXPECT_FALSE(target.importSample(2, noData));
}

// --- instrument files ---------------------------------------------------------------------------------

TEST(XiImport, UnusedSamplesAreSkippedAndSecondSampleGetsItsOwnData) {
  // XI key map entries are zero-based sample numbers: 0 for the lower 48 keys and 2 for the upper
  // 48.
  std::vector<std::uint8_t> map(96, 0);
  std::fill(map.begin() + 48, map.end(), 2);  // upper keys play the third sample
  // The second sample is used by no key, so it must not take a slot.
  const std::vector<XiSample> samples = {{{1, 2, 3, 4}, "first"}, {{9, 9}, "second"}, {{5, 6, 7}, "third"}};
  const Bytes file = xi_file(samples, map);
  ImportTarget target;
  FileReader reader(file);
  ASSERT_TRUE(target.sndFile->ImportXIInstrumentFile(1, reader));
  const InstrumentRecord& instrument = *target.sndFile->m_Instruments[1];
  // Slots are read back from keys 12 and 60 rather than assumed, so the test holds however the
  // import numbers them.
  const std::uint16_t low = instrument.m_sampleMap[12], high = instrument.m_sampleMap[60];
  ASSERT_NE(low, 0);
  ASSERT_NE(high, 0);
  ASSERT_NE(low, high);
  // The upper slot must hold the third sample's frames 5, 6, 7, so the unused second sample's two
  // bytes were stepped over.
  EXPECT_EQ(target.sample(high).m_length, 3u);
  EXPECT_EQ(Value8(target.sample(high), 0), 5);
  EXPECT_EQ(Value8(target.sample(high), 2), 7);
  EXPECT_EQ(target.sndFile->GetSampleName(high), "third");

  // As a sample, the middle-C sample is taken and the data before it skipped.
  ASSERT_TRUE(target.importSample(10, file));
  // Three frames with 6 in the middle: the third sample's data.
  EXPECT_EQ(target.sample(10).m_length, 3u);
  EXPECT_EQ(Value8(target.sample(10), 1), 6);
}

TEST(XiImport, SingleSampleLosesItsPanFlagOutsideXm) {
  // In an IT module a lone sample loses its pan flag, while with two samples the flag stays.
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(count);
    std::vector<XiSample> samples(count, XiSample{{1, 2}, "s"});
    ImportTarget target(ModTypeIt);
    const Bytes file = xi_file(samples, std::vector<std::uint8_t>(96, 0));
    FileReader reader(file);
    ASSERT_TRUE(target.sndFile->ImportXIInstrumentFile(1, reader));
    const std::uint16_t slot = target.sndFile->m_Instruments[1]->m_sampleMap[60];
    // Only the case with two samples expects the pan flag.
    EXPECT_EQ((target.sample(slot).m_flags & SampleFlagPanning) != 0, count == 2);
  }
}

TEST(PatchImport, OneUnscaledSampleCoversEveryKeyAtMiddleC) {
  PatchSample wave;
  // 2000 bytes of 16-bit data give 1000 frames; the loop points are given in bytes and come out
  // halved, 400 to 200 and 1600 to 800.
  wave.data = Bytes(2000, 0);
  wave.loopStart = 400;
  wave.loopEnd = 1600;
  wave.modes = 0x01 | 0x04;  // 16-bit, looped
  ImportTarget target;
  const Bytes file = patch_file({wave});
  FileReader reader(file);
  ASSERT_TRUE(target.sndFile->ImportPATInstrumentFile(1, reader));
  const InstrumentRecord& instrument = *target.sndFile->m_Instruments[1];
  // With one sample and no scale factor, all 120 keys map to sample 1 and every note entry is 61.
  for (int note = 0; note < 120; note++) {
    EXPECT_EQ(instrument.m_sampleMap[note], 1) << note;
    EXPECT_EQ(instrument.m_noteMap[note], 61) << note;
  }
  EXPECT_EQ(target.sndFile->GetInstrumentName(1), "Piano");
  const SampleRecord& sample = target.sample(1);
  EXPECT_EQ(sample.m_length, 1000u);
  EXPECT_EQ(sample.m_loopStart, 200u);
  EXPECT_EQ(sample.m_loopEnd, 800u);
  EXPECT_TRUE(sample.m_flags & SampleFlagLoop);
}

TEST(PatchImport, FrequencyRangesFillGapsFromBelow) {
  // Each doubling of the root frequency is an octave: 2044 * 64 is note 72, so 2044 * 128 is 84,
  // and 8, 16 and 32 times 2044 give 36, 48 and 60.
  EXPECT_EQ(PatchRootFrequencyToNote(128 * 2044), 84);
  PatchSample low, high;
  low.data = high.data = Bytes(16, 0);
  low.scaleFactor = high.scaleFactor = 1024;
  low.root = high.root = 2044 * 64;  // note 72
  low.low = 2044 * 8;                // note 36
  low.high = 2044 * 16;              // note 48
  high.low = 2044 * 32;              // note 60
  high.high = 2044 * 64;             // note 72
  ImportTarget target;
  const Bytes file = patch_file({low, high});
  FileReader reader(file);
  ASSERT_TRUE(target.sndFile->ImportPATInstrumentFile(1, reader));
  const InstrumentRecord& instrument = *target.sndFile->m_Instruments[1];
  // Keys below the lowest range and in the gap 49..59 take the lower sample; keys 60 and up take
  // the upper one.
  EXPECT_EQ(instrument.m_sampleMap[0], 1);  // below the lowest range
  EXPECT_EQ(instrument.m_sampleMap[40], 1);
  EXPECT_EQ(instrument.m_sampleMap[55], 1);  // gap between the ranges
  EXPECT_EQ(instrument.m_sampleMap[60], 2);
  EXPECT_EQ(instrument.m_sampleMap[100], 2);
  // With a scale factor set, key 60 keeps its own note, 61 in this map, instead of being tied to
  // middle C.
  EXPECT_EQ(instrument.m_noteMap[60], 61);  // scaled samples keep their keys
}

TEST(PatchImport, ScaledSampleWithoutRootFrequencyKeepsItsRate) {
  PatchSample wave;
  wave.data = Bytes(8, 0);
  wave.scaleFactor = 1024;
  wave.root = 0;
  ImportTarget target;
  // Imported as a plain sample: with root 0 the scaled sample keeps 44100 Hz, and the patch's name
  // reaches it.
  ASSERT_TRUE(target.importSample(1, patch_file({wave})));
  EXPECT_EQ(target.sample(1).m_c5Rate, 44100u);
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Piano");
}

TEST(ItsImport, ExternalSampleHasNoDataAndDispatcherReadsFromTheStart) {
  Bytes file = its_header(100, 0x01, 0x80, "Outside");
  file.push_back(0x81);  // path length 0x80 + 3 = 131, in 7-bit groups
  // The first byte, 0x81, carries 1 with its top bit set to say more follows; the next byte adds
  // 3, giving 1 * 128 + 3 = 131.
  file.push_back(0x03);
  // 131 path bytes follow, so a reader that consumed the whole path ends exactly at file.size().
  file.resize(file.size() + 131, 'p');
  // The file is kept as a fuzz seed by hand, because this import does not go through
  // ImportTarget::importSample.
  keep_as_fuzz_seed(file);
  ImportTarget target;
  FileReader reader(file);
  // Seeking to 40 first shows that the dispatcher reads from the start of the file regardless of
  // the reader's position.
  reader.seek(40);
  ASSERT_TRUE(target.sndFile->ImportSampleFile(1, reader, false, true));
  // An external sample gets its name but no data buffer.
  EXPECT_EQ(target.sample(1).m_data, nullptr);
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Outside");
  EXPECT_EQ(reader.position(), file.size());
}

TEST(ItiImport, MiddleCSampleIsTheOneImportedAsASample) {
  // The argument sets which of iti_file's three samples middle C plays: 3 gives the one starting
  // with 30, and 0 the one starting with 10.
  for (const std::uint8_t entry : {std::uint8_t{3}, std::uint8_t{0}}) {
    SCOPED_TRACE(entry);
    ImportTarget target;
    ASSERT_TRUE(target.importSample(5, iti_file(entry)));
    EXPECT_EQ(Value8(target.sample(5), 0), entry == 3 ? 30 : 10);
  }
  ImportTarget target;
  const Bytes file = iti_file(3);
  FileReader reader(file);
  ASSERT_TRUE(target.sndFile->ImportInstrumentFile(2, reader, false));
  const InstrumentRecord& instrument = *target.sndFile->m_Instruments[2];
  // As an instrument, all three samples are imported, and keys 60 and 10 play different ones.
  EXPECT_EQ(target.sndFile->GetNumSamples(), 3);
  EXPECT_EQ(Value8(target.sample(instrument.m_sampleMap[60]), 0), 30);
  EXPECT_EQ(Value8(target.sample(instrument.m_sampleMap[10]), 0), 10);
}

TEST(OplImport, SbiAndS3iNeedAModuleThatPlaysFm) {
  ImportTarget mod(ModTypeMod);
  mod.sndFile->m_nSamples = 1;
  EXPECT_FALSE(mod.importSample(1, sbi_file("Organ")));
  EXPECT_FALSE(mod.importSample(1, s3i_file(2, "Organ", {})));
  // Each of the two refusals logs one message; only the first message's text is checked.
  ASSERT_EQ(mod.log.messages.size(), 2u);
  EXPECT_EQ(mod.log.messages[0], "4 OPL instruments are not supported by this format.");
  EXPECT_FALSE(mod.sample(1).IsOpl());

  ImportTarget s3m(ModTypeS3m);
  // S3M plays FM, so the SBI import succeeds, stores the patch on the sample and creates the
  // module's OPL instance.
  ASSERT_TRUE(s3m.importSample(1, sbi_file("Organ")));
  EXPECT_TRUE(s3m.sample(1).IsOpl());
  EXPECT_EQ(s3m.sample(1).GetOplPatch()[0], 0x10);
  EXPECT_EQ(s3m.sndFile->GetSampleName(1), "Organ");
  EXPECT_NE(s3m.sndFile->m_opl, nullptr);
  EXPECT_FALSE(s3m.importSample(2, sbi_file("Too long", 70)));

  // This S3I file carries three bytes of PCM rather than an FM patch, so it imports as an ordinary
  // sample.
  ASSERT_TRUE(s3m.importSample(3, s3i_file(1, "Pcm", {0x80, 0x90, 0xFF})));
  EXPECT_EQ(s3m.sample(3).m_length, 3u);
  // Stored unsigned, 0x90 becomes 0x90 - 0x80 = 0x10.
  EXPECT_EQ(Value8(s3m.sample(3), 1), 0x10);  // stored unsigned
  EXPECT_EQ(s3m.sndFile->GetSampleName(3), "Pcm");
}

// --- dispatchers, instruments and copies ---------------------------------------------------------------

TEST(SampleFileDispatch, CountsInstrumentFormatsAndSlots) {
  const Bytes wav = wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(4, 0x80));
  ImportTarget target;
  // With 3 samples in use, slots 0 and 4000 are refused; importing into slot 2 keeps the count at
  // 3, and into slot 10 raises it to 10.
  target.sndFile->m_nSamples = 3;
  EXPECT_FALSE(target.importSample(0, wav));
  EXPECT_FALSE(target.importSample(4000, wav));
  ASSERT_TRUE(target.importSample(2, wav));
  EXPECT_EQ(target.sndFile->GetNumSamples(), 3);
  ASSERT_TRUE(target.importSample(10, wav));
  EXPECT_EQ(target.sndFile->GetNumSamples(), 10);

  const Bytes xi = xi_file({{{1, 2}, "x"}}, std::vector<std::uint8_t>(96, 0));
  // An XI file is refused when instrument formats are off and accepted into a sample slot when
  // they are on; 100 bytes of 0x55 match no format at all.
  EXPECT_FALSE(target.importSample(11, xi, false));
  EXPECT_TRUE(target.importSample(11, xi, true));
  EXPECT_FALSE(target.importSample(12, Bytes(100, 0x55)));
}

TEST(SampleFileDispatch, SampleAsInstrumentLeavesEverythingOnFailure) {
  ImportTarget target;
  const Bytes wav = wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(4, 0x80));
  FileReader reader(wav);
  // A plain WAV imported as instrument 1 lands in sample 1, mapped at key 60.
  ASSERT_TRUE(target.sndFile->ImportInstrumentFile(1, reader, false));
  const std::uint16_t slot = target.sndFile->m_Instruments[1]->m_sampleMap[60];
  EXPECT_EQ(slot, 1);
  // The pointer is kept so the check after the failed import can show the instrument was not
  // replaced.
  InstrumentRecord* before = target.sndFile->m_Instruments[1].get();
  const Bytes junk(64, 0x33);
  FileReader junkReader(junk);
  // No format accepts the junk, so the call fails and leaves both the instrument object and sample
  // 1's four frames as they were.
  EXPECT_FALSE(target.sndFile->ImportSampleFileAsInstrument(1, junkReader, false));
  EXPECT_EQ(target.sndFile->m_Instruments[1].get(), before);
  EXPECT_EQ(target.sample(1).m_length, 4u);
}

TEST(ModuleCopies, InstrumentCopiesEachSampleOnce) {
  ImportTarget source, destination;
  ASSERT_TRUE(source.importSample(3, wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(6, 0x90))));
  InstrumentRecord* instrument = source.sndFile->TakeInstrumentSlot(1, 3);
  ASSERT_NE(instrument, nullptr);
  CopyFixedNameField(instrument->m_name, "Lead");
  // Copying instrument 1 into slot 4 brings its sample along. Every key of the copy maps to one
  // new slot, which also equals the destination's sample count, so the sample was copied once.
  ASSERT_TRUE(destination.sndFile->CopyInstrumentFrom(4, *source.sndFile, 1));
  const InstrumentRecord& copy = *destination.sndFile->m_Instruments[4];
  const std::uint16_t slot = copy.m_sampleMap[0];
  ASSERT_NE(slot, 0);
  for (const std::uint16_t entry : copy.m_sampleMap)
    EXPECT_EQ(entry, slot);
  EXPECT_EQ(destination.sndFile->GetNumSamples(), slot);
  EXPECT_EQ(destination.sample(slot).m_length, 6u);
  // The data pointers differ, so the copy has its own buffer.
  EXPECT_NE(destination.sample(slot).m_data, source.sample(3).m_data);
  EXPECT_EQ(destination.sndFile->GetInstrumentName(4), "Lead");

  // Source slot 0 is refused.
  EXPECT_FALSE(destination.sndFile->CopySampleFrom(1, *source.sndFile, 0));
  ImportTarget mod(ModTypeMod);
  // A MOD module accepts slot 31, which sets its sample count to 31, and refuses slot 32.
  EXPECT_TRUE(mod.sndFile->CopySampleFrom(31, *source.sndFile, 3));
  EXPECT_EQ(mod.sndFile->GetNumSamples(), 31);
  EXPECT_FALSE(mod.sndFile->CopySampleFrom(32, *source.sndFile, 3));
}

TEST(ModuleCopies, SampleNameFromTags) {
  SampleFileTags tags;
  tags.title = zrk::ustring("Loop");
  EXPECT_EQ(ComposeSampleNameFromTags(tags), zrk::ustring("Loop"));
  tags.title.clear();
  tags.artist = zrk::ustring("X");
  // With only an artist the name is " (by X)" with nothing in front.
  EXPECT_EQ(ComposeSampleNameFromTags(tags), zrk::ustring(" (by X)"));
}

// --- damaged files ------------------------------------------------------------------------------------

TEST(DamagedSampleFiles, CutFilesNeverCrashAndRefusalsKeepTheOldSample) {
  PatchSample wave;
  wave.data = Bytes(40, 1);
  std::vector<std::uint8_t> ima(256, 0x37);
  const std::pair<const char*, Bytes> files[] = {
      {"wav", wav_file(wav_format(1, 2, 8000, 4, 16), Bytes(400, 3), wav_smpl({{4, 40}}))},
      {"ima", wav_file(wav_format(0x11, 2, 8000, 64, 4), ima)},
      {"w64", w64_file(wav_format(1, 1, 8000, 2, 16), Bytes(64, 2))},
      {"aiff", form_file("FORM", "AIFF",
                         [] {
                           Bytes c = aiff_comm(2, 40, 16, 8000);
                           append_bytes(c, aiff_ssnd(Bytes(160, 4)));
                           return c;
                         }())},
      {"8svx", form_file("FORM", "8SVX",
                         [] {
                           Bytes c = svx_vhdr(4, 16, 0, 8000, 0x10000);
                           append_bytes(c, iff_chunk("BODY", Bytes(64, 5)));
                           return c;
                         }())},
      {"au", au_file(3, 8000, 2, "title=x", Bytes(80, 6))},
      {"caf", caf_file(8000, 2, Bytes(80, 7), -1)},
      {"its",
       [] {
         Bytes f = its_header(64, 0x01, 0x01, "its");
         f.resize(f.size() + 64, 8);
         return f;
       }()},
      {"s3i", s3i_file(1, "s3i", Bytes(64, 9))},
      {"xi", xi_file({{std::vector<std::int8_t>(30, 1), "a"}, {std::vector<std::int8_t>(30, 2), "b"}},
                     std::vector<std::uint8_t>(96, 1))},
      {"iti", iti_file(2)},
      {"pat", patch_file({wave, wave})},
  };
  for (const auto& [what, whole] : files) {
    // The fixed cuts stop early in each file, the others at half, one byte short and at full
    // length.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{11}, std::size_t{24}, std::size_t{44},
                                  whole.size() / 2, whole.size() - 1, whole.size()}) {
      SCOPED_TRACE(std::string(what) + " cut at " + std::to_string(cut));
      // min keeps the end iterator in range should a fixed cut exceed a short file.
      const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(cut, whole.size())));
      ImportTarget target(ModTypeS3m);
      // Slot 1 first gets five unsigned bytes of 0xA0, which read back as 0x20, so a refused
      // import can be checked against them.
      ASSERT_TRUE(target.importSample(1, wav_file(wav_format(1, 1, 8000, 1, 8), Bytes(5, 0xA0))));
      const void* oldData = target.sample(1).m_data;
      // Only a refused import is checked: it must leave the old buffer, the length of 5 and the
      // last value of 0x20 untouched.
      if (!target.importSample(1, part)) {
        EXPECT_EQ(target.sample(1).m_data, oldData);
        EXPECT_EQ(target.sample(1).m_length, 5u);
        EXPECT_EQ(Value8(target.sample(1), 4), 0x20);
      }
      FileReader reader(part);
      // The instrument import's result is ignored; on the same prefix it only has to return
      // without crashing.
      target.sndFile->ImportInstrumentFile(1, reader, true);
    }
  }
}

// --- files written by sox ------------------------------------------------------------------------------

// Writes a 16-bit mono ramp of 1000 frames at 22050 Hz with sox; empty when sox is missing or fails.
Bytes WriteWithSox(const temp_dir& dir, const std::string& type, const std::string& options) {
  // The ramp's values are i * 32 - 16000: -16000 at frame 0 and 15968 at frame 999, written low
  // byte first.
  const std::filesystem::path raw = dir.path() / "ramp.raw";
  {
    // The stream sits in its own block, so it closes and flushes before sox reads the file.
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < 1000; i++) {
      const auto value = static_cast<std::int16_t>(i * 32 - 16000);
      out.put(static_cast<char>(value & 0xFF));
      out.put(static_cast<char>((value >> 8) & 0xFF));
    }
  }
  const std::filesystem::path output = dir.path() / ("ramp." + type);
  // -L tells sox the raw input is little-endian, matching the bytes written above. The options
  // stand just before the output's type, so they apply to the output, and stderr is discarded.
  const std::string command = "sox -q -t raw -r 22050 -e signed -b 16 -c 1 -L " + raw.string() + " " + options +
                              " -t " + type + " " + output.string() + " 2>/dev/null";
  // A nonzero exit returns an empty result, which the caller treats as not written.
  if (std::system(command.c_str()) != 0)
    return {};
  std::ifstream in(output, std::ios::binary);
  // The extra parentheses around the first argument keep this line from parsing as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SoxSampleFiles, ImportWithRateLengthAndFirstValues) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sox is not installed";
  temp_dir dir;
  struct Case {
    const char* type;
    const char* options;
    std::uint32_t rate;
    bool eightBit;
  };
  const Case cases[] = {
      {"wav", "", 22050, false},      {"w64", "", 22050, false},
      {"aiff", "", 22050, false},     {"aifc", "", 22050, false},
      {"au", "", 22050, false},       {"caf", "", 22050, false},
      {"8svx", "-b 8", 22050, true},  {"wav", "-e floating-point -b 32", 22050, false},
      {"wav", "-b 24", 22050, false},
  };
  // Counts the files sox wrote; a type it cannot write is skipped in the loop but fails the final
  // check.
  std::size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options);
    const Bytes file = WriteWithSox(dir, c.type, c.options);
    if (file.empty())
      continue;
    written++;
    ImportTarget target;
    ASSERT_TRUE(target.importSample(1, file));
    const SampleRecord& sample = target.sample(1);
    EXPECT_EQ(sample.m_c5Rate, c.rate);
    EXPECT_EQ(sample.m_length, 1000u);
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{999}}) {
      // For 8-bit files the expected value is the 16-bit one divided by 256. Frame 0 gives -16000
      // / 256 = -62 after truncation, and the tolerance of 1 also admits -63 from rounding.
      const int expected = static_cast<int>(i) * 32 - 16000;
      if (c.eightBit)
        EXPECT_NEAR(Value8(sample, i), expected / 256, 1) << i;
      else
        EXPECT_NEAR(Value16(sample, i), expected, 1) << i;
    }
  }
  EXPECT_EQ(written, std::size(cases)) << "sox could not write every type";
}

}  // namespace

namespace {

TEST(SoxSampleFiles, MpegAudioInsideAWavFileKeepsTheWavName) {
  if (std::system("command -v sox >/dev/null 2>&1 && command -v lame >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sox or lame is not installed";
  temp_dir dir;
  // WriteWithSox leaves ramp.wav in dir, and lame encodes that file; the bytes returned here are
  // only checked to be present.
  const Bytes wav = WriteWithSox(dir, "wav", "");
  ASSERT_FALSE(wav.empty());
  const std::filesystem::path mp3 = dir.path() / "ramp.mp3";
  const std::string command = "lame --quiet " + (dir.path() / "ramp.wav").string() + " " + mp3.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(mp3, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Tag 0x55 marks MPEG audio inside the WAV file; the smpl and INFO chunks follow the stream.
  const Bytes file = wav_file(wav_format(0x55, 1, 22050, 1, 0), stream, [] {
    Bytes extra = wav_smpl({{10, 99}});
    append_bytes(extra, wav_info({{"INAM", "Mp3"}}));
    return extra;
  }());
  ImportTarget target;
  ASSERT_TRUE(target.importSample(1, file));
  const SampleRecord& sample = target.sample(1);
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
  // The decoded length may exceed the 1000 source frames, so only a lower bound is checked.
  EXPECT_GE(sample.m_length, 1000u);
  EXPECT_EQ(target.sndFile->GetSampleName(1), "Mp3");
}

// ID3v2 tags in front of lame's streams (led by the "Info" or "Xing" frame that counts their frames,
// or not): of versions 3 and 4, the latter with the footer that may follow its body, and two tags one
// after the other. Each file imports as mpg123 decodes it, through the MPEG importer and the
// sample-file dispatcher, without a word.
TEST(MpegImport, Id3TaggedStreamsImportAsMpg123DecodesThem) {
  if (!lame_available() || !mpg123_available())
    GTEST_SKIP() << "lame or mpg123 is not installed";
  const Bytes streams[] = {encode_tone_mp3(22050, 1, 3000, true), encode_tone_mp3(44100, 2, 3000),
                           encode_vbr_mp3_with_xing(4, 48000, 2, 9000), encode_vbr_mp3_with_xing(7, 16000, 1, 9000)};
  // An ID3v2.4 tag with a footer, directly followed by an ID3v2.3 tag.
  Bytes twoTags = id3v2_tag(4, 40, true);
  append_bytes(twoTags, id3v2_tag(3, 60, false));
  const std::pair<const char*, Bytes> tags[] = {
      {"ID3v2.3", id3v2_tag(3, 100, false)},
      {"ID3v2.4 with a footer", id3v2_tag(4, 100, true)},
      {"ID3v2.4 with a footer, then ID3v2.3", twoTags},
  };
  for (const Bytes& stream : streams) {
    ASSERT_FALSE(stream.empty());
    for (const auto& [name, tag] : tags) {
      SCOPED_TRACE(name);
      Bytes file = tag;
      append_bytes(file, stream);
      // mpg123's decode of the same bytes is the reference that both imports must match value for
      // value.
      const std::vector<std::int16_t> reference = reference_decode_mp3(file);
      ASSERT_FALSE(reference.empty());
      ImportTarget target;
      FileReader direct(file);
      // Slot 1 goes through the MPEG importer directly and slot 2 through the dispatcher.
      ASSERT_TRUE(ImportMP3SampleFile(*target.sndFile, 1, direct, false));
      ASSERT_TRUE(target.importSample(2, file));
      for (const std::uint16_t slot : {1, 2}) {
        const SampleRecord& sample = target.sample(slot);
        const std::size_t channels = (sample.m_flags & SampleFlagStereo) ? 2 : 1;
        // Values are interleaved, so the reference count equals frames times channels.
        ASSERT_EQ(std::size_t{sample.m_length} * channels, reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), sample.Frames<std::int16_t>()));
      }
      EXPECT_EQ(target.log.messages, std::vector<std::string>{});
    }
  }
}

// Replacing a sample that a channel plays, with MPEG audio inside a WAV file or as a bare stream,
// stops the channel before the old data goes; a stream that decodes to nothing leaves it playing.
TEST(MpegImport, ReplacesAPlayingSampleSafely) {
  const Bytes stream = korvane_test::encode_tone_mp3(22050, 2, 4000);
  if (stream.empty())
    GTEST_SKIP() << "no MP3 encoder";
  const std::pair<const char*, Bytes> files[] = {
      {"inside a WAV file", wav_file(wav_format(0x55, 2, 22050, 1, 0), stream)},
      {"bare stream", stream},
  };
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    ImportTarget target;
    // 2000 bytes of 16-bit mono give the 1000-frame sample that the channel will play.
    ASSERT_TRUE(target.importSample(1, wav_file(wav_format(1, 1, 22050, 2, 16), Bytes(2000, 0x11))));
    // Channel 0 is pointed at sample 1's data and length, as if it were playing it.
    ChannelState& channel = target.sndFile->m_PlayState.channels[0];
    channel.sample = &target.sample(1);
    channel.currentData = target.sample(1).m_data;
    channel.length = target.sample(1).m_length;
    const Bytes tiny = {0xFF, 0xFB, 0x90};
    FileReader nothing(tiny);
    // These three bytes decode to no audio, so the import fails, and the channel keeps its pointer
    // to the unchanged 1000-frame sample.
    EXPECT_FALSE(ImportMP3SampleFile(*target.sndFile, 1, nothing, false));
    EXPECT_EQ(channel.currentData, target.sample(1).m_data);
    EXPECT_EQ(target.sample(1).m_length, 1000u);
    // The real import replaces the sample while channel 0 plays it; afterwards the channel's data
    // pointer and length read null and 0.
    ASSERT_TRUE(target.importSample(1, file));
    EXPECT_GE(target.sample(1).m_length, 4000u);
    EXPECT_TRUE(target.sample(1).m_flags & SampleFlagStereo);
    EXPECT_EQ(channel.currentData, nullptr);  // not the freed buffer
    EXPECT_EQ(channel.length, 0u);
  }
}

}  // namespace
