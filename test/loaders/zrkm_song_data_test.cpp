// The own format's additions to IT-structured files: the "SKRZ" song properties (every field, the
// integer width rules, where the block ends and the clamps afterwards) and the serialised block at
// the end of a file with its tunings, instrument-to-tuning map and order lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/serial_fixture.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/ZrkmSongData.hpp"
#include "support/model_fixture.hpp"
#include "zrk/serialization/serial_writer.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
Bytes Le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes Le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One property: the four code bytes as they lie in the file, a uint16 size and the data.
Bytes Property(const std::string& code, const Bytes& data) {
  Bytes out = Text(code);
  Append(out, Le16(static_cast<std::uint16_t>(data.size())));
  Append(out, data);
  return out;
}

Bytes Block(const std::vector<Bytes>& properties) {
  Bytes out = Text("SKRZ");
  for (const Bytes& property : properties)
    Append(out, property);
  return out;
}

struct CapturingLog : ILog {
  void AddToLog(LogLevel level, const zrk::ustring& text) override {
    messages.push_back(std::to_string(level) + " " + zrk::ustring_bytes(text));
  }
  std::vector<std::string> messages;
};

struct SongPropertiesTest : testing::Test {
  void SetUp() override { Use(ModTypeIt); }

  void Use(ModuleType type) {
    sndFile = korvane_test::make_module(type, 10);
    sndFile->m_nDefaultTempo = 125 * 10000;
    sndFile->m_nDefaultGlobalVolume = 256;
    sndFile->SetCustomLog(&log);
  }

  // Reads the block; returns the reader's position afterwards.
  std::uint32_t Read(const Bytes& data, bool ignoreChannelCount = false, bool* present = nullptr) {
    zrk::IO::FileReader file(data);
    result = ReadSongPropertyChunks(*sndFile, file, ignoreChannelCount, present);
    return file.position();
  }

  std::unique_ptr<CSoundFile> sndFile;
  CapturingLog log;
  bool result = false;
};

TEST_F(SongPropertiesTest, BlockMustBeThere) {
  bool present = false;
  sndFile->m_playBehaviour.set(3);
  EXPECT_EQ(Read(Text("SKRX..TD\x01\x00\x07"), false, &present), 0u);
  EXPECT_FALSE(result);
  EXPECT_FALSE(present);
  EXPECT_TRUE(sndFile->m_playBehaviour.test(3));

  // An empty block is present and clears the behaviours.
  EXPECT_EQ(Read(Text("SKRZ"), false, &present), 4u);
  EXPECT_TRUE(result);
  EXPECT_TRUE(present);
  EXPECT_TRUE(sndFile->m_playBehaviour.none());
}

TEST_F(SongPropertiesTest, ScalarFields) {
  Read(Block({
      Property("..MT", {2}), Property(".MMP", {5}), Property(".VWC", Le32(0x01170000)),
      Property("VWSL", Le32(0x01200000)), Property(".APS", Le32(80)), Property("VTSV", Le32(99)),
      Property(".VGD", Le32(200)), Property(".BPR", Le32(3)), Property(".MPR", Le32(12)), Property("RSMP", {3}),
      Property("AUTH", Text("Someone  ")), Property("..PR", Le16(2)), Property("ZZZZ", {1, 2, 3}),  // unknown: skipped
  }));
  EXPECT_TRUE(result);
  EXPECT_EQ(sndFile->m_nTempoMode, TickRuleModern);
  EXPECT_EQ(sndFile->m_MixLevels.m_type, MixLevelType::Preset5);
  EXPECT_EQ(sndFile->m_dwCreatedWithVersion.GetRaw(), 0x01170000u);
  EXPECT_EQ(sndFile->m_dwLastSavedWithVersion.GetRaw(), 0x01200000u);
  EXPECT_EQ(sndFile->m_nSamplePreAmp, 80u);
  EXPECT_EQ(sndFile->m_nSynthVolume, 99u);
  EXPECT_EQ(sndFile->m_nDefaultGlobalVolume, 200u);
  EXPECT_EQ(sndFile->m_nDefaultRowsPerBeat, 3u);
  EXPECT_EQ(sndFile->m_nDefaultRowsPerMeasure, 12u);
  EXPECT_EQ(sndFile->m_nResampling, 3);
  EXPECT_EQ(sndFile->m_songArtist, "Someone");
  EXPECT_EQ(sndFile->Order().GetRestartPosition(), 2);
}

