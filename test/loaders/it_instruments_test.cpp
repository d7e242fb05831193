// IT instruments as the IT reader meets them: the layout picked by the tracker version, instruments
// cut short at the end of the file, the extended sample map, the own format's plug-in chunk, and the
// own format's map from instruments to tunings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "soundlib/samples/ITInstruments.hpp"
#include "soundlib/Sndfile.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    out[offset + i] = static_cast<std::uint8_t>(text[i]);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes Le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A 554-byte "IMPI" record. The bytes at 20 and 24 mean different things in the two layouts: the
// current layout keeps the fade-out (x32) at 20 and the global volume at 24, the old layout the
// fade-out (x64) at 24, which tells the tests which layout was read.
Bytes InstrumentBytes(const std::string& name = "Lead") {
  Bytes out(554, 0);
  Put(out, 0, "IMPI");
  Put(out, 32, name);
  out[20] = 0x10;
  out[24] = 0x20;
  for (int key = 0; key < 120; ++key) {
    out[64 + key * 2] = static_cast<std::uint8_t>(key);
    out[64 + key * 2 + 1] = 3;
  }
  return out;
}

// The same with the extension marker and the 120 high bytes of the sample map.
Bytes ExtendedInstrumentBytes(std::uint8_t highByte) {
  Bytes out = InstrumentBytes();
  Put(out, 550, "XKRZ");
  out.resize(674, highByte);
  return out;
}

Bytes PluginNameChunk(const Bytes& content) {
  Bytes out = Text("MSNI");
  Append(out, Le32(static_cast<std::uint32_t>(content.size())));
  Append(out, content);
  return out;
}

struct ReadResult {
  std::uint32_t consumed;
  std::uint32_t position;
  InstrumentRecord instrument;
};

ReadResult Read(const Bytes& data, std::uint16_t version, ModuleType type = ModTypeIt) {
  zrk::IO::FileReader file(data);
  ReadResult result{0, 0, InstrumentRecord(0)};
  result.consumed = ReadITInstrument(file, result.instrument, version, type);
  result.position = file.position();
  return result;
}

TEST(ITInstrumentReader, VersionPicksLayout) {
  const Bytes data = InstrumentBytes();
  const struct {
    std::uint16_t version;
    std::uint32_t fadeOut;
  } cases[] = {
      {0x100, 0x20 * 64},  // old layout: fade-out at 24, in steps of 64
      {0x1FF, 0x20 * 64},
      {0x200, 0x10 * 32},  // current layout: fade-out at 20, in steps of 32
      {0x214, 0x10 * 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const ReadResult r = Read(data, c.version);
    EXPECT_EQ(r.consumed, 554u);
    EXPECT_EQ(r.position, 554u);
    EXPECT_EQ(r.instrument.m_fadeOut, c.fadeOut);
    EXPECT_STREQ(r.instrument.m_name, "Lead");
    EXPECT_EQ(r.instrument.m_sampleMap[60], 3);
  }
}

TEST(ITInstrumentReader, ShortOldLayoutLeavesRecordAndReader) {
  Bytes data = InstrumentBytes();
  data.resize(553);
  const ReadResult r = Read(data, 0x1FF);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.instrument.m_fadeOut, 256u);
  EXPECT_EQ(r.instrument.m_name[0], '\0');
}

TEST(ITInstrumentReader, ExtendedSampleMap) {
  Bytes data = ExtendedInstrumentBytes(0x01);
  data.push_back(0xEE);  // whatever follows the instrument stays unread
  const ReadResult r = Read(data, 0x214);
  EXPECT_EQ(r.consumed, 674u);
  EXPECT_EQ(r.position, 674u);
  EXPECT_EQ(r.instrument.m_sampleMap[0], 0x103);
  EXPECT_EQ(r.instrument.m_sampleMap[119], 0x103);
}

TEST(ITInstrumentReader, InstrumentAtEndOfFileReadsZeroPadded) {
  // 600 bytes are left of an extended instrument: the missing 74 high bytes read as zeros and the
  // reader ends at the end of the file.
  Bytes extended = ExtendedInstrumentBytes(0x01);
  extended.resize(600);
  const ReadResult r = Read(extended, 0x214);
  EXPECT_EQ(r.consumed, 674u);
  EXPECT_EQ(r.position, 600u);
  EXPECT_EQ(r.instrument.m_sampleMap[45], 0x103);  // high byte at 554 + 45 = 599 still present
  EXPECT_EQ(r.instrument.m_sampleMap[46], 0x003);

  // Without the marker only the plain header is used, however many bytes follow.
  Bytes plain = InstrumentBytes();
  plain.resize(600, 0x55);
  const ReadResult p = Read(plain, 0x214);
  EXPECT_EQ(p.consumed, 554u);
  EXPECT_EQ(p.position, 554u);
  EXPECT_EQ(p.instrument.m_sampleMap[0], 3);
}

TEST(ITInstrumentReader, WrongMagicConsumesNothing) {
  Bytes data = InstrumentBytes();
  Put(data, 0, "IMPS");
  const ReadResult r = Read(data, 0x214);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.position, 0u);
  EXPECT_EQ(r.instrument.m_name[0], '\0');
}

