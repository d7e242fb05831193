// File data sources: the dummy, memory and window sources answer every question from their own
// length and never reach outside their data.
#include "support/file_data_fakes.hpp"
#include "zrk/io/io.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using namespace zrk::IO;
using korvane_test::counting_bytes;
using korvane_test::CountingSource;

// A dummy source answers like a zero-length file. Position 0 with a count of 0 is readable, but
// position 1 is past the end even for a count of 0.
TEST(FileDataSources, DummyAnswersAsAnEmptyFile) {
  const FileDataDummy dummy;
  EXPECT_FALSE(dummy.is_valid());
  EXPECT_EQ(dummy.length(), 0u);
  EXPECT_EQ(dummy.raw_data(), nullptr);
  EXPECT_TRUE(dummy.can_read_at(0, 0));
  EXPECT_FALSE(dummy.can_read_at(0, 1));
  EXPECT_FALSE(dummy.can_read_at(1, 0));
  EXPECT_EQ(dummy.readable_length_at(0, 5), 0u);
  std::array<std::byte, 8> dst{};
  // A read returns an empty span that starts at the destination buffer.
  const byte_span filled = dummy.read_at(0, dst);
  EXPECT_EQ(filled.data(), dst.data());
  EXPECT_EQ(filled.size(), 0u);
}

TEST(FileDataSources, MemoryReadsAreClampedToTheBlock) {
  const auto block = counting_bytes(10);
  const FileDataMemory memory(block);
  EXPECT_TRUE(memory.is_valid());
  EXPECT_EQ(memory.raw_data(), block.data());

  std::array<std::byte, 4> dst{};
  // From offset 8 of 10, a 4-byte request delivers the 2 bytes there, 8 and 9.
  const byte_span filled = memory.read_at(8, dst);
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0], std::byte{8});
  EXPECT_EQ(filled[1], std::byte{9});
  EXPECT_EQ(memory.read_at(10, dst).size(), 0u);
  // A position near the top of the 32-bit range must not wrap around when the buffer size is
  // added.
  EXPECT_EQ(memory.read_at(0xFFFFFFFFu, dst).size(), 0u);
}

// One question about a position and count, with the expected can_read_at and readable_length_at
// answers.
struct ReadableCase {
  pos_type pos;
  pos_type count;
  bool can_read;
  pos_type readable;
};

TEST(FileDataSources, MemoryAndInterfaceDefaultsAgreeOnWhatIsReadable) {
  // A 10-byte source: the end itself is readable for 0 bytes, beyond it nothing is.
  const ReadableCase cases[] = {
      {10, 0, true, 0},           {11, 0, false, 0},  {6, 4, true, 4},
      {6, 5, false, 4},           {3, 100, false, 7}, {0, 0xFFFFFFFFu, false, 10},
      {0xFFFFFFFFu, 1, false, 0},
  };
  const auto block = counting_bytes(10);
  const FileDataMemory memory(block);
  const CountingSource stream(block);  // uses the interface defaults
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " count " << c.count);
    // Each case must get the same answers from the memory source and from the interface defaults.
    // For example, 3 + 100 on 10 bytes gives false with 7 readable, and a count of 0xFFFFFFFF at 0
    // gives 10.
    EXPECT_EQ(memory.can_read_at(c.pos, c.count), c.can_read);
    EXPECT_EQ(memory.readable_length_at(c.pos, c.count), c.readable);
    EXPECT_EQ(stream.can_read_at(c.pos, c.count), c.can_read);
    EXPECT_EQ(stream.readable_length_at(c.pos, c.count), c.readable);
  }
}

TEST(FileDataSources, MemoryOverNullIsInvalidAndEmpty) {
  // A null block of length 0 is invalid but still answers as an empty file.
  const FileDataMemory memory(nullptr, 0);
  EXPECT_FALSE(memory.is_valid());
  EXPECT_EQ(memory.length(), 0u);
  EXPECT_TRUE(memory.can_read_at(0, 0));
  EXPECT_FALSE(memory.can_read_at(0, 1));
  std::array<std::byte, 4> dst{};
  EXPECT_EQ(memory.read_at(0, dst).size(), 0u);
}

TEST(FileDataSources, WindowShowsItsPartOfTheUnderlyingSource) {
  const auto block = counting_bytes(100);
  const auto memory = std::make_shared<FileDataMemory>(block);
  // The window covers bytes 5..14 of the block, so its raw data starts at block + 5 and it exposes
  // a pinned view.
  const FileDataWindow window(memory, 5, 10);
  EXPECT_EQ(window.length(), 10u);
  EXPECT_EQ(window.raw_data(), block.data() + 5);
  EXPECT_TRUE(window.is_valid());
  EXPECT_TRUE(window.has_pinned_view());

  std::array<std::byte, 20> dst{};
  // From window offset 2, 8 of its 10 bytes are left, so the 20-byte buffer receives block values
  // 7..14.
  const byte_span filled = window.read_at(2, dst);
  ASSERT_EQ(filled.size(), 8u);
  for (std::size_t i = 0; i < filled.size(); ++i)
    EXPECT_EQ(filled[i], std::byte(7 + i));
  EXPECT_EQ(window.read_at(10, dst).size(), 0u);
}

TEST(FileDataSources, WindowAnswersLengthQuestionsWithoutAskingItsSource) {
  const auto stream = std::make_shared<CountingSource>(counting_bytes(100));
  const FileDataWindow window(stream, 5, 10);
  // The call count before the questions shows that the window answers them from its own offset and
  // length without touching the stream.
  const int before = stream->calls();
  EXPECT_TRUE(window.can_read_at(10, 0));
  EXPECT_FALSE(window.can_read_at(11, 0));
  // From window offset 4, 6 bytes are left, whatever the stream holds beyond the window.
  EXPECT_EQ(window.readable_length_at(4, 100), 6u);
  EXPECT_TRUE(window.has_fast_length());
  EXPECT_EQ(stream->calls(), before);
  // The stream has no pinned view, so the window over it has none either.
  EXPECT_FALSE(window.has_pinned_view());
}

TEST(FileDataSources, WindowOverWindowAddsBothOffsets) {
  const auto block = counting_bytes(100);
  const auto memory = std::make_shared<FileDataMemory>(block);
  const auto outer = std::make_shared<FileDataWindow>(memory, 5, 10);
  // The inner window starts 3 bytes into the outer one, which starts at 5, so it reads block bytes
  // 8..11.
  const FileDataWindow inner(outer, 3, 4);
  std::array<std::byte, 8> dst{};
  const byte_span filled = inner.read_at(0, dst);
  ASSERT_EQ(filled.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(filled[i], std::byte(8 + i));
  EXPECT_EQ(inner.raw_data(), block.data() + 8);
}

TEST(FileDataSources, WindowKeepsItsSourceAlive) {
  const auto block = counting_bytes(16);
  std::weak_ptr<const IFileData> watch;
  std::unique_ptr<FileDataWindow> window;
  {
    auto memory = std::make_shared<FileDataMemory>(block);
    watch = memory;
    // The window holds shared ownership of its source, so the source outlives the scope of
    // `memory` until the window is reset.
    window = std::make_unique<FileDataWindow>(memory, 4, 4);
  }
  EXPECT_FALSE(watch.expired());
  std::array<std::byte, 4> dst{};
  EXPECT_EQ(window->read_at(0, dst).size(), 4u);
  EXPECT_EQ(dst[0], std::byte{4});
  window.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
