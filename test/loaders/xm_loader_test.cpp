// The XM reader, through the load path: header checks, packed pattern cells, both file layouts,
// sample slots of instruments with many samples, Ogg-packed samples, extension chunks, the writer
// verdict it stores, and the real and damaged XM files of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "soundlib/AudioInterfaces.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/allocation_probe.hpp"
#include "support/support.hpp"
#include "support/temp_dir.hpp"
#include "support/xm_writer.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_xm;
using korvane_test::XmFileSpec;
using korvane_test::XmInstrumentSpec;
using korvane_test::XmSampleSpec;

class CollectingLog final : public ILog {
public:
  void AddToLog(LogLevel level, const zrk::ustring& text) override {
    messages.push_back({level, zrk::ustring_bytes(text)});
  }
  struct Message {
    LogLevel level;
    std::string text;
  };
  std::vector<Message> messages;
};

struct Loaded {
  std::unique_ptr<CSoundFile> sndFile = std::make_unique<CSoundFile>();
  CollectingLog log;
  bool ok = false;
};

std::unique_ptr<Loaded> load(const std::vector<std::uint8_t>& bytes, LoadFlags flags = LoadCompletely) {
  korvane_test::keep_as_fuzz_seed(bytes);
  auto result = std::make_unique<Loaded>();
  result->sndFile->SetCustomLog(&result->log);
  result->ok = result->sndFile->OpenFromReader(zrk::IO::FileReader(bytes), flags);
  return result;
}

std::size_t CountWarnings(const Loaded& xm) {
  return static_cast<std::size_t>(std::count_if(xm.log.messages.begin(), xm.log.messages.end(),
                                                [](const auto& m) { return m.level == LogWarning; }));
}

// An 8-bit sample whose stored deltas are all `delta`, so that its values count up.
XmSampleSpec RampSample(std::uint32_t bytes, std::uint8_t delta = 1) {
  XmSampleSpec sample;
  sample.lengthBytes = bytes;
  sample.data.assign(bytes, delta);
  return sample;
}

XmInstrumentSpec InstrumentWith(std::vector<XmSampleSpec> samples) {
  XmInstrumentSpec instrument;
  instrument.samples = std::move(samples);
  return instrument;
}

TEST(XMLoader, HeaderChecksOfProbeAndReader) {
  XmFileSpec spec;
  spec.patterns.resize(1);
  const auto good = build_xm(spec);
  ASSERT_EQ(CSoundFile::ProbeXM(zrk::IO::MemoryReader(good), nullptr), ProbeMatch);
  EXPECT_EQ(CSoundFile::ProbeXM(zrk::IO::MemoryReader(std::span(good).first(79)), nullptr), ProbeNeedMoreData);
  EXPECT_TRUE(load(good)->ok);

  for (const std::uint16_t channels : {0, 128}) {
    spec.channels = channels;
    const auto bytes = build_xm(spec);
    EXPECT_EQ(CSoundFile::ProbeXM(zrk::IO::MemoryReader(bytes), nullptr), ProbeNoMatch) << channels;
    const auto refused = load(bytes);
    EXPECT_FALSE(refused->ok) << channels;
    EXPECT_EQ(refused->sndFile->GetType(), ModTypeNone) << channels;
  }

  // The header promises 4 bytes per pattern and instrument after the order table.
  spec.channels = 4;
  spec.patterns.resize(200);
  auto bytes = build_xm(spec);
  bytes.resize(60 + 276 + 10);
  const std::uint64_t size = bytes.size();
  EXPECT_EQ(CSoundFile::ProbeXM(zrk::IO::MemoryReader(bytes), &size), ProbeNoMatch);
  EXPECT_FALSE(load(bytes)->ok);

  // A header-only load recognises the file without filling the module.
  const auto headerOnly = load(good, HeaderOnly);
  EXPECT_TRUE(headerOnly->ok);
}

TEST(XMLoader, SongSettingsFromTheHeader) {
  XmFileSpec spec;
  spec.songName = "korvane test";
  spec.orders = {1, 0, 1};
  spec.restartPosition = 2;
  spec.speed = 3;
  spec.tempo = 2000;  // beyond FastTracker 2's range
  spec.flags = 0x1001;
  spec.patterns.resize(2);
  const auto xm = load(build_xm(spec));
  ASSERT_TRUE(xm->ok);
  const CSoundFile& sndFile = *xm->sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeXm);
  EXPECT_EQ(sndFile.m_songName, "korvane test");
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{1, 0, 1}));
  EXPECT_EQ(sndFile.Order().GetRestartPosition(), 2);
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 3u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1000u * 10000);
  EXPECT_TRUE(sndFile.m_SongFlags & SongLinearSlides);
  EXPECT_TRUE(sndFile.m_SongFlags & SongExtendedFilterRange);
  EXPECT_EQ(sndFile.m_nMinPeriod, 1u);
  EXPECT_EQ(sndFile.m_nMaxPeriod, 0x7CFFu);

  // FastTracker 2 cannot save a song without orders: such a file plays pattern 0.
  spec.orders.clear();
  const auto noOrders = load(build_xm(spec));
  ASSERT_TRUE(noOrders->ok);
  EXPECT_EQ(noOrders->sndFile->Order().Entries(), (std::vector<std::uint16_t>{0}));
}

