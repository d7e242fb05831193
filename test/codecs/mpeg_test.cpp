// MPEG audio: frame-header checks and frame lengths, tag frames, the scan over ID3/APE tags and
// padding, MP3 streams made by the system's encoder imported as samples, and free-format streams of
// the most frames per byte, cut to the bound of frames per byte or to a frame limit on every path
// that decodes a whole stream (MP3 file, MP3 in WAV, SymMOD sample that is such a WAV, MO3).
#include "soundlib/samples/SampleFormatMP3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "soundlib/model/LoadBudget.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"
#include "support/mpeg_frames.hpp"
#include "support/sample_file_writer.hpp"
#include "support/support.hpp"
#include "support/symmod_writer.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;
using korvane_test::MpegLayer;

TEST(MPEGFrames, HeaderCheck) {
  struct Case {
    std::uint8_t header[3];
    bool valid;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90}, true},   // MPEG 1 layer III
      {{0xFF, 0xE3, 0x90}, true},   // MPEG 2.5
      {{0xFF, 0xEB, 0x90}, false},  // reserved version
      {{0xFF, 0xF9, 0x90}, false},  // reserved layer
      {{0xFF, 0xFB, 0xF0}, false},  // bit rate index 15
      {{0xFF, 0xFB, 0x9C}, false},  // sample rate index 3
      {{0xFF, 0xDB, 0x90}, false},  // sync incomplete
      {{0xFE, 0xFB, 0x90}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidMPEGFrameHeader(c.header), c.valid) << std::hex << int{c.header[1]} << " " << int{c.header[2]};
}

TEST(MPEGFrames, FrameLengthsAndValues) {
  struct Case {
    const char* what;
    Bytes header;
    std::uint16_t length, values;
  };
  const Case cases[] = {
      {"layer III 128k 44100 stereo", {0xFF, 0xFB, 0x90, 0x00}, 417, 2304},
      {"with padding", {0xFF, 0xFB, 0x92, 0x00}, 418, 2304},
      {"mono", {0xFF, 0xFB, 0x90, 0xC0}, 417, 1152},
      {"layer I 32k 32000 padded", {0xFF, 0xFF, 0x1A, 0x00}, 52, 768},
      {"MPEG 2 layer III 64k 22050 mono", {0xFF, 0xF3, 0x80, 0xC0}, 208, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes frame = c.header;
    frame.resize(c.length, 0x55);
    zrk::IO::FileReader file(frame);
    const MPEGFrameInfo info = ReadMPEGFrameInfo(file);
    EXPECT_TRUE(info.valid);
    EXPECT_FALSE(info.isTag);
    EXPECT_EQ(info.frameLength, c.length);
    EXPECT_EQ(info.sampleValues, c.values);
  }
  const Bytes junk = {'R', 'I', 'F', 'F'};
  zrk::IO::FileReader file(junk);
  EXPECT_FALSE(ReadMPEGFrameInfo(file).valid);
}

TEST(MPEGFrames, InfoAndXingFramesAreTags) {
  for (const char* tag : {"Xing", "Info", "Lame"}) {
    Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
    frame.resize(4 + 32, 0);
    frame.insert(frame.end(), tag, tag + 4);
    frame.resize(417, 0);
    zrk::IO::FileReader file(frame);
    const MPEGFrameInfo info = ReadMPEGFrameInfo(file);
    EXPECT_EQ(info.isTag, std::string(tag) != "Lame") << tag;
    EXPECT_EQ(file.position(), 4u + 36u);
  }
}

class MP3Streams : public testing::Test {
protected:
  void SetUp() override {
    if (!korvane_test::lame_available())
      GTEST_SKIP() << "lame is not installed";
  }
};

TEST_F(MP3Streams, MonoAndStereoImport) {
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const Bytes mp3 = korvane_test::encode_tone_mp3(22050, channels, 11025, true);
    ASSERT_FALSE(mp3.empty());
    CSoundFile module;
    zrk::IO::FileReader file(mp3);
    ASSERT_TRUE(ImportMP3SampleFile(module, 2, file, false));
    const SampleRecord& sample = module.m_Samples[2];
    EXPECT_EQ(sample.m_c5Rate, 22050u);
    EXPECT_EQ((sample.m_flags & SampleFlagStereo) != 0, channels == 2);
    EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
    // Whole frames, with the encoder's delay and padding kept.
    EXPECT_GE(sample.m_length, 11025u);
    EXPECT_EQ(sample.m_length % 576, 0u);
    std::int32_t peak = 0;
    for (std::uint32_t i = 0; i < sample.m_length * channels; i++)
      peak = std::max(peak, std::abs(std::int32_t{sample.Frames<std::int16_t>()[i]}));
    EXPECT_GT(peak, 8000);
  }
}

TEST_F(MP3Streams, KeepSettingsLeavesNameAndRate) {
  const Bytes mp3 = korvane_test::encode_tone_mp3(22050, 1, 4000);
  CSoundFile module;
  module.m_Samples[1].m_c5Rate = 12345;
  module.m_szNames[1][0] = 'x';
  zrk::IO::FileReader file(mp3);
  ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, true));
  EXPECT_EQ(module.m_Samples[1].m_c5Rate, 12345u);
  EXPECT_EQ(module.m_szNames[1][0], 'x');
}

TEST_F(MP3Streams, TagsAndPaddingBeforeTheFirstFrame) {
  const Bytes mp3 = korvane_test::encode_tone_mp3(22050, 1, 4000);
  ASSERT_FALSE(mp3.empty());
  struct Case {
    const char* what;
    Bytes prefix;
    bool accepted;
  };
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};  // 257 bytes of tag follow
  id3.resize(id3.size() + 257, 0x7A);
  Bytes ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 4, 0, 0, 0};
  ape.resize(ape.size() + 4 + 16, 0x33);
  const Case cases[] = {
      {"ID3 tag", id3, true},
      {"APE tag", ape, true},
      {"zero padding", Bytes(7, 0), true},
      {"ID3 size byte with bit 7", {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, false},
      {"APE without TAGEX", {'A', 'P', 'E', 'X', 'X', 'X', 'X', 'X'}, false},
      {"a RIFF file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = c.prefix;
    stream.insert(stream.end(), mp3.begin(), mp3.end());
    CSoundFile module;
    module.m_Samples[1].m_length = 9;
    zrk::IO::FileReader file(stream);
    EXPECT_EQ(ImportMP3SampleFile(module, 1, file, false), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(module.m_Samples[1].m_length, 9u);
    }
  }
  const Bytes tiny = {0xFF, 0xFB, 0x90};
  CSoundFile module;
  zrk::IO::FileReader file(tiny);
  EXPECT_FALSE(ImportMP3SampleFile(module, 1, file, false));
}

TEST_F(MP3Streams, RateChangeEndsTheSample) {
  const Bytes first = korvane_test::encode_tone_mp3(44100, 1, 8000);
  const Bytes second = korvane_test::encode_tone_mp3(48000, 1, 8000);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // Two frames at 44100 Hz, then frames at 48000 Hz.
  zrk::IO::FileReader frames(first);
  std::uint32_t twoFrames = 0;
  for (int i = 0; i < 2; i++) {
    frames.seek(twoFrames);
    twoFrames += ReadMPEGFrameInfo(frames).frameLength;
  }
  Bytes stream(first.begin(), first.begin() + twoFrames);
  stream.insert(stream.end(), second.begin(), second.end());
  CSoundFile module;
  zrk::IO::FileReader file(stream);
  ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, false));
  EXPECT_EQ(module.m_Samples[1].m_c5Rate, 44100u);
  EXPECT_EQ(module.m_Samples[1].m_length, 2u * 1152u);
}

constexpr std::uint32_t kOneDecoder = MP3FrameDecoder::kNever;

