// Tunings and tuning collections: ratios and fine steps, geometric construction, note names, the
// stored forms (tagged and old) and refusal of damaged or hostile records.
#include "support/serial_fixture.hpp"
#include "soundlib/model/Tuning.hpp"
#include "soundlib/model/TuningSet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/allocation_probe.hpp"
#include "zrk/serialization/serial_writer.hpp"

namespace {

using namespace Korvane;
using zrk::string_to_ustring;

// Builds a byte string from small integers, one char per value, so records can be spelled out byte
// by byte; values above 127 wrap into char but keep their low eight bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

// Two bytes, low byte first; negative values come out in two's complement, so Le16(-2) gives 0xFE
// 0xFF and Le16(-64) stores a first note of -64.
std::string Le16(int v) { return Bytes({v & 0xFF, (v >> 8) & 0xFF}); }
std::string Le32(std::uint32_t v) {
  return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}
// The float's bit pattern goes through Le32, so its four bytes come out low byte first whatever
// the host byte order.
std::string Float(float f) { return Le32(std::bit_cast<std::uint32_t>(f)); }

// Twelve equal steps per doubling over notes -64..63, 128 notes in all; a failed construction is
// reported through EXPECT_TRUE, but the tuning is still returned to the caller.
std::unique_ptr<Tuning> Geometric12() {
  auto tuning = std::make_unique<Tuning>();
  EXPECT_TRUE(tuning->CreateGeometric(12, 2.0f, -64, 63));
  return tuning;
}

// A tuning record assembled entry by entry, for damaged and hostile variants.
std::string TuningRecord(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Only the framing comes from the serial fixture; the entries are written as given, so a test
  // can leave keys out or fill them with bad values.
  return korvane_test::serial_record("CTB244RTI", 0x4000004, entries);
}

TEST(Tuning, GeometricRatios) {
  const auto tuning = Geometric12();
  EXPECT_EQ(tuning->Type(), TuningType::Geometric);
  EXPECT_NEAR(tuning->GetRatio(12), 2.0f, 1e-5f);
  EXPECT_NEAR(tuning->GetRatio(-12), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(tuning->GetRatio(0), 1.0f);
  EXPECT_NEAR(tuning->GetRatio(7), std::pow(2.0f, 7.0f / 12.0f), 1e-5f);
  // Notes outside -64..63, such as 63 + 1000 and -65, are expected to give exactly 1.0 rather than
  // an extrapolated ratio.
  EXPECT_EQ(tuning->GetRatio(63 + 1000), 1.0f);
  EXPECT_EQ(tuning->GetRatio(-65), 1.0f);
}

TEST(Tuning, RefusesBadConstruction) {
  Tuning tuning;
  EXPECT_FALSE(tuning.CreateGeometric(12, 2.0f, 10, 9));               // empty range
  EXPECT_FALSE(tuning.CreateGeometric(0, 2.0f, 0, 10));                // no group
  EXPECT_FALSE(tuning.CreateGeometric(12, 0.0f, 0, 10));               // no ratio
  // Notes -32768..0 would need 32769 entries, more than a table may hold.
  EXPECT_FALSE(tuning.CreateGeometric(12, 2.0f, -32768, 0));           // table too long
  EXPECT_FALSE(tuning.CreateGroupGeometric({}, 2.0f, 0, 10, 0));       // no group
  EXPECT_FALSE(tuning.CreateGroupGeometric({1, 2}, 2.0f, 0, 10, 10));  // group does not fit
  EXPECT_FALSE(tuning.CreateGroupGeometric({1, -2}, 2.0f, 0, 10, 0));  // negative ratio
  EXPECT_FALSE(tuning.CreateGroupGeometric({1, 2}, 2.0f, 0, 10, -1));  // start before first note
  // Every refused call must leave the object as it was default-constructed: a general tuning whose
  // table holds 128 ratios.
  EXPECT_EQ(tuning.Type(), TuningType::General);                       // nothing changed
  EXPECT_EQ(tuning.Ratios().size(), 128u);
}

TEST(Tuning, GroupGeometricFillsBothWays) {
  Tuning tuning;
  // The group {1, 1.25, 1.5} repeats every three notes and each repeat is three times the one
  // before; the last argument puts the start of a group at note 0.
  ASSERT_TRUE(tuning.CreateGroupGeometric({1.0f, 1.25f, 1.5f}, 3.0f, -6, 8, 0));
  const std::pair<std::int16_t, float> cases[] = {
      {0, 1.0f}, {1, 1.25f}, {2, 1.5f}, {3, 3.0f}, {5, 4.5f}, {8, 13.5f}, {-1, 0.5f}, {-3, 1.0f / 3}, {-6, 1.0f / 9},
  };
  // Worked values: note 5 is position 2 of the second group, so 1.5 × 3 = 4.5; note 8 is position
  // 2 of the third, so 1.5 × 9 = 13.5; note -1 is position 2 of group -1, so 1.5 / 3 = 0.5.
  for (const auto& [note, ratio] : cases) {
    EXPECT_NEAR(tuning.GetRatio(note), ratio, 1e-5f) << note;
  }
  // After regrouping to {1.0, 1.25} the group ratio is still 3, so note 2 starts the next group at
  // 3.0.
  EXPECT_TRUE(tuning.ChangeGroupSize(2));  // regroup from note 0: {1.0, 1.25}
  EXPECT_NEAR(tuning.GetRatio(2), 3.0f, 1e-5f);
  // Changing only the group ratio rebuilds the table: note 2 becomes 2.0 and note 3 becomes 1.25 ×
  // 2 = 2.5.
  tuning.ChangeGroupRatio(2.0f);
  EXPECT_NEAR(tuning.GetRatio(2), 2.0f, 1e-5f);
  EXPECT_NEAR(tuning.GetRatio(3), 2.5f, 1e-5f);
}

TEST(Tuning, FineSteps) {
  Tuning general;
  general.SetRatio(0, 1.0f);
  general.SetRatio(1, 4.0f);
  // One fine step splits each note interval once, at its geometric middle, so between ratios 1 and
  // 4 it gives sqrt(1 × 4) = 2; a general tuning keeps no fine-step table and works this out on
  // each call.
  general.SetFineStepCount(1);
  EXPECT_TRUE(general.FineStepRatios().empty());
  EXPECT_NEAR(general.GetRatioFine(0, 1), 2.0f, 1e-5f);   // between ratios 1 and 4
  EXPECT_NEAR(general.GetRatioFine(0, 2), 4.0f, 1e-5f);   // the next note
  EXPECT_NEAR(general.GetRatioFine(1, -1), 2.0f, 1e-5f);  // downwards, from note 1
  EXPECT_NEAR(general.GetRatioFine(1, -2), 1.0f, 1e-5f);
  // Step counts that leave the table on either side, up to the extremes of int, return 1.0 instead
  // of failing.
  EXPECT_EQ(general.GetRatioFine(0, 1 << 30), 1.0f);  // far outside the table
  EXPECT_EQ(general.GetRatioFine(0, INT32_MIN), 1.0f);

  auto geometric = Geometric12();
  // Three fine steps split each semitone into four, so step 2 is half a semitone and step 4 is the
  // whole one.
  geometric->SetFineStepCount(3);
  ASSERT_EQ(geometric->FineStepRatios().size(), 3u);
  const float semitone = std::pow(2.0f, 1.0f / 12.0f);
  EXPECT_NEAR(geometric->GetRatioFine(0, 2), std::pow(semitone, 0.5f), 1e-5f);
  EXPECT_NEAR(geometric->GetRatioFine(0, 4), semitone, 1e-5f);
  EXPECT_NEAR(geometric->GetRatioFine(0, -2), 1.0f / std::pow(semitone, 0.5f), 1e-5f);

  geometric->SetFineStepCount(1001);  // too many for a table: interpolated instead
  EXPECT_TRUE(geometric->FineStepRatios().empty());
  // Step 1001 of 1002 parts is semitone^(1001/1002); the looser tolerance allows for interpolation
  // in place of a stored table.
  EXPECT_NEAR(geometric->GetRatioFine(0, 1001), std::pow(semitone, 1001.0f / 1002.0f), 1e-4f);

  Tuning grouped;
  ASSERT_TRUE(grouped.CreateGroupGeometric({1.0f, 1.5f}, 2.0f, -64, 63, 0));
  grouped.SetFineStepCount(1);
  // The group-geometric fine table holds entries for each group position, two here, because every
  // group repeats the same intervals.
  ASSERT_EQ(grouped.FineStepRatios().size(), 2u);
  // Note 1 (1.5) rises to the next group's start (2.0), so its midpoint is 1.5 × sqrt(2 / 1.5);
  // note -1 is 1.5 / 2 = 0.75 and has the same interval above it.
  EXPECT_NEAR(grouped.GetRatioFine(0, 1), std::sqrt(1.5f), 1e-5f);
  EXPECT_NEAR(grouped.GetRatioFine(1, 1), 1.5f * std::sqrt(2.0f / 1.5f), 1e-5f);
  EXPECT_NEAR(grouped.GetRatioFine(-1, 1), 0.75f * std::sqrt(2.0f / 1.5f), 1e-5f);
}

TEST(Tuning, NoteNames) {
  const auto tuning = Geometric12();
  // With false the name has no group number; notes 13 and 1 share a position in the 12-note group
  // and so share a name.
  EXPECT_EQ(tuning->GetNoteName(13, false), string_to_ustring("B:"));
  // The group numbers fit notes 0..11 being group 5: note 13 shows 6 and note -1 shows 4.
  EXPECT_EQ(tuning->GetNoteName(13, true), string_to_ustring("B:6"));
  EXPECT_EQ(tuning->GetNoteName(-1, true), string_to_ustring("L:4"));
  // Note 200 lies outside -64..63 and has no name at all.
  EXPECT_EQ(tuning->GetNoteName(200), zrk::ustring());
  // A name set on note 25 is stored for its group position, so note 1 reports it with its own
  // group number 5; clearing it through note 1 restores the default.
  tuning->SetNoteName(25, string_to_ustring("C#"));
  EXPECT_EQ(tuning->GetNoteName(1), string_to_ustring("C#5"));
  tuning->SetNoteName(1, zrk::ustring());
  EXPECT_EQ(tuning->GetNoteName(1, false), string_to_ustring("B:"));

  Tuning wide;
  ASSERT_TRUE(wide.CreateGeometric(40, 2.0f, -64, 63));
  EXPECT_EQ(wide.GetNoteName(30, false), string_to_ustring("1E"));
  Tuning general;
  // A general tuning has no groups: an unnamed note shows its own number, and a name set on it
  // applies to that note alone.
  EXPECT_EQ(general.GetNoteName(-5), string_to_ustring("-5"));
  general.SetNoteName(-5, string_to_ustring("low"));
  EXPECT_EQ(general.GetNoteName(-5), string_to_ustring("low"));
}

TEST(Tuning, MakeGroupGeometricAndRatioChanges) {
  std::vector<float> semitones;
  // Twelve ratios 2^(i/12) make up one group that doubles.
  for (int i = 0; i < 12; ++i) {
    semitones.push_back(std::pow(2.0f, i / 12.0f));
  }
  // The last argument asks for 15 fine steps, which the tuning stores for each of the 12 group
  // positions, 180 values in all.
  const auto tuning = Tuning::MakeGroupGeometric(string_to_ustring("12TET"), semitones, 2.0f, 15);
  ASSERT_NE(tuning, nullptr);
  EXPECT_EQ(tuning->Name(), string_to_ustring("12TET"));
  EXPECT_EQ(tuning->FineStepCount(), 15u);
  EXPECT_EQ(tuning->FineStepRatios().size(), 15u * 12u);
  EXPECT_NEAR(tuning->GetRatio(24), 4.0f, 1e-5f);
  // Note -64 sits more than five doublings below note 0, about 0.025, which is why the tolerance
  // is 1e-7.
  EXPECT_NEAR(tuning->GetRatio(-64), std::pow(2.0f, -64.0f / 12.0f), 1e-7f);
  // With an empty group the factory returns null rather than an empty tuning.
  EXPECT_EQ(Tuning::MakeGroupGeometric(zrk::ustring(), {}, 2.0f, 0), nullptr);

  // A factor of zero is refused; a factor of 2 scales the ratios, so note 0 goes from 1.0 to 2.0.
  EXPECT_FALSE(tuning->MultiplyRatios(0.0f));
  EXPECT_TRUE(tuning->MultiplyRatios(2.0f));
  EXPECT_NEAR(tuning->GetRatio(0), 2.0f, 1e-5f);
  const auto geometric = Geometric12();
  EXPECT_FALSE(geometric->SetRatio(0, 3.0f));  // geometric tunings have no free ratios
  // Spreading the same doubling over 24 notes moves 2.0 from note 12 to note 24.
  EXPECT_TRUE(geometric->ChangeGroupSize(24));
  EXPECT_NEAR(geometric->GetRatio(24), 2.0f, 1e-5f);
}

// Covers all three types: geometric with 4 fine steps and a name outside ASCII, group-geometric
// with a named note, and the default general table with one changed ratio and a name on note -60.
TEST(TuningSerialization, RoundTripsEveryType) {
  std::vector<std::unique_ptr<Tuning>> tunings;
  tunings.push_back(Geometric12());
  tunings.back()->SetFineStepCount(4);
  tunings.back()->SetName(string_to_ustring("Equal \xC3\xA9"));
  tunings.push_back(Tuning::MakeGroupGeometric(string_to_ustring("Just"), {1.0f, 1.125f, 1.25f}, 1.5f, 2));
  tunings.back()->SetNoteName(1, string_to_ustring("Re"));
  tunings.push_back(std::make_unique<Tuning>());
  tunings.back()->SetRatio(3, 1.75f);
  tunings.back()->SetNoteName(-60, string_to_ustring("n"));

  for (const auto& original : tunings) {
    std::stringstream stream;
    // Serialize and Deserialize report success as 1; the failure tests below expect -1.
    ASSERT_EQ(original->Serialize(stream), 1);
    Tuning copy;
    // CP437 is passed only as the encoding for unmarked names; the copy must still get back the
    // original name.
    ASSERT_EQ(copy.Deserialize(stream, CharEncoding::CP437), 1);
    EXPECT_EQ(copy.Type(), original->Type());
    EXPECT_EQ(copy.Name(), original->Name());
    EXPECT_EQ(copy.NoteNames(), original->NoteNames());
    EXPECT_EQ(copy.FirstNote(), original->FirstNote());
    EXPECT_EQ(copy.GroupSize(), original->GroupSize());
    EXPECT_EQ(copy.FineStepCount(), original->FineStepCount());
    // Group-geometric tables are rebuilt from their first group, so they agree to float precision.
    ASSERT_EQ(copy.Ratios().size(), original->Ratios().size());
    for (std::size_t i = 0; i < copy.Ratios().size(); ++i) {
      // Ratios are compared as quotients so that tiny and large entries get the same relative
      // tolerance.
      EXPECT_NEAR(copy.Ratios()[i] / original->Ratios()[i], 1.0f, 1e-5f) << i;
    }
    ASSERT_EQ(copy.FineStepRatios().size(), original->FineStepRatios().size());
    for (std::size_t i = 0; i < copy.FineStepRatios().size(); ++i) {
      EXPECT_NEAR(copy.FineStepRatios()[i], original->FineStepRatios()[i], 1e-5f) << i;
    }
  }
}

TEST(TuningSerialization, NamesWithoutUtf8MarkUseTheDefaultEncoding) {
  // Entry "0" holds the name, "2" the type and "RTI1" the first note, as the damaged cases below
  // also show.
  const std::string record = TuningRecord({{"0", Bytes({0x04, 0x84})}, {"2", Le16(0)}, {"RTI1", Le16(-64)}});
  std::istringstream in(record);
  Tuning tuning;
  ASSERT_EQ(tuning.Deserialize(in, CharEncoding::CP437), 1);
  EXPECT_EQ(tuning.Name(), string_to_ustring("\xC3\xA4"));  // CP437 0x84 is U+00E4
}

TEST(TuningSerialization, RefusesDamagedRecords) {
  // A ratio entry with two floats behind a one-byte prefix, used below where the group entry asks
  // for more than the table holds.
  const std::string ratios = Bytes({0x08}) + Float(1.0f) + Float(2.0f);
  const struct {
    const char* what;
    std::string record;
  } cases[] = {
      {"first note out of range", TuningRecord({{"2", Le16(0)}, {"RTI1", Le16(301)}})},
      {"unknown type", TuningRecord({{"2", Le16(2)}, {"RTI1", Le16(0)}})},
      {"geometric without table size", TuningRecord({{"2", Le16(3)}, {"RTI3", Float(2.0f)}, {"RTI2", Le16(12)}})},
      {"group larger than the table",
       TuningRecord({{"2", Le16(1)}, {"RTI3", Float(2.0f)}, {"RTI0", ratios}, {"RTI4", Le16(1)}})},
      {"table beyond the last note",
       TuningRecord(
           {{"2", Le16(3)}, {"RTI3", Float(2.0f)}, {"RTI2", Le16(12)}, {"RTI4", Le16(0xFFFF)}, {"RTI1", Le16(300)}})},
      {"ratio count beyond its entry", TuningRecord({{"RTI0", Bytes({0x0C}) + Float(1.0f)}})},
      {"name longer than its entry", TuningRecord({{"0", Bytes({0x14, 'a'})}})},
      {"wrong id", std::string("228\x02XY")},
  };
  // Each damaged record must be refused with -1, wherever in the reading the damage turns up.
  for (const auto& c : cases) {
    std::istringstream in(c.record);
    Tuning tuning;
    EXPECT_EQ(tuning.Deserialize(in, CharEncoding::UTF8), -1) << c.what;
  }
}

TEST(TuningSerialization, HostileCountsAllocateNoMoreThanTheRecordHolds) {
  // Counts of 2^40 in the ratio table, the note names and the name, each with a few bytes of data.
  std::string huge = Bytes({0x03});
  for (int i = 0; i < 7; ++i) {
    huge.push_back(i == 4 ? 0x04 : 0x00);  // (2^40 << 2 | 3) little-endian
  }
  const std::string records[] = {
      TuningRecord({{"2", Le16(0)}, {"RTI0", huge + Float(1.0f)}}),
      TuningRecord({{"2", Le16(0)}, {"3", huge + Le16(1) + Bytes({1, 'x'})}}),
      TuningRecord({{"0", huge + "abc"}}),
  };
  for (const auto& record : records) {
    // Both the whole record and its first half must fail with -1; when the probe works on this
    // build, no single allocation may pass 4096 bytes, so reserving memory by the stated count
    // would fail the test.
    for (const std::size_t keep : {record.size(), record.size() / 2}) {  // whole and truncated
      std::istringstream in(record.substr(0, keep));
      Tuning tuning;
      korvane_test::AllocationProbe probe;
      EXPECT_EQ(tuning.Deserialize(in, CharEncoding::UTF8), -1);
      // Without the probe only the result code is checked.
      if (korvane_test::AllocationProbe::available()) {
        EXPECT_LE(probe.largest(), 4096u) << "record of " << record.size() << " bytes";
      }
    }
  }
}

TEST(TuningSerialization, TruncatedRecordsNeverCrash) {
  std::stringstream stream;
  // A name, a group, three fine steps and a note name make the record carry several kinds of entry
  // for the cuts to fall into.
  auto tuning = Tuning::MakeGroupGeometric(string_to_ustring("cut"), {1.0f, 1.5f}, 2.0f, 3);
  tuning->SetNoteName(0, string_to_ustring("do"));
  ASSERT_EQ(tuning->Serialize(stream), 1);
  const std::string record = stream.str();
  // Every proper prefix, from zero bytes up to one short of the whole, must be refused with -1.
  for (std::size_t keep = 0; keep < record.size(); ++keep) {
    std::istringstream in(record.substr(0, keep));
    Tuning copy;
    EXPECT_EQ(copy.Deserialize(in, CharEncoding::UTF8), -1) << keep;
  }
}

// The old marker-delimited form with version A = 3 (16-bit table counts) and B = 4 (8-bit texts).
// The ratio count sits at offset 43.
std::string OldTuning(int type, int ratioCount, int groupSize, float groupRatio, int fineCount = 0) {
  // Worked offsets: the 8-byte begin marker, a version, the 8-byte marker and a version end at 20;
  // the length byte and "Old" end at 24; two 16-bit fields end at 28; the note-name count, note 1
  // and "Mi" with its length end at 35; the 8-byte marker ends at 43.
  std::string s = "CTRTI_B." + Le16(3) + "CT<sfs>B" + Le16(4);
  s += Bytes({3}) + "Old" + Le16(0) + Le16(type);
  s += Le16(1) + Le16(1) + Bytes({2}) + "Mi";  // one note name, for note 1
  s += "CT<sfs>E";
  s += Le16(ratioCount);
  for (int i = 0; i < ratioCount; ++i) {
    s += Float(1.0f + i);
  }
  // After the ratios come the fine-step count and values, then the first note -2, the group size,
  // the group ratio and the end marker; with 2 ratios and no fine steps the record is 71 bytes.
  s += Le16(fineCount);
  for (int i = 0; i < fineCount; ++i) {
    s += Float(1.0f);
  }
  s += Le16(-2) + Le16(groupSize) + Float(groupRatio) + "CTRTI_E.";
  return s;
}

TEST(TuningOldForm, Reads) {
  // Four ratios 1..4 starting at note -2 put 4.0 at note 1; the three stored fine values are
  // expected to come back as a fine-step count of 2.
  std::istringstream in(OldTuning(0, 4, 0, 0.0f, 3));
  Tuning tuning;
  ASSERT_EQ(tuning.DeserializeOld(in, CharEncoding::CP437), 1);
  EXPECT_EQ(tuning.Name(), string_to_ustring("Old"));
  EXPECT_EQ(tuning.GetNoteName(1), string_to_ustring("Mi"));
  EXPECT_EQ(tuning.FirstNote(), -2);
  EXPECT_EQ(tuning.FineStepCount(), 2u);
  EXPECT_FLOAT_EQ(tuning.GetRatio(1), 4.0f);

  // Type 3 reads back as group-geometric: notes 0 and 1 hold 3.0 and 4.0, the group ratio is 3, so
  // note 2 is 3 × 3 = 9.
  std::istringstream geometric(OldTuning(3, 6, 2, 3.0f));  // rebuilt from notes 0 and 1
  Tuning grouped;
  ASSERT_EQ(grouped.DeserializeOld(geometric, CharEncoding::CP437), 1);
  EXPECT_EQ(grouped.Type(), TuningType::GroupGeometric);
  EXPECT_FLOAT_EQ(grouped.GetRatio(2), 9.0f);
}

TEST(TuningOldForm, Refuses) {
  // The cases break in turn the group fields, the table count at offset 43 (0xFFFF promises floats
  // that never come) and the 71-byte record cut to 70, which loses the last byte of its end
  // marker.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"grouped type without group", OldTuning(3, 4, 0, 0.0f)},
      {"group larger than the table", OldTuning(1, 2, 4, 2.0f)},
      {"table count without data", OldTuning(0, 0, 0, 0.0f).replace(43, 2, Le16(0xFFFF))},
      {"no end marker", OldTuning(0, 2, 0, 0.0f).substr(0, 70)},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    Tuning tuning;
    EXPECT_EQ(tuning.DeserializeOld(in, CharEncoding::CP437), -1) << c.what;
  }
  // A tagged record is not the old form; apart from the -1, the stream must be back at 0 so
  // another reader can start from the same place.
  std::istringstream notOld("CTB244RTI");
  Tuning tuning;
  EXPECT_EQ(tuning.DeserializeOld(notOld, CharEncoding::CP437), -1);
  EXPECT_EQ(notOld.tellg(), 0);  // went back to where it was
}

TEST(TuningSet, HoldsAtMost512) {
  TuningSet set;
  // A null tuning is refused and not counted.
  EXPECT_EQ(set.AddTuning(nullptr), nullptr);
  for (int i = 0; i < 512; ++i) {
    ASSERT_NE(set.AddTuning(std::make_unique<Tuning>()), nullptr) << i;
  }
  auto extra = std::make_unique<Tuning>();
  // The 513th tuning is refused with null; the set did not take it, so the caller's pointer still
  // owns it.
  EXPECT_EQ(set.AddTuning(std::move(extra)), nullptr);
  EXPECT_NE(extra, nullptr);  // not taken
  EXPECT_EQ(set.size(), 512u);
}

TEST(TuningSet, FindAndRemove) {
  TuningSet set;
  auto a = std::make_unique<Tuning>();
  a->SetName(string_to_ustring("a"));
  Tuning* added = set.AddTuning(std::move(a));
  set.AddTuning(Geometric12());
  // FindByName returns the same pointer AddTuning handed back.
  EXPECT_EQ(set.FindByName(string_to_ustring("a")), added);
  EXPECT_EQ(set.FindByName(string_to_ustring("b")), nullptr);
  // Index 2 is past the two entries.
  EXPECT_FALSE(set.RemoveAt(2));
  EXPECT_TRUE(set.Remove(added));
  // A pointer that is no longer in the set cannot be removed twice; the remaining geometric tuning
  // moves up to index 0.
  EXPECT_FALSE(set.Remove(added));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].Type(), TuningType::Geometric);
}

