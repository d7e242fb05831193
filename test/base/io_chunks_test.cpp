// Chunk lists: padding, truncated and oversized chunks, the length rules of each header form and
// lookups by id.
#include "zrk/io_read/chunkreader.hpp"

#include "support/allocation_probe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace zrk::IO;

// Assembles chunked test files: ids as spelled, lengths in the order of the form under test.
class ChunkFile {
public:
  ChunkFile& id(const std::string& code) {
    for (char c : code)
      m_bytes.push_back(static_cast<std::byte>(c));
    return *this;
  }
  ChunkFile& le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
      m_bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
    return *this;
  }
  ChunkFile& be(std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
      m_bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
    return *this;
  }
  // `count` data bytes counting up from `first`.
  ChunkFile& data(std::size_t count, unsigned first = 0) {
    for (std::size_t i = 0; i < count; ++i)
      m_bytes.push_back(static_cast<std::byte>(first + i));
    return *this;
  }
  FileReader reader() const { return FileReader(const_byte_span(m_bytes)); }

private:
  std::vector<std::byte> m_bytes;
};

// With an alignment of 2 the odd-length "fmt " chunk is followed by one pad byte: 8 header + 3
// data + 1 pad = 12 bytes. "LIST" then takes 8, and "data" takes 8 + 4, which leaves the 7
// trailing bytes at offset 32.
TEST(ChunkReader, RiffChunksWithPaddingAndTrailingBytes) {
  ChunkFile bytes;
  bytes.id("fmt ")
      .le(3, 4)
      .data(3, 0x10)
      .data(1, 0xEE)  // odd length: one pad byte
      .id("LIST")
      .le(0, 4)  // empty, no padding
      .id("data")
      .le(4, 4)
      .data(4, 0x20)
      .data(7);  // shorter than a header: ignored
  FileReader file = bytes.reader();
  // The second argument is the alignment that odd chunk lengths are rounded up to before the next
  // header is read.
  const RiffChunkList chunks = ChunkCursor::read_chunks<RiffChunkHeader>(file, 2);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].header.id(), magic_le("fmt "));
  EXPECT_EQ(chunks[0].data.length(), 3u);
  EXPECT_EQ(chunks[1].header.id(), magic_le("LIST"));
  // A chunk of length 0 yields an invalid reader, not a valid empty one.
  EXPECT_FALSE(chunks[1].data.is_valid());
  FileReader data = chunks.get_chunk("data");
  // The data bytes 20 21 22 23, read big-endian, give 0x20212223. This only holds because the pad
  // byte after "fmt " was skipped, so the following headers were read from the right offsets.
  EXPECT_EQ(data.read_int_be<std::uint32_t>(), 0x20212223u);
  // The 7 leftover bytes are fewer than an 8-byte header, so they are never consumed and stay in
  // the outer reader.
  EXPECT_EQ(file.bytes_left(), 7u);
}