// The values of a whole stream, from a decoder that starts afresh every `framesPerDecoder` frames,
// and where its short frames cost more than `shortFrameCost` per frame; one decoder with neither.
std::vector<std::int16_t> DecodedValues(const Bytes& stream, std::uint32_t framesPerDecoder,
                                        std::uint32_t shortFrameCost = MP3FrameDecoder::kNever,
                                        std::uint64_t* restarts = nullptr) {
  MP3FrameDecoder decoder(reinterpret_cast<const std::byte*>(stream.data()), stream.size(), framesPerDecoder,
                          shortFrameCost);
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  std::vector<std::int16_t> values;
  while (decoder.DecodeFrame(*frame))
    values.insert(values.end(), frame->pcm.begin(), frame->pcm.begin() + static_cast<std::ptrdiff_t>(frame->values));
  if (restarts != nullptr)
    *restarts = decoder.Restarts();
  return values;
}

// Two minutes of the densest streams lame writes at its lowest rates (24 frames a byte at most)
// import whole, with the values of one decoder run over the whole stream. Decoders that start afresh
// every 50 frames (the import does so only where short frames cost past its bound) continue where
// the last one stopped: as one decoder for MPEG 1, within 1 and at a few values for MPEG 2 and 2.5.
TEST_F(MP3Streams, LowestRatesImportWholeAsOneDecoderDecodesThem) {
  struct Case {
    const char* what;
    const char* options;
    std::uint32_t rate;
    std::uint16_t channels;
    double amplitude;
    bool mpeg1;
  };
  const Case cases[] = {
      {"MPEG 2 layer III, 8 kbit/s, 24 kHz", "--cbr -b 8 -m m --resample 24", 24000, 1, 16384.0, false},
      {"VBR -V 9 silence at 24 kHz", "-V 9 --resample 24", 24000, 1, 0.0, false},
      {"MPEG 2.5 layer III, 8 kbit/s, 8 kHz, joint stereo", "--cbr -b 8 -m j --resample 8", 8000, 2, 16384.0, false},
      {"MPEG 1 layer III, 32 kbit/s, 48 kHz", "--cbr -b 32 -m m --resample 48", 48000, 1, 16384.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t frames = 120 * c.rate;
    const Bytes mp3 = korvane_test::encode_mp3(c.options, c.rate, c.channels, frames, c.amplitude);
    ASSERT_FALSE(mp3.empty());
    korvane_test::CapturingLog log;
    CSoundFile module;
    module.SetCustomLog(&log);
    zrk::IO::FileReader file(mp3);
    ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, false));
    EXPECT_TRUE(log.messages.empty());
    const SampleRecord& sample = module.m_Samples[1];
    EXPECT_EQ(sample.m_c5Rate, c.rate);
    EXPECT_GE(sample.m_length, frames);
    EXPECT_LE(sample.m_length, 25 * mp3.size());

    const std::vector<std::int16_t> whole = DecodedValues(mp3, kOneDecoder);
    const std::int16_t* imported = sample.Frames<std::int16_t>();
    ASSERT_EQ(whole.size(), std::size_t{sample.m_length} * c.channels);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), imported));
    const std::vector<std::int16_t> restarted = DecodedValues(mp3, 50);
    ASSERT_EQ(restarted.size(), whole.size());
    std::size_t differing = 0;
    int largest = 0;
    for (std::size_t i = 0; i < whole.size(); i++) {
      const int difference = std::abs(restarted[i] - whole[i]);
      largest = std::max(largest, difference);
      differing += difference != 0 ? 1 : 0;
    }
    EXPECT_LE(largest, 1);
    EXPECT_LE(differing, c.mpeg1 ? 0 : whole.size() / 1000);
  }
}

// Free-format frames written by hand hold up to 230 frames of audio a byte: they decode up to the
// MPEG frame that reaches the bound per byte.
TEST(MPEGFreeFormat, ShortestFramesAreCutAtTheBoundPerByte) {
  struct Case {
    const char* what;
    MpegLayer layer;
    bool stereo;
    std::size_t frameBytes;
    std::uint32_t framesPerFrame;
  };
  const Case cases[] = {
      {"layer I mono", MpegLayer::I, false, 5, 384},
      {"layer II stereo", MpegLayer::II, true, 5, 1152},
      {"layer III mono", MpegLayer::III, false, 21, 1152},
      {"layer III stereo, 32 frames a byte", MpegLayer::III, true, 36, 1152},
  };
  constexpr std::size_t count = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = korvane_test::silent_free_format_mpeg(c.layer, c.stereo, c.frameBytes, count);
    const std::uint64_t bound = kMaxMPEGFramesPerByte * stream.size();
    const std::uint64_t expected =
        std::min<std::uint64_t>(count, (bound + c.framesPerFrame - 1) / c.framesPerFrame) * c.framesPerFrame;
    CSoundFile module;
    zrk::IO::FileReader file(stream);
    ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, false));
    const SampleRecord& sample = module.m_Samples[1];
    EXPECT_EQ(sample.m_length, expected);
    EXPECT_EQ(sample.GetChannelCount(), c.stereo ? 2 : 1);
  }
}

// A limit ends decoding with the MPEG frame that reaches it; a stream that decodes never ends empty.
TEST(MPEGFreeFormat, DecodingEndsWithTheFrameThatReachesTheLimit) {
  const Bytes stream = korvane_test::silent_free_format_mpeg(MpegLayer::III, true, 36, 100);
  const struct {
    std::uint32_t limit, frames;
  } cases[] = {{0, 1152}, {1, 1152}, {1152, 1152}, {1153, 2304}, {5000, 5 * 1152}, {kWholeMPEGStream, 100 * 1152}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    CSoundFile module;
    zrk::IO::FileReader file(stream);
    ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, true, c.limit));
    EXPECT_EQ(module.m_Samples[1].m_length, c.frames);
  }
}

// A stream through every path that decodes it whole: imported as an MP3 file and as an MP3 in WAV
// file, as a SymMOD sample that is such a WAV file, and as an MO3 sample whose record claims 2^28
// frames. The frames each path keeps and the most heap it holds.
struct MpegPathResult {
  std::string path;
  std::uint64_t frames = 0;
  std::size_t peak = 0;
  std::vector<std::int16_t> values;  // with `keepValues`, the sample's values, interleaved
};

// With `only`, through that path alone.
std::vector<MpegPathResult> ThroughEveryMpegPath(const Bytes& stream, bool stereo, bool keepValues = false,
                                                 const std::string& only = {}) {
  const std::uint16_t channels = stereo ? 2 : 1;
  const Bytes wav = korvane_test::wav_file(korvane_test::wav_format(0x55, channels, 44100, 1, 0), stream);
  korvane_test::SymFileSpec symmod;
  symmod.samples = {wav};
  korvane_test::Mo3SampleSpec mo3Sample;
  mo3Sample.flags = static_cast<std::uint16_t>(0x1001 | (stereo ? 0x0400 : 0));  // MPEG, 16-bit
  mo3Sample.length = 0x0FFFFFFF;
  mo3Sample.data = stream;
  const std::pair<const char*, Bytes> modules[] = {
      {"SymMOD", korvane_test::build_symmod(symmod)},
      {"MO3", korvane_test::mo3_with_samples({mo3Sample})},
  };

  std::vector<MpegPathResult> results;
  const auto held = [](const CSoundFile& module) {
    const SampleRecord& sample = module.m_Samples[1];
    return sample.HasSampleData() ? std::uint64_t{sample.m_length} : 0;
  };
  const auto keep = [&](const CSoundFile& module, MpegPathResult& result) {
    const SampleRecord& sample = module.m_Samples[1];
    if (keepValues && result.frames != 0 && (sample.m_flags & SampleFlag16Bit))
      result.values.assign(sample.Frames<std::int16_t>(),
                           sample.Frames<std::int16_t>() + result.frames * sample.GetChannelCount());
  };
  const auto taken = [&](const char* path) { return only.empty() || only == path; };
  if (taken("MP3 file")) {
    MpegPathResult result;
    result.path = "MP3 file";
    const korvane_test::AllocationProbe probe;
    CSoundFile module;
    zrk::IO::FileReader file(stream);
    EXPECT_TRUE(ImportMP3SampleFile(module, 1, file, false));
    result.frames = held(module);
    result.peak = probe.peak();
    keep(module, result);
    results.push_back(std::move(result));
  }
  if (taken("MP3 in WAV")) {
    MpegPathResult result;
    result.path = "MP3 in WAV";
    const korvane_test::AllocationProbe probe;
    CSoundFile module;
    zrk::IO::FileReader file(wav);
    EXPECT_TRUE(module.ImportWAVSampleFile(1, file, false, nullptr));
    result.frames = held(module);
    result.peak = probe.peak();
    keep(module, result);
    results.push_back(std::move(result));
  }
  for (const auto& [name, bytes] : modules) {
    if (!taken(name))
      continue;
    MpegPathResult result;
    result.path = name;
    const korvane_test::AllocationProbe probe;
    const auto loaded = korvane_test::load_module(bytes);
    EXPECT_TRUE(loaded.ok) << name;
    result.frames = held(*loaded.sndFile);
    result.peak = probe.peak();
    keep(*loaded.sndFile, result);
    results.push_back(std::move(result));
  }
  return results;
}

