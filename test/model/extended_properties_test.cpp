// Extension blocks of tagged instrument properties: value reading, skipping of unreadable entries,
// block ends, the packed-flags conversion, envelope clamping and the writers' round trip.
#include "soundlib/model/ExtendedProperties.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

using namespace Korvane;

namespace {

// Assembles block bytes: codes are given in reading order and stored reversed, as in a file.
struct BlockBuilder {
  // Bytes in file order. Every appender pushes to the end and returns the builder, so one chained
  // expression can lay out a whole block.
  std::vector<std::byte> bytes;

  // Each value is cast to one byte, keeping its low eight bits. This is used for bytes that no
  // entry header describes, such as a song block's later per-instrument values that follow the
  // first one written by Scalar.
  BlockBuilder& Raw(std::initializer_list<int> values) {
    for (int value : values)
      bytes.push_back(static_cast<std::byte>(value));
    return *this;
  }
  // Appends the characters without a terminating zero, so a name entry's size must count exactly
  // these bytes.
  BlockBuilder& Text(const std::string& text) {
    for (char c : text)
      bytes.push_back(static_cast<std::byte>(c));
    return *this;
  }
  // Writes the low `width` bytes little-endian, low byte first, and pads with zeros past the
  // value's own bytes. For example, Int(0x1234, 2) gives 0x34 then 0x12, and Int(7, 4) gives 7, 0,
  // 0, 0.
  BlockBuilder& Int(uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      bytes.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  // The four bytes every loader here expects before the first entry; the tests that start with
  // other bytes expect nothing to be read.
  BlockBuilder& Magic() { return Text("XKRZ"); }
  // An entry header: code and 16-bit size.
  BlockBuilder& Entry(const char (&code)[5], uint16_t size) { return Int(PropertyCode(code), 4).Int(size, 2); }
  // The announced size is also the number of value bytes written. Scalar("FO..", 0x11111111, 5)
  // therefore writes five value bytes, the last one zero, so entries with wrong sizes can be
  // built.
  BlockBuilder& Scalar(const char (&code)[5], uint32_t value, uint16_t size) {
    return Entry(code, size).Int(value, size);
  }
};

// Applies one block and expects the reader to have reached the end. Any test using it therefore
// also checks that skipped and ignored entries are still stepped over, byte for byte.
void LoadBlock(InstrumentRecord& instrument, const BlockBuilder& block) {
  zrk::IO::FileReader reader(block.bytes);
  LoadInstrumentExtensionBlock(&instrument, reader);
  EXPECT_EQ(reader.bytes_left(), 0u);
}

}  // namespace

// Entry writes PropertyCode as a little-endian 32-bit value, so the code's last character comes
// first: "FO.." is stored as its four characters from last to first.
TEST(ExtendedProperties, CodesAreStoredInReverseReadingOrder) {
  BlockBuilder block;
  block.Entry("FO..", 0);
  EXPECT_EQ(block.bytes[0], std::byte{0x2E});
  EXPECT_EQ(block.bytes[1], std::byte{0x2E});
  EXPECT_EQ(block.bytes[2], std::byte{0x4F});
  EXPECT_EQ(block.bytes[3], std::byte{0x46});
}

TEST(ExtendedProperties, InstrumentBlockStoresValuesByCode) {
  BlockBuilder block;
  block.Magic()
      .Scalar("FO..", 0x12345, 4)
      .Scalar("GV..", 7, 1)  // shorter than the field: zero-extended
      .Scalar("VR..", 0x1234, 2)
      .Scalar("PPS.", 0xFB, 1)  // signed: -5
      .Scalar("MPWD", 0x80, 1)  // signed: -128
      .Scalar("MB..", 0x0203, 2)
      .Scalar("FM..", 0, 0)        // size 0 gives 0
      .Scalar("R...", 3, 8)        // any size: the first bytes count
      .Scalar("PTTL", 0x10005, 4)  // low 16 bits: 5
      .Scalar("FTTP", 12345, 2)    // fraction mod 10000
      .Entry("NM[.", 2)
      .Raw({61, 62})  // the rest of the map reads 0
      .Entry("fn[.", 4)
      .Text("ab.x");
  // A default-constructed instrument, so any field the block leaves alone keeps its constructed
  // value.
  InstrumentRecord instrument;
  LoadBlock(instrument, block);

  EXPECT_EQ(instrument.m_fadeOut, 0x12345u);
  EXPECT_EQ(instrument.m_globalVolume, 7u);
  EXPECT_EQ(instrument.m_volumeRamp, 0x1234);
  EXPECT_EQ(instrument.m_pitchPanSeparation, -5);
  EXPECT_EQ(instrument.m_midiPitchWheelDepth, -128);
  EXPECT_EQ(instrument.m_midiBank, 0x0203);
  EXPECT_EQ(instrument.m_filterMode, 0);
  EXPECT_EQ(instrument.m_resampling, 3);
  // Whole and fraction parts go to one field as whole x 10000 + fraction: 0x10005 keeps 5 as its
  // low 16 bits, 12345 mod 10000 is 2345, giving 52345.
  EXPECT_EQ(instrument.m_pitchToTempoLock, 5u * 10000 + 2345);
  EXPECT_EQ(instrument.m_noteMap[0], 61);
  EXPECT_EQ(instrument.m_noteMap[1], 62);
  EXPECT_EQ(instrument.m_noteMap[2], 0);
  // The four name bytes carry no zero of their own, yet the field reads back as a terminated
  // string.
  EXPECT_STREQ(instrument.m_fileName, "ab.x");
}

TEST(ExtendedProperties, UnreadableEntriesAreSkippedWhole) {
  BlockBuilder block;
  block.Magic()
      .Scalar("FO..", 0x11111111, 5)  // 5 bytes for a 4-byte field: skipped
      .Scalar("ZZZZ", 0x22222222, 4)  // unknown code: skipped
      .Scalar("R...", 9, 1)           // above 4: ignored, counts as read
      .Entry("K[..", 2)
      .Int(5, 2)  // sample maps are never applied by a block
      .Entry("n[..", 40)
      .Text(std::string(40, 'x'))  // longer than a name field: skipped
      .Scalar("GV..", 33, 4);
  // Built with sample 1 so every sample map entry starts at 1; an unchanged map proves the K[
  // entry was not applied.
  InstrumentRecord instrument(1);
  LoadBlock(instrument, block);

  // The 5-byte FO.. entry was skipped, so the fade-out keeps its constructed 256, the same value
  // the other tests here expect from a fresh instrument.
  EXPECT_EQ(instrument.m_fadeOut, 256u);
  // Resampling 9 is refused, so the field keeps 5, the value it had before the block.
  EXPECT_EQ(instrument.m_resampling, 5);
  EXPECT_EQ(instrument.m_sampleMap[0], 1);
  EXPECT_STREQ(instrument.m_name, "");
  // GV.. comes after four skipped or ignored entries. Reading it correctly shows that each of them
  // was stepped over by exactly its announced size.
  EXPECT_EQ(instrument.m_globalVolume, 33u);
}

TEST(ExtendedProperties, NameKeepsThirtyOneCharacters) {
  BlockBuilder block;
  block.Magic().Entry("n[..", 32).Text(std::string(32, 'n'));
  InstrumentRecord instrument;
  LoadBlock(instrument, block);
  // The name field keeps 31 of the 32 bytes; here a 32-byte entry is accepted and cut, while the
  // 40-byte entry in the test above is skipped whole.
  EXPECT_EQ(std::string(instrument.m_name), std::string(31, 'n'));
}

TEST(ExtendedProperties, FieldReadRefusesWhatItCannotStore) {
  BlockBuilder data;
  // Four bytes in all: 0xABCD in two bytes, then two zero bytes. Each case below starts reading
  // from the beginning with a fresh reader.
  data.Int(0xABCD, 2).Int(0, 2);
  InstrumentRecord instrument;
  const struct {
    InstrumentRecord* instrument;
    uint32_t code;
    uint16_t size;
    bool stored;
  } cases[] = {
      {nullptr, PropertyCode("VR.."), 2, false},
      {&instrument, PropertyCode("????"), 2, false},
      {&instrument, PropertyCode("VR.."), 3, false},  // above the code's limit
      {&instrument, PropertyCode("VR.."), 2, true},
      {&instrument, PropertyCode("n[.."), 32, false},  // fewer bytes left than announced
  };
  for (const auto& c : cases) {
    zrk::IO::FileReader reader(data.bytes);
    EXPECT_EQ(ReadInstrumentPropertyField(c.instrument, c.code, c.size, reader), c.stored) << std::hex << c.code;
    // A refused field leaves the reader where it was, so the caller decides how far to skip; an
    // accepted one advances by exactly the announced size.
    EXPECT_EQ(reader.position(), c.stored ? c.size : 0u) << std::hex << c.code;
  }
  // Of all the cases, only the accepted VR.. one wrote to the instrument.
  EXPECT_EQ(instrument.m_volumeRamp, 0xABCD);

  // Read directly (not through a block), the sample map is stored.
  zrk::IO::FileReader reader(data.bytes);
  // Two bytes fill one 16-bit map entry: entry 0 gets 0xABCD, and the next entry reads 0.
  ASSERT_TRUE(ReadInstrumentPropertyField(&instrument, PropertyCode("K[.."), 2, reader));
  EXPECT_EQ(instrument.m_sampleMap[0], 0xABCD);
  EXPECT_EQ(instrument.m_sampleMap[1], 0);
}

TEST(ExtendedProperties, TruncatedEntryIsNotAppliedAndReadingGoesOn) {
  // The entry announces 100 bytes while 20 remain; those 20 are read as entries of their own.
  BlockBuilder block;
  // After the magic come the FO.. header, then 20 bytes: the 4-byte GV.. entry (six header bytes
  // and four value bytes) and ten zeros.
  block.Magic().Entry("FO..", 100).Scalar("GV..", 12, 4).Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  InstrumentRecord instrument;
  zrk::IO::FileReader reader(block.bytes);
  LoadInstrumentExtensionBlock(&instrument, reader);
  // The FO.. entry promised more bytes than remain, so the fade-out keeps its constructed 256.
  EXPECT_EQ(instrument.m_fadeOut, 256u);
  EXPECT_EQ(instrument.m_globalVolume, 12u);
  // Only an upper bound is checked. At most six bytes may remain after the trailing zeros, and the
  // test does not pin the exact stopping point.
  EXPECT_LT(reader.bytes_left(), 7u);
}

TEST(ExtendedProperties, InstrumentBlockNeedsItsMagic) {
  BlockBuilder block;
  block.Text("XKRY").Scalar("FO..", 1, 4);
  InstrumentRecord instrument;
  zrk::IO::FileReader reader(block.bytes);
  LoadInstrumentExtensionBlock(&instrument, reader);
  // A wrong magic leaves the reader untouched and stores nothing, so the caller can try the same
  // bytes as something else.
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_EQ(instrument.m_fadeOut, 256u);

  // A null instrument consumes the block without storing anything.
  zrk::IO::FileReader again(block.bytes);
  LoadInstrumentExtensionBlock(nullptr, again);
  EXPECT_EQ(again.position(), 0u);
}

TEST(ExtendedProperties, PointCountIsCappedAndIndicesClampedToThePoints) {
  std::vector<int> ticks;
  BlockBuilder block;
  block.Magic()
      .Scalar("VE..", 300, 4)
      .Scalar("PE..", 4, 4)
      .Entry("PP[.", 5)
      .Raw({1, 0, 2, 0, 3})  // the fourth point reads 0 ticks
      .Entry("PE[.", 1)
      .Raw({40})
      .Scalar("PLS.", 9, 1)
      .Scalar("PLE.", 10, 1)
      .Scalar("PSB.", 2, 1)
      .Scalar("PSE.", 1, 1)
      .Scalar("AERN", 50, 1)
      .Scalar("PiE.", 0, 4)
      .Scalar("PiLE", 3, 1)
      .Scalar("PERN", 3, 1);
  InstrumentRecord instrument;
  LoadBlock(instrument, block);

  EXPECT_EQ(instrument.m_volumeEnvelope.m_points.size(), 240u);
  const Envelope& panning = instrument.m_panningEnvelope;
  ASSERT_EQ(panning.m_points.size(), 4u);
  for (const EnvelopePoint& point : panning.m_points)
    ticks.push_back(point.tick);
  EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(panning.m_points[0].value, 40);
  EXPECT_EQ(panning.m_points[1].value, 0);
  // With four points the last index is 3, so loop start 9 and loop end 10 both clamp to it.
  EXPECT_EQ(panning.m_loopStart, 3);
  EXPECT_EQ(panning.m_loopEnd, 3);
  // Sustain start 2 lies above sustain end 1 and is brought down to the end, as ClampPoints does
  // with loop start and loop end.
  EXPECT_EQ(panning.m_sustainStart, 1);
  EXPECT_EQ(panning.m_sustainEnd, 1);
  EXPECT_EQ(panning.m_releaseNode, 3);
  // PiE.. 0 leaves the pitch envelope without points. As for an empty envelope in ClampPoints, the
  // loop end becomes 0 and there is no release node.
  EXPECT_EQ(instrument.m_pitchEnvelope.m_loopEnd, 0);
  EXPECT_EQ(instrument.m_pitchEnvelope.m_releaseNode, kEnvelopeNoReleaseNode);
}

TEST(ExtendedProperties, PackedFlagsBecomeEnvelopeSwitches) {
  InstrumentRecord instrument;
  // These switches are set before loading and must be gone afterwards. The packed byte replaces an
  // envelope's switches instead of adding to them.
  instrument.m_volumeEnvelope.m_flags = EnvelopeCarry | EnvelopeLoop;
  instrument.m_pitchEnvelope.m_flags = EnvelopeLoop | EnvelopeFilter | EnvelopeCarry;
  BlockBuilder block;
  block.Magic().Scalar("dF..", 0x01 | 0x02 | 0x20 | 0x40 | 0x80, 1);
  LoadBlock(instrument, block);

  EXPECT_EQ(instrument.m_volumeEnvelope.m_flags, EnvelopeEnabled | EnvelopeSustain);
  EXPECT_EQ(instrument.m_panningEnvelope.m_flags, EnvelopeLoop);
  EXPECT_EQ(instrument.m_pitchEnvelope.m_flags, EnvelopeEnabled | EnvelopeSustain);
  // The packed byte leaves the instrument's own flags at 0.
  EXPECT_EQ(instrument.m_flags, 0);
}

TEST(ExtendedProperties, SongBlockHoldsOneValuePerExistingInstrument) {
  auto module = korvane_test::make_module(ModTypeIt, 4);
  // Three slots with slot 2 left empty, so every entry carries values only for slots 1 and 3. Each
  // value is given in the entry's announced size, in slot order.
  module->m_nInstruments = 3;
  module->m_Instruments[1] = std::make_unique<InstrumentRecord>();
  module->m_Instruments[3] = std::make_unique<InstrumentRecord>();
  BlockBuilder block;
  block.Magic()
      .Entry("VS..", 1)
      .Raw({11})
      .Raw({33})
      .Entry("FO..", 2)
      .Int(100, 2)
      .Int(300, 2)
      .Entry("VE..", 1)
      .Raw({2})
      .Raw({200})
      .Scalar("VLE.", 5, 1)
      .Raw({150});
  // Where the next block's id begins; the loader must stop exactly here and leave those bytes
  // unread.
  const size_t next = block.bytes.size();
  block.Text("SKRZ").Raw({1, 2, 3, 4});

  zrk::IO::FileReader reader(block.bytes);
  ASSERT_TRUE(LoadSongInstrumentExtensions(*module, reader));
  EXPECT_EQ(reader.position(), next);
  EXPECT_EQ(module->m_Instruments[1]->m_volumeSwing, 11);
  EXPECT_EQ(module->m_Instruments[3]->m_volumeSwing, 33);
  EXPECT_EQ(module->m_Instruments[1]->m_fadeOut, 100u);
  EXPECT_EQ(module->m_Instruments[3]->m_fadeOut, 300u);
  // VLE. gives 5 to instrument 1, whose VE.. gave two points, so the loop end clamps to index 1.
  // Instrument 3's 150 stays within its 200 points.
  EXPECT_EQ(module->m_Instruments[1]->m_volumeEnvelope.m_loopEnd, 1);
  EXPECT_EQ(module->m_Instruments[3]->m_volumeEnvelope.m_points.size(), 200u);
  EXPECT_EQ(module->m_Instruments[3]->m_volumeEnvelope.m_loopEnd, 150);
}

TEST(ExtendedProperties, SongBlockStopsBeforeTheNextBlockId) {
  const std::initializer_list<int> stops[] = {
      {'S', 'K', 'R', 'Z'},
      {0x32, 0x32, 0x38, 0x04},
      {'A', 'B', 'C', 0x80},  // a byte with bit 7 set is no character of a code
      {1, 2, 3, 4},           // nor are codes made only of control bytes
  };
  // Each of these four-byte sequences, in place of an entry code, ends the block before it. The
  // PS.. entry after it is never applied, so pan swing stays 0.
  for (const auto& stop : stops) {
    auto module = korvane_test::make_module(ModTypeXm, 2);
    module->m_nInstruments = 1;
    module->m_Instruments[1] = std::make_unique<InstrumentRecord>();
    BlockBuilder block;
    block.Magic().Scalar("GV..", 20, 1);
    const size_t next = block.bytes.size();
    block.Raw(stop).Scalar("PS..", 9, 1);
    zrk::IO::FileReader reader(block.bytes);
    ASSERT_TRUE(LoadSongInstrumentExtensions(*module, reader));
    EXPECT_EQ(reader.position(), next);
    EXPECT_EQ(module->m_Instruments[1]->m_globalVolume, 20u);
    EXPECT_EQ(module->m_Instruments[1]->m_panSwing, 0);
  }

  auto module = korvane_test::make_module(ModTypeXm, 2);
  BlockBuilder noMagic;
  noMagic.Text("SKRZ");
  zrk::IO::FileReader reader(noMagic.bytes);
  // Without the magic the song loader reports failure and consumes nothing.
  EXPECT_FALSE(LoadSongInstrumentExtensions(*module, reader));
  EXPECT_EQ(reader.position(), 0u);
}

TEST(ExtendedProperties, WrittenBlocksReadBackTheSameInstrument) {
  InstrumentRecord source;
  source.m_fadeOut = 1024;
  source.m_pan = 200;
  source.m_resampling = 2;
  source.m_pitchPanSeparation = -12;
  source.m_midiPitchWheelDepth = -3;
  source.m_pitchToTempoLock = 1234567;
  source.m_volumeEnvelope.m_points = {{0, 64}, {10, 32}, {30, 0}};
  source.m_volumeEnvelope.m_flags = EnvelopeEnabled | EnvelopeLoop;
  source.m_volumeEnvelope.m_loopStart = 1;
  source.m_volumeEnvelope.m_loopEnd = 2;
  source.m_pitchEnvelope.m_points = {{0, 32}, {5, 40}};
  source.m_pitchEnvelope.m_releaseNode = 1;
  source.m_noteMap[5] = 100;
  std::strcpy(source.m_name, "Lead");
  std::strcpy(source.m_fileName, "lead.iti");

  // Compares the fields set on the source. The panning envelope was never given points and must
  // stay empty.
  const auto check = [&](const InstrumentRecord& read) {
    EXPECT_EQ(read.m_fadeOut, source.m_fadeOut);
    EXPECT_EQ(read.m_pan, source.m_pan);
    EXPECT_EQ(read.m_resampling, source.m_resampling);
    EXPECT_EQ(read.m_pitchPanSeparation, source.m_pitchPanSeparation);
    EXPECT_EQ(read.m_midiPitchWheelDepth, source.m_midiPitchWheelDepth);
    EXPECT_EQ(read.m_pitchToTempoLock, source.m_pitchToTempoLock);
    ASSERT_EQ(read.m_volumeEnvelope.m_points.size(), 3u);
    EXPECT_EQ(read.m_volumeEnvelope.m_points[1].tick, 10);
    EXPECT_EQ(read.m_volumeEnvelope.m_points[1].value, 32);
    EXPECT_EQ(read.m_volumeEnvelope.m_flags, source.m_volumeEnvelope.m_flags);
    EXPECT_EQ(read.m_volumeEnvelope.m_loopStart, 1);
    EXPECT_EQ(read.m_volumeEnvelope.m_loopEnd, 2);
    ASSERT_EQ(read.m_pitchEnvelope.m_points.size(), 2u);
    EXPECT_EQ(read.m_pitchEnvelope.m_points[1].value, 40);
    EXPECT_EQ(read.m_pitchEnvelope.m_releaseNode, 1);
    EXPECT_TRUE(read.m_panningEnvelope.m_points.empty());
    EXPECT_EQ(read.m_noteMap[5], 100);
    EXPECT_STREQ(read.m_name, "Lead");
    EXPECT_STREQ(read.m_fileName, "lead.iti");
  };

  // Output of the single-instrument writer, read back by the single-instrument loader with nothing
  // left over.
  const std::vector<std::byte> single = WriteInstrumentExtensionBlock(source);
  InstrumentRecord read;
  zrk::IO::FileReader reader(single);
  LoadInstrumentExtensionBlock(&read, reader);
  EXPECT_EQ(reader.bytes_left(), 0u);
  check(read);

  // In a song block a shorter envelope's values are padded to the longest one's.
  auto module = korvane_test::make_module(ModTypeIt, 4);
  module->m_nInstruments = 2;
  module->m_Instruments[1] = std::make_unique<InstrumentRecord>();
  // One point against the source's three, so this instrument's envelope values are the ones padded
  // in the song block.
  module->m_Instruments[1]->m_volumeEnvelope.m_points = {{0, 1}};
  module->m_Instruments[2] = std::make_unique<InstrumentRecord>(source);
  const std::vector<std::byte> song = WriteSongInstrumentExtensions(*module);

  // A fresh module whose slots are both present, so each value in the song block lands on the slot
  // it was written from.
  auto loaded = korvane_test::make_module(ModTypeIt, 4);
  loaded->m_nInstruments = 2;
  loaded->m_Instruments[1] = std::make_unique<InstrumentRecord>();
  loaded->m_Instruments[2] = std::make_unique<InstrumentRecord>();
  zrk::IO::FileReader songReader(song);
  ASSERT_TRUE(LoadSongInstrumentExtensions(*loaded, songReader));
  EXPECT_EQ(songReader.bytes_left(), 0u);
  check(*loaded->m_Instruments[2]);
  // Padding fills only the per-instrument data: the shorter envelope still reads back with its own
  // single point.
  ASSERT_EQ(loaded->m_Instruments[1]->m_volumeEnvelope.m_points.size(), 1u);
  EXPECT_EQ(loaded->m_Instruments[1]->m_volumeEnvelope.m_points[0].value, 1);
}
