// Stream and callback sources: the seekable page cache, the forward-only read-ahead cache, the
// seekability tests, and that a file read through any of them reads as it does from memory.
#include "support/allocation_probe.hpp"
#include "support/file_data_fakes.hpp"
#include "support/short_streams.hpp"
#include "zrk/io/io_callback.hpp"
#include "zrk/io/io_stream.hpp"
#include "zrk/io_read/filereader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace zrk::IO;
using korvane_test::counting_bytes;

// A stream buffer over a copy of the bytes that, like a pipe, cannot tell its position or seek.
class ForwardOnlyBuffer : public std::streambuf {
public:
  // Copies the bytes into m_data and sets the get area over them. std::streambuf's default seekoff
  // and seekpos report failure, so the stream can neither tell its position nor seek.
  explicit ForwardOnlyBuffer(const std::vector<std::byte>& data)
      : m_data(reinterpret_cast<const char*>(data.data()), data.size()) {
    setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
  }

private:
  // The get area points into this string, so it must live as long as the buffer.
  std::string m_data;
};

std::string as_string(const std::vector<std::byte>& data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// A buffered seekable source over bytes, counting the page reads; `declared` may claim more bytes
// than there are, as a stream does that is cut short after its length was taken.
class CountingBufferedSource final : public FileDataSeekableBuffered {
public:
  // The declared length goes to the cache base class and may be larger than the data really holds.
  CountingBufferedSource(std::vector<std::byte> data, pos_type declared)
      : FileDataSeekableBuffered(declared), m_data(std::move(data)) {}
  explicit CountingBufferedSource(std::vector<std::byte> data)
      : CountingBufferedSource(data, static_cast<pos_type>(data.size())) {}

  int direct_reads() const { return m_direct_reads; }

protected:
  // Each call is one page fetch from the cache base and is counted. readable_within clamps the
  // copy to the bytes that exist, so a declared length beyond the data delivers short reads.
  byte_span internal_read_direct(pos_type pos, byte_span dst) const override {
    ++m_direct_reads;
    const pos_type n = readable_within(static_cast<pos_type>(m_data.size()), pos, static_cast<pos_type>(dst.size()));
    std::memcpy(dst.data(), m_data.data() + pos, n);
    return dst.first(n);
  }

private:
  std::vector<std::byte> m_data;
  // This is mutable because the read hook is const.
  mutable int m_direct_reads = 0;
};

// A forward-only source over bytes that records the size of every read it is asked for.
class RecordingUnseekableSource final : public FileDataUnseekable {
public:
  explicit RecordingUnseekableSource(std::vector<std::byte> data) : m_data(std::move(data)) {}

  const std::vector<std::size_t>& requests() const { return m_requests; }

protected:
  // The stream reports its end once every byte has been handed out.
  bool internal_eof() const override { return m_pos == m_data.size(); }
  // Records the size of each request, then delivers at most what remains and advances.
  byte_span internal_read_next(byte_span dst) const override {
    m_requests.push_back(dst.size());
    const std::size_t n = std::min(dst.size(), m_data.size() - m_pos);
    std::memcpy(dst.data(), m_data.data() + m_pos, n);
    m_pos += n;
    return dst.first(n);
  }

private:
  std::vector<std::byte> m_data;
  mutable std::size_t m_pos = 0;
  mutable std::vector<std::size_t> m_requests;
};

// Reads into a buffer of the requested size, then shrinks it to what read_at delivered.
std::vector<std::byte> read_bytes(const IFileData& source, pos_type pos, std::size_t count) {
  std::vector<std::byte> dst(count);
  dst.resize(source.read_at(pos, byte_span(dst)).size());
  return dst;
}

std::vector<std::byte> slice(const std::vector<std::byte>& data, std::size_t pos, std::size_t count) {
  return std::vector<std::byte>(data.begin() + pos, data.begin() + pos + count);
}

// The cases are checked against a source whose declared length matches the data and one that
// declares 8192 while holding 5000. Reads must deliver only existing bytes in both.
TEST(SeekableCache, ReadsAcrossPagesAndStopsAtTheEnd) {
  const auto data = counting_bytes(5000);
  struct Case {
    pos_type pos;
    std::size_t count;
    std::size_t delivered;
  };
  // 4090+100 spans two pages; 4500+1000 runs into the end; 6000 lies beyond it.
  const Case cases[] = {{4090, 100, 100}, {4500, 1000, 500}, {6000, 10, 0}, {0, 5000, 5000}};
  for (pos_type declared : {5000u, 8192u}) {
    const CountingBufferedSource source(data, declared);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "declared " << declared << ", read " << c.count << " at " << c.pos);
      const auto got = read_bytes(source, c.pos, c.count);
      ASSERT_EQ(got.size(), c.delivered);
      if (c.delivered) {
        EXPECT_EQ(got, slice(data, c.pos, c.delivered));
      }
    }
  }
}