// lame's streams at the lowest rates of each version, where frames are smallest and lean on the bit
// reservoir the most: 420 MPEG frames of the tone (10 s at 24 kHz).
struct LowRateStream {
  const char* what;
  const char* options;
  std::uint32_t rate;
  std::uint16_t channels;
};
constexpr LowRateStream kLowRateStreams[] = {
    {"MPEG 2, 24 kHz, 8 kbit/s, joint stereo", "--cbr -b 8 -m j --resample 24", 24000, 2},
    {"the same with CRC, 1 byte of main data a frame", "--cbr -b 8 -m j -p --resample 24", 24000, 2},
    {"MPEG 2, 24 kHz, 8 kbit/s, mono", "--cbr -b 8 -m m --resample 24", 24000, 1},
    {"MPEG 2, 22.05 kHz, VBR -V 9, stereo", "-V 9 -m s --resample 22.05", 22050, 2},
    {"MPEG 2.5, 8 kHz, 8 kbit/s, stereo", "--cbr -b 8 -m s --resample 8", 8000, 2},
    {"MPEG 2.5, 12 kHz, VBR -V 9, mono", "-V 9 -m m --resample 12", 12000, 1},
    {"MPEG 1, 48 kHz, 32 kbit/s, joint stereo", "--cbr -b 32 -m j --resample 48", 48000, 2},
    {"MPEG 1, 32 kHz, VBR -V 9, mono", "-V 9 -m m --resample 32", 32000, 1},
};

// Encoded once for all the tests of the process.
const Bytes& LowRateStreamBytes(std::size_t row) {
  static std::array<Bytes, std::size(kLowRateStreams)> streams;
  const LowRateStream& c = kLowRateStreams[row];
  if (streams[row].empty())
    streams[row] = korvane_test::encode_mp3(c.options, c.rate, c.channels, 420 * (c.rate >= 32000 ? 1152 : 576));
  return streams[row];
}

// The same values, value for value; otherwise how many differ and by how much.
testing::AssertionResult SameValues(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::size_t differing = 0;
  int largest = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); i++) {
    differing += a[i] != b[i] ? 1 : 0;
    largest = std::max(largest, std::abs(a[i] - b[i]));
  }
  if (differing == 0 && a.size() == b.size())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " values differ, by up to " << largest << " (" << a.size()
                                     << " values against " << b.size() << ")";
}

int LargestDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); i++)
    largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

std::vector<MpegPathResult> ThroughEveryMpegPathAsOneDecoder(const Bytes& stream, bool stereo,
                                                             const std::string& only = {}) {
  const MP3FrameDecoder::RestartScope scope(kOneDecoder, kOneDecoder);
  return ThroughEveryMpegPath(stream, stereo, true, only);
}

// Decoders that start afresh every `framesPerDecoder` frames, and where short frames cost more than
// `shortFrameCost`, give the values of one decoder for the whole stream (`whole`), frame for frame,
// within 1.
void ExpectRestartsDecodeAsOneDecoder(const Bytes& stream, std::uint32_t framesPerDecoder,
                                      const std::vector<std::int16_t>& whole,
                                      std::uint32_t shortFrameCost = MP3FrameDecoder::kNever) {
  SCOPED_TRACE(std::to_string(framesPerDecoder) + " frames per decoder, short frame cost " +
               std::to_string(shortFrameCost));
  const std::vector<std::int16_t> restarted = DecodedValues(stream, framesPerDecoder, shortFrameCost);
  EXPECT_EQ(restarted.size(), whole.size());
  EXPECT_LE(LargestDifference(restarted, whole), 1);
}

// Every path keeps, with decoders that start afresh every `framesPerDecoder` frames, the values it
// keeps with one decoder for the whole stream, within 1 (the SymMOD reader splits a stereo sample in
// two and normalises it to full scale, which makes a difference of 1 in the tone at half scale 2).
void ExpectRestartsKeepOneDecodersValues(const Bytes& stream, bool stereo, std::uint32_t framesPerDecoder) {
  const std::vector<MpegPathResult> whole = ThroughEveryMpegPathAsOneDecoder(stream, stereo);
  const std::vector<MpegPathResult> restarted = [&] {
    const MP3FrameDecoder::RestartScope scope(framesPerDecoder);
    return ThroughEveryMpegPath(stream, stereo, true);
  }();
  ASSERT_EQ(whole.size(), restarted.size());
  const std::vector<std::int16_t> reference = DecodedValues(stream, kOneDecoder);
  EXPECT_EQ(whole[0].values, reference);
  for (std::size_t path = 0; path < whole.size(); path++) {
    SCOPED_TRACE(whole[path].path);
    EXPECT_GE(whole[path].values.size() * (stereo ? 2 : 1), reference.size());
    EXPECT_EQ(restarted[path].values.size(), whole[path].values.size());
    EXPECT_LE(LargestDifference(restarted[path].values, whole[path].values), whole[path].path == "SymMOD" ? 2 : 1);
  }
}

// Decoders that start afresh every 16 frames give one decoder's values, within 1, on every path that
// imports a whole stream: each fresh decoder first decodes, without output, the frames whose main
// data the bit reservoir of the frames after the seam still holds (up to 255 with CRC at 8 kbit/s)
// and those the filter banks still hold.
TEST_F(MP3Streams, RestartingDecodersGiveOneDecodersValuesOnEveryPath) {
  for (std::size_t row = 0; row < std::size(kLowRateStreams); row++) {
    const LowRateStream& c = kLowRateStreams[row];
    SCOPED_TRACE(c.what);
    const Bytes& mp3 = LowRateStreamBytes(row);
    ASSERT_FALSE(mp3.empty());
    ExpectRestartsKeepOneDecodersValues(mp3, c.channels == 2, 16);
  }
}