TEST(TuningSet, RoundTrip) {
  TuningSet set;
  set.AddTuning(Geometric12())->SetName(string_to_ustring("eq"));
  set.AddTuning(Tuning::MakeGroupGeometric(string_to_ustring("gg"), {1.0f, 1.5f}, 2.0f, 0));
  std::stringstream stream;
  // The collection name is written with the set and comes back through Deserialize's reference
  // argument.
  ASSERT_EQ(set.Serialize(stream, string_to_ustring("Collection")), 1);

  TuningSet copy;
  zrk::ustring name;
  ASSERT_EQ(copy.Deserialize(stream, name, CharEncoding::CP437), 1);
  EXPECT_EQ(name, string_to_ustring("Collection"));
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].Name(), string_to_ustring("eq"));
  // The group-geometric table here comes back exactly equal, not just within tolerance.
  EXPECT_EQ(copy[1].Ratios(), set[1].Ratios());
}

TEST(TuningSet, FullSetTakesNoMoreFromAFile) {
  TuningSet set;
  set.AddTuning(Geometric12());
  std::stringstream stream;
  ASSERT_EQ(set.Serialize(stream, zrk::ustring()), 1);
  TuningSet full;
  for (int i = 0; i < 512; ++i) {
    full.AddTuning(std::make_unique<Tuning>());
  }
  zrk::ustring name;
  // Reading into a full set still succeeds but keeps its 512 entries and drops the one from the
  // file.
  EXPECT_EQ(full.Deserialize(stream, name, CharEncoding::UTF8), 1);
  EXPECT_EQ(full.size(), 512u);
}

