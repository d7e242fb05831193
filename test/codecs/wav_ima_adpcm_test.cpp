// IMA ADPCM WAV files against sox, which writes them and decodes them at test time: a block's header
// value is its first frame, a "fact" count is kept as stated, a file without one holds every frame
// of its blocks, and a cut file keeps the frames every channel decoded and says so. The tests skip
// when sox is not installed.
#include "support/byte_writer.hpp"
#include "support/model_fixture.hpp"
#include "support/module_loading.hpp"
#include "support/sample_file_writer.hpp"
#include "support/temp_dir.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace korvane_test;
using zrk::IO::FileReader;

bool SoxAvailable() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

Bytes ReadBytes(const std::filesystem::path& file) {
  const std::string text = read_file_bytes(file);
  return Bytes(text.begin(), text.end());
}

// A second of a tone (440 Hz on the left, 660 Hz on the right) as sox writes it in IMA ADPCM, with
// its "fact" chunk; empty when sox fails.
Bytes SoxImaTone(const temp_dir& dir, std::uint32_t rate, std::uint16_t channels) {
  const std::filesystem::path out = dir / "tone.wav";
  const std::string command = "sox -V1 -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                              " -e ima-adpcm " + out.string() + " synth 1 sine 440 sine 660";
  return std::system(command.c_str()) == 0 ? ReadBytes(out) : Bytes{};
}

// What sox decodes the file to: 16-bit values, interleaved.
std::vector<std::int16_t> SoxDecode(const temp_dir& dir, const Bytes& wav) {
  const std::filesystem::path in = dir.write("in.wav", std::string(wav.begin(), wav.end()));
  const std::filesystem::path out = dir / "out.raw";
  const std::string command = "sox -V1 " + in.string() + " -t raw -e signed -b 16 -L " + out.string();
  if (std::system(command.c_str()) != 0)
    return {};
  const Bytes raw = ReadBytes(out);
  std::vector<std::int16_t> values(raw.size() / 2);
  for (std::size_t i = 0; i < values.size(); i++)
    values[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return values;
}

struct RiffChunkSpan {
  std::string id;
  std::size_t offset;  // of the chunk's header
  std::size_t size;    // header, data and pad
};

std::vector<RiffChunkSpan> RiffChunks(const Bytes& file) {
  std::vector<RiffChunkSpan> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t length =
        file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (std::size_t{file[at + 7]} << 24);
    chunks.push_back({std::string(file.begin() + at, file.begin() + at + 4), at, 8 + length + (length & 1)});
    at += chunks.back().size;
  }
  return chunks;
}