TEST_F(SongPropertiesTest, IntegerWidths) {
  // Entries shorter than the field give the smaller value, longer ones have their extra bytes
  // ignored, and an empty one gives 0.
  const struct {
    Bytes data;
    std::uint32_t preAmp;
  } cases[] = {
      {{0x34, 0x12}, 0x1234},
      {{0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF}, 0x12345678},
      {{}, 0},
  };
  for (const auto& c : cases) {
    sndFile->m_nSamplePreAmp = 7;
    Read(Block({Property(".APS", c.data), Property("RSMP", {})}));
    EXPECT_EQ(sndFile->m_nSamplePreAmp, c.preAmp);
    EXPECT_EQ(sndFile->m_nResampling, 0);
  }
}

TEST_F(SongPropertiesTest, TempoPartsAndClamps) {
  const struct {
    ModuleType type;
    std::vector<Bytes> properties;
    std::uint32_t tempo;
  } cases[] = {
      {ModTypeIt, {Property("..TD", Le32(125)), Property("DTFR", Le32(5000))}, 1255000},
      {ModTypeIt, {Property("DTFR", Le32(12345))}, 1252345},           // fraction taken modulo 10000
      {ModTypeIt, {Property("..TD", Le32(1))}, 32 * 10000},            // below the format's minimum
      {ModTypeIt, {Property("..TD", Le32(600))}, 512 * 10000},         // above the IT maximum
      {ModTypeZrkm, {Property("..TD", Le32(600))}, 600 * 10000},       // the own format allows it
      {ModTypeIt, {Property("..TD", Le32(0xFFFFFFFF))}, 512 * 10000},  // no wrap-around
  };
  for (const auto& c : cases) {
    Use(c.type);
    Read(Block(c.properties));
    EXPECT_EQ(sndFile->m_nDefaultTempo, c.tempo);
  }
}

TEST_F(SongPropertiesTest, OutOfRangeValuesAreClamped) {
  Read(Block({
      Property("..MT", {3}), Property(".MMP", {6}), Property(".VGD", Le32(300)), Property(".BPR", Le32(70000)),
      Property(".MPR", Le32(65536)), Property("RSMP", {9}), Property("VWSL", Le32(0)),  // a zero version is not stored
  }));
  EXPECT_EQ(sndFile->m_nTempoMode, TickRuleClassic);
  EXPECT_EQ(sndFile->m_MixLevels.m_type, MixLevelType::Preset0);
  EXPECT_EQ(sndFile->m_nDefaultGlobalVolume, 256u);
  EXPECT_EQ(sndFile->m_nDefaultRowsPerBeat, 65536u);
  EXPECT_EQ(sndFile->m_nDefaultRowsPerMeasure, 65536u);
  EXPECT_EQ(sndFile->m_nResampling, 5);
  EXPECT_EQ(sndFile->m_dwLastSavedWithVersion.GetRaw(), 0u);
}

TEST_F(SongPropertiesTest, RestartPositionIgnoredInXm) {
  Use(ModTypeXm);
  Read(Block({Property("..PR", Le16(3))}));
  EXPECT_EQ(sndFile->Order().GetRestartPosition(), 0);
}

TEST_F(SongPropertiesTest, ChannelCount) {
  const struct {
    std::uint16_t stored;
    bool ignore;
    std::uint16_t channels;
  } cases[] = {
      {3, false, 10}, {10, false, 10}, {64, false, 64}, {200, false, 127}, {64, true, 10},
  };
  for (const auto& c : cases) {
    Use(ModTypeIt);
    Read(Block({Property("...C", Le16(c.stored))}), c.ignore);
    EXPECT_EQ(sndFile->GetNumChannels(), c.channels) << c.stored;
  }
}

TEST_F(SongPropertiesTest, ExtraChannelSettings) {
  sndFile->m_ChannelSettings[65].m_pan = 7;
  sndFile->m_ChannelSettings[64].m_mixPlugin = 4;
  Read(Block({Property("SnhC", {32, 40, 0xFF, 0, 100 | 0x80, 64, 70, 10})}));
  const auto& settings = sndFile->m_ChannelSettings;
  EXPECT_EQ(settings[64].m_pan, 128);
  EXPECT_EQ(settings[64].m_volume, 40);
  EXPECT_EQ(settings[64].m_flags, 0u);
  EXPECT_EQ(settings[64].m_mixPlugin, 4);  // not touched
  EXPECT_EQ(settings[65].m_pan, 7);        // 0xFF leaves the channel alone
  EXPECT_EQ(settings[66].m_flags, std::uint32_t{ChnMute | ChnSurround});
  EXPECT_EQ(settings[66].m_pan, 128);
  EXPECT_EQ(settings[67].m_pan, 128);  // 70 is neither a position nor surround
  EXPECT_EQ(settings[67].m_volume, 10);

  // Odd sizes and sizes above 126 are refused.
  Use(ModTypeIt);
  Read(Block({Property("SnhC", {32, 40, 1}), Property("SnhC", Bytes(128, 0))}));
  EXPECT_EQ(sndFile->m_ChannelSettings[64].m_pan, 128);
  EXPECT_EQ(sndFile->m_ChannelSettings[64].m_volume, 64);
}