TEST(XMLoader, PackedCells) {
  XmFileSpec spec;
  spec.channels = 2;
  spec.patterns.push_back({4,
                           {
                               0x83, 0x31, 0x02,              // note and instrument only
                               0x61, 0x00, 0x00, 0x00, 0x00,  // plain cell: note 97 is note off
                               0x84, 0x50,                    // volume 64
                               0x84, 0x51,                    // nothing
                               0x84, 0xC8,                    // panning 32
                               0x9C, 0x65, 0x0F, 0x23,        // volume slide down 5, effect F23
                               0x80,                          // empty
                               0x98, 0x00, 0x00,              // effect 0, parameter 0: no arpeggio
                           }});
  const auto xm = load(build_xm(spec));
  ASSERT_TRUE(xm->ok);
  const Pattern& pattern = xm->sndFile->m_Patterns[0];
  ASSERT_EQ(pattern.GetNumRows(), 4u);

  PatternCell noteCell;
  noteCell.note = 61;
  noteCell.instr = 2;
  EXPECT_EQ(pattern.GetCell(0, 0), noteCell);
  EXPECT_EQ(pattern.GetCell(0, 1).note, NoteKeyOff);
  EXPECT_EQ(pattern.GetCell(1, 0).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(1, 0).vol, 64);
  EXPECT_EQ(pattern.GetCell(1, 1), PatternCell{});
  EXPECT_EQ(pattern.GetCell(2, 0).volcmd, VolumeEffectType::SetPanning);
  EXPECT_EQ(pattern.GetCell(2, 0).vol, 32);
  EXPECT_EQ(pattern.GetCell(2, 1).volcmd, VolumeEffectType::VolumeSlideDown);
  EXPECT_EQ(pattern.GetCell(2, 1).vol, 5);
  EXPECT_EQ(pattern.GetCell(2, 1).command, EffectType::SetTempo);  // F above 1F sets the tempo
  EXPECT_EQ(pattern.GetCell(2, 1).param, 0x23);
  EXPECT_EQ(pattern.GetCell(3, 0), PatternCell{});
  EXPECT_EQ(pattern.GetCell(3, 1), PatternCell{});
  // Bytes missing at the end of the packed data read as zero; nothing else is taken from the file.
  EXPECT_EQ(pattern.GetCell(3, 1).command, EffectType::None);
}

TEST(XMLoader, PatternRowCounts) {
  struct Case {
    std::uint16_t version;
    std::uint16_t storedRows;  // the row count; the writer stores rows - 1 for 0x0102
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x0104, 0, 64},                         // 0 means 64
      {0x0104, 2000, 1024},                    // the model's limit
      {0x0104, 1, 1},       {0x0102, 64, 64},  // stored as the byte 63
      {0x0102, 256, 256},                      // byte 255
  };
  for (const Case& c : cases) {
    XmFileSpec spec;
    spec.version = c.version;
    spec.patterns.push_back({c.storedRows, {0x80}});
    const auto xm = load(build_xm(spec));
    ASSERT_TRUE(xm->ok);
    ASSERT_TRUE(xm->sndFile->m_Patterns.IsValidIndex(0));
    EXPECT_EQ(xm->sndFile->m_Patterns[0].GetNumRows(), c.expected) << c.version << " " << c.storedRows;
  }
}

// A pattern header of nine bytes can ask for 1024 rows: patterns beyond the load budget of the
// file's size and beyond what any XM writer can save are not created, but their bytes are still
// stepped over.
TEST(XMLoader, PatternDataBeyondWhatTheFormatHolds) {
  XmFileSpec spec;
  spec.channels = 127;
  spec.patterns.assign(260, {1024, {}});
  spec.patterns[0].packed = {0x83, 0x31, 0x01};
  spec.instruments = {InstrumentWith({RampSample(10)})};
  const auto xm = load(build_xm(spec));
  ASSERT_TRUE(xm->ok);
  const CSoundFile& sndFile = *xm->sndFile;
  ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(0));
  EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 61);
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(255));
  EXPECT_FALSE(sndFile.m_Patterns.IsValidIndex(256));
  EXPECT_EQ(sndFile.m_Samples[1].m_length, 10u);  // found behind the skipped patterns
  ASSERT_EQ(CountWarnings(*xm), 2u);
  EXPECT_EQ(xm->log.messages[0].text,
            "Patterns 256 and above were not loaded: the file asks for more pattern data than an XM file can hold.");
  EXPECT_EQ(xm->log.messages[1].text, "Patterns not loaded: the file describes more data than it holds");
}

