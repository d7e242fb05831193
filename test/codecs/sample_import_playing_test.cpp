// Importing sample and instrument files into a module that is playing: no channel may go on reading
// the replaced sample's freed data, nor the new data in the old sample's format, a damaged instrument file leaves the samples it does not fill as
// they were, and an import that ends before its declared length keeps the frames it decoded (or is
// refused when it decoded none). The sanitizers watch the rendering after each import.
#include "support/audio_encoders.hpp"
#include "support/engine_fixture.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/s3m_writer.hpp"
#include "support/sample_file_writer.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// A loaded module whose channel 1 is in the middle of sample 1.
LoadedModule StartPlaying(Shape shape) {
  LoadedModule module = load_module_unkept(PlayingModule(shape));
  EXPECT_TRUE(module.ok);
  render_frames(*module.sndFile, 2000);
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
        render_frames(sndFile, 6000);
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
    render_frames(sndFile, 6000);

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
    render_frames(sndFile, 4000);
    if (!c.frames) {
      // An instrument file still gives its instrument, without the sample that held nothing.
      EXPECT_EQ(imported, c.asInstrument);
      if (c.asInstrument) {
        EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60], 0);
      }
      EXPECT_EQ(sndFile.m_Samples[1].m_data, oldData);
      EXPECT_EQ(sndFile.m_Samples[1].m_length, kPlayingFrames);
      EXPECT_EQ(sndFile.m_PlayState.channels[0].currentData, oldData);
      // An instrument's later samples, whose data lies past the end, say that instead.
      const auto& messages = module.log->messages;
      ASSERT_FALSE(messages.empty());
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("holds none") != std::string::npos;
      })) << messages.back();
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
    render_frames(sndFile, 3000);
    for (std::uint16_t slot = 1; slot <= sndFile.GetNumSamples(); slot++) {
      const SampleRecord& sample = sndFile.m_Samples[slot];
      if (sample.m_length != 0 && !sample.IsOpl()) {
        EXPECT_NE(sample.m_data, nullptr) << "sample " << slot;
      }
    }
  }
}

}  // namespace

// --- A slot's sample replaced under the voices that play it -------------------------------------------
// An import or a copy may change the width, the channels, the length and the loops of a sample that
// voices are playing, background voices of new-note actions included. No later command that takes
// the sample up again without a new note may leave a voice reading the new data in the old format or
// beyond its frames; a new note plays the new sample.

// What matters of a sample here: its format, length and loops (a loop when its end is above its start).
struct SampleShape {
  bool sixteenBit = false;
  bool stereo = false;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0, loopEnd = 0;
  std::uint32_t sustainStart = 0, sustainEnd = 0;
  bool pingPong = false;
};

constexpr SampleShape kStereo16Sustained{true, true, 4000, 2000, 4000, 200, 1200, false};
constexpr SampleShape kMono8Sustained{false, false, 4000, 2000, 4000, 200, 1200, false};

// Frames that are never silent, as the file stores them (8-bit WAV data is unsigned, IT data signed).
Bytes ShapeData(const SampleShape& shape, bool unsigned8) {
  Bytes data;
  const std::size_t values = std::size_t{shape.length} * (shape.stereo ? 2 : 1);
  for (std::size_t i = 0; i < values; i++) {
    const auto value = static_cast<std::uint8_t>(20 + (i * 7) % 90);
    if (shape.sixteenBit)
      append16(data, static_cast<std::uint16_t>(value * 256));
    else
      data.push_back(static_cast<std::uint8_t>(unsigned8 ? value + 128 : value));
  }
  return data;
}

