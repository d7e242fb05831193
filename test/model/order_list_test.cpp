// Order lists and the module's sequences: counting, stepping, searching, inserting and deleting
// orders with jump repair, fitting to a format, and reading the own format's stored lists.
#include "soundlib/model/ModSequence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "zrk/log/log.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/serialization/serial_writer.hpp"

using namespace Korvane;

namespace {

// Keeps every message the module logs, as its level and the raw bytes of its text, so tests can
// assert on exact warning wording.
class CapturingLog : public ILog {
public:
  void AddToLog(LogLevel level, const zrk::ustring& text) override {
    messages.emplace_back(level, zrk::ustring_bytes(text));
  }
  // In the order the messages were logged.
  std::vector<std::pair<LogLevel, std::string>> messages;
};

// Each test gets a fresh module whose log output goes to the capturing log. The log is declared
// before sndFile, so it is built first and destroyed last; the module holds a pointer to it and
// must never outlive it.
struct OrderListTest : testing::Test {
  OrderListTest() : sndFile(std::make_unique<CSoundFile>()) { sndFile->SetCustomLog(&log); }

  // Clears the module's current sequence and appends the entries one by one. It returns that same
  // sequence every time, so a reference kept from an earlier call sees the new contents after a
  // later call.
  OrderSequence& Orders(std::vector<uint16_t> entries) {
    OrderSequence& orders = sndFile->Order();
    orders.Resize(0);
    for (uint16_t entry : entries)
      orders.Append(entry);
    return orders;
  }

  // Sets the type and the matching specifications directly, so limits follow the new type.
  // Behaviours and sequences are left as they are, unlike SetModuleType.
  void SetType(ModuleType type) {
    sndFile->m_nType = type;
    sndFile->m_pModSpecs = &CSoundFile::SpecsForType(type);
  }

