// The own format's pattern extras records: parameter-control cells, signatures and swing.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "soundlib/model/PatternList.hpp"
#include "support/model_fixture.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/serialization/serial_writer.hpp"
#include "zrk/version/version_word.hpp"

using namespace Korvane;
using korvane_test::make_module;

namespace {

PatternCell PcCell(std::uint8_t note, std::uint8_t instr, std::uint8_t vol, std::uint8_t param) {
  PatternCell cell;
  cell.note = note;
  cell.instr = instr;
  cell.vol = vol;
  cell.param = param;
  return cell;
}

// A "zrkP" record with the given cell stream and optional signature entries.
std::string PatternRecord(const std::string& data, bool withSignature, std::uint32_t rowsPerBeat = 0,
                          std::uint32_t rowsPerMeasure = 0, const RowSwing* swing = nullptr) {
  std::ostringstream out;
  SerialWriter writer(out);
  writer.Open("zrkP", VersionWord::Current());
  std::streamoff start = out.tellp();
  out << data;
  writer.AddEntry("data", start);
  if (withSignature) {
    start = out.tellp();
    zrk::IO::write_le(out, rowsPerBeat);
    writer.AddEntry("RPB.", start);
    start = out.tellp();
    zrk::IO::write_le(out, rowsPerMeasure);
    writer.AddEntry("RPM.", start);
  }
  if (swing != nullptr) {
    start = out.tellp();
    swing->WriteTo(out);
    writer.AddEntry("SWNG", start);
  }
  writer.Close();
  return out.str();
}

}  // namespace

TEST(PatternSerialization, ParameterControlCellsRoundTrip) {
  auto source = make_module(ModTypeZrkm, 3);
  ASSERT_TRUE(source->m_Patterns.Insert(0, 8));
  Pattern& pattern = source->m_Patterns[0];
  pattern.GetCell(0, 2) = PcCell(NotePc, 1, 7, 0x40);
  pattern.GetCell(1, 2) = PcCell(NotePc, 1, 7, 0x40);  // same as before: one byte
  pattern.GetCell(5, 0) = PcCell(NotePcSmooth, 2, 9, 0xFF);
  pattern.GetCell(3, 1).note = 49;  // a normal cell is not part of the record
  ASSERT_TRUE(pattern.SetSignature(3, 12));
  pattern.GetSwing() = RowSwing{1u << 23, 1u << 25, 1u << 24};
  pattern.GetSwing().Normalize();

  std::stringstream stream;
  WritePatternEntry(stream, pattern);

  auto target = make_module(ModTypeZrkm, 3);
  ASSERT_TRUE(target->m_Patterns.Insert(0, 8));
  Pattern& copy = target->m_Patterns[0];
  ReadPatternEntry(stream, copy);
  EXPECT_EQ(copy.GetCell(0, 2), PcCell(NotePc, 1, 7, 0x40));
  EXPECT_EQ(copy.GetCell(1, 2), PcCell(NotePc, 1, 7, 0x40));
  EXPECT_EQ(copy.GetCell(5, 0), PcCell(NotePcSmooth, 2, 9, 0xFF));
  EXPECT_EQ(copy.GetCell(3, 1).note, 0);
  EXPECT_EQ(copy.GetRowsPerBeat(), 3u);
  EXPECT_EQ(copy.GetRowsPerMeasure(), 12u);
  EXPECT_EQ(copy.GetSwing(), pattern.GetSwing());
}

TEST(PatternSerialization, CellStreamBytes) {
  auto sndFile = make_module(ModTypeZrkm, 5);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 4));
  Pattern& pattern = sndFile->m_Patterns[0];
  // Row 0: 0x80 is channel 0 with a mask (note and parameter); 0x85 sets channel 4's note.
  // Row 1: 0x05 repeats channel 4's last cell. Row 2: channel 9 does not exist, its bytes are
  // dropped; mask 0x40 skips two bytes. The stream ends before row 3.
  const std::string data(
      "\x80\x21\xFC\x33\x85\x01\xFB\x00"
      "\x05\x00"
      "\x8A\x41\xFC\x02\xEE\xEE\x81\x20\x44\x00",
      20);
  std::istringstream in(PatternRecord(data, false));
  pattern.GetCell(3, 3).note = 12;
  ReadPatternEntry(in, pattern);
  EXPECT_EQ(pattern.GetCell(0, 0), PcCell(NotePc, 0, 0, 0x33));
  EXPECT_EQ(pattern.GetCell(0, 4), PcCell(NotePcSmooth, 0, 0, 0));
  EXPECT_EQ(pattern.GetCell(1, 4), PcCell(NotePcSmooth, 0, 0, 0));
  EXPECT_EQ(pattern.GetCell(2, 0), PcCell(NotePc, 0, 0, 0x44));  // note repeated from channel 0's last cell
  EXPECT_EQ(pattern.GetCell(3, 3).note, 12);                     // cells the stream does not name stay
}