TEST(SeekableCache, KeepsTheSixteenMostRecentlyUsedPages) {
  const CountingBufferedSource source(counting_bytes(20 * 4096));
  // Each touch reads one byte inside the given page of 4096 bytes.
  const auto touch = [&](pos_type page) { read_bytes(source, page * 4096 + 7, 1); };
  for (pos_type page = 0; page < 16; ++page)
    touch(page);
  EXPECT_EQ(source.direct_reads(), 16);
  touch(0);
  EXPECT_EQ(source.direct_reads(), 16) << "page 0 is still held";
  touch(16);
  // Page 0 was used more recently than page 1, so page 1 is the one evicted.
  EXPECT_EQ(source.direct_reads(), 17) << "a 17th page replaces the least recently used, page 1";
  touch(0);
  touch(2);
  EXPECT_EQ(source.direct_reads(), 17);
  // Pages 0 and 2 were still held, but page 1 was evicted and must be fetched again.
  touch(1);
  EXPECT_EQ(source.direct_reads(), 18);
}

TEST(SeekableCache, RawDataHoldsTheWholeStreamAndServesLaterReads) {
  const auto data = counting_bytes(10000);
  const CountingBufferedSource source(data);
  EXPECT_FALSE(source.has_pinned_view());
  // raw_data loads the entire stream into memory. After that the source has a pinned view, and
  // reads are served from it without any further fetch.
  const std::byte* raw = source.raw_data();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(source.has_pinned_view());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), raw));
  const int reads = source.direct_reads();
  // 9000 + 2000 runs past the 10000 bytes, so only 1000 are returned.
  EXPECT_EQ(read_bytes(source, 9000, 2000), slice(data, 9000, 1000));
  EXPECT_EQ(source.direct_reads(), reads);
}

TEST(ForwardOnlyCache, ReadsAheadInPagesAndToTheEndInSteps) {
  {
    const RecordingUnseekableSource source(counting_bytes(10000));
    // The first question reads ahead one 4096-byte page, and a later question inside that page
    // needs no new request.
    EXPECT_TRUE(source.can_read_at(0, 10));
    EXPECT_EQ(source.requests(), std::vector<std::size_t>{4096});
    EXPECT_TRUE(source.can_read_at(4090, 6));
    EXPECT_EQ(source.requests().size(), 1u) << "answered from the cache";
  }
  {
    const RecordingUnseekableSource source(counting_bytes(200000));
    // Finding the length reads through to the end of 200000 bytes, in requests of at most 65536
    // each.
    EXPECT_EQ(source.length(), 200000u);
    for (std::size_t request : source.requests())
      EXPECT_LE(request, 65536u);
    EXPECT_FALSE(source.can_read_at(199999, 2));
    EXPECT_EQ(source.readable_length_at(199990, 100), 10u);
  }
  {
    const RecordingUnseekableSource source(counting_bytes(100));
    // The 100-byte stream delivers everything in its first 4096-byte request, so its end is known
    // without a second call.
    EXPECT_EQ(source.readable_length_at(0, 10), 10u);
    EXPECT_TRUE(source.can_read_at(100, 0));
    EXPECT_FALSE(source.can_read_at(101, 0));
    EXPECT_EQ(source.length(), 100u);
    EXPECT_EQ(source.requests().size(), 1u) << "the stream ended on the first read";
  }
}