TEST_F(SongPropertiesTest, Behaviours) {
  sndFile->m_playBehaviour.set(5).set(100);
  Read(Block({Property(".FSM", {0x01, 0x80})}));
  EXPECT_TRUE(sndFile->m_playBehaviour.test(0));
  EXPECT_TRUE(sndFile->m_playBehaviour.test(15));
  EXPECT_EQ(sndFile->m_playBehaviour.count(), 2u);

  // 16 bytes cover behaviours 0..127; those above 120 and any further bytes are ignored.
  Read(Block({Property(".FSM", Bytes(20, 0xFF))}));
  EXPECT_EQ(sndFile->m_playBehaviour.count(), CompatBehaviourCount);
}

TEST_F(SongPropertiesTest, SwingAndCuePoints) {
  sndFile->m_nSamples = 2;
  Bytes swing = Le16(2);
  Append(swing, Le32(RowSwing::Unity / 2));
  Append(swing, Le32(RowSwing::Unity * 3 / 2));
  Bytes cues = Le16(2);
  for (std::uint32_t i = 0; i < 8; ++i)
    Append(cues, Le32(100 * i));
  Bytes cuesForSampleZero = Le16(0);
  Append(cuesForSampleZero, Le32(5));
  Bytes cuesBeyondCount = Le16(3);
  Append(cuesBeyondCount, Le32(5));
  sndFile->m_Samples[1].m_cuePoints[0] = 1;
  Read(Block({Property("SWNG", swing), Property("SWNG", {1, 0}), Property("CUES", cues),
              Property("CUES", cuesForSampleZero), Property("CUES", cuesBeyondCount)}));
  EXPECT_EQ(sndFile->m_tempoSwing, (RowSwing{RowSwing::Unity / 2, RowSwing::Unity * 3 / 2}));
  const auto& points = sndFile->m_Samples[2].m_cuePoints;
  EXPECT_EQ(points[0], 0u);
  EXPECT_EQ(points[7], 700u);
  EXPECT_EQ(points[8], kCuePointUnset);  // cut short
  EXPECT_EQ(sndFile->m_Samples[1].m_cuePoints[0], 1u);
  EXPECT_NE(sndFile->m_Samples[3].m_cuePoints[0], 5u);
}

