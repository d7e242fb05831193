// Tagged binary records: integer encodings, the exact bytes of a written object, the reader's status
// flags for damaged headers, lookups in any order, nesting and truncated input.
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/serialization/serial_writer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Korvane;

// Values above 127 are narrowed into char, giving the raw byte with that value.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

// Going through unsigned char keeps bytes in 0 to 255, so they compare equal to the hex literals
// in the expected vectors.
std::vector<int> AsInts(const std::string& s) {
  std::vector<int> v;
  for (char c : s) {
    v.push_back(static_cast<unsigned char>(c));
  }
  return v;
}

// Writes an object with the given id and version whose entries are (id, data) pairs.
std::string WriteObject(std::string_view id, std::uint64_t version,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  std::ostringstream out;
  SerialWriter writer(out);
  writer.Open(id, version);
  for (const auto& [entryId, data] : entries) {
    // The start is taken before the data is written and AddEntry is called after it, so the writer
    // can measure the entry from start to the current position; swapping the two would record an
    // empty entry.
    const std::streamoff start = out.tellp();
    out << data;
    writer.AddEntry(entryId, start);
  }
  writer.Close();
  // Any writer status here fails the calling test, so the byte checks below only run against
  // cleanly written objects.
  EXPECT_EQ(writer.StatusLevel(), 0);
  return out.str();
}

// Reads the entry as the bytes its size covers.
std::string ReadBytes(SerialReader& reader, std::string_view id) {
  // The placeholder survives only when ReadEntry never calls back, which lets tests tell an absent
  // entry from an empty one.
  std::string data = "<missing>";
  reader.ReadEntry(id, [&](std::istream& in, std::uint32_t size) { zrk::IO::read_exact_string(in, data, size); });
  return data;
}