// A stream that ends one frame after a seam, where the fresh decoder's reservoir matters most (its
// frames reach 80 to 255 frames back): the last frame holds the audio one decoder gives.
TEST_F(MP3Streams, StreamCutOneFrameAfterASeamEndsWithItsAudio) {
  constexpr std::uint32_t framesPerDecoder = 300;
  for (std::size_t row = 0; row < std::size(kLowRateStreams); row++) {
    const LowRateStream& c = kLowRateStreams[row];
    SCOPED_TRACE(c.what);
    const Bytes& mp3 = LowRateStreamBytes(row);
    ASSERT_FALSE(mp3.empty());
    zrk::IO::FileReader frames(mp3);
    std::size_t end = 0;
    std::uint32_t lastValues = 0;
    for (std::uint32_t i = 0; i <= framesPerDecoder; i++) {
      frames.seek(end);
      const MPEGFrameInfo info = ReadMPEGFrameInfo(frames);
      ASSERT_TRUE(info.valid);
      end += info.frameLength;
      lastValues = info.sampleValues;
    }
    const Bytes cut(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<std::int16_t> whole = DecodedValues(cut, kOneDecoder);
    ASSERT_EQ(whole.size(), std::size_t{framesPerDecoder + 1} * lastValues);
    EXPECT_GT(*std::max_element(whole.end() - lastValues, whole.end()), 1000);
    EXPECT_LE(LargestDifference(DecodedValues(cut, framesPerDecoder), whole), 1);
    ExpectRestartsKeepOneDecodersValues(cut, c.channels == 2, framesPerDecoder);
  }
}

// Real streams cut anywhere and decoded by decoders that start afresh every 1 to 400 frames give one
// decoder's values within 1. CI runs the fixed seeds; KORVANE_MPEG_SEEDS and KORVANE_MPEG_FIRST_SEED
// run others.
TEST_F(MP3Streams, RandomCutsAndSeamsDecodeAsOneDecoder) {
  korvane_test::for_each_seed("KORVANE_MPEG", 1, 24, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const std::size_t row = random() % std::size(kLowRateStreams);
    SCOPED_TRACE(kLowRateStreams[row].what);
    const Bytes& mp3 = LowRateStreamBytes(row);
    ASSERT_FALSE(mp3.empty());
    const Bytes cut(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(1 + random() % mp3.size()));
    ExpectRestartsDecodeAsOneDecoder(cut, static_cast<std::uint32_t>(1 + random() % 400),
                                     DecodedValues(cut, kOneDecoder));
  });
}

// Where each frame of a stream of whole frames begins.
std::vector<std::size_t> FrameOffsets(const Bytes& stream) {
  std::vector<std::size_t> offsets;
  zrk::IO::FileReader frames(stream);
  for (std::size_t offset = 0;;) {
    frames.seek(offset);
    const MPEGFrameInfo info = ReadMPEGFrameInfo(frames);
    if (!info.valid || info.frameLength == 0 || offset + info.frameLength > stream.size())
      return offsets;
    offsets.push_back(offset);
    offset += info.frameLength;
  }
}

// A dropout: frames `first` to `first + count - 1` keep their headers; their side information and
// main data are zeros.
Bytes WithZeroedFrames(Bytes stream, std::size_t first, std::size_t count) {
  const std::vector<std::size_t> offsets = FrameOffsets(stream);
  for (std::size_t i = first; i < first + count && i + 1 < offsets.size(); i++)
    std::fill(stream.begin() + static_cast<std::ptrdiff_t>(offsets[i] + 4),
              stream.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]), 0);
  return stream;
}

// Where a layer III frame's side information lies: its first byte (behind the header and the CRC),
// its size, the width of main_data_begin, and where the first granule's window-switching flag is
// (behind main_data_begin, the private bits, MPEG 1's scfsi, and the granule's part2_3_length,
// big_values, global_gain and scalefac_compress).
struct SideInformation {
  std::size_t at, size;
  unsigned beginBits, windowSwitchingBit;
};

SideInformation SideInformationOf(const std::uint8_t* frame) {
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
  const bool mono = (frame[3] >> 6) == 3;
  const std::size_t at = (frame[1] & 1) == 0 ? 6 : 4;
  if (mpeg1)
    return {at, mono ? 17u : 32u, 9, mono ? 9 + 5 + 4 + 33u : 9 + 3 + 8 + 33u};
  return {at, mono ? 9u : 17u, 8, mono ? 8 + 1 + 38u : 8 + 2 + 38u};
}

// Bits from `bit` on, the most significant first, as MPEG packs them.
void PutBits(std::uint8_t* bytes, unsigned bit, unsigned count, std::uint32_t value) {
  for (unsigned i = 0; i < count; i++, bit++) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    bytes[bit / 8] =
        static_cast<std::uint8_t>((value >> (count - 1 - i)) & 1 ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
  }
}

// Frames `first` to `first + count - 1` of a layer III stream switch windows with block type 0 in
// their first granule, side information libmpg123 refuses after it has counted the frame's main
// data into its reservoir and before it copies the reservoir's bytes: the frames decode to silence.
Bytes WithBlockTypeZero(Bytes stream, std::size_t first, std::size_t count) {
  const std::vector<std::size_t> offsets = FrameOffsets(stream);
  for (std::size_t i = first; i < first + count && i < offsets.size(); i++) {
    std::uint8_t* frame = stream.data() + offsets[i];
    const SideInformation side = SideInformationOf(frame);
    PutBits(frame + side.at, side.windowSwitchingBit, 3, 0b100);  // the flag, block type 0
  }
  return stream;
}

// A frame of a layer or version (the header's version bits: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1) other than
// the stream's, with its rate index and channel mode and a body of pseudo-random bytes.
class ForeignFrames {
public:
  ForeignFrames(const Bytes& stream, std::uint8_t version, MpegLayer layer, std::uint8_t bitRateIndex,
                std::uint32_t seed)
      : m_frame{0xFF, static_cast<std::uint8_t>(0xE1 | version << 3 | static_cast<std::uint8_t>(layer) << 1),
                static_cast<std::uint8_t>(bitRateIndex << 4 | (stream[2] & 0x0C)),
                static_cast<std::uint8_t>(stream[3] & 0xC0)},
        m_random(seed) {
    m_frame.resize(64);
    zrk::IO::FileReader reader(m_frame);
    m_frame.resize(ReadMPEGFrameInfo(reader).frameLength);
  }
  void AppendTo(Bytes& bytes) {
    std::generate(m_frame.begin() + 4, m_frame.end(), [&] { return static_cast<std::uint8_t>(m_random()); });
    bytes.insert(bytes.end(), m_frame.begin(), m_frame.end());
  }

private:
  Bytes m_frame;
  std::mt19937 m_random;
};

// `count` such frames put in before frame `at`: two streams spliced together. With `between`, one
// after each of the `count` frames from `at` on instead: frames whose next is of another layer.
Bytes WithForeignFrames(const Bytes& stream, std::size_t at, std::size_t count, ForeignFrames foreign,
                        bool between = false) {
  const std::vector<std::size_t> offsets = FrameOffsets(stream);
  const auto offset = [&](std::size_t frame) {
    return stream.begin() + static_cast<std::ptrdiff_t>(frame < offsets.size() ? offsets[frame] : stream.size());
  };
  Bytes spliced(stream.begin(), offset(at));
  for (std::size_t i = 0; i < count; i++) {
    if (between)
      spliced.insert(spliced.end(), offset(at + i), offset(at + i + 1));
    foreign.AppendTo(spliced);
  }
  spliced.insert(spliced.end(), offset(between ? at + count : at), stream.end());
  return spliced;
}

// An 8 kHz mono stream of 8 kbit/s (MPEG 2.5, 72-byte frames with 59 bytes of main data, which reach
// about 240 bytes back) of 600 frames, damaged from frame 150 on: a dropout, or frames of another
// layer or version spliced in.
struct DamagedStream {
  const char* what;
  Bytes stream;
  bool reference;  // mpg123 decodes it as one stream (it carries on past a change of rate)
};

