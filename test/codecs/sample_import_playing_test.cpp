// Importing sample and instrument files into a module that is playing: no channel may go on reading
// the replaced sample's freed data, a damaged instrument file leaves the samples it does not fill as
// they were, and an import that ends before its declared length keeps the frames it decoded (or is
// refused when it decoded none). The sanitizers watch the rendering after each import.
#include "support/audio_encoders.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/s3m_writer.hpp"
#include "support/sample_file_writer.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvane;
using namespace korvane_test;
using zrk::IO::FileReader;

constexpr std::uint32_t kPlayingFrames = 20000;

Bytes LoopedRamp() {
  Bytes data(kPlayingFrames);
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<std::uint8_t>(i * 7);
  return data;
}

// The module shapes an import may meet: samples played directly, samples played through
// instrument 1, and a module that plays FM instruments. Each plays a long looped sample 1.
enum class Shape { ItSamples, ItInstruments, S3m };

Bytes PlayingModule(Shape shape) {
  if (shape == Shape::S3m) {
    S3mFileSpec spec;
    spec.UseChannels(4);
    S3mSampleSpec sample;
    sample.name = "ramp";
    sample.length = sample.loopEnd = kPlayingFrames;
    sample.flags = 1;
    sample.data = LoopedRamp();
    spec.samples = {sample, sample};
    spec.patterns = {{S3mEntrySpec{0, 0, std::array<std::uint8_t, 2>{0x50, 1}, std::nullopt, std::nullopt}}};
    return build_s3m(spec);
  }
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.name = "ramp";
  sample.flags = 0x01 | 0x10;
  sample.length = sample.loopEnd = kPlayingFrames;
  sample.data = LoopedRamp();
  spec.samples = {sample, sample};
  if (shape == Shape::ItInstruments) {
    spec.flags |= 0x04;
    spec.instruments = {it_instrument_record("ins")};
  }
  ItPatternSpec pattern;
  pattern.entries = {ItEntrySpec{0, 0, 60, 1, std::nullopt, std::nullopt}};
  spec.patterns = {pattern};
  return build_it(spec);
}

const char* ShapeName(Shape shape) {
  switch (shape) {
  case Shape::ItSamples: return "IT, samples";
  case Shape::ItInstruments: return "IT, instruments";
  case Shape::S3m: return "S3M";
  }
  return "";
}

void Render(CSoundFile& sndFile, std::uint32_t frames) {
  class Discard final : public IAudioTarget {
  public:
    void ProcessFixed(MixSpanInterleaved) override {}
  };
  Discard target;
  while (frames > 0) {
    const auto done = sndFile.ReadToTarget(std::min<std::uint32_t>(frames, 1024), target);
    if (done == 0)
      break;
    frames -= static_cast<std::uint32_t>(done);
  }
}

// A loaded module whose channel 1 is in the middle of sample 1.
LoadedModule StartPlaying(Shape shape) {
  LoadedModule module = load_module_unkept(PlayingModule(shape));
  EXPECT_TRUE(module.ok);
  Render(*module.sndFile, 2000);
  const ChannelState& channel = module.sndFile->m_PlayState.channels[0];
  EXPECT_EQ(channel.sample, &module.sndFile->m_Samples[1]);
  EXPECT_NE(channel.currentData, nullptr);
  return module;
}

// Four BRR blocks (shift 12, filter 1); with the loop prefix they loop from the second block.
Bytes Brr(bool loopPrefix) {
  Bytes out;
  if (loopPrefix)
    out = {9, 0};
  for (int block = 0; block < 4; block++) {
    Bytes data(9, 0x35);
    data[0] = static_cast<std::uint8_t>(0xC4 | (loopPrefix ? 0x02 : 0) | (block == 3 ? 0x01 : 0));
    append_bytes(out, data);
  }
  return out;
}

// 16-bit mono AIFF or uncompressed AIFC declaring `frames`, whatever `data` holds.
Bytes Aiff(const std::string& type, std::uint32_t frames, const Bytes& data) {
  Bytes chunks = aiff_comm(1, frames, 16, 8000, type == "AIFC" ? "NONE" : "");
  append_bytes(chunks, aiff_ssnd(data));
  return form_file("FORM", type, chunks);
}

// The files below declare a length and store what they are given after the header.
Bytes Xi(std::uint32_t declaredBytes, std::size_t storedBytes) {
  Bytes file = xi_file({{std::vector<std::int8_t>(storedBytes, 3), "x"}}, std::vector<std::uint8_t>(96, 0));
  put32le(file, 298, declaredBytes);
  return file;
}

Bytes Pat(std::uint32_t declaredBytes, std::size_t storedBytes) {
  PatchSample wave;
  wave.data = Bytes(storedBytes, 0x20);
  Bytes file = patch_file({wave});
  put32le(file, 129 + 63 + 47 + 8, declaredBytes);
  return file;
}