// An IT song whose sample 1 has the given shape. With instruments, instrument 1 plays sample 1 on
// every key and lets a replaced note go on in the background (`nna`: 1 continue); rows 0 to 2 of
// channel 1 start the note three times, so that up to three voices play the slot.
Bytes SlotSong(const SampleShape& shape, bool instruments, std::uint8_t nna = 1) {
  ItFileSpec spec;
  spec.speed = 3;
  ItSampleSpec sample;
  sample.name = "playing";
  sample.flags = static_cast<std::uint8_t>(
      0x01 | (shape.sixteenBit ? 0x02 : 0) | (shape.stereo ? 0x04 : 0) | (shape.loopEnd > shape.loopStart ? 0x10 : 0) |
      (shape.sustainEnd > shape.sustainStart ? 0x20 : 0) | (shape.pingPong ? 0xC0 : 0));
  sample.length = shape.length;
  sample.loopStart = shape.loopStart;
  sample.loopEnd = shape.loopEnd;
  sample.data = ShapeData(shape, false);
  spec.samples = {sample};
  if (instruments) {
    spec.flags |= 0x04;
    spec.instruments = {it_instrument_record("slot")};
    spec.instruments[0][17] = nna;
  }
  ItPatternSpec pattern;
  for (std::uint16_t row = 0; row < 3; row++)
    pattern.entries.push_back(ItEntrySpec{row, 0, 60, 1, std::nullopt, std::nullopt});
  spec.patterns = {pattern};
  Bytes file = build_it(spec);
  // The writer leaves the sustain loop of the sample header empty.
  const std::string imps = "IMPS";
  const auto header = std::search(file.begin(), file.end(), imps.begin(), imps.end());
  put32le(file, static_cast<std::size_t>(header - file.begin()) + 64, shape.sustainStart);
  put32le(file, static_cast<std::size_t>(header - file.begin()) + 68, shape.sustainEnd);
  return file;
}

// A PCM WAV file of that shape; WAV files carry a loop but no sustain loop.
Bytes ShapedWav(const SampleShape& shape) {
  const std::uint16_t channels = shape.stereo ? 2 : 1;
  const std::uint16_t bytes = shape.sixteenBit ? 2 : 1;
  Bytes loop;
  if (shape.loopEnd > shape.loopStart)
    loop = wav_smpl({{shape.loopStart, shape.loopEnd - 1}});
  return wav_file(wav_format(1, channels, 8000, static_cast<std::uint16_t>(channels * bytes),
                             static_cast<std::uint16_t>(8 * bytes)),
                  ShapeData(shape, true), loop);
}

// Replaces sample 1 while the song plays: by importing a WAV file of the shape, or by copying sample
// 1 of another song that has it.
bool ReplaceSlot(CSoundFile& sndFile, const SampleShape& shape, bool copy) {
  if (copy) {
    LoadedModule source = load_module_unkept(SlotSong(shape, false));
    return source.ok && sndFile.CopySampleFrom(1, *source.sndFile, 1);
  }
  const Bytes file = ShapedWav(shape);
  keep_as_fuzz_seed(file);
  FileReader reader(file);
  return sndFile.ImportSampleFile(1, reader, false, true);
}

// Every voice that has frames to play reads its sample in that sample's format, within its frames.
testing::AssertionResult VoicesMatchTheirSamples(const CSoundFile& sndFile) {
  constexpr std::uint32_t format = ChnSixteenBit | ChnStereo;
  for (std::size_t c = 0; c < MaxPlayingChannels; c++) {
    const ChannelState& chn = sndFile.m_PlayState.channels[c];
    if (chn.length == 0 || chn.sample == nullptr || chn.sample->m_data == nullptr)
      continue;
    const SampleRecord& smp = *chn.sample;
    if ((chn.flags & format) != (smp.m_flags & format) || chn.length > smp.m_length ||
        ((chn.flags & ChnLoop) && chn.loopEnd > smp.m_length))
      return testing::AssertionFailure() << "voice " << c << ": length " << chn.length << ", loop end " << chn.loopEnd
                                         << ", format " << (chn.flags & format) << "; the sample has " << smp.m_length
                                         << " frames, format " << (smp.m_flags & format);
  }
  return testing::AssertionSuccess();
}

// Renders in small steps up to the start of `row`, checking the voices after each step.
testing::AssertionResult RenderToRow(CSoundFile& sndFile, std::uint32_t row) {
  for (int step = 0; step < 2000 && sndFile.m_PlayState.row < row; step++) {
    render_frames(sndFile, 128);
    if (auto result = VoicesMatchTheirSamples(sndFile); !result)
      return result << " (row " << sndFile.m_PlayState.row << ")";
  }
  return testing::AssertionSuccess();
}