  CapturingLog log;
  std::unique_ptr<CSoundFile> sndFile;
};

constexpr uint16_t kEnd = kOrderEndOfSong;
constexpr uint16_t kSkip = kOrderSkip;

// Encodes each value as two little-endian bytes, so 0xBEEF becomes the bytes 0xEF then 0xBE.
std::string Bytes(std::initializer_list<uint16_t> values) {
  std::string bytes;
  for (uint16_t value : values) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

// A tagged record whose entries are (id, bytes) pairs.
std::string Record(std::string_view id, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Writes each entry's bytes to the stream and then hands the writer the offset where they began.
  // This offset is what ties an id to its data when the record is read back.
  std::ostringstream out;
  SerialWriter writer(out);
  writer.Open(id, 1);
  for (const auto& [entryId, data] : entries) {
    const std::streamoff start = out.tellp();
    out << data;
    writer.AddEntry(entryId, start);
  }
  writer.Close();
  return out.str();
}

}  // namespace

// In {0, 1, End, 2, End, End}, dropping the trailing ends leaves 4 entries, and the first end sits
// after 2 entries. A list of only ends counts 0.
TEST_F(OrderListTest, CountsAndSkipStepping) {
  OrderSequence& orders = Orders({0, 1, kEnd, 2, kEnd, kEnd});
  EXPECT_EQ(orders.GetCountWithoutTrailingEnd(), 4);
  EXPECT_EQ(orders.GetCountBeforeFirstEnd(), 2);
  orders.TrimTrailingEnd();
  EXPECT_EQ(orders.GetOrderCount(), 4);
  EXPECT_EQ(Orders({kEnd, kEnd}).GetCountWithoutTrailingEnd(), 0);

  struct Case {
    std::vector<uint16_t> entries;
    uint16_t order;
    uint16_t forward;
    uint16_t back;
  };
  // From order 0 in {3, Skip, Skip, 5}, stepping forward passes the two skips and stops at 3. In
  // {3, Skip} it stops at the last index even though that entry is a skip. Stepping back from 3 in
  // {1, 2, Skip, 4} passes the skip and stops at 1. An empty list gives 0 for any start.
  const Case cases[] = {
      {{3, kSkip, kSkip, 5}, 0, 3, 0}, {{3, kSkip}, 0, 1, 0},  // the last entry, even though it is a skip
      {{3, kSkip, kSkip, 5}, 3, 3, 0}, {{1, 2, kSkip, 4}, 3, 3, 1}, {{}, 5, 0, 0}, {{7}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const OrderSequence& list = Orders(c.entries);
    EXPECT_EQ(list.StepForwardOverSkips(c.order), c.forward) << "from " << c.order;
    EXPECT_EQ(list.StepBackOverSkips(c.order), c.back) << "from " << c.order;
  }
}

// With the flag false the search runs backwards, finding 7 at order 0 from 2; with it true it runs
// forwards, finding order 3. Searching forwards for 1 from 3 wraps round to order 1. A start equal
// to the list size finds nothing even though 7 is present.
TEST_F(OrderListTest, SearchPatternWrapsAround) {
  const OrderSequence& orders = Orders({7, 1, 2, 7});
  EXPECT_EQ(orders.SearchPattern(7, 2, false), 0);
  EXPECT_EQ(orders.SearchPattern(7, 2, true), 3);
  EXPECT_EQ(orders.SearchPattern(1, 3, true), 1);
  EXPECT_EQ(orders.SearchPattern(9, 0, true), kOrderNotFound);
  EXPECT_EQ(orders.SearchPattern(7, 4, true), kOrderNotFound);
}

TEST_F(OrderListTest, InsertAndDeleteOrders) {
  OrderSequence& orders = Orders({1, 2, 3, 4});
  EXPECT_EQ(orders.InsertOrders(10, 5, 0), 5);
  EXPECT_EQ(orders.Entries(), (std::vector<uint16_t>{1, 2, 3, 4, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Orders({1, 2, 3, 4}).InsertOrders(254, 5, 0), 2);  // only room for two in a 256-order format
  EXPECT_EQ(orders.GetOrderCount(), 256);
  EXPECT_EQ(orders.InsertOrders(0, 1, 9), 0);  // full
  EXPECT_EQ(Orders({1}).InsertOrders(0, 0, 9), 0);

  // The range is inclusive, so (1, 2) removes the 2 and the 3. Once the list is {1, 4}, a range
  // whose end is past the list, or one whose end is before its start, removes nothing; the range
  // is not clamped to the list.
  OrderSequence& short_list = Orders({1, 2, 3, 4});
  short_list.DeleteOrderRange(1, 2);
  EXPECT_EQ(short_list.Entries(), (std::vector<uint16_t>{1, 4}));
  short_list.DeleteOrderRange(1, 2);  // beyond the end: nothing
  short_list.DeleteOrderRange(1, 0);
  EXPECT_EQ(short_list.Entries(), (std::vector<uint16_t>{1, 4}));

  // The same sequence again. Asking it to fill 1000 still leaves 256 orders, the limit in force
  // here.
  orders.FillWith(1000, 5);
  EXPECT_EQ(orders.GetOrderCount(), 256);
}

// Deleting pattern 1 removes both of its orders, and position-jump targets are renumbered. Old
// order 3 moves to 2. A jump to the removed order 1 keeps the value 1, which now holds its
// successor, pattern 2. A target of 9 past the list and a pattern break are left alone. The
// restart position 4, pointing at pattern 3, becomes 2.
TEST_F(OrderListTest, DeletePatternEntriesRepairsJumpsAndRestart) {
  sndFile->m_nChannels = 2;
  for (uint16_t pattern = 0; pattern < 4; ++pattern)
    ASSERT_TRUE(sndFile->m_Patterns.Insert(pattern, 4));
  Pattern& pattern2 = sndFile->m_Patterns[2];
  pattern2.GetCell(0, 0) = PatternCell{0, 0, VolumeEffectType::None, EffectType::PositionJump, 0, 3};
  pattern2.GetCell(1, 1) = PatternCell{0, 0, VolumeEffectType::None, EffectType::PositionJump, 0, 1};
  pattern2.GetCell(2, 0) = PatternCell{0, 0, VolumeEffectType::None, EffectType::PositionJump, 0, 9};
  pattern2.GetCell(3, 0) = PatternCell{0, 0, VolumeEffectType::None, EffectType::PatternBreak, 0, 3};

  OrderSequence& orders = Orders({0, 1, 2, 1, 3});
  orders.SetRestartPosition(4);
  orders.DeletePatternEntries(1);
  EXPECT_EQ(orders.Entries(), (std::vector<uint16_t>{0, 2, 3}));
  EXPECT_EQ(pattern2.GetCell(0, 0).param, 2);  // order 3 is now order 2
  EXPECT_EQ(pattern2.GetCell(1, 1).param, 1);  // a removed order maps to its successor
  EXPECT_EQ(pattern2.GetCell(2, 0).param, 9);  // beyond the list: untouched
  EXPECT_EQ(pattern2.GetCell(3, 0).param, 3);  // not a jump
  EXPECT_EQ(orders.GetRestartPosition(), 2);

  // Deleting a pattern no order names changes neither the list nor the jumps.
  orders.DeletePatternEntries(7);  // absent: nothing changes
  EXPECT_EQ(pattern2.GetCell(0, 0).param, 2);
}

// Orders 0 and 1 share pattern 0, so order 1 gets a new copy in pattern slot 1, and the call
// returns that index. Order 0 is then the only user of pattern 0 and keeps it. Order 2 names no
// existing pattern and returns its value 5 unchanged. An order past the list returns
// kOrderNotFound.
TEST_F(OrderListTest, MakePatternUniqueCopiesSharedPatterns) {
  sndFile->m_nChannels = 1;
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 8));
  OrderSequence& orders = Orders({0, 0, 5});
  EXPECT_EQ(orders.MakePatternUnique(1), 1);
  EXPECT_EQ(orders.Entries(), (std::vector<uint16_t>{0, 1, 5}));
  EXPECT_TRUE(sndFile->m_Patterns.IsValidIndex(1));
  EXPECT_EQ(orders.MakePatternUnique(0), 0);  // no longer shared
  EXPECT_EQ(orders.MakePatternUnique(2), 5);  // not a pattern
  EXPECT_EQ(orders.MakePatternUnique(3), kOrderNotFound);
}

// Fitting an XM list to IT drops the skip and end markers and keeps every pattern entry, and it
// logs nothing when the result fits.
TEST_F(OrderListTest, FitToTypeRemovesMarkersAndTrims) {
  sndFile->m_nChannels = 1;
  ASSERT_TRUE(sndFile->m_Patterns.Insert(0, 8));
  OrderSequence& orders = Orders({0, kSkip, 0, kEnd, 0});
  SetType(ModTypeXm);
  orders.FitToType(ModTypeIt);
  EXPECT_EQ(orders.Entries(), (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_TRUE(log.messages.empty());

  // A list that still does not fit after dropping what names no pattern is cut with a warning.
  SetType(ModTypeMod);
  // Uses the same sequence as the earlier orders reference. It gets 400 entries alternating 0 with
  // 9, a pattern that does not exist.
  Orders({});
  for (int i = 0; i < 200; ++i) {
    orders.Append(0);
    orders.Append(9);
  }
  // With the module typed as MOD, fitting leaves 128 orders and logs exactly one warning with this
  // fixed text.
  orders.FitToType(ModTypeIt);
  EXPECT_EQ(orders.GetOrderCount(), 128);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], std::make_pair(LogWarning, std::string("WARNING: Order list has been trimmed!")));

  // A further entry of 9 is appended, and fitting again still leaves 128 orders.
  orders.Append(9);
  orders.FitToType(ModTypeNone);
  EXPECT_EQ(orders.GetOrderCount(), 128);
}

// Each append returns the new index and makes it current, up to 50 sequences. The fifty-first
// append returns 0xFF and adds nothing. Selecting index 60 is ignored. Deleting the only sequence
// leaves it in place. Deleting a sequence below the current one moves the current index down by
// one, from 1 to 0.
TEST_F(OrderListTest, SequenceListSelection) {
  SequenceList& list = sndFile->m_Sequences;
  EXPECT_EQ(list.GetNumSequences(), 1u);
  for (int i = 1; i < 50; ++i)
    EXPECT_EQ(list.AppendSequence(), i);
  EXPECT_EQ(list.AppendSequence(), 0xFF);
  EXPECT_EQ(list.GetNumSequences(), 50u);
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 49);
  list.SelectSequence(60);
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 49);