TEST_F(SongPropertiesTest, WhereTheBlockEnds) {
  const Bytes before = Block({Property(".APS", Le32(80))});  // 4 + 10 bytes
  const struct {
    const char* what;
    Bytes tail;
    std::uint32_t end;  // reader position after the block
  } cases[] = {
      {"serialised data follow", {'2', '2', '8', 4, 0, 0, 'x'}, 14},
      {"high byte in the code", {'.', 'A', 'P', 0xD3, 4, 0, 1, 1, 1, 1}, 20},
      {"no letter in the code", {1, 2, 3, 4, 4, 0, 1, 1, 1, 1}, 20},
      {"entry runs past the end", {'.', 'V', 'G', 'D', 0, 1, 1, 1}, 20},
      {"fewer than 7 bytes", {'.', 'V', 'G', 'D', 0, 0}, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use(ModTypeIt);
    Bytes data = before;
    Append(data, c.tail);
    Append(data, Property(".VGD", Le32(300)));  // never reached
    if (std::string(c.what) == "fewer than 7 bytes")
      data.resize(before.size() + c.tail.size());
    EXPECT_EQ(Read(data), c.end);
    EXPECT_TRUE(result);
    EXPECT_EQ(sndFile->m_nSamplePreAmp, 80u);
    EXPECT_EQ(sndFile->m_nDefaultGlobalVolume, 256u);
  }
  // The clamps run even when the loop stops early.
  Use(ModTypeIt);
  Bytes data = Block({Property("..TD", Le32(1))});
  Append(data, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
  Read(data);
  EXPECT_EQ(sndFile->m_nDefaultTempo, 32u * 10000);
}

// --- the serialised block -----------------------------------------------------------------------------

struct ZrkmSongDataTest : testing::Test {
  void SetUp() override {
    sndFile = korvane_test::make_module(ModTypeZrkm, 4);
    sndFile->SetCustomLog(&log);
    for (std::uint16_t slot = 1; slot <= 2; ++slot)
      sndFile->m_Instruments[slot] = std::make_unique<InstrumentRecord>(slot);
    sndFile->m_nInstruments = 2;
  }

  void Read(const std::string& data, std::uint16_t cwtv) {
    Bytes bytes = Text("junk");
    Append(bytes, Bytes(data.begin(), data.end()));
    zrk::IO::FileReader file(bytes);
    file.seek(4);
    ReadZRKMSongData(*sndFile, file, cwtv);
  }

  const Tuning* TuningOf(std::uint16_t slot) const { return sndFile->m_Instruments[slot]->m_tuning; }

  std::unique_ptr<CSoundFile> sndFile;
  CapturingLog log;
};

// A tuning collection holding one tuning of the given name.
std::string Collection(const std::string& name) {
  TuningSet set;
  auto tuning = std::make_unique<Tuning>();
  tuning->CreateGeometric(12, 2.0f, -64, 63);
  tuning->SetName(zrk::string_to_ustring(name));
  set.AddTuning(std::move(tuning));
  std::ostringstream out;
  EXPECT_EQ(set.Serialize(out, zrk::ustring()), 1);
  return out.str();
}

std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Layout B map naming tuning index 5 and giving both instruments that index.
std::string MapB(const std::string& name) {
  Bytes out = Le16(1);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  Append(out, Text(name));
  Append(out, Le16(5));
  Append(out, Le16(5));
  Append(out, Le16(5));
  return Str(out);
}

std::string MapA(const std::string& name) {
  Bytes out = Le32(1);
  Append(out, Le32(static_cast<std::uint32_t>(name.size())));
  Append(out, Text(name));
  Append(out, Le16(5));
  Append(out, Le16(5));
  Append(out, Le16(5));
  return Str(out);
}

std::string Record(const std::vector<std::pair<std::string, std::string>>& entries) {
  return korvane_test::serial_record("zrkm", 1, entries);
}

// The older collection layout with no tunings: "HSCT", version 2, an empty name, a reserved word,
// a count of 0 and the end marker.
std::string EmptyOldCollection() {
  Bytes out = Text("HSCT");
  Append(out, Le32(2));
  out.push_back(0);
  Append(out, Le16(0));
  Append(out, Le32(0));
  Append(out, Text("FSCT"));
  return Str(out);
}

TEST_F(ZrkmSongDataTest, OldLayoutsReadCollectionThenMap) {
  // Up to 0x88B the map has layout A, then layout B; both name the standard tuning, which the
  // reader creates once for both instruments.
  for (const auto& [cwtv, map] :
       {std::pair{std::uint16_t{0x88B}, MapA("12TET")}, std::pair{std::uint16_t{0x88C}, MapB("12TET")}}) {
    SCOPED_TRACE(cwtv);
    SetUp();
    Read(EmptyOldCollection() + map, cwtv);
    ASSERT_EQ(sndFile->m_pTunings->size(), 1u);
    EXPECT_EQ(TuningOf(1), &(*sndFile->m_pTunings)[0]);
    EXPECT_EQ(TuningOf(2), &(*sndFile->m_pTunings)[0]);
    EXPECT_TRUE(log.messages.empty());
  }
}

TEST_F(ZrkmSongDataTest, UnreadableCollectionStops) {
  // The map would name a tuning the reader can create; it is not read after the failure.
  Read("garbage" + MapB("12TET"), 0x88C);
  EXPECT_EQ(log.messages, std::vector<std::string>{"1 Loading tune specific tunings failed."});
  EXPECT_EQ(TuningOf(1), nullptr);
}

TEST_F(ZrkmSongDataTest, RecordEntries) {
  Bytes orders = Le16(3);
  for (const std::uint16_t order : {2, 0, 1})
    Append(orders, Le16(order));
  Read(Record({{"2", Str(orders)}, {"1", MapB("Just")}, {"0", Collection("Just")}, {"UTF8Tuning", {'\x01'}}}), 0x88D);
  EXPECT_TRUE(log.messages.empty()) << log.messages.front();
  EXPECT_EQ(sndFile->Order().Entries(), (std::vector<std::uint16_t>{2, 0, 1}));
  ASSERT_EQ(sndFile->m_pTunings->size(), 1u);
  EXPECT_EQ(TuningOf(1), &(*sndFile->m_pTunings)[0]);
}

TEST_F(ZrkmSongDataTest, EntriesKeepToTheirSize) {
  // A tuning map whose indexes are missing from its entry must not read the next entry's bytes
  // (which would give index 5, the tuning's).
  Bytes orders = Le16(5);
  Append(orders, Le16(5));
  std::string map = MapB("Just");
  map.resize(map.size() - 4);
  Read(Record({{"0", Collection("Just")}, {"1", map}, {"2", Str(orders)}}), 0x88D);
  EXPECT_EQ(TuningOf(1), nullptr);
  EXPECT_EQ(sndFile->Order().Entries(), (std::vector<std::uint16_t>{5, 0, 0, 0, 0}));
}

TEST_F(ZrkmSongDataTest, DamagedRecordIsReported) {
  for (const std::string data : {"not a record at all", ""}) {
    log.messages.clear();
    Read(data, 0x88D);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(), "1 Unknown error occurred while deserializing file.");
  }
}

}  // namespace
