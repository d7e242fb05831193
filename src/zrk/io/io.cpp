// File data sources: the interface defaults and the memory and window sources.
#include "zrk/io/io.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace zrk::IO {

// Falls back to the current `length()`; the memory, window and forward-only sources override this
// to answer from their own size or cache.
bool IFileData::can_read_at(pos_type pos, pos_type count) const { return can_read_within(length(), pos, count); }

pos_type IFileData::readable_length_at(pos_type pos, pos_type count) const {
  return readable_within(length(), pos, count);
}

// Only the furthest end is kept: notes of 100 then 40 leave 100, until `forget_wanted_end` sets it
// back to 0.
void IFileData::record_wanted_end(std::uint64_t end) const { m_wanted_end = std::max(m_wanted_end, end); }

namespace {

// Saturates instead of wrapping: a of 2^64-2 plus b of 5 gives 2^64-1, which still lies beyond any
// 32-bit length.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Blocks beyond 4 GiB show their first 4 GiB: positions are 32-bit.
pos_type clamp_block_size(std::size_t size) {
  constexpr std::size_t max_size = std::numeric_limits<pos_type>::max();
  return static_cast<pos_type>(size < max_size ? size : max_size);
}

}  // namespace

FileDataDummy::FileDataDummy(file_data_ptr missing_from, std::uint64_t offset, std::uint64_t described_size)
    : m_missing_from(std::move(missing_from)), m_offset(offset), m_described_size(described_size) {}

// The note counts here first, then goes on to the source that lacks the chunk, cut to the
// described size and moved by the offset: offset 1000, described size 200 and an end of 300 pass
// 1200 on; an end of 0 passes nothing.
void FileDataDummy::record_wanted_end(std::uint64_t end) const {
  IFileData::record_wanted_end(end);
  end = std::min(end, m_described_size);
  if (m_missing_from && end != 0)
    m_missing_from->note_wanted_end(saturating_add(m_offset, end));
}

FileDataMemory::FileDataMemory(const_byte_span data) : FileDataMemory(data.data(), clamp_block_size(data.size())) {}

byte_span FileDataMemory::read_at(pos_type pos, byte_span dst) const {
  if (pos >= m_size)
    return dst.first(0);
  const std::size_t count = readable_within(m_size, pos, clamp_block_size(dst.size()));
  if (count != 0)
    std::memmove(dst.data(), m_data + pos, count);
  return dst.first(count);
}

FileDataWindow::FileDataWindow(file_data_ptr source, pos_type offset, pos_type size)
    : FileDataWindow(std::move(source), offset, size, size) {}

FileDataWindow::FileDataWindow(file_data_ptr source, pos_type offset, pos_type size, std::uint64_t described_size)
    : m_source(std::move(source)),
      m_offset(offset),
      m_size(size),
      m_described_size(std::max<std::uint64_t>(described_size, size)) {
  assert(m_source != nullptr);
}

// Ends within the window's own bytes stay local; only an end past `m_size`, cut to the described
// size, reaches the source: offset 100, size 50, described size 80 and an end of 90 pass 180 on,
// while an end of 40 passes nothing.
void FileDataWindow::record_wanted_end(std::uint64_t end) const {
  IFileData::record_wanted_end(end);
  end = std::min(end, m_described_size);
  if (end > m_size)
    m_source->note_wanted_end(saturating_add(m_offset, end));
}

const std::byte* FileDataWindow::raw_data() const {
  const std::byte* base = m_source->raw_data();
  return base ? base + m_offset : nullptr;
}

byte_span FileDataWindow::read_at(pos_type pos, byte_span dst) const {
  if (pos >= m_size)
    return dst.first(0);
  // The count is bounded by the window before the source sees it: size 50, pos 45 and a 10-byte
  // dst ask the source for 5 bytes at offset + 45.
  const pos_type count = readable_within(m_size, pos, clamp_block_size(dst.size()));
  return m_source->read_at(m_offset + pos, dst.first(count));
}

}  // namespace zrk::IO