// 8 header bytes + 3 data bytes end the file at offset 11. The pad byte that alignment 2 asks for
// does not exist, yet the chunk is kept whole and the reader stops exactly at the end.
TEST(ChunkReader, OddChunkAtTheEndMissesItsPadHarmlessly) {
  ChunkFile bytes;
  bytes.id("fmt ").le(3, 4).data(3);
  FileReader file = bytes.reader();
  const RiffChunkList chunks = ChunkCursor::read_chunks<RiffChunkHeader>(file, 2);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data.length(), 3u);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(ChunkReader, OversizedChunkTakesWhatIsThereAndEndsTheList) {
  ChunkFile bytes;
  // "data" claims 1000 bytes but only 10 follow. Its reader is cut to those 10, and no further
  // header can start after it.
  bytes.id("smpl").le(4, 4).data(4).id("data").le(1000, 4).data(10, 0x40);
  FileReader file = bytes.reader();
  const RiffChunkList chunks = ChunkCursor::read_chunks<RiffChunkHeader>(file, 2);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].data.length(), 10u);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(ChunkReader, LookupsByIdInFileOrder) {
  ChunkFile bytes;
  // These headers carry big-endian lengths. With an alignment of 1 nothing is padded: "PBOD" takes
  // 8+2, "INFO" 8+1 and the second "PBOD" 8+2, for 31 bytes in all.
  bytes.id("PBOD").be(2, 4).data(2, 0xA0).id("INFO").be(1, 4).data(1).id("PBOD").be(2, 4).data(2, 0xB0);
  FileReader file = bytes.reader();
  const auto chunks = ChunkCursor::read_chunks<ChunkHeaderBE>(file, 1);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_TRUE(chunks.chunk_exists("PBOD"));
  // chunk_exists takes either the four letters or an id value built with magic_be.
  EXPECT_TRUE(chunks.chunk_exists(magic_be("INFO")));
  // With a repeated id, get_chunk returns the first occurrence in file order, whose data starts
  // with 0xA0.
  EXPECT_EQ(chunks.get_chunk("PBOD").read_int_le<std::uint8_t>(), 0xA0);
  // get_all_chunks yields one reader per matching chunk in file order, so all[1] is the second
  // "PBOD" chunk.
  const std::vector<FileReader> all(chunks.get_all_chunks("PBOD").begin(), chunks.get_all_chunks("PBOD").end());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(chunks.get_all_chunks("PBOD").size(), 2u);
  // The element is copied because `all` is const and reading moves the cursor.
  EXPECT_EQ(FileReader(all[1]).read_int_le<std::uint8_t>(), 0xB0);

  EXPECT_FALSE(chunks.chunk_exists("DOBP"));  // the same letters in the other byte order
  // An unknown id gives an invalid, zero-length reader rather than an error.
  const FileReader missing = chunks.get_chunk("SONG");
  EXPECT_FALSE(missing.is_valid());
  EXPECT_EQ(missing.length(), 0u);
  EXPECT_TRUE(chunks.get_all_chunks("SONG").empty());

  // Readers handed out are copies: moving them leaves the index alone.
  FileReader copy = chunks.get_chunk("INFO");
  copy.skip(1);
  // The index still reports position 0 after the copy skipped a byte.
  EXPECT_EQ(chunks.get_chunk("INFO").position(), 0u);
}

TEST(ChunkReader, IffLengthZeroTakesTheRestOfTheFile) {
  ChunkFile bytes;
  bytes.id("VHDR").be(2, 4).data(2).id("BODY").be(0, 4).data(9, 0x30);
  FileReader file = bytes.reader();
  // In this header form a stated length of 0 means the chunk runs to the end of the file: here the
  // 9 bytes after the "BODY" header.
  const auto chunks = ChunkCursor::read_chunks<ChunkHeaderBEZeroIsRest>(file, 2);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks.get_chunk("BODY").length(), 9u);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(ChunkReader, LengthCountingTheHeaderStopsAtTheStopChunk) {
  ChunkFile bytes;
  bytes.id("GT2 ")
      .be(12, 4)
      .data(4, 0x50)
      .id("XCOM")
      .be(3, 4)  // below 8: empty, the next header follows at once
      .id("ENDC")
      .be(8, 4)
      .id("PATS")
      .be(10, 4)
      .data(2);
  FileReader file = bytes.reader();
  // Here the stated length includes the 8 header bytes, so 12 leaves 4 data bytes. XCOM's 3 is
  // below 8 and gives an empty chunk. The third argument ends the list once an "ENDC" chunk has
  // been read; that chunk is kept, for 3 entries.
  const auto chunks =
      ChunkCursor::read_chunks<ChunkHeaderBEIncludingHeader>(file, 1, ChunkHeaderBEIncludingHeader::id_of("ENDC"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks.get_chunk("GT2 ").length(), 4u);
  EXPECT_FALSE(chunks.get_chunk("XCOM").is_valid());
  EXPECT_TRUE(chunks.chunk_exists("ENDC"));
  EXPECT_FALSE(chunks.chunk_exists("PATS"));
  // The 10 unread bytes are the "PATS" header (8) and its 2 data bytes, which lie past the stop
  // chunk.
  EXPECT_EQ(file.bytes_left(), 10u);
}

TEST(ChunkReader, Wave64LengthsBelowTheHeaderOrBeyond32Bits) {
  const std::string guid_a(16, 'a'), guid_b(16, 'b'), guid_c(16, 'c');
  ChunkFile bytes;
  // Each header is a 16-byte id plus an 8-byte little-endian length that counts the header, so 24
  // bytes. A length of 27 leaves 3 data bytes, which alignment 8 pads to 8.
  bytes.id(guid_a)
      .le(27, 8)
      .data(3, 0x60)
      .data(5)  // 3 data bytes, padded to 8
      .id(guid_b)
      .le(10, 8)  // below 24: empty
      .id(guid_c)
      .le(0x100000000ull + 24, 8)
      .data(6, 0x70);
  FileReader file = bytes.reader();
  const auto chunks = ChunkCursor::read_chunks<Wave64ChunkHeader>(file, 8);
  ASSERT_EQ(chunks.size(), 3u);
  Wave64ChunkHeader::id_type id_a, id_c;
  // Filling with 'a' builds the same 16 bytes as guid_a, so it looks up the first chunk.
  id_a.fill('a');
  id_c.fill('c');
  // The first three data bytes 60 61 62, read little-endian, give 0x626160.
  EXPECT_EQ(chunks.get_chunk(id_a).read_uint24_le(), 0x626160u);
  EXPECT_EQ(chunks[1].data.length(), 0u);
  EXPECT_EQ(chunks.get_chunk(id_c).length(), 6u);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST(ChunkReader, TwoCharacterIds) {
  ChunkFile bytes;
  // The header here is a 2-character id plus a 4-byte little-endian length, so 6 bytes.
  bytes.id("IN").le(2, 4).data(2, 0x11).id("PA").le(1, 4).data(1, 0x22);
  FileReader file = bytes.reader();
  const auto chunks = ChunkCursor::read_chunks<ChunkHeaderShortId>(file, 1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks.get_chunk("PA").read_int_le<std::uint8_t>(), 0x22);
  EXPECT_EQ(chunks[0].header.id(), magic_le16("IN"));
}

TEST(ChunkReader, NextChunkWithoutAWholeHeaderIsEmptyAndDoesNotMove) {
  ChunkFile bytes;
  // 3 id bytes plus 4 more make 7 bytes, too few for an 8-byte RIFF header.
  bytes.id("dat").data(4);
  FileReader file = bytes.reader();
  const auto entry = ChunkCursor::read_next_chunk<RiffChunkHeader>(file, 2);
  // A header that cannot be read whole comes back zeroed with invalid data, and the file cursor is
  // not moved.
  EXPECT_EQ(entry.header.id(), 0u);
  EXPECT_EQ(entry.header.length(), 0u);
  EXPECT_FALSE(entry.data.is_valid());
  EXPECT_EQ(file.position(), 0u);
}

TEST(ChunkReader, CafSizesOfMinusOneTakeTheRest) {
  ChunkFile bytes;
  // A CAF header is a 4-character id and an 8-byte big-endian size. All ones reads back as a
  // signed -1, which takes the remaining 5 bytes.
  bytes.id("desc").be(2, 8).data(2).id("data").be(0xFFFFFFFFFFFFFFFFull, 8).data(5);
  FileReader file = bytes.reader();
  const auto chunks = ChunkCursor::read_chunks<CafChunkHeader>(file, 1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].header.size(), -1);
  EXPECT_EQ(chunks.get_chunk("data").length(), 5u);
}

}  // namespace