  list.ResetToSingle();
  list.AppendSequence();
  list.SelectSequence(0);
  list.DeleteSequence(0);
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 0);
  list.DeleteSequence(0);  // the last one stays
  EXPECT_EQ(list.GetNumSequences(), 1u);
  list.AppendSequence();
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 1);
  list.DeleteSequence(0);
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 0);
}

// With the own format all three sequences are copied equal, and the current index becomes 0. When
// the target is IT only the first sequence, {3}, is kept, and the current index resets from 2 to
// 0.
TEST_F(OrderListTest, CopyingSequencesKeepsWhatTheFormatAllows) {
  auto source = std::make_unique<CSoundFile>();
  source->m_Sequences(0).Append(3);
  source->m_Sequences.AppendSequence();
  source->m_Sequences.AppendSequence();
  source->m_Sequences(2).SetName(zrk::ustring_from_literal("third"));

  SetType(ModTypeZrkm);
  sndFile->m_Sequences = source->m_Sequences;
  ASSERT_EQ(sndFile->m_Sequences.GetNumSequences(), 3u);
  EXPECT_EQ(sndFile->m_Sequences(2), source->m_Sequences(2));
  EXPECT_EQ(sndFile->m_Sequences.GetCurrentSequenceIndex(), 0);

  sndFile->m_Sequences.SelectSequence(2);
  SetType(ModTypeIt);  // one order list only
  sndFile->m_Sequences = source->m_Sequences;
  ASSERT_EQ(sndFile->m_Sequences.GetNumSequences(), 1u);
  EXPECT_EQ(sndFile->Order().Entries(), (std::vector<uint16_t>{3}));
  EXPECT_EQ(sndFile->m_Sequences.GetCurrentSequenceIndex(), 0);
}