TEST(ITInstrumentReader, PluginNameChunk) {
  const struct {
    Bytes chunk;
    std::uint8_t plugin;
    std::uint32_t chunkBytes;
  } cases[] = {
      {PluginNameChunk({'G', 'U', 'L', 'P', 250}), 250, 13},
      {PluginNameChunk({'G', 'U', 'L', 'P', 251}), 0, 13},                       // beyond the last slot
      {PluginNameChunk({'G', 'U', 'L', 'P'}), 0, 12},                            // value missing
      {PluginNameChunk({'X', 'Y', 'Z', 'W', 7, 7}), 0, 14},                      // other content is skipped
      {Bytes{'M', 'S', 'N', 'I', 0x40, 0, 0, 0, 'G', 'U', 'L', 'P', 5}, 5, 13},  // length beyond the file
      {Text("MSNX"), 0, 0},                                                      // no chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunk));
    Bytes data = InstrumentBytes();
    Append(data, c.chunk);
    const ReadResult r = Read(data, 0x214);
    EXPECT_EQ(r.instrument.m_mixPlugin, c.plugin);
    EXPECT_EQ(r.consumed, 554u + c.chunkBytes);
    EXPECT_EQ(r.position, 554u + c.chunkBytes);
  }
}

TEST(ITInstrumentReader, ModuleTypeDecidesEnvelopeLength) {
  // The own format keeps envelopes of up to 240 points where IT allows 25; the volume envelope's
  // point count (offset 304 + 1) is limited by the module type the reader is given.
  Bytes data = InstrumentBytes();
  data[304] = 0x01;
  data[305] = 30;
  for (const auto& [type, points] : {std::pair{ModTypeIt, 25u}, std::pair{ModTypeZrkm, 30u}}) {
    auto sndFile = std::make_unique<CSoundFile>();
    sndFile->m_nType = type;
    zrk::IO::FileReader file(data);
    InstrumentRecord instrument(0);
    EXPECT_EQ(ReadITInstrument(*sndFile, file, instrument, 0x214), 554u);
    EXPECT_EQ(instrument.m_volumeEnvelope.m_points.size(), points);
  }
}

// --- the instrument-to-tuning map -----------------------------------------------------------------

struct TuningMapFixture : testing::Test {
  void SetUp() override {
    sndFile = std::make_unique<CSoundFile>();
    for (std::uint16_t slot = 1; slot <= 4; ++slot)
      sndFile->m_Instruments[slot] = std::make_unique<InstrumentRecord>(slot);
    sndFile->m_nInstruments = 4;
  }

  TuningMapTarget Target() {
    TuningMapTarget target{sndFile->m_Instruments, sndFile->m_nInstruments, tunings, {}, {}};
    target.createTwelveTone = [this](const zrk::ustring& name) {
      ++created;
      std::vector<float> ratios;
      for (int step = 0; step < 12; ++step)
        ratios.push_back(std::pow(2.0f, step / 12.0f));
      return Tuning::MakeGroupGeometric(name, ratios, 2.0f, 15);
    };
    target.log = [this](LogLevel level, const zrk::ustring& text) {
      messages.push_back(std::to_string(level) + " " + zrk::ustring_bytes(text));
    };
    return target;
  }

  void Read(const Bytes& data, bool layoutA) {
    std::istringstream in(std::string(data.begin(), data.end()));
    ReadInstrumentTuningMap(in, Target(), CharEncoding::CP437, layoutA);
  }

  const Tuning* TuningOf(std::uint16_t slot) const { return sndFile->m_Instruments[slot]->m_tuning; }

  Tuning* AddTuning(const std::string& name) {
    auto tuning = std::make_unique<Tuning>();
    tuning->SetName(zrk::string_to_ustring(name));
    return tunings.AddTuning(std::move(tuning));
  }

  std::unique_ptr<CSoundFile> sndFile;
  TuningSet tunings;
  int created = 0;
  std::vector<std::string> messages;
};

// Layout B: uint16 count, then (uint8 length, name, uint16 index) per entry.
Bytes MapB(const std::vector<std::pair<std::string, std::uint16_t>>& entries) {
  Bytes out = Le16(static_cast<std::uint16_t>(entries.size()));
  for (const auto& [name, index] : entries) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    Append(out, Text(name));
    Append(out, Le16(index));
  }
  return out;
}

// Layout A: uint32 count, then (uint32 length, name, uint16 index) per entry.
Bytes MapA(std::uint32_t count, const std::vector<std::pair<std::string, std::uint16_t>>& entries) {
  Bytes out = Le32(count);
  for (const auto& [name, index] : entries) {
    Append(out, Le32(static_cast<std::uint32_t>(name.size())));
    Append(out, Text(name));
    Append(out, Le16(index));
  }
  return out;
}

Bytes Indexes(const std::vector<std::uint16_t>& indexes) {
  Bytes out;
  for (const std::uint16_t index : indexes)
    Append(out, Le16(index));
  return out;
}