// The commands that take a sample up again without a new note.
const std::vector<std::pair<std::string, PatternCell>>& TakeUpCommands() {
  static const std::vector<std::pair<std::string, PatternCell>> commands = {
      {"note-off", cell_of(NoteKeyOff, 0)},
      {"note-off with instrument", cell_of(NoteKeyOff, 1)},
      {"note fade", cell_of(NoteFade, 0)},
      {"past note-off", cell_of(NoteNone, 0, EffectType::ExtendedGroupS, 0x71)},
      {"past note fade", cell_of(NoteNone, 0, EffectType::ExtendedGroupS, 0x72)},
      {"sample offset", cell_of(NoteNone, 0, EffectType::SampleOffset, 0x02)},
      {"reverse offset", cell_of(NoteNone, 0, EffectType::OffsetBackwardsFromEnd, 0x01)},
      {"play backwards", cell_of(NoteNone, 0, EffectType::PlayBackwardsFromEnd, 0)},
      {"play backwards, looped", cell_of(NoteNone, 0, EffectType::PlayBackwardsFromEnd, 1)},
      {"retrigger", cell_of(NoteNone, 0, EffectType::Retrigger, 0x01)},
      {"instrument only", cell_of(NoteNone, 1)},
  };
  return commands;
}

struct SlotEdit {
  const char* what;
  SampleShape from, to;
  bool copy;
};

// Each change of format, by import and by copy, under voices that play the slot (three with
// instruments, two of them in the background), followed by each command that takes the sample up
// again: no voice reads the new data in the old format or beyond its end.
TEST(ImportWhilePlaying, FormatChangedUnderPlayingVoices) {
  const SlotEdit edits[] = {
      {"16-bit stereo to 8-bit mono", kStereo16Sustained, {false, false, 1000}, false},
      {"8-bit mono to 16-bit stereo", kMono8Sustained, {true, true, 1000}, false},
      {"long to short", {true, false, 20000, 15000, 20000, 100, 15000, false}, {true, false, 100}, false},
      {"sustain loop and loop to none", kStereo16Sustained, {true, true, 2500}, false},
      {"copy: 16-bit stereo to 8-bit mono", kStereo16Sustained, {false, false, 1000}, true},
      {"copy: 8-bit mono looped to 16-bit stereo with a sustain loop",
       kMono8Sustained,
       {true, true, 1500, 0, 1500, 100, 700, true},
       true},
  };
  for (const SlotEdit& edit : edits) {
    for (const bool instruments : {true, false}) {
      const Bytes song = SlotSong(edit.from, instruments);
      for (const auto& [what, command] : TakeUpCommands()) {
        SCOPED_TRACE(std::string(edit.what) + (instruments ? ", instruments, " : ", samples, ") + what);
        LoadedModule module = load_module_unkept(song);
        ASSERT_TRUE(module.ok);
        CSoundFile& sndFile = *module.sndFile;
        sndFile.m_Patterns[0].GetCell(5, 0) = command;
        ASSERT_TRUE(RenderToRow(sndFile, 3));
        ASSERT_NE(sndFile.m_PlayState.channels[0].currentData, nullptr);
        ASSERT_TRUE(ReplaceSlot(sndFile, edit.to, edit.copy));
        ASSERT_EQ(sndFile.m_Samples[1].m_length, edit.to.length);
        ASSERT_TRUE(RenderToRow(sndFile, 9));
      }
    }
  }
}

// After the slot changed under its voices, a note that plays the slot again, with its instrument
// number or without, plays the new sample from its start in its own format.
TEST(ImportWhilePlaying, NewNotePlaysTheReplacedSample) {
  for (const bool instruments : {true, false}) {
    for (const bool copy : {false, true}) {
      for (const std::uint8_t instr : {std::uint8_t{1}, std::uint8_t{0}}) {
        SCOPED_TRACE(std::string(instruments ? "instruments" : "samples") + (copy ? ", copy" : ", import") +
                     (instr != 0 ? ", with instrument" : ", without instrument"));
        LoadedModule module = load_module_unkept(SlotSong(kStereo16Sustained, instruments));
        ASSERT_TRUE(module.ok);
        CSoundFile& sndFile = *module.sndFile;
        sndFile.m_Patterns[0].GetCell(5, 0) = cell_of(60, instr);
        ASSERT_TRUE(RenderToRow(sndFile, 3));
        ASSERT_TRUE(ReplaceSlot(sndFile, {false, false, 1000}, copy));
        ASSERT_TRUE(RenderToRow(sndFile, 5));
        render_frames(sndFile, 256);
        const ChannelState& channel = sndFile.m_PlayState.channels[0];
        const SampleRecord& sample = sndFile.m_Samples[1];
        EXPECT_EQ(channel.sample, &sample);
        EXPECT_EQ(channel.currentData, sample.m_data);
        EXPECT_EQ(channel.length, 1000u);
        EXPECT_EQ(channel.flags & (ChnSixteenBit | ChnStereo | ChnLoop | ChnSustainLoop), 0u);
        EXPECT_GT(channel.position >> 32, 0u);
      }
    }
  }
}

