// File data sources over streams: the seekable and forward-only caches and the caller's input stream.
#include "zrk/io/io_stream.hpp"

#include "zrk/base/numeric.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <numeric>

namespace zrk::IO {

namespace {

// Largest 32-bit position held in 64 bits, so sums such as m_cached + count are compared with it
// without wrapping.
constexpr std::uint64_t max_position = std::numeric_limits<pos_type>::max();

pos_type clamp_to_position(std::size_t size) {
  return static_cast<pos_type>(std::min<std::uint64_t>(size, max_position));
}

// Rounds up in 64 bits so that a target near 4 GiB does not wrap to 0.
std::uint64_t round_up(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

}  // namespace

// --- seekable ----------------------------------------------------------------------------------------

const std::byte* FileDataSeekable::raw_data() const {
  // On the first call the buffer is sized to the reported length and read from 0; a short read
  // both shrinks the buffer to what arrived and lowers `m_length` to match, so cache and length
  // agree from then on.
  if (!m_whole_cached) {
    m_whole_cache.assign(m_length, std::byte{0});
    m_whole_cache.resize(read_noting_end(0, byte_span(m_whole_cache)).size());
    m_whole_cached = true;
  }
  return m_whole_cache.data();
}

pos_type FileDataSeekable::length() const {
  if (!m_end_checked) {
    m_end_checked = true;
    // The probe is skipped when the last reported byte has already arrived or the whole stream is
    // cached. Reported 1000 with 600 bytes present: the read of byte 999 delivers nothing and
    // `find_end_before` fixes the length at 600.
    if (m_length > m_delivered_end && !m_whole_cached) {
      std::byte last{};
      read_noting_end(m_length - 1, byte_span(&last, 1));
    }
  }
  return m_length;
}

byte_span FileDataSeekable::read_at(pos_type pos, byte_span dst) const {
  // Never deliver past the length taken at creation, even if the stream has grown since: the
  // readers above trust that what a read delivers lies within `length`.
  const pos_type count = readable_within(m_length, pos, clamp_to_position(dst.size()));
  // A position at or past the length, or an empty dst, returns without touching the stream, so it
  // cannot shrink the length.
  if (count == 0)
    return dst.first(0);
  // After `raw_data` the cache holds exactly `m_length` bytes, so pos + count lies within it.
  if (m_whole_cached) {
    std::memcpy(dst.data(), m_whole_cache.data() + pos, count);
    return dst.first(count);
  }
  return read_noting_end(pos, dst.first(count));
}

byte_span FileDataSeekable::read_noting_end(pos_type pos, byte_span dst) const {
  const byte_span filled = internal_read(pos, dst);
  // A filled part longer than dst counts only dst.size().
  const pos_type delivered = clamp_to_position(std::min(filled.size(), dst.size()));
  if (delivered != 0)
    m_delivered_end = std::max(m_delivered_end, static_cast<pos_type>(pos + delivered));
  // A short read fixes the end: 80 of 200 bytes at 500 make the length 580; when nothing arrives
  // the end is searched for below pos.
  if (delivered < dst.size())
    shrink_to(delivered != 0 ? static_cast<pos_type>(pos + delivered) : find_end_before(pos));
  return filled.first(delivered);
}

pos_type FileDataSeekable::find_end_before(pos_type pos) const {
  // Binary search over [low, pos], taking the data to stop once with no gaps: with 100 bytes
  // delivered and pos 900, an empty probe at 500 sets high to 500, a byte at 300 sets low to 301,
  // and so on until low is the first missing position. Probes call `internal_read` directly, so
  // they never shrink the length or recurse.
  pos_type low = std::min(m_delivered_end, pos);
  pos_type high = pos;
  while (low < high) {
    const pos_type middle = low + (high - low) / 2;
    std::byte probe{};
    if (internal_read(middle, byte_span(&probe, 1)).empty()) {
      high = middle;
    } else {
      low = middle + 1;
      m_delivered_end = std::max(m_delivered_end, low);
    }
  }
  return low;
}

// Only ever lowers the length, and marks it checked so `length` does not probe again.
void FileDataSeekable::shrink_to(pos_type end) const {
  m_end_checked = true;
  m_length = std::min(m_length, end);
  m_delivered_end = std::min(m_delivered_end, m_length);
}

FileDataSeekableBuffered::FileDataSeekableBuffered(pos_type length)
    : FileDataSeekable(length), m_buffer(page_size * page_count) {
  // The recency list starts as 0..15, so the first misses fill page 15, then 14, and so on.
  std::iota(m_recency.begin(), m_recency.end(), std::uint8_t{0});
}

std::size_t FileDataSeekableBuffered::find_or_load_page(pos_type start) const {
  std::size_t slot = 0;
  while (slot < page_count && !(m_pages[m_recency[slot]].valid && m_pages[m_recency[slot]].start == start))
    ++slot;
  const bool hit = slot < page_count;
  if (!hit)
    slot = page_count - 1;  // the least recently used page is replaced
  const std::uint8_t page = m_recency[slot];
  // Rotating [0, slot+1) moves the page at that slot to the front and the ones before it back by
  // one: [3, 7, 1, ...] with a hit on page 1 becomes [1, 3, 7, ...].
  std::rotate(m_recency.begin(), m_recency.begin() + slot, m_recency.begin() + slot + 1);
  if (!hit) {
    const byte_span page_bytes(m_buffer.data() + std::size_t{page} * page_size, page_size);
    Page& entry = m_pages[page];
    entry.start = start;
    // A page that arrives short keeps its short length while it stays cached, marking where the
    // stream ended inside it.
    entry.valid_length =
        clamp_to_position(std::min<std::size_t>(internal_read_direct(start, page_bytes).size(), page_size));
    entry.valid = true;
  }
  return page;
}

byte_span FileDataSeekableBuffered::internal_read(pos_type pos, byte_span dst) const {
  std::uint64_t position = pos;
  std::size_t total = 0;
  std::size_t count = dst.size();
  // A request is split across pages: 200 bytes at 4000 take 96 from the page at 0 and 104 from the
  // page at 4096. The 64-bit position lets the loop stop after 0xFFFFFFFF instead of wrapping back
  // to page 0.
  while (count > 0 && position <= max_position) {
    const pos_type start = static_cast<pos_type>(position / page_size * page_size);
    const std::size_t page = find_or_load_page(start);
    const pos_type offset = static_cast<pos_type>(position - start);
    const std::size_t wanted = std::min<std::size_t>(count, page_size - offset);
    const pos_type valid = m_pages[page].valid_length;
    // An offset at or past the page's valid bytes copies nothing and ends the read.
    const std::size_t n = offset < valid ? std::min<std::size_t>(wanted, valid - offset) : 0;
    if (n != 0)
      std::memcpy(dst.data() + total, m_buffer.data() + page * page_size + offset, n);
    position += n;
    total += n;
    count -= n;
    if (n < wanted)
      break;  // the stream ended inside this page
  }
  return dst.first(total);
}

// --- forward-only ------------------------------------------------------------------------------------

void FileDataUnseekable::grow_buffer_for(pos_type count) const {
  // The first growth rounds to whole read steps (a need of 100 bytes allocates 65536); later ones
  // take at least `exponential_grow` of the current size, and none exceeds max_position.
  const std::uint64_t required = std::uint64_t{m_cached} + count;
  if (m_cache.size() >= required)
    return;
  std::uint64_t size = round_up(required, read_step);
  if (!m_cache.empty())
    size = std::max<std::uint64_t>(exponential_grow(std::uint64_t{m_cache.size()}), size);
  m_cache.resize(static_cast<std::size_t>(std::min(size, max_position)));
}

void FileDataUnseekable::read_more(pos_type count) const {
  // A stream longer than 4 GiB shows its first 0xFFFFFFFF bytes; the count never wraps.
  count = static_cast<pos_type>(std::min<std::uint64_t>(count, max_position - m_cached));
  // With the cache already at max_position nothing more can be taken, so the stream counts as
  // fully cached.
  if (count == 0) {
    m_fully_cached = true;
    return;
  }
  grow_buffer_for(count);
  const byte_span filled = internal_read_next(byte_span(m_cache.data() + m_cached, count));
  const pos_type delivered = static_cast<pos_type>(std::min<std::size_t>(filled.size(), count));
  m_cached += delivered;
  // A read that delivers nothing ends the stream too, so that no caller can loop on it.
  if (delivered == 0 || internal_eof() || m_cached == max_position)
    m_fully_cached = true;
}

void FileDataUnseekable::cache_up_to(pos_type pos, pos_type count) const {
  if (m_fully_cached)
    return;
  const std::uint64_t wanted = std::uint64_t{pos} + count;
  if (wanted <= m_cached)
    return;
  // The target is where the file asks to read, which may lie far beyond the stream: it is reached
  // in bounded steps so that only bytes that really arrive take memory.
  const std::uint64_t target = std::min(round_up(wanted, read_ahead_page), max_position);
  while (!m_fully_cached && m_cached < target)
    read_more(static_cast<pos_type>(std::min<std::uint64_t>(target - m_cached, read_step)));
}

void FileDataUnseekable::cache_whole_stream() const {
  while (!m_fully_cached) {
    if (internal_eof()) {
      m_fully_cached = true;
      break;
    }
    read_more(read_step);
  }
}

const std::byte* FileDataUnseekable::raw_data() const {
  cache_whole_stream();
  return m_cache.data();
}

pos_type FileDataUnseekable::length() const {
  cache_whole_stream();
  // The length is what the stream actually delivered, not any reported size.
  return m_cached;
}

byte_span FileDataUnseekable::read_at(pos_type pos, byte_span dst) const {
  const pos_type count = clamp_to_position(dst.size());
  cache_up_to(pos, count);
  // Bytes past what arrived are not copied: a read of 50 at pos 100 of a 120-byte stream gives 20.
  const pos_type n = readable_within(m_cached, pos, count);
  if (n != 0)
    std::memcpy(dst.data(), m_cache.data() + pos, n);
  return dst.first(n);
}

bool FileDataUnseekable::can_read_at(pos_type pos, pos_type count) const {
  cache_up_to(pos, count);
  return can_read_within(m_cached, pos, count);
}

pos_type FileDataUnseekable::readable_length_at(pos_type pos, pos_type count) const {
  cache_up_to(pos, count);
  return readable_within(m_cached, pos, count);
}

// --- the caller's input stream -----------------------------------------------------------------------

namespace {

bool stream_failed(const std::istream& stream) {
  return stream.fail();  // failbit or badbit
}

// Returns to where the test started and leaves the stream usable.
bool restore_position(std::istream& stream, std::istream::pos_type pos) {
  // seekg does nothing on a stream with failbit set, hence the clear before it; the clear after
  // leaves the stream usable if the seek itself failed. Returning false lets each failure path
  // return this call.
  stream.clear();
  stream.seekg(pos);
  stream.clear();
  return false;
}

}  // namespace

bool FileDataStdStream::IsSeekable(std::istream& stream) {
  // Tells the position, seeks to the start and to the end, and tells again; any failure puts the
  // stream back at its start. A start of -1 means the stream cannot tell.
  stream.clear();
  const std::istream::pos_type start = stream.tellg();
  if (stream_failed(stream) || start == std::istream::pos_type(-1)) {
    stream.clear();
    return false;
  }
  stream.seekg(0, std::ios::beg);
  if (stream_failed(stream))
    return restore_position(stream, start);
  stream.seekg(0, std::ios::end);
  if (stream_failed(stream))
    return restore_position(stream, start);
  const std::istream::pos_type end = stream.tellg();
  if (stream_failed(stream) || end == std::istream::pos_type(-1))
    return restore_position(stream, start);
  stream.seekg(start);
  stream.clear();
  return true;
}

// The length is the absolute end position, not the bytes left after the current position; an end
// that cannot be told gives 0.
pos_type FileDataStdStream::GetLength(std::istream& stream) {
  stream.clear();
  const std::istream::pos_type start = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  stream.seekg(start);
  stream.clear();
  if (end == std::istream::pos_type(-1))
    return 0;
  return saturate_cast_int64_to_uint32(static_cast<std::streamoff>(end));
}

FileDataStdStreamSeekable::FileDataStdStreamSeekable(std::istream& stream, pos_type length)
    : FileDataSeekableBuffered(length), m_stream(stream) {}

std::size_t FileDataStdStream::ReadAt(std::istream& stream, std::uint64_t pos, byte_span dst) {
  stream.clear();
  const std::istream::pos_type wanted = static_cast<std::streamoff>(pos);
  // Seeks only when the stream is elsewhere, so consecutive page reads skip the seek; the clear
  // before lets a stream stopped by an earlier short read seek and read again.
  if (stream.tellg() != wanted) {
    stream.clear();
    stream.seekg(wanted);
  }
  stream.read(reinterpret_cast<char*>(dst.data()), static_cast<std::streamsize>(dst.size()));
  std::size_t delivered = static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0));
  // A short read sets eofbit and failbit but not badbit, so gcount is then the true count.
  if (!stream.bad())
    return std::min(delivered, dst.size());
  // A stream buffer that throws loses the count of the bytes it gave before: those are read again
  // one at a time, so that the data ends where the stream stopped.
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(pos + delivered));
  while (delivered < dst.size() && !stream.fail()) {
    stream.read(reinterpret_cast<char*>(dst.data() + delivered), 1);
    if (stream.gcount() != 1)
      break;
    ++delivered;
  }
  return delivered;
}

byte_span FileDataStdStreamSeekable::internal_read_direct(pos_type pos, byte_span dst) const {
  return dst.first(FileDataStdStream::ReadAt(m_stream, pos, dst));
}

// A short read sets failbit, so after one the forward-only base treats the stream as ended.
bool FileDataStdStreamUnseekable::internal_eof() const { return stream_failed(m_stream); }

byte_span FileDataStdStreamUnseekable::internal_read_next(byte_span dst) const {
  m_stream.read(reinterpret_cast<char*>(dst.data()), static_cast<std::streamsize>(dst.size()));
  return dst.first(static_cast<std::size_t>(std::max<std::streamsize>(m_stream.gcount(), 0)));
}

file_data_ptr make_stream_file_data(std::istream& stream) {
  if (FileDataStdStream::IsSeekable(stream))
    return std::make_shared<FileDataStdStreamSeekable>(stream, FileDataStdStream::GetLength(stream));
  return std::make_shared<FileDataStdStreamUnseekable>(stream);
}

}  // namespace zrk::IO