std::vector<DamagedStream> DamagedStreams() {
  const Bytes mp3 = korvane_test::encode_mp3("--cbr -b 8 -m m --resample 8", 8000, 1, 600 * 576);
  if (mp3.empty())
    return {};
  return {
      {"frames 150 to 249 without side information and main data", WithZeroedFrames(mp3, 150, 100), true},
      {"block type 0 in frames 150 to 199", WithBlockTypeZero(mp3, 150, 50), true},
      {"100 MPEG 2.5 layer I frames before frame 150",
       WithForeignFrames(mp3, 150, 100, ForeignFrames(mp3, 0, MpegLayer::I, 1, 83)), true},
      {"40 MPEG 2.5 layer II frames before frame 150",
       WithForeignFrames(mp3, 150, 40, ForeignFrames(mp3, 0, MpegLayer::II, 4, 84)), true},
      {"a layer I frame after each of frames 150 to 199",
       WithForeignFrames(mp3, 150, 50, ForeignFrames(mp3, 0, MpegLayer::I, 1, 85), true), true},
      {"MPEG 2 layer III frames from frame 150 on, at another rate",
       WithForeignFrames(mp3, 150, 20, ForeignFrames(mp3, 2, MpegLayer::III, 2, 86)), false},
  };
}

// Restarts at every place in and around the damage (the first restart at frame `framesPerDecoder`,
// and every 7 or 16 frames) give the values of one decoder, frame for frame, and one decoder gives
// mpg123's.
TEST_F(MP3Streams, RestartsInDamagedFramesDecodeAsOneDecoder) {
  const std::vector<DamagedStream> streams = DamagedStreams();
  ASSERT_FALSE(streams.empty());
  const bool reference = korvane_test::mpg123_available();
  for (const DamagedStream& damaged : streams) {
    SCOPED_TRACE(damaged.what);
    const std::vector<std::int16_t> whole = DecodedValues(damaged.stream, kOneDecoder);
    ASSERT_GE(whole.size(), 150u * 576u);
    if (reference && damaged.reference) {
      const std::vector<std::int16_t> mpg123 = korvane_test::reference_decode_mp3(damaged.stream);
      EXPECT_EQ(mpg123.size(), whole.size());
      EXPECT_LE(LargestDifference(mpg123, whole), 1);
    }
    for (const std::uint32_t framesPerDecoder :
         {7u, 16u, 148u, 150u, 151u, 160u, 175u, 189u, 190u, 200u, 240u, 249u, 250u, 251u, 253u, 256u, 260u})
      ExpectRestartsDecodeAsOneDecoder(damaged.stream, framesPerDecoder, whole);
  }
}

// The same on every path that imports a whole stream, with seams every 16 frames (in the damage) and
// at frame 251 (just after it).
TEST_F(MP3Streams, RestartsInDamagedFramesGiveOneDecodersValuesOnEveryPath) {
  const std::vector<DamagedStream> streams = DamagedStreams();
  ASSERT_FALSE(streams.empty());
  for (const DamagedStream& damaged : streams) {
    SCOPED_TRACE(damaged.what);
    for (const std::uint32_t framesPerDecoder : {16u, 251u}) {
      SCOPED_TRACE(framesPerDecoder);
      ExpectRestartsKeepOneDecodersValues(damaged.stream, false, framesPerDecoder);
    }
  }
}

// lame's streams at their lowest rates with block type 0 in frames 200 to 249, whose main data
// libmpg123 counts into its reservoir without copying the reservoir's bytes, decoded by decoders
// that start afresh every 1, 3 or 16 frames, or 20 or 80 frames after the run: one decoder's values
// within 1, which are mpg123's.
TEST_F(MP3Streams, BlockTypeZeroBeforeSeamsDecodesAsOneDecoder) {
  const bool reference = korvane_test::mpg123_available();
  for (std::size_t row = 0; row < std::size(kLowRateStreams); row++) {
    SCOPED_TRACE(kLowRateStreams[row].what);
    const Bytes stream = WithBlockTypeZero(LowRateStreamBytes(row), 200, 50);
    const std::vector<std::int16_t> whole = DecodedValues(stream, kOneDecoder);
    if (reference) {
      EXPECT_TRUE(SameValues(korvane_test::reference_decode_mp3(stream), whole));
    }
    for (const std::uint32_t framesPerDecoder : {1u, 3u, 16u, 270u, 330u})
      ExpectRestartsDecodeAsOneDecoder(stream, framesPerDecoder, whole);
  }
}

// lame's streams at their lowest rates with up to three runs of up to 150 frames without side
// information and main data, with block type 0 in their side information (one time in six each), or
// of frames of the other layers, one after each frame (one in six) or spliced in (three in six),
// decoded by decoders that start afresh every 1 to 300 frames, and by decoders that start afresh
// where short frames cost more than 16 to 64 per frame read: one decoder's values within 1, frame
// for frame. CI runs the fixed seeds; KORVANE_MPEG_DAMAGE_SEEDS and KORVANE_MPEG_DAMAGE_FIRST_SEED
// run others.
TEST_F(MP3Streams, RandomDamageAndSeamsDecodeAsOneDecoder) {
  korvane_test::for_each_seed("KORVANE_MPEG_DAMAGE", 1, 24, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const std::size_t row = random() % std::size(kLowRateStreams);
    SCOPED_TRACE(kLowRateStreams[row].what);
    Bytes stream = LowRateStreamBytes(row);
    ASSERT_FALSE(stream.empty());
    const std::uint8_t version = (stream[1] >> 3) & 3;
    for (std::uint64_t runs = 1 + random() % 3; runs > 0; runs--) {
      const std::size_t frames = FrameOffsets(stream).size();
      const std::size_t at = random() % frames;
      const std::size_t count = 1 + random() % 150;
      const std::uint64_t kind = random() % 6;
      SCOPED_TRACE(std::to_string(count) + " damaged frames of kind " + std::to_string(kind) + " at " +
                   std::to_string(at));
      const ForeignFrames foreign(stream, version, random() % 2 == 0 ? MpegLayer::I : MpegLayer::II,
                                  static_cast<std::uint8_t>(1 + random() % 14), static_cast<std::uint32_t>(random()));
      stream = kind == 0   ? WithZeroedFrames(stream, at, count)
               : kind == 5 ? WithBlockTypeZero(stream, at, count)
                           : WithForeignFrames(stream, at, count, foreign, kind == 1);
    }
    const std::vector<std::int16_t> whole = DecodedValues(stream, kOneDecoder);
    ExpectRestartsDecodeAsOneDecoder(stream, static_cast<std::uint32_t>(1 + random() % 300), whole);
    ExpectRestartsDecodeAsOneDecoder(stream, kOneDecoder, whole, static_cast<std::uint32_t>(16 + random() % 49));
  });
}

// Frames `first` to `first + count - 1` of a layer III stream point a random number of bytes back for
// their main data (main_data_begin: 9 bits in MPEG 1, 8 in MPEG 2 and 2.5, behind the CRC), so that
// they read what libmpg123's buffers still hold from frames long before.
Bytes WithRandomMainDataBegin(Bytes stream, std::size_t first, std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::vector<std::size_t> offsets = FrameOffsets(stream);
  for (std::size_t i = first; i < first + count && i < offsets.size(); i++) {
    std::uint8_t* frame = stream.data() + offsets[i];
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    std::uint8_t* begin = frame + ((frame[1] & 1) == 0 ? 6 : 4);
    const std::uint32_t value = random() % (mpeg1 ? 512u : 256u);
    if (mpeg1) {
      begin[0] = static_cast<std::uint8_t>(value >> 1);
      begin[1] = static_cast<std::uint8_t>((begin[1] & 0x7F) | (value & 1) << 7);
    } else {
      begin[0] = static_cast<std::uint8_t>(value);
    }
  }
  return stream;
}

// Frames `first` to `first + count - 1` of a layer III stream with random side information behind
// the main_data_begin the encoder wrote.
Bytes WithRandomSideInformation(Bytes stream, std::size_t first, std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::vector<std::size_t> offsets = FrameOffsets(stream);
  for (std::size_t i = first; i < first + count && i < offsets.size(); i++) {
    std::uint8_t* frame = stream.data() + offsets[i];
    const SideInformation side = SideInformationOf(frame);
    const auto bits = static_cast<unsigned>(side.size * 8);
    for (unsigned bit = side.beginBits; bit < bits; bit += 8)
      PutBits(frame + side.at, bit, std::min(8u, bits - bit), random());
  }
  return stream;
}