Bytes Its(std::uint32_t declaredFrames, std::size_t storedBytes, std::uint8_t flags = 0x01) {
  Bytes file = its_header(declaredFrames, flags, 0x01, "its");
  file.resize(file.size() + storedBytes, 0x11);
  return file;
}

Bytes Iti(std::uint32_t declaredFrames, std::size_t storedBytes) {
  Bytes file = iti_file(1);
  for (std::size_t s = 0; s < 3; s++)
    put32le(file, 554 + 80 * s + 48, declaredFrames);
  file.resize(554 + 3 * 80 + storedBytes);
  return file;
}

Bytes S3i(std::uint32_t declaredFrames, std::size_t storedBytes) {
  Bytes file = s3i_file(1, "s3i", Bytes(storedBytes, 0x90));
  put32le(file, 16, declaredFrames);
  return file;
}

// One good file of every format the importers read.
std::vector<std::pair<std::string, Bytes>> EveryFormat() {
  PatchSample wave;
  wave.data = Bytes(400, 0x30);
  wave.loopStart = 100;
  wave.loopEnd = 300;
  wave.modes = 0x04;
  std::vector<std::pair<std::string, Bytes>> files = {
      {"wav", wav_file(wav_format(1, 2, 8000, 4, 16), Bytes(4000, 3), wav_smpl({{4, 400}}))},
      {"wav ima", wav_file(wav_format(0x11, 2, 8000, 64, 4), Bytes(256, 0x37))},
      {"wav mu-law", wav_file(wav_format(7, 1, 8000, 1, 8), Bytes(300, 0x12))},
      {"w64", w64_file(wav_format(1, 1, 8000, 2, 16), Bytes(640, 2))},
      {"aiff", Aiff("AIFF", 300, Bytes(600, 4))},
      {"aifc", Aiff("AIFC", 300, Bytes(600, 4))},
      {"8svx", form_file("FORM", "8SVX",
                         [] {
                           Bytes c = svx_vhdr(40, 160, 0, 8000, 0x10000);
                           append_bytes(c, iff_chunk("BODY", Bytes(200, 5)));
                           return c;
                         }())},
      {"maud", maud_file(200, 16, 0, Bytes(400, 6))},
      {"au", au_file(3, 8000, 2, "title=x", Bytes(800, 6))},
      {"caf", caf_file(8000, 2, Bytes(800, 7), -1)},
      {"its", Its(300, 300, 0x11)},
      {"s3i", s3i_file(1, "s3i", Bytes(300, 9))},
      {"s3i fm", s3i_file(2, "fm", {})},
      {"sbi", sbi_file("Organ")},
      {"xi", xi_file({{std::vector<std::int8_t>(300, 1), "a"}, {std::vector<std::int8_t>(300, 2), "b"}},
                     std::vector<std::uint8_t>(96, 1))},
      {"iti", iti_file(2)},
      {"pat", patch_file({wave, wave})},
      {"brr", Brr(false)},
      {"brr with loop", Brr(true)},
  };
  if (lame_available())
    files.emplace_back("mp3", encode_tone_mp3(22050, 1, 3000));
  if (oggenc_available())
    files.emplace_back("ogg", encode_tone_ogg(22050, 1, 3000));
  return files;
}

// Every format, as a sample into the playing slot and as an instrument into the playing
// instrument (or, without instruments, the first instrument): rendering goes on without a read of
// freed data, and a channel that still plays reads the slot's current data.
TEST(ImportWhilePlaying, EveryFormatAsSampleAndAsInstrument) {
  for (const auto& [what, file] : EveryFormat()) {
    ASSERT_FALSE(file.empty()) << what;
    for (const Shape shape : {Shape::ItSamples, Shape::ItInstruments, Shape::S3m}) {
      for (const bool asInstrument : {false, true}) {
        SCOPED_TRACE(what + ", " + ShapeName(shape) + (asInstrument ? ", as instrument" : ", as sample"));
        LoadedModule module = StartPlaying(shape);
        CSoundFile& sndFile = *module.sndFile;
        FileReader reader(file);
        const bool imported = asInstrument ? sndFile.ImportInstrumentFile(1, reader, false)
                                           : sndFile.ImportSampleFile(1, reader, false, true);
        const bool fmOutsideS3m = (what == "sbi" || what == "s3i fm") && shape != Shape::S3m;
        EXPECT_EQ(imported, !fmOutsideS3m);
        Render(sndFile, 6000);
        for (const ChannelState& channel : sndFile.m_PlayState.channels) {
          if (channel.currentData != nullptr && channel.sample != nullptr) {
            EXPECT_EQ(channel.currentData, channel.sample->m_data);
          }
        }
      }
    }
  }
}