Bytes WithoutChunk(const Bytes& file, const std::string& id) {
  Bytes out(file.begin(), file.begin() + 12);
  for (const RiffChunkSpan& chunk : RiffChunks(file)) {
    if (chunk.id != id)
      out.insert(out.end(), file.begin() + chunk.offset, file.begin() + chunk.offset + chunk.size);
  }
  put32le(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

std::size_t DataStart(const Bytes& file) {
  for (const RiffChunkSpan& chunk : RiffChunks(file)) {
    if (chunk.id == "data")
      return chunk.offset + 8;
  }
  return file.size();
}

// Blocks of random codes after headers of random start values and step indices, in a "fmt " chunk
// with the frames per block that sox insists on; sox writes only blocks of 256 bytes a channel.
Bytes RandomImaWav(std::uint16_t channels, std::uint16_t blockAlign, std::size_t dataBytes, std::uint32_t seed,
                   std::optional<std::uint32_t> fact) {
  std::mt19937 random(seed);
  Bytes data(dataBytes);
  for (std::size_t i = 0; i < dataBytes; i++) {
    const std::size_t inBlock = i % blockAlign;
    if (inBlock < 4u * channels && inBlock % 4 == 2)
      data[i] = static_cast<std::uint8_t>(random() % 89);
    else if (inBlock < 4u * channels && inBlock % 4 == 3)
      data[i] = 0;
    else
      data[i] = static_cast<std::uint8_t>(random());
  }
  Bytes fmt = wav_format(0x11, channels, 8000, blockAlign, 4);
  append16(fmt, 2);
  append16(fmt, static_cast<std::uint16_t>((blockAlign - 4 * channels) / (4 * channels) * 8 + 1));
  Bytes chunks = riff_chunk("fmt ", fmt);
  if (fact) {
    Bytes count;
    append32(count, *fact);
    append_bytes(chunks, riff_chunk("fact", count));
  }
  append_bytes(chunks, riff_chunk("data", data));
  return form_file("RIFF", "WAVE", chunks);
}

std::uint32_t FactCount(const Bytes& file) {
  for (const RiffChunkSpan& chunk : RiffChunks(file)) {
    if (chunk.id == "fact")
      return file[chunk.offset + 8] | (file[chunk.offset + 9] << 8) | (file[chunk.offset + 10] << 16) |
             (std::uint32_t{file[chunk.offset + 11]} << 24);
  }
  return 0;
}

struct ImaCase {
  std::string what;
  Bytes file;
  std::uint16_t channels;
  // The frames the file describes: its "fact" count, or without one every frame of the blocks its
  // data chunk's header claims (sox's decode of the whole file).
  std::uint32_t describedFrames;
};

// The file whole, without its "fact" chunk, and both cut at 60% and right after the header of the
// block the cut falls in (the header value alone).
void AddShapes(std::vector<ImaCase>& cases, const temp_dir& dir, const std::string& what, const Bytes& whole,
               std::uint16_t channels) {
  const std::uint32_t allFrames =
      static_cast<std::uint32_t>(SoxDecode(dir, WithoutChunk(whole, "fact")).size() / channels);
  // The "fmt " chunk comes first; its block align lies 12 bytes into its data.
  const std::uint32_t blockAlign = whole[12 + 8 + 12] | (whole[12 + 8 + 13] << 8);
  for (const bool fact : {true, false}) {
    const Bytes file = fact ? whole : WithoutChunk(whole, "fact");
    const std::uint32_t described = fact ? FactCount(file) : allFrames;
    const std::string name = what + (fact ? " with fact" : " without fact");
    cases.push_back({name, file, channels, described});
    const std::size_t cut = file.size() * 6 / 10;
    cases.push_back({name + ", cut at 60%", Bytes(file.begin(), file.begin() + cut), channels, described});
    const std::size_t data = DataStart(file);
    const std::size_t headerEnd = data + (cut - data) / blockAlign * blockAlign + 4 * channels;
    cases.push_back(
        {name + ", cut after a block header", Bytes(file.begin(), file.begin() + headerEnd), channels, described});
  }
}

// Each file imports as sox decodes it, up to its "fact" count, and warns only when it holds fewer
// frames than it describes.
void ExpectImportsAsSoxDecodes(const temp_dir& dir, const std::vector<ImaCase>& cases) {
  for (const ImaCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::int16_t> reference = SoxDecode(dir, c.file);
    const std::uint32_t referenceFrames = static_cast<std::uint32_t>(reference.size() / c.channels);
    ASSERT_NE(referenceFrames, 0u);
    // sox decodes the blocks whole and leaves the "fact" count to the player.
    const std::uint32_t expected = std::min(referenceFrames, c.describedFrames);

    auto sndFile = make_module(ModTypeIt, 4);
    CapturingLog log;
    sndFile->SetCustomLog(&log);
    keep_as_fuzz_seed(c.file);
    FileReader reader(c.file);
    ASSERT_TRUE(sndFile->ImportWAVSampleFile(1, reader, false, nullptr));
    const SampleRecord& sample = sndFile->m_Samples[1];
    ASSERT_EQ(sample.m_length, expected);
    ASSERT_TRUE(sample.m_flags & SampleFlag16Bit);
    EXPECT_EQ(bool(sample.m_flags & SampleFlagStereo), c.channels == 2);
    const std::int16_t* values = sample.Frames<std::int16_t>();
    const std::size_t count = std::size_t{expected} * c.channels;
    const std::size_t firstDifference = std::mismatch(values, values + count, reference.begin()).first - values;
    EXPECT_EQ(firstDifference, count) << "frame " << firstDifference / c.channels;

    std::vector<std::string> expectedLog;
    if (expected < c.describedFrames)
      expectedLog.push_back("2 Sample 1 is truncated: the file holds " + std::to_string(expected) + " of the " +
                            std::to_string(c.describedFrames) + " frames it describes");
    EXPECT_EQ(log.messages, expectedLog);
  }
}

class ImaAdpcmWav : public ::testing::Test {
protected:
  void SetUp() override {
    if (!SoxAvailable())
      GTEST_SKIP() << "sox is not installed";
  }
  temp_dir dir;
  std::vector<ImaCase> cases;
};

// sox writes blocks of 256 bytes a channel at every rate.
TEST_F(ImaAdpcmWav, SoxFilesImportAsSoxDecodes) {
  struct Tone {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (const Tone tone : {Tone{8000, 1}, Tone{22050, 1}, Tone{44100, 1}, Tone{11025, 2}, Tone{22050, 2}}) {
    const Bytes file = SoxImaTone(dir, tone.rate, tone.channels);
    ASSERT_FALSE(file.empty()) << "sox could not write IMA ADPCM";
    AddShapes(cases, dir,
              "sox tone " + std::to_string(tone.rate) + " Hz, " + std::to_string(tone.channels) + " channels", file,
              tone.channels);
  }
  ExpectImportsAsSoxDecodes(dir, cases);
}

TEST_F(ImaAdpcmWav, OtherBlockSizesAndFactCountsImportAsSoxDecodes) {
  // Blocks with whole rows of groups (1024, 2048), a few rows (36, 24), and two bytes beyond the
  // last whole row (1022).
  struct Blocks {
    std::uint16_t channels, blockAlign;
    std::size_t dataBytes;
  };
  for (const Blocks blocks : {Blocks{1, 1024, 3 * 1024}, Blocks{2, 2048, 2 * 2048 + 1000}, Blocks{1, 36, 36 * 40 + 17},
                              Blocks{2, 24, 24 * 30}, Blocks{1, 1022, 1022 * 3}}) {
    const Bytes file = RandomImaWav(blocks.channels, blocks.blockAlign, blocks.dataBytes, blocks.blockAlign, {});
    const std::uint32_t frames = static_cast<std::uint32_t>(SoxDecode(dir, file).size() / blocks.channels);
    ASSERT_NE(frames, 0u) << "sox could not decode blocks of " << blocks.blockAlign << " bytes";
    AddShapes(
        cases, dir,
        "blocks of " + std::to_string(blocks.blockAlign) + " bytes, " + std::to_string(blocks.channels) + " channels",
        RandomImaWav(blocks.channels, blocks.blockAlign, blocks.dataBytes, blocks.blockAlign, frames), blocks.channels);
  }
  // "fact" counts that end inside a group of 8 values (the group is decoded, the values that fit
  // kept), and that claim more than the blocks hold (a cut file).
  cases.push_back({"fact ends inside a group", RandomImaWav(1, 256, 256 * 3, 7, 505 * 2 + 1 + 8 * 20 + 3), 1,
                   505 * 2 + 1 + 8 * 20 + 3});
  cases.push_back(
      {"stereo fact ends inside a group", RandomImaWav(2, 512, 512 * 2, 8, 505 + 8 * 7 + 6), 2, 505 + 8 * 7 + 6});
  cases.push_back({"fact claims more than the blocks hold", RandomImaWav(2, 512, 512 * 2, 9, 1200), 2, 1200});
  ExpectImportsAsSoxDecodes(dir, cases);
}

}  // namespace