// The data is a count of 5000, then 5000 entries, then a marker. The reader keeps the first 4000
// and logs one warning naming both lengths. It still consumes all 5000 stored entries, so the next
// read returns the marker.
TEST_F(OrderListTest, CountedListLongerThanTheFormatIsCut) {
  std::string data = Bytes({5000});
  for (int i = 0; i < 5000; ++i)
    data += Bytes({static_cast<uint16_t>(i)});
  data += Bytes({0xBEEF});  // what the file stores after the list
  std::istringstream in(data);
  ReadOrdersU16Counted(in, sndFile->m_Sequences);

  const OrderSequence& orders = sndFile->m_Sequences(0);
  EXPECT_EQ(orders.GetOrderCount(), 4000);
  EXPECT_EQ(orders[3999], 3999);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].first, LogWarning);
  EXPECT_EQ(log.messages[0].second,
            "Module has sequence of length 5000; it will be truncated to maximum supported length, 4000.");
  uint16_t next = 0;
  ASSERT_TRUE(zrk::IO::read_le(in, next));
  EXPECT_EQ(next, 0xBEEF);
}

// The count is 3, but the data holds one full value and one lone byte. The lone byte is read as
// 0x0007, the missing third entry is 0, and nothing is logged. An empty stream leaves an empty
// list.
TEST_F(OrderListTest, CountedListCutShortByTheData) {
  std::istringstream in(Bytes({3, 0x0102}) + std::string(1, '\x07'));
  ReadOrdersU16Counted(in, sndFile->m_Sequences);
  EXPECT_EQ(sndFile->Order().Entries(), (std::vector<uint16_t>{0x0102, 0x0007, 0}));
  EXPECT_TRUE(log.messages.empty());

  std::istringstream empty;
  ReadOrdersU16Counted(empty, sndFile->m_Sequences);
  EXPECT_TRUE(sndFile->Order().empty());
}