// A second sample header cut short: the cut sample takes no slot, and the module's own sample 1,
// which a channel plays, keeps its data and loop.
TEST(ImportWhilePlaying, CutXiSampleHeaderChangesNoOtherSample) {
  const Bytes whole = xi_file({{std::vector<std::int8_t>(30, 1), "a"}, {std::vector<std::int8_t>(30, 2), "b"}}, [] {
    std::vector<std::uint8_t> map(96, 0);
    std::fill(map.begin() + 48, map.end(), 1);
    return map;
  }());
  for (const std::size_t cut : {std::size_t{298 + 40 + 1}, std::size_t{298 + 40 + 20}, std::size_t{298 + 79}}) {
    SCOPED_TRACE(cut);
    LoadedModule module = StartPlaying(Shape::ItSamples);
    CSoundFile& sndFile = *module.sndFile;
    const SampleRecord before = sndFile.m_Samples[1];
    const Bytes oldData(static_cast<const std::uint8_t*>(before.m_data),
                        static_cast<const std::uint8_t*>(before.m_data) + before.m_length);
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    FileReader reader(part);
    ASSERT_TRUE(sndFile.ImportInstrumentFile(1, reader, false));
    Render(sndFile, 6000);

    const SampleRecord& sample1 = sndFile.m_Samples[1];
    EXPECT_EQ(sample1.m_data, before.m_data);
    ASSERT_EQ(sample1.m_length, before.m_length);
    EXPECT_EQ(sample1.m_loopStart, before.m_loopStart);
    EXPECT_EQ(sample1.m_loopEnd, before.m_loopEnd);
    EXPECT_EQ(sample1.m_flags, before.m_flags);
    EXPECT_EQ(std::memcmp(sample1.m_data, oldData.data(), oldData.size()), 0);
    EXPECT_EQ(sndFile.m_PlayState.channels[0].currentData, before.m_data);

    // The file ends inside the headers, so neither sample has data: no slot is taken.
    const InstrumentRecord& instrument = *sndFile.m_Instruments[1];
    EXPECT_EQ(instrument.m_sampleMap[12], 0);
    EXPECT_EQ(instrument.m_sampleMap[60], 0);
    EXPECT_EQ(sndFile.GetNumSamples(), 2);
    const auto& messages = module.log->messages;
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("cut short") != std::string::npos; }));
  }
}