TEST(AdaptiveIntegers, EncodeAsDocumented) {
  struct Case {
    bool wide;
    std::uint64_t value;
    std::size_t width;
    std::vector<int> bytes;
  };
  // The value sits above two low bits that pick the width, stored low byte first: 100 becomes 100
  // << 2 | 1 = 0x191, written as 91 01.
  const Case cases[] = {
      {true, 5, 0, {0x14}},
      {true, 100, 0, {0x91, 0x01}},
      {true, 100000, 0, {0x82, 0x1A, 0x06, 0x00}},
      {false, 100000, 0, {0x82, 0x1A, 0x06}},
      {true, 3, 2, {0x0D, 0x00}},
      {false, 2, 0, {0x08}},
      {true, (std::uint64_t{1} << 62) - 1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {false, (1u << 22) - 1, 0, {0xFE, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    if (c.wide) {
      zrk::IO::put_adaptive_u64(out, c.value, c.width);
    } else {
      zrk::IO::put_adaptive_u32(out, static_cast<std::uint32_t>(c.value), c.width);
    }
    EXPECT_EQ(AsInts(out.str()), c.bytes) << c.value;
    std::istringstream in(out.str());
    // Each encoding must also read back to the same value.
    EXPECT_EQ(c.wide ? zrk::IO::get_adaptive_u64(in) : zrk::IO::get_adaptive_u32(in), c.value);
  }
}

TEST(AdaptiveIntegers, MissingBytesReadAsZero) {
  // The missing bytes count as zero, so the result is 0x0183 with the two code bits dropped, 97.
  std::istringstream in(Bytes({0x83, 0x01}));  // announces 8 bytes, holds 2
  EXPECT_EQ(zrk::IO::get_adaptive_u64(in), 0x183u >> 2);
  // An odd first byte asks for a second one; with none there the result is 3 >> 1 = 1.
  std::istringstream shortLength(Bytes({0x03}));  // odd: a second byte should follow
  EXPECT_EQ(zrk::IO::get_short_length(shortLength), 1u);
}

TEST(AdaptiveIntegersDeath, ValueTooLargeForWidthIsFatal) {
  std::ostringstream out;
  // One byte keeps six value bits, so 64 cannot fit width 1. Width 3 trips an assertion in the
  // 64-bit form, although the 32-bit form above writes three bytes.
  EXPECT_DEATH(zrk::IO::put_adaptive_u64(out, 64, 1), "false|value <");
  EXPECT_DEATH(zrk::IO::put_adaptive_u64(out, 1, 3), "minSize == 0");
}

TEST(SerialWriter, WritesTheDocumentedBytes) {
  const std::string bytes = WriteObject("A", 1, {{"n", Bytes({0x05, 0x00})}});
  // The full byte sequence pins the layout, so any change in header, data or map order fails here.
  EXPECT_EQ(AsInts(bytes),
            (std::vector<int>{0x32, 0x32, 0x38, 0x01, 0x41, 0x1F, 0x08, 0x00, 0x01, 0x04, 0x01, 0x05, 0x00, 0x5F,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x6E, 0x54, 0x08}));
}

TEST(SerialWriter, EmptyObjectHasCountZeroAndReaderWarns) {
  const std::string bytes = WriteObject("E", 0, {});
  // Bytes 11 and 12 hold the entry count, and zero is written in the two-byte form (0 << 2 | 1).
  EXPECT_EQ(AsInts(bytes.substr(11, 2)), (std::vector<int>{0x01, 0x00}));
  std::istringstream in(bytes);
  SerialReader reader(in);
  reader.Open("E", 0);
  // An object without entries is only a warning, and lookups in it return null.
  EXPECT_EQ(reader.StatusLevel(), SerialLevel::Warning);
  EXPECT_EQ(reader.StatusFlags(), SerialStatus::NoEntries);
  EXPECT_EQ(reader.SeekEntry("x"), nullptr);
}

TEST(SerialReader, ReportsDamagedHeaders) {
  const std::string good = WriteObject("zrkSeq", 2, {{"a", "1"}});
  std::string badMagic = good;
  // Changes one byte of the magic.
  badMagic[2] = '9';
  std::string tooMany = WriteObject("T", 0, {});
  // The count field is patched to 16001 in the same two-byte form; 16000 is the largest count Open
  // accepts.
  tooMany[11] = static_cast<char>((16001 << 2 | 1) & 0xFF);
  tooMany[12] = static_cast<char>((16001 << 2 | 1) >> 8);
  std::string exactly16000 = tooMany;  // offsets: magic, id, flags, extension, version, id size, count
  exactly16000[11] = static_cast<char>((16000 << 2 | 1) & 0xFF);
  exactly16000[12] = static_cast<char>((16000 << 2 | 1) >> 8);

  struct Case {
    const char* what;
    std::string bytes;
    std::string_view expectedId;
    std::uint64_t highestVersion;
    std::uint8_t level;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"intact", good, "zrkSeq", 2, 0, 0},
      {"newer version reads on", good, "zrkSeq", 1, SerialLevel::Warning, SerialStatus::NewerVersion},
      {"wrong magic", badMagic, "zrkSeq", 2, SerialLevel::Failure, SerialStatus::BadMagic},
      {"wrong id", good, "zrkSeqC", 2, SerialLevel::Failure, SerialStatus::IdMismatch},
      {"16001 entries", tooMany, "T", 0, SerialLevel::Failure, SerialStatus::TooManyEntries},
      {"16000 entries", exactly16000, "T", 0, 0, 0},  // (the map is not read by Open)
      {"empty stream", "", "zrkSeq", 2, SerialLevel::Failure, SerialStatus::BadMagic},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    SerialReader reader(in);
    reader.Open(c.expectedId, c.highestVersion);
    EXPECT_EQ(reader.StatusLevel(), c.level) << c.what;
    EXPECT_EQ(reader.StatusFlags(), c.flags) << c.what;
  }
}

TEST(SerialReader, FailsOnUnusableStream) {
  std::istringstream in("228");
  // The stream fails before the reader sees it, so Open sets StreamUnusable and reading is
  // refused.
  in.setstate(std::ios::failbit);
  SerialReader reader(in);
  reader.Open("x", 0);
  EXPECT_EQ(reader.StatusFlags(), SerialStatus::StreamUnusable);
  EXPECT_FALSE(reader.CanRead());
}

TEST(SerialRoundTrip, EntriesAreFoundInAnyOrderAndUnknownOnesSkipped) {
  // The entries are looked up in an order different from the one they were written in. "x" has no
  // data, so it reads as an empty string rather than as the placeholder.
  const std::string bytes = WriteObject("obj", 7, {{"one", "1"}, {"two", "22"}, {"three", "333"}, {"x", ""}});
  std::istringstream in(bytes);
  SerialReader reader(in);
  reader.Open("obj", 7);
  ASSERT_TRUE(reader.CanRead());
  EXPECT_EQ(reader.Version(), 7u);
  EXPECT_EQ(reader.EntryCount(), 4u);
  EXPECT_EQ(ReadBytes(reader, "three"), "333");
  EXPECT_EQ(ReadBytes(reader, "two"), "22");
  EXPECT_EQ(ReadBytes(reader, "one"), "1");
  EXPECT_EQ(ReadBytes(reader, "x"), "");
  EXPECT_EQ(ReadBytes(reader, "four"), "<missing>");
}

TEST(SerialRoundTrip, DuplicateIdsAlternate) {
  // Repeated lookups of a duplicated id go through its entries in turn and wrap back to the first.
  const std::string bytes = WriteObject("d", 0, {{"k", "a"}, {"m", "-"}, {"k", "b"}});
  std::istringstream in(bytes);
  SerialReader reader(in);
  reader.Open("d", 0);
  EXPECT_EQ(ReadBytes(reader, "k"), "a");
  EXPECT_EQ(ReadBytes(reader, "k"), "b");
  EXPECT_EQ(ReadBytes(reader, "k"), "a");
}

TEST(SerialRoundTrip, NestedObjectCountsFromItsOwnMagic) {
  std::ostringstream out;
  SerialWriter outer(out);
  outer.Open("outer", 1);
  serialize_write_u16_entry(outer, 0x1234, "before");
  // The inner object is written inline, and only after it closes is its start registered as one
  // entry of the outer object, so that entry's size covers the whole inner object.
  const std::streamoff innerStart = out.tellp();
  SerialWriter inner(out);
  inner.Open("inner", 1);
  serialize_write_u16_entry(inner, 0xBEEF, "v");
  inner.Close();
  const std::streamoff innerEnd = out.tellp();
  outer.AddEntry("nested", innerStart);
  serialize_write_u16_entry(outer, 0x5678, "after");
  outer.Close();

  std::istringstream in(out.str());
  SerialReader reader(in);
  reader.Open("outer", 1);
  // The nested reader opens on the same stream right after the lookup, reading the inner object
  // from its own magic.
  const SerialMapRecord* record = reader.SeekEntry("nested");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, static_cast<std::uint32_t>(innerEnd - innerStart));
  SerialReader nested(in);
  nested.Open("inner", 1);
  std::uint16_t v = 0;
  EXPECT_TRUE(nested.ReadIntEntry("v", v));
  EXPECT_EQ(v, 0xBEEF);
  // Hands the nested entry back to the outer reader before it looks up further entries.
  reader.NoteEntryRead(record);
  std::uint16_t after = 0, before = 0;
  // Entries after and before the nested one are both found, in either order.
  EXPECT_TRUE(reader.ReadIntEntry("after", after));
  EXPECT_TRUE(reader.ReadIntEntry("before", before));
  EXPECT_EQ(after, 0x5678);
  EXPECT_EQ(before, 0x1234);
}

TEST(SerialRoundTrip, ObjectsWithoutIdsAreReadInOrder) {
  std::ostringstream out;
  SerialWriter writer(out);
  // With no ids, positions or sizes in the map, entries can only be read back in the order they
  // were written.
  writer.SetEntryIdSize(0);
  writer.SetWritePositions(false);
  writer.SetWriteSizes(false);
  writer.Open("seq", 1);
  for (std::uint16_t v : {11, 22, 33}) {
    serialize_write_u16_entry(writer, v, "");
  }
  writer.Close();

  std::istringstream in(out.str());
  SerialReader reader(in);
  reader.Open("seq", 1);
  ASSERT_TRUE(reader.CanRead());
  EXPECT_FALSE(reader.MapHasIds());
  std::vector<std::uint16_t> values(3);
  for (auto& v : values) {
    // The id passed is not matched, because the map holds no ids.
    EXPECT_TRUE(reader.ReadIntEntry("ignored", v));
  }
  EXPECT_EQ(values, (std::vector<std::uint16_t>{11, 22, 33}));
}

TEST(SerialRoundTrip, FixedEntrySizeAndFixedIds) {
  std::ostringstream out;
  SerialWriter writer(out);
  // Ids must be exactly 2 bytes, so "toolong" sets IdSizeMismatch. Each entry takes 4 bytes, so
  // every 16-bit value is padded.
  writer.SetEntryIdSize(2);
  writer.SetFixedEntrySize(4);
  writer.Open("fix", 1);
  serialize_write_u16_entry(writer, 0x0102, "ab");
  serialize_write_u16_entry(writer, 0x0304, "cd");
  serialize_write_u16_entry(writer, 0x0506, "toolong");
  writer.Close();
  EXPECT_EQ(writer.StatusFlags(), SerialStatus::IdSizeMismatch);
  std::ostringstream tooBig;
  SerialWriter small(tooBig);
  // A 1-byte fixed size cannot hold a 16-bit value, which sets EntryTooLarge.
  small.SetFixedEntrySize(1);
  small.Open("fix", 1);
  serialize_write_u16_entry(small, 1, "ab");
  EXPECT_EQ(small.StatusFlags(), SerialStatus::EntryTooLarge);

  std::istringstream in(out.str());
  SerialReader reader(in);
  reader.Open("fix", 1);
  std::uint32_t cd = 0, ab = 0;
  EXPECT_TRUE(reader.ReadIntEntry("cd", cd));
  EXPECT_TRUE(reader.ReadIntEntry("ab", ab));
  EXPECT_EQ(cd, 0x0304u);  // padded with zeros up to the fixed size
  EXPECT_EQ(ab, 0x0102u);
}

TEST(SerialWriter, ClosesAtTheEntryLimit) {
  std::ostringstream out;
  SerialWriter writer(out);
  writer.Open("many", 1);
  // After 16383 entries the writer reports its limit, and that count is above the 16000 the reader
  // accepts on Open.
  for (int i = 0; i < 16383; ++i) {
    serialize_write_u16_entry(writer, 0, "e");
  }
  EXPECT_EQ(writer.StatusFlags(), SerialStatus::EntryLimitReached);
  EXPECT_EQ(writer.EntriesWritten(), 16383u);
  std::istringstream in(out.str());
  SerialReader reader(in);
  reader.Open("many", 1);
  EXPECT_EQ(reader.StatusFlags(), SerialStatus::TooManyEntries);
}

TEST(SerialReader, SkipsForeignHeaderExtension) {
  // An extension of 4 bytes whose first byte is not 0 is skipped whole and gives no flags (had the
  // 0x07 been taken as flags, an id-size byte and more would be expected). Ids are 4 bytes (code 3).
  const std::string bytes =
      Bytes({0x32, 0x32, 0x38, 0x01, 0x41, 0x1C, 0x10, 0x07, 0xFF, 0xFF, 0xFF, 0x04, 0x05, 0x00, 0x03,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x6E, 0x61, 0x6D, 0x65, 0x58, 0x04});
  // offsets: header flags at 5, extension 6..10, version at 11, count 12..13, map offset 14..21,
  // data (one byte 2A) at 22, map at 23: id "name", position 22 (58), size 1 (04).
  std::istringstream in(bytes);
  SerialReader reader(in);
  reader.Open("A", 1);
  ASSERT_EQ(reader.StatusLevel(), 0);
  std::uint8_t value = 0;
  EXPECT_TRUE(reader.ReadIntEntry("name", value));
  EXPECT_EQ(value, 0x2A);
}

TEST(SerialReader, TruncatedMapFailsCleanly) {
  const std::string bytes = WriteObject("t", 1, {{"a", "xy"}, {"b", "zw"}});
  // Each prefix either fails to open or yields at most the two bytes the entry holds, so a cut
  // never leads to reading past the data.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream in(bytes.substr(0, cut));
    SerialReader reader(in);
    reader.Open("t", 1);
    if (!reader.CanRead()) {
      continue;
    }
    std::string a = "-";
    reader.ReadEntry("a", [&](std::istream& s, std::uint32_t size) { zrk::IO::read_exact_string(s, a, size); });
    EXPECT_LE(a.size(), 2u) << cut;
  }
  // Dropping the last 4 bytes removes the second map record: the first is still found, and the
  // missing one sets MapReadFailed.
  std::istringstream in(bytes.substr(0, bytes.size() - 4));  // second record gone
  SerialReader reader(in);
  reader.Open("t", 1);
  EXPECT_NE(reader.SeekEntry("a"), nullptr);
  EXPECT_EQ(reader.SeekEntry("b"), nullptr);
  EXPECT_TRUE(reader.StatusFlags() & SerialStatus::MapReadFailed);
}

