// File data sources over streams: the seekable source with a whole-stream cache, its buffered form
// with a page cache, the forward-only source that keeps everything it has read, and both of them over
// the caller's `std::istream`. The library interface builds these when a module is opened from a
// stream; the callback sources in io_callback.hpp share the seekable and forward-only bases.
// Every cache is `mutable`: filling it does not change what a source answers.
#pragma once

#include "zrk/io/io.hpp"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace zrk::IO {

// A stream whose length is reported when the source is made. Reads go through `internal_read` until
// the whole stream has been asked for as one block (`raw_data`); from then on they are served from
// that block.
// A stream may end before the length it reports (a pipe or network stream, a file cut while it is
// read, a stream buffer that stops or throws). The first read that delivers less than it asked for
// fixes the end where the data stopped, and every later answer comes from that end, so that such
// a stream reads as the file cut there. Before the first question about the length, the last
// reported byte is read once, so that readers that size things from the length before they read
// them see the end the data bears out.
class FileDataSeekable : public IFileData {
public:
  bool is_valid() const override { return true; }
  bool has_fast_length() const override { return true; }
  bool has_pinned_view() const override { return m_whole_cached; }
  const std::byte* raw_data() const override;
  pos_type length() const override;
  byte_span read_at(pos_type pos, byte_span dst) const override;

protected:
  explicit FileDataSeekable(pos_type length) : m_length(length) {}

  // Fills dst with the bytes at pos; returns the part that the stream delivered.
  virtual byte_span internal_read(pos_type pos, byte_span dst) const = 0;

private:
  // internal_read, noting where the data ends when it delivers less than asked.
  byte_span read_noting_end(pos_type pos, byte_span dst) const;
  // A read at `pos` delivered nothing: the data ends between the furthest byte delivered so far
  // and pos, found by reading single bytes in between.
  pos_type find_end_before(pos_type pos) const;
  void shrink_to(pos_type end) const;

  mutable pos_type m_length;
  // Every byte before this one has been delivered (for a stream that ends once).
  mutable pos_type m_delivered_end = 0;
  mutable bool m_end_checked = false;
  mutable bool m_whole_cached = false;
  mutable std::vector<std::byte> m_whole_cache;
};

// A seekable stream read in whole pages of 4096 bytes, of which the 16 most recently used are kept.
// Loaders read small pieces at scattered positions; each page costs one stream read while it stays.
class FileDataSeekableBuffered : public FileDataSeekable {
public:
  static constexpr pos_type page_size = 4096;
  static constexpr std::size_t page_count = 16;

protected:
  explicit FileDataSeekableBuffered(pos_type length);

  byte_span internal_read(pos_type pos, byte_span dst) const override;
  // Reads the page that starts at pos (dst is the page's 4096 bytes); returns what arrived.
  virtual byte_span internal_read_direct(pos_type pos, byte_span dst) const = 0;

private:
  struct Page {
    pos_type start = 0;
    pos_type valid_length = 0;
    bool valid = false;
  };

  // The page that holds `start`, read from the stream when it is not held.
  std::size_t find_or_load_page(pos_type start) const;

  mutable std::vector<std::byte> m_buffer;
  mutable std::array<Page, page_count> m_pages{};
  // Page numbers, most recently used first.
  mutable std::array<std::uint8_t, page_count> m_recency{};
};

// A stream that can only be read forward. Everything read so far stays in one growing cache, and
// every answer comes from it: the source reads ahead as far as a question needs, or to the end of
// the stream for `length` and `raw_data`.
class FileDataUnseekable : public IFileData {
public:
  // Read-ahead is rounded up to whole pages, and never done in one piece larger than this, so
  // that a position asked for by a file costs memory only for the bytes that really arrive.
  static constexpr pos_type read_ahead_page = 4096;
  static constexpr pos_type read_step = 65536;

  bool is_valid() const override { return true; }
  bool has_fast_length() const override { return false; }
  bool has_pinned_view() const override { return true; }
  const std::byte* raw_data() const override;
  pos_type length() const override;
  byte_span read_at(pos_type pos, byte_span dst) const override;
  bool can_read_at(pos_type pos, pos_type count) const override;
  pos_type readable_length_at(pos_type pos, pos_type count) const override;

protected:
  FileDataUnseekable() = default;

  virtual bool internal_eof() const = 0;
  // Reads the next dst.size() bytes of the stream; returns the part that arrived.
  virtual byte_span internal_read_next(byte_span dst) const = 0;

private:
  void cache_up_to(pos_type pos, pos_type count) const;
  void cache_whole_stream() const;
  // Reads up to `count` more bytes after the cached ones (count <= read_step).
  void read_more(pos_type count) const;
  void grow_buffer_for(pos_type count) const;

  mutable std::vector<std::byte> m_cache;
  mutable pos_type m_cached = 0;
  mutable bool m_fully_cached = false;
};

// The seekability test and length of a caller's input stream. Both leave the stream where it was.
struct FileDataStdStream {
  static bool IsSeekable(std::istream& stream);
  static pos_type GetLength(std::istream& stream);
  // Reads dst.size() bytes at `pos` of a seekable stream; returns how many arrived before it ended
  // or failed. The stream is left after them.
  static std::size_t ReadAt(std::istream& stream, std::uint64_t pos, byte_span dst);
};

class FileDataStdStreamSeekable final : public FileDataSeekableBuffered {
public:
  // The stream is not owned and must outlive the source.
  FileDataStdStreamSeekable(std::istream& stream, pos_type length);

protected:
  byte_span internal_read_direct(pos_type pos, byte_span dst) const override;

private:
  std::istream& m_stream;
};

class FileDataStdStreamUnseekable final : public FileDataUnseekable {
public:
  // The stream is not owned and must outlive the source.
  explicit FileDataStdStreamUnseekable(std::istream& stream) : m_stream(stream) {}

protected:
  bool internal_eof() const override;
  byte_span internal_read_next(byte_span dst) const override;

private:
  std::istream& m_stream;
};

// The source for a caller's input stream: the buffered seekable one when the stream can seek and
// tell its position, else the forward-only one.
file_data_ptr make_stream_file_data(std::istream& stream);

}  // namespace zrk::IO