// A container record with entries "n" and "c" and one sub-record per sequence, keyed by the bytes
// 0 and 1. Each sub-record carries fields named "n", "l", "a" and "r"; the first also has "u".
// Only two sub-records are present, so the third sequence stays empty.
TEST_F(OrderListTest, ReadSerializedSequences) {
  const std::string first = Record("zrkSeq", {{"u", std::string(1, '\1')},
                                              {"n", std::string("\x50"
                                                                "Intro")},
                                              {"l", Bytes({3})},
                                              {"a", Bytes({4, 5, 6})},
                                              {"r", Bytes({1})}});
  const std::string second = Record("zrkSeq", {{"l", Bytes({2})}, {"a", Bytes({8, 9})}, {"r", Bytes({2})}});
  const std::string all =
      Record("zrkSeqC", {{"n", "\x03"}, {"c", "\x07"}, {std::string(1, '\0'), first}, {std::string(1, '\1'), second}});

  SequenceList& list = sndFile->m_Sequences;
  // Set before reading, so a sequence whose stored restart is out of range ends up with 0, as
  // sequence 1 does here.
  list(0).SetRestartPosition(0);  // inherited by sequences whose own restart does not fit
  std::istringstream in(all);
  SequenceList::ReadSerialized(in, list, CharEncoding::CP437);
  ASSERT_EQ(list.GetNumSequences(), 3u);
  EXPECT_EQ(list.GetCurrentSequenceIndex(), 0);  // "c" 7 is no sequence
  EXPECT_EQ(list(0).Entries(), (std::vector<uint16_t>{4, 5, 6}));
  EXPECT_EQ(list(0).GetName(), zrk::ustring_from_literal("Intro"));
  EXPECT_EQ(list(0).GetRestartPosition(), 1);
  EXPECT_EQ(list(1).Entries(), (std::vector<uint16_t>{8, 9}));
  EXPECT_EQ(list(1).GetRestartPosition(), 0);  // stored restart 2 is not below the length
  EXPECT_TRUE(list(2).empty());

  // A container whose stored count is 0 leaves the three existing sequences in place.
  std::istringstream none(Record("zrkSeqC", {{"n", std::string(1, '\0')}}));
  SequenceList::ReadSerialized(none, list, CharEncoding::CP437);
  EXPECT_EQ(list.GetNumSequences(), 3u);

  // A record with the single-sequence id instead of the container id is not read as a list, and
  // the count stays 3.
  std::istringstream wrongId(Record("zrkSeq", {{"n", "\x05"}}));
  SequenceList::ReadSerialized(wrongId, list, CharEncoding::CP437);
  EXPECT_EQ(list.GetNumSequences(), 3u);
}

// The stored length 0xFFFF is capped at 4000. Only the two entries in the data are read, and the
// remaining orders are 0, not bytes taken from past the entry.
TEST_F(OrderListTest, StoredLengthIsBoundedBeforeReading) {
  // A stored count far beyond the limit with only two entries present.
  const std::string record = Record("zrkSeq", {{"l", Bytes({0xFFFF})}, {"a", Bytes({1, 2})}});
  std::istringstream in(record);
  OrderSequence& orders = sndFile->Order();
  OrderSequence::ReadSerialized(in, orders, CharEncoding::CP437);
  EXPECT_EQ(orders.GetOrderCount(), 4000);
  EXPECT_EQ(orders[0], 1);
  EXPECT_EQ(orders[1], 2);
  EXPECT_EQ(orders[2], 0);  // not read from the bytes that follow the entry
}