// 400 s of lame's streams with CRC at the lowest rates, whose frames seldom decode short: at 24 kHz
// and 8 kbit/s with window switching and block type 0 in frames 8,122 to 8,171, and at 48 kHz and
// 32 kbit/s with random side information in frames 15,088 to 15,137. Every path imports them as one
// decoder decodes them, value for value, and one decoder gives mpg123's values.
TEST_F(MP3Streams, LongStreamsWithFewShortFramesImportAsOneDecoderOnEveryPath) {
  struct Case {
    const char* what;
    const char* options;
    std::uint32_t rate;
    std::size_t first;
    bool blockTypeZero;
  };
  const Case cases[] = {
      {"MPEG 2, 24 kHz, block type 0", "--cbr -b 8 -m j -p --resample 24", 24000, 8122, true},
      {"MPEG 1, 48 kHz, random side information", "--cbr -b 32 -m j -p --resample 48", 48000, 15088, false},
  };
  const bool reference = korvane_test::mpg123_available();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes mp3 = korvane_test::encode_mp3(c.options, c.rate, 2, 400 * c.rate);
    ASSERT_GE(FrameOffsets(mp3).size(), 16600u);
    const Bytes stream =
        c.blockTypeZero ? WithBlockTypeZero(mp3, c.first, 50) : WithRandomSideInformation(mp3, c.first, 50, 11);
    const std::vector<std::int16_t> whole = DecodedValues(stream, kOneDecoder);
    if (reference) {
      EXPECT_TRUE(SameValues(korvane_test::reference_decode_mp3(stream), whole));
    }
    for (const MpegPathResult& imported : ThroughEveryMpegPath(stream, true, true)) {
      SCOPED_TRACE(imported.path);
      // The SymMOD reader splits a stereo sample in two and normalises it.
      EXPECT_TRUE(SameValues(imported.values, imported.path == "SymMOD"
                                                  ? ThroughEveryMpegPathAsOneDecoder(stream, true, "SymMOD")[0].values
                                                  : whole));
    }
  }
}

// lame's streams with CRC whose frames carry the least main data (MPEG 2: a byte a frame; MPEG 1:
// 32 kbit/s at 48 kHz), 1,400 frames long: a damaged frame there can read bytes that came from
// frames hundreds of frames before it.
struct ReservoirStream {
  const char* what;
  const char* options;
  std::uint32_t rate;
};
constexpr ReservoirStream kReservoirStreams[] = {
    {"MPEG 2, 24 kHz, 8 kbit/s, joint stereo, CRC", "--cbr -b 8 -m j -p --resample 24", 24000},
    {"MPEG 1, 48 kHz, 32 kbit/s, joint stereo, CRC", "--cbr -b 32 -m j -p --resample 48", 48000},
};
constexpr std::size_t kReservoirStreamFrames = 1400;

const Bytes& ReservoirStreamBytes(std::size_t row) {
  static std::array<Bytes, std::size(kReservoirStreams)> streams;
  const ReservoirStream& c = kReservoirStreams[row];
  if (streams[row].empty())
    streams[row] =
        korvane_test::encode_mp3(c.options, c.rate, 2, kReservoirStreamFrames * (c.rate >= 32000 ? 1152 : 576));
  return streams[row];
}

// A run of 100 frames with random reservoir pointers just before, at, in and just after a seam, and
// seams every 16 frames through it: every frame, the valid frames after the run among them, has one
// decoder's values within 1, on every path that imports a whole stream, and one decoder has mpg123's.
TEST_F(MP3Streams, ShortRunsOfRandomReservoirPointersAroundSeams) {
  const bool reference = korvane_test::mpg123_available();
  for (std::size_t row = 0; row < std::size(kReservoirStreams); row++) {
    SCOPED_TRACE(kReservoirStreams[row].what);
    const Bytes& mp3 = ReservoirStreamBytes(row);
    ASSERT_GE(FrameOffsets(mp3).size(), kReservoirStreamFrames);
    for (const std::uint32_t first : {1000u, 1031u, 1070u, 1100u}) {
      SCOPED_TRACE("frames " + std::to_string(first) + " to " + std::to_string(first + 99));
      const Bytes damaged = WithRandomMainDataBegin(mp3, first, 100, static_cast<std::uint32_t>(first + row));
      const std::vector<std::int16_t> whole = DecodedValues(damaged, kOneDecoder);
      if (reference) {
        const std::vector<std::int16_t> mpg123 = korvane_test::reference_decode_mp3(damaged);
        EXPECT_EQ(mpg123.size(), whole.size());
        EXPECT_LE(LargestDifference(mpg123, whole), 1);
      }
      for (const std::uint32_t framesPerDecoder : {1000u, 1040u, 1080u, 1100u})
        ExpectRestartsDecodeAsOneDecoder(damaged, framesPerDecoder, whole);
      if (first == 1031) {
        ExpectRestartsDecodeAsOneDecoder(damaged, 16, whole);
        ExpectRestartsKeepOneDecodersValues(damaged, true, 1040);
      }
    }
  }
}

// `count` MPEG 1 frames at 48 kHz in stereo of `layer` and `bitRateIndex` with pseudo-random bodies:
// at low bit rates most are too short for the bit allocation they read, and give the synthesis
// filter only some of their slots.
Bytes RandomBodyFrames(MpegLayer layer, std::uint8_t bitRateIndex, std::size_t count, std::uint32_t seed) {
  const Bytes stream48kHz = {0xFF, 0xFD, 0x04, 0x00};
  ForeignFrames frames(stream48kHz, 3, layer, bitRateIndex, seed);
  Bytes stream;
  for (std::size_t i = 0; i < count; i++)
    frames.AppendTo(stream);
  return stream;
}

// Such frames decoded by decoders that start afresh every 1 to 16 frames: one decoder's values
// within 1 (a fresh decoder goes back as far as the frames that surely gave the filter its 16
// slots), on every path, and one decoder has mpg123's.
TEST(MPEGShortFrames, LayerIAndIIFramesWithRandomBodiesDecodeAsOneDecoder) {
  struct Case {
    MpegLayer layer;
    std::uint8_t bitRateIndex;
  };
  const bool reference = korvane_test::mpg123_available();
  for (const Case c : {Case{MpegLayer::II, 1}, Case{MpegLayer::II, 4}, Case{MpegLayer::II, 8}, Case{MpegLayer::I, 2}}) {
    SCOPED_TRACE("layer bits " + std::to_string(static_cast<int>(c.layer)) + ", bit rate index " +
                 std::to_string(c.bitRateIndex));
    const Bytes stream = RandomBodyFrames(c.layer, c.bitRateIndex, 200, 7);
    const std::vector<std::int16_t> whole = DecodedValues(stream, kOneDecoder);
    ASSERT_GE(whole.size(), 200u * 384u * 2u);
    if (reference) {
      EXPECT_LE(LargestDifference(korvane_test::reference_decode_mp3(stream), whole), 1);
    }
    for (const std::uint32_t framesPerDecoder : {1u, 3u, 7u, 16u})
      ExpectRestartsDecodeAsOneDecoder(stream, framesPerDecoder, whole);
    if (c.bitRateIndex == 4)
      ExpectRestartsKeepOneDecodersValues(stream, true, 7);
  }
}