// The same song in both layouts loads to the same module.
TEST(XMLoader, OldAndNewLayout) {
  for (const std::uint16_t version : {0x0103, 0x0104}) {
    SCOPED_TRACE(version);
    XmFileSpec spec;
    spec.version = version;
    spec.patterns.push_back({1, {0x83, 0x31, 0x01}});
    spec.patterns.push_back({2, {}});
    XmSampleSpec looped = RampSample(100);
    looped.name = "ramp";
    looped.loopStartBytes = 10;
    looped.loopLengthBytes = 20;
    looped.flags = 2;  // ping-pong
    looped.volume = 32;
    looped.relativeNote = -12;
    XmSampleSpec wide = RampSample(8, 0);
    wide.flags = 0x10;
    wide.data = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};  // 16-bit deltas of 256
    spec.instruments = {InstrumentWith({looped}), InstrumentWith({wide})};
    spec.instruments[0].name = "first";
    const auto xm = load(build_xm(spec));
    ASSERT_TRUE(xm->ok);
    const CSoundFile& sndFile = *xm->sndFile;

    EXPECT_EQ(sndFile.GetNumInstruments(), 2);
    EXPECT_EQ(sndFile.GetNumSamples(), 2);
    EXPECT_EQ(sndFile.GetInstrumentName(1), "first");
    EXPECT_EQ(sndFile.m_Instruments[1]->m_sampleMap[12], 1);
    EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60], 2);
    EXPECT_EQ(sndFile.GetSampleName(1), "ramp");
    ASSERT_TRUE(sndFile.m_Patterns.IsValidIndex(0));
    EXPECT_EQ(sndFile.m_Patterns[0].GetCell(0, 0).note, 61);
    EXPECT_EQ(sndFile.m_Patterns[1].GetNumRows(), 2u);

    const SampleRecord& ramp = sndFile.m_Samples[1];
    ASSERT_TRUE(ramp.HasSampleData());
    EXPECT_EQ(ramp.m_length, 100u);
    EXPECT_EQ(ramp.Frames<std::int8_t>()[99], 100);  // deltas summed
    EXPECT_EQ(ramp.m_loopStart, 10u);
    EXPECT_EQ(ramp.m_loopEnd, 30u);
    EXPECT_TRUE(ramp.m_flags & SampleFlagPingPongLoop);
    EXPECT_EQ(ramp.m_volume, 128);
    EXPECT_EQ(ramp.m_transpose, -12);

    const SampleRecord& sixteen = sndFile.m_Samples[2];
    ASSERT_TRUE(sixteen.HasSampleData());
    EXPECT_EQ(sixteen.m_length, 4u);
    EXPECT_TRUE(sixteen.m_flags & SampleFlag16Bit);
    EXPECT_EQ(sixteen.Frames<std::int16_t>()[3], 1024);
  }
}

TEST(XMLoader, StereoSampleLengthInFrames) {
  XmFileSpec spec;
  spec.patterns.resize(1);
  XmSampleSpec stereo = RampSample(4000, 0);
  stereo.flags = 0x30;
  spec.instruments = {InstrumentWith({stereo})};
  const auto xm = load(build_xm(spec));
  ASSERT_TRUE(xm->ok);
  const SampleRecord& sample = xm->sndFile->m_Samples[1];
  EXPECT_EQ(sample.m_length, 1000u);
  EXPECT_TRUE(sample.m_flags & SampleFlagStereo);
  EXPECT_TRUE(sample.m_flags & SampleFlag16Bit);
}

// FastTracker 2 plays at most 32 samples per instrument; the others are still stored and skipped,
// in both layouts. Keys that name one of them play nothing.
TEST(XMLoader, InstrumentWithFortySamples) {
  for (const std::uint16_t version : {0x0103, 0x0104}) {
    SCOPED_TRACE(version);
    XmFileSpec spec;
    spec.version = version;
    spec.patterns.resize(1);
    std::vector<XmSampleSpec> samples;
    for (int i = 0; i < 40; i++)
      samples.push_back(RampSample(10, static_cast<std::uint8_t>(i + 1)));
    XmInstrumentSpec many = InstrumentWith(samples);
    many.sampleMap[0] = 0;
    many.sampleMap[1] = 31;
    many.sampleMap[2] = 35;
    spec.instruments = {many, InstrumentWith({RampSample(10, 100)})};
    const auto xm = load(build_xm(spec));
    ASSERT_TRUE(xm->ok);
    const CSoundFile& sndFile = *xm->sndFile;

    EXPECT_EQ(sndFile.GetNumSamples(), 33);
    EXPECT_EQ(sndFile.m_Instruments[1]->m_sampleMap[12], 1);
    EXPECT_EQ(sndFile.m_Instruments[1]->m_sampleMap[13], 32);
    EXPECT_EQ(sndFile.m_Instruments[1]->m_sampleMap[14], 0);
    EXPECT_EQ(sndFile.m_Samples[32].Frames<std::int8_t>()[0], 32);
    // The second instrument's data comes after all 40 samples of the first.
    EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[12], 33);
    ASSERT_TRUE(sndFile.m_Samples[33].HasSampleData());
    EXPECT_EQ(sndFile.m_Samples[33].Frames<std::int8_t>()[0], 100);
  }
}

// 125 instruments of 32 samples want 4000 slots, one more than there are: the last sample takes a
// slot from an earlier instrument, whose keys then play nothing.
TEST(XMLoader, LastSampleSlotIsTakenFromAnotherInstrument) {
  struct Case {
    const char* what;
    bool withData;
    std::uint16_t reachable;  // the slot the pattern plays, kept; 0 = none
  };
  const Case cases[] = {
      {"an empty slot is reused", false, 0},
      {"samples no pattern reaches are dropped", true, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XmFileSpec spec;
    spec.channels = 1;
    spec.patterns.push_back({1, {0x83, 0x31, 0x02}});  // C-5 of instrument 2
    for (int instrument = 0; instrument < 125; instrument++) {
      std::vector<XmSampleSpec> samples(32, c.withData ? RampSample(1) : XmSampleSpec{});
      spec.instruments.push_back(InstrumentWith(samples));
    }
    XmInstrumentSpec& last = spec.instruments.back();
    last.sampleMap[5] = 31;
    last.samples[31].name = "last";
    if (c.withData)
      last.samples[31].data = {7};
    const auto xm = load(build_xm(spec));
    ASSERT_TRUE(xm->ok);
    const CSoundFile& sndFile = *xm->sndFile;

    EXPECT_EQ(sndFile.GetNumSamples(), MaxSamples);
    EXPECT_EQ(sndFile.m_Instruments[125]->m_sampleMap[12], 3969);
    EXPECT_EQ(sndFile.m_Instruments[125]->m_sampleMap[17], 1);
    EXPECT_EQ(sndFile.GetSampleName(1), "last");
    EXPECT_EQ(sndFile.m_Instruments[1]->m_sampleMap[12], 0);
    EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60], 33);
    if (c.withData) {
      ASSERT_TRUE(sndFile.m_Samples[1].HasSampleData());
      EXPECT_EQ(sndFile.m_Samples[1].Frames<std::int8_t>()[0], 7);
      EXPECT_TRUE(sndFile.m_Samples[c.reachable].HasSampleData());
      EXPECT_FALSE(sndFile.m_Samples[2].HasSampleData());
      EXPECT_EQ(sndFile.m_Instruments[3]->m_sampleMap[12], 0);
    } else {
      EXPECT_EQ(sndFile.m_Instruments[3]->m_sampleMap[12], 65);
    }
  }
}