TEST(SerialReader, MapOffsetBeyondTheDataFailsCleanly) {
  std::string bytes = WriteObject("m", 1, {{"a", "xy"}});
  // Bytes 13 and 19 lie inside the 8-byte map offset field, so the offset points past the end of
  // the stream. Open still succeeds, and the failure only appears at the first lookup.
  bytes[13] = static_cast<char>(0xFB);  // map offset field (8-byte form): a huge offset
  bytes[19] = 0x7F;
  std::istringstream in(bytes);
  SerialReader reader(in);
  reader.Open("m", 1);
  ASSERT_TRUE(reader.CanRead());
  EXPECT_EQ(reader.SeekEntry("a"), nullptr);
  EXPECT_TRUE(reader.StatusFlags() & SerialStatus::MapUnreachable);
  EXPECT_FALSE(reader.CanRead());
}

TEST(StreamStrings, HugeLengthsCostOnlyWhatIsThere) {
  std::string text;
  std::istringstream sized(Bytes({0x0F, 0xFF, 0xFF, 0xFF, 'a', 'b'}));  // 3 more bytes: length 2^28 - 1
  // The announced length far exceeds the input, and only the two bytes present end up in the
  // string.
  zrk::IO::read_sized_string(sized, text);
  EXPECT_EQ(text, "ab");
  std::istringstream sizedShort(Bytes({0x20, 'h', 'e', 'y'}));
  // Only "he" is read from this input and the rest is left in the stream.
  zrk::IO::read_sized_string(sizedShort, text);
  EXPECT_EQ(text, "he");
  std::istringstream counted(Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'}));
  // The count asks for far more than the single byte present, so the call fails, leaving that byte
  // in the string.
  EXPECT_FALSE(zrk::IO::read_u32_counted_string(counted, text, 0x7FFFFFFF));
  EXPECT_EQ(text, "a");
  std::istringstream limited(Bytes({0x05, 'a', 'b', 'c', 'd', 'e'}));
  // A count of 5 above the limit of 4 makes the read fail.
  EXPECT_FALSE(zrk::IO::read_u8_counted_string(limited, text, 4));
}

}  // namespace