std::string OldCollection(std::uint32_t count, const std::string& tunings) {
  // Magic, a 32-bit field, the length byte and "Coll", a 16-bit field and the 32-bit count make 19
  // bytes; one 71-byte tuning brings it to 90 and the end magic to 94.
  return "HSCT" + Le32(2) + Bytes({4}) + "Coll" + Le16(0) + Le32(count) + tunings + "FSCT";
}

TEST(TuningSet, OldLayout) {
  TuningSet set;
  zrk::ustring name;
  std::istringstream in(OldCollection(2, OldTuning(0, 2, 0, 0.0f) + OldTuning(0, 3, 0, 0.0f)));
  EXPECT_EQ(set.Deserialize(in, name, CharEncoding::CP437), 1);
  EXPECT_EQ(name, string_to_ustring("Coll"));
  EXPECT_EQ(set.size(), 2u);

  // Cutting at 90 keeps the header and the one tuning but drops the end magic, which "XXXX" then
  // replaces.
  const std::string refused[] = {
      OldCollection(51, OldTuning(0, 2, 0, 0.0f)),                        // too many tunings
      OldCollection(2, OldTuning(0, 2, 0, 0.0f)),                         // one missing
      OldCollection(1, OldTuning(0, 2, 0, 0.0f)).substr(0, 90) + "XXXX",  // wrong end magic
      "neither an old nor a tagged collection",
  };
  for (const auto& bytes : refused) {
    TuningSet other;
    std::istringstream damaged(bytes);
    EXPECT_EQ(other.Deserialize(damaged, name, CharEncoding::CP437), -1);
    // A failed read may keep the tunings read before it failed, here at most one.
    EXPECT_LE(other.size(), 1u);
  }
  TuningSet none;
  std::istringstream tooMany(OldCollection(51, OldTuning(0, 2, 0, 0.0f)));
  none.Deserialize(tooMany, name, CharEncoding::CP437);
  EXPECT_TRUE(none.empty());  // refused before reading any
}

}  // namespace