TEST(XMLoader, ShortInstrumentHeadersAndTruncatedFiles) {
  XmFileSpec spec;
  spec.patterns.resize(1);
  XmInstrumentSpec empty;
  empty.headerSize = 33;  // FastTracker 2 writes empty instruments this short
  spec.instruments = {empty, InstrumentWith({RampSample(50)})};
  auto bytes = build_xm(spec);
  const auto whole = load(bytes);
  ASSERT_TRUE(whole->ok);
  EXPECT_EQ(whole->sndFile->GetNumSamples(), 1);
  EXPECT_EQ(whole->sndFile->m_Samples[1].m_length, 50u);
  EXPECT_EQ(whole->sndFile->m_modFormat.tracker, "FastTracker 2 or compatible");

  // Every cut through the file still loads, as far as the data goes.
  for (std::size_t size = 336; size < bytes.size(); size += 7) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const auto xm = load(cut);
    EXPECT_TRUE(xm->ok) << size;
    EXPECT_LE(xm->sndFile->m_Samples[1].m_length, 50u) << size;
  }
}

TEST(XMLoader, WriterVerdictIsStored) {
  XmFileSpec spec;
  spec.patterns.resize(1);
  XmInstrumentSpec empty;
  empty.headerSize = 33;
  spec.instruments = {empty};
  const auto ft2 = load(build_xm(spec));
  ASSERT_TRUE(ft2->ok);
  const CSoundFile& sndFile = *ft2->sndFile;
  EXPECT_EQ(sndFile.m_modFormat.tracker, "FastTracker 2 or compatible");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "FastTracker 2 v1.04");
  EXPECT_EQ(sndFile.m_modFormat.type, "xm");
  EXPECT_EQ(sndFile.GetMixLevelType(), MixLevelType::Preset5);
  EXPECT_TRUE(sndFile.m_playBehaviour.test(CompatXmFixedRamp));
  EXPECT_EQ(sndFile.m_dwCreatedWithVersion, VersionWord{});

  spec.trackerName = "MilkyTracker 1.02.00";
  const auto milky = load(build_xm(spec));
  ASSERT_TRUE(milky->ok);
  EXPECT_EQ(milky->sndFile->m_modFormat.tracker, "MilkyTracker 1.02.00");
  EXPECT_FALSE(milky->sndFile->m_playBehaviour.test(CompatXmFixedRamp));
}