TEST_F(TuningMapFixture, AttachesTuningsByName) {
  Tuning* just = AddTuning("Just");
  Tuning* pythagorean = AddTuning("Pyth");
  for (const bool layoutA : {false, true}) {
    SCOPED_TRACE(layoutA);
    const std::vector<std::pair<std::string, std::uint16_t>> entries = {
        {"Just", 1}, {"Pyth", 2}, {"Other", 1}, {"Pyth", 1}, {"->ZRK_ORIGINAL_IT<-", 3}};
    Bytes data = layoutA ? MapA(5, entries) : MapB(entries);
    // Index 1 was named three times: the last name wins.
    Append(data, Indexes({2, 1, 3, 9}));
    Read(data, layoutA);
    EXPECT_EQ(TuningOf(1), pythagorean);
    EXPECT_EQ(TuningOf(2), pythagorean);
    EXPECT_EQ(TuningOf(3), nullptr);  // the name for "no tuning"
    EXPECT_EQ(TuningOf(4), nullptr);  // index not in the map
    EXPECT_TRUE(messages.empty());
  }
  EXPECT_NE(just, nullptr);
}

TEST_F(TuningMapFixture, TwelveToneIsCreatedOnceWhenMissing) {
  Bytes data = MapB({{"12TET", 5}, {"12TET [[fs15 1.17.02.49]]", 6}});
  Append(data, Indexes({5, 5, 6, 0}));
  Read(data, false);
  ASSERT_NE(TuningOf(1), nullptr);
  EXPECT_EQ(TuningOf(1), TuningOf(2));
  EXPECT_EQ(zrk::ustring_bytes(TuningOf(1)->Name()), "12TET");
  ASSERT_NE(TuningOf(3), nullptr);
  EXPECT_EQ(zrk::ustring_bytes(TuningOf(3)->Name()), "12TET [[fs15 1.17.02.49]]");
  EXPECT_EQ(created, 2);
  EXPECT_EQ(tunings.size(), 2u);
}

TEST_F(TuningMapFixture, MissingTuningWarnsOncePerName) {
  Bytes data = MapB({{"Gone", 1}, {"Lost", 2}});
  Append(data, Indexes({1, 1, 2, 1}));
  Read(data, false);
  for (std::uint16_t slot = 1; slot <= 4; ++slot)
    EXPECT_EQ(TuningOf(slot), nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{"2 Tuning 'Gone' used by the module was not found.",
                                                "2 Tuning 'Lost' used by the module was not found."}));
}

TEST_F(TuningMapFixture, FullSetRefusesTwelveTone) {
  for (std::size_t i = 0; i < TuningSet::MaxTunings; ++i)
    ASSERT_NE(AddTuning("T" + std::to_string(i)), nullptr);
  Bytes data = MapB({{"12TET", 1}});
  Append(data, Indexes({1, 1}));
  Read(data, false);
  EXPECT_EQ(TuningOf(1), nullptr);
  EXPECT_EQ(messages, (std::vector<std::string>{"2 Tuning '12TET' used by the module was not found."}));
}

TEST_F(TuningMapFixture, DamagedMapsDegrade) {
  AddTuning("A");
  AddTuning("B");
  // Layout A with 501 entries: no entry is read, the indexes that follow still are (and find nothing).
  Bytes tooMany = MapA(501, {});
  Append(tooMany, Indexes({0, 0}));
  Read(tooMany, true);
  EXPECT_EQ(TuningOf(1), nullptr);

  // Layout A name length above 255 stops the entries; the indexes are read from where it stopped.
  Bytes longName = Le32(2);
  Append(longName, Le32(1));
  Append(longName, Text("A"));
  Append(longName, Le16(7));
  Append(longName, Le32(256));
  Append(longName, Indexes({7}));
  Read(longName, true);
  EXPECT_EQ(zrk::ustring_bytes(TuningOf(1)->Name()), "A");

  // A map cut inside a name keeps the entries before it; unreadable indexes mean none.
  Bytes cut = MapB({{"B", 4}});
  cut[0] = 2;
  Append(cut, {5, 'x'});
  Read(cut, false);
  for (std::uint16_t slot = 1; slot <= 4; ++slot)
    EXPECT_EQ(TuningOf(slot), nullptr);
}

TEST_F(TuningMapFixture, EmptySlotsStillConsumeTheirIndex) {
  Tuning* a = AddTuning("A");
  sndFile->m_Instruments[2].reset();
  Bytes data = MapB({{"A", 1}});
  Append(data, Indexes({0, 1, 0, 1}));
  Read(data, false);
  EXPECT_EQ(TuningOf(1), nullptr);
  EXPECT_EQ(TuningOf(4), a);
}

TEST_F(TuningMapFixture, NamesAreDecoded) {
  AddTuning("\xC3\xA9t\xC3\xA9");  // "été" in UTF-8; CP437 stores é as 0x82
  Bytes data = MapB({{"\x82t\x82", 1}});
  Append(data, Indexes({1}));
  Read(data, false);
  ASSERT_NE(TuningOf(1), nullptr);
}

}  // namespace