TEST(ForwardOnlyCache, AHugeOffsetCostsOnlyTheBytesThatArrive) {
  const auto data = counting_bytes(300000);
  ForwardOnlyBuffer buffer(data);
  std::istream stream(&buffer);
  ASSERT_FALSE(FileDataStdStream::IsSeekable(stream));
  // The buffer cannot tell or seek, so the source must read forward to answer each question.
  const FileDataStdStreamUnseekable source(stream);

  const korvane_test::AllocationProbe probe;
  // What a damaged header might ask for; the last two would wrap a 32-bit rounded target.
  EXPECT_FALSE(source.can_read_at(0, 0x7FFFFFFFu));
  // Rounding 0xFFFFF001 up to a 4096-byte page gives 0x100000000, which in 32 bits would wrap to
  // 0.
  EXPECT_FALSE(source.can_read_at(0xFFFFF001u, 1));
  EXPECT_EQ(source.readable_length_at(0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
  std::vector<std::byte> dst(16);
  EXPECT_EQ(source.read_at(0xFFFFFFF0u, byte_span(dst)).size(), 0u);
  EXPECT_EQ(source.length(), 300000u);
  if (korvane_test::AllocationProbe::available()) {
    // However far the offsets reach, no single allocation may reach 1 MiB; the cache grows only
    // with bytes that actually arrive.
    EXPECT_LT(probe.largest(), 1024u * 1024u);
  }
  // Only the last 10 bytes exist past 299990.
  EXPECT_EQ(read_bytes(source, 299990, 100), slice(data, 299990, 10));
}

// --- seekability ---------------------------------------------------------------------------------

// A callback stream over bytes whose tell and seek can be made to fail.
struct FakeCallbackStream {
  // These are the bytes the stream serves.
  std::vector<std::byte> data;
  // The current read position, moved by read and seek.
  std::int64_t pos = 0;
  // Makes every tell fail.
  bool tell_fails = false;
  // Makes seeks relative to the end fail.
  bool seek_end_fails = false;
  // Makes tell fail only when the position is at the end.
  bool tell_fails_at_end = false;
  // Counts calls to read, including the ones that deliver nothing.
  int reads = 0;
  int zero_reads_left = 0;  // reads that deliver nothing before data flows again

  static std::size_t read(void* stream, void* dst, std::size_t bytes) {
    auto& self = *static_cast<FakeCallbackStream*>(stream);
    ++self.reads;
    if (self.zero_reads_left > 0) {
      --self.zero_reads_left;
      return 0;
    }
    // Delivers from the current position, at most 1000 bytes per call, and advances past them.
    const std::size_t left = self.data.size() - static_cast<std::size_t>(self.pos);
    const std::size_t n = std::min({bytes, left, std::size_t{1000}});  // deliveries come in pieces
    std::memcpy(dst, self.data.data() + self.pos, n);
    self.pos += static_cast<std::int64_t>(n);
    return n;
  }
  static int seek(void* stream, std::int64_t offset, int whence) {
    auto& self = *static_cast<FakeCallbackStream*>(stream);
    if (whence == 2 && self.seek_end_fails)
      return -1;
    // A whence of 2 seeks from the end; any other value is treated as from the start. Targets
    // outside 0..size fail without moving.
    const std::int64_t target = (whence == 2 ? static_cast<std::int64_t>(self.data.size()) : 0) + offset;
    if (target < 0 || target > static_cast<std::int64_t>(self.data.size()))
      return -1;
    self.pos = target;
    return 0;
  }
  static std::int64_t tell(void* stream) {
    auto& self = *static_cast<FakeCallbackStream*>(stream);
    if (self.tell_fails || (self.tell_fails_at_end && self.pos == static_cast<std::int64_t>(self.data.size())))
      return -1;
    return self.pos;
  }

  // Bundles this object as the opaque handle with the three static hooks.
  CallbackStream callbacks() { return CallbackStream{this, &read, &seek, &tell}; }
};

TEST(StreamSeekability, CallbackStreamsThatCannotTellOrSeekAreForwardOnly) {
  struct Case {
    const char* what;
    std::function<void(FakeCallbackStream&, CallbackStream&)> setup;
    bool seekable;
    pos_type length;
  };
  const Case cases[] = {
      {"working", [](FakeCallbackStream&, CallbackStream&) {}, true, 3000},
      {"no tell", [](FakeCallbackStream&, CallbackStream& c) { c.tell = nullptr; }, false, 0},
      {"no seek", [](FakeCallbackStream&, CallbackStream& c) { c.seek = nullptr; }, false, 0},
      {"no handle", [](FakeCallbackStream&, CallbackStream& c) { c.stream = nullptr; }, false, 0},
      {"tell fails", [](FakeCallbackStream& s, CallbackStream&) { s.tell_fails = true; }, false, 0},
      {"seek to end fails", [](FakeCallbackStream& s, CallbackStream&) { s.seek_end_fails = true; }, false, 0},
      {"tell at end fails", [](FakeCallbackStream& s, CallbackStream&) { s.tell_fails_at_end = true; }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts at position 123, so the probes must seek back afterwards.
    FakeCallbackStream fake{counting_bytes(3000)};
    fake.pos = 123;
    CallbackStream callbacks = fake.callbacks();
    c.setup(fake, callbacks);
    EXPECT_EQ(FileDataCallbackStream::IsSeekable(callbacks.stream, callbacks.seek, callbacks.tell), c.seekable);
    // A working stream reports its 3000 bytes. Each broken case counts as forward-only, with
    // length 0.
    EXPECT_EQ(FileDataCallbackStream::GetLength(callbacks.stream, callbacks.seek, callbacks.tell), c.length);
    EXPECT_EQ(fake.pos, 123) << "the stream is back where it was";
    const file_data_ptr source = make_callback_file_data(callbacks);
    // Only a seekable stream gives a source whose length is known without reading through.
    EXPECT_EQ(source->has_fast_length(), c.seekable);
  }
}

TEST(StreamSeekability, AnInputStreamThatCannotTellStaysWhereItWas) {
  const auto data = counting_bytes(100);
  ForwardOnlyBuffer buffer(data);
  std::istream pipe(&buffer);
  char head[3];
  pipe.read(head, 3);
  // The probe must not consume anything from a stream that cannot seek back.
  EXPECT_FALSE(FileDataStdStream::IsSeekable(pipe));
  EXPECT_EQ(pipe.get(), 3) << "the next byte is still the fourth";

  std::istringstream file(as_string(data));
  file.seekg(40);
  EXPECT_TRUE(FileDataStdStream::IsSeekable(file));
  EXPECT_EQ(FileDataStdStream::GetLength(file), 100u);
  // Probing a seekable stream returns it to position 40 after measuring its 100 bytes.
  EXPECT_EQ(file.tellg(), 40);
}

TEST(ForwardOnlyCache, ACallbackReadThatEndsIsNotCalledAgain) {
  FakeCallbackStream fake{counting_bytes(5000)};
  fake.zero_reads_left = 1;
  CallbackStream callbacks = fake.callbacks();
  callbacks.seek = nullptr;
  const file_data_ptr source = make_callback_file_data(callbacks);
  EXPECT_FALSE(source->can_read_at(0, 1));
  EXPECT_EQ(source->length(), 0u);
  EXPECT_EQ(read_bytes(*source, 0, 10).size(), 0u);
  // The first read delivering 0 is taken as the end of the stream, even though data would follow.
  // Later questions are answered without calling read again.
  EXPECT_EQ(fake.reads, 1);
}

// --- the same file through every source ---------------------------------------------------------

// Walks a file the way a loader does and writes down every answer.
std::string transcript(FileReader file) {
  std::ostringstream out;
  out << file.read_int_le<std::uint32_t>() << ' ' << file.read_int_be<std::uint16_t>() << ' ';
  out << file.read_magic("\x06\x07") << file.read_magic("xx") << ' ';
  out << file.can_read(64000) << file.seek(5000) << file.read_uint24_le() << ' ';
  FileReader chunk = file.read_chunk(66000);  // runs past the end: cut to what is there
  out << chunk.length() << ' ' << chunk.skip(4000) << chunk.read_int_le<std::uint64_t>() << ' ';
  out << file.position() << file.skip(1) << file.seek(69000) << ' ';
  const auto view = file.view_bytes(2000, true);
  // Prints the view's last byte, or -1 if the view is empty.
  out << view.size() << ':' << (view.empty() ? -1 : std::to_integer<int>(view.data()[view.size() - 1])) << ' ';
  out << file.get_chunk_at(69990, 100).length() << file.seek(80000) << ' ';
  std::vector<std::byte> tail(40);
  file.seek(69980);
  // The unary + prints the 8-bit value as a number rather than a character.
  out << file.read_raw(byte_span(tail)).size() << ' ' << +file.read_int_le<std::uint8_t>() << ' ';
  out << file.length() << ' ' << file.bytes_left();
  return out.str();
}

TEST(StreamSources, AFileReadsTheSameFromMemoryStreamsAndCallbacks) {
  std::vector<std::byte> data(70000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::byte>((i * 7 + (i >> 8)) & 0xFF);
  // The memory reader gives the reference transcript that every stream and callback source must
  // reproduce.
  const std::string expected = transcript(FileReader(data));

  std::istringstream seekable(as_string(data));
  const file_data_ptr seekable_source = make_stream_file_data(seekable);
  EXPECT_TRUE(seekable_source->has_fast_length());
  EXPECT_EQ(transcript(FileReader(seekable_source)), expected);

  ForwardOnlyBuffer buffer(data);
  std::istream forward_only(&buffer);
  const file_data_ptr forward_source = make_stream_file_data(forward_only);
  EXPECT_FALSE(forward_source->has_fast_length());
  EXPECT_EQ(transcript(FileReader(forward_source)), expected);

  FakeCallbackStream fake{data};
  EXPECT_EQ(transcript(FileReader(make_callback_file_data(fake.callbacks()))), expected);
  FakeCallbackStream fake_forward{data};
  CallbackStream no_seek = fake_forward.callbacks();
  no_seek.seek = nullptr;
  EXPECT_EQ(transcript(FileReader(make_callback_file_data(no_seek))), expected);
}

// Records of 9 bytes read while the file says there is room for one: the shape of a loop that asks
// before each read and whose failed read does not move.
int records_while_room(FileReader file) {
  int records = 0;
  std::array<std::byte, 9> record;
  // A failed read does not move, so if can_read kept saying yes the loop would never end. The
  // 100000 cap stops it.
  while (file.can_read(record.size()) && records < 100000) {
    file.read(record);
    ++records;
  }
  return records;
}

// A stream that ends before the length it reports reads as the file cut there, through a stream
// buffer that gives end of file, one that throws, and callbacks whose read returns 0; the first
// question about the length already finds the cut.
TEST(StreamSources, AStreamThatEndsEarlyReadsAsTheFileCutThere) {
  std::vector<std::uint8_t> data(70000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 0xFF);
  // Inside the first page, at a page edge, inside the region a chunk covers, near the end.
  for (std::size_t cut : {0u, 1u, 3000u, 4096u, 5001u, 66000u, 69980u, 69999u}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const std::vector<std::uint8_t> kept(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    // The expected results come from a plain memory reader over only the kept bytes.
    const std::string expected = transcript(FileReader(kept));
    const int expected_records = records_while_room(FileReader(kept));
    for (const korvane_test::StreamEnd end :
         {korvane_test::StreamEnd::end_of_file, korvane_test::StreamEnd::throws, korvane_test::StreamEnd::read_zero}) {
      SCOPED_TRACE(korvane_test::stream_end_name(end));
      // Builds a new short source for each check, so every check starts before any length has been
      // asked for.
      const auto short_source = [&](auto&& check) {
        if (end == korvane_test::StreamEnd::read_zero) {
          korvane_test::ShortCallbackStream stream{data, cut};
          const CallbackStream callbacks{&stream, &korvane_test::ShortCallbackStream::read,
                                         &korvane_test::ShortCallbackStream::seek,
                                         &korvane_test::ShortCallbackStream::tell};
          check(make_callback_file_data(callbacks));
        } else {
          korvane_test::ShortStreamBuffer buffer(data, cut, end == korvane_test::StreamEnd::throws);
          std::istream stream(&buffer);
          check(make_stream_file_data(stream));
        }
      };
      short_source([&](const file_data_ptr& source) {
        // The stream still counts as seekable, but its length must be the cut, not the 70000 it
        // first reports.
        ASSERT_TRUE(source->has_fast_length()) << "seekable";
        EXPECT_EQ(source->length(), cut);
      });
      short_source([&](const file_data_ptr& source) { EXPECT_EQ(transcript(FileReader(source)), expected); });
      short_source(
          [&](const file_data_ptr& source) { EXPECT_EQ(records_while_room(FileReader(source)), expected_records); });
      // The cut found by a read before any question about the length.
      short_source([&](const file_data_ptr& source) {
        std::vector<std::byte> dst(100);
        // Starts the read up to 50 bytes before the cut. For example, a cut at 3000 reads from
        // 2950 and gets 50 bytes, while a cut at 1 reads from 0 and gets 1.
        const pos_type at = cut > 50 ? static_cast<pos_type>(cut - 50) : 0;
        EXPECT_EQ(source->read_at(at, byte_span(dst)).size(), cut - at);
        EXPECT_EQ(source->length(), cut);
        EXPECT_FALSE(source->can_read_at(static_cast<pos_type>(cut), 1));
      });
    }
  }
}

// A stream that delivers every byte it reports costs one read of its last byte more, and no more.
TEST(SeekableCache, AWholeStreamIsCheckedByOneReadOfItsLastPage) {
  const CountingBufferedSource source(counting_bytes(10000));
  EXPECT_EQ(source.length(), 10000u);
  // Checking the reported length costs exactly one fetch, of the last page.
  EXPECT_EQ(source.direct_reads(), 1);
  EXPECT_TRUE(source.can_read_at(0, 10000));
  EXPECT_EQ(source.length(), 10000u);
  // Once the length is confirmed, asking about the whole range and asking for the length again
  // need no further fetches.
  EXPECT_EQ(source.direct_reads(), 1);
}

}  // namespace