std::vector<std::uint8_t> Chunk(const char* magic, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out(magic, magic + 4);
  korvane_test::put_u32le(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(XMLoader, ExtensionChunks) {
  XmFileSpec spec;
  spec.channels = 2;
  spec.patterns.resize(2);
  spec.instruments = {InstrumentWith({RampSample(4)})};
  std::vector<std::uint8_t> patternNames;
  korvane_test::put_text(patternNames, "intro", 32, '\0');
  korvane_test::put_text(patternNames, std::string(40, 'x'), 32, '\0');  // 32 bytes, 31 kept
  std::vector<std::uint8_t> channelNames;
  korvane_test::put_text(channelNames, "bass", 20, '\0');
  korvane_test::put_text(channelNames, std::string(20, 'y'), 20, '\0');
  std::vector<std::uint8_t> midi(4896, 0);
  const std::string macro = "F0F000z";
  std::copy(macro.begin(), macro.end(), midi.begin() + 9 * 32);  // first parametered macro

  for (const auto& chunk : {Chunk("text", {'h', 'i', '\r', 'x'}), Chunk("MIDI", midi), Chunk("PNAM", patternNames),
                            Chunk("CNAM", channelNames)})
    spec.trailer.insert(spec.trailer.end(), chunk.begin(), chunk.end());
  const auto xm = load(build_xm(spec));
  ASSERT_TRUE(xm->ok);
  const CSoundFile& sndFile = *xm->sndFile;
  EXPECT_EQ(std::string(sndFile.m_songMessage), "hi\rx");
  EXPECT_EQ(sndFile.m_Patterns[0].GetName(), "intro");
  EXPECT_EQ(sndFile.m_Patterns[1].GetName(), std::string(31, 'x'));
  EXPECT_STREQ(sndFile.m_ChannelSettings[0].m_name, "bass");
  EXPECT_EQ(std::string(sndFile.m_ChannelSettings[1].m_name), std::string(19, 'y'));
  EXPECT_EQ(std::string(MacroTextView(sndFile.m_MidiCfg.Parametered()[0])), macro);
  // FastTracker 2 writes no chunks: with its name in the header, they point to Trellic Tracker,
  // whose files play by their own rules; the stored macros stay.
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Trellic Tracker 1.10 - 1.16");
  EXPECT_EQ(sndFile.GetMixLevelType(), MixLevelType::Preset0);
}

// --- Ogg-packed samples ---------------------------------------------------------------------------

bool HaveOggEncoder() { return std::system("command -v oggenc >/dev/null 2>&1") == 0; }

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A second of a 440 Hz tone, mono or stereo, encoded by the Vorbis encoder of vorbis-tools.
std::vector<std::uint8_t> EncodeTone(std::uint16_t channels, std::uint32_t frames) {
  std::vector<std::uint8_t> wav;
  const std::uint32_t rate = 22050;
  const std::uint32_t dataBytes = frames * channels * 2;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  korvane_test::put_u32le(wav, 36 + dataBytes);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  korvane_test::put_u32le(wav, 16);
  korvane_test::put_u16le(wav, 1);
  korvane_test::put_u16le(wav, channels);
  korvane_test::put_u32le(wav, rate);
  korvane_test::put_u32le(wav, rate * channels * 2);
  korvane_test::put_u16le(wav, static_cast<std::uint16_t>(channels * 2));
  korvane_test::put_u16le(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  korvane_test::put_u32le(wav, dataBytes);
  for (std::uint32_t i = 0; i < frames; i++) {
    const auto value =
        static_cast<std::int16_t>(std::lround(16000.0 * std::sin(i * 2.0 * std::numbers::pi * 440.0 / rate)));
    for (std::uint16_t c = 0; c < channels; c++)
      korvane_test::put_u16le(wav, static_cast<std::uint16_t>(value));
  }
  const korvane_test::temp_dir dir;
  const auto input = dir.write("tone.wav", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  const auto output = dir / "tone.ogg";
  const std::string command = "oggenc -Q -o '" + output.string() + "' '" + input.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    return {};
  return ReadFile(output);
}

// A module whose only sample is stored as `stream` behind the uncompressed length `byteLength`.
std::vector<std::uint8_t> OggPackedModule(const std::vector<std::uint8_t>& stream, std::uint32_t byteLength,
                                          std::uint8_t flags) {
  XmFileSpec spec;
  spec.patterns.resize(1);
  XmSampleSpec sample;
  sample.flags = flags;
  korvane_test::put_u32le(sample.data, byteLength);
  sample.data.insert(sample.data.end(), stream.begin(), stream.end());
  sample.lengthBytes = static_cast<std::uint32_t>(sample.data.size());
  spec.instruments = {InstrumentWith({sample})};
  return build_xm(spec);
}

class XMOggPacked : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveOggEncoder())
      GTEST_SKIP() << "oggenc (vorbis-tools) is not installed";
  }
};

TEST_F(XMOggPacked, DecodesToTheDeclaredLength) {
  struct Case {
    std::uint16_t channels;
    std::uint8_t flags;
    std::uint32_t byteLength;
    std::uint32_t frames;
  };
  const Case cases[] = {
      {1, 0x10, 8000 * 2, 8000},  // 16-bit mono
      {2, 0x30, 4000, 1000},      // 16-bit stereo: bytes / 4
      {1, 0x00, 5000, 5000},      // 8-bit mono
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byteLength);
    const auto stream = EncodeTone(c.channels, 8000);
    ASSERT_FALSE(stream.empty());
    const auto xm = load(OggPackedModule(stream, c.byteLength, c.flags));
    ASSERT_TRUE(xm->ok);
    const CSoundFile& sndFile = *xm->sndFile;
    EXPECT_EQ(sndFile.m_modFormat.type, "oxm");
    EXPECT_EQ(sndFile.m_modFormat.originalType, "xm");
    EXPECT_EQ(sndFile.m_modFormat.typeLong, "OggMod FastTracker 2");
    const SampleRecord& sample = sndFile.m_Samples[1];
    ASSERT_TRUE(sample.HasSampleData());
    EXPECT_EQ(sample.m_length, c.frames);
    EXPECT_EQ((sample.m_flags & SampleFlagStereo) != 0, c.channels == 2);
    int peak = 0;
    for (std::uint32_t i = 0; i < sample.m_length * c.channels; i++) {
      const int value =
          (sample.m_flags & SampleFlag16Bit) ? sample.Frames<std::int16_t>()[i] : sample.Frames<std::int8_t>()[i] * 256;
      peak = std::max(peak, std::abs(value));
    }
    EXPECT_GT(peak, 10000);  // the tone is there, near its level of 16000
    EXPECT_LT(peak, 20000);
    EXPECT_EQ(CountWarnings(*xm), 0u);
  }
}