SampleShape RandomShape(std::mt19937& random) {
  SampleShape shape;
  shape.sixteenBit = random() % 2 == 0;
  shape.stereo = random() % 2 == 0;
  shape.length = 2 + random() % 3000;
  auto loop = [&](std::uint32_t& start, std::uint32_t& end) {
    if (random() % 2 == 0)
      return;
    start = random() % (shape.length - 1);
    end = start + 1 + random() % (shape.length - start);
  };
  loop(shape.loopStart, shape.loopEnd);
  loop(shape.sustainStart, shape.sustainEnd);
  shape.pingPong = random() % 4 == 0;
  return shape;
}

// Random formats before and after, random ways in, new-note actions and commands on the rows after
// the change (now and then a new note among them): every voice reads its own sample's format within
// its frames. CI runs the fixed seeds; KORVANE_SLOT_SWAP_SEEDS and KORVANE_SLOT_SWAP_FIRST_SEED run
// others.
TEST(ImportWhilePlaying, RandomFormatChangesUnderPlayingVoices) {
  korvane_test::for_each_seed("KORVANE_SLOT_SWAP", 1, 60, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const SampleShape from = RandomShape(random);
    SampleShape to = RandomShape(random);
    const bool copy = random() % 2 == 0;
    if (!copy)
      to.sustainStart = to.sustainEnd = 0;
    const bool instruments = random() % 4 != 0;
    LoadedModule module = load_module_unkept(SlotSong(from, instruments, static_cast<std::uint8_t>(random() % 4)));
    ASSERT_TRUE(module.ok);
    CSoundFile& sndFile = *module.sndFile;
    const auto& commands = TakeUpCommands();
    for (std::uint32_t row = 4; row < 12; row++) {
      const std::uint32_t pick = random() % (commands.size() + 2);
      if (pick < commands.size())
        sndFile.m_Patterns[0].GetCell(row, 0) = commands[pick].second;
      else if (pick == commands.size())
        sndFile.m_Patterns[0].GetCell(row, 0) = cell_of(60, instruments ? 1 : 0);
    }
    const std::uint32_t changeRow = 1 + random() % 6;
    ASSERT_TRUE(RenderToRow(sndFile, changeRow));
    ASSERT_TRUE(ReplaceSlot(sndFile, to, copy));
    ASSERT_TRUE(RenderToRow(sndFile, 13));
  });
}

// --- An FM voice on a replaced or discarded slot ----------------------------------------------------
// An FM instrument sounds on the chip, not from the sample's data: every call that replaces or
// discards the sample must cut the voice there too, or the chip plays on while the channel points at
// the slot's next sample.

// An own-format song: instrument 1 plays the PCM sample 1, instrument 2 the FM sample 2; row 0 starts
// a held note of instrument 2, and nothing else plays.
namespace {

Bytes FmSong() {
  ItFileSpec spec;
  spec.magic = "krz.";
  spec.cwtv = 0x888;   // a version without song data after the patterns
  spec.flags |= 0x04;  // instruments
  ItSampleSpec pcm;
  pcm.name = "pcm";
  pcm.flags = 0x01 | 0x10;
  pcm.length = pcm.loopEnd = 1000;
  pcm.data = Bytes(1000, 0x20);
  ItSampleSpec fm;
  fm.name = "fm";
  fm.cvt = 0x40;
  fm.data.assign(kHeldSinePatch.begin(), kHeldSinePatch.end());
  spec.samples = {pcm, fm};
  spec.instruments = {it_instrument_record("pcm"), it_instrument_record("fm")};
  for (std::size_t key = 0; key < 120; key++)
    spec.instruments[1][0x41 + 2 * key] = 2;
  ItPatternSpec pattern;
  pattern.entries = {ItEntrySpec{0, 0, 60, 2, std::nullopt, std::nullopt}};
  spec.patterns = {pattern};
  return build_it(spec);
}

}  // namespace