// An import whose data ends before its declared length keeps what it decoded; a sample that decoded
// nothing is refused with a warning and leaves the slot, which a channel plays, as it was.
TEST(ImportWhilePlaying, LengthIsWhatWasDecoded) {
  struct Case {
    const char* what;
    Bytes file;
    std::optional<std::uint32_t> frames;  // none: refused
    bool asInstrument = false;
  };
  constexpr std::uint32_t kHuge = 0x10000000;
  Bytes wavHuge = wav_file(wav_format(1, 1, 8000, 2, 16), Bytes(20, 1));
  put32le(wavHuge, 40, 0x7FFFFFF0);  // the "data" chunk's size
  Bytes auHuge = au_file(3, 8000, 1, "", Bytes(21, 1), 0x7FFFFFF0);
  Bytes cafHuge = caf_file(8000, 1, Bytes(21, 1), 0x7FFFFFF0);
  Bytes w64Huge = w64_file(wav_format(1, 1, 8000, 2, 16), Bytes(21, 1));
  put32le(w64Huge, w64Huge.size() - 48 + 16, 0x7FFFFFF0);  // the "data" chunk's size, after its GUID
  Bytes svxHuge = form_file("FORM", "8SVX", [] {
    Bytes c = svx_vhdr(0, 0, 0, 8000, 0x10000);
    append_bytes(c, iff_chunk("BODY", Bytes(21, 1)));
    return c;
  }());
  const Bytes bigEndianHuge = {0x7F, 0xFF, 0xFF, 0xF0};
  std::copy(bigEndianHuge.begin(), bigEndianHuge.end(), svxHuge.end() - 22 - 4);  // BODY's size, before the pad
  const Case cases[] = {
      {"its, nothing stored", Its(kHuge, 0), std::nullopt},
      {"its, 10 frames stored", Its(kHuge, 10), 10},
      {"its, 16-bit, 5 bytes stored", Its(kHuge, 5, 0x03), 2},
      {"its, small, 10 of 100 frames", Its(100, 10), 10},
      {"its, compressed, nothing stored", Its(kHuge, 0, 0x09), std::nullopt},
      {"aiff, nothing stored", Aiff("AIFF", kHuge, {}), std::nullopt},
      {"aiff, 3 frames stored", Aiff("AIFF", kHuge, Bytes(6, 1)), 3},
      {"aifc, 3 of 50 frames", Aiff("AIFC", 50, Bytes(7, 1)), 3},
      {"maud, less than a frame stored", maud_file(kHuge, 16, 0, Bytes(1, 1)), std::nullopt},
      {"maud, 4 of 100 frames", maud_file(100, 16, 0, Bytes(8, 1)), 4},
      {"s3i, nothing stored", S3i(kHuge, 0), std::nullopt},
      {"s3i, 7 of 100 frames", S3i(100, 7), 7},
      {"xi sample, nothing stored", Xi(kHuge, 0), std::nullopt},
      {"xi sample, 9 bytes stored", Xi(kHuge, 9), 9},
      {"xi instrument, nothing stored", Xi(kHuge, 0), std::nullopt, true},
      {"xi instrument, 9 bytes stored", Xi(kHuge, 9), 9, true},
      {"pat sample, nothing stored", Pat(kHuge, 0), std::nullopt},
      {"pat sample, 12 of 100 bytes", Pat(100, 12), 12},
      {"pat instrument, 12 of 100 bytes", Pat(100, 12), 12, true},
      {"iti sample, nothing stored", Iti(kHuge, 0), std::nullopt},
      {"iti sample, 5 bytes stored", Iti(kHuge, 5), 5},
      {"iti instrument, nothing stored", Iti(kHuge, 0), std::nullopt, true},
      {"wav, data chunk larger than the file", wavHuge, 10},
      {"au, data size larger than the file", auHuge, 10},
      {"caf, data size larger than the file", cafHuge, 10},
      // A chunk running past the end takes the pad bytes too.
      {"w64, data chunk larger than the file", w64Huge, 12},
      {"8svx, body larger than the file", svxHuge, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedModule module = StartPlaying(Shape::ItInstruments);
    CSoundFile& sndFile = *module.sndFile;
    const void* oldData = sndFile.m_Samples[1].m_data;
    FileReader reader(c.file);
    const bool imported = c.asInstrument ? sndFile.ImportInstrumentFile(2, reader, false)
                                         : sndFile.ImportSampleFile(1, reader, false, true);
    Render(sndFile, 4000);
    if (!c.frames) {
      // An instrument file still gives its instrument, without the sample that held nothing.
      EXPECT_EQ(imported, c.asInstrument);
      if (c.asInstrument) {
        EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60], 0);
      }
      EXPECT_EQ(sndFile.m_Samples[1].m_data, oldData);
      EXPECT_EQ(sndFile.m_Samples[1].m_length, kPlayingFrames);
      EXPECT_EQ(sndFile.m_PlayState.channels[0].currentData, oldData);
      ASSERT_FALSE(module.log->messages.empty());
      EXPECT_NE(module.log->messages.back().find("holds none"), std::string::npos) << module.log->messages.back();
      continue;
    }
    ASSERT_TRUE(imported);
    const std::uint16_t slot = c.asInstrument ? sndFile.m_Instruments[2]->m_sampleMap[60] : 1;
    ASSERT_NE(slot, 0);
    const SampleRecord& sample = sndFile.m_Samples[slot];
    EXPECT_EQ(sample.m_length, *c.frames);
    EXPECT_NE(sample.m_data, nullptr);
    EXPECT_LE(sample.m_loopEnd, sample.m_length);
  }
}

// Small files of every format, cut and with random bytes changed (fixed seed): every import into a
// playing slot renders on cleanly, and a successful one never claims frames it has no data for.
TEST(ImportWhilePlaying, SeededDamagedFiles) {
  std::mt19937 random(76);
  const auto formats = EveryFormat();
  for (int round = 0; round < 400; round++) {
    const auto& [what, whole] = formats[random() % formats.size()];
    Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(random() % (whole.size() + 1)));
    const int changes = static_cast<int>(random() % 4);
    for (int i = 0; i < changes && !file.empty(); i++)
      file[random() % file.size()] = static_cast<std::uint8_t>(random());
    SCOPED_TRACE(what + " round " + std::to_string(round) + ", " + std::to_string(file.size()) + " bytes");
    const Shape shape = round % 2 == 0 ? Shape::ItInstruments : Shape::ItSamples;
    LoadedModule module = StartPlaying(shape);
    CSoundFile& sndFile = *module.sndFile;
    FileReader reader(file);
    if (round % 3 == 0)
      sndFile.ImportInstrumentFile(1, reader, false);
    else
      sndFile.ImportSampleFile(1, reader, false, true);
    Render(sndFile, 3000);
    for (std::uint16_t slot = 1; slot <= sndFile.GetNumSamples(); slot++) {
      const SampleRecord& sample = sndFile.m_Samples[slot];
      if (sample.m_length != 0 && !sample.IsOpl()) {
        EXPECT_NE(sample.m_data, nullptr) << "sample " << slot;
      }
    }
  }
}

}  // namespace