// A stream whose pages are damaged is never played as sample data (its bytes would be noise at full
// scale): a damaged first page, whose header still shows it begins a stream or whose data still holds
// the Vorbis identification header, leaves the sample silent, and so does a damaged page of the
// other headers; the log says the stream is damaged, and not that its codec is unsupported. Damage
// after the headers leaves the sample decoded as far as its pages go, and says so, not that the
// file is cut.
TEST_F(XMOggPacked, DamagedHeaderPagesLeaveTheSampleSilentAndSaySo) {
  const auto stream = EncodeTone(1, 8000);
  ASSERT_FALSE(stream.empty());
  std::vector<std::size_t> pageStarts;
  for (zrk::IO::FileReader pages(stream); pages.bytes_left() > 0 && ReadOggPageAndDiscard(pages);)
    pageStarts.push_back(pages.position());
  pageStarts.insert(pageStarts.begin(), 0);
  pageStarts.pop_back();
  ASSERT_GE(pageStarts.size(), 3u);
  ASSERT_EQ(stream[26], 1);  // the first page holds the identification header alone
  const std::string firstPageDamaged = "Sample 1 not loaded: the first page of its Ogg stream is damaged";
  const std::string headersDamaged = "Sample 1 not loaded: the headers of its Ogg Vorbis stream are damaged";
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string warning;  // the start of the one warning
    bool decodes;
  };
  const Case cases[] = {
      {"the first page's checksum", [](auto& s) { s[22] ^= 0x01; }, headersDamaged, false},
      {"a data byte of the first page", [](auto& s) { s[40] ^= 0x01; }, headersDamaged, false},
      {"a data byte of the identification header's start", [](auto& s) { s[29] ^= 0x20; }, firstPageDamaged, false},
      {"the first page's lacing value shortened", [](auto& s) { s[27] -= 2; }, headersDamaged, false},
      {"the first page's capture pattern", [](auto& s) { s[1] = 'x'; }, headersDamaged, false},
      {"the checksum of the page of the other headers", [&](auto& s) { s[pageStarts[1] + 22] ^= 0x01; }, headersDamaged,
       false},
      {"the page of the other headers left out",
       [&](auto& s) { s.erase(s.begin() + pageStarts[1], s.begin() + pageStarts[2]); }, headersDamaged, false},
      {"the checksum of the last page", [&](auto& s) { s[pageStarts.back() + 22] ^= 0x01; },
       "Sample 1: a damaged page of its Ogg stream was skipped; the frames it held are lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto damaged = stream;
    c.damage(damaged);
    const auto xm = load(OggPackedModule(damaged, 16000, 0x00));
    ASSERT_TRUE(xm->ok);
    EXPECT_EQ(xm->sndFile->m_modFormat.type, "oxm");
    EXPECT_EQ(xm->sndFile->m_Samples[1].HasSampleData(), c.decodes) << xm->sndFile->m_Samples[1].m_length << " frames";
    if (CountWarnings(*xm) != 1) {
      ADD_FAILURE() << CountWarnings(*xm) << " warnings";
      continue;
    }
    EXPECT_EQ(xm->log.messages[0].text.rfind(c.warning, 0), 0u) << xm->log.messages[0].text;
  }
}

// A file that ends a few bytes into an Ogg-packed sample, inside its length or the capture pattern
// of its first page, leaves the sample silent and says so, where those bytes show an Ogg stream: the
// first bytes of the capture pattern, or only the length after Ogg-packed samples. Only the length,
// with no Ogg-packed sample before it, is nothing but sample data.
TEST_F(XMOggPacked, FilesEndingInsideTheFirstBytesOfTheStreamLeaveItSilent) {
  const auto stream = EncodeTone(1, 8000);
  ASSERT_FALSE(stream.empty());
  XmSampleSpec sample;
  sample.flags = 0x10;
  korvane_test::put_u32le(sample.data, 16000);
  sample.data.insert(sample.data.end(), stream.begin(), stream.end());
  sample.lengthBytes = static_cast<std::uint32_t>(sample.data.size());
  for (const std::size_t samples : {std::size_t{1}, std::size_t{2}}) {
    XmFileSpec spec;
    spec.patterns.resize(1);
    spec.instruments = {InstrumentWith(std::vector<XmSampleSpec>(samples, sample))};
    const std::vector<std::uint8_t> whole = build_xm(spec);
    const std::size_t chunkStart = whole.size() - sample.data.size();
    for (std::size_t keep = 2; keep <= 7; keep++) {
      SCOPED_TRACE(std::to_string(samples) + " samples, " + std::to_string(keep) + " bytes of the last kept");
      const auto xm = load(std::vector<std::uint8_t>(whole.begin(), whole.begin() + chunkStart + keep));
      ASSERT_TRUE(xm->ok);
      const SampleRecord& last = xm->sndFile->m_Samples[samples];
      std::vector<std::string> sampleMessages;
      for (const auto& message : xm->log.messages) {
        if (message.text.rfind("Sample ", 0) == 0)
          sampleMessages.push_back(message.text);
      }
      if (samples == 1 && keep <= 4) {
        EXPECT_TRUE(last.HasSampleData());  // 16-bit data of one or two values
        EXPECT_EQ(sampleMessages, std::vector<std::string>{});
        continue;
      }
      EXPECT_FALSE(last.HasSampleData());
      EXPECT_EQ(xm->sndFile->m_modFormat.type, "oxm");
      const std::string expected =
          keep < 4 ? "Sample " + std::to_string(samples) + " not loaded: the file ends at the start of its Ogg stream"
                   : "Sample " + std::to_string(samples) +
                         " not loaded: the file holds none of the 8000 frames it describes";
      EXPECT_EQ(sampleMessages, std::vector<std::string>{expected});
      if (samples == 2) {
        EXPECT_EQ(xm->sndFile->m_Samples[1].m_length, 8000u);
      }
    }
  }
}

// The pages of the stream up to and including page `count`.
std::vector<std::uint8_t> FirstPages(const std::vector<std::uint8_t>& stream, int count) {
  zrk::IO::FileReader reader(stream);
  for (int i = 0; i < count; i++)
    EXPECT_TRUE(ReadOggPageAndDiscard(reader));
  return std::vector<std::uint8_t>(stream.begin(), stream.begin() + reader.position());
}