TEST(PatternSerialization, SwingNeedsTheBeat) {
  auto sndFile = make_module(ModTypeZrkm, 1);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 16));
  const RowSwing swing{1u << 23, 1u << 25};
  // Without a signature the stored table is cut to the pattern's beat, 0 rows: no swing.
  std::istringstream noBeat(PatternRecord("", false, 0, 0, &swing));
  ReadPatternEntry(noBeat, sndFile->m_Patterns[0]);
  EXPECT_TRUE(sndFile->m_Patterns[0].GetSwing().empty());
  EXPECT_FALSE(sndFile->m_Patterns[0].HasSignature());
  // With a beat of 4 the two stored factors are padded with unity and normalised.
  std::istringstream withBeat(PatternRecord("", true, 4, 16, &swing));
  ReadPatternEntry(withBeat, sndFile->m_Patterns[0]);
  const RowSwing& read = sndFile->m_Patterns[0].GetSwing();
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(std::uint64_t{read[0]} + read[1] + read[2] + read[3], 4ull << 24);
  EXPECT_LT(read[0], read[2]);
}

TEST(PatternSerialization, DamagedRecordsReadNothing) {
  auto sndFile = make_module(ModTypeZrkm, 1);
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 16));
  sndFile->m_Patterns[0].GetCell(0, 0).note = 5;
  std::string record = PatternRecord(std::string("\x81\x01\xFC", 3), true, 4, 16);
  record[0] ^= 0x55;  // the magic no longer matches
  std::istringstream in(record);
  ReadPatternEntry(in, sndFile->m_Patterns[0]);
  EXPECT_EQ(sndFile->m_Patterns[0].GetCell(0, 0).note, 5);
  EXPECT_FALSE(sndFile->m_Patterns[0].HasSignature());
  // A truncated record is no better.
  std::istringstream truncated(PatternRecord(std::string("\x81\x01\xFC", 3), true, 4, 16).substr(0, 9));
  ReadPatternEntry(truncated, sndFile->m_Patterns[0]);
  EXPECT_EQ(sndFile->m_Patterns[0].GetCell(0, 0).note, 5);
}

TEST(PatternSerialization, ContainerRecord) {
  auto source = make_module(ModTypeZrkm, 2);
  ASSERT_TRUE(source->m_Patterns.Insert(1, 4));
  ASSERT_TRUE(source->m_Patterns.Insert(258, 4));
  source->m_Patterns[258].GetCell(3, 1) = PcCell(NotePc, 3, 1, 2);
  ASSERT_TRUE(source->m_Patterns[1].SetSignature(2, 8));
  std::stringstream stream;
  WritePatternList(stream, source->m_Patterns);

  {
    std::istringstream in(stream.str());
    SerialReader reader(in);
    reader.Open("zrkPc", VersionWord::Current());
    EXPECT_NE(reader.SeekEntry(std::string("\x02\x01", 2)), nullptr);
    EXPECT_EQ(reader.SeekEntry(std::string("\x00\x00", 2)), nullptr);  // pattern 0 has no cells
    std::uint16_t count = 0;
    EXPECT_TRUE(reader.ReadIntEntry("num", count));
    EXPECT_EQ(count, 259);
  }

  auto target = make_module(ModTypeZrkm, 2);
  ASSERT_TRUE(target->m_Patterns.Insert(1, 4));
  ASSERT_TRUE(target->m_Patterns.Insert(258, 4));
  ReadPatternList(stream, target->m_Patterns);
  EXPECT_EQ(target->m_Patterns[258].GetCell(3, 1), PcCell(NotePc, 3, 1, 2));
  EXPECT_EQ(target->m_Patterns[1].GetRowsPerMeasure(), 8u);
}

TEST(PatternSerialization, ContainerCountIsBounded) {
  std::ostringstream out;
  SerialWriter writer(out);
  writer.Open("zrkPc", VersionWord::Current());
  serialize_write_u16_entry(writer, 5000, "num");
  writer.Close();
  auto sndFile = make_module(ModTypeZrkm, 1);
  std::istringstream in(out.str());
  ReadPatternList(in, sndFile->m_Patterns);
  EXPECT_EQ(sndFile->m_Patterns.Size(), 4000);
  EXPECT_EQ(sndFile->m_Patterns.CountInUse(), 0);
}