// The streams above with one or two runs of 1 to 150 frames with random reservoir pointers, or of
// short layer I or II frames with random bodies spliced in, from frame 700 on, decoded by decoders
// that start afresh every 1 to 64 frames or every 600 to 1,300 (so that seams fall before, in and
// after the runs), and where short frames cost more than 16 to 64 per frame read: one decoder's values
// within 1, frame for frame. CI runs the fixed seeds;
// KORVANE_MPEG_POINTER_SEEDS and KORVANE_MPEG_POINTER_FIRST_SEED run others.
TEST_F(MP3Streams, RandomReservoirPointersAndSeamsDecodeAsOneDecoder) {
  korvane_test::for_each_seed("KORVANE_MPEG_POINTER", 1, 32, [](std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::size_t row = random() % 3 == 0 ? 1 : 0;
    Bytes stream = ReservoirStreamBytes(row);
    ASSERT_FALSE(stream.empty());
    std::string damage = "seed " + std::to_string(seed) + ", " + kReservoirStreams[row].what;
    for (std::uint64_t runs = 1 + random() % 2; runs > 0; runs--) {
      const std::size_t at = 700 + random() % 600;
      const std::size_t count = 1 + random() % 150;
      const bool pointers = random() % 4 != 0;
      damage += "; " + std::to_string(count) + (pointers ? " random reservoir pointers" : " short frames") + " at " +
                std::to_string(at);
      const ForeignFrames foreign(stream, 3, random() % 2 == 0 ? MpegLayer::I : MpegLayer::II,
                                  static_cast<std::uint8_t>(1 + random() % 4), static_cast<std::uint32_t>(random()));
      stream = pointers ? WithRandomMainDataBegin(stream, at, count, static_cast<std::uint32_t>(random()))
                        : WithForeignFrames(stream, at, count, foreign);
    }
    SCOPED_TRACE(damage);
    const std::uint64_t interval = random() % 2 == 0 ? 1 + random() % 64 : 600 + random() % 700;
    const std::vector<std::int16_t> whole = DecodedValues(stream, kOneDecoder);
    ExpectRestartsDecodeAsOneDecoder(stream, static_cast<std::uint32_t>(interval), whole);
    ExpectRestartsDecodeAsOneDecoder(stream, kOneDecoder, whole, static_cast<std::uint32_t>(16 + random() % 49));
  });
}

// Where the frames that may have decoded short cost a decoder more than the bound per frame read
// (made small here), a fresh decoder takes over: in runs of refused or random side information and in
// layer II frames too short for their bit allocation, within 1. At the import's
// bound the same streams decode as one decoder.
TEST_F(MP3Streams, ShortFramesPastTheBoundStartAFreshDecoder) {
  struct Case {
    const char* what;
    Bytes stream;
    std::uint32_t shortFrameCost;
    int tolerance;
  };
  const Case cases[] = {
      {"block type 0 in frames 200 to 249", WithBlockTypeZero(LowRateStreamBytes(7), 200, 50), 4, 1},
      {"random side information in frames 700 to 999", WithRandomSideInformation(ReservoirStreamBytes(0), 700, 300, 5),
       8, 1},
      {"layer II frames too short for their bit allocation", RandomBodyFrames(MpegLayer::II, 4, 400, 7), 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::int16_t> whole = DecodedValues(c.stream, kOneDecoder);
    std::uint64_t restarts = 0;
    const std::vector<std::int16_t> restarted = DecodedValues(c.stream, kOneDecoder, c.shortFrameCost, &restarts);
    EXPECT_GT(restarts, 0u);
    EXPECT_EQ(restarted.size(), whole.size());
    if (c.tolerance == 0) {
      EXPECT_TRUE(SameValues(restarted, whole));
    }
    EXPECT_LE(LargestDifference(restarted, whole), c.tolerance);
    EXPECT_TRUE(SameValues(DecodedValues(c.stream, kOneDecoder, MP3FrameDecoder::kShortFrameCost, &restarts), whole));
    EXPECT_EQ(restarts, 0u);
  }
}

// lame's streams of hits with digital silence between them. Only a granule that carries main data
// can decode short, so the frames before each hit, whose granules carry its onset and give silence,
// are all that counts toward the bound, and the silent frames do not: at a small bound these streams
// decode as one decoder, value for value, with mpg123's values.
struct SilenceStream {
  const char* what;
  const char* options;
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint32_t seconds;
  std::uint32_t shortFrameCost;
};
constexpr SilenceStream kSilenceStreams[] = {
    {"MPEG 1, 48 kHz, 128 kbit/s, stereo", "--cbr -b 128", 48000, 2, 40, 64},
    {"MPEG 2.5, 11,025 Hz, VBR -V 7, mono", "-V 7", 11025, 1, 90, 256},
};

const Bytes& SilenceStreamBytes(std::size_t row) {
  static std::array<Bytes, std::size(kSilenceStreams)> streams;
  const SilenceStream& c = kSilenceStreams[row];
  if (streams[row].empty())
    streams[row] = korvane_test::encode_hits_mp3(c.options, c.rate, c.channels, c.seconds * c.rate);
  return streams[row];
}

TEST_F(MP3Streams, SilenceBetweenSoundDecodesAsOneDecoder) {
  const bool reference = korvane_test::mpg123_available();
  const char* options = "--cbr -b 8 -m j -p --resample 24";
  const Bytes tone = korvane_test::encode_mp3(options, 24000, 2, 150 * 576);
  const Bytes silence = korvane_test::encode_mp3(options, 24000, 2, 600 * 576, 0.0);
  Bytes silenceBetweenTones = tone;
  silenceBetweenTones.insert(silenceBetweenTones.end(), silence.begin(), silence.end());
  silenceBetweenTones.insert(silenceBetweenTones.end(), tone.begin(), tone.end());
  struct Case {
    std::string what;
    const Bytes* stream;
    std::uint32_t shortFrameCost;
  };
  std::vector<Case> cases = {{"silence between tones, MPEG 2 with CRC", &silenceBetweenTones, 16}};
  for (std::size_t row = 0; row < std::size(kSilenceStreams); row++)
    cases.push_back({kSilenceStreams[row].what, &SilenceStreamBytes(row), kSilenceStreams[row].shortFrameCost});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.stream->empty());
    const std::vector<std::int16_t> whole = DecodedValues(*c.stream, kOneDecoder);
    if (reference) {
      EXPECT_TRUE(SameValues(korvane_test::reference_decode_mp3(*c.stream), whole));
    }
    std::uint64_t restarts = 0;
    EXPECT_TRUE(SameValues(DecodedValues(*c.stream, kOneDecoder, c.shortFrameCost, &restarts), whole));
    EXPECT_EQ(restarts, 0u);
  }
}

// A granule that fails to decode ("dequantization failed") gives the synthesis filter none of its
// slots, and the filter's window phase stays where it was (here the second of frame 108 of the hits
// at 48 kHz, inside a hit, from main_data_begin 100): it then stands where no later frame of MPEG 1
// starts a fresh decoder. Fresh decoders that take over near it start before it, and those that take
// over far after it (the seams from frame 1,200 on) are first moved to that phase; both give one
// decoder's values, value for value.
TEST_F(MP3Streams, SeamsAfterAGranuleThatFailedDecodeAsOneDecoder) {
  const Bytes& hits = SilenceStreamBytes(0);
  ASSERT_FALSE(hits.empty());
  const std::vector<std::size_t> offsets = FrameOffsets(hits);
  ASSERT_GT(offsets.size(), 1600u);
  Bytes damaged = hits;
  std::uint8_t* begin = damaged.data() + offsets[108] + 4;
  begin[0] = 100 >> 1;
  begin[1] = static_cast<std::uint8_t>(begin[1] & 0x7F);
  const std::vector<std::int16_t> whole = DecodedValues(damaged, kOneDecoder);
  if (korvane_test::mpg123_available()) {
    EXPECT_TRUE(SameValues(korvane_test::reference_decode_mp3(damaged), whole));
  }
  for (const std::uint32_t framesPerDecoder : {400u, 700u}) {
    SCOPED_TRACE(std::to_string(framesPerDecoder) + " frames per decoder");
    EXPECT_TRUE(SameValues(DecodedValues(damaged, framesPerDecoder), whole));
  }
}