TEST_F(XMOggPacked, TruncatedStreamEndsTheLoadCleanly) {
  const auto stream = EncodeTone(1, 22050);
  ASSERT_FALSE(stream.empty());
  // Only the first page, the identification header: every page is intact, but no decoder opens, and
  // the stream shows it was cut (no page ends it).
  const auto xm = load(OggPackedModule(FirstPages(stream, 1), 44100, 0x10));
  ASSERT_TRUE(xm->ok);
  EXPECT_EQ(xm->sndFile->m_modFormat.type, "oxm");
  EXPECT_FALSE(xm->sndFile->m_Samples[1].HasSampleData());
  ASSERT_EQ(CountWarnings(*xm), 1u);
  EXPECT_EQ(xm->log.messages[0].text, "Sample 1 not loaded: the file holds none of the 22050 frames it describes");

  // The headers and no audio: the decoder opens, and the sample stays silent at its declared length.
  const auto silent = load(OggPackedModule(FirstPages(stream, 2), 2000, 0x10));
  ASSERT_TRUE(silent->ok);
  const SampleRecord& sample = silent->sndFile->m_Samples[1];
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_EQ(sample.m_length, 1000u);
  EXPECT_EQ(sample.Frames<std::int16_t>()[999], 0);
  ASSERT_EQ(CountWarnings(*silent), 1u);
  EXPECT_EQ(silent->log.messages[0].text,
            "Sample 1 is truncated: the file holds 0 of the 1000 frames it describes; what is missing is silent");

  // The stream ends inside an audio packet: the last page claims a packet that goes on, so the
  // decoder waits for bytes that never come.
  zrk::IO::FileReader reader(stream);
  ASSERT_TRUE(ReadOggPageAndDiscard(reader));
  ASSERT_TRUE(ReadOggPageAndDiscard(reader));
  const std::size_t lastStart = reader.position();
  OggPageInfo info;
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(ReadOggPage(reader, info, &data));
  ASSERT_GT(info.header.segmentCount, 1);
  // Keep the page's first segments, then half a packet marked as continuing.
  std::uint32_t kept = 0;
  std::uint8_t segments = 0;
  while (segments + 1 < info.header.segmentCount && kept + info.segmentTable[segments] < data.size() / 2)
    kept += info.segmentTable[segments++];
  info.segmentTable[segments++] = 255;
  kept += 255;
  info.header.segmentCount = segments;
  data.resize(std::min<std::size_t>(kept, data.size()));
  data.resize(kept, 0x55);
  ASSERT_TRUE(UpdateOggPageChecksum(info, data));
  std::vector<std::uint8_t> truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(lastStart));
  const auto headerBytes = info.header.ToBytes();
  truncated.insert(truncated.end(), headerBytes.begin(), headerBytes.end());
  truncated.insert(truncated.end(), info.segmentTable.begin(), info.segmentTable.begin() + segments);
  truncated.insert(truncated.end(), data.begin(), data.end());
  const auto cut = load(OggPackedModule(truncated, 44100, 0x10));
  ASSERT_TRUE(cut->ok);
  EXPECT_EQ(cut->sndFile->m_modFormat.type, "oxm");
}