// Every call that replaces or discards the FM sample a note plays, through each kind of import, the
// copies and the removals: the channel stops being an FM voice and the chip falls silent.
TEST(ImportWhilePlaying, ReplacedFmSampleStopsItsVoice) {
  using Call = std::function<bool(CSoundFile&, const CSoundFile&)>;
  const auto importSample = [](const Bytes& file) {
    return [file](CSoundFile& sndFile, const CSoundFile&) {
      FileReader reader(file);
      return sndFile.ImportSampleFile(2, reader, false, true);
    };
  };
  const auto importInstrument = [](const Bytes& file) {
    return [file](CSoundFile& sndFile, const CSoundFile&) {
      FileReader reader(file);
      return sndFile.ImportInstrumentFile(2, reader, false);
    };
  };
  const Bytes wav = wav_file(wav_format(1, 1, 8000, 2, 16), Bytes(2000, 3));
  const std::vector<std::pair<const char*, Call>> calls = {
      {"WAV as the sample", importSample(wav)},
      {"ITS as the sample", importSample(Its(300, 300, 0x11))},
      {"SBI as the sample", importSample(sbi_file("Organ"))},
      {"ITI as the instrument", importInstrument(iti_file(1))},
      {"XI as the instrument",
       importInstrument(xi_file({{std::vector<std::int8_t>(300, 1), "a"}}, std::vector<std::uint8_t>(96, 0)))},
      {"GF1 patch as the instrument", importInstrument(patch_file({PatchSample{Bytes(400, 0x30)}}))},
      {"WAV as the instrument",
       [&wav](CSoundFile& sndFile, const CSoundFile&) {
         FileReader reader(wav);
         return sndFile.ImportSampleFileAsInstrument(2, reader, false);
       }},
      {"sample copy",
       [](CSoundFile& sndFile, const CSoundFile& source) { return sndFile.CopySampleFrom(2, source, 1); }},
      {"instrument copy",
       [](CSoundFile& sndFile, const CSoundFile& source) { return sndFile.CopyInstrumentFrom(2, source, 1); }},
      {"instrument deleted", [](CSoundFile& sndFile, const CSoundFile&) { return sndFile.DeleteInstrument(2, false); }},
      {"instrument's samples released",
       [](CSoundFile& sndFile, const CSoundFile&) { return sndFile.ReleaseInstrumentSamples(2, 0xFFFF); }},
      {"samples removed",
       [](CSoundFile& sndFile, const CSoundFile&) {
         return sndFile.RemoveSamples({true, true, false}) == 1;
       }},
      {"sample discarded", [](CSoundFile& sndFile, const CSoundFile&) { return sndFile.DiscardSampleById(2); }},
  };
  const LoadedModule source = load_module_unkept(PlayingModule(Shape::ItInstruments));
  ASSERT_TRUE(source.ok);
  const Bytes song = FmSong();
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    LoadedModule module = load_module_unkept(song);
    ASSERT_TRUE(module.ok);
    CSoundFile& sndFile = *module.sndFile;
    ASSERT_EQ(sndFile.GetType(), ModTypeZrkm);
    ASSERT_TRUE(sndFile.m_Samples[2].IsOpl());
    const std::uint32_t tenth = sndFile.m_MixerSettings.m_mixRate / 10;
    render_frames(sndFile, 3 * tenth);
    const std::int32_t sounding = peak_of_frames(sndFile, tenth);
    ASSERT_GT(sounding, 1 << 20) << "the FM note does not sound";
    ASSERT_NE(sndFile.m_PlayState.channels[0].flags & ChnOplVoice, 0u);

    ASSERT_TRUE(call(sndFile, *source.sndFile));
    for (std::size_t c = 0; c < MaxPlayingChannels; c++) {
      EXPECT_EQ(sndFile.m_PlayState.channels[c].flags & ChnOplVoice, 0u) << "channel " << c;
    }
    // The release of the cut note is short.
    render_frames(sndFile, tenth / 2);
    EXPECT_LT(peak_of_frames(sndFile, tenth), sounding / 1000);
  }
}