// An index grows by a small multiple of the header bytes it reads, and handing out the chunks of
// one id makes no list of them: a file of a million empty chunks (which a compressed container can
// inflate from a few kilobytes) must not cost a reader and an allocation per chunk.
TEST(ChunkReader, IndexGrowsWithTheHeadersAndMatchesAreNotCopied) {
  // The probe measures allocations only when built with the sanitizer allocation hooks; without
  // them the test is skipped.
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "needs the sanitizer allocation hooks";
  constexpr std::size_t kChunks = 100000;
  ChunkFile bytes;
  for (std::size_t i = 0; i < kChunks; ++i)
    bytes.id(i % 2 ? "PATT" : "RIFF").le(0, 4);
  FileReader file = bytes.reader();
  // With no data bytes, the file size is the chunk count times the header size.
  const std::size_t fileBytes = kChunks * sizeof(RiffChunkHeader);

  korvane_test::AllocationProbe indexProbe;
  const RiffChunkList chunks = ChunkCursor::read_chunks<RiffChunkHeader>(file, 2);
  ASSERT_EQ(chunks.size(), kChunks);
  // The peak allocation while the index is built must stay within 8 times the file's size.
  EXPECT_LE(indexProbe.peak(), 8 * fileBytes);

  korvane_test::AllocationProbe matchProbe;
  std::size_t matches = 0;
  for (const FileReader& chunk : chunks.get_all_chunks("PATT")) {
    // Zero-length chunks hand out invalid readers.
    EXPECT_FALSE(chunk.is_valid());
    ++matches;
  }
  EXPECT_EQ(matches, kChunks / 2);
  // The largest single allocation while iterating stays at 1024 bytes or less. The 50000 matches
  // are therefore visited without being collected into a container.
  EXPECT_LE(matchProbe.largest(), 1024u);
}