// Gives every page that is still whole its right checksum again, so that damage inside the pages
// reaches the Vorbis decoder instead of being caught by the page check.
void RestorePageChecksums(std::vector<std::uint8_t>& stream) {
  std::size_t page = 0;
  while (page + OggPageHeaderSize <= stream.size() &&
         std::equal(stream.begin() + page, stream.begin() + page + 4, "OggS")) {
    const std::size_t segments = stream[page + 26];
    std::size_t size = OggPageHeaderSize + segments;
    if (page + size > stream.size())
      return;
    for (std::size_t i = 0; i < segments; i++)
      size += stream[page + OggPageHeaderSize + i];
    if (page + size > stream.size())
      return;
    std::fill_n(stream.begin() + page + 22, 4, 0);
    const std::uint32_t crc = ogg_crc32_update(0, std::span(stream).subspan(page, size));
    for (int i = 0; i < 4; i++)
      stream[page + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    page += size;
  }
}

TEST_F(XMOggPacked, DamagedStreamsWithIntactPages) {
  const auto original = EncodeTone(2, 8000);
  ASSERT_FALSE(original.empty());
  std::uint32_t seed = 777;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int packed = 0;
  for (int mutant = 0; mutant < 150; mutant++) {
    auto stream = original;
    for (int flips = 1 + mutant % 3; flips > 0; flips--)
      stream[(next() >> 8) % stream.size()] = static_cast<std::uint8_t>(next() >> 16);
    RestorePageChecksums(stream);
    const auto xm = load(OggPackedModule(stream, 32000, 0x30));
    ASSERT_TRUE(xm->ok) << mutant;
    EXPECT_LE(xm->sndFile->m_Samples[1].m_length, 8000u) << mutant;
    EXPECT_LE(CountWarnings(*xm), 1u) << mutant;
    if (xm->sndFile->m_modFormat.type == "oxm")
      packed++;
  }
  EXPECT_GT(packed, 100);  // most damage stays inside the pages and reaches the decoder
}

// The declared length of an Ogg-packed sample is a 32-bit number the stream need not back up.
TEST(XMOggPackedHostile, DeclaredLengthDoesNotDriveTheAllocation) {
  // A lone, empty Ogg page: intact, but no Vorbis stream.
  OggPageInfo info;
  std::copy_n("OggS", 4, info.header.capturePattern.begin());
  ASSERT_TRUE(UpdateOggPageChecksum(info, {}));
  const auto page = info.header.ToBytes();
  std::vector<std::uint8_t> stream(page.begin(), page.end());
  std::size_t expectedFrames = 0;
  if (HaveOggEncoder()) {
    // A real stream of 8000 frames that claims to hold a quarter of a billion.
    stream = EncodeTone(2, 8000);
    ASSERT_FALSE(stream.empty());
    expectedFrames = 8000;
  }

  const korvane_test::AllocationProbe probe;
  const auto xm = load(OggPackedModule(stream, 0xFFFFFFF0u, 0x30));
  ASSERT_TRUE(xm->ok);
  EXPECT_EQ(xm->sndFile->m_modFormat.type, "oxm");
  const SampleRecord& sample = xm->sndFile->m_Samples[1];
  // What the stream holds, give or take the encoder's last block.
  const std::size_t frames = sample.HasSampleData() ? sample.m_length : 0u;
  EXPECT_GE(frames, expectedFrames);
  EXPECT_LE(frames, expectedFrames + (expectedFrames ? 4096 : 0));
  if (korvane_test::AllocationProbe::available()) {
    EXPECT_LT(probe.largest(), 16u << 20);
  }
}

// Damaged copies of a small module that uses every part of the format: each loads or is refused
// without a sanitizer report.
TEST(XMLoader, DamagedBytesAnywhere) {
  XmFileSpec spec;
  spec.channels = 2;
  spec.patterns.push_back({4, {0x83, 0x31, 0x01, 0x61, 0x01, 0x50, 0x0F, 0x06, 0x80, 0x9F, 0x01, 0x65, 0x0E, 0x91}});
  XmSampleSpec adpcm = RampSample(40);
  adpcm.reserved = 0xAD;
  adpcm.data.resize(16 + 20);
  XmSampleSpec stereo = RampSample(16);
  stereo.flags = 0x31;
  stereo.loopLengthBytes = 8;
  spec.instruments = {InstrumentWith({RampSample(12), adpcm}), InstrumentWith({stereo})};
  spec.instruments[1].sampleMap.fill(0);
  for (const auto& chunk : {Chunk("text", {'a', 'b'}), Chunk("PNAM", std::vector<std::uint8_t>(32, 'p')),
                            Chunk("CNAM", std::vector<std::uint8_t>(40, 'c'))})
    spec.trailer.insert(spec.trailer.end(), chunk.begin(), chunk.end());
  const auto original = build_xm(spec);
  ASSERT_TRUE(load(original)->ok);

  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int mutant = 0; mutant < 300; mutant++) {
    auto bytes = original;
    for (int flips = 1 + mutant % 4; flips > 0; flips--)
      bytes[(next() >> 8) % bytes.size()] = static_cast<std::uint8_t>(next() >> 16);
    const auto xm = load(bytes);
    EXPECT_EQ(xm->ok, xm->sndFile->GetType() != ModTypeNone) << mutant;
  }
}

// --- the corpus ------------------------------------------------------------------------------------

std::vector<std::filesystem::path> CorpusFiles(const char* folder, std::initializer_list<const char*> extensions) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(korvane_test::corpus_dir() / folder)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && std::find_if(extensions.begin(), extensions.end(),
                                                [&](const char* e) { return extension == e; }) != extensions.end())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Remembers the loudest sample of everything rendered.
class PeakTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved chunk) override {
    for (std::size_t i = 0; i < std::size_t{chunk.frames} * chunk.channels; i++)
      peak = std::max<std::int64_t>(peak, std::abs(std::int64_t{chunk.data[i]}));
  }
  std::int64_t peak = 0;
};

// A few seconds of each song, rendered.
std::int64_t RenderPeak(CSoundFile& sndFile, int blocks) {
  PeakTarget target;
  for (int i = 0; i < blocks; i++)
    sndFile.ReadToTarget(4096, target);
  return target.peak;
}

TEST(XMCorpus, RealModulesLoad) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  const auto files = CorpusFiles("music", {".xm"});
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto xm = load(ReadFile(path));
    ASSERT_TRUE(xm->ok);
    EXPECT_EQ(xm->sndFile->GetType(), ModTypeXm);
    EXPECT_GT(xm->sndFile->GetNumSamples(), 0);
    EXPECT_TRUE(xm->sndFile->m_Patterns.IsValidIndex(0));
    RenderPeak(*xm->sndFile, 40);
  }
}

// Every real XM file makes sound within its first 40 ticks.
TEST(XMCorpus, RealModulesSound) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  for (const auto& path : CorpusFiles("music", {".xm"})) {
    SCOPED_TRACE(path.filename().string());
    const auto xm = load(ReadFile(path));
    ASSERT_TRUE(xm->ok);
    EXPECT_GT(RenderPeak(*xm->sndFile, 40), 0);
  }
}

TEST(XMCorpus, DamagedFilesLoadOrFailCleanly) {
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  const auto files = CorpusFiles("hostile", {".xm", ".oxm"});
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto bytes = ReadFile(path);
    const korvane_test::AllocationProbe probe;
    const auto xm = load(bytes);
    EXPECT_EQ(xm->ok, xm->sndFile->GetType() != ModTypeNone);
    if (xm->ok)
      RenderPeak(*xm->sndFile, 4);
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(probe.largest(), std::size_t{64} << 20);
    }
  }
}

}  // namespace