// The hits at 48 kHz with a random main_data_begin in one frame inside a hit (whose granules then
// read other bytes, and may fail to decode), and one seam 1,030 to 1,330 frames after it, past the
// frames a fresh decoder may prime: one decoder's values, value for value. CI runs the fixed seeds;
// KORVANE_MPEG_FAR_SEEDS and KORVANE_MPEG_FAR_FIRST_SEED run others.
TEST_F(MP3Streams, SeamsFarAfterDamageInSoundDecodeAsOneDecoder) {
  const Bytes& hits = SilenceStreamBytes(0);
  ASSERT_FALSE(hits.empty());
  const std::vector<std::int16_t> clean = DecodedValues(hits, kOneDecoder);
  constexpr std::size_t kFrameValues = 1152 * 2;
  const auto sounds = [&](std::size_t frame) {
    const std::size_t end = std::min(clean.size(), (frame + 1) * kFrameValues);
    return std::any_of(clean.begin() + static_cast<std::ptrdiff_t>(std::min(end, frame * kFrameValues)),
                       clean.begin() + static_cast<std::ptrdiff_t>(end), [](std::int16_t v) { return v != 0; });
  };
  korvane_test::for_each_seed("KORVANE_MPEG_FAR", 1, 24, [&](std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::size_t frame = 0;
    do
      frame = 20 + random() % 280;
    while (!sounds(frame - 1) || !sounds(frame) || !sounds(frame + 1));
    const Bytes damaged = WithRandomMainDataBegin(hits, frame, 1, static_cast<std::uint32_t>(random()));
    const auto framesPerDecoder = static_cast<std::uint32_t>(frame + 1030 + random() % 300);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": frame " + std::to_string(frame) + ", seam at " +
                 std::to_string(framesPerDecoder));
    EXPECT_TRUE(SameValues(DecodedValues(damaged, framesPerDecoder), DecodedValues(damaged, kOneDecoder)));
  });
}

// Free-format layer II frames of 5 bytes hold 1,152 frames of audio each, 230 a byte: every path
// keeps no more than the bound per byte (and the MPEG frame that reaches it), and holds no more heap
// than a buffer of that size, once, beside what any small module takes.
TEST(MPEGBounds, DenseFreeFormatFramesStayInProportionOnEveryPath) {
  const Bytes stream = korvane_test::silent_free_format_mpeg(MpegLayer::II, true, 5, 8000);
  const std::uint64_t boundFrames = kMaxMPEGFramesPerByte * stream.size();
  for (const MpegPathResult& result : ThroughEveryMpegPath(stream, true)) {
    SCOPED_TRACE(result.path);
    EXPECT_GE(result.frames, boundFrames);
    EXPECT_LT(result.frames, boundFrames + 1152);
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(result.peak, (std::size_t{4} << 20) + 2 * (boundFrames + 1152) * 4);
    }
  }
}

// A stream longer than a sample holds (2^28 frames; free-format layer III frames of 36 bytes, mono,
// 32 frames a byte: 8 MB) imports up to that bound, with the warning that it was cut.
TEST(MPEGBounds, StreamsPastTheSampleBoundAreCutThere) {
  const std::size_t count = MaxSampleFrames / 1152 + 2;
  const Bytes stream = korvane_test::silent_free_format_mpeg(MpegLayer::III, false, 36, count);
  ASSERT_GE(kMaxMPEGFramesPerByte * stream.size(), std::uint64_t{count} * 1152);
  CSoundFile module;
  korvane_test::CapturingLog log;
  module.SetCustomLog(&log);
  zrk::IO::FileReader file(stream);
  ASSERT_TRUE(ImportMP3SampleFile(module, 1, file, false));
  EXPECT_EQ(module.m_Samples[1].m_length, MaxSampleFrames);
  EXPECT_EQ(log.messages, std::vector<std::string>{"2 Sample has been truncated!"});
}

// The sample is sized once from the frame headers and taken from the running load's budget before
// anything is decoded: a budget with exactly its bytes left imports it and has nothing left, one
// with a byte less refuses it and leaves the slot as it was.
TEST(MPEGBounds, TheSampleIsTakenFromTheLoadBudgetOnce) {
  const Bytes stream = korvane_test::silent_free_format_mpeg(MpegLayer::II, true, 5, 2000);
  const std::uint64_t frames = (kMaxMPEGFramesPerByte * stream.size() + 1151) / 1152 * 1152;
  for (const std::uint64_t shortBy : {std::uint64_t{0}, std::uint64_t{1}}) {
    SCOPED_TRACE(shortBy);
    Korvane::LoadBudget budget;
    budget.Start(stream.size());
    ASSERT_TRUE(budget.TakeSampleBytes(Korvane::LoadBudget::SampleByteLimit(stream.size()) - frames * 4 + shortBy));
    CSoundFile module;
    module.m_Samples[1].m_length = 9;
    zrk::IO::FileReader file(stream);
    {
      const Korvane::LoadBudget::Scope scope(budget);
      EXPECT_EQ(ImportMP3SampleFile(module, 1, file, false), shortBy == 0);
    }
    EXPECT_EQ(module.m_Samples[1].m_length, shortBy == 0 ? frames : 9u);
    EXPECT_FALSE(budget.TakeSampleBytes(1));
  }
}

// Streams of random frames: every version, layer, bit rate (free format too), rate, padding and
// channel mode, bodies of random bytes or zeros, frames of random lengths and junk between them.
// Every stream imports within the bound per byte, and decoders that start afresh every few frames,
// as the import's do where short frames cost past its bound, end on their own and give no more than
// the stream holds.
TEST(MPEGBounds, RandomFramesStayWithinTheBoundPerByte) {
  std::mt19937 random(75);
  const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
  int imported = 0;
  for (int streamNumber = 0; streamNumber < 200; streamNumber++) {
    SCOPED_TRACE(streamNumber);
    Bytes stream;
    const std::uint8_t version = std::array<std::uint8_t, 3>{0, 2, 3}[pick(3)];
    const std::uint8_t layer = static_cast<std::uint8_t>(1 + pick(3));
    const std::uint8_t rate = static_cast<std::uint8_t>(pick(3));
    const std::uint32_t frames = 1 + pick(200);
    for (std::uint32_t i = 0; i < frames; i++) {
      const std::uint8_t bitRate = static_cast<std::uint8_t>(pick(4) == 0 ? 0 : pick(15));
      stream.push_back(0xFF);
      stream.push_back(static_cast<std::uint8_t>(0xE0 | (version << 3) | (layer << 1) | pick(2)));
      stream.push_back(static_cast<std::uint8_t>((bitRate << 4) | (rate << 2) | (pick(2) << 1)));
      stream.push_back(static_cast<std::uint8_t>(pick(256)));
      const std::uint32_t body = pick(3) == 0 ? pick(8) : pick(300);
      const bool noise = pick(2) == 0;
      for (std::uint32_t b = 0; b < body; b++)
        stream.push_back(noise ? static_cast<std::uint8_t>(pick(256)) : 0);
    }
    const std::uint64_t bound = kMaxMPEGFramesPerByte * stream.size() + 1152;
    CSoundFile module;
    zrk::IO::FileReader file(stream);
    if (ImportMP3SampleFile(module, 1, file, false)) {
      EXPECT_LE(module.m_Samples[1].m_length, bound);
      imported++;
    }
    const std::vector<std::int16_t> values = DecodedValues(stream, 8 + pick(64));
    EXPECT_LE(values.size(), 2 * bound);
  }
  EXPECT_GT(imported, 60);
}

}  // namespace
