// File reader cursors: typed reads consume whole values or nothing, skips stop at the end, and
// sub-readers never reach outside the bytes they were cut from.
#include "support/file_data_fakes.hpp"
#include "zrk/io_read/filereader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zrk::IO;
using korvane_test::bytes_of;
using korvane_test::counting_bytes;
using korvane_test::CountingSource;

// A default reader behaves as a zero-length file: a count of 0 is readable, anything more is not,
// and reads return 0.
TEST(FileReader, DefaultReaderIsEmptyAndInvalid) {
  FileReader file;
  EXPECT_FALSE(file.is_valid());
  EXPECT_EQ(file.length(), 0u);
  EXPECT_TRUE(file.can_read(0));
  EXPECT_FALSE(file.can_read(1));
  EXPECT_EQ(file.read_int_le<std::uint32_t>(), 0u);
  EXPECT_EQ(file.filename(), nullptr);
}

TEST(FileReader, AtTheEndNothingMoves) {
  const auto data = counting_bytes(4);
  FileReader file(data);
  // Skipping exactly the 4 bytes there are succeeds and leaves the cursor at the end.
  ASSERT_TRUE(file.skip(4));
  EXPECT_TRUE(file.can_read(0));
  EXPECT_FALSE(file.can_read(1));
  EXPECT_EQ(file.read_int_le<std::uint32_t>(), 0u);
  EXPECT_EQ(file.position(), 4u);
  // At the end, a skip of even one byte fails and does not move the cursor.
  EXPECT_FALSE(file.skip(1));
  EXPECT_EQ(file.position(), 4u);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(FileReader, ThirtyTwoBitReadWithThreeBytesLeftReturnsZeroAndStays) {
  // After skipping 0xAA, 3 bytes remain. Four-byte reads of either byte order return 0 and leave
  // the cursor at 1. A 3-byte read then takes 01 02 03 little-endian as 0x030201, and a second one
  // fails with nothing left.
  const auto data = bytes_of({0xAA, 0x01, 0x02, 0x03});
  FileReader file(data);
  file.skip(1);
  EXPECT_EQ(file.read_int_le<std::uint32_t>(), 0u);
  EXPECT_EQ(file.read_int_be<std::int32_t>(), 0);
  EXPECT_EQ(file.position(), 1u);
  EXPECT_EQ(file.read_uint24_le(), 0x030201u);
  EXPECT_EQ(file.position(), 4u);
  EXPECT_EQ(file.read_uint24_le(), 0u);
}

TEST(FileReader, IntegersInBothByteOrders) {
  // The 13 bytes decode as follows. 0x80 as int8 is -128. 34 12 little-endian is 0x1234. FE FF FF
  // FF little-endian as int32 is -2. 12 34 56 78 big-endian is 0x12345678. FF FE big-endian as
  // int16 is -2. Together they use up the whole buffer.
  const auto data = bytes_of({0x80, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE});
  FileReader file(data);
  EXPECT_EQ(file.read_int_le<std::int8_t>(), -128);
  EXPECT_EQ(file.read_int_le<std::uint16_t>(), 0x1234u);
  EXPECT_EQ(file.read_int_le<std::int32_t>(), -2);
  EXPECT_EQ(file.read_int_be<std::uint32_t>(), 0x12345678u);
  EXPECT_EQ(file.read_int_be<std::int16_t>(), -2);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(FileReader, SizedAndTruncatedIntegers) {
  const auto fe_ff = bytes_of({0xFE, 0xFF});
  {
    FileReader file(fe_ff);
    // read_sized_int_le reads the given number of bytes and sign-extends into a signed type. FE FF
    // becomes -2 as int32 but 65534 (0xFFFE) as uint32.
    EXPECT_EQ(file.read_sized_int_le<std::int32_t>(2), -2);
  }
  {
    FileReader file(fe_ff);
    EXPECT_EQ(file.read_sized_int_le<std::uint32_t>(2), 65534u);
    EXPECT_EQ(file.position(), 2u);
  }
  {
    FileReader file(fe_ff);
    // A size of 0 yields 0. A size larger than the bytes left also yields 0 and leaves the cursor
    // where it was.
    EXPECT_EQ(file.read_sized_int_le<std::uint32_t>(0), 0u);
    EXPECT_EQ(file.read_sized_int_le<std::uint32_t>(3), 0u);  // only 2 bytes there
    EXPECT_EQ(file.position(), 0u);
  }
  const auto wide = bytes_of({0x34, 0x12, 0xAA, 0xBB});
  {
    FileReader file(wide);
    // read_truncated_int_le consumes all 4 bytes but keeps only the low 2 bytes, 34 12, so the
    // result is 0x1234 and AA BB are dropped.
    EXPECT_EQ(file.read_truncated_int_le<std::uint16_t>(4), 0x1234u);
    EXPECT_EQ(file.position(), 4u);
  }
  {
    FileReader file(wide);
    EXPECT_EQ(file.read_truncated_int_le<std::int32_t>(1), 0x34);
    // After the 1-byte read, 3 bytes remain, so a 5-byte request fails without moving.
    EXPECT_EQ(file.read_truncated_int_le<std::uint16_t>(5), 0u);
    EXPECT_EQ(file.position(), 1u);
  }
}

TEST(FileReader, ShortRecordReads) {
  // The 39 bytes hold the values 0 to 38, which is why the checks below compare record[i] with 19
  // + i.
  const auto data = counting_bytes(39);
  {
    // read_struct zeroes the whole record and does not move.
    FileReader file(data);
    std::array<std::uint8_t, 40> record;
    record.fill(0x55);
    EXPECT_FALSE(file.read_struct(record));
    EXPECT_EQ(record, (std::array<std::uint8_t, 40>{}));
    EXPECT_EQ(file.position(), 0u);
  }
  {
    // read keeps the bytes that arrived and leaves the rest alone.
    FileReader file(data);
    // After skipping 19 bytes, 20 remain (values 19..38) for a 36-byte record.
    file.skip(19);
    std::array<std::uint8_t, 36> record;
    record.fill(0x55);
    EXPECT_FALSE(file.read(record));
    for (std::size_t i = 0; i < 20; ++i)
      EXPECT_EQ(record[i], 19 + i);
    EXPECT_EQ(record[20], 0x55);
    EXPECT_EQ(file.position(), 19u);
  }
  {
    // read_struct_partial keeps what arrived, zeroes only the missing tail and moves past the data.
    FileReader file(data);
    file.skip(19);
    std::array<std::uint8_t, 36> record;
    record.fill(0x55);
    // Unlike read_struct and read, the partial read consumes the 20 bytes that were there, so the
    // cursor reaches 39, the end.
    EXPECT_FALSE(file.read_struct_partial(record));
    for (std::size_t i = 0; i < 20; ++i)
      EXPECT_EQ(record[i], 19 + i);
    for (std::size_t i = 20; i < record.size(); ++i)
      EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(file.position(), 39u);
    // With nothing left, a partial read zeroes the whole record.
    EXPECT_FALSE(file.read_struct_partial(record));
    EXPECT_EQ(record, (std::array<std::uint8_t, 36>{}));
  }
  {
    FileReader file(data);
    struct Header {
      char magic[4];
      std::uint8_t version;
    } header;
    EXPECT_TRUE(file.read_struct(header));
    // The bytes hold their own offsets, so magic[3] is 3 and version is 4.
    EXPECT_EQ(header.magic[3], 3);
    EXPECT_EQ(header.version, 4);
    EXPECT_EQ(file.position(), sizeof(Header));
  }
}

TEST(FileReader, SeekForwardNeedsTheBytesBackAlwaysWorks) {
  const auto data = counting_bytes(10);
  FileReader file(data);
  // Seeking to exactly the length (10) is allowed; one byte past it fails and leaves the cursor
  // alone.
  EXPECT_TRUE(file.seek(10));
  EXPECT_FALSE(file.seek(11));
  EXPECT_EQ(file.position(), 10u);
  EXPECT_TRUE(file.seek(3));
  // 0x100000003 cut to 32 bits would be 3, a valid offset; the full 64-bit value must be compared
  // against the length instead.
  EXPECT_FALSE(file.seek(0x100000003ull));  // must not wrap to 3
  EXPECT_EQ(file.position(), 3u);
  EXPECT_TRUE(file.seek(0));
}

TEST(FileReader, OversizedCountsNeverWrap) {
  const auto data = counting_bytes(10);
  // Here 8 bytes remain after position 2. Counts above 32 bits must not be truncated to small
  // ones: 0x100000001 would become 1 and succeed.
  FileReader file(data);
  file.skip(2);
  EXPECT_FALSE(file.can_read(0x100000001ull));
  EXPECT_FALSE(file.length_is_at_least(0x100000000ull));
  // A skip that is too long fails but still moves the cursor to the end (10). In contrast, a
  // failed seek leaves the cursor in place.
  EXPECT_FALSE(file.skip(0x100000001ull));
  EXPECT_EQ(file.position(), 10u);
  file.seek(2);
  // get_chunk clamps an oversized count to the 8 bytes left.
  EXPECT_EQ(file.get_chunk(0x100000001ull).length(), 8u);
}

TEST(FileReader, RawReadsConsumeWhatTheyGot) {
  const auto data = counting_bytes(6);
  FileReader file(data);
  file.skip(2);
  std::uint8_t buffer[8] = {};
  // peek_raw fills as much of the 8-byte buffer as there is data, here 4 bytes, and does not move
  // the cursor.
  EXPECT_EQ(file.peek_raw(buffer).size(), 4u);
  EXPECT_EQ(file.position(), 2u);
  // read_raw returns a span over the caller's own buffer holding the bytes 2..5, and advances past
  // exactly the bytes it delivered.
  const auto filled = file.read_raw(buffer);
  ASSERT_EQ(filled.size(), 4u);
  EXPECT_EQ(filled.data(), buffer);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[3], 5);
  EXPECT_EQ(file.position(), 6u);
  std::vector<char> more(3);
  EXPECT_TRUE(file.read_raw(more).empty());
}

TEST(FileReader, MagicsMatchExactly) {
  const auto data = bytes_of({'I', 'M', 'P', 'M', 'x', 'I', 'M', 'P'});
  FileReader file(data);
  // Magics compare byte for byte, so case matters. A mismatch leaves the cursor in place.
  EXPECT_FALSE(file.read_magic("impm"));
  EXPECT_EQ(file.position(), 0u);
  EXPECT_TRUE(file.read_magic("IMPM"));
  EXPECT_EQ(file.position(), 4u);
  file.skip(1);
  // Only 3 bytes remain, so a 4-byte magic fails without moving, while the 3-byte "IMP" matches.
  EXPECT_FALSE(file.read_magic("IMPM"));  // only "IMP" left
  EXPECT_EQ(file.position(), 5u);
  EXPECT_TRUE(file.read_magic("IMP"));

  const auto packed = bytes_of({'P', 'A', 'C', 'K', 0xFF, 0xFF});
  FileReader pack(packed);
  // Magic bytes above 0x7F compare as plain bytes too.
  EXPECT_TRUE(pack.read_magic("PACK\xFF\xFF"));
}

TEST(FileReader, ChunksAreClampedAndShareTheSource) {
  const auto data = counting_bytes(30);
  // The name is stored only on this top-level reader; chunk readers cut from it report no name.
  FileReader file(data, "song.it");
  ASSERT_NE(file.filename(), nullptr);
  EXPECT_EQ(*file.filename(), "song.it");
  file.skip(20);

  // At position 20 of 30, a request for 100 bytes is clamped to 10. The chunk counts its own
  // position from 0, and get_chunk leaves the parent's cursor at 20.
  FileReader chunk = file.get_chunk(100);
  EXPECT_EQ(chunk.length(), 10u);
  EXPECT_EQ(chunk.position(), 0u);
  EXPECT_EQ(chunk.filename(), nullptr);
  EXPECT_EQ(chunk.read_int_le<std::uint8_t>(), 20);
  EXPECT_EQ(file.position(), 20u);

  // read_chunk hands out the same clamped window but also advances the parent past it.
  FileReader taken = file.read_chunk(100);
  EXPECT_EQ(taken.length(), 10u);
  EXPECT_EQ(file.position(), 30u);

  // With no bytes left, even a clamped chunk comes back invalid.
  FileReader nothing = file.get_chunk(100);
  EXPECT_FALSE(nothing.is_valid());
  EXPECT_EQ(nothing.length(), 0u);
  // get_chunk_at takes an absolute offset and ignores the cursor. Offset 31 lies beyond the
  // 30-byte file, while offset 4 reads bytes 04 05 big-endian as 0x0405.
  EXPECT_FALSE(file.get_chunk_at(31, 1).is_valid());
  EXPECT_EQ(file.get_chunk_at(4, 2).read_int_be<std::uint16_t>(), 0x0405u);
}

TEST(FileReader, SubReaderOfSubReaderReadsTheRightBytes) {
  const auto data = counting_bytes(100);
  FileReader file(data);
  file.skip(5);
  // The outer window covers file bytes 5..14. After it skips 3, the inner window covers bytes
  // 8..11, which read big-endian as 0x08090A0B.
  FileReader outer = file.read_chunk(10);
  outer.skip(3);
  FileReader inner = outer.read_chunk(4);
  EXPECT_EQ(inner.read_int_be<std::uint32_t>(), 0x08090A0Bu);
  EXPECT_TRUE(outer.read_chunk(100).is_valid());  // the 3 bytes left in the outer window
  // The outer window is 10 bytes long, so this is its end. Nothing is left for a further chunk.
  EXPECT_EQ(outer.position(), 10u);
  EXPECT_FALSE(outer.read_chunk(1).is_valid());
}

TEST(FileReader, ChunkReadersOutliveTheirParentAndKeepTheSource) {
  const auto data = counting_bytes(16);
  auto stream = std::make_shared<CountingSource>(data);
  std::weak_ptr<CountingSource> watch = stream;
  FileReader chunk;
  {
    // The stream pointer is moved in, so from here on only readers hold the source.
    FileReader file(std::move(stream));
    file.skip(8);
    chunk = file.read_chunk(4);
  }
  // The chunk keeps the source alive after the reader it was cut from is destroyed.
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(chunk.read_int_le<std::uint8_t>(), 8);
  // Replacing the chunk with an empty reader drops the last reference, and the source is freed.
  chunk = FileReader();
  EXPECT_TRUE(watch.expired());
}

TEST(FileReader, CopiesMoveIndependently) {
  const auto data = counting_bytes(8);
  FileReader file(data);
  file.skip(2);
  FileReader copy = file;
  EXPECT_EQ(copy.read_int_le<std::uint8_t>(), 2);
  EXPECT_EQ(file.position(), 2u);
  // A copy has its own cursor but shares the same source object.
  EXPECT_EQ(copy.source(), file.source());
}

TEST(FileReader, ByteViewsPointIntoPinnedDataAndCopyOtherwise) {
  const auto data = counting_bytes(10);
  FileReader pinned(data);
  pinned.skip(4);
  // Over memory the view points straight into the caller's bytes at offset 4, clamped to the 6
  // bytes left. Without the second argument the cursor does not move.
  const auto view = pinned.view_bytes(100);
  EXPECT_EQ(view.size(), 6u);
  EXPECT_EQ(view.data(), data.data() + 4);
  EXPECT_EQ(pinned.position(), 4u);
  // Passing true advances the cursor past the viewed bytes; a view with no count covers everything
  // left.
  pinned.view_bytes(2, true);
  EXPECT_EQ(pinned.position(), 6u);
  EXPECT_EQ(pinned.view_bytes().size(), 4u);

  FileReader stream(std::make_shared<CountingSource>(data, false));
  stream.skip(7);
  // For this source the view holds its own bytes 7..9, read through span(). It is clamped to 3
  // bytes and still advances to the end.
  const auto copied = stream.view_bytes(5, true);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_NE(copied.data(), nullptr);
  EXPECT_EQ(copied.span()[0], std::byte{7});
  EXPECT_EQ(copied.span()[2], std::byte{9});
  EXPECT_EQ(stream.position(), 10u);
  // An empty view at the end has a null data pointer.
  EXPECT_EQ(stream.view_bytes(4).data(), nullptr);
}

TEST(FileReader, OpensOverAnyBlockOfBytes) {
  const std::vector<std::uint8_t> bytes = {0x34, 0x12};
  // Readers can be built from a vector of uint8_t, a char array or a span without converting to
  // std::byte first.
  FileReader from_vector(bytes);
  EXPECT_EQ(from_vector.read_int_le<std::uint16_t>(), 0x1234u);
  const char text[] = {'M', '.', 'K', '.'};
  FileReader from_array(text);
  EXPECT_TRUE(from_array.read_magic("M.K."));
  MemoryReader probe{std::span<const std::uint8_t>(bytes)};
  EXPECT_EQ(probe.length(), 2u);
}

TEST(FileReader, NullBlockIsInvalidAndEmpty) {
  // A null pointer gives an invalid, empty reader even though a length of 16 is given.
  FileReader file(nullptr, 16);
  EXPECT_FALSE(file.is_valid());
  EXPECT_EQ(file.length(), 0u);
}

TEST(MemoryReader, ProbeCursorFollowsTheSameRules) {
  const auto data = bytes_of({'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', 0x1A, 0x02});
  // The MemoryReader probe cursor follows the same rules as FileReader over the same 10 bytes.
  MemoryReader probe(data.data(), data.size());
  EXPECT_FALSE(probe.read_magic("Extende_"));
  EXPECT_EQ(probe.position(), 0u);
  EXPECT_TRUE(probe.read_magic("Extended"));
  EXPECT_EQ(probe.read_int_le<std::uint8_t>(), 0x1A);

  // read copies a short record as far as it goes, not zeroed, and the cursor stays.
  std::array<std::uint8_t, 4> record;
  record.fill(0x55);
  // Only the byte 0x02 is left at position 9, so one byte of the 4-byte record is filled.
  EXPECT_FALSE(probe.read(record));
  EXPECT_EQ(record[0], 0x02);
  EXPECT_EQ(record[1], 0x55);
  EXPECT_EQ(probe.position(), 9u);

  // Position 10, the end, is a valid seek target; 11 is not.
  EXPECT_FALSE(probe.seek(11));
  EXPECT_TRUE(probe.seek(10));
  EXPECT_TRUE(probe.seek(2));
  // From 2, a relative seek of 8 lands exactly on the end, where reads return 0.
  EXPECT_TRUE(probe.seek_relative(8));
  EXPECT_FALSE(probe.can_read(1));
  EXPECT_EQ(probe.read_int_le<std::uint8_t>(), 0);
  probe.seek(4);
  // From 4, a relative seek of 7 would reach 11. It fails, yet the cursor ends up at the end, 10.
  EXPECT_FALSE(probe.seek_relative(7));
  EXPECT_EQ(probe.position(), 10u);
}

// A probe and a loader that read the same record from the same bytes see the same record.
template <typename Reader>
class ShortRecordReads : public testing::Test {};
using BothReaders = testing::Types<FileReader, MemoryReader>;
// Each typed test runs once with FileReader and once with MemoryReader.
TYPED_TEST_SUITE(ShortRecordReads, BothReaders);

TYPED_TEST(ShortRecordReads, ReadStructZeroesAndReadKeepsWhatArrived) {
  // At position 4 of 10, 6 bytes remain for an 8-byte record.
  const auto data = counting_bytes(10);
  TypeParam file(data);
  file.seek(4);
  std::array<std::uint8_t, 8> record;
  record.fill(0x55);
  EXPECT_FALSE(file.read_struct(record));
  EXPECT_EQ(record, (std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(file.position(), 4u);

  record.fill(0x55);
  EXPECT_FALSE(file.read(record));
  // The 6 bytes that arrived are copied and the last two keep 0x55; neither failed read moves the
  // cursor.
  EXPECT_EQ(record, (std::array<std::uint8_t, 8>{4, 5, 6, 7, 8, 9, 0x55, 0x55}));
  EXPECT_EQ(file.position(), 4u);

  std::array<std::uint8_t, 6> whole;
  // A 6-byte record fits exactly, succeeds and consumes the rest.
  EXPECT_TRUE(file.read_struct(whole));
  EXPECT_EQ(whole, (std::array<std::uint8_t, 6>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(file.position(), 10u);
}

// A file cut short reads as zeros; the source keeps the end of the furthest read of data that did
// not fully arrive, so that the load path can tell. Looking for data does not count.
struct WantedCase {
  // The name is printed when a case fails.
  const char* name;
  // The operation is applied to a reader standing at position 8 of a 10-byte file.
  std::function<void(FileReader&)> operation;
  std::uint64_t wantedEnd;  // 0: nothing noted
};

TEST(FileReaderWantedData, DataReadsPastTheEndAreNotedLooksAreNot) {
  // Each wanted end is 8 plus the size asked for: 4 gives 12, 3 gives 11, 5 gives 13, 6 gives 14,
  // a skip of 7 gives 15, and a chunk of 100 gives 108. A seek records its absolute target, 40.
  // The 2-byte big-endian read fits the 2 bytes left and notes nothing. Magic checks, peeks,
  // can_read, length checks, get_chunk, views of what is left, skip_optional and reads under
  // OptionalData note nothing.
  const std::vector<WantedCase> cases = {
      {"read_int_le", [](FileReader& f) { f.read_int_le<std::uint32_t>(); }, 12},
      {"read_int_be", [](FileReader& f) { f.read_int_be<std::uint16_t>(); }, 0},
      {"read_uint24_le", [](FileReader& f) { f.read_uint24_le(); }, 11},
      {"read_sized_int_le", [](FileReader& f) { f.read_sized_int_le<std::uint32_t>(3); }, 11},
      {"read_truncated_int_le", [](FileReader& f) { f.read_truncated_int_le<std::uint16_t>(4); }, 12},
      {"read_struct",
       [](FileReader& f) {
         std::array<std::uint8_t, 5> r;
         f.read_struct(r);
       },
       13},
      {"read_struct_partial",
       [](FileReader& f) {
         std::array<std::uint8_t, 5> r;
         f.read_struct_partial(r);
       },
       13},
      {"read_raw",
       [](FileReader& f) {
         std::array<std::byte, 6> r;
         f.read_raw(r);
       },
       14},
      {"skip", [](FileReader& f) { f.skip(7); }, 15},
      {"seek", [](FileReader& f) { f.seek(40); }, 40},
      {"view_bytes", [](FileReader& f) { f.view_bytes(4); }, 12},
      {"read_chunk", [](FileReader& f) { f.read_chunk(100); }, 108},
      {"read_magic", [](FileReader& f) { f.read_magic("ABCD"); }, 0},
      {"peek_raw",
       [](FileReader& f) {
         std::array<std::byte, 6> r;
         f.peek_raw(r);
       },
       0},
      {"can_read", [](FileReader& f) { f.can_read(100); }, 0},
      {"length_is_at_least", [](FileReader& f) { f.length_is_at_least(100); }, 0},
      {"get_chunk", [](FileReader& f) { f.get_chunk(100); }, 0},
      {"view_bytes of all left", [](FileReader& f) { f.view_bytes(); }, 0},
      {"skip_optional", [](FileReader& f) { f.skip_optional(7); }, 0},
      {"optional read",
       [](FileReader& f) {
         const OptionalData optional(f);
         f.read_int_le<std::uint64_t>();
       },
       0},
  };
  const auto data = counting_bytes(10);
  for (const WantedCase& c : cases) {
    // A new reader is made for each case and placed 2 bytes before the end.
    FileReader file(data);
    file.seek(8);
    c.operation(file);
    EXPECT_EQ(file.source()->wanted_end(), c.wantedEnd) << c.name;
  }
}

// Reads through a chunk count against the file as far as the chunk's stated size: past that they
// only overran the chunk, and a chunk the file holds whole never reaches past the file's end.
TEST(FileReaderWantedData, ChunksPassOnWhatTheirStatedSizeCovers) {
  const auto data = counting_bytes(10);
  FileReader file(data);

  // This chunk covers file bytes 6..13 by its stated size, of which 6..9 exist.
  FileReader cut = file.get_chunk_at(6, 8);  // holds 4 of its 8 bytes
  ASSERT_EQ(cut.length(), 4u);
  cut.skip(2);
  // At chunk position 2, the 4-byte read fails and is noted at file offset 6 + 2 + 4 = 12.
  cut.read_int_le<std::uint32_t>();
  EXPECT_EQ(file.source()->wanted_end(), 12u);
  // A failed read does not move, so the view still starts at chunk position 2. Its 20 bytes would
  // reach chunk offset 22, but noting stops at the stated size, file offset 6 + 8 = 14.
  cut.view_bytes(20);
  EXPECT_EQ(file.source()->wanted_end(), 14u);

  file.source()->forget_wanted_end();
  FileReader whole = file.get_chunk_at(2, 4);
  // The "whole" chunk covers bytes 2..5, all present. An 8-byte read overruns only the chunk, not
  // the file, so nothing is noted.
  whole.read_int_le<std::uint64_t>();
  EXPECT_EQ(file.source()->wanted_end(), 0u);
  FileReader inner = whole.get_chunk_at(2, 6);  // past its parent's end as well
  // The inner chunk is cut from a parent the file holds whole, so overrunning it notes nothing
  // either.
  inner.read_int_le<std::uint64_t>();
  EXPECT_EQ(file.source()->wanted_end(), 0u);

  FileReader lacking = file.get_chunk_at(12, 4);  // wholly past the end: an empty reader
  EXPECT_FALSE(lacking.is_valid());
  lacking.read_int_le<std::uint16_t>();
  // An empty reader for a wholly missing chunk still notes its stated range: 12 + 2 = 14.
  EXPECT_EQ(file.source()->wanted_end(), 14u);

  file.source()->forget_wanted_end();
  {
    // OptionalData on the file also silences reads made through the chunk, since both use one
    // source. Once it is gone, the same 8-byte read from chunk position 2 is noted, capped at 14.
    const OptionalData optional(file);
    cut.read_int_le<std::uint64_t>();
  }
  EXPECT_EQ(file.source()->wanted_end(), 0u);
  cut.read_int_le<std::uint64_t>();
  EXPECT_EQ(file.source()->wanted_end(), 14u);
}

}  // namespace
